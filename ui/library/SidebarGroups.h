// The groups of the library sidebar as plain values: "All Tracks", one group per playlist and
// "Unassigned", each with the ids it lists and whether the sidebar wants it open. A pure function
// over the library's ids (in the window's order), the ids the search matches and the playlists;
// the sidebar's controller gathers those and applies the result. Any thread.
#pragma once

#include <QSet>
#include <QString>
#include <QUuid>
#include <QVector>

#include <optional>

namespace ryvo {

struct SidebarPlaylist {
    QUuid id;
    QString name;
    QVector<QUuid> trackIds;   // may repeat ids and name tracks that are gone
};

struct SidebarGroup {
    enum class Kind { allTracks, playlist, unassigned };
    Kind kind = Kind::allTracks;
    QUuid playlistId;          // null unless kind is playlist
    QString name;
    QString icon;
    QVector<QUuid> ids;        // in the library's order
    bool isExpanded = false;   // what the sidebar wants; the section may differ after a tap

    bool operator==(const SidebarGroup&) const = default;
};

struct SidebarQuery {
    QString searchText;                   // as typed, never trimmed
    QSet<QUuid> matching;                 // tracks whose title, artist or genre contains it
    std::optional<QUuid> browsedPlaylist; // none while "All Tracks" is browsed
};

// Case-insensitive containment, as the library search compares (an empty needle matches all).
bool searchMatches(const QString& field, const QString& searchText);

// The groups in order: "All Tracks", the playlists the search keeps (in the given order), and
// "Unassigned" while any track is in no playlist (whatever the search).
QVector<SidebarGroup> buildSidebarGroups(const QVector<QUuid>& library, const QVector<SidebarPlaylist>& playlists,
                                         const SidebarQuery& query);

} // namespace ryvo

namespace ryvo {

// A track row's tempo: smartBPM truncated toward zero and " BPM"; a value that is not a finite
// number within the range of a whole number reads "—".
QString rowTempoText(double smartBPM);
// A track row's meter: the stored one, or "4/4" when none.
QString rowMeterText(const std::optional<QString>& timeSignature);

} // namespace ryvo
