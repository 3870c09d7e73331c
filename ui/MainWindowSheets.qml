// The dialogs, alert and sheets the main window presents, each open exactly while the window's
// state asks for it, and the strip that shows a failure the user must know about.
import QtQuick
import QtQuick.Controls
import QtQuick.Dialogs
import QtQuick.Layouts

Item {
    id: sheets
    property var model: null

    // ---- the desktop's file and folder dialogs ----
    FileDialog {
        id: fileDialog
        title: "Import Audio Files"
        fileMode: FileDialog.OpenFiles
        nameFilters: ["Audio files (*.mp3 *.m4a *.wav *.flac *.aac *.ogg *.aiff *.alac)", "All files (*)"]
        onAccepted: { sheets.model.handleImporterResult(selectedFiles); sheets.model.importerDismissed() }
        onRejected: sheets.model.importerDismissed()
    }
    FolderDialog {
        id: folderDialog
        title: "Import a Folder"
        onAccepted: { sheets.model.handleImporterResult([selectedFolder]); sheets.model.importerDismissed() }
        onRejected: sheets.model.importerDismissed()
    }
    Connections {
        target: sheets.model
        function onStateChanged() {
            const importer = sheets.model.activeImporter
            if (importer === 1 && !fileDialog.visible) fileDialog.open()
            if (importer === 2 && !folderDialog.visible) folderDialog.open()
        }
    }

    // ---- "Track Currently Playing" ----
    Dialog {
        id: playAlert
        objectName: "playAlert"
        parent: Overlay.overlay
        anchors.centerIn: parent
        modal: true
        width: 460
        title: "Track Currently Playing"
        visible: sheets.model ? sheets.model.showingPlayAlert : false
        closePolicy: Popup.CloseOnEscape
        onRejected: sheets.model.cancelPlayAlert()
        contentItem: Text {
            text: sheets.model ? sheets.model.playAlertMessage : ""
            wrapMode: Text.WordWrap
            color: Theme.neonTextPrimary
            font.pixelSize: 13
        }
        footer: DialogButtonBox {
            Button { text: "Cancel"; DialogButtonBox.buttonRole: DialogButtonBox.RejectRole }
            Button { text: "Queue Next"; onClicked: sheets.model.queueNextFromAlert() }
            Button { text: "Play Now"; onClicked: sheets.model.playNowFromAlert() }
        }
    }

    // ---- import into a playlist: choice page, then name page ----
    Popup {
        id: importFlow
        objectName: "importFlow"
        parent: Overlay.overlay
        anchors.centerIn: parent
        modal: true
        padding: 0
        closePolicy: Popup.NoAutoClose
        visible: sheets.model ? sheets.model.showingImportPlaylistFlow : false
        background: Rectangle { color: "#16121f"; radius: 12; border.color: Theme.alpha(Theme.neonCyan, 0.3) }
        contentItem: Loader {
            sourceComponent: sheets.model && sheets.model.importFlowStep === 1 ? nameSheet : choiceSheet
        }
        Component {
            id: choiceSheet
            PlaylistSelectionSheet {
                fileCount: sheets.model.pendingImportCount
                playlists: sheets.model.playlists
                onNoPlaylistSelected: sheets.model.importWithoutPlaylist()
                onExistingPlaylistSelected: (playlistId) => sheets.model.importIntoExistingPlaylist(playlistId)
                onNewPlaylistSelected: sheets.model.startNewPlaylistInput()
                onCancel: sheets.model.cancelImportFlow()
            }
        }
        Component {
            id: nameSheet
            NewPlaylistInputSheet {
                fileCount: sheets.model.pendingImportCount
                playlistName: sheets.model.newPlaylistName
                trimmedName: sheets.model.trimmedPlaylistName(sheets.model.newPlaylistName)
                onPlaylistNameEdited: (text) => sheets.model.newPlaylistName = text
                onSave: (name) => sheets.model.createPlaylistAndImport(name)
                onCancel: sheets.model.cancelNewPlaylistInput()
                onBack: sheets.model.backToPlaylistSelection()
            }
        }
    }

    // ---- one track: add to playlist, genre, rename ----
    Dialog {
        id: addToPlaylist
        parent: Overlay.overlay
        anchors.centerIn: parent
        modal: true
        width: 360
        title: "Add to Playlist"
        visible: sheets.model ? sheets.model.showingPlaylistSelector : false
        onRejected: sheets.model.cancelAddToPlaylist()
        standardButtons: Dialog.Cancel
        contentItem: ListView {
            implicitHeight: Math.min(300, Math.max(40, contentHeight))
            clip: true
            model: sheets.model ? sheets.model.playlists : null
            delegate: ItemDelegate {
                width: ListView.view.width
                text: model.name + "  (" + model.trackCount + ")"
                onClicked: sheets.model.addTrackToPlaylist(model.playlistId)
            }
            Text {
                anchors.centerIn: parent
                visible: parent.count === 0
                text: "No playlists yet"
                color: Theme.neonTextTertiary
            }
        }
    }

    Dialog {
        id: genreSheet
        parent: Overlay.overlay
        anchors.centerIn: parent
        modal: true
        width: 380
        title: "Change Genre"
        visible: sheets.model ? sheets.model.showingGenrePicker : false
        standardButtons: Dialog.Save | Dialog.Cancel
        onAccepted: sheets.model.saveGenreChange(genreField.text.trim())
        onRejected: sheets.model.cancelGenreChange()
        contentItem: ColumnLayout {
            Text { text: sheets.model ? sheets.model.genreTrackTitle : ""; color: Theme.neonTextSecondary; elide: Text.ElideRight; Layout.fillWidth: true }
            TextField {
                id: genreField
                Layout.fillWidth: true
                text: sheets.model ? sheets.model.selectedGenreOption : ""
                placeholderText: "Genre"
            }
        }
    }

    Dialog {
        id: renameSheet
        parent: Overlay.overlay
        anchors.centerIn: parent
        modal: true
        width: 400
        title: "Rename Track"
        visible: sheets.model ? sheets.model.showingRenameSheet : false
        standardButtons: Dialog.Save | Dialog.Cancel
        onAccepted: sheets.model.saveRename()
        onRejected: sheets.model.cancelRename()
        contentItem: ColumnLayout {
            Text { text: "Title"; color: Theme.neonTextSecondary }
            TextField {
                Layout.fillWidth: true
                text: sheets.model ? sheets.model.renameTitle : ""
                onTextEdited: sheets.model.renameTitle = text
            }
            Text { text: "Artist"; color: Theme.neonTextSecondary }
            TextField {
                Layout.fillWidth: true
                text: sheets.model ? sheets.model.renameArtist : ""
                onTextEdited: sheets.model.renameArtist = text
            }
        }
    }

    // ---- failures the user must see ----
    Rectangle {
        id: messageStrip
        objectName: "messageStrip"
        visible: sheets.model ? sheets.model.message.length > 0 : false
        anchors { horizontalCenter: parent.horizontalCenter; bottom: parent.bottom; bottomMargin: 24 }
        width: Math.min(parent.width - 80, messageText.implicitWidth + 80)
        height: messageText.implicitHeight + 20
        radius: 10
        color: "#2a0f1c"
        border.color: Theme.neonPink
        Row {
            anchors { fill: parent; margins: 10 }
            spacing: 10
            Icon { name: "exclamationmark.triangle"; size: 14; color: Theme.neonPink }
            Text {
                id: messageText
                width: messageStrip.width - 80
                text: sheets.model ? sheets.model.message : ""
                color: Theme.neonTextPrimary
                font.pixelSize: 12
                wrapMode: Text.WordWrap
            }
            AbstractButton {
                width: 16; height: 16
                onClicked: sheets.model.dismissMessage()
                contentItem: Icon { name: "xmark"; size: 12; color: Theme.neonTextSecondary }
            }
        }
    }
}
