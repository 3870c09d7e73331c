// One library row: title and artist, tempo and Camelot key, and a mark while it is analysed.
import QtQuick

Rectangle {
    id: row
    signal play()
    signal menu(real x, real y)
    height: 44
    radius: 6
    color: hover.hovered ? Qt.rgba(1, 1, 1, 0.06) : "transparent"

    HoverHandler { id: hover }
    TapHandler {
        acceptedButtons: Qt.LeftButton
        onDoubleTapped: row.play()
    }
    TapHandler {
        acceptedButtons: Qt.RightButton
        onTapped: (point) => row.menu(point.position.x, point.position.y)
    }

    Column {
        anchors { left: parent.left; right: figures.left; verticalCenter: parent.verticalCenter; leftMargin: 8; rightMargin: 8 }
        spacing: 2
        Text {
            width: parent.width
            text: model.title
            color: Theme.neonTextPrimary
            font.pixelSize: 12; font.weight: Font.Medium
            elide: Text.ElideRight
        }
        Text {
            width: parent.width
            text: model.isAnalyzing ? "Analysing…" : model.artist
            color: model.isAnalyzing ? Theme.neonYellow : Theme.neonTextTertiary
            font.pixelSize: 10
            elide: Text.ElideRight
        }
    }
    Column {
        id: figures
        anchors { right: parent.right; verticalCenter: parent.verticalCenter; rightMargin: 8 }
        spacing: 2
        Text {
            anchors.right: parent.right
            text: model.tempo > 0 ? model.tempo.toFixed(1) + " BPM" : "—"
            color: Theme.neonCyan
            font.pixelSize: 11; font.family: "DejaVu Sans Mono"
        }
        Text {
            anchors.right: parent.right
            text: model.camelotKey.length > 0 ? model.camelotKey : "—"
            color: Theme.neonPurple
            font.pixelSize: 11; font.family: "DejaVu Sans Mono"
        }
    }
}
