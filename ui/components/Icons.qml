// The one table from the symbol names the views use to the glyphs of the icon font we ship with
// the system's packages (Font Awesome 4, Debian's fonts-font-awesome). An unknown name shows
// nothing rather than a wrong picture.
pragma Singleton
import QtQuick

QtObject {
    readonly property FontLoader loader: FontLoader {
        source: "file:///usr/share/fonts/truetype/font-awesome/fontawesome-webfont.ttf"
    }
    readonly property string family: loader.status === FontLoader.Ready ? loader.font.family : "FontAwesome"

    readonly property var glyphs: ({
        "checklist": "\uf0ae",
        "trash.circle": "\uf014",
        "folder.badge.plus": "\uf07c",
        "checkmark.circle": "\uf05d",
        "xmark.circle": "\uf05c",
        "minus.circle": "\uf056",
        "arrow.down.circle.fill": "\uf0ab",
        "waveform.badge.magnifyingglass": "\uf002",
        "music.note.list": "\uf001",
        "music.note": "\uf001",
        "sparkles": "\uf0d0",
        "play.fill": "\uf04b",
        "pause.fill": "\uf04c",
        "stop.fill": "\uf04d",
        "forward.fill": "\uf04e",
        "forward.end.fill": "\uf051",
        "heart.fill": "\uf004",
        "circle": "\uf10c",
        "plus.circle.fill": "\uf055",
        "chevron.right": "\uf054",
        "chevron.down": "\uf078",
        "folder": "\uf07b",
        "doc": "\uf1c7",
        "trash": "\uf1f8",
        "pencil": "\uf040",
        "arrow.clockwise": "\uf01e",
        "tag": "\uf02b",
        "xmark": "\uf00d",
        "exclamationmark.triangle": "\uf071",
        "checkmark": "\uf00c",
        "list.bullet": "\uf03a",
        "slider.horizontal.3": "\uf1de",
        "speaker.wave.2.fill": "\uf028",
        "line.3.horizontal.decrease.circle": "\uf0b0",
        "line.3.horizontal.decrease.circle.fill": "\uf0b0",
        "magnifyingglass": "\uf002",
        "xmark.circle.fill": "\uf057",
        "tray": "\uf01c",
        "music.note.tv": "\uf26c",
        "star.fill": "\uf005",
        "checkmark.circle.fill": "\uf058",
        "speaker.wave.1.fill": "\uf027",
        "speaker.wave.3.fill": "\uf028",
        "speaker.slash.fill": "\uf026",
        "waveform.circle.fill": "\uf012",
        "waveform": "\uf012",
        "play.circle.fill": "\uf144",
        "pause.circle.fill": "\uf28b",
        "stop.circle.fill": "\uf28d",
        "arrow.right.circle.fill": "\uf0a9",
        "arrow.triangle.2.circlepath": "\uf021",
        "power.circle.fill": "\uf011",
        "power.circle": "\uf011",
        "hand.point.up.left.fill": "\uf0a6",
        "hand.draw.fill": "\uf256",
        "arrow.counterclockwise.circle.fill": "\uf0e2",
        "gearshape.fill": "\uf013",
        "water.waves": "\uf043",
        "dial.high": "\uf0e4",
        "cpu": "\uf2db",
        "info.circle.fill": "\uf05a",
        "chart.line.uptrend.xyaxis": "\uf201",
        "record.circle.fill": "\uf192",
        "text.insert": "\uf149"
    })

    function glyph(name) { return glyphs[name] !== undefined ? glyphs[name] : "" }
}
