// A dark rounded panel with a thin neon edge and a header; the areas of the main view.
import QtQuick

Rectangle {
    id: panel
    property string title
    property string subtitle
    property color accent: Theme.cyan
    default property alias content: body.data

    color: Theme.panel
    radius: Theme.radius
    border.color: Qt.rgba(accent.r, accent.g, accent.b, 0.35)
    border.width: 1

    Rectangle {   // accent line along the top edge
        anchors { left: parent.left; right: parent.right; top: parent.top; leftMargin: Theme.radius; rightMargin: Theme.radius }
        height: 2
        radius: 1
        gradient: Gradient {
            orientation: Gradient.Horizontal
            GradientStop { position: 0.0; color: "transparent" }
            GradientStop { position: 0.5; color: panel.accent }
            GradientStop { position: 1.0; color: "transparent" }
        }
    }

    Column {
        id: header
        anchors { left: parent.left; right: parent.right; top: parent.top; margins: 18 }
        spacing: 4
        Text {
            text: panel.title
            color: Theme.textPrimary
            font.pixelSize: 15
            font.weight: Font.DemiBold
            font.letterSpacing: 0.5
        }
        Text {
            visible: panel.subtitle.length > 0
            text: panel.subtitle
            color: Theme.textTertiary
            font.pixelSize: 12
        }
    }

    Item {
        id: body
        anchors { left: parent.left; right: parent.right; top: header.bottom; bottom: parent.bottom; margins: 18 }
    }
}
