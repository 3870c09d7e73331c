// The sidebar column: the Library/Discovery picker and the library list with its import buttons.
// The list is the window's track list (ascending tempo) with title, artist, tempo and key; a
// double click plays a track, the context menu holds the track actions.
import QtQuick
import QtQuick.Controls
import QtQuick.Layouts

Item {
    id: column
    property var model: null
    readonly property bool libraryMode: !model || model.sidebarMode === 0

    ColumnLayout {
        anchors.fill: parent
        spacing: 0

        // Sidebar mode picker.
        Rectangle {
            Layout.fillWidth: true
            Layout.leftMargin: 12
            Layout.rightMargin: 12
            Layout.topMargin: 10
            Layout.bottomMargin: 6
            implicitHeight: picker.implicitHeight + 4
            radius: 8
            color: Qt.rgba(1, 1, 1, 0.06)
            Row {
                id: picker
                anchors { fill: parent; margins: 2 }
                Repeater {
                    model: [{ label: "Library", icon: "music.note.list" }, { label: "Discovery", icon: "sparkles" }]
                    delegate: AbstractButton {
                        id: modeButton
                        objectName: "sidebarMode" + modelData.label
                        readonly property bool selected: column.model ? column.model.sidebarMode === index : index === 0
                        width: picker.width / 2
                        implicitHeight: 26
                        onClicked: if (column.model) column.model.selectSidebarMode(index)
                        background: Rectangle {
                            radius: 6
                            color: modeButton.selected ? Theme.alpha(Theme.neonCyan, 0.2) : Qt.rgba(1, 1, 1, 0.04)
                        }
                        contentItem: Row {
                            spacing: 4
                            anchors.centerIn: parent
                            Icon {
                                name: modelData.icon; size: 10
                                color: modeButton.selected ? Theme.neonCyan : Theme.neonTextSecondary
                                anchors.verticalCenter: parent.verticalCenter
                            }
                            Text {
                                text: modelData.label
                                font.pixelSize: 11; font.weight: Font.Medium
                                color: modeButton.selected ? Theme.neonCyan : Theme.neonTextSecondary
                                anchors.verticalCenter: parent.verticalCenter
                            }
                        }
                    }
                }
            }
        }

        // Library.
        ColumnLayout {
            visible: column.libraryMode
            Layout.fillWidth: true
            Layout.fillHeight: true
            Layout.leftMargin: 12
            Layout.rightMargin: 12
            spacing: 8

            RowLayout {
                Layout.fillWidth: true
                Text {
                    text: "Library"
                    color: Theme.neonTextPrimary
                    font.pixelSize: 15; font.weight: Font.DemiBold
                }
                Item { Layout.fillWidth: true }
                Text {
                    objectName: "trackCount"
                    text: column.model ? column.model.tracks.count + " tracks" : ""
                    color: Theme.neonTextTertiary
                    font.pixelSize: 11
                }
            }

            RowLayout {
                Layout.fillWidth: true
                spacing: 8
                NeonButton {
                    objectName: "importFilesButton"
                    text: "Files…"
                    iconName: "doc"
                    leftPadding: 8; rightPadding: 8; topPadding: 7; bottomPadding: 7
                    Layout.fillWidth: true
                    onClicked: if (column.model) column.model.openFileImporter()
                }
                NeonButton {
                    objectName: "importFolderButton"
                    text: "Folder…"
                    iconName: "folder"
                    color: Theme.neonPurple
                    leftPadding: 8; rightPadding: 8; topPadding: 7; bottomPadding: 7
                    Layout.fillWidth: true
                    onClicked: if (column.model) column.model.openFolderImporter()
                }
            }

            ComboBox {
                id: playlistPicker
                objectName: "playlistPicker"
                Layout.fillWidth: true
                visible: column.model && column.model.playlists.count > 0
                textRole: "name"
                valueRole: "playlistId"
                model: playlistChoices
                onActivated: if (column.model) column.model.selectedPlaylistID = currentValue
                ListModel { id: playlistChoices }
                Connections {
                    target: column.model ? column.model.playlists : null
                    function onModelReset() { playlistPicker.rebuild() }
                    function onDataChanged() { playlistPicker.rebuild() }
                }
                Component.onCompleted: rebuild()
                function rebuild() {
                    playlistChoices.clear()
                    playlistChoices.append({ name: "All Tracks", playlistId: "" })
                    if (!column.model) return
                    const list = column.model.playlists
                    for (let i = 0; i < list.count; ++i) {
                        const idx = list.index(i, 0)
                        playlistChoices.append({ name: list.data(idx, Qt.UserRole + 2) + " (" + list.data(idx, Qt.UserRole + 3) + ")",
                                                 playlistId: list.data(idx, Qt.UserRole + 1) })
                    }
                    currentIndex = Math.max(0, indexOfValue(column.model.selectedPlaylistID))
                }
            }

            ListView {
                id: trackList
                objectName: "trackList"
                Layout.fillWidth: true
                Layout.fillHeight: true
                clip: true
                model: column.model ? column.model.tracks : null
                spacing: 2
                ScrollBar.vertical: ScrollBar {}
                delegate: LibraryTrackRowSimple {
                    width: trackList.width
                    onPlay: if (column.model) column.model.handleTrackSelection(trackId)
                    onMenu: (x, y) => { trackMenu.trackId = trackId; trackMenu.popup() }
                }
                Text {
                    anchors.centerIn: parent
                    width: parent.width - 20
                    visible: trackList.count === 0
                    text: "No tracks yet.\nImport files or a folder to begin."
                    horizontalAlignment: Text.AlignHCenter
                    wrapMode: Text.WordWrap
                    color: Theme.neonTextTertiary
                    font.pixelSize: 12
                }
            }
        }

        // Discovery: the catalogue browser, made anew each time the mode is entered.
        Loader {
            objectName: "discoveryArea"
            visible: !column.libraryMode
            active: !column.libraryMode && !!column.model && !!column.model.discoveryBrowser
            Layout.fillWidth: true
            Layout.fillHeight: true
            sourceComponent: DiscoveryView {
                model: column.model.discoveryBrowser
            }
        }
    }

    Menu {
        id: trackMenu
        property string trackId
        MenuItem { text: "Play"; onTriggered: column.model.handleTrackSelection(trackMenu.trackId) }
        MenuItem { text: "Add to Playlist…"; onTriggered: column.model.showAddToPlaylist(trackMenu.trackId) }
        MenuItem { text: "Change Genre…"; onTriggered: column.model.showGenrePicker(trackMenu.trackId) }
        MenuItem { text: "Rename…"; onTriggered: column.model.showRenameSheet(trackMenu.trackId) }
        MenuItem { text: "Analyse Again"; onTriggered: column.model.reanalyzeTrack(trackMenu.trackId) }
        MenuItem {
            text: "Remove from Playlist"
            enabled: column.model && column.model.selectedPlaylistID.length > 0
            onTriggered: column.model.removeFromSelectedPlaylist(trackMenu.trackId)
        }
        MenuSeparator {}
        MenuItem { text: "Delete from Library"; onTriggered: column.model.deleteTrack(trackMenu.trackId) }
    }
}
