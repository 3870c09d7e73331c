// Second page of the import flow: the new playlist's name. "Create & Import" stays disabled while
// the name is blank; Return in the field does nothing by itself.
import QtQuick
import QtQuick.Controls
import QtQuick.Layouts

Item {
    id: sheet
    objectName: "newPlaylistInputSheet"
    property int fileCount: 0
    property string playlistName: ""
    signal playlistNameEdited(string text)
    signal save(string name)
    signal cancel()
    signal back()

    implicitWidth: 450
    implicitHeight: layout.implicitHeight   // as tall as what it holds, the buttons inside it
    // The name with surrounding spaces and tabs removed, as the presenter's state trims it.
    property string trimmedName: playlistName

    function trySave() { if (sheet.trimmedName.length > 0) sheet.save(sheet.trimmedName) }

    Shortcut { sequence: "Ctrl+Esc"; onActivated: sheet.back() }
    Shortcut { sequence: "Ctrl+Return"; onActivated: sheet.trySave() }

    ColumnLayout {
        id: layout
        anchors.fill: parent
        spacing: 24
        ColumnLayout {
            Layout.alignment: Qt.AlignHCenter
            Layout.topMargin: 20
            spacing: 8
            Icon { Layout.alignment: Qt.AlignHCenter; name: "plus.circle.fill"; size: 48; color: Theme.neonCyan }
            Text { Layout.alignment: Qt.AlignHCenter; text: "Create New Playlist"; color: Theme.neonTextPrimary; font.pixelSize: 20; font.bold: true }
            Text {
                objectName: "subtitle"
                Layout.alignment: Qt.AlignHCenter
                text: "Name your playlist for " + sheet.fileCount + " file" + (sheet.fileCount === 1 ? "" : "s")
                color: Theme.neonTextSecondary; font.pixelSize: 13
            }
        }
        ColumnLayout {
            Layout.fillWidth: true; Layout.leftMargin: 40; Layout.rightMargin: 40
            spacing: 8
            Text { text: "Playlist Name"; color: Theme.neonTextPrimary; font.pixelSize: 14; font.weight: Font.DemiBold }
            TextField {
                objectName: "playlistNameField"
                Layout.fillWidth: true
                // The sheet asks for a name: typing goes straight into the field.
                focus: true
                Component.onCompleted: forceActiveFocus()
                implicitHeight: 40
                placeholderText: "e.g. Friday Night Set"
                text: sheet.playlistName
                onTextEdited: sheet.playlistNameEdited(text)
                Keys.onReturnPressed: (event) => event.accepted = true
                Keys.onEnterPressed: (event) => event.accepted = true
            }
            Text { text: "Choose a descriptive name for your playlist"; color: Theme.neonTextSecondary; font.pixelSize: 11 }
        }
        RowLayout {
            Layout.fillWidth: true; Layout.leftMargin: 40; Layout.rightMargin: 40; Layout.bottomMargin: 20
            spacing: 12
            Button { text: "Back"; onClicked: sheet.back() }
            Item { Layout.fillWidth: true }
            Button { text: "Cancel"; onClicked: sheet.cancel() }
            Button {
                objectName: "createButton"
                // "&&": a single ampersand would mark a mnemonic and show "Create _Import".
                text: "Create && Import"
                highlighted: true
                enabled: sheet.trimmedName.length > 0
                onClicked: sheet.trySave()
            }
        }
    }
}
