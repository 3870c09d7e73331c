// Track listings (title, artist, genre, tempo, length) kept from one store change to the next:
// the watches poll every few seconds for the same few hundred tracks, and each poll would
// otherwise read them all again. Any thread.
#pragma once

#include "library/ModelStore.h"

#include <QHash>
#include <QUuid>
#include <QVector>

#include <functional>
#include <mutex>
#include <optional>

namespace ryvo {

class TrackListingCache {
public:
    // Kept at most: the watches' lists (fifty tracks of each playlist), not a whole library that
    // a playlist report reads once per change.
    explicit TrackListingCache(qsizetype maxKept = 10'000) : m_maxKept(maxKept) {}
    using Fetch = std::function<std::optional<QVector<TrackListing>>(const QVector<QUuid>& ids)>;
    // `ids`' listings in their order, the ones not kept read by `fetch` (which gives none when the
    // store cannot be read: then so does this); tracks the store no longer holds are left out.
    // What is read is kept while the kept ones stay within `maxKept`.
    std::optional<QVector<TrackListing>> listings(const QVector<QUuid>& ids, const Fetch& fetch);
    // The store changed: what is kept is forgotten, and a read begun before is not kept.
    void storeChanged();
    qsizetype keptCount() const;

private:
    const qsizetype m_maxKept;
    mutable std::mutex m_lock;
    quint64 m_storeChanges = 0;
    QHash<QUuid, TrackListing> m_kept;
};

} // namespace ryvo
