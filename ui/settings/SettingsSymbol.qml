// A symbol of the settings window, drawn from glyphs of the bundled DejaVu fonts by name.
import QtQuick

Text {
    property string name

    readonly property var glyphs: ({
        "dial.medium.fill": "◎", "waveform.circle.fill": "∿", "arrow.left.arrow.right.circle.fill": "⇄",
        "slider.horizontal.3": "☰", "ladybug.fill": "⚙", "info.circle.fill": "ℹ", "watch.radiowaves": "◴",
        "music.note": "♪", "dial.high": "◉", "wand.and.stars": "✦", "heart.fill": "♥",
        "person.fill": "♙", "person.3.fill": "⁂", "checkmark.circle.fill": "✔", "circle": "○",
        "exclamationmark.triangle.fill": "⚠", "doc.on.doc": "❐", "arrow.counterclockwise": "↺",
        "arrow.clockwise": "↻", "square.and.arrow.up": "⇪"
    })
    text: glyphs[name] !== undefined ? glyphs[name] : ""
    font.family: "DejaVu Sans"
    horizontalAlignment: Text.AlignHCenter
    verticalAlignment: Text.AlignVCenter
}
