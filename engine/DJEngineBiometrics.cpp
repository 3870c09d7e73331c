// Heart-rate mode: a watch's heart rate (or a group class's average) becomes a target tempo,
// smoothed over 45 s; the Up Next queue follows it and, when the target has moved far from what
// is playing and held steady, a transition to a matching track is forced 12 s later (and again
// 12 s after a transition that still left the music far from the target). The decisions are in
// biometrics/ForcedTransition.h; this file gathers the engine's state, applies them and runs the
// delayed tasks on the clock. GUI thread.
#include "engine/DJEngine.h"
#include "engine/RemoteControl.h"
#include "engine/biometrics/ForcedTransition.h"

#include "library/FeatureFlags.h"
#include "platform/Clock.h"
#include "platform/Log.h"
#include "remote/HeartRate.h"

#include <cmath>

namespace ryvo {

// Turns heart-rate input into a target tempo and, from there, into queue rebuilds and forced
// transitions. handleBiometricBPM filters a target, records it in the history, publishes the
// smoothed value, regenerates the queue and may hold a delayed task. When that task wakes, it asks
// biometricTransitionEligibility again and goes to forceBiometricTransition, which uses the idle
// deck's track or loads one from the queue and ends in startForcedBiometricTransition. These paths
// share m_biometrics, whose single task slot, timer and pending kind describe the one task held at
// a time, so a new schedule has to clear the old one first.
void DJEngine::handleWatchBiometrics(int heartRate, const QString&, const std::optional<QString>&, bool) {
    if (FeatureFlags::shared().ryvoMode() != RyvoMode::hartu) return;
    if (!heartrate::isPlausible(heartRate)) {
        logLine(QStringLiteral("💓 Heart rate %1 refused — outside %2–%3 BPM").arg(heartRate).arg(heartrate::kMinBPM).arg(heartrate::kMaxBPM));
        return;
    }
    const heartrate::Zone zone = heartrate::zoneFor(heartRate);
    const QVariantMap data{{"target_bpm", zone.targetTempo}, {"hr_zone", zone.name}, {"source", "apple_watch_direct"}};
    // The tempo is not applied here: it leaves as a set_bpm command, and with no command handler
    // attached the reading is dropped.
    if (m_wemboBridge->onCommand) m_wemboBridge->onCommand(QStringLiteral("set_bpm"), data);
}

// Returns the smoothed tempo after adding the reading to the history, or nullopt for a refused
// one, which leaves the history untouched so the caller can keep its present target.
std::optional<int> DJEngine::recordBiometricBPM(int bpm) {
    if (!biometrics::isAcceptableReading(bpm)) {
        logLine(QStringLiteral("💓 Biometric BPM %1 refused — outside %2–%3 BPM")
                    .arg(bpm)
                    .arg(biometrics::kMinReading)
                    .arg(biometrics::kMaxReading));
        return std::nullopt;
    }
    return biometrics::recordBPM(m_biometrics.bpmHistory, bpm, Clock::shared().currentDateTime());
}

// The answer holds for the moment of the call, because the history is judged against the current
// time; code that waits has to ask again afterwards.
bool DJEngine::isBiometricTargetStable() const {
    return biometrics::isTargetStable(m_biometrics.bpmHistory, Clock::shared().currentDateTime());
}

// Collects the engine state the decision needs and returns its verdict with a reason meant for the
// log. It is asked before scheduling, again when the delay is over and once more at execution,
// since the track, the deck position and the target can all change in between.
std::pair<bool, QString> DJEngine::biometricTransitionEligibility(int target) const {
    biometrics::EligibilityInput in;
    // Milliseconds become seconds: 12500 ms since the last forced transition gives 12.5. Before
    // the first one the field keeps its default.
    if (m_biometrics.lastForcedTransitionTime)
        in.secondsSinceLastForced = double(m_biometrics.lastForcedTransitionTime->msecsTo(Clock::shared().currentDateTime())) / 1000.0;
    in.activeDeckPosition = deck(m_activeDeckNumber).position;
    if (m_currentTrack) {
        in.currentTempo = m_currentTrack->smartBPM();
        noteUnusableTempo(*m_currentTrack);
    }
    in.stable = isBiometricTargetStable();
    const biometrics::Eligibility e = biometrics::transitionEligibility(in, target);
    return {e.allowed, e.reason};
}

// Logs a track whose tempo has no whole-number form, once per track id. The set of ids already
// reported keeps repeated eligibility checks from filling the log with the same line.
void DJEngine::noteUnusableTempo(const Track& track) const {
    if (wholeBPM(track.smartBPM()) || m_biometrics.unusableTempoLogged.contains(track.id())) return;
    m_biometrics.unusableTempoLogged.insert(track.id());
    logLine(QStringLiteral("⚠️ '") + track.title() + QStringLiteral("' has no usable tempo (") + QString::number(track.smartBPM()) +
            QStringLiteral(") — steps that need a whole tempo skip it"));
}

void DJEngine::cancelBiometricTransitionTask() {
    // A task still asleep wakes at once and says it was superseded; one past its sleep (a forced
    // transition waiting for its load) ends quietly when it next looks.
    const bool asleep = m_biometrics.delayTimer && m_biometrics.delayTimer->isValid();
    // Has to run before the cancel below: once the task counts as cancelled, this condition fails
    // and the superseded line would not be written.
    if (asleep && m_biometrics.transitionTask.isValid() && !m_biometrics.transitionTask.isCancelled())
        logLine(m_biometrics.pending == Biometrics::Pending::followUp
                    ? QStringLiteral("💓⏱️ Post-transition biometric transition cancelled (superseded)")
                    : QStringLiteral("💓⏱️ Biometric forced transition cancelled (superseded)"));
    // Cancelling comes before the handle is replaced because closures of a load under way hold
    // copies of this token; it is through the token that they learn to give up and put their track
    // back in the queue.
    m_biometrics.transitionTask.cancel();
    m_biometrics.transitionTask = TaskHandle();
    m_biometrics.delayTimer.reset();
}

// Makes a delayed task the held one. The old task is cancelled before pending is overwritten,
// because the cancellation line is worded after the kind of the task being replaced.
void DJEngine::scheduleBiometricTask(Biometrics::Pending kind, int target) {
    cancelBiometricTransitionTask();
    CancellationToken token;
    m_biometrics.transitionTask = TaskHandle(token);
    m_biometrics.pending = kind;
    // The timer's closure may run after the engine is gone, so it holds the engine weakly and
    // looks before use.
    QPointer<DJEngine> weak(this);
    m_biometrics.delayTimer = Clock::shared().scheduleTimer(biometrics::kTransitionDelay, false, [weak, token, target, kind] {
        if (!weak) return;
        DJEngine& e = *weak;
        // The follow-up checks its token itself, with its own wording for the log, so it branches
        // off before the check below.
        if (kind == Biometrics::Pending::followUp) return e.postTransitionBiometricCheck(target, token);
        if (token.isCancelled()) return logLine(QStringLiteral("💓⏱️ Biometric forced transition cancelled (superseded)"));
        // Uses the target as it stands on waking. If the task was scheduled for 128 and the target
        // has since moved to 140, eligibility is asked for 140. The captured value serves when no
        // target is set, and forceBiometricTransition then still refuses to run.
        const int now = e.m_biometricTargetBPM.isValid() ? e.m_biometricTargetBPM.toInt() : target;
        const auto [ok, why] = e.biometricTransitionEligibility(now);
        if (ok) e.forceBiometricTransition();
        else logLine(QStringLiteral("💓⏱️ Biometric forced transition blocked after delay — ") + why);
    });
}

// Takes a target tempo through four outcomes: refused, cleared, smoothed but unchanged, or
// changed. A changed target regenerates the queue, and a delayed transition is scheduled on top of
// that if the playing track is too far off, playback is running and no transition is under way.
void DJEngine::handleBiometricBPM(const QVariantMap& data) {
    const RyvoMode mode = FeatureFlags::shared().ryvoMode();
    if (mode != RyvoMode::hartu) {
        logLine(QStringLiteral("💓 Biometric BPM ignored — Ryvo mode is ") + ryvomode::rawValue(mode) + QStringLiteral(", not Hartu"));
        return;
    }
    // The finiteness test that follows matters for NaN: every ordering comparison with it is
    // false, so it would pass both the range test and the clearing test and reach the conversion
    // to int, which is undefined for it.
    const auto value = remote::number(data, QStringLiteral("target_bpm"));
    // Outside input: a value that is not a number, or a tempo nobody trains to, is refused before
    // it is truncated and never reaches the history (zero and below still mean "clear").
    if (value && (!std::isfinite(*value) || (*value >= 1 && !biometrics::isAcceptableReading(std::trunc(*value))))) {
        logLine(QStringLiteral("💓 Biometric BPM %1 refused — outside %2–%3 BPM")
                    .arg(*value)
                    .arg(biometrics::kMinReading)
                    .arg(biometrics::kMaxReading));
        return;
    }
    // A missing target and one below 1, such as 0.5, both clear the target and drop the held task,
    // so a transition still waiting for its delay or its load does not go ahead.
    if (!value || *value < 1) {
        setBiometricTargetBPM(QVariant());
        cancelBiometricTransitionTask();
        // The playlist and mixing mode need restoring when an expansion replaced them; otherwise
        // the clearing is finished here, without regenerating the queue.
        if (!m_biometricExpandedFromPlaylist) return;
        if (m_biometrics.preBiometricMixingMode) publish(m_mixingMode, *m_biometrics.preBiometricMixingMode, &DJEngine::mixingModeChanged);
        if (m_biometrics.preBiometricPlaylist) setCurrentPlaylist(m_biometrics.preBiometricPlaylist);
        logLine(QStringLiteral("💓 Biometric expansion reverted — restored playlist '") +
                (m_currentPlaylist ? m_currentPlaylist->name() : QStringLiteral("All")) + QStringLiteral("' mode"));
        setBiometricExpandedFromPlaylist(false);
        setBiometricExpandedMessage(QVariant());
        // The saved playlist and mode are dropped once restored, so they cannot be applied a
        // second time by a later clearing.
        m_biometrics.preBiometricPlaylist = nullptr;
        m_biometrics.preBiometricMixingMode.reset();
        // Comes last so the queue is built with the restored playlist and mixing mode and with the
        // target already cleared.
        generateQueue();
        return;
    }
    // The value is finite and at least 1 by now, so the conversion just drops the fraction: 127.8
    // becomes 127.
    const int raw = int(*value);
    const auto zone = remote::text(data, QStringLiteral("hr_zone"));
    if (zone) setBiometricHRZone(*zone);
    const std::optional<int> recorded = recordBiometricBPM(raw);
    if (!recorded) return;
    const int smoothed = *recorded;
    // An invalid variant means no target is set, so the first reading counts as a change whatever
    // its value.
    const bool unchanged = m_biometricTargetBPM.isValid() && m_biometricTargetBPM.toInt() == smoothed;
    logLine(QStringLiteral("💓 Biometric BPM raw=%1, smoothed=%2 (zone: %3, history: %4 readings)")
                .arg(raw)
                .arg(smoothed)
                .arg(zone.value_or(QStringLiteral("?")))
                .arg(m_biometrics.bpmHistory.size()));
    // A steady target stops here and leaves a scheduled transition running out its delay.
    // Rescheduling on equal readings would keep pushing that transition back.
    if (unchanged) {
        logLine(QStringLiteral("💓 Smoothed target unchanged at %1 BPM — no action needed").arg(smoothed));
        return;
    }
    // Set before the queue is regenerated, so that the rebuild works toward the new target and not
    // the previous one.
    setBiometricTargetBPM(smoothed);
    generateQueue();
    logLine(QStringLiteral("💓 Queue regenerated with biometric target %1 BPM (smoothed from raw %2)").arg(smoothed).arg(raw));

    const std::optional<double> playing = m_currentTrack ? std::optional<double>(m_currentTrack->smartBPM()) : std::nullopt;
    if (m_currentTrack) noteUnusableTempo(*m_currentTrack);
    if (!biometrics::targetCallsForTransition(smoothed, playing) || !m_isPlaying || m_isTransitioning) return;
    // Both dereferences depend on targetCallsForTransition having returned false for a missing
    // track or one without a whole tempo. With 128 playing and a target of 140, the shift is 12.
    const qint64 delta = std::llabs(*wholeBPM(*playing) - smoothed);
    // A refusal here does not cancel a task scheduled earlier; that one still wakes and reads the
    // newest target then.
    const auto [allowed, reason] = biometricTransitionEligibility(smoothed);
    if (!allowed) {
        logLine(QStringLiteral("💓⏱️ Biometric forced transition skipped — ") + reason);
        return;
    }
    // Cancelled here, ahead of the log line, so the superseded message comes before the new
    // schedule's message. The cancel inside scheduleBiometricTask then finds an empty slot.
    cancelBiometricTransitionTask();
    logLine(QStringLiteral("💓⏱️ Significant BPM shift (%1 BPM, smoothed) — scheduling forced transition in %2s")
                .arg(delta)
                .arg(qint64(biometrics::kTransitionDelay)));
    scheduleBiometricTask(Biometrics::Pending::forcedTransition, smoothed);
}

// Stores the energy level and the zone without regenerating the queue or scheduling a transition.
// A message without a level is ignored whole, its zone included.
void DJEngine::handleBiometricEnergy(const QVariantMap& data) {
    const auto level = remote::text(data, QStringLiteral("level"));
    if (data.isEmpty() || !level) return;
    setBiometricEnergyLevel(*level);
    const auto zone = remote::text(data, QStringLiteral("hr_zone"));
    if (zone) setBiometricHRZone(*zone);
    logLine(QStringLiteral("💓 Biometric energy: ") + *level + QStringLiteral(" (zone: ") + zone.value_or(QStringLiteral("?")) +
            QStringLiteral(") — track selection will prefer ") + *level + QStringLiteral(" energy tracks"));
}

// Looks at the playing state and target anew, because they may have changed during the delay, then
// lets chooseIncoming pick between the idle deck's track and the queue. The first can start at
// once; the second needs an asynchronous load, after which the state is checked again.
void DJEngine::forceBiometricTransition() {
    if (!m_isPlaying) return logLine(QStringLiteral("💓⏱️ Biometric transition skipped — not playing"));
    if (m_isTransitioning) return logLine(QStringLiteral("💓⏱️ Biometric transition skipped — transition already in progress"));
    if (!m_biometricTargetBPM.isValid()) return logLine(QStringLiteral("💓⏱️ Biometric transition skipped — target cleared"));
    const int target = m_biometricTargetBPM.toInt();
    if (const auto [allowed, reason] = biometricTransitionEligibility(target); !allowed)
        return logLine(QStringLiteral("💓⏱️ Biometric transition blocked at execution — ") + reason);

    // The load below belongs to the held task, so whatever cancels that task (a newer schedule,
    // a completed transition, leaving the mode) calls the load off too. Called on its own, the
    // forced transition becomes the held task.
    if (!m_biometrics.transitionTask.isValid() || m_biometrics.transitionTask.isCancelled()) {
        // With no timer held, cancelBiometricTransitionTask does not take this task for a sleeping
        // one and cancels it without a superseded line.
        m_biometrics.delayTimer.reset();
        m_biometrics.transitionTask = TaskHandle(CancellationToken());
        m_biometrics.pending = Biometrics::Pending::forcedTransition;
    }
    // Copied now because the slot may hold another task by the time the load ends; the closures
    // must go on watching the token of this run.
    const CancellationToken token = m_biometrics.transitionTask.token();

    const int active = m_activeDeckNumber == 1 ? 1 : 2, idle = active == 1 ? 2 : 1;
    const TrackPtr onIdle = idle == 1 ? m_deck1Track : m_deck2Track;
    // Filled in step with records, so an index chosen among the records fits here too. Empty queue
    // entries are left out of both: with a queue of null, A, B, choosing B gives index 1 here
    // although it sits at 2 in the queue.
    QVector<TrackPtr> tracks;
    QVector<biometrics::TrackRecord> records;
    for (const TrackPtr& t : m_upcomingTracks) {
        if (!t) continue;
        tracks << t;
        records << biometrics::TrackRecord{t->id(), t->title(), t->smartBPM()};
    }
    const std::optional<biometrics::TrackRecord> idleRecord =
        onIdle ? std::optional(biometrics::TrackRecord{onIdle->id(), onIdle->title(), onIdle->smartBPM()}) : std::nullopt;
    const biometrics::IncomingChoice choice = biometrics::chooseIncoming(idle, idleRecord, target, records);
    for (const QString& line : choice.lines) logLine(line);
    switch (choice.kind) {
    case biometrics::IncomingChoice::Kind::nothing: return;
    case biometrics::IncomingChoice::Kind::useIdleDeck: return startForcedBiometricTransition(active, idle, onIdle);
    case biometrics::IncomingChoice::Kind::loadFromQueue: break;
    }

    // Taken out of Up Next before the load so the queue does not offer it again meanwhile; every
    // way the forced transition can fail from here puts it back.
    const TrackPtr candidate = tracks[choice.queueIndex];
    // Looked up in the real queue, and before the removal, because this is the position the track
    // returns to if the transition fails.
    const int index = firstIndexOfTrack(m_upcomingTracks, candidate).value_or(0);
    QVector<TrackPtr> queue = m_upcomingTracks;
    removeTracksWithSameID(queue, candidate);
    setUpcomingTracks(queue);

    QPointer<DJEngine> weak(this);
    // Common exit for failures after the removal: it logs the reason, if there is one, and returns
    // the track to the queue. An empty line means a cancellation, which passes without a message.
    auto giveUp = [weak, candidate, index, idle](const QString& line) {
        if (!weak) return;
        if (!line.isEmpty()) logLine(line);
        weak->putBackBiometricCandidate(candidate, index, idle);
    };
    loadTrack(candidate, idle, false, [weak, token, candidate, active, idle, giveUp](bool loaded) {
        if (!weak) return;
        if (token.isCancelled()) return giveUp(QString());
        // A failed load leaves the deck with what it held before: never force onto that.
        if (!loaded)
            return giveUp(QStringLiteral("💓⏱️ Biometric transition failed — '%1' did not load on Deck %2").arg(candidate->title()).arg(idle));
        Clock::shared().after(0.2, [weak, token, candidate, active, idle, giveUp] {
            if (!weak) return;
            DJEngine& e = *weak;
            if (token.isCancelled()) return giveUp(QString());
            // A pause, another transition or a change of active deck during the load makes the
            // captured deck pair stale, and going on could fade toward the wrong deck.
            if (e.m_isTransitioning || !e.m_isPlaying || e.m_activeDeckNumber != active)
                return giveUp(QStringLiteral("💓⏱️ Biometric transition aborted — state changed during load"));
            const TrackPtr n = idle == 1 ? e.m_deck1Track : e.m_deck2Track;
            // Both are needed: the track entry says what the deck should hold, the file is the
            // audio to play.
            if (!n || !e.deck(idle).file) return giveUp(QStringLiteral("💓⏱️ Biometric transition failed — no track on Deck %1").arg(idle));
            // Something else may have loaded the idle deck meanwhile (an auto-queue, a remote load).
            if (n->id() != candidate->id())
                return giveUp(QStringLiteral("💓⏱️ Biometric transition failed — Deck %1 holds '%2', not '%3'")
                                  .arg(idle)
                                  .arg(n->title(), candidate->title()));
            e.startForcedBiometricTransition(active, idle, n);
        });
    });
}

// Both routes, the track already on the idle deck and the one loaded from the queue, end here, so
// the time stamp and the clearing of the task happen in one place.
void DJEngine::startForcedBiometricTransition(int active, int idle, const TrackPtr& incoming) {
    logLine(QStringLiteral("💓⏱️ FORCING BIOMETRIC TRANSITION: '%1' → '%2' (%3 BPM toward target %4)")
                .arg(m_currentTrack ? m_currentTrack->title() : QStringLiteral("?"), incoming->title(),
                     biometrics::tempoText(incoming->smartBPM()))
                .arg(m_biometricTargetBPM.isValid() ? m_biometricTargetBPM.toInt() : 0));
    // Stamped before the start, so that a follow-up's eligibility check already measures from this
    // transition.
    m_biometrics.lastForcedTransitionTime = Clock::shared().currentDateTime();
    // The task is done once the transition starts; cleared first, so a follow-up the transition's
    // completion may leave behind is never wiped out by this.
    m_biometrics.transitionTask = TaskHandle();
    m_biometrics.delayTimer.reset();
    // No load is requested, since the incoming track is on the idle deck by now, and the
    // transition is not marked as manual.
    startTransition(active, idle, incoming, false, false);
}

void DJEngine::putBackBiometricCandidate(const TrackPtr& candidate, int index, int deckNumber) {
    // Not when it is playing or about to: the queue is rebuilt after that transition anyway.
    const TrackPtr onDeck = deckNumber == 1 ? m_deck1Track : m_deck2Track;
    if (m_currentTrack && m_currentTrack->id() == candidate->id()) return;
    if (m_isTransitioning && onDeck && onDeck->id() == candidate->id()) return;
    // The queue may have been rebuilt with this track during the load; inserting it again would
    // list it twice.
    if (firstIndexOfTrack(m_upcomingTracks, candidate)) return;
    QVector<TrackPtr> queue = m_upcomingTracks;
    // The queue may have shrunk since the position was taken: position 5 in a queue of 3 becomes
    // 3, the end.
    queue.insert(std::clamp(index, 0, int(queue.size())), candidate);
    setUpcomingTracks(queue);
}

// Second half of the follow-up task, run when its delay is over. Between scheduling and waking the
// target may have moved, so the current one is preferred to the captured one before eligibility is
// asked.
void DJEngine::postTransitionBiometricCheck(int capturedTarget, const CancellationToken& token) {
    if (token.isCancelled()) return logLine(QStringLiteral("💓⏱️ Post-transition biometric transition cancelled (superseded)"));
    const int target = m_biometricTargetBPM.isValid() ? m_biometricTargetBPM.toInt() : capturedTarget;
    const auto [allowed, reason] = biometricTransitionEligibility(target);
    if (allowed) forceBiometricTransition();
    else logLine(QStringLiteral("💓⏱️ Post-transition biometric transition blocked — ") + reason);
}

// Compares the track that has just come in with the target and, if it is still too far off, holds
// another delayed task. It does nothing without a target, and a refusal by the eligibility check
// leaves the approach to the queue and the ordinary transitions.
void DJEngine::scheduleBiometricFollowUp(const TrackPtr& incoming) {
    if (!incoming || !m_biometricTargetBPM.isValid()) return;
    const int target = m_biometricTargetBPM.toInt();
    const biometrics::FollowUp f = biometrics::followUpAfterTransition(incoming->smartBPM(), target, m_autoTransitionEnabled);
    switch (f.kind) {
    case biometrics::FollowUp::Kind::nothing: return;
    case biometrics::FollowUp::Kind::unusableTempo: return noteUnusableTempo(*incoming);
    case biometrics::FollowUp::Kind::withinTolerance:
        logLine(QStringLiteral("💓⏱️ Post-transition: %1 BPM, %2 from target %3 — within tolerance, TimePitch will handle")
                    .arg(f.current)
                    .arg(f.difference)
                    .arg(target));
        return;
    case biometrics::FollowUp::Kind::askEligibility: break;
    }
    const auto [allowed, reason] = biometricTransitionEligibility(target);
    if (!allowed) {
        logLine(QStringLiteral("💓⏱️ Post-transition: %1 BPM is %2 from target %3 — but ").arg(f.current).arg(f.difference).arg(target) + reason);
        logLine(QStringLiteral("💓⏱️ Relying on queue + natural transition to reach target BPM gradually"));
        return;
    }
    cancelBiometricTransitionTask();
    logLine(QStringLiteral("💓⏱️ Post-transition: current %1 BPM still %2 BPM from target %3 — scheduling forced transition in %4s")
                .arg(f.current)
                .arg(f.difference)
                .arg(target)
                .arg(qint64(biometrics::kTransitionDelay)));
    // The follow-up kind sends the task through postTransitionBiometricCheck on waking and selects
    // the matching text if it is superseded while asleep.
    scheduleBiometricTask(Biometrics::Pending::followUp, target);
}

} // namespace ryvo
