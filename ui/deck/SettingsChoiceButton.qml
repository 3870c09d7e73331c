// A full-width choice of the DJ settings panel (mode or play duration): a mark (the symbol in the
// accent while selected, an empty circle otherwise) and the title, on a glass card whose neon
// border shows the selection.
import QtQuick
import QtQuick.Controls
import QtQuick.Layouts

AbstractButton {
    id: choice
    property string title
    property string symbol
    property bool isSelected: false
    property color accent: Theme.neonCyan

    implicitHeight: 44
    Layout.fillWidth: true
    leftPadding: 12; rightPadding: 12; topPadding: 12; bottomPadding: 12
    background: GlassCard {
        neonBorder: choice.isSelected
        glowIntensity: choice.isSelected ? 0.8 : 0.2
    }
    contentItem: RowLayout {
        Icon {
            name: choice.isSelected ? choice.symbol : "circle"
            size: 14
            color: choice.isSelected ? choice.accent : Theme.neonTextTertiary
        }
        Text {
            text: choice.title
            color: Theme.neonTextPrimary
            font.pixelSize: 13
            Layout.fillWidth: true
            elide: Text.ElideRight
        }
    }
}
