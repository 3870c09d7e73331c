// GUI thread, except the Listener, which runs on its own thread and is the only code that
// touches the sockets. The two meet through posted GUI-thread work (listener → server) and a
// locked queue of finished replies with an eventfd to wake the listener (server → listener).
#include "remote/RyvoWatchServer.h"

#include "platform/Clock.h"
#include "platform/Log.h"
#include "platform/MainThread.h"
#include "remote/HeartRate.h"
#include "remote/WatchRoutes.h"

#include <QJsonDocument>
#include <QPointer>
#include <QSysInfo>

#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <unordered_map>
#include <vector>

namespace ryvo {

namespace {
using SteadyClock = std::chrono::steady_clock;
// strerror returns text in the locale's encoding, hence fromLocal8Bit rather than fromUtf8.
QString errnoText(int e) { return QString::fromLocal8Bit(std::strerror(e)); }
} // namespace

// ---- the listener thread ----

class RyvoWatchServer::Listener {
public:
    // Takes ownership of listenFd: the destructor closes it. The thread starts in the constructor
    // body, after the members it uses have been initialised, and can accept peers before
    // make_unique has returned to the server.
    Listener(RyvoWatchServer* server, int listenFd, const http::Limits& limits, quint64 generation)
        : m_server(server), m_listenFd(listenFd), m_limits(limits), m_wakeFd(::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC)),
          m_generation(generation) {
        m_thread = std::thread([this] { run(); });
    }
    // The order matters: set the flag, wake poll, join, then close. The loop may be asleep with no
    // timeout, so without wake() the join could block forever, and closing descriptors before the
    // join would pull them from under a running poll. The destructor blocks its caller until the
    // current loop pass ends.
    ~Listener() {
        m_stopping.store(true);
        wake();
        if (m_thread.joinable()) m_thread.join();
        for (auto& [id, c] : m_conns) ::close(c.fd);
        ::close(m_listenFd);
        ::close(m_wakeFd);
    }

    // Any thread: the reply for a connection that waited for the GUI thread.
    void sendLater(quint64 connection, QByteArray reply) {
        {
            // The lock covers just the push. The wake-up comes after it is released, so the
            // listener does not wake straight into a lock still held here.
            std::lock_guard lock(m_repliesLock);
            m_replies.push_back({connection, std::move(reply), std::nullopt});
        }
        wake();
    }
    // Any thread: a document for a connection that waited, written out as a 200 reply on this
    // listener's thread (a status document lists a thousand tracks: not text for the GUI thread
    // to write).
    void sendDocumentLater(quint64 connection, QJsonObject document) {
        {
            std::lock_guard lock(m_repliesLock);
            m_replies.push_back({connection, {}, std::move(document)});
        }
        wake();
    }
    // Sets a flag for the loop to find after its wake-up. The thread then reports and ends just as
    // it does after a real poll error, which exercises the server's restart path.
    void fail() {
        m_simulateFailure.store(true);
        wake();
    }

private:
    // A connection moves forward through these phases and never back to reading, so it serves one
    // request. Replies made on the listener's thread skip waiting, which is for answers that must
    // come from the GUI thread.
    enum class Phase { reading, waiting, writing, draining };
    struct Conn {
        int fd = -1;
        quint64 id = 0;
        http::RequestAssembler request;
        // Set once on accept to cover reading, waiting and writing together, then replaced when
        // the reply has been sent and draining begins. Slow progress by the peer does not extend
        // it.
        SteadyClock::time_point deadline;
        Phase phase = Phase::reading;
        QByteArray out;
        qsizetype sent = 0;
    };

    // An eventfd adds up what is written to it, so several wakes before the loop runs merge into
    // one readable event. That is enough because takeReplies empties the whole queue.
    void wake() {
        const uint64_t one = 1;
        [[maybe_unused]] auto n = ::write(m_wakeFd, &one, sizeof one);
    }

    // The task runs later on the GUI thread, when the server or this listener may already be gone.
    // The weak pointer covers the server; fn must carry its own copies and reach a listener
    // through the server's m_listener, never through `this` or a Conn reference.
    template <typename Fn> void toServer(Fn fn) {
        QPointer<RyvoWatchServer> weak(m_server);
        mainthread::post([weak, fn = std::move(fn)]() mutable {
            if (weak) fn(*weak);
        });
    }

