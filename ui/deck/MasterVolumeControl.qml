// The master volume strip: mute button, slider, master gain, the automatic-gain marker and the
// master meter. `controller` is the MasterVolumeController; everything shown is the engine's.
import QtQuick
import QtQuick.Controls
import QtQuick.Layouts

Rectangle {
    id: strip
    property var controller: null
    readonly property var meterColors: ["#34c759", "#ff9f0a", "#ff3b30"]

    radius: 6
    color: Theme.alpha(Theme.neonBackground, 0.6 * 0.85)
    implicitHeight: rows.implicitHeight + 12

    ColumnLayout {
        id: rows
        anchors { fill: parent; leftMargin: 8; rightMargin: 8; topMargin: 6; bottomMargin: 6 }
        spacing: 6

        RowLayout {
            Layout.fillWidth: true
            spacing: 8
            AbstractButton {
                objectName: "muteButton"
                implicitWidth: 16; implicitHeight: 16
                onClicked: if (strip.controller) strip.controller.toggleMute()
                ToolTip.visible: hovered
                ToolTip.text: strip.controller ? strip.controller.muteTooltip : "Mute"
                contentItem: Icon {
                    name: strip.controller ? strip.controller.symbol : "speaker.wave.3.fill"
                    size: 10
                    color: strip.controller && strip.controller.mutedLook ? Theme.neonPink : Theme.neonPurple
                }
            }
            Slider {
                id: slider
                objectName: "volumeSlider"
                Layout.fillWidth: true
                from: 0; to: 1
                value: strip.controller ? strip.controller.volume : 0.75
                onMoved: if (strip.controller) strip.controller.setVolume(value)
                palette.highlight: Theme.neonPurple
                palette.dark: Theme.neonPurple
            }
            Text {
                objectName: "gainText"
                text: strip.controller ? strip.controller.gainText : ""
                font.pixelSize: 9; font.bold: true; font.family: "DejaVu Sans Mono"
                color: strip.controller ? strip.meterColors[strip.controller.meterColor] : Theme.neonTextSecondary
                Layout.minimumWidth: 50
                horizontalAlignment: Text.AlignHCenter
            }
            Icon {
                objectName: "autoGainMarker"
                visible: strip.controller ? strip.controller.autoGainActive : false
                name: "waveform.circle.fill"
                size: 8
                color: Qt.rgba(0, 1, 0, 0.8)
            }
        }
        RowLayout {
            Layout.fillWidth: true
            spacing: 4
            Text {
                text: "LEVEL"
                font.pixelSize: 7; font.bold: true; font.family: "DejaVu Sans Mono"
                color: Qt.rgba(1, 1, 1, 0.5)
                Layout.preferredWidth: 35
            }
            LevelMeterBar {
                id: meter
                objectName: "levelMeter"
                Layout.preferredHeight: 12
                Layout.fillWidth: true
                Layout.maximumWidth: 120
            }
            Item { Layout.fillWidth: true }
        }
    }

    // The meter follows the level at the shared slow clock's rate, not at every block the
    // monitor measures: the first change shows at once, later ones on the next tick, and the
    // clock is let go once the level rests at zero.
    property bool meterHeld: false
    function showLevel() {
        const level = controller ? controller.level : 0
        meter.level = level
        if (meterHeld && !(level > 0)) { meterHeld = false; Ticker.release() }
    }
    Connections {
        target: strip.controller ? strip.controller : null
        ignoreUnknownSignals: true
        function onLevelChanged() {
            if (strip.meterHeld) return
            strip.meterHeld = true
            Ticker.hold()
            strip.showLevel()
        }
    }
    Connections {
        target: Ticker
        enabled: strip.meterHeld
        function onNowChanged() { strip.showLevel() }
    }
    onControllerChanged: showLevel()
    Component.onCompleted: showLevel()
    Component.onDestruction: if (meterHeld) { meterHeld = false; Ticker.release() }
}
