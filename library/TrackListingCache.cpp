#include "library/TrackListingCache.h"

namespace ryvo {

std::optional<QVector<TrackListing>> TrackListingCache::listings(const QVector<QUuid>& ids, const Fetch& fetch) {
    QHash<QUuid, TrackListing> found;
    QVector<QUuid> missing;
    quint64 changes = 0;
    {
        const std::lock_guard hold(m_lock);
        changes = m_storeChanges;
        for (const QUuid& id : ids) {
            if (const auto it = m_kept.constFind(id); it != m_kept.constEnd()) found.insert(id, *it);
            else missing.push_back(id);
        }
    }
    if (!missing.isEmpty()) {
        // Read without the lock: another thread's poll need not wait for this one's store.
        std::optional<QVector<TrackListing>> read = fetch(missing);
        if (!read) return std::nullopt;
        const std::lock_guard hold(m_lock);
        // What was read before the store changed again is this answer's, not the next one's.
        const bool keep = m_storeChanges == changes && m_kept.size() + read->size() <= m_maxKept;
        for (TrackListing& t : *read) {
            if (keep) m_kept.insert(t.id, t);
            found.insert(t.id, std::move(t));
        }
    }
    QVector<TrackListing> out;
    out.reserve(ids.size());
    for (const QUuid& id : ids)
        if (const auto it = found.constFind(id); it != found.constEnd()) out.push_back(*it);
    return out;
}

void TrackListingCache::storeChanged() {
    const std::lock_guard hold(m_lock);
    ++m_storeChanges;
    m_kept.clear();
}

qsizetype TrackListingCache::keptCount() const {
    const std::lock_guard hold(m_lock);
    return m_kept.size();
}

} // namespace ryvo
