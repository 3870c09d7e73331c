// GUI thread. Requests leave through one QNetworkAccessManager owned by the bridge, so a reply
// that arrives after the bridge is destroyed is dropped with it.
#include "remote/WemboBridge.h"

#include "platform/Clock.h"
#include "platform/Log.h"
#include "platform/MainThread.h"
#include "platform/UserDefaults.h"

#include <QHostAddress>
#include <QJsonArray>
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
    // QHostAddress parses only literals, so "localhost" is matched by name, while any other host
    // name gives a null address that is not loopback.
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

// JSON has no form for NaN or infinity, so post() uses this to refuse a body holding one at any
// depth of nested maps and lists.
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

// The trailing Z is copied as plain text, so the time must be converted to UTC first or the stamp
// would be wrong by the local offset.
QString iso8601(const QDateTime& t) { return t.toUTC().toString(QStringLiteral("yyyy-MM-ddTHH:mm:ssZ")); }

} // namespace

QVariantMap WemboBridge::TrackInfo::toDictionary() const {
    QVariantMap m{{"title", title},   {"artist", artist}, {"genre", genre},           {"bpm", tempo},
                  {"key", key},       {"energy", energy}, {"duration_seconds", duration}};
    // Unset optionals leave their key out altogether instead of sending null, so a receiver can
    // tell "not known" from "false".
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
    QPointer<WemboBridge> weak(this);
    // The shared flags can outlive this bridge, and the posted work runs later still, so the
    // pointer is tested inside that work, at the moment of use.
    FeatureFlags::shared().onModeChanged = [weak](RyvoMode mode, HartuSubMode sub) {
        mainthread::post([weak, mode, sub] {
            if (weak) weak->syncMode(mode, sub);
        });
    };
    // Registration starts once the current work of the GUI thread is done, so the owner installs
    // its callbacks first.
    mainthread::post([weak] { if (weak) weak->connectToBackend(); }, this);
}

WemboBridge::~WemboBridge() = default;

void WemboBridge::setConnected(bool connected) {
    if (m_connected == connected) return;
    m_connected = connected;
    Q_EMIT isConnectedChanged();
}

void WemboBridge::connectToBackend() {
    // While disconnected, each poll tick ends up here. m_registering keeps a slow registration
    // from being joined by a second one; it is set before post(), which may call back before it
    // returns, and cleared first thing in the callback.
    if (!m_enabled || m_registering) return;
    m_registering = true;
    QPointer<WemboBridge> weak(this);
    post(QStringLiteral("/ryvo/register"), {{"platform", "macos"}, {"instance_id", "ryvo-mac"}},
         [weak](std::optional<QJsonObject> reply) {
             if (!weak) return;
             WemboBridge& b = *weak;
             b.m_registering = false;
             if (!reply) {
                 // Said once; the poll timer keeps trying quietly, so a backend started after
                 // the app is found within a tick.
                 if (!b.m_unreachableLogged)
                     logLine(QStringLiteral("🔗 WemboBridge: Could not connect to Wembo at ") + b.m_url.toString());
                 b.m_unreachableLogged = true;
                 b.setConnected(false);
                 // The poll timer doubles as the retry timer: pollCommands() registers again
                 // whenever the link is down. An existing timer is left alone, so failed attempts
                 // do not restart its interval.
                 if (!b.m_pollTimer) b.startCommandPolling();
                 return;
             }
             b.m_unreachableLogged = false;
             const QJsonValue id = reply->value(QStringLiteral("instance_id"));
             // The backend may assign another id, which later polls and events then carry. It must
             // not end up empty, because pollCommands() does nothing without an id.
             b.m_instanceId = id.isString() && !id.toString().isEmpty() ? id.toString() : QStringLiteral("ryvo-mac");
             // Must precede syncMode(), which sends nothing while the bridge is disconnected.
             b.setConnected(true);
             logLine(QStringLiteral("🔗 WemboBridge: Connected to Wembo as '") + b.m_instanceId + QStringLiteral("'"));
             const FeatureFlags& flags = FeatureFlags::shared();
             // The backend learns the mode before it is first polled on this connection. The
             // continuation also runs when the mode sync fails, so that failure cannot keep
             // polling from starting.
             b.syncMode(flags.ryvoMode(), flags.hartuSubMode(), [weak] {
                 if (!weak) return;
                 weak->startCommandPolling();
                 if (weak->onConnected) weak->onConnected();
             });
         });
}

