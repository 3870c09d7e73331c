// Heart-rate forced transitions on an engine rendering offline under the test clock: a scripted
// stream of target readings, the forced transition's load and everything that can call it off,
// and the follow-up a finished transition leaves behind.
#include "engine/EngineFixture.h"

#include "engine/biometrics/ForcedTransition.h"
#include "library/FeatureFlags.h"

#include <limits>

using namespace ryvo;
using namespace ryvo::test;

namespace {

constexpr double kNoValue = std::numeric_limits<double>::quiet_NaN();
constexpr double kBlock = 0.25;   // exact in binary, so the clock lands on the script's times

class BiometricEngineTest : public EngineTest {
protected:
    TrackPtr slow, fast, far;
    int seen = 0;   // log lines already looked at

    void SetUp() override {
        EngineTest::SetUp();
        FeatureFlags::shared().setRyvoMode(RyvoMode::hartu);
        engine->setMixingIntensity(MixingIntensity::intelligentCrossfade);
        engine->setAutoTransitionEnabled(false);
    }
    // Loading analyses each track, so every test makes them only as long as its story needs.
    void makeTracks(double slowSeconds, double fastSeconds) {
        slow = track("Slow", 120, slowSeconds);
        fast = track("Fast", 150, fastSeconds);
        far = track("Far", 175, 20);
        engine->setAllTracks({slow, fast, far});
    }
    void TearDown() override {
        FeatureFlags::shared().setRyvoMode(RyvoMode::pro);
        if (HasFailure()) std::cerr << log.lines().join('\n').toStdString() << std::endl;
        EngineTest::TearDown();
    }

    // A quiet tone at the output rate: nothing to resample when it loads.
    TrackPtr track(const QString& title, double bpm, double seconds) {
        const QString path = home.file(title + ".wav");
        writeWav(path, sine(220, seconds, kRate, 0.1), int(kRate));
        auto t = Track::make();
        t->setTitle(title);
        t->setGenre("House");
        t->setDuration(seconds);
        t->setSmartBPM(bpm);
        t->setBookmarkData(QUrl::fromLocalFile(path).toEncoded());
        return t;
    }
    void playSlowWith(const TrackPtr& onIdleDeck) { playWith(slow, onIdleDeck); }
    void playWith(const TrackPtr& current, const TrackPtr& onIdleDeck) {
        select(current);
        if (onIdleDeck) {
            ASSERT_TRUE(load(onIdleDeck, 2));
        }
        engine->play();
        pumpEvents();
        seen = log.lines().size();
    }
    // Renders and moves the clock together until `t` seconds after the test began.
    void runUntil(double t) {
        std::vector<float> v;
        while (clock.now() < t - 1e-9) {
            const double step = std::min(kBlock, t - clock.now());
            v.clear();
            out->renderInto(v, int64_t(std::llround(step * kRate)));
            clock.advance(step);
            engine->pumpAudioEvents();
            pumpEvents();
        }
    }
    void reading(double bpm) { engine->handleRemoteCommand("set_bpm", {{"target_bpm", bpm}}); }
    QStringList newLines() {
        const QStringList all = log.lines();
        const QStringList fresh = all.mid(seen);
        seen = all.size();
        return fresh;
    }
    int forced() const { return log.count("💓⏱️ FORCING BIOMETRIC TRANSITION"); }
    // A target that has held at `bpm` for 18 s, as readings every 6 s would leave it.
    void steadyTarget(int bpm) {
        const double start = clock.now();
        for (double t : {0.0, 6.0, 12.0, 18.0}) {
            clock.advance(start + t - clock.now());
            ASSERT_TRUE(engine->recordBiometricBPM(bpm));
        }
        engine->setBiometricTargetBPM(bpm);
    }
    bool queued(const TrackPtr& t) const { return DJEngine::firstIndexOfTrack(engine->upcomingTracks(), t).has_value(); }

