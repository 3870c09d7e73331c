// The two ends of the energy scale:
// - Breakdown Blend, for low-energy moments: a long, gentle power crossfade with both tracks'
//   full range overlapping and only light equaliser moves (4 dB at most);
// - Energy Match Quick Swap, between two high-energy tracks: done in the longest whole phrase (4,
//   8, 16 or 32 bars) within 60 % of the planned time (60 % itself when the bar is not known or
//   even 4 bars are longer), the incoming bass comes in first and the outgoing bass is then cut
//   within 5 % of the progress.
#pragma once

#include "engine/transitions/Strategy.h"

#include <algorithm>
#include <optional>

namespace ryvo::transitions {

class BreakdownBlend final : public SteppedExecutor {
public:
    void setUp(Frame& frame) override;
    Volumes step(Frame& frame, int step, double progress) override;

protected:
    bool reportsProgress() const override { return false; }
    // The basses swap half-way.
    std::optional<double> bassHandoverProgress() const override { return 0.5; }
};

class QuickSwap final : public SteppedExecutor {
public:
    static double swapSeconds(double duration, std::optional<double> barSeconds = std::nullopt);
    void setUp(Frame& frame) override;
    Volumes step(Frame& frame, int step, double progress) override;

protected:
    int steps() const override { return 60; }
    double runSeconds(double duration) const override { return swapSeconds(duration, m_barSeconds); }
    double handoverSeconds(const Frame& frame, double duration) const override { return swapSeconds(duration, frame.barSeconds()); }
    bool reportsProgress() const override { return false; }
    // The incoming bass is in by 35 %, where the outgoing one is cut.
    std::optional<double> bassHandoverProgress() const override { return 0.35; }

private:
    std::optional<double> m_barSeconds;
};

} // namespace ryvo::transitions
