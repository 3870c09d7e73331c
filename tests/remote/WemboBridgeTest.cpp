// The voice bridge against a stand-in backend on 127.0.0.1: registration, mode sync, the command
// poll with its failure counting and reconnection, and the limits on what a backend can make it do.
#include "remote/WemboBridge.h"

#include "library/FeatureFlags.h"
#include "platform/Clock.h"
#include "platform/Log.h"
#include "platform/UserDefaults.h"
#include "support/TestEnv.h"
#include "support/VoicePeer.h"

#include <gtest/gtest.h>

using namespace ryvo;
using namespace ryvo::test;

namespace {

// Drives a real WemboBridge against a VoicePeer on loopback, with time supplied by a manual clock.
// SetUp prepares the shared settings, connect() builds the bridge and waits out registration and
// mode sync, and tick() then steps it one poll at a time. The tests compare what the peer
// recorded, what reached `received` and what was logged. Members are built in declaration order,
// so `clock` has to precede the scope that refers to it, and `peer` is up before SetUp asks for
// its URL.
class WemboBridgeTest : public ::testing::Test {
protected:
    TempHome home;
    ManualClock clock;
    ManualClock::Scope clockScope{clock};
    LogCapture log;
    VoicePeer peer;
    std::unique_ptr<WemboBridge> bridge;
    QVector<QPair<QString, QVariantMap>> received;

    // FeatureFlags and UserDefaults are shared objects, so the mode is set afresh here and not
    // inherited from another test in the same process. It has to happen before the bridge exists:
    // the first mode sync is expected to carry "pro", and the URL must already be stored.
    void SetUp() override {
        FeatureFlags::shared().setHartuSubMode(HartuSubMode::personal);
        FeatureFlags::shared().setRyvoMode(RyvoMode::pro);
        UserDefaults::standard().set("wemboURL", peer.url());
    }
    void TearDown() override {
        // The bridge goes first, while the peer, the clock and the `received` vector that its
        // callback writes to are still alive. Left to member destruction, `received` would go
        // before it, being declared later.
        bridge.reset();
        // The hook sits on the shared flags object and would outlast this test, so the next
        // SetUp's mode changes would still call it.
        FeatureFlags::shared().onModeChanged = nullptr;
        if (HasFailure()) std::cerr << log.lines().join('\n').toStdString() << std::endl;
    }
    void makeBridge() {
        bridge = std::make_unique<WemboBridge>();
        bridge->onCommand = [this](const QString& c, const QVariantMap& d) { received.push_back({c, d}); };
    }
    void connect() {
        makeBridge();
        // Being connected is not enough: waiting for zero pending requests also lets the mode sync
        // finish, so the request counts and indexes the tests check afterwards are settled.
        ASSERT_TRUE(pumpUntil([&] { return bridge->isConnected() && bridge->isPolling() && bridge->pendingRequests() == 0; }));
    }
    // One poll tick and its reply.
    void tick() {
        clock.advance(WemboBridge::kPollInterval);
        pumpUntil([&] { return bridge->pendingRequests() == 0; });
    }
};

} // namespace

