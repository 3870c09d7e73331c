// The main window's two discovery actions: choosing a catalogue track (download it, make it a
// library track, switch the engine's discovery mode on, then load it as the user's choice or, while
// music plays, ask through the play alert) and loading one straight onto a deck. Success is logged
// only once the engine has reported the load; a discovery-mode switch made for an alert the user
// cancels is undone. GUI thread.
#pragma once

#include "discovery/DiscoveryManager.h"

#include <QObject>
#include <QPointer>
#include <QVector>

#include <functional>

namespace ryvo {

class DJEngine;

class DiscoveryActions : public QObject {
    Q_OBJECT
public:
    DiscoveryActions(DJEngine& engine, DiscoveryManager& manager, QObject* parent = nullptr);

    // Shows the play alert for a track while music plays; the window answers with alertAnswered().
    std::function<void(TrackPtr track)> showPlayAlert;

    void selectDiscoveryTrack(const DiscoveryTrack& track, std::function<void()> done = {});
    void loadDiscoveryTrackToDeck(const DiscoveryTrack& track, int deck, std::function<void()> done = {});
    // The play alert for `track` was answered; on Cancel the discovery mode returns to what it was
    // before the selection that asked.
    void alertAnswered(const TrackPtr& track, bool cancelled);

private:
    struct DiscoveryState {
        bool mode = false;
        QVector<DiscoveryTrack> tracks;
        QPointer<DiscoveryManager> manager;
    };
    DiscoveryState engineState() const;
    void setEngineState(const DiscoveryState& state);

    QPointer<DJEngine> m_engine;
    QPointer<DiscoveryManager> m_manager;
    // The alert's track and the discovery state before its selection switched the mode on.
    TrackPtr m_alertTrack;
    DiscoveryState m_beforeAlert;
};

} // namespace ryvo
