// Which metrical level of a track is its beat. An autocorrelation tempo is often a level off:
// half-time drum & bass reads at half, a dotted riff at two thirds, a hi-hat line at double. The
// reading fixes the family of pulses (its multiples by 2, 3/2, 4/3 and their inverses); which
// member is the beat follows from how the drums sit on it, judged over the whole track:
//   - the snare or clap (middle band) falls on every second beat (the backbeat), or on every
//     fourth in half-time styles, not on every beat and not between beats;
//   - the kick falls on beats;
//   - the hi-hats run at two or four per beat, not at eight;
//   - among levels the drums cannot tell apart, the one nearer the usual dance tempo wins.
// Pure functions over onset envelopes; any thread.
#pragma once

#include "analysis/AccurateBPMDetector.h"

#include <vector>

namespace ryvo {

struct MetricalChoice {
    double bpm = 0;              // the beat's tempo (the reading times `ratio`)
    double ratio = 1;            // chosen tempo ÷ the reading
    bool threeHalvesPulse = false;   // a strong pulse at 3/2 of the chosen tempo
    const char* reason = "";     // the drum pattern that decided, empty when none did
};

class MetricalLevel {
public:
    static constexpr double kMinBPM = 60.0;
    static constexpr double kMaxBPM = 185.0;

    // Normalised autocorrelation of an envelope with its slow level removed, at a fractional lag
    // in frames: 1 for a lag that repeats the envelope exactly, about 0 for an unrelated one.
    static double correlation(const std::vector<float>& detrended, double lagFrames);
    // correlation() at each of `count` lags (at most kMaxLags), value for value, from one pass over
    // the envelope: each lag's sum is a chain of dependent additions, which alone keeps the
    // processor waiting on every addition; side by side, one chain's additions fill the time
    // another waits.
    static constexpr int kMaxLags = 8;
    static void correlations(const std::vector<float>& detrended, const double* lagFrames, double* out, int count);
    // The envelope less its moving mean over about a second.
    static std::vector<float> detrend(const std::vector<float>& envelope, double frameRate);

    // Whether the audio repeats steadily at some beat length: the detrended whole envelope or any
    // band envelope correlates by kSteadyBeat or more at some whole lag of kMinBPM … kMaxBPM.
    // Music with a beat stays well above it, even with its drums far below its pads or under loud
    // noise, since one drum's band keeps repeating; rain, thunder or a crowd stay below.
    static constexpr double kSteadyBeat = 0.2;
    static bool hasSteadyBeat(const OnsetBands& bands, const std::vector<float>& onsets);

    // The beat's tempo among the reading's family within kMinBPM … kMaxBPM (the reading's double
    // up to 200, since the reading itself stops at 180), from the band envelopes and the whole
    // envelope (`onsets`) of the track.
    static MetricalChoice choose(double readingBpm, const OnsetBands& bands, const std::vector<float>& onsets);
};

} // namespace ryvo
