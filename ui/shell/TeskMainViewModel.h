// The main window's state and handlers (one per main window, GUI thread). The QML view only lays
// this out: it reads the state, opens the dialogs and sheets the state asks for and calls the
// handlers. The files by role:
//   TeskMainViewModel.cpp   state, appearance, library synchronisation, engine-setting mirrors
//   TrackActions.cpp        play choice, delete, genre change, playlists, rename, re-analysis
//   ImportFlow.cpp          file and folder dialogs, the import-to-playlist flow, folder import
// The engine, the store and the playlist manager are the window's for its whole life; the library
// manager is made at the first appearance. Remote-command and discovery handlers attach to the
// same state through the engine and the public operations here.
#pragma once

#include "engine/EngineTypes.h"
#include "library/LibraryManager.h"
#include "library/ModelStore.h"
#include "library/TrackListingCache.h"
#include "platform/MainThread.h"
#include "ui/deck/DJSettingsController.h"
#include "ui/deck/FilterPadController.h"
#include "ui/deck/MasterVolumeController.h"
#include "ui/deck/MixRecordingController.h"
#include "ui/deck/NowPlayingController.h"
#include "ui/deck/UpNextQueueModel.h"
#include "ui/library/sheets/GenreSheetModel.h"
#include "ui/shell/LibraryModels.h"

#include <QHash>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QUrl>
#include <QtQml/qqmlregistration.h>

#include <atomic>
#include <functional>
#include <memory>
#include <optional>

namespace ryvo {

class CustomGenreManager;
class DJEngine;
struct LibraryIdsEdit;
struct LibraryRead;
class SidebarLibrary;
struct LibrarySnapshot;
class DiscoveryActions;
class DiscoveryManager;
class DiscoveryViewModel;
class PlaylistManager;
class RemoteCommandHandlers;

class TeskMainViewModel : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("The application makes the main window's state")

