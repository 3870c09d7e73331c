// One chip of a genre grid: the name (cut to one line unless it may wrap), a star after a genre of
// the user's own, and a plus before it for the Custom chip. Picked: accent tint and outline.
import QtQuick
import QtQuick.Controls

AbstractButton {
    id: chip
    property string genre
    property bool isSelected: false
    property bool isCustom: false
    property color starColor: Theme.orange
    property bool wrapName: false
    property string leadingIcon: ""

    // Room the icons take beside the name.
    readonly property real iconsWidth: (leadingIcon.length > 0 ? 20 : 0) + (isCustom ? 16 : 0)

    text: genre
    padding: 0
    implicitWidth: 120
    implicitHeight: name.height + 20
    hoverEnabled: false

    background: Rectangle {
        radius: 8
        color: chip.isSelected ? Theme.alpha(Theme.neonCyan, 0.2) : Qt.rgba(1, 1, 1, 0.06)
        border.width: 2
        border.color: chip.isSelected ? Theme.neonCyan : "transparent"
    }

    contentItem: Item {
        Row {
            anchors.centerIn: parent
            spacing: 6
            Icon {
                visible: chip.leadingIcon.length > 0
                name: chip.leadingIcon
                size: 13
                color: Theme.neonCyan
                anchors.verticalCenter: parent.verticalCenter
            }
            Text {
                id: name
                width: Math.min(implicitWidth, chip.width - 24 - chip.iconsWidth)
                text: chip.genre
                color: Theme.neonTextPrimary
                font.pixelSize: 13
                font.weight: Font.Medium
                horizontalAlignment: Text.AlignHCenter
                wrapMode: chip.wrapName ? Text.Wrap : Text.NoWrap
                maximumLineCount: chip.wrapName ? 1000 : 1
                elide: chip.wrapName ? Text.ElideNone : Text.ElideRight
                anchors.verticalCenter: parent.verticalCenter
            }
            Icon {
                objectName: "star"
                visible: chip.isCustom
                name: "star.fill"
                size: 10
                color: chip.starColor
                anchors.verticalCenter: parent.verticalCenter
            }
        }
    }
}
