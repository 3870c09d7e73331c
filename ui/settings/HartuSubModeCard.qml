// A selectable card for one source of the heart-rate mode. Two side by side share the width.
import QtQuick
import QtQuick.Layouts

Rectangle {
    id: card
    property string subMode   // raw value
    property string name
    property string description
    property string symbol
    property bool isSelected
    signal action()

    Layout.fillWidth: true
    Layout.preferredWidth: 1   // equal shares
    implicitHeight: column.implicitHeight + 28
    radius: 10
    color: isSelected ? Qt.rgba(Theme.pink.r, Theme.pink.g, Theme.pink.b, 0.08)
                      : (hover.hovered ? Qt.rgba(1, 1, 1, 0.03) : "transparent")
    border.color: isSelected ? Theme.pink : Qt.rgba(Theme.gray.r, Theme.gray.g, Theme.gray.b, 0.2)
    border.width: isSelected ? 2 : 1

    HoverHandler { id: hover }
    TapHandler { onTapped: card.action() }

    ColumnLayout {
        id: column
        anchors { left: parent.left; right: parent.right; verticalCenter: parent.verticalCenter; margins: 14 }
        spacing: 10

        Rectangle {
            Layout.alignment: Qt.AlignHCenter
            implicitWidth: 44
            implicitHeight: 44
            radius: 10
            color: card.isSelected ? Theme.pink : Qt.rgba(Theme.pink.r, Theme.pink.g, Theme.pink.b, 0.1)
            SettingsSymbol {
                anchors.centerIn: parent
                name: card.symbol
                color: card.isSelected ? "white" : Theme.pink
                font.pixelSize: 20
            }
        }
        Text {
            Layout.alignment: Qt.AlignHCenter
            text: card.name
            textFormat: Text.PlainText
            color: card.isSelected ? Theme.pink : Theme.textPrimary
            font.pixelSize: 14
            font.weight: Font.DemiBold
        }
        Text {
            Layout.fillWidth: true
            text: card.description
            textFormat: Text.PlainText
            color: Theme.textSecondary
            font.pixelSize: 11
            horizontalAlignment: Text.AlignHCenter
            wrapMode: Text.Wrap
            maximumLineCount: 2
        }
    }
}