    Q_PROPERTY(ryvo::TrackListModel* upNext READ upNextModel CONSTANT)
    Q_PROPERTY(ryvo::PlaylistListModel* playlists READ playlistsModel CONSTANT)
    // The deck and mixer views' controllers.
    Q_PROPERTY(ryvo::NowPlayingController* nowPlaying READ nowPlaying CONSTANT)
    Q_PROPERTY(ryvo::UpNextQueueModel* upNextQueue READ upNextQueue CONSTANT)
    Q_PROPERTY(ryvo::MasterVolumeController* masterVolume READ masterVolume CONSTANT)
    Q_PROPERTY(ryvo::FilterPadController* filterPad READ filterPad CONSTANT)
    Q_PROPERTY(ryvo::DJSettingsController* djSettings READ djSettings CONSTANT)
    Q_PROPERTY(ryvo::MixRecordingController* recording READ recording CONSTANT)
    Q_PROPERTY(bool hasAppeared READ hasAppeared NOTIFY stateChanged)
    Q_PROPERTY(SidebarMode sidebarMode READ sidebarMode NOTIFY stateChanged)
    Q_PROPERTY(QString selectedPlaylistID READ selectedPlaylistID WRITE setSelectedPlaylistID NOTIFY stateChanged)
    Q_PROPERTY(QString selectedPlaylistName READ selectedPlaylistName NOTIFY stateChanged)
    Q_PROPERTY(ryvo::engine::MixingMode mixingMode READ mixingMode NOTIFY stateChanged)
    Q_PROPERTY(ryvo::engine::TransitionTiming transitionSpeed READ transitionSpeed NOTIFY stateChanged)
    Q_PROPERTY(ryvo::engine::MixingIntensity mixingIntensity READ mixingIntensity NOTIFY stateChanged)
    Q_PROPERTY(ImporterType activeImporter READ activeImporter NOTIFY stateChanged)
    Q_PROPERTY(bool showingPlayAlert READ showingPlayAlert NOTIFY stateChanged)
    Q_PROPERTY(QString playAlertMessage READ playAlertMessage NOTIFY stateChanged)
    Q_PROPERTY(bool showingPlaylistSelector READ showingPlaylistSelector NOTIFY stateChanged)
    Q_PROPERTY(int playlistSelectorTrackCount READ playlistSelectorTrackCount NOTIFY stateChanged)
    Q_PROPERTY(bool showingGenrePicker READ showingGenrePicker NOTIFY stateChanged)
    Q_PROPERTY(QString genreTrackTitle READ genreTrackTitle NOTIFY stateChanged)
    Q_PROPERTY(QString genreTrackArtist READ genreTrackArtist NOTIFY stateChanged)
    // "image://artwork/<id>" when the track has a cover, else empty.
    Q_PROPERTY(QString genreTrackArtwork READ genreTrackArtwork NOTIFY stateChanged)
    // The one-track genre sheet's values (picked genre, custom panel and text), the window's own.
    Q_PROPERTY(ryvo::GenreSheetModel* genrePicker READ genrePicker CONSTANT)
    Q_PROPERTY(QObject* genreManager READ genreManagerObject CONSTANT)
    Q_PROPERTY(bool showingBulkGenreChange READ showingBulkGenreChange NOTIFY stateChanged)
    Q_PROPERTY(int bulkGenreTrackCount READ bulkGenreTrackCount NOTIFY stateChanged)
    Q_PROPERTY(QString selectedGenreOption READ selectedGenreOption WRITE setSelectedGenreOption NOTIFY stateChanged)
    Q_PROPERTY(QString customGenreInput READ customGenreInput WRITE setCustomGenreInput NOTIFY stateChanged)
    Q_PROPERTY(bool showingCustomGenreField READ showingCustomGenreField WRITE setShowingCustomGenreField NOTIFY stateChanged)
    Q_PROPERTY(bool showingRenameSheet READ showingRenameSheet NOTIFY stateChanged)
    Q_PROPERTY(QString renameTitle READ renameTitle WRITE setRenameTitle NOTIFY stateChanged)
    Q_PROPERTY(QString renameArtist READ renameArtist WRITE setRenameArtist NOTIFY stateChanged)
    Q_PROPERTY(bool canSaveRename READ canSaveRename NOTIFY stateChanged)
    Q_PROPERTY(bool showingImportPlaylistFlow READ showingImportPlaylistFlow NOTIFY stateChanged)
    Q_PROPERTY(ImportFlowStep importFlowStep READ importFlowStep NOTIFY stateChanged)
    Q_PROPERTY(int pendingImportCount READ pendingImportCount NOTIFY stateChanged)
    Q_PROPERTY(QString newPlaylistName READ newPlaylistName WRITE setNewPlaylistName NOTIFY stateChanged)
    Q_PROPERTY(bool djMode READ djMode NOTIFY djModeChanged)
    Q_PROPERTY(QString message READ message NOTIFY messageChanged)
    // The engine's published playback state, as the deck views show it.
    Q_PROPERTY(QString nowPlayingTitle READ nowPlayingTitle NOTIFY nowPlayingChanged)
    Q_PROPERTY(QString nowPlayingArtist READ nowPlayingArtist NOTIFY nowPlayingChanged)
    Q_PROPERTY(bool isPlaying READ isPlaying NOTIFY nowPlayingChanged)
    Q_PROPERTY(bool isTransitioning READ isTransitioning NOTIFY nowPlayingChanged)
    Q_PROPERTY(double position READ position NOTIFY positionChanged)
    Q_PROPERTY(double duration READ duration NOTIFY nowPlayingChanged)
    Q_PROPERTY(bool showExpansionBanner READ showExpansionBanner NOTIFY expansionBannerChanged)
    Q_PROPERTY(QString expansionMessage READ expansionMessage NOTIFY expansionBannerChanged)
    // The discovery browser's model while the sidebar is in its Discovery mode, else null.
    Q_PROPERTY(QObject* discoveryBrowser READ discoveryBrowser NOTIFY discoveryBrowserChanged)
public:
    enum class SidebarMode { library, discovery };
    Q_ENUM(SidebarMode)
    enum class ImporterType { none, files, folder };
    Q_ENUM(ImporterType)
    enum class ImportFlowStep { playlistSelection, newPlaylistInput };
    Q_ENUM(ImportFlowStep)

