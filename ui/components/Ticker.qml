// A shared slow clock for the views' ambient motion (breathing glows, the transition blink, the
// level meter): one tick every `interval` ms while any view holds it. A running Qt Quick animation
// makes the window draw on every display refresh; motion stepped on this clock costs a frame per
// tick at most, and the views that move share each one.
pragma Singleton
import QtQuick

QtObject {
    id: ticker
    readonly property int interval: 66
    property int holders: 0
    // The time of the last tick (milliseconds since the epoch).
    property real now: Date.now()
    // While paused, time moves only by advance() (screenshot tests take frames at exact moments).
    property bool paused: false
    property Timer timer: Timer {
        interval: ticker.interval
        repeat: true
        running: ticker.holders > 0 && !ticker.paused
        onTriggered: ticker.now = Date.now()
    }
    // A view that moves holds the clock while it moves; `now` is current once hold() returns.
    function hold() {
        if (!paused) now = Date.now()
        holders += 1
    }
    function release() { holders = Math.max(0, holders - 1) }
    function advance(ms) { now += ms }
    // Ease in and out over one leg: 0 at 0, 1 at 1.
    function ease(f) { return f < 0.5 ? 2 * f * f : 1 - Math.pow(-2 * f + 2, 2) / 2 }
    // Position of a forth-and-back motion of `legMs` each way that began at `since`: 0…1…0.
    function swing(since, legMs) {
        const legs = Math.max(0, now - since) / legMs
        const k = Math.floor(legs)
        const f = legs - k
        return ease(k % 2 === 0 ? f : 1 - f)
    }
}
