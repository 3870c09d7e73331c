// The main window's answers to remote commands that need the library or the window's selection:
// play a playlist, play a genre now, mix into a genre, sync the selection to a playlist a remote
// track request switched to, and report the playlists to the voice backend when it connects.
// The window owns one and hands it its lists and its selection; the handlers observe the
// notifications the engine's dispatcher posts. GUI thread.
#pragma once

#include "engine/DJEngine.h"
#include "engine/LibrarySnapshot.h"
#include "ui/remote/GenreResolution.h"

#include <QHash>
#include <QObject>
#include <functional>

namespace ryvo {

class RemoteCommandHandlers : public QObject {
public:
    struct Window {
        std::function<QVector<TrackPtr>()> tracks;                // ascending tempo
        std::function<const QVector<PlaylistPtr>&()> playlists;   // ascending name
        std::function<void(const PlaylistPtr&)> selectPlaylist;   // the sidebar's selection
        std::function<void(MixingMode)> setMixingMode;            // the view's copy of the mode
        // When given, the library is read from its compact snapshot (in the order of `tracks`,
        // without the tracks `isLeftOut` names) and only a chosen track's record is fetched,
        // through `track`: reading every full record of a large library takes seconds.
        std::function<std::shared_ptr<const LibrarySnapshot>()> snapshot;
        std::function<bool(const QUuid&)> isLeftOut;
        std::function<TrackPtr(const QUuid&)> track;
    };

    RemoteCommandHandlers(DJEngine& engine, Window window, QObject* parent = nullptr);
    ~RemoteCommandHandlers() override;

    // The window's playlist list changed: the backend's copy follows.
    void reportPlaylistsOnChange(const QVector<PlaylistPtr>& playlists);

    void handleBridgeConnected(const Notification& n);
    void handlePlaylistContextChanged(const Notification& n);
    void handleBridgePlayPlaylist(const Notification& n);
    void handleBridgePlayGenre(const Notification& n);
    void handleBridgeGenreTransition(const Notification& n);

private:
    // Loads the track as the user's choice and, once it has really loaded, starts playback.
    void playSelected(const TrackPtr& track, bool onlyIfStopped, std::function<void()> played);
    // Loads the track onto `deck` cued at its cue-in and, once loaded, mixes into it.
    void mixInto(const TrackPtr& track, int deck);
    void selectForRemote(const PlaylistPtr& playlist);

    // The library's records in its order, and the way from a record to its track.
    struct Library {
        std::shared_ptr<const LibrarySnapshot> snapshot;   // keeps `records` alive
        QVector<selection::TrackRecord> own;               // or these, made from the window's tracks
        QHash<QUuid, TrackPtr> tracks;
        QVector<const selection::TrackRecord*> records;
    };
    void readLibrary(Library& library) const;
    TrackPtr trackFor(const Library& library, const selection::TrackRecord* record) const;

    // A genre command's genre, its target tempo if it gave a sane one, and the library's tracks
    // that match; nothing when it names no genre or nothing matches (said in the log). The
    // matches point into `library`.
    struct GenreRequest {
        QString genre;
        std::optional<double> target;
        genreresolution::Matches found;
    };
    std::optional<GenreRequest> findGenre(const Notification& n, Library& library) const;
    // The playlist a genre matched, when it did, becomes the sidebar's and the engine's.
    void followPlaylist(const PlaylistPtr& playlist);

    DJEngine& m_engine;
    Window m_window;
    QVector<NotificationCenter::Token> m_tokens;
    // One remote load per deck: a newer command supersedes the older one's load and continuation.
    quint64 m_serial[2] = {0, 0};
    TaskHandle m_pendingMix[2];
};

} // namespace ryvo
