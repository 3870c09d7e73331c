// The library sidebar as the main window shows it, driven like a user would against the real
// window state and a store of forty generated tracks: groups opening and closing, the search,
// multi-select with the bulk toolbar and its confirmation, a row dragged onto a playlist's
// header, a playlist header's rename and delete dialogs, and the marquee text.
import QtQuick
import QtQuick.Controls
import QtTest
import Ryvo
import "../support"

Item {
    id: root
    width: 900
    height: 700

    Loader {
        id: sidebarLoader
        width: 280
        height: 700
        sourceComponent: TrackLibrarySidebar {
            window: mainWindow
            internalDrags: true
        }
    }
    MainWindowSheets {
        anchors.fill: parent
        model: mainWindow
    }

    Component {
        id: marqueeComponent
        Item {
            width: 200; height: 40
            property alias marquee: marquee
            ScrollingText {
                id: marquee
                anchors.fill: parent
                font.pixelSize: 20
            }
        }
    }

    PatientTestCase {
        name: "LibrarySidebar"
        when: windowShown

        property var sidebar: null
        property var list: null

        // Each test gets a sidebar built afresh over the same library.
        function init() {
            library.reset()
            sidebarLoader.active = false
            sidebarLoader.active = true
            sidebar = sidebarLoader.item
            list = findChild(sidebar, "sidebarList")
            waitForRendering(sidebar)
        }
        function cleanup() {
            for (const name of ["renamePlaylistDialog", "deletePlaylistDialog"]) findChild(sidebar, name).close()
            mainWindow.cancelAddToPlaylist()
            mainWindow.cancelBulkGenreChange()
            sidebar.controller.cancelDelete()
        }

        // The rows the list shows now, of one group or of all. Rows scrolled away are kept for
        // reuse with what they last showed, so only the list's current entries count.
        function shown(prefix) {
            const made = []
            for (let i = 0; i < list.count; ++i) {
                const entry = list.itemAtIndex(i)
                if (!entry) continue
                const parts = entry.children
                for (let j = 0; j < parts.length; ++j) {
                    const item = parts[j].item
                    if (item && String(item.objectName).startsWith(prefix)) made.push(item)
                }
            }
            return made
        }
        function named(name) {
            const found = shown(name).filter((made) => made.objectName === name)
            return found.length > 0 ? found[0] : null
        }
        function header(name) { return named("sectionHeader:" + name) }
        function row(group, title) { return named("trackRow:" + group + ":" + title) }
        function madeRows(group) { return shown("trackRow:" + (group ? group + ":" : "")).length }
        function tap(item) {
            verify(item !== null, "nothing to tap")
            mouseClick(item)
            waitForRendering(sidebar)
        }
        function typeSearch(text) {
            const field = findChild(sidebar, "searchField")
            mouseClick(field)
            for (const c of text) keyClick(c)
            // The groups are narrowed on a worker.
            tryVerify(() => !sidebar.controller.searching)
            waitForRendering(sidebar)
        }

        function test_groupsStartClosedAndOpenOnATapMakingOnlyTheRowsOnScreen() {
            for (const name of ["All Tracks", "Peak Time", "Warm-up", "Unassigned"])
                verify(header(name) !== null, name)
            compare(findChild(header("All Tracks"), "sectionCount").text, "40")
            compare(findChild(header("Warm-up"), "sectionCount").text, "5")
            compare(findChild(header("Unassigned"), "sectionCount").text, "32")
            compare(madeRows(), 0)

            tap(header("All Tracks"))
            tryVerify(() => row("All Tracks", "Track 01") !== null)
            compare(findChild(row("All Tracks", "Track 01"), "figuresText").text, "101 BPM • 1A • 6/8")
            compare(findChild(row("All Tracks", "Track 02"), "figuresText").text, "102 BPM • 2A • 4/4")
            compare(mainWindow.selectedPlaylistID, "")
            // Forty rows listed, only those on screen (and a few beyond) made.
            verify(madeRows("All Tracks") > 5)
            verify(madeRows("All Tracks") < 25, "made " + madeRows("All Tracks") + " rows")

            tap(header("All Tracks"))
            tryCompare(root, "visible", true)
            tryVerify(() => madeRows() === 0)
        }

        function test_browsingAPlaylistOpensItsGroupAndAllTracksClosesItAgain() {
            tap(header("Warm-up"))
            compare(mainWindow.selectedPlaylistID, library.playlistId("Warm-up"))
            tryVerify(() => madeRows("Warm-up") === 5)
            verify(library.logged("🎵 Playlist browsed: 'Warm-up' (DJ playlist unchanged)"))

            tap(header("All Tracks"))
            compare(mainWindow.selectedPlaylistID, "")
            tryVerify(() => madeRows("Warm-up") === 0)
            verify(madeRows("All Tracks") > 0)

            // A row of a playlist group browses that playlist before its track is chosen (the
            // search opens the group without browsing it).
            typeSearch("Track 07")
            tryVerify(() => row("Peak Time", "Track 07") !== null)
            compare(mainWindow.selectedPlaylistID, "")
            tap(row("Peak Time", "Track 07"))
            compare(mainWindow.selectedPlaylistID, library.playlistId("Peak Time"))
        }

        function test_theSearchNarrowsAndOpensTheGroupsAndItsButtonClearsIt() {
            const allTracks = header("All Tracks")
            typeSearch("track 0")
            // Tracks 01-09: all nine under All Tracks, Warm-up's five, Peak Time's three and the
            // one of them in no playlist.
            tryVerify(() => madeRows("All Tracks") === 9)
            compare(madeRows("Warm-up"), 5)
            compare(madeRows("Peak Time"), 3)
            compare(findChild(header("Unassigned"), "sectionCount").text, "1")

            // A genre finds its tracks too, and a playlist with no match leaves the list.
            sidebar.controller.searchText = "orbit"
            tryVerify(() => !sidebar.controller.searching)
            waitForRendering(sidebar)
            compare(findChild(header("All Tracks"), "sectionCount").text, "8")
            compare(findChild(header("Warm-up"), "sectionCount").text, "1")
            compare(header("Peak Time"), null)

            const clear = findChild(sidebar, "clearSearchButton")
            verify(clear.visible)
            tap(clear)
            compare(findChild(sidebar, "searchField").text, "")
            verify(!clear.visible)
            tryVerify(() => madeRows() === 0)
            verify(header("Peak Time") !== null)
            // Groups came and went around it: the group that stayed kept its row all along.
            verify(header("All Tracks") === allTracks, "the list was made again")
        }

        function test_multiSelectCountsAndTheBulkDeleteAsksForWhatTheSearchShows() {
            const toggle = findChild(sidebar, "selectionModeButton")
            tap(toggle)
            compare(findChild(sidebar, "headerSelectedCount").text, "(0 selected)")
            verify(!findChild(sidebar, "bulkToolbar").visible)

            tap(header("Warm-up"))
            tryVerify(() => findChild(list, "sectionToolbar:Warm-up") !== null)
            tap(row("Warm-up", "Track 01"))
            tap(row("Warm-up", "Track 02"))
            compare(findChild(sidebar, "headerSelectedCount").text, "(2 selected)")
            verify(findChild(sidebar, "bulkToolbar").visible)
            verify(findChild(row("Warm-up", "Track 01"), "selectionCircle").visible)
            compare(findChild(findChild(list, "sectionToolbar:Warm-up"), "sectionSelectedCount").text, "2 selected")
            // A second tap takes a track out again.
            tap(row("Warm-up", "Track 02"))
            compare(sidebar.controller.selectedCount, 1)

            tap(findChild(findChild(list, "sectionToolbar:Warm-up"), "sectionSelectAll"))
            compare(findChild(sidebar, "bulkSelectedCount").text, "5 selected")

            // The search shows one of the five: the confirmation counts that one and cancelling
            // keeps everything.
            typeSearch("Track 03")
            tap(findChild(sidebar, "bulkDelete"))
            const dialog = findChild(sidebar, "deleteTracksDialog")
            tryVerify(() => dialog.opened)
            compare(dialog.title, "Delete 1 Track?")
            tap(findChild(dialog.footer, "cancelDeleteButton"))
            tryVerify(() => !dialog.visible)
            compare(sidebar.controller.selectedCount, 5)
            compare(library.storedTrackCount(), 40)

            tap(findChild(sidebar, "bulkDelete"))
            tryVerify(() => dialog.opened)
            tap(findChild(dialog.footer, "confirmDeleteButton"))
            tryVerify(() => library.storedTrackCount() === 39)
            verify(!sidebar.controller.selectionMode)
            verify(library.logged("🗑️ Deleted track: Track 03"))
        }

        function test_theRowMenuOffersRemovalOnlyInAPlaylistAndNotInMultiSelect() {
            tap(header("Warm-up"))
            tap(header("Unassigned"))
            tryVerify(() => row("Unassigned", "Track 09") !== null)
            const menuEntries = (r) => {
                // The row makes its menu when it is first asked for.
                mouseClick(r, 40, 10, Qt.RightButton)
                let menu = null
                tryVerify(() => (menu = findChild(r, "trackMenu")) !== null && menu.opened)
                const shown = []
                for (let i = 0; i < menu.count; ++i) {
                    const entry = menu.itemAt(i)
                    if (entry.visible && entry.text) shown.push(entry.text)
                }
                menu.close()
                tryVerify(() => !menu.visible)
                return shown
            }
            compare(menuEntries(row("Warm-up", "Track 01")),
                    ["Add to Playlist", "Rename", "Change Genre", "Re-analyze", "Remove from Playlist", "Delete"])
            compare(menuEntries(row("Unassigned", "Track 09")), ["Add to Playlist", "Rename", "Change Genre", "Re-analyze", "Delete"])

            tap(findChild(sidebar, "selectionModeButton"))
            const r = row("Warm-up", "Track 01")
            mouseClick(r, 40, 10, Qt.RightButton)
            wait(50)
            const menu = findChild(r, "trackMenu")
            verify(!menu || !menu.visible)
        }

        // Two quick clicks on two rows in multi-select select those two: the first selection
        // moves no row from under the pointer.
        function test_quickClicksInMultiSelectHitTheRowsThatWereUnderThePointer() {
            tap(findChild(sidebar, "selectionModeButton"))
            tap(header("Warm-up"))
            tryVerify(() => row("Warm-up", "Track 03") !== null)
            const at = (item) => item.mapToItem(sidebar, item.width / 2, item.height / 2)
            const first = row("Warm-up", "Track 02"), second = row("Warm-up", "Track 03")
            const p1 = at(first), p2 = at(second)
            mouseClick(sidebar, p1.x, p1.y)
            waitForRendering(sidebar)
            mouseClick(sidebar, p2.x, p2.y)
            waitForRendering(sidebar)
            compare(sidebar.controller.selectedCount, 2)
            verify(sidebar.controller.isSelected(first.trackId))
            verify(sidebar.controller.isSelected(second.trackId))
            verify(findChild(sidebar, "bulkToolbar").visible)
        }

        function test_aTrackBeingAnalysedIsDimmedAndIgnoresTaps() {
            library.setAnalyzing(1, true)
            tap(findChild(sidebar, "selectionModeButton"))
            tap(header("Warm-up"))
            tryVerify(() => row("Warm-up", "Track 02") !== null)
            const analysed = row("Warm-up", "Track 02")
            tryVerify(() => findChild(analysed, "analysisSpinner").visible)
            tap(analysed)
            compare(sidebar.controller.selectedCount, 0)
            tap(row("Warm-up", "Track 01"))
            compare(sidebar.controller.selectedCount, 1)
        }

        function test_aRowDraggedOntoAPlaylistHeaderJoinsThatPlaylist() {
            tap(header("Unassigned"))
            tryVerify(() => row("Unassigned", "Track 09") !== null)
            waitForRendering(list)
            const source = row("Unassigned", "Track 09")
            const target = header("Peak Time")
            const from = source.mapToItem(root, 60, source.height / 2)
            const to = target.mapToItem(root, target.width / 2, target.height / 2)
            mousePress(root, from.x, from.y)
            for (let i = 1; i <= 10; ++i) {
                mouseMove(root, from.x + (to.x - from.x) * i / 10, from.y + (to.y - from.y) * i / 10)
                wait(10)
            }
            tryVerify(() => target.isDropTarget, 2000, "the header did not light up")
            verify(findChild(target, "dropArrow").visible)
            mouseRelease(root, to.x, to.y)
            tryVerify(() => library.storedPlaylist("Peak Time").indexOf("Track 09") >= 0)
            verify(!target.isDropTarget)
            verify(library.logged("✅ Dropped 'Track 09' into playlist 'Peak Time'"))
            // The dragged row keeps its faint tint until it is made again.
            verify(source.isDragging)
        }

        // A playlist header's menu entry, chosen as a user does: a secondary click on the header,
        // then a click on the entry; returns the dialog the entry opens, once it is open.
        function choosePlaylistMenuEntry(name, entry, dialogName) {
            const h = header(name)
            mouseClick(h, h.width / 2, h.height / 2, Qt.RightButton)
            const menu = findChild(h, "playlistMenu")
            tryVerify(() => menu.opened)
            let item = null
            for (let i = 0; i < menu.count; ++i)
                if (menu.itemAt(i).text === entry) item = menu.itemAt(i)
            verify(item !== null, entry)
            mouseClick(item)
            const dialog = findChild(sidebar, dialogName)
            tryVerify(() => dialog.opened)
            return dialog
        }
        function closeWith(dialog, buttonName) {
            tap(findChild(dialog.footer, buttonName))
            tryVerify(() => !dialog.visible)
            library.settle()
            waitForRendering(sidebar)
        }

        function test_aPlaylistHeaderRenamesItsPlaylistOnlyWhenTheDialogIsAccepted() {
            let dialog = choosePlaylistMenuEntry("Warm-up", "Rename Playlist", "renamePlaylistDialog")
            const field = findChild(dialog, "playlistNameField")
            compare(field.text, "Warm-up")
            // The name is selected: typing replaces it.
            verify(field.activeFocus)
            compare(field.selectedText, "Warm-up")
            for (const c of "Opening") keyClick(c)
            compare(field.text, "Opening")
            closeWith(dialog, "cancelRenameButton")
            compare(library.storedPlaylistNames(), ["Peak Time", "Warm-up"])
            verify(header("Warm-up") !== null)

            // Asked again, the field shows the current name, not what was typed and cancelled.
            dialog = choosePlaylistMenuEntry("Warm-up", "Rename Playlist", "renamePlaylistDialog")
            compare(field.text, "Warm-up")
            for (const c of "Opening Set") keyClick(c)
            closeWith(dialog, "confirmRenameButton")
            compare(library.storedPlaylistNames(), ["Opening Set", "Peak Time"])
            verify(header("Opening Set") !== null)
            compare(header("Warm-up"), null)
            compare(findChild(header("Opening Set"), "sectionCount").text, "5")
            verify(library.logged("✏️ Renamed playlist to 'Opening Set'"))

            // An emptied name renames nothing.
            dialog = choosePlaylistMenuEntry("Opening Set", "Rename Playlist", "renamePlaylistDialog")
            keyClick(Qt.Key_Delete)
            closeWith(dialog, "confirmRenameButton")
            compare(library.storedPlaylistNames(), ["Opening Set", "Peak Time"])
            // Return in the field renames as the button does.
            dialog = choosePlaylistMenuEntry("Opening Set", "Rename Playlist", "renamePlaylistDialog")
            for (const c of "Warm-up") keyClick(c)
            keyClick(Qt.Key_Return)
            tryVerify(() => !dialog.visible)
            library.settle()
            compare(library.storedPlaylistNames(), ["Peak Time", "Warm-up"])
        }

        function test_aPlaylistHeaderDeletesItsPlaylistButNotItsTracksWhenTheDialogIsAccepted() {
            let dialog = choosePlaylistMenuEntry("Peak Time", "Delete Playlist", "deletePlaylistDialog")
            closeWith(dialog, "cancelDeletePlaylistButton")
            compare(library.storedPlaylistNames(), ["Peak Time", "Warm-up"])

            dialog = choosePlaylistMenuEntry("Peak Time", "Delete Playlist", "deletePlaylistDialog")
            closeWith(dialog, "confirmDeletePlaylistButton")
            compare(library.storedPlaylistNames(), ["Warm-up"])
            compare(header("Peak Time"), null)
            compare(library.storedTrackCount(), 40)
            compare(findChild(header("Unassigned"), "sectionCount").text, "35")
            verify(library.logged("🗑️ Deleted playlist 'Peak Time'"))
        }

        // A playlist made while a dialog is open (an import finishing) moves the groups below it
        // down: the dialog still acts on the playlist it was opened for.
        function test_thePlaylistDialogsActOnTheirPlaylistWhenGroupsMoveWhileTheyAreOpen() {
            let dialog = choosePlaylistMenuEntry("Peak Time", "Delete Playlist", "deletePlaylistDialog")
            library.createPlaylist("Afterhours")
            library.settle()
            waitForRendering(sidebar)
            verify(header("Afterhours") !== null)
            closeWith(dialog, "confirmDeletePlaylistButton")
            compare(library.storedPlaylistNames(), ["Afterhours", "Warm-up"])

            dialog = choosePlaylistMenuEntry("Warm-up", "Rename Playlist", "renamePlaylistDialog")
            library.createPlaylist("Bar Set")
            library.settle()
            for (const c of "Opening Set") keyClick(c)
            closeWith(dialog, "confirmRenameButton")
            compare(library.storedPlaylistNames(), ["Afterhours", "Bar Set", "Opening Set"])
        }

        // Rows scrolled or closed away are shown again for other tracks: one shown again starts
        // clean, with no drag tint and no menu still open for the track it showed before.
        function test_aRowShownAgainForAnotherTrackKeepsNothingOfItsLastTrack() {
            tap(header("Unassigned"))
            tryVerify(() => row("Unassigned", "Track 09") !== null)
            waitForRendering(list)
            const dragged = row("Unassigned", "Track 09")
            const from = dragged.mapToItem(root, 60, dragged.height / 2)
            mousePress(root, from.x, from.y)
            for (let i = 1; i <= 5; ++i) {
                mouseMove(root, from.x + 4 * i, from.y + 6 * i)
                wait(10)
            }
            mouseRelease(root, from.x + 20, from.y + 30)
            tryVerify(() => dragged.isDragging)

            const withMenu = row("Unassigned", "Track 10")
            mouseClick(withMenu, 40, 10, Qt.RightButton)
            let menu = null
            tryVerify(() => (menu = findChild(withMenu, "trackMenu")) !== null && menu.opened)
            // Closed while its menu is open (a store change, a search): the menu goes with it.
            sidebar.controller.tapHeader(sidebar.controller.sectionNamed("Unassigned"))
            tryVerify(() => !menu.visible)

            tap(header("All Tracks"))
            tryVerify(() => madeRows("All Tracks") > 5)
            const rows = shown("trackRow:All Tracks:")
            verify(rows.indexOf(dragged) >= 0 && rows.indexOf(withMenu) >= 0, "the closed group's rows were not shown again")
            for (const r of rows) verify(!r.isDragging, r.objectName + " kept the drag tint")
        }
    }

    PatientTestCase {
        name: "ScrollingText"
        when: windowShown

        function test_textThatFitsStandsStillWiderTextScrollsAndWidthChangesAreFollowed() {
            const holder = createTemporaryObject(marqueeComponent, root)
            const m = holder.marquee
            m.text = ""
            verify(!m.scrolling)
            m.text = "Short"
            verify(!m.scrolling)
            verify(!findChild(m, "marqueeSecond").visible)

            m.text = "A title far too long for the two hundred points it is offered"
            verify(m.textWidth > 200)
            verify(m.scrolling)
            verify(findChild(m, "marqueeSecond").visible)
            // One cycle moves one copy and the gap, at 40 points a second.
            const cycle = m.textWidth + 50
            tryVerify(() => m.offset < 0 && m.offset >= -cycle)

            // The container grows past the text: still again, back at the start.
            holder.width = m.textWidth + 10
            verify(!m.scrolling)
            compare(m.offset, 0)
            // Exactly as wide as the text still counts as fitting.
            holder.width = m.textWidth
            verify(!m.scrolling)
            holder.width = m.textWidth - 1
            verify(m.scrolling)
        }
    }
}
