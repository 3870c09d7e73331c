// One Up Next row: number badge (filled for the next track), artwork, title, artist, genre and
// the tempo and key badges; a faint highlight under the pointer; a context menu with "Play Next"
// (not for the next track itself) and "Skip".
// The parts are placed by anchors and fixed offsets rather than layouts: every new queue gives
// the rows new texts, and the frame that shows it should not re-solve three layouts per row.
// Sizes are whole pixels (rounded up), as a layout would make them.
import QtQuick
import QtQuick.Controls

Item {
    id: row
    property int number: 1
    property bool isNextTrack: false
    property string title: ""
    property string artist: ""
    property string genre: ""
    property string tempoText: ""
    property string camelotKey: ""
    property string artwork: ""
    signal playNext()
    signal skip()

    // The card is inset 8 on both sides; its content another 10, and 6 above and below.
    readonly property int cardInset: 8
    readonly property int contentInset: cardInset + 10
    implicitHeight: Math.max(40, textColumn.implicitHeight) + 24

    Rectangle {
        objectName: "hoverHighlight"
        anchors { fill: parent; leftMargin: row.cardInset; rightMargin: row.cardInset }
        radius: 8
        color: hover.hovered ? Theme.upNextHover : "transparent"
    }
    Rectangle {
        id: cardBody
        anchors { fill: parent; leftMargin: row.cardInset; rightMargin: row.cardInset }
        radius: 8
        color: Theme.neonBackground
        border.width: 1
        border.color: Theme.upNextCardBorder
    }
    Rectangle {
        objectName: "numberBadge"
        x: row.contentInset
        anchors.verticalCenter: parent.verticalCenter
        width: 26; height: 26; radius: 13
        color: row.isNextTrack ? Theme.upNextBadgeNext : Theme.neonSurface
        border.width: 1
        border.color: row.isNextTrack ? Theme.upNextBadgeRingNext : Theme.upNextBadgeRing
        Text {
            anchors.centerIn: parent
            text: row.number
            color: Theme.neonCyan
            font.pixelSize: 11; font.bold: true
        }
    }
    Rectangle {
        id: artFrame
        x: row.contentInset + 26 + 10
        anchors.verticalCenter: parent.verticalCenter
        width: 40; height: 40; radius: 6
        color: Theme.neonSurface
        clip: true
        border.width: 1
        border.color: Theme.upNextArtBorder
        Image {
            id: cover
            anchors.fill: parent
            anchors.margins: 1
            source: row.artwork
            sourceSize: Qt.size(80, 80)
            fillMode: Image.PreserveAspectCrop
            asynchronous: false
            visible: status === Image.Ready
        }
        Icon {
            anchors.centerIn: parent
            visible: cover.status !== Image.Ready
            name: "music.note"; size: 14; color: Theme.neonPurple
        }
    }
    Item {
        id: textColumn
        x: artFrame.x + 40 + 10
        width: Math.max(0, row.width - row.contentInset - x)
        y: Math.round((row.height - height) / 2)
        height: implicitHeight
        implicitHeight: titleText.implicitHeight + 3 + details.height
        Text {
            id: titleText
            objectName: "rowTitle"
            width: parent.width
            text: row.title
            color: Theme.neonTextPrimary
            font.pixelSize: 12; font.weight: Font.DemiBold
            elide: Text.ElideRight
        }
        // Artist and genre from the left, the tempo and key badges from the right.
        Item {
            id: details
            y: titleText.implicitHeight + 3
            width: parent.width
            height: Math.max(artistText.implicitHeight, genreText.visible ? genreText.implicitHeight : 0,
                             tempoBadge.visible ? tempoBadge.height : 0, keyBadge.visible ? keyBadge.height : 0)
            Text {
                id: artistText
                y: Math.round((details.height - implicitHeight) / 2)
                width: Math.min(Math.ceil(implicitWidth), 260)
                text: row.artist
                color: Theme.neonTextSecondary
                font.pixelSize: 11
                elide: Text.ElideRight
            }
            Text {
                id: genreText
                x: artistText.width + 10
                y: Math.round((details.height - implicitHeight) / 2)
                width: Math.min(Math.ceil(implicitWidth), 140)
                visible: row.genre.length > 0
                text: row.genre
                color: Theme.neonTextTertiary
                font.pixelSize: 10
                elide: Text.ElideRight
            }
            Rectangle {
                id: keyBadge
                objectName: "keyBadge"
                visible: row.camelotKey.length > 0
                x: details.width - width
                y: Math.round((details.height - height) / 2)
                width: Math.ceil(keyLabel.implicitWidth + 12); height: Math.ceil(keyLabel.implicitHeight + 4)
                radius: 4; color: Theme.neonSurface
                Text {
                    id: keyLabel
                    anchors.centerIn: parent
                    text: row.camelotKey
                    color: Theme.neonPurple
                    font.pixelSize: 10; font.weight: Font.DemiBold
                }
            }
            Rectangle {
                id: tempoBadge
                objectName: "tempoBadge"
                visible: row.tempoText.length > 0
                x: (keyBadge.visible ? keyBadge.x - 10 : details.width) - width
                y: Math.round((details.height - height) / 2)
                width: Math.ceil(tempoLabel.implicitWidth + 12); height: Math.ceil(tempoLabel.implicitHeight + 4)
                radius: 4; color: Theme.neonSurface
                Text {
                    id: tempoLabel
                    anchors.centerIn: parent
                    text: row.tempoText
                    color: Theme.neonCyan
                    font.pixelSize: 10; font.weight: Font.DemiBold; font.family: "DejaVu Sans Mono"
                }
            }
        }
    }
    HoverHandler { id: hover }
    TapHandler {
        acceptedButtons: Qt.RightButton
        onTapped: row.openMenu()
    }

    // The menu is made on the first right-click: a new Up Next list makes its ten rows at once,
    // and a menu apiece would double what that costs the GUI thread.
    property Menu menu: null
    function openMenu() {
        if (!menu) menu = menuComponent.createObject(row)
        menu.popup()
    }
    function closeMenu() {
        if (menu) menu.close()
    }
    Component {
        id: menuComponent
        Menu {
            MenuItem {
                text: "Play Next"
                visible: !row.isNextTrack
                height: visible ? implicitHeight : 0
                onTriggered: row.playNext()
            }
            MenuItem {
                text: "Skip"
                onTriggered: row.skip()
            }
        }
    }
}
