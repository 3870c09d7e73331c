#include "ui/library/SidebarGroups.h"

#include <algorithm>
#include <atomic>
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
    indexPlaylists();
    if (m_playlisted.isEmpty()) {
        m_unassigned = library;   // shared, not copied
        m_nothingPlaylisted = true;
        return;
    }
    const qsizetype words = m_words;
    m_unassigned.reserve(library.size());
    m_unassignedPlaces.reserve(library.size());
    for (qsizetype at = 0; at < library.size(); ++at) {
        const QUuid& id = library[at];
        const qsizetype row = m_rows.find(id);
        if (row < 0) {
            m_unassigned.push_back(id);
            m_unassignedPlaces.push_back(qint32(at));
            continue;
        }
        for (qsizetype w = 0; w < words; ++w)
            for (quint64 b = m_bits[size_t(row * words + w)]; b; b &= b - 1) {
                const qsizetype p = w * 64 + std::countr_zero(b);
                m_memberIds[p].push_back(id);
                m_memberPlaces[p].push_back(qint32(at));
            }
    }
    m_unassigned.squeeze();
    m_unassignedPlaces.squeeze();
}

void SidebarLibrary::indexPlaylists() {
    m_words = (m_playlists.size() + 63) / 64;
    // Every playlist's ids one after the other: an id's row of bits is its first place there.
    qsizetype total = 0;
    for (const SidebarPlaylist& p : std::as_const(m_playlists)) total += p.trackIds.size();
    m_playlisted.clear();
    m_playlisted.reserve(total);
    for (const SidebarPlaylist& p : std::as_const(m_playlists)) m_playlisted += p.trackIds;
    m_rows = IdPlaces();
    m_bits.clear();
    if (m_playlisted.isEmpty()) return;
    m_rows.index(m_playlisted.constData(), m_playlisted.size());
    m_bits.assign(size_t(m_playlisted.size() * m_words), 0);
    for (qsizetype i = 0, at = 0; i < m_playlists.size(); ++i)
        for (qsizetype k = 0; k < m_playlists[i].trackIds.size(); ++k, ++at)
            m_bits[size_t(m_rows.find(m_playlisted[at]) * m_words + i / 64)] |= quint64(1) << (i % 64);
}

namespace {

// Whether `places` rise strictly and lie in [0, size).
bool risingWithin(const QVector<qsizetype>& places, qsizetype size) {
    for (qsizetype k = 0; k < places.size(); ++k)
        if (places[k] < 0 || places[k] >= size || (k > 0 && places[k] <= places[k - 1])) return false;
    return true;
}

// A group's list after an edit of the library: its kept entries at their new places (-1 in
// `newPlace` for a removed one) merged with the tracks it gains, at their places, both rising.
// Appends the step to `steps` when the list changed.
void mergeGroup(const QVector<QUuid>& ids, const QVector<qint32>& places, const std::vector<qint32>& newPlace,
                const std::vector<qint32>& gained, const QVector<QUuid>& library, QVector<QUuid>& outIds,
                QVector<qint32>& outPlaces, QVector<SidebarLibrary::Step>& steps) {
    if (gained.empty()) {
        // Nothing joins: unless a track left, the ids stay (shared) and only their places move.
        QVector<qint32> moved(places.size());
        bool left = false;
        for (qsizetype k = 0; k < places.size() && !left; ++k) left = (moved[k] = newPlace[size_t(places[k])]) < 0;
        if (!left) {
            if (&outIds != &ids) outIds = ids;
            outPlaces = std::move(moved);
            return;
        }
    }
    QVector<QUuid> mergedIds;
    QVector<qint32> mergedPlaces;
    ListEdit edit;
    mergedIds.reserve(ids.size() + qsizetype(gained.size()));
    mergedPlaces.reserve(ids.size() + qsizetype(gained.size()));
    size_t g = 0;
    const auto gain = [&] {
        edit.inserted.push_back(mergedIds.size());
        mergedIds.push_back(library[gained[g]]);
        mergedPlaces.push_back(gained[g]);
    };
    for (qsizetype k = 0; k < ids.size(); ++k) {
        const qint32 at = newPlace[size_t(places[k])];
        if (at < 0) {
            edit.removed.push_back(k);
            continue;
        }
        for (; g < gained.size() && gained[g] < at; ++g) gain();
        mergedIds.push_back(ids[k]);
        mergedPlaces.push_back(at);
    }
    for (; g < gained.size(); ++g) gain();
    outIds = std::move(mergedIds);
    outPlaces = std::move(mergedPlaces);
    steps.push_back({std::move(edit), outIds});
}

} // namespace