TEST_F(WemboBridgeTest, RegistersSyncsTheModeAndRunsPolledCommandsInOrder) {
    connect();
    EXPECT_EQ(bridge->instanceId(), "test-peer");
    ASSERT_EQ(peer.count("/ryvo/register"), 1);
    // Index 0 and index 1 pin the order, registration before mode sync. Whole bodies are compared,
    // so an additional key fails too. The outer parentheses keep the commas inside the braces from
    // splitting the macro's arguments.
    EXPECT_EQ(peer.requests()[0].body, (QJsonObject{{"platform", "macos"}, {"instance_id", "ryvo-mac"}}));
    EXPECT_EQ(peer.requests()[1].body, (QJsonObject{{"mode", "pro"}}));
    EXPECT_EQ(bridge->currentModeName(), "Ryvo Pro");

    // Four of these six entries are to run. The empty object and the empty name are skipped one by
    // one without spooling the rest, while "mute" still runs with an empty map in place of its
    // unusable data.
    peer.queueCommands(QJsonDocument::fromJson(R"([
        {"command": "skip"},
        {},
        {"command": ""},
        {"command": "play_playlist", "data": {"playlist": "Gym"}},
        {"id": "c7", "command": "set_volume", "data": {"volume": 50}},
        {"command": "mute", "data": "not an object"}
    ])").array());
    tick();
    ASSERT_EQ(received.size(), 4);
    EXPECT_EQ(received[0], qMakePair(QString("skip"), QVariantMap()));
    EXPECT_EQ(received[1], qMakePair(QString("play_playlist"), QVariantMap{{"playlist", "Gym"}}));
    EXPECT_EQ(received[2].first, "set_volume");
    EXPECT_EQ(received[3], qMakePair(QString("mute"), QVariantMap()));
    EXPECT_EQ(peer.requests().last().method, "GET");
    EXPECT_EQ(peer.requests().last().query, "test-peer");

    // A backend that hands out the same command again does not get it run twice.
    peer.queueCommands(QJsonDocument::fromJson(R"([{"id": "c7", "command": "set_volume", "data": {"volume": 50}}])").array());
    tick();
    EXPECT_EQ(received.size(), 4);
    EXPECT_TRUE(log.contains("🔗 WemboBridge: Skipping command c7 — already run"));

    // Unusable shapes deliver nothing and do not count as failures.
    for (const char* body : {R"({"commands": "skip"})", R"({"commands": [{"command": "skip"}, 5]})", R"([{"command": "skip"}])"}) {
        // The second body holds a valid "skip" next to a 5, and still nothing is delivered: an
        // entry that is not an object voids the whole list, unlike the empty object above, which
        // costs only itself.
        peer.queueReply(200, body);
        tick();
    }
    EXPECT_EQ(received.size(), 4);
    EXPECT_EQ(bridge->consecutivePollFailures(), 0);
}

TEST_F(WemboBridgeTest, FailedPollsCountUntilTheConnectionIsLostAndReRegistered) {
    connect();
    // The counter goes 1, 2, 0, 1, 2. Without the reset by the 200 in the middle, the third 500
    // would already drop the connection; as it is, the reply queued after the loop is the third
    // failure in a row.
    for (int status : {500, 500, 200, 500, 500}) {
        peer.queueReply(status, R"({"commands":[]})");
        tick();
    }
    EXPECT_TRUE(bridge->isConnected());
    peer.queueReply(500, "{}");
    tick();
    EXPECT_FALSE(bridge->isConnected());
    EXPECT_TRUE(log.contains("🔗 WemboBridge: Lost connection to Wembo — will reconnect"));
    // Taken before the tick so that an unchanged count afterwards proves that the tick registered
    // without polling as well.
    const int polls = peer.count("/ryvo/commands");
    tick();   // the next tick registers instead of polling, and runs the whole success sequence
    EXPECT_TRUE(bridge->isConnected());
    EXPECT_EQ(peer.count("/ryvo/register"), 2);
    EXPECT_EQ(peer.count("/ryvo/mode"), 2);
    EXPECT_EQ(peer.count("/ryvo/commands"), polls);

    // Bodies that are not JSON count, but a 200 resets the counter first: it never reaches 3.
    for (int i = 0; i < 3; ++i) {
        peer.queueReply(200, "not json");
        tick();
    }
    EXPECT_TRUE(bridge->isConnected());
    // Each round goes to 0 for the 200 and then to 1 for the unreadable body, so three rounds end
    // at 1 and not at 3.
    EXPECT_EQ(bridge->consecutivePollFailures(), 1);
}

TEST_F(WemboBridgeTest, BackendStartedAfterTheAppIsFound) {
    // Closed before the bridge is made, so that its very first registration attempt fails.
    peer.close();
    makeBridge();
    ASSERT_TRUE(pumpUntil([&] { return log.contains("Could not connect to Wembo"); }));
    for (int i = 0; i < 3; ++i) tick();
    EXPECT_EQ(log.count("Could not connect to Wembo"), 1);   // said once, retried quietly
    EXPECT_FALSE(bridge->isConnected());
    // The stored URL is not written again, so the peer has to come back at the same address for
    // the next retry to find it.
    ASSERT_TRUE(peer.listen());
    tick();
    EXPECT_TRUE(pumpUntil([&] { return bridge->isConnected(); }));
}

