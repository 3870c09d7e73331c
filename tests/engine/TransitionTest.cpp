// Transitions on an engine rendering offline under a manual clock: the step runner, auto gain,
// transition points, the launcher's refusals, the basic crossfade with its completion and audit,
// stops during a transition, aborted transitions and the end-of-track safety.
#include "EngineFixture.h"
#include "LocalBackend.h"

#include "platform/UserDefaults.h"

#include <numbers>

using namespace ryvo;
using namespace ryvo::test;

namespace {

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

} // namespace
