// The rename sheet: a track's title and artist, edited in place. It only reports edits, Save and
// Cancel; the presenter holds the two strings and says whether Save may be pressed (a title of
// nothing but spaces and tabs may not). Ctrl+Return saves, Ctrl+Escape cancels.
import QtQuick
import QtQuick.Controls
import QtQuick.Layouts

Item {
    id: sheet
    objectName: "renameTrackSheet"
    property string title
    property string artist
    property bool canSave: true
    signal titleEdited(string text)
    signal artistEdited(string text)
    signal save()
    signal cancel()

    implicitWidth: 400
    implicitHeight: 250

    Shortcut { sequence: "Ctrl+Esc"; enabled: sheet.visible; onActivated: sheet.cancel() }
    Shortcut { sequences: ["Ctrl+Return", "Ctrl+Enter"]; enabled: sheet.visible && sheet.canSave; onActivated: sheet.save() }

    ColumnLayout {
        anchors { fill: parent; margins: 16 }
        spacing: 16

        RowLayout {
            Layout.fillWidth: true
            Layout.bottomMargin: 4
            Text { text: "Rename Track"; color: Theme.neonTextPrimary; font.pixelSize: 15; font.weight: Font.DemiBold }
            Item { Layout.fillWidth: true }
            AbstractButton {
                objectName: "closeButton"
                implicitWidth: 22; implicitHeight: 22
                onClicked: sheet.cancel()
                contentItem: Icon { name: "xmark.circle.fill"; size: 20; color: Theme.neonTextSecondary }
            }
        }

        ColumnLayout {
            Layout.fillWidth: true
            spacing: 8
            Text { text: "Title"; color: Theme.neonTextSecondary; font.pixelSize: 12 }
            TextField {
                objectName: "titleField"
                Layout.fillWidth: true
                placeholderText: "Track title"
                text: sheet.title
                onTextEdited: sheet.titleEdited(text)
            }
        }

        ColumnLayout {
            Layout.fillWidth: true
            spacing: 8
            Text { text: "Artist"; color: Theme.neonTextSecondary; font.pixelSize: 12 }
            TextField {
                objectName: "artistField"
                Layout.fillWidth: true
                placeholderText: "Artist name"
                text: sheet.artist
                onTextEdited: sheet.artistEdited(text)
            }
        }

        Item { Layout.fillHeight: true }

        RowLayout {
            Layout.fillWidth: true
            Button { objectName: "cancelButton"; text: "Cancel"; onClicked: sheet.cancel() }
            Item { Layout.fillWidth: true }
            Button {
                objectName: "saveButton"
                text: "Save"
                highlighted: true
                enabled: sheet.canSave
                onClicked: sheet.save()
            }
        }
    }
}
