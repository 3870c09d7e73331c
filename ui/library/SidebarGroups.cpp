#include "ui/library/SidebarGroups.h"

#include <algorithm>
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
    if (!unassigned.ids.isEmpty()) groups.push_back(std::move(unassigned));
    return groups;
}

} // namespace

SidebarLibrary::SidebarLibrary(const QVector<QUuid>& library, const QVector<SidebarPlaylist>& playlists)
    : m_library(library), m_playlists(playlists) {
    m_position.reserve(library.size());
    for (qsizetype i = 0; i < library.size(); ++i) {
        const qsizetype before = m_position.size();
        m_position.insert(library[i], i);
        if (m_position.size() == before) {
            m_listsAnIdTwice = true;
            m_position.clear();
            return;
        }
    }
    std::vector<bool> assigned(size_t(library.size()), false);
    m_memberPlaces.reserve(playlists.size());
    m_memberIds.reserve(playlists.size());
    for (const SidebarPlaylist& p : playlists) {
        QVector<qsizetype> places;
        places.reserve(p.trackIds.size());
        for (const QUuid& id : p.trackIds)
            if (const auto it = m_position.constFind(id); it != m_position.constEnd()) places.push_back(*it);
        std::sort(places.begin(), places.end());
        places.erase(std::unique(places.begin(), places.end()), places.end());
        QVector<QUuid> ids;
        ids.reserve(places.size());
        for (qsizetype at : places) {
            ids.push_back(library[at]);
            assigned[size_t(at)] = true;
        }
        m_memberPlaces.push_back(std::move(places));
        m_memberIds.push_back(std::move(ids));
    }
    for (qsizetype i = 0; i < library.size(); ++i)
        if (!assigned[size_t(i)]) m_unassigned.push_back(library[i]);
}

QVector<SidebarGroup> SidebarLibrary::groups(const SidebarQuery& query) const {
    if (m_listsAnIdTwice) return scanGroups(m_library, m_playlists, query);
    const bool searching = !query.searchText.isEmpty();
    // The library's places the search matched, each once, and whether each place matched.
    std::vector<bool> hit;
    QVector<QUuid> matchedInOrder;
    if (searching) {
        hit.assign(size_t(m_library.size()), false);
        QVector<qsizetype> places;
        places.reserve(query.matching.size());
        for (const QUuid& id : query.matching) {
            const auto it = m_position.constFind(id);
            if (it == m_position.constEnd() || hit[size_t(*it)]) continue;
            hit[size_t(*it)] = true;
            places.push_back(*it);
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

    if (!m_unassigned.isEmpty()) {
        SidebarGroup unassigned;
        unassigned.kind = SidebarGroup::Kind::unassigned;
        unassigned.name = QStringLiteral("Unassigned");
        unassigned.icon = QStringLiteral("tray");
        unassigned.ids = m_unassigned;
        groups.push_back(std::move(unassigned));
    }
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
    return QString::number(qint64(smartBPM)) + QStringLiteral(" BPM");
}

QString rowMeterText(const std::optional<QString>& timeSignature) {
    return timeSignature ? *timeSignature : QStringLiteral("4/4");
}

} // namespace ryvo