void WemboBridge::syncMode(RyvoMode mode, HartuSubMode subMode) { syncMode(mode, subMode, {}); }

// `done` runs once on each path, whether the mode was sent, refused or skipped, unless the bridge
// is destroyed first. While disconnected it runs before this call returns.
void WemboBridge::syncMode(RyvoMode mode, HartuSubMode subMode, std::function<void()> done) {
    if (!m_enabled || !m_connected) {
        if (done) done();
        return;
    }
    QVariantMap body{{"mode", ryvomode::rawValue(mode)}};
    if (mode == RyvoMode::hartu) body.insert("hartu_sub", subMode == HartuSubMode::studio ? "studio" : "personal");
    QPointer<WemboBridge> weak(this);
    post(QStringLiteral("/ryvo/mode"), body, [weak, mode, subMode, done](std::optional<QJsonObject> reply) {
        if (!weak) return;
        WemboBridge& b = *weak;
        if (!reply) {
            logLine(QStringLiteral("🔗 WemboBridge: Failed to sync mode to backend"));
        } else {
            const QJsonValue name = reply->value(QStringLiteral("name"));
            // The backend's own name for the mode wins; the local display name only fills in when
            // the reply has none.
            QString text = name.isString() ? name.toString() : ryvomode::displayName(mode);
            if (mode == RyvoMode::hartu)
                text += QStringLiteral(" (") + (subMode == HartuSubMode::studio ? QStringLiteral("Studio") : QStringLiteral("Personal")) +
                        QStringLiteral(")");
            // Changed only after a reply, so the shown name stays at the last mode the backend
            // confirmed when a sync fails.
            b.m_currentModeName = text;
            Q_EMIT b.currentModeNameChanged();
            logLine(QStringLiteral("🔗 WemboBridge: Mode synced → ") + text);
        }
        if (done) done();
    });
}

void WemboBridge::startCommandPolling() {
    QPointer<WemboBridge> weak(this);
    // Assigning replaces any earlier timer, such as the one that drove the retries, so a reconnect
    // does not leave two polls ticking.
    m_pollTimer = Clock::shared().scheduleTimer(kPollInterval, true, [weak] {
        if (weak) weak->pollCommands();
    });
}

QUrl WemboBridge::commandsURL() const {
    QUrl url = m_url;
    url.setPath(QStringLiteral("/ryvo/commands"));
    // Everything but the unreserved characters is percent-encoded, so an id holding "&", "#",
    // "=" or "+" stays one value of one parameter.
    url.setQuery(QStringLiteral("instance_id=") + QString::fromLatin1(QUrl::toPercentEncoding(m_instanceId)), QUrl::StrictMode);
    return url;
}

void WemboBridge::countPollFailure() {
    // The first two failures in a row are tolerated. The third marks the link as down and resets
    // the count, and the next tick then registers again instead of polling.
    if (++m_consecutivePollFailures < 3) return;
    logLine(QStringLiteral("🔗 WemboBridge: Lost connection to Wembo — will reconnect"));
    setConnected(false);
    m_consecutivePollFailures = 0;
}

