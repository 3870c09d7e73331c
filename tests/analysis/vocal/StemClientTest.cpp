// The stem engine client against a stand-in engine on 127.0.0.1, polling on the test clock: the
// outcomes of one separation (offline, refused request, stems at once, after some polls, never,
// failed, an engine that dies mid-job), time-outs, the job id as one path segment and the checks
// on the vocals path it is handed.
#include "analysis/vocal/DorluneStemClient.h"
#include "analysis/vocal/StemEnginePeer.h"
#include "analysis/vocal/SharedFlags.h"
#include "library/FeatureFlags.h"
#include "platform/Clock.h"
#include "platform/Log.h"
#include "support/Processes.h"
#include "support/TestEnv.h"

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <gtest/gtest.h>

using namespace ryvo;
using test::freePort;
using test::StemEnginePeer;

namespace {

struct Outcome {
    bool finished = false;
    std::optional<StemPaths> stems;
};

// Runs one separateAndWait, moving the test clock a second at a time while the client waits.
Outcome separate(DorluneStemClient& client, ManualClock& clock, const QString& track = "/music/a b.mp3") {
    Outcome out;
    client.separateAndWait(track, [&](std::optional<StemPaths> s) {
        out.finished = true;
        out.stems = s;
    });
    // Requests are answered at once by the local peer; waits move on the test clock.
    for (int i = 0; i < 400 && !out.finished; ++i) {
        if (test::pumpUntil([&] { return out.finished || clock.pendingTimers() > 0; }, 3000) && !out.finished)
            clock.advance(1.0);
        else if (!out.finished)
            break;
    }
    return out;
}

} // namespace

