// The two-deck playback engine. One instance lives as long as the main window; everything here
// runs on the GUI thread. Its published values are Qt properties (a NOTIFY signal on every
// assignment, also of an equal value); its operations are split by role over several files:
//   DJEngine.cpp            construction, destruction, current-track changes, position timer
//   DJEngineGraph.cpp       the deck graph, output backend, taps
//   DJEngineTransport.cpp   play, pause, stop, track choice, end-of-segment handling
//   DJEngineSeekVolume.cpp  seek, master volume and mute
//   DJEngineLoading.cpp     loading tracks onto decks
//   DJEngineTempo.cpp       tempo sync, ramps and beat drift correction
//   DJEngineFilter.cpp      manual filter knob, effects switch and timed sweeps
//   DJEngineSelection.cpp   play history, next-track choice, playlist context, Up Next, auto-queue
//   DJEngineLoops.cpp       deck re-cue and beat loops
//   DJEngineMixTransition.cpp  the DJ-mix transition task: preparation, length, strategy, effects
//   DJEngineCrossfade.cpp   the crossfade frame the DJ-mix strategies run in (engine/transitions/)
// The DJ-mix decisions themselves (when, how long, which strategy, where the incoming track
// enters) are pure functions in engine/planning/; the engine gathers their snapshots.
// Positions come from the frames each deck has actually rendered (counted on the audio thread);
// the 0.1 s position timer only publishes them and decides.
#pragma once

#include "analysis/structure/PhraseAlignmentEngine.h"
#include "analysis/structure/TrackStructureAnalyzer.h"
#include "analysis/structure/CuePointsCache.h"
#include "analysis/structure/IntelligentCuePointAnalyzer.h"
#include "engine/DJIntelligenceEngine.h"
#include "discovery/DiscoveryManager.h"
#include "engine/planning/LoopEngine.h"
#include "engine/planning/BarAlignment.h"
#include "engine/planning/EntryBass.h"
#include "engine/planning/LevelMatch.h"
#include "engine/planning/TempoMatch.h"
#include "engine/planning/TimingDecision.h"
#include "engine/planning/TransitionPlan.h"
#include "engine/selection/TrackSelection.h"
#include "engine/EngineServices.h"
#include "engine/EngineTypes.h"
#include "engine/LibrarySnapshot.h"
#include "library/ModelStore.h"
#include "platform/Clock.h"
#include "platform/MainThread.h"
#include "platform/NotificationCenter.h"
#include "platform/audio/AudioGraph.h"
#include "platform/audio/AudioOutput.h"
#include "platform/audio/EffectNodes.h"
#include "platform/audio/EqNode.h"
#include "platform/audio/PeakLimiter.h"
#include "platform/audio/PlayerNode.h"
#include "platform/audio/TimePitchNode.h"
#include "remote/RyvoBonjourService.h"
#include "remote/RyvoWatchServer.h"
#include "remote/WemboBridge.h"

#include <QDateTime>
#include <QHash>
#include <QJsonObject>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QUrl>
#include <QUuid>
#include <QVariant>
#include <QVector>
#include <array>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

namespace ryvo {

class DJEngine : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool isPlaying READ isPlaying WRITE setIsPlaying NOTIFY isPlayingChanged)
    Q_PROPERTY(ryvo::TrackPtr currentTrack READ currentTrack WRITE setCurrentTrack NOTIFY currentTrackChanged)
    Q_PROPERTY(ryvo::TrackPtr nextTrack READ nextTrack WRITE setNextTrack NOTIFY nextTrackChanged)
    Q_PROPERTY(double crossfaderPosition READ crossfaderPosition WRITE setCrossfaderPosition NOTIFY crossfaderPositionChanged)
    Q_PROPERTY(ryvo::engine::MixingMode mixingMode READ mixingMode WRITE setMixingMode NOTIFY mixingModeChanged)
    Q_PROPERTY(ryvo::PlaylistPtr currentPlaylist READ currentPlaylist WRITE setCurrentPlaylist NOTIFY currentPlaylistChanged)
    Q_PROPERTY(ryvo::engine::TransitionTiming transitionTiming READ transitionTiming WRITE setTransitionTiming NOTIFY transitionTimingChanged)
    Q_PROPERTY(ryvo::engine::MixingIntensity mixingIntensity READ mixingIntensity WRITE setMixingIntensity NOTIFY mixingIntensityChanged)
    Q_PROPERTY(bool vocalDetectionEnabled READ vocalDetectionEnabled WRITE setVocalDetectionEnabled NOTIFY vocalDetectionEnabledChanged)
    Q_PROPERTY(bool autoTransitionEnabled READ autoTransitionEnabled WRITE setAutoTransitionEnabled NOTIFY autoTransitionEnabledChanged)
    Q_PROPERTY(bool isRecordingMix READ isRecordingMix WRITE setIsRecordingMix NOTIFY isRecordingMixChanged)
    Q_PROPERTY(bool effectsEnabled READ effectsEnabled WRITE setEffectsEnabled NOTIFY effectsEnabledChanged)
    Q_PROPERTY(double filterAmount READ filterAmount WRITE setFilterAmount NOTIFY filterAmountChanged)
    Q_PROPERTY(ryvo::engine::FilterMode filterMode READ filterMode WRITE setFilterMode NOTIFY filterModeChanged)
    Q_PROPERTY(bool isLowPassActive READ isLowPassActive WRITE setIsLowPassActive NOTIFY isLowPassActiveChanged)
    Q_PROPERTY(bool isHighPassActive READ isHighPassActive WRITE setIsHighPassActive NOTIFY isHighPassActiveChanged)
    Q_PROPERTY(bool isFilterBuildActive READ isFilterBuildActive WRITE setIsFilterBuildActive NOTIFY isFilterBuildActiveChanged)
    Q_PROPERTY(int scratchDeck READ scratchDeck WRITE setScratchDeck NOTIFY scratchDeckChanged)
    Q_PROPERTY(bool isScratchActive READ isScratchActive WRITE setIsScratchActive NOTIFY isScratchActiveChanged)
    Q_PROPERTY(float masterVolume READ masterVolume WRITE setMasterVolume NOTIFY masterVolumeChanged)
    Q_PROPERTY(float masterGainDB READ masterGainDB WRITE setMasterGainDB NOTIFY masterGainDBChanged)
    Q_PROPERTY(bool isMuted READ isMuted WRITE setIsMuted NOTIFY isMutedChanged)
    Q_PROPERTY(QVariant biometricTargetBPM READ biometricTargetBPM WRITE setBiometricTargetBPM NOTIFY biometricTargetBPMChanged)
    Q_PROPERTY(QVariant biometricEnergyLevel READ biometricEnergyLevel WRITE setBiometricEnergyLevel NOTIFY biometricEnergyLevelChanged)
    Q_PROPERTY(QVariant biometricHRZone READ biometricHRZone WRITE setBiometricHRZone NOTIFY biometricHRZoneChanged)
    Q_PROPERTY(bool biometricExpandedFromPlaylist READ biometricExpandedFromPlaylist WRITE setBiometricExpandedFromPlaylist NOTIFY biometricExpandedFromPlaylistChanged)
    Q_PROPERTY(QVariant biometricExpandedMessage READ biometricExpandedMessage WRITE setBiometricExpandedMessage NOTIFY biometricExpandedMessageChanged)
    Q_PROPERTY(bool showWaveforms READ showWaveforms WRITE setShowWaveforms NOTIFY showWaveformsChanged)
    Q_PROPERTY(bool showEQ READ showEQ WRITE setShowEQ NOTIFY showEQChanged)
    Q_PROPERTY(bool canStartMix READ canStartMix WRITE setCanStartMix NOTIFY canStartMixChanged)
    Q_PROPERTY(ryvo::TrackPtr deck1Track READ deck1Track WRITE setDeck1Track NOTIFY deck1TrackChanged)
    Q_PROPERTY(ryvo::TrackPtr deck2Track READ deck2Track WRITE setDeck2Track NOTIFY deck2TrackChanged)
    Q_PROPERTY(QVector<float> deck1Waveform READ deck1Waveform WRITE setDeck1Waveform NOTIFY deck1WaveformChanged)
    Q_PROPERTY(QVector<float> deck2Waveform READ deck2Waveform WRITE setDeck2Waveform NOTIFY deck2WaveformChanged)
    Q_PROPERTY(bool isTransitioning READ isTransitioning WRITE setIsTransitioning NOTIFY isTransitioningChanged)
    Q_PROPERTY(QVector<ryvo::TrackPtr> upcomingTracks READ upcomingTracks WRITE setUpcomingTracks NOTIFY upcomingTracksChanged)
    Q_PROPERTY(double position READ position WRITE setPosition NOTIFY positionChanged)
    Q_PROPERTY(double duration READ duration WRITE setDuration NOTIFY durationChanged)
