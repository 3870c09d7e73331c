// How to install the stem-separation tool on Debian and Ubuntu.
import QtQuick
import QtQuick.Layouts

Rectangle {
    objectName: "installationInstructions"
    Layout.fillWidth: true
    implicitHeight: column.implicitHeight + 32
    radius: 8
    color: Qt.rgba(Theme.orange.r, Theme.orange.g, Theme.orange.b, 0.1)

    component Step: Text {
        textFormat: Text.PlainText
        color: Theme.textPrimary
        font.pixelSize: 13
        font.weight: Font.Medium
    }
    component Command: Rectangle {
        property alias text: commandText.text
        implicitWidth: commandText.implicitWidth + 16
        implicitHeight: commandText.implicitHeight + 16
        radius: 4
        color: Qt.rgba(1, 1, 1, 0.06)
        Text {
            id: commandText
            anchors.centerIn: parent
            textFormat: Text.PlainText
            color: Theme.textPrimary
            font.family: "DejaVu Sans Mono"
            font.pixelSize: 13
        }
    }

    ColumnLayout {
        id: column
        anchors { left: parent.left; right: parent.right; top: parent.top; margins: 16 }
        spacing: 12

        RowLayout {
            spacing: 8
            SettingsSymbol { name: "exclamationmark.triangle.fill"; color: Theme.orange; font.pixelSize: 15 }
            Text {
                text: "Demucs Installation Required"
                color: Theme.textPrimary
                font.pixelSize: 14
                font.weight: Font.DemiBold
            }
        }
        ColumnLayout {
            spacing: 8
            Step { text: "1. Install Python 3 and pipx:" }
            Command { text: "sudo apt install python3 pipx" }
            Step { text: "2. Install Demucs:" }
            Command { text: "pipx install demucs" }
            Step { text: "3. Restart Ryvo" }
        }
    }
}
