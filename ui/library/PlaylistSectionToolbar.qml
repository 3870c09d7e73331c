// An open group's strip in multi-select mode: how many of its own tracks are selected and the
// actions on them: add to a playlist, change genre, remove from this playlist, select or
// deselect all of the group's tracks.
import QtQuick
import QtQuick.Controls
import Ryvo

Item {
    id: toolbar
    property int selectedCount: 0
    property bool canRemove: false

    signal addToPlaylist()
    signal changeGenre()
    signal removeFromPlaylist()
    signal selectAll()
    signal deselectAll()

    implicitHeight: 40

    Rectangle {
        anchors { fill: parent; leftMargin: 12; rightMargin: 12; topMargin: 3; bottomMargin: 3 }
        radius: 6
        color: Theme.alpha(Theme.neonSurface, 0.5)

        Text {
            objectName: "sectionSelectedCount"
            anchors { left: parent.left; leftMargin: 12; verticalCenter: parent.verticalCenter }
            text: toolbar.selectedCount + " selected"
            font.pixelSize: 10
            color: Theme.neonTextSecondary
        }
        Row {
            anchors { right: parent.right; rightMargin: 6; verticalCenter: parent.verticalCenter }
            spacing: 0
            ToolIcon { objectName: "sectionAddToPlaylist"; glyph: "music.note.list"; tint: Theme.neonCyan; tip: "Add to Playlist"; onClicked: toolbar.addToPlaylist() }
            ToolIcon { objectName: "sectionChangeGenre"; glyph: "tag"; tint: Theme.neonPurple; tip: "Change Genre"; onClicked: toolbar.changeGenre() }
            ToolIcon {
                objectName: "sectionRemove"
                visible: toolbar.canRemove && toolbar.selectedCount > 0
                glyph: "minus.circle"; tint: Theme.neonPink; tip: "Remove from Playlist"
                onClicked: toolbar.removeFromPlaylist()
            }
            Rectangle { width: 1; height: 20; color: Theme.alpha(Theme.neonTextSecondary, 0.3); anchors.verticalCenter: parent.verticalCenter }
            ToolIcon { objectName: "sectionSelectAll"; glyph: "checkmark.circle"; tint: Theme.neonCyan; tip: "Select All"; onClicked: toolbar.selectAll() }
            ToolIcon { objectName: "sectionDeselectAll"; glyph: "xmark.circle"; tint: Theme.neonTextSecondary; tip: "Deselect All"; onClicked: toolbar.deselectAll() }
        }
    }

    component ToolIcon: AbstractButton {
        id: button
        property string glyph
        property color tint
        property string tip
        width: 28; height: 28
        hoverEnabled: true
        ToolTip.visible: hovered && tip.length > 0
        ToolTip.text: tip
        contentItem: Icon { name: button.glyph; size: 14; color: button.tint }
        background: null
    }
}