    // One pass polls, collects replies from the GUI thread, serves readable and writable
    // connections, accepts new peers and finally sweeps out closed or overdue ones. Returning ends
    // the thread for good, but the sockets stay open until the server destroys the listener.
    void run() {
        std::vector<pollfd> fds;
        std::vector<quint64> ids;
        std::vector<char> chunk(65536);
        while (!m_stopping.load()) {
            fds.clear();
            ids.clear();
            fds.push_back({m_wakeFd, POLLIN, 0});
            // With all slots taken and none evictable, the listening socket is replaced by -1,
            // which poll ignores. Otherwise a peer in the backlog would keep it readable and the
            // loop would spin without being able to accept.
            const bool canAccept = int(m_conns.size()) < m_limits.maxConnections || evictable() != 0;
            fds.push_back({canAccept ? m_listenFd : -1, POLLIN, 0});
            auto earliest = SteadyClock::time_point::max();
            for (auto& [id, c] : m_conns) {
                short events = 0;
                if (c.phase == Phase::reading || c.phase == Phase::draining) events = POLLIN;
                else if (c.phase == Phase::writing) events = POLLOUT;
                fds.push_back({c.fd, events, 0});
                // ids runs parallel to fds from index 2 on, since the first two entries are the
                // wake and listening descriptors: fds[2] belongs to ids[0].
                ids.push_back(id);
                earliest = std::min(earliest, c.deadline);
            }
            int timeoutMs = -1;
            if (earliest != SteadyClock::time_point::max()) {
                const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(earliest - SteadyClock::now()).count();
                // duration_cast drops the fraction, so one millisecond is added: with 0.4 ms left
                // the result is 1, not 0, and poll does not spin until the deadline. An overdue
                // deadline, say -5, gives -4 and is clamped to 0. With no connections the timeout
                // stays -1 and poll sleeps until a wake or a new peer.
                timeoutMs = int(std::clamp<long long>(left + 1, 0, 60'000));
            }
            const int ready = ::poll(fds.data(), nfds_t(fds.size()), timeoutMs);
            if (ready < 0 && errno != EINTR) {
                reportFailure(errnoText(errno));
                return;
            }
            if (fds[0].revents & POLLIN) {
                uint64_t count;
                // Empties the eventfd before the queue is taken. A reply queued after the swap
                // then raises a fresh event; in the opposite order its wake-up could be swallowed
                // and the reply left lying until something else woke the loop.
                while (::read(m_wakeFd, &count, sizeof count) > 0) {}
                takeReplies();
            }
            if (m_simulateFailure.exchange(false)) {
                reportFailure(QStringLiteral("simulated failure"));
                return;
            }
            if (fds[1].revents & (POLLERR | POLLHUP | POLLNVAL)) {
                reportFailure(QStringLiteral("listening socket error"));
                return;
            }
            // Requests already arrived are read before new peers are let in, so a flood of new
            // connections cannot push out one whose request is waiting to be read.
            for (size_t i = 2; i < fds.size(); ++i) {
                if (!fds[i].revents) continue;
                auto it = m_conns.find(ids[i - 2]);
                if (it == m_conns.end()) continue;
                service(it->second, fds[i].revents, chunk);
            }
            if (fds[1].revents & POLLIN && !acceptSome()) return;
            // One time is used for the whole sweep. Serving a connection merely marks it closed;
            // entries leave the map here or by eviction in acceptSome, so the Conn references held
            // while serving stay valid.
            const auto now = SteadyClock::now();
            for (auto it = m_conns.begin(); it != m_conns.end();) {
                Conn& c = it->second;
                if (c.fd >= 0 && now >= c.deadline && c.phase == Phase::reading && c.request.hasHeader()) {
                    // The header came but the body stopped short of its length for the whole
                    // request time: the peer is told instead of being cut off without a word.
                    answerFraming(c, c.request.endOfInput());
                    ++it;
                } else if (c.fd < 0 || now >= c.deadline) {
                    it = closeConn(it);
                } else {
                    ++it;
                }
            }
        }
    }

    void reportFailure(const QString& error) {
        toServer([error](RyvoWatchServer& s) { s.listenerFailed(error); });
    }

    // The connection to give way when all slots are taken, or 0 when none may: first the oldest
    // that has its reply and only waits for its peer to close (a kept-alive idle peer), then the
    // one that has waited longest for its request. A connection waiting for its reply from the
    // GUI thread keeps its slot.
    quint64 evictable() const {
        // Ids grow with each accept, so the lowest id is the oldest connection. If 3 and 7 are
        // reading and 5 is draining, 5 is chosen; without it, 3. Zero is free to mean none because
        // ids are incremented before use.
        quint64 answered = 0, reading = 0;
        for (const auto& [id, c] : m_conns) {
            if (c.phase == Phase::draining && (answered == 0 || id < answered)) answered = id;
            if (c.phase == Phase::reading && (reading == 0 || id < reading)) reading = id;
        }
        return answered != 0 ? answered : reading;
    }

    // Returns false after a failure has been reported, which makes run() end the thread. At most
    // 16 peers are taken per pass so that a burst of connections cannot hold up those already
    // being served.
    bool acceptSome() {
        for (int accepted = 0; accepted < 16; ++accepted) {
            const int fd = ::accept4(m_listenFd, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
            if (fd < 0) {
                // These errors concern one peer, a momentary shortage or simply an empty backlog,
                // so the listener carries on. Other errors mean the listening socket itself is no
                // longer usable and lead to a restart by the server.
                if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR || errno == ECONNABORTED || errno == EMFILE ||
                    errno == ENFILE || errno == ENOBUFS || errno == ENOMEM || errno == EPROTO)
                    return true;
                reportFailure(errnoText(errno));
                return false;
            }
            if (int(m_conns.size()) >= m_limits.maxConnections) {
                // Full: the peer that has been slowest to send its request gives way, so a crowd
                // of idle connections cannot lock the watches out.
                const quint64 victim = evictable();
                if (victim == 0) {
                    ::close(fd);
                    return true;
                }
                closeConn(m_conns.find(victim));
            }
            const int on = 1, idle = 30;
            ::setsockopt(fd, SOL_SOCKET, SO_KEEPALIVE, &on, sizeof on);
            ::setsockopt(fd, IPPROTO_TCP, TCP_KEEPIDLE, &idle, sizeof idle);
            ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
            // The id counter lives in the server so that ids stay unique across restarts. The
            // listener's thread may increment it without a lock because the server joins the old
            // listener before it creates the next one.
            Conn c{fd, ++m_server->m_nextConnectionId, http::RequestAssembler(m_limits),
                   SteadyClock::now() + std::chrono::milliseconds(m_limits.requestDeadlineMs)};
            m_conns.emplace(c.id, std::move(c));
            countChanged(+1);
        }
        return true;
    }

    // Returns the iterator after the erased entry so the sweep can go on. The descriptor may
    // already be -1 from markClosed; the count is still lowered here, once per entry, to balance
    // the +1 sent on accept.
    std::unordered_map<quint64, Conn>::iterator closeConn(std::unordered_map<quint64, Conn>::iterator it) {
        if (it->second.fd >= 0) ::close(it->second.fd);
        countChanged(-1);
        return m_conns.erase(it);
    }

    void countChanged(int delta) {
        // The generation travels with the change, so a count posted by a listener since dropped is
        // ignored instead of being applied to its successor.
        toServer([delta, generation = m_generation](RyvoWatchServer& s) { s.connectionCountChanged(delta, generation); });
    }

    void markClosed(Conn& c) {
        // Closed at the end of the loop pass, where the map may change.
        ::close(c.fd);
        c.fd = -1;
    }

    // Tries to send at once, since a short reply usually fits the socket buffer. Whatever is left
    // over stays in `out` and goes when poll reports POLLOUT.
    void reply(Conn& c, QByteArray bytes) {
        c.out = std::move(bytes);
        c.sent = 0;
        c.phase = Phase::writing;
        flush(c);
    }

    void flush(Conn& c) {
        while (c.sent < c.out.size()) {
            // MSG_NOSIGNAL turns a write to a closed peer into an EPIPE error; the default SIGPIPE
            // would end the whole process.
            const ssize_t n = ::send(c.fd, c.out.constData() + c.sent, size_t(c.out.size() - c.sent), MSG_NOSIGNAL);
            if (n < 0) {
                // The socket buffer is full. `sent` keeps the position: of 100,000 bytes with
                // 60,000 taken, the next POLLOUT continues at offset 60,000.
                if (errno == EAGAIN || errno == EWOULDBLOCK) return;
                if (errno == EINTR) continue;
                logLine(QStringLiteral("🌐 RyvoWatchServer: Send error — ") + errnoText(errno));
                markClosed(c);
                return;
            }
            c.sent += n;
        }
        // Sent: end our side and read what the peer still sends until it closes, so unread
        // request bytes do not turn the close into a reset that destroys the reply in flight.
        ::shutdown(c.fd, SHUT_WR);
        c.out.clear();
        c.phase = Phase::draining;
        c.deadline = SteadyClock::now() + std::chrono::milliseconds(m_limits.drainMs);
    }

    void service(Conn& c, short revents, std::vector<char>& chunk) {
        if (c.phase == Phase::writing) {
            if (revents & (POLLERR | POLLHUP | POLLNVAL)) markClosed(c);
            else flush(c);
            return;
        }
        if (c.phase == Phase::draining) {
            // Bytes that arrive after the reply are read and thrown away, so a second request on
            // the same connection gets no answer. A read of 0 means the peer has closed too.
            const ssize_t n = ::recv(c.fd, chunk.data(), chunk.size(), 0);
            if (n == 0 || (n < 0 && errno != EAGAIN && errno != EINTR)) markClosed(c);
            return;
        }
        if (c.phase != Phase::reading) return;
        const ssize_t n = ::recv(c.fd, chunk.data(), chunk.size(), 0);
        if (n < 0) {
            if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) return;
            logLine(QStringLiteral("🌐 RyvoWatchServer: Receive error — ") + errnoText(errno));
            markClosed(c);
            return;
        }
        if (n == 0) {
            // The peer half-closed: what it sent is all there is. A request cut short is answered
            // (its reply can still go out); a connection that sent nothing just ends.
            const auto state = c.request.endOfInput();
            if (state == http::RequestAssembler::State::incomplete) markClosed(c);
            else answerFraming(c, state);
            return;
        }
        answerFraming(c, c.request.append(chunk.data(), size_t(n)));
    }

    // An incomplete request leaves the connection reading. Framing errors are answered here, so
    // route() sees a complete request and nothing else.
    void answerFraming(Conn& c, http::RequestAssembler::State state) {
        using State = http::RequestAssembler::State;
        switch (state) {
        case State::incomplete: return;
        case State::headerTooLarge: return reply(c, http::buildResponse(431, {{"error", "Request header too large"}}));
        case State::bodyTooLarge: return reply(c, http::buildResponse(413, {{"error", "Request body too large"}}));
        case State::badLength: return reply(c, http::buildResponse(400, {{"error", "Invalid Content-Length"}}));
        case State::invalidText: return reply(c, http::buildResponse(400, {{"error", "Invalid request"}}));
        case State::malformed: return reply(c, http::buildResponse(400, {{"error", "Malformed request"}}));
        case State::bareLineFeed:
            return reply(c, http::buildResponse(400, {{"error", "Malformed request: lines must end with CR LF"}}));
        case State::shortBody:
            return reply(c, http::buildResponse(400, {{"error", "Request body shorter than its Content-Length"}}));
        case State::complete: break;
        }
        route(c);
    }

    void route(Conn& c) {
        using watchroutes::Action;
        // Runs on the listener's thread, which is why ownHostNames() guards the advertised name
        // with a lock.
        watchroutes::Decision d = watchroutes::route(c.request.request(), m_server->ownHostNames());
        const quint64 id = c.id;
        switch (d.action) {
        case Action::reply: return reply(c, http::buildResponse(d.code, d.reply));
        case Action::command:
            // The reply goes out before the GUI thread acts, here and for state and heart-rate
            // reports. A 200 therefore says that the request was received, not that it had any
            // effect.
            reply(c, http::buildResponse(200, d.reply));
            toServer([body = d.body, command = d.command](RyvoWatchServer& s) { s.handleCommand(body, command); });
            return;
        case Action::state:
            reply(c, http::buildResponse(200, d.reply));
            toServer([body = d.body](RyvoWatchServer& s) { s.handleState(body); });
            return;
        case Action::classHeartRate:
            reply(c, http::buildResponse(200, d.reply));
            toServer([body = d.body](RyvoWatchServer& s) { s.updateMemberHeartRate(body); });
            return;
        case Action::status:
            // takeReplies drops an answer whose connection is not in this phase, so it has to be
            // set for the reply to be delivered. The accept deadline keeps running, and an answer
            // that comes too late finds the connection gone.
            c.phase = Phase::waiting;
            toServer([id](RyvoWatchServer& s) {
                // A listener started meanwhile never sees this id (ids are the server's, not the
                // listener's), and one stopped has closed the connection.
                auto answer = [server = QPointer<RyvoWatchServer>(&s), id](const QJsonObject& doc) {
                    if (server && server->m_listener) server->m_listener->sendDocumentLater(id, doc);
                };
                if (s.stateProvider) s.stateProvider(std::move(answer));
                else answer(watchroutes::idleStatus());
            });
            return;
        case Action::classStatus:
            c.phase = Phase::waiting;
            toServer([id](RyvoWatchServer& s) {
                // The group class belongs to the GUI thread, so its status is read in the posted
                // task and the finished bytes are handed back by id.
                const QJsonObject doc = s.m_class.status(Clock::shared().now());
                if (s.m_listener) s.m_listener->sendLater(id, http::buildResponse(200, doc));
            });
            return;
        case Action::classJoin:
            c.phase = Phase::waiting;
            toServer([id, body = d.body](RyvoWatchServer& s) {
                const GroupClass::JoinResult r = s.joinClass(body);
                const QByteArray bytes = r.accepted ? http::buildResponse(200, {{"status", "ok"}, {"class_id", r.classId}})
                                                    : http::buildResponse(400, {{"error", r.error}});
                if (s.m_listener) s.m_listener->sendLater(id, bytes);
            });
            return;
        }
    }

    void takeReplies() {
        std::vector<Owed> replies;
        {
            std::lock_guard lock(m_repliesLock);
            // Swapping keeps the lock short: building and sending replies happens without it, so
            // the GUI thread is not held up by socket work when it queues the next one.
            replies.swap(m_replies);
        }
        for (Owed& owed : replies) {
            auto it = m_conns.find(owed.connection);
            // The peer may have timed out or disconnected since it asked. Its id is not given to
            // another connection, so a late reply is dropped rather than sent to the wrong peer.
            if (it == m_conns.end() || it->second.phase != Phase::waiting || it->second.fd < 0) continue;
            reply(it->second, owed.document ? http::buildResponse(200, *owed.document) : std::move(owed.bytes));
        }
    }

    RyvoWatchServer* m_server;
    int m_listenFd;
    http::Limits m_limits;
    int m_wakeFd;
    std::atomic<bool> m_stopping{false};
    std::atomic<bool> m_simulateFailure{false};
    std::mutex m_repliesLock;
    struct Owed {
        quint64 connection;
        QByteArray bytes;
        std::optional<QJsonObject> document;   // written out here instead of `bytes`
    };
    std::vector<Owed> m_replies;
    // Belongs to the listener's thread; the destructor touches it only after the join, so it needs
    // no lock.
    std::unordered_map<quint64, Conn> m_conns;
    quint64 m_generation;
    std::thread m_thread;
};

// ---- the server (GUI thread) ----

RyvoWatchServer& RyvoWatchServer::shared() {
    static RyvoWatchServer instance;
    return instance;
}

RyvoWatchServer::RyvoWatchServer(QObject* parent) : QObject(parent) {}

// For a machine called "studio" this gives "studio" and "studio.local", followed by the advertised
// name if one is set. Called from the listener's thread while setAdvertisedHostName may be
// writing, hence the lock.
QStringList RyvoWatchServer::ownHostNames() const {
    const QString host = QSysInfo::machineHostName();
    QStringList names;
    if (!host.isEmpty()) names << host << host + QStringLiteral(".local");
    std::lock_guard lock(m_hostNamesLock);
    if (!m_advertisedHostName.isEmpty()) names << m_advertisedHostName;
    return names;
}

void RyvoWatchServer::setAdvertisedHostName(const QString& name) {
    std::lock_guard lock(m_hostNamesLock);
    m_advertisedHostName = name;
}

void RyvoWatchServer::dropListener() {
    // Its connections close with it; whatever it posted about them no longer counts.
    m_listener.reset();
    ++m_listenerGeneration;
    if (m_connectedWatches != 0) {
        m_connectedWatches = 0;
        Q_EMIT connectedWatchesChanged();
    }
}

// The listener goes first because its thread uses the server's id counter and host names; it must
// have ended before those members are destroyed.
RyvoWatchServer::~RyvoWatchServer() {
    m_listener.reset();
    m_classTimer.reset();
    m_restartTimer.reset();
}

void RyvoWatchServer::start(int port) {
    if (m_running) return;
    m_restartAttempts = 0;
    // The first start is not treated as a restart: if the port cannot be bound, the error is
    // logged and no retry is scheduled.
    startListening(port, false);
}

// Port 0 is allowed and lets the system choose. m_port then goes from 0 to the bound port, for
// example 49731, with portChanged emitted for each change.
void RyvoWatchServer::startListening(int port, bool isRestart) {
    if (m_port != port) {
        m_port = port;
        Q_EMIT portChanged();
    }
    if (port < 0 || port > 65535) {
        logLine(QStringLiteral("🌐 RyvoWatchServer: Invalid port %1").arg(port));
        return;
    }
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    const int on = 1;
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(uint16_t(port));
    addr.sin_addr.s_addr = htonl(m_address.toIPv4Address());
    // SO_REUSEADDR lets a restart bind the port again while connections of the previous listener
    // linger in TIME_WAIT.
    if (fd < 0 || ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) != 0 ||
        ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(fd, 128) != 0) {
        // errno is saved before close(), which may overwrite it.
        const QString error = errnoText(errno);
        if (fd >= 0) ::close(fd);
        logLine(QStringLiteral("🌐 RyvoWatchServer: Failed to create listener: ") + error);
        if (isRestart) listenerFailed(error);
        return;
    }
    socklen_t len = sizeof addr;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
    const int bound = ntohs(addr.sin_port);
    if (bound != m_port) {
        m_port = bound;
        Q_EMIT portChanged();
    }
    // The old listener must be gone before the new one is built, or two threads would share the id
    // counter. This also raises the generation that the new listener is given.
    dropListener();
    m_listener = std::make_unique<Listener>(this, fd, m_limits, m_listenerGeneration);
    // The five-second class timer outlives listener restarts, so a class in progress keeps being
    // updated while the server is between listeners.
    if (!m_classTimer) {
        QPointer<RyvoWatchServer> weak(this);
        m_classTimer = Clock::shared().scheduleTimer(5.0, true, [weak] {
            if (weak) weak->updateClassHeartRate();
        });
    }
    setRunning(true);
    logLine(QStringLiteral("🌐 RyvoWatchServer: Listening on port %1 (NWListener)").arg(m_port));
}

