#include "ui/library/SidebarGroups.h"

#include <algorithm>
#include <bit>
#include <cstring>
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

namespace {

// A hash of an id's 128 bits, mixed so that ids differing in any byte spread over the table.
inline size_t idHash(const QUuid& id) {
    quint64 a, b;
    std::memcpy(&a, &id, 8);
    std::memcpy(&b, reinterpret_cast<const char*>(&id) + 8, 8);
    quint64 x = a ^ (b >> 7 | b << 57) ^ (b * 0x9E3779B97F4A7C15ull);
    x ^= x >> 33;
    x *= 0xFF51AFD7ED558CCDull;
    x ^= x >> 33;
    x *= 0xC4CEB9FE1A85EC53ull;
    x ^= x >> 33;
    return size_t(x);
}

} // namespace

bool IdPlaces::index(const QUuid* ids, qsizetype count) {
    m_ids = ids;
    // At most half full, so a probe ends after a slot or two.
    size_t size = 16;
    while (size < size_t(count) * 2) size *= 2;
    m_slots.assign(size, 0);
    m_mask = size - 1;
    bool once = true;
    for (qsizetype i = 0; i < count; ++i) {
        size_t at = idHash(ids[i]) & m_mask;
        bool seen = false;
        for (; m_slots[at] != 0; at = (at + 1) & m_mask) {
            if (ids[m_slots[at] - 1] == ids[i]) {
                seen = true;
                break;
            }
        }
        if (seen) once = false;
        else m_slots[at] = qint32(i + 1);
    }
    return once;
}

qsizetype IdPlaces::find(const QUuid& id) const {
    if (m_slots.empty()) return -1;
    for (size_t at = idHash(id) & m_mask; m_slots[at] != 0; at = (at + 1) & m_mask)
        if (m_ids[m_slots[at] - 1] == id) return m_slots[at] - 1;
    return -1;
}

SidebarLibrary::SidebarLibrary(const QVector<QUuid>& library, const QVector<SidebarPlaylist>& playlists)
    : m_library(library), m_playlists(playlists) {
    // The library changes with every import and analysis while the groups are only listed: their
    // tracks come from one pass over the library, each track's playlists as bits found with one
    // probe of a table of the playlisted tracks. The library's own table waits for a search.
    m_memberIds.resize(playlists.size());
    m_memberPlaces.resize(playlists.size());
    const qsizetype words = (playlists.size() + 63) / 64;
    // Every playlist's ids one after the other: an id's row of bits is its first place there.
    QVector<QUuid> playlisted;
    qsizetype total = 0;
    for (const SidebarPlaylist& p : playlists) total += p.trackIds.size();
    playlisted.reserve(total);
    for (const SidebarPlaylist& p : playlists) playlisted += p.trackIds;
    if (playlisted.isEmpty()) {
        m_unassigned = library;   // shared, not copied
        m_nothingPlaylisted = true;
        return;
    }
    IdPlaces rows;
    rows.index(playlisted.constData(), playlisted.size());
    std::vector<quint64> bits(size_t(playlisted.size() * words), 0);
    for (qsizetype i = 0, at = 0; i < playlists.size(); ++i)
        for (qsizetype k = 0; k < playlists[i].trackIds.size(); ++k, ++at)
            bits[size_t(rows.find(playlisted[at]) * words + i / 64)] |= quint64(1) << (i % 64);
    m_unassigned.reserve(library.size());
    m_unassignedPlaces.reserve(library.size());
    for (qsizetype at = 0; at < library.size(); ++at) {
        const QUuid& id = library[at];
        const qsizetype row = rows.find(id);
        if (row < 0) {
            m_unassigned.push_back(id);
            m_unassignedPlaces.push_back(qint32(at));
            continue;
        }
        for (qsizetype w = 0; w < words; ++w)
            for (quint64 b = bits[size_t(row * words + w)]; b; b &= b - 1) {
                const qsizetype p = w * 64 + std::countr_zero(b);
                m_memberIds[p].push_back(id);
                m_memberPlaces[p].push_back(qint32(at));
            }
    }
    m_unassigned.squeeze();
    m_unassignedPlaces.squeeze();
}

