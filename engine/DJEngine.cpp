// Construction and destruction of the engine, its published values, the current-track change
// handler, the position timer and the small services of later work that transport and loading
// call. GUI thread.
#include "engine/DJEngine.h"
#include "engine/RemoteControl.h"

#include "library/FeatureFlags.h"
#include "platform/Log.h"
#include "platform/Paths.h"

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QSaveFile>

namespace ryvo {

// The deck nodes go into the graph before setupAudioEngine(), which builds on them; notifications,
// the cue-point cache, the bridge and the watch server follow, since their callbacks reach into an
// engine whose graph must already stand. Whatever is registered or started here has its
// counterpart in the destructor, so an addition here needs one there too.
DJEngine::DJEngine(std::unique_ptr<audio::AudioOutput> output, QObject* parent)
    : QObject(parent),
      m_wemboBridge(std::make_unique<WemboBridge>()),
      m_watchServer(RyvoWatchServer::shared()),
      m_sessionAnalyzer(SessionAnalyzer::shared()),
      m_audioAnalyzer(RealTimeAudioAnalyzer::shared()),
      m_output(std::move(output)) {
    // The graph: players, time-pitch units and deck mixers first, then the rest of each deck.
    for (int i = 0; i < 2; ++i) {
        // Node names count from 1 like Deck::number, while the array counts from 0: i = 0 gives
        // "deck1Node", and deck(1) returns m_decks[0].
        const QString n = QStringLiteral("deck%1").arg(i + 1);
        m_decks[i].number = i + 1;
        m_decks[i].node = &m_graph.add<audio::PlayerNode>(n + QStringLiteral("Node"));
    }
    // Separate loops fix the order in which nodes are added: deck1Node, deck2Node, deck1Mixer,
    // deck2Mixer, deck1TimePitch, deck2TimePitch.
    for (int i = 0; i < 2; ++i)
        m_decks[i].mixer = &m_graph.add<audio::MixerNode>(QStringLiteral("deck%1Mixer").arg(i + 1));
    // Each time-pitch node takes its deck's player by reference, so the first loop must have
    // filled in Deck::node before this one dereferences it.
    for (int i = 0; i < 2; ++i)
        m_decks[i].timePitch = &m_graph.add<audio::TimePitchNode>(QStringLiteral("deck%1TimePitch").arg(i + 1), *m_decks[i].node);
    setupAudioEngine();

    auto& center = NotificationCenter::defaultCenter();
    // The handlers capture this, so their tokens are kept for the destructor to hand back before
    // anything else is torn down.
    m_observers.push_back(center.addObserver(QStringLiteral("intelligentCuePointsReady"),
                                             [this](const Notification& n) { handleIntelligentCuePointsReady(n); }, this));
    m_observers.push_back(center.addObserver(QStringLiteral("RyvoModeDidChange"),
                                             [this](const Notification& n) { handleRyvoModeDidChange(n); }, this));

    logLine(QStringLiteral("🎤 VOCAL DETECTION: ENABLED"));
    logLine(QStringLiteral("   ✅ Vocal-aware timing active (Patent Claim 7)"));
    logLine(QStringLiteral("   🎵 Smart drop validation: skips vocal drops, caps long drops at 20s"));
    logLine(QStringLiteral("   ⏱️ Vocal wait timeout scales with track vocal coverage"));

    // The cache file is read in the background, so the engine goes on without its records; changes
    // made before they arrive are held in the analysis queue's changesWhileLoading.
    loadCuePointsCache();

    // A QPointer reads null once its QObject is gone, so a bridge callback that fires after that
    // does nothing.
    QPointer<DJEngine> weak(this);
    m_wemboBridge->onConnected = [weak] {
        if (weak) weak->bridgeDidConnect();
    };
    // Voice commands enter through the same handler as the watch's, so a change to
    // handleRemoteCommand() affects both.
    m_wemboBridge->onCommand = [weak](const QString& command, const QVariantMap& data) {
        if (weak) weak->handleRemoteCommand(command, data);
    };

    startWatchServer();

    // Completion handlers queued by the audio thread reach the GUI thread through this pump.
    m_eventPump = Clock::shared().scheduleTimer(0.01, true, [this] { pumpAudioEvents(); });
}

// The order matters: first the sources of new work (observers, loads, tasks, timers), then the
// output, then the taps that read its audio. The analyser and the watch server are shared objects
// that the engine holds only by reference, so they are released by hand; destroying the members
// would not do it.
DJEngine::~DJEngine() {
    // Stop everything that could call back into the engine, then the audio, then the taps.
    for (auto token : m_observers) NotificationCenter::defaultCenter().removeObserver(token);
    m_observers.clear();
    // Changes made while the file was still loading have not been saved yet; without this step
    // they would be lost with the engine.
    settleCuePointsCacheLoad();
    for (const TaskHandle& load : m_loads) load.cancel();
    // Tasks are cancelled before their timers are reset below, so a step that still gets to run
    // finds its token cancelled.
    m_transition.task.cancel();
    m_filterTask.cancel();
    m_biometrics.transitionTask.cancel();
    m_biometrics.delayTimer.reset();
    m_positionTimer.reset();
    // With the pump gone, segment ends queued by the audio thread are no longer dispatched into
    // the engine while the output stops.
    m_eventPump.reset();
    m_transition.crossfadeTimer.reset();
    m_transition.transitionTimer.reset();
    m_ramps.postTransitionRampTimer.reset();
    if (m_output) m_output->stop();
    m_audioRunning = false;
    // m_graph is declared after the level monitor and so is destroyed before it. The reader has to
    // come off while the graph's tap still exists; the monitor's own destructor then finds no tap
    // point left to touch.
    m_levelMonitor.stopMonitoring();
    m_crossfadeMonitor.removeTaps();
    // The analyser is shared and may have been attached to another tap since; it is detached only
    // while it still reads this engine's output mixer.
    if (m_audioAnalyzer.attachedPoint() == &m_outputMixer->tap()) m_audioAnalyzer.detach();
    // The engine started the watch server; it ends with it, so no timer or callback outlives it.
    m_watchServer.onCommand = nullptr;
    m_watchServer.onBiometricData = nullptr;
    m_watchServer.stateProvider = nullptr;
    // Stopped after its callbacks are cleared, so anything the server still handles while stopping
    // finds no way back into the engine.
    m_watchServer.stop();
}

// ---- published values ----

void DJEngine::setIsPlaying(bool value) { publish(m_isPlaying, std::move(value), &DJEngine::isPlayingChanged); }
// Written out instead of using publish() because the follow-up work must come after the signal.
// Slots of currentTrackChanged therefore see the new track while the transition timing is still
// the old one's. Assigning the same track again repeats the whole sequence, report and session log
// included.
void DJEngine::setCurrentTrack(ryvo::TrackPtr value) {
    m_currentTrack = std::move(value);
    Q_EMIT currentTrackChanged();
    currentTrackDidChange();
}
// publish() does not compare values, so a slot that writes the same property back from its own
// change signal would recurse without end.
void DJEngine::setNextTrack(ryvo::TrackPtr value) { publish(m_nextTrack, std::move(value), &DJEngine::nextTrackChanged); }
// Stores and announces the position only; this setter changes no deck's volume.
void DJEngine::setCrossfaderPosition(double value) { publish(m_crossfaderPosition, std::move(value), &DJEngine::crossfaderPositionChanged); }
void DJEngine::setCurrentPlaylist(ryvo::PlaylistPtr value) { publish(m_currentPlaylist, std::move(value), &DJEngine::currentPlaylistChanged); }
void DJEngine::setTransitionTiming(ryvo::engine::TransitionTiming value) { publish(m_transitionTiming, std::move(value), &DJEngine::transitionTimingChanged); }
void DJEngine::setVocalDetectionEnabled(bool value) { publish(m_vocalDetectionEnabled, std::move(value), &DJEngine::vocalDetectionEnabledChanged); }
void DJEngine::setAutoTransitionEnabled(bool value) { publish(m_autoTransitionEnabled, std::move(value), &DJEngine::autoTransitionEnabledChanged); }
void DJEngine::setIsRecordingMix(bool value) { publish(m_isRecordingMix, std::move(value), &DJEngine::isRecordingMixChanged); }
void DJEngine::setEffectsEnabled(bool value) { publish(m_effectsEnabled, std::move(value), &DJEngine::effectsEnabledChanged); }
void DJEngine::setFilterAmount(double value) { publish(m_filterAmount, std::move(value), &DJEngine::filterAmountChanged); }
void DJEngine::setFilterMode(ryvo::engine::FilterMode value) { publish(m_filterMode, std::move(value), &DJEngine::filterModeChanged); }
void DJEngine::setIsLowPassActive(bool value) { publish(m_isLowPassActive, std::move(value), &DJEngine::isLowPassActiveChanged); }
void DJEngine::setIsHighPassActive(bool value) { publish(m_isHighPassActive, std::move(value), &DJEngine::isHighPassActiveChanged); }
void DJEngine::setIsFilterBuildActive(bool value) { publish(m_isFilterBuildActive, std::move(value), &DJEngine::isFilterBuildActiveChanged); }
void DJEngine::setScratchDeck(int value) { publish(m_scratchDeck, std::move(value), &DJEngine::scratchDeckChanged); }
void DJEngine::setIsScratchActive(bool value) { publish(m_isScratchActive, std::move(value), &DJEngine::isScratchActiveChanged); }
// Changes the shown decibel value only. setMasterVolume() is the setter that keeps volume,
// decibels, mute state and mixer in step.
void DJEngine::setMasterGainDB(float value) { publish(m_masterGainDB, std::move(value), &DJEngine::masterGainDBChanged); }
void DJEngine::setIsMuted(bool value) { publish(m_isMuted, std::move(value), &DJEngine::isMutedChanged); }
// A QVariant lets the property have no value: it starts out invalid, meaning no target.
void DJEngine::setBiometricTargetBPM(QVariant value) { publish(m_biometricTargetBPM, std::move(value), &DJEngine::biometricTargetBPMChanged); }
void DJEngine::setBiometricEnergyLevel(QVariant value) { publish(m_biometricEnergyLevel, std::move(value), &DJEngine::biometricEnergyLevelChanged); }
void DJEngine::setBiometricHRZone(QVariant value) { publish(m_biometricHRZone, std::move(value), &DJEngine::biometricHRZoneChanged); }
void DJEngine::setBiometricExpandedFromPlaylist(bool value) { publish(m_biometricExpandedFromPlaylist, std::move(value), &DJEngine::biometricExpandedFromPlaylistChanged); }
void DJEngine::setBiometricExpandedMessage(QVariant value) { publish(m_biometricExpandedMessage, std::move(value), &DJEngine::biometricExpandedMessageChanged); }
void DJEngine::setShowWaveforms(bool value) { publish(m_showWaveforms, std::move(value), &DJEngine::showWaveformsChanged); }
void DJEngine::setShowEQ(bool value) { publish(m_showEQ, std::move(value), &DJEngine::showEQChanged); }
void DJEngine::setCanStartMix(bool value) { publish(m_canStartMix, std::move(value), &DJEngine::canStartMixChanged); }
void DJEngine::setDeck1Track(ryvo::TrackPtr value) { publish(m_deck1Track, std::move(value), &DJEngine::deck1TrackChanged); }
void DJEngine::setDeck2Track(ryvo::TrackPtr value) { publish(m_deck2Track, std::move(value), &DJEngine::deck2TrackChanged); }
// Taken by value and moved into the field, so a caller that passes a temporary hands over its
// samples without a copy.
void DJEngine::setDeck1Waveform(QVector<float> value) { publish(m_deck1Waveform, std::move(value), &DJEngine::deck1WaveformChanged); }
void DJEngine::setDeck2Waveform(QVector<float> value) { publish(m_deck2Waveform, std::move(value), &DJEngine::deck2WaveformChanged); }
void DJEngine::setIsTransitioning(bool value) { publish(m_isTransitioning, std::move(value), &DJEngine::isTransitioningChanged); }
void DJEngine::setUpcomingTracks(QVector<ryvo::TrackPtr> value) { publish(m_upcomingTracks, std::move(value), &DJEngine::upcomingTracksChanged); }
// Publishes a position for the interface and moves no audio; seek() does that.
void DJEngine::setPosition(double value) { publish(m_position, std::move(value), &DJEngine::positionChanged); }
void DJEngine::setDuration(double value) { publish(m_duration, std::move(value), &DJEngine::durationChanged); }

// ---- current track ----

void DJEngine::currentTrackDidChange() {
    // A new track never inherits the last one's drop waits or emergencies.
    resetTransitionTiming();
    // Clearing the track still resets the timing above, but nothing is reported or logged, and the
    // analyser keeps the last genre.
    if (!m_currentTrack) return;
    const Track& t = *m_currentTrack;
    m_audioAnalyzer.currentGenre = t.genre();
    logLine(QStringLiteral("🎵 iOS Ryvo: Current track updated - Genre: ") + t.genre());
    m_wemboBridge->reportNowPlaying(makeTrackInfo(t));
    m_sessionAnalyzer.logTrack(t);
}

// Copies the values out of the track, so the report does not depend on the track afterwards.
WemboBridge::TrackInfo DJEngine::makeTrackInfo(const Track& t) const {
    WemboBridge::TrackInfo info;
    info.title = t.title();
    info.artist = t.artist();
    info.genre = t.genre();
    info.tempo = t.smartBPM();
    info.key = t.camelotKey();
    info.energy = t.energy();
    info.duration = t.duration();
    info.hasVocals = t.hasVocals();
    // A track without artwork leaves the field at its default. The thumbnail is made on the
    // calling thread, so for a track change the GUI thread bears its cost.
    if (const auto& art = t.artworkData()) info.artworkBase64 = remote::coverThumbnailBase64(*art);
    return info;
}

// ---- position timer (its tick is in DJEnginePlanning.cpp) ----

void DJEngine::stopPositionTimer() { m_positionTimer.reset(); }

// Runs the queued completion handlers on the caller's thread. With the 0.01 s timer, a segment's
// end is normally handled within about 10 ms of being queued, or later when the GUI thread is
// busy.
void DJEngine::pumpAudioEvents() { m_graph.dispatchEvents(); }

// ---- services of later work ----


} // namespace ryvo
