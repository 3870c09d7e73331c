// Which of the ten transition strategies a DJ-mix transition uses for a pair of tracks: an ordered
// list of rules over the pair's measured vocal clash, the outgoing track's vocals at the current
// position, the energies, tempos, cue points and beat grids, and the live analyser's reading. The
// first rule that matches decides; the plain crossfade is the last word. Pure apart from its log
// lines.
#pragma once

#include "engine/planning/PlanningInputs.h"

namespace ryvo::planning {

// Stored and compared by index 0–9; the display name is the only text form.
enum class TransitionStrategy {
    dropExitParallelBuild = 0,
    vocalDodge = 1,
    vocalDodgeEchoOut = 2,
    breakdownBlend = 3,
    energyMatchQuickSwap = 4,
    filterSweep = 5,
    echoOut = 6,
    hardCut = 7,
    doubleDrop = 8,
    standardCrossfade = 9,
};
QString displayName(TransitionStrategy strategy);

// The outgoing timeline probes, indexed by the share of the track played.
bool timelineVocalNow(const TrackFacts& track, double position);
bool isInstrumentalPassage(const TrackFacts& track, bool vocalNow, double position);
bool timelineConfirmsVocals(const TrackFacts& track, double position);

// `position`: the outgoing deck's position; `clashSeverity`: the pair's measured vocal clash (0 when
// none was measured).
TransitionStrategy selectTransitionStrategy(const TrackFacts& out, const TrackFacts& in, double position, double clashSeverity,
                                            const Live& live, const Logger& log);

} // namespace ryvo::planning