    // A script of target readings as "set_bpm" delivers them. Each row runs the clock to its time,
    // gives its reading (if any) and expects its lines among those logged since the row before,
    // and the number of forced transitions so far; a refused reading never enters the history.
    struct Row {
        double at;
        double bpm;   // 0: no reading
        QStringList expected;
        int forced;
    };
    void runScript(const std::vector<Row>& script) {
        for (const Row& step : script) {
            runUntil(step.at);
            const int history = engine->biometricBPMHistory().size();
            if (step.bpm != 0) reading(step.bpm);
            const QStringList lines = newLines();
            for (const QString& line : step.expected) EXPECT_TRUE(lines.contains(line)) << step.at << ": " << line.toStdString();
            if (step.bpm != 0 && !biometrics::isAcceptableReading(step.bpm)) {
                EXPECT_EQ(engine->biometricBPMHistory().size(), history) << step.at;
            }
            EXPECT_EQ(forced(), step.forced) << step.at;
        }
    }
};

} // namespace

// Slow (120 BPM) plays with Fast (150 BPM) waiting on the idle deck while the runner speeds up.
TEST_F(BiometricEngineTest, AReadingScriptForcesATransitionExactlyWhenTheRulesAllowOne) {
    makeTracks(120, 140);
    playSlowWith(fast);
    const double none = 0;
    runScript({
        // A young track is never cut short, however far the target.
        {0, 130, {"💓⏱️ Biometric forced transition skipped — track only played 0s (minimum 60s)"}, 0},
        {32.5, 140, {"💓⏱️ Biometric forced transition skipped — track only played 32s (minimum 60s)"}, 0},
        // Broken readings are refused and never reach the history.
        {35, kNoValue, {"💓 Biometric BPM nan refused — outside 30–250 BPM"}, 0},
        {35, 400, {"💓 Biometric BPM 400 refused — outside 30–250 BPM"}, 0},
        {35, 20, {"💓 Biometric BPM 20 refused — outside 30–250 BPM"}, 0},
        // The runner speeds up: noisy readings around 150. Rising, the target is not steady yet.
        {60, 148, {"💓⏱️ Biometric forced transition skipped — target BPM not stable yet (needs 20s of consistent readings)"}, 0},
        {65, 153, {"💓⏱️ Biometric forced transition skipped — target BPM not stable yet (needs 20s of consistent readings)"}, 0},
        {70, 149, {"💓 Smoothed target unchanged at 149 BPM — no action needed"}, 0},
        // Steady for 15 s: scheduled; every later change of the smoothed target starts the 12 s again.
        {75, 152, {"💓⏱️ Significant BPM shift (30 BPM, smoothed) — scheduling forced transition in 12s"}, 0},
        {80, 150, {"💓 Smoothed target unchanged at 150 BPM — no action needed"}, 0},
        {85, 151,
         {"💓⏱️ Biometric forced transition cancelled (superseded)",
          "💓⏱️ Significant BPM shift (31 BPM, smoothed) — scheduling forced transition in 12s"},
         0},
        {90, 150, {"💓 Smoothed target unchanged at 151 BPM — no action needed"}, 0},
        {95, 150,
         {"💓⏱️ Biometric forced transition cancelled (superseded)",
          "💓⏱️ Significant BPM shift (30 BPM, smoothed) — scheduling forced transition in 12s"},
         0},
        {100, 150, {}, 0},
        {105, 150, {}, 0},
        {106.75, none, {}, 0},
        {107, none,
         {"💓⏱️ Deck 2 already has 'Fast' (150 BPM) — close to target 150, using it",
          "💓⏱️ FORCING BIOMETRIC TRANSITION: 'Slow' → 'Fast' (150 BPM toward target 150)"},
         1},
        {113, none, {"✅ Transition complete! Active deck: 2", "   Now playing: Fast"}, 1},
        // Faster again right after: the new track is protected by the cooldown.
        {115, 170, {}, 1},
        {120, 170, {"💓⏱️ Biometric forced transition skipped — cooldown active (107s remaining of 120s)"}, 1},
        {125, 170, {"💓⏱️ Biometric forced transition skipped — cooldown active (102s remaining of 120s)"}, 1},
        {130, 170, {"💓⏱️ Biometric forced transition skipped — cooldown active (97s remaining of 120s)"}, 1},
        {140, 170, {"💓⏱️ Biometric forced transition skipped — cooldown active (87s remaining of 120s)"}, 1},
        {150, 170, {"💓⏱️ Biometric forced transition skipped — cooldown active (77s remaining of 120s)"}, 1},
        {165, 170, {"💓⏱️ Biometric forced transition skipped — cooldown active (62s remaining of 120s)"}, 1},
        {185, 170, {"💓 Smoothed target unchanged at 170 BPM — no action needed"}, 1},
        {205, 170, {}, 1},
        {215, 170, {}, 1},
        {225, 170, {}, 1},
        // Past the cooldown a change schedules again; then a strap slips (a reading of 80) and the
        // target falls back within 5 BPM of the music: the pending transition finds nothing to do.
        {230, 175, {"💓⏱️ Significant BPM shift (22 BPM, smoothed) — scheduling forced transition in 12s"}, 1},
        {235, 80, {}, 1},
        {242, none,
         {"💓⏱️ Biometric forced transition blocked after delay — current 150 BPM within ±5 of target 146 — TimePitch can handle"},
         1},
    });
    ASSERT_TRUE(engine->biometrics().lastForcedTransitionTime);
    EXPECT_EQ(*engine->biometrics().lastForcedTransitionTime, QDateTime(QDate(2026, 1, 1), QTime(12, 1, 47), Qt::UTC));
    EXPECT_EQ(engine->currentTrack(), fast);
}

