// A tiny HTTP server on 127.0.0.1 (any free port) that serves fixed answers by path and counts
// the requests it got; enough to stand in for an update feed in tests.
#pragma once

#include "support/HttpPeer.h"

#include <QByteArray>
#include <QHash>
#include <QTcpServer>
#include <QTcpSocket>
#include <QUrl>

namespace ryvo::test {

// Accepts connections on the event loop of the thread it lives in, collects each socket's bytes
// until a full request is there, counts it by path, answers and closes. Tests call setAnswer()
// before the request and read the counters afterwards, so the event loop must run in between.
class LocalFeedServer : public QObject {
public:
    struct Answer {
        int status = 200;
        QByteArray body;
        QByteArray extraHeaders;   // "Name: value\r\n" lines
    };

    LocalFeedServer() {
        // Port 0 lets the system choose a free port, which url() then reads back.
        m_server.listen(QHostAddress::LocalHost, 0);
        connect(&m_server, &QTcpServer::newConnection, this, [this] {
            // One signal may stand for several waiting connections, so take them until none is
            // left.
            while (QTcpSocket* socket = m_server.nextPendingConnection()) {
                connect(socket, &QTcpSocket::readyRead, socket, [this, socket] { serve(socket); });
                connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
            }
        });
    }

    void setAnswer(const QString& path, Answer answer) { m_answers[path] = std::move(answer); }
    QUrl url(const QString& path) const {
        return QUrl(QStringLiteral("http://127.0.0.1:%1%2").arg(m_server.serverPort()).arg(path));
    }
    int requests(const QString& path) const { return m_counts.value(path); }
    int totalRequests() const {
        int n = 0;
        for (int c : m_counts) n += c;
        return n;
    }

private:
    void serve(QTcpSocket* socket) {
        // A request may arrive in pieces; what is here so far waits for the next readyRead.
        QByteArray& pending = m_pending[socket];
        pending += socket->readAll();
        HttpRequest request;
        if (!takeHttpRequest(pending, request)) return;
        // The reference pending points into this hash and must not be used after this line.
        m_pending.remove(socket);
        const QString path = request.target;
        ++m_counts[path];
        // An unknown path gets a 404 but has been counted all the same.
        const Answer answer = m_answers.value(path, Answer{404, "not found", {}});
        socket->write(httpResponse(answer.status, answer.body, "application/xml", answer.extraHeaders + "Connection: close\r\n"));
        socket->disconnectFromHost();
    }

    QTcpServer m_server;
    QHash<QString, Answer> m_answers;
    QHash<QString, int> m_counts;
    QHash<QTcpSocket*, QByteArray> m_pending;
};

} // namespace ryvo::test
