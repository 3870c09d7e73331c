// The title bar of a library sheet: its title and a close icon that reports `close`.
import QtQuick
import QtQuick.Controls
import QtQuick.Layouts

Rectangle {
    id: header
    property string title
    signal close()
    implicitHeight: 48
    color: Qt.rgba(1, 1, 1, 0.05)
    RowLayout {
        anchors { fill: parent; leftMargin: 16; rightMargin: 16 }
        Text { text: header.title; color: Theme.neonTextPrimary; font.pixelSize: 15; font.weight: Font.DemiBold }
        Item { Layout.fillWidth: true }
        AbstractButton {
            objectName: "closeButton"
            implicitWidth: 22; implicitHeight: 22
            onClicked: header.close()
            contentItem: Icon { name: "xmark.circle.fill"; size: 20; color: Theme.neonTextSecondary }
        }
    }
}
