// The start-up view: logo, title, tagline, a small spinner and the maker line on a dark violet
// radial background, brought in by staged ease-out animations that finish 1.5 s after it appears.
// It only draws; the application decides when it goes away.
import QtQuick
import QtQuick.Layouts
import Qt5Compat.GraphicalEffects

Item {
    id: splash
    objectName: "splashScreenView"

    // View state, all brought to its final value by the entrance animations.
    property real logoOpacity: 0
    property real logoScale: 0.8
    property real textOpacity: 0
    property real subtitleOpacity: 0
    property real glowRadius: 0
    property real progressOpacity: 0

    // The gradient title is a shader effect, drawn only by a hardware scene graph.
    readonly property bool effectsAvailable: GraphicsInfo.api !== GraphicsInfo.Software
                                             && GraphicsInfo.api !== GraphicsInfo.Unknown
    readonly property var easeOut: [0.0, 0.0, 0.58, 1.0, 1.0, 1.0]

    Canvas {   // radial background: violet at the centre to black, radii 50 to 600
        id: background
        anchors.fill: parent
        onWidthChanged: requestPaint()
        onHeightChanged: requestPaint()
        onPaint: {
            const ctx = getContext("2d")
            const cx = width / 2, cy = height / 2
            const g = ctx.createRadialGradient(cx, cy, 50, cx, cy, 600)
            g.addColorStop(0, Qt.rgba(0.05, 0.02, 0.15, 1))
            g.addColorStop(1, "black")
            ctx.fillStyle = g
            ctx.fillRect(0, 0, width, height)
        }
    }

    ColumnLayout {
        anchors.fill: parent
        spacing: 0

        Item { Layout.fillHeight: true }

        Item {
            id: logoFrame
            Layout.alignment: Qt.AlignHCenter
            Layout.preferredWidth: 280
            Layout.preferredHeight: 280
            scale: splash.logoScale
            opacity: splash.logoOpacity

            Image {   // the cyan glow, pre-blurred; it spreads in as glowRadius grows to 30
                anchors.centerIn: parent
                width: 380
                height: 380
                source: "assets/RyvoLogoGlow.png"
                sourceSize: Qt.size(760, 760)
                opacity: Math.min(1, splash.glowRadius / 30)
                scale: 0.9 + 0.1 * Math.min(1, splash.glowRadius / 30)
                smooth: true
            }
            Image {
                id: logo
                objectName: "splashLogo"
                anchors.fill: parent
                source: "assets/RyvoLogo.png"
                sourceSize: Qt.size(560, 560)
                fillMode: Image.PreserveAspectFit
                smooth: true
                mipmap: true
            }
        }

        Item { Layout.preferredHeight: 28 }

        Item {
            id: titleLine
            Layout.alignment: Qt.AlignHCenter
            implicitWidth: titleText.implicitWidth
            implicitHeight: titleText.implicitHeight
            opacity: splash.textOpacity

            Text {
                id: titleText
                text: "Ryvo"
                font.pixelSize: 16
                font.weight: Font.Medium
                // Without shader effects the gradient is approximated by its midpoint colour.
                color: Qt.rgba((Theme.cyan.r + Theme.purple.r) / 2, (Theme.cyan.g + Theme.purple.g) / 2,
                               (Theme.cyan.b + Theme.purple.b) / 2, 0.9)
                visible: !splash.effectsAvailable
            }
            LinearGradient {
                anchors.fill: titleText
                source: titleText
                visible: splash.effectsAvailable
                start: Qt.point(0, 0)
                end: Qt.point(titleText.width, 0)
                gradient: Gradient {
                    GradientStop { position: 0.0; color: Qt.rgba(Theme.cyan.r, Theme.cyan.g, Theme.cyan.b, 0.9) }
                    GradientStop { position: 1.0; color: Qt.rgba(Theme.purple.r, Theme.purple.g, Theme.purple.b, 0.9) }
                }
            }
        }

        Item { Layout.preferredHeight: 10 }

        Text {
            Layout.alignment: Qt.AlignHCenter
            text: "The World's First Fully Autonomous AI DJ"
            font.pixelSize: 13
            color: Qt.rgba(1, 1, 1, 0.5)
            opacity: splash.subtitleOpacity
        }

        Item { Layout.preferredHeight: 36 }

        Spinner {
            Layout.alignment: Qt.AlignHCenter
            color: Theme.cyan
            opacity: splash.progressOpacity
        }

        Item { Layout.fillHeight: true }

        Text {
            Layout.alignment: Qt.AlignHCenter
            Layout.bottomMargin: 20
            text: "Made by the Ryvo team"
            font.pixelSize: 11
            font.weight: Font.Light
            color: Qt.rgba(1, 1, 1, 0.25)
            opacity: splash.subtitleOpacity
        }
    }

    ParallelAnimation {
        id: entrance
        ParallelAnimation {
            NumberAnimation { target: splash; property: "logoOpacity"; to: 1; duration: 800; easing.type: Easing.Bezier; easing.bezierCurve: splash.easeOut }
            NumberAnimation { target: splash; property: "logoScale"; to: 1; duration: 800; easing.type: Easing.Bezier; easing.bezierCurve: splash.easeOut }
        }
        SequentialAnimation {
            PauseAnimation { duration: 300 }
            NumberAnimation { target: splash; property: "glowRadius"; to: 30; duration: 1200; easing.type: Easing.Bezier; easing.bezierCurve: splash.easeOut }
        }
        SequentialAnimation {
            PauseAnimation { duration: 500 }
            NumberAnimation { target: splash; property: "textOpacity"; to: 1; duration: 600; easing.type: Easing.Bezier; easing.bezierCurve: splash.easeOut }
        }
        SequentialAnimation {
            PauseAnimation { duration: 800 }
            NumberAnimation { target: splash; property: "subtitleOpacity"; to: 1; duration: 600; easing.type: Easing.Bezier; easing.bezierCurve: splash.easeOut }
        }
        SequentialAnimation {
            PauseAnimation { duration: 1000 }
            NumberAnimation { target: splash; property: "progressOpacity"; to: 1; duration: 400; easing.type: Easing.Bezier; easing.bezierCurve: splash.easeOut }
        }
    }

    Component.onCompleted: entrance.start()
}
