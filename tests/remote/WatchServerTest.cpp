// The watch server on 127.0.0.1: every route's reply, what reaches the engine's callbacks, and
// the limits that keep slow or hostile peers from starving the watches.
#include "remote/RyvoWatchServer.h"

#include "platform/Clock.h"
#include "platform/Log.h"
#include "support/TestEnv.h"
#include "WatchClient.h"

#include <QFile>
#include <QJsonArray>
#include <QProcess>
#include <QSysInfo>
#include <QStandardPaths>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <thread>

using namespace ryvo;
using namespace ryvo::test;

namespace {

class WatchServerTest : public ::testing::Test {
protected:
    ManualClock clock;
    ManualClock::Scope clockScope{clock};
    LogCapture log;
    RyvoWatchServer server;
    struct Command { QString word; QVariantMap parameters; };
    QVector<Command> commands;
    QVector<int> heartRates;

    void SetUp() override { start(); }
    void start(const http::Limits& limits = {}) {
        server.setListenAddress(QHostAddress::LocalHost);
        server.setLimits(limits);
        server.onCommand = [this](const QString& w, const QVariantMap& p) { commands.push_back({w, p}); };
        server.onBiometricData = [this](int hr, const QString&, const std::optional<QString>&, bool) { heartRates << hr; };
        server.start(0);
        ASSERT_TRUE(server.isRunning());
    }
    WatchClient client() const { return WatchClient(server.port()); }
    // Lets the GUI-thread steps that the listener posted run.
    void settle() { pumpFor(50); }
};

long residentKiB() {
    QFile f("/proc/self/status");
    f.open(QIODevice::ReadOnly);
    for (const QByteArray& line : f.readAll().split('\n'))
        if (line.startsWith("VmRSS:")) return line.mid(6).trimmed().split(' ').first().toLong();
    return 0;
}

} // namespace

