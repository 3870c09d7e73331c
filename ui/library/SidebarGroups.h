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

#include <atomic>

#include <memory>
#include <mutex>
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

// Ids to their places in a list, by open addressing over the list's own places with a hash of the
// id's bits: one cheap pass builds it where a QHash of 100,000 ids costs several milliseconds.
class IdPlaces {
public:
    IdPlaces() = default;
    // Indexes `ids` (kept alive by the caller); false when it lists an id twice (the table then
    // finds the first).
    bool index(const QUuid* ids, qsizetype count);
    // The place of an id, -1 for none.
    qsizetype find(const QUuid& id) const;

private:
    const QUuid* m_ids = nullptr;
    std::vector<qint32> m_slots;   // place + 1, or 0 for an empty slot
    size_t m_mask = 0;
};

// How a list of ids becomes another: `removed` are places in the list before, `inserted` places
// in the list after, both ascending. The ids neither removed nor inserted keep their order and
// are as many as can be (a track that moved is removed from its old place and inserted at its
// new one). A view applies the removals from the last, then the insertions from the first.
struct ListEdit {
    QVector<qsizetype> removed, inserted;
};

// The library and its playlists with what every search reuses worked out once: each playlist's
// tracks and the unassigned tracks in the library's order, with their places. A search then costs
// its matches and the groups' members, not a lookup per track of the library; unchanged lists are
// handed out shared, so comparing them with the ones shown is cheap. Made again at each library
// change: a pass over the library with one probe of a table of the playlisted tracks per track.
// Once made it is only read: any number of threads may ask it for groups at once (the sidebar's
// searches run on workers while the GUI thread lists the groups without a search).
class SidebarLibrary {
public:
    SidebarLibrary() = default;
    SidebarLibrary(const QVector<QUuid>& library, const QVector<SidebarPlaylist>& playlists);

    // Whether this was made from these lists (cheap when they are the same shared copies).
    bool isOf(const QVector<QUuid>& library, const QVector<SidebarPlaylist>& playlists) const {
        return library == m_library && playlists == m_playlists;
    }
    bool isOfLibrary(const QVector<QUuid>& library) const { return library == m_library; }
    // Follows the library from `before` to `library` by `edit` (listEdit(before, library)) and
    // the playlists to `playlists`: the groups' lists are edited in one pass over them, only the
    // inserted tracks are looked up, and only the playlists whose tracks changed are listed again
    // (their tracks found by one pass over the library). False, with nothing
    // changed, when this was not made of `before`, the playlists are others or in another order,
    // the first track joined a playlist or the last one left, or the edit does not lead from
    // `before` to `library`: then the library must be made again.
    bool follow(const QVector<QUuid>& before, const QVector<QUuid>& library, const ListEdit& edit,
                const QVector<SidebarPlaylist>& playlists);
    // The groups in order: "All Tracks", the playlists the search keeps (in the given order), and
    // "Unassigned" while any track in no playlist is listed (the search narrows it like the others).
    QVector<SidebarGroup> groups(const SidebarQuery& query) const;

    // Each library made or followed has a number of its own. One that followed another knows that
    // one's number and how each group's list (without a search) changed from it, as edits in turn
    // with the list each leads to: a view showing the other's groups moves the rows that changed
    // instead of comparing every list with the one it shows.
    struct Step {
        ListEdit edit;
        QVector<QUuid> after;   // the list the edit leads to
    };
    quint64 serial() const { return m_serial; }
    quint64 followedFrom() const { return m_followedFrom; }   // 0 for one made afresh
    // The steps of a group's list (by kind, and a playlist's by its id); none when it is the same.
    QVector<Step> stepsOf(SidebarGroup::Kind kind, const QUuid& playlistId) const;

    // Makes the table of the library's places now (the window's read does, on its worker), which
    // a search would otherwise make: a view showing these groups then finds a track's rows
    // without a pass over its lists.
    void placeTracksNow() const { placeTracks(); }
    // The places of `id` in `list`, ascending, when `list` is one of this library's own lists
    // without a search (the very copy groups() hands out): found through the table of places and
    // the group's places in the library. False, with nothing added, when they cannot be told that
    // way (another list, the table not made yet, a library listing an id twice).
    bool placesIn(const QVector<QUuid>& list, const QUuid& id, QVector<qsizetype>& out) const;

private:
    // The library's places, indexed on the first search by whichever thread runs it; copies of
    // one library share them.
    struct Places {
        std::once_flag once;
        IdPlaces places;
        bool listsAnIdTwice = false;   // then searches take the plain passes
        std::atomic<bool> made{false};
    };
    const Places& placeTracks() const;
    // Makes m_playlisted, m_rows and m_bits of m_playlists.
    void indexPlaylists();

    QVector<QUuid> m_library;
    QVector<SidebarPlaylist> m_playlists;
    QVector<QVector<QUuid>> m_memberIds;                 // per playlist, in library order, each once
    QVector<QVector<qint32>> m_memberPlaces;             // their places in m_library, ascending
    QVector<QUuid> m_unassigned;
    QVector<qint32> m_unassignedPlaces;                  // empty while nothing is playlisted
    bool m_nothingPlaylisted = false;                    // then m_unassigned is m_library
    // Every playlist's ids one after the other, a table of their first places, and per place
    // the playlists (bits, m_words per id) that list it: which groups an inserted track joins.
    QVector<QUuid> m_playlisted;
    IdPlaces m_rows;
    std::vector<quint64> m_bits;
    qsizetype m_words = 0;
    std::shared_ptr<Places> m_places = std::make_shared<Places>();
    quint64 m_serial = nextSerial();
    quint64 m_followedFrom = 0;
    QVector<QVector<Step>> m_memberSteps;   // per playlist, since the library followed
    QVector<Step> m_unassignedSteps, m_librarySteps;
    static quint64 nextSerial();
};

ListEdit listEdit(const QVector<QUuid>& before, const QVector<QUuid>& after);

// How one read of the library changed its ids: `edit` leads from `before` to `after`.
struct LibraryIdsEdit {
    QVector<QUuid> before, after;
    ListEdit edit;
};

// The groups of a library in one go (SidebarLibrary made and asked once).
QVector<SidebarGroup> buildSidebarGroups(const QVector<QUuid>& library, const QVector<SidebarPlaylist>& playlists,
                                         const SidebarQuery& query);

} // namespace ryvo

namespace ryvo {

// A track row's tempo: smartBPM truncated toward zero and " BPM"; a value that is not a finite
// number within the range of a whole number reads "—".
QString rowTempoText(double smartBPM);
// A figure the row cannot give (not measured yet).
inline QString rowUnknownText() { return QStringLiteral("—"); }
// A track row's meter: the stored one, or "4/4" when none.
QString rowMeterText(const std::optional<QString>& timeSignature);

} // namespace ryvo
