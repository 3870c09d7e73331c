// How long a DJ-mix transition lasts, planned in bars of the outgoing tempo: a base count from the
// transition speed, reshaped by how well the two tracks fit (tempo gap, Camelot key, genre), then
// adjusted for vocal clash risk, energy gap, genre pair and tempo gap, and finally shortened to a
// whole phrase (4, 8, 16 or 32 bars) of at most 32 s, with a floor of 8 bars. Pure; the engine passes the profiles'
// clash risk and energies it read from its intelligence engine.
#pragma once

#include "engine/planning/PlanningInputs.h"

namespace ryvo::planning {

// What the track profiles say about a pair.
struct PairProfile {
    float vocalClashRisk = 0;             // 0–1
    std::optional<float> energyOut, energyIn;
};

// The longest a planned transition runs.
inline constexpr double kLongestTransitionSeconds = 32.0;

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

// A transition runs over whole phrases: the longest of 32, 16, 8 and 4 bars that is at most `bars`
// (4 below that) and lasts at most `maxSeconds` at `barSeconds` a bar. When even 8 bars last longer
// than `maxSeconds` (a very slow tempo), 8 bars, or 4 when `bars` is below 8.
int wholePhraseBars(int bars, double barSeconds, double maxSeconds);

// A length cut to at most `cap` seconds stays whole phrases: the longest of 32, 16, 8 and 4 bars of
// `barSeconds` that fits the cap (its bars in `bars` when given); the cap itself when not even 4
// bars fit (a track about to end) or the bar is unknown; `seconds` when it is within the cap.
double wholePhrasesWithin(double seconds, double cap, double barSeconds, int* bars = nullptr);

// `out` may be absent (8 s then, silently). `clashSeverity`: the pair's measured vocal clash.
TransitionLength calculateTransitionDuration(const TrackFacts* out, const TrackFacts& in, TransitionTiming timing,
                                             const PairProfile& profile, double clashSeverity, const Logger& log);

} // namespace ryvo::planning