// Fast (150 BPM) plays with Slow (120 BPM) waiting on the idle deck while the runner slows down:
// the smoothed target trails the falling readings, infinite readings are refused, and the
// transition is forced 12 s after the last change of a target that has held within 7 BPM for 15 s.
TEST_F(BiometricEngineTest, AFallingScriptForcesTheSlowerTrackOnceTheTargetHolds) {
    makeTracks(20, 130);
    playWith(fast, slow);
    const double none = 0, inf = std::numeric_limits<double>::infinity();
    const QString notStable = "💓⏱️ Biometric forced transition skipped — target BPM not stable yet (needs 20s of consistent readings)";
    const QString superseded = "💓⏱️ Biometric forced transition cancelled (superseded)";
    runScript({
        {0, 150, {"💓 Biometric BPM raw=150, smoothed=150 (zone: ?, history: 1 readings)"}, 0},
        {30, 151, {}, 0},
        {60, 148, {"💓 Biometric BPM raw=148, smoothed=149 (zone: ?, history: 2 readings)"}, 0},
        // Falling: the target moves on with every reading, so it is not steady yet.
        {65, 140, {"💓 Biometric BPM raw=140, smoothed=145 (zone: ?, history: 3 readings)"}, 0},
        {70, 132, {notStable}, 0},
        {75, inf, {"💓 Biometric BPM inf refused — outside 30–250 BPM"}, 0},
        {75, -inf, {"💓 Biometric BPM -inf refused — outside 30–250 BPM"}, 0},
        {80, 124, {"💓 Biometric BPM raw=124, smoothed=134 (zone: ?, history: 4 readings)", notStable}, 0},
        {85, 121, {notStable}, 0},
        {90, 119, {notStable}, 0},
        // Noisy around 120 from 80 s on: steady at 95 s, and each later change starts the 12 s again.
        {95, 120, {"💓⏱️ Significant BPM shift (25 BPM, smoothed) — scheduling forced transition in 12s"}, 0},
        {100, 120, {superseded, "💓⏱️ Significant BPM shift (27 BPM, smoothed) — scheduling forced transition in 12s"}, 0},
        {105, 121, {superseded, "💓⏱️ Significant BPM shift (28 BPM, smoothed) — scheduling forced transition in 12s"}, 0},
        {116.75, none, {}, 0},
        {117, none,
         {"💓⏱️ Deck 2 already has 'Slow' (120 BPM) — close to target 122, using it",
          "💓⏱️ FORCING BIOMETRIC TRANSITION: 'Fast' → 'Slow' (120 BPM toward target 122)"},
         1},
        {123, none,
         {"💓⏱️ Post-transition: 120 BPM, 2 from target 122 — within tolerance, TimePitch will handle", "✅ Transition complete! Active deck: 2"},
         1},
    });
    ASSERT_TRUE(engine->biometrics().lastForcedTransitionTime);
    EXPECT_EQ(*engine->biometrics().lastForcedTransitionTime, QDateTime(QDate(2026, 1, 1), QTime(12, 1, 57), Qt::UTC));
    EXPECT_EQ(engine->currentTrack(), slow);
}

