/*
 * Smooths heart-rate readings into a target tempo and answers the questions around forcing a
 * transition towards it. The mean from recordBPM is the target that targetCallsForTransition holds
 * against the playing tempo; isTargetStable reads the same history and supplies the `stable` input
 * of transitionEligibility. chooseIncoming then picks the track, and followUpAfterTransition
 * compares its tempo with the target. No state is kept here: the history belongs to the caller and
 * the time is passed in.
 */
#include "engine/biometrics/ForcedTransition.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

namespace ryvo::biometrics {

namespace {
double secondsBetween(const QDateTime& from, const QDateTime& to) { return double(from.msecsTo(to)) / 1000.0; }
} // namespace

bool isAcceptableReading(double bpm) { return std::isfinite(bpm) && bpm >= kMinReading && bpm <= kMaxReading; }

QString tempoText(double bpm) {
    const auto whole = wholeBPM(bpm);
    return whole ? QString::number(*whole) : QStringLiteral("?");
}

// The range is not checked here, so a reading has to pass isAcceptableReading first. Readings must
// also arrive in time order: the cap below and isTargetStable both take the front of the list as
// the oldest.
int recordBPM(BPMHistory& history, int bpm, const QDateTime& now) {
    history.push_back({bpm, now});
    history.erase(std::remove_if(history.begin(), history.end(),
                                 [&](const auto& r) { return secondsBetween(r.second, now) > kSmoothingWindow; }),
                  history.end());
    if (history.size() > kMaxHistoryReadings) history.remove(0, history.size() - kMaxHistoryReadings);
    if (history.isEmpty()) return bpm;
    double weighted = 0, weights = 0;
    for (const auto& r : history) {
        // The weight falls in a straight line with age and stops at 0.1 from 40.5 s on. With 140
        // now and 120 from 30 s ago the weights are 1 and 1/3, so the mean is 180 / 1.333 = 135.
        const double w = std::max(1.0 - secondsBetween(r.second, now) / kSmoothingWindow, 0.1);
        weighted += w * r.first;
        weights += w;
    }
    return int(std::round(weighted / weights));   // readings are 30 to 250, so the mean is too
}

bool isTargetStable(const BPMHistory& history, const QDateTime& now) {
    if (history.size() < 2) return false;
    BPMHistory recent;
    for (const auto& r : history)
        if (secondsBetween(r.second, now) <= kStabilityRequirement) recent << r;
    if (recent.size() < 2) return false;
    int lo = recent.first().first, hi = lo;
    for (const auto& r : recent) {
        lo = std::min(lo, r.first);
        hi = std::max(hi, r.first);
    }
    // The spread is taken over raw readings, not smoothed ones: 120 to 126 passes, 120 to 127 does
    // not.
    if (hi - lo >= 7) return false;
    // The oldest recent reading must be 15 to 20 s old, so a burst of equal readings from the last
    // few seconds is not yet stable.
    return secondsBetween(recent.first().second, now) >= 15.0;
}

Eligibility transitionEligibility(const EligibilityInput& in, int target) {
    if (in.secondsSinceLastForced && *in.secondsSinceLastForced < kForcedTransitionCooldown)
        return {false, QStringLiteral("cooldown active (%1s remaining of %2s)")
                           .arg(qint64(kForcedTransitionCooldown - std::max(*in.secondsSinceLastForced, 0.0)))
                           .arg(qint64(kForcedTransitionCooldown))};
    // Written as a negated comparison so that a position that is not a number is refused too; the
    // next line shows it as 0, since it cannot be converted to an integer.
    if (!(in.activeDeckPosition >= kMinimumPlayTime)) {
        const qint64 played = std::isfinite(in.activeDeckPosition) ? qint64(std::max(in.activeDeckPosition, 0.0)) : 0;
        return {false, QStringLiteral("track only played %1s (minimum %2s)").arg(played).arg(qint64(kMinimumPlayTime))};
    }
    // The tolerance is inclusive: with a target of 128, a current 123 is refused and 122 goes on
    // to the stability test.
    if (const auto c = in.currentTempo ? wholeBPM(*in.currentTempo) : std::nullopt;
        c && std::llabs(*c - target) <= kTimePitchTolerance)
        return {false, QStringLiteral("current %1 BPM within ±%2 of target %3 — TimePitch can handle").arg(*c).arg(kTimePitchTolerance).arg(target)};
    if (!in.stable)
        return {false, QStringLiteral("target BPM not stable yet (needs %1s of consistent readings)").arg(qint64(kStabilityRequirement))};
    return {true, QString()};
}

bool targetCallsForTransition(int smoothed, std::optional<double> playingTempo) {
    // An absent, zero or unusable tempo never calls for a transition.
    const auto playing = playingTempo && *playingTempo > 0 ? wholeBPM(*playingTempo) : std::nullopt;
    return playing && std::llabs(*playing - smoothed) >= kForceTransitionBPMDelta;
}

IncomingChoice chooseIncoming(int idleDeck, const std::optional<TrackRecord>& onIdleDeck, std::optional<int> target,
                              const QVector<TrackRecord>& upNext) {
    IncomingChoice choice;
    if (onIdleDeck) {
        const TrackRecord& t = *onIdleDeck;
        // A tempo that is not a number is never close: the track is replaced.
        if (target && std::abs(t.bpm - *target) <= kTimePitchTolerance) {
            choice.lines << QStringLiteral("💓⏱️ Deck %1 already has '%2' (%3 BPM) — close to target %4, using it")
                                .arg(idleDeck).arg(t.title, tempoText(t.bpm)).arg(*target);
            choice.kind = IncomingChoice::Kind::useIdleDeck;
            return choice;
        }
        if (target)
            choice.lines << QStringLiteral("💓⏱️ Deck %1 has '%2' (%3 BPM) — too far from target %4, replacing")
                                .arg(idleDeck).arg(t.title, tempoText(t.bpm)).arg(*target);
    }
    for (int i = 0; i < upNext.size(); ++i) {
        // Compared by id, so the idle deck's track that was just turned down is not loaded again
        // when it also stands in the queue.
        if (onIdleDeck && upNext[i].id == onIdleDeck->id) continue;
        choice.kind = IncomingChoice::Kind::loadFromQueue;
        choice.queueIndex = i;
        choice.lines << QStringLiteral("💓⏱️ Loading biometric-matched track: '%1' (%2 BPM) to Deck %3")
                            .arg(upNext[i].title, tempoText(upNext[i].bpm)).arg(idleDeck);
        return choice;
    }
    choice.lines << QStringLiteral("💓⏱️ Biometric transition skipped — no suitable track in queue");
    return choice;
}

FollowUp followUpAfterTransition(double incomingBPM, int target, bool autoTransitionEnabled) {
    FollowUp f;
    const auto current = wholeBPM(incomingBPM);
    if (!current) {
        f.kind = FollowUp::Kind::unusableTempo;
        return f;
    }
    f.current = *current;
    f.difference = std::llabs(*current - target);
    // Automatic transitions being off sends even a large difference to withinTolerance; a
    // difference of 0 keeps the default, nothing.
    if (f.difference >= kForceTransitionBPMDelta && autoTransitionEnabled) f.kind = FollowUp::Kind::askEligibility;
    else if (f.difference > 0) f.kind = FollowUp::Kind::withinTolerance;
    return f;
}

} // namespace ryvo::biometrics