bool SidebarLibrary::follow(const QVector<QUuid>& before, const QVector<QUuid>& library, const ListEdit& edit,
                            const QVector<SidebarPlaylist>& playlists) {
    // The same playlists in the same order; their names and tracks may have changed.
    if (before != m_library || playlists.size() != m_playlists.size()) return false;
    QVector<qsizetype> retracked;   // playlists whose tracks changed
    qsizetype playlisted = 0;
    for (qsizetype p = 0; p < playlists.size(); ++p) {
        if (playlists[p].id != m_playlists[p].id) return false;
        if (playlists[p].trackIds != m_playlists[p].trackIds) retracked.push_back(p);
        playlisted += playlists[p].trackIds.size();
    }
    if ((playlisted == 0) != m_nothingPlaylisted) return false;
    if (before.size() - edit.removed.size() + edit.inserted.size() != library.size() ||
        !risingWithin(edit.removed, before.size()) || !risingWithin(edit.inserted, library.size()))
        return false;
    // Each kept place before, its place after; the kept tracks must be the same ones in the same
    // order, or the edit is not of these lists.
    std::vector<qint32> newPlace(size_t(before.size()), -1);
    {
        qsizetype r = 0, n = 0, j = 0;
        for (qsizetype i = 0; i < before.size(); ++i) {
            if (r < edit.removed.size() && edit.removed[r] == i) {
                ++r;
                continue;
            }
            while (n < edit.inserted.size() && edit.inserted[n] == j) ++n, ++j;
            if (before[i] != library[j]) return false;
            newPlace[size_t(i)] = qint32(j++);
        }
    }
    m_library = library;
    // The places index the old list; copies made before keep theirs.
    m_places = std::make_shared<Places>();
    m_followedFrom = std::exchange(m_serial, nextSerial());
    m_memberSteps = QVector<QVector<Step>>(m_playlists.size());
    m_unassignedSteps.clear();
    m_librarySteps.clear();
    if (!edit.removed.isEmpty() || !edit.inserted.isEmpty()) m_librarySteps.push_back({edit, library});
    if (m_nothingPlaylisted) {
        m_unassigned = library;
        m_unassignedSteps = m_librarySteps;
        m_playlists = playlists;
        return true;
    }
    // The library's edit with the playlists as they were: each inserted track goes to the groups
    // of its playlists, or to "Unassigned".
    std::vector<std::vector<qint32>> gained(size_t(m_playlists.size()));
    std::vector<qint32> gainedUnassigned;
    for (qsizetype at : edit.inserted) {
        const qsizetype row = m_rows.find(library[at]);
        if (row < 0) {
            gainedUnassigned.push_back(qint32(at));
            continue;
        }
        for (qsizetype w = 0; w < m_words; ++w)
            for (quint64 b = m_bits[size_t(row * m_words + w)]; b; b &= b - 1)
                gained[size_t(w * 64 + std::countr_zero(b))].push_back(qint32(at));
    }
    for (qsizetype p = 0; p < m_playlists.size(); ++p)
        mergeGroup(m_memberIds[p], m_memberPlaces[p], newPlace, gained[size_t(p)], library, m_memberIds[p],
                   m_memberPlaces[p], m_memberSteps[p]);
    mergeGroup(m_unassigned, m_unassignedPlaces, newPlace, gainedUnassigned, library, m_unassigned, m_unassignedPlaces,
               m_unassignedSteps);
    const QVector<SidebarPlaylist> was = std::exchange(m_playlists, playlists);
    if (retracked.isEmpty()) return true;

    // Then the playlists whose tracks changed: their groups again from their tracks' places, and
    // the tracks that joined their first playlist or left their last one leave or join
    // "Unassigned". Their places come from one pass over the library with a table of these few
    // tracks (all of an id's places, should the library list one twice).
    const QVector<QUuid> wasPlaylisted = m_playlisted;   // keeps the ids of the old table alive
    const IdPlaces wasRows = m_rows;
    indexPlaylists();
    QVector<QUuid> looked;
    for (qsizetype p : retracked) looked << was[p].trackIds << playlists[p].trackIds;
    IdPlaces lookedRows;
    lookedRows.index(looked.constData(), looked.size());
    std::vector<std::vector<qint32>> placesOf(size_t(looked.size()));   // by an id's first place in `looked`
    for (qsizetype at = 0; at < library.size(); ++at)
        if (const qsizetype row = lookedRows.find(library[at]); row >= 0) placesOf[size_t(row)].push_back(qint32(at));
    for (qsizetype p : retracked) {
        std::vector<qint32> at;
        for (const QUuid& id : playlists[p].trackIds) {
            const std::vector<qint32>& found = placesOf[size_t(lookedRows.find(id))];
            at.insert(at.end(), found.cbegin(), found.cend());
        }
        std::sort(at.begin(), at.end());
        at.erase(std::unique(at.begin(), at.end()), at.end());
        QVector<QUuid> ids;
        ids.reserve(qsizetype(at.size()));
        for (qint32 k : at) ids.push_back(library[k]);
        // A playlist's own tracks changed: its group's edit is worked out over its members only.
        if (ids != m_memberIds[p]) m_memberSteps[p].push_back({listEdit(m_memberIds[p], ids), ids});
        m_memberIds[p] = std::move(ids);
        m_memberPlaces[p] = QVector<qint32>(at.cbegin(), at.cend());
    }
    std::vector<qint32> leaving, joining;   // places of tracks leaving or joining "Unassigned"
    for (qsizetype k = 0; k < looked.size(); ++k) {
        const std::vector<qint32>& found = placesOf[size_t(k)];
        if (found.empty()) continue;
        const bool listedBefore = wasRows.find(looked[k]) >= 0, listedNow = m_rows.find(looked[k]) >= 0;
        if (listedBefore && !listedNow) joining.insert(joining.end(), found.cbegin(), found.cend());
        else if (!listedBefore && listedNow) leaving.insert(leaving.end(), found.cbegin(), found.cend());
    }
    for (std::vector<qint32>* v : {&leaving, &joining}) {
        std::sort(v->begin(), v->end());
        v->erase(std::unique(v->begin(), v->end()), v->end());
    }
    if (!leaving.empty() || !joining.empty()) {
        QVector<QUuid> ids;
        QVector<qint32> at;
        ListEdit edit;
        const qsizetype size = m_unassigned.size() - qsizetype(leaving.size()) + qsizetype(joining.size());
        ids.reserve(size);
        at.reserve(size);
        size_t l = 0, j = 0;
        const auto join = [&] {
            edit.inserted.push_back(ids.size());
            ids.push_back(library[joining[j]]);
            at.push_back(joining[j]);
        };
        for (qsizetype k = 0; k < m_unassigned.size(); ++k) {
            const qint32 place = m_unassignedPlaces[k];
            for (; j < joining.size() && joining[j] < place; ++j) join();
            while (l < leaving.size() && leaving[l] < place) ++l;
            if (l < leaving.size() && leaving[l] == place) {
                edit.removed.push_back(k);
                continue;
            }
            ids.push_back(m_unassigned[k]);
            at.push_back(place);
        }
        for (; j < joining.size(); ++j) join();
        m_unassigned = std::move(ids);
        m_unassignedPlaces = std::move(at);
        if (!edit.removed.isEmpty() || !edit.inserted.isEmpty()) m_unassignedSteps.push_back({std::move(edit), m_unassigned});
    }
    return true;
}

