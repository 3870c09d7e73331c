// The now-playing card's five tiles at the centre column's width in the default window and in the
// smallest one: common genres are shown whole with the figures; a genre too long for the row is
// cut with an ellipsis, the figures staying whole; and the row never runs past the card.
import QtQuick
import QtTest
import Ryvo

Item {
    id: root
    width: 1000
    height: 500

    QtObject {
        id: track
        property bool hasTrack: true
        property bool isPlaying: false
        property bool isTransitioning: false
        property string title: "Midnight Drive"
        property string artist: "Neon Avenue"
        property string bpmText: "128"
        property string keyText: "10A"
        property string meterText: "4/4"
        property string genre: ""
        property string energyText: "100%"
        property string artworkSource: ""
        property real progress: 0
        property string elapsedText: "0:00"
        property string totalText: "0:00"
    }

    NowPlayingView {
        id: card
        height: 497
        controller: track
    }

    TestCase {
        name: "NowPlayingTiles"
        when: windowShown

        function tile(label) { return findChild(card, "tile" + label) }
        function value(label) { return findChild(tile(label), "tileValue") }

        function test_tilesShowCommonGenresWholeAndCutOnlyWhatCannotFit_data() {
            // The centre column's width in the default window (1400 wide) and in the smallest.
            return [
                { tag: "Deep House, default window", width: 838, genre: "Deep House", whole: true, figuresWhole: true },
                { tag: "Drum & Bass, default window", width: 838, genre: "Drum & Bass", whole: true, figuresWhole: true },
                { tag: "very long genre", width: 838, genre: "Melodic Progressive Deep House Anthems", whole: false, figuresWhole: true },
                // Too narrow for all five: the genre keeps its minimum and the figures share the rest.
                { tag: "Deep House, smallest window", width: 700, genre: "Deep House", whole: false, figuresWhole: false },
            ]
        }
        function test_tilesShowCommonGenresWholeAndCutOnlyWhatCannotFit(data) {
            card.width = data.width
            track.genre = data.genre
            waitForRendering(card)
            compare(value("Genre").text, data.genre)
            compare(value("Genre").truncated, !data.whole)
            verify(tile("Genre").width >= 56, "the genre is " + tile("Genre").width + " wide")
            let right = 0
            for (const label of ["BPM", "Key", "Meter", "Genre", "Energy"]) {
                if (label !== "Genre" && data.figuresWhole) verify(!value(label).truncated, label + " was cut")
                right = Math.max(right, tile(label).mapToItem(card, tile(label).width, 0).x)
            }
            // The row stays inside the card.
            verify(right <= card.width, "the tiles end at " + right)
        }
    }
}
