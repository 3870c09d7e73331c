// The manual filter: knob positions, the effects switch and the timed sweeps, on a manual clock
// (a sweep step every duration / 50).
#include "EngineFixture.h"

using namespace ryvo;
using namespace ryvo::test;
using audio::EqType;

namespace {

class FilterTest : public StartedEngineTest {
protected:
    audio::EqNode& filter() { return *engine->deck(engine->activeDeckNumber()).filterEQ; }
    void expectFilter(EqType type, float hz, bool bypass, float tolerance = 0.5f) {
        EXPECT_EQ(filter().type(), type);
        EXPECT_NEAR(filter().frequency(), hz, tolerance);
        EXPECT_EQ(filter().bypass(), bypass);
    }
    // Frequency after step i of a sweep from `from` to `to` (the steps follow a square root).
    static float stepFrequency(float from, float to, int i) { return from + (to - from) * float(std::sqrt(i / 50.0)); }
    void enable() {
        engine->toggleEffects();
        ASSERT_TRUE(engine->effectsEnabled());
    }
};

} // namespace

TEST_F(FilterTest, KnobMovesFromLowPassThroughNeutralToHighPass) {
    enable();
    struct Case {
        double amount;
        EqType type;
        float hz;
        bool bypass;
    } cases[] = {
        {0.0, EqType::LowPass, 200.0f, false},
        // Mirrored about the middle: as far below it as the high-pass side rises above it.
        {0.1, EqType::LowPass, 1482.1f, false},
        {0.25, EqType::LowPass, 3917.4f, false},
        {0.499, EqType::LowPass, 16931.2f, false},
        {0.5, EqType::LowPass, 20000.0f, true},
        {0.501, EqType::HighPass, 481.8f, false},
        {0.75, EqType::HighPass, 2440.5f, false},
        {1.0, EqType::HighPass, 3000.0f, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.amount);
        engine->applyFilterAmount(c.amount);
        EXPECT_EQ(engine->filterAmount(), c.amount);
        expectFilter(c.type, c.hz, c.bypass, 1.0f);
    }
}

TEST_F(FilterTest, NothingMovesWhileTheSwitchIsOff) {
    log.clear();
    engine->applyFilterAmount(0.1);
    engine->toggleLowPass();
    engine->toggleHighPass();
    engine->toggleFilterBuild();
    clock.advance(3.0);
    EXPECT_EQ(engine->filterAmount(), 0.5);
    EXPECT_FALSE(engine->isLowPassActive() || engine->isHighPassActive() || engine->isFilterBuildActive());
    expectFilter(EqType::LowPass, 20000.0f, true);
    EXPECT_EQ(log.count("🎛️"), 0);
}

TEST_F(FilterTest, SwitchingOffReturnsToNeutralAndReleasesTheEffect) {
    enable();
    engine->applyFilterAmount(0.2);
    expectFilter(EqType::LowPass, (1 - float(std::pow(0.6, 0.3))) * 19800 + 200, false);
    log.clear();
    engine->toggleEffects();
    EXPECT_EQ(engine->filterAmount(), 0.5);
    expectFilter(EqType::LowPass, 20000.0f, true);
    EXPECT_EQ(log.lines(), QStringList{"⚡️ EFFECTS: Disabled"});

    // With the high-pass on, switching off also runs its release, although the switch is off.
    enable();
    engine->toggleHighPass();
    clock.advance(2.5);
    expectFilter(EqType::HighPass, 2000.0f, false);
    log.clear();
    engine->toggleEffects();
    EXPECT_EQ(log.lines(), (QStringList{"🎛️ HIGH PASS: OFF - Releasing filter", "⚡️ EFFECTS: Disabled"}));
    EXPECT_FALSE(engine->isHighPassActive());
    clock.advance(0.0);   // the release starts: a low-pass from 400 Hz
    expectFilter(EqType::LowPass, 400.0f, true);
    clock.advance(2.0);
    expectFilter(EqType::LowPass, 20000.0f, true);
}