    using LibraryManagerFactory = std::function<std::unique_ptr<LibraryManager>()>;
    // Writes title and artist into an audio file's tags; false with a reason on failure. Runs on
    // a worker thread.
    using TagWriteFn = std::function<bool(const QString& path, const QString& title, const QString& artist, QString* error)>;
    // Makes the analyser of one re-analysis (GUI thread); the import's analyser by default.
    using AnalyzerFactory = std::function<AnalyzeTrackFn()>;

    // The engine and the store outlive the model. `makeLibraryManager` runs at the first appearance.
    TeskMainViewModel(DJEngine& engine, ModelContainer& container, LibraryManagerFactory makeLibraryManager,
                      QObject* parent = nullptr);
    ~TeskMainViewModel() override;

    DJEngine& engine() const { return m_engine; }
    ModelContext& context() const { return m_container.mainContext(); }
    PlaylistManager& playlistManager() { return *m_playlistManager; }
    LibraryManager* libraryManager() const { return m_libraryManager.get(); }
    TrackListModel* upNextModel() { return &m_upNextModel; }
    PlaylistListModel* playlistsModel() { return &m_playlistsModel; }
    NowPlayingController* nowPlaying() { return &m_nowPlaying; }
    UpNextQueueModel* upNextQueue() { return &m_upNextQueue; }
    MasterVolumeController* masterVolume() { return &m_masterVolume; }
    FilterPadController* filterPad() { return &m_filterPad; }
    DJSettingsController* djSettings() { return &m_djSettings; }
    MixRecordingController* recording() { return &m_recording; }
    // The library (ascending smartBPM). Reads every record:
    // for remote commands, tests and tools; the window itself reads only the rows on screen.
    QVector<TrackPtr> tracks() const;
    // The library's ids in the window's order (ascending smartBPM), as last read from the store.
    const QVector<QUuid>& libraryIds() const { return m_libraryIds; }
    // How the last read that changed libraryIds() changed them (worked out on the read's worker),
    // so the views edit their lists instead of going through the whole library; null when it is
    // not known (the first read, or one overtaken by a deletion here) and the lists start again.
    const LibraryIdsEdit* libraryEdit() const { return m_libraryEdit.get(); }
    // The sidebar's lists of libraryIds() and of the playlists as the last read began, made on the
    // read's worker (following the previous ones by the edit where it can); null before the first
    // read and after one overtaken by a deletion here. The sidebar takes them while they are of
    // the lists it shows (sharing them: they never change once made), so the GUI thread never goes
    // through the whole library for it.
    const std::shared_ptr<const SidebarLibrary>& sidebarLibrary() const { return m_sidebarLibrary; }
    // The window's playlists (ascending name).
    const QVector<PlaylistPtr>& playlists() const { return m_playlistsModel.playlists(); }
    // Seams for tests and tools; the defaults are TagLib and the import's analyser.
    void setTagWriter(TagWriteFn fn) { m_tagWriter = std::move(fn); }
    void setAnalyzerFactory(AnalyzerFactory fn) { m_makeAnalyzer = std::move(fn); }
    // How long the window, as it goes, waits for the library manager's work, library reads and tag
    // writes already running, all together (10 s unless set); what is still running then is logged
    // and left behind.
    void setQuitWaitLimit(double seconds) { m_quitWaitLimit = seconds; }
    // Runs `read` for a sidebar search on a worker, then `done` on the GUI thread unless `context`
    // went meanwhile. The reads run one after another on one store connection kept open between
    // them (opened by the first), so a search finds the pages the previous ones read still in the
    // connection's cache instead of opening a cold one; each still sees the store as it is when it
    // begins. The window waits for such reads as it goes (as for its own library reads), and one
    // not begun by then leaves the store alone.
    void readStoreForSearch(std::function<void(ModelContext&)> read, std::function<void()> done, QObject* context);
    // Library reads of the store still running on workers; it outlives the window, so the store's
    // owner can keep the store open while reads the window gave up waiting for still run.
    std::shared_ptr<const std::atomic<int>> storeReadsRunning() const { return m_libraryReadsRunning; }

