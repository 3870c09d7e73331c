// A group of the settings window: a dark card whose content starts with its section header.
import QtQuick
import QtQuick.Layouts

Rectangle {
    id: group
    property string title
    property string systemImage
    property alias spacing: column.spacing
    default property alias content: column.data

    Layout.fillWidth: true
    implicitHeight: column.implicitHeight + 2 * 16
    color: Theme.panel
    radius: 10
    border.color: Qt.rgba(1, 1, 1, 0.08)
    border.width: 1

    ColumnLayout {
        id: column
        anchors { left: parent.left; right: parent.right; top: parent.top; margins: 16 }
        spacing: 16

        SectionHeader {
            title: group.title
            systemImage: group.systemImage
        }
    }
}