TEST_F(FilterTest, EffectsSweepInFiftySquareRootSteps) {
    struct Case {
        const char* name;
        void (DJEngine::*toggle)();
        const char* onLine;
        EqType type;
        float from, to;
        double seconds;
        bool bypassAtEnd;
    } cases[] = {
        {"low-pass", &DJEngine::toggleLowPass, "🎛️ LOW PASS: ON - Sweeping to 400Hz", EqType::LowPass, 20000, 400, 2.0, false},
        {"high-pass", &DJEngine::toggleHighPass, "🎛️ HIGH PASS: ON - Sweeping to 2000Hz", EqType::HighPass, 20000, 2000, 2.0, false},
        {"build", &DJEngine::toggleFilterBuild, "🎛️ FILTER BUILD: ON - Starting sweep", EqType::LowPass, 200, 20000, 2.0, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        freshEngine();
        enable();
        log.clear();
        (engine.get()->*c.toggle)();
        EXPECT_EQ(log.lines(), QStringList{c.onLine});
        expectFilter(EqType::LowPass, 20000.0f, true);   // the task starts on a later turn
        clock.advance(0.0);
        expectFilter(c.type, c.from, false);
        const double step = c.seconds / 50;
        clock.advance(25 * step);
        expectFilter(c.type, stepFrequency(c.from, c.to, 25), false);
        clock.advance(24 * step);
        expectFilter(c.type, stepFrequency(c.from, c.to, 49), false);
        clock.advance(step);
        expectFilter(c.type, c.to, c.bypassAtEnd);
    }
    EXPECT_TRUE(engine->isFilterBuildActive());   // the build stays on, bypassed, until toggled again
}

TEST_F(FilterTest, OneEffectAtATimeAndCancelledSweepsStopWhereTheyAre) {
    enable();
    engine->toggleLowPass();
    clock.advance(1.0);   // 25 steps of 40 ms
    const float halfway = stepFrequency(20000, 400, 25);
    expectFilter(EqType::LowPass, halfway, false);

    // The high-pass switches the low-pass off; its release is cancelled at once by the high-pass.
    log.clear();
    engine->toggleHighPass();
    EXPECT_EQ(log.lines(), (QStringList{"🎛️ LOW PASS: OFF - Releasing filter", "🎛️ HIGH PASS: ON - Sweeping to 2000Hz"}));
    EXPECT_FALSE(engine->isLowPassActive());
    EXPECT_TRUE(engine->isHighPassActive());
    clock.advance(0.0);
    expectFilter(EqType::HighPass, halfway, false);   // the sweep starts where the band is
    clock.advance(1.0);
    expectFilter(EqType::HighPass, stepFrequency(halfway, 2000, 25), false);

    // Cancelled half-way (as a transition does): the frequency stays, no jump to the target.
    const float reached = stepFrequency(halfway, 2000, 25);
    engine->cancelFilterTask();
    clock.advance(3.0);
    expectFilter(EqType::HighPass, reached, false);
    EXPECT_TRUE(engine->isHighPassActive());
}

TEST_F(FilterTest, TheBuildEndsBypassedUnlessANewerEffectTookTheFilter) {
    struct Case {
        const char* name;
        std::function<void(DJEngine&)> interrupt;
        EqType type;
        float hz;
        bool bypass;
    } cases[] = {
        // Cancelled by a transition: the trailing bypass still runs, the frequency stays.
        {"cancelled", [](DJEngine& e) { e.cancelFilterTask(); }, EqType::LowPass, stepFrequency(200, 20000, 25), true},
        // Switched off: the release sweeps on to 20 kHz and bypasses.
        {"switched off", [](DJEngine& e) { e.toggleFilterBuild(); }, EqType::LowPass, 20000, true},
        // Replaced by the low-pass: the low-pass must stay audible, not be bypassed by the old build.
        {"replaced by the low-pass", [](DJEngine& e) { e.toggleLowPass(); }, EqType::LowPass, 400, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        freshEngine();
        enable();
        engine->toggleFilterBuild();
        clock.advance(1.0);
        expectFilter(EqType::LowPass, stepFrequency(200, 20000, 25), false);
        c.interrupt(*engine);
        clock.advance(3.0);
        expectFilter(c.type, c.hz, c.bypass, 1.0f);
    }
}

TEST_F(FilterTest, SweepFilterIsATaskOfItsOwn) {
    audio::EqNode& eq = *engine->deck(2).filterEQ;
    eq.setFrequency(1000);
    TaskHandle task = engine->sweepFilter(&eq, 4000, 0.5);
    clock.advance(0.0);
    EXPECT_NEAR(eq.frequency(), 1000, 0.5);
    clock.advance(0.5);
    EXPECT_NEAR(eq.frequency(), 4000, 0.5);
    engine->sweepFilter(nullptr, 4000, 0.5);   // no filter: nothing happens
    clock.advance(1.0);

    // The engine may go while a sweep waits for its next step.
    engine->sweepFilter(&eq, 100, 1.0);
    clock.advance(0.1);
    engine.reset();
    clock.advance(2.0);
}