    // ---- state ----
    bool hasAppeared() const { return m_hasAppeared; }
    SidebarMode sidebarMode() const { return m_sidebarMode; }
    QString selectedPlaylistID() const;
    void setSelectedPlaylistID(const QString& id);   // empty: "All Tracks"
    const PlaylistPtr& selectedPlaylist() const { return m_selectedPlaylist; }
    void setSelectedPlaylist(PlaylistPtr playlist);
    QString selectedPlaylistName() const { return m_selectedPlaylist ? m_selectedPlaylist->name() : QString(); }
    MixingMode mixingMode() const { return m_mixingMode; }
    TransitionTiming transitionSpeed() const { return m_transitionSpeed; }
    MixingIntensity mixingIntensity() const { return m_mixingIntensity; }
    ImporterType activeImporter() const { return m_activeImporter; }
    bool showingPlayAlert() const { return m_showingPlayAlert; }
    const TrackPtr& trackToLoad() const { return m_trackToLoad; }
    QString playAlertMessage() const;
    bool showingPlaylistSelector() const { return m_showingPlaylistSelector; }
    const TrackPtr& trackToAddToPlaylist() const { return m_trackToAddToPlaylist; }
    int playlistSelectorTrackCount() const;
    const TrackPtr& trackToEdit() const { return m_trackToEdit; }
    bool showingGenrePicker() const { return m_trackToEdit != nullptr; }
    QString genreTrackTitle() const { return m_trackToEdit ? m_trackToEdit->title() : QString(); }
    QString genreTrackArtist() const { return m_trackToEdit ? m_trackToEdit->artist() : QString(); }
    QString genreTrackArtwork() const;
    GenreSheetModel* genrePicker() { return &m_genrePicker; }
    QString selectedGenreOption() const { return m_genrePicker.selectedGenre(); }
    void setSelectedGenreOption(const QString& v) { m_genrePicker.setSelectedGenre(v); }
    QString customGenreInput() const { return m_genrePicker.customGenreInput(); }
    void setCustomGenreInput(const QString& v) { m_genrePicker.setCustomGenreInput(v); }
    bool showingCustomGenreField() const { return m_genrePicker.showingCustomField(); }
    void setShowingCustomGenreField(bool v) { m_genrePicker.setShowingCustomField(v); }
    // The user's genre list the sheets offer and extend: the shared one unless set (tests).
    CustomGenreManager& genreManager() const;
    void setGenreManager(CustomGenreManager* manager);
    QObject* genreManagerObject() const;
    bool showingBulkGenreChange() const { return m_showingBulkGenreChange; }
    int bulkGenreTrackCount() const { return int(m_bulkGenreTrackIds.size()); }
    const TrackPtr& trackToRename() const { return m_trackToRename; }
    bool showingRenameSheet() const { return m_showingRenameSheet; }
    QString renameTitle() const { return m_renameTitle; }
    void setRenameTitle(const QString& v) { set(m_renameTitle, v); }
    QString renameArtist() const { return m_renameArtist; }
    void setRenameArtist(const QString& v) { set(m_renameArtist, v); }
    // A title of nothing but spaces and tabs is no title; the artist may be empty.
    bool canSaveRename() const;
    bool showingImportPlaylistFlow() const { return m_showingImportPlaylistFlow; }
    ImportFlowStep importFlowStep() const { return m_importFlowStep; }
    const QList<QUrl>& pendingImportURLs() const { return m_pendingImportURLs; }
    int pendingImportCount() const { return int(m_pendingImportURLs.size()); }
    const PlaylistPtr& selectedImportPlaylist() const { return m_selectedImportPlaylist; }
    QString newPlaylistName() const { return m_newPlaylistName; }
    void setNewPlaylistName(const QString& v) { set(m_newPlaylistName, v); }
    bool djMode() const;
    // The last failure the user must see (a failed save, a failed tag write); empty when none.
    QString message() const { return m_message; }
    Q_INVOKABLE void dismissMessage();
    QString nowPlayingTitle() const;
    QString nowPlayingArtist() const;
    bool isPlaying() const;
    bool isTransitioning() const;
    double position() const;
    double duration() const;
    // Shown only while the engine has widened the heart-rate choice beyond the playlist and says so.
    bool showExpansionBanner() const;
    QString expansionMessage() const;

