// The genre sheet of one track: the track (cover, title, artist), the genre grid with Custom, and
// Cancel / Save. Its values are the presenter's GenreSheetModel; Save hands on the genre that
// model resolved, Escape cancels and Return saves while the custom field is not being typed in.
// The sheet never closes itself.
import QtQuick
import QtQuick.Controls
import QtQuick.Layouts

Item {
    id: sheet
    objectName: "genrePickerSheet"
    property var sheetModel: null     // GenreSheetModel
    property string trackTitle
    property string trackArtist
    property string artworkSource     // empty: the placeholder
    signal save(string genre)
    signal cancel()

    implicitWidth: 500
    implicitHeight: 600

    Connections {
        target: sheet.sheetModel
        function onGenreChosen(genre) { sheet.save(genre) }
    }
    Shortcut { sequence: "Esc"; enabled: sheet.visible; onActivated: sheet.cancel() }
    Shortcut {
        sequences: ["Return", "Enter"]
        enabled: sheet.visible && !!sheet.sheetModel && sheet.sheetModel.canSave && !chooser.fieldHasFocus
        onActivated: sheet.sheetModel.save()
    }

    Rectangle { anchors.fill: parent; color: "#16121f"; radius: 12 }

    ColumnLayout {
        anchors.fill: parent
        spacing: 0

        SheetHeader { Layout.fillWidth: true; title: "Change Genre"; onClose: sheet.cancel() }
        Rectangle { Layout.fillWidth: true; height: 1; color: Qt.rgba(1, 1, 1, 0.12) }

        Rectangle {
            Layout.fillWidth: true
            implicitHeight: 50 + 32
            color: Qt.rgba(0.09, 0.07, 0.12, 0.5)
            RowLayout {
                anchors { fill: parent; margins: 16 }
                spacing: 12
                Item {
                    width: 50; height: 50
                    Rectangle {
                        anchors.fill: parent
                        radius: 6
                        color: Qt.rgba(0.5, 0.5, 0.5, 0.2)
                        visible: cover.status !== Image.Ready
                        Icon { anchors.centerIn: parent; name: "music.note"; size: 20; color: Theme.gray }
                    }
                    Image {
                        id: cover
                        objectName: "artwork"
                        anchors.fill: parent
                        source: sheet.artworkSource
                        sourceSize: Qt.size(100, 100)
                        fillMode: Image.PreserveAspectCrop
                        asynchronous: true
                        visible: status === Image.Ready
                    }
                }
                ColumnLayout {
                    Layout.fillWidth: true
                    spacing: 4
                    Text {
                        objectName: "trackTitle"
                        Layout.fillWidth: true
                        text: sheet.trackTitle
                        color: Theme.neonTextPrimary
                        font.pixelSize: 14; font.weight: Font.DemiBold
                        elide: Text.ElideRight; maximumLineCount: 1
                    }
                    Text {
                        Layout.fillWidth: true
                        text: sheet.trackArtist
                        color: Theme.neonTextSecondary
                        font.pixelSize: 12
                        elide: Text.ElideRight; maximumLineCount: 1
                    }
                }
            }
        }
        Rectangle { Layout.fillWidth: true; height: 1; color: Qt.rgba(1, 1, 1, 0.12) }

        GenreChooser {
            id: chooser
            Layout.fillWidth: true
            Layout.fillHeight: true
            sheetModel: sheet.sheetModel
        }

        Rectangle { Layout.fillWidth: true; height: 1; color: Qt.rgba(1, 1, 1, 0.12) }
        SheetFooter {
            Layout.fillWidth: true
            message: sheet.sheetModel ? sheet.sheetModel.message : ""
            acceptText: "Save"
            acceptEnabled: !!sheet.sheetModel && sheet.sheetModel.canSave
            onAccept: sheet.sheetModel.save()
            onCancel: sheet.cancel()
        }
    }
}