void WemboBridge::pollCommands() {
    if (!m_enabled) return;
    if (!m_connected) {
        connectToBackend();
        return;
    }
    // A reply may take longer than the poll interval. Overlapping polls could fetch the same
    // commands twice, so a tick during a running poll is skipped.
    if (m_instanceId.isEmpty() || m_pollInFlight) return;   // one poll at a time
    m_pollInFlight = true;
    QNetworkRequest request(commandsURL());
    request.setTransferTimeout(kRequestTimeoutMs);
    QPointer<WemboBridge> weak(this);
    send(request, nullptr, [weak](int status, const QByteArray& body) {
        if (!weak) return;
        WemboBridge& b = *weak;
        // Cleared before any of the early returns below; otherwise one failed poll would block all
        // later ones.
        b.m_pollInFlight = false;
        if (status != 200) return b.countPollFailure();
        b.m_consecutivePollFailures = 0;
        QJsonParseError error{};
        const QJsonDocument doc = QJsonDocument::fromJson(body, &error);
        if (error.error != QJsonParseError::NoError) return b.countPollFailure();
        if (!doc.isObject() || !doc.object().value("commands").isArray()) return;
        const QJsonArray list = doc.object().value("commands").toArray();
        // The whole list is checked before the first command runs, so a malformed list is dropped
        // as a unit and never half carried out.
        for (const QJsonValue& v : list)
            if (!v.isObject()) return;   // one malformed element makes the list unusable
        for (const QJsonValue& v : list) {
            const QJsonObject element = v.toObject();
            const QJsonValue word = element.value("command");
            if (element.isEmpty() || !word.isString() || word.toString().isEmpty()) continue;
            const QJsonValue idValue = element.value("id");
            // Numeric ids become text with 17 significant digits, enough to keep different doubles
            // apart: 42 gives "42". An element without a usable id gets an empty one and skips the
            // duplicate check, so it runs each time it is delivered.
            const QString id = idValue.isString() ? idValue.toString() : idValue.isDouble() ? QString::number(idValue.toDouble(), 'g', 17) : QString();
            if (!id.isEmpty()) {
                if (b.m_recentCommandIds.contains(id)) {
                    logLine(QStringLiteral("🔗 WemboBridge: Skipping command ") + id + QStringLiteral(" — already run"));
                    continue;
                }
                // Remembered before the command runs, so a second copy is skipped even within the
                // same list. Only the latest 256 ids are kept: the 257th pushes out the oldest,
                // which would run again if delivered after that.
                b.m_recentCommandIds.push_back(id);
                if (b.m_recentCommandIds.size() > 256) b.m_recentCommandIds.removeFirst();
            }
            // Missing or non-object data becomes an empty object, so the handler always gets a
            // map.
            const QJsonObject data = element.value("data").isObject() ? element.value("data").toObject() : QJsonObject();
            logLine(QStringLiteral("🔗 WemboBridge: Received command — ") + word.toString() + QStringLiteral(": ") +
                    QString::fromUtf8(QJsonDocument(data).toJson(QJsonDocument::Compact)));
            if (b.onCommand) b.onCommand(word.toString(), data.toVariantMap());
            if (!weak) return;   // a command may end the bridge's owner
        }
    });
}

// A null body makes this a GET, otherwise a POST. `done` is called from the finished signal with
// the HTTP status and the body, or with status 0 when no HTTP answer came or the reply was too
// large. Both connections use the bridge as context, so `done` is not called once the bridge is
// gone.
void WemboBridge::send(const QNetworkRequest& request, const QByteArray* body, std::function<void(int, const QByteArray&)> done) {
    QNetworkReply* r = body ? m_network->post(request, *body) : m_network->get(request);
    ++m_pending;
    // Both handlers outlive this call and work on the same buffer and flag, hence shared ownership
    // instead of locals.
    auto received = std::make_shared<QByteArray>();
    auto tooLarge = std::make_shared<bool>(false);
    QObject::connect(r, &QNetworkReply::readyRead, this, [r, received, tooLarge] {
        if (*tooLarge) return;
        // The size is checked before reading, so the buffer never grows past the limit. The flag
        // has to be set before abort(), because aborting emits finished, whose handler must
        // already see the reply as too large.
        if (received->size() + r->bytesAvailable() > kMaxReplyBytes) {
            *tooLarge = true;
            r->abort();
            return;
        }
        received->append(r->readAll());
    });
    QObject::connect(r, &QNetworkReply::finished, this, [this, r, received, tooLarge, done] {
        --m_pending;
        // The reply is still emitting this signal, so it is deleted from the event loop rather
        // than here.
        r->deleteLater();
        // Bytes that arrived without a further readyRead are picked up here, under the same size
        // limit.
        if (!*tooLarge && r->bytesAvailable() > 0) {
            if (received->size() + r->bytesAvailable() > kMaxReplyBytes) *tooLarge = true;
            else received->append(r->readAll());
        }
        if (*tooLarge) {
            logLine(QStringLiteral("🔗 WemboBridge: Reply from ") + r->url().path() + QStringLiteral(" exceeds 1 MiB — dropped"));
            return done(0, {});
        }
        const int status = r->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        // Qt also sets error() for HTTP failures such as 404. Those keep their status and go on to
        // the caller; only a request that never got a status is reported as 0.
        if (r->error() != QNetworkReply::NoError && status == 0) return done(0, {});
        done(status, *received);
    });
}

