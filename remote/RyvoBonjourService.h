// Announces the watch server on the local network as a DNS-SD service "_ryvo-dj._tcp" through
// the Avahi daemon, with a TXT record (version, port, platform, mode, the IPv4 address and,
// while a group class runs, its id and size). The record is rebuilt after publication, 5, 10,
// 15, 20 and 25 s after the start and then every 60 s, so late addresses and classes reach the
// watches. Without a running Avahi daemon the watch server works as before and one line says
// that watches will not find it by themselves. GUI thread: the Avahi client runs on the GUI
// thread's event loop.
#pragma once

#include <QObject>
#include <QString>
#include <QStringList>
#include <QVector>
#include <memory>
#include <optional>

namespace ryvo {

class RyvoWatchServer;
class Timer;

class RyvoBonjourService : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool isAdvertising READ isAdvertising NOTIFY isAdvertisingChanged)
    Q_PROPERTY(QString instanceName READ instanceName NOTIFY instanceNameChanged)
public:
    static constexpr const char* kServiceType = "_ryvo-dj._tcp";
    static RyvoBonjourService& shared();

    explicit RyvoBonjourService(QObject* parent = nullptr);
    ~RyvoBonjourService() override;

    // Publishes the service for `port` once; later calls do nothing while it is advertised.
    void startAdvertising(int port);
    // Rebuilds the TXT record from the current mode, address and class and sets it.
    void updateTXTRecord();

    bool isAdvertising() const { return m_advertising; }
    QString instanceName() const { return m_instanceName; }
    // The record last built, "key=value" strings (what the service carries once published).
    const QStringList& txtRecord() const { return m_txt; }
    bool isPublished() const { return m_published; }

    // The watch server whose port and class the record tells (the shared one unless set).
    void setWatchServer(RyvoWatchServer* server) { m_server = server; }
    RyvoWatchServer& watchServer() const;

    // One IPv4 address of an interface, as the address choice sees it.
    struct InterfaceAddress {
        QString interface;
        QString address;   // dotted decimal
        bool upAndRunning = true;
        bool loopback = false;
    };
    // The address watches should use: the preferred interface "en0" when it has an active
    // address, else the interface of the IPv4 default route; none otherwise (a bridge or tunnel
    // is never picked just because it comes first).
    static std::optional<QString> chooseIPv4(const QVector<InterfaceAddress>& addresses, const QString& defaultRouteInterface);
    // The machine's answer: its interfaces and the default route of /proc/net/route.
    static std::optional<QString> en0IPv4Address();
    // The interface of the IPv4 default route in the text of /proc/net/route.
    static QString defaultRouteInterface(const QByteArray& procNetRoute);

Q_SIGNALS:
    void isAdvertisingChanged();
    void instanceNameChanged();
    void txtRecordChanged();

private:
    struct Avahi;
    friend struct Avahi;
    QStringList buildRecord(bool withClass, int port) const;
    void setAdvertising(bool on);
    void createClient();
    void publish();
    void published();
    void publicationFailed(const QString& error);
    void nameCollision();

    bool m_advertising = false;
    bool m_started = false;
    bool m_published = false;
    int m_port = 0;
    QString m_instanceName = QStringLiteral("Ryvo Mac");
    QStringList m_txt;
    RyvoWatchServer* m_server = nullptr;
    std::unique_ptr<Avahi> m_avahi;
    std::unique_ptr<Timer> m_retryTimer;
    std::unique_ptr<Timer> m_refreshTimer;
    int m_retryTicks = 0;
};

} // namespace ryvo
