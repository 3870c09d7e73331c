// GUI thread. See VocalDodge.h.
#include "engine/transitions/VocalDodge.h"

#include "engine/transitions/BassFollow.h"

#include "engine/planning/PlanningInputs.h"
#include "engine/planning/TransitionLength.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace ryvo::transitions {

namespace {
using planning::f1;
QString f2(double v) { return QString::asprintf("%.2f", v); }
} // namespace

// Severity 1 gives mids at −20 dB with a −12 dB ceiling, highs at −8 dB and the swap at 55 %;
// severity 0.5 gives −12, −7, −5 and 50 %. The severity is stored before light() is asked, because
// light() reads it.
VocalDuck vocalDuck(float severity) {
    VocalDuck d;
    d.severity = severity;
    d.midDuck = -16.0f * severity - 4.0f;
    d.midCeiling = -10.0f * severity - 2.0f;
    d.highDuck = -6.0f * severity - 2.0f;
    d.swapPoint = d.light() ? 0.3 : 0.45 + 0.1 * double(severity);
    return d;
}

// A severity that is not finite counts as none measured. The floor of a half also takes such a
// pair out of the light run, and so out of its cap on length.
float dodgeSeverity(const Frame& frame) {
    float severity = frame.vocalClashSeverity();
    if (!std::isfinite(severity)) severity = 0.0f;
    severity = std::clamp(severity, 0.0f, 1.0f);
    return severity < 0.01f && bothGenresVocalHeavy(frame) ? 0.5f : severity;
}

double VocalDodge::cappedSeconds(const VocalDuck& duck, double duration, std::optional<double> barSeconds) {
    if (!duck.light()) return duration;
    return planning::wholePhrasesWithin(duration, kLightRunSeconds, barSeconds.value_or(0.0));
}

double VocalDodge::handoverSeconds(const Frame& frame, double duration) const {
    return cappedSeconds(vocalDuck(dodgeSeverity(frame)), duration, frame.barSeconds());
}

// Worked out from the frame rather than from m_duck, which setUp has not filled yet. A light run
// of 12 s puts the drop at 3.6 s, a 20 s run at severity 0.5 at 10 s.
std::optional<double> VocalDodge::incomingDropSeconds(const Frame& frame, double duration) const {
    return vocalDuck(dodgeSeverity(frame)).swapPoint * handoverSeconds(frame, duration);
}

void VocalDodge::setUp(Frame& frame) {
    const float measured = frame.vocalClashSeverity();
    const float severity = dodgeSeverity(frame);
    // Exactly 0.5 without a measured clash can only come from the floor in dodgeSeverity; the
    // negated comparison also covers a reading of NaN.
    if (severity == 0.5f && !(measured >= 0.01f))
        frame.log(QStringLiteral("   🎵 GENRE BOOST: Both vocal-heavy genres — severity floored to 50%"));
    m_duck = vocalDuck(severity);
    m_barSeconds = frame.barSeconds();
    // runSeconds reads m_duck and m_barSeconds, so both must be set before this call.
    m_effectiveDuration = runSeconds(m_duration);
    if (m_duck.light())
        frame.log(QStringLiteral("   🎤 Vocal Dodge (light): Ducking incoming mids (") + QString::asprintf("%.0f", double(m_duck.midDuck)) +
                  QStringLiteral("dB) — no VCD data, capped to ") + f1(m_effectiveDuration) + QStringLiteral("s"));
    else
        frame.log(QStringLiteral("   🎤 Vocal Dodge: Ducking incoming mids (") + QString::asprintf("%.0f", double(m_duck.midDuck)) +
                  QStringLiteral("dB) — clash severity ") + QString::asprintf("%.0f%%", double(m_duck.severity) * 100));
    const EqUnits& eq = frame.eq();
    eq.inBass->setGain(-24.0f);
    eq.inMid->setGain(m_duck.midDuck);
    eq.inHigh->setGain(m_duck.highDuck);
    m_bassSwapped = false;
    m_holdLogged = false;
    m_startTime = m_lastDiagnostic = frame.now();
    frame.log(QStringLiteral("⏱️ DIAG: Vocal Dodge crossfade wall-clock START, effectiveDuration=") + f2(m_effectiveDuration) +
              QStringLiteral("s, steps=") + QString::number(steps()));
}

