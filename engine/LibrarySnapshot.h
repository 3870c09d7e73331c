// The library as the track choices read it: one compact record per track, in library order
// (ascending smartBPM), read from the store by a worker's context so that neither the GUI thread
// nor the engine ever copies the library's records.
#pragma once

#include "engine/selection/TrackSelection.h"

#include <QHash>
#include <QJsonArray>
#include <QVector>
#include <optional>
#include <memory>
#include <mutex>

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
    // The snapshot without the record(s) of `id`; the places made for this one are carried over.
    std::shared_ptr<const LibrarySnapshot> without(const QUuid& id) const;

    // What the queue's chains read of every record (ids, tempi, keys), made the first time one
    // asks and kept while the snapshot lives: each generation over the same library reads it
    // instead of making its own. A changed library is a new snapshot with a scratch of its own.
    // Any thread; ask once the records are filled.
    std::shared_ptr<const selection::ChainScratch> chainScratch() const;
    // Each record's place in `records` by its id, made the first time one asks (a read makes it
    // off the GUI thread) and kept while the snapshot lives: the watches' status then costs the
    // playlists' tracks, not a pass over the library. Any thread; ask once the records are filled.
    using Places = QHash<QUuid, qsizetype>;
    std::shared_ptr<const Places> places() const;

private:
    struct ScratchSlot {
        std::mutex lock;
        std::shared_ptr<const selection::ChainScratch> scratch;
        std::shared_ptr<const Places> places;
        // The records' count the places were made for: a repeated id makes the index smaller.
        qsizetype placesOf = -1;
    };
    // A copy starts a slot of its own (its records may still be changed); the copy that only
    // brings profiles up to date shares the original's, the ids, places, tempi and keys being the
    // same.
    struct ScratchHolder {
        std::shared_ptr<ScratchSlot> slot = std::make_shared<ScratchSlot>();
        ScratchHolder() = default;
        ScratchHolder(const ScratchHolder&) {}
        ScratchHolder& operator=(const ScratchHolder&) {
            slot = std::make_shared<ScratchSlot>();
            return *this;
        }
    };
    ScratchHolder m_scratch;
};

} // namespace ryvo