TEST_F(WemboBridgeTest, PollStaysSingleAndItsQueryCannotBeBent) {
    // Unescaped, these characters would alter the query: & starts another parameter, # cuts the
    // rest off as a fragment, and + is commonly read back as a space.
    peer.registerReply = {{"instance_id", "a&b #c=d+e"}};
    connect();
    // A backend that never answers the poll: later ticks do not pile up more polls.
    peer.intercept = [](const VoicePeer::Request& r, VoicePeer::Reply& reply) {
        if (r.path == "/ryvo/commands") reply.status = -1;
    };
    // tick() is no use here, since it waits for the pending requests to reach zero and the
    // unanswered poll keeps one open.
    for (int i = 0; i < 4; ++i) {
        clock.advance(WemboBridge::kPollInterval);
        pumpEvents();
    }
    pumpUntil([&] { return peer.count("/ryvo/commands") > 0; });
    // Once the first poll has arrived, this gives any surplus poll time to show up before the
    // count is checked.
    pumpFor(100);
    ASSERT_EQ(peer.count("/ryvo/commands"), 1);
    const VoicePeer::Request poll = peer.requests().last();
    EXPECT_EQ(poll.path, "/ryvo/commands");
    EXPECT_EQ(poll.query, "a&b #c=d+e");
    EXPECT_EQ(bridge->commandsURL().query(QUrl::FullyEncoded), "instance_id=a%26b%20%23c%3Dd%2Be");
}

TEST_F(WemboBridgeTest, RepliesAreSizeCappedAndAnEmptyIdIsReplaced) {
    peer.registerReply = {{"instance_id", ""}};
    connect();
    EXPECT_EQ(bridge->instanceId(), "ryvo-mac");
    // The padding is 2,097,152 bytes against a cap of 1,048,576. The JSON is well formed and holds
    // a runnable command, so size alone accounts for the drop, which counts as a failed poll.
    peer.queueReply(200, R"({"commands":[{"command":"skip"}],"pad":")" + QByteArray(2 * 1024 * 1024, 'x') + "\"}");
    tick();
    EXPECT_TRUE(received.isEmpty());
    EXPECT_TRUE(log.contains("exceeds 1 MiB — dropped"));
    EXPECT_EQ(bridge->consecutivePollFailures(), 1);
}

TEST_F(WemboBridgeTest, ModeSyncBodiesAndNames) {
    connect();
    // `hartu_sub` is sent only in hartu mode; the dj case passes a sub mode and must not send it.
    // A name in the reply replaces the built-in one, with the sub mode still appended for hartu.
    // Each expected name differs from the one before it, starting from "Ryvo Pro", so the wait
    // below cannot be met by a leftover name. Keep that when adding cases.
    struct Case { RyvoMode mode; HartuSubMode sub; QJsonObject reply; QJsonObject sent; QString name; } cases[] = {
        {RyvoMode::dj, HartuSubMode::studio, {}, {{"mode", "dj"}}, "Ryvo DJ"},
        {RyvoMode::hartu, HartuSubMode::studio, {}, {{"mode", "hartu"}, {"hartu_sub", "studio"}}, "Ryvo Hartu (Studio)"},
        {RyvoMode::hartu, HartuSubMode::personal, {{"name", "Cardio"}}, {{"mode", "hartu"}, {"hartu_sub", "personal"}}, "Cardio (Personal)"},
        {RyvoMode::pro, HartuSubMode::personal, {{"name", "Cardio"}}, {{"mode", "pro"}}, "Cardio"},
    };
    for (const Case& c : cases) {
        peer.modeReply = c.reply;
        bridge->syncMode(c.mode, c.sub);
        ASSERT_TRUE(pumpUntil([&] { return bridge->currentModeName() == c.name; })) << c.name.toStdString();
        EXPECT_EQ(peer.requests().last().body, c.sent) << c.name.toStdString();
    }
    // A change of the operating mode reaches the backend through the settings' hook.
    peer.modeReply = {};
    FeatureFlags::shared().setRyvoMode(RyvoMode::solo);
    ASSERT_TRUE(pumpUntil([&] { return bridge->currentModeName() == "Ryvo Solo"; }));
    EXPECT_EQ(peer.requests().last().body, (QJsonObject{{"mode", "solo"}}));
}

