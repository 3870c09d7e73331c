// The now-playing card's seek thumb: a press on it and a drag along the bar report the pointer's
// place on the bar, whatever the thumb does meanwhile, and the seek lands where the drag ended.
import QtQuick
import QtTest
import Ryvo

Item {
    id: root
    width: 1000
    height: 520

    QtObject {
        id: track
        property bool hasTrack: true
        property bool isPlaying: true
        property bool isTransitioning: false
        property string title: "Midnight Drive"
        property string artist: "Neon Avenue"
        property string bpmText: "128"
        property string keyText: "10A"
        property string meterText: "4/4"
        property string genre: "House"
        property string energyText: "80%"
        property string artworkSource: ""
        property string elapsedText: "0:00"
        property string totalText: "4:00"
        // As the real controller: while a drag runs the card shows the dragged place.
        property real progress: 0.1
        property var reported: []
        property real seekedTo: -1
        function dragSeek(fraction) { reported.push(fraction); progress = Math.max(0, Math.min(1, fraction)) }
        function endSeek() { seekedTo = progress }
        function cancelSeek() { seekedTo = -2 }
    }

    NowPlayingView {
        id: card
        width: 838
        height: 497
        controller: track
    }

    TestCase {
        name: "NowPlayingSeek"
        when: windowShown

        function init() {
            track.progress = 0.1
            track.reported = []
            track.seekedTo = -1
        }

        function test_dragFromTheThumbLandsWhereThePointerIs_data() {
            return [
                { tag: "to 58 %", steps: [0.3, 0.45, 0.58] },
                { tag: "back to 20 %", steps: [0.05, 0.2] },
                { tag: "past the end", steps: [0.9, 1.2] },
            ]
        }
        function test_dragFromTheThumbLandsWhereThePointerIs(data) {
            const bar = findChild(card, "seekBar")
            const thumb = findChild(card, "seekThumb")
            waitForRendering(card)
            const w = bar.width
            verify(w > 100)
            mousePress(thumb, 8, 8)
            let expected = 0
            for (const f of data.steps) {
                mouseMove(bar, f * w, 8, -1, Qt.LeftButton)
                expected = Math.min(1, f)
                // Each move reports where the pointer is on the bar.
                fuzzyCompare(track.reported[track.reported.length - 1], f, 0.01)
                // The thumb follows the pointer.
                fuzzyCompare(thumb.x, Math.min(expected * w, w - 16), 1.5)
            }
            mouseRelease(bar, data.steps[data.steps.length - 1] * w, 8)
            fuzzyCompare(track.seekedTo, expected, 0.01)
        }
    }
}
