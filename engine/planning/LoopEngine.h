// Beat loops: the record of a looped stretch of a deck's track, why it was made, and the two
// functions that size and place a loop on the beat grid. The engine plays a loop by queueing one
// repetition ahead on the deck's player (DJEngineLoops.cpp); everything here is pure.
#pragma once

#include "analysis/structure/TrackStructureAnalyzer.h"
#include "engine/planning/PlanningInputs.h"

#include <cstdint>

namespace ryvo {

enum class LoopReason { extendForCrossfade, holdForVocalGap, extendDrop, extendBuildup, holdForPhraseAlign, manual };
// "extend_crossfade" …
QString logName(LoopReason reason);

struct LoopRegion {
    double startTime = 0;   // seconds
    double endTime = 0;     // seconds, exclusive
    int lengthBeats = 0;
    int lengthBars = 0;
    std::optional<TrackSectionType> sectionType;
    double averageEnergy = 0;
    LoopReason reason = LoopReason::manual;

    // "🔁 Loop: 8 bars (96.0s–111.0s) [Drop] energy=0.82 reason=extend_drop"
    QString summaryText() const;
};

namespace LoopEngine {

// The largest grid time ≤ t; the first grid time when t lies before the grid; t for an empty grid.
double snapToGrid(const QVector<double>& grid, double t);
// The longest of 64, 32, 16, 8, 4 beats that fits the section at the tempo; 32 when none does (and
// when the tempo is not a positive finite number, which the caller reports).
int loopLengthBeats(const TrackSection& section, double bpm);

// A region's frames in a file of `fileLength` frames at `rate`. `valid` is false for an empty
// region, one that starts before the file or ends beyond it, ends before it starts, or has times
// that are not finite numbers.
struct Frames {
    int64_t start = 0;
    int64_t count = 0;
    bool valid = false;
};
Frames framesOf(const LoopRegion& region, double rate, int64_t fileLength);

} // namespace LoopEngine

} // namespace ryvo