TEST(StemClient, OutcomesOfOneSeparation) {
    test::sharedFlags();
    test::TempHome home;
    QTemporaryDir stemsDir;
    const QString vocals = QDir(stemsDir.path()).filePath("vocals.wav");
    QFile f(vocals);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("RIFF");
    f.close();

    struct Case {
        const char* name;
        std::function<void(StemEnginePeer&)> script;
        bool stems;
        QString line;
        int statusRequests;
    };
    const Case cases[] = {
        {"stems cached", [](StemEnginePeer& p) { p.statuses = {"done"}; }, true,
         "✅ Dorlune Stem Engine: Stems cached (instant)", 1},
        {"ready at the third poll", [](StemEnginePeer& p) { p.statuses = {"queued", "running", "running", "done"}; },
         true, "✅ Dorlune Stem Engine: Stems ready (4s)", 4},
        {"never ready", [](StemEnginePeer& p) { p.statuses = {"running"}; }, false,
         "ℹ️ Dorlune Stem Engine: Timeout (stems may complete later) - using FFT for now", 13},
        {"failed", [](StemEnginePeer& p) { p.statuses = {"failed"}; }, false,
         "⚠️ Dorlune Stem Engine: Separation failed - using FFT fallback", 2},
        {"the engine dies mid-job", [](StemEnginePeer& p) { p.dieAfterStatusRequests = 2; }, false,
         "⚠️ Dorlune Stem Engine: Status check failed - using FFT fallback", 3},
        {"a status whose stems lack the hash", [](StemEnginePeer& p) {
             p.statusBody = R"({"job_id":"job-1","status":"running","stems":{"vocals":"/v","drums":"/d","bass":"/b","other":"/o"}})";
         }, false, "⚠️ Dorlune Stem Engine: Status check failed - using FFT fallback", 2},
        {"an error page for the separation", [](StemEnginePeer& p) { p.separateBody = "<html>500</html>"; }, false,
         "ℹ️ Dorlune Stem Engine request failed - using FFT vocal detection", 0},
        {"the engine answers / with 404", [](StemEnginePeer& p) { p.rootStatus = 404; }, false,
         "ℹ️ Dorlune Stem Engine offline - using FFT vocal detection", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ManualClock clock;
        ManualClock::Scope scope(clock);
        StemEnginePeer peer;
        peer.stemsBody = StemEnginePeer::stemsJson(vocals);
        c.script(peer);
        DorluneStemClient client(peer.port(), stemsDir.path());
        LogCapture log;
        const Outcome out = separate(client, clock);
        ASSERT_TRUE(out.finished);
        EXPECT_EQ(out.stems.has_value(), c.stems);
        if (out.stems) {
            EXPECT_EQ(out.stems->vocals, vocals);
        }
        EXPECT_TRUE(log.contains(c.line)) << log.lines().join('\n').toStdString();
        EXPECT_EQ(peer.count("/status/"), c.statusRequests);
        EXPECT_LE(peer.count("/separate"), 1);
    }
}

TEST(StemClient, RequestsOnTheWire) {
    test::sharedFlags().setStemQualityLevel(StemQualityLevel::balanced);
    ManualClock clock;
    ManualClock::Scope scope(clock);
    StemEnginePeer peer;
    peer.separateBody = R"({"job_id":"a/b?c d#e","status":"queued","message":"ok"})";
    peer.statuses = {"done"};
    peer.stemsBody = StemEnginePeer::stemsJson("/nowhere/vocals.wav");
    QTemporaryDir stems;
    DorluneStemClient client(peer.port(), stems.path());
    LogCapture log;
    separate(client, clock, "/music/Ünïcode & \"quotes\".flac");
    ASSERT_GE(peer.requests.size(), 4);
    EXPECT_EQ(peer.requests[0].method, "GET");
    EXPECT_EQ(peer.requests[0].path, "/");
    EXPECT_EQ(peer.requests[1].method, "POST");
    const QJsonObject body = QJsonDocument::fromJson(peer.requests[1].body).object();
    EXPECT_EQ(body.size(), 3);
    EXPECT_EQ(body.value("track_path").toString(), "/music/Ünïcode & \"quotes\".flac");
    EXPECT_EQ(body.value("quality").toString(), "balanced");
    EXPECT_EQ(body.value("force").toBool(true), false);
    // The job id stays one path segment, whatever characters it carries.
    EXPECT_EQ(peer.requests[2].path, "/status/a%2Fb%3Fc%20d%23e");
    EXPECT_EQ(peer.requests[3].path, "/stems/a%2Fb%3Fc%20d%23e");
    test::sharedFlags().setStemQualityLevel(StemQualityLevel::fast);
}

TEST(StemClient, OfflineEngineAndTimeOuts) {
    test::TempHome home;
    ManualClock clock;
    ManualClock::Scope scope(clock);
    {
        DorluneStemClient client(freePort(), home.path());
        LogCapture log;
        const Outcome out = separate(client, clock);
        EXPECT_FALSE(out.stems);
        EXPECT_EQ(log.count("Dorlune Stem Engine"), 1);
        EXPECT_TRUE(log.contains("ℹ️ Dorlune Stem Engine offline - using FFT vocal detection"));
    }
    {
        // An engine that takes the connection and never answers is given up after the bound.
        StemEnginePeer peer;
        peer.answer = false;
        DorluneStemClient client(peer.port(), home.path());
        client.setRequestTimeoutMs(200);
        LogCapture log;
        const Outcome out = separate(client, clock);
        EXPECT_FALSE(out.stems);
        EXPECT_TRUE(log.contains("offline"));
    }
}

// An engine that sends a byte now and then is given up at the request's deadline, and a reply above
// the size cap is refused however well it reads.
TEST(StemClient, EveryRequestHasADeadlineAndASizeCap) {
    test::TempHome home;
    QDir(home.path()).mkpath("stems");
    const QString folder = QDir(home.path()).filePath("stems");
    const QString vocals = QDir(folder).filePath("vocals.wav");
    QFile f(vocals);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.close();
    // The refused replies never end well, so a short deadline only hastens them; the control's
    // deadline is the hang guard, which a loaded machine's slow answer stays within.
    auto fetch = [&](StemEnginePeer& peer, int deadlineMs = 300) {
        DorluneStemClient client(peer.port(), folder);
        client.setRequestTimeoutMs(deadlineMs);
        bool finished = false;
        std::optional<StemPaths> stems;
        client.fetchStems("job-1", [&](std::optional<StemPaths> s) {
            finished = true;
            stems = s;
        });
        EXPECT_TRUE(test::pumpUntil([&] { return finished; }, 60'000));
        return stems;
    };
    {
        StemEnginePeer peer;
        peer.stemsBody = StemEnginePeer::stemsJson(vocals);
        EXPECT_TRUE(fetch(peer, test::kHangGuardMs)) << "the control: a plain reply is taken";
    }
    {
        StemEnginePeer peer;
        peer.dribble = true;
        EXPECT_FALSE(fetch(peer));
        // Given up at the deadline: about 300 ms of bytes, not all of them as a limit on the
        // pause between bytes would have it (the deadline and the bytes share one event loop, so
        // a loaded machine slows both alike).
        EXPECT_LT(peer.dribbled, StemEnginePeer::kDribbleEnd / 2);
    }
    {
        StemEnginePeer peer;
        peer.stemsBody = QByteArray(DorluneStemClient::kMaxReplyBytes, ' ') + StemEnginePeer::stemsJson(vocals);
        EXPECT_FALSE(fetch(peer));
    }
}

TEST(StemClient, VocalsPathMustBeAFileInsideTheStemsFolder) {
    QTemporaryDir root;
    const QDir dir(root.path());
    ASSERT_TRUE(dir.mkpath("stems/job"));
    const QString stems = dir.filePath("stems");
    auto touch = [](const QString& path) {
        QFile f(path);
        return f.open(QIODevice::WriteOnly) && f.write("x") == 1;
    };
    ASSERT_TRUE(touch(dir.filePath("stems/job/vocals.wav")));
    ASSERT_TRUE(touch(dir.filePath("outside.wav")));
    ASSERT_TRUE(QFile::link(dir.filePath("outside.wav"), dir.filePath("stems/job/link.wav")));
    ASSERT_TRUE(dir.mkpath("stems-other"));
    ASSERT_TRUE(touch(dir.filePath("stems-other/vocals.wav")));
    const struct {
        QString path;
        bool accepted;
    } cases[] = {
        {dir.filePath("stems/job/vocals.wav"), true},
        {dir.filePath("stems/job/../../outside.wav"), false},
        {dir.filePath("outside.wav"), false},
        {dir.filePath("stems/job/link.wav"), false},
        {dir.filePath("stems-other/vocals.wav"), false},   // a sibling whose name starts the same
        {dir.filePath("stems/job"), false},                // a folder
        {dir.filePath("stems/job/missing.wav"), false},
        {"stems/job/vocals.wav", false},                    // relative
        {"", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(DorluneStemClient::isAcceptableStemPath(c.path, stems), c.accepted) << c.path.toStdString();

    // A refused path ends the separation without stems.
    test::TempHome home;
    ManualClock clock;
    ManualClock::Scope scope(clock);
    StemEnginePeer peer;
    peer.statuses = {"done"};
    peer.stemsBody = StemEnginePeer::stemsJson(dir.filePath("outside.wav"));
    DorluneStemClient client(peer.port(), stems);
    LogCapture log;
    const Outcome out = separate(client, clock);
    EXPECT_TRUE(out.finished);
    EXPECT_FALSE(out.stems);
    EXPECT_TRUE(log.contains("vocals path refused"));
}