TEST_F(WatchServerTest, EveryRouteAnswersExactly) {
    const QJsonObject idle = QJsonDocument::fromJson(R"({"now_playing":{"track_title":"Not Playing","artist_name":"","genre":"",
        "bpm":0,"is_playing":false,"position":0,"duration":0,"is_dj_mode":false},"settings":{"mixing_style":"dj_mix",
        "mix_mode":"current_playlist","track_duration":"normal","volume":75,"is_muted":false}})").object();
    auto post = [](const QByteArray& path, const QByteArray& body, const QByteArray& type = "application/json") -> QByteArray {
        return "POST " + path + " HTTP/1.1\r\nContent-Type: " + type + "\r\nContent-Length: " + QByteArray::number(body.size()) +
               "\r\n\r\n" + body;
    };
    const struct {
        const char* name;
        QByteArray request;
        int code;
        QJsonObject reply;
    } cases[] = {
        {"health", "GET /health HTTP/1.1\r\n\r\n", 200, {{"status", "ok"}, {"server", "ryvo-mac"}}},
        {"status without a provider", "GET /ryvo/status HTTP/1.1\r\n\r\n", 200, idle},
        {"command", post("/ryvo/command", R"({"command":"skip"})"), 200, {{"status", "ok"}, {"command", "skip"}}},
        {"command without a word", post("/ryvo/command", R"({"command":""})"), 400, {{"error", "Missing 'command' field"}}},
        {"command body not JSON", post("/ryvo/command", "skip"), 400, {{"error", "Missing 'command' field"}}},
        {"unknown command word", post("/ryvo/command", R"({"command":"Skip"})"), 400, {{"error", "Unknown command: Skip"}}},
        {"state", post("/ryvo/state", R"({"bpm":130})"), 200, {{"status", "ok"}}},
        {"state out of range", post("/ryvo/state", R"({"bpm":400})"), 400, {{"error", "Heart rate out of range (30–250 BPM)"}}},
        {"class join", post("/ryvo/class/join", R"({"member_id":"a","name":"Ana","class_id":"c1"})"), 200,
         {{"status", "ok"}, {"class_id", "c1"}}},
        {"class join elsewhere", post("/ryvo/class/join", R"({"member_id":"b","name":"Ben","class_id":"c2"})"), 200,
         {{"status", "ok"}, {"class_id", "c1"}}},
        {"class join without a name", post("/ryvo/class/join", R"({"member_id":"a"})"), 400, {{"error", "Missing member_id or name"}}},
        {"class join with a bad id", post("/ryvo/class/join", R"({"member_id":"c","name":"C","class_id":"x=y"})"), 400,
         {{"error", "Invalid class_id"}}},
        {"class heart rate", post("/ryvo/class/heartrate", R"({"member_id":"a","bpm":120})"), 200, {{"status", "ok"}}},
        {"class heart rate out of range", post("/ryvo/class/heartrate", R"({"member_id":"a","bpm":20})"), 400,
         {{"error", "Heart rate out of range (30–250 BPM)"}}},
        {"query string is another path", "GET /ryvo/status?x=1 HTTP/1.1\r\n\r\n", 404, {{"error", "Not found: /ryvo/status?x=1"}}},
        {"method in lower case", "get /health HTTP/1.1\r\n\r\n", 404, {{"error", "Not found: /health"}}},
        {"two spaces before the path", "GET  /health HTTP/1.1\r\n\r\n", 404, {{"error", "Not found: "}}},
        {"request line of one part", "HELLO\r\n\r\n", 400, {{"error", "Malformed request"}}},
        {"body not UTF-8", post("/ryvo/state", "\xff\xfe"), 400, {{"error", "Invalid request"}}},
        {"header not UTF-8", "GET /he\xffllo HTTP/1.1\r\n\r\n", 400, {{"error", "Invalid request"}}},
        {"letters for a length", "POST /ryvo/state HTTP/1.1\r\nContent-Length: ten\r\n\r\n", 400, {{"error", "Invalid Content-Length"}}},
        {"form post", post("/ryvo/command", R"({"command":"skip"})", "text/plain"), 415,
         {{"error", "Content-Type must be application/json"}}},
        {"JSON with a charset", post("/ryvo/command", R"({"command":"mute"})", "application/json; charset=utf-8"), 200,
         {{"status", "ok"}, {"command", "mute"}}},
    };
    for (const auto& c : cases) {
        const HttpReply r = client().raw(c.request);
        EXPECT_EQ(r.code, c.code) << c.name;
        EXPECT_EQ(r.json(), c.reply) << c.name << ": " << r.body.toStdString();
        EXPECT_EQ(r.head.contains(QByteArray("Content-Length: " + QByteArray::number(r.body.size()))), true) << c.name;
        EXPECT_FALSE(r.head.contains("Access-Control-Allow-Origin")) << c.name;
    }
    // The class status after the join and the reading above.
    settle();
    const QJsonObject cls = client().get("/ryvo/class/status").json();
    EXPECT_EQ(cls["class_id"].toString(), "c1");
    EXPECT_EQ(cls["member_count"].toInt(), 2);
    EXPECT_EQ(cls["members"].toArray()[0].toObject(),
              (QJsonObject{{"id", "a"}, {"name", "Ana"}, {"heart_rate", 120}, {"hr_zone", "moderate"}, {"activity", "unknown"}}));
}

TEST_F(WatchServerTest, CommandsAndReadingsReachTheEngineAsSent) {
    server.stateProvider = [](auto answer) { answer(QJsonObject{{"now_playing", QJsonObject{{"track_title", "Live"}}}}); };
    EXPECT_EQ(client().get("/ryvo/status").json()["now_playing"].toObject()["track_title"].toString(), "Live");

    client().post("/ryvo/command", QJsonObject{{"command", "skip"}, {"data", QJsonObject{{"level", 3}}}, {"value", "x"}});
    client().post("/ryvo/command", QJsonObject{{"command", "set_volume"}, {"data", QJsonObject{{"volume", 50}}}, {"value", 7}});
    client().post("/ryvo/state", QJsonObject{{"bpm", 130}});
    client().post("/ryvo/state", QJsonObject{{"data", QJsonObject{{"heart_rate", 120}}}});   // no "bpm", not heart_rate
    client().post("/ryvo/state", QJsonObject{{"event_type", "heart_rate"}, {"data", QJsonObject{{"heart_rate", 121}}}});
    client().post("/ryvo/state", QJsonObject{{"bpm", 72.5}, {"heart_rate", 90}});
    pumpUntil([&] { return commands.size() == 2 && heartRates.size() == 3; });
    settle();
    ASSERT_EQ(commands.size(), 2);
    EXPECT_EQ(commands[0].word, "skip");
    EXPECT_EQ(commands[0].parameters, (QVariantMap{{"level", 3}, {"value", "x"}}));
    EXPECT_EQ(commands[1].parameters, (QVariantMap{{"volume", 50}}));
    EXPECT_EQ(heartRates, (QVector<int>{130, 121, 90}));
}