public:
    // One deck's nodes and state. Deck number 1 is decks[0]; any other number is deck 2.
    struct Deck {
        int number = 1;
        audio::PlayerNode* node = nullptr;
        audio::TimePitchNode* timePitch = nullptr;
        audio::EqNode* bassEQ = nullptr;
        audio::EqNode* midEQ = nullptr;
        audio::EqNode* highEQ = nullptr;
        audio::EqNode* filterEQ = nullptr;
        audio::MixerNode* mixer = nullptr;
        audio::PcmBufferPtr file;          // the open file, decoded at the output rate
        // What the cue-point analysis reads of the track loaded last (its id), gathered from the
        // file's samples as they were decoded.
        IntelligentCuePointAnalyzer::AudioEnergyPtr cueEnergy;
        QUuid cueEnergyTrack;
        bool isPlaying = false;
        double position = 0;               // seconds from the file start
        double duration = 0;               // seconds (the track's stored duration)
        int segmentGeneration = 0;         // raised whenever the deck's schedule is replaced
        // Seconds the player's audio has reached; while a seek or load is still on its way to the
        // audio thread, the place the engine set for it (the player would still tell the old one).
        double renderedSeconds(double rate) const {
            return node->hasTakenCommands() ? node->renderedFrame() / rate : position;
        }
    };
    // Candidate pools and history of track selection.
    struct Selection {
        QVector<TrackPtr> allTracks;
        // The library as compact records (setLibrary), in place of allTracks, and how a picked
        // record becomes its track.
        std::shared_ptr<const LibrarySnapshot> library;
        std::function<TrackPtr(const QUuid&)> resolve;
        QVector<PlaylistPtr> allPlaylists;
        bool discoveryMode = false;
        QVector<DiscoveryTrack> discoveryTracks;
        QPointer<DiscoveryManager> discoveryManager;
        QVector<QUuid> recentlyPlayedTracks;
        const int baseMaxRecentlyPlayed = 20;
        QSet<QUuid> failedToLoadTracks;
        // Every id ever appended to the history, so a generation can tell the entries added after
        // its snapshot from those it saw.
        quint64 historyAppends = 0;
        // The tempo the mix keeps near: the tempo of the track the user started it with, or of
        // the first track a queue was made for (selection::QueueInput::anchor).
        std::optional<double> anchorTempo;
        // The newest queue request (a generation, a Play Next's rebuild or choice); only the
        // queue built for it is published.
        quint64 queueGeneration = 0;
        TaskHandle queueTask;
        // Runs on the worker before a queue is built, generated or rebuilt after a Play Next
        // (tests hold one back with it).
        std::function<void(quint64 generation)> beforeQueueBuild;
        // One auto-queue run per idle deck at a time; a trigger meanwhile runs again afterwards.
        bool autoQueueRunning[2] = {false, false};
        bool autoQueueAgain[2] = {false, false};
        // The load the selection code has pending on each deck; a newer Play Next cancels it.
        struct PendingLoad {
            quint64 serial = 0;
            TaskHandle handle;
            std::function<void()> cancelled;   // the waiting caller's continuation
            TrackPtr playNext;                  // set when the load is a Play Next's
        };
        PendingLoad pendingLoads[2];
        quint64 loadSerial = 0;
        // A Play Next whose load waits for the running transition to end: the idle deck is the
        // incoming one until then.
        TrackPtr playNextAfterTransition;
    };
    // Background cue-point analysis queue (DJEngineAnalysisQueue.cpp): tracks waiting, oldest
    // first, and the analyses being dispatched (at most two). GUI thread; `analysisLock` is held
    // around every change of the queue and the counter all the same. The cache file is read by
    // `cacheLoader` and written by `cacheWriter` on background threads; the engine waits for the
    // last save when it goes. Until the file is in, changes to the cache are kept in
    // `changesWhileLoading` (nothing is saved) and requests for tracks not cached yet wait in
    // `requestsWhileLoading`.
    struct AnalysisQueue {
        QVector<QPair<TrackPtr, QUrl>> pending;
        int activeAnalysisTasks = 0;
        const int maxConcurrentAnalysis = 2;
        std::mutex analysisLock;
        std::unique_ptr<cuepoints::CacheWriter> cacheWriter = std::make_unique<cuepoints::CacheWriter>();
        std::unique_ptr<cuepoints::CacheLoader> cacheLoader = std::make_unique<cuepoints::CacheLoader>();
        cuepoints::ChangesWhileLoading changesWhileLoading;
        QVector<QPair<TrackPtr, QUrl>> requestsWhileLoading;
    };
    // Heart-rate mode state and constants.
    struct Biometrics {
        TaskHandle transitionTask;
        const int forceTransitionBPMDelta = 8;
        const double transitionDelay = 12.0;
        PlaylistPtr preBiometricPlaylist;
        std::optional<MixingMode> preBiometricMixingMode;
        const double bpmMatchTolerance = 15.0;
        QVector<QPair<int, QDateTime>> bpmHistory;
        const double smoothingWindow = 45.0;
        const double stabilityRequirement = 20.0;
        std::optional<QDateTime> lastForcedTransitionTime;
        const double forcedTransitionCooldown = 120.0;
        const double minimumPlayTime = 60.0;
        const int timePitchTolerance = 5;
        std::unique_ptr<Timer> delayTimer;   // the sleep of `transitionTask`
        // What `transitionTask` is: a forced transition scheduled by a reading, or the follow-up
        // a finished transition left behind. Each says so in its own words when cancelled.
        enum class Pending { forcedTransition, followUp };
        Pending pending = Pending::forcedTransition;
        // Tracks whose tempo is not a number, said once each (heart-rate steps and reports).
        mutable QSet<QUuid> unusableTempoLogged;
    };
    // The decision loop's timing state.
    struct Timing {
        std::optional<double> cachedTransitionPoint;
        std::optional<QUuid> cachedTransitionPointForTrack;
        double lastDebugLogTime = 0;
        bool hasReachedMinimumTime = false;
        // The playing track ended while the next one was still loading: it starts once loaded.
        bool waitingForNextTrack = false;
        int failedTransitionAttempts = 0;
        std::optional<double> lastFailedTransitionTime;
        double lastTimingCheckTime = -1e300;       // the distant past
        std::optional<double> preScanBestPoint;
        double preScanBestScore = 0;
        bool preScanStarted = false;
        std::optional<double> lastPositionUpdate;   // clock seconds
        std::optional<double> lastUIPositionUpdate;
    };
    // Transitions in progress.
    struct Transition {
        double lastTransitionStartPosition = 0;
        double lastCrossfadeDuration = 0;
        double lastVocalClashSeverity = 0;
        bool isManualTransition = false;
        std::optional<double> transitionStartTime;
        double transitionDuration = 0;
        TaskHandle task;
        std::unique_ptr<Timer> crossfadeTimer;
        std::unique_ptr<Timer> transitionTimer;   // the settling pause after a load
        struct CrossfadeRun;                      // the step run in progress and its caller's continuation
        std::shared_ptr<CrossfadeRun> crossfadeRun;
        std::vector<std::unique_ptr<Timer>> auditTimers;   // pending post-transition audits
        // The plan of the DJ-mix transition in progress (or last made).
        std::optional<planning::TransitionPlan> plan;
        // Where in its track the incoming deck of the transition in progress (or last made)
        // started to be heard: the mix recording's tracklist shows it as the track's entry.
        double incomingEntry = 0;
        // The output frame (the graph's count) where that deck started to be heard: the
        // tracklist places the track there in the recorded file. None until the transition in
        // progress starts its incoming deck's fade.
        std::optional<uint64_t> incomingHeardFrame;
        // The beat loop in progress: one repetition is queued on the player ahead of the one
        // playing, so they join without a gap; the deck's remaining audio follows the last.
        struct Loop { int deck; LoopRegion region; int iterationsRemaining; int64_t startFrame; int64_t frameCount; };
        std::optional<Loop> activeLoop;
        int loopScheduleGeneration = 0;
        // Tools and tests: every DJ-mix transition runs this strategy in place of the chosen one.
        std::optional<planning::TransitionStrategy> strategyOverride;
        // How the decks of the DJ-mix transition in progress meet in tempo, and why their beats
        // were not phase-aligned when they were not (none: aligned).
        planning::TempoMatch tempoMatch;
        std::optional<QString> unalignedReason;
        bool isDJMix = false;   // the task in progress is a DJ-mix transition
    };
    // Tempo ramps (during and after a transition) and drift correction.
    struct Ramps {
        bool bpmRampingActive = false;
        float bpmRampOriginalRate = 1.0f, bpmRampTargetRate = 1.0f, bpmRampStartBeat = 0, bpmRampDurationBeats = 32;
        bool postTransitionRampActive = false;
        std::unique_ptr<Timer> postTransitionRampTimer;
        float postTransitionRampOriginalRate = 1.0f, postTransitionRampTargetRate = 1.0f;
        float postTransitionRampBeatProgress = 0, postTransitionRampDurationBeats = 32;
        int postTransitionRampDeck = 1;
        double postTransitionRampBPM = 128.0;
        bool microNudgeActive = false;
        float microNudgeTotalCorrection = 0;
        const double microNudgeThresholdMs = 10.0;
        float microNudgeMaxCorrection = 0.015f;
        double previousMicroNudgeDriftMs = 0;
        int microNudgeCheckCount = 0;
        // The pre-transition ramp's tick (a new ramp or the engine's end stops the old one), its
        // deck and tempo; both ramps measure progress from their start on the clock.
        std::unique_ptr<Timer> bpmRampTimer;
        int bpmRampDeck = 1;
        double bpmRampBPM = 128.0;
        double bpmRampStartTime = 0;
        double postTransitionRampStartTime = 0;
        int microNudgeDeck = 0;   // the deck whose rate carries the nudge total (0: none yet)
    };
    // Manual filter effects: the sweeps in flight (a cancelled one finishes at its next step).
    struct FilterSweep;
    struct FilterEffects {
        std::vector<std::shared_ptr<FilterSweep>> running;
        uint64_t nextId = 1;
        uint64_t currentId = 0;   // the effect task `filterTask` stands for
    };
    // Manual scratch (kept for the interface; no operation moves it).
    struct Scratch {
        double basePosition = 0;
        std::optional<double> lastScratchEndTime;   // clock seconds of the last seek
        bool wasPlayingBeforeScratch = false;
    };

    // `output` is where the graph plays; without one the default PortAudio device, falling back
    // to the null output when no device starts.
    explicit DJEngine(std::unique_ptr<audio::AudioOutput> output = nullptr, QObject* parent = nullptr);
    ~DJEngine() override;

    // Published values.
    const bool& isPlaying() const { return m_isPlaying; }
    void setIsPlaying(bool value);
    const ryvo::TrackPtr& currentTrack() const { return m_currentTrack; }
    void setCurrentTrack(ryvo::TrackPtr value);
    const ryvo::TrackPtr& nextTrack() const { return m_nextTrack; }
    void setNextTrack(ryvo::TrackPtr value);
    const double& crossfaderPosition() const { return m_crossfaderPosition; }
    void setCrossfaderPosition(double value);
    const ryvo::engine::MixingMode& mixingMode() const { return m_mixingMode; }
    void setMixingMode(ryvo::engine::MixingMode value);
    const ryvo::PlaylistPtr& currentPlaylist() const { return m_currentPlaylist; }
    void setCurrentPlaylist(ryvo::PlaylistPtr value);
    const ryvo::engine::TransitionTiming& transitionTiming() const { return m_transitionTiming; }
    void setTransitionTiming(ryvo::engine::TransitionTiming value);
    const ryvo::engine::MixingIntensity& mixingIntensity() const { return m_mixingIntensity; }
    void setMixingIntensity(ryvo::engine::MixingIntensity value);
    const bool& vocalDetectionEnabled() const { return m_vocalDetectionEnabled; }
    void setVocalDetectionEnabled(bool value);
    const bool& autoTransitionEnabled() const { return m_autoTransitionEnabled; }
    void setAutoTransitionEnabled(bool value);
    const bool& isRecordingMix() const { return m_isRecordingMix; }
    void setIsRecordingMix(bool value);
    const bool& effectsEnabled() const { return m_effectsEnabled; }
    void setEffectsEnabled(bool value);
    const double& filterAmount() const { return m_filterAmount; }
    void setFilterAmount(double value);
    const ryvo::engine::FilterMode& filterMode() const { return m_filterMode; }
    void setFilterMode(ryvo::engine::FilterMode value);
    const bool& isLowPassActive() const { return m_isLowPassActive; }
    void setIsLowPassActive(bool value);
    const bool& isHighPassActive() const { return m_isHighPassActive; }
    void setIsHighPassActive(bool value);
    const bool& isFilterBuildActive() const { return m_isFilterBuildActive; }
    void setIsFilterBuildActive(bool value);
    const int& scratchDeck() const { return m_scratchDeck; }
    void setScratchDeck(int value);
    const bool& isScratchActive() const { return m_isScratchActive; }
    void setIsScratchActive(bool value);
    const float& masterVolume() const { return m_masterVolume; }
    // Clamps to [0, 1]; keeps the mute state, the decibel value and the master mixer in step.
    void setMasterVolume(float value);
    const float& masterGainDB() const { return m_masterGainDB; }
    void setMasterGainDB(float value);
    const bool& isMuted() const { return m_isMuted; }
    void setIsMuted(bool value);
    const QVariant& biometricTargetBPM() const { return m_biometricTargetBPM; }
    void setBiometricTargetBPM(QVariant value);
    const QVariant& biometricEnergyLevel() const { return m_biometricEnergyLevel; }
    void setBiometricEnergyLevel(QVariant value);
    const QVariant& biometricHRZone() const { return m_biometricHRZone; }
    void setBiometricHRZone(QVariant value);
    const bool& biometricExpandedFromPlaylist() const { return m_biometricExpandedFromPlaylist; }
    void setBiometricExpandedFromPlaylist(bool value);
    const QVariant& biometricExpandedMessage() const { return m_biometricExpandedMessage; }
    void setBiometricExpandedMessage(QVariant value);
    const bool& showWaveforms() const { return m_showWaveforms; }
    void setShowWaveforms(bool value);
    const bool& showEQ() const { return m_showEQ; }
    void setShowEQ(bool value);
    const bool& canStartMix() const { return m_canStartMix; }
    void setCanStartMix(bool value);
    const ryvo::TrackPtr& deck1Track() const { return m_deck1Track; }
    void setDeck1Track(ryvo::TrackPtr value);
    const ryvo::TrackPtr& deck2Track() const { return m_deck2Track; }
    void setDeck2Track(ryvo::TrackPtr value);
    const QVector<float>& deck1Waveform() const { return m_deck1Waveform; }
    void setDeck1Waveform(QVector<float> value);
    const QVector<float>& deck2Waveform() const { return m_deck2Waveform; }
    void setDeck2Waveform(QVector<float> value);
    const bool& isTransitioning() const { return m_isTransitioning; }
    void setIsTransitioning(bool value);
    const QVector<ryvo::TrackPtr>& upcomingTracks() const { return m_upcomingTracks; }
    void setUpcomingTracks(QVector<ryvo::TrackPtr> value);
    const double& position() const { return m_position; }
    void setPosition(double value);
    const double& duration() const { return m_duration; }
    void setDuration(double value);
    // Transport.
    void play();
    void pause();
    void stop();
    void loadSelectedTrack(TrackPtr track, std::function<void()> done = {});
    void resetQueueAndHistory();
    void deck1SegmentFinished(int generation) { segmentFinished(1, generation); }
    void deck2SegmentFinished(int generation) { segmentFinished(2, generation); }

    // Seek, master volume and mute.
    void seek(double seconds);
    void mute();
    void unmute();
    void deck1SeekSegmentFinished(int generation) { seekSegmentFinished(1, generation); }
    void deck2SeekSegmentFinished(int generation) { seekSegmentFinished(2, generation); }

    // Loading. `done` runs on the GUI thread when the load has finished (or failed); true on success.
    // Returns the decode task (invalid when the load failed at once); cancelling it drops the load.
    TaskHandle loadTrack(TrackPtr track, int toDeck, bool fromStart = false, std::function<void(bool)> done = {});
    // A catalogue track's load (analysed first when it is not yet) is the deck's pending load, as
    // the queue's are: a transition that takes the deck meanwhile drops it, and a running
    // transition's incoming deck refuses it; either way `done(false)` (DJEngineSelection.cpp).
    void loadDiscoveryTrack(TrackPtr track, const QUrl& url, int toDeck, std::function<void(bool)> done = {});
    static std::optional<int64_t> framePosition(const audio::PcmBuffer& file, double seconds);

    // Tempo sync and ramps (DJEngineTempo.cpp). Rates change tempo only: the pitch stays 0 cents.
    // Without `match` the incoming deck alone takes the outgoing tempo within its range; with it,
    // the decks take the match's rates (the outgoing one already there when the decks share a gap).
    void syncBPMs(int outgoingDeck, int incomingDeck, const planning::TempoMatch* match = nullptr);
    void startBPMRamping(int deck, float targetRate, double bpm, float durationBeats = 32);
    void startPostTransitionRamp(int deck, TrackPtr track);
    void cancelPostTransitionRamp();
    // Ends both ramps for a stop: the pre-transition ramp where it stands, the post-transition
    // ramp as its cancel does.
    void stopRamps();
    void clearDeckChains();
    // Beat drift correction during a crossfade (DJEngineTempo.cpp).
    void applyMicroNudge(int outgoingDeck, int incomingDeck);
    void resetMicroNudge(int deck);
    // The output's rendered-frame counter: the sample time the beat clock runs on (none while
    // the audio does not run).
    std::optional<int64_t> outputSampleTime() const;

    // Manual filter knob, effects switch and timed sweeps (DJEngineFilter.cpp).
    void toggleEffects();
    void applyFilterAmount(double amount);
    void toggleLowPass();
    void toggleHighPass();
    void toggleFilterBuild();
    // A task on the GUI thread: moves band 0 of `eq` (may be null) to `target` Hz in 50 steps over
    // `duration` seconds; cancelling the handle stops it before its next step.
    TaskHandle sweepFilter(audio::EqNode* eq, float target, double duration);
    const TaskHandle& filterTask() const { return m_filterTask; }
    void cancelFilterTask() { m_filterTask.cancel(); }

    // Mix recording (DJEngineRecording.cpp). The recorder reads the output mixer beside the live
    // analyser, which keeps analysing. `done` gets the recording's location, or none.
    void startRecording();
    void stopRecording(std::function<void(std::optional<QUrl>)> done = {});
    MixRecorder& mixRecorder() { return m_mixRecorder; }
    AudioLevelMonitor& levelMonitor() { return m_levelMonitor; }
    RealTimeAudioAnalyzer& audioAnalyzer() { return m_audioAnalyzer; }

    // Graph.
    void startRealTimeAnalysis();
    void configureAnalyzerCallbacks();
    static void configureEQBand(audio::EqNode& eq, float frequency);
    static void configureFilterEQ(audio::EqNode& eq);

    // Position timer and its tick.
    void startPositionTimer();
    void updatePosition();
    // Whether the idle deck's next track is being chosen or loaded for the automatic mix.
    bool nextTrackOnItsWay() const;

    // The auto-transition check, transition points and the two mode setters (DJEnginePlanning.cpp).
    void checkAutoTransition();
    double preScanScore(const Track& track, double position) const;
    void setTransitionSpeed(ryvo::engine::TransitionTiming speed);
    double autoTransitionPoint(const Track& track);
    double musicalEnd(const Track& track) const;
    double intelligentCrossfadePoint(const Track& track);
    // The wait-or-go decision of the DJ mix, asked on every tick from the minimum time on.
    void attemptIntelligentTransition();
    // The values of a track planning reads, with the engine's cached cue points and sections.
    planning::TrackFacts trackFacts(const Track& track) const;
    planning::Live liveReading() const;
    planning::TimingContext timingContext() const;
    // The crossfade length the mix would use now between the current and the incoming track.
    planning::TransitionLength transitionLength(const Track& out, const Track& in, const planning::Logger& log) const;
    // Plans the DJ-mix transition from deck `fromDeck` to the track on `toDeck` and logs it.
    const std::optional<planning::TransitionPlan>& transitionPlan() const { return m_transition.plan; }
    // Drop tracking, vocal waits and emergencies start over (a transition starts, the track changes).
    void resetTransitionTiming();
    const planning::TimingState& timingState() const { return m_timingState; }
    planning::TimingState& timingState() { return m_timingState; }

    // Deck re-cue and beat loops (DJEngineLoops.cpp). A re-cued deck plays on to the end of its
    // audio and reports that end as any deck does.
    void recueDeck(int deck, double seconds);
    // False (and nothing changes) when the deck has no audio or the region does not fit it. A deck
    // already playing inside the region plays on from where it is to the region's end first.
    bool activateLoop(int deck, const LoopRegion& region, int iterations);
    void cleanupLoop();
    const std::optional<Transition::Loop>& activeLoop() const { return m_transition.activeLoop; }
    int loopScheduleGeneration() const { return m_transition.loopScheduleGeneration; }

    // Transitions (DJEngineExecution*.cpp). `manual`: asked for by the user or a remote command;
    // the automatic callers (position check, end of track, end of segment) pass false.
    void togglePlayPause();
    void startTransition(int fromDeck, int toDeck, TrackPtr track, bool needsLoad, bool manual = true);
    // The one step clock of every timed fade: calls onStep(step, progress) on the GUI thread every
    // duration / steps seconds while the transition lasts, always ending with onStep(steps, 1.0),
    // then `done`. A newer run replaces this one: `done` then runs without the final step.
    void runCrossfadeSteps(int steps, double duration, std::function<void(int, double)> onStep,
                           std::function<void()> done);
    // Whether automatic gain is on: only a stored true of "autoGainEnabled" counts (an absent key
    // is off). The volume strip's marker reads the same.
    static bool autoGainEnabled();
    // The track's loudness correction applied to a deck volume when automatic gain is on.
    float autoGainAdjusted(const TrackPtr& track, float volume) const;
    // The most a track's correction may raise it: +6 dB, or up to where its stored peak reaches
    // full scale, at most +12 dB. The same rule for the peak of a part of it (dBFS).
    static float autoGainCeiling(const Track& track);
    static float autoGainCeiling(std::optional<double> peakDB);
    // A deck volume with its track's correction and the deck's level trim (DJEngineLevelMatch.cpp).
    float deckGain(int deck, float volume) const;
    double levelTrimDB(int deck) const { return m_levelTrims[deck == 1 ? 0 : 1].dB; }
    bool levelRideActive(int deck) const { return bool(m_levelTrims[deck == 1 ? 0 : 1].ride); }
    void completeTransition(int fromDeck, int toDeck, TrackPtr track);
    void postTransitionAudit(int deck);

    // The DJ-mix transition task (DJEngineMixTransition.cpp), started by startTransition in DJ-mix
    // mode: load, tempo sync, waiting for the incoming cue points, cue and phrase alignment, phase
    // alignment on the beat clock, silent start; crossfade length, runway loop, clash cap;
    // strategy, entry re-cue, effects, the crossfade, completion. Every step after a suspension
    // first checks that the task was not cancelled (a stop has then already made both decks
    // neutral).
    void runDJMixTransition(int fromDeck, int toDeck, TrackPtr track, bool needsLoad, CancellationToken token);
    void alignIncomingCue(int fromDeck, int toDeck);
    // Starts the beat clock on the outgoing deck and moves the incoming cue onto its phase.
    void alignIncomingPhase(int fromDeck, int toDeck);
    // Moves a phase-aligned incoming position by whole beats so the incoming bar lines fall on the
    // outgoing ones (same meter, beats counted one to one).
    void alignIncomingDownbeat(const Track& outgoing, const Track& incoming, double outgoingPosition, double& incomingPosition);
    // Lays the two decks' kick attacks on each other, not their grids: the running beat clock's
    // incoming shift from each deck's kicks over the stretch about to be heard (the outgoing deck
    // from where it plays, the incoming one from `incomingPosition`); none where either stretch's
    // kicks say too little.
    void shiftIncomingToKickAttacks(int fromDeck, int toDeck, double incomingPosition);
    void startIncomingDeckForMix(int toDeck);
    // Holds the outgoing deck on a beat loop when its runway is too short for `plannedSeconds`
    // (or extends a drop); true when a loop is playing.
    bool planRunwayLoop(int fromDeck, double plannedSeconds, double position, double trackDuration);
    double capCrossfadeToRunway(double plannedSeconds, double runway, bool verbose = true);
    double capCrossfadeToIncoming(double plannedSeconds, const Track& incoming, int toDeck);
    // Seconds of the incoming track from `entry` to its end (infinite when its length is unknown),
    // and the longest run it can carry: two seconds short of that, two at least.
    double incomingRemaining(const Track& incoming, int toDeck, double entry) const;
    double incomingRunLimit(const Track& incoming, int toDeck, double entry) const;
    planning::TransitionStrategy chooseMixStrategy(int fromDeck, int toDeck);
    // The vocal-avoiding entries; true when the incoming deck was re-cued. Echo Out's takes the
    // incoming track only where it carries bass when the run over `d` seconds hands it the bass.
    bool echoOutEntryRecue(int fromDeck, int toDeck, double d);
    bool parallelBuildEntryRecue(int toDeck);
    // Double Drop: the incoming deck enters so that its drop comes with the run's peak.
    void doubleDropEntryRecue(int toDeck, double d);
    // The incoming deck enters so that its drop takes over where the outgoing section ends
    // (engine/planning/DropHandover.h decides); true when it was re-cued.
    bool dropHandoverRecue(int fromDeck, int toDeck, planning::TransitionStrategy strategy, double d);
    // The length `d` (`bars` of the outgoing tempo), moved to another whole phrase within
    // `longest` where its handover would fall in the incoming track's own break.
    double endOutsideIncomingBreak(int toDeck, double d, int& bars, double barSeconds, double longest);
    // When the strategy's run over `seconds` hands over to the incoming deck (its equalisers'
    // settle included), and its own moment for the incoming drop if it has one.
    struct StrategyMoments {
        double handoverSeconds = 0;
        std::optional<double> incomingDropSeconds;
    };
    StrategyMoments strategyMoments(int outgoingDeck, int incomingDeck, planning::TransitionStrategy strategy, double seconds);
    // The incoming deck's low bass against its track's body, read from its audio, for an entry
    // whose strategy hands it the bass `handoverSeconds` (track seconds) after it.
    planning::EntryBassProbe incomingBassProbe(int toDeck, double handoverSeconds) const;
    static bool isLowVocalWindow(const Track& track, double time);
    static bool isVocalAround(const Track& track, double duration, double time);
    void logSectionContext(int fromDeck, int toDeck);
    void startTransitionEffects(planning::TransitionStrategy strategy, int fromDeck, int toDeck, double seconds);
    // The crossfade frame (DJEngineCrossfade.cpp): both decks' equalisers flat, the band monitor
    // on, the strategy's executor, the equalisers settled back to 0 dB, the monitor off and the
    // drift correction removed; then `done`. Never calls `done` once the transition was stopped.
    void executeCrossfade(int outgoingDeck, int incomingDeck, planning::TransitionStrategy strategy, double seconds,
                          std::function<void()> done);
    void setStrategyOverride(std::optional<planning::TransitionStrategy> s) { m_transition.strategyOverride = s; }
    CrossfadeAudioMonitor& crossfadeMonitor() { return m_crossfadeMonitor; }
    bool isManualTransition() const { return m_transition.isManualTransition; }
    double lastCrossfadeDuration() const { return m_transition.lastCrossfadeDuration; }

    // Services of later work that transport and loading call.
    void triggerTransition(bool manual = true);
    // `done` runs when the run has ended (DJEngineSelection.cpp).
    void autoQueueNextTrack(TrackPtr current, std::function<void()> done = {});
    // `published` runs after this generation's queue was published (never for a stale one).
    void generateQueue(std::function<void()> published = {});
    void requestCuePointAnalysis(const TrackPtr& track, const QUrl& url);
    // The cue-point queue and cache (DJEngineAnalysisQueue.cpp).
    void reanalyzeCuePoints(const TrackPtr& track);
    void enqueueAnalysis(const TrackPtr& track, const QUrl& url);
    void resumeDeferredAnalysis();   // transition completion: starts one deferred analysis
    void invalidateCuePointsCache(const QVector<QUuid>& trackIds);
    QString cuePointsCacheURL();     // empty when the folder cannot be made
    // True from start-up until the cache file's records are in the cache.
    bool isLoadingCuePointsCache() const { return m_analysisQueue.cacheLoader->isLoading(); }
    // Blocks until the file is read and its records are in, then until no save is pending.
    void waitForCuePointsCacheSaves();
    const AnalysisQueue& analysisQueue() const { return m_analysisQueue; }
    // Phrases and sections of a track, computed once and cached (DJEngineStructure.cpp).
    void phraseAnalysis(const TrackPtr& track);
    void structureAnalysis(const TrackPtr& track);
    const QHash<QString, PhraseAnalysisResult>& phraseAnalysisCache() const { return m_phraseAnalysisCache; }
    const QHash<QString, TrackStructureResult>& structureAnalysisCache() const { return m_structureAnalysisCache; }
    // The cached section holding the time; nothing for a track not analysed yet (never analyses).
    std::optional<TrackSection> sectionAt(const Track& track, double time) const;
    // The stem engine's vocal timeline replaces the stored one when stem detection is on
    // (DJEngineVocals.cpp); every failure leaves the track as it was.
    void analyzeVocalsWithStems(const TrackPtr& track, const QUrl& url);
    void storeStemVocalTimeline(const std::vector<double>& timeline, const TrackPtr& track);
    // The vocal clash check of a DJ-mix transition: keeps the severity for the strategy choice.
    void vocalClashCheck(int outgoingDeck, int incomingDeck, const Track& incoming, double crossfadeSeconds);
    DorluneStemClient& stemClient() { return m_stemClient; }
    double lastVocalClashSeverity() const { return m_transition.lastVocalClashSeverity; }
    void loadCuePointsCache();
    void applyLoadedCuePointsCache(cuepoints::CacheLoader::Outcome outcome);
    void settleCuePointsCacheLoad();   // the engine goes: the file's records in, early changes saved
    void saveCuePointsCache();
    WemboBridge::TrackInfo makeTrackInfo(const Track& track) const;

    // Remote control (DJEngineRemote.cpp): the one entry of voice and watch commands.
    void handleRemoteCommand(const QString& command, const QVariantMap& data);
    // Heart-rate tempo (DJEngineBiometrics.cpp).
    void handleWatchBiometrics(int heartRate, const QString& activity, const std::optional<QString>& workoutType, bool isWorkoutActive);
    void handleBiometricBPM(const QVariantMap& data);
    void handleBiometricEnergy(const QVariantMap& data);
    // The smoothed target; none when the reading is refused (outside 30 to 250 BPM), which then
    // never enters the history.
    std::optional<int> recordBiometricBPM(int bpm);
    bool isBiometricTargetStable() const;
    std::pair<bool, QString> biometricTransitionEligibility(int target) const;
    // Brings a track near the target onto the idle deck (loading one from Up Next when needed)
    // and starts the transition to it. Runs as part of the task held in biometricTransitionTask
    // (a task of its own when none is held): cancelling that task calls it off.
    void forceBiometricTransition();
    // The body of the follow-up a finished transition schedules 12 s ahead.
    void postTransitionBiometricCheck(int capturedTarget, const CancellationToken& token);
    // After a transition: schedules that follow-up when the new track is still far from the target.
    void scheduleBiometricFollowUp(const TrackPtr& incoming);
    const QVector<QPair<int, QDateTime>>& biometricBPMHistory() const { return m_biometrics.bpmHistory; }
    bool hasPendingBiometricTransition() const { return m_biometrics.delayTimer && m_biometrics.delayTimer->isValid(); }
    // Companions (DJEngineReports.cpp): the watch server's callbacks and status, the voice reports.
    void startWatchServer();
    void installWatchServerCallbacks(RyvoWatchServer& server);
    // The watches' status document, made on the calling (GUI) thread.
    QJsonObject watchState() const;
    // The same document for a watch's request: `answer` gets it on the GUI thread, at once or once
    // a worker has read the playlists' tracks and scaled the cover.
    void answerWatchState(std::function<void(const QJsonObject&)> answer);
    void bridgeDidConnect();
    void reportGenres();
    // Sets the playlists and reports them with their tracks to the voice backend. With a library
    // snapshot and a listing reader the report is built on a worker and sent when it is ready;
    // reports go out in the order they were asked for, each as the playlists and the library were
    // when it was asked for.
    void reportPlaylists(const QVector<PlaylistPtr>& playlists);
    // Reads, on a worker thread, the listings of tracks as the store holds them (tracks no longer
    // there are left out); none when the store cannot be read (a report is then not sent). The
    // playlist report at 100,000 tracks would otherwise resolve every playlist's record on the
    // GUI thread.
    using TrackListingReader = std::function<std::optional<QVector<TrackListing>>(const QVector<QUuid>& ids)>;
    void setTrackListingReader(TrackListingReader reader);
    // Playlist reports asked for and not sent yet.
    int playlistReportsPending() const { return int(m_playlistReports.size()); }
    void sendSettingsUpdate();

    // Read access for the interface, tests and tools.
    int activeDeckNumber() const { return m_activeDeckNumber; }
    const Deck& deck(int number) const { return number == 1 ? m_decks[0] : m_decks[1]; }
    Deck& deck(int number) { return number == 1 ? m_decks[0] : m_decks[1]; }
    const Selection& selection() const { return m_selection; }
    const Biometrics& biometrics() const { return m_biometrics; }
    Selection& selection() { return m_selection; }

    // Track selection: play history, next-track choice, playlist context, Up Next generation and
    // editing, auto-queue onto the idle deck, discovery fallback, refill (DJEngineSelection.cpp).
    int maxRecentlyPlayed() const;
    void markAsPlayed(const TrackPtr& track);
    QVector<TrackPtr> upNextDisplayList() const;
    static std::optional<int> firstIndexOfTrack(const QVector<TrackPtr>& list, const TrackPtr& track);
    static void removeTracksWithSameID(QVector<TrackPtr>& list, const TrackPtr& track);
    static std::optional<int> firstIndexInSet(const QVector<QUuid>& list, const QSet<QUuid>& set);
    void setAllTracks(QVector<TrackPtr> tracks);
    // The library as a snapshot read off the GUI thread (LibrarySnapshot::read) in place of a list
    // of tracks; `resolve` gives the track of a picked id (none when it is gone).
    void setLibrary(std::shared_ptr<const LibrarySnapshot> library, std::function<TrackPtr(const QUuid&)> resolve);
    // The ids of the library the choices draw from, in library order; its size.
    QVector<QUuid> libraryIds() const;
    int librarySize() const;
    // Leaves a track out of the library at once (it is being deleted).
    void removeFromLibrary(const QUuid& id);
    // The library's tracks in library order; with `only`, just those of these ids. A snapshot's
    // tracks are resolved one by one, so ask for few of them.
    QVector<TrackPtr> libraryTracks(const QSet<QUuid>* only = nullptr) const;
    // The first track of the library whose lower-cased title contains the lower-cased name.
    TrackPtr libraryTrackTitled(const QString& name) const;
    void setAllPlaylists(QVector<PlaylistPtr> playlists);
    TrackPtr selectNextTrack(const TrackPtr& current);
    double energySimilarity(const Track& a, const Track& b) const;
    void setPlaylist(PlaylistPtr playlist);
    void setPlaylistContext(const TrackPtr& track, const std::optional<QString>& hint);
    void clearIdleDeck();
    void skipQueueTrack(const TrackPtr& track);
    void promoteToPlayNext(const TrackPtr& track);
    void queueNext(const TrackPtr& track);
    // With `following`, that list follows the track as it is instead of a regenerated one.
    void queueNext(const TrackPtr& track, const QVector<TrackPtr>* following);
    // The queue after a Play Next choice, built on a worker; only the newest queue request is
    // published (`published` then runs).
    void regenerateQueue(const TrackPtr& basedOn, std::function<void()> published = {});
    void refillQueueIfNeeded(std::function<void()> done = {});
    void startDiscovery(QVector<DiscoveryTrack> tracks, DiscoveryManager* manager);
    void setDiscoveryMode(bool on) { m_selection.discoveryMode = on; }
    std::optional<DiscoveryTrack> nextDiscoveryTrack() const;
    void autoQueueDiscoveryTrack(const DiscoveryTrack& item, int deck, std::function<void(bool)> done);
    // The values of a track that selection reads, with its cached spectral profile.
    selection::TrackRecord selectionRecord(const Track& track) const;
    bool userStoppedPlayback() const { return m_userStoppedPlayback; }
    bool isAudioRunning() const { return m_audioRunning; }
    audio::AudioGraph& graph() { return m_graph; }
    audio::AudioOutput& output() { return *m_output; }
    audio::MixerNode& mainMixerNode() { return *m_mainMixerNode; }
    audio::MixerNode& outputMixer() { return *m_outputMixer; }
    audio::PeakLimiterNode& masterLimiter() { return *m_masterLimiter; }
    // Frames between the decks' timeline and what the output plays (the limiter's look-ahead).
    int outputLatencyFrames() const { return m_masterLimiter->lookAheadFrames(); }
    TransitionDSPManager& transitionDSP() { return m_transitionDSP; }
    MasterBeatClock& masterBeatClock() { return m_masterBeatClock; }
    Ramps& ramps() { return m_ramps; }
    DJIntelligenceEngine& intelligenceEngine() { return m_intelligenceEngine; }
    WemboBridge& wemboBridge() { return *m_wemboBridge; }
    const QHash<QString, OptimalCuePoints>& intelligentCuePointsCache() const { return m_intelligentCuePointsCache; }
    bool hasPositionTimer() const { return m_positionTimer != nullptr; }
    int autoQueueRequests() const { return m_autoQueueRequests; }
    int transitionRequests() const { return m_transitionRequests; }
    // Runs the completion handlers the audio thread queued (also done every 10 ms by a timer).
    void pumpAudioEvents();

