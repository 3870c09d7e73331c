// A stand-in stem engine for tests: plain HTTP on 127.0.0.1 answering the four requests of the
// stem engine's protocol from a script, and recording what it was asked.
#pragma once

#include "support/HttpPeer.h"

#include <QHostAddress>
#include <QStringList>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>

#include <functional>

namespace ryvo::test {

class StemEnginePeer : public QObject {
public:
    struct Request {
        QString method, path;
        QByteArray body;
    };

    int rootStatus = 200;
    QByteArray separateBody = R"({"job_id":"job-1","status":"queued","message":"ok"})";
    QStringList statuses = {"running"};   // one per status request; the last repeats
    QByteArray statusBody;                // replaces the scripted statuses when set
    QByteArray stemsBody;
    int dieAfterStatusRequests = -1;      // stop listening and drop connections after this many
    bool answer = true;                   // false: accept and never answer
    // Dribbling: the body comes one byte every 20 ms, and the connection closes after
    // kDribbleEnd of them; `dribbled` counts those sent.
    static constexpr int kDribbleEnd = 250;
    bool dribble = false;
    int dribbled = 0;
    QList<Request> requests;

    explicit StemEnginePeer(int port = 0) {
        connect(&m_server, &QTcpServer::newConnection, this, [this] {
            while (QTcpSocket* s = m_server.nextPendingConnection()) {
                m_sockets << s;
                connect(s, &QTcpSocket::readyRead, this, [this, s] { read(s); });
            }
        });
        m_server.listen(QHostAddress::LocalHost, quint16(port));
    }
    int port() const { return m_server.serverPort(); }
    int count(const QString& prefix) const {
        int n = 0;
        for (const Request& r : requests) n += r.path.startsWith(prefix);
        return n;
    }
    void die() {
        m_server.close();
        for (QTcpSocket* s : m_sockets) s->abort();
    }
    static QByteArray stemsJson(const QString& vocals) {
        return QStringLiteral(R"({"job_id":"job-1","track_hash":"h","stems":{"vocals":"%1","drums":"/d.wav","bass":"/b.wav","other":"/o.wav","hash":"h"}})")
            .arg(vocals)
            .toUtf8();
    }

private:
    void read(QTcpSocket* s) {
        QByteArray& buf = m_buffers[s];
        buf += s->readAll();
        HttpRequest request;
        if (!takeHttpRequest(buf, request)) return;
        buf.clear();   // one request a connection
        Request r{QString::fromLatin1(request.method), request.target, request.body};
        requests << r;
        if (!answer) return;
        if (dribble) {
            s->write("HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: 1000000\r\n\r\n");
            auto* timer = new QTimer(s);
            connect(timer, &QTimer::timeout, s, [this, s, timer] {
                s->write(" ");
                if (++dribbled < kDribbleEnd) return;
                timer->stop();
                s->disconnectFromHost();
            });
            timer->start(20);
            return;
        }
        int status = 200;
        QByteArray body;
        if (r.path == "/") {
            status = rootStatus;
            body = "{}";
        } else if (r.path == "/separate") {
            body = separateBody;
        } else if (r.path.startsWith("/status/")) {
            const int n = count("/status/");
            if (dieAfterStatusRequests >= 0 && n > dieAfterStatusRequests) return die();
            body = !statusBody.isEmpty() ? statusBody
                                         : QStringLiteral(R"({"job_id":"job-1","status":"%1"})")
                                               .arg(statuses.value(std::min<int>(n - 1, int(statuses.size()) - 1)))
                                               .toUtf8();
        } else if (r.path.startsWith("/stems/")) {
            body = stemsBody;
        } else {
            status = 404;
        }
        s->write(httpResponse(status, body, "application/json", "Connection: close\r\n"));
        s->disconnectFromHost();
    }

    QTcpServer m_server;
    QList<QTcpSocket*> m_sockets;
    QHash<QTcpSocket*, QByteArray> m_buffers;
};

} // namespace ryvo::test
