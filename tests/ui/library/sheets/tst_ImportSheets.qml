// The import flow's two sheets: their counts, the playlist list shown only when there are
// playlists, and the name sheet's save rules and shortcuts.
import QtQuick
import QtTest
import Ryvo

Item {
    id: root
    width: 600
    height: 700

    ListModel { id: noPlaylists }
    ListModel {
        id: twoPlaylists
        ListElement { playlistId: "A"; name: "Warm-up"; trackCount: 0; trackCountText: "0 tracks" }
        ListElement { playlistId: "B"; name: "Peak"; trackCount: 1; trackCountText: "1 track" }
    }

    Component {
        id: choiceSheet
        PlaylistSelectionSheet {}
    }
    Component {
        id: nameSheet
        NewPlaylistInputSheet {}
    }

    TestCase {
        name: "ImportSheets"
        when: windowShown

        function test_choiceSheetCountsFiles_data() {
            return [{ tag: "one", count: 1, text: "You're importing 1 file" },
                    { tag: "none", count: 0, text: "You're importing 0 files" },
                    { tag: "many", count: 12, text: "You're importing 12 files" }]
        }
        function test_choiceSheetCountsFiles(data) {
            const sheet = createTemporaryObject(choiceSheet, root, { fileCount: data.count, playlists: noPlaylists })
            compare(findChild(sheet, "subtitle").text, data.text)
            compare(sheet.width, 500)
            // As tall as what it holds (the window test checks Cancel inside it with playlists):
            // with none listed, shorter than the fixed 580 it once had.
            verify(sheet.height > 300 && sheet.height < 580, "height " + sheet.height)
        }

        function test_choiceSheetReportsExactlyOneChoice() {
            const sheet = createTemporaryObject(choiceSheet, root, { fileCount: 2, playlists: twoPlaylists })
            verify(sheet.hasPlaylists)
            const none = signalSpyFor(sheet, "noPlaylistSelected")
            const fresh = signalSpyFor(sheet, "newPlaylistSelected")
            const cancel = signalSpyFor(sheet, "cancel")
            mouseClick(findChild(sheet, "noPlaylistOption"))
            compare(none.count, 1)
            compare(fresh.count, 0)
            mouseClick(findChild(sheet, "newPlaylistOption"))
            compare(fresh.count, 1)
            compare(none.count, 1)
            compare(cancel.count, 0)
        }

        function test_nameSheetSavesOnlyANonBlankName_data() {
            return [{ tag: "blank", name: "", trimmed: "", enabled: false },
                    { tag: "spaces", name: "   ", trimmed: "", enabled: false },
                    { tag: "padded", name: "  Friday  ", trimmed: "Friday", enabled: true }]
        }
        function test_nameSheetSavesOnlyANonBlankName(data) {
            const sheet = createTemporaryObject(nameSheet, root, { fileCount: 1, playlistName: data.name, trimmedName: data.trimmed })
            compare(findChild(sheet, "subtitle").text, "Name your playlist for 1 file")
            const create = findChild(sheet, "createButton")
            compare(create.enabled, data.enabled)
            const saves = signalSpyFor(sheet, "save")
            const backs = signalSpyFor(sheet, "back")
            sheet.forceActiveFocus()
            keyClick(Qt.Key_Return, Qt.ControlModifier)
            compare(saves.count, data.enabled ? 1 : 0)
            if (data.enabled) compare(saves.signalArguments[0][0], "Friday")
            keyClick(Qt.Key_Escape, Qt.ControlModifier)
            compare(backs.count, 1)
        }

        function test_returnInTheFieldNeitherSavesNorCloses() {
            const sheet = createTemporaryObject(nameSheet, root, { fileCount: 3, playlistName: "Set", trimmedName: "Set" })
            const saves = signalSpyFor(sheet, "save")
            const field = findChild(sheet, "playlistNameField")
            field.forceActiveFocus()
            keyClick(Qt.Key_Return)
            compare(saves.count, 0)
        }

        function signalSpyFor(target, signalName) {
            return createTemporaryObject(spyComponent, root, { target: target, signalName: signalName })
        }
        Component {
            id: spyComponent
            SignalSpy {}
        }
    }
}
