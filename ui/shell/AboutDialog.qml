// The application-information panel of the application menu.
import QtQuick
import QtQuick.Controls

Popup {
    id: about
    modal: true
    focus: true
    padding: 28
    closePolicy: Popup.CloseOnEscape | Popup.CloseOnPressOutside

    background: Rectangle {
        color: Theme.panel
        radius: Theme.radius
        border.color: Theme.panelBorder
    }

    contentItem: Column {
        spacing: 10
        Image {
            anchors.horizontalCenter: parent.horizontalCenter
            source: "assets/RyvoLogo.png"
            width: 96; height: 96
            sourceSize: Qt.size(192, 192)
            mipmap: true
        }
        Text {
            anchors.horizontalCenter: parent.horizontalCenter
            text: "Ryvo"
            color: Theme.textPrimary
            font.pixelSize: 20
            font.weight: Font.Bold
        }
        Text {
            anchors.horizontalCenter: parent.horizontalCenter
            text: "Version " + Qt.application.version
            color: Theme.textSecondary
            font.pixelSize: 12
        }
        Button {
            anchors.horizontalCenter: parent.horizontalCenter
            text: "OK"
            onClicked: about.close()
        }
    }
}
