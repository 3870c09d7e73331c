// One track of a library group: the selection circle in multi-select mode, a 32-point cover,
// the title (with a spinner while the track is analysed) and tempo • key • meter. A tap chooses
// it, a drag carries its id as text, the context menu holds the track's actions (none in
// multi-select mode). While analysed the row is dimmed and ignores taps; drag and menu stay.
import QtQuick
import QtQuick.Controls
import Ryvo

Item {
    id: row
    property string trackId
    property string title
    property string tempoText
    property string keyText
    property string meterText
    property bool isAnalyzing: false
    property bool selectionMode: false
    property bool isSelected: false
    property string artwork
    property bool showRemoveFromPlaylist: false
    // Drags leave the application (onto a text field, another window) unless set internal.
    property int dragType: Drag.Automatic
    // Set when a drag of this row begins; cleared only when the row appears again.
    property bool isDragging: false
    // What a drop of this row carries.
    readonly property string dragText: LibraryDrops.trackDragText(trackId)

    signal tapped()
    signal addToPlaylist()
    signal rename()
    signal changeGenre()
    signal reanalyze()
    signal removeFromPlaylist()
    signal deleteRequested()

    implicitHeight: 42
    Component.onCompleted: isDragging = false
    // A search may show another track on this row: it starts as a new row would.
    onTrackIdChanged: resetTransientState()

    Rectangle {
        objectName: "rowTint"
        anchors.fill: parent
        color: row.selectionMode && row.isSelected ? Theme.alpha(Theme.neonCyan, 0.2)
             : row.isDragging ? Theme.alpha(Theme.neonCyan, 0.1) : "transparent"
    }

    Row {
        id: content
        anchors { left: parent.left; right: parent.right; verticalCenter: parent.verticalCenter; leftMargin: 16; rightMargin: 16 }
        spacing: 8

        Icon {
            objectName: "selectionCircle"
            visible: row.selectionMode
            name: row.isSelected ? "checkmark.circle.fill" : "circle"
            color: row.isSelected ? Theme.blue : Theme.gray
            size: 18
            anchors.verticalCenter: parent.verticalCenter
        }

        Item {
            width: 32; height: 32
            anchors.verticalCenter: parent.verticalCenter
            opacity: row.isAnalyzing ? 0.4 : 1
            Rectangle {
                anchors.fill: parent
                radius: 4
                color: Theme.alpha(Theme.gray, 0.2)
                visible: cover.status !== Image.Ready
                Icon { anchors.centerIn: parent; name: "music.note"; size: 12; color: Theme.gray }
            }
            Image {
                id: cover
                objectName: "cover"
                anchors.fill: parent
                source: row.artwork
                sourceSize: Qt.size(64, 64)
                fillMode: Image.PreserveAspectCrop
                asynchronous: true
                cache: true
                visible: status === Image.Ready
                layer.enabled: status === Image.Ready
            }
        }

        Column {
            anchors.verticalCenter: parent.verticalCenter
            width: content.width - x
            spacing: 2
            Row {
                width: parent.width
                spacing: 4
                Text {
                    objectName: "titleText"
                    width: Math.min(implicitWidth, parent.width - (spinner.visible ? 16 : 0))
                    text: row.title
                    elide: Text.ElideRight
                    maximumLineCount: 1
                    font.pixelSize: 12
                    color: row.isAnalyzing ? Theme.alpha(Theme.neonTextPrimary, 0.4) : Theme.neonTextPrimary
                }
                // Made only while the track is analysed: a spinner's spokes were most of the
                // items a row made, and rows are made whenever a search or a scroll needs more.
                Loader {
                    id: spinner
                    objectName: "analysisSpinner"
                    active: row.isAnalyzing
                    visible: active
                    width: 12; height: 12
                    anchors.verticalCenter: parent.verticalCenter
                    sourceComponent: Spinner {}
                }
            }
            Text {
                objectName: "figuresText"
                width: parent.width
                elide: Text.ElideRight
                text: row.tempoText + " • " + row.keyText + " • " + row.meterText
                font.pixelSize: 10
                color: row.isAnalyzing ? Theme.alpha(Theme.neonTextSecondary, 0.4) : Theme.neonTextSecondary
            }
        }
    }

    // The whole row is the hit area of the tap, the drag and the menu.
    TapHandler {
        acceptedButtons: Qt.LeftButton
        enabled: !row.isAnalyzing
        onTapped: row.tapped()
    }
    TapHandler {
        acceptedButtons: Qt.RightButton
        enabled: !row.selectionMode
        onTapped: row.openMenu()
    }
    // The drag moves an invisible stand-in, so the row stays in place; the platform draws the
    // drag of a drag that leaves the window.
    Item {
        id: dragProxy
        width: 1; height: 1
        Drag.dragType: row.dragType
        Drag.source: row
        Drag.supportedActions: Qt.CopyAction
        Drag.mimeData: ({ "text/plain": row.dragText })
    }
    DragHandler {
        id: drag
        target: dragProxy
        snapMode: DragHandler.NoSnap
        // A drag that starts on a row moves the track, not the list.
        grabPermissions: PointerHandler.CanTakeOverFromAnything
        onActiveChanged: {
            if (active) {
                row.isDragging = true
                // The drag's point is the pointer's, wherever on the row it was pressed.
                dragProxy.Drag.hotSpot = centroid.pressPosition
                dragProxy.Drag.active = true
                return
            }
            // A drag inside the window ends in a drop here; the platform's own drop is its own.
            if (row.dragType === Drag.Internal) dragProxy.Drag.drop()
            dragProxy.Drag.active = false
            dragProxy.x = 0
            dragProxy.y = 0
        }
    }

    // The menu is made the first time it is asked for: rows are made by the thousand while the
    // list scrolls, and a menu built up front for each was most of what a row cost.
    Loader {
        id: menuLoader
        active: false
        sourceComponent: Menu {
            objectName: "trackMenu"
            SymbolMenuItem { text: "Add to Playlist"; symbol: "music.note.list"; onTriggered: row.addToPlaylist() }
            SymbolMenuItem { text: "Rename"; symbol: "pencil"; onTriggered: row.rename() }
            SymbolMenuItem { text: "Change Genre"; symbol: "tag"; onTriggered: row.changeGenre() }
            SymbolMenuItem { text: "Re-analyze"; symbol: "waveform.badge.magnifyingglass"; onTriggered: row.reanalyze() }
            SymbolMenuItem {
                text: "Remove from Playlist"
                symbol: "minus.circle"
                visible: row.showRemoveFromPlaylist
                height: visible ? implicitHeight : 0
                onTriggered: row.removeFromPlaylist()
            }
            MenuSeparator {}
            SymbolMenuItem { text: "Delete"; symbol: "trash"; destructive: true; onTriggered: row.deleteRequested() }
        }
    }

    function openMenu() {
        menuLoader.active = true
        menuLoader.item.popup()
    }

    // The list keeps rows it scrolls away and shows them again for other tracks: such a row
    // starts as a new one would, with no drag tint, no drag under way and no menu open.
    function resetTransientState() {
        if (menuLoader.item) menuLoader.item.close()
        isDragging = false
        dragProxy.Drag.active = false
        dragProxy.x = 0
        dragProxy.y = 0
    }
}
