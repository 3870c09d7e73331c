// The library's drop rules as the views reach them: a drag's URL list straight from QML, files by
// their names, folders, and the text a row's drag carries.
import QtQuick
import QtTest
import Ryvo

TestCase {
    name: "LibraryDrops"

    readonly property url fixtures: Qt.resolvedUrl("../../fixtures/")

    function test_dragsOfFilesAreAcceptedOnlyWhenTheyMayHoldSomethingToImport_data() {
        return [
            { tag: "an audio file", urls: [fixtures + "audio/reference.flac"], accepted: true },
            { tag: "a folder", urls: [fixtures + "import/nested"], accepted: true },
            { tag: "text beside audio", urls: [fixtures + "import/notes.txt", fixtures + "audio/reference.aiff"], accepted: true },
            // Decided by the names as the drag enters: its content is read when it is dropped.
            { tag: "an mp3 by name only", urls: [fixtures + "audio/not-audio.mp3"], accepted: true },
            { tag: "audio not taken loose", urls: [fixtures + "audio/reference.ogg"], accepted: false },
            { tag: "a web address", urls: ["https://example.org/song.mp3"], accepted: false },
            { tag: "nothing", urls: [], accepted: false },
        ]
    }
    function test_dragsOfFilesAreAcceptedOnlyWhenTheyMayHoldSomethingToImport(data) {
        compare(LibraryDrops.holdsImportable(data.urls), data.accepted)
    }

    function test_aRowDragCarriesItsIdInUpperCase() {
        compare(LibraryDrops.trackDragText("{0f8fad5b-d9cb-469f-a165-70867728950e}"), "0F8FAD5B-D9CB-469F-A165-70867728950E")
        compare(LibraryDrops.trackDragText("not an id"), "")
        // Without the window's state nothing is taken.
        verify(!LibraryDrops.holdsLibraryTrack(null, "0F8FAD5B-D9CB-469F-A165-70867728950E"))
        verify(!LibraryDrops.importDrop(null, [fixtures + "audio/reference.flac"]))
    }
}
