// The services the library manager is given to analyse tracks and confirm genres. The library does
// not depend on the analysers: the application hands LibraryManager a TrackAnalysisServices that
// wraps them (analysis/ImportAnalysis.h); results arrive as the shared AnalysisResult record.
#pragma once

#include "library/AnalysisResult.h"
#include "library/import/TagReader.h"

#include <QString>

#include <functional>
#include <optional>

namespace ryvo {

class CancellationToken;

// The genre lookup's answer as the track stores it.
struct GenreDecision {
    QString finalGenre;
    std::optional<QString> itunesGenre;
    QString source;   // raw genre source: "CoreML", "CoreML+iTunes", "iTunes", "Cached"
};

// Analyses one file on the calling worker thread; nothing (with a reason) when it fails.
using AnalyzeTrackFn = std::function<std::optional<AnalysisResult>(
    const QString& path, const std::optional<QString>& manualGenre, const CancellationToken& cancel, QString* error)>;
// Confirms a classifier label; called on worker threads and may wait for the network.
using GenreLookupFn = std::function<GenreDecision(const QString& title, const QString& artist, const QString& modelGenre,
                                                  double bpm, const CancellationToken& cancel)>;
// Reads one file's tags for the import, on a worker thread; nothing (with a reason) when it fails.
using ReadTagsFn = std::function<std::optional<FileTags>(const QString& path, QString* error)>;

struct TrackAnalysisServices {
    // Called once per analysis run on the GUI thread; the function it returns analyses every track
    // of the run, from up to two worker threads at once.
    std::function<AnalyzeTrackFn()> makeAnalyzer;
    GenreLookupFn lookupGenre;
    // readFileTags unless set (a seam for tests: a read that stalls like one on a dead mount).
    ReadTagsFn readTags;
};

} // namespace ryvo
