// The stem engine process manager with a stand-in installation whose interpreter is a stand-in
// engine program: missing parts of the installation, launch and health on the test clock, output
// forwarding, a crash, stopping (terminate, then kill), restart races, and no engine left behind
// when the manager or the whole application goes.
#include "analysis/vocal/PythonServerManager.h"
#include "platform/Log.h"
#include "support/Processes.h"
#include "support/TestEnv.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTcpServer>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <csignal>

using namespace ryvo;
using test::freePort;
using test::processGone;
using Kind = ServerStatus::Kind;

namespace {

// An installation folder holding what the manager checks for; its interpreter is the stand-in.
struct Installation {
    // The folder and all it holds are deleted with this object. The tests declare it before the
    // manager, so reverse destruction order removes the manager, and with it the engine, first.
    QTemporaryDir dir;
    explicit Installation(bool script = true, bool venv = true, bool python = true) {
        if (script) {
            QFile f(dir.filePath("api.py"));
            f.open(QIODevice::WriteOnly);
        }
        if (venv) QDir(dir.path()).mkpath("venv/bin");
        if (venv && python) QFile::link(RYVO_STEM_PEER, dir.filePath("venv/bin/python"));
    }
    QString path() const { return dir.path(); }
};

struct PeerEnv {
    PeerEnv(const char* mode, int port) {
        qputenv("RYVO_PEER_MODE", mode);
        qputenv("RYVO_PEER_PORT", QByteArray::number(port));
    }
    // The root status is cleared here although the constructor never sets it: a test may add it
    // itself, and it must not leak into the next one.
    ~PeerEnv() {
        qunsetenv("RYVO_PEER_MODE");
        qunsetenv("RYVO_PEER_PORT");
        qunsetenv("RYVO_PEER_ROOT_STATUS");
    }
};

} // namespace

