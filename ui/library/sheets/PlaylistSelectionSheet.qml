// First page of the import flow: import without a playlist, into an existing one, or into a new
// one. It only reports the choice; the flow acts on it.
import QtQuick
import QtQuick.Controls
import QtQuick.Layouts

Item {
    id: sheet
    objectName: "playlistSelectionSheet"
    property int fileCount: 0
    property var playlists: null   // PlaylistListModel
    signal noPlaylistSelected()
    signal existingPlaylistSelected(string playlistId)
    signal newPlaylistSelected()
    signal cancel()

    implicitWidth: 500
    // As tall as what it holds: the list of playlists grows up to 300 and then scrolls; a popup
    // kept inside a smaller window gives the list less.
    implicitHeight: layout.implicitHeight
    readonly property bool hasPlaylists: playlists !== null && playlists.count > 0

    Shortcut { sequence: "Ctrl+Esc"; onActivated: sheet.cancel() }

    ColumnLayout {
        id: layout
        anchors.fill: parent
        spacing: 20
        ColumnLayout {
            Layout.alignment: Qt.AlignHCenter
            Layout.topMargin: 24
            spacing: 8
            Icon { Layout.alignment: Qt.AlignHCenter; name: "music.note.list"; size: 44; color: Theme.neonCyan }
            Text { Layout.alignment: Qt.AlignHCenter; text: "Add to Playlist"; color: Theme.neonTextPrimary; font.pixelSize: 20; font.bold: true }
            Text {
                objectName: "subtitle"
                Layout.alignment: Qt.AlignHCenter
                text: "You're importing " + sheet.fileCount + " file" + (sheet.fileCount === 1 ? "" : "s")
                color: Theme.neonTextSecondary; font.pixelSize: 13
            }
        }
        OptionButton {
            objectName: "noPlaylistOption"
            Layout.fillWidth: true; Layout.leftMargin: 24; Layout.rightMargin: 24
            title: "No Playlist"; subtitle: "Just add tracks to library"; iconName: "circle"
            onClicked: sheet.noPlaylistSelected()
        }
        Rectangle { Layout.fillWidth: true; Layout.leftMargin: 24; Layout.rightMargin: 24; height: 1; color: Qt.rgba(1, 1, 1, 0.12) }
        ColumnLayout {
            visible: sheet.hasPlaylists
            Layout.fillWidth: true
            Layout.fillHeight: true
            spacing: 10
            Text {
                Layout.leftMargin: 24
                text: "EXISTING PLAYLISTS"
                color: Theme.neonTextSecondary; font.pixelSize: 11; font.weight: Font.Medium
            }
            ListView {
                id: list
                Layout.fillWidth: true
                Layout.leftMargin: 24; Layout.rightMargin: 24
                Layout.preferredHeight: Math.max(80, Math.min(300, contentHeight))
                Layout.minimumHeight: 60
                Layout.fillHeight: true
                clip: true
                spacing: 8
                model: sheet.playlists
                ScrollBar.vertical: NeonScrollBar {}
                delegate: OptionButton {
                    width: list.width
                    title: model.name
                    subtitle: model.trackCountText
                    iconName: "music.note.list"; iconColor: Theme.neonPurple
                    onClicked: sheet.existingPlaylistSelected(model.playlistId)
                }
            }
            Rectangle { Layout.fillWidth: true; Layout.leftMargin: 24; Layout.rightMargin: 24; height: 1; color: Qt.rgba(1, 1, 1, 0.12) }
        }
        OptionButton {
            objectName: "newPlaylistOption"
            Layout.fillWidth: true; Layout.leftMargin: 24; Layout.rightMargin: 24
            title: "Create New Playlist"; subtitle: "Name it and add tracks"
            iconName: "plus.circle.fill"; iconColor: Theme.neonCyan
            onClicked: sheet.newPlaylistSelected()
        }
        Button {
            Layout.alignment: Qt.AlignHCenter
            Layout.bottomMargin: 24
            text: "Cancel"
            onClicked: sheet.cancel()
        }
    }
}
