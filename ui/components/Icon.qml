// One icon of the shared table, drawn as a glyph of the icon font in the given colour and size.
import QtQuick

Text {
    property string name
    property real size: 14
    text: Icons.glyph(name)
    font.family: Icons.family
    font.pixelSize: size
    color: Theme.neonTextPrimary
    horizontalAlignment: Text.AlignHCenter
    verticalAlignment: Text.AlignVCenter
}
