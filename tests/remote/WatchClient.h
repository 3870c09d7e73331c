// A scripted watch: raw HTTP/1.1 over a blocking socket to 127.0.0.1, so tests control every
// byte (partial headers, invalid text, pauses). The server runs on its own thread, so these
// calls may block the test thread while the GUI-thread work of a route is pumped meanwhile.
#pragma once

#include "support/TestEnv.h"

#include <QByteArray>
#include <QCoreApplication>
#include <QJsonDocument>
#include <QJsonObject>
#include <arpa/inet.h>
#include <cerrno>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace ryvo::test {

struct HttpReply {
    int code = 0;          // 0: the connection closed without a reply
    QByteArray head;       // status line and headers
    QByteArray body;
    bool closed = false;   // the server closed the connection (not: the read gave up waiting)
    QJsonObject json() const { return QJsonDocument::fromJson(body).object(); }
};

class WatchClient {
public:
    explicit WatchClient(int port) : m_port(port) {}

    int connectRaw() const {
        const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_port = htons(uint16_t(m_port));
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
            ::close(fd);
            return -1;
        }
        return fd;
    }
    static void sendAll(int fd, const QByteArray& bytes) {
        qsizetype sent = 0;
        while (sent < bytes.size()) {
            const ssize_t n = ::send(fd, bytes.constData() + sent, size_t(bytes.size() - sent), MSG_NOSIGNAL);
            if (n <= 0) return;
            sent += n;
        }
    }
    // Reads until the server closes, pumping the GUI thread's events meanwhile (the routes that
    // need engine state answer from there). `timeoutMs` of silence ends the read: by default only
    // a guard against a hang, since a loaded machine may take long to answer.
    static HttpReply readReply(int fd, int timeoutMs = kHangGuardMs) {
        QByteArray all;
        char buf[8192];
        int waited = 0;
        bool closed = false;
        for (;;) {
            QCoreApplication::processEvents();
            pollfd p{fd, POLLIN, 0};
            const int r = ::poll(&p, 1, 5);
            if (r == 0) {
                waited += 5;
                if (waited > timeoutMs) break;
                continue;
            }
            const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
            if (n <= 0) {
                closed = true;
                break;
            }
            all.append(buf, n);
        }
        ::close(fd);
        HttpReply reply = parse(all);
        reply.closed = closed;
        return reply;
    }
    // Reads one reply that the listener thread answers by itself (no GUI-thread work is pumped)
    // up to the server's end of sending, and leaves the connection open: a peer that keeps its
    // side open after its answer.
    static HttpReply readReplyKeepingOpen(int fd, int timeoutMs = kHangGuardMs) {
        QByteArray all;
        char buf[8192];
        for (;;) {
            pollfd p{fd, POLLIN, 0};
            if (::poll(&p, 1, timeoutMs) <= 0) break;
            const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
            if (n <= 0) break;
            all.append(buf, n);
        }
        return parse(all);
    }
    static HttpReply parse(const QByteArray& all) {
        HttpReply reply;
        const qsizetype split = all.indexOf("\r\n\r\n");
        if (split < 0) return reply;
        reply.head = all.left(split);
        reply.body = all.mid(split + 4);
        reply.code = reply.head.mid(9, 3).toInt();
        return reply;
    }
    HttpReply raw(const QByteArray& bytes, int timeoutMs = kHangGuardMs) const {
        const int fd = connectRaw();
        if (fd < 0) return {};
        sendAll(fd, bytes);
        return readReply(fd, timeoutMs);
    }
    HttpReply get(const QByteArray& path, const QByteArray& extraHeaders = {}) const {
        return raw("GET " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\n" + extraHeaders + "\r\n");
    }
    HttpReply post(const QByteArray& path, const QByteArray& body, const QByteArray& extraHeaders = {},
                   const QByteArray& contentType = "application/json") const {
        QByteArray head = "POST " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\n";
        if (!contentType.isEmpty()) head += "Content-Type: " + contentType + "\r\n";
        return raw(head + "Content-Length: " + QByteArray::number(body.size()) + "\r\n" + extraHeaders + "\r\n" + body);
    }
    HttpReply post(const QByteArray& path, const QJsonObject& body) const {
        return post(path, QJsonDocument(body).toJson(QJsonDocument::Compact));
    }

private:
    int m_port;
};

} // namespace ryvo::test
