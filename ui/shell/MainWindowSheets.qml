// The dialogs, alert and sheets the main window presents, each open exactly while the window's
// state asks for it, and the strip that shows a failure the user must know about.
import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import QtQuick.Window
import Ryvo

Item {
    id: sheets
    property var model: null

    // ---- the desktop's file and folder dialogs ----
    // Qt Quick's own dialogs select one file only and ignore Open inside the chosen folder on this
    // Qt; these are the desktop's (or Qt's widget) dialogs, which do both.
    function openImporter(importer) {
        const dialog = importer === 1 ? fileDialog : importer === 2 ? folderDialog : null
        if (dialog && !dialog.visible) dialog.open()
    }
    component ImportDialog: DesktopFileDialog {
        parentWindow: sheets.Window.window
        onRejected: sheets.model.importerDismissed()
        onFailed: (reason) => { sheets.model.handleImporterError(reason); sheets.model.importerDismissed() }
    }
    ImportDialog {
        id: fileDialog
        objectName: "fileDialog"
        title: "Import Audio Files"
        nameFilters: ["Audio files (*.mp3 *.m4a *.wav *.flac *.aac *.ogg *.aiff *.alac)", "All files (*)"]
        onAccepted: { sheets.model.handleImporterResult(selectedFiles); sheets.model.importerDismissed() }
    }
    ImportDialog {
        id: folderDialog
        objectName: "folderDialog"
        title: "Import a Folder"
        chooseFolder: true
        onAccepted: { sheets.model.handleImporterResult([selectedFolder]); sheets.model.importerDismissed() }
    }
    Connections {
        target: sheets.model
        // Only a request opens a dialog: other state changes while the importer is still marked
        // active (it is cleared a moment after the dialog closes) never open it again.
        function onImporterRequested(importer) { sheets.openImporter(importer) }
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
        // Keyboard focus goes to the sheet shown, so its text field takes typing at once.
        focus: true
        padding: 0
        margins: 16   // kept inside the window: a taller sheet is given less height
        closePolicy: Popup.NoAutoClose
        visible: sheets.model ? sheets.model.showingImportPlaylistFlow : false
        background: Rectangle { color: "#16121f"; radius: 12; border.color: Theme.alpha(Theme.neonCyan, 0.3) }
        // Made only while shown, so its sheets' shortcuts never compete with another sheet's.
        contentItem: Loader {
            active: importFlow.visible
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

    // ---- the track sheets: playlist, genre (one track or several), rename ----
    // A sheet is made afresh each time its state opens it and goes when the state closes it; the
    // sheets never close themselves.
    component SheetPopup: Popup {
        parent: Overlay.overlay
        anchors.centerIn: parent
        modal: true
        focus: true
        padding: 0
        margins: 16   // kept inside the window: a taller sheet is given less height
        closePolicy: Popup.NoAutoClose
        background: Rectangle { color: "#16121f"; radius: 12; border.color: Theme.alpha(Theme.neonCyan, 0.3) }
    }

    SheetPopup {
        id: addToPlaylist
        objectName: "addToPlaylistPopup"
        visible: sheets.model ? sheets.model.showingPlaylistSelector : false
        contentItem: Loader {
            active: addToPlaylist.visible
            sourceComponent: BulkPlaylistSelectionSheet {
                trackCount: sheets.model.playlistSelectorTrackCount
                playlists: sheets.model.playlists
                onPlaylistSelected: (playlistId) => sheets.model.addTrackToPlaylist(playlistId)
                onCancel: sheets.model.cancelAddToPlaylist()
            }
        }
    }

    SheetPopup {
        id: genreSheet
        objectName: "genrePickerPopup"
        visible: sheets.model ? sheets.model.showingGenrePicker : false
        contentItem: Loader {
            active: genreSheet.visible
            sourceComponent: GenrePickerSheet {
                sheetModel: sheets.model.genrePicker
                trackTitle: sheets.model.genreTrackTitle
                trackArtist: sheets.model.genreTrackArtist
                artworkSource: sheets.model.genreTrackArtwork
                onSave: (genre) => sheets.model.saveGenreChange(genre)
                onCancel: sheets.model.cancelGenreChange()
            }
        }
    }

    SheetPopup {
        id: bulkGenreSheet
        objectName: "bulkGenrePopup"
        visible: sheets.model ? sheets.model.showingBulkGenreChange : false
        contentItem: Loader {
            active: bulkGenreSheet.visible
            sourceComponent: BulkGenreChangeSheet {
                trackCount: sheets.model.bulkGenreTrackCount
                genreManager: sheets.model.genreManager
                onGenreSelected: (genre) => sheets.model.applyBulkGenreChange(genre)
                onCancel: sheets.model.cancelBulkGenreChange()
            }
        }
    }

    SheetPopup {
        id: renameSheet
        objectName: "renamePopup"
        visible: sheets.model ? sheets.model.showingRenameSheet : false
        contentItem: Loader {
            active: renameSheet.visible
            sourceComponent: RenameTrackSheet {
                title: sheets.model.renameTitle
                artist: sheets.model.renameArtist
                canSave: sheets.model.canSaveRename
                onTitleEdited: (text) => sheets.model.renameTitle = text
                onArtistEdited: (text) => sheets.model.renameArtist = text
                onSave: sheets.model.saveRename()
                onCancel: sheets.model.cancelRename()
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
