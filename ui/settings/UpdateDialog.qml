// Tells the user what an update check found: a newer release with a link to its download page,
// that Ryvo is up to date, or that the check failed. Opened by the main window when a check the
// user started ends, or when an automatic check finds a newer release.
import QtQuick
import QtQuick.Controls
import QtQuick.Layouts

Dialog {
    id: dialog
    objectName: "updateDialog"
    property var updater: null

    modal: true
    width: 460
    title: updater ? updater.resultTitle : ""
    standardButtons: Dialog.Ok

    background: Rectangle {
        color: Theme.panel
        radius: Theme.radius
        border.color: Theme.panelBorder
    }
    header: Label {
        text: dialog.title
        padding: 20
        bottomPadding: 4
        color: Theme.textPrimary
        font.pixelSize: 17
        font.weight: Font.DemiBold
    }

    ColumnLayout {
        width: parent.width
        spacing: 12

        Label {
            objectName: "updateMessage"
            Layout.fillWidth: true
            wrapMode: Text.Wrap
            color: Theme.textSecondary
            text: dialog.updater ? dialog.updater.resultMessage : ""
        }
        Label {
            objectName: "updateDownloadLink"
            Layout.fillWidth: true
            visible: dialog.updater !== null && dialog.updater.downloadPage.toString() !== ""
            textFormat: Text.StyledText
            color: Theme.textPrimary
            linkColor: Theme.cyan
            text: visible ? "<a href=\"" + dialog.updater.downloadPage + "\">Open the download page</a>" : ""
            onLinkActivated: (link) => Qt.openUrlExternally(link)
        }
    }

    Connections {
        target: dialog.updater
        function onCheckFinished(tellUser) { if (tellUser) dialog.open() }
    }
}
