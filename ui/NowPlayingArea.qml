// The centre column's top: the now-playing card (title, artist, position, transport buttons) with
// the logo watermark at its foot, which takes no clicks.
import QtQuick
import QtQuick.Layouts

Item {
    id: area
    property var model: null
    readonly property bool playing: model ? model.isPlaying : false

    function clock(seconds) {
        const s = Math.max(0, Math.floor(seconds))
        return Math.floor(s / 60) + ":" + String(s % 60).padStart(2, "0")
    }

    GlassCard {
        id: card
        anchors { fill: parent; margins: 20 }
        glowIntensity: area.playing ? 0.6 : 0.3

        ColumnLayout {
            anchors.fill: parent
            spacing: 10

            Text {
                text: area.playing ? "NOW PLAYING" : (area.model && area.model.nowPlayingTitle.length > 0 ? "READY" : "NOTHING PLAYING")
                color: area.playing ? Theme.neonGreen : Theme.neonTextTertiary
                font.pixelSize: 11; font.weight: Font.DemiBold; font.letterSpacing: 1.5
            }
            Text {
                objectName: "nowPlayingTitle"
                Layout.fillWidth: true
                text: area.model && area.model.nowPlayingTitle.length > 0 ? area.model.nowPlayingTitle
                                                                          : "Double-click a track to start the mix"
                color: Theme.neonTextPrimary
                font.pixelSize: 26; font.weight: Font.Bold
                elide: Text.ElideRight
            }
            Text {
                Layout.fillWidth: true
                text: area.model ? area.model.nowPlayingArtist : ""
                color: Theme.neonTextSecondary
                font.pixelSize: 15
                elide: Text.ElideRight
            }

            // Position in the track.
            RowLayout {
                Layout.fillWidth: true
                spacing: 10
                Text {
                    text: area.model ? area.clock(area.model.position) : "0:00"
                    color: Theme.neonTextSecondary; font.pixelSize: 11; font.family: "DejaVu Sans Mono"
                }
                Rectangle {
                    Layout.fillWidth: true
                    height: 4
                    radius: 2
                    color: Qt.rgba(1, 1, 1, 0.1)
                    Rectangle {
                        height: parent.height
                        radius: 2
                        width: area.model && area.model.duration > 0
                               ? parent.width * Math.min(1, area.model.position / area.model.duration) : 0
                        gradient: Gradient {
                            orientation: Gradient.Horizontal
                            GradientStop { position: 0.0; color: Theme.neonCyan }
                            GradientStop { position: 1.0; color: Theme.neonPurple }
                        }
                    }
                }
                Text {
                    text: area.model ? area.clock(area.model.duration) : "0:00"
                    color: Theme.neonTextSecondary; font.pixelSize: 11; font.family: "DejaVu Sans Mono"
                }
            }

            Row {
                spacing: 12
                NeonButton {
                    objectName: "playPauseButton"
                    iconName: area.playing ? "pause.fill" : "play.fill"
                    text: area.playing ? "Pause" : "Play"
                    isActive: area.playing
                    enabled: area.model && area.model.nowPlayingTitle.length > 0
                    onClicked: area.model.togglePlayPause()
                }
                NeonButton {
                    iconName: "stop.fill"
                    text: "Stop"
                    color: Theme.neonPink
                    enabled: area.playing
                    onClicked: area.model.stopPlayback()
                }
                NeonButton {
                    iconName: "forward.fill"
                    text: "Mix Next"
                    color: Theme.neonPurple
                    isActive: area.model ? area.model.isTransitioning : false
                    enabled: area.playing
                    onClicked: area.model.triggerTransition()
                }
            }
            Item { Layout.fillHeight: true }
        }
    }

    // Logo watermark at the card's foot; clicks pass through it.
    Image {
        anchors { horizontalCenter: parent.horizontalCenter; bottom: parent.bottom; bottomMargin: -50 + 140 - height }
        source: "assets/RyvoLogo.png"
        width: 128; height: 128
        sourceSize: Qt.size(256, 256)
        fillMode: Image.PreserveAspectFit
        opacity: area.playing ? 0.35 : 0.15
        smooth: true
        mipmap: true
        enabled: false
    }
}
