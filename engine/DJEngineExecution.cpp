// Starting transitions and the basic crossfade: the play/pause toggle, the transition launcher,
// the single transition task (a chain of steps on the GUI thread that holds the engine weakly and
// checks its cancellation between steps), the crossfade step runner and deck auto gain.
//
// A transition task ends in one of three ways: completion (DJEngineExecutionCompletion.cpp), an
// abort when the incoming deck has no playable audio (the outgoing track plays on), or
// cancellation by the transport's stop, which silences the incoming deck and runs no later step.
#include "engine/DJEngine.h"

#include "platform/Log.h"
#include "platform/UserDefaults.h"

#include <cmath>

namespace ryvo {

struct DJEngine::Transition::CrossfadeRun {
    int steps = 0;
    double duration = 0;
    double start = 0;
    int step = 0;
    bool resumed = false;
    std::function<void(int, double)> onStep;
    std::function<void()> done;
    // Resumes the caller once, whichever way the run ends.
    void resume() {
        if (resumed) return;
        resumed = true;
        if (auto d = std::move(done)) d();
    }
};

// ---- play/pause with sessions ----

void DJEngine::togglePlayPause() {
    if (m_isPlaying) {
        pause();
        m_wemboBridge->endSession();
        m_sessionAnalyzer.endSession();
    } else {
        play();
        m_wemboBridge->startSession();
        m_sessionAnalyzer.startSession();
        // The track that starts the session was loaded before it began: it belongs to it too,
        // or a session of one long track would be dropped as empty.
        if (m_currentTrack) m_sessionAnalyzer.logTrack(*m_currentTrack);
    }
}

// ---- launcher ----

void DJEngine::triggerTransition(bool manual) {
    ++m_transitionRequests;
    logLine(QStringLiteral("🔄 Manual transition triggered"));
    if (m_isScratchActive) {
        logLine(QStringLiteral("🎚️ Transition blocked - scratching in progress"));
        return;
    }
    if (m_isTransitioning) {
        logLine(QStringLiteral("⚠️ Transition already in progress"));
        return;
    }
    const int active = m_activeDeckNumber == 1 ? 1 : 2;
    const int target = active == 1 ? 2 : 1;
    const TrackPtr idle = target == 2 ? m_deck2Track : m_deck1Track;
    if (idle && deck(target).file) {
        logLine(QStringLiteral("✅ Transitioning from Deck %1 to Deck %2: ").arg(active).arg(target) + idle->title());
        startTransition(active, target, idle, false, manual);
        return;
    }
    if (!m_upcomingTracks.isEmpty()) {
        const TrackPtr head = m_upcomingTracks.first();
        logLine(QStringLiteral("📥 Loading ") + head->title() + QStringLiteral(" to Deck %1 for transition").arg(target));
        startTransition(active, target, head, true, manual);
        return;
    }
    logLine(QStringLiteral("⚠️ No tracks in queue and no track loaded on Deck %1").arg(target));
}

void DJEngine::startTransition(int fromDeck, int toDeck, TrackPtr track, bool needsLoad, bool manual) {
    if (!track) return;
    setIsTransitioning(true);
    m_transition.isManualTransition = manual;
    if (m_currentTrack)
        m_wemboBridge->reportTransitionStart(makeTrackInfo(*m_currentTrack), makeTrackInfo(*track), QStringLiteral("pending"));
    m_transition.task.cancel();
    // A newer task replaces the older one's pending steps outright.
    m_transition.transitionTimer.reset();
    cancelPostTransitionRamp();
    // A level ride still running on the outgoing deck stops where it is: the transition holds the
    // outgoing volume as it stands. The incoming deck starts at its track's correction.
    holdLevelTrims();
    resetLevelTrim(toDeck);
    CancellationToken token;
    m_transition.task = TaskHandle(token);
    m_transition.transitionStartTime = now();
    m_transition.lastTransitionStartPosition = deck(fromDeck).position;
    m_transition.plan.reset();
    m_transition.incomingHeardFrame.reset();
    m_transition.tempoMatch = planning::TempoMatch();
    m_transition.unalignedReason.reset();
    m_transition.isDJMix = m_mixingIntensity == MixingIntensity::djMix;
    // A sync target of an earlier transition is not this one's (completion folds the target in).
    if (!m_ramps.bpmRampingActive) m_ramps.bpmRampTargetRate = 1.0f;
    // The incoming deck is the transition's from here: a queue or Play Next load still under way
    // for it would land after the transition's own load (or under the fade) and replace the
    // incoming track, so it ends without landing.
    claimDeckForTransition(toDeck);
    // Whatever started it (the timing decision, a skip, a remote command, the end-of-track safety,
    // the heart rate), the next track must not wait for this one's drops.
    resetTransitionTiming();
    if (m_mixingIntensity == MixingIntensity::djMix)
        runDJMixTransition(fromDeck, toDeck, std::move(track), needsLoad, token);
    else
        runIntelligentCrossfade(fromDeck, toDeck, std::move(track), needsLoad, token, false);
}

// ---- the basic crossfade task ----

double DJEngine::basicCrossfadeDuration(bool fixedFade) const {
    if (fixedFade) return 5.0;
    return m_mixingIntensity == MixingIntensity::djMix ? 0.0 : 5.0;
}

void DJEngine::runIntelligentCrossfade(int fromDeck, int toDeck, TrackPtr track, bool needsLoad, CancellationToken token,
                                       bool fixedFade) {
    QPointer<DJEngine> weak(this);
    auto proceed = [weak, fromDeck, toDeck, track, token, fixedFade] {
        if (!weak || token.isCancelled()) return;
        weak->startBasicCrossfade(fromDeck, toDeck, track, token, fixedFade);
    };
    if (needsLoad) {
        loadTrack(track, toDeck, true, [weak, token, proceed](bool) {
            if (!weak || token.isCancelled()) return;
            // A short settling pause once the audio is on the deck.
            weak->m_transition.transitionTimer = Clock::shared().scheduleTimer(0.1, false, proceed);
        });
        return;
    }
    recueDeck(toDeck, 0.0);
    logLine(QStringLiteral("🌊 Basic Crossfade: Reset pre-loaded track to beginning (0.0s)"));
    proceed();
}

void DJEngine::startBasicCrossfade(int fromDeck, int toDeck, TrackPtr track, CancellationToken token, bool fixedFade) {
    Deck& in = deck(toDeck);
    const TrackPtr& onDeck = toDeck == 1 ? m_deck1Track : m_deck2Track;
    if (!in.file || in.file->frames() <= 0 || !onDeck || onDeck->id() != track->id()) {
        abortTransition(toDeck, track, in.file ? QStringLiteral("no playable audio") : QStringLiteral("no audio file"));
        return;
    }
    in.mixer->setOutputVolume(0.0f);
    // No tempo match: a short fade of two tracks at their own tempi promises no beat sync, and a
    // tempo matched without the phase only makes two near-coincident kicks flam through the fade.
    in.timePitch->setRate(1.0f);
    in.timePitch->setPitch(0.0f);
    if (!in.isPlaying) {
        in.node->play();
        in.isPlaying = true;
    }
    setIsPlaying(true);
    const double fade = basicCrossfadeDuration(fixedFade);
    logLine(QStringLiteral("🌊 Intelligent Crossfade: Starting %1s crossfade").arg(fade, 0, 'f', 1));

    // Each step: equal power, each deck's gain through its own track's loudness correction.
    QPointer<DJEngine> weak(this);
    auto onStep = [weak, fromDeck, toDeck](int, double progress) {
        if (weak) weak->equalPowerCrossfadeStep(fromDeck, toDeck, progress);
    };
    const double started = now();
    m_transition.lastCrossfadeDuration = fade;
    m_transition.incomingEntry = livePosition(toDeck);
    m_transition.incomingHeardFrame = m_graph.framesRendered();
    if (m_mixRecorder.isRecording()) m_mixRecorder.updateTransitionOut(deck(fromDeck).position, fade);
    auto finish = [weak, fromDeck, toDeck, track, token, started, fade] {
        if (!weak) return;
        DJEngine& e = *weak;
        if (token.isCancelled()) {
            e.setIsTransitioning(false);
            return;
        }
        // What the listener heard: the fade may have ended early.
        e.m_transition.lastCrossfadeDuration = std::clamp(e.now() - started, 0.0, fade);
        e.completeTransition(fromDeck, toDeck, track);
        logLine(QStringLiteral("🌊 Intelligent Crossfade: Transition complete"));
    };
    runCrossfadeSteps(100, basicCrossfadeDuration(fixedFade), onStep, finish);
}

void DJEngine::abortTransition(int toDeck, const TrackPtr& track, const QString& why) {
    logLine(QStringLiteral("❌ Transition aborted: ") + track->title() + QStringLiteral(" has ") + why +
            QStringLiteral(" — the current track keeps playing"));
    Deck& in = deck(toDeck);
    in.segmentGeneration += 1;
    in.node->stop();
    in.isPlaying = false;
    in.mixer->setOutputVolume(0.0f);
    m_transition.task = TaskHandle();
    setIsTransitioning(false);
    // Never again as the next track; the queue gets another one.
    if (!m_selection.failedToLoadTracks.contains(track->id())) {
        m_selection.failedToLoadTracks.insert(track->id());
        logLine(QStringLiteral("   ⛔ Marked track as failed - will not retry"));
    }
    QVector<TrackPtr> queue = m_upcomingTracks;
    if (queue.removeIf([&](const TrackPtr& t) { return t && t->id() == track->id(); }) > 0) setUpcomingTracks(queue);
    if (m_nextTrack && m_nextTrack->id() == track->id()) setNextTrack(nullptr);
    // A Play Next that waited for the transition takes the deck it would have had; the queue's
    // run then respects it.
    resumePlayNext(takePlayNextAfterTransition(track));
    if (m_currentTrack && m_autoTransitionEnabled) autoQueueNextTrack(m_currentTrack);
}

void DJEngine::abandonTransition() {
    const bool wasTransitioning = m_isTransitioning;
    m_transition.task.cancel();
    m_transition.task = TaskHandle();
    m_transition.transitionTimer.reset();
    // The fade stops where it is, without its final step: nothing becomes audible.
    m_transition.crossfadeTimer.reset();
    m_transition.crossfadeRun.reset();
    if (!wasTransitioning) return;
    // The DJ-mix task ends here without another step: this is where its cancellation is told.
    if (m_transition.isDJMix) logLine(QStringLiteral("⚠️ Transition cancelled"));
    m_transition.isDJMix = false;
    Deck& in = otherDeck(m_activeDeckNumber);
    in.segmentGeneration += 1;
    in.node->stop();
    in.isPlaying = false;
    in.mixer->setOutputVolume(0.0f);
    // Nothing a DJ-mix transition engaged outlives it: effects (and their pending steps), the
    // equalisers, the band monitor, the drift correction and beat clock, a runway loop, and the
    // silent incoming deck's tempo.
    m_transitionDSP.resetAll();
    for (Deck& d : m_decks)
        for (audio::EqNode* eq : {d.bassEQ, d.midEQ, d.highEQ}) {
            if (!eq) continue;
            eq->setGain(0.0f);
            eq->setBypass(false);
        }
    m_crossfadeMonitor.stop();
    resetMicroNudge(in.number);
    cleanupLoop();
    in.timePitch->setRate(1.0f);
    in.timePitch->setPitch(0.0f);
    // An outgoing deck that had moved toward the incoming tempo plays on at its own.
    Deck& active = deck(m_activeDeckNumber);
    if (m_transition.tempoMatch.outgoingRate != 1.0) {
        active.timePitch->setRate(1.0f);
        active.timePitch->setPitch(0.0f);
    }
    m_transition.tempoMatch = planning::TempoMatch();
}

// ---- step runner ----

void DJEngine::runCrossfadeSteps(int steps, double duration, std::function<void(int, double)> onStep,
                                 std::function<void()> done) {
    // A run still going is replaced: its caller resumes without the final step.
    m_transition.crossfadeTimer.reset();
    if (auto previous = std::move(m_transition.crossfadeRun)) previous->resume();

    auto run = std::make_shared<Transition::CrossfadeRun>();
    run->steps = std::max(steps, 1);
    run->duration = std::isfinite(duration) ? std::max(duration, 0.0) : 0.0;
    run->start = now();
    run->onStep = std::move(onStep);
    run->done = std::move(done);
    m_transition.crossfadeRun = run;

    QPointer<DJEngine> weak(this);
    std::weak_ptr<Transition::CrossfadeRun> weakRun = run;
    auto tick = [weak, weakRun] {
        auto run = weakRun.lock();
        if (!run || !weak) return;
        DJEngine& e = *weak;
        double raw = run->duration > 0 ? (e.now() - run->start) / run->duration : 1.0;
        if (raw > 1.0 - 1e-9) raw = std::max(raw, 1.0);   // a tick due exactly at the end is the end
        const double progress = std::min(raw, 1.0);
        if (progress < 1.0 && e.m_isTransitioning) {
            run->onStep(run->step, progress);
            run->step += 1;
            return;
        }
        if (raw < 1.0)
            logLine(QStringLiteral("⚠️ CROSSFADE EARLY EXIT: Step %1/%2 at %3% — isTransitioning=false")
                        .arg(run->step)
                        .arg(run->steps)
                        .arg(raw * 100.0, 0, 'f', 1));
        run->onStep(run->steps, 1.0);
        if (e.m_transition.crossfadeRun == run) {
            e.m_transition.crossfadeTimer.reset();
            e.m_transition.crossfadeRun.reset();
        }
        run->resume();
    };
    if (run->duration > 0) m_transition.crossfadeTimer = Clock::shared().scheduleTimer(run->duration / run->steps, true, tick);
    tick();   // the first step comes at once
}

// ---- auto gain ----

bool DJEngine::autoGainEnabled() {
    const QVariant enabled = UserDefaults::standard().object(QStringLiteral("autoGainEnabled"));
    return enabled.isValid() && enabled.typeId() == QMetaType::Bool && enabled.toBool();
}

float DJEngine::autoGainCeiling(const Track& track) { return autoGainCeiling(track.peakDB()); }

float DJEngine::autoGainCeiling(std::optional<double> peak) {
    // A boost stops at +6 dB, unless the track's measured peaks leave more room: a quiet track is
    // then raised up to where its peaks reach full scale, at most +12 dB, rather than being left
    // several dB under the rest of the mix.
    float ceiling = 2.0f;
    if (peak && std::isfinite(*peak) && *peak > -100.0)
        ceiling = std::clamp(std::pow(10.0f, float(-*peak) / 20.0f), 2.0f, 4.0f);
    return ceiling;
}

float DJEngine::autoGainAdjusted(const TrackPtr& track, float volume) const {
    if (!autoGainEnabled()) return volume;
    if (!track || !track->normalizedGain()) return volume;
    float g = std::pow(10.0f, float(*track->normalizedGain()) / 20.0f);
    const float ceiling = autoGainCeiling(*track);
    if (!std::isfinite(g)) g = *track->normalizedGain() > 0 ? ceiling : 0.1f;
    g = std::clamp(g, 0.1f, ceiling);
    return volume * g;
}

} // namespace ryvo