TEST_F(WemboBridgeTest, NonFiniteNumbersAreNeverSent) {
    connect();
    const int before = peer.requests().size();
    WemboBridge::TrackInfo t;
    t.title = "Broken";
    // JSON has no way to write NaN, so this report must produce no event. The volume report after
    // it shows that the bridge still sends others.
    t.tempo = std::nan("");
    bridge->reportNowPlaying(t);
    bridge->reportVolumeChange(0.57f);
    ASSERT_TRUE(pumpUntil([&] { return bridge->pendingRequests() == 0 && peer.requests().size() > before; }));
    ASSERT_EQ(peer.events().size(), 1);
    EXPECT_EQ(peer.events()[0]["event_type"].toString(), "volume_change");
    // 0.57f lies slightly below 0.57, so scaling it in double precision and cutting off the
    // fraction would give 56; the expected 57 needs rounding.
    EXPECT_EQ(peer.events()[0]["data"].toObject()["volume"].toInt(), 57);
}

TEST_F(WemboBridgeTest, EventBodiesAndTheSessionSummary) {
    connect();
    auto info = [](const QString& title, const QString& genre) {
        WemboBridge::TrackInfo t;
        t.title = title;
        t.artist = "A";
        t.genre = genre;
        t.tempo = 124;
        t.key = "8A";
        t.energy = 0.5;
        t.duration = 200;
        return t;
    };
    auto settle = [&] { ASSERT_TRUE(pumpUntil([&] { return bridge->pendingRequests() == 0; })); };

    bridge->reportNextTrack(std::nullopt);
    bridge->reportVolumeChange(0.0f);
    bridge->reportVolumeChange(1.0f);
    bridge->startSession();
    // Copied now because ending the session clears it, as the last check on it confirms.
    const QString id = *bridge->sessionId();
    EXPECT_EQ(id, "session-" + clock.currentDateTime().toLocalTime().toString("yyyyMMdd-HHmmss"));
    for (const char* genre : {"House", "House", "Techno"}) bridge->reportNowPlaying(info(genre, genre));
    for (int i = 0; i < 2; ++i) {
        WemboBridge::TransitionRecord r;
        r.outgoing = info("House", "House");
        r.incoming = info("Techno", "Techno");
        r.strategy = "auto";
        r.durationSeconds = 16;
        bridge->reportTransitionEnd(r);
    }
    settle();
    // 454 seconds are 7.57 minutes: the summary rounds that to 7.6, while the log line states 7
    // whole minutes.
    clock.advance(7 * 60 + 34);
    settle();
    bridge->endSession();
    settle();

    const auto next = peer.events("next_track");
    ASSERT_EQ(next.size(), 1);
    // No next track is sent as an explicit null, so the "track" key is present either way.
    EXPECT_EQ(next[0], (QJsonObject{{"instance_id", "test-peer"}, {"event_type", "next_track"}, {"data", QJsonObject{{"track", QJsonValue::Null}}}}));
    const auto volumes = peer.events("volume_change");
    ASSERT_EQ(volumes.size(), 2);
    EXPECT_EQ(volumes[0]["data"].toObject()["volume"].toInt(), 0);
    EXPECT_EQ(volumes[1]["data"].toObject()["volume"].toInt(), 100);
    // A track without vocals or cover information has exactly seven keys.
    const QJsonObject playing = peer.events("now_playing")[0]["data"].toObject()["track"].toObject();
    // QJsonObject returns its keys sorted, so the expected list has to be alphabetical.
    EXPECT_EQ(playing.keys(), (QStringList{"artist", "bpm", "duration_seconds", "energy", "genre", "key", "title"}));

    ASSERT_EQ(peer.count("/ryvo/session"), 1);
    QJsonObject summary;
    for (const auto& r : peer.requests())
        if (r.path == "/ryvo/session") summary = r.body;
    EXPECT_EQ(summary["session_id"].toString(), id);
    EXPECT_EQ(summary["platform"].toString(), "macos");
    EXPECT_EQ(summary["started_at"].toString(), "2026-01-01T12:00:00Z");
    EXPECT_EQ(summary["ended_at"].toString(), "2026-01-01T12:07:34Z");
    EXPECT_EQ(summary["track_count"].toInt(), 3);
    EXPECT_DOUBLE_EQ(summary["total_duration_minutes"].toDouble(), 7.6);
    EXPECT_DOUBLE_EQ(summary["genre_breakdown"].toObject()["House"].toDouble(), 2.0 / 3.0 * 100.0);
    EXPECT_DOUBLE_EQ(summary["genre_breakdown"].toObject()["Techno"].toDouble(), 1.0 / 3.0 * 100.0);
    EXPECT_EQ(summary["tracks"].toArray().size(), 3);
    EXPECT_EQ(summary["tracks"].toArray()[2].toObject()["title"].toString(), "Techno");
    ASSERT_EQ(summary["transitions"].toArray().size(), 2);
    EXPECT_EQ(summary["transitions"].toArray()[0].toObject()["strategy"].toString(), "auto");
    EXPECT_EQ(peer.events("session_end").size(), 1);
    EXPECT_TRUE(log.contains("🔗 WemboBridge: Session ended — 3 tracks, 2 transitions, 7 min"));
    EXPECT_FALSE(bridge->sessionId().has_value());

    // 45 s: 7.5 tenths round up; a session without a track has an empty breakdown.
    bridge->startSession();
    clock.advance(45);
    settle();
    bridge->endSession();
    settle();
    QJsonObject shortOne;
    // The peer now holds two session posts; the loop runs to the end so that the later one wins.
    for (const auto& r : peer.requests())
        if (r.path == "/ryvo/session") shortOne = r.body;
    EXPECT_DOUBLE_EQ(shortOne["total_duration_minutes"].toDouble(), 0.8);
    EXPECT_EQ(shortOne["genre_breakdown"].toObject(), QJsonObject());
    // Zero here also shows that the three tracks of the first session were not carried over.
    EXPECT_EQ(shortOne["track_count"].toInt(), 0);
    EXPECT_TRUE(log.contains("🔗 WemboBridge: Session ended — 0 tracks, 0 transitions, 0 min"));
}

