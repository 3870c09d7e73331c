/*
 * Checks who is called when a notification is posted, and when an observer stops being called. The
 * tests share the one default center, so each uses its own notification names and leaves no
 * observer behind that refers to its local variables.
 */
#include "platform/NotificationCenter.h"

#include <gtest/gtest.h>
#include <memory>

using namespace ryvo;

TEST(NotificationCenter, DeliversUserInfoInOrderAndFiltersBySender) {
    auto& nc = NotificationCenter::defaultCenter();
    QObject context, senderA, senderB;
    QStringList seen;
    nc.addObserver("TestNote", [&](const Notification& n) { seen << "any:" + n.userInfo.value("mode").toString(); }, &context);
    nc.addObserver("TestNote", [&](const Notification&) { seen << "fromA"; }, &context, &senderA);

    // senderB matches only the observer without a sender filter; the later post from senderA
    // reaches both, in the order they were added.
    nc.post("TestNote", &senderB, {{"mode", "pro"}});
    nc.post("TestNote", &senderA, {{"mode", "dj"}});
    nc.post("OtherNote", &senderA);
    EXPECT_EQ(seen, (QStringList{"any:pro", "any:dj", "fromA"}));
}

TEST(NotificationCenter, ObserversEndWithTheirContextOrToken) {
    auto& nc = NotificationCenter::defaultCenter();
    int calls = 0;
    auto context = std::make_unique<QObject>();
    nc.addObserver("LifetimeNote", [&](const Notification&) { ++calls; }, context.get());
    const auto token = nc.addObserver("LifetimeNote", [&](const Notification&) { ++calls; });
    nc.post("LifetimeNote");
    EXPECT_EQ(calls, 2);

    context.reset();
    nc.removeObserver(token);
    nc.post("LifetimeNote");
    EXPECT_EQ(calls, 2);
    EXPECT_EQ(nc.observerCount("LifetimeNote"), 0);
}

TEST(NotificationCenter, ObserverRemovedByAnEarlierHandlerIsNotCalled) {
    auto& nc = NotificationCenter::defaultCenter();
    NotificationCenter::Token second = 0;
    int secondCalls = 0;
    // The handler captures second by reference, so at post time it reads the token assigned on the
    // next line, not the 0 held now.
    const auto first = nc.addObserver("RemoveNote", [&](const Notification&) { nc.removeObserver(second); });
    second = nc.addObserver("RemoveNote", [&](const Notification&) { ++secondCalls; });
    nc.post("RemoveNote");
    EXPECT_EQ(secondCalls, 0);
    nc.removeObserver(first);
}