// Slow has played 70 s; Far (175 BPM) is on the idle deck, too far from the steady 150 target,
// so the forced transition loads the head of Up Next. Whatever calls it off after that, the
// candidate is back in Up Next and nothing is forced onto what the idle deck holds.
TEST_F(BiometricEngineTest, AForcedTransitionLoadsItsCandidateAndPutsItBackWhenCalledOff) {
    // A file that is there but is no audio: the load fails only once the decoder has looked.
    makeTracks(72, 10);
    const TrackPtr broken = track("Broken", 150, 10);
    {
        QFile f(home.file("Broken.wav"));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(QByteArray(4096, 'x'));
    }
    const struct {
        const char* name;
        TrackPtr candidate;
        std::function<void()> whileLoading, onceLoaded;
        const char* expected;
    } cases[] = {
        {"nothing interferes", fast, {}, {}, "💓⏱️ FORCING BIOMETRIC TRANSITION: 'Slow' → 'Fast' (150 BPM toward target 150)"},
        {"the candidate does not load", broken, {}, {}, "💓⏱️ Biometric transition failed — 'Broken' did not load on Deck 2"},
        {"the user pauses", fast, [&] { engine->pause(); }, {}, "💓⏱️ Biometric transition aborted — state changed during load"},
        {"the task is cancelled", fast, [&] { engine->biometrics().transitionTask.cancel(); }, {}, nullptr},
        {"another track lands on the idle deck", fast, {}, [&] { ASSERT_TRUE(load(far, 2)); },
         "💓⏱️ Biometric transition failed — Deck 2 holds 'Far', not 'Fast'"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        makeEngine();
        engine->setMixingIntensity(MixingIntensity::intelligentCrossfade);
        engine->setAutoTransitionEnabled(false);
        engine->setAllTracks({slow, fast, far});
        playSlowWith(far);
        engine->seek(70);
        runUntil(clock.now() + kBlock);   // the deck reports where it plays once it has played
        steadyTarget(150);
        engine->setUpcomingTracks({c.candidate, slow});
        log.clear();
        seen = 0;

        engine->forceBiometricTransition();
        EXPECT_TRUE(log.contains(QStringLiteral("💓⏱️ Deck 2 has 'Far' (175 BPM) — too far from target 150, replacing")));
        EXPECT_TRUE(log.contains(QStringLiteral("💓⏱️ Loading biometric-matched track: '%1' (150 BPM) to Deck 2").arg(c.candidate->title())));
        EXPECT_FALSE(queued(c.candidate));   // taken out while it loads
        if (c.whileLoading) c.whileLoading();
        ASSERT_TRUE(pumpUntil([&] { return log.count("✅ Audio file loaded") + log.count("❌ Failed to load track") > 0; }, 20000));
        pumpEvents();
        if (c.onceLoaded) c.onceLoaded();
        clock.advance(0.25);   // the settle time after the load
        pumpEvents();

        const bool forcedOne = c.expected && QString(c.expected).contains("FORCING");
        if (c.expected) {
            EXPECT_TRUE(log.contains(c.expected)) << log.lines().join('\n').toStdString();
        }
        EXPECT_EQ(forced(), forcedOne ? 1 : 0);
        EXPECT_EQ(engine->isTransitioning(), forcedOne);
        EXPECT_EQ(queued(c.candidate), !forcedOne);
        if (!forcedOne) {
            EXPECT_EQ(engine->upcomingTracks().first(), c.candidate);   // back where it was
            EXPECT_FALSE(engine->biometrics().lastForcedTransitionTime);
        }
    }
}

// What a finished transition leaves for the heart rate, against a target of 128.
TEST_F(BiometricEngineTest, AFinishedTransitionFarFromTheTargetLooksAgainTwelveSecondsLater) {
    const struct {
        double incoming;
        bool autoOn;
        const char* expected;
    } cases[] = {
        {136.9, true, "💓⏱️ Post-transition: 136 BPM is 8 from target 128 — but track only played 0s (minimum 60s)"},
        {135.9, true, "💓⏱️ Post-transition: 135 BPM, 7 from target 128 — within tolerance, TimePitch will handle"},
        {128.4, true, nullptr},
        {108, false, "💓⏱️ Post-transition: 108 BPM, 20 from target 128 — within tolerance, TimePitch will handle"},
        {kNoValue, true, "⚠️ 'Next' has no usable tempo (nan) — steps that need a whole tempo skip it"},
    };
    makeTracks(10, 10);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.incoming);
        makeEngine();
        engine->setAutoTransitionEnabled(c.autoOn);
        const TrackPtr next = track("Next", c.incoming, 10);
        playSlowWith(next);
        engine->setBiometricTargetBPM(128);
        log.clear();
        engine->completeTransition(1, 2, next);
        if (c.expected) {
            EXPECT_TRUE(log.contains(c.expected)) << log.lines().join('\n').toStdString();
        }
        EXPECT_EQ(log.contains("💓⏱️ Relying on queue + natural transition to reach target BPM gradually"), c.incoming == 136.9);
        EXPECT_EQ(log.count("💓⏱️ Post-transition:"), c.expected && QString(c.expected).contains("Post-transition") ? 1 : 0);
        EXPECT_FALSE(engine->hasPendingBiometricTransition());
    }
}

