// The right column: the engine's three mixing settings as the window holds them.
import QtQuick
import QtQuick.Layouts

Item {
    id: settings
    property var model: null

    readonly property var modeNames: ["Current Playlist", "All Playlists"]
    readonly property var timingNames: ["Quick Mix", "Short Play", "Normal", "Extended"]
    readonly property var intensityNames: ["Intelligent Crossfade", "DJ Mix"]

    GlassCard {
        anchors { fill: parent; margins: 12 }
        glowIntensity: 0.25

        ColumnLayout {
            anchors.fill: parent
            spacing: 12
            RowLayout {
                Icon { name: "slider.horizontal.3"; size: 14; color: Theme.neonPink }
                Text {
                    text: "DJ Settings"
                    color: Theme.neonTextPrimary
                    font.pixelSize: 15; font.weight: Font.DemiBold
                }
            }
            NeonDivider { Layout.fillWidth: true }
            Repeater {
                model: [
                    { label: "Mixing Mode", value: settings.model ? settings.modeNames[settings.model.mixingMode] : "" },
                    { label: "Track Length", value: settings.model ? settings.timingNames[settings.model.transitionSpeed] : "" },
                    { label: "Mixing Style", value: settings.model ? settings.intensityNames[settings.model.mixingIntensity] : "" },
                    { label: "Playlist", value: settings.model && settings.model.selectedPlaylistName.length > 0
                                                ? settings.model.selectedPlaylistName : "All Tracks" }
                ]
                delegate: Column {
                    Layout.fillWidth: true
                    spacing: 3
                    Text { text: modelData.label.toUpperCase(); color: Theme.neonTextTertiary; font.pixelSize: 10; font.letterSpacing: 1 }
                    Text { text: modelData.value; color: Theme.neonCyan; font.pixelSize: 13; font.weight: Font.Medium }
                }
            }
            Item { Layout.fillHeight: true }
        }
    }
}
