/*
 * Does the arithmetic that lines two decks up by bar and phrase. beatsIntoBar gives each deck's
 * place in its bar, and the two shift functions turn a pair of those places into the move for the
 * incoming deck. nextPhraseLine finds the outgoing line to start on, and sharedTempoRampBeats
 * shortens the tempo ramp to end before such a line. Bar starts must be in ascending order.
 */
#include "engine/planning/BarAlignment.h"

#include <algorithm>
#include <cmath>

namespace ryvo::planning {

std::optional<double> beatsIntoBar(const QVector<double>& barStarts, double position, double beatSeconds, int meter) {
    if (barStarts.isEmpty() || !(beatSeconds > 0) || meter < 1 || !std::isfinite(position)) return std::nullopt;
    const auto after = std::upper_bound(barStarts.cbegin(), barStarts.cend(), position);
    const double start = after == barStarts.cbegin() ? barStarts.first() : *(after - 1);
    double beats = std::fmod((position - start) / beatSeconds, double(meter));
    if (beats < 0) beats += meter;
    // Adding the meter to a tiny negative remainder can round up to the meter itself, which is the
    // next bar line and so counts as 0.
    return beats >= meter ? 0.0 : beats;
}

int downbeatShiftBeats(double outgoingBeatsIntoBar, double incomingBeatsIntoBar, int meter) {
    if (meter < 1 || !std::isfinite(outgoingBeatsIntoBar) || !std::isfinite(incomingBeatsIntoBar)) return 0;
    // In a meter of 4, places 3.2 and 0.1 differ by 3 whole beats, which becomes one beat back. A
    // tie of half a bar stays positive.
    double k = std::fmod(std::round(outgoingBeatsIntoBar - incomingBeatsIntoBar), double(meter));
    if (k < 0) k += meter;
    if (k > meter / 2.0) k -= meter;
    return int(k);
}

double downbeatShiftCountedBeats(double outgoingBeatsIntoBar, double incomingBeatsIntoBar, int meter, double incomingBeatFactor) {
    // Counted in the shorter beat, within the shorter bar: the outgoing one's when the incoming
    // beat is longer, the incoming one's when it is shorter.
    if (incomingBeatFactor == 1 || incomingBeatFactor == 2)
        return downbeatShiftBeats(outgoingBeatsIntoBar, incomingBeatsIntoBar * incomingBeatFactor, meter);
    // Outgoing 3 and incoming 1 in a meter of 4 give 6 - 1 = 5 short beats, 1 within the bar, so
    // half an outgoing beat.
    if (incomingBeatFactor == 0.5)
        return 0.5 * downbeatShiftBeats(outgoingBeatsIntoBar / incomingBeatFactor, incomingBeatsIntoBar, meter);
    return 0;
}

std::optional<double> nextPhraseLine(const QVector<double>& barStarts, double position, double latestStart, int barsPerLine,
                                     double lateBy) {
    if (barsPerLine < 1 || !std::isfinite(position)) return std::nullopt;
    const bool late = std::isfinite(lateBy) && lateBy > 0;
    for (qsizetype i = 0; i < barStarts.size(); i += barsPerLine) {
        if (late ? barStarts[i] <= position - lateBy : barStarts[i] < position) continue;
        if (barStarts[i] <= latestStart) return barStarts[i];
        return std::nullopt;
    }
    return std::nullopt;
}

float sharedTempoRampBeats(std::optional<double> secondsToLine, double beatSeconds, double fastestRate, float longest, float shortest) {
    if (!secondsToLine || !(beatSeconds > 0) || !(fastestRate > 0) || !std::isfinite(*secondsToLine)) return longest;
    // A beat to spare: the steps after the ramp (the cue points, the phase) run before the line.
    const double fits = std::floor(*secondsToLine / fastestRate / beatSeconds) - 1;
    // A line already passed gives a negative count and lands here as well. With 5 s left, 0.5 s
    // beats and a rate of 1, 9 beats fit.
    if (fits < shortest) return longest;
    return float(std::min(double(longest), fits));
}

} // namespace ryvo::planning
