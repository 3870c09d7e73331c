// GUI thread. See StandardCrossfade.h.
#include "engine/transitions/StandardCrossfade.h"

#include "engine/transitions/BassFollow.h"

#include <algorithm>

namespace ryvo::transitions {

// These gains equal what step() gives at progress 0 (mid −4, high −6, bass at the crossing's
// floor), so the first step makes no jump. Both flags are cleared for a new run.
void StandardCrossfade::setUp(Frame& frame) {
    const EqUnits& eq = frame.eq();
    eq.inBass->setGain(-24.0f);
    eq.inMid->setGain(-4.0f);
    eq.inHigh->setGain(-6.0f);
    m_bassSwapped = false;
    m_holdLogged = false;
}

Volumes StandardCrossfade::step(Frame& frame, int n, double p) {
    const EqUnits& eq = frame.eq();
    const CrossfadeMonitorState state = frame.monitorState();
    Volumes v = crossfadeGains(p);
    // Compensation only ever raises, and the cap at 1 means a deck already at full stays there:
    // early on only the incoming volume gains from it.
    if (state.gainCompensation > 1.0f) {
        v.outgoing = std::min(v.outgoing * state.gainCompensation, 1.0f);
        v.incoming = std::min(v.incoming * state.gainCompensation, 1.0f);
    }
    const QString percent = QString::number(int(100.0 * p));

    // Bass: one deck's bass at a time.
    if (m_bassSwapped) {
        // Once complete the swap is latched: a later incomingHasBass of false does not bring the
        // outgoing bass back.
        eq.outBass->setGain(-24.0f);
        eq.inBass->setGain(0.0f);
    } else {
        if (p >= 0.4 && state.incomingHasBass) {
            // The ramp is tied to progress, not to when the incoming bass was first heard: bass
            // arriving at 0.5 joins the crossing half-way, and from 0.6 on the swap completes in a
            // single step. Narrowing to float rounds the share at 0.6 up to a full 1.
            const float t = std::min(float((p - 0.4) / 0.2), 1.0f);
            const BassGains bass = bassCrossing(t);
            eq.outBass->setGain(bass.outgoing);
            eq.inBass->setGain(bass.incoming);
            if (t >= 1.0f) {
                m_bassSwapped = true;
                frame.log(QStringLiteral("   🔍 RT Monitor: Bass swap complete at ") + percent + QStringLiteral("% — heard: ") + heardBassText(state, eq));
            }
        } else {
            // A swap without the incoming bass would leave the mix without any.
            holdOutgoingBass(frame, state, p, p >= 0.4 && n % 20 == 0, m_holdLogged);
        }
    }

    // Mids and highs: the incoming ones open over the first half, the outgoing ones close after.
    if (p < 0.5) {
        const float s = float(2 * p);
        eq.inMid->setGain(4.0f * s - 4.0f);
        eq.outMid->setGain(0.0f);
        eq.outHigh->setGain(0.0f);
        const bool bothBright = state.outgoing.highEnergy > 0.15f && state.incoming.highEnergy > 0.15f;
        // When both decks are bright the incoming highs rise only to −4.2 dB by half-way instead
        // of −2.4 dB, so the two tops pile up less.
        eq.inHigh->setGain(bothBright ? 1.8f * s - 6.0f : 3.6f * s - 6.0f);
    } else {
        const float w = float((p - 0.5) * 2);
        eq.inMid->setGain(0.0f);
        eq.outMid->setGain(-12.0f * w);
        eq.outHigh->setGain(-10.0f * w);
        // Starts from the gain the first half left, whichever slope was used, and closes a share
        // of the remaining distance on each step; it lands on 0 dB once w reaches two thirds,
        // about 83 % of the way.
        const float g = eq.inHigh->gain();
        eq.inHigh->setGain(g + (0.0f - g) * std::min(1.5f * w, 1.0f));
    }
    return v;
}

} // namespace ryvo::transitions
