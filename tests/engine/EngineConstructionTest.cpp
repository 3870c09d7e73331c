// A new engine: its published defaults, the construction log, its components, a silent deck 2,
// and a destructor that leaves nothing running.
#include "EngineFixture.h"

#include "platform/NotificationCenter.h"
#include "platform/Paths.h"
#include "platform/UserDefaults.h"
#include "support/VoicePeer.h"

#include <QDir>

using namespace ryvo;
using namespace ryvo::test;

namespace {

TEST_F(EngineTest, NewEngineHasItsInitialStateAndLogsItsConstructionInOrder) {
    EXPECT_FLOAT_EQ(engine->masterVolume(), 0.75f);
    // Expected as exactly -2.5. Converting the volume of 0.75 to decibels gives about -2.499,
    // which this comparison would reject.
    EXPECT_FLOAT_EQ(engine->masterGainDB(), -2.5f);
    EXPECT_DOUBLE_EQ(engine->filterAmount(), 0.5);
    EXPECT_EQ(engine->activeDeckNumber(), 1);
    EXPECT_EQ(engine->mixingMode(), MixingMode::allPlaylists);
    EXPECT_EQ(engine->transitionTiming(), TransitionTiming::extended);
    EXPECT_EQ(engine->mixingIntensity(), MixingIntensity::djMix);
    EXPECT_TRUE(engine->autoTransitionEnabled());
    EXPECT_TRUE(engine->vocalDetectionEnabled());
    EXPECT_FALSE(engine->isPlaying());
    EXPECT_FALSE(engine->currentTrack());
    EXPECT_TRUE(engine->isAudioRunning());
    EXPECT_FLOAT_EQ(engine->mainMixerNode().outputVolume(), 0.75f);
    EXPECT_FLOAT_EQ(engine->deck(1).mixer->outputVolume(), 1.0f);
    // Deck 1 starts with its fader open and deck 2 with its fader closed, which matches deck 1
    // being the active one.
    EXPECT_FLOAT_EQ(engine->deck(2).mixer->outputVolume(), 0.0f);
    EXPECT_TRUE(engine->deck(1).filterEQ->bypass());
    EXPECT_TRUE(engine->transitionDSP().isInstalled);
    // Under the test runner the watch server takes a free loopback port instead of 8765, so test
    // processes running side by side do not collide.
    EXPECT_GT(RyvoWatchServer::shared().port(), 0);
    EXPECT_TRUE(RyvoWatchServer::shared().isRunning());

    // These are beginnings of lines, in the order they must appear; the rest of each line is free.
    const QStringList expected = {
        "🎛️ TransitionDSP: FX nodes created and attached",
        "✅ Professional DJ engine initialized",
        "🔍 CrossfadeMonitor: Permanent taps installed on both decks",
        "🎤 VOCAL DETECTION: ENABLED",
        "   ⏱️ Vocal wait timeout scales with track vocal coverage",
        "💾 No cache file found - starting fresh",
        "🎚️ Master volume control and level monitoring initialized",
    };
    int at = 0;
    // Moves on only when a line matches the message now awaited, so other lines may come in
    // between but a swapped pair fails. The size check keeps expected from being read past its end
    // after the last match. On failure, at is the index of the first message not found: 3 means
    // the vocal detection line.
    for (const QString& line : log.lines())
        if (at < expected.size() && line.startsWith(expected[at])) ++at;
    EXPECT_EQ(at, expected.size()) << log.lines().join('\n').toStdString();

    // The analysis tap follows 0.1 s later; a second installation replaces the first.
    clock.advance(0.1);
    EXPECT_TRUE(log.contains("✅ iOS Ryvo real-time analysis tap installed successfully"));
    engine->startRealTimeAnalysis();
    // The tap was already installed by the timer, so a count of 2 here would mean the analysis
    // gets the audio twice.
    EXPECT_EQ(engine->outputMixer().tap().readerCount(), 1);
}

// The default of 8766 differs from the watch server's 8765. Each check creates a new client, so
// the test shows only that a stored setting counts for clients created after it.
TEST_F(EngineTest, StemEngineClientUsesItsOwnPortSetting) {
    EXPECT_EQ(DorluneStemClient().port(), 8766);
    home.defaults().set("stemEnginePort", 9001);
    EXPECT_EQ(DorluneStemClient().port(), 9001);
}

TEST_F(EngineTest, CuePointCacheLoadsAValidFileAndSurvivesACorruptOne) {
    // The text of a cache file, part of the message it must cause, and the number of entries left
    // in memory. For the corrupt file the fragment stops after the colon, because the error text
    // that follows is not fixed.
    struct Case {
        QByteArray content;
        QString logFragment;
        int entries;
    };
    const Case cases[] = {
        {R"({"A":{"entryPoint":1.5,"exitPoint":90,"peakEnergyPoint":60,"breakdownPoint":40,"buildupPoints":[],"dropPoints":[],"lastAnalyzed":"2026-01-02T03:04:05Z"},)"
         R"("B":{"entryPoint":2,"exitPoint":90,"peakEnergyPoint":60,"breakdownPoint":40,"buildupPoints":[10],"dropPoints":[],"lastAnalyzed":"2026-01-02T03:04:05Z"}})",
         "💾 CACHE LOADED: 2 tracks restored from disk", 2},
        {"{not json", "⚠️ Failed to load cache: ", 0},
    };
    for (const Case& c : cases) {
        // The folder has to exist before the file can be opened for writing; mkpath also succeeds
        // when it is already there.
        QDir().mkpath(paths::productFolder());
        QFile f(QDir(paths::productFolder()).filePath("cue_points_cache.json"));
        // WriteOnly empties an existing file, so the corrupt text fully replaces the valid cache
        // of the case before.
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(c.content);
        f.close();
        // Removes messages from earlier engines, so only the one created next can satisfy the
        // check.
        log.clear();
        // The file must be written and closed by now, because the new engine loads it.
        makeEngine();
        engine->waitForCuePointsCacheSaves();   // the file is read in the background
        EXPECT_TRUE(log.contains(c.logFragment)) << c.content.toStdString();
        EXPECT_EQ(engine->intelligentCuePointsCache().size(), c.entries);
    }
}

TEST_F(EngineTest, DeckTwoIsSilentAfterConstructionEvenWithAudioScheduled) {
    auto t = makeTrack("two", sine(440, 2.0, kRate));
    ASSERT_TRUE(load(t, 2));
    engine->deck(2).node->play();   // scheduled and playing, but its fader is down
    const auto v = render(1.0);
    // Exactly zero, not merely quiet: a closed fader multiplies every sample by 0, so any leak
    // from the deck would show.
    EXPECT_EQ(rms(v), 0.0);
    // Loading onto the inactive deck makes the track the next one, although it cannot be heard.
    EXPECT_EQ(engine->nextTrack(), t);
}

TEST_F(EngineTest, CurrentTrackChangesAreReportedAndLoggedToTheSession) {
    auto& session = SessionAnalyzer::shared();
    // The analyzer is shared by the whole process, so tracks left by another test would spoil the
    // counts below.
    session.activeTracks.clear();
    auto t = Track::make();
    t->setTitle("Song");
    t->setGenre("Techno");
    t->setBpm(124);
    // The reports as the voice backend receives them.
    VoicePeer backend;
    // Set before the engine is created, so that the new engine's bridge connects to this backend.
    UserDefaults::standard().set("wemboURL", backend.url());
    makeEngine();
    ASSERT_TRUE(waitForVoiceBackend());
    // Runs the event loop until the bridge has no request outstanding, and gives false if that
    // takes longer than five seconds.
    const auto delivered = [&] { return pumpUntil([&] { return engine->wemboBridge().pendingRequests() == 0; }, 5000); };
    ASSERT_TRUE(delivered());
    // Counted after the first wait, so reports from the engine's start are in the baseline and the
    // track change must add exactly one.
    const qsizetype before = backend.events().size();
    engine->setCurrentTrack(t);
    EXPECT_TRUE(log.contains("🎵 iOS Ryvo: Current track updated - Genre: Techno"));
    EXPECT_EQ(RealTimeAudioAnalyzer::shared().currentGenre, "Techno");
    ASSERT_TRUE(delivered());
    // An assertion, because last() on an empty list is not allowed.
    ASSERT_EQ(backend.events().size(), before + 1);
    EXPECT_EQ(backend.events().last()["event_type"].toString(), "now_playing");
    EXPECT_TRUE(session.activeTracks.isEmpty());   // no session running

    session.activeSessionId = "s1";
    // The same track again: with a session id set, it is recorded although it was already current.
    engine->setCurrentTrack(t);
    ASSERT_EQ(session.activeTracks.size(), 1);
    EXPECT_EQ(session.activeTracks[0].bpm, 124);
    // Clearing the track adds no entry to the session and leaves the analyzer's genre as it was.
    engine->setCurrentTrack(nullptr);   // none: nothing reported
    EXPECT_EQ(session.activeTracks.size(), 1);
    EXPECT_EQ(RealTimeAudioAnalyzer::shared().currentGenre, "Techno");
    // Puts the shared analyzer back to having no session, since it outlives this test.
    session.activeSessionId.reset();
    session.activeTracks.clear();
}

// Uses no fixture, because the test must decide itself when the engine is destroyed. The home
// folder, clock and log are declared first and so outlive it.
TEST(EngineLifetime, DestructionStopsTheOutputTimersAndObservers) {
    TempHome home;
    ManualClock clock;
    ManualClock::Scope scope(clock);
    LogCapture log;
    auto& center = NotificationCenter::defaultCenter();
    // Baselines rather than zero, since the default center is shared and may already have
    // observers.
    const int observersBefore = center.observerCount("RyvoModeDidChange");
    const int timersBefore = clock.pendingTimers();
    {
        auto out = std::make_unique<audio::NullOutput>(44100, 256);
        // Taken before the move, after which out is empty. The object now belongs to the engine,
        // so raw is used only inside this block.
        auto* raw = out.get();
        DJEngine engine(std::move(out));
        EXPECT_TRUE(raw->isRunning());
        EXPECT_EQ(center.observerCount("RyvoModeDidChange"), observersBefore + 1);
        // Makes sure that at least one timer is pending when the engine goes, otherwise the timer
        // check at the end would prove little.
        engine.startPositionTimer();
        EXPECT_GT(clock.pendingTimers(), timersBefore);
    }
    EXPECT_EQ(center.observerCount("RyvoModeDidChange"), observersBefore);
    clock.advance(1.0);   // timers of the engine would crash here if they had survived
    EXPECT_EQ(clock.pendingTimers(), timersBefore);
}

} // namespace