    // ---- the DJ settings panel's choices: written here, then handed to the engine ----
    // Choosing the mixing mode already chosen changes nothing (the engine would drop the next
    // track it has loaded); the speed and the style are handed on every time.
    Q_INVOKABLE void selectMixingMode(int mode);
    Q_INVOKABLE void selectTransitionSpeed(int speed);
    Q_INVOKABLE void selectMixingIntensity(int intensity);

    // ---- transport (the now-playing card and Up Next) ----
    Q_INVOKABLE void togglePlayPause();
    Q_INVOKABLE void stopPlayback();
    Q_INVOKABLE void triggerTransition();
    Q_INVOKABLE void seek(double seconds);
    Q_INVOKABLE void promoteToPlayNext(const QString& trackId);
    Q_INVOKABLE void skipQueueTrack(const QString& trackId);

    // ---- appearance and synchronisation ----
    // The view came on screen: library manager (first time), playlist manager, library, engine.
    Q_INVOKABLE void handleAppear();
    // The playlists as the store holds them now (by name).
    QVector<PlaylistPtr> fetchPlaylists() const;
    // Synchronisations so far: library changes of members or order handed to the engine, each
    // regenerating Up Next.
    int syncCount() const { return m_syncCount; }
    // The library is being read on a worker for the views and the engine.
    bool isReadingLibrary() const { return m_libraryReading; }
    // Reads the library and its playlists again on the worker (once more after a read running),
    // so that libraryChanged() follows with lists made of them as they are now.
    void readLibraryAgain() { readLibrary(); }
    // A new order of the library (analyses landing during an import) waits for the import to end.
    bool isSynchronisationDeferred() const { return m_syncDeferred; }
    Q_INVOKABLE void selectSidebarMode(SidebarMode mode);

    // ---- discovery (DiscoveryMode.cpp) ----
    // The catalogue the window browses and downloads from: the shared one unless set (tests).
    DiscoveryManager& discoveryManager();
    void setDiscoveryManager(DiscoveryManager* manager);
    DiscoveryActions& discoveryActions();
    // Made anew each time the sidebar enters the Discovery mode, so the browser's search and
    // filter panel start empty; dropped when it returns to the Library.
    QObject* discoveryBrowser() const;
    DiscoveryViewModel* discoveryBrowserModel() const { return m_discoveryBrowser; }

