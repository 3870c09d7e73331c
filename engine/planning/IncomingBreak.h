// Where a DJ-mix transition ends on the incoming track. The mix becomes the incoming track alone
// there and its level is met from the seconds that follow; when those seconds are a break of the
// incoming track (a drop-out, a bass break, a stop before its body comes in), the listener hears
// the mix sink at the handover, and the trim cannot help: matched to the break, it lifts the body
// too far when that arrives; matched to the body, it leaves the break heard under the outgoing
// level. A DJ ends the blend a phrase sooner or later instead, where the incoming track plays its
// body. The transition runs over whole phrases (4, 8, 16 or 32 bars of the outgoing tempo), so the
// other lengths within what the two tracks leave are the other phrase lines it may end on; the one
// nearest the planned length whose handover is not in a break is taken (one under the planner's
// floor of 8 bars only where none at or over it does), the planned one where none avoids it. Pure; the engine reads the incoming track's loudness and applies the length.
#pragma once

#include <QString>

#include <functional>
#include <optional>

namespace ryvo::planning {

// A stretch this far under its track's own level (its integrated loudness, the level most of it
// plays at) is a break of the track's own.
inline constexpr double kIncomingBreakUnderBodyLU = 6;

struct IncomingBreakInput {
    double seconds = 0;          // the planned length, seconds of the mix
    int bars = 0;                // the same in bars of the outgoing tempo
    double barSeconds = 0;       // one bar of the outgoing tempo
    double longestSeconds = 0;   // the longest the two tracks leave (runways, caps)
    double entry = 0;            // incoming track seconds where the blend starts
    double incomingRate = 1;     // incoming track seconds per second of the mix
    double bodyLUFS = 0;         // the incoming track's own level
    // The loudness of the seconds the level is met from, from incoming track second `at` on; none
    // where they cannot be read (past the track's end).
    std::function<std::optional<double>(double at)> loudnessAt;
};

struct IncomingBreakChoice {
    double seconds = 0;
    int bars = 0;
    bool inBreak = false;   // the planned handover falls in a break
    bool moved = false;     // another length ends outside it
    QString reason;         // one line when the planned handover is in a break
};

IncomingBreakChoice lengthOutsideIncomingBreak(const IncomingBreakInput& input);

} // namespace ryvo::planning
