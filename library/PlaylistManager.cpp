/*
 * Edits playlists through a model context, which setModelContext must supply first. Track edits
 * copy the playlist's id list, change the copy, set it back whole with a new modified date and
 * then save. Calls that would change nothing return before the date and the store are touched.
 */
#include "library/PlaylistManager.h"

#include "library/ModelStore.h"
#include "platform/Clock.h"
#include "platform/Log.h"

#include <QFileInfo>

namespace ryvo {

// Dereferences m_modelContext unchecked, so each caller tests it first. The result decides whether
// the caller logs success.
bool PlaylistManager::save(const QString& failure) {
    QString error;
    if (m_modelContext->save(&error)) return true;
    logLine(failure + error);
    return false;
}

PlaylistPtr PlaylistManager::createPlaylist(const QString& name) {
    if (!m_modelContext) {
        logLine(QStringLiteral("⚠️ No model context available"));
        return nullptr;
    }
    auto playlist = Playlist::make(name);
    m_modelContext->insert(playlist);
    if (!save(QStringLiteral("❌ Failed to create playlist: "))) return nullptr;
    logLine(QStringLiteral("✅ Created playlist: ") + name);
    return playlist;
}

void PlaylistManager::deletePlaylist(const PlaylistPtr& playlist) {
    if (!m_modelContext || !playlist) return;
    // Read before the removal, because the log line needs the name once the record has left the
    // context.
    const QString name = playlist->name();
    m_modelContext->remove(playlist);
    if (save(QStringLiteral("❌ Failed to delete playlist: "))) logLine(QStringLiteral("🗑️ Deleted playlist: ") + name);
}

void PlaylistManager::renamePlaylist(const PlaylistPtr& playlist, const QString& newName) {
    if (!m_modelContext || !playlist) return;
    playlist->setName(newName);
    playlist->setModifiedDate(Clock::shared().currentDateTime());
    if (save(QStringLiteral("❌ Failed to rename playlist: "))) logLine(QStringLiteral("✏️ Renamed playlist to: ") + newName);
}

void PlaylistManager::addTrack(const TrackPtr& track, const PlaylistPtr& playlist) {
    if (!m_modelContext || !track || !playlist) return;
    // A playlist holds a track once; adding it again keeps the old modified date.
    if (playlist->trackIDs().contains(track->id())) return;
    auto ids = playlist->trackIDs();
    ids.append(track->id());
    playlist->setTrackIDs(ids);
    playlist->setModifiedDate(Clock::shared().currentDateTime());
    if (save(QStringLiteral("❌ Failed to add track to playlist: ")))
        logLine(QStringLiteral("➕ Added '%1' to playlist '%2'").arg(track->title(), playlist->name()));
}

void PlaylistManager::addTracks(const std::vector<TrackPtr>& tracks, const PlaylistPtr& playlist) {
    if (!m_modelContext || !playlist || tracks.empty()) return;
    auto ids = playlist->trackIDs();
    int added = 0;
    for (const auto& t : tracks) {
        // Testing against the growing list also drops repeats within the input: with A stored, the
        // input A, B, null, B appends B once and added is 1.
        if (!t || ids.contains(t->id())) continue;
        ids.append(t->id());
        ++added;
    }
    if (added == 0) return;
    playlist->setTrackIDs(ids);
    playlist->setModifiedDate(Clock::shared().currentDateTime());
    if (save(QStringLiteral("❌ Failed to add tracks to playlist: ")))
        logLine(QStringLiteral("➕ Added %1 tracks to playlist '%2'").arg(added).arg(playlist->name()));
}

void PlaylistManager::removeTrack(const TrackPtr& track, const PlaylistPtr& playlist) {
    if (!m_modelContext || !track || !playlist) return;
    auto ids = playlist->trackIDs();
    // indexOf gives -1 for a track that is not in the list, and the playlist then stays untouched.
    const qsizetype at = ids.indexOf(track->id());
    if (at < 0) return;
    ids.removeAt(at);
    playlist->setTrackIDs(ids);
    playlist->setModifiedDate(Clock::shared().currentDateTime());
    if (save(QStringLiteral("❌ Failed to remove track from playlist: ")))
        logLine(QStringLiteral("➖ Removed '%1' from playlist '%2'").arg(track->title(), playlist->name()));
}

PlaylistPtr PlaylistManager::createPlaylistFromFolder(const QUrl& folder, const std::vector<TrackPtr>& tracks) {
    // The last path component becomes the name: /music/House gives House.
    const QString name = QFileInfo(folder.toLocalFile()).fileName();
    auto playlist = createPlaylist(name);
    if (!playlist) return nullptr;
    // The playlist is already saved by now, and the tracks follow in a second save. With no tracks
    // it stays as an empty playlist.
    addTracks(tracks, playlist);
    logLine(QStringLiteral("📁 Created playlist '%1' from folder with %2 tracks").arg(name).arg(tracks.size()));
    return playlist;
}

} // namespace ryvo
