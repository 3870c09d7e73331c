#include "ui/library/SidebarGroups.h"

namespace ryvo {

bool searchMatches(const QString& field, const QString& searchText) {
    return field.contains(searchText, Qt::CaseInsensitive);
}

QVector<SidebarGroup> buildSidebarGroups(const QVector<QUuid>& library, const QVector<SidebarPlaylist>& playlists,
                                         const SidebarQuery& query) {
    const bool searching = !query.searchText.isEmpty();
    // Narrowing keeps the order of the list it narrows.
    const auto narrowed = [&](const QVector<QUuid>& ids) {
        if (!searching) return ids;
        QVector<QUuid> out;
        for (const QUuid& id : ids)
            if (query.matching.contains(id)) out.push_back(id);
        return out;
    };

    QVector<SidebarGroup> groups;
    groups.reserve(playlists.size() + 2);

    SidebarGroup all;
    all.kind = SidebarGroup::Kind::allTracks;
    all.name = QStringLiteral("All Tracks");
    all.icon = QStringLiteral("music.note.list");
    all.ids = narrowed(library);
    all.isExpanded = !query.browsedPlaylist && searching;
    groups.push_back(std::move(all));

    // One pass over the library per playlist, membership through hash sets.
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
