// Transport: play, pause and stop of the active deck, the user's choice of a track, and what
// happens when a deck's scheduled audio runs out. GUI thread; end handlers arrive through the
// audio event pump.
#include "engine/DJEngine.h"

#include "platform/Log.h"

namespace ryvo {

void DJEngine::play() {
    if (!m_currentTrack) {
        logLine(QStringLiteral("⚠️ No track loaded"));
        return;
    }
    m_userStoppedPlayback = false;
    Deck& d = activeDeck();
    if (!d.file || d.isPlaying) return;

    // Whatever loading or an earlier pause left scheduled is replaced by one segment from the
    // deck's position, so the track plays exactly once.
    const double rate = m_graph.sampleRate();
    const double seconds = std::isfinite(d.position) ? std::max(0.0, d.position) : 0.0;
    const int64_t start = std::min<int64_t>(int64_t(seconds * rate), d.file->frames());
    const int64_t left = d.file->frames() - start;
    if (left <= 0) return;   // at the very end of the file nothing can play

    d.segmentGeneration += 1;
    d.node->stop();
    QPointer<DJEngine> weak(this);
    const int generation = d.segmentGeneration;
    const int number = d.number;
    d.node->scheduleSegment(start, left, [weak, number, generation] {
        if (weak) weak->segmentFinished(number, generation);
    });
    d.node->play();
    d.isPlaying = true;
    setIsPlaying(true);
    startPositionTimer();
    logLine(QStringLiteral("▶️ Playing (Deck %1)").arg(d.number));
    if (TrackPtr loaded = (d.number == 1 ? m_deck1Track : m_deck2Track); loaded && m_autoTransitionEnabled) {
        mainthread::post([weak, loaded] { if (weak) weak->autoQueueNextTrack(loaded); }, this);
    }
}

void DJEngine::pause() {
    Deck& d = activeDeck();
    if (d.isPlaying) {
        d.position = d.renderedSeconds(m_graph.sampleRate());
        d.node->pause();
        d.isPlaying = false;
    }
    setIsPlaying(false);
    stopPositionTimer();
    logLine(QStringLiteral("⏸️ Paused"));
}

void DJEngine::stop() {
    abandonTransition();
    stopRamps();
    m_transition.task.cancel();
    m_transition.task = TaskHandle();
    setIsTransitioning(false);
    // A Play Next that waited for the stopped transition loads onto the idle deck as it would have.
    resumePlayNext(takePlayNextAfterTransition(nullptr));
    m_userStoppedPlayback = true;
    m_timing.waitingForNextTrack = false;
    Deck& d = activeDeck();
    d.segmentGeneration += 1;
    d.node->stop();
    d.isPlaying = false;
    resetLevelTrim(1);
    resetLevelTrim(2);
    d.mixer->setOutputVolume(autoGainAdjusted(d.number == 1 ? m_deck1Track : m_deck2Track, 1.0f));
    otherDeck(d.number).mixer->setOutputVolume(0.0f);
    // The limiter's look-ahead still holds the last few milliseconds, and in a mix the decks'
    // equalisers, filters, reverb and delay still ring on what the players last gave them: all
    // of it is dropped, so a stop is silent at once. Requested after the players stopped, so no
    // block refills them.
    clearDeckChains();
    m_masterLimiter->clear();
    setIsPlaying(false);
    stopPositionTimer();
    d.position = 0;
    setPosition(0);
    m_timing.lastPositionUpdate.reset();
    logLine(QStringLiteral("⏹️ Stopped"));
}

void DJEngine::clearDeckChains() {
    const TransitionDSPManager& dsp = m_transitionDSP;
    for (Deck& d : m_decks) {
        const bool one = d.number == 1;
        audio::AudioNode* held[] = {d.bassEQ,
                                    d.midEQ,
                                    d.highEQ,
                                    one ? dsp.deck1Reverb : dsp.deck2Reverb,
                                    one ? dsp.deck1Delay : dsp.deck2Delay,
                                    one ? dsp.deck1ResonantFilter : dsp.deck2ResonantFilter,
                                    d.filterEQ};
        for (audio::AudioNode* node : held)
            if (node) node->requestReset();
    }
}

void DJEngine::segmentFinished(int number, int generation) {
    Deck& d = deck(number);
    const QString name = QStringLiteral("Deck %1").arg(number);
    if (generation != d.segmentGeneration) {
        logLine(QStringLiteral("🔇 %1 segment ended (stale handler gen %2 vs %3, ignored)")
                    .arg(name).arg(generation).arg(d.segmentGeneration));
        return;
    }
    if (m_scratch.lastScratchEndTime && now() - *m_scratch.lastScratchEndTime < 1.0) {
        logLine(QStringLiteral("🎚️ %1 segment ended (just released from vinyl scratch, ignored)").arg(name));
        return;
    }
    if (m_activeDeckNumber != number || m_isTransitioning) {
        logLine(QStringLiteral("🔇 %1 finished (inactive deck, ignored)").arg(name));
        return;
    }
    d.isPlaying = false;
    // The mix goes on while its next track is still being chosen or loaded: the position tick
    // starts that track as soon as it has loaded.
    const TrackPtr& next = number == 1 ? m_deck2Track : m_deck1Track;
    const bool waitForNext = !next && nextTrackOnItsWay();
    if (!waitForNext) {
        setIsPlaying(false);
        stopPositionTimer();
    }
    logLine(QStringLiteral("⏹️ %1 finished (active deck)").arg(name));
    if (waitForNext) {
        logLine(QStringLiteral("⏳ %1 finished before the next track was ready — it starts as soon as it has loaded").arg(name));
        m_timing.waitingForNextTrack = true;
        if (!m_positionTimer) startPositionTimer();
        return;
    }
    if (m_userStoppedPlayback) {
        logLine(QStringLiteral("🛑 User stopped playback - no auto-transition"));
        return;
    }
    const TrackPtr& other = number == 1 ? m_deck2Track : m_deck1Track;
    if (m_autoTransitionEnabled && other) {
        logLine(QStringLiteral("🔄 %1 finished, auto-transitioning to Deck %2").arg(name).arg(number == 1 ? 2 : 1));
        triggerTransition(false);
    }
}

void DJEngine::loadSelectedTrack(TrackPtr track, std::function<void()> done) {
    if (!track) {
        if (done) done();
        return;
    }
    if (m_isPlaying) {
        logLine(QStringLiteral("⏹️ Stopping current track to load new one"));
        stop();
    }
    logLine(QStringLiteral("▶️ Loading: ") + track->title());
    Deck& two = m_decks[1];
    two.segmentGeneration += 1;
    two.node->stop();
    two.isPlaying = false;
    two.file.reset();
    two.node->setSource(nullptr);
    setDeck2Track(nullptr);
    setNextTrack(nullptr);

    const TrackPtr previous = m_deck1Track;
    m_activeDeckNumber = 1;
    setCurrentTrack(track);
    // The user's choice sets the tempo the mix keeps near from now on.
    m_selection.anchorTempo.reset();
    m_decks[0].mixer->setOutputVolume(1.0f);
    two.mixer->setOutputVolume(0.0f);

    QPointer<DJEngine> weak(this);
    loadTrack(track, 1, true, [weak, track, previous, done](bool ok) {
        if (!weak) return;
        DJEngine& e = *weak;
        if (!ok) {
            // Deck 1 still holds the earlier audio: show what it holds, not the track that failed.
            e.setCurrentTrack(e.m_deck1Track);
        }
        if (e.m_nextTrack && e.m_nextTrack->id() == track->id()) e.setNextTrack(nullptr);
        e.m_decks[0].isPlaying = false;
        e.setIsPlaying(false);
        e.setPosition(0);
        e.setDuration(e.m_decks[0].duration);
        e.m_timing.lastPositionUpdate.reset();
        if (ok) logLine(QStringLiteral("✅ Track loaded from beginning (manual selection), ready to play"));
        e.generateQueue();
        if (done) done();
    });
}

void DJEngine::resetQueueAndHistory() {
    logLine(QStringLiteral("🎵 AI DJ Engine initialized"));
    setUpcomingTracks({});
    m_selection.recentlyPlayedTracks.clear();
    m_selection.anchorTempo.reset();
}

} // namespace ryvo
