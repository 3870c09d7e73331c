// Whole-file vocal detection as the offline analysis sees it, and the genre-aware vocal decision.
// Until a detector is installed, detectVocals reports no result, so analysed tracks carry no vocal
// fields. Any thread; a detector installed with setDetector must be callable from worker threads.
#pragma once

#include <QString>

#include <functional>
#include <optional>
#include <vector>

namespace ryvo {

enum class VocalDetectionMethod { frequencyBased, stemBased, hybrid };
QString rawValue(VocalDetectionMethod method);   // "Frequency Analysis", "Stem Separation (Demucs)", …

struct VocalDetectionResult {
    std::vector<double> timeline;   // one vocal level (0…1) per second of audio
    bool hasVocals = false;
    VocalDetectionMethod method = VocalDetectionMethod::frequencyBased;
    double processingTime = 0;      // seconds
    double confidence = 0;          // 0…1
};

enum class GenreVocalExpectation { low = 0, moderate = 1, high = 2 };

// Low for instrumental genres, high for vocal genres, moderate otherwise or without a genre.
GenreVocalExpectation vocalExpectation(const std::optional<QString>& genre);
// The share a timeline must exceed to count as vocal for this expectation: 0.5, 0.4, 0.3.
double vocalThreshold(GenreVocalExpectation expectation);
// True when the timeline's mean exceeds the genre's threshold or the share of values above 0.5
// exceeds the threshold + 0.1; false for an empty timeline.
bool hasSignificantVocals(const std::vector<double>& timeline, const std::optional<QString>& genre);

class VocalDetectionManager {
public:
    // Result for the whole file, or nothing with the reason in `error`.
    using Detector = std::function<std::optional<VocalDetectionResult>(const QString& path, QString* error)>;

    static VocalDetectionManager& shared();

    std::optional<VocalDetectionResult> detectVocals(const QString& path, QString* error) const;

    // Replaces the detector (nullptr restores the one that reports no result).
    void setDetector(Detector detector);

private:
    Detector detector() const;
};

} // namespace ryvo
