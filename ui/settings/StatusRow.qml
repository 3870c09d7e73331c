// A label at the leading edge and its value at the trailing edge.
import QtQuick
import QtQuick.Layouts

RowLayout {
    property string label
    property string value
    Layout.fillWidth: true

    Text {
        text: parent.label
        textFormat: Text.PlainText
        color: Theme.textSecondary
        font.pixelSize: 13
    }
    Item { Layout.fillWidth: true }
    Text {
        objectName: "value"
        text: parent.value
        textFormat: Text.PlainText
        color: Theme.textPrimary
        font.pixelSize: 13
        font.weight: Font.Medium
    }
}
