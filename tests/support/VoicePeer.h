// A stand-in for the voice-assistant backend on 127.0.0.1 (any free port unless one is given):
// answers registration and mode requests, hands out scripted command lists on the poll, keeps
// every request in arrival order, and can misbehave on demand (a status, a body, a huge reply,
// silence) or go away and come back.
#pragma once

#include "support/HttpPeer.h"

#include <QByteArray>
#include <QHostAddress>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTcpServer>
#include <QTcpSocket>
#include <QUrl>
#include <QUrlQuery>
#include <QVector>
#include <deque>
#include <functional>
#include <memory>

namespace ryvo::test {

class VoicePeer : public QObject {
public:
    struct Request {
        QString method;
        QString path;    // without the query
        QString query;   // decoded instance_id of a poll
        QJsonObject body;
    };
    struct Reply {
        int status = 200;
        QByteArray body;
    };

    explicit VoicePeer(quint16 port = 0) { listen(port); }

    bool listen(quint16 port = 0) {
        if (!m_server.listen(QHostAddress::LocalHost, port ? port : m_port)) return false;
        m_port = m_server.serverPort();
        if (!m_wired) serveRequests(m_server, this, [this](QTcpSocket* s, const HttpRequest& r) { answer(s, r); });
        m_wired = true;
        return true;
    }
    void close() { m_server.close(); }
    quint16 port() const { return m_port; }
    QString url() const { return QStringLiteral("http://127.0.0.1:%1").arg(m_port); }

    // The next polls' answers, in order; an empty script answers {"commands": []}.
    void queueCommands(const QJsonArray& commands) { m_script.push_back({200, QJsonDocument(QJsonObject{{"commands", commands}}).toJson()}); }
    void queueReply(int status, const QByteArray& body) { m_script.push_back({status, body}); }
    // Replies to registration ({"instance_id": ...} by default) and mode sync ({} by default).
    QJsonObject registerReply{{"instance_id", "test-peer"}};
    QJsonObject modeReply;
    // Called for every request before it is answered; may replace the reply.
    std::function<void(const Request&, Reply&)> intercept;

    const QVector<Request>& requests() const { return m_requests; }
    int count(const QString& path) const {
        int n = 0;
        for (const Request& r : m_requests) n += r.path == path;
        return n;
    }
    QVector<QJsonObject> events(const QString& type = {}) const {
        QVector<QJsonObject> out;
        for (const Request& r : m_requests)
            if (r.path == "/ryvo/state" && (type.isEmpty() || r.body.value("event_type").toString() == type)) out << r.body;
        return out;
    }

private:
    void answer(QTcpSocket* s, const HttpRequest& request) {
        const QUrl target(request.target);
        Request r{QString::fromUtf8(request.method), target.path(), QUrlQuery(target).queryItemValue("instance_id", QUrl::FullyDecoded),
                  QJsonDocument::fromJson(request.body).object()};
        m_requests.push_back(r);
        Reply reply{200, "{}"};
        if (r.path == "/ryvo/register") reply.body = QJsonDocument(registerReply).toJson();
        else if (r.path == "/ryvo/mode") reply.body = QJsonDocument(modeReply).toJson();
        else if (r.path == "/ryvo/commands") {
            if (m_script.empty()) reply.body = R"({"commands":[]})";
            else {
                reply = m_script.front();
                m_script.pop_front();
            }
        }
        if (intercept) intercept(r, reply);
        if (reply.status < 0) return;   // silence: never answer
        s->write(httpResponse(reply.status, reply.body, "application/json"));
    }

    QTcpServer m_server;
    quint16 m_port = 0;
    bool m_wired = false;
    QVector<Request> m_requests;
    std::deque<Reply> m_script;
};

} // namespace ryvo::test
