// Transition completion and its audit: hands playback to the incoming deck in one pass on the GUI
// thread, brings both decks back to neutral, reports the transition (recorder, voice backend,
// session log), rebuilds Up Next, and three seconds later checks that the new active deck really
// is neutral. Nothing here waits; the audit holds the engine weakly.
#include "engine/DJEngine.h"

#include "platform/Log.h"

#include <cmath>

namespace ryvo {

namespace {

QString boolText(bool v) { return v ? QStringLiteral("true") : QStringLiteral("false"); }

// Shortest text that reads back as the same single-precision value, with a digit after the point.
QString plainFloat(float v) {
    QString s = QString::number(double(v), 'g', 9);
    for (int precision = 1; precision <= 9; ++precision) {
        const QString candidate = QString::number(double(v), 'g', precision);
        if (candidate.toFloat() == v) {
            s = candidate;
            break;
        }
    }
    if (!s.contains('.') && !s.contains('e') && !s.contains("inf") && !s.contains("nan")) s += QStringLiteral(".0");
    return s;
}

QString gainText(const audio::EqNode* eq) {
    return QStringLiteral("gain=") + plainFloat(eq ? eq->gain() : -999.0f) + QStringLiteral(" bypass=") + boolText(eq ? eq->bypass() : true);
}

} // namespace

void DJEngine::completeTransition(int fromDeck, int toDeck, TrackPtr track) {
    if (!track) return;
    fromDeck = fromDeck == 1 ? 1 : 2;
    toDeck = toDeck == 1 ? 1 : 2;
    // 1. The heart-rate follow-up of an earlier transition is over.
    cancelBiometricTransitionTask();
    // 2.
    if (m_nextTrack && m_nextTrack->id() == track->id())
        logLine(QStringLiteral("🎯 Completed transition to manually queued track: ") + track->title());
    const TrackPtr previous = m_currentTrack;
    const bool manual = m_transition.isManualTransition;
    // A Play Next made during the transition (or cut off by it) is still the next track: it loads
    // onto the deck this hand-over leaves idle, and the queue's run then respects it.
    const TrackPtr playNext = takePlayNextAfterTransition(track);

    // 3. The outgoing deck is stopped and emptied.
    Deck& out = deck(fromDeck);
    Deck& in = deck(toDeck);
    if (const TrackPtr played = fromDeck == 1 ? m_deck1Track : m_deck2Track) markAsPlayed(played);
    out.segmentGeneration += 1;
    out.node->stop();
    out.isPlaying = false;
    out.file.reset();
    out.node->setSource(nullptr);
    if (fromDeck == 1) setDeck1Track(nullptr);
    else setDeck2Track(nullptr);

    // 4. Recorder.
    // Its entry is where the deck started to be heard, not the track's analysed cue-in, and its
    // time where that was in the recording (the start of the fade, not its end; a cut: now).
    // A recording started in the blend lists it already, where it played at that start.
    if (m_mixRecorder.isRecording() && !incomingListedInRecording())
        m_mixRecorder.logTrack(*track, manual ? QStringLiteral("Manual") : QStringLiteral("Auto Crossfade"), std::nullopt,
                               std::nullopt, m_transition.incomingEntry, m_transition.incomingHeardFrame);
    m_transition.incomingHeardFrame.reset();

    // 5. Continuity.
    const double incomingPosition = in.position;
    if (!in.isPlaying) {
        logLine(QStringLiteral("⚠️ CONTINUITY WARNING: Incoming deck %1 not playing! Restarting...").arg(toDeck));
        in.node->play();
        in.isPlaying = true;
    }

    // 6. Hand-over.
    m_activeDeckNumber = toDeck;
    setCurrentTrack(track);
    setNextTrack(playNext);

    // 7, 8. Levels and equalisers.
    // The incoming deck's level trim, if its transition set one, rides back to its correction.
    resetLevelTrim(fromDeck);
    in.mixer->setOutputVolume(deckGain(toDeck, 1.0f));
    startLevelRide(toDeck);
    for (Deck* d : {&in, &out}) {
        for (audio::EqNode* eq : {d->bassEQ, d->midEQ, d->highEQ}) {
            if (!eq) continue;
            eq->setGain(0.0f);
            eq->setBypass(false);
        }
    }
    // 9. Filter safeguard.
    for (Deck& d : m_decks) {
        audio::EqNode* f = d.filterEQ;
        if (!f) continue;
        if (f->frequency() < 19000.0f || f->type() != audio::EqType::LowPass || !f->bypass())
            logLine(QStringLiteral("🚨 FILTER SAFEGUARD: Deck %1 filter was stuck — type:%2 freq:%3Hz bypass:%4 — resetting to bypassed")
                        .arg(d.number)
                        .arg(int(f->type()))
                        .arg(double(f->frequency()), 0, 'f', 0)
                        .arg(boolText(f->bypass())));
        f->setType(audio::EqType::LowPass);
        f->setFrequency(20000.0f);
        f->setBypass(true);
    }
    // 10. The manual filter effect.
    m_filterTask.cancel();
    // 11. Transition effects back to dry and neutral; steps still pending are dropped.
    m_transitionDSP.resetAll();
    // 12. No beat loop outlives its transition.
    cleanupLoop();

    // 13. Incoming tempo: a nudge left over is folded into the target; then back to its own tempo.
    const float oldRate = in.timePitch->rate();
    const float oldPitch = in.timePitch->pitch();
    const float target = m_ramps.bpmRampTargetRate;
    if (!m_ramps.bpmRampingActive && std::isfinite(target) && std::abs(target - 1.0f) > 0.001f) {
        in.timePitch->setRate(target);
        in.timePitch->setPitch(0.0f);   // key lock
        logLine(QStringLiteral("🔊 TimePitch Deck %1: Cleaned micro-nudge residue. Rate: %2 → %3")
                    .arg(toDeck)
                    .arg(double(oldRate), 0, 'f', 6)
                    .arg(double(target), 0, 'f', 6));
    }
    if (const TrackPtr t = toDeck == 1 ? m_deck1Track : m_deck2Track) {
        startPostTransitionRamp(toDeck, t);
    } else {
        in.timePitch->setRate(1.0f);
        in.timePitch->setPitch(0.0f);
        in.timePitch->setBypass(true);
        logLine(QStringLiteral("🔇 TimePitch Deck %1: BYPASSED (no track info for ramp)").arg(toDeck));
    }
    if (std::abs(oldRate - 1.0f) > 0.0001f || std::abs(oldPitch) > 0.01f)
        logLine(QStringLiteral("🎵 TimePitch Deck %1: was rate=%2 pitch=%3 — post-transition ramp started")
                    .arg(toDeck)
                    .arg(double(oldRate), 0, 'f', 6)
                    .arg(double(oldPitch), 0, 'f', 2));
    // 14. Outgoing time-pitch unit.
    out.timePitch->setRate(1.0f);
    out.timePitch->setPitch(0.0f);

    // 15. The previous track's planning state.
    m_timing.cachedTransitionPoint.reset();
    m_timing.cachedTransitionPointForTrack.reset();
    m_timing.lastDebugLogTime = 0;
    m_timing.hasReachedMinimumTime = false;
    m_timingState.isEmergencyTransition = false;
    m_timing.waitingForNextTrack = false;

    // 16. State report.
    const float inVol = in.mixer->outputVolume();
    const float outVol = out.mixer->outputVolume();
    logLine(QStringLiteral("🔍 Deck %1 state after reset:").arg(toDeck));
    logLine(QStringLiteral("   Playing: ") + boolText(in.isPlaying));
    logLine(QStringLiteral("   Position: %1s").arg(incomingPosition, 0, 'f', 1));
    logLine(QStringLiteral("   Volume: ") + plainFloat(inVol));
    logLine(QStringLiteral("   EQ Bass: ") + gainText(in.bassEQ));
    logLine(QStringLiteral("   EQ Mid:  ") + gainText(in.midEQ));
    logLine(QStringLiteral("   EQ High: ") + gainText(in.highEQ));
    if (in.filterEQ)
        logLine(QStringLiteral("   Filter:  type=%1 freq=%2Hz bypass=")
                    .arg(int(in.filterEQ->type()))
                    .arg(double(in.filterEQ->frequency()), 0, 'f', 0) +
                boolText(in.filterEQ->bypass()));
    else
        logLine(QStringLiteral("   Filter:  type=-1 freq=0Hz bypass=true"));
    logLine(QStringLiteral("   TimePitch: rate=%1 pitch=%2 bypass=")
                .arg(double(in.timePitch->rate()), 0, 'f', 6)
                .arg(double(in.timePitch->pitch()), 0, 'f', 2) +
            boolText(in.timePitch->bypass()));
    logLine(QStringLiteral("   Outgoing deck %1: mixer vol=%2, playing=").arg(fromDeck).arg(double(outVol), 0, 'f', 4) +
            boolText(out.isPlaying));
    logLine(QStringLiteral("   Master mixer: vol=%1").arg(double(m_mainMixerNode->outputVolume()), 0, 'f', 4));
    logLine(QStringLiteral("   Engine mainMixer: vol=%1").arg(double(m_outputMixer->outputVolume()), 0, 'f', 4));
    if (inVol > 1.001f) logLine(QStringLiteral("   🚨 CLIPPING WARNING: Active deck mixer volume %1 exceeds 1.0!").arg(double(inVol), 0, 'f', 4));
    if (outVol > 0.001f && out.isPlaying)
        logLine(QStringLiteral("   🚨 LEAK WARNING: Outgoing deck %1 still playing with vol=%2").arg(fromDeck).arg(double(outVol), 0, 'f', 4));

    // 17. Transport.
    setIsPlaying(true);
    setPosition(in.position);
    setDuration(in.duration);
    // 18. Position timer.
    if (m_positionTimer) {
        logLine(QStringLiteral("✅ Position timer active, continuity maintained"));
    } else {
        logLine(QStringLiteral("⚠️ Position timer was nil, restarting for continuity"));
        startPositionTimer();
    }

    // 19. Voice backend. The event carries no tempo difference or key verdict of its own: the
    // backend reads both from the two track dictionaries, and peers expect 0 and true here.
    const Track& before = previous ? *previous : *track;
    WemboBridge::TransitionRecord record;
    record.outgoing = makeTrackInfo(before);
    record.incoming = makeTrackInfo(*track);
    record.strategy = manual ? QStringLiteral("manual") : QStringLiteral("auto");
    record.durationSeconds = m_transition.lastCrossfadeDuration;
    record.bpmDiff = 0.0;
    record.keyCompatible = true;
    record.vocalClashSeverity = m_transition.lastVocalClashSeverity;
    m_wemboBridge->reportTransitionEnd(record);
    // 20. Session log.
    if (previous) m_sessionAnalyzer.logTransition(previous->title(), track->title(), record.strategy);

    // 21. End of the transition; the flag of a manual start goes with it.
    setIsTransitioning(false);
    m_transition.task = TaskHandle();
    m_transition.isManualTransition = false;
    m_transition.transitionStartTime.reset();
    resumePlayNext(playNext);

    // 22. Cue-point analyses held back during the transition.
    resumeDeferredAnalysis();

    // 23. Up Next for the new track.
    logLine(QStringLiteral("📋 Regenerating queue for new active track: ") + track->title());
    generateQueue();

    // 24. Still far from the heart-rate target: another forced transition may follow in 12 s.
    scheduleBiometricFollowUp(track);

    // 25. Closing report.
    logLine(QStringLiteral("✅ Transition complete! Active deck: %1").arg(m_activeDeckNumber));
    logLine(QStringLiteral("   Now playing: ") + track->title());
    logLine(QStringLiteral("   Playing: ") + boolText(m_isPlaying) +
            QStringLiteral(", Position: %1s, Duration: %2s").arg(m_position, 0, 'f', 1).arg(m_duration, 0, 'f', 1));

    // 26. Audit three seconds later; the timer goes with the engine.
    auto& audits = m_transition.auditTimers;
    std::erase_if(audits, [](const std::unique_ptr<Timer>& t) { return !t || !t->isValid(); });
    QPointer<DJEngine> weak(this);
    audits.push_back(Clock::shared().scheduleTimer(3.0, false, [weak, toDeck] {
        if (weak) weak->postTransitionAudit(toDeck);
    }));
}

void DJEngine::postTransitionAudit(int number) {
    const Deck& d = deck(number);
    const float volume = d.mixer->outputVolume();
    const float bass = d.bassEQ ? d.bassEQ->gain() : -999.0f;
    const float mid = d.midEQ ? d.midEQ->gain() : -999.0f;
    const float high = d.highEQ ? d.highEQ->gain() : -999.0f;
    const float freq = d.filterEQ ? d.filterEQ->frequency() : 0.0f;
    const bool filterBypass = d.filterEQ ? d.filterEQ->bypass() : true;
    const float rate = d.timePitch->rate();
    const float pitch = d.timePitch->pitch();
    const bool clean = bass == 0.0f && mid == 0.0f && high == 0.0f && filterBypass && freq >= 19000.0f && rate >= 0.999f &&
                       rate <= 1.001f && std::abs(pitch) <= 0.01f;
    const int shown = number == 1 ? 1 : 2;
    if (clean) {
        logLine(QStringLiteral("✅ EQ TRACKER [E] 3s AUDIT — Deck %1 CLEAN (B=0 M=0 H=0 filter=bypassed rate=1.0)").arg(shown));
        return;
    }
    logLine(QStringLiteral("🚨 EQ TRACKER [E] 3s AUDIT — DIRTY STATE on Deck %1!").arg(shown));
    logLine(QStringLiteral("   Bass=%1 Mid=%2 High=%3").arg(double(bass), 0, 'f', 1).arg(double(mid), 0, 'f', 1).arg(double(high), 0, 'f', 1));
    logLine(QStringLiteral("   Filter: freq=%1Hz bypass=").arg(double(freq), 0, 'f', 0) + boolText(filterBypass));
    logLine(QStringLiteral("   TimePitch: rate=%1 pitch=%2").arg(double(rate), 0, 'f', 6).arg(double(pitch), 0, 'f', 2));
    logLine(QStringLiteral("   Mixer vol=%1").arg(double(volume), 0, 'f', 4));
}

} // namespace ryvo
