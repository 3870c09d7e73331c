// Makes room for the outgoing vocal: the incoming deck enters with its bass killed and its mids and
// highs cut by an amount that grows with the measured vocal clash, keeps its mids down while
// vocals are heard, takes the bass once the monitor hears bass on it (forced from 80 % if it never
// does) and opens up towards the end. Without a measured clash it runs a lighter curve over the
// longest whole phrase within 12 s, whose outgoing deck leaves only once the incoming one is at its
// full fader.
#pragma once

#include "engine/transitions/Strategy.h"

#include <algorithm>

namespace ryvo::transitions {

// The ducking that a clash severity (0…1) calls for, in dB, and where the bass swap may begin.
struct VocalDuck {
    float severity = 0;
    float midDuck = -4, midCeiling = -2, highDuck = -2;
    double swapPoint = 0.3;
    bool light() const { return severity < 0.01f; }
};
VocalDuck vocalDuck(float severity);
// The clash severity a run over `frame` ducks for (0…1): a vocal-heavy pair with none measured is
// floored to a half.
float dodgeSeverity(const Frame& frame);

class VocalDodge final : public SteppedExecutor {
public:
    void setUp(Frame& frame) override;
    Volumes step(Frame& frame, int step, double progress) override;
    const VocalDuck& duck() const { return m_duck; }
    bool bassSwapped() const { return m_bassSwapped; }
    // Read before the run from the clash severity the frame will give it: the light run's cap, and
    // its bass swap as the moment for the incoming drop (the outgoing deck starts to leave there).
    double handoverSeconds(const Frame& frame, double duration) const override;
    std::optional<double> incomingDropSeconds(const Frame& frame, double duration) const override;

protected:
    double runSeconds(double duration) const override { return cappedSeconds(m_duck, duration, m_barSeconds); }
    // Its own diagnostics every fifth step in place of the progress lines.
    bool reportsProgress() const override { return false; }

private:
    // The light run: the longest whole phrase (32, 16, 8 or 4 bars) within 12 s, 12 s where no bar
    // is known or 4 bars do not fit.
    static constexpr double kLightRunSeconds = 12.0;
    static double cappedSeconds(const VocalDuck& duck, double duration, std::optional<double> barSeconds);
    VocalDuck m_duck;
    std::optional<double> m_barSeconds;
    bool m_bassSwapped = false;
    bool m_holdLogged = false;
    double m_startTime = 0, m_lastDiagnostic = 0, m_effectiveDuration = 0;
};

} // namespace ryvo::transitions
