// The content of the settings window: operating mode and feature switches.
// A shell for now; the sections are filled in when the settings editor is built.
import QtQuick

Item {
    id: view
    objectName: "featureFlagsView"

    Rectangle {
        anchors.fill: parent
        gradient: Gradient {
            GradientStop { position: 0.0; color: Theme.backgroundTop }
            GradientStop { position: 1.0; color: Theme.background }
        }
    }

    Column {
        anchors { left: parent.left; right: parent.right; top: parent.top; margins: 28 }
        spacing: 20

        Text {
            text: "Settings"
            color: Theme.textPrimary
            font.pixelSize: 24
            font.weight: Font.Bold
        }

        NeonPanel {
            objectName: "modeSection"
            width: parent.width
            height: 180
            title: "Operating Mode"
            subtitle: "How the mix is driven"
            accent: Theme.cyan
        }

        NeonPanel {
            objectName: "featuresSection"
            width: parent.width
            height: 360
            title: "Features"
            subtitle: "Feature switches"
            accent: Theme.purple
        }
    }
}
