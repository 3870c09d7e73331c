// Client of the local voice-assistant backend. Registers with it on start-up (and again while it
// is away, so a backend started after the app is found), tells it the operating mode, asks it
// every 2 s for spoken commands and hands each one to `onCommand`, and sends the engine's events
// (now playing, next track, transitions, sessions, volume, recording, library) as JSON POSTs to
// "/ryvo/state"; session summaries go to "/ryvo/session". At most one poll and one registration
// are in flight; every request has a 5 s time-out and a reply larger than 1 MiB is dropped.
//
// The backend's address is the setting "wemboURL" (default http://127.0.0.1:5001); only a
// loopback address is accepted, anything else falls back to the default. GUI thread; requests are
// asynchronous and their replies are handled on the GUI thread, never after the bridge is gone.
#pragma once

#include <QDateTime>
#include <QHash>
#include <QJsonObject>
#include <QObject>
#include <QString>
#include <QUrl>
#include <QVariantMap>
#include <QVector>
#include <functional>
#include <memory>
#include <optional>

#include "library/FeatureFlags.h"

class QNetworkAccessManager;
class QNetworkRequest;

namespace ryvo {

class Timer;

class WemboBridge : public QObject {
    Q_OBJECT
public:
    struct TrackInfo {
        QString title, artist, genre;
        double tempo = 0;
        QString key;
        double energy = 0;
        double duration = 0;
        std::optional<bool> hasVocals;
        std::optional<QString> artworkBase64;   // 80 x 80 JPEG
        QVariantMap toDictionary() const;
    };
    // One finished transition as the backend and the session summary see it.
    struct TransitionRecord {
        TrackInfo outgoing, incoming;
        QString strategy;               // "manual" or "auto"
        double durationSeconds = 0;     // the crossfade actually run
        double bpmDiff = 0;             // the engine sends 0: the track dictionaries carry the tempos
        bool keyCompatible = true;      // the engine sends true: the dictionaries carry the keys
        double vocalClashSeverity = 0;
        QVariantMap toDictionary() const;
    };
    static constexpr const char* kDefaultURL = "http://127.0.0.1:5001";
    static constexpr double kPollInterval = 2.0;         // seconds
    static constexpr int kRequestTimeoutMs = 5000;
    static constexpr qint64 kMaxReplyBytes = 1 << 20;   // a backend reply is a few KiB

    explicit WemboBridge(QObject* parent = nullptr);
    ~WemboBridge() override;

    QUrl wemboURL() const { return m_url; }
    QString host() const { return m_url.host(); }
    int port() const { return m_url.port(5001); }
    bool isEnabled() const { return m_enabled; }
    bool isConnected() const { return m_connected; }
    QString instanceId() const { return m_instanceId; }
    QString currentModeName() const { return m_currentModeName; }
    qint64 consecutivePollFailures() const { return m_consecutivePollFailures; }
    bool isPolling() const { return m_pollTimer != nullptr; }
    const QVector<QVariantMap>& sessionTransitions() const { return m_sessionTransitions; }
    const QVector<QVariantMap>& sessionTracks() const { return m_sessionTracks; }
    std::optional<QString> sessionId() const { return m_sessionId; }

    std::function<void()> onConnected;
    std::function<void(const QString& command, const QVariantMap& parameters)> onCommand;

    // Registers with the backend (done by itself after construction and, while not connected,
    // on each poll tick).
    void connectToBackend();
    // Tells the backend the operating mode (after registration and on every mode change).
    void syncMode(RyvoMode mode, HartuSubMode subMode);
    void syncMode(RyvoMode mode, HartuSubMode subMode, std::function<void()> done);
    // (Re)starts the 2 s poll timer on the process clock.
    void startCommandPolling();
    // One poll: asks for commands and hands each new one to `onCommand` in list order.
    void pollCommands();
    void reportAvailableGenres(const QVariantList& stats);
    void reportAvailablePlaylists(const QVariantList& playlists);
    // Says that a report of `count` playlists was not sent (disabled or not connected), as
    // reportAvailablePlaylists does: a caller that checks canSend() first need not build it.
    void logPlaylistsSkipped(qsizetype count) const;
    // Events go out now: the bridge is enabled and connected.
    bool canSend() const { return m_enabled && m_connected; }

    void reportNowPlaying(const TrackInfo& track);
    void reportNextTrack(const std::optional<TrackInfo>& track);
    void reportRecordingState(bool isRecording);
    // Volume changes are coalesced: the first goes at once, later ones within
    // kVolumeReportInterval only as the latest value when the interval ends (a slider drag sends
    // a few reports a second, and always ends on the final volume).
    static constexpr double kVolumeReportInterval = 0.25;
    void reportVolumeChange(float volume);
    void reportTransitionStart(const TrackInfo& outgoing, const TrackInfo& incoming, const QString& strategy);
    void reportTransitionEnd(const TransitionRecord& transition);
    void startSession();
    void endSession();

    // POSTs `body` as JSON to the backend's address + `path` (5 s time-out); `reply` gets the
    // reply's JSON object, or nothing on any failure. A body holding a non-finite number is not sent.
    void post(const QString& path, const QVariantMap& body, std::function<void(std::optional<QJsonObject>)> reply = {});
    // The poll's address: the base, the path and the instance id as a query value (so "&", "#"
    // or spaces in an id cannot change the request).
    QUrl commandsURL() const;

    // Requests sent whose reply has not come back yet.
    int pendingRequests() const { return m_pending; }

    static QVariantMap toMap(const TrackInfo& track) { return track.toDictionary(); }

Q_SIGNALS:
    void isConnectedChanged();
    void currentModeNameChanged();

private:
    // Sends one request; `done` gets the HTTP status (0: no reply) and the body, cut off and
    // failed when it grows beyond the size cap.
    void send(const QNetworkRequest& request, const QByteArray* body, std::function<void(int, const QByteArray&)> done);
    void setConnected(bool connected);
    void countPollFailure();
    // Posts the event to "/ryvo/state" while enabled and connected; nothing is kept.
    void sendEvent(const QString& type, const QVariantMap& data);

    QUrl m_url;
    bool m_enabled = true;
    bool m_connected = false;
    QString m_instanceId;
    std::optional<QString> m_sessionId;
    QDateTime m_sessionStartTime;
    QVector<QVariantMap> m_sessionTracks;
    QVector<QVariantMap> m_sessionTransitions;
    QHash<QString, qint64> m_genreCounts;
    QNetworkAccessManager* m_network = nullptr;
    int m_pending = 0;
    QString m_currentModeName = QStringLiteral("Ryvo Pro");
    qint64 m_consecutivePollFailures = 0;
    std::unique_ptr<Timer> m_pollTimer;
    bool m_pollInFlight = false;
    bool m_registering = false;
    bool m_unreachableLogged = false;
    // Ids of commands already run, newest last: a backend that hands out a command twice (a
    // retry, a slow reply overlapping the next poll) does not get it run twice.
    QVector<QString> m_recentCommandIds;
    void sendVolume(float volume);
    std::optional<double> m_lastVolumeReport;     // clock seconds
    std::optional<float> m_pendingVolume;
    std::unique_ptr<Timer> m_volumeTimer;
};

} // namespace ryvo
