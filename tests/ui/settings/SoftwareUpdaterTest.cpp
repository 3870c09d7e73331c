// The update checker against feeds served on 127.0.0.1: it reports newer, same and older releases,
// fails cleanly on unreadable or unreachable feeds, refuses remote plain-http addresses, and runs
// its automatic checks on the shared clock.
#include "LocalFeedServer.h"
#include "platform/Clock.h"
#include "platform/Log.h"
#include "platform/UserDefaults.h"
#include "support/Processes.h"
#include "support/TestEnv.h"
#include "ui/settings/SoftwareUpdater.h"
#include "ui/settings/UpdateFeed.h"

#include <QSignalSpy>
#include <gtest/gtest.h>

using namespace ryvo;

namespace {

// An appcast in the common form: version numbers as namespaced elements or enclosure attributes.
QByteArray appcast(const QByteArray& items) {
    return "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n"
           "<rss version=\"2.0\" xmlns:upd=\"urn:example:appcast\">\n<channel>\n"
           "<title>Ryvo</title><link>https://ryvo.example/ryvo/download</link>\n"
           + items + "</channel>\n</rss>\n";
}

QByteArray item(const QByteArray& version, const QByteArray& link = {}, const QByteArray& extra = {}) {
    return "<item><title>Ryvo " + version + "</title>" + (link.isEmpty() ? QByteArray() : "<link>" + link + "</link>")
           + "<upd:version>" + version + "</upd:version>" + extra + "</item>\n";
}

struct Updater : ::testing::Test {
    test::TempHome home;
    ManualClock clock;
    ManualClock::Scope clockScope{clock};
    LogCapture log;
    test::LocalFeedServer server;

    std::unique_ptr<SoftwareUpdater> make(const QUrl& feed, const QString& version = QStringLiteral("1.2.0")) {
        home.defaults().set(QStringLiteral("updateFeedURL"), feed.toString());
        return std::make_unique<SoftwareUpdater>(&home.defaults(), version);
    }
    // Runs a user-started check to its end.
    static void check(SoftwareUpdater& u) {
        QSignalSpy finished(&u, &SoftwareUpdater::checkFinished);
        u.checkForUpdates();
        ASSERT_FALSE(u.canCheckForUpdates());   // one check at a time
        ASSERT_TRUE(test::pumpUntil([&] { return finished.count() == 1; }));
        EXPECT_TRUE(finished.first().first().toBool());   // the user asked, so the user is told
        EXPECT_TRUE(u.canCheckForUpdates());
    }
};

} // namespace

