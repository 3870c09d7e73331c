// One catalogue entry in the discovery browser: cover, title and artist with the featured and
// explicit marks, coloured tags (genre, tempo, key, energy), the download or cache mark and the
// length. Highlighted when selected (over hover); a click selects; the context menu shows the label,
// mood and curator's notes. Everything shown comes from the browser's model.
import QtQuick
import QtQuick.Controls

Item {
    id: row
    required property string title
    required property string artist
    required property string genre
    required property string tempoText
    required property string keyText
    required property bool hasKey
    required property string energyText
    required property string durationText
    required property bool isFeatured
    required property bool isExplicit
    required property var menuLines
    required property bool isSelected
    required property bool isDownloading
    required property bool isCached
    required property string coverSource

    signal selected()

    readonly property color neonCyan: Qt.rgba(0, 0.9, 1, 1)
    readonly property color neonPurple: Qt.rgba(0.7, 0.2, 1, 1)
    readonly property color neonGreen: Qt.rgba(0.2, 1, 0.4, 1)
    readonly property color neonYellow: Qt.rgba(1, 0.8, 0, 1)
    readonly property color textPrimary: "white"
    readonly property color textSecondary: Qt.rgba(1, 1, 1, 0.7)
    readonly property color textTertiary: Qt.rgba(1, 1, 1, 0.5)

    implicitHeight: content.implicitHeight + 12
    implicitWidth: 320

    Rectangle {
        anchors.fill: parent
        radius: 6
        color: row.isSelected ? Qt.rgba(0, 0.9, 1, 0.15) : hover.hovered ? Qt.rgba(1, 1, 1, 0.05) : "transparent"
    }

    HoverHandler { id: hover }

    MouseArea {
        anchors.fill: parent
        acceptedButtons: Qt.LeftButton | Qt.RightButton
        onClicked: (mouse) => {
            if (mouse.button === Qt.RightButton) { if (row.menuLines.length > 0) menu.popup() }
            else row.selected()
        }
    }

    Menu {
        id: menu
        Repeater {
            model: row.menuLines
            MenuItem { required property string modelData; text: modelData; enabled: false }
        }
    }

    Row {
        id: content
        x: 12
        width: parent.width - 24
        anchors.verticalCenter: parent.verticalCenter
        spacing: 10

        // Cover, or a gradient placeholder with a note.
        Rectangle {
            id: cover
            width: 44; height: 44; radius: 6
            anchors.verticalCenter: parent.verticalCenter
            clip: true
            gradient: Gradient {
                orientation: Gradient.Vertical
                GradientStop { position: 0; color: Qt.rgba(0.7, 0.2, 1, 0.3) }
                GradientStop { position: 1; color: Qt.rgba(0, 0.9, 1, 0.2) }
            }
            Text {
                anchors.centerIn: parent
                visible: row.coverSource === ""
                text: "♪"; font.pixelSize: 18; color: row.textTertiary
            }
            Image {
                anchors.fill: parent
                visible: row.coverSource !== ""
                source: row.coverSource
                fillMode: Image.PreserveAspectCrop
                cache: false
            }
        }

        Column {
            id: texts
            anchors.verticalCenter: parent.verticalCenter
            width: content.width - cover.width - status.width - duration.width - 3 * content.spacing
            spacing: 3
            Row {
                spacing: 4
                width: parent.width
                Text {
                    text: row.title
                    font.pixelSize: 12; font.weight: Font.DemiBold
                    color: row.textPrimary
                    elide: Text.ElideRight
                    width: Math.min(implicitWidth, parent.width - 30)
                }
                Text { visible: row.isFeatured; text: "★"; font.pixelSize: 8; color: row.neonYellow; anchors.verticalCenter: parent.verticalCenter }
                Rectangle {
                    visible: row.isExplicit
                    anchors.verticalCenter: parent.verticalCenter
                    width: e.implicitWidth + 6; height: e.implicitHeight + 2; radius: 2
                    color: Qt.rgba(1, 1, 1, 0.15)
                    Text { id: e; anchors.centerIn: parent; text: "E"; font.pixelSize: 8; font.bold: true; color: row.textTertiary }
                }
            }
            Text {
                text: row.artist
                font.pixelSize: 10; color: row.textSecondary
                elide: Text.ElideRight; width: parent.width
            }
            Row {
                spacing: 4
                Repeater {
                    model: [
                        { text: row.genre, color: Qt.rgba(0.04, 0.52, 1, 1), shown: true },
                        { text: row.tempoText, color: Qt.rgba(0.19, 0.82, 0.35, 1), shown: row.tempoText !== "" },
                        { text: row.keyText, color: Qt.rgba(0.75, 0.35, 0.95, 1), shown: row.hasKey },
                        { text: row.energyText, color: Qt.rgba(1, 0.62, 0.04, 1), shown: row.energyText !== "" }
                    ]
                    Rectangle {
                        required property var modelData
                        visible: modelData.shown
                        width: badge.implicitWidth + 10; height: badge.implicitHeight + 4; radius: 4
                        color: Qt.rgba(modelData.color.r, modelData.color.g, modelData.color.b, 0.15)
                        Text { id: badge; anchors.centerIn: parent; text: modelData.text; font.pixelSize: 9; color: Qt.rgba(modelData.color.r, modelData.color.g, modelData.color.b, 0.9) }
                    }
                }
            }
        }

        Item {
            id: status
            anchors.verticalCenter: parent.verticalCenter
            width: row.isDownloading ? 24 : row.isCached ? cached.implicitWidth : 0
            height: 24
            Spinner { visible: row.isDownloading; anchors.centerIn: parent; width: 14; height: 14; color: row.textSecondary }
            Text {
                id: cached
                visible: !row.isDownloading && row.isCached
                anchors.centerIn: parent
                text: "✔"; font.pixelSize: 12; color: row.neonGreen
                ToolTip.visible: cachedHover.hovered
                ToolTip.text: "Cached locally"
                HoverHandler { id: cachedHover }
            }
        }

        Text {
            id: duration
            visible: row.durationText !== ""
            width: visible ? implicitWidth : 0
            anchors.verticalCenter: parent.verticalCenter
            text: row.durationText
            font.pixelSize: 10; font.family: "DejaVu Sans Mono"
            color: row.textTertiary
        }
    }
}
