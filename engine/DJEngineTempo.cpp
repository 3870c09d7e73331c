// Tempo around a transition and beat drift correction. GUI thread.
//
// Before a crossfade the incoming deck is ramped to the outgoing tempo (within ±8 %); after it the
// new active deck eases back to its own tempo (or a heart-rate target) and its time-pitch unit is
// bypassed once it is back at rate 1. Ramps tick every 0.1 s on an ease-in-out cubic curve; their
// progress is the clock's elapsed time since the start (a late tick catches up instead of
// stretching the ramp). While two decks overlap, the drift nudge adds small bounded corrections to
// the incoming deck's rate; a ramp running on that deck keeps the correction on top of the rate it
// sets, so the reset takes out exactly what is still in the rate. Rates change tempo only: the
// pitch stays 0 cents (key lock).
#include "engine/DJEngine.h"
#include "engine/planning/PlanningInputs.h"
#include "engine/planning/TempoMatch.h"

#include "platform/Log.h"

#include <cmath>

namespace ryvo {

namespace {
using planning::f1;

constexpr double kRampTick = 0.1;   // seconds

// Ease-in-out cubic of a ramp's progress; complete (1) at or past the end, or when not a number.
double eased(double p) {
    // Written as a negated comparison so that a progress that is not a number also lands here and
    // yields the end value instead of reaching the rate.
    if (!(p < 1.0)) return 1.0;
    // The halves meet at 0.5, where both give 0.5. A quarter of the way in the curve gives 0.0625,
    // at three quarters 0.9375, so the rate moves slowly at both ends.
    if (p < 0.5) return 4 * p * p * p;
    const double q = 2 - 2 * p;
    return 1 - q * q * q / 2;
}

// The small tolerance lets a progress that rounding left just under 1 count as finished. A
// progress that is not a number also counts, so such a ramp ends instead of ticking on.
bool rampComplete(double p) { return !(p < 1.0 - 1e-9); }

// Caps a rate to the tempo range on both sides. With 8 %, an outgoing 128 over an incoming 110
// asks for 1.164 and gets 1.08, so the incoming deck stops at 118.8 BPM.
float limitRatio(float ratio) {
    return std::max(std::min(ratio, float(1 + planning::kTempoRange)), float(1 - planning::kTempoRange));
}

QString f4(double v) { return QString::asprintf("%.4f", v); }
QString signed4(double v) { return QString::asprintf("%+.4f", v); }

// Tempos are used as divisors below (out / in, 60 / in, target / natural), so zero, negative and
// non-finite values are turned away first.
bool validTempo(double bpm) { return std::isfinite(bpm) && bpm > 0; }

} // namespace

// ---- helpers ----

float DJEngine::rampBaseRate(int deckNumber) const {
    // The deck's rate without the drift correction it may carry. Ramps start from this value
    // because setRampRate adds the correction again: a unit at 1.03 with a correction of 0.01 has
    // a base of 1.02, and writing 1.02 back gives 1.03.
    const Deck& d = deck(deckNumber);
    const bool carries = m_ramps.microNudgeDeck == d.number;
    return d.timePitch->rate() - (carries ? m_ramps.microNudgeTotalCorrection : 0.0f);
}

void DJEngine::setRampRate(int deckNumber, float rate) {
    Deck& d = deck(deckNumber);
    const bool carries = m_ramps.microNudgeDeck == d.number;
    d.timePitch->setRate(rate + (carries ? m_ramps.microNudgeTotalCorrection : 0.0f));
    d.timePitch->setPitch(0.0f);
}

// A sounding deck's position comes from the frames it has rendered. The stored position serves
// when the deck has no file, is not playing, or the graph has no sample rate yet.
double DJEngine::livePosition(int deckNumber) const {
    const Deck& d = deck(deckNumber);
    if (d.file && (d.isPlaying || d.node->isPlaying()) && m_graph.sampleRate() > 0)
        return d.renderedSeconds(m_graph.sampleRate());
    return d.position;
}

std::optional<int64_t> DJEngine::outputSampleTime() const {
    // With no audio running there is no output time to compare with, and applyMicroNudge then
    // falls back to the beat grids.
    if (!m_audioRunning) return std::nullopt;
    return int64_t(m_graph.framesRendered());
}

// ---- tempo sync before a crossfade ----

void DJEngine::syncBPMs(int outgoingDeck, int incomingDeck, const planning::TempoMatch* match) {
    // The outgoing deck takes its rate at once while the incoming one is ramped. Both tempos are
    // checked before either deck is touched, so an early return leaves the rates as they were.
    const TrackPtr outTrack = outgoingDeck == 1 ? m_deck1Track : m_deck2Track;
    const TrackPtr inTrack = incomingDeck == 1 ? m_deck1Track : m_deck2Track;
    if (!outTrack || !inTrack) {
        logLine(QStringLiteral("⚠️ Cannot sync BPMs - missing track"));
        return;
    }
    const double out = outTrack->smartBPM();
    const double in = inTrack->smartBPM();
    if (!validTempo(out) || !validTempo(in)) {
        logLine(QStringLiteral("⚠️ Invalid BPM values"));
        return;
    }
    const bool matched = match && match->beatsMeet();
    // Without a match whose beats meet, the incoming deck covers the whole gap: 120 over 125 gives
    // 0.96, and the outgoing deck stays at exactly 1, which the log branch below tests for.
    const float ratio = matched ? limitRatio(float(match->incomingRate)) : limitRatio(float(out / in));
    const float outgoingRate = matched ? limitRatio(float(match->outgoingRate)) : 1.0f;
    // The incoming tempo as its beats are counted against the outgoing ones (double or half time).
    const double counted = matched ? match->incomingCountedBPM(in) : in;
    Deck& outgoing = deck(outgoingDeck);
    outgoing.timePitch->setRate(outgoingRate);
    outgoing.timePitch->setPitch(0.0f);
    // The ramp's beats are counted at the tempo the outgoing deck now plays, so 32 beats at 120
    // BPM take 16 s.
    startBPMRamping(incomingDeck, ratio, out * outgoingRate);
    logLine(QStringLiteral("🎚️ BPM Sync: Incoming ") + f1(counted) + QStringLiteral(" → ") + f1(counted * ratio) + QStringLiteral(" BPM (") +
            QString::asprintf("%+.1f", (double(ratio) - 1) * 100) + QStringLiteral("%) to match outgoing ") + f1(out * outgoingRate));
    if (outgoingRate == 1.0f)
        logLine(QStringLiteral("   Ryvo: Outgoing stays at natural ") + f1(out) + QStringLiteral(" BPM — listener undisturbed"));
    else
        logLine(QStringLiteral("   Ryvo: Outgoing plays at ") + f1(out * outgoingRate) + QStringLiteral(" BPM (") +
                QString::asprintf("%+.1f", (double(outgoingRate) - 1) * 100) + QStringLiteral("%) to share the tempo gap"));
    logLine(QStringLiteral("   Ryvo: Incoming ramps over 32 beats, post-transition will drift to target BPM"));
}

// Starts the ramp from the rate the deck has now, so a ramp that replaces another continues
// without a jump. A duration of zero or less becomes 32 beats, and a deck number other than 1
// means deck 2.
void DJEngine::startBPMRamping(int deckNumber, float targetRate, double bpm, float durationBeats) {
    const int number = deckNumber == 1 ? 1 : 2;
    Ramps& r = m_ramps;
    r.bpmRampingActive = true;
    r.bpmRampOriginalRate = rampBaseRate(number);
    r.bpmRampTargetRate = targetRate;
    r.bpmRampStartBeat = 0;
    r.bpmRampDurationBeats = durationBeats > 0 ? durationBeats : 32;
    r.bpmRampDeck = number;
    r.bpmRampBPM = bpm;
    r.bpmRampStartTime = now();
    // Replacing the handle ends an earlier ramp's timer: one ramp writes the deck at a time.
    QPointer<DJEngine> weak(this);
    r.bpmRampTimer = Clock::shared().scheduleTimer(kRampTick, true, [weak] {
        if (weak) weak->bpmRampTick();
    });
    logLine(QStringLiteral("🎵 iOS Ryvo: Started BPM ramping from ") + f4(r.bpmRampOriginalRate) + QStringLiteral(" → ") + f4(targetRate));
}

void DJEngine::bpmRampTick() {
    Ramps& r = m_ramps;
    // A tick after the ramp was switched off only drops the timer and leaves the rate alone.
    if (!r.bpmRampingActive) {
        r.bpmRampTimer.reset();
        return;
    }
    // At 120 BPM, 4 s make 8 beats, a quarter of a 32-beat ramp. The eased share is 0.0625, so a
    // ramp from 1.0 to 0.96 stands at 0.9975.
    const double beats = r.bpmRampBPM / 60.0 * (now() - r.bpmRampStartTime);
    // Holds the beats elapsed so far, not a starting point.
    r.bpmRampStartBeat = float(beats);
    const double p = beats / r.bpmRampDurationBeats;
    const float rate = r.bpmRampOriginalRate + (r.bpmRampTargetRate - r.bpmRampOriginalRate) * float(eased(p));
    setRampRate(r.bpmRampDeck, rate);
    if (rampComplete(p)) {
        r.bpmRampingActive = false;
        r.bpmRampTimer.reset();
        logLine(QStringLiteral("✅ iOS Ryvo: BPM ramping complete at rate ") + f4(rate));
    }
}

// ---- easing back after a crossfade ----

void DJEngine::startPostTransitionRamp(int deckNumber, TrackPtr track) {
    // Must come before the rate is read: cancelling moves the earlier ramp's deck to its target,
    // and the new ramp has to start from there if it is the same deck.
    cancelPostTransitionRamp();
    const int number = deckNumber == 1 ? 1 : 2;
    Deck& d = deck(number);
    const float rate = rampBaseRate(number);
    const double natural = track ? track->smartBPM() : 0.0;

    auto snapToNatural = [&] {
        setRampRate(number, 1.0f);
        d.timePitch->setBypass(true);
    };
    if (!validTempo(natural)) {
        // Without a tempo there is nothing to ease towards: back to the track's own speed.
        logLine(QStringLiteral("⚠️ Post-transition ramp: no tempo for the track — back to natural speed"));
        snapToNatural();
        return;
    }
    if (std::abs(rate - 1.0f) < 0.015f) {
        logLine(QStringLiteral("🎵 Post-transition ramp: rate=") + f4(rate) +
                QStringLiteral(" within 1.5% of natural — snapping to bypass (no phase vocoder needed)"));
        snapToNatural();
        return;
    }

    double target = natural;
    bool ok = false;
    // An unset value, or one that does not convert to an integer, leaves ok false, and the deck
    // then eases to the track's own tempo.
    const int heartRate = m_biometricTargetBPM.isValid() ? m_biometricTargetBPM.toInt(&ok) : 0;
    if (!ok) {
        logLine(QStringLiteral("🎵 Post-transition ramp: Normal mode — ramping to natural ") + f1(natural) + QStringLiteral(" BPM"));
    } else if (std::abs(natural - heartRate) <= 5) {
        logLine(QStringLiteral("🎵 Post-transition ramp: Hartu active, natural ") + f1(natural) + QStringLiteral(" within ±5 of target ") +
                QString::number(heartRate) + QStringLiteral(" — ramping to natural"));
    } else {
        target = heartRate;
        logLine(QStringLiteral("🎵 Post-transition ramp: Hartu active, natural ") + f1(natural) + QStringLiteral(" is ") +
                QString::asprintf("%.0f", std::abs(natural - heartRate)) + QStringLiteral(" BPM from target ") +
                QString::number(heartRate) + QStringLiteral(" — ramping to biometric target"));
    }
    // The heart-rate target is capped as well: a 120 BPM track with a target of 140 asks for 1.167
    // and gets 1.08, about 129.6 BPM.
    const float f = limitRatio(float(target / natural));
    // A target this near to natural becomes exactly 1, so that the end of the ramp and a cancel
    // both choose the bypass.
    const float g = std::abs(f - 1.0f) < 0.015f ? 1.0f : f;

    // The target cannot be 1 here, since a rate this close to 1 has already returned above. The
    // unit therefore has a rate to apply and is not bypassed.
    if (std::abs(rate - g) < 0.015f) {
        setRampRate(number, g);
        logLine(QStringLiteral("🎵 Post-transition ramp: delta < 1.5% — snapping to target rate ") + f4(g));
        return;
    }

    // The tempo heard now sets both the length and the beat count. A 120 BPM track at 1.05 plays
    // at 126, 6 BPM away, so it takes 64 beats or about 30.5 s; at 1.03 the gap is 3.6 and 32
    // beats do.
    const double current = natural * rate;
    const int beats = std::abs(current - target) <= 4 ? 32 : 64;
    Ramps& r = m_ramps;
    r.postTransitionRampActive = true;
    r.postTransitionRampOriginalRate = rate;
    r.postTransitionRampTargetRate = g;
    r.postTransitionRampBeatProgress = 0;
    r.postTransitionRampDurationBeats = float(beats);
    r.postTransitionRampDeck = number;
    // Stays fixed for the whole ramp, so the ramp's length in seconds does not change as the
    // deck's tempo moves.
    r.postTransitionRampBPM = current;
    r.postTransitionRampStartTime = now();
    // An earlier snap or finished ramp may have left the unit bypassed, and this ramp needs it
    // working.
    d.timePitch->setBypass(false);
    logLine(QStringLiteral("🎵 Post-transition ramp: ") + f1(current) + QStringLiteral(" → ") + f1(target) + QStringLiteral(" BPM over ") +
            QString::number(beats) + QStringLiteral(" beats (") + f1(beats * 60.0 / current) + QStringLiteral("s)"));
    logLine(QStringLiteral("   Rate: ") + f4(rate) + QStringLiteral(" → ") + f4(g));
    QPointer<DJEngine> weak(this);
    r.postTransitionRampTimer = Clock::shared().scheduleTimer(kRampTick, true, [weak] {
        if (weak) weak->postTransitionRampTick();
    });
}

void DJEngine::postTransitionRampTick() {
    Ramps& r = m_ramps;
    if (!r.postTransitionRampActive) {
        r.postTransitionRampTimer.reset();
        return;
    }
    const double beats = r.postTransitionRampBPM / 60.0 * (now() - r.postTransitionRampStartTime);
    r.postTransitionRampBeatProgress = float(beats);
    const double p = beats / r.postTransitionRampDurationBeats;
    const float start = r.postTransitionRampOriginalRate, target = r.postTransitionRampTargetRate;
    setRampRate(r.postTransitionRampDeck, start + (target - start) * float(eased(p)));
    if (!rampComplete(p)) return;
    r.postTransitionRampActive = false;
    r.postTransitionRampTimer.reset();
    if (std::abs(target - 1.0f) < 0.001f) {
        // Writes an exact 1 before the bypass, as the target may differ from it by up to 0.001.
        setRampRate(r.postTransitionRampDeck, 1.0f);
        deck(r.postTransitionRampDeck).timePitch->setBypass(true);
        logLine(QStringLiteral("✅ Post-transition ramp complete → natural BPM. TimePitch BYPASSED (clean passthrough)"));
    } else {
        // The ramp's BPM is natural tempo times starting rate, so dividing by the start recovers
        // the natural tempo: 123.6 / 1.03 × 1.08 gives 129.6.
        logLine(QStringLiteral("✅ Post-transition ramp complete → ") + f1(target * r.postTransitionRampBPM / start) +
                QStringLiteral(" BPM (rate=") + f4(target) + QStringLiteral(")"));
    }
}

// Ends the ramp by jumping to its target, not by freezing the rate midway. Does nothing when no
// ramp is active, so callers need not check.
void DJEngine::cancelPostTransitionRamp() {
    Ramps& r = m_ramps;
    if (!r.postTransitionRampActive) return;
    r.postTransitionRampActive = false;
    r.postTransitionRampTimer.reset();
    const float target = r.postTransitionRampTargetRate;
    const int number = r.postTransitionRampDeck;
    if (std::abs(target - 1.0f) < 0.001f) {
        setRampRate(number, 1.0f);
        deck(number).timePitch->setBypass(true);
        logLine(QStringLiteral("🎵 Post-transition ramp cancelled → jumped to natural BPM, TimePitch BYPASSED"));
    } else {
        setRampRate(number, target);
        logLine(QStringLiteral("🎵 Post-transition ramp cancelled → jumped to target rate ") + f4(target));
    }
}

// The two ramps stop differently: the tempo sync ramp leaves the deck at the rate it has reached,
// while the post-transition ramp jumps to its target. A drift correction stays in the rate until
// resetMicroNudge.
void DJEngine::stopRamps() {
    if (m_ramps.bpmRampingActive) {
        m_ramps.bpmRampingActive = false;
        logLine(QStringLiteral("🎵 BPM ramping stopped at rate ") + f4(deck(m_ramps.bpmRampDeck).timePitch->rate()));
    }
    m_ramps.bpmRampTimer.reset();
    cancelPostTransitionRamp();
}

// ---- drift correction ----

void DJEngine::applyMicroNudge(int outgoingDeck, int incomingDeck) {
    const int outNumber = outgoingDeck == 1 ? 1 : 2;
    const int inNumber = incomingDeck == 1 ? 1 : 2;
    const TrackPtr outTrack = outNumber == 1 ? m_deck1Track : m_deck2Track;
    const TrackPtr inTrack = inNumber == 1 ? m_deck1Track : m_deck2Track;
    if (!outTrack || !inTrack) return;
    const double out = outTrack->smartBPM(), in = inTrack->smartBPM();
    if (!validTempo(out) || !validTempo(in)) return;

    Ramps& r = m_ramps;
    const double inPosition = livePosition(inNumber);
    // The allowed correction grows with the tempo gap: equal tempos get the floor of 0.025, a 2
    // BPM gap 0.03, and 6 BPM or more the ceiling of 0.05.
    const float maximum = std::max(std::min(float(std::abs(out - in) * 0.005 + 0.02), 0.05f), 0.025f);
    r.microNudgeMaxCorrection = maximum;
    ++r.microNudgeCheckCount;

    std::optional<double> drift;
    const bool clockRunning = m_masterBeatClock.isRunning();
    if (clockRunning) {
        if (const auto t = outputSampleTime()) drift = m_masterBeatClock.phaseError(*t, false, inPosition);
    }
    if (!drift) {
        auto firstBeat = [](const Track& t) {
            const auto& grid = t.beatGrid();
            return grid && !grid->isEmpty() ? grid->first() : 0.0;
        };
        const double beat = 60.0 / in;
        // fmod keeps the sign of its first argument, so a position before the first beat gives a
        // negative remainder and is moved up by one beat.
        auto phase = [beat](double position, double first) {
            double p = std::fmod(position - first, beat);
            return p < 0 ? p + beat : p;
        };
        double d = phase(livePosition(outNumber), firstBeat(*outTrack)) - phase(inPosition, firstBeat(*inTrack));
        // Takes the shorter way round the beat. At 120 BPM a beat is 0.5 s, so phases of 0.45 and
        // 0.05 differ by 0.40, which becomes -0.10.
        if (d > beat / 2) d -= beat;
        if (d < -beat / 2) d += beat;
        drift = d;
    }
    if (!std::isfinite(*drift)) return;
    const double driftMs = std::abs(*drift) * 1000.0;
    const QString label = clockRunning ? QStringLiteral("clock") : QStringLiteral("legacy");
    const QString prefix = QStringLiteral("🥁 Micro-nudge [") + label + QStringLiteral("]: ");
    audio::TimePitchNode& unit = *deck(inNumber).timePitch;

    if (driftMs > r.microNudgeThresholdMs) {
        // A drift that shrank by more than 15 % since the last stored value shows convergence, so
        // the rate is left as it is: after 40 ms, anything under 34 ms holds.
        if (r.microNudgeActive && r.previousMicroNudgeDriftMs * 0.85 > driftMs) {
            r.previousMicroNudgeDriftMs = driftMs;
            logLine(prefix + QStringLiteral("drift=") + f1(driftMs) + QStringLiteral("ms ↓ converging, holding correction at ") +
                    signed4(r.microNudgeTotalCorrection));
            return;
        }
        // The counter was already raised above, so the boost covers only the first two checks
        // after a reset.
        const bool boost = r.microNudgeCheckCount < 3 && driftMs > 50;
        const float gain = boost ? 0.2f : 0.1f;
        const float target = std::clamp(float(-*drift) * gain, -maximum, maximum);
        // With a maximum of 0.03 a step is at most 0.024 when boosted and 0.009 otherwise, which
        // spreads a large change over several checks.
        const float stepLimit = boost ? std::max(0.012f, 0.8f * maximum) : std::max(0.005f, 0.3f * maximum);
        const float step = std::clamp(target - r.microNudgeTotalCorrection, -stepLimit, stepLimit);
        // The step is added to the current rate, which keeps whatever a ramp has set. The total
        // must change by the same amount, or the reset would leave a remainder in the rate.
        unit.setRate(unit.rate() + step);
        r.microNudgeTotalCorrection += step;
        // From here on rampBaseRate and setRampRate account for the correction on this deck.
        r.microNudgeDeck = inNumber;
        r.microNudgeActive = true;
        r.previousMicroNudgeDriftMs = driftMs;
        logLine(prefix + QStringLiteral("drift=") + f1(driftMs) + QStringLiteral("ms, target=") + signed4(target) +
                QStringLiteral(", step=") + signed4(step) + QStringLiteral(", total=") + signed4(r.microNudgeTotalCorrection) +
                (boost ? QStringLiteral(" [2x boost]") : QString()));
        return;
    }
    if (!r.microNudgeActive) return;
    r.previousMicroNudgeDriftMs = driftMs;
    const float total = r.microNudgeTotalCorrection;
    if (std::abs(total) > 0.0005f) {
        // Each aligned check removes 30 % of what is left: 0.01 becomes 0.007, then 0.0049.
        const float unwind = total * 0.3f;
        unit.setRate(unit.rate() - unwind);
        r.microNudgeTotalCorrection -= unwind;
        logLine(prefix + QStringLiteral("aligned (drift=") + f1(driftMs) + QStringLiteral("ms), winding down correction → ") +
                signed4(r.microNudgeTotalCorrection));
    } else if (total == 0.0f) {
        logLine(prefix + QStringLiteral("aligned (drift=") + f1(driftMs) + QStringLiteral("ms) ✅"));
    } else {
        // A share of the remainder would never reach zero, so a rest of 0.0005 or less goes in one
        // piece.
        unit.setRate(unit.rate() - total);
        r.microNudgeTotalCorrection = 0;
        logLine(prefix + QStringLiteral("aligned (drift=") + f1(driftMs) + QStringLiteral("ms), correction zeroed ✅"));
    }
}

// Expects the deck that carries the correction, because the total is subtracted from the unit of
// the deck passed in.
void DJEngine::resetMicroNudge(int deckNumber) {
    Ramps& r = m_ramps;
    if (r.microNudgeActive) {
        audio::TimePitchNode& unit = *deck(deckNumber).timePitch;
        unit.setRate(unit.rate() - r.microNudgeTotalCorrection);
        r.microNudgeTotalCorrection = 0;
        r.microNudgeActive = false;
    }
    // Zero stands for no deck, so later ramps write their plain rate.
    r.microNudgeDeck = 0;
    r.previousMicroNudgeDriftMs = 0;
    // Starting the count again gives the next overlap its boosted first checks.
    r.microNudgeCheckCount = 0;
    if (m_masterBeatClock.isRunning()) m_masterBeatClock.stop();
}

} // namespace ryvo
