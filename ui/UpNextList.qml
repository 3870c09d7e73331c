// Up Next: the engine's next track and the queue after it, by title, with play-next and skip.
import QtQuick
import QtQuick.Controls
import QtQuick.Layouts

Item {
    id: upNext
    property var model: null

    GlassCard {
        anchors { fill: parent; leftMargin: 20; rightMargin: 20; bottomMargin: 20 }
        neonBorder: false

        ColumnLayout {
            anchors.fill: parent
            spacing: 8
            RowLayout {
                Layout.fillWidth: true
                Icon { name: "list.bullet"; size: 13; color: Theme.neonPurple }
                Text {
                    text: "Up Next"
                    color: Theme.neonTextPrimary
                    font.pixelSize: 15; font.weight: Font.DemiBold
                }
                Item { Layout.fillWidth: true }
                Text {
                    text: upNext.model ? upNext.model.upNext.count + " tracks" : ""
                    color: Theme.neonTextTertiary
                    font.pixelSize: 11
                }
            }
            NeonDivider { Layout.fillWidth: true }
            ListView {
                id: queue
                objectName: "upNextQueue"
                Layout.fillWidth: true
                Layout.fillHeight: true
                clip: true
                spacing: 2
                model: upNext.model ? upNext.model.upNext : null
                ScrollBar.vertical: ScrollBar {}
                delegate: Rectangle {
                    width: queue.width
                    height: 34
                    radius: 6
                    color: index === 0 ? Theme.alpha(Theme.neonCyan, 0.08) : "transparent"
                    Text {
                        anchors { left: parent.left; leftMargin: 8; verticalCenter: parent.verticalCenter }
                        text: (index + 1) + "."
                        width: 24
                        color: Theme.neonTextTertiary; font.pixelSize: 11
                    }
                    Text {
                        anchors { left: parent.left; leftMargin: 34; right: actions.left; rightMargin: 8; verticalCenter: parent.verticalCenter }
                        text: model.title
                        color: Theme.neonTextPrimary; font.pixelSize: 12
                        elide: Text.ElideRight
                    }
                    Row {
                        id: actions
                        anchors { right: parent.right; rightMargin: 8; verticalCenter: parent.verticalCenter }
                        spacing: 10
                        Text {
                            text: model.tempo > 0 ? model.tempo.toFixed(0) + " BPM  " + model.camelotKey : model.camelotKey
                            color: Theme.neonTextTertiary; font.pixelSize: 10; font.family: "DejaVu Sans Mono"
                            anchors.verticalCenter: parent.verticalCenter
                        }
                        AbstractButton {
                            width: 18; height: 18
                            onClicked: upNext.model.promoteToPlayNext(model.trackId)
                            contentItem: Icon { name: "forward.end.fill"; size: 11; color: Theme.neonCyan }
                        }
                        AbstractButton {
                            width: 18; height: 18
                            onClicked: upNext.model.skipQueueTrack(model.trackId)
                            contentItem: Icon { name: "xmark"; size: 11; color: Theme.neonPink }
                        }
                    }
                }
                Text {
                    anchors.centerIn: parent
                    visible: queue.count === 0
                    text: "The queue fills once a track plays."
                    color: Theme.neonTextTertiary
                    font.pixelSize: 12
                }
            }
        }
    }
}
