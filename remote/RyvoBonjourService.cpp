// GUI thread. The Avahi client is driven by the GUI thread's event loop through a small poll
// adapter (socket notifiers and single-shot timers), so its callbacks arrive on this thread.
#include "remote/RyvoBonjourService.h"

#include "library/FeatureFlags.h"
#include "platform/Clock.h"
#include "platform/Log.h"
#include "remote/RyvoWatchServer.h"

#include <QFile>
#include <QHostAddress>
#include <QNetworkInterface>
#include <QPointer>
#include <QSocketNotifier>
#include <QSysInfo>
#include <QTimer>

#ifdef RYVO_HAVE_AVAHI
#include <avahi-client/client.h>
#include <avahi-client/publish.h>
#include <avahi-common/alternative.h>
#include <avahi-common/error.h>
#include <avahi-common/malloc.h>
#include <avahi-common/strlst.h>
#include <avahi-common/timeval.h>
#endif

namespace ryvo {

#ifdef RYVO_HAVE_AVAHI
namespace {

// ---- Avahi's poll interface over Qt's event loop ----

struct QtWatch {
    // The descriptor is only watched here; freeing the watch does not close it.
    int fd;
    AvahiWatchEvent events;
    // The event being delivered, set just before each callback so that watchGetEvents can answer
    // from inside it.
    AvahiWatchEvent happened = AvahiWatchEvent(0);
    AvahiWatchCallback callback;
    void* userdata;
    // A null notifier means that its direction is not being watched.
    std::unique_ptr<QSocketNotifier> read, write;
};

// Avahi sees this object only as an opaque AvahiTimeout pointer; it lives from timeoutNew to
// timeoutFree.
struct QtTimeout {
    QtTimeout(AvahiTimeoutCallback cb, void* data) : callback(cb), userdata(data) {}
    AvahiTimeoutCallback callback;
    void* userdata;
    QTimer timer;
};

// Rebuilds the notifiers from the wanted events. Dropping both first means that a direction no
// longer asked for goes quiet, and that a second call does not leave two notifiers on one
// descriptor.
void armWatch(QtWatch* w) {
    w->read.reset();
    w->write.reset();
    if (w->events & AVAHI_WATCH_IN) {
        w->read = std::make_unique<QSocketNotifier>(w->fd, QSocketNotifier::Read);
        QObject::connect(w->read.get(), &QSocketNotifier::activated, [w] {
            w->happened = AVAHI_WATCH_IN;
            w->callback(reinterpret_cast<AvahiWatch*>(w), w->fd, AVAHI_WATCH_IN, w->userdata);
        });
    }
    if (w->events & AVAHI_WATCH_OUT) {
        w->write = std::make_unique<QSocketNotifier>(w->fd, QSocketNotifier::Write);
        QObject::connect(w->write.get(), &QSocketNotifier::activated, [w] {
            w->happened = AVAHI_WATCH_OUT;
            w->callback(reinterpret_cast<AvahiWatch*>(w), w->fd, AVAHI_WATCH_OUT, w->userdata);
        });
    }
}

// The caller owns the returned watch and gives it back through watchFree, which also removes the
// notifiers.
AvahiWatch* watchNew(const AvahiPoll*, int fd, AvahiWatchEvent events, AvahiWatchCallback cb, void* userdata) {
    auto* w = new QtWatch{fd, events, AvahiWatchEvent(0), cb, userdata, nullptr, nullptr};
    armWatch(w);
    return reinterpret_cast<AvahiWatch*>(w);
}
void watchUpdate(AvahiWatch* watch, AvahiWatchEvent events) {
    auto* w = reinterpret_cast<QtWatch*>(watch);
    w->events = events;
    armWatch(w);
}
// Returns what happened, not what is being watched for; the latter is in events.
AvahiWatchEvent watchGetEvents(AvahiWatch* watch) { return reinterpret_cast<QtWatch*>(watch)->happened; }
void watchFree(AvahiWatch* watch) { delete reinterpret_cast<QtWatch*>(watch); }

void armTimeout(QtTimeout* t, const struct timeval* tv) {
    t->timer.stop();
    // A null time means a disabled timeout: it stays allocated and can be armed again through
    // timeoutUpdate.
    if (!tv) return;
    // avahi_age is positive for a time in the past, hence the sign change: a deadline 1.5 s ahead
    // has an age of -1500000 and leaves 1500000.
    const AvahiUsec left = -avahi_age(tv);   // microseconds until tv
    // A deadline already past becomes 0 and fires on the next turn of the event loop. The upper
    // bound of one day, 86400000 ms, keeps the value within an int.
    t->timer.start(int(std::clamp<AvahiUsec>(left / 1000, 0, 24LL * 3600 * 1000)));
}
AvahiTimeout* timeoutNew(const AvahiPoll*, const struct timeval* tv, AvahiTimeoutCallback cb, void* userdata) {
    auto* t = new QtTimeout(cb, userdata);
    // Avahi timeouts fire once per arming; a repeating timer would call back again without being
    // asked.
    t->timer.setSingleShot(true);
    QObject::connect(&t->timer, &QTimer::timeout, [t] { t->callback(reinterpret_cast<AvahiTimeout*>(t), t->userdata); });
    armTimeout(t, tv);
    return reinterpret_cast<AvahiTimeout*>(t);
}
void timeoutUpdate(AvahiTimeout* timeout, const struct timeval* tv) { armTimeout(reinterpret_cast<QtTimeout*>(timeout), tv); }
void timeoutFree(AvahiTimeout* timeout) { delete reinterpret_cast<QtTimeout*>(timeout); }

const AvahiPoll* qtPoll() {
    // Static because the client goes on using this table after avahi_client_new has returned.
    static const AvahiPoll poll{nullptr, watchNew, watchUpdate, watchGetEvents, watchFree, timeoutNew, timeoutUpdate, timeoutFree};
    return &poll;
}

// The caller must release the list with avahi_string_list_free. An empty record gives a null list,
// which is how Avahi represents an empty one.
AvahiStringList* toStringList(const QStringList& record) {
    AvahiStringList* list = nullptr;
    // Each add returns the new head of the list, so the result has to replace the old pointer.
    for (const QString& entry : record) list = avahi_string_list_add(list, entry.toUtf8().constData());
    return list;
}

} // namespace

// Holds one Avahi client with its entry group and receives their callbacks. It is passed to Avahi
// as a raw userdata pointer, so it must stay at the same address until reset has freed the client.
struct RyvoBonjourService::Avahi {
    RyvoBonjourService* owner;
    AvahiClient* client = nullptr;
    AvahiEntryGroup* group = nullptr;
    bool waitingLogged = false;

