// The now-playing card: artwork with a breathing glow while playing, title and artist, five tiles
// (tempo, key, meter, genre, energy), the seek bar with elapsed and total time, and the transport.
// Without a current track it shows the empty state. `controller` is the NowPlayingController.
// A seek drag shows its place at once and seeks once, on release.
import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Qt5Compat.GraphicalEffects

Item {
    id: card
    property var controller: null
    readonly property bool hasTrack: controller ? controller.hasTrack : false
    readonly property bool playing: controller ? controller.isPlaying : false
    readonly property bool transitioning: controller ? controller.isTransitioning : false
    property real pulseScale: 1.0
    property real glowOpacity: 0.3
    property real blinkOpacity: 1.0

    // The glow breathes (2 s each way) and the transition button blinks (0.5 s each way) on the
    // shared slow clock, not as running animations, so the window is not redrawn on every
    // display refresh while the mix plays.
    property real breathSince: 0
    property real blinkSince: 0
    property bool breathing: false
    property bool blinking: false
    property bool holdsTicker: false
    function followTicker() {
        const want = breathing || blinking
        if (want === holdsTicker) return
        holdsTicker = want
        if (want) Ticker.hold(); else Ticker.release()
    }
    function step() {
        if (breathing) {
            const e = Ticker.swing(breathSince, 2000)
            pulseScale = 1.0 + 0.15 * e
            glowOpacity = 0.3 + 0.3 * e
        }
        if (blinking) blinkOpacity = 1.0 - 0.7 * Ticker.swing(blinkSince, 500)
    }
    Connections {
        target: Ticker
        enabled: card.holdsTicker
        function onNowChanged() { card.step() }
    }
    function restartGlow() {
        pulseScale = 1.0; glowOpacity = 0.3
        // Only a glow on screen breathes: the software scene graph does not draw it.
        breathing = playing && hasTrack && GraphicsInfo.api !== GraphicsInfo.Software
        followTicker()
        breathSince = Ticker.now
    }
    function restartBlink() {
        blinkOpacity = 1.0
        blinking = transitioning
        followTicker()
        blinkSince = Ticker.now
    }
    onPlayingChanged: restartGlow()
    onHasTrackChanged: restartGlow()
    onTransitioningChanged: restartBlink()
    Connections {
        target: card.controller ? card.controller : null
        ignoreUnknownSignals: true
        function onTrackChanged() { card.restartGlow() }
    }
    Component.onCompleted: { restartGlow(); restartBlink() }
    Component.onDestruction: { breathing = false; blinking = false; followTicker() }

    // ---- empty state ----
    ColumnLayout {
        objectName: "emptyState"
        visible: !card.hasTrack
        anchors.centerIn: parent
        spacing: 24
        Item {
            Layout.alignment: Qt.AlignHCenter
            implicitWidth: 120; implicitHeight: 120
            Rectangle { id: emptyCircle; anchors.fill: parent; radius: 60; color: Theme.neonSurface }
            Rectangle {
                anchors.fill: parent; radius: 60; color: "transparent"
                border.width: 2; border.color: Theme.neonPurple
            }
            Icon { anchors.centerIn: parent; name: "music.note.list"; size: 50; color: Theme.neonPurple }
        }
        Text {
            Layout.alignment: Qt.AlignHCenter
            text: "No Track Playing"
            color: Theme.neonTextPrimary
            font.pixelSize: 22; font.weight: Font.DemiBold
        }
        Text {
            Layout.alignment: Qt.AlignHCenter
            Layout.topMargin: -16
            text: "Select a track from the library to start"
            color: Theme.neonTextSecondary
            font.pixelSize: 15
        }
    }

    // ---- with a track ----
    RowLayout {
        objectName: "trackCard"
        visible: card.hasTrack
        anchors { fill: parent; topMargin: 16; bottomMargin: 16 }
        spacing: 32

        Item {
            objectName: "artworkBlock"
            Layout.preferredWidth: 260; Layout.preferredHeight: 260
            Layout.minimumWidth: 260; Layout.maximumWidth: 260
            Layout.leftMargin: 20
            Layout.alignment: Qt.AlignVCenter

            // The glow is a shader effect: made only where it is drawn (the frame's shadow, a
            // layer effect, is enabled only there too).
            DrawnEffect {
                anchors.fill: parent
                visible: card.playing
                sourceComponent: RadialGradient {
                    objectName: "artworkGlow"
                    scale: card.pulseScale
                    // The breathing strength is the item's opacity over a fixed gradient (the same
                    // colours as scaling every stop's alpha), so the blurred layer is drawn once and
                    // not again on every step of the animation.
                    opacity: card.glowOpacity
                    horizontalRadius: 150; verticalRadius: 150
                    gradient: Gradient {
                        GradientStop { position: 0.0; color: Theme.neonCyan }
                        GradientStop { position: 0.33; color: Theme.neonCyan }
                        GradientStop { position: 0.66; color: Theme.alpha(Theme.neonPurple, 0.5) }
                        GradientStop { position: 1.0; color: "transparent" }
                    }
                    layer.enabled: true
                    layer.effect: FastBlur { radius: 40; cached: true }
                }
            }
            Rectangle {
                id: artFrame
                anchors.centerIn: parent
                width: 220; height: 220
                radius: 16
                color: Theme.neonSurface
                layer.enabled: GraphicsInfo.api !== GraphicsInfo.Software
                layer.effect: DropShadow {
                    radius: 20; samples: 41; transparentBorder: true; cached: true
                    color: card.playing ? Theme.alpha(Theme.neonCyan, 0.6) : Theme.alpha(Theme.neonPurple, 0.4)
                }
                Image {
                    id: artwork
                    objectName: "artwork"
                    anchors.fill: parent
                    source: card.controller ? card.controller.artworkSource : ""
                    fillMode: Image.PreserveAspectFit
                    asynchronous: false
                    cache: true
                    visible: false
                }
                Rectangle { id: artMask; anchors.fill: parent; radius: 16; visible: false }
                DrawnEffect {
                    anchors.fill: parent
                    visible: artwork.status === Image.Ready
                    sourceComponent: OpacityMask {
                        source: artwork
                        maskSource: artMask
                    }
                }
                Rectangle {
                    anchors.fill: parent; radius: 16
                    visible: artwork.status !== Image.Ready
                    opacity: 0.2
                    gradient: Gradient {
                        orientation: Gradient.Horizontal
                        GradientStop { position: 0.0; color: Theme.neonCyan }
                        GradientStop { position: 0.5; color: Theme.neonPurple }
                        GradientStop { position: 1.0; color: Theme.neonPink }
                    }
                }
                Icon {
                    anchors.centerIn: parent
                    visible: artwork.status !== Image.Ready
                    name: "music.note"; size: 50; color: Theme.neonCyan
                }
                Rectangle {
                    anchors.fill: parent; radius: 16; color: "transparent"
                    border.width: 2
                    border.color: card.playing ? Theme.neonCyan : Theme.neonPurple
                }
            }
        }

        ColumnLayout {
            Layout.fillWidth: true
            Layout.preferredWidth: 0   // takes what the artwork leaves, never more
            Layout.alignment: Qt.AlignVCenter
            Layout.margins: 16
            spacing: 20

            ColumnLayout {
                Layout.fillWidth: true
                spacing: 8
                // Long titles and artists scroll; the column clips the band at its edges.
                Item {
                    Layout.fillWidth: true
                    Layout.preferredHeight: 32
                    clip: true
                    ScrollingText {
                        objectName: "nowPlayingTitle"
                        anchors.fill: parent
                        text: card.controller ? card.controller.title : ""
                        color: Theme.neonTextPrimary
                        font.pixelSize: 26; font.bold: true
                    }
                }
                Item {
                    Layout.fillWidth: true
                    Layout.preferredHeight: 24
                    clip: true
                    ScrollingText {
                        objectName: "nowPlayingArtist"
                        anchors.fill: parent
                        text: card.controller ? card.controller.artist : ""
                        color: Theme.neonTextSecondary
                        font.pixelSize: 18
                    }
                }
            }

            // The five tiles share the column's width by what their texts need, so a common genre
            // ("Deep House", "Drum & Bass") is shown whole in the default window. Room to spare goes
            // to the tiles in proportion to their minimum widths; when the row lacks room the
            // genre (the one free text) is cut first, and only below its own minimum do the
            // figures give way too. The centre column is narrower than five tiles at full padding
            // and spacing need.
            Row {
                id: tileRow
                // The row's width is the column's; the tiles follow it, not the other way round.
                Layout.fillWidth: true
                Layout.minimumWidth: 0
                Layout.preferredWidth: 0
                spacing: 12
                readonly property var minimums: [80, 80, 60, 100, 80]
                readonly property int genreTile: 3
                property var needs: [0, 0, 0, 0, 0]
                function setNeed(i, need) {
                    if (needs[i] === need) return
                    const n = needs.slice()
                    n[i] = need
                    needs = n
                }
                readonly property var widths: {
                    const room = Math.max(0, width - 4 * spacing)
                    const total = needs.reduce((a, b) => a + b, 0)
                    if (total <= room) {
                        const spare = room - total
                        const weight = minimums.reduce((a, b) => a + b, 0)
                        return needs.map((n, i) => n + spare * minimums[i] / weight)
                    }
                    const figures = total - needs[genreTile]
                    const genre = room - figures
                    if (genre >= 56) return needs.map((n, i) => i === genreTile ? genre : n)
                    const scale = Math.max(0, room - 56) / Math.max(1, figures)
                    return needs.map((n, i) => i === genreTile ? Math.min(56, room) : n * scale)
                }
                Repeater {
                    model: card.controller ? [
                        { label: "BPM", value: card.controller.bpmText, color: Theme.neonCyan, size: 22 },
                        { label: "Key", value: card.controller.keyText, color: Theme.neonPurple, size: 22 },
                        { label: "Meter", value: card.controller.meterText, color: Theme.neonCyan, size: 22 },
                        { label: "Genre", value: card.controller.genre, color: Theme.neonTextPrimary, size: 18 },
                        { label: "Energy", value: card.controller.energyText, color: Theme.neonPink, size: 22 }
                    ] : []
                    delegate: GlassCard {
                        id: tile
                        required property var modelData
                        required property int index
                        objectName: "tile" + modelData.label
                        glowIntensity: 0.4
                        padding: 10
                        readonly property real textWidth: Math.ceil(Math.max(tileLabel.implicitWidth, tileValue.implicitWidth)) + 2 * padding
                        onTextWidthChanged: tileRow.setNeed(index, textWidth)
                        Component.onCompleted: tileRow.setNeed(index, textWidth)
                        width: tileRow.widths[index]
                        implicitHeight: tileColumn.implicitHeight + 20
                        Column {
                            id: tileColumn
                            anchors.centerIn: parent
                            width: parent.width
                            spacing: 6
                            Text {
                                id: tileLabel
                                anchors.horizontalCenter: parent.horizontalCenter
                                text: modelData.label
                                color: Theme.neonTextTertiary
                                font.pixelSize: 11
                            }
                            Text {
                                id: tileValue
                                objectName: "tileValue"
                                width: parent.width
                                horizontalAlignment: Text.AlignHCenter
                                text: modelData.value
                                color: modelData.color
                                font.pixelSize: modelData.size; font.bold: true
                                elide: Text.ElideRight
                                maximumLineCount: 1
                            }
                        }
                    }
                }
            }

            // Seek area.
            ColumnLayout {
                Layout.fillWidth: true
                spacing: 8
                Item {
                    id: seekBar
                    objectName: "seekBar"
                    Layout.fillWidth: true
                    implicitHeight: 16
                    readonly property real p: card.controller ? card.controller.progress : 0
                    // The fill's end and the thumb move in whole device pixels: the position
                    // changes ten times a second, the bar by a pixel every second or so, and only
                    // a change that can be seen redraws the window.
                    readonly property real ratio: Screen.devicePixelRatio > 0 ? Screen.devicePixelRatio : 1
                    readonly property real shown: Math.round(Math.max(0, Math.min(p, 1)) * width * ratio) / ratio
                    Rectangle {
                        anchors.verticalCenter: parent.verticalCenter
                        width: parent.width; height: 8; radius: 4
                        color: Theme.neonSurface
                    }
                    Rectangle {
                        anchors.verticalCenter: parent.verticalCenter
                        width: seekBar.shown; height: 8; radius: 4
                        gradient: Gradient {
                            GradientStop { position: 0.0; color: Theme.neonCyan }
                            GradientStop { position: 1.0; color: Theme.alpha(Theme.neonCyan, 0.5) }
                        }
                    }
                    Rectangle {
                        id: thumb
                        objectName: "seekThumb"
                        width: 16; height: 16; radius: 8
                        color: Theme.neonCyan
                        x: Math.max(0, Math.min(seekBar.shown, seekBar.width - 16))
                        MouseArea {
                            anchors.fill: parent
                            preventStealing: true
                            function report(mouse) {
                                const x = thumb.mapToItem(seekBar, mouse.x, mouse.y).x
                                if (card.controller) card.controller.dragSeek(x / seekBar.width)
                            }
                            onPressed: (mouse) => report(mouse)
                            onPositionChanged: (mouse) => report(mouse)
                            onReleased: if (card.controller) card.controller.endSeek()
                            onCanceled: if (card.controller) card.controller.cancelSeek()
                        }
                    }
                }
                RowLayout {
                    Layout.fillWidth: true
                    Text {
                        objectName: "elapsedText"
                        text: card.controller ? card.controller.elapsedText : "0:00"
                        color: Theme.neonTextSecondary; font.pixelSize: 11
                    }
                    Item { Layout.fillWidth: true }
                    Text {
                        objectName: "totalText"
                        text: card.controller ? card.controller.totalText : "0:00"
                        color: Theme.neonTextSecondary; font.pixelSize: 11
                    }
                }
            }

            // Transport.
            RowLayout {
                spacing: 24
                AbstractButton {
                    objectName: "playPauseButton"
                    implicitWidth: 54; implicitHeight: 54
                    onClicked: card.controller.togglePlayPause()
                    contentItem: Icon {
                        name: card.playing ? "pause.circle.fill" : "play.circle.fill"
                        size: 50
                        color: card.playing ? Theme.neonCyan : Theme.neonTextPrimary
                    }
                }
                AbstractButton {
                    objectName: "stopButton"
                    implicitWidth: 44; implicitHeight: 44
                    onClicked: card.controller.stop()
                    contentItem: Icon { name: "stop.circle.fill"; size: 40; color: Theme.neonPink }
                }
                NeonButton {
                    objectName: "transitionButton"
                    text: card.transitioning ? "Transitioning..." : "Transition"
                    iconName: card.transitioning ? "arrow.triangle.2.circlepath" : "arrow.right.circle.fill"
                    color: card.transitioning ? Theme.neonAccentSecondary : Theme.neonCyan
                    isActive: card.playing
                    enabled: !card.transitioning
                    opacity: card.transitioning ? card.blinkOpacity : 1.0
                    onClicked: card.controller.transition()
                }
            }
        }
    }
}
