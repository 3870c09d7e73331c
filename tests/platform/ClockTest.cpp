/*
 * Tests timers on two clocks: a manual one whose time moves only through advance, and a system one
 * whose timers fire while the test pumps events. scheduleTimer takes seconds, a repeat flag and a
 * callback, and returns a handle that owns the timer. Destroying the handle cancels it, so tests
 * hold handles in locals even where they never read them.
 */
#include "platform/Clock.h"

#include "support/TestEnv.h"

#include <gtest/gtest.h>
#include <limits>
#include <vector>

using namespace ryvo;

TEST(ManualClock, FiresDueTimersInTimeOrderAndRepeats) {
    ManualClock clock;
    std::vector<QString> fired;
    auto tick = clock.scheduleTimer(0.1, true, [&] { fired.push_back(QString("tick@%1").arg(clock.now(), 0, 'f', 1)); });
    auto once = clock.scheduleTimer(0.25, false, [&] { fired.push_back(QString("once@%1").arg(clock.now(), 0, 'f', 2)); });

    // One advance crosses four due times: 0.1, 0.2, 0.25 and 0.3. Inside a callback now() reads
    // that timer's due time, not the 0.35 being advanced to.
    clock.advance(0.35);
    EXPECT_EQ(fired, (std::vector<QString>{"tick@0.1", "tick@0.2", "once@0.25", "tick@0.3"}));
    EXPECT_DOUBLE_EQ(clock.now(), 0.35);
    EXPECT_FALSE(once->isValid());
    EXPECT_TRUE(tick->isValid());
}

TEST(ManualClock, CallbackMayReplaceOrDestroyItsOwnTimer) {
    ManualClock clock;
    std::unique_ptr<Timer> timer;
    int ticks = 0;
    std::function<void()> restart = [&] {
        ++ticks;
        // The assignment destroys the handle whose callback is still running. Ticks come at 0.1,
        // 0.2 and 0.3; the third resets the handle, so the other 0.7 seconds fire nothing.
        if (ticks < 3) timer = clock.scheduleTimer(0.1, true, restart);   // replaces the running timer
        else timer.reset();
    };
    timer = clock.scheduleTimer(0.1, true, restart);
    clock.advance(1.0);
    EXPECT_EQ(ticks, 3);
    EXPECT_EQ(clock.pendingTimers(), 0);
}

TEST(ManualClock, AfterRunsOnceAndDestroyedHandleNeverFires) {
    ManualClock clock;
    int after = 0, dropped = 0;
    clock.after(2.5, [&] { ++after; });
    { auto t = clock.scheduleTimer(1.0, false, [&] { ++dropped; }); }
    clock.advance(2.4);
    EXPECT_EQ(after, 0);
    clock.advance(0.2);
    clock.advance(5.0);
    EXPECT_EQ(after, 1);
    EXPECT_EQ(dropped, 0);
}

TEST(ManualClock, PendingAfterIsReleasedWithTheClock) {
    // What a never-fired callback holds must not outlive the clock (a self-owning timer cycle).
    auto held = std::make_shared<int>(7);
    std::weak_ptr<int> watch = held;
    {
        ManualClock clock;
        clock.after(10.0, [held] { (void)held; });
        // Leaves the callback's copy as the only owner, so watch expires exactly when the clock
        // lets the callback go.
        held.reset();
        clock.advance(1.0);
        EXPECT_FALSE(watch.expired());
    }
    EXPECT_TRUE(watch.expired());
}

TEST(ManualClock, SharedScopeInstallsAndRestores) {
    ManualClock clock;
    {
        ManualClock::Scope scope(clock);
        EXPECT_EQ(&Clock::shared(), &clock);
    }
    EXPECT_NE(&Clock::shared(), &clock);
}

TEST(SystemClock, TimerMayDestroyItsHandleInsideTheCallback) {
    SystemClock clock;
    std::unique_ptr<Timer> timer;
    int ticks = 0;
    timer = clock.scheduleTimer(0.001, true, [&] {
        if (++ticks == 2) timer.reset();
    });
    ASSERT_TRUE(test::pumpUntil([&] { return !timer; }));
    // Gives a timer that survived its reset a chance to tick a third time.
    test::pumpEvents();
    EXPECT_EQ(ticks, 2);
}

// Intervals beyond what one system timer holds (an int of milliseconds) are waited for, not
// wrapped round into "now": an infinite one never falls due, one of weeks not before a short one;
// one that is not a number is taken as no wait.
TEST(SystemClock, IntervalsBeyondTheTimersRangeDoNotFireAtOnce) {
    SystemClock clock;
    std::vector<QString> fired;
    auto forever = clock.scheduleTimer(std::numeric_limits<double>::infinity(), false, [&] { fired.push_back("infinite"); });
    // 40 days is 3,456,000,000 ms, above the int limit of 2,147,483,647.
    auto weeks = clock.scheduleTimer(40.0 * 86400.0, true, [&] { fired.push_back("weeks"); });
    auto huge = clock.scheduleTimer(1e300, false, [&] { fired.push_back("1e300"); });
    auto nan = clock.scheduleTimer(std::numeric_limits<double>::quiet_NaN(), false, [&] { fired.push_back("nan"); });
    bool shortFired = false;
    // The yardstick: an interval wrapped to no wait would have fired before this one.
    auto brief = clock.scheduleTimer(0.02, false, [&] { shortFired = true; });
    ASSERT_TRUE(test::pumpUntil([&] { return shortFired; }));
    EXPECT_EQ(fired, std::vector<QString>{"nan"});
    EXPECT_TRUE(forever->isValid());
    EXPECT_TRUE(weeks->isValid());
    EXPECT_TRUE(huge->isValid());
}
