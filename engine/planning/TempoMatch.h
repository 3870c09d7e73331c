// How the two decks of a DJ-mix transition meet in tempo. Each deck's rate may move at most 8 %
// from its track's own tempo (beyond that the time-stretch is heard); within that range the
// incoming deck alone takes the outgoing tempo. A gap wider than the incoming deck's range is
// closed, in this order of preference, by
// - counting the incoming beats twice as fast or half as fast (a 70 BPM reading of a 140 BPM
//   track, or a half-time groove), when that brings the ratio into range;
// - both decks sharing the gap: the incoming deck moves to the edge of its range and the outgoing
//   deck covers the rest within its own, ramped over the bars before the blend;
// and a gap that neither closes is too wide to blend: the transition cuts instead, because two
// beats that cannot meet drift further apart with every bar of an overlap.
// Pure; the engine applies the answer.
#pragma once

#include <QString>

#include <optional>

namespace ryvo::planning {

enum class TempoMatchKind {
    direct,        // the incoming deck takes the outgoing tempo
    doubled,       // the same, with the incoming beats counted twice or half as fast
    shared,        // both decks move toward each other
    tooWide,       // no rates within range meet: cut instead of blending
    noTempo,       // a tempo is missing: nothing to match, nothing to align
};

struct TempoMatch {
    TempoMatchKind kind = TempoMatchKind::noTempo;
    double incomingRate = 1;        // incoming deck's rate (1: its own tempo)
    double outgoingRate = 1;        // outgoing deck's rate during the blend (1 except when shared)
    double incomingBeatFactor = 1;  // the incoming tempo is counted as its own × this: 1, 2 or 0.5
    double meetingBPM = 0;          // the tempo both decks play at, in outgoing beats
    QString reason;                 // one line saying which path was taken and why

    // Whether both decks play one tempo, so their beats can be phase-aligned and stay so.
    bool beatsMeet() const { return kind == TempoMatchKind::direct || kind == TempoMatchKind::doubled || kind == TempoMatchKind::shared; }
    // The incoming track's tempo as its beats are counted against the outgoing ones.
    double incomingCountedBPM(double incomingBPM) const { return incomingBPM * incomingBeatFactor; }
};

inline constexpr double kTempoRange = 0.08;   // ±8 % per deck

// `outgoingBPM` and `incomingBPM` are the tracks' own working tempi.
TempoMatch matchTempo(double outgoingBPM, double incomingBPM);

// Whether a track's beat grid may place its beats in a blend. The analysis weighs how far the
// grid is at the track's tempo, on its beats and with its bars right (see
// analysis/GridConfidence): 0.7 or more where that evidence holds up; below where it points to a
// wrong level of the beat, a grid off the beat or doubtful bars. The kicks cap it: 6 ms over
// their offset where they sit a few milliseconds off the grid, at most 2/3 where they gather at
// another phase of the beat. Kicks up to about 8.5 ms off the grid still sound together with
// the other deck's; beyond that, or gathered elsewhere, two decks phased on the grid would play
// their kicks apart. A grid never checked (no confidence stored) is trusted as before.
inline constexpr double kTrustedGridConfidence = 0.7;
inline bool gridTrusted(std::optional<double> confidence) { return !confidence || !(*confidence < kTrustedGridConfidence); }

} // namespace ryvo::planning
