// Vocal presence from a separated vocal stem: the command-line separator splits the track, and
// the vocal stem's loudness, second by second, is the timeline. Finished results are kept in
// memory by file path and modification time, so a file is separated once per version while the
// application runs. Any thread.
#pragma once

#include "analysis/vocal/VocalDetectionManager.h"

#include <QString>
#include <QThreadPool>

#include <functional>
#include <map>
#include <mutex>

namespace ryvo {

class DemucsManager;

// Finished stem results by file path and modification time, in memory only (never evicted).
// Every read and write of the map runs on one serial queue: look-ups wait for it, stores are
// queued without waiting, so a look-up made after a store sees it.
class StemCache {
public:
    static StemCache& shared();
    StemCache();
    ~StemCache();

    // The path, "_", and the modification time in seconds since 1970 with a decimal point
    // ("0.0" when it cannot be read).
    static QString cacheKey(const QString& path);
    std::optional<VocalDetectionResult> cachedResult(const QString& path);
    void store(const VocalDetectionResult& result, const QString& path);

private:
    QThreadPool m_queue;   // one thread: a serial queue
    std::map<QString, VocalDetectionResult> m_cache;   // touched on m_queue only
};

class StemBasedVocalDetector : public VocalDetectionStrategy {
public:
    using Switches = std::function<VocalSwitches()>;
    // The application's separator, cache and settings.
    StemBasedVocalDetector();
    StemBasedVocalDetector(DemucsManager& separator, StemCache& cache, Switches switches);

    std::optional<VocalDetectionResult> detectVocals(const QString& path, const DecodedAudio* decoded,
                                                     VocalDetectionError* error) override;
    QString name() const override { return QStringLiteral("Stem Separation (Demucs)"); }

    // One value per whole second: the second's RMS × 5, at most 1 (a part-second gets none).
    static std::vector<double> stemTimeline(const float* samples, int64_t length, double sampleRate);

private:
    DemucsManager* m_separator;   // none: the application's, made when first needed
    StemCache* m_cache;
    Switches m_switches;
};

} // namespace ryvo
