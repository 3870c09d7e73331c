// GUI thread only: the window's state, its appearance, the library synchronisation and the copies
// of the engine's mixing settings.
#include "ui/shell/TeskMainViewModel.h"

#include "engine/DJEngine.h"
#include "engine/LibrarySnapshot.h"
#include "library/AnalysisResult.h"
#include "library/FeatureFlags.h"
#include "library/PlaylistManager.h"
#include "library/import/TagWriter.h"
#include "platform/Clock.h"
#include "platform/Log.h"
#include "ui/library/SidebarGroups.h"
#include "ui/remote/RemoteCommandHandlers.h"

#include <algorithm>
#include <QDeadlineTimer>
#include <QFileInfo>
#include <QThread>

#include <deque>
#include <mutex>

namespace ryvo {

namespace {
constexpr double kDeferredSyncCheckSeconds = 0.5;
} // namespace

// The searches' store connection and the reads waiting for it, shared with the worker running
// them. At most one worker drains the queue at a time, so the connection is only ever used by
// one thread at once; each query ends its read transaction when it is done, so the next one
// sees every save made meanwhile.
struct TeskMainViewModel::SearchConnection {
    struct Read {
        std::function<void(ModelContext&)> read;
        std::function<void()> done;
        QPointer<QObject> context;
        bool bound = false;   // `done` is dropped once `context` went
    };
    std::mutex lock;
    std::deque<Read> waiting;
    bool draining = false;
    // Only the draining worker touches it, or the window once no read is left.
    std::unique_ptr<ModelContext> store;
};

TeskMainViewModel::TeskMainViewModel(DJEngine& engine, ModelContainer& container,
                                     LibraryManagerFactory makeLibraryManager, QObject* parent)
    : QObject(parent),
      m_engine(engine),
      m_container(container),
      m_makeLibraryManager(std::move(makeLibraryManager)),
      m_playlistManager(std::make_unique<PlaylistManager>()),
      m_djSettings(engine, FeatureFlags::shared(), nullptr),
      m_searchConnection(std::make_shared<SearchConnection>()) {
    m_tagWriter = [](const QString& path, const QString& title, const QString& artist, QString* error) {
        return writeTitleAndArtist(path, title, artist, error);
    };

    // The genre sheet's values are the window's state: a change shows like any other.
    connect(&m_genrePicker, &GenreSheetModel::valuesChanged, this, &TeskMainViewModel::stateChanged);

    // Every store change (ours, imports, analyses) is looked at once per event-loop turn.
    connect(&context(), &ModelContext::objectsDidChange, this, &TeskMainViewModel::scheduleLibraryCheck);
    // What the store held is known no longer.
    connect(&context(), &ModelContext::objectsDidChange, this, [cache = m_listings] { cache->storeChanged(); });
    // The playing track's record is one of the store's: an analysis that lands on it shows on the
    // now-playing card at once, not only with the next track.
    connect(&context(), &ModelContext::objectsDidChange, &m_nowPlaying, &NowPlayingController::recordsChanged);
    // So are Up Next's tracks: their rows show an analysis that lands, as the card does.
    connect(&context(), &ModelContext::objectsDidChange, &m_upNextQueue, &UpNextQueueModel::sync);

    // The engine's own changes of its mixing settings show in the settings panel, once the
    // window has pushed its choices into it.
    connect(&m_engine, &DJEngine::mixingModeChanged, this, [this] {
        if (m_hasAppeared) set(m_mixingMode, m_engine.mixingMode());
    });
    connect(&m_engine, &DJEngine::transitionTimingChanged, this, [this] {
        if (m_hasAppeared) set(m_transitionSpeed, m_engine.transitionTiming());
    });
    connect(&m_engine, &DJEngine::mixingIntensityChanged, this, [this] {
        if (m_hasAppeared) set(m_mixingIntensity, m_engine.mixingIntensity());
    });
    connect(&m_engine, &DJEngine::upcomingTracksChanged, this, &TeskMainViewModel::refreshUpNext);
    connect(&m_engine, &DJEngine::nextTrackChanged, this, &TeskMainViewModel::refreshUpNext);
    connect(&FeatureFlags::shared(), &FeatureFlags::djModeChanged, this, &TeskMainViewModel::djModeChanged);
    for (auto changed : {&DJEngine::currentTrackChanged, &DJEngine::isPlayingChanged, &DJEngine::isTransitioningChanged,
                         &DJEngine::durationChanged})
        connect(&m_engine, changed, this, &TeskMainViewModel::nowPlayingChanged);
    connect(&m_engine, &DJEngine::positionChanged, this, &TeskMainViewModel::positionChanged);
    connect(&m_engine, &DJEngine::biometricExpandedFromPlaylistChanged, this, &TeskMainViewModel::expansionBannerChanged);
    connect(&m_engine, &DJEngine::biometricExpandedMessageChanged, this, &TeskMainViewModel::expansionBannerChanged);

    // Voice and watch commands that need the library or the selection (a playlist, a genre).
    // They read the engine's compact snapshot of the library (the list's order, minus what this
    // window deleted since) and fetch only the record they play.
    m_remote = std::make_unique<RemoteCommandHandlers>(
        m_engine, RemoteCommandHandlers::Window{[this] { return tracks(); },
                                                [this]() -> const QVector<PlaylistPtr>& { return playlists(); },
                                                [this](const PlaylistPtr& p) { setSelectedPlaylist(p); },
                                                [this](MixingMode m) { set(m_mixingMode, m); },
                                                [this] { return m_engine.selection().library; },
                                                [this] { return m_deleted; },
                                                [this](const QUuid& id) -> TrackPtr {
                                                    return m_deleted.contains(id) ? nullptr : context().track(id);
                                                }});

    // The playlist report and the watches' status read their tracks' listings on a worker, from
    // the store the window's saves go to (a track deleted here is gone from it), through the
    // listings read since the store last changed.
    m_engine.setTrackListingReader([this, container = &m_container, running = m_libraryReadsRunning, open = m_storeOpen,
                                    cache = m_listings](const QVector<QUuid>& ids) -> std::optional<QVector<TrackListing>> {
        if (mainthread::isCurrent())
            return cache->listings(ids, [this](const QVector<QUuid>& missing) { return context().fetchTrackListings(missing); });
        ++*running;
        std::optional<QVector<TrackListing>> out = cache->listings(ids, [&](const QVector<QUuid>& missing) {
            std::optional<QVector<TrackListing>> read;
            if (open->load())
                if (auto context = container->newBackgroundContext()) read = context->fetchTrackListings(missing);
            return read;
        });
        --*running;
        return out;
    });
}

TeskMainViewModel::~TeskMainViewModel() {
    // Imports, analyses, library reads and tag writes already running are waited for, but all of
    // them within one bound: a file system that stopped answering must not hang the quit. What is
    // left is said (and the store's owner leaves the store open for it).
    const QDeadlineTimer deadline(qint64(m_quitWaitLimit * 1000));
    abandonReanalyses();
    // The cue-point cache file still being read is waited for within the same bound.
    m_engine.settleCuePointsCacheLoad(deadline);
    if (m_libraryManager) m_libraryManager->finish(deadline);
    m_libraryManager.reset();
    m_engine.setTrackListingReader({});
    m_storeOpen->store(false);
    while ((m_libraryReadsRunning->load() > 0 || m_tagWritesRunning->load() > 0) && !deadline.hasExpired())
        QThread::msleep(1);
    // With every read done, nothing uses the searches' connection any more; otherwise the last
    // read closes it, as the store is no longer open.
    if (const int reads = m_libraryReadsRunning->load(); reads == 0)
        m_searchConnection->store.reset();
    else
        logLine(QStringLiteral("⚠️ ") + QString::number(reads) +
                QStringLiteral(" library reads were still running as Ryvo quit; the library was left open for them"));
    for (const QList<TagWrite>& queue : std::as_const(m_tagWrites)) {
        for (qsizetype i = 0; i < queue.size(); ++i) {
            const QString name = QFileInfo(queue[i].path).fileName();
            if (i == 0 && queue[i].running && queue[i].running->load())
                logLine(QStringLiteral("⚠️ Metadata still being written to file as Ryvo quit: ") + name +
                        QStringLiteral(" (the file may keep its old title and artist)"));
            // Renames still waiting for their file are not written: the library keeps the new names.
            else if (i > 0)
                logLine(QStringLiteral("⚠️ Metadata not written to file: ") + name + QStringLiteral(" (Ryvo quit first)"));
        }
    }
}

void TeskMainViewModel::selectMixingMode(int mode) {
    const MixingMode m = mode == int(MixingMode::allPlaylists) ? MixingMode::allPlaylists : MixingMode::currentPlaylist;
    if (m == m_mixingMode && m == m_engine.mixingMode()) return;
    set(m_mixingMode, m);
    m_engine.setMixingMode(m);
}

void TeskMainViewModel::selectTransitionSpeed(int speed) {
    if (speed < int(TransitionTiming::quickMix) || speed > int(TransitionTiming::extended)) return;
    set(m_transitionSpeed, TransitionTiming(speed));
    m_engine.setTransitionSpeed(TransitionTiming(speed));
}

void TeskMainViewModel::selectMixingIntensity(int intensity) {
    const MixingIntensity i = intensity == int(MixingIntensity::intelligentCrossfade) ? MixingIntensity::intelligentCrossfade
                                                                                      : MixingIntensity::djMix;
    set(m_mixingIntensity, i);
    m_engine.setMixingIntensity(i);
}

QByteArray TeskMainViewModel::artworkOf(const QString& id) const {
    TrackPtr track = trackWithId(id);
    const QUuid uuid(id);
    for (const TrackPtr& t : {m_engine.currentTrack(), m_engine.nextTrack()})
        if (!track && t && t->id() == uuid) track = t;
    if (!track || !track->artworkData()) return {};
    return *track->artworkData();
}

bool TeskMainViewModel::djMode() const { return FeatureFlags::shared().djMode(); }

void TeskMainViewModel::dismissMessage() {
    if (m_message.isEmpty()) return;
    m_message.clear();
    Q_EMIT messageChanged();
}

void TeskMainViewModel::showMessage(const QString& text) {
    m_message = text;
    Q_EMIT messageChanged();
}

bool TeskMainViewModel::save(const QString& what) {
    QString error;
    if (context().save(&error)) return true;
    const QString line = QStringLiteral("Could not save ") + what + QStringLiteral(": ") + error;
    logLine(QStringLiteral("❌ ") + line);
    showMessage(line);
    return false;
}

void TeskMainViewModel::later(double seconds, std::function<void()> step) {
    QPointer<TeskMainViewModel> self(this);
    Clock::shared().after(seconds, [self, step = std::move(step)] {
        if (self) step();
    });
}

// ---- playback state ----

QString TeskMainViewModel::nowPlayingTitle() const { return m_engine.currentTrack() ? m_engine.currentTrack()->title() : QString(); }
QString TeskMainViewModel::nowPlayingArtist() const { return m_engine.currentTrack() ? m_engine.currentTrack()->artist() : QString(); }
bool TeskMainViewModel::isPlaying() const { return m_engine.isPlaying(); }
bool TeskMainViewModel::isTransitioning() const { return m_engine.isTransitioning(); }
double TeskMainViewModel::position() const { return m_engine.position(); }
double TeskMainViewModel::duration() const { return m_engine.duration(); }

bool TeskMainViewModel::showExpansionBanner() const {
    return m_engine.biometricExpandedFromPlaylist() && m_engine.biometricExpandedMessage().isValid() &&
           !m_engine.biometricExpandedMessage().isNull();
}

QString TeskMainViewModel::expansionMessage() const { return m_engine.biometricExpandedMessage().toString(); }

void TeskMainViewModel::togglePlayPause() { m_engine.togglePlayPause(); }
void TeskMainViewModel::stopPlayback() { m_engine.stop(); }
void TeskMainViewModel::triggerTransition() { m_engine.triggerTransition(); }
void TeskMainViewModel::seek(double seconds) { m_engine.seek(seconds); }

void TeskMainViewModel::promoteToPlayNext(const QString& trackId) {
    if (const TrackPtr t = trackWithId(trackId)) m_engine.promoteToPlayNext(t);
}

void TeskMainViewModel::skipQueueTrack(const QString& trackId) {
    if (const TrackPtr t = trackWithId(trackId)) m_engine.skipQueueTrack(t);
}

// ---- selection ----

QString TeskMainViewModel::selectedPlaylistID() const {
    return m_selectedPlaylist ? m_selectedPlaylist->id().toString(QUuid::WithoutBraces).toUpper() : QString();
}

void TeskMainViewModel::setSelectedPlaylistID(const QString& id) {
    PlaylistPtr found;
    if (!id.isEmpty()) {
        const QUuid uuid(id);
        for (const PlaylistPtr& p : playlists())
            if (p->id() == uuid) found = p;
    }
    setSelectedPlaylist(found);
}

void TeskMainViewModel::setSelectedPlaylist(PlaylistPtr playlist) {
    if (m_selectedPlaylist == playlist) return;
    const PlaylistPtr old = m_selectedPlaylist;
    m_selectedPlaylist = std::move(playlist);
    logPlaylistSelectionChange(old, m_selectedPlaylist);
    Q_EMIT stateChanged();
}

void TeskMainViewModel::logPlaylistSelectionChange(const PlaylistPtr& old, const PlaylistPtr& now) {
    const auto name = [](const PlaylistPtr& p) { return p ? p->name() : QStringLiteral("nil"); };
    logLine(QStringLiteral("🔄 selectedPlaylist changed from '") + name(old) + QStringLiteral("' to '") + name(now) +
            QStringLiteral("'"));
}

void TeskMainViewModel::selectSidebarMode(SidebarMode mode) {
    set(m_sidebarMode, mode);
    if (mode == SidebarMode::library) m_engine.setDiscoveryMode(false);
    setDiscoveryBrowserShown(mode == SidebarMode::discovery);
}

// ---- appearance ----

void TeskMainViewModel::handleAppear() {
    if (!m_libraryManager && m_makeLibraryManager) {
        m_libraryManager = m_makeLibraryManager();
        if (m_libraryManager) {
            m_libraryManager->setModelContainer(context());
            connect(m_libraryManager.get(), &LibraryManager::importFailed, this, [this](int count, const QString& error) {
                showMessage(QStringLiteral("Could not import %1 file%2: %3")
                                .arg(count)
                                .arg(count == 1 ? QString() : QStringLiteral("s"), error));
            });
            connect(m_libraryManager.get(), &LibraryManager::analysisSaveFailed, this,
                    [this](int unfinished, const QString& error) {
                        showMessage(QStringLiteral("Analysis results cannot be saved to the library: %1. "
                                                   "%2 track%3 stay unanalysed; free some disk space, and Ryvo "
                                                   "finishes them when it next starts.")
                                        .arg(error)
                                        .arg(unfinished)
                                        .arg(unfinished == 1 ? QString() : QStringLiteral("s")));
                    });
            // Every file whose analysis failed is named, with the reason, in one message.
            connect(m_libraryManager.get(), &LibraryManager::analysisFailed, this,
                    [this](const QString& filename, const QString& error) {
                        if (m_message != m_failedAnalysesMessage) m_failedAnalyses.clear();
                        m_failedAnalyses.append({filename, error});
                        m_failedAnalysesMessage = failedAnalysesText(m_failedAnalyses);
                        showMessage(m_failedAnalysesMessage);
                    });
            // Files an import left out as already in the library, all named in one message while
            // it shows (a folder's import comes in several batches).
            connect(m_libraryManager.get(), &LibraryManager::filesAlreadyInLibrary, this,
                    [this](const QStringList& filenames) {
                        if (m_message != m_alreadyInLibraryMessage) m_alreadyInLibrary.clear();
                        m_alreadyInLibrary.append(filenames);
                        m_alreadyInLibraryMessage = LibraryManager::alreadyInLibraryText(m_alreadyInLibrary);
                        showMessage(m_alreadyInLibraryMessage);
                    });
            // Tracks an earlier run left unanalysed (it ended, or its results could not be saved).
            m_libraryManager->resumeUnfinishedAnalyses();
        }
    }
    m_playlistManager->setModelContext(&context());
    logLine(QStringLiteral("🎵 PlaylistManager initialized"));

    m_playlistsVersion = context().playlistsVersion();
    m_playlistListVersion = context().playlistListVersion();
    m_playlistsModel.setPlaylists(fetchPlaylists());
    // The views and the engine's library follow once the worker has read them.
    m_libraryApplied = false;
    readLibrary();

    m_engine.setMixingMode(m_mixingMode);
    m_engine.setTransitionSpeed(m_transitionSpeed);
    m_engine.setMixingIntensity(m_mixingIntensity);
    m_engine.setCurrentPlaylist(m_selectedPlaylist);
    m_engine.resetQueueAndHistory();
    reportLibrary();
    set(m_hasAppeared, true);
}

QVector<TrackPtr> TeskMainViewModel::tracks() const {
    const std::vector<TrackPtr> all = context().tracks(m_libraryIds);
    return QVector<TrackPtr>(all.begin(), all.end());
}

QVector<PlaylistPtr> TeskMainViewModel::fetchPlaylists() const {
    const std::vector<PlaylistPtr> all = context().fetchPlaylists();
    return QVector<PlaylistPtr>(all.begin(), all.end());
}

// One look per event-loop turn however many changes arrived: an import of hundreds of files
// regenerates Up Next and reports the library once per batch, not once per file.
void TeskMainViewModel::scheduleLibraryCheck() {
    if (m_libraryCheckPending) return;
    m_libraryCheckPending = true;
    mainthread::post(
        [this] {
            m_libraryCheckPending = false;
            checkLibrary();
        },
        this);
}

void TeskMainViewModel::checkLibrary() {
    if (!m_hasAppeared) return;
    // Most changes are the tracks' (an import brings hundreds, each also joining the import's
    // playlist): the playlists are read again only when one came or went; the records held are
    // the context's own, already current, and only their order by name is looked at again.
    const quint64 playlistsVersion = context().playlistsVersion();
    if (playlistsVersion != m_playlistsVersion) {
        m_playlistsVersion = playlistsVersion;
        const quint64 listVersion = context().playlistListVersion();
        QVector<PlaylistPtr> playlists = this->playlists();
        std::stable_sort(playlists.begin(), playlists.end(), playlistNameBefore);
        // Names alike but for case stand in the store's order, which only a read knows.
        const bool alike = std::adjacent_find(playlists.cbegin(), playlists.cend(), [&](const PlaylistPtr& a, const PlaylistPtr& b) {
                               return !playlistNameBefore(a, b);
                           }) != playlists.cend();
        if (listVersion != m_playlistListVersion || alike) {
            m_playlistListVersion = listVersion;
            playlists = fetchPlaylists();
        }
        if (playlists != this->playlists()) {
            m_playlistsModel.setPlaylists(playlists);
            // A selected playlist that is gone is no longer selected.
            if (m_selectedPlaylist && !playlists.contains(m_selectedPlaylist)) setSelectedPlaylist(nullptr);
            m_remote->reportPlaylistsOnChange(playlists);
        } else {
            m_playlistsModel.setPlaylists(playlists);   // names and counts may have changed
        }
    }

    m_upNextModel.refresh();
    readLibrary();
}

// A library read: what the window had when it began, and what the worker read and worked out
// against it.
struct LibraryRead {
    QVector<QUuid> libraryBefore;     // the engine's library, in its order
    QSet<QUuid> deleted;              // tracks deleted through this window

