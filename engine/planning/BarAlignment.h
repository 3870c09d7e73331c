// Bars and phrase lines of a DJ-mix entry: where in its bar a deck stands, how many whole beats
// the incoming deck moves so its beat 1 meets the outgoing beat 1, and the outgoing phrase line a
// transition's start waits for. Bars are the phrase analysis's bar starts (the beat grid laid
// from the track's first downbeat in its meter). Pure.
#pragma once

#include <QVector>
#include <optional>

namespace ryvo::planning {

// Beats from the last bar start at or before `position` (before the first bar: counted back from
// it by whole bars), in [0, meter); none without bars or a usable beat.
std::optional<double> beatsIntoBar(const QVector<double>& barStarts, double position, double beatSeconds, int meter);

// Whole beats (within half a bar either way) to add to the incoming position so that the incoming
// deck stands as far into its bar as the outgoing one does into its own.
int downbeatShiftBeats(double outgoingBeatsIntoBar, double incomingBeatsIntoBar, int meter);

// The same for an incoming deck whose beats are counted `incomingBeatFactor` times (2: each of its
// beats spans two outgoing beats, its bar two outgoing bars; 0.5: two of its beats span one): the
// shift in outgoing beats, within half of the shorter bar either way, that puts every bar line of
// the longer bar on a bar line of the shorter one. It moves by whole beats of the shorter beat:
// with a factor of 2 that may be half an incoming beat, and the beats still meet (each incoming
// beat lands on an outgoing one either way); with 0.5 half an outgoing beat. With 0.5 the incoming
// bar is half the outgoing one and which half holds its true bar line is not known; its bar lines
// meet the outgoing ones at least. No move for any other factor.
double downbeatShiftCountedBeats(double outgoingBeatsIntoBar, double incomingBeatsIntoBar, int meter, double incomingBeatFactor);

// The first line every `barsPerLine` bars (bar 0, 8, 16 … of the track) at or after `position`
// that is no later than `latestStart`; none when there is none. A line passed by less than
// `lateBy` still counts: a blend that starts that little late still starts in the line's first
// bar, where waiting for the next line would let a whole phrase go by.
std::optional<double> nextPhraseLine(const QVector<double>& barStarts, double position, double latestStart, int barsPerLine = 8,
                                     double lateBy = 0);

// Beats (counted at the deck's own tempo, as its ramp counts them) of the outgoing deck's ramp to
// a shared tempo before the blend: `longest`, or fewer so that the ramp is over a beat before the
// outgoing phrase line `secondsToLine` of track time ahead, played at up to `fastestRate`. A ramp
// that ran past the line would leave the blend to start off it. `longest` when no line is ahead
// or fewer than `shortest` beats fit before it (the blend then waits for a later line).
float sharedTempoRampBeats(std::optional<double> secondsToLine, double beatSeconds, double fastestRate, float longest = 16,
                           float shortest = 4);

} // namespace ryvo::planning