TEST_F(WatchServerTest, CrossOriginRequestsAreRefused) {
    const HttpReply page = client().post("/ryvo/command", R"({"command":"skip"})", "Origin: http://evil.example\r\n");
    EXPECT_EQ(page.code, 403);
    EXPECT_EQ(page.json()["error"].toString(), "Cross-origin request refused");
    EXPECT_EQ(client().get("/ryvo/status", "Origin: null\r\n").code, 403);
    // The server's own origin and requests without Origin (the watches) pass.
    EXPECT_EQ(client().post("/ryvo/command", R"({"command":"skip"})", "Origin: http://127.0.0.1\r\n").code, 200);
    pumpUntil([&] { return commands.size() == 1; });
    settle();
    EXPECT_EQ(commands.size(), 1);
}

TEST_F(WatchServerTest, CurlSeesTheSameReplies) {
    const QString curl = QStandardPaths::findExecutable("curl");
    if (curl.isEmpty()) GTEST_SKIP() << "curl is not installed";
    auto run = [&](const QStringList& args) {
        QProcess p;
        p.start(curl, QStringList{"-s", "-w", "\n%{http_code}"} + args);
        pumpUntil([&] { return p.state() == QProcess::NotRunning || p.waitForFinished(5); }, 10000);
        const QByteArray out = p.readAllStandardOutput();
        const qsizetype nl = out.lastIndexOf('\n');
        return std::make_pair(out.mid(nl + 1).toInt(), QJsonDocument::fromJson(out.left(nl)).object());
    };
    const QString base = QStringLiteral("http://127.0.0.1:%1").arg(server.port());
    EXPECT_EQ(run({base + "/health"}), std::make_pair(200, QJsonObject{{"status", "ok"}, {"server", "ryvo-mac"}}));
    EXPECT_EQ(run({"-H", "Content-Type: application/json", "-d", R"({"command":"toggle_play"})", base + "/ryvo/command"}),
              std::make_pair(200, QJsonObject{{"status", "ok"}, {"command", "toggle_play"}}));
    // curl's default form encoding is refused: a page's form post looks exactly like it.
    EXPECT_EQ(run({"-d", R"({"command":"skip"})", base + "/ryvo/command"}).first, 415);
    EXPECT_EQ(run({"-H", "Content-Type: application/json", "-d", R"({"bpm":130})", base + "/ryvo/state"}).first, 200);
    EXPECT_EQ(run({"-H", "Origin: https://example.org", base + "/ryvo/status"}).first, 403);
    pumpUntil([&] { return commands.size() == 1; });
    settle();
    ASSERT_EQ(commands.size(), 1);
    EXPECT_EQ(commands[0].word, "toggle_play");
}

TEST_F(WatchServerTest, OversizeBodyIsRefusedWithoutReadingIt) {
    // Declared beyond the limit: refused at once.
    QByteArray head = "POST /ryvo/state HTTP/1.1\r\nContent-Type: application/json\r\nContent-Length: 10000000\r\n\r\n";
    HttpReply r = client().raw(head + QByteArray(1000, ' '));
    EXPECT_EQ(r.code, 413);
    EXPECT_EQ(r.json()["error"].toString(), "Request body too large");
    // One byte over the limit is refused; the limit itself is served.
    r = client().raw("POST /ryvo/state HTTP/1.1\r\nContent-Type: application/json\r\nContent-Length: 65537\r\n\r\n" +
                     QByteArray(65537, ' '));
    EXPECT_EQ(r.code, 413);
    r = client().raw("POST /ryvo/state HTTP/1.1\r\nContent-Type: application/json\r\nContent-Length: 65536\r\n\r\n" +
                     QByteArray(65536, ' '));
    EXPECT_EQ(r.code, 200);
    EXPECT_EQ(client().get("/health").code, 200);
}