Q_SIGNALS:
    void isPlayingChanged();
    void currentTrackChanged();
    void nextTrackChanged();
    void crossfaderPositionChanged();
    void mixingModeChanged();
    void currentPlaylistChanged();
    void transitionTimingChanged();
    void mixingIntensityChanged();
    void vocalDetectionEnabledChanged();
    void autoTransitionEnabledChanged();
    void isRecordingMixChanged();
    void effectsEnabledChanged();
    void filterAmountChanged();
    void filterModeChanged();
    void isLowPassActiveChanged();
    void isHighPassActiveChanged();
    void isFilterBuildActiveChanged();
    void scratchDeckChanged();
    void isScratchActiveChanged();
    void masterVolumeChanged();
    void masterGainDBChanged();
    void isMutedChanged();
    void biometricTargetBPMChanged();
    void biometricEnergyLevelChanged();
    void biometricHRZoneChanged();
    void biometricExpandedFromPlaylistChanged();
    void biometricExpandedMessageChanged();
    void showWaveformsChanged();
    void showEQChanged();
    void canStartMixChanged();
    void deck1TrackChanged();
    void deck2TrackChanged();
    void deck1WaveformChanged();
    void deck2WaveformChanged();
    void isTransitioningChanged();
    void upcomingTracksChanged();
    void positionChanged();
    void durationChanged();
    // Writing the mix recording failed; the recording has stopped (the part written stays playable).
    void recordingFailed(const QString& message);
    // A stop of the mix recording saved nothing: it was not recording, or finishing the files failed.
    void recordingStopFailed(const QString& message);