TEST(StemServerManager, IncompleteInstallationsStartNothing) {
    struct Case {
        const char* name;
        // `folder` false still builds the installation but points the manager at a subfolder that
        // does not exist.
        bool folder, script, venv, python;
        // The expected texts stop where the path begins, because the temporary folder's name
        // differs on each run.
        QStringList lines;
    };
    const Case cases[] = {
        {"no folder", false, true, true, true, {"❌ [ServerManager] Server directory not found: "}},
        {"no entry script", true, false, true, true, {"❌ [ServerManager] api.py not found at: "}},
        {"no environment", true, true, false, false,
         {"❌ [ServerManager] Virtual environment not found at: ", "💡 Run: cd "}},
        {"no interpreter", true, true, true, false, {"❌ [ServerManager] venv Python not found at: "}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ManualClock clock;
        ManualClock::Scope scope(clock);
        Installation install(c.script, c.venv, c.python);
        PythonServerManager manager(c.folder ? install.path() : install.path() + "/missing", freePort());
        LogCapture log;
        manager.startServer();
        for (const QString& line : c.lines) EXPECT_TRUE(log.contains(line)) << log.lines().join('\n').toStdString();
        EXPECT_EQ(manager.status(), (ServerStatus{Kind::error, "Prerequisites not met"}));
        EXPECT_EQ(manager.processId(), 0);
        // After a failure a second start checks again.
        log.clear();
        // The log was just cleared, so the message can only come from this call. The error state
        // must not count as "already running", which would turn the second start away.
        manager.startServer();
        EXPECT_TRUE(log.contains(c.lines.first()));
    }
}

TEST(StemServerManager, StartsChecksHealthForwardsOutputAndStops) {
    ManualClock clock;
    // While the scope is alive, the manager's delays pass only through `clock.advance()`. Clock
    // and scope come before the manager so that they outlive it.
    ManualClock::Scope scope(clock);
    Installation install;
    const int port = freePort();
    PeerEnv env("serve", port);
    PythonServerManager manager(install.path(), port);
    LogCapture log;
    manager.startServer();
    EXPECT_EQ(manager.status().kind, Kind::starting);
    const qint64 pid = manager.processId();
    ASSERT_GT(pid, 0);
    EXPECT_TRUE(log.contains(QString("✅ [ServerManager] Server process launched (PID: %1)").arg(pid)));
    manager.startServer();
    EXPECT_TRUE(log.contains("ℹ️ [ServerManager] Server already running or starting"));
    // This waits in real time for the engine to listen. Advancing the clock earlier could send the
    // health check to a port nobody serves yet.
    ASSERT_TRUE(test::pumpUntil([&] { return log.contains("🐍 [Server] listening on"); }));

    clock.advance(3.0);
    // The advance only sets the check off; its answer comes through the event loop, so the status
    // changes while events are pumped.
    ASSERT_TRUE(test::pumpUntil([&] { return manager.status().kind == Kind::running; }));
    EXPECT_TRUE(log.contains("✅ [ServerManager] Server is healthy and responding"));
    EXPECT_EQ(manager.statusText(), "Running");

    manager.stopServer();
    // The status is stopped as soon as the call returns, before the process has ended.
    EXPECT_EQ(manager.status().kind, Kind::stopped);
    EXPECT_TRUE(log.contains("✅ [ServerManager] Server stopped"));
    // 15 is the number of SIGTERM. An end by that signal after a requested stop is logged as
    // clean, and the late notice must not turn stopped into an error.
    ASSERT_TRUE(test::pumpUntil([&] { return log.contains("✅ [ServerManager] Server exited cleanly (exit: 15)"); }));
    EXPECT_EQ(manager.status().kind, Kind::stopped);
    EXPECT_TRUE(processGone(pid));
}

TEST(StemServerManager, CrashAndUnhealthyEngine) {
    {
        ManualClock clock;
        ManualClock::Scope scope(clock);
        Installation install;
        PeerEnv env("exit1", freePort());
        PythonServerManager manager(install.path(), freePort());
        LogCapture log;
        manager.startServer();
        // The clock is not advanced here: the crash is noticed from the end of the process, not
        // from a health check.
        ASSERT_TRUE(test::pumpUntil([&] { return log.contains("❌ [ServerManager] Server crashed (exit code: 1)"); }));
        EXPECT_EQ(manager.status(), (ServerStatus{Kind::error, "Server crashed (exit 1)"}));
        // Nothing is pumped after the crash line, so the engine's last output must have been
        // forwarded by the time the crash was reported.
        EXPECT_TRUE(log.contains("⚠️ [Server Error] boom"));
    }
    {
        ManualClock clock;
        ManualClock::Scope scope(clock);
        Installation install;
        const int port = freePort();
        PeerEnv env("serve", port);
        // Must be set before the start. The engine still launches and listens, but a 404 answer
        // has to count as unhealthy.
        qputenv("RYVO_PEER_ROOT_STATUS", "404");
        PythonServerManager manager(install.path(), port);
        LogCapture log;
        manager.startServer();
        ASSERT_TRUE(test::pumpUntil([&] { return log.contains("🐍 [Server] listening on"); }));
        clock.advance(3.0);
        ASSERT_TRUE(test::pumpUntil([&] { return manager.status().kind == Kind::error; }));
        EXPECT_EQ(manager.status().message, "Server not responding");
        EXPECT_TRUE(log.contains("⚠️ [ServerManager] Server started but not responding to health check"));
        EXPECT_EQ(clock.pendingTimers(), 0);   // no periodic checks
    }
}

TEST(StemServerManager, AnEngineIgnoringTheTerminateRequestIsKilled) {
    ManualClock clock;
    ManualClock::Scope scope(clock);
    Installation install;
    const int port = freePort();
    PeerEnv env("ignore-term", port);
    PythonServerManager manager(install.path(), port);
    LogCapture log;
    manager.startServer();
    const qint64 pid = manager.processId();
    // The engine has to be up before the stop request, since a SIGTERM that reaches a program
    // before it has arranged to ignore it ends it.
    ASSERT_TRUE(test::pumpUntil([&] { return log.contains("🐍 [Server] listening on"); }));
    manager.stopServer();
    // Real time passes while the test clock stands still, so the kill cannot be due yet and a
    // surviving process shows that the terminate request was ignored.
    test::pumpFor(200);
    EXPECT_FALSE(processGone(pid));
    clock.advance(2.0);
    ASSERT_TRUE(test::pumpUntil([&] { return processGone(pid); }));
    EXPECT_EQ(manager.status().kind, Kind::stopped);   // the kill of a stopped engine changes nothing
}

TEST(StemServerManager, RestartKeepsTheNewEngineAndLeavesNothingBehind) {
    ManualClock clock;
    ManualClock::Scope scope(clock);
    Installation install;
    const int port = freePort();
    PeerEnv env("serve", port);
    // Declared outside the inner block so that the second process can still be checked after the
    // manager is destroyed.
    qint64 first = 0, second = 0;
    {
        PythonServerManager manager(install.path(), port);
        LogCapture log;
        manager.startServer();
        first = manager.processId();
        ASSERT_TRUE(test::pumpUntil([&] { return log.contains("🐍 [Server] listening on"); }));
        // A restart stops at once and launches the new engine one second later on the test clock,
        // hence stopped first and starting after the advance.
        manager.restartServer();
        EXPECT_EQ(manager.status().kind, Kind::stopped);
        clock.advance(1.0);
        EXPECT_EQ(manager.status().kind, Kind::starting);
        second = manager.processId();
        ASSERT_GT(second, 0);
        EXPECT_NE(second, first);
        // The first engine's end does not touch the second one's state.
        ASSERT_TRUE(test::pumpUntil([&] { return processGone(first); }));
        // Delivers any notice of the first engine's end that is still queued; without it the
        // checks below could pass before the manager had handled it.
        test::pumpEvents();
        EXPECT_EQ(manager.status().kind, Kind::starting);
        EXPECT_EQ(manager.processId(), second);
        // The log still holds the first engine's line, so a count of 2 means the second one is
        // listening and ready for its health check.
        ASSERT_TRUE(test::pumpUntil([&] { return log.count("🐍 [Server] listening on") == 2; }));
        clock.advance(3.0);
        ASSERT_TRUE(test::pumpUntil([&] { return manager.status().kind == Kind::running; }));
        EXPECT_FALSE(processGone(second));
    }
    // Checked without pumping events: the manager's destructor itself has to see the engine ended
    // before it returns.
    EXPECT_TRUE(processGone(second));
}

TEST(StemServerManager, TheEngineDiesWithTheApplication) {
    Installation install;
    QProcess app;
    // The variables go only to the child, which plays the application and launches an engine from
    // `install`; this process's own environment stays unchanged.
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("RYVO_PEER_MODE", "app");
    env.insert("RYVO_PEER_PORT", QString::number(freePort()));
    env.insert("RYVO_PEER_INSTALL", install.path());
    app.setProcessEnvironment(env);
    app.start(RYVO_STEM_PEER, {});
    ASSERT_TRUE(app.waitForFinished(test::kHangGuardMs));
    const QByteArray out = app.readAllStandardOutput();
    const int at = out.indexOf("engine ");
    ASSERT_GE(at, 0) << out.toStdString();
    // Skips the 7 characters of "engine " and reads the rest of that line: "engine 4321" gives
    // 4321. Text that is no number gives 0, which the next check refuses.
    const qint64 pid = out.mid(at + 7).trimmed().split('\n').first().toLongLong();
    ASSERT_GT(pid, 0) << out.toStdString();
    // The engine may end slightly later than the application, so its end is waited for.
    EXPECT_TRUE(test::pumpUntil([&] { return processGone(pid); }));
}
