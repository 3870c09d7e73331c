// Wires the analysis pipeline and the genre lookup into the library's import.
#include "analysis/ImportAnalysis.h"

#include "analysis/AudioAnalyzerPipeline.h"
#include "analysis/GenreLookupService.h"
#include "platform/decode/SampleBufferPool.h"

namespace ryvo {

TrackAnalysisServices makeImportAnalysisServices() {
    GenreLookupService* genres = &GenreLookupService::shared();   // made here, on the GUI thread
    TrackAnalysisServices services;
    services.makeAnalyzer = []() -> AnalyzeTrackFn {
        auto analyzer = std::make_shared<AudioAnalyzer>();
        // A run's analyses follow one another: while its analyser lives, each leaves its large
        // buffers for the next; they are freed when the last run's analyser goes.
        auto keep = std::make_shared<SampleBufferPool::Keep>(SampleBufferPool::shared());
        return [analyzer, keep](const QString& path, const std::optional<QString>& manualGenre,
                          const CancellationToken& cancel, QString* error) -> std::optional<AnalysisResult> {
            try {
                return analyzeTrack(*analyzer, path, manualGenre, {}, &cancel);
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
