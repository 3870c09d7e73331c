// The main window's discovery actions. GUI thread. See DiscoveryActions.h.
#include "ui/discovery/DiscoveryActions.h"

#include "engine/DJEngine.h"
#include "platform/Log.h"

namespace ryvo {

DiscoveryActions::DiscoveryActions(DJEngine& engine, DiscoveryManager& manager, QObject* parent)
    : QObject(parent), m_engine(&engine), m_manager(&manager) {}

DiscoveryActions::DiscoveryState DiscoveryActions::engineState() const {
    // Copied out by value, so a later startDiscovery() leaves the snapshot alone. Here and in
    // setEngineState() m_engine is used without a check: the callers test it first.
    const auto& s = m_engine->selection();
    return {s.discoveryMode, s.discoveryTracks, s.discoveryManager};
}

void DiscoveryActions::setEngineState(const DiscoveryState& state) {
    auto& s = m_engine->selection();
    s.discoveryMode = state.mode;
    s.discoveryTracks = state.tracks;
    s.discoveryManager = state.manager;
}

void DiscoveryActions::selectDiscoveryTrack(const DiscoveryTrack& item, std::function<void()> done) {
    const auto finish = [done] {
        if (done) done();
    };
    if (!m_manager || !m_engine) return finish();
    // The download may end after this object is gone. The callback therefore holds a QPointer,
    // which is null by then, and its own copies of item and finish.
    QPointer<DiscoveryActions> weak(this);
    m_manager->downloadTrack(item, [weak, item, finish](std::optional<QUrl> file, QString error) {
        if (!weak || !weak->m_engine || !weak->m_manager) return finish();
        DiscoveryActions& a = *weak;
        if (!file) {
            logLine(QStringLiteral("❌ Failed to select Discovery track: ") + error);
            return finish();
        }
        const TrackPtr track = makeDiscoveryTrack(item, *file);
        // Must be read before startDiscovery(), which replaces the state that a cancelled alert
        // has to bring back.
        const DiscoveryState before = a.engineState();
        a.m_engine->startDiscovery(a.m_manager->tracks(), a.m_manager);
        // Asked after the download, so music that began meanwhile also leads to the alert.
        if (a.m_engine->isPlaying()) {
            // An alert still open for an earlier choice is replaced; what it would have restored
            // is the state before that earlier choice.
            if (!a.m_alertTrack) a.m_beforeAlert = before;
            // Stored before the alert is shown, so an answer given inside showPlayAlert() already
            // matches in alertAnswered().
            a.m_alertTrack = track;
            if (a.showPlayAlert) a.showPlayAlert(track);
            // Nothing is loaded yet: the alert's answer decides, and the engine reports that load.
            logLine(QStringLiteral("🌐 Discovery track offered: ") + item.title);
            return finish();
        }
        DJEngine* engine = a.m_engine;
        // On this path done waits until the engine reports the load, while the alert path above
        // calls it as soon as the question is put.
        engine->loadSelectedTrack(track, [weak, engine, track, item, finish] {
            // The engine reports a failed load itself; the deck then still holds what it held.
            if (weak && weak->m_engine && engine->deck1Track() == track)
                logLine(QStringLiteral("✅ Discovery track selected: ") + item.title);
            finish();
        });
    });
}

void DiscoveryActions::loadDiscoveryTrackToDeck(const DiscoveryTrack& item, int deck, std::function<void()> done) {
    const auto finish = [done] {
        if (done) done();
    };
    if (!m_manager || !m_engine) return finish();
    QPointer<DiscoveryActions> weak(this);
    m_manager->downloadTrack(item, [weak, item, deck, finish](std::optional<QUrl> file, QString error) {
        if (!weak || !weak->m_engine) return finish();
        if (!file) {
            logLine(QStringLiteral("❌ Failed to load Discovery track: ") + error);
            return finish();
        }
        const TrackPtr track = makeDiscoveryTrack(item, *file);
        // Goes straight to the given deck: this method neither calls startDiscovery() nor raises
        // the alert, whether or not music plays.
        weak->m_engine->loadDiscoveryTrack(track, *file, deck, [item, deck, finish](bool ok) {
            if (ok) logLine(QStringLiteral("✅ Discovery track loaded to Deck %1: ").arg(deck) + item.title);
            finish();
        });
    });
}

void DiscoveryActions::alertAnswered(const TrackPtr& track, bool cancelled) {
    // If B's alert replaced A's, a late answer for A stops here and leaves B's saved state
    // untouched.
    if (!track || track != m_alertTrack) return;
    m_alertTrack.reset();
    if (cancelled && m_engine) {
        // Example: the mode is off, A is chosen, then B before A is answered. m_beforeAlert still
        // says off, so cancelling B switches the mode off.
        setEngineState(m_beforeAlert);
        logLine(QStringLiteral("🌐 Discovery selection cancelled — discovery mode ") +
                (m_beforeAlert.mode ? QStringLiteral("stays on") : QStringLiteral("switched off again")));
    }
    m_beforeAlert = {};
}

} // namespace ryvo