quint64 SidebarLibrary::nextSerial() {
    static std::atomic<quint64> last{0};
    return ++last;
}

QVector<SidebarLibrary::Step> SidebarLibrary::stepsOf(SidebarGroup::Kind kind, const QUuid& playlistId) const {
    switch (kind) {
    case SidebarGroup::Kind::allTracks: return m_librarySteps;
    case SidebarGroup::Kind::unassigned: return m_unassignedSteps;
    case SidebarGroup::Kind::playlist: break;
    }
    for (qsizetype p = 0; p < m_playlists.size() && p < m_memberSteps.size(); ++p)
        if (m_playlists[p].id == playlistId) return m_memberSteps[p];
    return {};
}

const SidebarLibrary::Places& SidebarLibrary::placeTracks() const {
    // The table points into m_library's data, which every copy shares and none changes.
    std::call_once(m_places->once, [this] {
        m_places->listsAnIdTwice = !m_places->places.index(m_library.constData(), m_library.size());
        m_places->made.store(true, std::memory_order_release);
    });
    return *m_places;
}

bool SidebarLibrary::placesIn(const QVector<QUuid>& list, const QUuid& id, QVector<qsizetype>& out) const {
    // Asked on the GUI thread: the table is only read once made, never made here.
    if (!m_places->made.load(std::memory_order_acquire) || m_places->listsAnIdTwice) return false;
    const qsizetype at = m_places->places.find(id);
    if (list.constData() == m_library.constData() && list.size() == m_library.size()) {
        if (at >= 0) out.push_back(at);
        return true;
    }
    // A group's members are in library order, so its places rise: the track's place is found
    // among them by halves.
    const auto placedIn = [&](const QVector<qint32>& places) {
        if (at < 0) return;
        const auto it = std::lower_bound(places.cbegin(), places.cend(), qint32(at));
        if (it != places.cend() && *it == at) out.push_back(it - places.cbegin());
    };
    if (!m_nothingPlaylisted && list.constData() == m_unassigned.constData() && list.size() == m_unassigned.size()) {
        placedIn(m_unassignedPlaces);
        return true;
    }
    for (qsizetype p = 0; p < m_memberIds.size(); ++p)
        if (list.constData() == m_memberIds[p].constData() && list.size() == m_memberIds[p].size()) {
            placedIn(m_memberPlaces[p]);
            return true;
        }
    return false;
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
