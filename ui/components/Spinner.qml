// A small indeterminate circular progress indicator: spokes fading round a circle, turning.
import QtQuick

Item {
    id: spinner
    property color color: "white"
    property int spokes: 12
    implicitWidth: 18
    implicitHeight: 18

    // The wheel is made only while the spinner shows: lists hold one in every row and show few,
    // and a dozen bound spokes each were a large share of the objects every collection of the
    // script heap marks.
    Loader {
        anchors.fill: parent
        active: spinner.visible
        sourceComponent: Item {
            id: wheel
            Repeater {
                model: spinner.spokes
                Rectangle {
                    required property int index
                    x: wheel.width / 2 - width / 2
                    y: 0
                    width: 2
                    height: wheel.height * 0.3
                    radius: 1
                    color: spinner.color
                    opacity: 0.15 + 0.85 * (index / (spinner.spokes - 1))
                    transform: Rotation {
                        origin.x: 1
                        origin.y: wheel.height / 2
                        angle: index * 360 / spinner.spokes
                    }
                }
            }
            RotationAnimator on rotation {
                from: 0
                to: 360
                duration: 1000
                loops: Animation.Infinite
                running: true
            }
        }
    }
}
