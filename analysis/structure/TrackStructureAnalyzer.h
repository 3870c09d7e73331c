// Song sections of a track: each phrase-long stretch of bars labelled intro, verse, chorus,
// buildup, drop, breakdown, bridge, outro or instrumental from its per-second energy curve, its
// vocal timeline and its phrase grid; structural rules then fix the first and last sections and
// promote loud sections after a buildup to drops, and neighbours of one type are merged. Tracks
// without a usable energy curve get a fixed intro / middle / outro layout. Pure functions without
// state; the engine calls them on the GUI thread.
#pragma once

#include <QJsonObject>
#include <QString>
#include <QStringList>
#include <QVector>
#include <optional>

namespace ryvo {

enum class TrackSectionType { intro, verse, chorus, buildup, drop, breakdown, bridge, outro, instrumental, unknown };

QString rawValue(TrackSectionType type);                                 // "intro"
QString displayName(TrackSectionType type);                              // "Intro"
std::optional<TrackSectionType> trackSectionTypeFromRaw(const QString& raw);
const QVector<TrackSectionType>& allTrackSectionTypes();
inline size_t qHash(TrackSectionType type, size_t seed = 0) { return ::qHash(rawValue(type), seed); }

struct TrackSection {
    TrackSectionType type = TrackSectionType::unknown;
    double startTime = 0, endTime = 0;   // seconds; the end is exclusive
    int startBar = 0, endBar = 0;        // first bar, and the bar after the last
    double averageEnergy = 0, peakEnergy = 0;   // normalised bar energies
    bool hasVocals = false;
    double confidence = 0;   // 0–1: how well the energy fits the label

    // "Drop [64.0s–96.0s] bars 32–48, energy=0.85, vocals=false, conf=100%"
    QString summaryText() const;
    QJsonObject toJson() const;
    // Nothing when a key is missing, has the wrong type, or the type is not a known raw value.
    static std::optional<TrackSection> fromJson(const QJsonObject& object);
};

struct TrackStructureResult {
    QVector<TrackSection> sections;   // in time order
    double trackDuration = 0;         // seconds
    double bpm = 0;
    int dominantPhraseLength = 8;     // bars

    // The first section with startTime ≤ time < endTime.
    std::optional<TrackSection> sectionAt(double time) const;
    // The header line and one line per section, as logged after an analysis.
    QStringList summaryLines() const;
    QJsonObject toJson() const;
    static std::optional<TrackStructureResult> fromJson(const QJsonObject& object);
};

namespace TrackStructureAnalyzer {

// Mean of the per-second values each bar touches; 0 for a bar without data.
QVector<double> barMeans(const QVector<double>& barPositions, const QVector<double>& values, double duration);
// d[0] = 0, d[k] = e[k] − e[k−1]; a single 0 for fewer than two values.
QVector<double> derivative(const QVector<double>& barEnergies);
// Rescaled to 0–1; returned unchanged when the values span less than 0.01.
QVector<double> normalize(const QVector<double>& barEnergies);
QVector<TrackSection> classifySections(const QVector<double>& levels, const QVector<double>& vocals,
                                       const QVector<double>& slope, const QVector<double>& barPositions,
                                       int phraseLength, double duration, const std::optional<QString>& genre);
QVector<TrackSection> applyStructureRules(QVector<TrackSection> sections);
QVector<TrackSection> mergeAdjacentSections(const QVector<TrackSection>& sections);
// Intro, middle and outro spans of about two phrases at each end.
TrackStructureResult fallbackStructure(int phraseLength, double duration, double bpm);

// The whole analysis: classification when the energy curve has at least 10 values (the result's
// lines are logged), the fallback layout otherwise.
TrackStructureResult analyze(const QVector<double>& barPositions, int phraseLength,
                             const std::optional<QVector<double>>& energyCurve,
                             const std::optional<QVector<double>>& vocalTimeline, double bpm, double duration,
                             const std::optional<QString>& genre);
// The same result without its log lines (the import's analysis uses it).
TrackStructureResult sections(const QVector<double>& barPositions, int phraseLength,
                              const std::optional<QVector<double>>& energyCurve,
                              const std::optional<QVector<double>>& vocalTimeline, double bpm, double duration,
                              const std::optional<QString>& genre);

// Where a track peaks and where it breaks down, as section starts in seconds.
// The peak is the start of the loudest drop or chorus, and of the last of them when several are
// within kPeakTie of the loudest: a dance track's climax is usually its final drop, and the
// post-peak exit reads the peak that comes before the track is left. A track with no section at
// least kPeakContrast quieter than that one (a flat level) has no peak.
// The break is the start of the longest breakdown (the quieter, then the earlier, on a tie).
// Absent when the structure has no such section (the fixed layout never has one).
struct StructureCues {
    std::optional<double> peak, breakdown;
};
inline constexpr double kPeakTie = 0.05;
inline constexpr double kPeakContrast = 0.3;
StructureCues structureCues(const TrackStructureResult& structure);

} // namespace TrackStructureAnalyzer

} // namespace ryvo
