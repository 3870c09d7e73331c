// What the library needs from the audio analysis, as plain values, and the services the library
// manager is given to get it. The library does not depend on the analysers: the application hands
// LibraryManager a TrackAnalysisServices that wraps them (see analysis/ImportAnalysis.h).
#pragma once

#include <QString>
#include <QVector>

#include <functional>
#include <optional>

namespace ryvo {

class CancellationToken;

struct AnalyzedVocalSegment {
    double startTime = 0;
    double endTime = 0;
    double confidence = 0;
    std::optional<double> intensity;
};

// The analysis of one file, field for field as the analysis result gives it.
struct TrackAnalysis {
    QString filename;
    double bpm = 0;
    double smartBPM = 0;
    QString camelotKey;
    QString keySignature;
    double energy = 0;
    QString genre;   // the manual genre when one was given, else the classifier's label
    double duration = 0;
    double cueIn = 0;
    double cueDrop = 0;
    double cueOut = 0;
    std::optional<double> cueBreak;
    std::optional<double> cuePeak;
    std::optional<QVector<double>> beatGrid;
    std::optional<QVector<qint64>> beatGridSampleFrames;
    std::optional<double> beatGridSampleRate;
    std::optional<QString> timeSignature;
    std::optional<QVector<double>> energyCurve;
    std::optional<QVector<AnalyzedVocalSegment>> vocalSegments;
    std::optional<QVector<double>> vocalTimeline;
    std::optional<bool> hasVocals;
    std::optional<QString> vocalDetectionMethod;
    std::optional<double> vocalDetectionConfidence;
    std::optional<double> lufs;
    std::optional<double> peakDB;
    std::optional<double> rmsDB;
    std::optional<double> normalizedGain;
};

// The genre lookup's answer as the track stores it.
struct GenreDecision {
    QString finalGenre;
    std::optional<QString> itunesGenre;
    QString source;   // raw genre source: "CoreML", "CoreML+iTunes", "iTunes", "Cached"
};

// Analyses one file on the calling worker thread; nothing (with a reason) when it fails.
using AnalyzeTrackFn = std::function<std::optional<TrackAnalysis>(
    const QString& path, const std::optional<QString>& manualGenre, const CancellationToken& cancel, QString* error)>;
// Confirms a classifier label; called on worker threads and may wait for the network.
using GenreLookupFn = std::function<GenreDecision(const QString& title, const QString& artist, const QString& modelGenre,
                                                  double bpm, const CancellationToken& cancel)>;

struct TrackAnalysisServices {
    // Called once per analysis run on the GUI thread; the function it returns analyses every track
    // of the run, from up to two worker threads at once.
    std::function<AnalyzeTrackFn()> makeAnalyzer;
    GenreLookupFn lookupGenre;
};

} // namespace ryvo
