// Stem engine process manager; see the header.
#include "analysis/vocal/PythonServerManager.h"

#include "analysis/vocal/DemucsManager.h"

#include "platform/Log.h"
#include "platform/Paths.h"
#include "platform/UserDefaults.h"

#include <QDir>
#include <QFileInfo>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QProcess>
#include <QStringDecoder>

#include <atomic>
#include <csignal>
#include <sys/prctl.h>
#include <unistd.h>

namespace ryvo {

namespace {

// Runs the stem engine as a child process and tracks its state for the rest of the application.
// startServer checks the installation and launches the engine; a health request after 3 s decides
// between running and error, and success starts a check every 30 s. m_process marks the current
// launch: exit handlers and delayed checks compare against it, so an engine already let go cannot
// change the status. stopServer returns at once and leaves the old process to end by itself or be
// killed, while shutdown waits for it. Status changes go through setStatus, which notifies
// listeners.
constexpr int kHealthTimeoutMs = 5000;
// In seconds, as the clock takes it, unlike the millisecond timeout above.
constexpr double kKillDelay = 2.0;

QString defaultServerPath() { return QDir(paths::applicationSupport()).filePath(QStringLiteral("StemEngine")); }

// Ends a process that may ignore the terminate request, and waits for it.
void endForSure(QProcess* p) {
    // Blocks the caller for up to about 4 s: 2 s for a voluntary exit, then 2 s after a kill,
    // which a process cannot ignore.
    if (!p || p->state() == QProcess::NotRunning) return;
    p->terminate();
    if (!p->waitForFinished(2000)) {
        p->kill();
        p->waitForFinished(2000);
    }
}

} // namespace

QString ServerStatus::displayText() const {
    switch (kind) {
    case Kind::error: return QStringLiteral("Error: ") + message;
    case Kind::stopped: return QStringLiteral("Stopped");
    case Kind::starting: return QStringLiteral("Starting...");
    case Kind::running: return QStringLiteral("Running");
    }
    return {};
}

namespace {
std::atomic<PythonServerManager*> g_sharedServer{nullptr};
}

// Null until shared() has run, so a caller can ask about the engine without creating its manager.
PythonServerManager* PythonServerManager::sharedIfMade() { return g_sharedServer.load(); }

// The static initialiser runs once, even with several callers. The manager has no parent and is
// not deleted here, so ending the engine in an orderly way takes a call to shutdown().
PythonServerManager& PythonServerManager::shared() {
    static PythonServerManager* manager = [] {
        bool ok = false;
        int port = UserDefaults::standard().object(QStringLiteral("stemEnginePort")).toInt(&ok);
        // Accepts 1 to 65535. A missing value, text such as "abc" or 70000 all fall back to 8766.
        if (!ok || port <= 0 || port >= 65536) port = 8766;
        QString folder = UserDefaults::standard().object(QStringLiteral("stemEngineFolder")).toString();
        if (folder.isEmpty()) folder = defaultServerPath();
        auto* m = new PythonServerManager(folder, port);
        g_sharedServer.store(m);
        // The settings window's "running" row reads this engine's state through the stem status.
        if (DemucsManager* status = DemucsManager::sharedIfMade())
            QObject::connect(m, &PythonServerManager::statusChanged, status, &StemEngineStatus::statusChanged);
        return m;
    }();
    return *manager;
}

PythonServerManager::PythonServerManager(QString serverPath, int port, QObject* parent)
    : QObject(parent), m_serverPath(std::move(serverPath)), m_port(port), m_network(new QNetworkAccessManager(this)) {
    logLine(QStringLiteral("🔧 [ServerManager] Initialized"));
}

PythonServerManager::~PythonServerManager() { shutdown(); }

// May be called again: with nothing running and the status at stopped, it has nothing to do. It
// blocks while processes end, up to about 4 s for each.
void PythonServerManager::shutdown() {
    if (m_process || m_status.kind != ServerStatus::Kind::stopped) stopServer();
    // Nothing outlives the manager: every engine process still ending is ended now.
    for (QProcess* p : findChildren<QProcess*>()) {
        // Waiting for a process emits its finished signal from inside the wait. Disconnecting
        // first keeps the handlers from changing the status or scheduling deletions while the
        // manager is being torn down.
        p->disconnect(this);
        endForSure(p);
    }
}

QString PythonServerManager::serverURL() const { return QStringLiteral("http://127.0.0.1:") + QString::number(m_port); }

qint64 PythonServerManager::processId() const { return m_process ? m_process->processId() : 0; }

// The status is stored before the signal, so slots that read it see the new value. The signal is
// sent even when nothing changed.
void PythonServerManager::setStatus(ServerStatus s) {
    m_status = std::move(s);
    Q_EMIT statusChanged();
}

// Goes from the outer folder inwards, so the log names the first thing missing. Only existence is
// tested; a python link whose target is gone counts as missing.
bool PythonServerManager::checkPrerequisites() {
    const QString script = m_serverPath + QStringLiteral("/api.py");
    const QString venv = m_serverPath + QStringLiteral("/venv");
    const QString python = m_serverPath + QStringLiteral("/venv/bin/python");
    if (!QFileInfo::exists(m_serverPath)) {
        logLine(QStringLiteral("❌ [ServerManager] Server directory not found: ") + m_serverPath);
        return false;
    }
    if (!QFileInfo::exists(script)) {
        logLine(QStringLiteral("❌ [ServerManager] api.py not found at: ") + script);
        return false;
    }
    if (!QFileInfo::exists(venv)) {
        logLine(QStringLiteral("❌ [ServerManager] Virtual environment not found at: ") + venv);
        logLine(QStringLiteral("💡 Run: cd ") + m_serverPath + QStringLiteral(" && ./install.sh"));
        return false;
    }
    if (!QFileInfo::exists(python)) {
        logLine(QStringLiteral("❌ [ServerManager] venv Python not found at: ") + python);
        return false;
    }
    return true;
}

// Goes on from stopped or error only. A failed prerequisite check shows listeners starting first
// and then error, and no process is created.
void PythonServerManager::startServer() {
    if (m_status.kind == ServerStatus::Kind::running || m_status.kind == ServerStatus::Kind::starting) {
        logLine(QStringLiteral("ℹ️ [ServerManager] Server already running or starting"));
        return;
    }
    logLine(QStringLiteral("🚀 [ServerManager] Starting Dorlune Stem Engine server..."));
    setStatus({ServerStatus::Kind::starting, {}});
    if (!checkPrerequisites()) {
        setStatus({ServerStatus::Kind::error, QStringLiteral("Prerequisites not met")});
        return;
    }
    launchServer();
}

// Reading comes first, so the channel is drained even when the text is dropped. A chunk that is
// not valid UTF-8 is dropped whole, and a chunk with several lines becomes one log entry.
void PythonServerManager::forward(QProcess* process, bool errorChannel) {
    const QByteArray data = errorChannel ? process->readAllStandardError() : process->readAllStandardOutput();
    QStringDecoder decode(QStringDecoder::Utf8);
    // The decoder does its work in this conversion to QString, so hasError() means something only
    // after it.
    const QString text = decode(data);
    if (decode.hasError() || text.isEmpty()) return;
    logLine((errorChannel ? QStringLiteral("⚠️ [Server Error] ") : QStringLiteral("🐍 [Server] ")) + text.trimmed());
}

void PythonServerManager::launchServer() {
    // Started from the GUI thread: the child's parent-death signal follows the thread that
    // started it, and this one lives as long as the application. Starting does not block.
    auto* process = new QProcess(this);
    process->setProgram(m_serverPath + QStringLiteral("/venv/bin/python"));
    // A relative name, found through the working directory set next.
    process->setArguments({QStringLiteral("api.py")});
    process->setWorkingDirectory(m_serverPath);
    // The child shares the application's own standard input instead of getting a pipe.
    process->setInputChannelMode(QProcess::ForwardedInputChannel);
    // Runs in the child between fork and exec, where only async-signal-safe calls are allowed. The
    // setting survives the exec, so the kernel kills the engine if the thread that started it
    // ends, even when the application crashes and no cleanup runs.
    process->setChildProcessModifier([] {
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    });
    connect(process, &QProcess::readyReadStandardOutput, this, [this, process] { forward(process, false); });
    connect(process, &QProcess::readyReadStandardError, this, [this, process] { forward(process, true); });
    connect(process, &QProcess::finished, this, [this, process](int exitCode, QProcess::ExitStatus) {
        // A crashed process reports its signal as the exit code.
        const bool current = process == m_process;
        // 15 is SIGTERM, the signal terminate() sends, so a requested stop counts as clean. An
        // exit code of 1 from the current process becomes the error "Server crashed (exit 1)".
        // After stopServer, current is false and the status stays as it was set there.
        if (exitCode == 0 || exitCode == 15) {
            logLine(QStringLiteral("✅ [ServerManager] Server exited cleanly (exit: ") + QString::number(exitCode) + QStringLiteral(")"));
            if (current) setStatus({ServerStatus::Kind::stopped, {}});
        } else {
            logLine(QStringLiteral("❌ [ServerManager] Server crashed (exit code: ") + QString::number(exitCode) + QStringLiteral(")"));
            if (current)
                setStatus({ServerStatus::Kind::error, QStringLiteral("Server crashed (exit ") + QString::number(exitCode) + QStringLiteral(")")});
        }
        if (current) m_process = nullptr;
        // Deletion is deferred because the process is still emitting the signal being handled.
        process->deleteLater();
    });
    connect(process, &QProcess::errorOccurred, this, [this, process](QProcess::ProcessError e) {
        // A process that fails to start never emits finished, so it is reported and cleaned up
        // here. Other errors are left alone; a crash, for one, is also followed by finished and
        // would otherwise be handled twice.
        if (e != QProcess::FailedToStart) return;
        logLine(QStringLiteral("❌ [ServerManager] Failed to start server: ") + process->errorString());
        if (process == m_process) {
            setStatus({ServerStatus::Kind::error, QStringLiteral("Failed to start: ") + process->errorString()});
            m_process = nullptr;
        }
        process->deleteLater();
    });
    // Set before start(), because a failure may be reported during the start and the handlers
    // recognise this launch by m_process.
    m_process = process;
    process->start();
    if (!process->waitForStarted(5000)) return;   // the failure handler above has reported it
    logLine(QStringLiteral("✅ [ServerManager] Server process launched (PID: ") + QString::number(process->processId()) + QStringLiteral(")"));
    QPointer<PythonServerManager> self(this);
    QPointer<QProcess> launched(process);
    // The first check speaks for this launch only: after a stop or a restart it is dropped.
    Clock::shared().after(3.0, [self, launched] {
        if (!self || !launched || self->m_process != launched) return;
        self->checkHealth([self, launched](bool healthy) {
            // Tested again because the reply can take seconds. If the engine is stopped 4 s after
            // launch while the request is still open, a late answer must not turn stopped into
            // running or error.
            if (!self || !launched || self->m_process != launched) return;
            if (healthy) {
                logLine(QStringLiteral("✅ [ServerManager] Server is healthy and responding"));
                self->setStatus({ServerStatus::Kind::running, {}});
                self->startHealthMonitoring();
            } else {
                logLine(QStringLiteral("⚠️ [ServerManager] Server started but not responding to health check"));
                // m_process stays set, so stopServer and shutdown can still end an engine that
                // runs but does not answer.
                self->setStatus({ServerStatus::Kind::error, QStringLiteral("Server not responding")});
            }
        });
    });
}

// Returns at once; done is called later from the event loop, and not at all if the manager is gone
// by then. Only an error-free reply with status 200 counts as healthy, and a transfer that stalls
// for 5 s is aborted and reported as false.
void PythonServerManager::checkHealth(std::function<void(bool)> done) {
    QNetworkRequest request{QUrl(serverURL())};
    request.setTransferTimeout(kHealthTimeoutMs);
    QNetworkReply* reply = m_network->get(request);
    connect(reply, &QNetworkReply::finished, this, [reply, done = std::move(done)] {
        reply->deleteLater();
        done(reply->error() == QNetworkReply::NoError &&
             reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt() == 200);
    });
}

void PythonServerManager::startHealthMonitoring() {
    QPointer<PythonServerManager> self(this);
    // The stored handle keeps the repeating timer reachable, so that stopServer can end it.
    m_healthCheckTimer = Clock::shared().scheduleTimer(30.0, true, [self] {
        if (!self) return;
        self->checkHealth([self](bool healthy) {
            // Only running can turn into error here. Further failures are ignored, a reply
            // arriving after a stop leaves stopped alone, and a later healthy reply does not
            // restore running.
            if (!self || healthy || self->m_status.kind != ServerStatus::Kind::running) return;
            logLine(QStringLiteral("⚠️ [ServerManager] Health check failed - server may have crashed"));
            self->setStatus({ServerStatus::Kind::error, QStringLiteral("Server not responding")});
        });
    });
}

// Does not wait: the status is stopped as soon as this returns, though the process may live up to
// about 2 s longer.
void PythonServerManager::stopServer() {
    logLine(QStringLiteral("🛑 [ServerManager] Stopping server..."));
    m_healthCheckTimer.reset();
    if (QProcess* process = m_process; process && process->state() != QProcess::NotRunning) {
        process->terminate();
        // The same process, and only it, is killed if it still runs 2 s later.
        QPointer<QProcess> target(process);
        // Captures only the guarded process pointer. If the engine has exited and been deleted by
        // then, target is null and nothing happens.
        Clock::shared().after(kKillDelay, [target] {
            if (target && target->state() != QProcess::NotRunning) target->kill();
        });
    }
    // Lets go of the process before the status changes, so its later exit no longer counts as
    // current. It remains a child of the manager, where shutdown can still find it.
    m_process = nullptr;
    setStatus({ServerStatus::Kind::stopped, {}});
    logLine(QStringLiteral("✅ [ServerManager] Server stopped"));
}

void PythonServerManager::restartServer() {
    stopServer();
    QPointer<PythonServerManager> self(this);
    // The second's pause gives the old engine time to exit. If startServer has been called in the
    // meantime, the delayed call finds starting or running and returns.
    Clock::shared().after(1.0, [self] {
        if (self) self->startServer();
    });
}

} // namespace ryvo