    // ---- track actions ----
    // A track of the library or of Up Next by its id text; none when there is no such track.
    TrackPtr trackWithId(const QString& id) const;
    // The artwork bytes of a track the views show (library, Up Next, the engine's decks).
    QByteArray artworkOf(const QString& id) const;
    void handleTrackSelection(const TrackPtr& track);
    Q_INVOKABLE void handleTrackSelection(const QString& trackId) { handleTrackSelection(trackWithId(trackId)); }
    Q_INVOKABLE void cancelPlayAlert();
    Q_INVOKABLE void queueNextFromAlert();
    Q_INVOKABLE void playNowFromAlert();
    // Loads the track from its start and plays it.
    void playSelectedTrack(const TrackPtr& track);
    void showAddToPlaylist(const TrackPtr& track);
    Q_INVOKABLE void showAddToPlaylist(const QString& trackId) { showAddToPlaylist(trackWithId(trackId)); }
    void addTrackToPlaylist(const PlaylistPtr& playlist);
    Q_INVOKABLE void addTrackToPlaylist(const QString& playlistId);
    Q_INVOKABLE void cancelAddToPlaylist();
    // The playlist sheet for several tracks (a selection); the count shown is that of the ids.
    Q_INVOKABLE void showAddTracksToPlaylist(const QStringList& trackIds);
    // Adds the library's tracks among `trackIds` (in library order) to the playlist and reports
    // them only once saved; false (with a message) when the playlist or the save is missing.
    Q_INVOKABLE bool addTracksToPlaylist(const QStringList& trackIds, const QString& playlistId);
    void showGenrePicker(const TrackPtr& track);
    Q_INVOKABLE void showGenrePicker(const QString& trackId) { showGenrePicker(trackWithId(trackId)); }
    Q_INVOKABLE void saveGenreChange(const QString& genre);
    Q_INVOKABLE void cancelGenreChange();
    void changeGenreForTracks(const QVector<TrackPtr>& tracks, const QString& genre);
    // The same for the library's tracks among `trackIds`, in library order.
    Q_INVOKABLE void changeGenreForTracks(const QStringList& trackIds, const QString& genre);
    // The genre sheet for several tracks (a selection), fresh at each presentation.
    Q_INVOKABLE void showBulkGenreChange(const QStringList& trackIds);
    Q_INVOKABLE void applyBulkGenreChange(const QString& genre);
    Q_INVOKABLE void cancelBulkGenreChange();
    void showRenameSheet(const TrackPtr& track);
    Q_INVOKABLE void showRenameSheet(const QString& trackId) { showRenameSheet(trackWithId(trackId)); }
    Q_INVOKABLE void saveRename();
    Q_INVOKABLE void cancelRename();
    void removeFromSelectedPlaylist(const TrackPtr& track);
    Q_INVOKABLE void removeFromSelectedPlaylist(const QString& trackId) { removeFromSelectedPlaylist(trackWithId(trackId)); }
    void deleteTrack(const TrackPtr& track);
    Q_INVOKABLE void deleteTrack(const QString& trackId) { deleteTrack(trackWithId(trackId)); }
    void reanalyzeTrack(const TrackPtr& track);
    Q_INVOKABLE void reanalyzeTrack(const QString& trackId) { reanalyzeTrack(trackWithId(trackId)); }
    Q_INVOKABLE void cleanupLibrary();
    // Deletes a playlist; when the engine mixes from it or the window browses it, both fall back
    // to all tracks first. False when the deletion could not be saved.
    bool deletePlaylist(const PlaylistPtr& playlist);
    // Running or waiting for its turn.
    bool isReanalyzing(const QUuid& id) const;
    int reanalysesRunning() const { return int(m_reanalyses.size()); }
    int tagWritesInFlight() const { return m_tagWritesInFlight; }

    // ---- imports ----
    Q_INVOKABLE void openFileImporter();
    Q_INVOKABLE void openFolderImporter();
    // The dialog closed (chosen or not): the importer is cleared 0.1 s later.
    Q_INVOKABLE void importerDismissed();
    // What the dialog returned, read with the importer open at that moment.
    Q_INVOKABLE void handleImporterResult(const QList<QUrl>& urls);
    Q_INVOKABLE void handleImporterError(const QString& error);
    void beginImportPlaylistFlow(const QList<QUrl>& urls);
    Q_INVOKABLE void importWithoutPlaylist();
    void importIntoExistingPlaylist(const PlaylistPtr& playlist);
    Q_INVOKABLE void importIntoExistingPlaylist(const QString& playlistId);
    Q_INVOKABLE void startNewPlaylistInput();
    Q_INVOKABLE void cancelImportFlow();
    Q_INVOKABLE void createPlaylistAndImport(const QString& name);
    Q_INVOKABLE void cancelNewPlaylistInput();
    Q_INVOKABLE void backToPlaylistSelection();
    Q_INVOKABLE void handleFolderImport(const QUrl& folder);
    Q_INVOKABLE void importDroppedFiles(const QList<QUrl>& urls);
    // The developer option: folders as folder imports, files through the import flow's
    // "No Playlist" choice.
    void importPaths(const QStringList& paths);
    bool folderImportsRunning() const { return m_folderScans > 0; }

