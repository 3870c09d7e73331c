// Creates, renames, deletes and fills playlists. Each operation changes the record in the given
// model context, saves at once and logs one line. GUI thread only.
#pragma once

#include "library/Playlist.h"
#include "library/Track.h"

#include <QObject>
#include <QUrl>
#include <vector>

namespace ryvo {

class ModelContext;

class PlaylistManager : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool showPlaylistEditor READ showPlaylistEditor WRITE setShowPlaylistEditor NOTIFY showPlaylistEditorChanged)
public:
    explicit PlaylistManager(QObject* parent = nullptr) : QObject(parent) {}

    // The context every operation works in (the store's main context).
    void setModelContext(ModelContext* context) { m_modelContext = context; }
    ModelContext* modelContext() const { return m_modelContext; }

    const PlaylistPtr& selectedPlaylist() const { return m_selectedPlaylist; }
    void setSelectedPlaylist(PlaylistPtr p) { m_selectedPlaylist = std::move(p); Q_EMIT selectedPlaylistChanged(); }
    bool showPlaylistEditor() const { return m_showPlaylistEditor; }
    void setShowPlaylistEditor(bool v) { m_showPlaylistEditor = v; Q_EMIT showPlaylistEditorChanged(); }

    PlaylistPtr createPlaylist(const QString& name);
    void deletePlaylist(const PlaylistPtr& playlist);
    void renamePlaylist(const PlaylistPtr& playlist, const QString& newName);
    void addTrack(const TrackPtr& track, const PlaylistPtr& playlist);
    void addTracks(const std::vector<TrackPtr>& tracks, const PlaylistPtr& playlist);
    void removeTrack(const TrackPtr& track, const PlaylistPtr& playlist);
    PlaylistPtr createPlaylistFromFolder(const QUrl& folder, const std::vector<TrackPtr>& tracks);

Q_SIGNALS:
    void selectedPlaylistChanged();
    void showPlaylistEditorChanged();

private:
    // Saves; on failure logs `failure` with the error (the context rolls the change back).
    bool save(const QString& failure);

    PlaylistPtr m_selectedPlaylist;
    bool m_showPlaylistEditor = false;
    ModelContext* m_modelContext = nullptr;
};

} // namespace ryvo
