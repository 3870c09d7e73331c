// The test side of plain HTTP/1.1 on loopback, shared by the stand-ins for the program's outside
// services: requests framed off a connection's bytes, and replies written whole.
#pragma once

#include <QByteArray>
#include <QObject>
#include <QString>
#include <QTcpServer>
#include <QTcpSocket>

#include <functional>
#include <memory>

namespace ryvo::test {

struct HttpRequest {
    QByteArray method;
    QString target;   // path and query as sent
    QByteArray body;
    QString path() const { return target.section(u'?', 0, 0); }
};

// Takes the first complete request (its header block and a body of its Content-Length) off the
// front of `buffer`; false, leaving `buffer` as it is, while that request is still arriving.
inline bool takeHttpRequest(QByteArray& buffer, HttpRequest& out) {
    const qsizetype headerEnd = buffer.indexOf("\r\n\r\n");
    if (headerEnd < 0) return false;
    const QByteArray head = buffer.left(headerEnd);
    qsizetype length = 0;
    for (const QByteArray& line : head.split('\n'))
        if (line.toLower().startsWith("content-length:")) length = line.mid(15).trimmed().toLongLong();
    if (buffer.size() < headerEnd + 4 + length) return false;
    const QList<QByteArray> requestLine = head.left(head.indexOf("\r\n")).trimmed().split(' ');
    out.method = requestLine.value(0);
    out.target = QString::fromUtf8(requestLine.value(1));
    out.body = buffer.mid(headerEnd + 4, length);
    buffer.remove(0, headerEnd + 4 + length);
    return true;
}

// A whole response; `extraHeaders` are "Name: value\r\n" lines. Clients here never read the
// reason phrase.
inline QByteArray httpResponse(int status, const QByteArray& body, const QByteArray& type, const QByteArray& extraHeaders = {}) {
    return "HTTP/1.1 " + QByteArray::number(status) + " X\r\nContent-Type: " + type +
           "\r\nContent-Length: " + QByteArray::number(body.size()) + "\r\n" + extraHeaders + "\r\n" + body;
}

// Hands every request on every connection `server` accepts to `answer`, in arrival order
// (keep-alive connections carry several). A connection is freed once the client closes it.
inline void serveRequests(QTcpServer& server, QObject* context, std::function<void(QTcpSocket*, const HttpRequest&)> answer) {
    QObject::connect(&server, &QTcpServer::newConnection, context, [&server, context, answer] {
        while (QTcpSocket* s = server.nextPendingConnection()) {
            auto buffer = std::make_shared<QByteArray>();
            QObject::connect(s, &QTcpSocket::readyRead, context, [s, buffer, answer] {
                buffer->append(s->readAll());
                HttpRequest r;
                while (takeHttpRequest(*buffer, r)) answer(s, r);
            });
            QObject::connect(s, &QTcpSocket::disconnected, s, &QObject::deleteLater);
        }
    });
}

} // namespace ryvo::test
