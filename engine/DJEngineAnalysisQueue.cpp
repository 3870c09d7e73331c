// The engine's cue points: the background analysis queue (at most two analyses dispatched at a
// time, none started while a transition runs), the results arriving as "intelligentCuePointsReady",
// and the cache file they are kept in. Everything here runs on the GUI thread; the file is read
// once at start-up by the cache loader's background thread and written by the cache writer's.
#include "engine/DJEngine.h"
#include "engine/planning/PlanningInputs.h"

#include "analysis/structure/IntelligentCuePointAnalyzer.h"
#include "platform/DataFile.h"
#include "platform/Log.h"
#include "platform/Paths.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <utility>

namespace ryvo {
namespace {
using planning::f1;


QString keyOf(const Track& track) { return track.id().toString(QUuid::WithoutBraces).toUpper(); }

// The analyser builds the planning profile of each result through this; profiles live in one
// process-wide cache, so no engine needs to outlive the analysis.
void buildProfile(const TrackPtr& track, const QUrl& url) { DJIntelligenceEngine().analyzeTrack(*track, url); }

} // namespace

// ---- the queue ----

void DJEngine::requestCuePointAnalysis(const TrackPtr& track, const QUrl& url) {
    if (m_analysisQueue.cacheLoader->isLoading() && !m_intelligentCuePointsCache.contains(keyOf(*track))) {
        // The file may hold this track's cue points: decided once they are in.
        m_analysisQueue.requestsWhileLoading.push_back({track, url});
        return;
    }
    if (!m_intelligentCuePointsCache.contains(keyOf(*track))) {
        enqueueAnalysis(track, url);
        return;
    }
    logLine(QStringLiteral("✅ Cue points already cached for: ") + track->title());
    mainthread::post([this, track, url] { m_intelligenceEngine.analyzeTrack(*track, url); }, this);
}

void DJEngine::reanalyzeCuePoints(const TrackPtr& track) {
    if (!track->fileURL()) {
        logLine(QStringLiteral("⚠️ Cannot re-analyze cue points: Track has no file URL"));
        return;
    }
    enqueueAnalysis(track, *track->fileURL());
}

void DJEngine::enqueueAnalysis(const TrackPtr& track, const QUrl& url) {
    AnalysisQueue& q = m_analysisQueue;
    std::lock_guard lock(q.analysisLock);
    for (const auto& entry : q.pending)
        if (entry.first->id() == track->id()) return;
    q.pending.push_back({track, url});
    logLine(QStringLiteral("📊 Analysis queued: ") + track->title() +
            QStringLiteral(" (queue: %1, active: %2)").arg(q.pending.size()).arg(q.activeAnalysisTasks));
    startNextAnalysis();
}

void DJEngine::startNextAnalysis() {
    AnalysisQueue& q = m_analysisQueue;
    if (m_isTransitioning) {
        logLine(QStringLiteral("⏸️ Analysis deferred during transition (queue: %1)").arg(q.pending.size()));
        return;
    }
    if (q.activeAnalysisTasks >= q.maxConcurrentAnalysis) return;
    if (q.pending.isEmpty()) return;
    const auto entry = q.pending.takeFirst();
    ++q.activeAnalysisTasks;
    logLine(QStringLiteral("🎯 Starting analysis: ") + entry.first->title() +
            QStringLiteral(" (active: %1/%2)").arg(q.activeAnalysisTasks).arg(q.maxConcurrentAnalysis));
    // Dispatch on the GUI thread: the analyser copies the track's fields here and reads the audio
    // on its own workers; the result comes back as a notification, unless this engine is gone.
    mainthread::post(
        [this, entry] {
            const auto& [track, url] = entry;
            // A deck that loaded the track gathered what the analysis reads from the samples it
            // decoded: the file is not decoded again.
            IntelligentCuePointAnalyzer::AudioEnergyPtr energy;
            for (int number : {1, 2})
                if (deck(number).cueEnergy && deck(number).cueEnergyTrack == track->id()) energy = deck(number).cueEnergy;
            IntelligentCuePointAnalyzer::analyze(track, url, buildProfile, this, std::move(energy));
            m_intelligenceEngine.analyzeTrack(*track, url);
            mainthread::post(
                [this, entry] {
                    AnalysisQueue& queue = m_analysisQueue;
                    std::lock_guard lock(queue.analysisLock);
                    --queue.activeAnalysisTasks;
                    logLine(QStringLiteral("✅ Analysis complete: ") + entry.first->title() +
                            QStringLiteral(" (active: %1, queued: %2)").arg(queue.activeAnalysisTasks).arg(queue.pending.size()));
                    startNextAnalysis();
                },
                this);
        },
        this);
}

void DJEngine::resumeDeferredAnalysis() {
    AnalysisQueue& q = m_analysisQueue;
    std::lock_guard lock(q.analysisLock);
    if (q.pending.isEmpty()) return;
    logLine(QStringLiteral("▶️ Resuming deferred analysis (%1 tracks queued)").arg(q.pending.size()));
    startNextAnalysis();
}

void DJEngine::handleIntelligentCuePointsReady(const Notification& n) {
    const QVariant id = n.userInfo.value(QStringLiteral("trackId"));
    const QVariant title = n.userInfo.value(QStringLiteral("trackTitle"));
    const QVariant cues = n.userInfo.value(QStringLiteral("cuePoints"));
    if (id.typeId() != QMetaType::QString || title.typeId() != QMetaType::QString ||
        cues.metaType() != QMetaType::fromType<OptimalCuePoints>()) {
        logLine(QStringLiteral("❌ Invalid cue points notification"));
        return;
    }
    const OptimalCuePoints c = cues.value<OptimalCuePoints>();
    m_intelligentCuePointsCache.insert(id.toString(), c);
    if (m_analysisQueue.cacheLoader->isLoading()) m_analysisQueue.changesWhileLoading.stored(id.toString(), c);
    logLine(QStringLiteral("✅ Cached intelligent cue points for: ") + title.toString());
    logLine(QStringLiteral("   Entry: ") + f1(c.entryPoint) + QStringLiteral("s"));
    logLine(QStringLiteral("   Exit: ") + f1(c.exitPoint) + QStringLiteral("s"));
    if (!c.dropPoints.isEmpty()) {
        QStringList drops;
        for (const DropPoint& d : c.dropPoints)
            drops << f1(d.startTime) + QStringLiteral("s-") + f1(d.endTime) + QStringLiteral("s (") +
                         QString::asprintf("%.0f", d.durationBeats) + QStringLiteral("b)");
        logLine(QStringLiteral("   Drops: ") + drops.join(QStringLiteral(", ")));
    }
    QStringList buildups;
    for (double b : c.buildupPoints) buildups << f1(b);
    logLine(QStringLiteral("   Buildups: ") + buildups.join(QStringLiteral(", ")) + QStringLiteral("s"));
    saveCuePointsCache();
}

// ---- the cache file ----

QString DJEngine::cuePointsCacheURL() {
    if (paths::applicationSupport().isEmpty()) {
        logLine(QStringLiteral("❌ Could not get Application Support directory"));
        return {};
    }
    const QString folder = paths::productFolder();
    if (!QFileInfo::exists(folder)) {
        if (!QDir().mkpath(folder)) {
            logLine(QStringLiteral("❌ Failed to create cache directory: the folder could not be created"));
            logLine(QStringLiteral("   Path: ") + folder);
            return {};
        }
        logLine(QStringLiteral("📁 Created cache directory: ") + folder);
    }
    return QDir(folder).filePath(QStringLiteral("cue_points_cache.json"));
}

void DJEngine::loadCuePointsCache() {
    const QString path = cuePointsCacheURL();
    if (path.isEmpty()) {
        logLine(QStringLiteral("⚠️ Could not determine cache location"));
        return;
    }
    if (!QFileInfo::exists(path) && !QFileInfo(path).isSymLink()) {
        logLine(QStringLiteral("💾 No cache file found - starting fresh"));
        return;
    }
    // Read and decoded on a worker: the GUI thread goes on while a large file is read.
    const QString stamp = Clock::shared().currentDateTime().toUTC().toString(QStringLiteral("yyyyMMdd-HHmmss"));
    m_analysisQueue.cacheLoader->start(path, datafile::kCacheMaxBytes, stamp,
                                       [this](cuepoints::CacheLoader::Outcome o) { applyLoadedCuePointsCache(std::move(o)); }, this);
}

void DJEngine::applyLoadedCuePointsCache(cuepoints::CacheLoader::Outcome o) {
    AnalysisQueue& q = m_analysisQueue;
    const cuepoints::CacheRead& read = o.read;
    bool loaded = false;
    if (o.status == datafile::Status::missing) {
        logLine(QStringLiteral("💾 No cache file found - starting fresh"));
    } else if (o.status == datafile::Status::notRegular || o.status == datafile::Status::tooLarge) {
        // A special or oversized file in its place: moved aside unread, so the next save makes a
        // new one and the old one is still there to look at.
        logLine(QStringLiteral("⚠️ Failed to load cache: ") + o.error);
        const QString aside = datafile::setAside(o.path);
        if (!aside.isEmpty()) logLine(QStringLiteral("   Moved it aside: ") + aside);
        logLine(QStringLiteral("   Starting with empty cache"));
    } else if (o.status != datafile::Status::ok) {
        logLine(QStringLiteral("⚠️ Failed to load cache: ") + o.error);
        logLine(QStringLiteral("   Starting with empty cache"));
    } else {
        for (const QString& why : read.skipped) logLine(QStringLiteral("⚠️ Skipped a damaged cache record: ") + why);
        if (read.skippedCount > read.skipped.size())
            logLine(QStringLiteral("⚠️ Skipped %1 more damaged cache records").arg(read.skippedCount - read.skipped.size()));
        if (read.damaged) logLine(QStringLiteral("⚠️ Failed to load cache: ") + read.error);
        if (!o.damagedCopy.isEmpty()) logLine(QStringLiteral("   Kept a copy of the damaged file: ") + o.damagedCopy);
        if (read.damaged && read.entries.isEmpty()) {
            logLine(QStringLiteral("   Starting with empty cache"));
        } else {
            if (read.damaged) logLine(QStringLiteral("   Recovered %1 complete records").arg(read.entries.size()));
            loaded = true;
        }
    }
    if (loaded) {
        logLine(QStringLiteral("💾 CACHE LOADED: %1 tracks restored from disk").arg(read.entries.size()));
        logLine(QStringLiteral("   📍 Location: ") + o.path);
        if (!read.entries.isEmpty()) {
            QDateTime oldest;
            for (const OptimalCuePoints& c : read.entries)
                if (!oldest.isValid() || c.lastAnalyzed < oldest) oldest = c.lastAnalyzed;
            const qint64 days = std::max<qint64>(0, oldest.secsTo(Clock::shared().currentDateTime()) / 86400);
            logLine(QStringLiteral("   📊 Oldest analysis: %1 days ago").arg(days));
        }
    }

    // What arrived while the file was read goes over its records; then one save, if that
    // changed anything, and the requests that waited.
    cuepoints::ChangesWhileLoading::Merged merged =
        q.changesWhileLoading.replayOver(loaded ? std::move(o.read.entries) : QHash<QString, OptimalCuePoints>{});
    m_intelligentCuePointsCache = std::move(merged.cache);
    for (int removed : merged.invalidatedCounts)
        logLine(QStringLiteral("🔄 Invalidated cue points cache for %1 track(s) — will re-analyze on next load").arg(removed));
    if (merged.changed) saveCuePointsCache();
    const auto waiting = std::exchange(q.requestsWhileLoading, {});
    for (const auto& [track, url] : waiting) requestCuePointAnalysis(track, url);
}

void DJEngine::settleCuePointsCacheLoad() {
    AnalysisQueue& q = m_analysisQueue;
    q.requestsWhileLoading.clear();
    if (q.cacheLoader->isLoading() && !q.changesWhileLoading.isEmpty()) q.cacheLoader->finishNow();
}

void DJEngine::saveCuePointsCache() {
    // Until the file is read, the cache holds only what arrived since: saving it would replace
    // the file's records. The save follows the load.
    if (m_analysisQueue.cacheLoader->isLoading()) return;
    const QString path = cuePointsCacheURL();
    if (path.isEmpty()) {
        logLine(QStringLiteral("⚠️ Could not determine cache location for save"));
        return;
    }
    m_analysisQueue.cacheWriter->save(path, m_intelligentCuePointsCache, [](const cuepoints::CacheWriter::Result& r) {
        for (const QString& key : r.leftOut)
            logLine(QStringLiteral("⚠️ Cue points of ") + key + QStringLiteral(" hold a number that is not finite - not saved"));
        if (!r.ok) {
            logLine(QStringLiteral("⚠️ Failed to save cache: ") + r.error);
            logLine(QStringLiteral("   Attempted path: ") + r.path);
            return;
        }
        logLine(QStringLiteral("💾 CACHE SAVED: %1 tracks persisted to disk").arg(r.entries));
        logLine(QStringLiteral("   📍 Location: ") + r.path);
        if (r.size >= 0) logLine(QStringLiteral("   📊 File size: %1 bytes").arg(r.size));
    });
}

void DJEngine::invalidateCuePointsCache(const QVector<QUuid>& trackIds) {
    if (trackIds.isEmpty()) return;
    if (m_analysisQueue.cacheLoader->isLoading()) {
        // Removed now from what is in memory, and from the file's records once they are in
        // (counted and saved then).
        QStringList keys;
        for (const QUuid& id : trackIds) keys.append(id.toString(QUuid::WithoutBraces).toUpper());
        for (const QString& key : keys) m_intelligentCuePointsCache.remove(key);
        m_analysisQueue.changesWhileLoading.invalidated(keys);
        return;
    }
    int removed = 0;
    for (const QUuid& id : trackIds) removed += m_intelligentCuePointsCache.remove(id.toString(QUuid::WithoutBraces).toUpper()) > 0;
    if (removed == 0) return;
    saveCuePointsCache();
    logLine(QStringLiteral("🔄 Invalidated cue points cache for %1 track(s) — will re-analyze on next load").arg(removed));
}

void DJEngine::waitForCuePointsCacheSaves() {
    m_analysisQueue.cacheLoader->finishNow();
    m_analysisQueue.cacheWriter->waitForIdle();
}

} // namespace ryvo
