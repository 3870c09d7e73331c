#include "ui/library/SidebarGroups.h"

#include <algorithm>
#include <bit>
#include <vector>

namespace ryvo {

bool searchMatches(const QString& field, const QString& searchText) {
    return field.contains(searchText, Qt::CaseInsensitive);
}

namespace {

// The groups by one pass over the library per group: for a library that lists an id twice, where
// a track's place is not one number.
QVector<SidebarGroup> scanGroups(const QVector<QUuid>& library, const QVector<SidebarPlaylist>& playlists,
                                 const SidebarQuery& query) {
    const bool searching = !query.searchText.isEmpty();
    const QSet<QUuid> matching(query.matching.cbegin(), query.matching.cend());
    const auto narrowed = [&](const QVector<QUuid>& ids) {
        if (!searching) return ids;
        QVector<QUuid> out;
        for (const QUuid& id : ids)
            if (matching.contains(id)) out.push_back(id);
        return out;
    };
    QVector<SidebarGroup> groups;
    SidebarGroup all;
    all.kind = SidebarGroup::Kind::allTracks;
    all.name = QStringLiteral("All Tracks");
    all.icon = QStringLiteral("music.note.list");
    all.ids = narrowed(library);
    all.isExpanded = !query.browsedPlaylist && searching;
    groups.push_back(std::move(all));
    QSet<QUuid> assigned;
    for (const SidebarPlaylist& p : playlists) {
        const QSet<QUuid> members(p.trackIds.cbegin(), p.trackIds.cend());
        assigned.unite(members);
        QVector<QUuid> inPlaylist;
        for (const QUuid& id : library)
            if (members.contains(id)) inPlaylist.push_back(id);
        SidebarGroup g;
        g.kind = SidebarGroup::Kind::playlist;
        g.playlistId = p.id;
        g.name = p.name;
        g.icon = QStringLiteral("music.note.list");
        g.ids = narrowed(inPlaylist);
        if (searching && g.ids.isEmpty() && !searchMatches(p.name, query.searchText)) continue;
        g.isExpanded = (query.browsedPlaylist && *query.browsedPlaylist == p.id) || (searching && !g.ids.isEmpty());
        groups.push_back(std::move(g));
    }
    SidebarGroup unassigned;
    unassigned.kind = SidebarGroup::Kind::unassigned;
    unassigned.name = QStringLiteral("Unassigned");
    unassigned.icon = QStringLiteral("tray");
    for (const QUuid& id : library)
        if (!assigned.contains(id)) unassigned.ids.push_back(id);
    unassigned.ids = narrowed(unassigned.ids);
    unassigned.isExpanded = searching && !unassigned.ids.isEmpty();
    if (!unassigned.ids.isEmpty()) groups.push_back(std::move(unassigned));
    return groups;
}

} // namespace

SidebarLibrary::SidebarLibrary(const QVector<QUuid>& library, const QVector<SidebarPlaylist>& playlists)
    : m_library(library), m_playlists(playlists) {
    // The library changes with every import and analysis while the groups are only listed: their
    // tracks come from one pass over the library, each track's playlists as bits found with one
    // lookup. The places a search needs wait for the first search.
    const qsizetype words = (playlists.size() + 63) / 64;
    QHash<QUuid, qsizetype> slotOf;   // a playlisted track's row of bits
    std::vector<quint64> bits;
    for (qsizetype i = 0; i < playlists.size(); ++i) {
        for (const QUuid& id : playlists[i].trackIds) {
            auto slot = slotOf.constFind(id);
            if (slot == slotOf.constEnd()) {
                slot = slotOf.insert(id, qsizetype(bits.size()) / words);
                bits.resize(bits.size() + size_t(words), 0);
            }
            bits[size_t(*slot * words + i / 64)] |= quint64(1) << (i % 64);
        }
    }
    m_memberIds.resize(playlists.size());
    if (slotOf.isEmpty()) {
        m_unassigned = library;   // shared, not copied
        return;
    }
    for (const QUuid& id : library) {
        const auto slot = slotOf.constFind(id);
        if (slot == slotOf.constEnd()) {
            m_unassigned.push_back(id);
            continue;
        }
        for (qsizetype w = 0; w < words; ++w)
            for (quint64 b = bits[size_t(*slot * words + w)]; b; b &= b - 1) m_memberIds[w * 64 + std::countr_zero(b)].push_back(id);
    }
}

void SidebarLibrary::placeTracks() const {
    if (m_placed) return;
    m_placed = true;
    // At most half full, so a probe ends after a slot or two.
    size_t size = 16;
    while (size < size_t(m_library.size()) * 2) size *= 2;
    m_slots.assign(size, 0);
    m_slotMask = size - 1;
    for (qsizetype i = 0; i < m_library.size(); ++i) {
        size_t at = qHash(m_library[i]) & m_slotMask;
        for (; m_slots[at] != 0; at = (at + 1) & m_slotMask) {
            if (m_library[m_slots[at] - 1] == m_library[i]) {
                m_listsAnIdTwice = true;
                m_slots.clear();
                return;
            }
        }
        m_slots[at] = qint32(i + 1);
    }
    m_memberPlaces.reserve(m_memberIds.size());
    for (const QVector<QUuid>& ids : m_memberIds) {
        QVector<qsizetype> places;
        places.reserve(ids.size());
        for (const QUuid& id : ids) places.push_back(placeOf(id));
        m_memberPlaces.push_back(std::move(places));
    }
}

qsizetype SidebarLibrary::placeOf(const QUuid& id) const {
    if (m_slots.empty()) return -1;
    for (size_t at = qHash(id) & m_slotMask; m_slots[at] != 0; at = (at + 1) & m_slotMask)
        if (m_library[m_slots[at] - 1] == id) return m_slots[at] - 1;
    return -1;
}

QVector<SidebarGroup> SidebarLibrary::groups(const SidebarQuery& query) const {
    const bool searching = !query.searchText.isEmpty();
    if (searching) placeTracks();
    if (m_listsAnIdTwice) return scanGroups(m_library, m_playlists, query);
    // The library's places the search matched, each once, and whether each place matched.
    std::vector<bool> hit;
    QVector<QUuid> matchedInOrder;
    if (searching) {
        hit.assign(size_t(m_library.size()), false);
        QVector<qsizetype> places;
        places.reserve(query.matching.size());
        for (const QUuid& id : query.matching) {
            const qsizetype at = placeOf(id);
            if (at < 0 || hit[size_t(at)]) continue;
            hit[size_t(at)] = true;
            places.push_back(at);
        }
        // The store answers in the library's own order, so this is usually sorted already.
        if (!std::is_sorted(places.cbegin(), places.cend())) std::sort(places.begin(), places.end());
        matchedInOrder.reserve(places.size());
        for (qsizetype at : places) matchedInOrder.push_back(m_library[at]);
    }

    QVector<SidebarGroup> groups;
    groups.reserve(m_playlists.size() + 2);

    SidebarGroup all;
    all.kind = SidebarGroup::Kind::allTracks;
    all.name = QStringLiteral("All Tracks");
    all.icon = QStringLiteral("music.note.list");
    all.ids = searching ? matchedInOrder : m_library;
    all.isExpanded = !query.browsedPlaylist && searching;
    groups.push_back(std::move(all));

    for (qsizetype i = 0; i < m_playlists.size(); ++i) {
        const SidebarPlaylist& p = m_playlists[i];
        SidebarGroup g;
        g.kind = SidebarGroup::Kind::playlist;
        g.playlistId = p.id;
        g.name = p.name;
        g.icon = QStringLiteral("music.note.list");
        if (!searching) {
            g.ids = m_memberIds[i];
        } else {
            // Narrowing keeps the order of the list it narrows.
            for (qsizetype at : m_memberPlaces[i])
                if (hit[size_t(at)]) g.ids.push_back(m_library[at]);
            if (g.ids.isEmpty() && !searchMatches(p.name, query.searchText)) continue;
        }
        g.isExpanded = (query.browsedPlaylist && *query.browsedPlaylist == p.id) || (searching && !g.ids.isEmpty());
        groups.push_back(std::move(g));
    }

    SidebarGroup unassigned;
    unassigned.kind = SidebarGroup::Kind::unassigned;
    unassigned.name = QStringLiteral("Unassigned");
    unassigned.icon = QStringLiteral("tray");
    if (!searching) {
        unassigned.ids = m_unassigned;
    } else {
        // The unassigned tracks are in library order, so their matches are too.
        for (const QUuid& id : m_unassigned)
            if (const qsizetype at = placeOf(id); at >= 0 && hit[size_t(at)]) unassigned.ids.push_back(id);
        unassigned.isExpanded = !unassigned.ids.isEmpty();
    }
    if (!unassigned.ids.isEmpty()) groups.push_back(std::move(unassigned));
    return groups;
}

QVector<SidebarGroup> buildSidebarGroups(const QVector<QUuid>& library, const QVector<SidebarPlaylist>& playlists,
                                         const SidebarQuery& query) {
    return SidebarLibrary(library, playlists).groups(query);
}

} // namespace ryvo

#include <cmath>

namespace ryvo {

QString rowTempoText(double smartBPM) {
    // Beyond 2^63 a truncation has no whole number to give.
    if (!std::isfinite(smartBPM) || std::fabs(smartBPM) >= 9.2e18) return QStringLiteral("—");
    // A negative tempo is no tempo. Rounded, not cut: a measured 99.99 BPM is the 100 BPM the
    // track has.
    const qint64 whole = qint64(std::llround(smartBPM));
    return whole < 0 ? QStringLiteral("—") : QString::number(whole) + QStringLiteral(" BPM");
}

QString rowMeterText(const std::optional<QString>& timeSignature) {
    return timeSignature ? *timeSignature : QStringLiteral("4/4");
}

} // namespace ryvo
