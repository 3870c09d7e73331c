// A button in the neon style: dark surface, an outline in its accent colour that thickens and
// glows more while active, white content, and a slight growth while active (0.2 s ease-in-out).
import QtQuick
import QtQuick.Controls
import Qt5Compat.GraphicalEffects

AbstractButton {
    id: button
    property color color: Theme.neonCyan
    property bool isActive: false
    property string iconName: ""

    leftPadding: 16; rightPadding: 16; topPadding: 10; bottomPadding: 10
    scale: isActive ? 1.02 : 1.0
    opacity: enabled ? 1.0 : 0.4
    Behavior on scale { NumberAnimation { duration: 200; easing.type: Easing.InOutQuad } }

    contentItem: Row {
        spacing: 8
        Icon {
            visible: button.iconName.length > 0
            name: button.iconName
            size: 14
            color: "white"
            anchors.verticalCenter: parent.verticalCenter
        }
        Text {
            visible: button.text.length > 0
            text: button.text
            color: "white"
            font.pixelSize: 13
            font.weight: Font.Medium
            anchors.verticalCenter: parent.verticalCenter
        }
    }

    background: Item {
        Rectangle {
            id: fill
            anchors.fill: parent
            radius: 8
            color: Theme.neonSurface
        }
        Rectangle {
            id: outline
            anchors.fill: parent
            radius: 8
            color: "transparent"
            border.color: button.color
            border.width: button.isActive ? 2 : 1
        }
        // The glow is a shader effect: made only where it is drawn.
        DrawnEffect {
            anchors.fill: outline
            sourceComponent: Glow {
                source: outline
                radius: button.isActive ? 12 : 6
                samples: 25
                color: Theme.alpha(button.color, button.isActive ? 0.8 : 0.4)
                transparentBorder: true
                cached: true
                Behavior on radius { NumberAnimation { duration: 200; easing.type: Easing.InOutQuad } }
            }
        }
    }
}