TEST(WatchServerLimits, HeaderThatNeverEndsIsCutOff) {
    RyvoWatchServer server;
    server.setListenAddress(QHostAddress::LocalHost);
    http::Limits limits;
    limits.requestDeadlineMs = 300;   // the 10 s of the app, shortened for the test
    server.setLimits(limits);
    server.start(0);
    WatchClient client(server.port());

    // A header growing past 16 KiB is answered 431 whatever the time.
    QByteArray endless = "GET /health HTTP/1.1\r\nX-Filler: ";
    endless += QByteArray(17 * 1024, 'a');
    EXPECT_EQ(client.raw(endless).code, 431);

    // A header that stops arriving is closed without a reply at the deadline.
    const int fd = client.connectRaw();
    WatchClient::sendAll(fd, "GET /health HTTP/1.1\r\nX-Slow: ");
    const HttpReply cut = WatchClient::readReply(fd, 20000);
    EXPECT_EQ(cut.code, 0);
    EXPECT_TRUE(pumpUntil([&] { return server.connectedWatches() == 0; }));
}

TEST(WatchServerLimits, SlowlorisCrowdDoesNotLockOutTheWatches) {
    RyvoWatchServer server;
    server.setListenAddress(QHostAddress::LocalHost);
    server.start(0);
    WatchClient client(server.port());
    // 200 peers that open a request and never finish it.
    std::vector<int> slow;
    for (int i = 0; i < 200; ++i) {
        const int fd = client.connectRaw();
        ASSERT_GE(fd, 0);
        WatchClient::sendAll(fd, "POST /ryvo/state HTTP/1.1\r\nContent-Length: 100\r\n\r\n{");
        slow.push_back(fd);
    }
    int answered = 0;
    for (int i = 0; i < 20; ++i) answered += client.get("/health").code == 200;
    EXPECT_EQ(answered, 20);
    EXPECT_TRUE(pumpUntil([&] { return server.connectedWatches() <= 64; }));
    EXPECT_LE(server.connectedWatches(), 64);
    for (int fd : slow) ::close(fd);
    EXPECT_TRUE(pumpUntil([&] { return server.connectedWatches() == 0; }));
}

TEST(WatchServerLimits, ThousandRequestsKeepMemoryFlat) {
    RyvoWatchServer server;
    server.setListenAddress(QHostAddress::LocalHost);
    server.start(0);
    WatchClient client(server.port());
    const QByteArray body = R"({"member_id":"m","bpm":120})";
    auto burst = [&](int n) {
        int ok = 0;
        for (int i = 0; i < n; ++i)
            ok += client.post("/ryvo/class/heartrate", body).code == 200 && client.get("/health").code == 200;
        return ok;
    };
    ASSERT_EQ(burst(100), 100);   // warm-up: allocator pools, thread stacks
    const long before = residentKiB();
    ASSERT_EQ(burst(500), 500);   // 1,000 requests
    const long after = residentKiB();
#if defined(RYVO_ASAN_RUNTIME)
    // The sanitizer holds freed memory back on purpose; resident size says nothing there.
    (void)before;
    (void)after;
#else
    EXPECT_LT(after - before, 4 * 1024) << before << " KiB before, " << after << " KiB after";
#endif
    EXPECT_TRUE(pumpUntil([&] { return server.connectedWatches() == 0; }));
    EXPECT_EQ(server.groupClass().members().size(), 1);
}

TEST_F(WatchServerTest, ClassTimerAveragesAndDrivesTheEngineWithTwoFreshMembers) {
    client().post("/ryvo/class/join", QJsonObject{{"member_id", "a"}, {"name", "Ana"}});
    client().post("/ryvo/class/heartrate", QJsonObject{{"member_id", "a"}, {"bpm", 150}});
    pumpUntil([&] { return server.classMemberCount() == 1 && server.groupClass().members()[0].heartRate == 150; });
    clock.advance(5);
    EXPECT_EQ(server.classAverageHR(), 150);
    EXPECT_TRUE(heartRates.isEmpty());   // one wearer is not a class
    client().post("/ryvo/class/heartrate", QJsonObject{{"member_id", "b"}, {"bpm", 170}});
    pumpUntil([&] { return server.classMemberCount() == 2; });
    clock.advance(5);
    EXPECT_EQ(server.classAverageHR(), 160);
    EXPECT_EQ(server.classHRZone(), "peak");
    EXPECT_EQ(heartRates, QVector<int>{160});
}