    ~Avahi() { reset(); }
    void reset() {
        // The group goes first: freeing the client also frees the groups that belong to it, which
        // would leave this pointer dangling.
        if (group) avahi_entry_group_free(group);
        group = nullptr;
        if (client) avahi_client_free(client);
        client = nullptr;
    }

    static void clientCallback(AvahiClient* c, AvahiClientState state, void* userdata) {
        auto* self = static_cast<Avahi*>(userdata);
        // Without this, publish would find no client and return when the daemon is already running
        // at start.
        if (!self->client) self->client = c;   // the first call comes from inside avahi_client_new
        switch (state) {
        case AVAHI_CLIENT_S_RUNNING:
            self->waitingLogged = false;
            // The name the service is announced under (the daemon may have renamed the host after
            // a collision): a watch that found us reaches the server by it.
            if (const char* fqdn = avahi_client_get_host_name_fqdn(c))
                self->owner->watchServer().setAdvertisedHostName(QString::fromUtf8(fqdn));
            self->owner->setAdvertising(true);
            self->owner->publish();
            break;
        case AVAHI_CLIENT_S_COLLISION:
        case AVAHI_CLIENT_S_REGISTERING:
            // The host name changes: the daemon withdraws our records; they go up again when it
            // runs.
            if (self->group) avahi_entry_group_reset(self->group);
            self->owner->m_published = false;
            break;
        case AVAHI_CLIENT_CONNECTING:
            self->owner->setAdvertising(false);
            // Logs the wait once; the flag is cleared when the daemon runs, so a later wait on the
            // same client is reported again.
            if (!self->waitingLogged)
                logLine(QStringLiteral("📡 RyvoBonjour: Waiting for the Avahi daemon — watches will find Ryvo once it runs"));
            self->waitingLogged = true;
            break;
        case AVAHI_CLIENT_FAILURE:
            if (avahi_client_errno(c) == AVAHI_ERR_DISCONNECTED) {
                // The daemon went away (a restart): start over with a new client, which waits
                // for the daemon and publishes again.
                logLine(QStringLiteral("📡 RyvoBonjour: Avahi daemon disconnected — reconnecting"));
                QPointer<RyvoBonjourService> weak(self->owner);
                // Put off to the event loop because createClient destroys this object and its
                // client, which must not happen inside the client's own callback.
                QTimer::singleShot(0, self->owner, [weak] {
                    if (weak) weak->createClient();
                });
            } else {
                self->owner->publicationFailed(QString::fromUtf8(avahi_strerror(avahi_client_errno(c))));
            }
            break;
        }
    }

