// The library as the track choices read it: one compact record per track, in library order
// (ascending smartBPM), read from the store by a worker's context so that neither the GUI thread
// nor the engine ever copies the library's records.
#pragma once

#include "engine/selection/TrackSelection.h"

#include <QJsonArray>
#include <QVector>
#include <optional>
#include <memory>

namespace ryvo {

class ModelContext;

struct LibrarySnapshot {
    QVector<selection::TrackRecord> records;
    // Track.bpm of each record: with the title, the key of the track's cached profile.
    QVector<double> detectedBpm;
    // How many profiles the shared cache held when they were put into `records` (-1: not yet).
    // The cache only ever grows, so the same count later means the records are still up to date.
    int profilesApplied = -1;
    // The genres' counts and tempos as the remote bridge reports them, worked out with the read
    // (off the GUI thread); none in a snapshot with a track taken out.
    std::optional<QJsonArray> genreStatistics;

    int size() const { return int(records.size()); }
    QVector<QUuid> ids() const;

    // Reads the library through `context`, on the context's own thread.
    static std::shared_ptr<const LibrarySnapshot> read(ModelContext& context);
    // Puts into `records` the profiles cached since the snapshot was read. Any thread: the
    // profile cache has its own lock.
    static void refreshProfiles(QVector<selection::TrackRecord>& records, const QVector<double>& detectedBpm);
    // Whether `records` carry every profile cached so far.
    bool profilesCurrent() const;
    // `snapshot` itself while its records carry every cached profile, else a copy that does. Any
    // thread. A queue generation then copies the library only when a track was profiled since.
    static std::shared_ptr<const LibrarySnapshot> withCachedProfiles(std::shared_ptr<const LibrarySnapshot> snapshot);
    // The snapshot without the record of `id`.
    std::shared_ptr<const LibrarySnapshot> without(const QUuid& id) const;
};

} // namespace ryvo
