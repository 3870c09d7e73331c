// Stem-based vocal detection and its cache; see the header.
#include "analysis/vocal/StemBasedVocalDetector.h"

#include "analysis/AnalysisSupport.h"
#include "analysis/vocal/DemucsManager.h"
#include "platform/Log.h"
#include "platform/decode/AudioFile.h"

#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QLocale>

#include <algorithm>
#include <climits>
#include <cmath>
#include <future>
#include <sys/stat.h>

namespace ryvo {

// Turns a track's separated vocal stem into a loudness timeline and remembers the finished result.
// A detection reads the switches once, asks the cache, and only on a miss has the track separated,
// decodes the stem, measures it, stores the result and clears up the stem files. A failure on the
// way returns nothing and stores nothing. The cache's map is touched only by jobs on its
// one-thread pool, so callers on different threads need no lock.
StemCache& StemCache::shared() {
    static StemCache cache;
    return cache;
}

StemCache::StemCache() {
    m_queue.setObjectName(QStringLiteral("com.ryvo.stemcache"));
    // With a single thread the jobs run in the order they were queued. That order takes the place
    // of a mutex around m_cache; a second thread would let a look-up race a store.
    m_queue.setMaxThreadCount(1);
}

// Queued stores hold this pointer, and m_cache, declared after m_queue, is destroyed before it.
// Without the wait a late store would write into a dead map.
StemCache::~StemCache() { m_queue.waitForDone(); }

// A changed file gets a new key and its old entry simply stays. A time of 1700000000 s and
// 500000000 ns ends the key in "_1700000000.5"; a whole second gets ".0" added.
QString StemCache::cacheKey(const QString& path) {
    double seconds = 0;
    struct stat st {};
    if (::stat(QFile::encodeName(path).constData(), &st) == 0)
        seconds = double(st.st_mtim.tv_sec) + double(st.st_mtim.tv_nsec) / 1e9;
    QString number = QString::number(seconds, 'f', QLocale::FloatingPointShortest);
    if (!number.contains(QLatin1Char('.'))) number += QStringLiteral(".0");
    return path + QLatin1Char('_') + number;
}

std::optional<VocalDetectionResult> StemCache::cachedResult(const QString& path) {
    const QString key = cacheKey(path);
    std::promise<std::optional<VocalDetectionResult>> answer;
    std::future<std::optional<VocalDetectionResult>> future = answer.get_future();
    // The job may borrow key and answer by reference because get() below holds this frame until
    // the answer is set. Never call this from a job on m_queue: the only thread would wait for
    // itself.
    m_queue.start([this, &key, &answer] {
        const auto it = m_cache.find(key);
        answer.set_value(it == m_cache.end() ? std::nullopt : std::optional<VocalDetectionResult>(it->second));
    });
    return future.get();
}

void StemCache::store(const VocalDetectionResult& result, const QString& path) {
    // The caller does not wait, so the job owns copies of both key and result. The key is built
    // here, on the caller's thread.
    m_queue.start([this, key = cacheKey(path), result] { m_cache[key] = result; });
}

StemBasedVocalDetector::StemBasedVocalDetector()
    : m_separator(nullptr), m_cache(&StemCache::shared()),
      m_switches([] { return VocalDetectionManager::shared().switches(); }) {}

// Separator and cache are kept as plain pointers and must outlive the detector.
StemBasedVocalDetector::StemBasedVocalDetector(DemucsManager& separator, StemCache& cache, Switches switches)
    : m_separator(&separator), m_cache(&cache), m_switches(std::move(switches)) {}

std::vector<double> StemBasedVocalDetector::stemTimeline(const float* samples, int64_t length, double sampleRate) {
    std::vector<double> out;
    // The negated comparison also turns away NaN. A rate below 1 would make the window w zero
    // samples long and the mean a division by zero.
    if (!samples || length <= 0 || !(sampleRate >= 1) || !std::isfinite(sampleRate)) return out;
    const int64_t seconds = int64_t(double(length) / sampleRate);
    const int64_t w = int64_t(sampleRate);
    out.reserve(size_t(seconds));
    for (int64_t i = 0; i < seconds; ++i) {
        const int64_t from = i * w, to = std::min((i + 1) * w, length);
        float sum = 0;
        for (int64_t k = from; k < to; ++k) sum += samples[k] * samples[k];
        const float rms = std::sqrt(sum / float(to - from));
        out.push_back(std::min(double(rms) * 5.0, 1.0));
    }
    return out;
}

std::optional<VocalDetectionResult> StemBasedVocalDetector::detectVocals(const QString& path, const DecodedAudio*,
                                                                         VocalDetectionError* error) {
    VocalDetectionError ignored;
    if (!error) error = &ignored;
    // One copy serves the whole call, so a setting changed during a long separation cannot alter
    // half of it.
    const VocalSwitches s = m_switches();
    QElapsedTimer started;
    started.start();
    if (s.debugVocalDetection) logLine(QStringLiteral("🎤 [Stems] Starting vocal detection: ") + QFileInfo(path).fileName());
    if (s.cacheStemResults) {
        // A hit comes back as it was stored, so its processingTime is that of the original
        // separation.
        if (auto cached = m_cache->cachedResult(path)) {
            if (s.debugVocalDetection) logLine(QStringLiteral("✅ [Stems] Using cached result"));
            return cached;
        }
    }
    // The application's separator is made on first use: its interpreter search starts then.
    DemucsManager& separator = m_separator ? *m_separator : DemucsManager::shared();
    const auto stems = separator.separateStems(path, s.stemQualityLevel, s.debugVocalDetection, error);
    if (!stems) return std::nullopt;

    QString why;
    const auto audio = decodeAudioFile(stems->vocals, &why);
    if (!audio) {
        *error = {VocalDetectionError::Kind::platform, why};
        return std::nullopt;
    }
    // The stem's length must fit the 32-bit frame count the reader works in.
    if (audio->channelData.empty() || audio->frames() > INT32_MAX) {
        *error = {VocalDetectionError::Kind::invalidAudioData, {}};
        return std::nullopt;
    }
    VocalDetectionResult result;
    // Only the stem's first channel is measured.
    result.timeline = stemTimeline(audio->channelData.front().data(), audio->frames(), audio->sampleRate);
    result.hasVocals = timelineHasVocals(result.timeline);
    result.method = VocalDetectionMethod::stemBased;
    result.processingTime = double(started.nsecsElapsed()) / 1e9;
    result.confidence = 0.95;
    if (s.cacheStemResults) m_cache->store(result, path);

    if (!s.saveStemsForDebugging) {
        // Only files the separation made inside the stems folder are ever deleted.
        const QString inside = separator.outputDirectory() + QLatin1Char('/');
        // The slash that ends the prefix keeps a sibling folder out: "stems-old/a.wav" does not
        // start with "stems/". A missing instrumental is skipped.
        for (const std::optional<QString>& file : {std::optional<QString>(stems->vocals), stems->instrumental})
            if (file && file->startsWith(inside)) QFile::remove(*file);
    }
    if (s.debugVocalDetection) {
        double mean = 0;
        for (double v : result.timeline) mean += v;
        // A stem shorter than one second has an empty timeline; the mean then stays 0 instead of
        // becoming NaN.
        if (!result.timeline.empty()) mean /= double(result.timeline.size());
        logLine(QStringLiteral("✅ [Stems] Vocal detection complete"));
        logLine(QStringLiteral("   Has vocals: ") + (result.hasVocals ? QStringLiteral("true") : QStringLiteral("false")));
        logLine(QStringLiteral("   Processing time: ") + analysis::fmt("%.2f", result.processingTime) + QStringLiteral("s"));
        logLine(QStringLiteral("   Confidence: 0.95 (stem-based)"));
        logLine(QStringLiteral("   Avg presence: ") + analysis::fmt("%.2f", mean));
    }
    return result;
}

} // namespace ryvo
