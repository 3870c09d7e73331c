// The filter XY pad: dragging up moves the engine's filter towards high-pass, down towards
// low-pass, left and right nudge it; a glowing trail follows the drag and fades after release;
// the marker shows where the filter stands. Sticky keeps the filter on release, dynamic springs
// back to neutral. `controller` is the FilterPadController; the pad takes no input while the
// engine's effects are off.
import QtQuick
import QtQuick.Controls
import QtQuick.Layouts

ColumnLayout {
    id: pad
    property var controller: null
    readonly property bool effectsOn: controller ? controller.effectsEnabled : false
    readonly property color filterColor: !controller ? Theme.neonCyan
                                         : controller.band === 0 ? Theme.neonPink
                                         : controller.band === 2 ? Theme.neonPurple : Theme.neonCyan
    spacing: 12

    Row {
        Layout.alignment: Qt.AlignHCenter
        spacing: 8
        Repeater {
            model: ["Sticky", "Dynamic"]
            delegate: AbstractButton {
                objectName: "filterMode" + modelData
                readonly property bool selected: pad.controller ? pad.controller.filterMode === index : index === 0
                onClicked: if (pad.controller) pad.controller.setFilterMode(index)
                leftPadding: 10; rightPadding: 10; topPadding: 4; bottomPadding: 4
                background: Rectangle { radius: 4; color: parent.selected ? Theme.neonCyan : Theme.neonBackground }
                contentItem: Text {
                    text: modelData.toUpperCase()
                    font.pixelSize: 9; font.bold: true
                    color: parent.selected ? "white" : Theme.neonTextSecondary
                }
            }
        }
    }

    Item {
        id: area
        objectName: "filterPadArea"
        Layout.fillWidth: true
        Layout.preferredHeight: 200
        enabled: pad.effectsOn
        clip: true

        Rectangle {
            anchors.fill: parent
            radius: 12
            gradient: Gradient {
                GradientStop { position: 0.0; color: Qt.rgba(0.5, 0.5, 0.5, 0.3) }
                GradientStop { position: 0.5; color: Qt.rgba(0.5, 0.5, 0.5, 0.2) }
                GradientStop { position: 1.0; color: Qt.rgba(0.5, 0.5, 0.5, 0.3) }
            }
        }
        // Grid: edges faint, centre lines stronger.
        Repeater {
            model: [0, 0.5, 1]
            delegate: Rectangle {
                y: Math.min(area.height - 1, area.height * modelData); width: area.width; height: 1
                color: Qt.rgba(1, 1, 1, modelData === 0.5 ? 0.3 : 0.1)
            }
        }
        Repeater {
            model: [0, 0.5, 1]
            delegate: Rectangle {
                x: Math.min(area.width - 1, area.width * modelData); width: 1; height: area.height
                color: Qt.rgba(1, 1, 1, modelData === 0.5 ? 0.3 : 0.1)
            }
        }
        Text {
            anchors { top: parent.top; topMargin: 8; horizontalCenter: parent.horizontalCenter }
            text: "HIGH PASS"; font.pixelSize: 9; font.bold: true; color: Qt.rgba(1, 1, 1, 0.4)
        }
        Text {
            anchors { bottom: parent.bottom; bottomMargin: 8; horizontalCenter: parent.horizontalCenter }
            text: "LOW PASS"; font.pixelSize: 9; font.bold: true; color: Qt.rgba(1, 1, 1, 0.4)
        }
        Text {
            anchors { left: parent.left; leftMargin: 8; verticalCenter: parent.verticalCenter }
            text: "LOW\nPASS"; font.pixelSize: 9; font.bold: true; color: Qt.rgba(1, 1, 1, 0.4)
        }
        Text {
            anchors { right: parent.right; rightMargin: 8; verticalCenter: parent.verticalCenter }
            horizontalAlignment: Text.AlignRight
            text: "HIGH\nPASS"; font.pixelSize: 9; font.bold: true; color: Qt.rgba(1, 1, 1, 0.4)
        }
        Canvas {
            id: trail
            objectName: "filterTrail"
            anchors.fill: parent
            renderStrategy: Canvas.Immediate
            property var points: pad.controller ? pad.controller.trail : []
            onPointsChanged: requestPaint()
            onPaint: {
                const ctx = getContext("2d")
                ctx.reset()
                const pts = points
                if (!pts || pts.length < 2) return
                ctx.strokeStyle = Qt.rgba(0, 0.9, 1, 0.8)
                ctx.lineWidth = 3
                ctx.beginPath()
                ctx.moveTo(pts[0].x * width, pts[0].y * height)
                for (let i = 1; i < pts.length; ++i) ctx.lineTo(pts[i].x * width, pts[i].y * height)
                ctx.stroke()
                for (let j = 0; j < pts.length; ++j) {
                    ctx.fillStyle = Qt.rgba(0, 0.9, 1, pts[j].opacity)
                    ctx.beginPath()
                    ctx.ellipse(pts[j].x * width - 3, pts[j].y * height - 3, 6, 6)
                    ctx.fill()
                }
            }
        }
        Rectangle {
            objectName: "filterMarker"
            visible: pad.effectsOn
            width: 24; height: 24; radius: 12
            x: area.width * 0.5 - 12
            y: area.height * (pad.controller ? pad.controller.markerFraction : 0.5) - 12
            gradient: Gradient {
                GradientStop { position: 0.0; color: pad.filterColor }
                GradientStop { position: 1.0; color: Theme.alpha(pad.filterColor, 0.3) }
            }
        }
        MouseArea {
            anchors.fill: parent
            preventStealing: true
            onPressed: (mouse) => pad.controller.drag(mouse.x, mouse.y, area.width, area.height)
            onPositionChanged: (mouse) => pad.controller.drag(mouse.x, mouse.y, area.width, area.height)
            onReleased: pad.controller.release()
            onCanceled: pad.controller.release()
        }
        Rectangle {
            anchors.fill: parent
            radius: 12
            color: "transparent"
            border.width: 2
            border.color: pad.controller && pad.controller.isDragging ? pad.filterColor : Qt.rgba(1, 1, 1, 0.2)
        }
    }

    RowLayout {
        objectName: "filterModeHint"
        Layout.fillWidth: true
        Icon {
            name: pad.controller && pad.controller.filterMode === 1 ? "hand.draw.fill" : "hand.point.up.left.fill"
            size: 12; color: Theme.neonCyan
        }
        Text {
            text: pad.controller && pad.controller.filterMode === 1 ? "Dynamic: Resets on release" : "Sticky: Stays at position"
            font.pixelSize: 10
            color: Theme.neonTextSecondary
        }
        Item { Layout.fillWidth: true }
    }
}
