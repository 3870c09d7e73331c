// Turning a spoken genre ("play some deep house", "mix into drum and bass") into candidate tracks
// of the library, and ranking candidates for a mix into the playing track. Pure functions over
// the main window's lists (tracks by ascending tempo, playlists by name); they log what matched.
// GUI thread.
#pragma once

#include "library/Playlist.h"
#include "library/Track.h"

#include <QString>
#include <QVector>
#include <optional>

namespace ryvo::genreresolution {

struct Result {
    QVector<TrackPtr> tracks;
    PlaylistPtr playlist;   // may be null
    QString label;          // what matched: the request, an alias, a word or a fallback genre
};

// The members of the first playlist whose name contains `key`, then every other track whose
// genre contains it (all lower-case comparisons).
Result tracksMatchingKey(const QString& key, const QVector<TrackPtr>& tracks, const QVector<PlaylistPtr>& playlists);

// The request itself, then its aliases, then its words from the last (three letters or more),
// then its fallback genre. A blank request matches nothing (it would match every track).
Result findTracksForGenre(const QString& request, const QVector<TrackPtr>& tracks, const QVector<PlaylistPtr>& playlists);

// Higher is a better mix from `current` into `candidate` for the requested genre and target.
double scoreTransitionCandidate(const Track& candidate, std::optional<double> targetBPM, const Track& current,
                                const QString& requestedGenre);

} // namespace ryvo::genreresolution
