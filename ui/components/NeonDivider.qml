// A 1-point line in the neon gradient with a soft cyan glow; separates sections of a panel.
import QtQuick
import Qt5Compat.GraphicalEffects

Item {
    id: divider
    implicitHeight: 1
    height: 1

    Rectangle {
        id: line
        anchors.fill: parent
        gradient: Gradient {
            orientation: Gradient.Horizontal
            GradientStop { position: 0.0; color: Theme.neonCyan }
            GradientStop { position: 0.5; color: Theme.neonPurple }
            GradientStop { position: 1.0; color: Theme.neonPink }
        }
    }
    // The glow is a shader effect: made only where it is drawn.
    DrawnEffect {
        anchors.fill: line
        sourceComponent: Glow {
            source: line
            radius: 4
            samples: 9
            color: Theme.alpha(Theme.neonCyan, 0.5)
            transparentBorder: true
            cached: true
        }
    }
}
