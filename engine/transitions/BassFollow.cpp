// GUI thread. See BassFollow.h.
#include "engine/transitions/BassFollow.h"

#include <algorithm>
#include <cmath>

namespace ryvo::transitions {

QString heardBassText(const CrossfadeMonitorState& state, const EqUnits& eq) {
    const auto heard = [](const std::optional<double>& db, const audio::EqNode* unit) {
        if (!db) return QStringLiteral("?");
        return QString::asprintf("%+.1f dB", *db + double(unit ? unit->gain() : 0.0f));
    };
    return QStringLiteral("outgoing ") + heard(state.outgoingBassDb, eq.outBass) + QStringLiteral(", incoming ") +
           heard(state.incomingBassDb, eq.inBass);
}

namespace {
// Whether the outgoing deck has bass to give: against its body where known.
bool outgoingCarriesBass(const CrossfadeMonitorState& state) {
    return state.outgoingBassDb ? *state.outgoingBassDb >= -BassFollow::kOutgoingHasBassDb : state.outgoing.hasBass;
}
// Whether the outgoing deck is in a bassless passage: far under its body, not in a groove's dip.
bool outgoingWithoutBass(const CrossfadeMonitorState& state) {
    return state.outgoingBassDb ? *state.outgoingBassDb < -BassFollow::kOutgoingSilentDb : !state.outgoing.hasBass;
}

void logKept(Frame& frame, const CrossfadeMonitorState& state) {
    frame.log(QStringLiteral("   🔍 RT Monitor: Outgoing bass kept to the end — incoming track has no bass within the runway (heard: ") +
              heardBassText(state, frame.eq()) + QStringLiteral(")"));
}
void logHolding(Frame& frame, const CrossfadeMonitorState& state, const QString& at) {
    frame.log(QStringLiteral("   🔍 RT Monitor: Holding outgoing bass") + at + QStringLiteral(" — incoming deck carries no bass (heard: ") +
              heardBassText(state, frame.eq()) + QStringLiteral(")"));
}
} // namespace

void holdOutgoingBass(Frame& frame, const CrossfadeMonitorState& state, double progress, bool logHold, bool& holdLogged) {
    const EqUnits& eq = frame.eq();
    eq.outBass->setGain(0.0f);
    eq.inBass->setGain(-24.0f);
    if (logHold && !holdLogged) {
        logHolding(frame, state, QString());
        holdLogged = true;
    }
    if (progress >= 1.0) logKept(frame, state);
}

void BassFollow::keepHalfTheBass(Frame& frame, const CrossfadeMonitorState& state, float wantOut, float wantIn) {
    if (!outgoingCarriesBass(state) || wantOut >= kCutDb) return;
    const auto power = [](float db) { return std::pow(10.0, double(db) / 10.0); };
    const double incoming = state.incomingHasBass ? power(wantIn) : 0.0;
    const double need = kLeastBassPower - incoming;
    if (need <= power(wantOut)) return;
    frame.eq().outBass->setGain(float(10.0 * std::log10(need)));
}

void BassFollow::reset(double runSeconds, std::optional<double> beatSeconds) {
    m_state = State::following;
    m_keptFader.reset();
    m_releaseFrom.reset();
    m_releaseLevel = 0;
    m_lastFader = 1;
    m_bandsSet = false;
    m_crossingOwed = false;
    m_runSeconds = std::isfinite(runSeconds) && runSeconds > 0 ? runSeconds : 0.0;
    m_beatSeconds = beatSeconds && std::isfinite(*beatSeconds) && *beatSeconds > 0 ? *beatSeconds : std::max(m_runSeconds / 10, 0.01);
    m_crossStart = 0;
    m_heldOut = 0;
    m_lastOut = 0;
    m_outSilentSince.reset();
}

bool BassFollow::outgoingSilentForTwoBeats(const CrossfadeMonitorState& state, double now) {
    // The monitor's reading starts from nothing and reaches a deck's bass within a few hundredths
    // of a second: a false silence at the very start is over long before two beats.
    if (!outgoingWithoutBass(state)) {
        m_outSilentSince.reset();
        return false;
    }
    if (!m_outSilentSince) m_outSilentSince = now;
    return now - *m_outSilentSince >= 2 * m_beatSeconds - 1e-9;
}

void BassFollow::fill(Frame& frame, const CrossfadeMonitorState& state, double progress, float wantOut, float wantIn) {
    const EqUnits& eq = frame.eq();
    const double now = progress * m_runSeconds;
    const double t = (now - m_crossStart) / m_beatSeconds;
    if (m_state == State::filling && outgoingCarriesBass(state)) {
        if (!state.incomingHasBass) {
            // Back to the strategy's swap: the incoming deck has no bass to give yet.
            m_state = State::following;
            m_lastOut = wantOut;
            return;
        }
        // The outgoing bass came back to a mix whose bass is the incoming deck's: it stays out.
        m_state = State::handingOver;
        logCrossed(frame, progress);
    }
    // The basses cross over the beat from where the filling began (the outgoing one unheard: it is
    // shut so that its return does not boom with the incoming one), and stay crossed.
    const BassGains g = bassCrossing(m_state == State::handingOver ? 1.0 : t);
    eq.outBass->setGain(std::min(wantOut, g.outgoing));
    eq.inBass->setGain(std::max(wantIn, g.incoming));
}

Volumes BassFollow::apply(Frame& frame, double progress, bool last, Volumes wanted) {
    const EqUnits& eq = frame.eq();
    if (!eq.outBass || !eq.inBass) return wanted;
    const CrossfadeMonitorState state = frame.monitorState();
    if (m_state != State::crossed) applyBass(frame, state, progress, last);
    return keepTheHeldBassHeard(frame, state, progress * m_runSeconds, wanted);
}

Volumes BassFollow::keepTheHeldBassHeard(Frame& frame, const CrossfadeMonitorState& state, double now, Volumes wanted) {
    const EqUnits& eq = frame.eq();
    if (!eq.outMid || !eq.outHigh) return wanted;
    float wantMid = eq.outMid->gain(), wantHigh = eq.outHigh->gain();
    if (m_bandsSet && wantMid == m_setMid) wantMid = m_wantMid;
    if (m_bandsSet && wantHigh == m_setHigh) wantHigh = m_wantHigh;
    const float want = std::isfinite(wanted.outgoing) ? std::clamp(wanted.outgoing, 0.0f, 1.0f) : 0.0f;

    // Held: the outgoing deck has bass to give, it is up, and the incoming deck carries none and is shut.
    const bool held = m_state != State::crossed && m_state != State::crossing && !state.incomingHasBass && outgoingCarriesBass(state) &&
                      eq.outBass->gain() >= kCutDb && eq.inBass->gain() <= kShutDb;
    float fader = want;
    if (held) {
        if (!m_keptFader || m_releaseFrom) m_keptFader = std::max(m_lastFader, want);
        m_releaseFrom.reset();
        // The held bass may go down with the strategy's fade to half its power (as the basses' sum
        // may before the swap), no further.
        const float floor = *m_keptFader * float(std::sqrt(kLeastBassPower));
        fader = std::max(want, floor);
        // Where the bass never comes, the fader goes over the run's last beat, not in one step at its end.
        const double lastBeat = m_runSeconds - m_beatSeconds;
        if (now > lastBeat) fader = std::max(want, float(floor * std::clamp((m_runSeconds - now) / m_beatSeconds, 0.0, 1.0)));
    } else if (m_keptFader) {
        if (!m_releaseFrom) {
            m_releaseFrom = now;
            m_releaseLevel = m_lastFader;
        }
        const double t = std::clamp((now - *m_releaseFrom) / m_beatSeconds, 0.0, 1.0);
        fader = std::max(want, float(m_releaseLevel * (1.0 - t)));
        if (fader <= want) {
            m_keptFader.reset();
            m_releaseFrom.reset();
        }
    }
    // What the strategy asks to be heard of the outgoing mids and highs, under the fader kept.
    const float difference = fader > want ? float(20.0 * std::log10(std::max(double(want) / double(fader), 1e-5))) : 0.0f;
    const bool keeping = held || m_keptFader;
    const auto cut = [&](float wantDb) { return keeping ? std::max(wantDb + difference, kDeepestCutWhileHeldDb) : wantDb; };
    eq.outMid->setGain(cut(wantMid));
    eq.outHigh->setGain(cut(wantHigh));
    m_setMid = eq.outMid->gain(), m_setHigh = eq.outHigh->gain();
    m_wantMid = wantMid, m_wantHigh = wantHigh;
    m_bandsSet = true;
    m_lastFader = fader;
    return {fader, wanted.incoming};
}

void BassFollow::applyBass(Frame& frame, const CrossfadeMonitorState& state, double progress, bool last) {
    const EqUnits& eq = frame.eq();
    const float wantOut = eq.outBass->gain(), wantIn = eq.inBass->gain();
    const double now = progress * m_runSeconds;
    const bool silent = outgoingSilentForTwoBeats(state, now);
    if (m_state == State::filling || m_state == State::handingOver) {
        // The strategy has made its own swap: its curves rule from here.
        if (wantOut <= kShutDb && wantIn >= kCutDb) {
            if (m_state == State::filling) logCrossed(frame, progress);
            m_state = State::crossed;
            return;
        }
        fill(frame, state, progress, wantOut, wantIn);
        return;
    }
    if (m_state == State::following && silent && wantIn < kCutDb && !m_crossingOwed) {
        m_state = State::filling;
        m_crossStart = std::ceil(now / m_beatSeconds - 1e-9) * m_beatSeconds;
        frame.log(QStringLiteral("   🔍 RT Monitor: Opening incoming bass at ") + percent(progress) +
                  QStringLiteral("% — outgoing deck carries no bass (heard: ") + heardBassText(state, eq) + QStringLiteral(")"));
        fill(frame, state, progress, wantOut, wantIn);
        return;
    }
    if (m_state == State::following) {
        // After a crossing the strategy has yet to open the incoming bass; a dip of it meanwhile is
        // the incoming track's own, as after any crossing.
        if (wantOut >= kCutDb || state.incomingHasBass || m_crossingOwed) {
            m_lastOut = wantOut;
            // The strategy has handed the bass over to a deck that carries its own (or, after a
            // crossing, opened the incoming bass).
            if ((wantOut <= kShutDb || m_crossingOwed) && wantIn >= kCutDb) {
                m_state = State::crossed;
                if (m_crossingOwed) logCrossed(frame, progress);
            } else {
                keepHalfTheBass(frame, state, wantOut, wantIn);
            }
            return;
        }
        m_state = State::holding;
        m_heldOut = std::max(m_lastOut, kCutDb);
        logHolding(frame, state, QStringLiteral(" at ") + percent(progress) + QStringLiteral("%"));
    }
    if (m_state == State::holding) {
        if (!state.incomingHasBass) {
            eq.outBass->setGain(m_heldOut);
            eq.inBass->setGain(-24.0f);
            if (last) logKept(frame, state);
            return;
        }
        // On the beat nearest, or the next one where the bass came late in its beat.
        const double beats = now / m_beatSeconds;
        const double nearest = std::round(beats);
        m_crossStart = (beats - nearest < 0.25 ? std::max(nearest, beats) : std::ceil(beats)) * m_beatSeconds;
        m_state = State::crossing;
    }
    // Crossing: one beat on the power curves, never further than the strategy's own gains.
    const double t = m_beatSeconds > 0 ? (now - m_crossStart) / m_beatSeconds : 1.0;
    const BassGains g = bassCrossing(t);
    eq.outBass->setGain(std::max(wantOut, std::min(g.outgoing, m_heldOut)));
    eq.inBass->setGain(std::min(wantIn, g.incoming));
    // Where the strategy still keeps the incoming bass shut, the outgoing one goes no lower than half power.
    keepHalfTheBass(frame, state, eq.outBass->gain(), eq.inBass->gain());
    if (t >= 1.0) {
        if (wantIn < kCutDb) {
            // Not crossed yet: the outgoing bass is kept up by the difference until the strategy opens the incoming one.
            m_state = State::following;
            m_crossingOwed = true;
            return;
        }
        m_state = State::crossed;
        logCrossed(frame, progress);
    }
}

void BassFollow::logCrossed(Frame& frame, double progress) {
    frame.log(QStringLiteral("   🔍 RT Monitor: Bass swap complete at ") + percent(progress) + QStringLiteral("% — heard: ") +
              heardBassText(frame.monitorState(), frame.eq()));
}

} // namespace ryvo::transitions
