// A stand-in for the voice-assistant backend on 127.0.0.1: answers every POST with 200 and
// {"instance_id": "test-peer"} and keeps each request's path and JSON body, in arrival order.
#pragma once

#include <QByteArray>
#include <QHostAddress>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTcpServer>
#include <QTcpSocket>
#include <QVector>

namespace ryvo::test {

// Serves HTTP from Qt signals, so requests are read and answered only while the owning thread's
// event loop runs. Each accepted socket has its own byte buffer: readyRead appends to it and
// handle() takes whole requests off the front. A request is recorded before its reply is written,
// so once a client has the reply, requests() already holds the entry.
class LocalBackend : public QObject {
public:
    struct Request {
        QString path;
        QJsonObject body;
    };

    LocalBackend() {
        // Port 0 lets the system pick a free port, which url() reads back.
        m_server.listen(QHostAddress::LocalHost, 0);
        QObject::connect(&m_server, &QTcpServer::newConnection, this, [this] {
            while (QTcpSocket* s = m_server.nextPendingConnection()) {
                // Shared with the readyRead lambda, so a request split over several reads survives
                // between them.
                auto buffer = std::make_shared<QByteArray>();
                QObject::connect(s, &QTcpSocket::readyRead, this, [this, s, buffer] {
                    buffer->append(s->readAll());
                    handle(s, *buffer);
                });
                QObject::connect(s, &QTcpSocket::disconnected, s, &QObject::deleteLater);
            }
        });
    }
    QString url() const { return QStringLiteral("http://127.0.0.1:%1").arg(m_server.serverPort()); }
    const QVector<Request>& requests() const { return m_requests; }
    // Bodies of the events of one type sent to "/ryvo/state".
    QVector<QJsonObject> events(const QString& type) const {
        QVector<QJsonObject> out;
        for (const Request& r : m_requests)
            if (r.path == "/ryvo/state" && r.body.value("event_type").toString() == type) out << r.body;
        return out;
    }

private:
    // Answers each complete request in the buffer (keep-alive connections carry several).
    void handle(QTcpSocket* s, QByteArray& buffer) {
        for (;;) {
            const int headerEnd = buffer.indexOf("\r\n\r\n");
            if (headerEnd < 0) return;
            const QByteArray head = buffer.left(headerEnd);
            int length = 0;
            for (const QByteArray& line : head.split('\n')) {
                // The prefix is 15 characters long; trimmed() drops the carriage return left by
                // splitting on the newline. Without this header the length stays 0.
                if (line.toLower().startsWith("content-length:")) length = line.mid(15).trimmed().toInt();
            }
            // The body is still incomplete: the bytes stay buffered and are parsed again on the
            // next read.
            if (buffer.size() < headerEnd + 4 + length) return;
            const QByteArray body = buffer.mid(headerEnd + 4, length);
            const QList<QByteArray> requestLine = head.left(head.indexOf("\r\n")).split(' ');
            // For "POST /ryvo/state HTTP/1.1" element 1 is the path. A body that is not a JSON
            // object is kept as an empty one.
            m_requests.push_back({QString::fromUtf8(requestLine.value(1)), QJsonDocument::fromJson(body).object()});
            buffer.remove(0, headerEnd + 4 + length);
            const QByteArray reply = R"({"instance_id":"test-peer"})";
            s->write("HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: " + QByteArray::number(reply.size()) +
                     "\r\n\r\n" + reply);
        }
    }

    QTcpServer m_server;
    QVector<Request> m_requests;
};

} // namespace ryvo::test