    std::shared_ptr<const LibrarySnapshot> snapshot;
    QVector<QUuid> ids;               // the library without the tracks deleted here
    bool changed = false;             // ids differ from libraryBefore
    bool sameMembers = false;         // ... in order only
    bool edited = false;              // edit leads from libraryBefore to ids
    ListEdit edit;
    // The sidebar's lists: in, those of libraryBefore (if made); out, those of the library read
    // (libraryBefore itself while unchanged) and these playlists.
    QVector<SidebarPlaylist> playlists;
    std::shared_ptr<const SidebarLibrary> sidebar;

    void work(ModelContext& context) {
        snapshot = LibrarySnapshot::read(context);
        if (!snapshot) return;
        ids = snapshot->ids();
        // Tracks deleted here stay out of sight even while the store still lists them.
        if (!deleted.isEmpty()) ids.removeIf([&](const QUuid& id) { return deleted.contains(id); });
        changed = ids != libraryBefore;
        sameMembers = changed && ids.size() == libraryBefore.size() &&
                      QSet<QUuid>(ids.cbegin(), ids.cend()) == QSet<QUuid>(libraryBefore.cbegin(), libraryBefore.cend());
        // The views follow the change by this rather than by a pass over the whole library each.
        if (changed) {
            edit = listEdit(libraryBefore, ids);
            edited = true;
        }
        const QVector<QUuid>& listed = changed ? ids : libraryBefore;
        if (!sidebar || !sidebar->isOf(listed, playlists)) {
            auto made = std::make_shared<SidebarLibrary>();
            if (sidebar) *made = *sidebar;
            if (!(sidebar && made->follow(libraryBefore, listed, edited ? edit : ListEdit{}, playlists)))
                *made = SidebarLibrary(listed, playlists);
            sidebar = std::move(made);
        }
        // The sidebar finds the rows of the tracks the next change alters through these places.
        sidebar->placeTracksNow();
    }
};

void TeskMainViewModel::readLibrary() {
    if (m_libraryReading) {
        m_libraryReadAgain = true;
        return;
    }
    m_libraryReading = true;
    m_libraryReadAgain = false;
    auto read = std::make_shared<LibraryRead>();
    read->libraryBefore = m_libraryIds;
    read->deleted = m_deleted;
    for (const PlaylistPtr& p : playlists()) read->playlists.push_back({p->id(), p->name(), p->trackIDs()});
    read->sidebar = m_sidebarLibrary;
    ModelContainer* container = &m_container;
    std::shared_ptr<std::atomic<int>> running = m_libraryReadsRunning;
    ++*running;
    runTask<std::shared_ptr<LibraryRead>>(
        [container, running, read](const CancellationToken&) -> std::shared_ptr<LibraryRead> {
            {
                auto context = container->newBackgroundContext();
                if (context) read->work(*context);
            }
            --*running;
            return read;
        },
        [this](std::shared_ptr<LibraryRead> done) { applyLibrary(std::move(done)); }, this);
}

void TeskMainViewModel::readStoreForSearch(std::function<void(ModelContext&)> read, std::function<void()> done,
                                           QObject* context) {
    const std::shared_ptr<SearchConnection> connection = m_searchConnection;
    ++*m_libraryReadsRunning;
    {
        const std::lock_guard<std::mutex> hold(connection->lock);
        connection->waiting.push_back({std::move(read), std::move(done), context, context != nullptr});
        if (std::exchange(connection->draining, true)) return;
    }
    backgroundPool().start([container = &m_container, running = m_libraryReadsRunning, open = m_storeOpen, connection] {
        for (;;) {
            SearchConnection::Read next;
            {
                const std::lock_guard<std::mutex> hold(connection->lock);
                if (connection->waiting.empty()) {
                    connection->draining = false;
                    return;
                }
                next = std::move(connection->waiting.front());
                connection->waiting.pop_front();
            }
            if (open->load()) {
                if (!connection->store) connection->store = container->newBackgroundContext();
                if (connection->store) next.read(*connection->store);
            }
            // The store may go once the window stops waiting: the connection goes before that.
            if (!open->load()) connection->store.reset();
            if (next.done)
                mainthread::post([done = std::move(next.done), context = next.context, bound = next.bound] {
                    if (!bound || context) done();
                });
            --*running;
        }
    });
}

void TeskMainViewModel::applyLibrary(std::shared_ptr<LibraryRead> read) {
    m_libraryReading = false;
    const std::shared_ptr<const LibrarySnapshot> snapshot = read->snapshot;
    if (!snapshot) {
        logLine(QStringLiteral("❌ Could not read the library for the window"));
    } else {
        // What the worker worked out holds while nothing it started from changed since.
        const bool current = read->deleted == m_deleted && read->libraryBefore == m_libraryIds;
        QVector<QUuid> ids = read->ids;
        if (!current) {
            ids = snapshot->ids();
            if (!m_deleted.isEmpty()) ids.removeIf([&](const QUuid& id) { return m_deleted.contains(id); });
        }
        // The records are the context's own, so a rename or an analysis shows without a read.
        QPointer<TeskMainViewModel> self(this);
        m_engine.setLibrary(snapshot, [self](const QUuid& id) -> TrackPtr {
            if (!self || self->m_deleted.contains(id)) return nullptr;
            return self->context().track(id);
        });
        const bool changed = current ? read->changed : ids != m_libraryIds;
        const bool sameMembers = current ? read->sameMembers
                                         : changed && ids.size() == m_libraryIds.size() &&
                                               QSet<QUuid>(ids.begin(), ids.end()) ==
                                                   QSet<QUuid>(m_libraryIds.begin(), m_libraryIds.end());
        // An unchanged library keeps its list, so the views find it is the one they show at once.
        if (changed) {
            std::shared_ptr<LibraryIdsEdit> edit;
            if (current && read->edited && m_libraryApplied) {
                edit = std::make_shared<LibraryIdsEdit>();
                edit->before = m_libraryIds;
                edit->after = ids;
                edit->edit = std::move(read->edit);
            }
            m_libraryEdit = std::move(edit);
            m_libraryIds = std::move(ids);
        }
        m_sidebarLibrary = current ? read->sidebar : nullptr;
        const bool importRunning = m_libraryManager && !m_libraryManager->isIdle();
        if (!m_libraryApplied) {
            // The appearance reported the playlists before the library was read: their tracks
            // and the genres follow now.
            m_libraryApplied = true;
            reportLibrary();
        } else if (!changed) {
            if (m_syncDeferred && !importRunning) synchronise();
        } else if (sameMembers && importRunning) {
            // Each analysis of an import lands on its own and moves its track: regenerating Up
            // Next and reporting to the bridge for each would make a 500-file import 500 of
            // them. The engine already chooses from the new library; the rest follows once the
            // import has ended. New and deleted tracks synchronise at once.
            m_syncDeferred = true;
            checkDeferredSynchronisation();
        } else {
            synchronise();
        }
        Q_EMIT libraryChanged();
    }
    // The vectors the read started from may be the last holders of the lists before it.
    read.reset();
    if (m_libraryReadAgain) readLibrary();
}

// Members or order changed: the engine's choices start again from the new library.
void TeskMainViewModel::synchronise() {
    m_syncDeferred = false;
    ++m_syncCount;
    m_engine.generateQueue();
    reportLibrary();
}

// While an import runs, looks every half second (on the shared clock) whether it has ended.
void TeskMainViewModel::checkDeferredSynchronisation() {
    if (m_deferredCheckScheduled) return;
    m_deferredCheckScheduled = true;
    later(kDeferredSyncCheckSeconds, [this] {
        m_deferredCheckScheduled = false;
        if (!m_syncDeferred) return;
        if (m_libraryManager && !m_libraryManager->isIdle())
            checkDeferredSynchronisation();
        else if (!m_libraryReading)
            synchronise();
        // A read still running synchronises when it is applied.
    });
}

// The library as the engine's choices and the voice assistant see it.
void TeskMainViewModel::reportLibrary() {
    m_engine.reportGenres();
    m_engine.reportPlaylists(playlists());
}

void TeskMainViewModel::refreshUpNext() { m_upNextModel.setTracks(m_engine.upNextDisplayList()); }

TrackPtr TeskMainViewModel::trackWithId(const QString& id) const {
    const QUuid uuid(id);
    if (uuid.isNull()) return nullptr;
    for (const TrackPtr& t : m_upNextModel.tracks())
        if (t->id() == uuid) return t;
    if (m_deleted.contains(uuid)) return nullptr;
    return context().track(uuid);
}

bool TeskMainViewModel::isDeleted(const TrackPtr& track) const {
    return !track || m_deleted.contains(track->id()) || !context().track(track->id());
}

} // namespace ryvo