// The new track came in 70 s into its file and the target has held: the follow-up is scheduled,
// and 12 s later it forces the next transition, unless another transition finished meanwhile.
TEST_F(BiometricEngineTest, TheFollowUpForcesTheNextTransitionUnlessAnotherFinishesFirst) {
    makeTracks(10, 10);
    const TrackPtr next = track("Next", 140, 90);
    next->setCueIn(70);
    for (const bool interrupted : {false, true}) {
        SCOPED_TRACE(interrupted);
        makeEngine();
        engine->setMixingIntensity(MixingIntensity::intelligentCrossfade);
        engine->setAllTracks({slow, fast, far, next});
        playSlowWith(next);
        steadyTarget(128);
        engine->setUpcomingTracks({far, slow});
        log.clear();
        engine->completeTransition(1, 2, next);
        EXPECT_TRUE(log.contains("💓⏱️ Post-transition: current 140 BPM still 12 BPM from target 128 — scheduling forced transition in 12s"))
            << log.lines().join('\n').toStdString();
        ASSERT_TRUE(engine->hasPendingBiometricTransition());
        engine->setUpcomingTracks({far, slow});   // whatever the rebuilt queue holds, Far is first
        engine->setAutoTransitionEnabled(false);   // Next's own transition point is near its cue

        if (interrupted) {
            runUntil(clock.now() + 6);
            ASSERT_TRUE(load(slow, 1));
            engine->completeTransition(2, 1, slow);
            EXPECT_TRUE(log.contains("💓⏱️ Post-transition biometric transition cancelled (superseded)"));
            EXPECT_FALSE(engine->hasPendingBiometricTransition());
            runUntil(clock.now() + 7);
            EXPECT_FALSE(log.contains("Loading biometric-matched track"));
            continue;
        }
        const double completed = clock.now();
        runUntil(completed + 11.75);
        EXPECT_FALSE(log.contains("Loading biometric-matched track"));
        runUntil(completed + 12);
        EXPECT_TRUE(log.contains("💓⏱️ Loading biometric-matched track: 'Far' (175 BPM) to Deck 1"));
        ASSERT_TRUE(pumpUntil([&] { return engine->deck1Track() == far; }, 20000));
        pumpEvents();
        clock.advance(0.25);
        pumpEvents();
        EXPECT_TRUE(log.contains("💓⏱️ FORCING BIOMETRIC TRANSITION: 'Next' → 'Far' (175 BPM toward target 128)")) << log.lines().join(QLatin1Char(10)).toStdString();
    }
}
