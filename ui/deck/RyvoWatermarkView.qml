// The logo as a watermark: while the mix plays it glows and slowly swells (2 s each way); when
// playback stops the glow goes and the logo dims. Takes no pointer input.
import QtQuick
import Qt5Compat.GraphicalEffects

Item {
    id: mark
    property bool isPlaying: false
    property real logoSize: 128
    property real glowOpacity: 0.3
    property real pulseScale: 1.0
    enabled: false

    // The breathing runs on the shared slow clock rather than as a running animation, so the
    // window is not redrawn on every display refresh while the mix plays; the calm-down is a
    // short animation that ends by itself.
    property real breathSince: 0
    property bool breathing: false
    function setBreathing(on) {
        if (on === breathing) return
        breathing = on
        if (on) Ticker.hold(); else Ticker.release()
    }
    Connections {
        target: Ticker
        enabled: mark.breathing
        function onNowChanged() {
            const e = Ticker.swing(mark.breathSince, 2000)
            mark.glowOpacity = 0.3 + 0.7 * e
            mark.pulseScale = 1.0 + 0.12 * e
        }
    }
    ParallelAnimation {
        id: calm
        NumberAnimation { target: mark; property: "glowOpacity"; to: 0.3; duration: 500; easing.type: Easing.OutQuad }
        NumberAnimation { target: mark; property: "pulseScale"; to: 1.0; duration: 500; easing.type: Easing.OutQuad }
    }
    function follow() {
        if (isPlaying) {
            calm.stop()
            glowOpacity = 0.3; pulseScale = 1.0
            setBreathing(true)
            breathSince = Ticker.now
        } else {
            setBreathing(false)
            calm.restart()
        }
    }
    onIsPlayingChanged: follow()
    Component.onCompleted: if (isPlaying) follow()
    Component.onDestruction: setBreathing(false)

    Image {
        id: logo
        anchors.centerIn: parent
        width: mark.logoSize; height: mark.logoSize
        source: "assets/RyvoLogo.png"
        sourceSize: Qt.size(256, 256)
        fillMode: Image.PreserveAspectFit
        smooth: true; mipmap: true
        visible: false
    }
    Repeater {
        model: mark.isPlaying ? [{ r: 25, o: 0.7, s: true }, { r: 12, o: 0.9, s: true }, { r: 4, o: 1.0, s: false }] : []
        delegate: FastBlur {
            anchors.centerIn: parent
            width: mark.logoSize; height: mark.logoSize
            source: logo
            radius: modelData.r * 2
            transparentBorder: true
            cached: true
            opacity: mark.glowOpacity * modelData.o
            scale: modelData.s ? mark.pulseScale : 1.0
        }
    }
    Image {
        objectName: "watermarkLogo"
        anchors.centerIn: parent
        width: mark.logoSize; height: mark.logoSize
        source: "assets/RyvoLogo.png"
        sourceSize: Qt.size(256, 256)
        fillMode: Image.PreserveAspectFit
        smooth: true; mipmap: true
        opacity: mark.isPlaying ? 1.0 : 0.6
    }
}
