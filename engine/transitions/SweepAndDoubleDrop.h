// Two three-phase strategies:
// - Filter Sweep: an equal-power fade while the equalisers hand the range over band by band (the
//   outgoing deck loses its bass first and its highs last, the incoming deck gains them in the same
//   order), alongside the filter sweeps armed on both decks before the crossfade; the incoming
//   fader is up by the time its bands are open and the outgoing fader and bass hold until the
//   incoming bass is open, so the filters' losses do not meet in a hole;
// - Double Drop, around a drop of the incoming track: both tracks build together, play at full
//   level for a moment while the bass passes from the outgoing deck to the incoming one, then the
//   outgoing one fades out under the incoming one. The two full decks together are what the
//   master limiter is there for.
#pragma once

#include "engine/transitions/Strategy.h"

namespace ryvo::transitions {

class FilterSweep final : public SteppedExecutor {
public:
    void setUp(Frame& frame) override;
    Volumes step(Frame& frame, int step, double progress) override;

protected:
    // The hand-over starts with the run: the incoming bass opens from the first step, under the
    // opening high-pass, so the incoming drop belongs there from the start. Met at 35 %, the
    // incoming build played under an outgoing deck already thinning, and the mix fell over 6 dB
    // before the drop came.
    std::optional<double> bassHandoverProgress() const override { return 0.0; }
};

class DoubleDrop final : public SteppedExecutor {
public:
    // Where the peak (both decks full, the bass handed over) begins, as progress.
    static constexpr double kPeakStart = 0.4;
    // The incoming track's entry that brings its drop at `drop` seconds to the peak of a run of
    // `duration` seconds, the incoming deck playing at `rate`; the track's start where the drop
    // lies too early for that.
    static double entryForDrop(double drop, double duration, double rate);
    void setUp(Frame& frame) override;
    Volumes step(Frame& frame, int step, double progress) override;

protected:
    bool reportsProgress() const override { return false; }
};

} // namespace ryvo::transitions
