// The library column: header with the multi-select, clean-up and import buttons, the search,
// the bulk toolbar while tracks are selected, and one lazily drawn list of the groups ("All
// Tracks", each playlist, "Unassigned") with their rows. Its state lives in the controller,
// made afresh with the sidebar; `window` is the main window's state.
import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Ryvo

Rectangle {
    id: sidebar
    objectName: "trackLibrarySidebar"
    property var window: null
    readonly property alias controller: controller
    // Row drags stay inside the window when set (the Quick tests drive them so).
    property bool internalDrags: false

    color: Theme.neonBackground

    LibrarySidebarController {
        id: controller
        window: sidebar.window
    }

    component IconButton: AbstractButton {
        id: button
        property string glyph
        property color tint: Theme.neonTextPrimary
        property string tip
        property real glyphSize: 16
        implicitWidth: 26; implicitHeight: 26
        hoverEnabled: true
        ToolTip.visible: hovered && tip.length > 0
        ToolTip.text: tip
        contentItem: Icon { name: button.glyph; size: button.glyphSize; color: button.tint }
        background: null
    }

    // Files and folders dropped anywhere on the sidebar are imported; a drop holding nothing the
    // library can import is refused. Behind the list, so playlist headers see track drags first.
    DropArea {
        objectName: "importDropArea"
        anchors.fill: parent
        onEntered: (drag) => drag.accepted = drag.hasUrls && LibraryDrops.holdsImportable(drag.urls)
        onDropped: (drop) => drop.accepted = drop.hasUrls && LibraryDrops.importDrop(sidebar.window, drop.urls)
    }

    ColumnLayout {
        anchors.fill: parent
        spacing: 0

        // ---- header ----
        RowLayout {
            Layout.fillWidth: true
            Layout.margins: 10
            spacing: 6
            Text {
                text: "Library"
                font.pixelSize: 15; font.weight: Font.DemiBold
                color: Theme.neonTextPrimary
            }
            Text {
                objectName: "headerSelectedCount"
                visible: controller.selectionMode
                text: "(" + controller.selectedCount + " selected)"
                font.pixelSize: 11
                color: Theme.neonTextSecondary
            }
            Item { Layout.fillWidth: true }
            IconButton {
                objectName: "selectionModeButton"
                glyph: controller.selectionMode ? "checkmark.circle.fill" : "checklist"
                tint: controller.selectionMode ? Theme.neonCyan : Theme.neonTextPrimary
                tip: controller.selectionMode ? "Exit Selection" : "Multi-Select"
                onClicked: controller.toggleSelectionMode()
            }
            IconButton {
                objectName: "cleanupButton"
                glyph: "trash.circle"; tint: Theme.neonTextSecondary; tip: "Remove Orphaned Tracks"
                onClicked: controller.removeOrphanedTracks()
            }
            IconButton {
                objectName: "importFolderButton"
                glyph: "folder.badge.plus"; tint: Theme.neonPurple; tip: "Import Folder as Playlist"
                onClicked: controller.importFolder()
            }
            IconButton {
                objectName: "importFilesButton"
                glyph: "plus.circle.fill"; tint: Theme.neonCyan; tip: "Import Files"
                onClicked: controller.importFiles()
            }
        }

        // ---- search ----
        Rectangle {
            Layout.fillWidth: true
            Layout.leftMargin: 12; Layout.rightMargin: 12; Layout.bottomMargin: 8
            implicitHeight: 30
            radius: 8
            color: Theme.neonSurface
            RowLayout {
                anchors { fill: parent; leftMargin: 16; rightMargin: 16 }
                spacing: 8
                Icon { name: "magnifyingglass"; size: 11; color: Theme.neonTextSecondary }
                TextField {
                    id: searchField
                    objectName: "searchField"
                    Layout.fillWidth: true
                    placeholderText: "Search playlists or tracks..."
                    placeholderTextColor: Theme.neonTextTertiary
                    text: controller.searchText
                    onTextEdited: controller.searchText = text
                    onActiveFocusChanged: if (activeFocus) controller.prepareSearch()
                    font.pixelSize: 11
                    color: Theme.neonTextPrimary
                    background: null
                    leftPadding: 0; rightPadding: 0; topPadding: 4; bottomPadding: 4
                }
                IconButton {
                    objectName: "clearSearchButton"
                    visible: controller.searchText.length > 0
                    glyph: "xmark.circle.fill"; tint: Theme.neonTextSecondary; glyphSize: 11
                    implicitWidth: 16; implicitHeight: 16
                    onClicked: controller.clearSearch()
                }
            }
        }

        // ---- bulk toolbar ----
        // Its place is kept through the whole multi-select mode: the toolbar showing up with the
        // first selected track must not push the rows down under the pointer, or the next quick
        // click would land on another track.
        Item {
            objectName: "bulkToolbarSpace"
            visible: controller.selectionMode
            Layout.fillWidth: true
            implicitHeight: 48
            Rectangle {
                objectName: "bulkToolbar"
                visible: controller.showingBulkToolbar
                anchors.fill: parent
                color: Theme.neonSurface
                RowLayout {
                    anchors { fill: parent; leftMargin: 16; rightMargin: 16 }
                    spacing: 16
                    Text {
                        objectName: "bulkSelectedCount"
                        text: controller.selectedCount + " selected"
                        font.pixelSize: 11
                        color: Theme.neonTextSecondary
                    }
                    Item { Layout.fillWidth: true }
                    IconButton {
                        objectName: "bulkAddToPlaylist"
                        implicitWidth: 32; implicitHeight: 32
                        glyph: "music.note.list"; tint: Theme.neonCyan; tip: "Add to Playlist"
                        onClicked: controller.bulkAddToPlaylist()
                    }
                    IconButton {
                        objectName: "bulkChangeGenre"
                        implicitWidth: 32; implicitHeight: 32
                        glyph: "tag"; tint: Theme.neonPurple; tip: "Change Genre"
                        onClicked: controller.bulkChangeGenre()
                    }
                    IconButton {
                        objectName: "bulkReanalyze"
                        implicitWidth: 32; implicitHeight: 32
                        glyph: "waveform.badge.magnifyingglass"; tint: Theme.neonCyan; tip: "Re-analyze Selected"
                        onClicked: controller.bulkReanalyze()
                    }
                    IconButton {
                        objectName: "bulkDelete"
                        implicitWidth: 32; implicitHeight: 32
                        glyph: "trash"; tint: Theme.neonPink; tip: "Delete Tracks"
                        onClicked: controller.requestBulkDelete()
                    }
                }
            }
        }

        NeonDivider { Layout.fillWidth: true }

        // ---- the groups ----
        ListView {
            id: list
            objectName: "sidebarList"
            Layout.fillWidth: true
            Layout.fillHeight: true
            topMargin: 8; bottomMargin: 8
            spacing: 2
            clip: true
            model: controller
            // Rows scrolled away are kept and shown again for other tracks, so scrolling a large
            // library neither makes nor drops rows and memory stays flat.
            reuseItems: true
            boundsBehavior: Flickable.StopAtBounds
            // A press and move on a row drags the track: the list scrolls by wheel and scroll bar.
            interactive: false
            WheelHandler {
                onWheel: (event) => {
                    const step = event.pixelDelta.y !== 0 ? event.pixelDelta.y : event.angleDelta.y / 2
                    const top = list.originY - list.topMargin
                    const bottom = Math.max(top, list.originY + list.contentHeight + list.bottomMargin - list.height)
                    list.contentY = Math.max(top, Math.min(bottom, list.contentY - step))
                }
            }
            ScrollBar.vertical: NeonScrollBar {}

            delegate: Item {
                id: entry
                required property int index
                required property int kind
                required property int section
                required property string name
                required property string icon
                required property int trackCount
                required property bool expanded
                required property bool highlighted
                required property bool hasPlaylist
                required property int sectionSelectedCount
                required property var trackId
                required property var title
                required property var tempoText
                required property var keyText
                required property var meterText
                required property var isAnalyzing
                required property var isSelected
                required property var artwork
                width: ListView.view.width
                // An entry makes a row of each kind it is shown as and keeps it: a pooled entry
                // taken for a row of another kind shows (or makes once) that kind's row and hides
                // the others, so scrolling past headers or a search's groups coming and going
                // never destroys and makes rows again.
                readonly property Loader shown: kind === 0 ? headerLoader : kind === 1 ? toolbarLoader : rowLoader
                height: shown.item ? shown.item.implicitHeight : 0
                onShownChanged: shown.active = true
                Component.onCompleted: shown.active = true
                ListView.onPooled: entry.resetRow()
                ListView.onReused: entry.resetRow()
                function resetRow() {
                    if (rowLoader.item) rowLoader.item.resetTransientState()
                }
                Loader {
                    id: headerLoader
                    width: parent.width
                    active: false
                    visible: entry.kind === 0
                    sourceComponent: headerComponent
                }
                Loader {
                    id: toolbarLoader
                    width: parent.width
                    active: false
                    visible: entry.kind === 1
                    sourceComponent: toolbarComponent
                }
                Loader {
                    id: rowLoader
                    width: parent.width
                    active: false
                    visible: entry.kind === 2
                    sourceComponent: rowComponent
                }

                Component {
                    id: headerComponent
                    PlaylistSectionHeader {
                        objectName: entry.kind === 0 ? "sectionHeader:" + entry.name : ""
                        name: entry.name
                        icon: entry.icon
                        trackCount: entry.trackCount
                        expanded: entry.expanded
                        highlighted: entry.highlighted
                        hasPlaylist: entry.hasPlaylist
                        acceptDrop: (text) => controller.acceptsTrackDrop(entry.section)
                                             && LibraryDrops.dropOnPlaylist(sidebar.window, text, controller.playlistId(entry.section))
                        onTapped: controller.tapHeader(entry.section)
                        onRenameRequested: renameDialog.ask(entry.section)
                        onDeleteRequested: deletePlaylistDialog.ask(entry.section)
                    }
                }
                Component {
                    id: toolbarComponent
                    PlaylistSectionToolbar {
                        objectName: entry.kind === 1 ? "sectionToolbar:" + entry.name : ""
                        selectedCount: entry.sectionSelectedCount
                        canRemove: entry.hasPlaylist
                        onAddToPlaylist: controller.addSectionSelectionToPlaylist(entry.section)
                        onChangeGenre: controller.changeSectionSelectionGenre(entry.section)
                        onRemoveFromPlaylist: controller.removeSectionSelectionFromPlaylist(entry.section)
                        onSelectAll: controller.selectAllIn(entry.section)
                        onDeselectAll: controller.deselectAllIn(entry.section)
                    }
                }
                Component {
                    id: rowComponent
                    LibraryTrackRow {
                        objectName: entry.kind === 2 ? "trackRow:" + entry.name + ":" + entry.title : ""
                        trackId: entry.trackId || ""
                        title: entry.title || ""
                        tempoText: entry.tempoText || ""
                        keyText: entry.keyText || ""
                        meterText: entry.meterText || ""
                        isAnalyzing: !!entry.isAnalyzing
                        isSelected: !!entry.isSelected
                        artwork: entry.artwork || ""
                        selectionMode: controller.selectionMode
                        showRemoveFromPlaylist: entry.hasPlaylist
                        dragType: sidebar.internalDrags ? Drag.Internal : Drag.Automatic
                        onTapped: controller.tapTrack(entry.section, trackId)
                        onAddToPlaylist: controller.addToPlaylist(trackId)
                        onRename: controller.rename(trackId)
                        onChangeGenre: controller.changeGenre(trackId)
                        onReanalyze: controller.reanalyze(trackId)
                        onRemoveFromPlaylist: controller.removeFromPlaylist(entry.section, trackId)
                        onDeleteRequested: controller.requestDelete(trackId)
                    }
                }
            }
        }
    }

    // ---- confirmations ----
    component Alert: Dialog {
        parent: Overlay.overlay
        anchors.centerIn: parent
        modal: true
        width: 380
        closePolicy: Popup.CloseOnEscape
    }

    Alert {
        id: deleteTracksDialog
        objectName: "deleteTracksDialog"
        title: controller.deleteTitle
        visible: controller.showingDeleteConfirmation
        onRejected: controller.cancelDelete()
        contentItem: Text {
            objectName: "deleteMessage"
            text: controller.deleteMessage
            wrapMode: Text.WordWrap
            color: Theme.neonTextPrimary
            font.pixelSize: 13
        }
        footer: DialogButtonBox {
            Button { objectName: "cancelDeleteButton"; text: "Cancel"; DialogButtonBox.buttonRole: DialogButtonBox.RejectRole }
            Button { objectName: "confirmDeleteButton"; text: "Delete"; onClicked: controller.confirmDelete() }
        }
    }

    Alert {
        id: renameDialog
        objectName: "renamePlaylistDialog"
        // The playlist asked about, by id: groups come and go while the dialog is open (an
        // import makes a playlist), so a group's place could by then be another playlist's.
        property string playlistId
        title: "Rename Playlist"
        function ask(s) { playlistId = controller.playlistId(s); nameField.text = controller.playlistName(s); open() }
        // Typing replaces the name at once, and Return renames as the button does.
        onOpened: { nameField.forceActiveFocus(); nameField.selectAll() }
        contentItem: TextField {
            id: nameField
            objectName: "playlistNameField"
            placeholderText: "Playlist name"
            onAccepted: confirmRename.clicked()
        }
        footer: DialogButtonBox {
            Button { objectName: "cancelRenameButton"; text: "Cancel"; DialogButtonBox.buttonRole: DialogButtonBox.RejectRole }
            Button {
                id: confirmRename
                objectName: "confirmRenameButton"
                text: "Rename"
                onClicked: {
                    controller.renamePlaylist(controller.sectionOfPlaylist(renameDialog.playlistId), nameField.text)
                    renameDialog.close()
                }
            }
        }
    }

    Alert {
        id: deletePlaylistDialog
        objectName: "deletePlaylistDialog"
        property string playlistId   // by id, as in the rename dialog
        title: "Delete Playlist?"
        function ask(s) { playlistId = controller.playlistId(s); open() }
        contentItem: Text {
            text: "This will remove the playlist but keep the tracks in your library."
            wrapMode: Text.WordWrap
            color: Theme.neonTextPrimary
            font.pixelSize: 13
        }
        footer: DialogButtonBox {
            Button { objectName: "cancelDeletePlaylistButton"; text: "Cancel"; DialogButtonBox.buttonRole: DialogButtonBox.RejectRole }
            Button {
                objectName: "confirmDeletePlaylistButton"
                text: "Delete"
                onClicked: {
                    controller.deletePlaylist(controller.sectionOfPlaylist(deletePlaylistDialog.playlistId))
                    deletePlaylistDialog.close()
                }
            }
        }
    }
}
