// The main window's state as the views read it, with plain values a test sets: the layout rules
// are checked without an engine or a store.
import QtQuick

QtObject {
    signal stateChanged()
    signal importerRequested(int importer)
    property ListModel tracks: ListModel {}
    property ListModel upNext: ListModel {}
    property ListModel playlists: ListModel {}
    property int sidebarMode: 0
    property string selectedPlaylistID: ""
    property string selectedPlaylistName: ""
    property int mixingMode: 0
    property int transitionSpeed: 3
    property int mixingIntensity: 1
    property int activeImporter: 0
    property bool showingPlayAlert: false
    property string playAlertMessage: ""
    property bool showingPlaylistSelector: false
    property bool showingGenrePicker: false
    property bool showingBulkGenreChange: false
    property string genreTrackTitle: ""
    property string selectedGenreOption: ""
    property bool showingRenameSheet: false
    property string renameTitle: ""
    property string renameArtist: ""
    property bool showingImportPlaylistFlow: false
    property int importFlowStep: 0
    property int pendingImportCount: 0
    property string newPlaylistName: ""
    property bool djMode: false
    property string message: ""
    property string nowPlayingTitle: ""
    property string nowPlayingArtist: ""
    property bool isPlaying: false
    property bool isTransitioning: false
    property real position: 0
    property real duration: 0
    property bool showExpansionBanner: false
    property string expansionMessage: ""
    function trimmedPlaylistName(name) { return name.trim() }
}
