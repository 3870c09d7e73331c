// Client of the local stem engine: plain HTTP on 127.0.0.1 at the port of the setting
// "stemEnginePort" (default 8766; the watch server keeps 8765). One separation is asked for,
// its status polled on the application clock (2, 2, 3, 3, 5, 5 and six times 10 s) and the stem
// paths fetched. Every request ends within 5 s from its start however slowly the engine sends,
// and a reply larger than 1 MiB is refused unread. A vocals path is only handed on when it is an
// absolute path to a regular file inside the engine's stems folder. GUI thread.
#pragma once

#include <QObject>
#include <QPointer>
#include <QString>

#include <functional>
#include <optional>

class QNetworkAccessManager;
class QNetworkReply;

namespace ryvo {

struct StemPaths {
    QString vocals, drums, bass, other, hash;
};

struct StatusResponse {
    QString jobId, status;
    std::optional<StemPaths> stems;
};

class DorluneStemClient : public QObject {
    Q_OBJECT
public:
    static constexpr int kDefaultPort = 8766;
    // Port and stems folder from the settings ("stemEnginePort", "stemEngineStemsFolder").
    explicit DorluneStemClient(QObject* parent = nullptr);
    DorluneStemClient(int port, QString stemsFolder, QObject* parent = nullptr);
    ~DorluneStemClient() override;

    int port() const { return m_port; }
    QString baseURL() const;
    double timeoutSeconds() const { return 5.0; }
    QString stemsFolder() const { return m_stemsFolder; }

    void isAvailable(std::function<void(bool)> done);
    void requestSeparation(const QString& trackPath, bool force, std::function<void(std::optional<QString>)> done);
    void checkStatus(const QString& jobId, std::function<void(std::optional<StatusResponse>)> done);
    // The stems, with the vocals path checked (nothing when it fails the check).
    void fetchStems(const QString& jobId, std::function<void(std::optional<StemPaths>)> done);
    void separateAndWait(const QString& trackPath, std::function<void(std::optional<StemPaths>)> done);

    // Whether `path` may be read as a stem: absolute, a regular file (not through a link),
    // inside `folder`.
    static bool isAcceptableStemPath(const QString& path, const QString& folder);

    static const int kPollWaits[12];
    static constexpr qint64 kMaxReplyBytes = 1 << 20;   // the engine's replies are a few hundred bytes
    // The bound on every request (5 s; tests shorten it).
    void setRequestTimeoutMs(int ms) { m_timeoutMs = ms; }

private:
    QNetworkReply* get(const QString& pathAndQuery);
    // What came back for one request: its status (0: none) and its whole body, or a failure
    // (transport, deadline or size) with its reason.
    struct Reply {
        int status = 0;
        QByteArray body;
        std::optional<QString> failure;
    };
    // Bounds `reply` by the request deadline and the size cap and hands over its outcome once.
    void watch(QNetworkReply* reply, std::function<void(const Reply&)> done);
    void poll(const QString& jobId, int k, std::shared_ptr<std::function<void(std::optional<StemPaths>)>> done);

    int m_port;
    QString m_stemsFolder;
    QNetworkAccessManager* m_network;
    int m_timeoutMs = 5000;
};

} // namespace ryvo
