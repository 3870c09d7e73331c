// Import, background analysis queue, applying results and the orphan clean-up. Public operations
// run on the GUI thread; imports and clean-ups run on the background pool, analyses on the
// manager's own two-thread pool, each with a store context of its own.
#include "library/LibraryManager.h"

#include "library/AnalysisResult.h"
#include "library/import/TagReader.h"
#include "platform/Clock.h"
#include "platform/Log.h"
#include "platform/MainThread.h"
#include "platform/NotificationCenter.h"
#include "platform/Paths.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QMap>
#include <QThreadPool>

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <limits>
#include <set>

namespace ryvo {

namespace {

// Genres come from the user or from the internet; keep stored texts bounded.
constexpr int kMaxGenreLength = 128;

QString capText(const QString& s, int max = kMaxTagTextLength) { return s.left(max); }

// The results folder next to the library's other data; its creation may fail silently.
void makeAnalysisCoordinator() {
    const QString dir = QDir(paths::applicationSupport()).filePath(QStringLiteral("com.ryvo.analysis-results"));
    QDir().mkpath(dir);
    logLine(QStringLiteral("📊 [COORDINATOR] Initialized"));
    logLine(QStringLiteral("   Output directory: ") + dir);
}

} // namespace

// One import batch's analysis: its tracks in import order and its counters.
struct AnalysisRun {
    ModelContainer* container = nullptr;
    QVector<QUuid> ids;
    std::optional<QString> manualGenre;
    AnalyzeTrackFn analyze;
    int completed = 0;    // results applied and saved; guarded by Shared::mutex
    int unfinished = 0;   // tracks not yet through; guarded by Shared::mutex
};

struct AnalysisJob {
    std::shared_ptr<AnalysisRun> run;
    QUuid id;
};

struct LibraryManager::Shared {
    TrackAnalysisServices services;
    QThreadPool* analysisPool = nullptr;   // owned by the manager, outlives every job

    std::mutex mutex;                      // guards everything below it
    std::condition_variable changed;
    std::deque<AnalysisJob> pending;       // FIFO across all runs
    int active = 0;
    int peak = 0;
    int background = 0;                    // imports and clean-ups running
    QSet<QUuid> inAnalysis;                // imported and not yet through the analysis
    QHash<QUuid, int> reanalysing;         // held by re-analyses outside the manager
    QSet<QUuid> unsaved;                   // left marked when results could not be saved; a resume finishes them
    // The file locations imports of this manager took and another batch may not see in its read of
    // the store: a batch takes a location before it reads the file's tags and marks it saved once
    // its batch is stored, so another batch sees the file as in the library whether its track is
    // stored or still being read and saved. A saved claim is needed only by batches that read the
    // store before it was saved; it goes once none of those runs (`savedAt` against `batchStarts`,
    // both from `importSequence`), so the table holds only what running imports still need.
    struct Claim {
        QUuid id;
        bool saved = false;
        quint64 savedAt = 0;
    };
    QHash<QUrl, Claim> claimed;
    quint64 importSequence = 0;
    std::multiset<quint64> batchStarts;   // one per running batch: when it read the store
    // Tracks a running clean-up decided to delete: no analysis takes them up any more, no hold
    // keeps them, and an import sees their files as free.
    QSet<QUuid> removing;
    // Bumped whenever a track leaves inAnalysis, reanalysing or unsaved: its mark was saved
    // cleared, or given up. A clean-up that read the marked tracks without the lock knows from it
    // whether what it read still holds.
    quint64 released = 0;

    bool saveFailureReported = false;      // analysisSaveFailed sent since the last run started

