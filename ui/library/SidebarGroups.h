// The groups of the library sidebar as plain values: "All Tracks", one group per playlist and
// "Unassigned", each with the ids it lists and whether the sidebar wants it open. Pure functions
// over the library's ids (in the window's order), the ids the search matches and the playlists;
// the sidebar's controller gathers those and applies the result. Any thread.
#pragma once

#include <QHash>
#include <QSet>
#include <QString>
#include <QUuid>
#include <QVector>

#include <optional>
#include <vector>

namespace ryvo {

struct SidebarPlaylist {
    QUuid id;
    QString name;
    QVector<QUuid> trackIds;   // may repeat ids and name tracks that are gone

    bool operator==(const SidebarPlaylist&) const = default;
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
    QVector<QUuid> matching;              // tracks whose title, artist or genre contains it, any order
    std::optional<QUuid> browsedPlaylist; // none while "All Tracks" is browsed
};

// Case-insensitive containment, as the library search compares (an empty needle matches all).
bool searchMatches(const QString& field, const QString& searchText);

// The library and its playlists with what every search reuses worked out once: each track's place
// in the library's order, each playlist's tracks in that order and the unassigned tracks. A search
// then costs its matches and the playlists' members, not a pass over the whole library per group;
// unchanged lists are handed out shared, so comparing them with the ones shown is cheap.
class SidebarLibrary {
public:
    SidebarLibrary() = default;
    SidebarLibrary(const QVector<QUuid>& library, const QVector<SidebarPlaylist>& playlists);

    // Whether this was made from these lists (cheap when they are the same shared copies).
    bool isOf(const QVector<QUuid>& library, const QVector<SidebarPlaylist>& playlists) const {
        return library == m_library && playlists == m_playlists;
    }
    // The groups in order: "All Tracks", the playlists the search keeps (in the given order), and
    // "Unassigned" while any track in no playlist is listed (the search narrows it like the others).
    QVector<SidebarGroup> groups(const SidebarQuery& query) const;

private:
    // Works out each track's place, on the first search (not shared across threads meanwhile).
    void placeTracks() const;

    QVector<QUuid> m_library;
    QVector<SidebarPlaylist> m_playlists;
    QVector<QVector<QUuid>> m_memberIds;                 // per playlist, in library order, each once
    QVector<QUuid> m_unassigned;
    mutable bool m_placed = false;
    // A track's place in m_library, -1 for none: open addressing over a table of places, built
    // in one cheap pass where a QHash of 100,000 ids costs several milliseconds.
    qsizetype placeOf(const QUuid& id) const;
    mutable std::vector<qint32> m_slots;                 // place + 1, or 0 for an empty slot
    mutable size_t m_slotMask = 0;
    mutable QVector<QVector<qsizetype>> m_memberPlaces;  // m_memberIds' places, ascending
    mutable bool m_listsAnIdTwice = false;               // then searches take the plain passes
};

// The groups of a library in one go (SidebarLibrary made and asked once).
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
