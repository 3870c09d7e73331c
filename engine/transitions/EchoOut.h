// Two ways for the outgoing track to leave on its echo (the delay throw armed on its deck before
// the crossfade):
// - Vocal Dodge + Echo Out, for heavy vocal clashes: the outgoing deck's dry signal is cut a tenth
//   of the way in (its bands to −96 dB, so only the echo rings on) while the incoming deck, briefly
//   ducked, takes over at once;
// - Echo Out: the outgoing fader falls with an alternating gate and its bands sink, while the
//   incoming deck opens from 30 % of the way.
#pragma once

#include "engine/transitions/Strategy.h"

namespace ryvo::transitions {

class VocalDodgeEchoOut final : public SteppedExecutor {
public:
    void setUp(Frame& frame) override;
    Volumes step(Frame& frame, int step, double progress) override;
    float severity() const { return m_severity; }
    bool bassSwapped() const { return m_bassSwapped; }
    // The incoming deck carries the mix from 15 % of the way: its bands open, the outgoing dry
    // signal gone since 10 % (only its echo rings on under it).
    std::optional<double> levelMatchSeconds(const Frame& frame, double duration) const override {
        (void)frame;
        return kIncomingFullAt * runSeconds(duration);
    }
    static constexpr double kIncomingFullAt = 0.15;

protected:
    bool reportsProgress() const override { return false; }
    // The outgoing bands close at 10 %: only its echo plays on.
    std::optional<double> bassHandoverProgress() const override { return 0.1; }

private:
    float m_severity = 0, m_midDuck = -4, m_highDuck = -2;
    bool m_bassSwapped = false;
};

class EchoOut final : public SteppedExecutor {
public:
    static constexpr int gatePeriod = 4;
    void setUp(Frame& frame) override;
    Volumes step(Frame& frame, int step, double progress) override;

protected:
    bool reportsProgress() const override { return false; }
    // The incoming deck opens from 30 % as the outgoing one is gated away.
    std::optional<double> bassHandoverProgress() const override { return 0.3; }
};

} // namespace ryvo::transitions
