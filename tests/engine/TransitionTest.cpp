// Transitions on an engine rendering offline under a manual clock: the step runner, auto gain,
// transition points, the launcher's refusals, the basic crossfade with its completion and audit,
// stops during a transition, aborted transitions and the end-of-track safety.
#include "EngineFixture.h"
#include "FakeCatalogue.h"
#include "support/VoicePeer.h"

#include "platform/NotificationCenter.h"
#include "platform/UserDefaults.h"

#include <iostream>
#include <numbers>

using namespace ryvo;
using namespace ryvo::test;

namespace {

// Two decks of tones, an offline render that moves the manual clock with the audio, and a
// voice-backend stand-in the engine reports to.
class TransitionTest : public EngineTest {
protected:
    VoicePeer backend;

    void SetUp() override {
        UserDefaults::standard().set("wemboURL", backend.url());
        makeEngine();
        ASSERT_TRUE(waitForVoiceBackend());
        engine->setMixingIntensity(MixingIntensity::intelligentCrossfade);
    }
    void TearDown() override {
        if (HasFailure()) std::cerr << log.lines().join('\n').toStdString() << std::endl;
        EngineTest::TearDown();
    }
    // Renders `seconds` block by block; the clock follows the audio and posted work runs.
    std::vector<float> play(double seconds) {
        std::vector<float> v;
        const int64_t blocks = int64_t(seconds * kRate / 512);
        for (int64_t i = 0; i < blocks; ++i) {
            out->renderInto(v, 512);
            clock.advance(512 / kRate);
            pumpEvents();
        }
        return left(v);
    }
    // Plays until `track` is the current one (a DJ-mix crossfade runs its planned length).
    void playUntilCurrent(const TrackPtr& track, double atMost) {
        for (double t = 0; t < atMost && engine->currentTrack() != track; t += 0.1) play(0.1);
    }
    static double toneLevel(const std::vector<float>& v, double hz, size_t from, size_t to) {
        double re = 0, im = 0;
        to = std::min(to, v.size());
        for (size_t i = from; i < to; ++i) {
            re += v[i] * std::cos(2 * std::numbers::pi * hz * double(i) / kRate);
            im -= v[i] * std::sin(2 * std::numbers::pi * hz * double(i) / kRate);
        }
        return to > from ? 2 * std::sqrt(re * re + im * im) / double(to - from) : 0.0;
    }
    // Deck 1 plays `a`, and the engine's own automatic queue has filled deck 2 and has nothing
    // left under way. A queue run that starts before Up Next exists waits for it by the clock, so
    // Up Next is there before playback starts.
    void playWithQueueSettled(const TrackPtr& a) {
        select(a);
        ASSERT_TRUE(pumpUntil([&] { return !engine->upcomingTracks().isEmpty(); }, 5000));
        engine->setMasterVolume(1.0f);
        engine->play();
        ASSERT_TRUE(pumpUntil([&] { return engine->deck2Track() != nullptr && !engine->nextTrackOnItsWay(); }, 5000));
        pumpEvents();
    }
    bool waitForBackend(int events) {
        return pumpUntil([&] { return backend.events("transition_end").size() >= events; }, 5000);
    }
};

struct Call {
    int step;
    double progress;
};

TEST_F(EngineTest, StepRunnerEndsWithOneFinalCallWhicheverWayItEnds) {
    struct Case {
        const char* name;
        double duration;
        bool transitioning;     // isTransitioning at the start
        double stopAfter;       // seconds after which isTransitioning goes false (< 0: never)
        int ordinaryCalls;      // calls before the final one
        bool earlyExitLine;
    };
    const Case cases[] = {
        {"full run", 1.0, true, -1, 10, false},
        {"zero duration", 0.0, true, -1, 0, false},
        {"not transitioning at the first tick", 1.0, false, -1, 0, true},
        {"transition ends half-way", 1.0, true, 0.45, 5, true},
    };
    for (const Case& c : cases) {
        log.clear();
        engine->setIsTransitioning(c.transitioning);
        std::vector<Call> calls;
        int resumed = 0;
        engine->runCrossfadeSteps(10, c.duration, [&](int s, double p) { calls.push_back({s, p}); }, [&] { ++resumed; });
        for (int i = 0; i < 30; ++i) {
            clock.advance(0.05);
            if (c.stopAfter >= 0 && i * 0.05 + 0.05 >= c.stopAfter - 1e-9) engine->setIsTransitioning(false);
        }
        ASSERT_FALSE(calls.empty()) << c.name;
        EXPECT_EQ(int(calls.size()), c.ordinaryCalls + 1) << c.name;
        for (int i = 0; i + 1 < int(calls.size()); ++i) {
            EXPECT_EQ(calls[size_t(i)].step, i) << c.name;
            EXPECT_LT(calls[size_t(i)].progress, 1.0) << c.name;
        }
        EXPECT_EQ(calls.back().step, 10) << c.name;
        EXPECT_EQ(calls.back().progress, 1.0) << c.name;
        EXPECT_EQ(resumed, 1) << c.name;
        EXPECT_EQ(log.contains("⚠️ CROSSFADE EARLY EXIT: Step"), c.earlyExitLine) << c.name;
        engine->setIsTransitioning(false);
    }
}

TEST_F(EngineTest, AutoGainScalesByTheTracksLoudnessOnlyWhenSwitchedOnAsABoolean) {
    struct Case {
        QVariant enabled;
        std::optional<double> gainDB;
        float volume, expected;
    };
    const Case cases[] = {
        {true, -6.0, 1.0f, 0.501187f}, {true, 10.0, 1.0f, 2.0f},     {true, -30.0, 1.0f, 0.1f},
        {true, 0.0, 0.0f, 0.0f},       {true, std::nullopt, 0.7f, 0.7f}, {QString("true"), -6.0, 1.0f, 1.0f},
        {false, -6.0, 1.0f, 1.0f},     {QVariant(), -6.0, 1.0f, 1.0f}, {true, 1e300, 0.5f, 1.0f},
    };
    for (const Case& c : cases) {
        if (c.enabled.isValid()) UserDefaults::standard().set("autoGainEnabled", c.enabled);
        else UserDefaults::standard().remove("autoGainEnabled");
        auto t = Track::make();
        t->setNormalizedGain(c.gainDB);
        EXPECT_NEAR(engine->autoGainAdjusted(t, c.volume), c.expected, 1e-5) << c.enabled.toString().toStdString();
    }
    UserDefaults::standard().set("autoGainEnabled", true);
    EXPECT_FLOAT_EQ(engine->autoGainAdjusted(nullptr, 0.8f), 0.8f);

    // A boost beyond +6 dB goes as far as the track's peaks allow, at most +12 dB.
    struct Boost {
        double gainDB;
        std::optional<double> peakDB;
        float expected;
    };
    const Boost boosts[] = {
        {10.0, std::nullopt, 2.0f},   // no peak known: +6 dB
        {10.0, 0.0, 2.0f},            // peaks already at full scale
        {10.0, -10.2, 3.162278f},     // room for the whole boost
        {10.8, -10.2, 3.235937f},     // boosted until the peaks reach full scale
        {20.0, -40.0, 4.0f},          // never beyond +12 dB (four times)
        {83.0, -100.0, 2.0f},         // a silent file
        {-6.0, -30.0, 0.501187f},     // cuts are not touched
    };
    for (const Boost& b : boosts) {
        auto t = Track::make();
        t->setNormalizedGain(b.gainDB);
        t->setPeakDB(b.peakDB);
        EXPECT_NEAR(engine->autoGainAdjusted(t, 1.0f), b.expected, 1e-4) << b.gainDB << " " << b.peakDB.value_or(999);
    }
}

// The track the mix starts with is heard at its corrected level from its first second, so the
// first transition's first step does not move it; a stop leaves it there for the next play.
TEST_F(TransitionTest, TheFirstTrackIsHeardAtItsLoudnessCorrection) {
    UserDefaults::standard().set("autoGainEnabled", true);
    auto a = makeTrack("a", sine(440, 12, kRate));
    auto b = makeTrack("b", sine(660, 12, kRate));
    a->setNormalizedGain(-6.0);
    startTwoDecks(a, b);
    const std::vector<float> v = play(1.5);
    const size_t sec = size_t(kRate);
    EXPECT_NEAR(toneLevel(v, 440, sec / 2, sec), 0.5 * 0.501, 0.02);
    EXPECT_NEAR(engine->deck(1).mixer->outputVolume(), 0.501187f, 1e-5);
    engine->stop();
    EXPECT_NEAR(engine->deck(1).mixer->outputVolume(), 0.501187f, 1e-5);
    // Without the correction switched on the track plays as it is.
    UserDefaults::standard().set("autoGainEnabled", false);
    select(a);
    EXPECT_FLOAT_EQ(engine->deck(1).mixer->outputVolume(), 1.0f);
}

TEST_F(EngineTest, TransitionPointsTrimTheTailAndKeepAMinimumPlayTime) {
    engine->setMixingIntensity(MixingIntensity::intelligentCrossfade);
    struct Case {
        double duration, cueOut;
        std::optional<QVector<double>> curve;
        double musicalEnd, point;
    };
    QVector<double> curve(100, 1.0);
    for (int i = 91; i < 100; ++i) curve[i] = 0.1;   // last value above 15 % of the peak: index 90
    const Case cases[] = {
        {25, 0, std::nullopt, 23, 20},          // short: two seconds off the end, at least 20 s
        {200, 0, std::nullopt, 185, 180},       // no curve, cue-out or exit: 15 s off the end
        {40, 0, std::nullopt, 25, 20},          // max(20, 25)
        {300, 0, curve, 272, 267},              // min(299, 270 + 2)
        {200, 150, std::nullopt, 150, 145},     // a cue-out past half the track
        {200, 90, std::nullopt, 185, 180},      // one before half does not count
        {60, 30.5, std::nullopt, 30.5, 25.5},   // P = max(M − 5, 30 % of D, 20)
    };
    for (const Case& c : cases) {
        auto t = Track::make();
        t->setDuration(c.duration);
        t->setCueOut(c.cueOut);
        t->setEnergyCurve(c.curve);
        EXPECT_DOUBLE_EQ(engine->musicalEnd(*t), c.musicalEnd) << c.duration;
        EXPECT_DOUBLE_EQ(engine->intelligentCrossfadePoint(*t), c.point) << c.duration;
    }
}

TEST_F(TransitionTest, LauncherRefusesWhileScratchingOrTransitioningAndWithNothingToPlay) {
    auto a = makeTrack("a", sine(440, 8, kRate));
    select(a);
    engine->play();
    // Nothing loaded and nothing queued.
    log.clear();
    engine->triggerTransition();
    EXPECT_TRUE(log.contains("⚠️ No tracks in queue and no track loaded on Deck 2"));
    EXPECT_FALSE(engine->isTransitioning());
    // Scratching.
    auto b = makeTrack("b", sine(660, 8, kRate));
    ASSERT_TRUE(load(b, 2, true));
    engine->setIsScratchActive(true);
    log.clear();
    engine->triggerTransition();
    EXPECT_TRUE(log.contains("🎚️ Transition blocked - scratching in progress"));
    EXPECT_FALSE(engine->isTransitioning());
    engine->setIsScratchActive(false);
    // A second request during a transition changes nothing.
    engine->triggerTransition();
    ASSERT_TRUE(engine->isTransitioning());
    const int generation = engine->deck(2).segmentGeneration;
    // The loads' analyses run on workers and log when they end, at any moment: they end before
    // the lines of the second request are read.
    backgroundPool().waitForDone(30000);
    log.clear();
    engine->triggerTransition();
    EXPECT_EQ(log.lines(), QStringList({"🔄 Manual transition triggered", "⚠️ Transition already in progress"}));
    EXPECT_EQ(engine->deck(2).segmentGeneration, generation);
    EXPECT_TRUE(engine->isManualTransition());
}

TEST_F(TransitionTest, BasicCrossfadeHandsOverReportsAndAuditsThenTheNextTransitionIsAutomatic) {
    UserDefaults::standard().set("autoGainEnabled", true);
    auto a = makeTrack("a", sine(440, 12, kRate));
    auto b = makeTrack("b", sine(660, 12, kRate));
    b->setNormalizedGain(-6.0);
    a->setSmartBPM(120);
    b->setSmartBPM(126);
    a->setCamelotKey("8A");
    b->setCamelotKey("9A");
    startTwoDecks(a, b);
    std::vector<float> v = play(2.0);
    engine->triggerTransition();   // the user's
    ASSERT_TRUE(engine->isTransitioning());
    EXPECT_TRUE(engine->isTransitioning());
    const size_t fadeStart = v.size();
    const auto more = play(8.5);
    v.insert(v.end(), more.begin(), more.end());
    const size_t sec = size_t(kRate);

    // Before: only 440 Hz. Half-way: both near cos 45°. After: only 660 Hz at the incoming
    // track's corrected level.
    EXPECT_NEAR(toneLevel(v, 440, sec / 2, sec), 0.5, 0.02);
    EXPECT_LT(toneLevel(v, 660, sec / 2, sec), 0.005);
    const size_t mid = fadeStart + size_t(2.4 * kRate);
    EXPECT_NEAR(toneLevel(v, 440, mid, mid + sec / 5), 0.5 * 0.707, 0.05);
    EXPECT_NEAR(toneLevel(v, 660, mid, mid + sec / 5), 0.5 * 0.707 * 0.501, 0.05);
    const size_t after = fadeStart + size_t(6 * kRate);
    EXPECT_LT(toneLevel(v, 440, after, after + sec), 0.005);
    EXPECT_NEAR(toneLevel(v, 660, after, after + sec), 0.5 * 0.501, 0.02);

    EXPECT_FALSE(engine->isTransitioning());
    EXPECT_EQ(engine->activeDeckNumber(), 2);
    EXPECT_EQ(engine->currentTrack(), b);
    EXPECT_FALSE(engine->deck1Track());
    EXPECT_FALSE(engine->deck(1).isPlaying);
    EXPECT_FALSE(engine->isManualTransition());
    EXPECT_NEAR(engine->deck(2).mixer->outputVolume(), 0.501187f, 1e-5);
    EXPECT_TRUE(log.contains("✅ Transition complete! Active deck: 2"));
    // The fade matches no tempo: b played at its own tempo throughout (no sync toward a's 120 BPM,
    // no ramp back afterwards), so the audit finds it clean.
    EXPECT_FALSE(log.contains("🎚️ BPM Sync"));
    EXPECT_FALSE(log.contains("Post-transition ramp: Normal mode"));
    EXPECT_EQ(engine->deck(2).timePitch->rate(), 1.0f);
    EXPECT_TRUE(log.contains("✅ EQ TRACKER [E] 3s AUDIT — Deck 2 CLEAN"));
    ASSERT_TRUE(waitForBackend(1));
    QJsonObject tr = backend.events("transition_end")[0].value("data").toObject().value("transition").toObject();
    EXPECT_EQ(tr.value("strategy").toString(), "manual");
    EXPECT_NEAR(tr.value("duration_seconds").toDouble(), 5.0, 1e-6);
    // The event's own tempo difference and key verdict are fixed; the tracks carry the real ones.
    EXPECT_EQ(tr.value("bpm_diff"), QJsonValue(0.0));
    EXPECT_EQ(tr.value("key_compatible"), QJsonValue(true));
    EXPECT_EQ(tr.value("outgoing_track").toObject().value("title").toString(), "a");
    EXPECT_EQ(backend.events("transition_start").size(), 1);

    // The next track goes on deck 1; b is too short for its transition point, so the end-of-track
    // safety hands over, half a second before b's rendered end, as an automatic transition.
    auto c = makeTrack("c", sine(550, 12, kRate));
    c->setCamelotKey("2B");
    ASSERT_TRUE(load(c, 1, true));
    log.clear();
    double handOver = -1;
    for (int i = 0; i < 300 && handOver < 0; ++i) {
        play(0.05);
        if (engine->isTransitioning()) handOver = engine->deck(2).position;
    }
    // The position is b's own.
    EXPECT_TRUE(log.contains("🚨 END-OF-TRACK SAFETY: Position 11.5s reached duration 12.0s"));
    EXPECT_NEAR(handOver, 11.5, 0.12);
    play(6.0);
    EXPECT_EQ(engine->currentTrack(), c);
    ASSERT_TRUE(waitForBackend(2));
    tr = backend.events("transition_end")[1].value("data").toObject().value("transition").toObject();
    EXPECT_EQ(tr.value("strategy").toString(), "auto");
    EXPECT_EQ(tr.value("key_compatible"), QJsonValue(true));   // even for 2B after b's key

    // A deck left dirty shows in its audit.
    engine->deck(1).midEQ->setGain(-3.0f);
    log.clear();
    engine->postTransitionAudit(1);
    EXPECT_EQ(log.lines().mid(0, 2), QStringList({"🚨 EQ TRACKER [E] 3s AUDIT — DIRTY STATE on Deck 1!", "   Bass=0.0 Mid=-3.0 High=0.0"}));
}

TEST_F(TransitionTest, StopDuringATransitionSilencesBothDecksAndNothingStartsLater) {
    struct Case {
        const char* name;
        bool preloaded;         // the incoming track is on deck 2 already (else it loads from Up Next)
        double stopAfter;       // seconds into the transition
    };
    const Case cases[] = {{"during the fade", true, 2.0}, {"during the load", false, 0.0}};
    for (const Case& c : cases) {
        makeEngine();
        engine->setMixingIntensity(MixingIntensity::intelligentCrossfade);
        auto a = makeTrack("a", sine(440, 12, kRate));
        auto b = makeTrack("b", sine(660, 12, kRate));
        select(a);
        engine->setMasterVolume(1.0f);
        engine->setAutoTransitionEnabled(false);   // only the user's transition below
        engine->play();
        pumpEvents();
        if (c.preloaded) ASSERT_TRUE(load(b, 2, true));
        else engine->setUpcomingTracks({b});
        play(1.0);
        engine->triggerTransition();
        ASSERT_TRUE(engine->isTransitioning()) << c.name;
        if (c.stopAfter > 0) play(c.stopAfter);
        engine->stop();
        EXPECT_FALSE(engine->isTransitioning()) << c.name;
        // The load (if any) finishes; the fade's and the task's later steps never run.
        pumpUntil([&] { return engine->deck2Track() != nullptr; }, 5000);
        log.clear();
        const auto after = play(8.0);
        EXPECT_LT(rms(after), 1e-4) << c.name;
        EXPECT_FALSE(engine->deck(1).isPlaying) << c.name;
        EXPECT_FALSE(engine->deck(2).isPlaying) << c.name;
        EXPECT_EQ(engine->currentTrack(), a) << c.name;
        EXPECT_FALSE(log.contains("Transition complete")) << c.name;
        EXPECT_FALSE(log.contains("Starting")) << c.name;

        // The stopped deck's end afterwards starts nothing either.
        engine->deck1SegmentFinished(engine->deck(1).segmentGeneration);
        EXPECT_TRUE(log.contains("🛑 User stopped playback - no auto-transition")) << c.name;
        EXPECT_FALSE(log.contains("🔄 Manual transition triggered")) << c.name;
    }
}

TEST_F(TransitionTest, AnIncomingTrackWithoutAudioIsAbortedTheCurrentOnePlaysOnAndAnotherIsQueued) {
    auto a = makeTrack("a", sine(440, 12, kRate));
    auto missing = Track::make();
    missing->setTitle("missing");
    missing->setDuration(30);
    missing->setBookmarkData(QUrl::fromLocalFile(home.file("nowhere.wav")).toEncoded());
    auto c = makeTrack("c", sine(660, 12, kRate));
    engine->selection().allTracks = {a, missing, c};
    ASSERT_NO_FATAL_FAILURE(playWithQueueSettled(a));
    play(0.5);
    // The deck the queue filled is emptied again, so the transition has to load the queue head
    // itself rather than mix into what the queue loaded.
    engine->clearIdleDeck();
    // Whatever the queue held, the missing track is at its head now.
    engine->setUpcomingTracks({missing, c});
    engine->triggerTransition();
    pumpUntil([&] { return engine->selection().failedToLoadTracks.contains(missing->id()); }, 5000);
    const auto v = play(1.5);
    ASSERT_FALSE(engine->isTransitioning());
    EXPECT_TRUE(log.contains("❌ Transition aborted: missing has no audio file — the current track keeps playing"));
    EXPECT_NEAR(toneLevel(v, 440, v.size() / 3, v.size()), 0.5, 0.02);
    EXPECT_EQ(engine->currentTrack(), a);
    EXPECT_TRUE(engine->isPlaying());
    EXPECT_TRUE(engine->selection().failedToLoadTracks.contains(missing->id()));
    for (const auto& t : engine->upcomingTracks()) EXPECT_NE(t->id(), missing->id());
    EXPECT_FALSE(log.contains("Transition complete"));
    EXPECT_TRUE(backend.events("transition_end").isEmpty());
    // Another track comes onto the idle deck.
    EXPECT_TRUE(pumpUntil([&] { return engine->deck2Track() == c; }, 5000));
}

// The queue's load of another track onto the idle deck, under way together with the transition's
// load of its incoming track there, never lands on that deck: the transition judges the track it
// loaded (one without audio here, so it aborts for that reason) and the queue fills the deck only
// after the abort. Every load is let finish before the transition's settling pause ends, so a
// queue load that still lands always shows.
TEST_F(TransitionTest, AQueueLoadUnderWayNeverLandsOnTheDeckATransitionIsLoading) {
    struct Case {
        const char* name;
        bool queueLoadFirst;   // else the queue starts its load when the incoming track fails
    };
    const Case cases[] = {{"queue load started before the transition", true}, {"queue load started by the failed load", false}};
    for (const Case& k : cases) {
        makeEngine();
        engine->setMixingIntensity(MixingIntensity::intelligentCrossfade);
        log.clear();
        auto a = makeTrack("a", sine(440, 12, kRate));
        auto missing = Track::make();
        missing->setTitle("missing");
        missing->setDuration(30);
        missing->setBookmarkData(QUrl::fromLocalFile(home.file("nowhere.wav")).toEncoded());
        auto c = makeTrack("c", sine(660, 12, kRate));
        engine->selection().allTracks = {a, missing, c};
        ASSERT_NO_FATAL_FAILURE(playWithQueueSettled(a)) << k.name;
        engine->clearIdleDeck();
        log.clear();
        // No events run from here to the trigger: both loads are under way at once.
        if (k.queueLoadFirst) {
            engine->setUpcomingTracks({c});
            engine->autoQueueNextTrack(a);
            ASSERT_TRUE(log.contains("💿 Loading c to Deck 2")) << k.name;
        }
        engine->setUpcomingTracks({missing, c});
        engine->triggerTransition();
        ASSERT_TRUE(pumpUntil([&] { return engine->selection().failedToLoadTracks.contains(missing->id()); }, 5000)) << k.name;
        for (int i = 0; i < 3; ++i) {
            backgroundPool().waitForDone(5000);
            pumpEvents();
        }
        play(1.0);
        EXPECT_FALSE(engine->isTransitioning()) << k.name;
        EXPECT_TRUE(log.contains("❌ Transition aborted: missing has no audio file — the current track keeps playing")) << k.name;
        EXPECT_FALSE(log.contains("has no playable audio")) << k.name;
        EXPECT_EQ(engine->currentTrack(), a) << k.name;
        EXPECT_TRUE(engine->isPlaying()) << k.name;
        EXPECT_TRUE(pumpUntil([&] { return engine->deck2Track() == c; }, 5000)) << k.name;
        EXPECT_FALSE(log.contains("Transition complete")) << k.name;
    }
}

// A catalogue track still being analysed and decoded for the idle deck when a transition takes
// that deck (an automatic queue run in discovery mode, or a load chosen in the catalogue browser),
// or chosen for that deck during the fade, never lands there: the incoming track plays through the
// fade and after the hand-over. The item is not counted as a failed load. Every load is let
// finish before the fade starts, so a catalogue load that still lands always shows.
TEST_F(TransitionTest, ACatalogueLoadUnderWayNeverReplacesTheDeckATransitionTakes) {
    enum class Source { autoQueue, browser, browserDuringFade };
    struct Case {
        const char* name;
        Source source;
    };
    const Case cases[] = {{"automatic queue in discovery mode", Source::autoQueue},
                          {"chosen in the browser", Source::browser},
                          {"chosen in the browser during the fade", Source::browserDuringFade}};
    for (const Case& k : cases) {
        makeEngine();
        engine->setMixingIntensity(MixingIntensity::intelligentCrossfade);
        auto a = makeTrack("a", sine(440, 20, kRate));
        auto x = makeTrack("x", sine(770, 20, kRate));
        auto c = makeTrack("c", sine(660, 20, kRate));
        for (const auto& t : {a, x, c}) t->setSmartBPM(120);
        engine->selection().allTracks = {a, x, c};
        ASSERT_NO_FATAL_FAILURE(playWithQueueSettled(a)) << k.name;
        play(0.5);
        engine->clearIdleDeck();

        // Not analysed yet: its load analyses the whole file before it decodes it.
        const QUrl file = QUrl::fromLocalFile(home.file("d.wav"));
        writeWav(file.toLocalFile(), sine(550, 30, kRate), int(kRate));
        DiscoveryTrack item;
        item.id = "cat-d";
        item.title = "d";
        item.genre = "House";
        FakeCatalogue catalogue;
        catalogue.files = {{item.id, file}};
        const QUuid d = discoveryTrackId(item.id);
        const auto titleOf = [](const TrackPtr& t) { return t ? t->title().toStdString() : "nothing"; };
        const auto onDeck2 = [&] { return titleOf(engine->deck2Track()); };
        log.clear();
        // No events run from here to the trigger: the catalogue load is under way when it comes.
        engine->setUpcomingTracks({c});
        if (k.source == Source::autoQueue) {
            engine->startDiscovery({item}, &catalogue);
            engine->autoQueueNextTrack(a);
        } else if (k.source == Source::browser) {
            engine->loadDiscoveryTrack(makeDiscoveryTrack(item, file), file, 2);
        }
        if (k.source != Source::browserDuringFade) {
            ASSERT_TRUE(log.contains("🌐 Loading Discovery track: d to Deck 2")) << k.name;
        }
        engine->triggerTransition();
        ASSERT_TRUE(engine->isTransitioning()) << k.name;
        ASSERT_TRUE(pumpUntil([&] { return engine->deck2Track() == c; }, 20000)) << k.name;
        if (k.source == Source::browserDuringFade) {
            std::optional<bool> loaded;
            engine->loadDiscoveryTrack(makeDiscoveryTrack(item, file), file, 2, [&](bool ok) { loaded = ok; });
            EXPECT_EQ(loaded, false) << k.name;
        }
        for (int i = 0; i < 4; ++i) {
            backgroundPool().waitForDone(30000);
            pumpEvents();
        }
        EXPECT_EQ(onDeck2(), "c") << k.name;

        for (int i = 0; i < 100 && engine->isTransitioning(); ++i) {
            play(0.1);
            if (onDeck2() != "c") {
                ADD_FAILURE() << k.name << ": deck 2 holds " << onDeck2() << " at step " << i;
                break;
            }
        }
        EXPECT_FALSE(engine->isTransitioning()) << k.name;
        EXPECT_EQ(titleOf(engine->currentTrack()), "c") << k.name;
        EXPECT_EQ(engine->activeDeckNumber(), 2) << k.name;
        for (int i = 0; i < 4; ++i) {
            backgroundPool().waitForDone(30000);
            pumpEvents();
        }
        play(1.0);
        EXPECT_EQ(onDeck2(), "c") << k.name;
        EXPECT_TRUE(engine->deck(2).isPlaying) << k.name;
        EXPECT_TRUE(engine->isPlaying()) << k.name;
        EXPECT_FALSE(log.contains("🎯 Deck 2 cued at 0.0s (Discovery)")) << k.name;
        EXPECT_TRUE(log.contains("⏭️ Deck 2 is taken by a transition")) << k.name;
        EXPECT_FALSE(engine->selection().failedToLoadTracks.contains(d)) << k.name;
    }
}

// A Play Next made while a transition runs, or still on its way when one starts, never touches
// the incoming deck: that deck plays through the fade, the choice stays the next track, and once
// the hand-over is done the choice (the newest one) is loaded, exactly once, onto the deck the
// outgoing track left; the queue's own run after the hand-over respects it.
TEST_F(TransitionTest, APlayNextDuringATransitionLoadsOntoTheDeckLeftIdleByIt) {
    enum class When { duringFade, postedAtStart, loadingAtStart };
    struct Case {
        const char* name;
        When when;
        bool secondChoice;   // a later Play Next during the fade replaces the first
        bool skipped;        // the first choice is skipped during the fade: Up Next's head replaces it
    };
    const Case cases[] = {
        {"made during the fade", When::duringFade, false, false},
        {"its load not started when the transition starts", When::postedAtStart, false, false},
        {"its load under way when the transition starts", When::loadingAtStart, false, false},
        {"a later one during the fade wins", When::duringFade, true, false},
        {"a later one wins over one cut off by the start", When::postedAtStart, true, false},
        {"skipped during the fade", When::duringFade, false, true},
    };
    for (const Case& k : cases) {
        makeEngine();
        engine->setMixingIntensity(MixingIntensity::intelligentCrossfade);
        auto a = makeTrack("a", sine(440, 20, kRate));
        auto x = makeTrack("x", sine(660, 20, kRate));
        auto n1 = makeTrack("n1", sine(550, 20, kRate));
        auto n2 = makeTrack("n2", sine(330, 20, kRate));
        auto c = makeTrack("c", sine(770, 20, kRate));
        for (const auto& t : {a, x, n1, n2, c}) t->setSmartBPM(120);
        // Only x or c can fill deck 2 before the choices exist.
        engine->selection().allTracks = {a, x, c};
        ASSERT_NO_FATAL_FAILURE(playWithQueueSettled(a)) << k.name;
        ASSERT_TRUE(engine->deck2Track() == x || engine->deck2Track() == c) << k.name;
        engine->selection().allTracks = {a, x, n1, n2, c};
        play(0.5);
        log.clear();

        if (k.when != When::duringFade) {
            engine->queueNext(n1);
            if (k.when == When::loadingAtStart) {
                pumpEvents();   // the load task runs: deck 2 is emptied and n1 starts to decode
                ASSERT_TRUE(log.contains("💿 Loading n1 to Deck 2")) << k.name;
            }
        }
        engine->triggerTransition();
        ASSERT_TRUE(engine->isTransitioning()) << k.name;
        // A load of the incoming track lands, then the settling pause ends.
        ASSERT_TRUE(pumpUntil([&] { return engine->deck2Track() != nullptr; }, 5000)) << k.name;
        play(0.5);
        const TrackPtr incoming = engine->deck2Track();
        ASSERT_TRUE(incoming) << k.name;
        ASSERT_TRUE(engine->deck(2).isPlaying) << k.name;
        if (k.when == When::duringFade) engine->queueNext(n1);
        EXPECT_EQ(engine->nextTrack(), n1) << k.name;
        play(0.5);
        if (k.secondChoice) engine->queueNext(n2);
        if (k.skipped) engine->skipQueueTrack(n1);
        const TrackPtr chosen = k.secondChoice ? n2 : k.skipped ? engine->nextTrack() : n1;
        ASSERT_TRUE(chosen) << k.name;
        ASSERT_TRUE(chosen != n1 || !k.skipped) << k.name;
        EXPECT_EQ(engine->nextTrack(), chosen) << k.name;
        EXPECT_TRUE(log.contains("⏳ Deck 2 is taken by a transition — '" + chosen->title() + "' loads once it ends")) << k.name;

        // The incoming deck keeps its track and plays until the hand-over.
        for (int i = 0; i < 100 && engine->isTransitioning(); ++i) {
            play(0.1);
            ASSERT_EQ(engine->deck2Track(), incoming) << k.name << " at step " << i;
            ASSERT_TRUE(engine->deck(2).isPlaying) << k.name << " at step " << i;
            if (engine->isTransitioning()) {
                EXPECT_EQ(engine->nextTrack(), chosen) << k.name;
            }
        }
        ASSERT_FALSE(engine->isTransitioning()) << k.name;
        EXPECT_EQ(engine->currentTrack(), incoming) << k.name;
        EXPECT_EQ(engine->activeDeckNumber(), 2) << k.name;

        ASSERT_TRUE(pumpUntil([&] { return engine->deck1Track() != nullptr && !engine->nextTrackOnItsWay(); }, 5000)) << k.name;
        for (int i = 0; i < 3; ++i) {
            backgroundPool().waitForDone(5000);
            pumpEvents();
        }
        play(1.0);   // the hand-over's queue generation and its auto-queue run have come and gone
        EXPECT_EQ(engine->deck1Track(), chosen) << k.name;
        EXPECT_EQ(engine->nextTrack(), chosen) << k.name;
        EXPECT_EQ(engine->deck2Track(), incoming) << k.name;
        EXPECT_TRUE(engine->deck(2).isPlaying) << k.name;
        EXPECT_EQ(log.count("💿 Loading " + chosen->title() + " to Deck 1"), 1) << k.name;
        if (k.when != When::loadingAtStart) {
            EXPECT_FALSE(log.contains("💿 Loading " + chosen->title() + " to Deck 2")) << k.name;
        }
        if (k.secondChoice || k.skipped) {
            EXPECT_FALSE(log.contains("💿 Loading n1")) << k.name;
        }
        EXPECT_FALSE(log.contains("🎯 Auto-queuing")) << k.name;
        EXPECT_TRUE(log.contains("✅ Auto-queue skipped: User manually queued '" + chosen->title() + "'")) << k.name;
    }
}

// A transition that ends without a hand-over (a stop, or an incoming track without audio) gives
// the deck back: a Play Next that waited for it loads there, once, and the queue respects it.
TEST_F(TransitionTest, APlayNextWaitingForATransitionThatEndsWithoutAHandOverLoadsOntoTheIdleDeck) {
    struct Case {
        const char* name;
        bool stop;   // else the incoming track has no audio and the transition aborts
    };
    const Case cases[] = {{"stopped during the fade", true}, {"aborted for a missing file", false}};
    for (const Case& k : cases) {
        makeEngine();
        engine->setMixingIntensity(MixingIntensity::intelligentCrossfade);
        auto a = makeTrack("a", sine(440, 20, kRate));
        auto x = makeTrack("x", sine(660, 20, kRate));
        auto n1 = makeTrack("n1", sine(550, 20, kRate));
        auto c = makeTrack("c", sine(770, 20, kRate));
        auto missing = Track::make();
        missing->setTitle("missing");
        missing->setDuration(30);
        missing->setBookmarkData(QUrl::fromLocalFile(home.file("nowhere.wav")).toEncoded());
        engine->selection().allTracks = {a, x, c};
        ASSERT_NO_FATAL_FAILURE(playWithQueueSettled(a)) << k.name;
        engine->selection().allTracks = {a, x, n1, c};
        play(0.5);
        if (!k.stop) {
            engine->clearIdleDeck();
            engine->setUpcomingTracks({missing, x});
        }
        log.clear();
        engine->triggerTransition();
        ASSERT_TRUE(engine->isTransitioning()) << k.name;
        engine->queueNext(n1);
        if (k.stop) {
            const TrackPtr incoming = engine->deck2Track();
            play(1.0);
            // Until the stop the incoming deck is the transition's.
            ASSERT_EQ(engine->deck2Track(), incoming) << k.name;
            ASSERT_TRUE(engine->deck(2).isPlaying) << k.name;
            engine->stop();
        } else {
            ASSERT_TRUE(pumpUntil([&] { return engine->selection().failedToLoadTracks.contains(missing->id()); }, 5000)) << k.name;
            play(0.5);
            ASSERT_TRUE(log.contains("❌ Transition aborted: missing has no audio file")) << k.name;
        }
        ASSERT_FALSE(engine->isTransitioning()) << k.name;
        EXPECT_TRUE(pumpUntil([&] { return engine->deck2Track() == n1 && !engine->selection().pendingLoads[1].serial; }, 5000)) << k.name;
        for (int i = 0; i < 3; ++i) {
            backgroundPool().waitForDone(5000);
            pumpEvents();
        }
        EXPECT_EQ(engine->activeDeckNumber(), 1) << k.name;
        EXPECT_EQ(engine->currentTrack(), a) << k.name;
        EXPECT_EQ(engine->deck2Track(), n1) << k.name;
        EXPECT_EQ(engine->nextTrack(), n1) << k.name;
        EXPECT_EQ(log.count("💿 Loading n1 to Deck 2"), 1) << k.name;
        EXPECT_FALSE(log.contains("🎯 Auto-queuing")) << k.name;
    }
}

TEST_F(TransitionTest, AnEngineDestroyedMidTransitionGetsNoLaterCallback) {
    struct Case {
        const char* name;
        bool preloaded;
        double destroyAfter;   // seconds of render after the trigger
    };
    // During the load and its settling pause, during the fade, within the audit's three seconds.
    const Case cases[] = {{"load", false, 0.0}, {"pause", false, 0.05}, {"fade", true, 2.0}, {"audit", true, 6.0}};
    for (const Case& c : cases) {
        makeEngine();
        engine->setMixingIntensity(MixingIntensity::intelligentCrossfade);
        auto a = makeTrack("a", sine(440, 12, kRate));
        auto b = makeTrack("b", sine(660, 12, kRate));
        select(a);
        engine->setAutoTransitionEnabled(false);
        engine->play();
        pumpEvents();
        if (c.preloaded) ASSERT_TRUE(load(b, 2, true));
        else engine->setUpcomingTracks({b});
        engine->triggerTransition();
        if (c.destroyAfter > 0) {
            if (!c.preloaded) pumpUntil([&] { return engine->deck2Track() != nullptr; }, 5000);
            play(c.destroyAfter);
        }
        engine.reset();
        // Whatever was pending (load completion, pause, steps, audit) finds no engine.
        clock.advance(10.0);
        pumpEvents();
        backgroundPool().waitForDone(5000);
        pumpEvents();
        SUCCEED() << c.name;
    }
}

TEST_F(TransitionTest, DjMixStartsAtItsMinimumPlayTimeAndModeChangesRecomputeThePoint) {
    engine->setMixingIntensity(MixingIntensity::djMix);
    auto a = makeTrack("a", sine(440, 40, kRate));
    auto b = makeTrack("b", sine(660, 40, kRate));
    startTwoDecks(a, b);
    engine->setTransitionSpeed(TransitionTiming::quickMix);
    EXPECT_TRUE(log.contains("⏱️ Transition speed set to: quickMix"));
    play(1.0);
    // The point is computed once, on the first tick with the next track loaded.
    const QStringList finals = log.lines().filter("   Final point (min ");
    ASSERT_EQ(finals.size(), 1);
    const double point = finals[0].section(": ", 1).chopped(1).toDouble();
    EXPECT_GE(point, 16.0);   // at least 40 % of the 40 s track
    // Changing the mode re-arms it: computed again on the next tick.
    engine->setMixingIntensity(MixingIntensity::djMix);
    play(0.2);
    EXPECT_EQ(log.lines().filter("   Final point (min ").size(), 2);
    double startedAt = -1;
    for (int i = 0; i < 800 && startedAt < 0; ++i) {
        play(0.05);
        if (engine->isTransitioning()) startedAt = engine->deck(1).position;
    }
    EXPECT_TRUE(log.contains(QStringLiteral("✅ Minimum time reached (%1s)").arg(point, 0, 'f', 1)));
    EXPECT_GE(startedAt, point);
    EXPECT_LT(startedAt, point + 0.15);
    EXPECT_FALSE(engine->isManualTransition());
    playUntilCurrent(b, 40.0);
    EXPECT_EQ(engine->currentTrack(), b);
}

TEST_F(EngineTest, PreScanScoreFollowsTheVocalsAroundTheMoment) {
    struct Case {
        const char* timeline;   // one level per second
        double at, expected;
    };
    const Case cases[] = {
        {nullptr, 10, 0.5},                                   // nothing known
        {"[1,1,1,1,1,1,1,1,1,1,1,1,1,1,1,1,1,1,1,1]", 10, 0.3},  // full vocals: 0.5 + 0 − 0.2
        {"[0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0]", 10, 0.8},  // none
        {"[0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,1]", 1e9, 0.8 - 0.3 / 5},   // the end's window: 4 zeros and a one
        {"[1,1,1]", NAN, 0.3},                                // a non-finite time reads the first window
    };
    for (const Case& c : cases) {
        auto t = Track::make();
        t->setDuration(20);
        if (c.timeline) t->setVocalTimelineData(QByteArray(c.timeline));
        EXPECT_NEAR(engine->preScanScore(*t, c.at), c.expected, 1e-9) << (c.timeline ? c.timeline : "none");
    }
}

TEST_F(TransitionTest, DjMixPlansLengthStrategyAndEntryAndTheCrossfadeStartsThere) {
    engine->setMixingIntensity(MixingIntensity::djMix);
    auto a = makeTrack("a", sine(440, 40, kRate));
    auto b = makeTrack("b", sine(660, 40, kRate));
    for (const TrackPtr& t : {a, b}) t->setSmartBPM(120);
    startTwoDecks(a, b);
    // Whatever the track's own analysis finds, the cache then holds one peak 6 s in.
    pumpUntil([&] { return log.contains("✅ Cached intelligent cue points for: b"); }, 20000);
    OptimalCuePoints cues;
    cues.peakEnergyPoint = 6;
    const QString key = b->id().toString(QUuid::WithoutBraces).toUpper();
    NotificationCenter::defaultCenter().post("intelligentCuePointsReady", nullptr,
                                             {{"trackId", key}, {"trackTitle", "b"}, {"cuePoints", QVariant::fromValue(cues)}});
    pumpEvents();
    log.clear();
    engine->triggerTransition(true);
    pumpEvents();
    ASSERT_TRUE(engine->transitionPlan());
    // The energy-matched cue, then moved onto a phrase line of the incoming track.
    EXPECT_TRUE(log.contains("🎯 DynCue: ✅ Switching from 0.0s → 6.0s [peak]"));
    const double entry = engine->transitionPlan()->entry;
    EXPECT_TRUE(log.contains(QStringLiteral("🎯 Deck 2 re-cued at %1s (energy-matched, phrase-aligned)").arg(entry, 0, 'f', 1)));
    EXPECT_EQ(engine->deck(2).position, entry);
    EXPECT_EQ(log.lines().filter("🎯 Transition: ").size(), 1);
    EXPECT_EQ(log.lines().filter("   🎛️ → ").size(), 1);
    EXPECT_TRUE(log.contains("🎛️ DJ Mix plan: "));
    playUntilCurrent(b, 40.0);
    EXPECT_EQ(engine->currentTrack(), b);
    EXPECT_GT(engine->deck(2).position, 10.0);
}

TEST_F(TransitionTest, EveryTransitionStartAndTrackChangeForgetsDropWaits) {
    auto a = makeTrack("a", sine(440, 20, kRate));
    auto b = makeTrack("b", sine(660, 20, kRate));
    startTwoDecks(a, b);
    auto stale = [&] {
        planning::TimingState& s = engine->timingState();
        s.dropsWaitedFor = 2;
        s.isTrackingDrop = true;
        s.lastDropDetectedTime = 30;
        s.lastDropEndTime = 50;
        s.gracePeriodActive = true;
        s.isEmergencyTransition = true;
        s.vocalWaitStartTime = 12;
    };
    auto expectFresh = [&](const char* what) {
        const planning::TimingState& s = engine->timingState();
        EXPECT_EQ(s.dropsWaitedFor, 0) << what;
        EXPECT_FALSE(s.isTrackingDrop) << what;
        EXPECT_EQ(s.lastDropEndTime, 0) << what;
        EXPECT_FALSE(s.gracePeriodActive) << what;
        EXPECT_FALSE(s.isEmergencyTransition) << what;
        EXPECT_FALSE(s.vocalWaitStartTime) << what;
    };
    stale();
    engine->setCurrentTrack(a);
    expectFresh("a change of the current track");
    stale();
    engine->triggerTransition(true);   // a skip, not the timing decision
    expectFresh("a manual transition start");
}

TEST_F(TransitionTest, DjMixWithoutTempoGridOrCuePointsFallsBackAndSaysSo) {
    engine->setMixingIntensity(MixingIntensity::djMix);
    auto a = makeTrack("a", sine(440, 20, kRate));
    auto b = makeTrack("b", sine(660, 20, kRate));
    b->setSmartBPM(std::nan(""));
    startTwoDecks(a, b);
    log.clear();
    engine->triggerTransition(true);
    // The plan is made once the incoming analysis is in (or after two seconds without it).
    for (int i = 0; i < 40 && !engine->transitionPlan(); ++i) play(0.1);
    EXPECT_TRUE(log.contains("⚠️ No usable tempo for a — planning with 120 BPM bars and no tempo rules"));
    EXPECT_TRUE(log.contains("⚠️ No usable tempo for b — planning with 120 BPM bars and no tempo rules"));
    EXPECT_TRUE(log.contains(" bars at 120 BPM = "));
    EXPECT_EQ(log.lines().filter("   🎛️ → ").size(), 1);
    ASSERT_TRUE(engine->transitionPlan());
    playUntilCurrent(b, 40.0);
    // Without a tempo there is no beat to phase the incoming deck on: it starts where it is cued.
    EXPECT_EQ(log.lines().filter("⚠️ Phase alignment skipped: no usable tempo (").size(), 1);
    EXPECT_EQ(engine->currentTrack(), b);
}

} // namespace