void RyvoWatchServer::stop() {
    dropListener();
    m_classTimer.reset();
    // Cancels a restart still pending after a failure; otherwise it would bring the server back
    // after it was stopped.
    m_restartTimer.reset();
    setRunning(false);
    logLine(QStringLiteral("🌐 RyvoWatchServer: Shut down"));
}

void RyvoWatchServer::simulateListenerFailure() {
    if (m_listener) m_listener->fail();
}

void RyvoWatchServer::setRunning(bool running) {
    if (m_running == running) return;
    m_running = running;
    Q_EMIT isRunningChanged();
}

void RyvoWatchServer::listenerFailed(const QString& error) {
    logLine(QStringLiteral("🌐 RyvoWatchServer: Listener failed — ") + error);
    setRunning(false);
    // At the limit the listener is dropped, which closes its remaining connections and sets the
    // watch count to zero.
    if (m_restartAttempts >= kMaxRestarts) {
        logLine(QStringLiteral("🌐 RyvoWatchServer: Giving up after %1 restarts — watches cannot connect until Ryvo restarts")
                    .arg(m_restartAttempts));
        dropListener();
        return;
    }
    // The delay doubles with each attempt: 2 s, then 4 s, then 8 s.
    const double delay = 2.0 * double(1 << m_restartAttempts);
    ++m_restartAttempts;
    QPointer<RyvoWatchServer> weak(this);
    const int port = m_port;
    // The failed listener still holds the port, so the timer drops it before binding again.
    // Passing true sends a failed bind back into listenerFailed, which schedules the next attempt
    // or gives up.
    m_restartTimer = Clock::shared().scheduleTimer(delay, false, [weak, port] {
        if (!weak) return;
        // A restart keeps its attempt count; only a fresh start() resets it.
        weak->dropListener();
        weak->startListening(port, true);
    });
}

