// A choice card of the import sheet: an icon, a title over a subtitle, and a chevron; the whole
// card is the button.
import QtQuick
import QtQuick.Controls

AbstractButton {
    id: option
    property string title
    property string subtitle
    property string iconName
    property color iconColor: Theme.neonTextSecondary

    implicitHeight: 64
    padding: 12
    background: Rectangle {
        radius: 10
        color: option.hovered ? Qt.rgba(1, 1, 1, 0.09) : Qt.rgba(1, 1, 1, 0.05)
    }
    contentItem: Row {
        spacing: 16
        Icon {
            width: 40
            name: option.iconName
            size: 24
            color: option.iconColor
            anchors.verticalCenter: parent.verticalCenter
        }
        Column {
            width: option.availableWidth - 40 - 16 - 16 - 14
            spacing: 4
            anchors.verticalCenter: parent.verticalCenter
            Text { width: parent.width; text: option.title; color: Theme.neonTextPrimary; font.pixelSize: 14; font.weight: Font.DemiBold; elide: Text.ElideRight }
            Text { width: parent.width; text: option.subtitle; color: Theme.neonTextSecondary; font.pixelSize: 11; elide: Text.ElideRight }
        }
        Icon { name: "chevron.right"; size: 14; color: Theme.neonTextSecondary; anchors.verticalCenter: parent.verticalCenter }
    }
}
