// What the DJ settings panel shows besides the three mixing choices (which the main window's
// state holds): where the next tracks come from, the stem engine's state and the detection switch,
// and the AI DJ's status rows, each read from the engine's or the manager's real state. GUI thread.
#pragma once

#include <QObject>
#include <QPointer>
#include <QString>
#include <QtQml/qqmlregistration.h>

namespace ryvo {

class DJEngine;
class FeatureFlags;
class PythonServerManager;

class DJSettingsController : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("The main window makes the deck views' controllers")
    Q_PROPERTY(bool expanded READ expanded NOTIFY sourceChanged)
    Q_PROPERTY(QString sourceName READ sourceName NOTIFY sourceChanged)
    Q_PROPERTY(QString wasLine READ wasLine NOTIFY sourceChanged)
    Q_PROPERTY(QString noteLine READ noteLine NOTIFY sourceChanged)
    Q_PROPERTY(int serverState READ serverState NOTIFY serverChanged)
    Q_PROPERTY(QString serverText READ serverText NOTIFY serverChanged)
    Q_PROPERTY(bool stemDetection READ stemDetection NOTIFY serverChanged)
    Q_PROPERTY(QString analysisStatus READ analysisStatus NOTIFY statusChanged)
    Q_PROPERTY(bool analysisActive READ analysisActive NOTIFY statusChanged)
    Q_PROPERTY(QString queueStatus READ queueStatus NOTIFY statusChanged)
    Q_PROPERTY(bool queueActive READ queueActive NOTIFY statusChanged)
    Q_PROPERTY(QString energyStatus READ energyStatus NOTIFY statusChanged)
    Q_PROPERTY(bool energyActive READ energyActive NOTIFY statusChanged)
public:
    // `server` may be null (no stem engine manager: shown as stopped).
    DJSettingsController(DJEngine& engine, FeatureFlags& flags, PythonServerManager* server, QObject* parent = nullptr);

    // The heart-rate mode has widened the choice to the whole library.
    bool expanded() const;
    // The source card's name: the engine's current playlist, or "All Playlists".
    QString sourceName() const;
    // While expanded: "was: " and the playlist before the widening (else the current one, else "All").
    QString wasLine() const;
    // The note under the card: the workout note while expanded, the playlist the tracks come
    // from in current-playlist mode, nothing in all-playlists mode.
    QString noteLine() const;
    int serverState() const;   // ServerStatus::Kind: 0 error, 1 stopped, 2 starting, 3 running
    QString serverText() const;
    bool stemDetection() const;
    // The AI DJ rows: the live analyser listens while the mix plays; the automatic mix picks and
    // queues the next track by tempo, key and energy while automatic transitions are on.
    bool analysisActive() const;
    QString analysisStatus() const;
    bool queueActive() const;
    QString queueStatus() const;
    bool energyActive() const;
    QString energyStatus() const;

    // The stem engine manager shown (the application's; tests give their own).
    void setServer(PythonServerManager* server);

    Q_INVOKABLE void restartServer();

Q_SIGNALS:
    void sourceChanged();
    void serverChanged();
    void statusChanged();

private:
    DJEngine& m_engine;
    FeatureFlags& m_flags;
    QPointer<PythonServerManager> m_server;
};

} // namespace ryvo