void RyvoWatchServer::connectionCountChanged(int delta, quint64 listenerGeneration) {
    if (listenerGeneration != m_listenerGeneration || !m_listener) return;
    const int count = std::max(0, m_connectedWatches + delta);
    if (count == m_connectedWatches) return;
    m_connectedWatches = count;
    Q_EMIT connectedWatchesChanged();
}

void RyvoWatchServer::handleCommand(const QJsonObject& body, const QString& command) {
    QVariantMap parameters = body.value("data").isObject() ? body.value("data").toObject().toVariantMap() : QVariantMap();
    // A top-level string "value" is merged last and replaces one inside "data":
    // {"data":{"value":"a"},"value":"b"} yields "b". A top-level value of another type is ignored,
    // and so is a "data" that is not an object.
    if (body.value("value").isString()) parameters.insert("value", body.value("value").toString());
    logLine(QStringLiteral("🌐 RyvoWatchServer: Command received — ") + command + ' ' +
            QString::fromUtf8(QJsonDocument(QJsonObject::fromVariantMap(parameters)).toJson(QJsonDocument::Compact)));
    if (onCommand) onCommand(command, parameters);
}

void RyvoWatchServer::handleState(const QJsonObject& body) {
    const auto report = watchroutes::heartRateReport(body);
    // Missing or implausible readings are dropped without a word to the watch, which has already
    // had its 200.
    if (!report || !heartrate::isPlausible(report->heartRate)) return;
    logLine(QStringLiteral("🌐 RyvoWatchServer: Biometric HR=%1 activity=%2").arg(report->heartRate).arg(report->activity));
    if (onBiometricData) onBiometricData(report->heartRate, report->activity, report->workoutType, report->isWorkoutActive);
}

GroupClass::JoinResult RyvoWatchServer::joinClass(const QJsonObject& body) {
    GroupClass::JoinResult r = m_class.join(body, Clock::shared().now());
    if (r.accepted) Q_EMIT classChanged();
    return r;
}

void RyvoWatchServer::updateMemberHeartRate(const QJsonObject& body) {
    if (m_class.updateHeartRate(body, Clock::shared().now())) Q_EMIT classChanged();
}

void RyvoWatchServer::updateClassHeartRate() {
    const int before = int(m_class.members().size());
    const auto update = m_class.periodicUpdate(Clock::shared().now());
    // Compares the member count as well, so listeners to classChanged hear of a change in
    // membership even when the periodic update yields no average.
    if (update || before != int(m_class.members().size())) Q_EMIT classChanged();
    // The class average takes the same callback as a single watch's reading, marked as the
    // activity "gym_class", with no workout type and the workout reported as active.
    if (update && update->reportToEngine && onBiometricData)
        onBiometricData(update->average, QStringLiteral("gym_class"), std::nullopt, true);
}

} // namespace ryvo
