// A stand-in for the discovery catalogue's backend on 127.0.0.1 (a free port): serves a catalogue of
// items page by page at "/api/discover", their audio at "/audio/<name>" and covers at
// "/cover/<name>", accepts play reports at "/api/track/<id>/play", redirects "/redirect?to=…", and
// redirects anything under "/loop" to itself.
// Each request's method and raw target are kept in arrival order. Knobs let a test make the next
// replies misbehave: another status, a raw body, a delay, a body cut off mid-way.
#pragma once

#include "discovery/DiscoveryTrack.h"
#include "support/HttpPeer.h"

#include <QByteArray>
#include <QHash>
#include <QHostAddress>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QPointer>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>
#include <QUrlQuery>
#include <QVector>

namespace ryvo::test {

class CatalogueServer : public QObject {
public:
    struct Request {
        QByteArray method;
        QString target;   // path and query as sent
        QString path() const { return target.section(u'?', 0, 0); }
        QUrlQuery query() const { return QUrlQuery(target.section(u'?', 1)); }
    };

    QVector<QJsonObject> items;                 // the catalogue, in server order
    QHash<QString, QByteArray> files;           // "/audio/x.wav" or "/cover/x.png" -> bytes
    int pageStatus = 200;                       // status of catalogue pages
    std::optional<QByteArray> pageBody;         // replaces the page's JSON
    int delayMs = 0;                            // answer page requests this late (-1: never)
    int playStatus = 200;
    QHash<QString, int> fileStatus;             // path -> status (body "<html>…" for non-200)
    QSet<QString> cutFiles;                     // paths whose body stops half-way, then the connection closes

    CatalogueServer() {
        m_server.listen(QHostAddress::LocalHost, 0);
        serveRequests(m_server, this, [this](QTcpSocket* s, const HttpRequest& request) {
            Request r{request.method, request.target};
            m_requests.push_back(r);
            answer(s, r);
        });
    }
    QString url() const { return QStringLiteral("http://127.0.0.1:%1").arg(m_server.serverPort()); }
    const QVector<Request>& requests() const { return m_requests; }
    QVector<Request> requestsTo(const QString& pathPrefix) const {
        QVector<Request> out;
        for (const Request& r : m_requests)
            if (r.path().startsWith(pathPrefix)) out << r;
        return out;
    }

    // A catalogue item as the backend writes it.
    static QJsonObject item(const QString& id, const QString& title, const QString& genre = QStringLiteral("House")) {
        return QJsonObject{{"id", id}, {"title", title}, {"artist", QString("Artist " + title)}, {"genre", genre}};
    }

private:
    void send(QTcpSocket* s, int status, const QByteArray& body, const QByteArray& type, const QByteArray& extra = {}) {
        if (!s || s->state() != QAbstractSocket::ConnectedState) return;
        s->write(httpResponse(status, body, type, extra));
    }

    void answer(QTcpSocket* s, const Request& r) {
        const QString path = r.path();
        if (path.startsWith("/loop")) {
            send(s, 302, {}, "text/plain", "Location: " + r.target.toUtf8() + "\r\n");
        } else if (path == "/api/discover") {
            const QUrlQuery q = r.query();
            const int limit = q.queryItemValue("limit").toInt(), offset = q.queryItemValue("offset").toInt();
            QJsonArray page;
            for (int i = offset; i < std::min<int>(offset + limit, items.size()); ++i) page.append(items[i]);
            const QByteArray body = pageBody.value_or(
                QJsonDocument(QJsonObject{{"success", true}, {"tracks", page}, {"count", page.size()}}).toJson(QJsonDocument::Compact));
            const int status = pageStatus;
            if (delayMs < 0) return;
            QPointer<QTcpSocket> guard(s);
            auto reply = [this, guard, status, body] { send(guard, status, body, "application/json"); };
            if (delayMs > 0) QTimer::singleShot(delayMs, this, reply);
            else reply();
        } else if (path.startsWith("/api/track/") && r.method == "POST") {
            send(s, playStatus, "{}", "application/json");
        } else if (path == "/redirect") {
            const QByteArray to = r.query().queryItemValue("to", QUrl::FullyDecoded).toUtf8();
            send(s, 302, {}, "text/plain", "Location: " + to + "\r\n");
        } else if (fileStatus.contains(path)) {
            send(s, fileStatus.value(path), "<html><body>Not here</body></html>", "text/html");
        } else if (files.contains(path)) {
            const QByteArray body = files.value(path);
            if (cutFiles.contains(path)) {
                s->write("HTTP/1.1 200 OK\r\nContent-Type: application/octet-stream\r\nContent-Length: " +
                         QByteArray::number(body.size()) + "\r\n\r\n" + body.left(body.size() / 2));
                s->flush();
                s->disconnectFromHost();
                return;
            }
            send(s, 200, body, "application/octet-stream");
        } else {
            send(s, 404, "<html><body>404</body></html>", "text/html");
        }
    }

    QTcpServer m_server;
    QVector<Request> m_requests;
};

} // namespace ryvo::test
