// One audio level as a bar: a dark track, a fill of the level's share of the bar whose
// green-to-red gradient spans the fill itself (so it always ends in red), and marks at 75 % and
// 95 %. Horizontal bars fill from the left, vertical ones from the bottom; a level above 1 is cut
// by the rounded clip.
import QtQuick
import Qt5Compat.GraphicalEffects

Item {
    id: bar
    property real level: 0
    property bool vertical: false

    function pixels(length) {
        const ratio = Screen.devicePixelRatio > 0 ? Screen.devicePixelRatio : 1
        return Math.max(0, Math.round(length * ratio) / ratio)
    }

    // The software scene graph cannot draw the mask: there the bar is drawn square rather than
    // not at all.
    layer.enabled: GraphicsInfo.api !== GraphicsInfo.Software
    layer.effect: OpacityMask {
        maskSource: Rectangle { width: bar.width; height: bar.height; radius: 3 }
    }

    Rectangle { anchors.fill: parent; color: Qt.rgba(0, 0, 0, 0.4) }
    Rectangle {
        objectName: "meterFill"
        x: 0
        y: bar.vertical ? bar.height - height : 0
        // Whole device pixels: a level decaying towards silence then stops changing the scene
        // once the change can no longer be seen, instead of redrawing the window for it.
        width: bar.vertical ? bar.width : bar.pixels(bar.width * bar.level)
        height: bar.vertical ? bar.pixels(bar.height * bar.level) : bar.height
        gradient: Gradient {
            orientation: bar.vertical ? Gradient.Vertical : Gradient.Horizontal
            // Vertical gradients run top to bottom: the stops are mirrored so red is at the top.
            GradientStop { position: 0.0; color: bar.vertical ? "red" : "#00ff00" }
            GradientStop { position: 0.25; color: bar.vertical ? "orange" : "#00ff00" }
            GradientStop { position: 0.5; color: "yellow" }
            GradientStop { position: 0.75; color: bar.vertical ? "#00ff00" : "orange" }
            GradientStop { position: 1.0; color: bar.vertical ? "#00ff00" : "red" }
        }
    }
    Rectangle {
        color: Qt.rgba(1, 1, 1, 0.3)
        x: bar.vertical ? 0 : bar.width * 0.75
        y: bar.vertical ? bar.height * 0.25 - height : 0
        width: bar.vertical ? bar.width : 1
        height: bar.vertical ? 1 : bar.height
    }
    Rectangle {
        color: Qt.rgba(1, 0, 0, 0.5)
        x: bar.vertical ? 0 : bar.width * 0.95
        y: bar.vertical ? bar.height * 0.05 - height : 0
        width: bar.vertical ? bar.width : 2
        height: bar.vertical ? 2 : bar.height
    }
}
