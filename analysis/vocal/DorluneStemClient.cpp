// Stem engine client; see the header.
#include "analysis/vocal/DorluneStemClient.h"

#include "library/FeatureFlags.h"
#include "platform/Clock.h"
#include "platform/Log.h"
#include "platform/Paths.h"
#include "platform/UserDefaults.h"

#include <QDir>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QTimer>
#include <QUrl>

namespace ryvo {

namespace {


// Asks a stem engine on this computer, over HTTP with JSON replies, to separate a track, and hands
// the resulting file paths to a callback. Nothing blocks: every request goes through one watcher
// that limits its time and size and turns the outcome into a status and body or a failure text. A
// full run checks that the engine answers, requests a job, reads its status, then fetches the
// paths at once or polls until the job is done, has failed or the waits run out. Problems along
// the way end in an empty result, which tells the caller to do without stems.
std::optional<QString> stringMember(const QJsonObject& o, const char* key) {
    const QJsonValue v = o.value(QLatin1String(key));
    if (!v.isString()) return std::nullopt;
    return v.toString();
}

// All or nothing: a missing member, or one that isn't a string, rejects the whole set, so a
// StemPaths never has gaps left by the decoder.
std::optional<StemPaths> decodeStemPaths(const QJsonValue& v) {
    if (!v.isObject()) return std::nullopt;
    const QJsonObject o = v.toObject();
    const auto vocals = stringMember(o, "vocals"), drums = stringMember(o, "drums"), bass = stringMember(o, "bass"),
               other = stringMember(o, "other"), hash = stringMember(o, "hash");
    if (!vocals || !drums || !bass || !other || !hash) return std::nullopt;
    return StemPaths{*vocals, *drums, *bass, *other, *hash};
}

// The body as a JSON object, or nothing with the decoder's reason.
std::optional<QJsonObject> jsonObject(const QByteArray& body, QString* reason) {
    QJsonParseError e;
    const QJsonDocument doc = QJsonDocument::fromJson(body, &e);
    if (e.error != QJsonParseError::NoError) {
        if (reason) *reason = QStringLiteral("The data couldn’t be read because it isn’t in the correct format. (") + e.errorString() + QStringLiteral(")");
        return std::nullopt;
    }
    // Valid JSON can still be an array, which has no members to look up. The reason pointer may be
    // null when the caller doesn't report it.
    if (!doc.isObject()) {
        if (reason) *reason = QStringLiteral("The data couldn’t be read because it isn’t in the correct format. (not an object)");
        return std::nullopt;
    }
    return doc.object();
}

QString defaultStemsFolder() {
    return QDir(paths::applicationSupport()).filePath(QStringLiteral("StemEngine/stems"));
}

} // namespace

// Waits between status checks, indexed by the attempt. They add up to 80: 20 over the first six,
// then six times 10. The length must agree with the limit of 12 in poll().
const int DorluneStemClient::kPollWaits[12] = {2, 2, 3, 3, 5, 5, 10, 10, 10, 10, 10, 10};

// Starts from the default port and an empty folder, then applies the settings. A port that isn't a
// number or lies outside 1 to 65535, such as 0 or 70000, leaves the default in place.
DorluneStemClient::DorluneStemClient(QObject* parent) : DorluneStemClient(kDefaultPort, QString(), parent) {
    bool ok = false;
    const int port = UserDefaults::standard().object(QStringLiteral("stemEnginePort")).toInt(&ok);
    if (ok && port > 0 && port < 65536) m_port = port;
    const QString folder = UserDefaults::standard().object(QStringLiteral("stemEngineStemsFolder")).toString();
    m_stemsFolder = folder.isEmpty() ? defaultStemsFolder() : folder;
}

// Reads no settings, so the caller decides both values. The network manager is a child of the
// client and goes away with it.
DorluneStemClient::DorluneStemClient(int port, QString stemsFolder, QObject* parent)
    : QObject(parent), m_port(port), m_stemsFolder(std::move(stemsFolder)), m_network(new QNetworkAccessManager(this)) {}

DorluneStemClient::~DorluneStemClient() = default;

QString DorluneStemClient::baseURL() const { return QStringLiteral("http://127.0.0.1:") + QString::number(m_port); }

// Strict parsing doesn't repair a bad URL, so callers must percent-encode variable parts first.
// They must also handle null, which means that no request was sent.
QNetworkReply* DorluneStemClient::get(const QString& path) {
    const QUrl url = QUrl::fromEncoded((baseURL() + path).toUtf8(), QUrl::StrictMode);
    if (!url.isValid()) return nullptr;
    return m_network->get(QNetworkRequest(url));
}

// Takes over the reply, which is deleted after it finishes, along with the timer it owns. The
// callback gets one call, on finish; since that connection is bound to the client, it isn't called
// once the client has been destroyed.
void DorluneStemClient::watch(QNetworkReply* reply, std::function<void(const Reply&)> done) {
    // A deadline from the start, not a pause limit between bytes: an engine that sends a byte now
    // and then must not hold the request open for ever.
    auto* deadline = new QTimer(reply);
    deadline->setSingleShot(true);
    // Shared between the handlers below, which run after this function has returned. A text in
    // failure marks a request that we ended ourselves.
    auto failure = std::make_shared<std::optional<QString>>();
    auto body = std::make_shared<QByteArray>();
    // The text is set before the abort because abort() makes the reply emit finished, and that
    // handler must already see the reason.
    connect(deadline, &QTimer::timeout, reply, [reply, failure, ms = m_timeoutMs] {
        *failure = QStringLiteral("The request timed out after %1 ms.").arg(ms);
        reply->abort();
    });
    deadline->start(m_timeoutMs);
    connect(reply, &QNetworkReply::readyRead, reply, [reply, failure, body] {
        if (*failure) return;
        // Counts the waiting bytes before reading them, so the buffer never grows past the limit.
        // A reply of exactly kMaxReplyBytes is still accepted.
        if (body->size() + reply->bytesAvailable() > kMaxReplyBytes) {
            *failure = QStringLiteral("The reply is larger than %1 bytes.").arg(kMaxReplyBytes);
            return reply->abort();
        }
        body->append(reply->readAll());
    });
    connect(reply, &QNetworkReply::finished, this, [reply, failure, body, done = std::move(done)] {
        reply->deleteLater();
        Reply r;
        const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
        // Without an HTTP answer the attribute is invalid and the status becomes 0, which matches
        // no real code.
        r.status = status.toInt();
        if (*failure) {
            r.failure = *failure;
        } else if (body->size() + reply->bytesAvailable() > kMaxReplyBytes) {
            r.failure = QStringLiteral("The reply is larger than %1 bytes.").arg(kMaxReplyBytes);
        } else {
            // HTTP error statuses still carry a body worth decoding; only transport failures do not.
            body->append(reply->readAll());
            // Qt also sets an error for codes such as 404 or 500, so the error alone doesn't
            // decide. A 404 with a JSON body is passed on as status 404 and that body; a refused
            // connection has no status and becomes a failure.
            if (reply->error() != QNetworkReply::NoError && !status.isValid()) r.failure = reply->errorString();
            else r.body = std::move(*body);
        }
        done(r);
    });
}

// Available means status 200 for the root path; the body isn't looked at. If no request could be
// made, the callback runs before this function returns.
void DorluneStemClient::isAvailable(std::function<void(bool)> done) {
    QNetworkReply* reply = get(QStringLiteral("/"));
    if (!reply) return done(false);
    watch(reply, [done = std::move(done)](const Reply& r) { done(!r.failure && r.status == 200); });
}

// Gives the callback the job's id, or nothing after logging why. The HTTP status isn't examined:
// an error reply counts as a failure because it lacks the expected members.
void DorluneStemClient::requestSeparation(const QString& trackPath, bool force,
                                          std::function<void(std::optional<QString>)> done) {
    QNetworkRequest request(QUrl(baseURL() + QStringLiteral("/separate")));
    request.setHeader(QNetworkRequest::ContentTypeHeader, QStringLiteral("application/json"));
    const QJsonObject body{{QStringLiteral("track_path"), trackPath},
                           {QStringLiteral("quality"), stemquality::rawValue(FeatureFlags::shared().stemQualityLevel())},
                           {QStringLiteral("force"), force}};
    QNetworkReply* reply = m_network->post(request, QJsonDocument(body).toJson(QJsonDocument::Compact));
    watch(reply, [done = std::move(done)](const Reply& r) {
        QString reason;
        std::optional<QString> jobId;
        if (r.failure) {
            reason = *r.failure;
        } else if (const auto o = jsonObject(r.body, &reason)) {
            const auto id = stringMember(*o, "job_id"), status = stringMember(*o, "status"),
                       message = stringMember(*o, "message");
            // The status and message are required as part of a well-formed answer, though only the
            // id is passed on. A reply with just a job_id is treated as a failure.
            if (id && status && message)
                jobId = *id;
            else
                reason = QStringLiteral("The data couldn’t be read because it is missing.");
        }
        if (!jobId) logLine(QStringLiteral("⚠️ Dorlune Stem Engine unavailable: ") + reason);
        done(jobId);
    });
}

void DorluneStemClient::checkStatus(const QString& jobId, std::function<void(std::optional<StatusResponse>)> done) {
    // The id is one path segment whatever it holds.
    QNetworkReply* reply = get(QStringLiteral("/status/") + QString::fromLatin1(QUrl::toPercentEncoding(jobId)));
    if (!reply) return done(std::nullopt);
    watch(reply, [done = std::move(done)](const Reply& answer) {
        const auto o = answer.failure ? std::nullopt : jsonObject(answer.body, nullptr);
        if (!o) return done(std::nullopt);
        const auto id = stringMember(*o, "job_id"), status = stringMember(*o, "status");
        if (!id || !status) return done(std::nullopt);
        StatusResponse r{*id, *status, std::nullopt};
        const QJsonValue stems = o->value(QStringLiteral("stems"));
        // A job in progress may leave the stems out or send null, and the reply is still good.
        // Stems that are present but incomplete make the whole reply invalid, so the caller never
        // takes them for "not ready yet".
        if (!stems.isUndefined() && !stems.isNull()) {
            r.stems = decodeStemPaths(stems);
            if (!r.stems) return done(std::nullopt);
        }
        done(r);
    });
}

// Meant for a job reported as done. The reply must name its job and track hash as strings, though
// their values aren't compared with anything here.
void DorluneStemClient::fetchStems(const QString& jobId, std::function<void(std::optional<StemPaths>)> done) {
    QNetworkReply* reply = get(QStringLiteral("/stems/") + QString::fromLatin1(QUrl::toPercentEncoding(jobId)));
    if (!reply) return done(std::nullopt);
    watch(reply, [this, done = std::move(done)](const Reply& r) {
        const auto o = r.failure ? std::nullopt : jsonObject(r.body, nullptr);
        if (!o || !stringMember(*o, "job_id") || !stringMember(*o, "track_hash")) return done(std::nullopt);
        const auto stems = decodeStemPaths(o->value(QStringLiteral("stems")));
        if (!stems) return done(std::nullopt);
        // The path comes from another process, so it must name a file inside the expected folder
        // before it is used. A refusal drops the whole set, not just the vocals.
        if (!isAcceptableStemPath(stems->vocals, m_stemsFolder)) {
            logLine(QStringLiteral("⚠️ Dorlune Stem Engine: vocals path refused (not a file in ") + m_stemsFolder +
                    QStringLiteral("): ") + stems->vocals);
            return done(std::nullopt);
        }
        done(stems);
    });
}

// Resolves both paths before comparing, so ".." parts and linked parent folders count by where
// they really lead. A link as the last component is refused even when its target lies inside the
// folder.
bool DorluneStemClient::isAcceptableStemPath(const QString& path, const QString& folder) {
    if (path.isEmpty() || folder.isEmpty() || !QDir::isAbsolutePath(path)) return false;
    const QFileInfo info(path);
    if (info.isSymLink() || !info.isFile()) return false;
    const QString real = info.canonicalFilePath();
    const QString root = QFileInfo(folder).canonicalFilePath();
    if (real.isEmpty() || root.isEmpty()) return false;
    // The added slash keeps sibling folders out: with the root /data/stems,
    // /data/stems/a/vocals.wav passes and /data/stems2/vocals.wav doesn't.
    return real.startsWith(root + QLatin1Char('/'));
}

// Each step starts in the callback of the one before. The chain holds a guarded pointer and stops
// without calling back once the client is gone, so the caller can't count on an answer after that.
void DorluneStemClient::separateAndWait(const QString& trackPath, std::function<void(std::optional<StemPaths>)> done) {
    // The callback is held once and shared, since several nested handlers, and later the polling,
    // need the same one.
    auto finish = std::make_shared<std::function<void(std::optional<StemPaths>)>>(std::move(done));
    QPointer<DorluneStemClient> self(this);
    isAvailable([self, trackPath, finish](bool available) {
        if (!self) return;
        if (!available) {
            logLine(QStringLiteral("ℹ️ Dorlune Stem Engine offline - using FFT vocal detection"));
            return (*finish)(std::nullopt);
        }
        // Without force, a track the engine has already separated can be reported as done by the
        // first status check, which skips the polling.
        self->requestSeparation(trackPath, false, [self, finish](std::optional<QString> jobId) {
            if (!self) return;
            if (!jobId) {
                logLine(QStringLiteral("ℹ️ Dorlune Stem Engine request failed - using FFT vocal detection"));
                return (*finish)(std::nullopt);
            }
            const QString id = *jobId;
            self->checkStatus(id, [self, id, finish](std::optional<StatusResponse> status) {
                if (!self) return;
                // Only "done" is handled here. A missing answer or any other status, "failed"
                // included, goes on to poll(), which asks again after the first wait and decides
                // then.
                if (status && status->status == QLatin1String("done")) {
                    logLine(QStringLiteral("✅ Dorlune Stem Engine: Stems cached (instant)"));
                    return self->fetchStems(id, [finish](std::optional<StemPaths> s) { (*finish)(s); });
                }
                logLine(QStringLiteral("🎛️ Dorlune Stem Engine: Separating stems (job: ") + id + QStringLiteral(")"));
                logLine(QStringLiteral("   This happens in background, Ryvo continues normally"));
                self->poll(id, 0, finish);
            });
        });
    });
}

// Does one wait and one status check, then calls itself with the next index. The call comes from a
// callback, so the stack doesn't grow with the number of attempts.
void DorluneStemClient::poll(const QString& jobId, int k,
                             std::shared_ptr<std::function<void(std::optional<StemPaths>)>> done) {
    // Ends after the twelfth check and also keeps the index inside the table of waits. The engine
    // isn't told to cancel, so its job may still finish.
    if (k >= 12) {
        logLine(QStringLiteral("ℹ️ Dorlune Stem Engine: Timeout (stems may complete later) - using FFT for now"));
        return (*done)(std::nullopt);
    }
    QPointer<DorluneStemClient> self(this);
    Clock::shared().after(kPollWaits[k], [self, jobId, k, done] {
        if (!self) return;
        self->checkStatus(jobId, [self, jobId, k, done](std::optional<StatusResponse> status) {
            if (!self) return;
            // One unreadable answer ends the polling here; it isn't retried, unlike the first
            // check in separateAndWait().
            if (!status) {
                logLine(QStringLiteral("⚠️ Dorlune Stem Engine: Status check failed - using FFT fallback"));
                return (*done)(std::nullopt);
            }
            if (status->status == QLatin1String("done")) {
                int waited = 0;
                for (int i = 0; i < k; ++i) waited += kPollWaits[i];
                logLine(QStringLiteral("✅ Dorlune Stem Engine: Stems ready (") + QString::number(waited) + QStringLiteral("s)"));
                return self->fetchStems(jobId, [done](std::optional<StemPaths> s) { (*done)(s); });
            }
            if (status->status == QLatin1String("failed")) {
                logLine(QStringLiteral("⚠️ Dorlune Stem Engine: Separation failed - using FFT fallback"));
                return (*done)(std::nullopt);
            }
            // Any status other than "done" or "failed" counts as still working, so an unknown word
            // leads to another wait and in the end to the timeout.
            self->poll(jobId, k + 1, done);
        });
    });
}

} // namespace ryvo
