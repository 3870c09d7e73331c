// A selectable card for one operating mode: symbol, name, description, the mode's capabilities
// (voice control, heart rate) and a selection mark. Pressing it calls `action`; the caller decides
// what is selected.
import QtQuick
import QtQuick.Layouts

Rectangle {
    id: card
    property string mode          // raw value
    property string name
    property string description
    property string symbol
    property bool hasVoiceControl
    property bool isSelected
    signal action()

    Layout.fillWidth: true
    implicitHeight: row.implicitHeight + 24
    radius: 10
    color: isSelected ? Qt.rgba(Theme.accent.r, Theme.accent.g, Theme.accent.b, 0.08)
                      : (hover.hovered ? Qt.rgba(1, 1, 1, 0.03) : "transparent")
    border.color: isSelected ? Theme.accent : Qt.rgba(Theme.gray.r, Theme.gray.g, Theme.gray.b, 0.2)
    border.width: isSelected ? 2 : 1

    HoverHandler { id: hover }
    TapHandler { onTapped: card.action() }

    component Capability: RowLayout {
        property string symbol
        property string word
        property color tint
        spacing: 4
        SettingsSymbol { name: parent.symbol; color: parent.tint; font.pixelSize: 10 }
        Text { text: parent.word; color: parent.tint; font.pixelSize: 10 }
    }

    RowLayout {
        id: row
        anchors { left: parent.left; right: parent.right; verticalCenter: parent.verticalCenter; margins: 12 }
        spacing: 14

        Rectangle {
            implicitWidth: 36
            implicitHeight: 36
            radius: 8
            color: card.isSelected ? Theme.accent : Qt.rgba(Theme.accent.r, Theme.accent.g, Theme.accent.b, 0.1)
            SettingsSymbol {
                anchors.centerIn: parent
                name: card.symbol
                color: card.isSelected ? "white" : Theme.accent
                font.pixelSize: 19
            }
        }
        ColumnLayout {
            Layout.fillWidth: true
            spacing: 3
            Text {
                text: card.name
                textFormat: Text.PlainText
                color: card.isSelected ? Theme.accent : Theme.textPrimary
                font.pixelSize: 14
                font.weight: Font.DemiBold
            }
            Text {
                Layout.fillWidth: true
                text: card.description
                textFormat: Text.PlainText
                color: Theme.textSecondary
                font.pixelSize: 11
                wrapMode: Text.Wrap
                maximumLineCount: 2
                elide: Text.ElideRight
            }
        }
        ColumnLayout {
            spacing: 4
            Capability {
                Layout.alignment: Qt.AlignRight
                symbol: "wand.and.stars"; word: "Voice"
                tint: card.hasVoiceControl ? Theme.blue : Qt.rgba(Theme.gray.r, Theme.gray.g, Theme.gray.b, 0.3)
            }
            Capability {
                Layout.alignment: Qt.AlignRight
                symbol: "heart.fill"; word: "Bio"
                tint: card.mode === "hartu" ? Theme.red : Qt.rgba(Theme.gray.r, Theme.gray.g, Theme.gray.b, 0.3)
            }
        }
        SettingsSymbol {
            name: card.isSelected ? "checkmark.circle.fill" : "circle"
            color: card.isSelected ? Theme.accent : Qt.rgba(Theme.gray.r, Theme.gray.g, Theme.gray.b, 0.3)
            font.pixelSize: 20
        }
    }
}
