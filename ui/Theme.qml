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

    readonly property int radius: 14
}
