// The analysis services the library's import uses, backed by the track analysis pipeline and the
// genre lookup service. Call on the GUI thread (it makes the shared genre service there).
#pragma once

#include "library/import/AnalysisServices.h"

namespace ryvo {

TrackAnalysisServices makeImportAnalysisServices();

} // namespace ryvo
