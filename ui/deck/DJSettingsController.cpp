/*
 * Words the state of the engine, the flags and the stem server for the settings panel. Nothing
 * shown is cached: a getter reads its source when called, and the three signals only tell the
 * views to read a group of properties again. The server may be absent or exchanged at run time,
 * while the engine and the flags are held by reference and have to outlive the use of this object.
 */
#include "ui/deck/DJSettingsController.h"

#include "analysis/vocal/PythonServerManager.h"
#include "engine/DJEngine.h"
#include "library/FeatureFlags.h"

namespace ryvo {

DJSettingsController::DJSettingsController(DJEngine& engine, FeatureFlags& flags, PythonServerManager* server, QObject* parent)
    : QObject(parent), m_engine(engine), m_flags(flags) {
    // A braced list like this compiles only while its signals share one member pointer type; a
    // signal with other parameters needs its own connect.
    for (auto changed : {&DJEngine::currentPlaylistChanged, &DJEngine::biometricExpandedFromPlaylistChanged,
                         &DJEngine::mixingModeChanged})
        connect(&m_engine, changed, this, &DJSettingsController::sourceChanged);
    for (auto changed : {&DJEngine::isPlayingChanged, &DJEngine::autoTransitionEnabledChanged})
        connect(&m_engine, changed, this, &DJSettingsController::statusChanged);
    connect(&m_flags, &FeatureFlags::useStemBasedVocalDetectionChanged, this, &DJSettingsController::serverChanged);
    setServer(server);
}

void DJSettingsController::setServer(PythonServerManager* server) {
    // Without this the previous manager, if still alive, would go on triggering serverChanged.
    if (m_server) disconnect(m_server, nullptr, this, nullptr);
    m_server = server;
    if (m_server) connect(m_server, &PythonServerManager::statusChanged, this, &DJSettingsController::serverChanged);
    // Sent even when there is no manager, because the state shown can differ as soon as the
    // pointer changes.
    Q_EMIT serverChanged();
}

bool DJSettingsController::expanded() const { return m_engine.biometricExpandedFromPlaylist(); }

QString DJSettingsController::sourceName() const {
    return m_engine.currentPlaylist() ? m_engine.currentPlaylist()->name() : QStringLiteral("All Playlists");
}

QString DJSettingsController::wasLine() const {
    if (!expanded()) return {};
    const PlaylistPtr& before = m_engine.biometrics().preBiometricPlaylist;
    const QString name = before ? before->name() : m_engine.currentPlaylist() ? m_engine.currentPlaylist()->name() : QStringLiteral("All");
    return QStringLiteral("was: ") + name;
}

QString DJSettingsController::noteLine() const {
    // Tested before the mode, so the workout note wins even in current-playlist mode.
    if (expanded()) return QStringLiteral("💓 Expanded to all tracks to match workout BPM — reverts when workout ends");
    if (m_engine.mixingMode() == MixingMode::currentPlaylist)
        return QStringLiteral("Tracks will be selected from: ") + sourceName();
    return {};
}

// The QPointer turns null when the manager is destroyed, so a deleted manager also reads as
// stopped.
int DJSettingsController::serverState() const { return int(m_server ? m_server->status().kind : ServerStatus::Kind::stopped); }
QString DJSettingsController::serverText() const { return m_server ? m_server->status().displayText() : ServerStatus{}.displayText(); }
bool DJSettingsController::stemDetection() const { return m_flags.useStemBasedVocalDetection(); }

bool DJSettingsController::analysisActive() const { return m_engine.isPlaying() && m_engine.isAudioRunning(); }
QString DJSettingsController::analysisStatus() const { return analysisActive() ? QStringLiteral("Active") : QStringLiteral("Idle"); }
bool DJSettingsController::queueActive() const { return m_engine.autoTransitionEnabled(); }
QString DJSettingsController::queueStatus() const { return queueActive() ? QStringLiteral("Intelligent") : QStringLiteral("Manual"); }
bool DJSettingsController::energyActive() const { return m_engine.autoTransitionEnabled(); }
QString DJSettingsController::energyStatus() const { return energyActive() ? QStringLiteral("Enabled") : QStringLiteral("Off"); }

void DJSettingsController::restartServer() {
    if (m_server) m_server->restartServer();
}

} // namespace ryvo
