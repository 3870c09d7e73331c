// The watch companions' HTTP/1.1 server (one per process, port 8765): one request per
// connection, answered with a JSON object and closed. Its sockets live on one listener thread
// that frames requests, answers what needs no engine state and hands the rest to the GUI thread;
// every published value and every callback belongs to the GUI thread. The group class of
// heart-rate watches lives here too and is averaged every 5 s on the process clock.
#pragma once

#include "remote/GroupClass.h"
#include "remote/HttpFraming.h"

#include <QHostAddress>
#include <QJsonObject>
#include <QObject>
#include <QStringList>
#include <QVariantMap>
#include <atomic>
#include <functional>
#include <mutex>
#include <memory>
#include <optional>

namespace ryvo {

class Timer;

class RyvoWatchServer : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool isRunning READ isRunning NOTIFY isRunningChanged)
    Q_PROPERTY(int port READ port NOTIFY portChanged)
    Q_PROPERTY(int connectedWatches READ connectedWatches NOTIFY connectedWatchesChanged)
    Q_PROPERTY(QString classId READ classIdText NOTIFY classChanged)
    Q_PROPERTY(int classMemberCount READ classMemberCount NOTIFY classChanged)
    Q_PROPERTY(int classAverageHR READ classAverageHR NOTIFY classChanged)
    Q_PROPERTY(QString classHRZone READ classHRZone NOTIFY classChanged)
public:
    static constexpr int kDefaultPort = 8765;
    // A listener that fails is started again after 2, 4, 8, 16 and 32 s, then left stopped.
    static constexpr int kMaxRestarts = 5;
    static RyvoWatchServer& shared();

    explicit RyvoWatchServer(QObject* parent = nullptr);
    ~RyvoWatchServer() override;

    // Listens on `port` (0: any free port; `port` then tells which). Does nothing while running.
    void start(int port = kDefaultPort);
    void stop();

    // Where to listen (every local address unless set; tests use 127.0.0.1) and the request
    // limits; both take effect at the next start.
    void setListenAddress(const QHostAddress& address) { m_address = address; }
    void setLimits(const http::Limits& limits) { m_limits = limits; }

    // The names a request's Host may carry besides IP literals and "localhost": this machine's
    // host name, "<host name>.local" and the name the network announcement actually got (set by
    // the announcer once it knows it). Any thread may read them; the GUI thread sets them.
    QStringList ownHostNames() const;
    void setAdvertisedHostName(const QString& name);

    bool isRunning() const { return m_running; }
    int port() const { return m_port; }
    int connectedWatches() const { return m_connectedWatches; }
    int restartAttempts() const { return m_restartAttempts; }

    const GroupClass& groupClass() const { return m_class; }
    const std::optional<QString>& classId() const { return m_class.classId(); }
    QString classIdText() const { return m_class.classId().value_or(QString()); }
    int classMemberCount() const { return int(m_class.members().size()); }
    int classAverageHR() const { return m_class.averageHR(); }
    QString classHRZone() const { return m_class.zone(); }

    // The 5 s class step: averages the fresh members and, with two or more, tells the engine.
    void updateClassHeartRate();
    // The work behind the class routes (GUI thread; also called by tests).
    GroupClass::JoinResult joinClass(const QJsonObject& body);
    void updateMemberHeartRate(const QJsonObject& body);
    void handleState(const QJsonObject& body);
    void handleCommand(const QJsonObject& body, const QString& command);

    // Installed by the engine before start; called on the GUI thread only. The status document
    // goes to the answer it is handed (on the GUI thread), at once or when it has been made.
    using StatusAnswer = std::function<void(const QJsonObject&)>;
    std::function<void(StatusAnswer)> stateProvider;
    std::function<void(const QString& command, const QVariantMap& parameters)> onCommand;
    std::function<void(int heartRate, const QString& activity, const std::optional<QString>& workoutType,
                       bool isWorkoutActive)>
        onBiometricData;

    // Makes the running listener fail as a broken socket would (tests of the restart).
    void simulateListenerFailure();

Q_SIGNALS:
    void isRunningChanged();
    void portChanged();
    void connectedWatchesChanged();
    void classChanged();

private:
    class Listener;
    friend class Listener;
    void setRunning(bool running);
    void listenerFailed(const QString& error);
    // A listener's change of its connection count; ignored once that listener is gone (its
    // connections went with it and the count was cleared).
    void connectionCountChanged(int delta, quint64 listenerGeneration);
    void dropListener();
    void startListening(int port, bool isRestart);

    bool m_running = false;
    int m_port = kDefaultPort;
    int m_connectedWatches = 0;
    int m_restartAttempts = 0;
    QHostAddress m_address = QHostAddress::AnyIPv4;
    http::Limits m_limits;
    GroupClass m_class;
    std::unique_ptr<Listener> m_listener;
    quint64 m_listenerGeneration = 0;   // which listener's posts still count
    // Connection ids are unique for the server's life, so a reply owed to a connection of an
    // earlier listener can never reach one of a later listener.
    std::atomic<quint64> m_nextConnectionId{0};
    mutable std::mutex m_hostNamesLock;
    QString m_advertisedHostName;
    std::unique_ptr<Timer> m_classTimer;
    std::unique_ptr<Timer> m_restartTimer;
};

} // namespace ryvo
