// How long a DJ-mix transition lasts, planned in bars of the outgoing tempo: a base count from the
// transition speed, reshaped by how well the two tracks fit (tempo gap, Camelot key, genre), then
// adjusted for vocal clash risk, energy gap, genre pair and tempo gap, and finally turned into
// seconds with a floor of 8 bars and a ceiling of 32 s. Pure; the engine passes the profiles'
// clash risk and energies it read from its intelligence engine.
#pragma once

#include "engine/planning/PlanningInputs.h"

namespace ryvo::planning {

// What the track profiles say about a pair.
struct PairProfile {
    float vocalClashRisk = 0;             // 0–1
    std::optional<float> energyOut, energyIn;
};

struct TransitionLength {
    int plannedBars = 8;     // before the enhanced-timing rules
    int bars = 8;            // after them (and the heavy-clash cap)
    double barSeconds = 2;   // one bar of the outgoing tempo
    double seconds = 8;
};

int baseBars(TransitionTiming timing);
float genreEnergyLevel(const QString& genre);
QString genreTimingCategory(const QString& genre);
float genreEnergyGapFactor(const QString& outGenre, const QString& inGenre, const Logger& log);
float genrePairTimingFactor(const QString& outGenre, const QString& inGenre, const Logger& log);
int enhancedTransitionBars(int bars, const TrackFacts& out, const TrackFacts& in, const PairProfile& profile, const Logger& log);

// `out` may be absent (8 s then, silently). `clashSeverity`: the pair's measured vocal clash.
TransitionLength calculateTransitionDuration(const TrackFacts* out, const TrackFacts& in, TransitionTiming timing,
                                             const PairProfile& profile, double clashSeverity, const Logger& log);

} // namespace ryvo::planning
