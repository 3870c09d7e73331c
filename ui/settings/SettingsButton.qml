// A bordered button of the settings window with a symbol; `prominent` fills it with the accent.
import QtQuick
import QtQuick.Controls
import QtQuick.Layouts

AbstractButton {
    id: button
    property string symbol
    property bool prominent: false

    implicitWidth: row.implicitWidth + 24
    implicitHeight: 30
    background: Rectangle {
        radius: 6
        color: button.prominent ? (button.down ? Qt.darker(Theme.accent, 1.3) : Theme.accent)
                                : (button.down ? Qt.rgba(1, 1, 1, 0.16) : Qt.rgba(1, 1, 1, 0.08))
        border.color: button.prominent ? "transparent" : Qt.rgba(1, 1, 1, 0.15)
    }
    contentItem: Item {
        RowLayout {
            id: row
            anchors.centerIn: parent
            spacing: 6
            SettingsSymbol {
                name: button.symbol
                color: button.prominent ? "black" : Theme.textPrimary
                font.pixelSize: 13
            }
            Text {
                text: button.text
                color: button.prominent ? "black" : Theme.textPrimary
                font.pixelSize: 13
                font.weight: button.prominent ? Font.DemiBold : Font.Normal
            }
        }
    }
}
