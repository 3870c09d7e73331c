// The Up Next panel over a queue whose rows come and go, driven headless: a row given to another
// track shows that track and reports its id, and a row that leaves with its menu open takes the
// menu with it, so no choice lands on the track that took its place.
import QtQuick
import QtTest
import Ryvo
import "../support"

Item {
    id: root
    width: 900
    height: 700

    // The panel reads the queue's roles, its total and its two actions.
    ListModel {
        id: queue
        property int totalCount: count
        property var played: []
        property var skipped: []
        function playNext(trackId) { played.push(trackId) }
        function skip(trackId) { skipped.push(trackId) }
    }

    UpNextQueueView {
        id: panel
        anchors.fill: parent
        queue: queue
    }

    PatientTestCase {
        name: "UpNextQueue"
        when: windowShown

        function entry(id, number) {
            return { trackId: id, number: number, isNextTrack: number === 1, title: "Title " + id, artist: "Artist " + id,
                     genre: "Techno", tempoText: "124", camelotKey: "8A", artwork: "" }
        }
        function fill(ids) {
            queue.clear()
            for (let i = 0; i < ids.length; ++i) queue.append(entry(ids[i], i + 1))
            wait(0)
        }
        function rowOf(title) {
            const list = findChild(panel, "upNextQueue")
            for (let i = 0; i < list.count; ++i) {
                const row = list.itemAtIndex(i)
                if (row && row.title === title) return row
            }
            return null
        }

        function init() {
            queue.played = []
            queue.skipped = []
            fill([])
        }

        function test_aRowGivenToAnotherTrackActsForThatTrack() {
            fill(["a", "b", "c"])
            tryVerify(() => rowOf("Title b"))
            // b leaves, x comes: the row that showed b may now show x, and acts for x.
            queue.remove(1)
            queue.insert(1, entry("x", 2))
            tryVerify(() => rowOf("Title x"))
            const row = rowOf("Title x")
            compare(row.artist, "Artist x")
            compare(row.number, 2)
            verify(!rowOf("Title b"))
            row.playNext()
            row.skip()
            compare(queue.played, ["x"])
            compare(queue.skipped, ["x"])
        }

        function test_aRowThatLeavesClosesItsMenu() {
            fill(["a", "b", "c"])
            tryVerify(() => rowOf("Title b"))
            const row = rowOf("Title b")
            row.openMenu()
            tryVerify(() => row.menu && row.menu.opened)
            queue.remove(1)
            wait(0)
            tryVerify(() => !row.menu.visible)
            // Whatever track the row shows next, its menu stays shut until asked again.
            queue.insert(1, entry("y", 2))
            tryVerify(() => rowOf("Title y"))
            const reused = rowOf("Title y")
            verify(!reused.menu || !reused.menu.visible)
        }
    }
}
