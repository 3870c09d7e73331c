/*
 * Tests that runTask does its work off the main thread and delivers completion on it, while events
 * are pumped. Flags the worker writes are atomic; those only completions write are plain.
 */
#include "platform/MainThread.h"

#include "support/TestEnv.h"

#include <QThread>
#include <gtest/gtest.h>

using namespace ryvo;

TEST(Tasks, ResultArrivesOnTheMainThread) {
    bool onMain = false;
    int value = 0;
    // Work run on the main thread would give -1, so 42 also proves the thread. Neither is 0, so
    // the wait ends either way.
    runTask<int>([](const CancellationToken&) { return mainthread::isCurrent() ? -1 : 42; },
                 [&](int v) { value = v; onMain = mainthread::isCurrent(); });
    ASSERT_TRUE(test::pumpUntil([&] { return value != 0; }));
    EXPECT_EQ(value, 42);
    EXPECT_TRUE(onMain);
}

TEST(Tasks, CancelledTaskSeesTheFlagAndNeverCompletes) {
    std::atomic<bool> started{false}, sawCancel{false}, finished{false};
    bool completed = false;
    TaskHandle h = runTask(
        [&](const CancellationToken& t) {
            started = true;
            while (!t.isCancelled()) QThread::msleep(1);
            sawCancel = true;
            finished = true;
        },
        [&] { completed = true; });
    ASSERT_TRUE(test::pumpUntil([&] { return started.load(); }));
    h.cancel();
    ASSERT_TRUE(test::pumpUntil([&] { return finished.load(); }));
    test::pumpEvents();
    EXPECT_TRUE(sawCancel);
    EXPECT_FALSE(completed);
}

TEST(Tasks, CompletionIsDroppedWhenItsContextIsGone) {
    auto context = std::make_unique<QObject>();
    std::atomic<bool> release{false}, finished{false};
    bool completed = false;
    runTask([&](const CancellationToken&) { while (!release) QThread::msleep(1); finished = true; },
            [&] { completed = true; }, context.get());
    // The worker is still held by release here, so the context is gone before completion can be
    // posted.
    context.reset();
    release = true;
    ASSERT_TRUE(test::pumpUntil([&] { return finished.load(); }));
    // finished is set before the work returns; the pause lets a wrongly kept completion be queued
    // for the pump.
    QThread::msleep(20);
    test::pumpEvents();
    EXPECT_FALSE(completed);
}