private:
    // Published values notify on every assignment, also of an equal value.
    template <typename T>
    void publish(T& field, T value, void (DJEngine::*changed)()) {
        field = std::move(value);
        Q_EMIT(this->*changed)();
    }
    void currentTrackDidChange();
    QVector<TrackPtr> playlistTracks() const;
    struct WatchStatus;
    WatchStatus watchStatus() const;
    void setupAudioEngine();
    bool startOutput();
    void segmentFinished(int deckNumber, int generation);
    void seekSegmentFinished(int deckNumber, int generation);
    void stopPositionTimer();
    Deck& activeDeck() { return deck(m_activeDeckNumber); }
    Deck& otherDeck(int number) { return deck(number == 1 ? 2 : 1); }
    double now() const { return Clock::shared().now(); }
    struct LoadError {
        QString domain;
        int code = 0;
        QString description;
    };
    void handleLoadFailure(const TrackPtr& track, const LoadError& error);
    void finishLoad(const TrackPtr& track, Deck& d, audio::PcmBufferPtr file, bool fromStart, const QUrl& url);
    // The catalogue load itself: analysis, decode and deck set-up. Cancelling the handle drops it
    // at its next step, without calling `done` (DJEngineLoading.cpp).
    TaskHandle decodeDiscoveryTrack(TrackPtr track, const QUrl& url, int toDeck, std::function<void(bool)> done);
    void handleIntelligentCuePointsReady(const Notification& n);
    void startNextAnalysis();   // caller holds analysisLock
    void handleRyvoModeDidChange(const Notification& n);
    struct SelectionOps;   // the selection code's helpers (DJEngineSelection.cpp)
    friend struct SelectionOps;
    // Hands deck `number` to a transition: a load the selection code still has pending on it ends
    // without landing (DJEngineSelection.cpp).
    void claimDeckForTransition(int number);
    // The Play Next that waited for the transition, while it is still the next track and not the
    // track now coming in; the wait ends either way.
    TrackPtr takePlayNextAfterTransition(const TrackPtr& incoming);
    // Loads a Play Next that waited for a transition onto the deck idle now.
    void resumePlayNext(const TrackPtr& track);
    friend class EngineFrame;   // the crossfade frame's face to the strategies (DJEngineCrossfade.cpp)
    // Transition execution.
    void runIntelligentCrossfade(int fromDeck, int toDeck, TrackPtr track, bool needsLoad, CancellationToken token,
                                 bool fixedFade);
    void startBasicCrossfade(int fromDeck, int toDeck, TrackPtr track, CancellationToken token, bool fixedFade);
    void abortTransition(int toDeck, const TrackPtr& track, const QString& why);
    void abandonTransition();
    void equalPowerCrossfadeStep(int fromDeck, int toDeck, double progress);
    // The DJ-mix task's steps after each suspension.
    struct MixTask;
    void mixPrepare(const std::shared_ptr<MixTask>& task);
    void mixShareTempoGap(const std::shared_ptr<MixTask>& task);
    void mixWaitForOutgoingRamp(const std::shared_ptr<MixTask>& task);
    // "(beat-aligned)" when the incoming deck was phase-aligned and its beats are still within
    // 20 ms of the master clock's; otherwise what kept them apart. Read before the clock stops.
    QString beatAlignmentVerdict(int incomingDeck) const;
    void mixWaitForCuePoints(const std::shared_ptr<MixTask>& task);
    void mixAlignAndStart(const std::shared_ptr<MixTask>& task);
    void mixPhaseAndStart(const std::shared_ptr<MixTask>& task);
    // Seconds (of the output) until the outgoing deck reaches its next 8-bar line, when an
    // automatic transition can wait for it and still run its whole crossfade; 0 to start now.
    double phraseLineWait(int fromDeck, const Track& incoming);
    // The outgoing track's next 8-bar line at or after `position` from which a blend into
    // `incoming` keeps a whole phrase before the outgoing track ends; none when there is none.
    // `barsKnown` (when given) says whether the outgoing track's bars are known at all.
    std::optional<double> outgoingPhraseLine(int fromDeck, const Track& incoming, double position, bool* barsKnown = nullptr);
    void mixLengthAndStrategy(const std::shared_ptr<MixTask>& task);
    // `then` after `seconds` on the transition's own timer (a stop drops it), if still wanted.
    void transitionPause(double seconds, const CancellationToken& token, std::function<void()> then);
    // Re-cues the playing incoming deck near `position`, moved onto the beat clock's phase now.
    void recueInPhase(int deck, double position);
    void loopIterationFinished(int generation, int deck);
    void deactivateLoop(std::optional<double> resumePosition, bool tailQueued);
    void scheduleLoopRepetition(int deck, int generation);
    // Queues the deck's audio from `startFrame` to its end with the deck's end handler.
    void scheduleRestOfFile(Deck& d, int64_t startFrame);
    double basicCrossfadeDuration(bool fixedFade) const;
    // Tempo: a ramp's absolute rate (plus any drift nudge the deck carries), pitch 0.
    void setRampRate(int deck, float rate);
    float rampBaseRate(int deck) const;
    void bpmRampTick();
    void postTransitionRampTick();
    double livePosition(int deck) const;
    // Filter effects.
    audio::EqNode* activeFilterEQ();
    enum class FilterEffect { lowPass, highPass, build };
    void toggleFilterEffect(FilterEffect effect, bool evenWhenSwitchedOff = false);
    std::shared_ptr<FilterSweep> startFilterSweep(std::function<audio::EqNode*()> eq, std::function<void(audio::EqNode&)> before,
                                                  float target, double duration, bool bypassAfter);
    void filterSweepStep(const std::shared_ptr<FilterSweep>& sweep);
    void finishFilterSweep(const std::shared_ptr<FilterSweep>& sweep);

    // Playlist reports built on a worker, oldest first; the first is being built.
    struct PlaylistReport;
    void buildPlaylistReport();
    TrackListingReader m_trackListingReader;
    QVector<std::shared_ptr<PlaylistReport>> m_playlistReports;

    // Components, in the order construction makes them.
    std::unique_ptr<WemboBridge> m_wemboBridge;
    RyvoWatchServer& m_watchServer;
    SessionAnalyzer& m_sessionAnalyzer;

    // Published values.
    bool m_isPlaying = false;
    ryvo::TrackPtr m_currentTrack = nullptr;
    ryvo::TrackPtr m_nextTrack = nullptr;
    double m_crossfaderPosition = 0.0;
    ryvo::engine::MixingMode m_mixingMode = MixingMode::allPlaylists;
    ryvo::PlaylistPtr m_currentPlaylist = nullptr;
    ryvo::engine::TransitionTiming m_transitionTiming = TransitionTiming::extended;
    ryvo::engine::MixingIntensity m_mixingIntensity = MixingIntensity::djMix;
    bool m_vocalDetectionEnabled = true;
    bool m_autoTransitionEnabled = true;
    bool m_isRecordingMix = false;
    bool m_effectsEnabled = false;
    double m_filterAmount = 0.5;
    ryvo::engine::FilterMode m_filterMode = FilterMode::sticky;
    bool m_isLowPassActive = false;
    bool m_isHighPassActive = false;
    bool m_isFilterBuildActive = false;
    int m_scratchDeck = 0;
    bool m_isScratchActive = false;
    float m_masterVolume = 0.75f;
    float m_masterGainDB = -2.5f;
    bool m_isMuted = false;
    QVariant m_biometricTargetBPM = QVariant();
    QVariant m_biometricEnergyLevel = QVariant();
    QVariant m_biometricHRZone = QVariant();
    bool m_biometricExpandedFromPlaylist = false;
    QVariant m_biometricExpandedMessage = QVariant();
    bool m_showWaveforms = true;
    bool m_showEQ = true;
    bool m_canStartMix = false;
    ryvo::TrackPtr m_deck1Track = nullptr;
    ryvo::TrackPtr m_deck2Track = nullptr;
    QVector<float> m_deck1Waveform;
    QVector<float> m_deck2Waveform;
    bool m_isTransitioning = false;
    QVector<ryvo::TrackPtr> m_upcomingTracks;
    double m_position = 0.0;
    double m_duration = 0.0;
    // State by role.
    QHash<QString, OptimalCuePoints> m_intelligentCuePointsCache;
    planning::TimingState m_timingState;
    QSet<QUuid> m_warnedTempo;   // tracks whose missing tempo was reported
    bool m_userStoppedPlayback = false;
    Selection m_selection;
    AnalysisQueue m_analysisQueue;
    MixRecorder m_mixRecorder;
    Biometrics m_biometrics;
    Timing m_timing;
    Transition m_transition;
    Ramps m_ramps;
    // Each deck's level trim over its track's correction, dB: set when a DJ-mix transition brings the
    // deck in, ridden back to 0 over the bars after the handover, 0 for a track heard alone.
    struct LevelTrim {
        double dB = 0;
        std::unique_ptr<Timer> ride;
        double rideFromDB = 0, rideStart = 0, rideSeconds = 0;
        int plannedRideBars = 0;          // the ride the transition bringing the deck in planned
        double plannedBarSeconds = 2;
        // The trim per slice of the track from a track second on: planned with the match, followed
        // from the handover by where the deck plays.
        QVector<double> plannedRideSteps, rideSteps;
        double plannedRideFrom = 0, rideFrom = 0;
        // Met before the handover (the incoming deck carries the mix while the blend still runs):
        // the trim moves within the blend from the one met there to the one met for the handover,
        // `handoverDB`, reaching it at `blendEnd` (clock seconds).
        std::optional<double> handoverDB;
        double blendFromDB = 0, blendStart = 0, blendEnd = 0;
    };
    std::array<LevelTrim, 2> m_levelTrims;
    // The incoming level met `seconds` into the run. `runEnd`: where the run ends, where the level
    // is met before it; the handover's own level is then met as well (after the equalisers'
    // settle, `settle`), and the trim reaches it by the run's end.
    void planLevelMatch(int fromDeck, int toDeck, double seconds, std::optional<double> runEnd = std::nullopt, double settle = 0);
    // The match for the incoming deck's position `seconds` into the run; none where a deck has no
    // track or automatic gain is off (the log says so).
    std::optional<planning::LevelMatch> matchIncomingLevel(int fromDeck, int toDeck, double seconds, double& position, double& bar);
    void startLevelRide(int deck);   // at the handover, as planned
    void blendTrimTick(int deck);
    void levelRideTick(int deck);
    void holdLevelTrims();              // rides stop where they are
    void resetLevelTrim(int deck);      // back to the track's correction
    Scratch m_scratch;
    TaskHandle m_filterTask;
    FilterEffects m_filterEffects;
    float m_volumeBeforeMute = 0.75f;
    AudioLevelMonitor m_levelMonitor;
    MasterBeatClock m_masterBeatClock;
    CrossfadeAudioMonitor m_crossfadeMonitor;
    QHash<QString, PhraseAnalysisResult> m_phraseAnalysisCache;      // by upper-case track id; never recomputed
    // Each track's kick lead against its grid (seconds) as last read, by upper-case track id: a
    // stretch whose kicks say too little takes the track's own kick sound from elsewhere in it.
    QHash<QString, double> m_kickLeadCache;
    QHash<QString, TrackStructureResult> m_structureAnalysisCache;
    TransitionDSPManager m_transitionDSP;
    RealTimeAudioAnalyzer& m_audioAnalyzer;
    DJIntelligenceEngine m_intelligenceEngine;
    DorluneStemClient m_stemClient;

    // The audio graph and where it plays.
    audio::AudioGraph m_graph;
    std::unique_ptr<audio::AudioOutput> m_output;
    bool m_audioRunning = false;
    Deck m_decks[2];
    audio::MixerNode* m_mainMixerNode = nullptr;   // the engine's master mixer (master volume)
    audio::MixerNode* m_outputMixer = nullptr;     // feeds the output backend
    audio::PeakLimiterNode* m_masterLimiter = nullptr;   // between the master mixer and the output mixer
    int m_activeDeckNumber = 1;

    std::unique_ptr<Timer> m_positionTimer;
    std::unique_ptr<Timer> m_eventPump;
    QVector<NotificationCenter::Token> m_observers;
    QVector<TaskHandle> m_loads;
    // Remote play commands: the newest one's serial; an older load's continuation does nothing.
    enum class RemotePlay { toggle, playIfStopped };
    void loadForRemote(const TrackPtr& track, RemotePlay after);
    void cancelBiometricTransitionTask();
    void scheduleBiometricTask(Biometrics::Pending kind, int target);
    void putBackBiometricCandidate(const TrackPtr& candidate, int index, int deck);
    void startForcedBiometricTransition(int active, int idle, const TrackPtr& incoming);
    void noteUnusableTempo(const Track& track) const;
    quint64 m_remoteLoadSerial = 0;
    int m_autoQueueRequests = 0;
    int m_transitionRequests = 0;
};

} // namespace ryvo
