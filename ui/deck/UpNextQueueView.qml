// Up Next: the engine's next track and the queue after it, numbered, at most ten rows; each row's
// menu moves its track to play next or skips it. `queue` is the UpNextQueueModel.
import QtQuick
import QtQuick.Controls
import QtQuick.Layouts

Item {
    id: panel
    property var queue: null

    ColumnLayout {
        anchors.fill: parent
        spacing: 0
        Rectangle {
            Layout.fillWidth: true
            implicitHeight: header.implicitHeight + 20
            color: Theme.neonSurface
            RowLayout {
                id: header
                anchors { fill: parent; leftMargin: 12; rightMargin: 12; topMargin: 10; bottomMargin: 10 }
                spacing: 10
                Icon { name: "list.bullet"; size: 13; color: Theme.neonPurple }
                Text {
                    text: "Up Next"
                    color: Theme.neonTextPrimary
                    font.pixelSize: 15; font.weight: Font.DemiBold
                }
                Item { Layout.fillWidth: true }
                Text {
                    objectName: "upNextCount"
                    text: panel.queue ? panel.queue.totalCountText : "0 tracks"
                    color: Theme.neonTextSecondary
                    font.pixelSize: 11
                }
            }
        }
        Rectangle { Layout.fillWidth: true; implicitHeight: 1; color: Theme.neonBackground }
        ListView {
            id: list
            objectName: "upNextQueue"
            Layout.fillWidth: true
            Layout.fillHeight: true
            clip: true
            spacing: 2
            topMargin: 4; bottomMargin: 4
            model: panel.queue
            // A new queue mostly brings new tracks: the rows that leave are kept and given the
            // new ones instead of being destroyed and made again.
            reuseItems: true
            ScrollBar.vertical: ScrollBar { policy: ScrollBar.AsNeeded }
            Rectangle { anchors.fill: parent; color: Theme.neonBackground; z: -1 }
            move: Transition { NumberAnimation { properties: "y"; duration: 150 } }
            displaced: Transition { NumberAnimation { properties: "y"; duration: 150 } }
            delegate: QueueTrackRow {
                width: list.width
                number: model.number
                isNextTrack: model.isNextTrack
                title: model.title
                artist: model.artist
                genre: model.genre
                tempoText: model.tempoText
                camelotKey: model.camelotKey
                artwork: model.artwork
                onPlayNext: panel.queue.playNext(model.trackId)
                onSkip: panel.queue.skip(model.trackId)
                // A row put aside for another track must not keep this one's menu open.
                ListView.onPooled: closeMenu()
            }
        }
    }
}
