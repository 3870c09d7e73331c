// The heart-rate banner: shown while the engine has widened its choice beyond the playlist and
// says why; it slides in from the top and fades (0.3 s).
import QtQuick

Item {
    id: banner
    property bool shown: false
    property string message: ""

    implicitHeight: shown ? row.implicitHeight + 12 + 8 : 0
    height: implicitHeight
    clip: true
    visible: shown || fade.running
    opacity: shown ? 1 : 0
    Behavior on opacity { NumberAnimation { id: fade; duration: 300; easing.type: Easing.InOutQuad } }
    Behavior on implicitHeight { NumberAnimation { duration: 300; easing.type: Easing.InOutQuad } }

    Rectangle {
        anchors { left: parent.left; right: parent.right; top: parent.top; topMargin: 4 }
        height: row.implicitHeight + 12
        radius: 6
        color: Qt.rgba(1, 0, 0, 0.15)
        border.color: Qt.rgba(1, 0, 0, 0.3)
        border.width: 0.5

        Row {
            id: row
            anchors { left: parent.left; right: parent.right; verticalCenter: parent.verticalCenter; leftMargin: 12; rightMargin: 12 }
            spacing: 6
            Icon { name: "heart.fill"; size: 11; color: "red" }
            Text {
                text: banner.message
                color: Qt.rgba(1, 1, 1, 0.9)
                font.pixelSize: 11
                font.weight: Font.Medium
                width: parent.width - 200
                elide: Text.ElideRight
            }
            Text {
                text: "Auto-reverts when workout ends"
                color: Qt.rgba(1, 1, 1, 0.5)
                font.pixelSize: 10
            }
        }
    }
}
