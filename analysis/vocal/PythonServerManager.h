// Starts, watches and stops the local stem engine: a separate program installed in a configured
// folder (setting "stemEngineFolder") with its own interpreter in a virtual environment. The
// engine is started without a shell from that folder, checked by HTTP 3 s after launch and then
// every 30 s, and stopped by a terminate request followed, 2 s later, by a kill. The child is
// tied to the application (it is killed if the application dies) and the manager's end stops it
// for sure. Each process's exit handler acts on that process only, so a restart never loses track
// of the new one. GUI thread.
#pragma once

#include "library/FeatureFlags.h"
#include "platform/Clock.h"

#include <QObject>
#include <QPointer>
#include <QString>

#include <functional>
#include <memory>

class QNetworkAccessManager;
class QProcess;

namespace ryvo {

struct ServerStatus {
    enum class Kind { error, stopped, starting, running };
    Kind kind = Kind::stopped;
    QString message;   // for error
    QString displayText() const;   // "Error: …", "Stopped", "Starting...", "Running"
    friend bool operator==(const ServerStatus&, const ServerStatus&) = default;
};

class PythonServerManager : public QObject, public StemServerControl {
    Q_OBJECT
    Q_PROPERTY(QString statusText READ statusText NOTIFY statusChanged)
public:
    // The application's manager (folder and port from the settings), made on first use.
    static PythonServerManager& shared();
    static PythonServerManager* sharedIfMade();
    PythonServerManager(QString serverPath, int port, QObject* parent = nullptr);
    ~PythonServerManager() override;

    void startServer() override;
    void stopServer() override;
    void restartServer();
    // Stops the engine and waits until every process this manager started has ended (the
    // application calls it when it quits).
    void shutdown();
    void checkHealth(std::function<void(bool)> done);
    bool checkPrerequisites();

    const ServerStatus& status() const { return m_status; }
    QString statusText() const { return m_status.displayText(); }
    QString serverURL() const;
    QString serverPath() const { return m_serverPath; }
    // The running engine's process id, or 0.
    qint64 processId() const;

Q_SIGNALS:
    void statusChanged();

private:
    void setStatus(ServerStatus s);
    void launchServer();
    void startHealthMonitoring();
    void forward(QProcess* process, bool errorChannel);

    QString m_serverPath;
    int m_port;
    ServerStatus m_status;
    QProcess* m_process = nullptr;
    std::unique_ptr<Timer> m_healthCheckTimer;
    QNetworkAccessManager* m_network;
};

} // namespace ryvo