Volumes VocalDodge::step(Frame& frame, int n, double p) {
    const EqUnits& eq = frame.eq();
    const CrossfadeMonitorState state = frame.monitorState();
    const VocalDuck& d = m_duck;

    Volumes v;
    // The pieces meet at their joins, so no fader jumps: the incoming one passes 0.85 at 30 %,
    // 0.95 at 55 % and 1 at 70 %, the outgoing one reaches 0.8 at 55 % and falls from there after
    // 70 %.
    if (d.light()) {
        // The outgoing deck holds its blend level until the incoming one is full (70 %) and only
        // then leaves: were it to fade while the incoming deck is still coming up, a quiet bar of
        // the incoming track's own near the end would be left with nothing over it.
        if (p < 0.3) {
            v = {1.0f, float(0.85 * std::sin(p / 0.3 * kHalfPi))};
        } else if (p < 0.55) {
            const double u = (p - 0.3) * 4;
            v = {float(1 - 0.2 * u), float(0.85 + 0.1 * u)};
        } else if (p < 0.7) {
            v = {0.8f, float(0.95 + 0.05 * (p - 0.55) / 0.15)};
        } else {
            v = {float(0.8 * std::cos((p - 0.7) / 0.3 * kHalfPi)), 1.0f};
        }
    } else {
        v = crossfadeGains(p);
    }
    // Compensation only ever lifts, and each fader stops at full: a factor of 1.2 takes 0.8 to
    // 0.96 and 0.95 to 1.
    if (state.gainCompensation > 1.0f) {
        v.outgoing = std::min(v.outgoing * state.gainCompensation, 1.0f);
        v.incoming = std::min(v.incoming * state.gainCompensation, 1.0f);
    }

    const std::optional<bool> live = frame.liveVocalSection();
    // With a live reading, either it or the outgoing mids count as a vocal. Without one the mids
    // alone are trusted only up to 60 to 75 % of the run, later for a stronger clash, so that
    // lasting instrumental mids cannot hold the duck to the end.
    const bool vocals = live ? (*live || state.outgoing.hasMids) : (state.outgoing.hasMids && p < 0.6 + 0.15 * double(d.severity));

    // Bass: held on the outgoing deck until the incoming one brings its own.
    if (m_bassSwapped) {
        eq.outBass->setGain(-24.0f);
        eq.inBass->setGain(0.0f);
    } else {
        const QString at = QString::number(int(100.0 * p));
        if (p >= d.swapPoint && state.incomingHasBass) {
            // Counted from the swap point, not from when the bass was first heard: with a swap
            // point of 50 %, bass that first shows up at 70 % completes the swap in one step.
            const float r = std::min(float((p - d.swapPoint) / 0.15), 1.0f);
            // On the power curves: a straight line in decibels left both basses 12 dB down half-way.
            const BassGains bass = bassCrossing(double(r));
            eq.outBass->setGain(bass.outgoing);
            eq.inBass->setGain(bass.incoming);
            if (r >= 1.0f) {
                m_bassSwapped = true;
                frame.log(QStringLiteral("   🔍 RT Monitor: Bass swap at ") + at + QStringLiteral("% — heard: ") + heardBassText(state, eq));
            }
        } else {
            // Without the incoming bass the swap would leave the mix without any.
            holdOutgoingBass(frame, state, p, p >= d.swapPoint && n % 20 == 0, m_holdLogged);
        }
    }

    // Mids: the incoming ones stay ducked under a vocal and recover between vocals.
    if (p >= 0.8) {
        // Scales the gains left by the previous step, so the cuts shrink faster than a straight
        // line and are exactly 0 dB at the end, where the factor is 0.
        const float f = float(1 - (p - 0.8) / 0.2);
        eq.inMid->setGain(eq.inMid->gain() * f);
        eq.outMid->setGain(eq.outMid->gain() * f);
    } else if (vocals) {
        // The duck eases by up to 6 dB over the run. The light one climbs from −4 dB to its −2 dB
        // ceiling by a third of the way; at severity 1 it is still near −15 dB when the 80 %
        // branch takes over.
        eq.inMid->setGain(std::min(d.midDuck + 6.0f * float(p), d.midCeiling));
        eq.outMid->setGain(0.0f);
    } else {
        // Recovers 1.5 dB a step from wherever the mids stand: 14 steps from −20 dB to 0. A vocal
        // that returns puts them back under the duck at once.
        eq.inMid->setGain(std::min(eq.inMid->gain() + 1.5f, 0.0f));
        // Flat to 40 %, then down to −10 dB at 80 %: −5 dB at 60 %.
        eq.outMid->setGain(float(-10 * std::max(p - 0.4, 0.0) / 0.4));
    }

    // Highs.
    const bool highsClash = state.outgoing.highEnergy > 0.15f && state.incoming.highEnergy > 0.15f;
    if (p < 0.55) {
        eq.outHigh->setGain(0.0f);
        // While both decks are bright the incoming highs give back only 30 % of their cut by 55 %,
        // otherwise 60 %: from −8 dB to −5.6 or −3.2.
        eq.inHigh->setGain(float(double(d.highDuck) * (1 - (highsClash ? 0.3 : 0.6) * p / 0.55)));
    } else {
        eq.outHigh->setGain(float(-12 * (p - 0.55) / 0.45));
        // Works on the previous step's gain; the factor reaches 0 at 85 %, and the incoming highs
        // are at 0 dB from there on.
        eq.inHigh->setGain(float(double(eq.inHigh->gain()) * (1 - std::min(1.5 * (p - 0.55) / 0.45, 1.0))));
    }

    const int total = steps();
    if (n > 0 && n < total && n % 5 == 0) {
        const double now = frame.now();
        // Milliseconds since the last diagnostic, normally five steps, so a stalled timer shows up
        // as a larger gap.
        const double gap = (now - m_lastDiagnostic) * 1000;
        const double wall = now - m_startTime;
        m_lastDiagnostic = now;
        frame.log(QStringLiteral("⏱️ DIAG [step=") + QString::number(n) + QStringLiteral("/") + QString::number(total) + QStringLiteral(" wall=") +
                  f2(wall) + QStringLiteral("s prog=") + QString::asprintf("%.3f", p) + QStringLiteral(" gap=") + QString::asprintf("%.0f", gap) +
                  QStringLiteral("ms]: outVol=") + f2(double(v.outgoing)) + QStringLiteral(" inVol=") + f2(double(v.incoming)) +
                  QStringLiteral(" outBass=") + f1(double(eq.outBass->gain())) + QStringLiteral(" inBass=") + f1(double(eq.inBass->gain())) +
                  QStringLiteral(" inMid=") + f1(double(eq.inMid->gain())));
    }
    if (n == total)
        frame.log(QStringLiteral("⏱️ DIAG: Vocal Dodge crossfade DONE at wall-clock ") + f2(frame.now() - m_startTime) +
                  QStringLiteral("s (effectiveDuration was ") + f2(m_effectiveDuration) + QStringLiteral("s)"));
    return v;
}

} // namespace ryvo::transitions
