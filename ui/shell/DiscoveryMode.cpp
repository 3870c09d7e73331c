// GUI thread only: the sidebar's Discovery mode. The browser's model lives while the mode is shown;
// the two catalogue actions reach the engine and the window's play alert through DiscoveryActions.
#include "ui/shell/TeskMainViewModel.h"

#include "discovery/DiscoveryManager.h"
#include "engine/DJEngine.h"
#include "ui/discovery/DiscoveryActions.h"
#include "ui/discovery/DiscoveryViewModel.h"

namespace ryvo {

DiscoveryManager& TeskMainViewModel::discoveryManager() {
    if (!m_discoveryManager) m_discoveryManager = &DiscoveryManager::shared();
    return *m_discoveryManager;
}

void TeskMainViewModel::setDiscoveryManager(DiscoveryManager* manager) {
    if (m_discoveryManager == manager) return;
    m_discoveryManager = manager;
    delete m_discoveryActions;
    m_discoveryActions = nullptr;
    if (m_discoveryBrowser) {
        setDiscoveryBrowserShown(false);
        setDiscoveryBrowserShown(m_sidebarMode == SidebarMode::discovery);
    }
}

DiscoveryActions& TeskMainViewModel::discoveryActions() {
    if (!m_discoveryActions) {
        m_discoveryActions = new DiscoveryActions(m_engine, discoveryManager(), this);
        // While music plays a chosen catalogue track waits in the play alert, like a library track.
        m_discoveryActions->showPlayAlert = [this](TrackPtr track) {
            m_trackToLoad = std::move(track);
            m_showingPlayAlert = true;
            Q_EMIT stateChanged();
        };
    }
    return *m_discoveryActions;
}

QObject* TeskMainViewModel::discoveryBrowser() const { return m_discoveryBrowser; }

void TeskMainViewModel::setDiscoveryBrowserShown(bool shown) {
    if (shown == (m_discoveryBrowser != nullptr)) return;
    if (!shown) {
        DiscoveryViewModel* old = m_discoveryBrowser;
        m_discoveryBrowser = nullptr;
        Q_EMIT discoveryBrowserChanged();
        // The view may still be reading it in this turn of the event loop.
        old->deleteLater();
        return;
    }
    auto* browser = new DiscoveryViewModel(discoveryManager(), this);
    QPointer<TeskMainViewModel> self(this);
    browser->onTrackSelect = [self](const DiscoveryTrack& track) {
        if (self) self->discoveryActions().selectDiscoveryTrack(track);
    };
    browser->onLoadToDeck = [self](const DiscoveryTrack& track, int deck) {
        if (self) self->discoveryActions().loadDiscoveryTrackToDeck(track, deck);
    };
    m_discoveryBrowser = browser;
    Q_EMIT discoveryBrowserChanged();
}

} // namespace ryvo
