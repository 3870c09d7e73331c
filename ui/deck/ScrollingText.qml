// One line of text that stands still while it fits and otherwise scrolls right to left at 40
// points per second as an endless band of two copies 50 points apart. It follows changes of the
// text, the font and its own width; it does not clip, so the band runs past its edges.
import QtQuick

Item {
    id: marquee
    property string text
    property font font
    property color color: "white"

    readonly property real gap: 50
    readonly property real speed: 40
    readonly property real textWidth: measure.advanceWidth
    readonly property bool scrolling: textWidth > width
    // Horizontal shift of the band; negative moves it left.
    property real offset: 0

    implicitHeight: first.implicitHeight

    TextMetrics {
        id: measure
        font: marquee.font
        text: marquee.text
    }

    Row {
        id: band
        x: marquee.scrolling ? marquee.offset : 0
        spacing: marquee.gap
        Text {
            id: first
            objectName: "marqueeFirst"
            text: marquee.text
            font: marquee.font
            color: marquee.color
            wrapMode: Text.NoWrap
        }
        Text {
            objectName: "marqueeSecond"
            visible: marquee.scrolling
            text: marquee.text
            font: marquee.font
            color: marquee.color
            wrapMode: Text.NoWrap
        }
    }

    NumberAnimation {
        id: cycle
        target: marquee
        property: "offset"
        from: 0
        to: -(marquee.textWidth + marquee.gap)
        duration: Math.max(1, (marquee.textWidth + marquee.gap) / marquee.speed * 1000)
        loops: Animation.Infinite
        running: marquee.scrolling && marquee.visible
    }

    // A new text, font or width starts the cycle again from 0 with the new distance.
    function restart() {
        offset = 0
        if (cycle.running) cycle.restart()
    }
    onTextWidthChanged: restart()
    onScrollingChanged: if (!scrolling) offset = 0
}