const SidebarLibrary::Places& SidebarLibrary::placeTracks() const {
    // The table points into m_library's data, which every copy shares and none changes.
    std::call_once(m_places->once, [this] {
        m_places->listsAnIdTwice = !m_places->places.index(m_library.constData(), m_library.size());
    });
    return *m_places;
}

QVector<SidebarGroup> SidebarLibrary::groups(const SidebarQuery& query) const {
    const bool searching = !query.searchText.isEmpty();
    // Without a search every list is one worked out when the library was made.
    const Places* placed = searching ? &placeTracks() : nullptr;
    if (placed && placed->listsAnIdTwice) return scanGroups(m_library, m_playlists, query);
    // The library's places the search matched, each once, and whether each place matched.
    std::vector<bool> hit;
    QVector<QUuid> matchedInOrder;
    if (searching) {
        hit.assign(size_t(m_library.size()), false);
        QVector<qsizetype> places;
        places.reserve(query.matching.size());
        for (const QUuid& id : query.matching) {
            const qsizetype at = placed->places.find(id);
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
            for (qint32 at : m_memberPlaces[i])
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
        if (m_nothingPlaylisted)
            unassigned.ids = matchedInOrder;
        else
            for (qint32 at : m_unassignedPlaces)
                if (hit[size_t(at)]) unassigned.ids.push_back(m_library[at]);
        unassigned.isExpanded = !unassigned.ids.isEmpty();
    }
    if (!unassigned.ids.isEmpty()) groups.push_back(std::move(unassigned));
    return groups;
}

ListEdit listEdit(const QVector<QUuid>& before, const QVector<QUuid>& after) {
    ListEdit edit;
    // Most changes leave long runs alike at both ends.
    qsizetype head = 0;
    const qsizetype shorter = std::min(before.size(), after.size());
    while (head < shorter && before[head] == after[head]) ++head;
    qsizetype tail = 0;
    while (tail < shorter - head && before[before.size() - 1 - tail] == after[after.size() - 1 - tail]) ++tail;
    const qsizetype nb = before.size() - head - tail, na = after.size() - head - tail;
    if (nb == 0 || na == 0) {
        for (qsizetype i = 0; i < nb; ++i) edit.removed.push_back(head + i);
        for (qsizetype j = 0; j < na; ++j) edit.inserted.push_back(head + j);
        return edit;
    }
    // Between them: each id before, its place after; the ids kept are the longest run of places
    // that rises (patience sorting), so one track moving far costs one removal and one insertion.
    IdPlaces placesAfter;
    placesAfter.index(after.constData() + head, na);
    std::vector<qsizetype> placeAfter(static_cast<size_t>(nb));
    for (qsizetype i = 0; i < nb; ++i) placeAfter[size_t(i)] = placesAfter.find(before[head + i]);
    std::vector<qsizetype> pileTop;           // per pile length, the index (before) ending it
    std::vector<qsizetype> previous(static_cast<size_t>(nb), -1);
    for (qsizetype i = 0; i < nb; ++i) {
        const qsizetype j = placeAfter[size_t(i)];
        if (j < 0) continue;
        const auto pile = std::lower_bound(pileTop.begin(), pileTop.end(), j,
                                           [&](qsizetype top, qsizetype place) { return placeAfter[size_t(top)] < place; });
        if (pile != pileTop.begin()) previous[size_t(i)] = *(pile - 1);
        if (pile == pileTop.end()) pileTop.push_back(i);
        else *pile = i;
    }
    std::vector<bool> keptBefore(static_cast<size_t>(nb), false), keptAfter(static_cast<size_t>(na), false);
    for (qsizetype i = pileTop.empty() ? -1 : pileTop.back(); i >= 0; i = previous[size_t(i)]) {
        keptBefore[size_t(i)] = true;
        keptAfter[size_t(placeAfter[size_t(i)])] = true;
    }
    for (qsizetype i = 0; i < nb; ++i)
        if (!keptBefore[size_t(i)]) edit.removed.push_back(head + i);
    for (qsizetype j = 0; j < na; ++j)
        if (!keptAfter[size_t(j)]) edit.inserted.push_back(head + j);
    return edit;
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
