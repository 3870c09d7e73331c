// Helps the user pair the watch companion: the computer's address with a copy button, the port
// the watch server listens on, the service it is announced under and whether the announcement is
// published on the local network.
import QtQuick
import QtQuick.Controls
import QtQuick.Layouts

SettingsGroup {
    id: section
    objectName: "watchConnectionSection"
    property var model

    title: "Watch Connection"
    systemImage: "watch.radiowaves"

    Text {
        Layout.fillWidth: true
        text: "Your watch finds Ryvo automatically on the local network. If auto-discovery fails, enter this IP address on your watch."
        color: Theme.textSecondary
        font.pixelSize: 11
        wrapMode: Text.Wrap
    }

    Rectangle {
        Layout.fillWidth: true
        implicitHeight: addressRow.implicitHeight + 24
        radius: 10
        color: Qt.rgba(Theme.accent.r, Theme.accent.g, Theme.accent.b, 0.05)
        border.color: Qt.rgba(Theme.accent.r, Theme.accent.g, Theme.accent.b, 0.2)
        border.width: 1

        RowLayout {
            id: addressRow
            anchors { left: parent.left; right: parent.right; verticalCenter: parent.verticalCenter; margins: 12 }
            spacing: 16

            ColumnLayout {
                spacing: 4
                Text {
                    text: "This Computer's IP Address"
                    color: Theme.textSecondary
                    font.pixelSize: 11
                }
                Text {
                    objectName: "watchAddress"
                    text: section.model.watchAddress
                    textFormat: Text.PlainText
                    color: Theme.textPrimary
                    font.family: "DejaVu Sans Mono"
                    font.pixelSize: 28
                    font.weight: Font.DemiBold
                }
            }
            Item { Layout.fillWidth: true }
            ColumnLayout {
                spacing: 4
                AbstractButton {
                    id: copyButton
                    objectName: "copyButton"
                    Layout.alignment: Qt.AlignHCenter
                    implicitWidth: 32
                    implicitHeight: 32
                    ToolTip.visible: hovered
                    ToolTip.text: "Copy IP address to clipboard"
                    onClicked: section.model.copyWatchAddress()
                    contentItem: SettingsSymbol {
                        name: section.model.copied ? "checkmark.circle.fill" : "doc.on.doc"
                        color: section.model.copied ? Theme.green : Theme.accent
                        font.pixelSize: 22
                    }
                }
                Text {
                    objectName: "copyLabel"
                    Layout.alignment: Qt.AlignHCenter
                    text: section.model.copied ? "Copied!" : "Copy"
                    color: section.model.copied ? Theme.green : Theme.textSecondary
                    font.pixelSize: 10
                }
            }
        }
    }

    RowLayout {
        spacing: 20
        StatusRow { objectName: "portRow"; Layout.fillWidth: false; label: "Port"; value: section.model.watchPort }
        StatusRow { objectName: "serviceRow"; Layout.fillWidth: false; label: "Service"; value: section.model.serviceType }
    }
    StatusRow { objectName: "autoDiscoveryRow"; label: "Auto-Discovery"; value: section.model.autoDiscovery }

    ColumnLayout {
        spacing: 6
        Layout.topMargin: 4
        Text { text: "On your watch:"; color: Theme.textPrimary; font.pixelSize: 11; font.weight: Font.Medium }
        Text { text: "Settings → Connection → Enter IP manually"; color: Theme.textSecondary; font.pixelSize: 11 }
        Text {
            text: "Both devices must be on the same Wi-Fi network."
            color: Theme.textSecondary
            font.pixelSize: 11
            font.italic: true
        }
    }
}
