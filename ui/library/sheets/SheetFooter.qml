// The button bar of a genre sheet: the reason the last choice was refused (when there is one)
// above "Cancel" and the accept button.
import QtQuick
import QtQuick.Controls
import QtQuick.Layouts

Rectangle {
    id: footer
    property string message
    property string acceptText
    property bool acceptEnabled: true
    signal accept()
    signal cancel()
    implicitHeight: column.implicitHeight + 32
    color: Qt.rgba(1, 1, 1, 0.05)
    ColumnLayout {
        id: column
        anchors { left: parent.left; right: parent.right; verticalCenter: parent.verticalCenter; leftMargin: 16; rightMargin: 16 }
        spacing: 10
        Text {
            objectName: "refusal"
            visible: footer.message.length > 0
            Layout.fillWidth: true
            text: footer.message
            color: Theme.neonPink
            font.pixelSize: 12
            wrapMode: Text.WordWrap
        }
        RowLayout {
            Layout.fillWidth: true
            spacing: 12
            Button { objectName: "cancelButton"; text: "Cancel"; onClicked: footer.cancel() }
            Item { Layout.fillWidth: true }
            Button {
                objectName: "acceptButton"
                text: footer.acceptText
                highlighted: true
                enabled: footer.acceptEnabled
                onClicked: footer.accept()
            }
        }
    }
}
