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

    implicitHeight: content.implicitHeight + 12
    implicitWidth: 320

    Rectangle {
        anchors.fill: parent
        radius: 6
        color: row.isSelected ? Theme.alpha(Theme.neonCyan, 0.15) : hover.hovered ? Qt.rgba(1, 1, 1, 0.05) : "transparent"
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
                GradientStop { position: 0; color: Theme.alpha(Theme.neonPurple, 0.3) }
                GradientStop { position: 1; color: Theme.alpha(Theme.neonCyan, 0.2) }
            }
            Icon {
                objectName: "coverPlaceholder"
                anchors.centerIn: parent
                visible: row.coverSource === ""
                name: "music.note"; size: 18; color: Theme.neonTextTertiary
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
            // Hidden parts of a Row take no place, nor its spacing.
            width: content.width - cover.width - content.spacing
                   - (status.visible ? status.width + content.spacing : 0)
                   - (duration.visible ? duration.implicitWidth + content.spacing : 0)
            spacing: 3
            Row {
                spacing: 4
                width: parent.width
                Text {
                    text: row.title
                    font.pixelSize: 12; font.weight: Font.DemiBold
                    color: Theme.neonTextPrimary
                    elide: Text.ElideRight
                    width: Math.min(implicitWidth, parent.width - 30)
                }
                Icon { objectName: "featuredStar"; visible: row.isFeatured; name: "star.fill"; size: 8; color: Theme.neonYellow; anchors.verticalCenter: parent.verticalCenter }
                Rectangle {
                    visible: row.isExplicit
                    anchors.verticalCenter: parent.verticalCenter
                    width: e.implicitWidth + 6; height: e.implicitHeight + 2; radius: 2
                    color: Theme.alpha(Theme.neonTextTertiary, 0.3 * Theme.neonTextTertiary.a)
                    Text { id: e; anchors.centerIn: parent; text: "E"; font.pixelSize: 8; font.bold: true; color: Theme.neonTextTertiary }
                }
            }
            Text {
                text: row.artist
                font.pixelSize: 10; color: Theme.neonTextSecondary
                elide: Text.ElideRight; width: parent.width
            }
            Row {
                spacing: 4
                Repeater {
                    model: [
                        { text: row.genre, color: Theme.blue, shown: true },
                        { text: row.tempoText, color: Theme.green, shown: row.tempoText !== "" },
                        { text: row.keyText, color: Theme.purple, shown: row.hasKey },
                        { text: row.energyText, color: Theme.orange, shown: row.energyText !== "" }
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
            visible: row.isDownloading || row.isCached
            width: row.isDownloading ? 24 : cached.implicitWidth
            height: 24
            Spinner { objectName: "downloadSpinner"; visible: row.isDownloading; anchors.centerIn: parent; width: 14; height: 14; color: Theme.neonTextSecondary }
            Icon {
                id: cached
                objectName: "cachedMark"
                visible: !row.isDownloading && row.isCached
                anchors.centerIn: parent
                name: "checkmark.circle.fill"; size: 12; color: Theme.neonGreen
                ToolTip.visible: cachedHover.hovered
                ToolTip.text: "Cached locally"
                HoverHandler { id: cachedHover }
            }
        }

        Text {
            id: duration
            visible: row.durationText !== ""
            anchors.verticalCenter: parent.verticalCenter
            text: row.durationText
            font.pixelSize: 10; font.family: "DejaVu Sans Mono"
            color: Theme.neonTextTertiary
        }
    }
}
