// Colours, gradients and type sizes of the dark neon look, shared by every view. The neon palette
// and gradients are the names the views use; the older names below stay for the splash and the
// settings window.
pragma Singleton
import QtQuick

QtObject {
    // Neon palette (sRGB).
    readonly property color neonBackground: Qt.rgba(0.05, 0.05, 0.08, 0.85)   // panels, cards, separators
    readonly property color neonSurface: Qt.rgba(0.03, 0.03, 0.05, 0.95)      // buttons and fields
    readonly property color neonCyan: Qt.rgba(0.0, 0.9, 1.0, 1.0)             // the main accent
    readonly property color neonPurple: Qt.rgba(0.7, 0.2, 1.0, 1.0)
    readonly property color neonPink: Qt.rgba(1.0, 0.2, 0.6, 1.0)             // removing and deleting
    readonly property color neonGreen: Qt.rgba(0.2, 1.0, 0.4, 1.0)
    readonly property color neonYellow: Qt.rgba(1.0, 0.8, 0.0, 1.0)
    readonly property color neonTextPrimary: Qt.rgba(1, 1, 1, 1.0)
    readonly property color neonTextSecondary: Qt.rgba(1, 1, 1, 0.7)
    readonly property color neonTextTertiary: Qt.rgba(1, 1, 1, 0.5)
    readonly property color neonAccent: neonPink
    readonly property color neonAccentSecondary: neonPurple

    // A colour at another opacity.
    function alpha(c, a) { return Qt.rgba(c.r, c.g, c.b, a) }

    // The Up Next rows' tints, worked out once here rather than in every row a new queue makes.
    readonly property color upNextHover: alpha(neonCyan, 0.06)
    readonly property color upNextCardBorder: alpha(neonPurple, 0.2)
    readonly property color upNextArtBorder: alpha(neonPurple, 0.4)
    readonly property color upNextBadgeNext: alpha(neonCyan, 0.15)
    readonly property color upNextBadgeRingNext: alpha(neonCyan, 0.8)
    readonly property color upNextBadgeRing: alpha(neonCyan, 0.4)

    // Gradient stops, evenly spaced; the views lay them diagonally (top-left to bottom-right)
    // or, for the cyan fade, top to bottom.
    readonly property var neonGradientStops: [neonCyan, neonPurple, neonPink]
    readonly property var glassGradientStops: [Qt.rgba(1, 1, 1, 0.1), Qt.rgba(1, 1, 1, 0.05), Qt.rgba(1, 1, 1, 0)]
    readonly property var cyanFadeGradientStops: [neonCyan, Qt.rgba(0.0, 0.9, 1.0, 0.5)]

    // Older names (splash, settings window).
    readonly property color cyan: Qt.rgba(100 / 255, 210 / 255, 1.0, 1.0)
    readonly property color purple: Qt.rgba(191 / 255, 90 / 255, 242 / 255, 1.0)
    readonly property color pink: Qt.rgba(1.0, 80 / 255, 200 / 255, 1.0)

    readonly property color background: "#07040f"
    readonly property color backgroundTop: "#120828"
    readonly property color panel: "#140c26"
    readonly property color panelBorder: Qt.rgba(100 / 255, 210 / 255, 1.0, 0.25)
    readonly property color textPrimary: "#f2f0ff"
    readonly property color textSecondary: Qt.rgba(1, 1, 1, 0.55)
    readonly property color textTertiary: Qt.rgba(1, 1, 1, 0.3)

    // Signal colours of badges and status marks.
    readonly property color accent: cyan
    readonly property color green: Qt.rgba(48 / 255, 209 / 255, 88 / 255, 1.0)
    readonly property color orange: Qt.rgba(1.0, 159 / 255, 10 / 255, 1.0)
    readonly property color yellow: Qt.rgba(1.0, 214 / 255, 10 / 255, 1.0)
    readonly property color blue: Qt.rgba(10 / 255, 132 / 255, 1.0, 1.0)
    readonly property color red: Qt.rgba(1.0, 69 / 255, 58 / 255, 1.0)
    readonly property color gray: Qt.rgba(142 / 255, 142 / 255, 147 / 255, 1.0)

    readonly property int radius: 14
}
