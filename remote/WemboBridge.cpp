// GUI thread. Requests leave through one QNetworkAccessManager owned by the bridge, so a reply
// that arrives after the bridge is destroyed is dropped with it.
#include "remote/WemboBridge.h"

#include "platform/Clock.h"
#include "platform/Log.h"
#include "platform/MainThread.h"
#include "platform/UserDefaults.h"

#include <QHostAddress>
#include <QJsonDocument>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPointer>
#include <cmath>

namespace ryvo {

namespace {

// The backend lives on this machine: only an http address on a loopback host is used.
QUrl backendURL() {
    const QUrl fallback(QString::fromLatin1(WemboBridge::kDefaultURL));
    const QVariant stored = UserDefaults::standard().object(QStringLiteral("wemboURL"));
    if (!stored.isValid()) return fallback;
    const QUrl url(stored.toString());
    const QString host = url.host();
    const bool loopback = host == QLatin1String("localhost") || QHostAddress(host).isLoopback();
    if (!url.isValid() || url.scheme() != QLatin1String("http") || !loopback || (!url.path().isEmpty() && url.path() != "/")) {
        logLine(QStringLiteral("🔗 WemboBridge: Ignoring backend address '") + stored.toString() +
                QStringLiteral("' (only http on the loopback interface) — using ") + fallback.toString());
        return fallback;
    }
    QUrl clean;
    clean.setScheme(QStringLiteral("http"));
    clean.setHost(host);
    clean.setPort(url.port(5001));
    return clean;
}

bool allFinite(const QVariant& v) {
    switch (v.typeId()) {
    case QMetaType::Double: return std::isfinite(v.toDouble());
    case QMetaType::Float: return std::isfinite(v.toFloat());
    case QMetaType::QVariantMap: {
        const QVariantMap m = v.toMap();
        return std::all_of(m.begin(), m.end(), allFinite);
    }
    case QMetaType::QVariantList: {
        const QVariantList l = v.toList();
        return std::all_of(l.begin(), l.end(), allFinite);
    }
    default: return true;
    }
}

QString iso8601(const QDateTime& t) { return t.toUTC().toString(QStringLiteral("yyyy-MM-ddTHH:mm:ssZ")); }

} // namespace

QVariantMap WemboBridge::TrackInfo::toDictionary() const {
    QVariantMap m{{"title", title},   {"artist", artist}, {"genre", genre},           {"bpm", tempo},
                  {"key", key},       {"energy", energy}, {"duration_seconds", duration}};
    if (hasVocals) m.insert("has_vocals", *hasVocals);
    if (artworkBase64) m.insert("artwork_base64", *artworkBase64);
    return m;
}

QVariantMap WemboBridge::TransitionRecord::toDictionary() const {
    return {{"outgoing_track", outgoing.toDictionary()},
            {"incoming_track", incoming.toDictionary()},
            {"strategy", strategy},
            {"duration_seconds", durationSeconds},
            {"bpm_diff", bpmDiff},
            {"key_compatible", keyCompatible},
            {"vocal_clash_severity", vocalClashSeverity}};
}

WemboBridge::WemboBridge(QObject* parent) : QObject(parent), m_url(backendURL()), m_network(new QNetworkAccessManager(this)) {
    // Registration starts once the current work of the GUI thread is done, so the owner installs
    // its callbacks first.
    QPointer<WemboBridge> weak(this);
    mainthread::post([weak] { if (weak) weak->connectToBackend(); }, this);
}

WemboBridge::~WemboBridge() = default;

void WemboBridge::connectToBackend() {
    if (!m_enabled) return;
    QPointer<WemboBridge> weak(this);
    post(QStringLiteral("/ryvo/register"), {{"platform", "macos"}, {"instance_id", "ryvo-mac"}},
         [weak](std::optional<QJsonObject> reply) {
             if (!weak) return;
             WemboBridge& b = *weak;
             if (!reply) {
                 logLine(QStringLiteral("🔗 WemboBridge: Could not connect to Wembo at ") + b.m_url.toString());
                 b.m_connected = false;
                 return;
             }
             const QJsonValue id = reply->value(QStringLiteral("instance_id"));
             b.m_instanceId = id.isString() ? id.toString() : QStringLiteral("ryvo-mac");
             b.m_connected = true;
             logLine(QStringLiteral("🔗 WemboBridge: Connected to Wembo as '") + b.m_instanceId + QStringLiteral("'"));
             if (b.onConnected) b.onConnected();
         });
}

void WemboBridge::post(const QString& path, const QVariantMap& body, std::function<void(std::optional<QJsonObject>)> reply) {
    auto fail = [reply] {
        if (reply) reply(std::nullopt);
    };
    const QUrl url(m_url.toString() + path);
    if (!url.isValid() || !path.startsWith('/')) return fail();
    if (!allFinite(body)) return fail();
    QNetworkRequest request(url);
    request.setHeader(QNetworkRequest::ContentTypeHeader, QStringLiteral("application/json"));
    request.setTransferTimeout(5000);
    QNetworkReply* r = m_network->post(request, QJsonDocument(QJsonObject::fromVariantMap(body)).toJson(QJsonDocument::Compact));
    ++m_pending;
    QObject::connect(r, &QNetworkReply::finished, this, [this, r, reply] {
        --m_pending;
        r->deleteLater();
        if (!reply) return;
        const int status = r->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        if (r->error() != QNetworkReply::NoError || status != 200) return reply(std::nullopt);
        QJsonParseError error{};
        const QJsonDocument doc = QJsonDocument::fromJson(r->readAll(), &error);
        if (error.error != QJsonParseError::NoError || !doc.isObject()) return reply(std::nullopt);
        reply(doc.object());
    });
}

void WemboBridge::sendEvent(const QString& type, const QVariantMap& data) {
    m_sent.push_back({type, data});
    if (!canSend()) return;
    post(QStringLiteral("/ryvo/state"), {{"instance_id", m_instanceId}, {"event_type", type}, {"data", data}});
}

void WemboBridge::reportNowPlaying(const TrackInfo& track) {
    const QVariantMap info = track.toDictionary();
    if (canSend()) {
        m_genreCounts[track.genre] += 1;
        m_sessionTracks.push_back(info);
    }
    sendEvent(QStringLiteral("now_playing"), {{"track", info}});
}

void WemboBridge::reportNextTrack(const std::optional<TrackInfo>& track) {
    if (!canSend()) return;
    sendEvent(QStringLiteral("next_track"), {{"track", track ? QVariant(track->toDictionary()) : QVariant()}});
}

void WemboBridge::reportRecordingState(bool isRecording) {
    sendEvent(QStringLiteral("recording_state"), {{"is_recording", isRecording}});
}

void WemboBridge::reportVolumeChange(float volume) {
    const float percent = volume * 100.0f;
    const int whole = std::isfinite(percent) ? int(std::clamp(percent, -1e6f, 1e6f)) : 0;
    sendEvent(QStringLiteral("volume_change"), {{"volume", whole}});
}

void WemboBridge::reportTransitionStart(const TrackInfo& outgoing, const TrackInfo& incoming, const QString& strategy) {
    if (!canSend()) return;
    sendEvent(QStringLiteral("transition_start"),
              {{"transition", QVariantMap{{"outgoing_track", outgoing.toDictionary()},
                                          {"incoming_track", incoming.toDictionary()},
                                          {"strategy", strategy}}}});
}

void WemboBridge::reportTransitionEnd(const TransitionRecord& transition) {
    if (!canSend()) return;
    const QVariantMap record = transition.toDictionary();
    m_sessionTransitions.push_back(record);
    sendEvent(QStringLiteral("transition_end"), {{"transition", record}});
}

void WemboBridge::startSession() {
    if (!canSend()) return;
    const QDateTime start = Clock::shared().currentDateTime();
    m_sessionId = QStringLiteral("session-") + start.toLocalTime().toString(QStringLiteral("yyyyMMdd-HHmmss"));
    m_sessionStartTime = start;
    m_sessionTracks.clear();
    m_sessionTransitions.clear();
    m_genreCounts.clear();
    sendEvent(QStringLiteral("session_start"), {{"session_id", *m_sessionId}});
    logLine(QStringLiteral("🔗 WemboBridge: Session started — ") + *m_sessionId);
}

void WemboBridge::endSession() {
    if (!canSend() || !m_sessionId) return;
    const QDateTime end = Clock::shared().currentDateTime();
    const double minutes = double(m_sessionStartTime.msecsTo(end)) / 60000.0;
    qint64 total = 0;
    for (qint64 c : m_genreCounts) total += c;
    QVariantMap breakdown;
    if (total > 0)
        for (auto it = m_genreCounts.begin(); it != m_genreCounts.end(); ++it) breakdown.insert(it.key(), double(it.value()) / double(total) * 100.0);
    QVariantList tracks, transitions;
    for (const auto& t : m_sessionTracks) tracks << t;
    for (const auto& t : m_sessionTransitions) transitions << t;
    const QVariantMap summary{{"session_id", *m_sessionId},
                              {"platform", "macos"},
                              {"started_at", iso8601(m_sessionStartTime)},
                              {"ended_at", iso8601(end)},
                              {"track_count", int(m_sessionTracks.size())},
                              {"total_duration_minutes", std::round(minutes * 10.0) / 10.0},
                              {"tracks", tracks},
                              {"transitions", transitions},
                              {"genre_breakdown", breakdown}};
    post(QStringLiteral("/ryvo/session"), summary);
    sendEvent(QStringLiteral("session_end"), {{"session_id", *m_sessionId}});
    logLine(QStringLiteral("🔗 WemboBridge: Session ended — %1 tracks, %2 transitions, %3 min")
                .arg(m_sessionTracks.size())
                .arg(m_sessionTransitions.size())
                .arg(std::isfinite(minutes) ? qint64(std::clamp(minutes, -1e12, 1e12)) : 0));
    m_sessionId.reset();
}

} // namespace ryvo