TEST_F(WatchServerTest, FailedListenerRestartsWithBackOffAndGivesUp) {
    const int port = server.port();
    for (int attempt = 0; attempt < RyvoWatchServer::kMaxRestarts; ++attempt) {
        server.simulateListenerFailure();
        ASSERT_TRUE(pumpUntil([&] { return !server.isRunning(); }));
        clock.advance(2.0 * (1 << attempt) - 0.5);
        EXPECT_FALSE(server.isRunning()) << attempt;
        clock.advance(0.5);
        ASSERT_TRUE(server.isRunning()) << attempt;
        EXPECT_EQ(server.port(), port);
        EXPECT_EQ(client().get("/health").code, 200);
    }
    server.simulateListenerFailure();
    ASSERT_TRUE(pumpUntil([&] { return !server.isRunning(); }));
    clock.advance(3600);
    EXPECT_FALSE(server.isRunning());
    EXPECT_TRUE(log.contains("Giving up after 5 restarts"));
    // A start from the owner begins again.
    server.start(port);
    EXPECT_TRUE(server.isRunning());
}

TEST_F(WatchServerTest, StartWhileRunningChangesNothingAndStopClearsTheCount) {
    const int port = server.port();
    server.start(port + 1);
    EXPECT_EQ(server.port(), port);
    const int fd = client().connectRaw();
    EXPECT_TRUE(pumpUntil([&] { return server.connectedWatches() == 1; }));
    server.stop();
    EXPECT_FALSE(server.isRunning());
    EXPECT_EQ(server.connectedWatches(), 0);
    ::close(fd);
    settle();
    EXPECT_EQ(server.connectedWatches(), 0);
}

// A web page whose own name was made to resolve to this machine sends its own name as Host (and a
// matching Origin); only requests naming this machine are served.
TEST_F(WatchServerTest, OnlyRequestsThatNameThisMachineAreServed) {
    const QByteArray self = QSysInfo::machineHostName().toUtf8();
    ASSERT_FALSE(self.isEmpty());
    server.setAdvertisedHostName("studio-2.local");
    const QByteArray port = QByteArray::number(server.port());
    const struct {
        QByteArray host;   // empty: no Host header at all
        int code;
    } cases[] = {
        {"evil.example:" + port, 421},
        {"evil.example", 421},
        {"127.0.0.1.evil.example", 421},
        {"localhost.evil.example:" + port, 421},
        // Near misses: names that merely end or begin with a name of this machine.
        {"localhost.evil.example", 421},
        {"evil-localhost", 421},
        {"evil-localhost:" + port, 421},
        {"evil.localhost.", 421},
        {self + ".evil.example", 421},
        {"evil-" + self, 421},
        {"evil-" + self + ".local:" + port, 421},
        {"evil-studio-2.local", 421},
        {"studio-2.local.evil.example", 421},
        {"1.2.3.4.5", 421},
        {"256.0.0.1", 421},
        {"[::1", 421},
        {"localhost:http", 421},
        {"::1", 421},
        {"studio-3.local", 421},
        {"", 200},
        {"127.0.0.1", 200},
        {"127.0.0.1:" + port, 200},
        {"192.168.1.20:" + port, 200},
        {"[::1]:" + port, 200},
        {"[fe80::1]", 200},
        {"localhost", 200},
        {"LocalHost.:" + port, 200},
        {self, 200},
        {self + ".local:" + port, 200},
        {"studio-2.local", 200},
        {"Studio-2.local.:" + port, 200},
    };
    int served = 0;
    for (const auto& c : cases) {
        const QByteArray host = c.host.isEmpty() ? QByteArray() : "Host: " + c.host + "\r\n";
        const QByteArray origin = c.host.isEmpty() ? QByteArray() : "Origin: http://" + c.host + "\r\n";
        const QByteArray body = R"({"command":"toggle_mute"})";
        const HttpReply r = client().raw("POST /ryvo/command HTTP/1.1\r\n" + host + origin +
                                         "Content-Type: application/json\r\nContent-Length: " + QByteArray::number(body.size()) +
                                         "\r\n\r\n" + body);
        EXPECT_EQ(r.code, c.code) << c.host.toStdString() << ": " << r.body.toStdString();
        if (c.code == 421) {
            EXPECT_EQ(r.json()["error"].toString(), "Unknown host: " + QString::fromUtf8(c.host));
        }
        served += c.code == 200;
    }
    pumpUntil([&] { return commands.size() == served; });
    settle();
    EXPECT_EQ(commands.size(), served) << "no refused request reached the player";
}

