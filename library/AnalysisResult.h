// The full result of analysing one audio file: the analysers produce it, the library copies it into
// a Track. An immutable value once built; encodes to and decodes from a JSON object keyed by the
// field names (the first eleven fields required, the optional ones written only when present).
#pragma once

#include "library/VocalSegment.h"

#include <QJsonObject>
#include <QList>
#include <QString>

#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

namespace ryvo {

struct AnalysisResult {
    QString filename;
    double bpm = 0;
    double smartBPM = 0;
    QString camelotKey;
    QString keySignature;
    double energy = 0;
    QString genre;
    double duration = 0;
    double cueIn = 0;
    double cueDrop = 0;
    double cueOut = 0;
    std::optional<double> cueBreak;
    std::optional<double> cuePeak;
    std::optional<std::vector<double>> beatGrid;
    std::optional<std::vector<int64_t>> beatGridSampleFrames;
    std::optional<double> beatGridSampleRate;
    std::optional<QString> timeSignature;
    std::optional<double> gridConfidence;   // 0.7 or more: the grid is trusted; below: doubtful
    std::optional<std::vector<double>> energyCurve;
    std::optional<std::vector<VocalSegment>> vocalSegments;
    std::optional<std::vector<double>> vocalTimeline;
    std::optional<bool> hasVocals;
    std::optional<QString> vocalDetectionMethod;
    std::optional<double> vocalDetectionConfidence;
    std::optional<double> lufs;
    std::optional<double> peakDB;
    std::optional<double> rmsDB;
    std::optional<double> normalizedGain;

    bool operator==(const AnalysisResult&) const = default;

    QJsonObject toJson() const;
    // Nothing when a required field is missing or of the wrong type.
    static std::optional<AnalysisResult> fromJson(const QJsonObject& object);
};

class Track;

// Copies every analysed field of a result into a track (tempo, grid, key, energy, genre, length,
// cue points, vocals, loudness); the caller records the analysis date and saves where it needs to.
void copyAnalysisInto(Track& track, const AnalysisResult& result);

// A track whose analysis ended without a result (a sound without a beat, an unreadable file):
// it is no longer analysing, and the provisional tempo and key of the import are taken away so
// no view shows them as measured. It keeps no analysis date.
void markAnalysisFailed(Track& track);
// Whether the track's last analysis failed (marked as above).
bool analysisFailed(const Track& track);
// Whether the track's tempo, key, meter and energy are figures anyone measured: once an analysis
// has landed, or where a source gave a tempo or key (a catalogue item). Not while the first
// analysis runs (the import's provisional 120 BPM, 8A and 50 % stand in), and not for a track no
// analysis gave any (a file played as it is, an analysis that failed): its zeros mean nothing.
bool analysedFiguresKnown(const Track& track);
// What an analysis error code ("BPMDetectionError.noAudioData", …) means, in words a user reads.
QString analysisFailureText(const QString& error);
// One message naming files whose analysis failed, each with the reason in words (`failures`: file
// name and error code); the first five are named, the rest counted.
QString failedAnalysesText(const QList<std::pair<QString, QString>>& failures);

} // namespace ryvo