    // The trimmed playlist name the name sheet may save, empty when it may not.
    Q_INVOKABLE static QString trimmedPlaylistName(const QString& name);

Q_SIGNALS:
    void stateChanged();
    // A dialog of this kind was asked for: the window opens it once per request, never again
    // because some other state changed while the request was still marked active.
    void importerRequested(ImporterType importer);
    void djModeChanged();
    void messageChanged();
    void nowPlayingChanged();
    void positionChanged();
    void expansionBannerChanged();
    // A folder import's walk ended (for tools and tests).
    void folderImportFinished();
    void discoveryBrowserChanged();
    // The library was read again after a store change (members, order, fields or playlists).
    void libraryChanged();
    // The playlist or genre sheet opened for several tracks closed: applied, or cancelled.
    void selectionSheetClosed(bool applied);

private:
    template <typename T>
    void set(T& field, T value) {
        if (field == value) return;
        field = std::move(value);
        Q_EMIT stateChanged();
    }
    // Saves the main context; on failure logs "❌ Could not save <what>: <error>", shows the
    // message and returns false (the context rolls back).
    bool save(const QString& what);
    void showMessage(const QString& text);
    void scheduleLibraryCheck();
    void checkLibrary();
    // Reads the library's ids and the engine's snapshot on a worker, then applies them here; a
    // change meanwhile reads again once this read is done. The worker also works out whether
    // the members or only their order changed, so the GUI thread only applies the answer.
    void readLibrary();
    void applyLibrary(std::shared_ptr<LibraryRead> read);
    void synchronise();
    void checkDeferredSynchronisation();
    void refreshUpNext();
    void reportLibrary();
    void logPlaylistSelectionChange(const PlaylistPtr& old, const PlaylistPtr& now);
    void finishNewPlaylistImport(const QString& name, const QList<QUrl>& files);
    void createFolderPlaylistAndImport(const QString& folderName, const QList<QUrl>& files);
    void importFiles(const QList<QUrl>& files, const std::optional<QUuid>& playlist);
    void applyReanalysisResult(const TrackPtr& track, const AnalysisResult& result);
    void handleReanalysisFailure(const TrackPtr& track, const QString& error);
    void startWaitingReanalyses();
    void releaseReanalysisHold(const QUuid& id);
    void abandonReanalyses();
    bool isDeleted(const TrackPtr& track) const;
    void writeMetadataToFile(const QUrl& url, const QString& title, const QString& artist);
    void startTagWrite(const QString& file);
    void later(double seconds, std::function<void()> step);
    void closePlayAlert();
    void closeAddToPlaylist();
    void closeBulkGenreChange();
    QVector<TrackPtr> libraryTracksAmong(const QStringList& trackIds) const;
    void setDiscoveryBrowserShown(bool shown);

    DJEngine& m_engine;
    ModelContainer& m_container;
    LibraryManagerFactory m_makeLibraryManager;
    std::unique_ptr<PlaylistManager> m_playlistManager;
    std::unique_ptr<LibraryManager> m_libraryManager;
    std::unique_ptr<RemoteCommandHandlers> m_remote;
    TagWriteFn m_tagWriter;
    AnalyzerFactory m_makeAnalyzer;
    TrackListModel m_upNextModel;
    PlaylistListModel m_playlistsModel;
    // The store context's playlistsVersion() and playlistListVersion() at the last look.
    quint64 m_playlistsVersion = 0, m_playlistListVersion = 0;
    NowPlayingController m_nowPlaying{m_engine};
    UpNextQueueModel m_upNextQueue{m_engine};
    MasterVolumeController m_masterVolume{m_engine};
    FilterPadController m_filterPad{m_engine};
    DJSettingsController m_djSettings;
    MixRecordingController m_recording{m_engine};