// Events go to the backend as they are reported; the bridge holds none back (those
// reported before it is connected are not sent later), so a long session costs it no memory.
TEST_F(WemboBridgeTest, EventsReachTheBackendAndNoneAreHeldBack) {
    makeBridge();
    // No events are pumped between making the bridge and these calls, so registration cannot have
    // completed. The exact total below proves that these five were dropped and not sent late.
    for (int i = 0; i < 5; ++i) bridge->reportRecordingState(true);   // not connected yet
    ASSERT_TRUE(pumpUntil([&] { return bridge->isConnected() && bridge->pendingRequests() == 0; }));
    const int total = 200;
    for (int i = 0; i < total; ++i) bridge->reportRecordingState(i % 3 == 0);
    ASSERT_TRUE(pumpUntil([&] { return bridge->pendingRequests() == 0; }));
    // Several requests travel at once, so they may arrive in another order; each arrives once.
    const QVector<QJsonObject> events = peer.events("recording_state");
    ASSERT_EQ(events.size(), total);
    int on = 0;
    for (const QJsonObject& e : events) on += e["data"].toObject()["is_recording"].toBool();
    // Multiples of 3 from 0 to 198 make 67 true values, and (200 + 2) / 3 is 67 in integer
    // division. A sum is used because arrival order is not fixed.
    EXPECT_EQ(on, (total + 2) / 3);
}
