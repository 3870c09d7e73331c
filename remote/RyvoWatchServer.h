// The watch companion's HTTP server (one per process) and its service advertisement. The engine
// starts it on port 8765 during construction; the routes and the group-class logic come with the
// remote-control work. Until then start() records the port and nothing listens.
#pragma once

#include <QObject>
#include <functional>

namespace ryvo {

class RyvoWatchServer : public QObject {
    Q_OBJECT
public:
    static constexpr int kDefaultPort = 8765;
    static RyvoWatchServer& shared();

    void start(int port = kDefaultPort);
    void stop();
    bool isRunning() const { return m_running; }
    int port() const { return m_port; }

    // Wired by the engine.
    std::function<QVariantMap()> statusProvider;
    std::function<void(const QString& command, const QVariantMap& parameters)> onCommand;

private:
    bool m_running = false;
    int m_port = kDefaultPort;
};

class RyvoBonjourService : public QObject {
    Q_OBJECT
public:
    static RyvoBonjourService& shared();
    void startAdvertising(int port);
    void stopAdvertising();
    bool isAdvertising() const { return m_advertising; }
    int port() const { return m_port; }

private:
    bool m_advertising = false;
    int m_port = 0;
};

} // namespace ryvo