void WemboBridge::post(const QString& path, const QVariantMap& body, std::function<void(std::optional<QJsonObject>)> reply) {
    // A bad path, an invalid URL or a non-finite number fails before anything is sent, and the
    // callback then runs before post() returns. Callers must have their own state in place before
    // the call.
    auto fail = [reply] {
        if (reply) reply(std::nullopt);
    };
    if (!path.startsWith('/')) return fail();
    QUrl url = m_url;
    url.setPath(path);
    if (!url.isValid()) return fail();
    if (!allFinite(body)) return fail();
    QNetworkRequest request(url);
    request.setHeader(QNetworkRequest::ContentTypeHeader, QStringLiteral("application/json"));
    request.setTransferTimeout(kRequestTimeoutMs);
    const QByteArray json = QJsonDocument(QJsonObject::fromVariantMap(body)).toJson(QJsonDocument::Compact);
    // `json` is a local passed by address, which works because send() reads it before returning.
    send(request, &json, [reply](int status, const QByteArray& data) {
        if (!reply) return;
        // Only 200 counts as success, so even 201 or 204 reaches the caller as no reply.
        if (status != 200) return reply(std::nullopt);
        QJsonParseError error{};
        const QJsonDocument doc = QJsonDocument::fromJson(data, &error);
        if (error.error != QJsonParseError::NoError || !doc.isObject()) return reply(std::nullopt);
        reply(doc.object());
    });
}

void WemboBridge::reportAvailableGenres(const QVariantList& stats) {
    if (!canSend()) return;
    sendEvent(QStringLiteral("available_genres"), {{"genre_stats", stats}});
    logLine(QStringLiteral("🔗 WemboBridge: Reported %1 genres with BPM stats").arg(stats.size()));
}

void WemboBridge::reportAvailablePlaylists(const QVariantList& playlists) {
    if (!canSend()) return logPlaylistsSkipped(playlists.size());
    sendEvent(QStringLiteral("available_playlists"), {{"playlists", playlists}});
    logLine(QStringLiteral("🔗 WemboBridge: Reported %1 playlists to backend").arg(playlists.size()));
}

void WemboBridge::logPlaylistsSkipped(qsizetype count) const {
    logLine(QStringLiteral("🔗 WemboBridge: reportAvailablePlaylists skipped (enabled=%1, connected=%2, playlists=%3)")
                .arg(m_enabled ? "true" : "false", m_connected ? "true" : "false")
                .arg(count));
}

void WemboBridge::sendEvent(const QString& type, const QVariantMap& data) {
    if (!canSend()) return;
    // Sent without a callback: a failed event is neither retried nor reported, and one raised
    // while sending is not possible is dropped, not queued.
    post(QStringLiteral("/ryvo/state"), {{"instance_id", m_instanceId}, {"event_type", type}, {"data", data}});
}

void WemboBridge::reportNowPlaying(const TrackInfo& track) {
    const QVariantMap info = track.toDictionary();
    // Uses the same condition as sendEvent(), so the session summary lists just the tracks that
    // were also announced to the backend.
    if (canSend()) {
        m_genreCounts[track.genre] += 1;
        m_sessionTracks.push_back(info);
    }
    sendEvent(QStringLiteral("now_playing"), {{"track", info}});
}

void WemboBridge::reportNextTrack(const std::optional<TrackInfo>& track) {
    if (!canSend()) return;
    // An empty track is sent as an explicit null instead of being skipped, which tells the backend
    // that nothing is queued any more.
    sendEvent(QStringLiteral("next_track"), {{"track", track ? QVariant(track->toDictionary()) : QVariant()}});
}

void WemboBridge::reportRecordingState(bool isRecording) {
    sendEvent(QStringLiteral("recording_state"), {{"is_recording", isRecording}});
}

