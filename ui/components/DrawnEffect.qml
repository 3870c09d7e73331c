// Holds a shader effect (a glow, a shadow, a gradient over a source) and makes it only where the
// scene graph draws shader effects. The software one draws none, yet would re-render the
// effect's sources on every frame, and each effect is dozens of objects that every collection of
// the script heap marks: there it is not made at all. Until the item is in a window the
// scene graph is not known, and nothing is made either.
import QtQuick

Loader {
    // False where the effect would not be seen (the part it decorates is off): nothing is made.
    property bool wanted: true
    active: wanted && GraphicsInfo.api !== GraphicsInfo.Unknown && GraphicsInfo.api !== GraphicsInfo.Software
}
