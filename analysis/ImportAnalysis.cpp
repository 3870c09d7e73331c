// Wires the analysis pipeline and the genre lookup into the library's import.
#include "analysis/ImportAnalysis.h"

#include "analysis/AudioAnalyzerPipeline.h"
#include "analysis/GenreLookupService.h"

namespace ryvo {

namespace {

template <typename T>
std::optional<QVector<T>> toVector(const std::optional<std::vector<T>>& v) {
    if (!v) return std::nullopt;
    return QVector<T>(v->begin(), v->end());
}

} // namespace

TrackAnalysis toTrackAnalysis(const AnalysisResult& r) {
    TrackAnalysis t;
    t.filename = r.filename;
    t.bpm = r.bpm;
    t.smartBPM = r.smartBPM;
    t.camelotKey = r.camelotKey;
    t.keySignature = r.keySignature;
    t.energy = r.energy;
    t.genre = r.genre;
    t.duration = r.duration;
    t.cueIn = r.cueIn;
    t.cueDrop = r.cueDrop;
    t.cueOut = r.cueOut;
    t.cueBreak = r.cueBreak;
    t.cuePeak = r.cuePeak;
    t.beatGrid = toVector(r.beatGrid);
    if (r.beatGridSampleFrames)
        t.beatGridSampleFrames = QVector<qint64>(r.beatGridSampleFrames->begin(), r.beatGridSampleFrames->end());
    t.beatGridSampleRate = r.beatGridSampleRate;
    t.timeSignature = r.timeSignature;
    t.energyCurve = toVector(r.energyCurve);
    if (r.vocalSegments) {
        QVector<AnalyzedVocalSegment> segments;
        for (const VocalSegment& s : *r.vocalSegments)
            segments.append(AnalyzedVocalSegment{s.startTime, s.endTime, s.confidence, s.intensity});
        t.vocalSegments = segments;
    }
    t.vocalTimeline = toVector(r.vocalTimeline);
    t.hasVocals = r.hasVocals;
    t.vocalDetectionMethod = r.vocalDetectionMethod;
    t.vocalDetectionConfidence = r.vocalDetectionConfidence;
    t.lufs = r.lufs;
    t.peakDB = r.peakDB;
    t.rmsDB = r.rmsDB;
    t.normalizedGain = r.normalizedGain;
    return t;
}

TrackAnalysisServices makeImportAnalysisServices() {
    GenreLookupService* genres = &GenreLookupService::shared();   // made here, on the GUI thread
    TrackAnalysisServices services;
    services.makeAnalyzer = []() -> AnalyzeTrackFn {
        auto analyzer = std::make_shared<AudioAnalyzer>();
        return [analyzer](const QString& path, const std::optional<QString>& manualGenre,
                          const CancellationToken& cancel, QString* error) -> std::optional<TrackAnalysis> {
            try {
                return toTrackAnalysis(analyzeTrack(*analyzer, path, manualGenre, {}, &cancel));
            } catch (...) {
                if (error) *error = describeAnalysisError(std::current_exception());
                return std::nullopt;
            }
        };
    };
    services.lookupGenre = [genres](const QString& title, const QString& artist, const QString& modelGenre, double bpm,
                                    const CancellationToken& cancel) {
        const GenreLookupResult r = genres->lookupGenreAndWait(title, artist, modelGenre, bpm, &cancel);
        return GenreDecision{r.finalGenre, r.itunesGenre, rawValue(r.source)};
    };
    return services;
}

} // namespace ryvo
