// A glass card: a translucent dark rounded panel with a faint diagonal sheen, optionally a neon
// gradient outline with cyan and purple glows, and always a soft black shadow below it.
import QtQuick
import Qt5Compat.GraphicalEffects

Item {
    id: card
    property bool neonBorder: true
    property real glowIntensity: 0.3
    default property alias content: body.data
    property alias padding: body.anchors.margins

    // The shadow, sheen and glows are shader effects: made only where they are drawn.
    DrawnEffect {
        anchors.fill: base
        sourceComponent: DropShadow {
            source: base
            color: Qt.rgba(0, 0, 0, 0.5)
            radius: 20
            samples: 41
            horizontalOffset: 0
            verticalOffset: 10
            transparentBorder: true
            cached: true
        }
    }
    Rectangle {
        id: base
        anchors.fill: parent
        radius: 12
        color: Theme.neonBackground
    }
    DrawnEffect {
        anchors.fill: parent
        sourceComponent: LinearGradient {
            source: base
            start: Qt.point(0, 0)
            end: Qt.point(width, height)
            gradient: Gradient {
                GradientStop { position: 0.0; color: Qt.rgba(1, 1, 1, 0.1) }
                GradientStop { position: 0.5; color: Qt.rgba(1, 1, 1, 0.05) }
                GradientStop { position: 1.0; color: Qt.rgba(1, 1, 1, 0) }
            }
        }
    }
    Item {
        id: border
        objectName: "glassCardBorder"
        anchors.fill: parent
        visible: card.neonBorder
        Rectangle {
            id: ring
            anchors.fill: parent
            radius: 12
            color: "transparent"
            border.width: 1
            border.color: "white"
            visible: false
        }
        // The glows below blur the gradient outline, so the three are made together, and only
        // while the border is on (a hidden item's effects are still made).
        DrawnEffect {
            anchors.fill: parent
            wanted: card.neonBorder
            sourceComponent: Item {
                LinearGradient {
                    id: ringGradient
                    anchors.fill: parent
                    source: ring
                    start: Qt.point(0, 0)
                    end: Qt.point(width, height)
                    gradient: Gradient {
                        GradientStop { position: 0.0; color: Theme.neonCyan }
                        GradientStop { position: 0.5; color: Theme.neonPurple }
                        GradientStop { position: 1.0; color: Theme.neonPink }
                    }
                }
                Glow {
                    anchors.fill: parent
                    source: ringGradient
                    radius: 8
                    samples: 17
                    color: Theme.alpha(Theme.neonCyan, card.glowIntensity)
                    transparentBorder: true
                    cached: true
                }
                Glow {
                    anchors.fill: parent
                    source: ringGradient
                    radius: 12
                    samples: 25
                    color: Theme.alpha(Theme.neonPurple, card.glowIntensity * 0.5)
                    transparentBorder: true
                    cached: true
                }
            }
        }
    }
    Item {
        id: body
        anchors.fill: parent
        anchors.margins: 16
    }
}
