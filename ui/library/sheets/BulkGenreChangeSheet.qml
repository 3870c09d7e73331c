// The genre sheet for several tracks: how many, the genre grid with Custom (names may wrap, user
// genres carry a yellow star), and Cancel / Apply. Its values are its own and start empty at each
// presentation; Apply hands on the genre they resolve to. The sheet never closes itself.
import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Ryvo

Item {
    id: sheet
    objectName: "bulkGenreChangeSheet"
    property int trackCount: 0
    property var genreManager: null   // the shared genre list when not given
    readonly property alias sheetModel: state
    signal genreSelected(string genre)
    signal cancel()

    implicitWidth: 500
    implicitHeight: 600

    GenreSheetModel {
        id: state
        genreManager: sheet.genreManager
        onGenreChosen: (genre) => sheet.genreSelected(genre)
    }
    Shortcut { sequence: "Esc"; enabled: sheet.visible; onActivated: sheet.cancel() }
    Shortcut {
        sequences: ["Return", "Enter"]
        enabled: sheet.visible && state.canSave && !chooser.fieldHasFocus
        onActivated: state.save()
    }

    ColumnLayout {
        anchors.fill: parent
        spacing: 0

        SheetHeader { Layout.fillWidth: true; title: "Change Genre"; onClose: sheet.cancel() }
        Rectangle { Layout.fillWidth: true; height: 1; color: Qt.rgba(1, 1, 1, 0.12) }

        Text {
            objectName: "countLine"
            Layout.fillWidth: true
            Layout.margins: 16
            text: "Select a genre for " + sheet.trackCount + " track" + (sheet.trackCount === 1 ? "" : "s")
            color: Theme.neonTextSecondary
            font.pixelSize: 13
        }

        GenreChooser {
            id: chooser
            Layout.fillWidth: true
            Layout.fillHeight: true
            sheetModel: state
            wrapNames: true
            starColor: Theme.neonYellow
        }

        Rectangle { Layout.fillWidth: true; height: 1; color: Qt.rgba(1, 1, 1, 0.12) }
        SheetFooter {
            Layout.fillWidth: true
            message: state.message
            acceptText: "Apply to " + sheet.trackCount + " Track" + (sheet.trackCount === 1 ? "" : "s")
            acceptEnabled: state.canSave
            onAccept: state.save()
            onCancel: sheet.cancel()
        }
    }
}