void WemboBridge::reportVolumeChange(float volume) {
    const double now = Clock::shared().now();
    // While a delayed report is waiting, newer values only overwrite the pending one. A slider
    // drag thus sends its first value at once and then the latest value when the timer fires,
    // without the steps in between.
    if (m_volumeTimer) {
        m_pendingVolume = volume;
        return;
    }
    if (m_lastVolumeReport && now - *m_lastVolumeReport < kVolumeReportInterval) {
        m_pendingVolume = volume;
        // Waits only for the rest of the interval: a change made a quarter of the way through it
        // is sent three quarters of an interval later.
        m_volumeTimer = Clock::shared().scheduleTimer(kVolumeReportInterval - (now - *m_lastVolumeReport), false, [this] {
            // The timer stays set while it runs; it is dropped on the next turn of the loop.
            std::shared_ptr<Timer> done(std::move(m_volumeTimer));
            // Destroying the timer here would destroy the callback that is running. The queued
            // call holds a shared copy, so the timer lives until the event loop has moved on.
            QMetaObject::invokeMethod(this, [done] {}, Qt::QueuedConnection);
            if (m_pendingVolume) sendVolume(*std::exchange(m_pendingVolume, std::nullopt));
        });
        return;
    }
    sendVolume(volume);
}

void WemboBridge::sendVolume(float volume) {
    m_lastVolumeReport = Clock::shared().now();
    const float percent = volume * 100.0f;
    // The fraction is cut off, not rounded: 0.758 gives 75. Clamping comes before the cast because
    // converting an out-of-range float to int is undefined, and NaN is caught separately since
    // clamp would let it through.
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
    // Kept for the session summary, which sends each finished transition again in full.
    m_sessionTransitions.push_back(record);
    sendEvent(QStringLiteral("transition_end"), {{"transition", record}});
}

void WemboBridge::startSession() {
    if (!canSend()) return;
    const QDateTime start = Clock::shared().currentDateTime();
    // The id is built from local time, while the summary's started_at is written in UTC, so the
    // two can show different hours.
    m_sessionId = QStringLiteral("session-") + start.toLocalTime().toString(QStringLiteral("yyyyMMdd-HHmmss"));
    m_sessionStartTime = start;
    // Tracks and transitions are collected even when no session is open. Clearing them here keeps
    // anything reported earlier out of the new summary.
    m_sessionTracks.clear();
    m_sessionTransitions.clear();
    m_genreCounts.clear();
    sendEvent(QStringLiteral("session_start"), {{"session_id", *m_sessionId}});
    logLine(QStringLiteral("🔗 WemboBridge: Session started — ") + *m_sessionId);
}

void WemboBridge::endSession() {
    // When sending is not possible the session id is kept, so the session stays open and can still
    // be ended after a reconnect.
    if (!canSend() || !m_sessionId) return;
    const QDateTime end = Clock::shared().currentDateTime();
    // Wall-clock time from start to end, so 3,750,000 ms gives 62.5; the summary rounds it to one
    // decimal.
    const double minutes = double(m_sessionStartTime.msecsTo(end)) / 60000.0;
    qint64 total = 0;
    for (qint64 c : m_genreCounts) total += c;
    QVariantMap breakdown;
    // Without any counted track the breakdown stays empty instead of dividing by zero. With 3
    // tracks of one genre and 1 of another the shares are 75 and 25 percent.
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
    // The full summary is issued first; the event after it carries only the id. Neither reply is
    // awaited.
    post(QStringLiteral("/ryvo/session"), summary);
    sendEvent(QStringLiteral("session_end"), {{"session_id", *m_sessionId}});
    logLine(QStringLiteral("🔗 WemboBridge: Session ended — %1 tracks, %2 transitions, %3 min")
                .arg(m_sessionTracks.size())
                .arg(m_sessionTransitions.size())
                .arg(std::isfinite(minutes) ? qint64(std::clamp(minutes, -1e12, 1e12)) : 0));
    // Must come last, because the summary and the closing event both read the id. Once it is
    // cleared, a second endSession() does nothing.
    m_sessionId.reset();
}

} // namespace ryvo
