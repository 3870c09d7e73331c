// The title line of a settings group: its symbol in the accent colour and its title.
import QtQuick
import QtQuick.Layouts

RowLayout {
    property string title
    property string systemImage
    spacing: 8

    SettingsSymbol {
        name: parent.systemImage
        color: Theme.accent
        font.pixelSize: 20
    }
    Text {
        text: parent.title
        textFormat: Text.PlainText
        color: Theme.textPrimary
        font.pixelSize: 20
        font.weight: Font.DemiBold
    }
}
