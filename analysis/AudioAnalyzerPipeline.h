// The track analysis pipeline: one decode of an audio file feeds, in a fixed order, the genre
// features, tempo/beat grid/meter, key, genre classifier, vocal detection, loudness, energy curve
// and the genre-aware tempo correction, and gives one AnalysisResult with provisional cue points.
//
// analyzeTrack runs on the calling thread and is meant for worker threads (it decodes and does all
// signal processing there); progress values are handed to the GUI thread in order. Log lines are
// written from the worker, so one analysis keeps its line order. analyzeTrackInBackground runs it
// on the background pool and hands the outcome to the GUI thread.
#pragma once

#include "library/AnalysisResult.h"
#include "analysis/AudioAnalyzer.h"
#include "platform/MainThread.h"
#include "platform/decode/AudioFile.h"

#include <QObject>
#include <QString>

#include <exception>
#include <functional>
#include <optional>

namespace ryvo {

using AnalysisProgress = std::function<void(double)>;
// Called on the analysing thread as each stage ends, with its name: "decode", "features",
// "tempo", "key", "genre", "vocals", "loudness", "energyCurve", "tempoCorrection", "structure". For tools that
// time the stages of the very path an import runs.
using AnalysisStageHook = std::function<void(const char* stage)>;

// Throws AnalysisError::noAudioData when the file cannot be opened or read into the analysis's
// bound (analysis::kMaxAnalysisSamples; a long file is read as a mono mix at a lower rate, down to
// analysis::kMinAnalysisRate), and the analysers' own errors (FeatureError, BPMDetectionError,
// KeyDetectionError) unchanged. Genre prediction, vocal detection, loudness and the energy curve never end it.
// `progress` receives 0.1, 0.3, 0.4, 0.6, 0.7, 0.8, 0.9, 1.0 on the GUI thread.
AnalysisResult analyzeTrack(const AudioAnalyzer& analyzer, const QString& path,
                            const std::optional<QString>& manualGenre, const AnalysisProgress& progress = {},
                            const CancellationToken* cancel = nullptr, const AnalysisStageHook& stageDone = {});

// The same analysis of audio already decoded from `path` whole, as the file holds it, for a caller
// that needs the samples too (a deck's load): the file is decoded once for both. Throws
// AnalysisError::noAudioData when the audio is empty, damaged or over analysis::kMaxAnalysisSamples
// (analyzeTrack then reads the file within the bound), and the analysers' errors as analyzeTrack.
// No progress is reported.
AnalysisResult analyzeDecodedTrack(const AudioAnalyzer& analyzer, const QString& path, const DecodedAudio& audio,
                                   const std::optional<QString>& manualGenre);

// A readable description of an error thrown by analyzeTrack.
QString describeAnalysisError(std::exception_ptr error);

struct AnalysisOutcome {
    std::optional<AnalysisResult> result;
    QString error;   // set when there is no result
};

// Runs analyzeTrack on the background pool; `done` runs on the GUI thread unless cancelled.
TaskHandle analyzeTrackInBackground(const QString& path, const std::optional<QString>& manualGenre,
                                    AnalysisProgress progress, std::function<void(AnalysisOutcome)> done,
                                    QObject* context = nullptr);

} // namespace ryvo
