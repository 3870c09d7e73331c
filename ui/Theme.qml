// Colours and type sizes of the dark neon look, shared by every view.
pragma Singleton
import QtQuick

QtObject {
    // The standard cyan and purple in their dark-appearance shades.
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