    std::mutex playlistLock;               // one playlist update (read, append, save) at a time
    QPointer<QObject> manager;             // the signals' sender; read anywhere, used on the GUI thread
    CancellationToken cancel;
};

namespace {

using Shared = LibraryManager::Shared;

void startJobs(const std::shared_ptr<Shared>& s);

// Adds the track to the playlist it was imported into (when there is one), forgets that playlist
// and saves the context, all in one save; false when the save failed (the track then keeps its
// playlist for a later analysis). Two tracks of one batch may finish together: reading the
// playlist, appending and saving under one lock keeps both appends.
bool placeInImportPlaylist(const std::shared_ptr<Shared>& s, ModelContext& context, Track& track,
                           QString* saveError = nullptr) {
    const std::optional<QUuid> target = track.importPlaylistID();
    if (!target) return context.save(saveError);
    std::lock_guard<std::mutex> lock(s->playlistLock);
    track.setImportPlaylistID(std::nullopt);   // a playlist deleted meanwhile is not waited for
    if (PlaylistPtr playlist = context.playlist(*target)) {
        QVector<QUuid> ids = playlist->trackIDs();
        if (!ids.contains(track.id())) {
            ids.append(track.id());
            playlist->setTrackIDs(ids);
            logLine(QStringLiteral("➕ Auto-added '") + track.title() + QStringLiteral("' to playlist '") +
                    playlist->name() + QStringLiteral("'"));
        }
    }
    return context.save(saveError);
}

// A result could not be saved: the store takes no writes now (a full disk, most often), so the
// queued analyses would spend minutes each only to fail the same way. They are dropped and stay
// marked, and the clean-up keeps them (they are unfinished, not orphaned); the user hears of it once.
void stopAfterSaveFailure(const std::shared_ptr<Shared>& s, const QString& error, const QUuid& failedId) {
    const QPointer<QObject> manager = s->manager;
    int unfinished = 0;
    bool report = false;
    {
        std::lock_guard<std::mutex> lock(s->mutex);
        s->unsaved.insert(failedId);
        for (const AnalysisJob& job : s->pending) {
            s->inAnalysis.remove(job.id);
            s->unsaved.insert(job.id);
            if (--job.run->unfinished == 0)
                logLine(QStringLiteral("✅ Background analysis complete: ") + QString::number(job.run->completed) + u'/' +
                        QString::number(job.run->ids.size()) + QStringLiteral(" tracks"));
        }
        unfinished = int(s->pending.size()) + s->active;
        s->pending.clear();
        report = !s->saveFailureReported;
        s->saveFailureReported = true;
    }
    s->changed.notify_all();
    if (!report) return;
    logLine(QStringLiteral("⏸️ Analysis stopped: results cannot be saved; ") + QString::number(unfinished) +
            QStringLiteral(" tracks stay marked for analysis"));
    mainthread::post(
        [manager, unfinished, error] {
            if (auto* m = qobject_cast<LibraryManager*>(manager.data())) Q_EMIT m->analysisSaveFailed(unfinished, error);
        },
        manager.data());
}

// Copies a result into the track, settles its genre, adds it to the target playlist and saves.
// True when the save succeeded.
bool applyAnalysisResult(const std::shared_ptr<Shared>& s, AnalysisRun& run, ModelContext& context, Track& track,
                         const AnalysisResult& result) {
    copyAnalysisInto(track, result);

    if (run.manualGenre) {
        track.setGenre(capText(*run.manualGenre, kMaxGenreLength));
        track.setGenreSource(QStringLiteral("Manual"));
    } else {
        GenreDecision decision{result.genre, std::nullopt, QStringLiteral("CoreML")};
        if (s->services.lookupGenre)
            decision = s->services.lookupGenre(track.title(), track.artist(), result.genre, result.smartBPM, s->cancel);
        track.setGenre(capText(decision.finalGenre, kMaxGenreLength));
        track.setGenreSource(decision.source);
        if (decision.source == QLatin1String("iTunes"))
            logLine(QStringLiteral("   🌐 Genre corrected: ") + result.genre + QStringLiteral(" → ") + decision.finalGenre +
                    QStringLiteral(" (iTunes: ") + decision.itunesGenre.value_or(QStringLiteral("?")) + QStringLiteral(")"));
    }

    track.setAnalyzedDate(Clock::shared().currentDateTime());
    track.setIsAnalyzing(false);

    QString saveError;
    const bool saved = placeInImportPlaylist(s, context, track, &saveError);
    if (!saved) {
        logLine(QStringLiteral("❌ Analysis save failed: ") + track.filename() + QStringLiteral(": ") + saveError);
        stopAfterSaveFailure(s, saveError, track.id());
        return false;
    }

    std::lock_guard<std::mutex> lock(s->mutex);
    ++run.completed;
    if (run.completed % 5 == 0)
        logLine(QStringLiteral("🔬 Analyzed: ") + QString::number(run.completed) + u'/' + QString::number(run.ids.size()) +
                QStringLiteral(" (active: ") + QString::number(s->active) + u')');
    return true;
}

void analyzeImportedTrack(const std::shared_ptr<Shared>& s, AnalysisRun& run, const QUuid& id) {
    if (s->cancel.isCancelled()) return;
    std::unique_ptr<ModelContext> context = run.container->newBackgroundContext();
    TrackPtr track = context->track(id);
    // Deleted since the import, or without a file: nothing to analyse.
    if (!track || !track->fileURL()) return;
    QString error;
    std::optional<AnalysisResult> result;
    if (run.analyze)
        result = run.analyze(track->fileURL()->toLocalFile(), run.manualGenre, s->cancel, &error);
    else
        error = QStringLiteral("No analyser is available");
    if (!result) {
        if (s->cancel.isCancelled()) return;
        logLine(QStringLiteral("⚠️ Analysis failed: ") + track->filename() + QStringLiteral(": ") + error);
        const QPointer<QObject> manager = s->manager;
        mainthread::post(
            [manager, filename = track->filename(), error] {
                if (auto* m = qobject_cast<LibraryManager*>(manager.data())) Q_EMIT m->analysisFailed(filename, error);
            },
            manager.data());
        // The track stays in the library as a failed analysis, not as one forever under way with
        // the import's placeholder figures, and it joins the playlist it was imported into.
        markAnalysisFailed(*track);
        QString saveError;
        if (!placeInImportPlaylist(s, *context, *track, &saveError)) {
            logLine(QStringLiteral("❌ Analysis save failed: ") + track->filename() + QStringLiteral(": ") + saveError);
            stopAfterSaveFailure(s, saveError, track->id());
        }
        return;
    }
    applyAnalysisResult(s, run, *context, *track, *result);
}

void finishJob(const std::shared_ptr<Shared>& s, const AnalysisJob& job) {
    {
        std::lock_guard<std::mutex> lock(s->mutex);
        --s->active;
        s->inAnalysis.remove(job.id);
        ++s->released;
        if (--job.run->unfinished == 0)
            logLine(QStringLiteral("✅ Background analysis complete: ") + QString::number(job.run->completed) + u'/' +
                    QString::number(job.run->ids.size()) + QStringLiteral(" tracks"));
    }
    s->changed.notify_all();
    startJobs(s);
}

// Starts queued tracks in order while fewer than two are running.
void startJobs(const std::shared_ptr<Shared>& s) {
    std::lock_guard<std::mutex> lock(s->mutex);
    while (s->active < LibraryManager::kMaxConcurrentAnalyses && !s->pending.empty() && !s->cancel.isCancelled()) {
        AnalysisJob job = std::move(s->pending.front());
        s->pending.pop_front();
        ++s->active;
        s->peak = std::max(s->peak, s->active);
        s->analysisPool->start([s, job]() {
            analyzeImportedTrack(s, *job.run, job.id);
            finishJob(s, job);
        });
    }
}

// GUI thread: announces a saved batch's analysis and queues its tracks.
void startRun(const std::shared_ptr<Shared>& s, std::shared_ptr<AnalysisRun> run) {
    logLine(QStringLiteral("🔬 Starting background analysis for ") + QString::number(run->ids.size()) +
            QStringLiteral(" tracks..."));
    logLine(QStringLiteral("   ⚡️ Throttling to max 2 concurrent analyses to prevent CPU overload"));
    if (s->services.makeAnalyzer) run->analyze = s->services.makeAnalyzer();
    {
        std::lock_guard<std::mutex> lock(s->mutex);
        if (s->cancel.isCancelled()) return;
        s->saveFailureReported = false;
        run->unfinished = int(run->ids.size());
        if (run->ids.isEmpty()) {
            logLine(QStringLiteral("✅ Background analysis complete: 0/0 tracks"));
            return;
        }
        for (const QUuid& id : run->ids) s->pending.push_back({run, id});
    }
    startJobs(s);
}

struct BackgroundScope {
    explicit BackgroundScope(std::shared_ptr<Shared> shared) : s(std::move(shared)) {
        std::lock_guard<std::mutex> lock(s->mutex);
        ++s->background;
    }
    ~BackgroundScope() {
        {
            std::lock_guard<std::mutex> lock(s->mutex);
            --s->background;
        }
        s->changed.notify_all();
    }
    std::shared_ptr<Shared> s;
};

// The track a file location already has: stored when the batch began, or taken by an import of
// this manager (saved since, or still being read and saved by another batch). Otherwise the
// location is taken for `newId` under the same lock, so no other batch imports the file as well.
std::optional<QUuid> claimLocation(Shared& s, ModelContext& context, const QHash<QUrl, QUuid>& stored,
                                   const QUrl& location, const QUuid& newId) {
    std::lock_guard<std::mutex> lock(s.mutex);
    if (const auto it = stored.constFind(location); it != stored.constEnd() && !s.removing.contains(*it)) return *it;
    if (const auto it = s.claimed.constFind(location); it != s.claimed.constEnd()) {
        // A track saved earlier and deleted since (or being deleted by a clean-up) leaves the
        // file free to be imported again.
        if (!it->saved || (!s.removing.contains(it->id) && context.track(it->id))) return it->id;
    }
    s.claimed.insert(location, {newId, false, 0});
    return std::nullopt;
}

// Under the lock: drops the saved claims every running batch read the store after.
void dropClaimsAllSee(Shared& s) {
    const quint64 oldestRead = s.batchStarts.empty() ? std::numeric_limits<quint64>::max() : *s.batchStarts.begin();
    s.claimed.removeIf([&](const QHash<QUrl, Shared::Claim>::iterator& it) { return it->saved && it->savedAt < oldestRead; });
}

void settleClaims(Shared& s, const QHash<QUrl, QUuid>& mine, bool saved) {
    std::lock_guard<std::mutex> lock(s.mutex);
    const quint64 now = ++s.importSequence;
    for (auto it = mine.constBegin(); it != mine.constEnd(); ++it) {
        const auto claim = s.claimed.find(it.key());
        if (claim == s.claimed.end() || claim->id != it.value()) continue;
        if (saved) {
            claim->saved = true;
            claim->savedAt = now;
        } else {
            s.claimed.erase(claim);
        }
    }
}

// One import batch's part in the claims: registered before the batch reads the store; as the
// batch ends, however it ends, its unsaved claims go, and with it the saved claims only it still
// needed.
class ClaimScope {
public:
    explicit ClaimScope(Shared& s) : m_s(s) {
        std::lock_guard<std::mutex> lock(m_s.mutex);
        m_start = m_s.batchStarts.insert(++m_s.importSequence);
    }
    ~ClaimScope() {
        std::lock_guard<std::mutex> lock(m_s.mutex);
        for (auto it = mine.constBegin(); it != mine.constEnd(); ++it) {
            const auto claim = m_s.claimed.find(it.key());
            if (claim != m_s.claimed.end() && claim->id == it.value() && !claim->saved) m_s.claimed.erase(claim);
        }
        m_s.batchStarts.erase(m_start);
        dropClaimsAllSee(m_s);
    }
    ClaimScope(const ClaimScope&) = delete;
    ClaimScope& operator=(const ClaimScope&) = delete;

