// Tempo sync, the ramps before and after a transition, and the drift nudge, on a manual clock.
// Rates are read from the decks' time-pitch units; the pitch must stay 0 cents throughout.
#include "EngineFixture.h"

#include <QVariant>

using namespace ryvo;
using namespace ryvo::test;

namespace {

// Ease-in-out cubic, for the expected rates along a ramp.
double ease(double p) { return p >= 1 ? 1 : p < 0.5 ? 4 * p * p * p : 1 - std::pow(2 - 2 * p, 3) / 2; }

// A clock whose timers fire late: each repeating timer fires every `lag` × its interval. Time
// itself runs as on the manual clock underneath.
class LateClock final : public Clock {
public:
    LateClock(ManualClock& inner, double lag) : m_inner(inner), m_lag(lag) {}
    double now() const override { return m_inner.now(); }
    QDateTime currentDateTime() const override { return m_inner.currentDateTime(); }
    std::unique_ptr<Timer> scheduleTimer(double interval, bool repeats, std::function<void()> fn) override {
        // The interval is stretched for one-shot timers as well, since repeats is merely passed
        // on. The timer itself belongs to the inner clock, so advancing that clock is what fires
        // it.
        return m_inner.scheduleTimer(interval * m_lag, repeats, std::move(fn));
    }

private:
    // Held by reference, so the wrapped clock must outlive this one.
    ManualClock& m_inner;
    double m_lag;
};

// The tracks here have a tempo and perhaps a grid but no audio file, and nothing is rendered.
// Rates and positions are therefore set on the decks by hand, and the ramps move only when the
// test advances the clock.
class TempoTest : public EngineTest {
protected:
    // The engine's start-up timer fires before anything else (and before an engine goes).
    void SetUp() override {
        EngineTest::SetUp();
        clock.advance(0.11);
    }
    TrackPtr track(double bpm, std::optional<QVector<double>> grid = std::nullopt) {
        auto t = Track::make();
        t->setTitle(QStringLiteral("t%1").arg(bpm));
        t->setSmartBPM(bpm);
        t->setBeatGrid(std::move(grid));
        return t;
    }
    // Both decks get new tracks without a beat grid, which also replaces a grid set earlier in the
    // same test.
    void setTracks(double outBPM, double inBPM) {
        engine->setDeck1Track(track(outBPM));
        engine->setDeck2Track(track(inBPM));
    }
    float rate(int deck) { return engine->deck(deck).timePitch->rate(); }
    bool bypass(int deck) { return engine->deck(deck).timePitch->bypass(); }
    void expectKeyLock() {
        EXPECT_EQ(engine->deck(1).timePitch->pitch(), 0.0f);
        EXPECT_EQ(engine->deck(2).timePitch->pitch(), 0.0f);
    }
    // Advances the clock tick by tick, checking the key lock at every tick.
    void run(double seconds) {
        // The small margin absorbs the rounding of repeated additions: after ten steps t is
        // 0.9999999999999999, and without the margin run(1.0) would tick an eleventh time. A
        // length between two ticks is rounded up to the next one.
        for (double t = 0; t < seconds - 1e-9; t += 0.1) {
            clock.advance(0.1);
            expectKeyLock();
        }
    }
};

} // namespace

