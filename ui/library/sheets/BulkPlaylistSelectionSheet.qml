// The playlist sheet: pick the playlist that one or more tracks go to. It lists the playlists in
// the order given (or says there are none) and reports the choice or Cancel; adding the tracks
// and closing the sheet are the presenter's. Ctrl+Escape cancels.
import QtQuick
import QtQuick.Controls
import QtQuick.Layouts

Item {
    id: sheet
    objectName: "bulkPlaylistSelectionSheet"
    property int trackCount: 0
    property var playlists: null   // rows with playlistId, name and trackCount
    signal playlistSelected(string playlistId)
    signal cancel()

    implicitWidth: 450
    implicitHeight: 500
    readonly property bool hasPlaylists: !!playlists && playlists.count > 0

    Shortcut { sequence: "Ctrl+Esc"; enabled: sheet.visible; onActivated: sheet.cancel() }

    Rectangle { anchors.fill: parent; color: "#16121f"; radius: 12 }

    ColumnLayout {
        anchors.fill: parent
        spacing: 24

        ColumnLayout {
            Layout.alignment: Qt.AlignHCenter
            Layout.topMargin: 20
            spacing: 8
            Icon { Layout.alignment: Qt.AlignHCenter; name: "music.note.list"; size: 48; color: Theme.neonCyan }
            Text { Layout.alignment: Qt.AlignHCenter; text: "Add to Playlist"; color: Theme.neonTextPrimary; font.pixelSize: 20; font.bold: true }
            Text {
                objectName: "subtitle"
                Layout.alignment: Qt.AlignHCenter
                text: "Select a playlist for " + sheet.trackCount + " track" + (sheet.trackCount === 1 ? "" : "s")
                color: Theme.neonTextSecondary; font.pixelSize: 13
            }
        }

        Item {
            objectName: "emptyState"
            visible: !sheet.hasPlaylists
            Layout.fillWidth: true
            Layout.fillHeight: true
            Column {
                anchors.centerIn: parent
                spacing: 12
                Icon { anchors.horizontalCenter: parent.horizontalCenter; name: "tray"; size: 48; color: Theme.neonTextSecondary }
                Text { anchors.horizontalCenter: parent.horizontalCenter; text: "No playlists available"; color: Theme.neonTextSecondary; font.pixelSize: 14; font.weight: Font.DemiBold }
                Text { anchors.horizontalCenter: parent.horizontalCenter; text: "Create a playlist first to add tracks"; color: Theme.neonTextSecondary; font.pixelSize: 11 }
            }
        }

        ListView {
            id: list
            objectName: "playlistList"
            visible: sheet.hasPlaylists
            Layout.fillWidth: true
            Layout.fillHeight: true
            Layout.leftMargin: 16
            Layout.rightMargin: 16
            clip: true
            spacing: 8
            model: sheet.playlists
            ScrollBar.vertical: NeonScrollBar {}
            delegate: OptionButton {
                objectName: "playlist:" + model.name
                width: list.width - 14   // clear of the scroll bar
                title: model.name
                subtitle: model.trackCountText
                iconName: "music.note.list"
                iconColor: Theme.neonPurple
                onClicked: sheet.playlistSelected(model.playlistId)
            }
        }

        Button {
            objectName: "cancelButton"
            Layout.alignment: Qt.AlignHCenter
            Layout.bottomMargin: 20
            text: "Cancel"
            onClicked: sheet.cancel()
        }
    }
}
