// GUI thread: what the user does to one track (play, queue, delete, genre, playlist, rename,
// re-analysis) and the library clean-up. Tag writes and analyses run on workers and come back here.
#include "ui/shell/TeskMainViewModel.h"

#include "analysis/vocal/VocalDetectionManager.h"
#include "discovery/DiscoveryTrack.h"
#include "engine/DJEngine.h"
#include "library/AnalysisResult.h"
#include "library/CustomGenreManager.h"
#include "library/PlaylistManager.h"
#include "library/TempoGrid.h"
#include "platform/Clock.h"
#include "platform/Log.h"
#include "ui/discovery/DiscoveryActions.h"
#include "ui/shell/GenreTempo.h"

#include <QFileInfo>

#include <cmath>

namespace ryvo {

namespace {

QString expectationLabel(GenreVocalExpectation e) {
    switch (e) {
    case GenreVocalExpectation::low: return QStringLiteral("low (instrumental genre)");
    case GenreVocalExpectation::moderate: return QStringLiteral("moderate");
    case GenreVocalExpectation::high: return QStringLiteral("high (vocal genre)");
    }
    return QStringLiteral("moderate");
}

// A tempo in a log line: whole beats, fraction dropped; "n/a" for a value that is not finite.
QString wholeTempo(double bpm) { return std::isfinite(bpm) ? QString::number(qint64(bpm)) : QStringLiteral("n/a"); }

std::optional<std::vector<double>> timelineOf(const Track& track) {
    const auto timeline = track.vocalTimeline();
    if (!timeline) return std::nullopt;
    return std::vector<double>(timeline->begin(), timeline->end());
}

// The file a track stands for: its bookmark (the file's URL, as the import keeps it) when that is
// a local file, else its file URL.
std::optional<QUrl> fileOf(const Track& track) {
    if (const auto& bookmark = track.bookmarkData()) {
        const QUrl url = QUrl::fromEncoded(*bookmark);
        if (url.isLocalFile()) return url;
    }
    if (track.fileURL() && track.fileURL()->isLocalFile()) return *track.fileURL();
    return std::nullopt;
}

} // namespace

// ---- play choice ----

void TeskMainViewModel::handleTrackSelection(const TrackPtr& track) {
    if (!track) return;
    if (m_selectedPlaylist) {
        m_engine.setCurrentPlaylist(m_selectedPlaylist);
        logLine(QStringLiteral("🎵 DJ playlist set to '") + m_selectedPlaylist->name() +
                QStringLiteral("' (user played track from this playlist)"));
    }
    if (m_engine.isPlaying()) {
        // A catalogue choice still waiting in the alert is given up for this one: the discovery
        // mode it switched on is taken back now, as its cancel would have.
        if (m_trackToLoad && m_discoveryActions) m_discoveryActions->alertAnswered(m_trackToLoad, true);
        m_trackToLoad = track;
        m_showingPlayAlert = true;
        Q_EMIT stateChanged();
        return;
    }
    playSelectedTrack(track);
}

QString TeskMainViewModel::playAlertMessage() const {
    if (!m_trackToLoad) return {};
    const QString playing = m_engine.currentTrack() ? m_engine.currentTrack()->title() : QStringLiteral("A track");
    return QStringLiteral("'") + playing + QStringLiteral("' is currently playing. What would you like to do with '") +
           m_trackToLoad->title() + QStringLiteral("'?");
}

void TeskMainViewModel::cancelPlayAlert() {
    // A catalogue choice switched the discovery mode on before asking; cancelling takes that back.
    if (m_trackToLoad && m_discoveryActions) m_discoveryActions->alertAnswered(m_trackToLoad, true);
    closePlayAlert();
}

void TeskMainViewModel::closePlayAlert() {
    m_trackToLoad.reset();
    m_showingPlayAlert = false;
    Q_EMIT stateChanged();
}

// A catalogue track is never in the store: it is playable as long as the alert holds it.
void TeskMainViewModel::queueNextFromAlert() {
    const TrackPtr track = m_trackToLoad;
    if (track && (isFromDiscovery(*track) || !isDeleted(track))) m_engine.queueNext(track);
    if (track && m_discoveryActions) m_discoveryActions->alertAnswered(track, false);
    closePlayAlert();
}

void TeskMainViewModel::playNowFromAlert() {
    const TrackPtr track = m_trackToLoad;
    if (track && (isFromDiscovery(*track) || !isDeleted(track))) playSelectedTrack(track);
    if (track && m_discoveryActions) m_discoveryActions->alertAnswered(track, false);
    closePlayAlert();
}

// Loading alone would leave the chosen track silent on a stopped deck: the user asked to hear it.
void TeskMainViewModel::playSelectedTrack(const TrackPtr& track) {
    if (!track) return;
    QPointer<TeskMainViewModel> self(this);
    m_engine.loadSelectedTrack(track, [self, track] {
        if (!self) return;
        DJEngine& e = self->m_engine;
        const TrackPtr& current = e.currentTrack();
        if (!current || current->id() != track->id() || !e.deck(1).file) {
            self->showMessage(QStringLiteral("Could not play '") + track->title() +
                              QStringLiteral("': the file could not be read."));
            return;
        }
        // A catalogue choice offered through the play alert is reported once it really loaded.
        if (isFromDiscovery(*track)) logLine(QStringLiteral("✅ Discovery track selected: ") + track->title());
        if (!e.isPlaying()) e.togglePlayPause();
    });
}

// ---- add to playlist ----

void TeskMainViewModel::showAddToPlaylist(const TrackPtr& track) {
    if (!track) return;
    m_trackToAddToPlaylist = track;
    m_showingPlaylistSelector = true;
    Q_EMIT stateChanged();
}

void TeskMainViewModel::addTrackToPlaylist(const QString& playlistId) {
    const QUuid id(playlistId);
    for (const PlaylistPtr& p : playlists())
        if (p->id() == id) return addTrackToPlaylist(p);
    cancelAddToPlaylist();
}

int TeskMainViewModel::playlistSelectorTrackCount() const {
    if (m_addingSeveralToPlaylist) return int(m_tracksToAddToPlaylist.size());
    return m_trackToAddToPlaylist ? 1 : 0;
}

void TeskMainViewModel::showAddTracksToPlaylist(const QStringList& trackIds) {
    m_trackToAddToPlaylist.reset();
    m_tracksToAddToPlaylist = trackIds;
    m_addingSeveralToPlaylist = true;
    m_showingPlaylistSelector = true;
    Q_EMIT stateChanged();
}

QVector<TrackPtr> TeskMainViewModel::libraryTracksAmong(const QStringList& trackIds) const {
    QSet<QUuid> wanted;
    for (const QString& id : trackIds) wanted.insert(QUuid(id));
    // Only the chosen records are read, in the library's order.
    QVector<QUuid> ids;
    for (const QUuid& id : m_libraryIds)
        if (wanted.contains(id)) ids.push_back(id);
    QVector<TrackPtr> out;
    for (const TrackPtr& t : context().tracks(ids))
        if (t && !isDeleted(t)) out.push_back(t);
    return out;
}

bool TeskMainViewModel::addTracksToPlaylist(const QStringList& trackIds, const QString& playlistId) {
    PlaylistPtr playlist;
    for (const PlaylistPtr& p : playlists())
        if (p->id() == QUuid(playlistId)) playlist = p;
    if (!playlist) {
        showMessage(QStringLiteral("The playlist is no longer in the library."));
        return false;
    }
    const QVector<TrackPtr> chosen = libraryTracksAmong(trackIds);
    m_playlistManager->addTracks(std::vector<TrackPtr>(chosen.begin(), chosen.end()), playlist);
    // The manager saves; a failed save rolls the playlist back, so membership tells the outcome.
    for (const TrackPtr& t : chosen) {
        if (!playlist->trackIDs().contains(t->id())) {
            showMessage(QStringLiteral("Could not add the tracks to the playlist '") + playlist->name() +
                        QStringLiteral("': the library could not be saved."));
            return false;
        }
    }
    logLine(QStringLiteral("✅ Added ") + QString::number(chosen.size()) + QStringLiteral(" tracks to playlist '") +
            playlist->name() + QStringLiteral("'"));
    return true;
}

void TeskMainViewModel::addTrackToPlaylist(const PlaylistPtr& playlist) {
    if (m_addingSeveralToPlaylist) {
        if (playlist) addTracksToPlaylist(m_tracksToAddToPlaylist, playlist->id().toString(QUuid::WithoutBraces));
        closeAddToPlaylist();
        Q_EMIT selectionSheetClosed(playlist != nullptr);
        return;
    }
    if (m_trackToAddToPlaylist && playlist && !isDeleted(m_trackToAddToPlaylist)) {
        const TrackPtr track = m_trackToAddToPlaylist;
        m_playlistManager->addTrack(track, playlist);
        // The manager saves; a failed save rolls the playlist back, so membership tells the outcome.
        if (playlist->trackIDs().contains(track->id()))
            logLine(QStringLiteral("✅ Added '") + track->title() + QStringLiteral("' to playlist '") + playlist->name() +
                    QStringLiteral("'"));
        else
            showMessage(QStringLiteral("Could not add '") + track->title() + QStringLiteral("' to the playlist '") +
                        playlist->name() + QStringLiteral("': the library could not be saved."));
    }
    cancelAddToPlaylist();
}

void TeskMainViewModel::cancelAddToPlaylist() {
    const bool several = m_addingSeveralToPlaylist;
    closeAddToPlaylist();
    if (several) Q_EMIT selectionSheetClosed(false);
}

void TeskMainViewModel::closeAddToPlaylist() {
    m_trackToAddToPlaylist.reset();
    m_tracksToAddToPlaylist.clear();
    m_addingSeveralToPlaylist = false;
    m_showingPlaylistSelector = false;
    Q_EMIT stateChanged();
}

void TeskMainViewModel::removeFromSelectedPlaylist(const TrackPtr& track) {
    if (!track || !m_selectedPlaylist) return;
    for (const PlaylistPtr& p : playlists())
        if (p->id() == m_selectedPlaylist->id()) return m_playlistManager->removeTrack(track, p);
}

// ---- genre ----

void TeskMainViewModel::showGenrePicker(const TrackPtr& track) {
    if (!track) return;
    m_genrePicker.reset(track->genre());
    m_trackToEdit = track;
    Q_EMIT stateChanged();
}

QString TeskMainViewModel::genreTrackArtwork() const {
    if (!m_trackToEdit) return {};
    if (!m_trackToEdit->hasArtwork()) return {};
    return QStringLiteral("image://artwork/") + m_trackToEdit->id().toString(QUuid::WithoutBraces);
}

CustomGenreManager& TeskMainViewModel::genreManager() const {
    return m_genreManager ? *m_genreManager : CustomGenreManager::shared();
}

void TeskMainViewModel::setGenreManager(CustomGenreManager* manager) {
    m_genreManager = manager;
    m_genrePicker.setGenreManager(manager);
}

QObject* TeskMainViewModel::genreManagerObject() const { return &genreManager(); }

void TeskMainViewModel::cancelGenreChange() { set(m_trackToEdit, TrackPtr()); }

void TeskMainViewModel::saveGenreChange(const QString& genre) {
    const TrackPtr track = m_trackToEdit;
    if (!track || isDeleted(track)) return cancelGenreChange();
    Track& t = *track;
    const QString oldGenre = t.genre();
    t.setGenre(genre);
    const double oldTempo = t.smartBPM();
    tempogrid::setWorkingTempo(t, mainwindow::adjustBPMForGenre(genre, t.bpm()));
    QString vocalLine;
    if (const auto timeline = timelineOf(t)) {
        const bool oldFlag = t.hasVocals().value_or(false);
        const bool newFlag = hasSignificantVocals(*timeline, genre);
        t.setHasVocals(newFlag);
        if (newFlag != oldFlag)
            vocalLine = QStringLiteral("🎤 Vocal status updated: hasVocals ") + (oldFlag ? "true" : "false") +
                        QStringLiteral(" → ") + (newFlag ? "true" : "false") + QStringLiteral(" (genre: ") + genre +
                        QStringLiteral(", expectation: ") + expectationLabel(vocalExpectation(genre)) + QStringLiteral(")");
    }
    if (save(QStringLiteral("the genre of '") + t.title() + QStringLiteral("'"))) {
        if (!vocalLine.isEmpty()) logLine(vocalLine);
        if (!(t.smartBPM() == oldTempo)) {
            logLine(QStringLiteral("✏️ Changed genre for '") + t.title() + QStringLiteral("': ") + oldGenre +
                    QStringLiteral(" → ") + genre);
            logLine(QStringLiteral("   🔧 BPM adjusted: ") + wholeTempo(oldTempo) + QStringLiteral(" → ") +
                    wholeTempo(t.smartBPM()) + QStringLiteral(" BPM"));
        } else {
            logLine(QStringLiteral("✏️ Changed genre for '") + t.title() + QStringLiteral("' to '") + genre +
                    QStringLiteral("'"));
        }
    }
    cancelGenreChange();
}

void TeskMainViewModel::changeGenreForTracks(const QVector<TrackPtr>& tracks, const QString& genre) {
    int tempoAdjusted = 0, vocalUpdated = 0, changed = 0;
    for (const TrackPtr& track : tracks) {
        if (!track || isDeleted(track)) continue;
        Track& t = *track;
        ++changed;
        const double oldTempo = t.smartBPM();
        t.setGenre(genre);
        tempogrid::setWorkingTempo(t, mainwindow::adjustBPMForGenre(genre, t.bpm()));
        if (!(t.smartBPM() == oldTempo)) ++tempoAdjusted;
        if (const auto timeline = timelineOf(t)) {
            const bool oldFlag = t.hasVocals().value_or(false);
            const bool newFlag = hasSignificantVocals(*timeline, genre);
            t.setHasVocals(newFlag);
            if (newFlag != oldFlag) ++vocalUpdated;
        }
    }
    if (!save(QStringLiteral("the genre change"))) return;
    logLine(QStringLiteral("✅ Changed genre for ") + QString::number(changed) + QStringLiteral(" tracks to '") + genre +
            QStringLiteral("' (vocal expectation: ") + expectationLabel(vocalExpectation(genre)) + QStringLiteral(")"));
    if (tempoAdjusted > 0) logLine(QStringLiteral("   🔧 BPM adjusted for ") + QString::number(tempoAdjusted) + QStringLiteral(" tracks"));
    if (vocalUpdated > 0)
        logLine(QStringLiteral("   🎤 Vocal status updated for ") + QString::number(vocalUpdated) + QStringLiteral(" tracks"));
}

void TeskMainViewModel::changeGenreForTracks(const QStringList& trackIds, const QString& genre) {
    changeGenreForTracks(libraryTracksAmong(trackIds), genre);
}

void TeskMainViewModel::showBulkGenreChange(const QStringList& trackIds) {
    m_bulkGenreTrackIds = trackIds;
    m_showingBulkGenreChange = true;
    Q_EMIT stateChanged();
}

void TeskMainViewModel::applyBulkGenreChange(const QString& genre) {
    const bool showing = m_showingBulkGenreChange;
    if (showing) changeGenreForTracks(m_bulkGenreTrackIds, genre);
    closeBulkGenreChange();
    if (showing) Q_EMIT selectionSheetClosed(true);
}

void TeskMainViewModel::cancelBulkGenreChange() {
    const bool showing = m_showingBulkGenreChange;
    closeBulkGenreChange();
    if (showing) Q_EMIT selectionSheetClosed(false);
}

void TeskMainViewModel::closeBulkGenreChange() {
    m_bulkGenreTrackIds.clear();
    m_showingBulkGenreChange = false;
    Q_EMIT stateChanged();
}

// ---- rename ----

void TeskMainViewModel::showRenameSheet(const TrackPtr& track) {
    if (!track) return;
    m_renameTitle = track->title();
    m_renameArtist = track->artist();
    m_trackToRename = track;
    m_showingRenameSheet = true;
    Q_EMIT stateChanged();
}

bool TeskMainViewModel::canSaveRename() const {
    for (const QChar c : m_renameTitle)
        if (c != QLatin1Char(' ') && c != QLatin1Char('\t')) return true;
    return false;
}

void TeskMainViewModel::cancelRename() {
    m_trackToRename.reset();
    m_showingRenameSheet = false;
    Q_EMIT stateChanged();
}

void TeskMainViewModel::saveRename() {
    const TrackPtr track = m_trackToRename;
    if (track && !isDeleted(track) && !canSaveRename()) return;   // the sheet stays open until there is a title
    if (track && !isDeleted(track)) {
        const QString oldTitle = track->title(), oldArtist = track->artist();
        track->setTitle(m_renameTitle);
        track->setArtist(m_renameArtist);
        if (save(QStringLiteral("the new title of '") + oldTitle + QStringLiteral("'"))) {
            logLine(QStringLiteral("✏️ Renamed: '") + oldTitle + QStringLiteral("' → '") + m_renameTitle +
                    QStringLiteral("' | '") + oldArtist + QStringLiteral("' → '") + m_renameArtist + QStringLiteral("'"));
            if (const auto url = fileOf(*track)) writeMetadataToFile(*url, m_renameTitle, m_renameArtist);
        }
    }
    cancelRename();
}

void TeskMainViewModel::writeMetadataToFile(const QUrl& url, const QString& title, const QString& artist) {
    const QString path = url.toLocalFile();
    const QString ext = QFileInfo(path).suffix().toLower();
    if (ext == QLatin1String("wav") || ext == QLatin1String("wave") || ext == QLatin1String("aiff") ||
        ext == QLatin1String("aif")) {
        logLine(QStringLiteral("⏭️ Skipping metadata write for .") + ext +
                QStringLiteral(" file (format doesn't support safe metadata rewrite). Title/artist saved in Ryvo only."));
        return;
    }
    // Two names of one file (a link, a relative path) share its queue.
    const QString canonical = QFileInfo(path).canonicalFilePath();
    const QString file = canonical.isEmpty() ? QFileInfo(path).absoluteFilePath() : canonical;
    QList<TagWrite>& queue = m_tagWrites[file];
    queue.push_back({path, title, artist});
    ++m_tagWritesInFlight;
    if (queue.size() == 1) startTagWrite(file);
}

void TeskMainViewModel::startTagWrite(const QString& file) {
    const auto queue = m_tagWrites.constFind(file);
    if (queue == m_tagWrites.constEnd() || queue->isEmpty()) return;
    const TagWrite w = queue->first();
    struct Outcome {
        bool ok = false;
        QString error;
    };
    const TagWriteFn writer = m_tagWriter;
    std::shared_ptr<std::atomic<int>> running = m_tagWritesRunning;
    ++*running;
    w.running->store(true);
    runTask<Outcome>(
        [writer, w, running](const CancellationToken&) {
            Outcome o;
            o.ok = writer && writer(w.path, w.title, w.artist, &o.error);
            w.running->store(false);
            --*running;
            return o;
        },
        [this, file, path = w.path](Outcome o) {
            const QString name = QFileInfo(path).fileName();
            if (o.ok) {
                logLine(QStringLiteral("✅ Metadata written to file: ") + name);
            } else {
                logLine(QStringLiteral("❌ Metadata write error: ") + name + QStringLiteral(": ") + o.error);
                showMessage(QStringLiteral("The new title and artist are saved in Ryvo, but the file \"") + name +
                            QStringLiteral("\" was left as it was: ") + o.error);
            }
            --m_tagWritesInFlight;
            if (auto q = m_tagWrites.find(file); q != m_tagWrites.end()) {
                q->removeFirst();
                if (q->isEmpty()) m_tagWrites.erase(q);
                else startTagWrite(file);
            }
        },
        this);
}

// ---- delete ----

void TeskMainViewModel::deleteTrack(const TrackPtr& track) {
    if (!track || isDeleted(track)) return;
    const QUuid id = track->id();
    const QString title = track->title();
    // The store first: a save that fails rolls the context back, and then the engine, Up Next,
    // the re-analysis and the open sheets must still have the track as they had it.
    context().remove(track);
    if (!save(QStringLiteral("the deletion of '") + title + QStringLiteral("'"))) return;
    m_deleted.insert(id);
    // Out of the engine before anything else runs: it must never load, queue or report a record
    // that is gone.
    if (m_engine.currentTrack() && m_engine.currentTrack()->id() == id) m_engine.stop();
    const bool queued = (m_engine.nextTrack() && m_engine.nextTrack()->id() == id) ||
                        DJEngine::firstIndexOfTrack(m_engine.upcomingTracks(), track).has_value();
    if (queued) m_engine.skipQueueTrack(track);
    m_engine.removeFromLibrary(id);
    const bool waiting = m_waitingReanalyses.removeIf([&](const WaitingReanalysis& w) { return w.track->id() == id; }) > 0;
    if (waiting) releaseReanalysisHold(id);
    if (auto running = m_reanalyses.find(id); running != m_reanalyses.end()) {
        running->cancel();
        m_reanalyses.erase(running);
        releaseReanalysisHold(id);
        startWaitingReanalyses();   // a cancelled task's completion never comes to do it
    }
    // Sheets and the alert about this track close.
    if (m_trackToLoad == track) cancelPlayAlert();
    if (m_trackToEdit == track) cancelGenreChange();
    if (m_trackToRename == track) cancelRename();
    if (m_trackToAddToPlaylist == track) cancelAddToPlaylist();
    logLine(QStringLiteral("🗑️ Deleted track: ") + title);
}

// ---- re-analysis ----

namespace {
// Re-analyses read whole files, and the program reads at most two at once; more running tasks
// would only wait for a turn on the background pool's threads, which the window's library reads,
// folder walks and tag writes need too. The rest wait here, on the GUI thread.
constexpr int kConcurrentReanalyses = 2;
} // namespace

bool TeskMainViewModel::isReanalyzing(const QUuid& id) const {
    if (m_reanalyses.contains(id)) return true;
    for (const WaitingReanalysis& w : m_waitingReanalyses)
        if (w.track->id() == id) return true;
    return false;
}

void TeskMainViewModel::reanalyzeTrack(const TrackPtr& track) {
    if (!track || isDeleted(track)) return;
    const QString title = track->title();
    if (isReanalyzing(track->id())) {
        logLine(QStringLiteral("⏳ Re-analysis already running for '") + title + QStringLiteral("'"));
        return;
    }
    const std::optional<QUrl> url = fileOf(*track);
    if (!url) {
        logLine(QStringLiteral("⚠️ Cannot re-analyze: Track has no file URL or bookmark"));
        showMessage(QStringLiteral("Cannot analyse '") + title + QStringLiteral("' again: the library does not know its file."));
        return;
    }
    const QString path = url->toLocalFile();
    if (!QFileInfo(path).isFile() || !QFileInfo(path).isReadable()) {
        logLine(QStringLiteral("⚠️ Cannot re-analyze: File not found or not readable for ") + title + QStringLiteral(" — ") + path);
        showMessage(QStringLiteral("Cannot analyse '") + title + QStringLiteral("' again: the file ") + path +
                    QStringLiteral(" is missing or cannot be read."));
        return;
    }
    // Held from the clean-up before the mark is stored, so it never takes the track for an orphan.
    if (m_libraryManager && !m_libraryManager->holdForReanalysis(track->id())) {
        logLine(QStringLiteral("⚠️ Cannot re-analyze: the clean-up is removing ") + title);
        showMessage(QStringLiteral("Cannot analyse '") + title +
                    QStringLiteral("' again: it was never analysed and the clean-up is removing it from the library."));
        return;
    }
    logLine(QStringLiteral("🔄 Re-analyzing track: ") + title);
    m_engine.invalidateCuePointsCache({track->id()});
    track->setIsAnalyzing(true);
    save(QStringLiteral("the analysis mark of '") + title + QStringLiteral("'"));

    m_waitingReanalyses.push_back({track, path});
    startWaitingReanalyses();
}

void TeskMainViewModel::startWaitingReanalyses() {
    while (m_reanalyses.size() < kConcurrentReanalyses && !m_waitingReanalyses.isEmpty()) {
        const WaitingReanalysis next = m_waitingReanalyses.takeFirst();
        const TrackPtr track = next.track;
        if (isDeleted(track)) {
            releaseReanalysisHold(track->id());
            continue;
        }
        AnalyzeTrackFn analyze = m_makeAnalyzer ? m_makeAnalyzer() : AnalyzeTrackFn();
        struct Outcome {
            std::optional<AnalysisResult> result;
            QString error;
        };
        // Cancelling the task (a deletion) also drops its completion: a deleted record is never written.
        const TaskHandle handle = runTask<Outcome>(
            [analyze, path = next.path](const CancellationToken& cancel) {
                Outcome o;
                if (!analyze)
                    o.error = QStringLiteral("No analyser is available");
                else
                    o.result = analyze(path, std::nullopt, cancel, &o.error);
                return o;
            },
            [this, track](Outcome o) {
                m_reanalyses.remove(track->id());
                if (!isDeleted(track)) {
                    if (o.result)
                        applyReanalysisResult(track, *o.result);
                    else
                        handleReanalysisFailure(track, o.error);
                }
                // The cleared mark is saved (or the save failed and said so): the clean-up may
                // judge the track again.
                releaseReanalysisHold(track->id());
                startWaitingReanalyses();
            },
            this);
        m_reanalyses.insert(track->id(), handle.token());
    }
}

void TeskMainViewModel::releaseReanalysisHold(const QUuid& id) {
    if (m_libraryManager) m_libraryManager->releaseReanalysis(id);
}

// The window goes while re-analyses run or wait: their marks are cleared, or the tracks would stay
// dimmed after the next start (which clears such marks too, should this save fail).
void TeskMainViewModel::abandonReanalyses() {
    QVector<QUuid> ids;
    for (auto it = m_reanalyses.cbegin(); it != m_reanalyses.cend(); ++it) {
        it.value().cancel();
        ids.push_back(it.key());
    }
    for (const WaitingReanalysis& w : std::as_const(m_waitingReanalyses)) ids.push_back(w.track->id());
    m_reanalyses.clear();
    m_waitingReanalyses.clear();
    if (ids.isEmpty()) return;
    for (const TrackPtr& t : context().tracks(ids))
        if (t) t->setIsAnalyzing(false);
    QString error;
    if (context().hasChanges() && !context().save(&error))
        logLine(QStringLiteral("❌ Could not clear the analysis marks of the unfinished re-analyses: ") + error);
    else
        logLine(QStringLiteral("⏹️ Re-analysis stopped for ") + QString::number(ids.size()) +
                QStringLiteral(" tracks (Ryvo quit first)"));
    for (const QUuid& id : std::as_const(ids)) releaseReanalysisHold(id);
}

void TeskMainViewModel::applyReanalysisResult(const TrackPtr& track, const AnalysisResult& r) {
    Track& t = *track;
    const double oldTempo = t.smartBPM();
    const QString oldKey = t.camelotKey();
    copyAnalysisInto(t, r);
    t.setGenreSource(QStringLiteral("CoreML"));
    t.setAnalyzedDate(Clock::shared().currentDateTime());
    t.setIsAnalyzing(false);
    if (!save(QStringLiteral("the new analysis of '") + t.title() + QStringLiteral("'"))) return;
    logLine(QStringLiteral("✅ Re-analysis complete for '") + t.title() + QStringLiteral("'"));
    logLine(QStringLiteral("   BPM: ") + wholeTempo(oldTempo) + QStringLiteral(" → ") + wholeTempo(t.smartBPM()));
    logLine(QStringLiteral("   Key: ") + oldKey + QStringLiteral(" → ") + t.camelotKey());
    logLine(QStringLiteral("   Genre: ") + t.genre());
    m_engine.reanalyzeCuePoints(track);
}

void TeskMainViewModel::handleReanalysisFailure(const TrackPtr& track, const QString& error) {
    // The track keeps the figures it had (a failed import analysis left none).
    track->setIsAnalyzing(false);
    save(QStringLiteral("the analysis mark of '") + track->title() + QStringLiteral("'"));
    logLine(QStringLiteral("❌ Re-analysis failed for '") + track->title() + QStringLiteral("': ") + error);
    const QString text = QStringLiteral("'") + track->title() + QStringLiteral("' could not be analysed: ") +
                         analysisFailureText(error) + QStringLiteral(".");
    showMessage(text);
    // A note about one track, not a fault of the program: it goes by itself after a while.
    later(8.0, [this, text] {
        if (m_message == text) dismissMessage();
    });
}

// ---- playlists ----

bool TeskMainViewModel::deletePlaylist(const PlaylistPtr& playlist) {
    if (!playlist) return false;
    const QUuid id = playlist->id();
    // Neither the engine nor the window may keep choosing from a playlist that is gone.
    if (m_engine.currentPlaylist() && m_engine.currentPlaylist()->id() == id) m_engine.setPlaylist(nullptr);
    if (m_selectedPlaylist && m_selectedPlaylist->id() == id) setSelectedPlaylist(nullptr);
    m_playlistManager->deletePlaylist(playlist);
    // A failed save rolls the deletion back: the playlist is still in the store.
    return playlist->isDeleted();
}

// ---- clean-up ----

void TeskMainViewModel::cleanupLibrary() {
    if (!m_libraryManager) return;
    // Whether a track is being analysed (by an import or a re-analysis) is decided by the
    // clean-up itself, on its worker, in the same step as its search for orphans.
    m_libraryManager->cleanupOrphanedTracks();
}

} // namespace ryvo