// Peers that read their answer and keep their side open hold no slot against a new request: an
// answered connection gives way first, before one still sending its request.
TEST(WatchServerLimits, AnsweredPeersThatNeverCloseGiveWayFirst) {
    RyvoWatchServer server;
    server.setListenAddress(QHostAddress::LocalHost);
    http::Limits limits;
    limits.maxConnections = 4;
    limits.requestDeadlineMs = 600'000;   // nothing here is freed by time
    limits.drainMs = 600'000;
    server.setLimits(limits);
    server.start(0);
    WatchClient client(server.port());

    // Every slot held by an answered peer that never closes: a new request still gets through.
    std::vector<int> slow, idle;
    for (int i = 0; i < limits.maxConnections; ++i) {
        idle.push_back(client.connectRaw());
        WatchClient::sendAll(idle.back(), "GET /health HTTP/1.1\r\n\r\n");
        ASSERT_EQ(WatchClient::readReplyKeepingOpen(idle.back()).code, 200);
    }
    EXPECT_EQ(client.get("/health").code, 200);
    for (int fd : idle) ::close(fd);
    idle.clear();
    ASSERT_TRUE(pumpUntil([&] { return server.connectedWatches() == 0; }));

    // Two peers in the middle of their request, then two answered peers that never close.
    for (int i = 0; i < 2; ++i) {
        slow.push_back(client.connectRaw());
        WatchClient::sendAll(slow.back(), "POST /ryvo/state HTTP/1.1\r\nContent-Type: application/json\r\nContent-Length: 2\r\n\r\n");
    }
    for (int i = 0; i < 2; ++i) {
        idle.push_back(client.connectRaw());
        WatchClient::sendAll(idle.back(), "GET /health HTTP/1.1\r\n\r\n");
        ASSERT_EQ(WatchClient::readReplyKeepingOpen(idle.back()).code, 200);
    }
    // All four slots are taken; two new requests are served at once, each in an idle peer's slot.
    for (int i = 0; i < 2; ++i) EXPECT_EQ(client.get("/health").code, 200) << i;
    // The peers still sending were not pushed out: their requests are answered.
    for (int fd : slow) {
        WatchClient::sendAll(fd, "{}");
        EXPECT_EQ(WatchClient::readReply(fd).code, 200);
    }
    for (int fd : idle) ::close(fd);
    EXPECT_TRUE(pumpUntil([&] { return server.connectedWatches() == 0; }));
}