TEST_F(TempoTest, SyncRampsTheIncomingDeckToTheOutgoingTempoWithinEightPercent) {
    struct Case {
        double out, in;
        // The outgoing tempo divided by the incoming one, held between 0.92 and 1.08. 126 / 120
        // gives 1.05 as it is, 140 / 120 = 1.167 is cut to 1.08, and 100 / 120 = 0.833 is raised
        // to 0.92.
        float target;
        const char* line;
    } cases[] = {
        {128, 128, 1.0f, "🎚️ BPM Sync: Incoming 128.0 → 128.0 BPM (+0.0%) to match outgoing 128.0"},
        {126, 120, 1.05f, "🎚️ BPM Sync: Incoming 120.0 → 126.0 BPM (+5.0%) to match outgoing 126.0"},
        {140, 120, 1.08f, "🎚️ BPM Sync: Incoming 120.0 → 129.6 BPM (+8.0%) to match outgoing 140.0"},
        {100, 120, 0.92f, "🎚️ BPM Sync: Incoming 120.0 → 110.4 BPM (-8.0%) to match outgoing 100.0"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        log.clear();
        setTracks(c.out, c.in);
        // Neither deck starts at its natural speed: 1.03 shows that the sync resets the outgoing
        // deck, and 0.97 shows that the ramp begins at the incoming deck's current rate rather
        // than at 1.0.
        engine->deck(1).timePitch->setRate(1.03f);
        engine->deck(2).timePitch->setRate(0.97f);
        engine->syncBPMs(1, 2);
        EXPECT_EQ(rate(1), 1.0f);   // the outgoing deck plays at its natural speed
        // A reference to the engine's live state, so the checks after the ramp see the values as
        // the ticks have changed them.
        const auto& r = engine->ramps();
        EXPECT_TRUE(r.bpmRampingActive);
        EXPECT_FLOAT_EQ(r.bpmRampOriginalRate, 0.97f);
        EXPECT_FLOAT_EQ(r.bpmRampTargetRate, c.target);
        EXPECT_TRUE(log.contains(c.line));
        EXPECT_TRUE(log.contains(QString::asprintf("🎵 iOS Ryvo: Started BPM ramping from 0.9700 → %.4f", c.target)));

        // Along the ramp: 32 beats of the outgoing tempo on an ease-in-out curve.
        const double rampSeconds = 32 * 60 / c.out;
        double elapsed = 0;
        for (double share : {0.25, 0.5, 0.75}) {
            // The rate changes only on a tick, so the share is rounded down to whole ticks and the
            // expected progress is taken from that tick's time. At 126 BPM a quarter of 15.24 s is
            // 3.81 s, which makes 38 ticks or 3.8 s.
            const int ticks = int(std::floor(share * rampSeconds / 0.1));
            run(ticks * 0.1 - elapsed);
            elapsed = ticks * 0.1;
            const double p = elapsed * c.out / 60 / 32;
            EXPECT_NEAR(rate(2), 0.97 + (c.target - 0.97) * ease(p), 1e-5) << share;
        }
        // Goes to the first tick at or after the end of the ramp and one tick further. At 126 BPM
        // the ramp ends at 15.24 s, so the clock stops at 15.4 s.
        run(std::ceil(rampSeconds / 0.1) * 0.1 - elapsed + 0.1);
        EXPECT_FALSE(r.bpmRampingActive);
        EXPECT_EQ(r.bpmRampTimer, nullptr);
        EXPECT_FLOAT_EQ(rate(2), c.target);
        EXPECT_EQ(log.count("✅ iOS Ryvo: BPM ramping complete at rate "), 1);
        EXPECT_TRUE(log.contains(QString::asprintf("✅ iOS Ryvo: BPM ramping complete at rate %.4f", c.target)));
        expectKeyLock();
    }
}

TEST_F(TempoTest, SyncRefusesMissingTracksAndTempos) {
    // NaN needs its own case because it compares false with every number, so a plain test for bpm
    // <= 0 would let it through.
    struct Case {
        TrackPtr out, in;
        const char* line;
    } cases[] = {
        {nullptr, track(120), "⚠️ Cannot sync BPMs - missing track"},
        {track(120), nullptr, "⚠️ Cannot sync BPMs - missing track"},
        {track(0), track(120), "⚠️ Invalid BPM values"},
        {track(120), track(-5), "⚠️ Invalid BPM values"},
        {track(120), track(std::numeric_limits<double>::quiet_NaN()), "⚠️ Invalid BPM values"},
    };
    for (const Case& c : cases) {
        log.clear();
        engine->setDeck1Track(c.out);
        engine->setDeck2Track(c.in);
        engine->deck(1).timePitch->setRate(1.03f);
        engine->syncBPMs(1, 2);
        EXPECT_EQ(log.lines(), QStringList{c.line});
        EXPECT_FALSE(engine->ramps().bpmRampingActive);
        // The refusal comes before either deck is touched: a sync that went ahead would have set
        // the outgoing deck to 1.0.
        EXPECT_EQ(rate(1), 1.03f);
    }
}

TEST_F(TempoTest, RampProgressFollowsElapsedTimeWhenTicksRunLate) {
    // Ticks every 0.25 s instead of 0.1 s: a ramp counted per tick would take 2.5 times as long.
    LateClock late(clock, 2.5);
    Clock::setShared(&late);
    setTracks(120, 100);   // 32 beats at 120 BPM: 16 s
    engine->syncBPMs(1, 2);
    // Just the timer made inside syncBPMs is meant to run late. The shared clock is put back
    // before the local one goes out of scope, and the timer keeps its longer interval.
    Clock::setShared(&clock);
    clock.advance(8.0);
    // Half of the 16 s has passed, so the rate is 1 + 0.08 × 0.5 = 1.04. Counting 0.1 s for each
    // of the 32 ticks would give just 3.2 s of progress.
    EXPECT_NEAR(rate(2), 1.0 + 0.08 * ease(0.5), 1e-5);
    clock.advance(8.0);
    EXPECT_FALSE(engine->ramps().bpmRampingActive);
    EXPECT_FLOAT_EQ(rate(2), 1.08f);
}

TEST_F(TempoTest, ANewRampEndsTheOldOne) {
    setTracks(120, 100);
    engine->syncBPMs(1, 2);   // towards 1.08
    run(4.0);
    // A quarter of the 16 s ramp covers 4 × 0.25³ = 0.0625 of the way, so the deck is at about
    // 1.005 here.
    const float reached = rate(2);
    const int timers = clock.pendingTimers();
    engine->startBPMRamping(2, 0.95f, 120);
    EXPECT_EQ(clock.pendingTimers(), timers);   // the new ramp's timer replaces the old one
    // The new ramp starts from the rate the old one had reached, so the deck's speed does not jump
    // at the change.
    EXPECT_FLOAT_EQ(engine->ramps().bpmRampOriginalRate, reached);
    run(8.0);   // half of the new ramp
    EXPECT_NEAR(rate(2), reached + (0.95 - reached) * 0.5, 1e-5);
    run(8.2);
    EXPECT_FLOAT_EQ(rate(2), 0.95f);
    // The replaced ramp logs no completion; the single line comes from the ramp that ran to its
    // end.
    EXPECT_EQ(log.count("✅ iOS Ryvo: BPM ramping complete"), 1);
    // The old ramp's timer is gone with it: nothing writes the deck any more.
    engine->deck(2).timePitch->setRate(1.2f);
    run(1.0);
    EXPECT_EQ(rate(2), 1.2f);
}

TEST_F(TempoTest, StoppingEndsBothRamps) {
    setTracks(120, 100);
    engine->syncBPMs(1, 2);
    // Set after the sync, because syncBPMs puts the outgoing deck back to 1.0. Set before it, the
    // value would be lost and the post-transition ramp would snap instead of running.
    engine->deck(1).timePitch->setRate(1.05f);
    engine->startPostTransitionRamp(1, track(120));   // 1.05 → 1
    run(2.0);
    const float incoming = rate(2);
    log.clear();
    engine->stop();   // the transport's stop ends both ramps
    EXPECT_EQ(log.count(QString::asprintf("🎵 BPM ramping stopped at rate %.4f", incoming)), 1);
    EXPECT_EQ(log.count("🎵 Post-transition ramp cancelled → jumped to natural BPM, TimePitch BYPASSED"), 1);
    EXPECT_FALSE(engine->ramps().bpmRampingActive);
    EXPECT_EQ(engine->ramps().bpmRampTimer, nullptr);
    EXPECT_FALSE(engine->ramps().postTransitionRampActive);
    // The two ramps end differently: the sync ramp leaves its deck at the rate it had reached,
    // while the other jumps to its target. The wait is longer than the 16 s sync ramp, so a timer
    // left running would have moved deck 2.
    run(20.0);
    EXPECT_EQ(rate(2), incoming);
    EXPECT_EQ(rate(1), 1.0f);
    log.clear();
    engine->stopRamps();   // nothing runs: nothing to say
    EXPECT_TRUE(log.lines().isEmpty());
}

TEST_F(TempoTest, PostTransitionRampEasesBackOrSnaps) {
    struct Case {
        const char* name;
        float rate;
        double natural;
        std::optional<int> heartRate;
        // Without a heart rate, or with one within 5 BPM of the natural tempo, the deck returns to
        // 1.0. Otherwise the end rate is the target over the natural tempo, 131 / 125 = 1.048,
        // limited to 1.08 as for 150 / 125 = 1.2.
        float endRate;
        // The time-pitch unit is bypassed where the deck ends at 1.0. At 1.048 or 1.08 it has to
        // stay in the path, as it is what changes the tempo.
        bool endBypass;
        int beats;   // 0: snapped, no timer
        const char* line;
        // Null where the closing text is not compared; a ramp that runs must still log exactly one
        // completion line.
        const char* endLine = nullptr;
    } cases[] = {
        {"near natural", 1.01f, 128, {}, 1.0f, true, 0,
         "🎵 Post-transition ramp: rate=1.0100 within 1.5% of natural — snapping to bypass (no phase vocoder needed)"},
        {"back to natural", 1.05f, 120, {}, 1.0f, true, 64, "🎵 Post-transition ramp: Normal mode — ramping to natural 120.0 BPM",
         "✅ Post-transition ramp complete → natural BPM. TimePitch BYPASSED (clean passthrough)"},
        {"heart rate close", 1.02f, 125, 129, 1.0f, true, 32,
         "🎵 Post-transition ramp: Hartu active, natural 125.0 within ±5 of target 129 — ramping to natural"},
        {"heart rate far", 1.02f, 125, 131, 1.048f, false, 32,
         "🎵 Post-transition ramp: Hartu active, natural 125.0 is 6 BPM from target 131 — ramping to biometric target",
         "✅ Post-transition ramp complete → 131.0 BPM (rate=1.0480)"},
        {"far beyond the limit", 1.07f, 125, 150, 1.08f, false, 0,
         "🎵 Post-transition ramp: delta < 1.5% — snapping to target rate 1.0800"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        log.clear();
        // Set in each case, with an empty QVariant where there is no heart rate, so that the
        // target of the case before does not carry over.
        engine->setBiometricTargetBPM(c.heartRate ? QVariant(*c.heartRate) : QVariant());
        engine->deck(2).timePitch->setRate(c.rate);
        engine->deck(2).timePitch->setBypass(false);
        engine->startPostTransitionRamp(2, track(c.natural));
        EXPECT_TRUE(log.contains(c.line));
        const auto& r = engine->ramps();
        EXPECT_EQ(r.postTransitionRampActive, c.beats > 0);
        EXPECT_EQ(r.postTransitionRampTimer != nullptr, c.beats > 0);
        if (c.beats > 0) {
            EXPECT_EQ(r.postTransitionRampDurationBeats, c.beats);
            EXPECT_FALSE(bypass(2));
            // The ramp's beats are counted at the tempo the deck plays at when it starts. For 120
            // BPM at 1.05 that is 126 BPM, so 64 beats last about 30.5 s.
            const double current = c.natural * c.rate;
            EXPECT_DOUBLE_EQ(r.postTransitionRampBPM, current);
            run(std::ceil(c.beats * 60 / current / 0.1) * 0.1 + 0.1);
            EXPECT_FALSE(r.postTransitionRampActive);
            EXPECT_EQ(r.postTransitionRampTimer, nullptr);
            EXPECT_EQ(log.count("✅ Post-transition ramp complete"), 1);
            if (c.endLine) {
                EXPECT_TRUE(log.contains(c.endLine));
            }
        }
        EXPECT_NEAR(rate(2), c.endRate, 1e-6);
        EXPECT_EQ(bypass(2), c.endBypass);
        expectKeyLock();
    }
}

TEST_F(TempoTest, CancellingAPostRampJumpsToItsTarget) {
    log.clear();
    engine->cancelPostTransitionRamp();   // nothing runs: no change, no line
    EXPECT_TRUE(log.lines().isEmpty());

    struct Case {
        std::optional<int> heartRate;
        bool byNewRamp;   // starting another post ramp cancels the running one first
        float endRate;
        bool endBypass;
        const char* line;
    } cases[] = {
        {{}, false, 1.0f, true, "🎵 Post-transition ramp cancelled → jumped to natural BPM, TimePitch BYPASSED"},
        {{}, true, 1.0f, true, "🎵 Post-transition ramp cancelled → jumped to natural BPM, TimePitch BYPASSED"},
        {131, false, 1.048f, false, "🎵 Post-transition ramp cancelled → jumped to target rate 1.0480"},
        {131, true, 1.048f, false, "🎵 Post-transition ramp cancelled → jumped to target rate 1.0480"},
    };
    for (const Case& c : cases) {
        log.clear();
        engine->setBiometricTargetBPM(c.heartRate ? QVariant(*c.heartRate) : QVariant());
        // 1.02 is further than 1.5% from both targets, by 0.02 from 1.0 and by 0.028 from 1.048,
        // so a timed ramp starts instead of a snap and there is something to cancel.
        engine->deck(1).timePitch->setRate(1.02f);
        engine->startPostTransitionRamp(1, track(125));
        run(2.0);
        // The second start first cancels the running ramp, which puts the deck on its target. It
        // then finds no distance left to cover and snaps, so no ramp is active afterwards in
        // either branch.
        if (c.byNewRamp)
            engine->startPostTransitionRamp(1, track(125));
        else
            engine->cancelPostTransitionRamp();
        EXPECT_TRUE(log.contains(c.line));
        EXPECT_EQ(log.count("cancelled"), 1);
        EXPECT_FALSE(engine->ramps().postTransitionRampActive);
        EXPECT_EQ(engine->ramps().postTransitionRampTimer, nullptr);
        EXPECT_NEAR(rate(1), c.endRate, 1e-6);
        EXPECT_EQ(bypass(1), c.endBypass);
        expectKeyLock();
    }
}

TEST_F(TempoTest, NudgeCorrectsDriftInBoundedSteps) {
    // Outgoing 128, incoming 126: maximum correction 0.03. Positions give the drift: both grids
    // start at 0, so a deck's phase is its position modulo the incoming beat.
    const double beat = 60.0 / 126;
    struct Step {
        double driftMs;   // outgoing phase minus incoming phase
        float rateAfter;
        // The correction summed over the steps so far. The deck starts each case at 1.0, so the
        // expected rate is 1 plus this value.
        float totalAfter;
        // Null for a step that just prepares the next one, or that should log nothing.
        const char* line;
    };
    struct Case {
        const char* name;
        std::vector<Step> steps;
    } cases[] = {
        {"first correction",
         {{20, 0.998f, -0.002f, "🥁 Micro-nudge [legacy]: drift=20.0ms, target=-0.0020, step=-0.0020, total=-0.0020"}}},
        {"boost on an early large drift",
         {{60, 0.988f, -0.012f, "🥁 Micro-nudge [legacy]: drift=60.0ms, target=-0.0120, step=-0.0120, total=-0.0120 [2x boost]"}}},
        {"converging is held",
         {{20, 0.998f, -0.002f, nullptr},
          {15, 0.998f, -0.002f, "🥁 Micro-nudge [legacy]: drift=15.0ms ↓ converging, holding correction at -0.0020"}}},
        {"not converging corrects again",
         {{20, 0.998f, -0.002f, nullptr},
          {18, 0.9982f, -0.0018f, "🥁 Micro-nudge [legacy]: drift=18.0ms, target=-0.0018, step=+0.0002, total=-0.0018"}}},
        {"large drift after two checks is not boosted",
         {{20, 0.998f, -0.002f, nullptr},
          {5, 0.9986f, -0.0014f, "🥁 Micro-nudge [legacy]: aligned (drift=5.0ms), winding down correction → -0.0014"},
          {200, 0.9896f, -0.0104f, "🥁 Micro-nudge [legacy]: drift=200.0ms, target=-0.0200, step=-0.0090, total=-0.0104"}}},
        {"aligned while inactive does nothing", {{5, 1.0f, 0.0f, nullptr}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The counters and the correction outlive a case, so they are cleared first. The rate is
        // set afterwards because the reset itself changes it when it takes a correction back out.
        engine->resetMicroNudge(2);
        setTracks(128, 126);
        engine->deck(2).timePitch->setRate(1.0f);
        for (const Step& s : c.steps) {
            log.clear();
            // Whole beats drop out of the phase, so ten of them leave the drift unchanged. A beat
            // lasts about 476 ms, so even the 200 ms step gives phases of 300 and 100 ms, both
            // inside one beat and less than half a beat apart.
            engine->deck(1).position = 10 * beat + 0.1 + s.driftMs / 1000;
            engine->deck(2).position = 0.1;
            engine->applyMicroNudge(1, 2);
            EXPECT_NEAR(rate(2), s.rateAfter, 1e-6) << s.driftMs;
            EXPECT_NEAR(engine->ramps().microNudgeTotalCorrection, s.totalAfter, 1e-6) << s.driftMs;
            EXPECT_FLOAT_EQ(engine->ramps().microNudgeMaxCorrection, 0.03f);
            if (s.line) {
                EXPECT_EQ(log.lines(), QStringList{s.line});
            }
            if (!engine->ramps().microNudgeActive) {
                EXPECT_TRUE(log.lines().isEmpty());
            }
        }
        expectKeyLock();
    }
}

TEST_F(TempoTest, NudgeWindsDownWhenAligned) {
    struct Case {
        // An aligned check keeps 0.7 of the correction, so 0.02 becomes 0.014. A remainder as
        // small as 0.0003 is set to zero instead of being shrunk again.
        float total, rateAfter, totalAfter;
        const char* tail;
    } cases[] = {
        {0.02f, 1.014f, 0.014f, "winding down correction → +0.0140"},
        {0.0003f, 1.0f, 0.0f, "correction zeroed ✅"},
        {0.0f, 1.0f, 0.0f, "(drift=0.0ms) ✅"},
    };
    for (const Case& c : cases) {
        setTracks(128, 126);
        engine->ramps().microNudgeActive = true;
        engine->ramps().microNudgeTotalCorrection = c.total;
        // Rate and correction must agree, as they do after a nudge on a deck at natural speed; the
        // expected rates are 1 plus what is left of the correction.
        engine->deck(2).timePitch->setRate(1.0f + c.total);
        engine->deck(1).position = 4.0;
        engine->deck(2).position = 4.0;
        log.clear();
        engine->applyMicroNudge(1, 2);
        EXPECT_NEAR(rate(2), c.rateAfter, 1e-6);
        EXPECT_NEAR(engine->ramps().microNudgeTotalCorrection, c.totalAfter, 1e-6);
        // Winding down to zero does not end the nudge; it stays active until it is reset.
        EXPECT_TRUE(engine->ramps().microNudgeActive);
        ASSERT_EQ(log.lines().size(), 1);
        EXPECT_TRUE(log.lines()[0].endsWith(c.tail)) << log.lines()[0].toStdString();
    }
}

TEST_F(TempoTest, NudgeMeasuresWithTheBeatClockAndResetStopsIt) {
    // Incoming grid from 0.2 s; the clock anchored with the outgoing deck on a beat at sample 0.
    const double beat = 60.0 / 126;
    QVector<double> grid;
    for (int i = 0; i < 32; ++i) grid << 0.2 + i * beat;
    engine->setDeck1Track(track(128, QVector<double>{0.0}));
    engine->setDeck2Track(track(126, grid));
    // The beat clock is read at the output's sample time, so the drift below is exact only while
    // nothing has been rendered and the clock still stands at its anchor.
    ASSERT_EQ(engine->outputSampleTime(), 0);
    engine->masterBeatClock().start(126, kRate, 0, 4 * beat, std::nullopt, QVector<double>{0.0}, std::nullopt, grid);
    engine->deck(2).position = 0.2 + 3 * beat + 0.03;   // 30 ms ahead of the master
    log.clear();
    engine->applyMicroNudge(1, 2);
    EXPECT_EQ(log.lines(), QStringList{"🥁 Micro-nudge [clock]: drift=30.0ms, target=-0.0030, step=-0.0030, total=-0.0030"});
    EXPECT_NEAR(rate(2), 0.997, 1e-6);

    log.clear();
    // The reset takes the −0.003 back out of the rate, clears the counters and stops the beat
    // clock, which logs the one line expected below.
    engine->resetMicroNudge(2);
    EXPECT_NEAR(rate(2), 1.0, 1e-6);
    EXPECT_FALSE(engine->ramps().microNudgeActive);
    EXPECT_EQ(engine->ramps().microNudgeCheckCount, 0);
    EXPECT_EQ(engine->ramps().previousMicroNudgeDriftMs, 0);
    EXPECT_FALSE(engine->masterBeatClock().isRunning());
    EXPECT_EQ(log.lines(), QStringList{"⏱️ MasterBeatClock stopped"});

    // A reset of an inactive nudge still clears the counters and stops a running clock.
    engine->masterBeatClock().start(126, kRate, 0, 0, std::nullopt, QVector<double>{0.0}, std::nullopt, grid);
    engine->ramps().microNudgeCheckCount = 2;
    engine->resetMicroNudge(2);
    EXPECT_EQ(engine->ramps().microNudgeCheckCount, 0);
    EXPECT_FALSE(engine->masterBeatClock().isRunning());
    EXPECT_NEAR(rate(2), 1.0, 1e-6);

    // Incoming grid absent: the clock gives no value and the grids measure (first beat at 0).
    engine->setDeck2Track(track(126));
    engine->masterBeatClock().start(126, kRate, 0, 0, std::nullopt, QVector<double>{0.0}, std::nullopt, std::nullopt);
    // Two and five whole beats drop out of the phases, which leaves 50 ms and 30 ms and so a drift
    // of 20 ms.
    engine->deck(1).position = 2 * beat + 0.05;
    engine->deck(2).position = 5 * beat + 0.03;
    log.clear();
    engine->applyMicroNudge(1, 2);
    EXPECT_EQ(log.lines(), QStringList{"🥁 Micro-nudge [clock]: drift=20.0ms, target=-0.0020, step=-0.0020, total=-0.0020"});
}

TEST_F(TempoTest, ANudgeDuringARampLeavesNothingBehindAfterTheReset) {
    struct Case {
        const char* name;
        bool resetDuringRamp;
    } cases[] = {{"reset after the ramp", false}, {"reset while it runs", true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        setTracks(126, 120);
        engine->deck(2).timePitch->setRate(1.0f);
        engine->syncBPMs(1, 2);   // 1.0 → 1.05 over 32 beats (15.2 s)
        run(5.0);
        const float before = rate(2);
        // The incoming beat at 120 BPM is 0.5 s, so 10.0 s lies on a beat and the phases are 20 ms
        // and 0.
        engine->deck(1).position = 10.0 + 0.02;
        engine->deck(2).position = 10.0;
        engine->applyMicroNudge(1, 2);   // 20 ms: −0.002 on top of the ramp
        EXPECT_NEAR(rate(2), before - 0.002f, 1e-6);
        run(0.1);
        // 5.1 s at 126 BPM are 10.71 of the 32 beats, so p is about 0.335 and the ease about 0.15.
        // The ramp alone would be at 1.0075, and with the nudge the deck plays at 1.0055.
        const double p = 5.1 * 126 / 60 / 32;
        EXPECT_NEAR(rate(2), 1.0 + 0.05 * ease(p) - 0.002, 1e-5);   // the tick keeps the nudge
        if (c.resetDuringRamp) {
            engine->resetMicroNudge(2);
            EXPECT_NEAR(rate(2), 1.0 + 0.05 * ease(p), 1e-5);
        }
        run(11.0);
        EXPECT_FALSE(engine->ramps().bpmRampingActive);
        if (!c.resetDuringRamp) {
            // The ramp ends on its target plus the nudge, 1.05 − 0.002, and the reset then removes
            // the nudge. Both orders must meet at 1.05.
            EXPECT_NEAR(rate(2), 1.048, 1e-6);
            engine->resetMicroNudge(2);
        }
        EXPECT_NEAR(rate(2), 1.05, 1e-6);

        // The same with the post-transition ramp easing the deck back.
        engine->startPostTransitionRamp(2, track(120));   // 1.05 → 1 over 64 beats
        run(3.0);
        // The positions have not been touched since the first nudge, so the drift is the same 20
        // ms, now applied on top of a ramp that is coming down.
        engine->applyMicroNudge(1, 2);
        run(3.0);
        if (c.resetDuringRamp) engine->resetMicroNudge(2);
        // The ramp lasts 64 beats at 126 BPM, about 30.5 s, and 36 s have passed by now, so the
        // reset on the next line comes after its end.
        run(30.0);
        if (!c.resetDuringRamp) engine->resetMicroNudge(2);
        EXPECT_FALSE(engine->ramps().postTransitionRampActive);
        EXPECT_NEAR(rate(2), 1.0, 1e-6);
        EXPECT_TRUE(bypass(2));
        expectKeyLock();
    }
}
