// A library group's header: chevron, icon, name and track count. A tap opens or closes the group
// (and browses it); a playlist's header takes dropped tracks and has a menu to rename or delete
// the playlist. Its tint follows whether the sidebar wants the group open, not the chevron.
import QtQuick
import QtQuick.Controls
import Ryvo

Rectangle {
    id: header
    property string name
    property string icon
    property int trackCount: 0
    property bool expanded: false
    property bool highlighted: false
    property bool hasPlaylist: false
    // Dropped text for this group: true when it was taken.
    property var acceptDrop: function(text) { return false }
    property bool isDropTarget: false

    signal tapped()
    signal renameRequested()
    signal deleteRequested()

    implicitHeight: 30
    color: isDropTarget ? Theme.alpha(Theme.neonCyan, 0.3)
         : highlighted ? Theme.alpha(Theme.neonPurple, 0.1) : Theme.neonSurface

    Row {
        anchors { left: parent.left; leftMargin: 10; verticalCenter: parent.verticalCenter }
        spacing: 6
        Icon {
            objectName: "chevron"
            name: header.expanded ? "chevron.down" : "chevron.right"
            size: 10
            color: Theme.neonCyan
            width: 10
            anchors.verticalCenter: parent.verticalCenter
        }
        Icon { name: header.icon; size: 10; color: Theme.neonPurple; anchors.verticalCenter: parent.verticalCenter }
        Text {
            objectName: "sectionName"
            text: header.name
            width: Math.min(implicitWidth, header.width - 110)
            elide: Text.ElideRight
            font.pixelSize: 13; font.weight: Font.DemiBold
            color: Theme.neonTextPrimary
            anchors.verticalCenter: parent.verticalCenter
        }
    }
    Row {
        anchors { right: parent.right; rightMargin: 10; verticalCenter: parent.verticalCenter }
        spacing: 6
        Icon {
            objectName: "dropArrow"
            visible: header.isDropTarget
            name: "arrow.down.circle.fill"; size: 11; color: Theme.neonCyan
            anchors.verticalCenter: parent.verticalCenter
        }
        Text {
            objectName: "sectionCount"
            text: header.trackCount
            font.pixelSize: 11
            color: Theme.neonTextTertiary
            anchors.verticalCenter: parent.verticalCenter
        }
    }

    TapHandler {
        acceptedButtons: Qt.LeftButton
        onTapped: header.tapped()
    }
    TapHandler {
        acceptedButtons: Qt.RightButton
        enabled: header.hasPlaylist
        onTapped: {
            menuLoader.active = true
            menuLoader.item.popup()
        }
    }

    // Dragged text lights the header up (a drag of files passes on to the sidebar's import);
    // only a playlist's header takes the drop.
    DropArea {
        objectName: "headerDropArea"
        anchors.fill: parent
        function draggedText(drag) {
            // A drag from another application carries text; one from a row of ours its source.
            if (drag.hasText) return drag.text
            return drag.source && drag.source.dragText !== undefined ? drag.source.dragText : ""
        }
        onEntered: (drag) => {
            header.isDropTarget = !drag.hasUrls && draggedText(drag).length > 0
            drag.accepted = header.isDropTarget
        }
        onExited: header.isDropTarget = false
        onDropped: (drop) => {
            header.isDropTarget = false
            if (header.hasPlaylist && header.acceptDrop(draggedText(drop))) drop.accept(Qt.CopyAction)
            else drop.accepted = false
        }
    }

    // The menu is made the first time it is asked for: the sidebar shows a header for every
    // playlist, and a menu built up front for each was most of a header's objects.
    Loader {
        id: menuLoader
        active: false
        sourceComponent: Menu {
            objectName: "playlistMenu"
            SymbolMenuItem { text: "Rename Playlist"; symbol: "pencil"; onTriggered: header.renameRequested() }
            MenuSeparator {}
            SymbolMenuItem { text: "Delete Playlist"; symbol: "trash"; destructive: true; onTriggered: header.deleteRequested() }
        }
    }
}
