// The analysis services the library's import uses, backed by the track analysis pipeline and the
// genre lookup service. Call on the GUI thread (it makes the shared genre service there).
#pragma once

#include "library/import/TrackAnalysis.h"

namespace ryvo {

struct AnalysisResult;

TrackAnalysisServices makeImportAnalysisServices();

// The library's view of one analysis result.
TrackAnalysis toTrackAnalysis(const AnalysisResult& result);

} // namespace ryvo
