// The centre column's lower area in DJ mode, until the performance pads are built.
import QtQuick

GlassCard {
    neonBorder: false
    Text {
        anchors.centerIn: parent
        text: "Performance pads"
        color: Theme.neonTextTertiary
        font.pixelSize: 13
    }
}
