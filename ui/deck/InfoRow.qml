// One status line of the AI DJ card: symbol, label, and the value in the row's colour.
import QtQuick
import QtQuick.Layouts

RowLayout {
    property string icon
    property string label
    property string value
    property color color: Theme.neonCyan
    Layout.fillWidth: true
    Icon { name: parent.icon; size: 12; color: parent.color; Layout.preferredWidth: 20 }
    Text { text: parent.label; font.pixelSize: 11; color: Theme.neonTextSecondary }
    Item { Layout.fillWidth: true }
    Text { objectName: "infoValue"; text: parent.value; font.pixelSize: 11; font.weight: Font.DemiBold; color: parent.color }
}
