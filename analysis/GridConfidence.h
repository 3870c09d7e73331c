// How far a finished beat grid can be trusted: at the track's tempo, on its beats and with its
// bars right. A grid goes wrong in a few ways, and each leaves a trace in what the analysis has
// already measured:
//   - a wrong metrical level (twice, half, 3/2 or 2/3 the beat): the onsets repeat at a rival
//     period about as well as at the grid's, or their strength falls unevenly on the grid's beats
//     (every second one strong on a grid twice too fast);
//   - a wrong phase (half a beat or some milliseconds off): the onsets and the kicks gather away
//     from the grid's beats instead of sharply on them;
//   - a tempo the detectors read differently: the first minute's reading, the metrical level and
//     the whole track's fit disagree;
//   - bars laid from a beat nothing in the music names: bar windows laid half a beat off or at a
//     wrong level straddle the music's changes, so no section, chord or kick pattern stands out
//     on the bar the grid lays, and on a grid whose beats are right but whose bar 1 was a guess
//     nothing names it either.
// Evidence gathers these figures; confidence() weighs them into one number in 0 … 1. Pure; any
// thread.
#pragma once

#include "analysis/KickAlignment.h"

#include <QString>

#include <optional>
#include <vector>

namespace ryvo::GridConfidence {

struct Evidence {
    // Normalised autocorrelation of the detrended onset envelope at the grid's beat length and at
    // its rivals' (0 where the envelope is too short for the lag).
    double atBeat = 0, atDouble = 0, atHalf = 0, atThreeHalves = 0, atTwoThirds = 0;
    // Share of the onset peaks' strength within a sixteenth of a beat of the grid's beats and of
    // the points half a beat from them; the strength on the even and the odd beats.
    double onsetsOnBeat = 0, onsetsHalfOff = 0;
    double evenBeats = 0, oddBeats = 0;
    // Median offset of the onset peaks within an eighth of a beat of the grid's beats, ms.
    double onsetOffsetMs = 0;
    // The kicks' share within a sixteenth of a beat of the grid's beats and half a beat off them,
    // and where most gather (ms from the grid); nothing when there are too few kicks to tell.
    std::optional<double> kicksOnBeat, kicksHalfOff, kicksBestMs, kicksBestShare;
    // The grid's tempo, and the first minute's tempo reading against it (grid ÷ reading).
    double bpm = 0;
    double readingRatio = 1;
    // What chose the metrical level (see MetricalLevel): 2 a kick on every beat, 1 a snare
    // pattern, 0 nothing the drums said.
    int levelEvidence = 0;
    // The whole track's fit: median distance of the matched onsets from it, ms, and the share of
    // the grid's beats that carried one. Without a fit (too few beats carried an onset) the
    // distance counts as far off as the loosest fits on real music.
    double fitResidualMs = 20, fitMatchedShare = 0;
    // The bar phase's evidence: the best phase's points and the runner-up's.
    double barBest = 0, barNext = 0;
    bool barClear = false;
    // How many kinds of the bar evidence name the beat the grid's bars are laid from; nothing
    // where the bars were not read.
    std::optional<int> barVotes;
    // The kicks' verdict on the grid's phase (1: they confirm it).
    double kickCheck = 1;

    QString summary() const;   // "key=value …", one line for the log
};

struct Inputs {
    const std::vector<float>* onsets = nullptr;   // the whole track's onset envelope
    double sampleRate = 0;
    const std::vector<KickAlignment::Kick>* kicks = nullptr;
    double bpm = 0, downbeat = 0;   // the finished grid
    double readingBpm = 0;          // the first minute's autocorrelation reading
    QString levelReason;            // MetricalChoice::reason
    std::optional<double> fitResidualMs;
    int fitMatchedBeats = 0;
    std::vector<double> barPoints;   // points per bar phase, every kind of evidence together
    bool barClear = false;           // see barPointsStandOut
    std::optional<int> barVotes;     // see BarPhase::votesFor; nothing where the bars were not read
    double kickCheck = 1;
};

// Whether one bar phase stands out of the pooled points: at least 3 of them, twice the next
// phase's and 3 above it. This is the clarity the weights were fitted on; the bar phase's own
// choice, vote by kind of evidence, is another question (which beat is bar 1) and can be split
// between kinds on a grid whose bars are plain (a section change and a chord change a beat apart).
bool barPointsStandOut(const std::vector<double>& points);

Evidence measure(const Inputs& in);

// The evidence weighed into one figure: above 0 for a grid the evidence trusts, below for one it
// doubts (its natural logarithm of the odds of an exact grid, shifted).
double evidenceMargin(const Evidence& e);
// The grid's confidence in 0 … 1: at least 0.7 (see planning::kTrustedGridConfidence) where the
// margin is at least 0 and the kicks do not doubt the grid; never above the kicks' verdict.
double confidence(const Evidence& e);

} // namespace ryvo::GridConfidence
