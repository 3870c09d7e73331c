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
    using Fetch = std::function<std::optional<QVector<TrackListing>>(const QVector<QUuid>& ids)>;
    // `ids`' listings in their order, the ones not kept read by `fetch` (which gives none when the
    // store cannot be read: then so does this); tracks the store no longer holds are left out.
    std::optional<QVector<TrackListing>> listings(const QVector<QUuid>& ids, const Fetch& fetch);
    // The store changed: what is kept is forgotten, and a read begun before is not kept.
    void storeChanged();
    qsizetype keptCount() const;

private:
    mutable std::mutex m_lock;
    quint64 m_storeChanges = 0;
    QHash<QUuid, TrackListing> m_kept;
};

} // namespace ryvo