// A request whose framing is wrong is answered as soon as that is known: lines ended by LF alone at
// once, a body shorter than its Content-Length when the peer half-closes, and a header cut off
// the same way; a peer that sent nothing is closed without a word.
TEST(WatchServerLimits, BrokenFramingIsAnsweredAsSoonAsItIsKnown) {
    RyvoWatchServer server;
    server.setListenAddress(QHostAddress::LocalHost);
    http::Limits limits;
    limits.requestDeadlineMs = 600'000;   // an answer never comes from the deadline here
    server.setLimits(limits);
    server.start(0);
    WatchClient client(server.port());
    const struct {
        const char* name;
        QByteArray bytes;
        bool halfClose;
        int code;
        const char* error;
    } cases[] = {
        {"LF line endings", "GET /health HTTP/1.1\nHost: 127.0.0.1\n\n", false, 400, "Malformed request: lines must end with CR LF"},
        {"LF line endings, POST", "POST /ryvo/command HTTP/1.1\nContent-Length: 2\n\n{}", false, 400,
         "Malformed request: lines must end with CR LF"},
        {"short body, half-closed", "POST /ryvo/state HTTP/1.1\r\nContent-Type: application/json\r\nContent-Length: 100\r\n\r\n{",
         true, 400, "Request body shorter than its Content-Length"},
        {"header cut off, half-closed", "GET /health HTTP/1.1\r\nHost: 127.0", true, 400, "Malformed request"},
        {"complete, half-closed", "GET /health HTTP/1.1\r\n\r\n", true, 200, ""},
        {"nothing, half-closed", "", true, 0, ""},
    };
    for (const auto& c : cases) {
        const int fd = client.connectRaw();
        WatchClient::sendAll(fd, c.bytes);
        if (c.halfClose) ::shutdown(fd, SHUT_WR);
        const HttpReply r = WatchClient::readReply(fd, 60'000);
        EXPECT_EQ(r.code, c.code) << c.name;
        if (*c.error) {
            EXPECT_EQ(r.json()["error"].toString(), QString::fromUtf8(c.error)) << c.name;
        }
    }
    EXPECT_TRUE(pumpUntil([&] { return server.connectedWatches() == 0; }));
}

TEST(WatchServerLimits, BodyThatStopsShortIsAnsweredAtTheDeadline) {
    RyvoWatchServer server;
    server.setListenAddress(QHostAddress::LocalHost);
    http::Limits limits;
    limits.requestDeadlineMs = 300;   // the 10 s of the app, shortened for the test
    server.setLimits(limits);
    server.start(0);
    // The peer keeps its side open: only the bounded wait tells a stalled body from a slow one.
    const int fd = WatchClient(server.port()).connectRaw();
    WatchClient::sendAll(fd, "POST /ryvo/state HTTP/1.1\r\nContent-Type: application/json\r\nContent-Length: 100\r\n\r\n{");
    const HttpReply r = WatchClient::readReply(fd, 60'000);
    EXPECT_EQ(r.code, 400);
    EXPECT_EQ(r.json()["error"].toString(), "Request body shorter than its Content-Length");
    EXPECT_TRUE(pumpUntil([&] { return server.connectedWatches() == 0; }));
}

// The connections of a stopped or failed listener leave no count behind, and a reply owed to one
// of them never reaches a connection of the next listener.
TEST_F(WatchServerTest, ARestartLeavesNoCountAndNoRepliesBehind) {
    server.stateProvider = [](auto answer) { answer(QJsonObject{{"now_playing", QJsonObject{{"track_title", "Live"}}}}); };
    // A barrier on the listener thread: once a later /health is answered, everything sent before
    // it has been read and its GUI-thread work posted (nothing is pumped meanwhile).
    auto barrier = [&] {
        const int fd = client().connectRaw();
        WatchClient::sendAll(fd, "GET /health HTTP/1.1\r\n\r\n");
        EXPECT_EQ(WatchClient::readReplyKeepingOpen(fd).code, 200);
        return fd;
    };
    for (const bool failure : {false, true}) {
        SCOPED_TRACE(failure ? "listener failure" : "stop and start");
        const int port = server.port();
        // A class status owed across the restart (the listener's first connection, as the next
        // listener's first will be), and an open connection whose count arrives after it.
        const int owed = client().connectRaw();
        WatchClient::sendAll(owed, "GET /ryvo/class/status HTTP/1.1\r\n\r\n");
        const int open = client().connectRaw();
        const int held = barrier();
        if (failure) {
            server.simulateListenerFailure();
            ASSERT_TRUE(pumpUntil([&] { return !server.isRunning(); }));
            clock.advance(60);
        } else {
            server.stop();
            server.start(port);
        }
        ASSERT_TRUE(server.isRunning());
        // The first request of the new listener waits for a status while the owed reply is due.
        const int next = client().connectRaw();
        WatchClient::sendAll(next, "GET /ryvo/status HTTP/1.1\r\n\r\n");
        ::close(barrier());
        const HttpReply r = WatchClient::readReply(next);
        EXPECT_EQ(r.code, 200);
        EXPECT_EQ(r.json()["now_playing"].toObject()["track_title"].toString(), "Live") << r.body.toStdString();
        // The owed connection gets its own reply (when its listener sent it before failing) or none;
        // either way the listener that took it closes it.
        const HttpReply own = WatchClient::readReply(owed);
        EXPECT_TRUE(own.closed) << "the owed connection was left open";
        if (own.code != 0) {
            EXPECT_TRUE(own.json().contains("class_id")) << own.body.toStdString();
        }
        if (!failure) {
            EXPECT_EQ(own.code, 0);
        }
        settle();
        EXPECT_TRUE(pumpUntil([&] { return server.connectedWatches() == 0; }));
        EXPECT_EQ(server.connectedWatches(), 0);
        ::close(open);
        ::close(held);
        ::close(owed);
    }
}