    bool m_hasAppeared = false;
    SidebarMode m_sidebarMode = SidebarMode::library;
    PlaylistPtr m_selectedPlaylist;
    MixingMode m_mixingMode = MixingMode::currentPlaylist;
    TransitionTiming m_transitionSpeed = TransitionTiming::extended;
    MixingIntensity m_mixingIntensity = MixingIntensity::djMix;
    ImporterType m_activeImporter = ImporterType::none;
    bool m_showingPlayAlert = false;
    TrackPtr m_trackToLoad;
    bool m_showingPlaylistSelector = false;
    TrackPtr m_trackToAddToPlaylist;
    QStringList m_tracksToAddToPlaylist;   // a selection's ids while the sheet is open for several
    bool m_addingSeveralToPlaylist = false;
    TrackPtr m_trackToEdit;
    CustomGenreManager* m_genreManager = nullptr;   // outlives the window
    GenreSheetModel m_genrePicker;
    bool m_showingBulkGenreChange = false;
    QStringList m_bulkGenreTrackIds;
    TrackPtr m_trackToRename;
    QString m_renameTitle, m_renameArtist;
    bool m_showingRenameSheet = false;
    bool m_showingImportPlaylistFlow = false;
    ImportFlowStep m_importFlowStep = ImportFlowStep::playlistSelection;
    QList<QUrl> m_pendingImportURLs;
    PlaylistPtr m_selectedImportPlaylist;
    QString m_newPlaylistName;
    QString m_message;
    // The import's failed analyses named by the message now shown (cleared when another replaces it).
    QList<std::pair<QString, QString>> m_failedAnalyses;
    QString m_failedAnalysesMessage;
    QStringList m_alreadyInLibrary;   // files named by the message about files already in the library
    QString m_alreadyInLibraryMessage;

    bool m_libraryCheckPending = false;
    bool m_libraryReading = false, m_libraryReadAgain = false;
    bool m_libraryApplied = false;    // the first read after the appearance sets the library up
    QVector<QUuid> m_libraryIds;      // the engine's library, in its order
    std::shared_ptr<const LibraryIdsEdit> m_libraryEdit;
    std::shared_ptr<const SidebarLibrary> m_sidebarLibrary;
    // Library reads still running on workers: the store they read must outlive them.
    std::shared_ptr<std::atomic<int>> m_libraryReadsRunning = std::make_shared<std::atomic<int>>(0);
    // Cleared as the window goes: reads not begun by then leave the store alone.
    std::shared_ptr<std::atomic<bool>> m_storeOpen = std::make_shared<std::atomic<bool>>(true);
    struct SearchConnection;
    std::shared_ptr<SearchConnection> m_searchConnection;
    // Listings read since the store last changed, for the watches' polls and the playlist reports.
    std::shared_ptr<TrackListingCache> m_listings = std::make_shared<TrackListingCache>();
    int m_syncCount = 0;
    bool m_syncDeferred = false, m_deferredCheckScheduled = false;
    QSet<QUuid> m_deleted;                            // deleted through this window
    QHash<QUuid, CancellationToken> m_reanalyses;     // running, one per track at a time
    struct WaitingReanalysis {
        TrackPtr track;
        QString path;
    };
    QList<WaitingReanalysis> m_waitingReanalyses;     // in the order asked for
    int m_tagWritesInFlight = 0;                      // running and waiting
    struct TagWrite {
        QString path, title, artist;
        std::shared_ptr<std::atomic<bool>> running = std::make_shared<std::atomic<bool>>(false);
    };
    // Per file, in the order asked for; the first one runs. A second rename of one file starts
    // only when the first has ended, so the file ends with the names the library has.
    QHash<QString, QList<TagWrite>> m_tagWrites;
    // Tag writes still running on workers: the window waits for them when it goes, so a quit never
    // cuts one off half-way (the copy would stay beside the user's file).
    std::shared_ptr<std::atomic<int>> m_tagWritesRunning = std::make_shared<std::atomic<int>>(0);
    int m_folderScans = 0;
    double m_quitWaitLimit = 10.0;

    DiscoveryManager* m_discoveryManager = nullptr;   // outlives the window
    // Children of this object, made when first needed.
    DiscoveryActions* m_discoveryActions = nullptr;
    DiscoveryViewModel* m_discoveryBrowser = nullptr;
};

} // namespace ryvo