TEST_F(Updater, ComparesTheNewestReleaseWithTheRunningVersion) {
    struct Case {
        const char* name;
        QByteArray feed;
        const char* kind;
        const char* page;   // the link offered with a newer release
    };
    const QByteArray enclosureOnly =
        "<item><title>x</title><enclosure url=\"https://ryvo.example/ryvo-1.10.0.deb\" upd:version=\"1.10.0\" "
        "upd:shortVersionString=\"1.10\" length=\"1\" type=\"application/octet-stream\"/></item>\n";
    const std::vector<Case> cases{
        {"newer", appcast(item("1.3.0", "https://ryvo.example/ryvo/1.3")), "updateAvailable", "https://ryvo.example/ryvo/1.3"},
        {"same", appcast(item("1.2.0")), "upToDate", ""},
        {"older", appcast(item("1.1.9")), "upToDate", ""},
        // The newest item counts wherever it stands; 1.10 is newer than 1.9 and than 1.2.
        {"newest of several", appcast(item("1.1.0") + enclosureOnly + item("1.9.0")), "updateAvailable",
         "https://ryvo.example/ryvo/download"},
        // A release on a channel of its own (a beta) is not offered.
        {"beta channel only", appcast(item("2.0.0", {}, "<upd:channel>beta</upd:channel>") + item("1.2.0")),
         "upToDate", ""},
        {"pre-release of the running version", appcast(item("1.2.0-beta2")), "upToDate", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        server.setAnswer(QStringLiteral("/appcast.xml"), {200, c.feed, {}});
        auto u = make(server.url(QStringLiteral("/appcast.xml")));
        QSignalSpy lastCheck(u.get(), &SoftwareUpdater::lastUpdateCheckChanged);
        u->start();
        check(*u);
        EXPECT_EQ(u->resultKind(), QString::fromLatin1(c.kind));
        EXPECT_EQ(u->downloadPage(), QUrl(QString::fromLatin1(c.page)));
        EXPECT_EQ(lastCheck.count(), 1);
        EXPECT_EQ(u->lastUpdateCheck(), clock.currentDateTime());
    }
    // The message names the release the user can get, in its short form, and how to upgrade.
    EXPECT_FALSE(log.contains(QStringLiteral("❌")));
    server.setAnswer(QStringLiteral("/appcast.xml"), {200, appcast(enclosureOnly), {}});
    auto u = make(server.url(QStringLiteral("/appcast.xml")));
    u->start();
    check(*u);
    EXPECT_TRUE(u->resultMessage().contains(QStringLiteral("Ryvo 1.10 is available; you have 1.2.0")));
    EXPECT_TRUE(u->resultMessage().contains(QStringLiteral("apt")));
}

TEST_F(Updater, UnreadableAndUnreachableFeedsFailWithoutAnswer) {
    const QUrl unreachable(QStringLiteral("http://127.0.0.1:%1/appcast.xml").arg(test::freePort()));

    struct Case {
        const char* name;
        int status;
        QByteArray body;
    };
    const std::vector<Case> cases{
        {"not XML", 200, "this is not a feed"},
        {"cut off", 200, appcast(item("9.0.0")).left(120)},
        {"another XML document", 200, "<html><body>Maintenance</body></html>"},
        {"no version", 200, appcast("<item><title>Soon</title></item>")},
        {"server error", 500, appcast(item("9.0.0"))},
        {"too large", 200, appcast(QByteArray(SoftwareUpdater::kMaxFeedBytes + 10, ' ') + item("9.0.0"))},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        server.setAnswer(QStringLiteral("/bad.xml"), {c.status, c.body, {}});
        auto u = make(server.url(QStringLiteral("/bad.xml")));
        u->start();
        check(*u);
        EXPECT_EQ(u->resultKind(), QStringLiteral("failed"));
        EXPECT_FALSE(u->lastUpdateCheck().isValid());   // no feed was read
        EXPECT_TRUE(u->downloadPage().isEmpty());
    }
    auto u = make(unreachable);
    u->start();
    check(*u);
    EXPECT_EQ(u->resultKind(), QStringLiteral("failed"));
    EXPECT_EQ(log.count(QStringLiteral("⚠️ Update check failed: ")), int(cases.size()) + 1);
}

TEST_F(Updater, FeedAddressesMustBeHttpsOrOnThisMachine) {
    struct Case {
        const char* address;
        bool allowed;
    };
    const std::vector<Case> cases{
        {"https://updates.example.org/appcast.xml", true}, {"http://127.0.0.1:8080/appcast.xml", true},
        {"http://127.0.0.2/appcast.xml", true},             {"http://localhost/appcast.xml", true},
        {"http://[::1]:9000/appcast.xml", true},            {"http://updates.example.org/appcast.xml", false},
        {"http://192.168.1.20/appcast.xml", false},         {"file:///tmp/appcast.xml", false},
        {"ftp://updates.example.org/appcast.xml", false},   {"not an address", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.address);
        EXPECT_EQ(updatefeed::isAllowedFeedAddress(QUrl(QString::fromLatin1(c.address))), c.allowed);
    }

    // A refused address leaves the checker idle: no request, the menu command stays disabled.
    auto u = make(QUrl(QStringLiteral("http://updates.example.org/appcast.xml")));
    QSignalSpy finished(u.get(), &SoftwareUpdater::checkFinished);
    u->start();
    u->checkForUpdates();
    clock.advance(SoftwareUpdater::kCheckInterval * 2);
    test::pumpEvents();
    EXPECT_FALSE(u->isStarted());
    EXPECT_FALSE(u->canCheckForUpdates());
    EXPECT_EQ(finished.count(), 0);
    EXPECT_EQ(log.count(QStringLiteral("⚠️ Software updater not started: ")), 1);
    EXPECT_FALSE(log.contains(QStringLiteral("✨")));

    // A loopback feed that redirects to a remote plain-http address is not followed.
    server.setAnswer(QStringLiteral("/moved.xml"),
                     {302, {}, "Location: http://updates.example.org/appcast.xml\r\n"});
    auto redirected = make(server.url(QStringLiteral("/moved.xml")));
    redirected->start();
    check(*redirected);
    EXPECT_EQ(redirected->resultKind(), QStringLiteral("failed"));
    EXPECT_EQ(server.requests(QStringLiteral("/moved.xml")), 1);
}

TEST_F(Updater, StartsOnceAndChecksEveryFourHoursOnTheClock) {
    server.setAnswer(QStringLiteral("/appcast.xml"), {200, appcast(item("1.2.0")), {}});
    auto u = make(server.url(QStringLiteral("/appcast.xml")));
    QSignalSpy finished(u.get(), &SoftwareUpdater::checkFinished);
    EXPECT_FALSE(u->canCheckForUpdates());   // disabled before the start
    u->checkForUpdates();
    u->start();
    u->start();   // the main view came on screen again
    EXPECT_TRUE(u->canCheckForUpdates());
    EXPECT_EQ(log.count(QStringLiteral("✨ Software updater started, feed: http://127.0.0.1:")), 1);
    EXPECT_EQ(log.count(QStringLiteral("✨ Auto-check interval: 4h")), 1);
    EXPECT_EQ(clock.pendingTimers(), 1);   // one automatic check timer, not one per start

    clock.advance(SoftwareUpdater::kCheckInterval - 1);
    test::pumpEvents();
    EXPECT_EQ(server.totalRequests(), 0);   // a new installation does not check at launch

    for (int round = 1; round <= 2; ++round) {
        clock.advance(round == 1 ? 1 : SoftwareUpdater::kCheckInterval);
        ASSERT_TRUE(test::pumpUntil([&] { return finished.count() == round; }));
        EXPECT_FALSE(finished.last().first().toBool());   // up to date: nobody is interrupted
        EXPECT_EQ(server.requests(QStringLiteral("/appcast.xml")), round);
    }

    // The last check is kept; a later run whose check fell due while it was closed checks at once.
    const QDateTime last = u->lastUpdateCheck();
    u.reset();
    auto later = std::make_unique<SoftwareUpdater>(&home.defaults(), QStringLiteral("1.2.0"));
    EXPECT_EQ(later->lastUpdateCheck(), last);
    QSignalSpy laterFinished(later.get(), &SoftwareUpdater::checkFinished);
    clock.advance(SoftwareUpdater::kCheckInterval);
    later->start();
    EXPECT_EQ(server.requests(QStringLiteral("/appcast.xml")), 2);   // not inside start()
    clock.advance(0);
    ASSERT_TRUE(test::pumpUntil([&] { return laterFinished.count() == 1; }));
    EXPECT_EQ(server.requests(QStringLiteral("/appcast.xml")), 3);
}

TEST(UpdateFeedVersions, CompareNumbersPartByPart) {
    struct Case {
        const char* a;
        const char* b;
        int sign;
    };
    const std::vector<Case> cases{
        {"1.10", "1.9", 1},      {"1.2", "1.2.0", 0},      {"1.2.0", "1.2.1", -1}, {"2.0-beta1", "2.0", -1},
        {"2.0-beta2", "2.0-beta1", 1}, {"v1.3", "1.2.9", 1}, {"10.0", "9.99.99", 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.a) + " vs " + c.b);
        const int r = updatefeed::compareVersions(QString::fromLatin1(c.a), QString::fromLatin1(c.b));
        EXPECT_EQ((r > 0) - (r < 0), c.sign);
    }
}
