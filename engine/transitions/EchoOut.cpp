// GUI thread. See EchoOut.h.
#include "engine/transitions/EchoOut.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace ryvo::transitions {

void VocalDodgeEchoOut::setUp(Frame& frame) {
    float severity = frame.vocalClashSeverity();
    if (!std::isfinite(severity)) severity = 0.0f;
    severity = std::clamp(severity, 0.0f, 1.0f);
    if (severity < 0.01f && bothGenresVocalHeavy(frame)) {
        frame.log(QStringLiteral("   🎵 GENRE BOOST (Echo Out): Both vocal-heavy genres — severity floored to 50%"));
        severity = 0.5f;
    }
    m_severity = severity;
    m_midDuck = -16.0f * severity - 4.0f;
    m_highDuck = -6.0f * severity - 2.0f;
    frame.log(QStringLiteral("   🎤🔊 Vocal Dodge + Echo Out: Mid duck (") + QString::asprintf("%.0f", double(m_midDuck)) +
              QStringLiteral("dB) + echo tail — clash ") + QString::asprintf("%.0f%%", double(severity) * 100));
    const EqUnits& eq = frame.eq();
    eq.inBass->setGain(-24.0f);
    eq.inMid->setGain(m_midDuck);
    eq.inHigh->setGain(m_highDuck);
    m_bassSwapped = false;
}

Volumes VocalDodgeEchoOut::step(Frame& frame, int, double p) {
    const EqUnits& eq = frame.eq();
    Volumes v;
    // The dry outgoing signal drops to 0.7 at a tenth of the way and is gone by half-way.
    v.outgoing = p < 0.1 ? 1.0f : p < 0.5 ? float(0.7 * (1 - (p - 0.1) / 0.4)) : 0.0f;
    v.incoming = p < 0.02 ? 0.0f : p < 0.06 ? float((p - 0.02) / 0.04) : 1.0f;
    const float outBands = p < 0.1 ? 0.0f : -96.0f;
    for (audio::EqNode* u : {eq.outBass, eq.outMid, eq.outHigh}) u->setGain(outBands);
    if (m_bassSwapped) {
        eq.inBass->setGain(0.0f);
    } else if (p >= 0.05) {
        // In single precision, so the ramp ends on the step at 15 % rather than one step late.
        const float r = std::min(float((p - 0.05) / 0.1), 1.0f);
        eq.inBass->setGain(24.0f * r - 24.0f);
        if (r >= 1.0f) {
            m_bassSwapped = true;
            frame.log(QStringLiteral("   🔍 VD+Echo: Bass swap at ") + QString::number(int(100.0 * p)) + QStringLiteral("%"));
        }
    }
    if (p < 0.02) {
        eq.inMid->setGain(m_midDuck);
        eq.inHigh->setGain(m_highDuck);
    } else if (p < kIncomingFullAt) {
        const float f = float(1 - (p - 0.02) / (kIncomingFullAt - 0.02));
        eq.inMid->setGain(m_midDuck * f);
        eq.inHigh->setGain(m_highDuck * f);
    } else {
        eq.inMid->setGain(0.0f);
        eq.inHigh->setGain(0.0f);
    }
    return v;
}

void EchoOut::setUp(Frame& frame) {
    frame.log(QStringLiteral("   🔊 Echo Out: Outgoing fades with echo tail, incoming enters clean"));
    const EqUnits& eq = frame.eq();
    for (audio::EqNode* u : {eq.inBass, eq.inMid, eq.inHigh}) u->setGain(-24.0f);
}

Volumes EchoOut::step(Frame& frame, int n, double p) {
    const EqUnits& eq = frame.eq();
    Volumes v;
    // Three gated steps, then one at the plain fade, through the middle of the run.
    const double base = std::cos(p * std::numbers::pi / 2);
    double out = base;
    if (p > 0.25 && p < 0.85 && n % gatePeriod != 0) {
        const double gate = 1 - 0.6 * p;
        out = gate >= 0.2 ? base * gate : base * 0.2;
    }
    v.outgoing = float(std::max(out, 0.0));
    // The incoming fader is up with its bands (by 45 %): on a quarter sine to 60 % it was still
    // 7 dB down when the gated, thinned outgoing deck had already lost as much, a hole of over 6 dB
    // between the echo and the incoming drop.
    v.incoming = p < 0.3 ? 0.0f : p < 0.45 ? float(std::sin((p - 0.3) / 0.15 * std::numbers::pi / 2)) : 1.0f;
    if (p < 0.4) {
        eq.outBass->setGain(float(-12 * p / 0.4));
        eq.outMid->setGain(0.0f);
        eq.outHigh->setGain(0.0f);
    } else {
        const double g = (p - 0.4) / 0.6;
        eq.outBass->setGain(float(-12 - 12 * g));
        eq.outMid->setGain(float(-6 * g));
        eq.outHigh->setGain(float(-4 * g));
    }
    // The incoming bands open by 45 %, while its fader comes up: the outgoing track is thinned
    // and gated from 25 % and its echo released at 40 %, and a later opening left the mix a hole of
    // several seconds more than 6 dB down between the two.
    if (p >= 0.3) {
        const float open = float(24 * std::min((p - 0.3) / 0.15, 1.0) - 24);
        for (audio::EqNode* u : {eq.inBass, eq.inMid, eq.inHigh}) u->setGain(open);
    }
    return v;
}

} // namespace ryvo::transitions
