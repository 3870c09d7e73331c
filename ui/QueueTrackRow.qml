// One Up Next row: number badge (filled for the next track), artwork, title, artist, genre and
// the tempo and key badges; a faint highlight under the pointer; a context menu with "Play Next"
// (not for the next track itself) and "Skip".
import QtQuick
import QtQuick.Controls
import QtQuick.Layouts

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

    implicitHeight: cardBody.implicitHeight + 12

    Rectangle {
        objectName: "hoverHighlight"
        anchors { fill: parent; leftMargin: 8; rightMargin: 8 }
        radius: 8
        color: hover.hovered ? Theme.alpha(Theme.neonCyan, 0.06) : "transparent"
    }
    Rectangle {
        id: cardBody
        anchors { fill: parent; leftMargin: 8; rightMargin: 8 }
        implicitHeight: content.implicitHeight + 12
        radius: 8
        color: Theme.neonBackground
        border.width: 1
        border.color: Theme.alpha(Theme.neonPurple, 0.2)

        RowLayout {
            id: content
            anchors { fill: parent; leftMargin: 10; rightMargin: 10; topMargin: 6; bottomMargin: 6 }
            spacing: 10
            Rectangle {
                objectName: "numberBadge"
                implicitWidth: 26; implicitHeight: 26; radius: 13
                color: row.isNextTrack ? Theme.alpha(Theme.neonCyan, 0.15) : Theme.neonSurface
                border.width: 1
                border.color: Theme.alpha(Theme.neonCyan, row.isNextTrack ? 0.8 : 0.4)
                Text {
                    anchors.centerIn: parent
                    text: row.number
                    color: Theme.neonCyan
                    font.pixelSize: 11; font.bold: true
                }
            }
            Rectangle {
                implicitWidth: 40; implicitHeight: 40; radius: 6
                color: Theme.neonSurface
                clip: true
                border.width: 1
                border.color: Theme.alpha(Theme.neonPurple, 0.4)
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
            ColumnLayout {
                Layout.fillWidth: true
                spacing: 3
                Text {
                    objectName: "rowTitle"
                    Layout.fillWidth: true
                    text: row.title
                    color: Theme.neonTextPrimary
                    font.pixelSize: 12; font.weight: Font.DemiBold
                    elide: Text.ElideRight
                }
                RowLayout {
                    Layout.fillWidth: true
                    spacing: 10
                    Text {
                        text: row.artist
                        color: Theme.neonTextSecondary
                        font.pixelSize: 11
                        elide: Text.ElideRight
                        Layout.maximumWidth: 260
                    }
                    Text {
                        visible: row.genre.length > 0
                        text: row.genre
                        color: Theme.neonTextTertiary
                        font.pixelSize: 10
                        elide: Text.ElideRight
                        Layout.maximumWidth: 140
                    }
                    Item { Layout.fillWidth: true }
                    Rectangle {
                        objectName: "tempoBadge"
                        visible: row.tempoText.length > 0
                        implicitWidth: tempoLabel.implicitWidth + 12; implicitHeight: tempoLabel.implicitHeight + 4
                        radius: 4; color: Theme.neonSurface
                        Text {
                            id: tempoLabel
                            anchors.centerIn: parent
                            text: row.tempoText
                            color: Theme.neonCyan
                            font.pixelSize: 10; font.weight: Font.DemiBold; font.family: "DejaVu Sans Mono"
                        }
                    }
                    Rectangle {
                        objectName: "keyBadge"
                        visible: row.camelotKey.length > 0
                        implicitWidth: keyLabel.implicitWidth + 12; implicitHeight: keyLabel.implicitHeight + 4
                        radius: 4; color: Theme.neonSurface
                        Text {
                            id: keyLabel
                            anchors.centerIn: parent
                            text: row.camelotKey
                            color: Theme.neonPurple
                            font.pixelSize: 10; font.weight: Font.DemiBold
                        }
                    }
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
