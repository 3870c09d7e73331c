// Whole-file vocal detection as the offline analysis sees it, and the genre-aware vocal decision.
// The manager picks a strategy per call: the frequency analysis of the mixed track, or, when the
// stem switch of the manager and the stem-detection setting are both on and the separation tool
// was found, the loudness of a separated vocal stem (falling back to the frequency analysis when
// separation fails). Any thread: the import runs it on its worker threads, two tracks at a time.
#pragma once

#include "library/FeatureFlags.h"

#include <QString>

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

namespace ryvo {

struct DecodedAudio;

enum class VocalDetectionMethod { frequencyBased, stemBased, hybrid };
QString rawValue(VocalDetectionMethod method);   // "Frequency Analysis", "Stem Separation (Demucs)", …
// Exact raw values only; anything else (also "Stem-based (Demucs)") is no method.
std::optional<VocalDetectionMethod> vocalDetectionMethodFromRaw(const QString& raw);

struct VocalDetectionResult {
    std::vector<double> timeline;   // one vocal level (0…1) per whole second of audio
    bool hasVocals = false;
    VocalDetectionMethod method = VocalDetectionMethod::frequencyBased;
    double processingTime = 0;      // seconds
    double confidence = 0;          // 0…1
};

// A failure of the offline vocal path. `platform` carries the reader's or the system's own text.
struct VocalDetectionError {
    enum class Kind { stemSeparationFailed, invalidAudioData, demucsNotInstalled, platform };
    Kind kind = Kind::invalidAudioData;
    QString message;
    QString localizedDescription() const;
};

// The strategies' shared verdict: mean above 0.4, or more than 40 % of the values above 0.5.
bool timelineHasVocals(const std::vector<double>& timeline);

enum class GenreVocalExpectation { low = 0, moderate = 1, high = 2 };

// Low for instrumental genres, high for vocal genres, moderate otherwise or without a genre.
GenreVocalExpectation vocalExpectation(const std::optional<QString>& genre);
QString vocalExpectationLabel(GenreVocalExpectation expectation);   // "low (instrumental genre)", …
// The mean a timeline must exceed to count as vocal for this expectation: 0.5, 0.4, 0.3.
double vocalThreshold(GenreVocalExpectation expectation);
// True when the timeline's mean exceeds the genre's threshold or the share of values above 0.5
// exceeds the threshold + 0.1; false for an empty timeline.
bool hasSignificantVocals(const std::vector<double>& timeline, const std::optional<QString>& genre);

// The settings the offline vocal path reads, copied off the GUI-thread settings object so the
// import's workers read them without a race.
struct VocalSwitches {
    bool useStemBasedVocalDetection = false;
    bool cacheStemResults = true;
    bool debugVocalDetection = false;
    bool saveStemsForDebugging = false;
    StemQualityLevel stemQualityLevel = StemQualityLevel::fast;
};

class VocalDetectionStrategy {
public:
    virtual ~VocalDetectionStrategy() = default;
    // The whole file's result, or nothing with the reason in `error`. `decoded`, when given, is
    // the file already decoded by the caller (saves a second decode).
    virtual std::optional<VocalDetectionResult> detectVocals(const QString& path, const DecodedAudio* decoded,
                                                             VocalDetectionError* error) = 0;
    virtual QString name() const = 0;
};

class VocalDetectionManager {
public:
    // Replaces every strategy (tests of the callers): result for the whole file, or nothing with
    // the reason in `error`.
    using Detector = std::function<std::optional<VocalDetectionResult>(const QString& path, QString* error)>;

    static VocalDetectionManager& shared();
    VocalDetectionManager();
    ~VocalDetectionManager();

    std::optional<VocalDetectionResult> detectVocals(const QString& path, QString* error,
                                                     const DecodedAudio* decoded = nullptr);

    // The switch that brings the stem strategy into use; off, and nothing in the application sets it.
    bool useDemucs() const { return m_useDemucs.load(); }
    void setUseDemucs(bool on) { m_useDemucs.store(on); }

    VocalSwitches switches() const;
    void setSwitches(const VocalSwitches& s);
    // GUI thread: keeps the switches equal to the application's settings from now on.
    void followFeatureFlags(FeatureFlags& flags);

    // Whether the stem strategy can run (the separation tool was found); the stem-separation
    // manager installs its answer.
    void setStemToolAvailable(std::function<bool()> available);
    // Replaces the stem strategy (the real one is installed by the stem-separation code).
    void setStemDetector(std::shared_ptr<VocalDetectionStrategy> detector);

    VocalDetectionStrategy& frequencyDetector() { return *m_frequency; }

    void setDetector(Detector detector);

private:
    VocalDetectionStrategy* selectStrategy();

    std::unique_ptr<VocalDetectionStrategy> m_frequency;
    std::atomic<bool> m_useDemucs{false};
    mutable std::mutex m_mutex;
    std::shared_ptr<VocalDetectionStrategy> m_stem;
    std::function<bool()> m_stemAvailable;
    VocalSwitches m_switches;
    Detector m_override;
};

} // namespace ryvo
