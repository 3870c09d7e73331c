// GUI thread. See BlendAndQuickSwap.h.
#include "engine/transitions/BlendAndQuickSwap.h"

#include <cmath>
#include <numbers>

namespace ryvo::transitions {

void BreakdownBlend::setUp(Frame& frame) {
    frame.log(QStringLiteral("   🌊 Breakdown Blend: Long gentle crossfade, mids and highs overlap, basses swap half-way"));
    const EqUnits& eq = frame.eq();
    eq.inBass->setGain(-24.0f);
    eq.inMid->setGain(0.0f);
    eq.inHigh->setGain(0.0f);
}

Volumes BreakdownBlend::step(Frame& frame, int, double p) {
    const EqUnits& eq = frame.eq();
    // The 0.7 power keeps the sum above an equal-power fade: both tracks stay present in the middle.
    const Volumes v{float(std::pow(std::max(std::cos(p * kHalfPi), 0.0), 0.7)), float(std::pow(std::sin(p * kHalfPi), 0.7))};
    // Two full basses through the long middle of the fade boom and mask each other's kicks: the
    // incoming bass waits until half-way and the outgoing one leaves on the same step, each side
    // otherwise keeping its light 4 dB move.
    if (p < 0.5) {
        eq.inBass->setGain(-24.0f);
        eq.outBass->setGain(float(-4 * p));
    } else {
        eq.inBass->setGain(float(4 * p - 4));
        eq.outBass->setGain(-24.0f);
    }
    if (p > 0.7) {
        const double a = (p - 0.7) / 0.3;
        eq.outMid->setGain(float(-4 * a));
        eq.outHigh->setGain(float(-3 * a));
    }
    return v;
}

double QuickSwap::swapSeconds(double duration, std::optional<double> barSeconds) {
    const double within = std::min(0.6 * duration, duration);
    if (!barSeconds || !std::isfinite(*barSeconds) || *barSeconds <= 0) return within;
    for (int bars : {32, 16, 8, 4})
        if (bars * *barSeconds <= within + 1e-6) return bars * *barSeconds;
    return within;
}

void QuickSwap::setUp(Frame& frame) {
    m_barSeconds = frame.barSeconds();
    frame.log(QStringLiteral("   ⚡ Quick Swap: Aggressive ") + QString::asprintf("%.1f", swapSeconds(m_duration, m_barSeconds)) +
              QStringLiteral("s swap with hard bass cut"));
    const EqUnits& eq = frame.eq();
    eq.inBass->setGain(-24.0f);
    eq.inMid->setGain(0.0f);
    eq.inHigh->setGain(-2.0f);
}

Volumes QuickSwap::step(Frame& frame, int, double p) {
    const EqUnits& eq = frame.eq();
    const Volumes v{float(std::max(std::pow(std::max(std::cos(p * kHalfPi), 0.0), 1.3), 0.0)),
                    float(std::min(1.15 * std::pow(std::sin(p * kHalfPi), 1.3), 1.0))};
    if (p < 0.35) {
        eq.outBass->setGain(0.0f);
        eq.inBass->setGain(float(p / 0.35 * 24 - 24));
    } else if (p < 0.4) {
        eq.outBass->setGain(float((p - 0.35) / 0.05 * -24));
        eq.inBass->setGain(0.0f);
    } else {
        eq.outBass->setGain(-24.0f);
        eq.inBass->setGain(0.0f);
    }
    eq.inHigh->setGain(float(2 * p - 2));
    eq.outHigh->setGain(float(-8 * p));
    eq.outMid->setGain(float(-6 * p));
    return v;
}

} // namespace ryvo::transitions
