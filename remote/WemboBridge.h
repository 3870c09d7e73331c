// Client of the local voice-assistant backend (loopback, port 5001). This is the part the engine
// relies on: its callbacks and the reports it sends. The network side (registration, command
// polling) comes with the remote-control work; until then reports are kept for inspection and
// logged, and nothing leaves the process.
#pragma once

#include <QObject>
#include <QString>
#include <QVariantMap>
#include <QVector>
#include <functional>
#include <optional>

namespace ryvo {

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
    };
    struct Event {
        QString type;
        QVariantMap data;
    };

    explicit WemboBridge(QObject* parent = nullptr);

    QString host() const { return m_host; }
    int port() const { return m_port; }
    bool isEnabled() const { return m_enabled; }
    bool isConnected() const { return m_connected; }

    std::function<void()> onConnected;
    std::function<void(const QString& command, const QVariantMap& parameters)> onCommand;

    void reportNowPlaying(const TrackInfo& track);
    void reportNextTrack(const std::optional<TrackInfo>& track);
    void reportRecordingState(bool isRecording);
    void reportVolumeChange(float volume);

    // Events sent (or, while not connected, that would have been sent), oldest first.
    const QVector<Event>& sentEvents() const { return m_sent; }
    static QVariantMap toMap(const TrackInfo& track);

private:
    QString m_host = QStringLiteral("127.0.0.1");
    int m_port = 5001;
    bool m_enabled = true;
    bool m_connected = false;
    QHash<QString, int> m_sessionGenres;
    QVector<Event> m_sent;
};

} // namespace ryvo
