// The library sheets as the main window presents them, driven like a user would: each sheet's
// accept and cancel against the real window state, checked in what the store file holds.
import QtQuick
import QtQuick.Controls
import QtTest
import Ryvo
import "../../support"

Item {
    id: root
    width: 1000
    height: 800

    MainWindowSheets {
        id: sheets
        anchors.fill: parent
        model: mainWindow
    }

    ListModel { id: noPlaylists }
    Component {
        id: playlistSheet
        BulkPlaylistSelectionSheet {}
    }
    Component {
        id: spyComponent
        SignalSpy {}
    }

    PatientTestCase {
        name: "LibrarySheets"
        when: windowShown

        function init() { library.reset() }
        function cleanup() {
            mainWindow.cancelGenreChange()
            mainWindow.cancelBulkGenreChange()
            mainWindow.cancelRename()
            mainWindow.cancelAddToPlaylist()
            for (const name of ["genrePickerPopup", "bulkGenrePopup", "renamePopup", "addToPlaylistPopup"])
                tryCompare(findChild(sheets, name), "visible", false)
        }

        // The sheet a popup of the window shows, once it is on screen.
        function openedSheet(popupName) {
            const popup = findChild(sheets, popupName)
            tryVerify(() => popup.opened && popup.contentItem.item !== null, 3000, popupName + " did not open")
            const sheet = popup.contentItem.item
            waitForRendering(sheet)
            return sheet
        }
        function closed(popupName) { return !findChild(sheets, popupName).visible }
        function typeText(text) { for (const c of text) keyClick(c) }
        function replaceText(field, text) {
            mouseClick(field)
            keyClick(Qt.Key_A, Qt.ControlModifier)
            keyClick(Qt.Key_Delete)
            typeText(text)
        }

        // ---- one track's genre ----

        function test_genrePickerSavesTheTappedGenre() {
            const id = library.trackId(0)
            mainWindow.showGenrePicker(id)
            const sheet = openedSheet("genrePickerPopup")
            compare(sheet.width, 500)
            compare(sheet.height, 600)
            compare(findChild(sheet, "trackTitle").text, "Track 1")
            verify(findChild(sheet, "genre:House").isSelected)
            verify(!findChild(sheet, "genre:Techno").isSelected)
            verify(!findChild(sheet, "customPanel").visible)

            mouseClick(findChild(sheet, "genre:Techno"))
            verify(findChild(sheet, "genre:Techno").isSelected)
            verify(!findChild(sheet, "genre:House").isSelected)
            mouseClick(findChild(sheet, "acceptButton"))
            tryVerify(() => closed("genrePickerPopup"))
            compare(library.storedGenre(id), "Techno")
        }

        function test_genrePickerCancelChangesNothing_data() {
            return [{ tag: "Cancel button", how: "cancelButton" },
                    { tag: "close icon", how: "closeButton" },
                    { tag: "Escape", how: "" }]
        }
        function test_genrePickerCancelChangesNothing(data) {
            const id = library.trackId(1)
            mainWindow.showGenrePicker(id)
            const sheet = openedSheet("genrePickerPopup")
            mouseClick(findChild(sheet, "genre:Ambient"))
            if (data.how.length > 0) mouseClick(findChild(sheet, data.how))
            else keyClick(Qt.Key_Escape)
            tryVerify(() => closed("genrePickerPopup"))
            compare(library.storedGenre(id), "Techno")
        }

        function test_genrePickerTypedNames() {
            const id = library.trackId(2)
            mainWindow.showGenrePicker(id)
            let sheet = openedSheet("genrePickerPopup")
            mouseClick(findChild(sheet, "customChip"))
            verify(findChild(sheet, "customPanel").visible)
            verify(!findChild(sheet, "genre:Trance").isSelected)   // opening Custom drops the pick
            const field = findChild(sheet, "customGenreField")
            tryVerify(() => field.activeFocus)
            typeText("  Melodic Techno ")
            mouseClick(findChild(sheet, "acceptButton"))
            tryVerify(() => closed("genrePickerPopup"))
            compare(library.storedGenre(id), "Melodic Techno")
            compare(library.customGenres(), ["Melodic Techno"])

            // The same name in other letters, taken with Return: the known spelling, starred.
            mainWindow.showGenrePicker(id)
            sheet = openedSheet("genrePickerPopup")
            verify(findChild(findChild(sheet, "genre:Melodic Techno"), "star").visible)
            verify(!findChild(findChild(sheet, "genre:Techno"), "star").visible)
            mouseClick(findChild(sheet, "customChip"))
            tryVerify(() => findChild(sheet, "customGenreField").activeFocus)
            typeText("MELODIC techno")
            keyClick(Qt.Key_Return)
            verify(!closed("genrePickerPopup"))   // Return in the field only picks
            verify(findChild(sheet, "genre:Melodic Techno").isSelected)
            mouseClick(findChild(sheet, "acceptButton"))
            tryVerify(() => closed("genrePickerPopup"))
            compare(library.storedGenre(id), "Melodic Techno")
            compare(library.customGenres(), ["Melodic Techno"])
        }

        function test_genrePickerRefusesABlankName_data() {
            return [{ tag: "spaces", text: "    " },
                    { tag: "too long", text: "x".repeat(101) }]
        }
        function test_genrePickerRefusesABlankName(data) {
            const id = library.trackId(3)
            mainWindow.showGenrePicker(id)
            const sheet = openedSheet("genrePickerPopup")
            mouseClick(findChild(sheet, "customChip"))
            tryVerify(() => findChild(sheet, "customGenreField").activeFocus)
            typeText(data.text)
            const save = findChild(sheet, "acceptButton")
            verify(save.enabled)
            mouseClick(save)
            const refusal = findChild(sheet, "refusal")
            tryVerify(() => refusal.visible)
            verify(refusal.text.length > 0)
            verify(!closed("genrePickerPopup"))
            compare(library.storedGenre(id), "House")
            compare(library.customGenres(), [])
            // Typing again clears the refusal.
            mouseClick(findChild(sheet, "customGenreField"))
            keyClick(Qt.Key_Backspace)
            verify(!refusal.visible)
        }

        // ---- several tracks' genre ----

        function test_bulkGenreSheetCountsTracks_data() {
            return [{ tag: "none", n: 0, line: "Select a genre for 0 tracks", apply: "Apply to 0 Tracks" },
                    { tag: "one", n: 1, line: "Select a genre for 1 track", apply: "Apply to 1 Track" },
                    { tag: "three", n: 3, line: "Select a genre for 3 tracks", apply: "Apply to 3 Tracks" }]
        }
        function test_bulkGenreSheetCountsTracks(data) {
            const ids = []
            for (let i = 0; i < data.n; ++i) ids.push(library.trackId(i))
            mainWindow.showBulkGenreChange(ids)
            const sheet = openedSheet("bulkGenrePopup")
            compare(findChild(sheet, "countLine").text, data.line)
            compare(findChild(sheet, "acceptButton").text, data.apply)
        }

        function test_bulkGenreSheetAppliesAndStartsFresh() {
            const ids = [library.trackId(0), library.trackId(1)]
            mainWindow.showBulkGenreChange(ids)
            let sheet = openedSheet("bulkGenrePopup")
            const apply = findChild(sheet, "acceptButton")
            verify(!apply.enabled)
            keyClick(Qt.Key_Return)   // nothing picked: Return does nothing
            verify(!closed("bulkGenrePopup"))
            mouseClick(findChild(sheet, "genre:Ambient"))
            verify(apply.enabled)
            keyClick(Qt.Key_Return)
            tryVerify(() => closed("bulkGenrePopup"))
            compare(library.storedGenre(ids[0]), "Ambient")
            compare(library.storedGenre(ids[1]), "Ambient")
            compare(library.storedGenre(library.trackId(2)), "Trance")
            verify(library.logged("✅ Changed genre for 2 tracks to 'Ambient'"))

            // Opened again: nothing picked, panel closed; a typed case variant becomes the known name.
            mainWindow.showBulkGenreChange(ids)
            sheet = openedSheet("bulkGenrePopup")
            verify(!findChild(sheet, "genre:Ambient").isSelected)
            verify(!findChild(sheet, "customPanel").visible)
            verify(!findChild(sheet, "acceptButton").enabled)
            mouseClick(findChild(sheet, "customChip"))
            tryVerify(() => findChild(sheet, "customGenreField").activeFocus)
            typeText(" drum & BASS")
            mouseClick(findChild(sheet, "acceptButton"))
            tryVerify(() => closed("bulkGenrePopup"))
            compare(library.storedGenre(ids[0]), "Drum & Bass")
            compare(library.customGenres(), [])
        }

        function test_bulkGenreSheetCancelAndRefusal() {
            const ids = [library.trackId(0), library.trackId(1)]
            mainWindow.showBulkGenreChange(ids)
            let sheet = openedSheet("bulkGenrePopup")
            mouseClick(findChild(sheet, "customChip"))
            tryVerify(() => findChild(sheet, "customGenreField").activeFocus)
            typeText("   ")
            mouseClick(findChild(sheet, "acceptButton"))
            tryVerify(() => findChild(sheet, "refusal").visible)
            verify(!closed("bulkGenrePopup"))
            mouseClick(findChild(sheet, "closeButton"))
            tryVerify(() => closed("bulkGenrePopup"))
            compare(library.storedGenre(ids[0]), "House")
            compare(library.storedGenre(ids[1]), "Techno")
        }

        // ---- rename ----

        function test_renameSavesBothFields() {
            const id = library.trackId(4)
            mainWindow.showRenameSheet(id)
            const sheet = openedSheet("renamePopup")
            compare(sheet.width, 400)
            compare(sheet.height, 250)
            compare(findChild(sheet, "titleField").text, "Track 5")
            compare(findChild(sheet, "artistField").text, "Kilo Vega")
            replaceText(findChild(sheet, "titleField"), " Wake \"Night\" ")
            replaceText(findChild(sheet, "artistField"), "")
            verify(findChild(sheet, "saveButton").enabled)   // the artist may be empty
            keyClick(Qt.Key_Return, Qt.ControlModifier)
            tryVerify(() => closed("renamePopup"))
            compare(library.storedTitle(id), " Wake \"Night\" ")   // stored as typed
            compare(library.storedArtist(id), "")
        }

        function test_renameNeedsATitleAndCancelKeepsTheTrack() {
            const id = library.trackId(5)
            mainWindow.showRenameSheet(id)
            const sheet = openedSheet("renamePopup")
            replaceText(findChild(sheet, "titleField"), " \t ")
            verify(!findChild(sheet, "saveButton").enabled)
            keyClick(Qt.Key_Return, Qt.ControlModifier)
            verify(!closed("renamePopup"))
            replaceText(findChild(sheet, "titleField"), "Other")
            verify(findChild(sheet, "saveButton").enabled)
            keyClick(Qt.Key_Escape, Qt.ControlModifier)
            tryVerify(() => closed("renamePopup"))
            compare(library.storedTitle(id), "Track 6")
        }

        // ---- playlists ----

        function test_playlistSheetAddsOneTrack() {
            const id = library.trackId(0)
            mainWindow.showAddToPlaylist(id)
            const sheet = openedSheet("addToPlaylistPopup")
            compare(sheet.width, 450)
            compare(sheet.height, 500)
            compare(findChild(sheet, "subtitle").text, "Select a playlist for 1 track")
            const row = findChild(sheet, "playlist:Peak Time")
            compare(row.subtitle, "0 tracks")
            mouseClick(row, row.width / 2, row.height / 2)   // the empty middle of the row
            tryVerify(() => closed("addToPlaylistPopup"))
            compare(library.storedPlaylistSize("Peak Time"), 1)
            compare(library.storedPlaylistSize("Warm-up"), 0)
            verify(library.logged("✅ Added 'Track 1' to playlist 'Peak Time'"))
        }

        function test_playlistSheetAddsASelectionOrCancels() {
            mainWindow.showAddTracksToPlaylist([library.trackId(0), library.trackId(2), library.trackId(3)])
            let sheet = openedSheet("addToPlaylistPopup")
            compare(findChild(sheet, "subtitle").text, "Select a playlist for 3 tracks")
            mouseClick(findChild(sheet, "playlist:Warm-up"))
            tryVerify(() => closed("addToPlaylistPopup"))
            compare(library.storedPlaylistSize("Warm-up"), 3)
            verify(library.logged("✅ Added 3 tracks to playlist 'Warm-up'"))

            mainWindow.showAddTracksToPlaylist([library.trackId(1)])
            sheet = openedSheet("addToPlaylistPopup")
            compare(findChild(sheet, "playlist:Warm-up").subtitle, "3 tracks")
            keyClick(Qt.Key_Escape, Qt.ControlModifier)
            tryVerify(() => closed("addToPlaylistPopup"))
            compare(library.storedPlaylistSize("Warm-up"), 3)
        }

        function test_playlistSheetWithoutPlaylists() {
            const sheet = createTemporaryObject(playlistSheet, root, { trackCount: 2, playlists: noPlaylists })
            verify(findChild(sheet, "emptyState").visible)
            verify(!findChild(sheet, "playlistList").visible)
            const cancels = createTemporaryObject(spyComponent, root, { target: sheet, signalName: "cancel" })
            mouseClick(findChild(sheet, "cancelButton"))
            compare(cancels.count, 1)
        }
    }
}