    static void groupCallback(AvahiEntryGroup* g, AvahiEntryGroupState state, void* userdata) {
        auto* self = static_cast<Avahi*>(userdata);
        // Avahi can report the group's first state before avahi_entry_group_new returns, while the
        // pointer is still unset.
        if (!self->group) self->group = g;
        switch (state) {
        case AVAHI_ENTRY_GROUP_ESTABLISHED: self->owner->published(); break;
        case AVAHI_ENTRY_GROUP_COLLISION: self->owner->nameCollision(); break;
        case AVAHI_ENTRY_GROUP_FAILURE:
            self->owner->publicationFailed(QString::fromUtf8(avahi_strerror(avahi_client_errno(avahi_entry_group_get_client(g)))));
            break;
        default: break;
        }
    }
};
#else
// Keeps the type complete in builds without Avahi, so the owning pointer still compiles and stays
// null.
struct RyvoBonjourService::Avahi {};
#endif

RyvoBonjourService& RyvoBonjourService::shared() {
    static RyvoBonjourService* instance = new RyvoBonjourService;   // lives as long as the process
    return *instance;
}

RyvoBonjourService::RyvoBonjourService(QObject* parent) : QObject(parent) {
    const QString host = QSysInfo::machineHostName();
    // With an empty host name the member keeps its initial value.
    if (!host.isEmpty()) m_instanceName = QStringLiteral("Ryvo on ") + host;
}

// Defined here, where Avahi is a complete type, because destroying the owning pointer needs its
// destructor.
RyvoBonjourService::~RyvoBonjourService() = default;

// Looked up at each use: a server set on this object takes precedence over the shared one.
RyvoWatchServer& RyvoBonjourService::watchServer() const { return m_server ? *m_server : RyvoWatchServer::shared(); }

void RyvoBonjourService::setAdvertising(bool on) {
    if (m_advertising == on) return;
    m_advertising = on;
    Q_EMIT isAdvertisingChanged();
}

// Builds the TXT entries from the current state on each call. The class entries appear only on
// request and only while the server has a class with a valid id.
QStringList RyvoBonjourService::buildRecord(bool withClass, int port) const {
    QStringList record{QStringLiteral("version=1.0"), QStringLiteral("port=%1").arg(port), QStringLiteral("platform=macos"),
                       QStringLiteral("mode=") + ryvomode::rawValue(FeatureFlags::shared().ryvoMode())};
    if (const auto address = en0IPv4Address()) record << QStringLiteral("ipv4=") + *address;
    RyvoWatchServer& server = watchServer();
    // Checked again at the point of use: "class_id=" plus at most 64 bytes makes 73, well within
    // the 255 bytes a TXT string can hold.
    if (withClass && server.classId() && GroupClass::isValidClassId(*server.classId())) {
        record << QStringLiteral("class_id=") + *server.classId();
        record << QStringLiteral("class_members=%1").arg(server.classMemberCount());
    }
    return record;
}

void RyvoBonjourService::startAdvertising(int port) {
    // Only the first call counts; a later one does not change the port.
    if (m_started) return;
    m_started = true;
    m_port = port;
    // Must be ready before createClient, whose callbacks can publish it straight away. The class
    // entries follow once published calls updateTXTRecord.
    m_txt = buildRecord(false, port);
    for (const QString& entry : m_txt)
        if (entry.startsWith(QLatin1String("ipv4=")))
            logLine(QStringLiteral("📡 RyvoBonjour: Including IPv4 ") + entry.mid(5) + QStringLiteral(" in TXT record"));
    // Set before the client exists so that createClient or its callbacks can take it back; the
    // check further down then logs success only if it still holds.
    setAdvertising(true);
    createClient();
    if (!m_avahi) return;   // no Avahi at all: said once, nothing to refresh
    if (m_advertising)
        logLine(QStringLiteral("📡 RyvoBonjour: Advertising '%1' as %2 on port %3").arg(m_instanceName, kServiceType).arg(port));

    QPointer<RyvoBonjourService> weak(this);
    // Refreshes the record at 5, 10, 15, 20 and 25 s, so early changes such as a late network
    // address show up quickly. The sixth tick, at 30 s, stops the timer.
    m_retryTicks = 0;
    m_retryTimer = Clock::shared().scheduleTimer(5.0, true, [weak] {
        if (!weak) return;
        if (++weak->m_retryTicks >= 6) {
            weak->m_retryTimer->invalidate();
            return;
        }
        weak->updateTXTRecord();
    });
    // After the quick refreshes, this one keeps the address, mode and class size current.
    m_refreshTimer = Clock::shared().scheduleTimer(60.0, true, [weak] {
        if (weak && weak->m_advertising) weak->updateTXTRecord();
    });
}

void RyvoBonjourService::createClient() {
#ifdef RYVO_HAVE_AVAHI
    // Replacing the pointer destroys the previous client and group, which is how a reconnect
    // starts afresh. The new object must be stored with its owner set before avahi_client_new,
    // because the first callback uses both.
    m_avahi = std::make_unique<Avahi>();
    m_avahi->owner = this;
    m_published = false;
    int error = 0;
    // With AVAHI_CLIENT_NO_FAIL a missing daemon is not an error: the client reports CONNECTING
    // and waits until the daemon appears.
    AvahiClient* client = avahi_client_new(qtPoll(), AVAHI_CLIENT_NO_FAIL, &Avahi::clientCallback, m_avahi.get(), &error);
    if (!client) {
        m_avahi.reset();
        logLine(QStringLiteral("📡 RyvoBonjour: Avahi is not available (") + QString::fromUtf8(avahi_strerror(error)) +
                QStringLiteral(") — the watch server runs, but watches must be given its address by hand"));
        setAdvertising(false);
        return;
    }
    m_avahi->client = client;
#else
    logLine(QStringLiteral("📡 RyvoBonjour: Built without Avahi — the watch server runs, but watches must be given its address by hand"));
    setAdvertising(false);
#endif
}

// Registers the service with the current name, port and record. It runs each time the client
// reports RUNNING and again after a name collision, and reuses the group if there is one.
void RyvoBonjourService::publish() {
#ifdef RYVO_HAVE_AVAHI
    if (!m_avahi || !m_avahi->client) return;
    if (!m_avahi->group) {
        m_avahi->group = avahi_entry_group_new(m_avahi->client, &Avahi::groupCallback, m_avahi.get());
        if (!m_avahi->group) return publicationFailed(QString::fromUtf8(avahi_strerror(avahi_client_errno(m_avahi->client))));
    }
    // A group with entries already carries the service, and adding it twice would fail. Whoever
    // wants a new registration resets the group first.
    if (!avahi_entry_group_is_empty(m_avahi->group)) return;
    for (;;) {
        AvahiStringList* txt = toStringList(m_txt);
        // Unspecified interface and protocol announce on all that the daemon uses; the null domain
        // and host stand for its defaults.
        const int r = avahi_entry_group_add_service_strlst(m_avahi->group, AVAHI_IF_UNSPEC, AVAHI_PROTO_UNSPEC, AvahiPublishFlags(0),
                                                           m_instanceName.toUtf8().constData(), kServiceType, nullptr,
                                                           nullptr, uint16_t(m_port), txt);
        // The add call has copied the entries into its request, so the list can go whatever the
        // result was.
        avahi_string_list_free(txt);
        if (r == AVAHI_ERR_COLLISION) {
            nameCollision();
            return;
        }
        if (r < 0) return publicationFailed(QString::fromUtf8(avahi_strerror(r)));
        break;
    }
    // Success here only means that the request was accepted. The outcome arrives later in
    // groupCallback, as published, nameCollision or publicationFailed.
    if (const int r = avahi_entry_group_commit(m_avahi->group); r < 0) publicationFailed(QString::fromUtf8(avahi_strerror(r)));
#endif
}

// Reached both from a collision reported by publish itself and from one found later on the
// network. Each round derives the next name from the current one, for example "Ryvo on studio",
// then "Ryvo on studio #2", then "Ryvo on studio #3".
void RyvoBonjourService::nameCollision() {
#ifdef RYVO_HAVE_AVAHI
    char* alternative = avahi_alternative_service_name(m_instanceName.toUtf8().constData());
    const QString next = QString::fromUtf8(alternative);
    // The string was allocated by Avahi and must go back through avahi_free, after the copy above.
    avahi_free(alternative);
    logLine(QStringLiteral("📡 RyvoBonjour: Name '%1' is taken on the network — trying '%2'").arg(m_instanceName, next));
    m_instanceName = next;
    Q_EMIT instanceNameChanged();
    // Empties the group; otherwise publish would see the old entries and return without
    // registering the new name.
    if (m_avahi && m_avahi->group) avahi_entry_group_reset(m_avahi->group);
    publish();
#endif
}

void RyvoBonjourService::published() {
    m_published = true;
    setAdvertising(true);
    // The service went up with the stored record, which at first has no class entries; this brings
    // it up to date.
    updateTXTRecord();
    logLine(QStringLiteral("📡 RyvoBonjour: Service published — TXT record applied"));
}

void RyvoBonjourService::publicationFailed(const QString& error) {
    logLine(QStringLiteral("📡 RyvoBonjour: Failed to publish — ") + error);
    m_published = false;
    // Also pauses the 60 s refresh, which runs only while advertising is on.
    setAdvertising(false);
}

// Rebuilds the record and pushes it to the live service without registering it again, so watches
// see new values while the name stays.
void RyvoBonjourService::updateTXTRecord() {
    if (!m_started) return;
    RyvoWatchServer& server = watchServer();
    const QStringList record = buildRecord(true, server.port());
    // Compared before m_txt is replaced, so that listeners are told only of real differences.
    const bool changed = record != m_txt;
    // Stored even when nothing is registered yet; the next publish then uses the newer entries.
    m_txt = record;
#ifdef RYVO_HAVE_AVAHI
    // Only a service that has been added to the group can have its record changed.
    if (m_avahi && m_avahi->group && !avahi_entry_group_is_empty(m_avahi->group)) {
        AvahiStringList* txt = toStringList(m_txt);
        // Interface, protocol, name and type must match those given to publish, because they
        // identify the service to update.
        avahi_entry_group_update_service_txt_strlst(m_avahi->group, AVAHI_IF_UNSPEC, AVAHI_PROTO_UNSPEC, AvahiPublishFlags(0),
                                                    m_instanceName.toUtf8().constData(), kServiceType, nullptr, txt);
        avahi_string_list_free(txt);
    }
#endif
    if (changed) Q_EMIT txtRecordChanged();
}

// ---- the address ----

std::optional<QString> RyvoBonjourService::chooseIPv4(const QVector<InterfaceAddress>& addresses, const QString& defaultRoute) {
    // Prefers en0 even when the default route uses another interface, then tries the default
    // route's. With en0 down and a default route over wlan0, the result is the first usable wlan0
    // address.
    auto usable = [](const InterfaceAddress& a) { return a.upAndRunning && !a.loopback && !a.address.isEmpty(); };
    for (const InterfaceAddress& a : addresses)
        if (a.interface == QLatin1String("en0") && usable(a)) return a.address;
    // Without a default route there is no sensible second choice, so no address is given rather
    // than an arbitrary one.
    if (defaultRoute.isEmpty()) return std::nullopt;
    for (const InterfaceAddress& a : addresses)
        if (a.interface == defaultRoute && usable(a)) return a.address;
    return std::nullopt;
}

// Picks the default route with the lowest metric: with eth0 at 100 and wlan0 at 600 the result is
// eth0. An empty table gives an empty name.
QString RyvoBonjourService::defaultRouteInterface(const QByteArray& procNetRoute) {
    // Columns: Iface Destination Gateway Flags RefCnt Use Metric Mask ...; hex, host order.
    QString best;
    // Negative means that no route has been found yet, so the first match is taken whatever its
    // metric.
    long bestMetric = -1;
    for (const QByteArray& line : procNetRoute.split('\n').mid(1)) {
        const QList<QByteArray> f = line.simplified().split(' ');
        // Also drops the empty piece after the table's final line break.
        if (f.size() < 8) continue;
        bool ok = false;
        const uint flags = f[3].toUInt(&ok, 16);
        // Destination and mask must both be zero: a zero destination with a longer mask is not a
        // default route.
        if (!ok || f[1] != "00000000" || f[7] != "00000000" || !(flags & 0x1)) continue;   // RTF_UP default route
        // The metric is decimal, unlike the hexadecimal flags.
        const long metric = f[6].toLong();
        // On equal metrics the earlier line stays.
        if (bestMetric < 0 || metric < bestMetric) {
            best = QString::fromLatin1(f[0]);
            bestMetric = metric;
        }
    }
    return best;
}

// Gathers the IPv4 addresses and the routing table from the system and leaves the choice to
// chooseIPv4, so the result can come from an interface other than en0.
std::optional<QString> RyvoBonjourService::en0IPv4Address() {
    QVector<InterfaceAddress> list;
    for (const QNetworkInterface& iface : QNetworkInterface::allInterfaces()) {
        const auto flags = iface.flags();
        for (const QNetworkAddressEntry& entry : iface.addressEntries()) {
            if (entry.ip().protocol() != QAbstractSocket::IPv4Protocol) continue;
            list.push_back({iface.name(), entry.ip().toString(),
                            flags.testFlag(QNetworkInterface::IsUp) && flags.testFlag(QNetworkInterface::IsRunning),
                            flags.testFlag(QNetworkInterface::IsLoopBack)});
        }
    }
    QFile route(QStringLiteral("/proc/net/route"));
    // If the table cannot be opened it counts as empty, which leaves en0 as the only candidate.
    const QByteArray table = route.open(QIODevice::ReadOnly) ? route.readAll() : QByteArray();
    return chooseIPv4(list, defaultRouteInterface(table));
}

} // namespace ryvo