    QHash<QUrl, QUuid> mine;   // the locations this batch took

private:
    Shared& m_s;
    std::multiset<quint64>::iterator m_start;
};

void importBatch(const std::shared_ptr<Shared>& s, ModelContainer* container, const QList<QUrl>& urls,
                 const std::optional<QString>& manualGenre, const std::optional<QUuid>& targetPlaylistID,
                 QPointer<QObject> manager) {
    logLine(QStringLiteral("📥 Quick import: ") + QString::number(urls.size()) +
            QStringLiteral(" tracks (analysis will happen in background)"));
    std::unique_ptr<ModelContext> context = container->newBackgroundContext();
    QVector<QUuid> imported;
    // A file already in the library (by its stored location, or being imported by another batch)
    // is not added again; an import into a playlist adds the existing track to it.
    ClaimScope claims(*s);
    const QHash<QUrl, QUuid> stored = context->trackIdsByFileURL();
    QHash<QUrl, QUuid>& mine = claims.mine;
    QVector<QUuid> alreadyKnown;
    QStringList alreadyKnownNames;   // the files left out for it, as the window names them
    const ReadTagsFn readTags = s->services.readTags ? s->services.readTags : ReadTagsFn([](const QString& path, QString* why) {
        return readFileTags(path, why);
    });
    for (const QUrl& url : urls) {
        if (s->cancel.isCancelled()) return;
        if (!url.isLocalFile()) continue;
        const QFileInfo info(url.toLocalFile());
        if (!info.exists() || !info.isFile()) continue;   // gone: skipped without a message
        const QString name = info.fileName();
        // The stored location is the canonical path, checked readable now (there is no sandbox
        // bookmark to keep on this platform).
        const QString canonical = info.canonicalFilePath();
        QFile probe(canonical);
        if (canonical.isEmpty() || !probe.open(QIODevice::ReadOnly)) {
            logLine(QStringLiteral("⚠️ Import failed: ") + name);
            continue;
        }
        probe.close();
        const QUrl location = QUrl::fromLocalFile(canonical);
        TrackPtr track = Track::make();
        if (const std::optional<QUuid> existing = claimLocation(*s, *context, stored, location, track->id())) {
            logLine(QStringLiteral("⏭️ Already in library: ") + name);
            alreadyKnownNames.append(name);
            if (!alreadyKnown.contains(*existing)) alreadyKnown.append(*existing);
            continue;
        }
        mine.insert(location, track->id());
        QString why;
        const std::optional<FileTags> tags = readTags(canonical, &why);
        if (!tags) {
            logLine(QStringLiteral("⚠️ Import failed: ") + name);
            settleClaims(*s, {{location, track->id()}}, false);
            mine.remove(location);
            continue;
        }
        track->setFilename(name);
        track->setFileURL(location);
        track->setBookmarkData(location.toEncoded());
        const QString baseName = info.completeBaseName().isEmpty() ? name : info.completeBaseName();
        track->setTitle(tags->title.value_or(capText(baseName)));
        track->setArtist(tags->artist.value_or(QStringLiteral("Unknown Artist")));
        track->setBpm(120);
        track->setSmartBPM(120);
        track->setCamelotKey(QStringLiteral("8A"));
        track->setEnergy(0.5);
        track->setGenre(manualGenre ? capText(*manualGenre, kMaxGenreLength) : QStringLiteral("Unknown"));
        track->setDuration(tags->duration);
        track->setCueIn(16);
        track->setCueDrop(32);
        track->setCueOut(std::max(tags->duration - 32.0, 0.8 * tags->duration));
        track->setAlbum(tags->album);
        track->setYear(tags->year);
        track->setArtworkData(tags->artwork);
        track->setIsAnalyzing(true);
        track->setImportPlaylistID(targetPlaylistID);
        context->insert(track);
        imported.append(track->id());
    }

    // Registered before the save, so a clean-up never sees these tracks unprotected.
    {
        std::lock_guard<std::mutex> lock(s->mutex);
        for (const QUuid& id : imported) s->inAnalysis.insert(id);
    }
    QString error;
    bool saved;
    if (targetPlaylistID && !alreadyKnown.isEmpty()) {
        std::lock_guard<std::mutex> lock(s->playlistLock);
        if (PlaylistPtr playlist = context->playlist(*targetPlaylistID)) {
            QVector<QUuid> ids = playlist->trackIDs();
            for (const QUuid& id : alreadyKnown)
                if (!ids.contains(id)) ids.append(id);
            playlist->setTrackIDs(ids);
        }
        saved = context->save(&error);
    } else {
        saved = context->save(&error);
    }
    settleClaims(*s, mine, saved);
    if (!saved) {
        logLine(QStringLiteral("❌ Import save failed: ") + error);
        {
            std::lock_guard<std::mutex> lock(s->mutex);
            for (const QUuid& id : imported) s->inAnalysis.remove(id);
            ++s->released;
        }
        const int count = int(imported.size());
        mainthread::post(
            [manager, count, error] {
                if (auto* m = qobject_cast<LibraryManager*>(manager.data())) Q_EMIT m->importFailed(count, error);
            },
            manager.data());
        return;
    }
    logLine(QStringLiteral("✅ Imported ") + QString::number(imported.size()) + QStringLiteral(" tracks instantly!"));
    if (!alreadyKnownNames.isEmpty())
        mainthread::post(
            [manager, alreadyKnownNames] {
                if (auto* m = qobject_cast<LibraryManager*>(manager.data())) Q_EMIT m->filesAlreadyInLibrary(alreadyKnownNames);
            },
            manager.data());

    // The manager is going: the saved tracks stay marked and the next start analyses them.
    if (s->cancel.isCancelled()) return;
    auto run = std::make_shared<AnalysisRun>();
    run->container = container;
    run->ids = imported;
    run->manualGenre = manualGenre;
    mainthread::post(
        [s, run]() {
            NotificationCenter::defaultCenter().post(QStringLiteral("LibraryImportComplete"));
            startRun(s, run);
        },
        manager.data());
}

// A mark on a track that was analysed before is what a re-analysis left when it never ended.
bool isStaleMark(const Track& t) { return t.isAnalyzing() && t.analyzedDate().has_value(); }

// Queues the marked tracks nobody is analysing, one run per manual genre. The import set the
// genre only when the user chose one (its source then stays unset); a re-analysis keeps a genre
// whose source is "Manual".
void resumeUnfinished(const std::shared_ptr<Shared>& s, ModelContainer* container, QPointer<QObject> manager) {
    if (!container) return;
    std::unique_ptr<ModelContext> context = container->newBackgroundContext();
    QMap<QString, QVector<QUuid>> byGenre;   // "" for no manual genre
    int count = 0;
    {
        std::lock_guard<std::mutex> lock(s->mutex);
        if (s->cancel.isCancelled()) return;
        TrackFetch fetch;
        fetch.isAnalyzing = true;
        for (const TrackPtr& t : context->fetchTracks(fetch)) {
            // A running re-analysis finishes its own track; a mark on an analysed track is only
            // stale and is cleared at start-up instead.
            if (!t->fileURL() || s->inAnalysis.contains(t->id()) || s->reanalysing.contains(t->id()) ||
                s->removing.contains(t->id()) || isStaleMark(*t))
                continue;
            s->unsaved.remove(t->id());
            const std::optional<QString> source = t->genreSource();
            const bool manual = source ? *source == QLatin1String("Manual")
                                       : !t->genre().isEmpty() && t->genre() != QLatin1String("Unknown");
            byGenre[manual ? t->genre() : QString()].append(t->id());
            // Registered now, so a clean-up meanwhile keeps them.
            s->inAnalysis.insert(t->id());
            ++count;
        }
    }
    if (count == 0) return;
    logLine(QStringLiteral("🔁 Resuming the analysis of ") + QString::number(count) + QStringLiteral(" unanalysed tracks"));
    for (auto it = byGenre.constBegin(); it != byGenre.constEnd(); ++it) {
        auto run = std::make_shared<AnalysisRun>();
        run->container = container;
        run->ids = it.value();
        if (!it.key().isEmpty()) run->manualGenre = it.key();
        mainthread::post([s, run]() { startRun(s, run); }, manager.data());
    }
}

void cleanupOrphans(const std::shared_ptr<Shared>& s, ModelContainer* container) {
    if (!container) return;
    std::unique_ptr<ModelContext> context = container->newBackgroundContext();
    std::vector<TrackPtr> orphans, stale;
    TrackFetch fetch;
    fetch.isAnalyzing = true;
    {
        // The marked tracks are read without the lock, then judged under it: a marked track is
        // either registered now (queued, being analysed or held by a re-analysis: kept) or its
        // analysis has ended without clearing the mark. Imports and re-analyses register before
        // they save a mark, so a mark read is never one nobody holds yet; a track that left the
        // registrations while the tracks were read may have had its mark cleared since, so then
        // they are read again (the last time under the lock). The orphans are marked as going:
        // from here on no resume queues them, no hold keeps them and imports take their files as
        // free, so the deletion and the save run after the lock, however long they take.
        std::vector<TrackPtr> marked;
        std::unique_lock<std::mutex> lock(s->mutex);
        for (int attempt = 0;; ++attempt) {
            if (attempt == 2) {
                marked = context->fetchTracks(fetch);
                break;
            }
            const quint64 before = s->released;
            lock.unlock();
            marked = context->fetchTracks(fetch);
            lock.lock();
            if (s->released == before) break;
        }
        for (TrackPtr& t : marked) {
            if (s->inAnalysis.contains(t->id()) || s->reanalysing.contains(t->id()) || s->unsaved.contains(t->id()))
                continue;
            (isStaleMark(*t) ? stale : orphans).push_back(std::move(t));
        }
        for (const TrackPtr& t : orphans) s->removing.insert(t->id());
    }
    logLine(QStringLiteral("🧹 [CLEANUP] Found ") + QString::number(orphans.size()) + QStringLiteral(" orphaned tracks"));
    for (const TrackPtr& t : orphans) logLine(QStringLiteral("  🗑️ Removing: ") + t->title());
    for (const TrackPtr& t : stale) logLine(QStringLiteral("  ♻️ Keeping (stale analysis mark cleared): ") + t->title());
    for (const TrackPtr& t : orphans) context->remove(t);
    // Analysed before: the track keeps its results and becomes playable again.
    for (const TrackPtr& t : stale) t->setIsAnalyzing(false);
    QString error;
    const bool saved = context->save(&error);
    {
        std::lock_guard<std::mutex> lock(s->mutex);
        for (const TrackPtr& t : orphans) s->removing.remove(t->id());
    }
    if (!saved) {
        logLine(QStringLiteral("❌ [CLEANUP] Failed: ") + error);
        return;
    }
    logLine(QStringLiteral("✅ [CLEANUP] Removed ") + QString::number(orphans.size()) + QStringLiteral(" orphaned tracks"));
}

} // namespace

// ---- LibraryManager ----------------------------------------------------------------------------

namespace {
QThreadPool* makeAnalysisPool(QObject* owner) {
    auto* pool = new QThreadPool(owner);
    pool->setMaxThreadCount(LibraryManager::kMaxConcurrentAnalyses);
    return pool;
}
} // namespace

LibraryManager::LibraryManager(TrackAnalysisServices services, QObject* parent)
    : QObject(parent), d(std::make_shared<Shared>()) {
    d->services = std::move(services);
    d->manager = this;
    d->analysisPool = makeAnalysisPool(this);
    logLine(QStringLiteral("📚 LibraryManager initialized"));
}

LibraryManager::~LibraryManager() {
    if (!m_finished) finish(QDeadlineTimer(QDeadlineTimer::Forever));
}

bool LibraryManager::finish(QDeadlineTimer deadline) {
    if (m_finished) return !workStillRunning()();
    m_finished = true;
    d->cancel.cancel();
    std::unique_lock<std::mutex> lock(d->mutex);
    for (const AnalysisJob& job : d->pending) d->inAnalysis.remove(job.id);
    d->pending.clear();
    ++d->released;
    const auto ended = [this] { return d->active == 0 && d->background == 0; };
    if (deadline.isForever())
        d->changed.wait(lock, ended);
    else
        d->changed.wait_until(lock, deadline.deadline<std::chrono::steady_clock>(), ended);
    if (!ended()) {
        const int running = d->active + d->background;
        lock.unlock();
        logLine(QStringLiteral("⚠️ ") + QString::number(running) +
                QStringLiteral(" imports, analyses or clean-ups were still running as Ryvo quit; the library was left open for them"));
        // Its threads are the ones still running: the pool is left to them, never waited for.
        d->analysisPool->setParent(nullptr);
        return false;
    }
    lock.unlock();
    d->analysisPool->waitForDone();   // the last jobs' threads are past their work already
    return true;
}

std::function<bool()> LibraryManager::workStillRunning() const {
    return [s = d] {
        std::lock_guard<std::mutex> lock(s->mutex);
        return s->active > 0 || s->background > 0;
    };
}

void LibraryManager::setModelContainer(ModelContext& context) {
    m_modelContext = &context;
    {
        std::lock_guard<std::mutex> lock(m_containerLock);
        m_container = &context.container();
        makeAnalysisCoordinator();
    }
    logLine(QStringLiteral("📚 [LIBRARY] Model context set, coordinator initialized"));
    clearStaleMarks(context);
}

// Nothing of this manager runs yet, and the window starts its re-analyses later: every mark on a
// track analysed before is an earlier run's.
void LibraryManager::clearStaleMarks(ModelContext& context) {
    TrackFetch fetch;
    fetch.isAnalyzing = true;
    int cleared = 0;
    for (const TrackPtr& t : context.fetchTracks(fetch)) {
        if (!isStaleMark(*t)) continue;
        t->setIsAnalyzing(false);
        ++cleared;
    }
    if (cleared == 0) return;
    QString error;
    if (!context.save(&error)) {
        logLine(QStringLiteral("❌ [LIBRARY] Could not clear the analysis marks left by the last run: ") + error);
        return;
    }
    logLine(QStringLiteral("♻️ [LIBRARY] Cleared ") + QString::number(cleared) +
            QStringLiteral(" analysis marks left by the last run"));
}

bool LibraryManager::holdForReanalysis(const QUuid& id) {
    std::lock_guard<std::mutex> lock(d->mutex);
    if (d->removing.contains(id)) return false;
    ++d->reanalysing[id];
    return true;
}

void LibraryManager::releaseReanalysis(const QUuid& id) {
    std::lock_guard<std::mutex> lock(d->mutex);
    const auto it = d->reanalysing.find(id);
    if (it != d->reanalysing.end() && --*it <= 0) {
        d->reanalysing.erase(it);
        ++d->released;
    }
}

ModelContainer* LibraryManager::container() const {
    std::lock_guard<std::mutex> lock(m_containerLock);
    return m_container;
}

void LibraryManager::importFiles(const QList<QUrl>& urls, const std::optional<QString>& manualGenre,
                                 const std::optional<QUuid>& targetPlaylistID) {
    ModelContainer* store = container();
    if (!store) {
        logLine(QStringLiteral("❌ [IMPORT] No model container available"));
        return;
    }
    logLine(QStringLiteral("📥 Quick import: ") + QString::number(urls.size()) + QStringLiteral(" tracks"));
    if (targetPlaylistID)
        logLine(QStringLiteral("🎯 Target playlist: ") + targetPlaylistID->toString(QUuid::WithoutBraces).toUpper());
    if (m_finished) return;   // going
    auto scope = std::make_shared<BackgroundScope>(d);
    QPointer<QObject> self(this);
    backgroundPool().start([scope, store, urls, manualGenre, targetPlaylistID, self]() {
        importBatch(scope->s, store, urls, manualGenre, targetPlaylistID, self);
    });
}

void LibraryManager::cleanupOrphanedTracks() {
    if (!m_modelContext) {
        logLine(QStringLiteral("❌ [CLEANUP] No model context available"));
        return;
    }
    ModelContainer* store = container();
    if (m_finished) return;   // going
    auto scope = std::make_shared<BackgroundScope>(d);
    backgroundPool().start([scope, store]() { cleanupOrphans(scope->s, store); });
}

void LibraryManager::resumeUnfinishedAnalyses() {
    ModelContainer* store = container();
    if (!store) return;
    if (m_finished) return;   // going
    auto scope = std::make_shared<BackgroundScope>(d);
    QPointer<QObject> self(this);
    backgroundPool().start([scope, store, self]() { resumeUnfinished(scope->s, store, self); });
}

const QStringList& LibraryManager::audioExtensions() {
    static const QStringList ext = {"mp3", "m4a", "wav", "flac", "aac", "ogg", "aiff", "alac"};
    return ext;
}

QString LibraryManager::alreadyInLibraryText(const QStringList& filenames) {
    if (filenames.size() == 1)
        return QStringLiteral("'") + filenames.front() + QStringLiteral("' is already in the library; it was not imported again.");
    constexpr int kNamed = 5;
    QStringList named;
    for (int i = 0; i < std::min<int>(kNamed, int(filenames.size())); ++i) named << QStringLiteral("'") + filenames[i] + QStringLiteral("'");
    QString text = QString::number(filenames.size()) +
                   QStringLiteral(" files are already in the library and were not imported again: ") + named.join(QStringLiteral(", "));
    if (filenames.size() > kNamed) text += QStringLiteral(" and %1 more").arg(filenames.size() - kNamed);
    return text + QStringLiteral(".");
}

QList<QUrl> LibraryManager::audioFilesInFolder(const QString& folder) {
    QStringList paths;
    QDirIterator it(folder, QDir::Files | QDir::Readable | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        if (audioExtensions().contains(QFileInfo(path).suffix().toLower())) paths.append(path);
    }
    std::sort(paths.begin(), paths.end());
    QList<QUrl> urls;
    for (const QString& p : paths) urls.append(QUrl::fromLocalFile(p));
    return urls;
}

QSet<QUuid> LibraryManager::tracksInAnalysis() const {
    std::lock_guard<std::mutex> lock(d->mutex);
    return d->inAnalysis;
}

int LibraryManager::analysesInFlight() const {
    std::lock_guard<std::mutex> lock(d->mutex);
    return d->active;
}

int LibraryManager::peakAnalysesInFlight() const {
    std::lock_guard<std::mutex> lock(d->mutex);
    return d->peak;
}

QSet<QUuid> LibraryManager::tracksBeingRemoved() const {
    std::lock_guard<std::mutex> lock(d->mutex);
    return d->removing;
}

int LibraryManager::claimedLocations() const {
    std::lock_guard<std::mutex> lock(d->mutex);
    return int(d->claimed.size());
}

bool LibraryManager::isIdle() const {
    std::lock_guard<std::mutex> lock(d->mutex);
    return d->active == 0 && d->background == 0 && d->pending.empty() && d->inAnalysis.isEmpty();
}

} // namespace ryvo
