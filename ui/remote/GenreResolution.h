// Turning a spoken genre ("play some deep house", "mix into drum and bass") into candidate tracks
// of the library, and ranking candidates for a mix into the playing track. Pure functions over
// the main window's lists (tracks by ascending tempo, playlists by name); they log what matched.
// The work is done over the library's compact records (title, genre, tempo, key), so that a
// command over a large library reads no track's full record until it has chosen one. The
// functions over records and playlists' copies run on any thread (a large library's search runs
// on a worker, which hands its log lines back to say in order); the ones over tracks and playlist
// objects on the GUI thread.
#pragma once

#include "engine/selection/TrackSelection.h"
#include "library/Playlist.h"
#include "library/Track.h"

#include <QHash>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QVector>
#include <functional>
#include <optional>

namespace ryvo::genreresolution {

// The library in its order; the pointers are into records the caller keeps.
using Records = QVector<const selection::TrackRecord*>;

struct Matches {
    Records tracks;
    PlaylistPtr playlist;   // may be null
    QString label;          // what matched: the request, an alias, a word or a fallback genre
};

// The compact record of a track, as the library's snapshot holds it.
selection::TrackRecord record(const Track& track);

// A playlist as the search reads it: its name and tracks copied on the GUI thread, so that the
// search may run elsewhere while the playlist changes.
struct PlaylistEntry {
    PlaylistPtr playlist;
    QString name;
    QVector<QUuid> trackIds;
};
using Playlists = QVector<PlaylistEntry>;
Playlists playlistsOf(const QVector<PlaylistPtr>& playlists);

// Where the search's lines go: appended here in order when given, otherwise logged at once.
using Said = QStringList*;

struct Result {
    QVector<TrackPtr> tracks;
    PlaylistPtr playlist;   // may be null
    QString label;          // what matched: the request, an alias, a word or a fallback genre
};

// The members of the first playlist whose name contains `key`, then every other track whose
// genre contains it (all lower-case comparisons).
Matches tracksMatchingKey(const QString& key, const Records& tracks, const Playlists& playlists);
Result tracksMatchingKey(const QString& key, const QVector<TrackPtr>& tracks, const QVector<PlaylistPtr>& playlists);

// The request itself, then its aliases, then its words from the last (three letters or more),
// then its fallback genre. A blank request matches nothing (it would match every track).
Matches findTracksForGenre(const QString& request, const Records& tracks, const Playlists& playlists, Said said = nullptr);
Result findTracksForGenre(const QString& request, const QVector<TrackPtr>& tracks, const QVector<PlaylistPtr>& playlists);

// Whether a genre passes a test, worked out once per genre. A snapshot's tracks share one text per
// genre, so most questions are answered from the text's data without hashing or comparing it; the
// texts asked about must outlive the test (the records of one command do).
class GenreTest {
public:
    explicit GenreTest(std::function<bool(const QString&)> test) : m_test(std::move(test)) {}
    bool operator()(const QString& genre);

private:
    std::function<bool(const QString&)> m_test;
    QHash<std::pair<const QChar*, qsizetype>, bool> m_byData;
    QHash<QString, bool> m_byText;
};
// The test "the lower-cased genre contains `key`" (key already lower-cased).
GenreTest genreContains(const QString& key);

// The playing track as the ranking reads it, taken on the GUI thread once per command.
struct Current {
    QUuid id;
    double bpm = 0;
    QString key;
    QSet<QString> compatibleKeys;
};
Current currentOf(const Track& track);

// Higher is a better mix from `current` into `candidate` for the requested genre and target.
double scoreTransitionCandidate(const Track& candidate, std::optional<double> targetBPM, const Track& current,
                                const QString& requestedGenre);
// The same over a record, with the genre's test already made (candidate.genre lower-cased
// contains the request).
double scoreTransitionCandidate(const selection::TrackRecord& candidate, std::optional<double> targetBPM, const Current& current,
                                bool genreMatches);

} // namespace ryvo::genreresolution
