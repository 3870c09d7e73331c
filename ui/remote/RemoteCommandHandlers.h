// The main window's answers to remote commands that need the library or the window's selection:
// play a playlist, play a genre now, mix into a genre, sync the selection to a playlist a remote
// track request switched to, and report the playlists to the voice backend when it connects.
// The window owns one and hands it its lists and its selection; the handlers observe the
// notifications the engine's dispatcher posts. GUI thread; a genre command over the library's
// snapshot searches and ranks it on a worker, and the commands that come meanwhile wait for it,
// so that each command still takes effect and logs in the order the commands came.
#pragma once

#include "engine/DJEngine.h"
#include "engine/LibrarySnapshot.h"
#include "ui/remote/GenreResolution.h"

#include <QHash>
#include <QSet>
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
        // without the tracks `leftOut` names) and only a chosen track's record is fetched,
        // through `track`: reading every full record of a large library takes seconds.
        std::function<std::shared_ptr<const LibrarySnapshot>()> snapshot;
        std::function<QSet<QUuid>()> leftOut;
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
        QSet<QUuid> leftOut;                               // the snapshot's records not listed
        QVector<selection::TrackRecord> own;               // or these, made from the window's tracks
        QHash<QUuid, TrackPtr> tracks;
        QVector<const selection::TrackRecord*> records;
    };
    // Takes the snapshot, or makes the records of the window's tracks; `listSnapshot` lists the
    // snapshot's records (any thread) when the snapshot was taken.
    void readLibrary(Library& library) const;
    static void listSnapshot(Library& library);
    TrackPtr trackFor(const Library& library, const selection::TrackRecord* record) const;

    // A genre command as it came: its genre, its target tempo if it gave a sane one, the library
    // and playlists as they were, and the playing track (for a mix).
    struct GenreRequest {
        QString genre;
        std::optional<double> target;
        Library library;
        genreresolution::Playlists playlists;
        std::optional<genreresolution::Current> current;
    };
    // Play: the nearest the target, else the first of the genre asked. Mix: the best mix from the
    // playing track, or with none playing the nearest the target among the genre's (or else the
    // first).
    enum class Pick { play, mix };
    // What the search found: the lines it says (in order, before anything else the command
    // says), the library's tracks that match (none when it found nothing, said so) and the pick
    // among them (none when the playing track is the only one). They point into the request's
    // library.
    struct GenreAnswer {
        QStringList said;
        genreresolution::Matches found;
        const selection::TrackRecord* pick = nullptr;
    };
    // Any thread: reads the request's library only.
    static GenreAnswer answer(GenreRequest& request, Pick pick);
    // Takes the request as it comes, then `then` with the answer once it is worked out: at once
    // over the window's tracks, on a worker over the snapshot (the commands that come meanwhile
    // waiting for it). Nothing when the command names no genre.
    void searchGenre(const Notification& n, Pick pick, std::function<void(const GenreRequest&, const GenreAnswer&)> then);
    // Runs a command now, or after the genre search running has been answered.
    void inTurn(std::function<void()> command);
    void searchAnswered();
    // The playlist a genre matched, when it did, becomes the sidebar's and the engine's.
    void followPlaylist(const PlaylistPtr& playlist);

    DJEngine& m_engine;
    Window m_window;
    QVector<NotificationCenter::Token> m_tokens;
    // One remote load per deck: a newer command supersedes the older one's load and continuation.
    quint64 m_serial[2] = {0, 0};
    TaskHandle m_pendingMix[2];
    TaskHandle m_search;             // the genre search running, if any
    bool m_searching = false;
    QVector<std::function<void()>> m_waiting;   // commands that came during the search
};

} // namespace ryvo
