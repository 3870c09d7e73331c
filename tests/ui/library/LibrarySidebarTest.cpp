// The library sidebar: its groups as plain values (what each lists, which are open), the row
// texts, and its controller over the real window state and store: expansion following browsing
// and taps, the shared selection, the bulk actions with their confirmation and sheets, and the
// deletion of a browsed playlist.
#include "MainWindowFixture.h"

#include "ui/library/LibrarySidebarController.h"
#include "ui/library/SidebarGroups.h"

#include <QAbstractItemModelTester>
#include <algorithm>
#include <cmath>
#include <functional>
#include <limits>
#include <map>
#include <random>
#include <vector>

namespace ryvo::test {
namespace {

// ---- the groups as plain values ----

QUuid uid(int n) { return QUuid(QStringLiteral("00000000-0000-0000-0000-%1").arg(n, 12, 10, QLatin1Char('0'))); }
QVector<QUuid> uids(std::initializer_list<int> ns) {
    QVector<QUuid> out;
    for (int n : ns) out << uid(n);
    return out;
}

// One group as "name[ids]" with "+" when the sidebar wants it open.
QString describe(const QVector<SidebarGroup>& groups) {
    QStringList out;
    for (const SidebarGroup& g : groups) {
        QStringList ids;
        for (const QUuid& id : g.ids) ids << QString::number(id.data4[7]);
        out << g.name + (g.isExpanded ? QStringLiteral("+") : QString()) + QLatin1Char('[') + ids.join(',') + QLatin1Char(']');
    }
    return out.join(QLatin1Char(' '));
}

TEST(SidebarGroups, ListEachGroupInLibraryOrderAndOpenWhatTheSearchAndBrowsingAsk) {
    // Library order 1..5; "Deep" holds 3, 1 and an id of a deleted track (9), "Peak" holds 3 twice
    // and 4; "Empty" holds nothing. Tracks 2 and 5 are in no playlist.
    const QVector<QUuid> library = uids({1, 2, 3, 4, 5});
    const QVector<SidebarPlaylist> playlists{{uid(101), QStringLiteral("Deep"), uids({3, 1, 9})},
                                             {uid(102), QStringLiteral("Empty"), {}},
                                             {uid(103), QStringLiteral("Peak"), uids({3, 4, 3})}};
    struct Case {
        const char* what;
        QString search;
        QVector<QUuid> matching;
        std::optional<QUuid> browsed;
        QString expected;
    };
    const std::vector<Case> cases{
        {"nothing typed, nothing browsed: all closed", {}, {}, std::nullopt,
         "All Tracks[1,2,3,4,5] Deep[1,3] Empty[] Peak[3,4] Unassigned[2,5]"},
        {"browsing a playlist opens it alone", {}, {}, uid(103),
         "All Tracks[1,2,3,4,5] Deep[1,3] Empty[] Peak+[3,4] Unassigned[2,5]"},
        {"a search narrows every group, Unassigned too, and opens those with tracks", QStringLiteral("x"), uids({3, 5}),
         std::nullopt, "All Tracks+[3,5] Deep+[3] Peak+[3] Unassigned+[5]"},
        {"matches in any order, repeated or not in the library, list the library's order", QStringLiteral("x"),
         uids({5, 9, 3, 5}), std::nullopt, "All Tracks+[3,5] Deep+[3] Peak+[3] Unassigned+[5]"},
        {"a search while browsing keeps All Tracks closed and drops the browsed group without matches",
         QStringLiteral("x"), uids({4}), uid(103), "All Tracks[4] Peak+[4]"},
        {"a playlist whose name matches stays, empty and closed", QStringLiteral("emp"), {}, std::nullopt,
         "All Tracks+[] Empty[]"},
        {"a name match is case-insensitive", QStringLiteral("PEAK"), {}, std::nullopt,
         "All Tracks+[] Peak[]"},
        {"spaces are a search like any other", QStringLiteral(" "), {}, std::nullopt, "All Tracks+[]"},
        {"unassigned matches alone", QStringLiteral("x"), uids({2}), std::nullopt, "All Tracks+[2] Unassigned+[2]"},
    };
    // The sidebar keeps one SidebarLibrary across searches: each answer is the question's own.
    const SidebarLibrary kept(library, playlists);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        SidebarQuery q;
        q.searchText = c.search;
        q.matching = c.matching;
        q.browsedPlaylist = c.browsed;
        EXPECT_EQ(describe(buildSidebarGroups(library, playlists, q)).toStdString(), c.expected.toStdString());
        EXPECT_EQ(describe(kept.groups(q)).toStdString(), c.expected.toStdString());
    }
    EXPECT_TRUE(kept.isOf(library, playlists));
    EXPECT_FALSE(kept.isOf(uids({1, 2, 3, 4}), playlists));
    QVector<SidebarPlaylist> renamed = playlists;
    renamed[1].name = QStringLiteral("Full");
    EXPECT_FALSE(kept.isOf(library, renamed));
}

TEST(SidebarGroups, ALibraryListingAnIdTwiceKeepsBothPlaces) {
    const QVector<QUuid> library = uids({1, 2, 1});
    const QVector<SidebarPlaylist> one{{uid(101), QStringLiteral("In"), uids({1})}};
    EXPECT_EQ(describe(buildSidebarGroups(library, one, {})).toStdString(), "All Tracks[1,2,1] In[1,1] Unassigned[2]");
    SidebarQuery q;
    q.searchText = QStringLiteral("x");
    q.matching = uids({1});
    EXPECT_EQ(describe(buildSidebarGroups(library, one, q)).toStdString(), "All Tracks+[1,1] In+[1,1]");
    q.matching = uids({2});
    EXPECT_EQ(describe(buildSidebarGroups(library, one, q)).toStdString(), "All Tracks+[2] Unassigned+[2]");
}

TEST(SidebarGroups, AnEmptyLibraryShowsOnlyAllTracksAndEveryTrackAssignedHidesUnassigned) {
    EXPECT_EQ(describe(buildSidebarGroups({}, {}, {})).toStdString(), "All Tracks[]");
    const QVector<SidebarPlaylist> one{{uid(101), QStringLiteral("All In"), uids({2, 1})}};
    EXPECT_EQ(describe(buildSidebarGroups(uids({1, 2}), one, {})).toStdString(), "All Tracks[1,2] All In[1,2]");
}

// A DJ's crates run to many playlists: past the first 64 every group still lists exactly its
// tracks in library order, and "Unassigned" only the tracks no playlist holds.
TEST(SidebarGroups, ManyPlaylistsEachListTheirTracksAndUnassignedTheRest) {
    QVector<QUuid> library;
    for (int n = 1; n <= 200; ++n) library << uid(n);
    QVector<SidebarPlaylist> playlists;
    for (int p = 0; p < 70; ++p) {
        // Playlist p holds tracks p+1 and p+3 (ids in reverse), plus a track that is gone.
        playlists.push_back({uid(1000 + p), QStringLiteral("P%1").arg(p), {uid(p + 3), uid(p + 1), uid(999)}});
    }
    const QVector<SidebarGroup> groups = buildSidebarGroups(library, playlists, {});
    ASSERT_EQ(groups.size(), 72);
    for (int p = 0; p < 70; ++p) EXPECT_EQ(groups[1 + p].ids, uids({p + 1, p + 3})) << p;
    QVector<QUuid> unassigned;
    for (int n = 73; n <= 200; ++n) unassigned << uid(n);
    EXPECT_EQ(groups.back().name, QStringLiteral("Unassigned"));
    EXPECT_EQ(groups.back().ids, unassigned);
}

// The groups as the sidebar's rules state them, one plain pass per group: what the kept
// library's shortcuts must always agree with.
QVector<SidebarGroup> plainGroups(const QVector<QUuid>& library, const QVector<SidebarPlaylist>& playlists,
                                  const SidebarQuery& q) {
    const bool searching = !q.searchText.isEmpty();
    const QSet<QUuid> matching(q.matching.cbegin(), q.matching.cend());
    const auto keep = [&](const std::function<bool(const QUuid&)>& in) {
        QVector<QUuid> out;
        for (const QUuid& id : library)
            if (in(id) && (!searching || matching.contains(id))) out << id;
        return out;
    };
    QVector<SidebarGroup> out;
    SidebarGroup all{SidebarGroup::Kind::allTracks, {}, QStringLiteral("All Tracks"), QStringLiteral("music.note.list"),
                     keep([](const QUuid&) { return true; }), !q.browsedPlaylist && searching};
    out << all;
    QSet<QUuid> assigned;
    for (const SidebarPlaylist& p : playlists) {
        const QSet<QUuid> members(p.trackIds.cbegin(), p.trackIds.cend());
        assigned.unite(members);
        SidebarGroup g{SidebarGroup::Kind::playlist, p.id, p.name, QStringLiteral("music.note.list"),
                       keep([&](const QUuid& id) { return members.contains(id); }), false};
        if (searching && g.ids.isEmpty() && !p.name.contains(q.searchText, Qt::CaseInsensitive)) continue;
        g.isExpanded = (q.browsedPlaylist && *q.browsedPlaylist == p.id) || (searching && !g.ids.isEmpty());
        out << g;
    }
    SidebarGroup rest{SidebarGroup::Kind::unassigned, {}, QStringLiteral("Unassigned"), QStringLiteral("tray"),
                      keep([&](const QUuid& id) { return !assigned.contains(id); }), false};
    rest.isExpanded = searching && !rest.ids.isEmpty();
    if (!rest.ids.isEmpty()) out << rest;
    return out;
}

// Random libraries (now and then listing a track twice), playlists (with gone and repeated
// tracks, past 64 of them) and searches: a kept library answers every search as the plain passes.
TEST(SidebarGroups, AKeptLibraryAnswersEverySearchAsThePlainPassesDo) {
    std::mt19937 random(7);
    const auto below = [&](int n) { return int(random() % unsigned(n)); };
    for (int round = 0; round < 200; ++round) {
        SCOPED_TRACE(round);
        const int pool = 1 + below(120);
        QVector<QUuid> library;
        for (int n = 1; n <= pool; ++n)
            if (below(4) > 0) library << QUuid::createUuidV5(QUuid(), QString::number(n));
        std::shuffle(library.begin(), library.end(), random);
        if (!library.isEmpty() && below(10) == 0) library << library[below(int(library.size()))];
        const auto anyId = [&] {
            // A library track mostly; else one that is gone.
            return !library.isEmpty() && below(5) > 0 ? library[below(int(library.size()))]
                                                     : QUuid::createUuidV5(QUuid(), QStringLiteral("gone %1").arg(below(9)));
        };
        QVector<SidebarPlaylist> playlists;
        const int lists = below(4) == 0 ? 70 : below(5);
        for (int p = 0; p < lists; ++p) {
            SidebarPlaylist list{QUuid::createUuidV5(QUuid(), QStringLiteral("list %1").arg(p)), QStringLiteral("P%1").arg(p), {}};
            for (int k = below(12); k > 0; --k) list.trackIds << anyId();
            playlists << list;
        }
        const SidebarLibrary kept(library, playlists);
        for (int question = 0; question < 6; ++question) {
            SidebarQuery q;
            if (question > 0) q.searchText = below(3) == 0 ? QStringLiteral("p1") : QStringLiteral("x");
            for (int k = below(int(library.size()) + 2); k > 0; --k) q.matching << anyId();
            if (!playlists.isEmpty() && below(3) == 0) q.browsedPlaylist = playlists[below(int(playlists.size()))].id;
            EXPECT_EQ(kept.groups(q), plainGroups(library, playlists, q)) << question;
        }
    }
}

// A kept library following the library's edits read after read (tracks added, gone and moved,
// now and then one listed twice, with playlists past 64 that list gone and repeated tracks)
// answers every search as a library made afresh of the same lists.
TEST(SidebarGroups, AKeptLibraryFollowingEachEditAnswersAsOneMadeAfresh) {
    std::mt19937 random(23);
    const auto below = [&](int n) { return int(random() % unsigned(n)); };
    int next = 0;
    const auto fresh = [&] { return QUuid::createUuidV5(QUuid(), QString::number(next++)); };
    for (int round = 0; round < 120; ++round) {
        SCOPED_TRACE(round);
        QVector<QUuid> library;
        for (int n = below(80); n > 0; --n) library << fresh();
        QVector<SidebarPlaylist> playlists;
        const int lists = below(4) == 0 ? 70 : below(4);
        // Playlists may list tracks the library does not hold yet: added later, they join them.
        QVector<QUuid> later;
        for (int n = 6; n > 0; --n) later << fresh();
        for (int p = 0; p < lists; ++p) {
            SidebarPlaylist list{QUuid::createUuidV5(QUuid(), QStringLiteral("list %1").arg(p)), QStringLiteral("P%1").arg(p), {}};
            for (int k = below(10); k > 0; --k) {
                const int pick = below(int(library.size()) + int(later.size()));
                list.trackIds << (pick < library.size() ? library[pick] : later[pick - library.size()]);
            }
            playlists << list;
        }
        SidebarLibrary kept(library, playlists);
        for (int read = 0; read < 5; ++read) {
            QVector<QUuid> after = library;
            for (int k = below(8); k > 0; --k) {
                const int at = below(int(after.size()) + 1);
                switch (below(4)) {
                case 0: after.insert(at, below(3) == 0 && !later.isEmpty() ? later.takeLast() : fresh()); break;
                case 1: if (at < after.size()) after.remove(at); break;
                case 2: if (at < after.size()) after.move(at, below(int(after.size()))); break;
                default: if (!after.isEmpty() && below(5) == 0) after.insert(at, after[below(int(after.size()))]);
                }
            }
            // Now and then a playlist gains or loses tracks (the new ones among them) or is renamed.
            QVector<SidebarPlaylist> nowListed = playlists;
            for (SidebarPlaylist& list : nowListed) {
                if (below(3) > 0) continue;
                if (below(2) == 0 && !list.trackIds.isEmpty()) list.trackIds.remove(below(int(list.trackIds.size())));
                if (below(2) == 0 && !after.isEmpty()) list.trackIds << after[below(int(after.size()))];
                if (below(4) == 0) list.name += QStringLiteral("'");
            }
            const auto listed = [](const QVector<SidebarPlaylist>& lists) {
                return std::any_of(lists.cbegin(), lists.cend(), [](const SidebarPlaylist& l) { return !l.trackIds.isEmpty(); });
            };
            const QVector<SidebarGroup> shown = kept.groups({});
            const quint64 was = kept.serial();
            const bool followed = kept.follow(library, after, listEdit(library, after), nowListed);
            // Each group shown before becomes the one listed now by its steps: the removals, then
            // the insertions of the ids the step's list holds at those places.
            if (followed) {
                ASSERT_EQ(kept.followedFrom(), was);
                for (const SidebarGroup& g : kept.groups({})) {
                    const auto before = std::find_if(shown.cbegin(), shown.cend(), [&](const SidebarGroup& s) {
                        return s.kind == g.kind && s.playlistId == g.playlistId;
                    });
                    QVector<QUuid> ids = before == shown.cend() ? QVector<QUuid>() : before->ids;
                    for (const SidebarLibrary::Step& step : kept.stepsOf(g.kind, g.playlistId)) {
                        for (qsizetype r = step.edit.removed.size() - 1; r >= 0; --r) ids.remove(step.edit.removed[r]);
                        for (qsizetype at : step.edit.inserted) ids.insert(at, step.after[at]);
                        ASSERT_EQ(ids, step.after) << g.name.toStdString();
                    }
                    ASSERT_EQ(ids, g.ids) << read << " " << g.name.toStdString();
                }
            }
            // Only the first track joining a playlist or the last leaving makes it start again.
            if (listed(playlists) == listed(nowListed)) ASSERT_TRUE(followed) << read;
            if (!followed) kept = SidebarLibrary(after, nowListed);
            library = after;
            playlists = nowListed;
            const SidebarLibrary made(library, playlists);
            for (int question = 0; question < 3; ++question) {
                SidebarQuery q;
                if (question > 0) q.searchText = QStringLiteral("x");
                for (int k = below(int(library.size()) + 2); k > 0 && !library.isEmpty(); --k) q.matching << library[below(int(library.size()))];
                if (!playlists.isEmpty() && below(3) == 0) q.browsedPlaylist = playlists[below(int(playlists.size()))].id;
                ASSERT_EQ(kept.groups(q), made.groups(q)) << read << " " << question;
            }
        }
    }
}

// An edit the kept library cannot trust changes nothing: one read after another whose edit never
// reached it (a change lost in between), other playlists, or an edit that leads elsewhere.
TEST(SidebarGroups, AKeptLibraryRefusesAnEditThatIsNotOfItsLists) {
    const QVector<QUuid> library = uids({1, 2, 3, 4}), missed = uids({1, 2, 5, 3, 4}), now = uids({1, 2, 5, 3, 4, 6});
    const QVector<SidebarPlaylist> playlists{{uid(101), QStringLiteral("Deep"), uids({3, 5, 6})}};
    QVector<SidebarPlaylist> more = playlists;
    more << SidebarPlaylist{uid(102), QStringLiteral("Peak"), uids({4})};
    ListEdit elsewhere = listEdit(library, missed);
    elsewhere.inserted = {3};   // 5 said to go after 3
    struct Case {
        const char* what;
        QVector<QUuid> before, after;
        ListEdit edit;
        QVector<SidebarPlaylist> playlists;
    };
    const Case cases[] = {
        {"the next read's edit, the one before it lost", missed, now, listEdit(missed, now), playlists},
        {"a playlist more", library, missed, listEdit(library, missed), more},
        {"an edit leading to another order", library, missed, elsewhere, playlists},
        {"an edit of other lengths", library, now, listEdit(library, missed), playlists},
    };
    const QString shown = describe(SidebarLibrary(library, playlists).groups({}));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        SidebarLibrary kept(library, playlists);
        EXPECT_FALSE(kept.follow(c.before, c.after, c.edit, c.playlists));
        EXPECT_EQ(describe(kept.groups({})), shown);
    }
    // Followed read by read, with the playlist renamed and gaining the track added last.
    SidebarLibrary kept(library, playlists);
    ASSERT_TRUE(kept.follow(library, missed, listEdit(library, missed), playlists));
    QVector<SidebarPlaylist> grown = playlists;
    grown[0].name = QStringLiteral("Deeper");
    grown[0].trackIds << uid(4);
    ASSERT_TRUE(kept.follow(missed, now, listEdit(missed, now), grown));
    EXPECT_EQ(describe(kept.groups({})), describe(SidebarLibrary(now, grown).groups({})));
    EXPECT_EQ(describe(kept.groups({})).toStdString(), "All Tracks[1,2,5,3,4,6] Deeper[5,3,4,6] Unassigned[1,2]");
}

// A list's edit applied to it gives the other list, and keeps every id it can.
// The library's table of places finds a track's places in each of the library's own lists as a
// pass over the list does, made afresh, followed, or with nothing playlisted; a list that is not
// one of its own, a table not made yet, or a library listing an id twice leave it to the pass.
TEST(SidebarGroups, ALibrarysPlacesFindATracksPlacesInItsOwnListsAsAPassDoes) {
    const QVector<QUuid> before = uids({1, 2, 3, 4, 5, 6, 7, 8});
    const QVector<QUuid> after = uids({1, 3, 10, 4, 5, 6, 2, 8, 9});   // 7 gone, 10 and 9 new, 2 moved
    const QVector<SidebarPlaylist> playlists{{uid(100), QStringLiteral("A"), uids({2, 5, 9, 11})},
                                             {uid(101), QStringLiteral("B"), uids({5, 7, 2, 5})}};
    SidebarLibrary followed(before, playlists);
    ASSERT_TRUE(followed.follow(before, after, listEdit(before, after), playlists));
    const SidebarLibrary made(after, playlists), unlisted(after, {});
    // Compared as standard vectors: Qt's own comparison of two empty lists hands memcmp a null
    // pointer, which the sanitizer tree stops on.
    const auto pass = [](const QVector<QUuid>& list, const QUuid& id) {
        std::vector<qsizetype> out;
        for (qsizetype k = 0; k < list.size(); ++k)
            if (list[k] == id) out.push_back(k);
        return out;
    };
    QVector<qsizetype> at;
    for (const SidebarLibrary* library : std::initializer_list<const SidebarLibrary*>{&made, &followed, &unlisted}) {
        const QVector<SidebarGroup> groups = library->groups({});
        EXPECT_FALSE(library->placesIn(groups[0].ids, uid(1), at));   // the table is not made yet
        library->placeTracksNow();
        for (const SidebarGroup& g : groups)
            for (int n = 1; n <= 12; ++n) {
                at.clear();
                ASSERT_TRUE(library->placesIn(g.ids, uid(n), at)) << g.name.toStdString() << " " << n;
                EXPECT_EQ(std::vector<qsizetype>(at.begin(), at.end()), pass(g.ids, uid(n))) << g.name.toStdString() << " " << n;
            }
        QVector<QUuid> copy = groups[0].ids;
        copy.detach();
        at.clear();
        EXPECT_FALSE(library->placesIn(copy, uid(1), at));
        EXPECT_TRUE(at.isEmpty());
    }
    const SidebarLibrary twice(uids({1, 2, 1}), playlists);
    twice.placeTracksNow();
    EXPECT_FALSE(twice.placesIn(twice.groups({})[0].ids, uid(1), at));
}

TEST(SidebarGroups, AListEditTurnsOneListIntoTheOtherKeepingWhatDidNotMove) {
    const auto apply = [](QVector<QUuid> list, const QVector<QUuid>& after, const ListEdit& e) {
        for (qsizetype k = e.removed.size() - 1; k >= 0; --k) list.remove(e.removed[k]);
        for (qsizetype at : e.inserted) list.insert(at, after[at]);
        return list;
    };
    struct Case {
        const char* what;
        std::initializer_list<int> before, after;
        int removed, inserted;
    };
    const Case cases[] = {
        {"the same", {1, 2, 3}, {1, 2, 3}, 0, 0},
        {"one added in the middle", {1, 2, 3}, {1, 9, 2, 3}, 0, 1},
        {"one gone", {1, 2, 3}, {1, 3}, 1, 0},
        {"the last moved first", {1, 2, 3, 4, 5}, {5, 1, 2, 3, 4}, 1, 1},
        {"the first moved last", {1, 2, 3, 4, 5}, {2, 3, 4, 5, 1}, 1, 1},
        {"two swapped", {1, 2, 3, 4}, {1, 3, 2, 4}, 1, 1},
        {"nothing alike", {1, 2}, {3, 4, 5}, 2, 3},
        {"from none", {}, {1, 2}, 0, 2},
        {"to none", {1, 2}, {}, 2, 0},
        {"an id listed twice after", {1, 2}, {1, 2, 1}, 0, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const QVector<QUuid> before = uids(c.before), after = uids(c.after);
        const ListEdit e = listEdit(before, after);
        EXPECT_EQ(apply(before, after, e), after);
        EXPECT_EQ(e.removed.size(), c.removed);
        EXPECT_EQ(e.inserted.size(), c.inserted);
    }
    std::mt19937 random(11);
    for (int round = 0; round < 300; ++round) {
        QVector<QUuid> before;
        for (int n = 0; n < 200; ++n) before << uid(n);
        std::shuffle(before.begin(), before.end(), random);
        before.resize(random() % 60);
        QVector<QUuid> after = before;
        for (int k = int(random() % 6); k > 0; --k) {
            const int at = after.isEmpty() ? 0 : int(random() % after.size());
            switch (random() % 3) {
            case 0: after.insert(at, uid(200 + int(random() % 50))); break;
            case 1: if (!after.isEmpty()) after.remove(at); break;
            default: if (!after.isEmpty()) after.move(at, int(random() % after.size()));
            }
        }
        const ListEdit e = listEdit(before, after);
        ASSERT_EQ(apply(before, after, e), after) << round;
        EXPECT_TRUE(std::is_sorted(e.removed.cbegin(), e.removed.cend()) && std::is_sorted(e.inserted.cbegin(), e.inserted.cend()));
        // Every change above costs at most one removal and one insertion.
        EXPECT_LE(e.removed.size(), 5);
        EXPECT_LE(e.inserted.size(), 5);
    }
}

TEST(SidebarRowText, TempoIsRoundedAndNegativeOrNonFiniteTempiShowADash) {
    const struct {
        double bpm;
        const char* text;
    } cases[] = {{127.9, "128 BPM"}, {99.99, "100 BPM"}, {127.4, "127 BPM"}, {0.0, "0 BPM"}, {-0.4, "0 BPM"}, {-0.5, "—"}, {-3.7, "—"}, {174.0, "174 BPM"},
                 {std::nan(""), "—"}, {std::numeric_limits<double>::infinity(), "—"},
                 {-std::numeric_limits<double>::infinity(), "—"}, {1e300, "—"}};
    for (const auto& c : cases) EXPECT_EQ(rowTempoText(c.bpm).toStdString(), c.text) << c.bpm;
    EXPECT_EQ(rowMeterText(std::nullopt), QStringLiteral("4/4"));
    EXPECT_EQ(rowMeterText(QStringLiteral("6/8")), QStringLiteral("6/8"));
}

// ---- the controller over the window ----

// What a view following a sidebar's signals holds: each row's kind, group and what it shows (a
// track row its track, title, tempo, key, meter, analysis and cover, a header its group's name,
// icon, count and state). A signal that names its roles refreshes only those, as a delegate
// writes only those again.
struct RowMirror {
    using Row = std::map<int, std::string>;   // role -> text
    const LibrarySidebarController& sidebar;
    QList<Row> rows;
    int resets = 0;
    int removed = 0, inserted = 0;   // rows, over all the signals
    // Values told that the row already held: each is a delegate's property written again for
    // nothing (a new script string for a text).
    int toldUnchanged = 0;
    QObject following;   // the connections end with the mirror

    explicit RowMirror(const LibrarySidebarController& s) : sidebar(s) {
        rows = readAll();
        // Groups come and go row by row: the view is never told to start the list again.
        QObject::connect(&s, &QAbstractItemModel::modelReset, &following, [this] {
            ++resets;
            rows = readAll();
        });
        QObject::connect(&s, &QAbstractItemModel::rowsRemoved, &following,
                         [this](const QModelIndex&, int first, int last) {
                             rows.remove(first, last - first + 1);
                             removed += last - first + 1;
                         });
        QObject::connect(&s, &QAbstractItemModel::rowsInserted, &following, [this](const QModelIndex&, int first, int last) {
            for (int r = first; r <= last; ++r) rows.insert(r, identity(r));
            inserted += last - first + 1;
        });
        QObject::connect(&s, &QAbstractItemModel::rowsMoved, &following, [] { ADD_FAILURE() << "rows moved"; });
        QObject::connect(&s, &QAbstractItemModel::dataChanged, &following,
                         [this](const QModelIndex& top, const QModelIndex& bottom, const QList<int>& roles) {
                             for (int r = top.row(); r <= bottom.row(); ++r) {
                                 if (roles.isEmpty()) {
                                     const Row now = identity(r);
                                     for (const auto& [role, was] : rows[r])
                                         if (const auto it = now.find(role); it != now.end() && it->second == was) ++toldUnchanged;
                                     rows[r] = now;
                                     continue;
                                 }
                                 for (const int role : roles)
                                     if (const auto it = rows[r].find(role); it != rows[r].end()) {
                                         const std::string now = text(r, role);
                                         if (now == it->second) ++toldUnchanged;
                                         it->second = now;
                                     }
                             }
                         });
        QObject::connect(&s, &QAbstractItemModel::layoutChanged, &following, [this] { rows = readAll(); });
    }
    std::string text(int row, int role) const { return sidebar.data(sidebar.index(row), role).toString().toStdString(); }
    Row identity(int row) const {
        using C = LibrarySidebarController;
        const bool track = sidebar.data(sidebar.index(row), C::KindRole).toInt() == 2;
        const auto roles = track ? std::vector<int>{C::KindRole, C::SectionRole, C::TrackIdRole, C::TitleRole, C::TempoTextRole,
                                                    C::KeyTextRole, C::MeterTextRole, C::IsAnalyzingRole, C::ArtworkRole}
                                 : std::vector<int>{C::KindRole, C::SectionRole, C::NameRole, C::IconRole, C::TrackCountRole,
                                                    C::ExpandedRole, C::HighlightedRole, C::HasPlaylistRole};
        Row shown;
        for (const int role : roles) shown[role] = text(row, role);
        return shown;
    }
    QList<Row> readAll() const {
        QList<Row> out;
        for (int r = 0; r < sidebar.rowCount(); ++r) out << identity(r);
        return out;
    }
    // Rows shown per group (by its index), its header included.
    QHash<QString, int> groupSizes() const {
        QHash<QString, int> out;
        for (const Row& row : rows) ++out[QString::fromStdString(row.at(LibrarySidebarController::SectionRole))];
        return out;
    }
};

class LibrarySidebar : public MainWindowTest {
protected:
    std::unique_ptr<LibrarySidebarController> sidebar;
    std::unique_ptr<QAbstractItemModelTester> tester;
    TrackPtr low, mid, high;   // 100, 110, 120 BPM
    PlaylistPtr warmUp, peak;

    void SetUp() override {
        MainWindowTest::SetUp();
        low = addTrack(QStringLiteral("Low Tide"), 100, false);
        mid = addTrack(QStringLiteral("Midnight Warehouse"), 110, false);
        high = addTrack(QStringLiteral("High Noon"), 120, false);
        high->setGenre(QStringLiteral("Techno"));
        ASSERT_TRUE(context().save());
        appear();
        warmUp = view->playlistManager().createPlaylist(QStringLiteral("Warm-up"));
        peak = view->playlistManager().createPlaylist(QStringLiteral("Peak"));
        view->playlistManager().addTracks({low, mid}, warmUp);
        view->playlistManager().addTrack(mid, peak);
        sync();
        sidebar = std::make_unique<LibrarySidebarController>();
        tester = std::make_unique<QAbstractItemModelTester>(sidebar.get(), QAbstractItemModelTester::FailureReportingMode::Fatal);
        sidebar->setWindow(view.get());
    }
    void TearDown() override {
        tester.reset();
        sidebar.reset();
        MainWindowTest::TearDown();
    }
    // The window has read the store again and the sidebar has followed (a search included).
    void sync() {
        // A sidebar that found a playlist changed since the read it was given asks for another.
        do {
            pumpEvents();
            pumpUntil([&] { return !view->isReadingLibrary(); });
            pumpEvents();
        } while (view->isReadingLibrary());
        if (sidebar) pumpUntil([&] { return !sidebar->isSearching(); });
    }
    // Types a search and waits for its groups, which are worked out off the GUI thread.
    void search(const QString& text) {
        sidebar->setSearchText(text);
        ASSERT_TRUE(pumpUntil([&] { return !sidebar->isSearching(); }));
    }
    // A search read and its landing, held so a test decides when each runs.
    struct HeldSearch {
        std::function<void(ModelContext&)> read;
        std::function<void()> done;
    };
    std::vector<HeldSearch> held;
    void holdSearches() {
        sidebar->setSearchRunner([this](std::function<void(ModelContext&)> read, std::function<void()> done) {
            held.push_back({std::move(read), std::move(done)});
        });
    }
    int section(const QString& name) const { return sidebar->sectionNamed(name); }
    // The sidebar lists the groups one made afresh over the window lists (with the same search).
    void expectGroupsOfAFreshSidebar() {
        LibrarySidebarController fresh;
        fresh.setSearchText(sidebar->searchText());
        fresh.setWindow(view.get());
        ASSERT_TRUE(pumpUntil([&] { return !fresh.isSearching(); }));
        ASSERT_EQ(sidebar->groupCount(), fresh.groupCount());
        for (int g = 0; g < fresh.groupCount(); ++g) ASSERT_EQ(sidebar->group(g), fresh.group(g)) << fresh.group(g).name.toStdString();
    }
    QString id(const TrackPtr& t) const { return t->id().toString(QUuid::WithoutBraces).toUpper(); }
    // What the list shows, row by row: headers as "v Name" (open) or "> Name", toolbars as
    // "[n selected]", tracks as their titles with "*" when selected.
    QStringList rows() const {
        QStringList out;
        for (int r = 0; r < sidebar->rowCount(); ++r) {
            const QModelIndex i = sidebar->index(r);
            switch (sidebar->data(i, LibrarySidebarController::KindRole).toInt()) {
            case 0:
                out << (sidebar->data(i, LibrarySidebarController::ExpandedRole).toBool() ? QStringLiteral("v ") : QStringLiteral("> ")) +
                           sidebar->data(i, LibrarySidebarController::NameRole).toString();
                break;
            case 1:
                out << QStringLiteral("[%1 selected]").arg(sidebar->data(i, LibrarySidebarController::SectionSelectedCountRole).toInt());
                break;
            default:
                out << sidebar->data(i, LibrarySidebarController::TitleRole).toString() +
                           (sidebar->data(i, LibrarySidebarController::IsSelectedRole).toBool() ? QStringLiteral("*") : QString());
            }
        }
        return out;
    }
    QStringList openGroups() const {
        QStringList out;
        for (int s = 0; s < sidebar->groupCount(); ++s)
            if (sidebar->isOpen(s)) out << sidebar->group(s).name;
        return out;
    }
};

TEST_F(LibrarySidebar, GroupsOpenWithBrowsingAndSearchAndTheUserMayOpenOrCloseThemBetween) {
    EXPECT_EQ(rows(), (QStringList{"> All Tracks", "> Peak", "> Warm-up", "> Unassigned"}));

    // Browsing a playlist (from anywhere) opens its group.
    view->setSelectedPlaylist(warmUp);
    EXPECT_EQ(openGroups(), QStringList{"Warm-up"});
    EXPECT_EQ(rows(), (QStringList{"> All Tracks", "> Peak", "v Warm-up", "Low Tide", "Midnight Warehouse", "> Unassigned"}));

    // Tapping the browsed group's header closes it; browsing it again does not reopen it.
    sidebar->tapHeader(section("Warm-up"));
    EXPECT_TRUE(log.contains("🎵 Playlist browsed: 'Warm-up' (DJ playlist unchanged)"));
    EXPECT_EQ(openGroups(), QStringList{});

    // Tapping "All Tracks" opens it and browses all tracks; the engine's playlist is untouched.
    engine->setCurrentPlaylist(peak);
    sidebar->tapHeader(section("All Tracks"));
    EXPECT_EQ(view->selectedPlaylist(), nullptr);
    EXPECT_EQ(engine->currentPlaylist(), peak);
    EXPECT_TRUE(log.contains("🎵 All Tracks selected (browse only — DJ playlist unchanged)"));
    EXPECT_EQ(openGroups(), QStringList{"All Tracks"});

    // A search opens the groups with matches (genre and title alike), an empty search closes them.
    search(QStringLiteral("techno"));
    EXPECT_EQ(rows(), (QStringList{"v All Tracks", "High Noon", "v Unassigned", "High Noon"}));
    search(QStringLiteral("ware"));
    EXPECT_EQ(rows(), (QStringList{"v All Tracks", "Midnight Warehouse", "v Peak", "Midnight Warehouse", "v Warm-up",
                                   "Midnight Warehouse"}));
    sidebar->clearSearch();
    EXPECT_EQ(openGroups(), QStringList{});

    // Store changes keep open what the user opened; a group shown anew starts as the sidebar wants.
    sidebar->tapHeader(section("Unassigned"));
    view->playlistManager().createPlaylist(QStringLiteral("Afters"));
    sync();
    EXPECT_EQ(rows(), (QStringList{"> All Tracks", "> Afters", "> Peak", "> Warm-up", "v Unassigned", "High Noon"}));
    view->playlistManager().addTrack(high, peak);
    sync();
    EXPECT_EQ(rows(), (QStringList{"> All Tracks", "> Afters", "> Peak", "> Warm-up"}));
    view->playlistManager().removeTrack(high, peak);
    sync();
    EXPECT_EQ(rows(), (QStringList{"> All Tracks", "> Afters", "> Peak", "> Warm-up", "> Unassigned"}));
}

// Every search, short enough to test every track or long enough for the store's text index, reads
// on a worker: the groups shown stay until the newest search's groups are done. Clearing the search
// lists the whole library at once.
TEST_F(LibrarySidebar, ASearchReadsOffTheGuiThreadAndTheLatestSearchIsTheOneShown) {
    const QStringList all{"> All Tracks", "> Peak", "> Warm-up", "> Unassigned"};
    const QStringList n{"v All Tracks", "Midnight Warehouse", "High Noon", "v Peak", "Midnight Warehouse",
                        "v Warm-up", "Midnight Warehouse", "v Unassigned", "High Noon"};
    sidebar->setSearchText(QStringLiteral("n"));
    EXPECT_TRUE(sidebar->isSearching());
    EXPECT_EQ(rows(), all);   // nothing narrowed yet: the GUI thread did not wait for the store
    ASSERT_TRUE(pumpUntil([&] { return !sidebar->isSearching(); }));
    EXPECT_EQ(rows(), n);

    // Short, then long at once: the groups of "n" stay until those of "low" are done.
    sidebar->setSearchText(QStringLiteral("lo"));
    sidebar->setSearchText(QStringLiteral("low"));
    EXPECT_TRUE(sidebar->isSearching());
    EXPECT_EQ(rows(), n);
    ASSERT_TRUE(pumpUntil([&] { return !sidebar->isSearching(); }));
    EXPECT_EQ(rows(), (QStringList{"v All Tracks", "Low Tide", "v Warm-up", "Low Tide"}));

    sidebar->clearSearch();
    EXPECT_FALSE(sidebar->isSearching());
    EXPECT_EQ(rows(), all);
}

// The searches read through one store connection kept open between them: a search after an
// import (saved through another connection, as the import's worker does) still finds the new
// track, and one after a rename finds the track by its new title only.
TEST_F(LibrarySidebar, ASearchSeesWhatWasSavedSinceTheSearchBefore) {
    search(QStringLiteral("tide"));
    EXPECT_EQ(rows(), (QStringList{"v All Tracks", "Low Tide", "v Warm-up", "Low Tide"}));
    {
        const std::unique_ptr<ModelContext> importer = container->newBackgroundContext();
        auto t = Track::make();
        t->setTitle(QStringLiteral("Tide Pool"));
        t->setSmartBPM(130);
        importer->insert(t);
        ASSERT_TRUE(importer->save());
    }
    sync();
    EXPECT_EQ(rows(), (QStringList{"v All Tracks", "Low Tide", "Tide Pool", "v Warm-up", "Low Tide", "v Unassigned",
                                   "Tide Pool"}));
    low->setTitle(QStringLiteral("Low Water"));
    ASSERT_TRUE(context().save());
    sync();
    sidebar->clearSearch();
    search(QStringLiteral("tide"));
    EXPECT_EQ(rows(), (QStringList{"v All Tracks", "Tide Pool", "v Unassigned", "Tide Pool"}));
    search(QStringLiteral("water"));
    EXPECT_EQ(rows(), (QStringList{"v All Tracks", "Low Water", "v Warm-up", "Low Water"}));
}

// A slow search overtaken by a newer keystroke never lands, whether it had finished its work before
// the keystroke or finishes it after the newer one is shown; the groups shown meanwhile are the
// ones before both.
TEST_F(LibrarySidebar, ASearchOvertakenByANewerKeystrokeIsNeverShown) {
    holdSearches();
    const QStringList all{"> All Tracks", "> Peak", "> Warm-up", "> Unassigned"};
    const QStringList tide{"v All Tracks", "Low Tide", "v Warm-up", "Low Tide"};
    enum class Older { readBeforeTheNewerKeystroke, readAfterTheNewerOneIsShown };
    for (const Older older : {Older::readBeforeTheNewerKeystroke, Older::readAfterTheNewerOneIsShown}) {
        SCOPED_TRACE(int(older));
        sidebar->clearSearch();
        held.clear();
        sidebar->setSearchText(QStringLiteral("noon"));
        ASSERT_EQ(held.size(), 1u);
        if (older == Older::readBeforeTheNewerKeystroke) held[0].read(context());
        sidebar->setSearchText(QStringLiteral("tide"));
        ASSERT_EQ(held.size(), 2u);
        EXPECT_EQ(rows(), all);
        EXPECT_TRUE(sidebar->isSearching());

        held[1].read(context());
        held[1].done();
        EXPECT_FALSE(sidebar->isSearching());
        EXPECT_EQ(rows(), tide);

        if (older == Older::readAfterTheNewerOneIsShown) held[0].read(context());
        held[0].done();
        EXPECT_FALSE(sidebar->isSearching());
        EXPECT_EQ(rows(), tide);
    }

    // A change of the browsed playlist while a search runs starts it again: only the newer lands.
    held.clear();
    sidebar->setSearchText(QStringLiteral("warehouse"));
    view->setSelectedPlaylist(warmUp);
    ASSERT_EQ(held.size(), 2u);
    for (HeldSearch& job : held) job.read(context());
    held[1].done();
    held[0].done();
    EXPECT_EQ(rows(), (QStringList{"> All Tracks", "v Peak", "Midnight Warehouse", "v Warm-up", "Midnight Warehouse"}));
}

// Focusing the search field reads every track once, ahead of the first keystroke, which is then
// answered in memory; focusing it again while that read waits queues no other whole-library read.
TEST_F(LibrarySidebar, PreparingTheSearchQueuesOneReadAndTheFirstKeystrokeIsAnsweredInMemory) {
    holdSearches();
    const auto finish = [&](HeldSearch& job) {
        job.read(context());
        job.done();
    };
    sidebar->prepareSearch();
    sidebar->prepareSearch();
    ASSERT_EQ(held.size(), 1u);
    EXPECT_TRUE(sidebar->isPreparingSearch());
    finish(held[0]);
    EXPECT_FALSE(sidebar->isPreparingSearch());
    // Once it is done the next focus may read again (the store may have changed meanwhile).
    sidebar->prepareSearch();
    ASSERT_EQ(held.size(), 2u);
    finish(held[1]);

    sidebar->setSearchText(QStringLiteral("n"));
    ASSERT_EQ(held.size(), 3u);
    finish(held[2]);
    EXPECT_EQ(sidebar->lastSearchSource(), TrackSearchCache::Source::narrowed);
    EXPECT_EQ(rows(), (QStringList{"v All Tracks", "Midnight Warehouse", "High Noon", "v Peak", "Midnight Warehouse",
                                   "v Warm-up", "Midnight Warehouse", "v Unassigned", "High Noon"}));
}

// Only a track with cover bytes asks the image provider; the others draw the placeholder
// instead of a request that can only fail.
TEST_F(LibrarySidebar, OnlyRowsWithACoverAskForOne) {
    mid->setArtworkData(QByteArray());
    high->setArtworkData(QByteArray("\x89PNG not really", 16));
    ASSERT_TRUE(context().save());
    sidebar->tapHeader(section("All Tracks"));
    ASSERT_EQ(rows(), (QStringList{"v All Tracks", "Low Tide", "Midnight Warehouse", "High Noon", "> Peak", "> Warm-up", "> Unassigned"}));
    const auto artwork = [&](int row) { return sidebar->data(sidebar->index(row), LibrarySidebarController::ArtworkRole).toString(); };
    EXPECT_EQ(artwork(1), QString()) << "no artwork at all";
    EXPECT_EQ(artwork(2), QString()) << "artwork without bytes";
    EXPECT_EQ(artwork(3), QStringLiteral("image://artwork/") + id(high));
}

// A track whose analysis failed (no tempo, no key, no analysis date, no longer under analysis)
// says so where its figures would stand, without a spinner; a track whose first analysis is under
// way shows no figures yet (what it holds are the import's stand-ins), with the spinner; an
// analysed track keeps its figures, also while it is analysed again.
TEST_F(LibrarySidebar, ARowShowsOnlyMeasuredFiguresAndSaysWhenTheAnalysisFailed) {
    low->setBpm(0);
    low->setSmartBPM(0);
    low->setCamelotKey(QString());
    mid->setIsAnalyzing(true);
    high->setAnalyzedDate(QDateTime::currentDateTimeUtc());
    ASSERT_TRUE(context().save());
    sidebar->tapHeader(section("All Tracks"));
    ASSERT_EQ(rows(), (QStringList{"v All Tracks", "Low Tide", "Midnight Warehouse", "High Noon", "> Peak", "> Warm-up", "> Unassigned"}));
    const auto text = [&](int row) {
        const QModelIndex i = sidebar->index(row);
        const QString shown = sidebar->data(i, LibrarySidebarController::TempoTextRole).toString() + QStringLiteral(" | ") +
                              sidebar->data(i, LibrarySidebarController::KeyTextRole).toString() + QStringLiteral(" | ") +
                              sidebar->data(i, LibrarySidebarController::MeterTextRole).toString() +
                              (sidebar->data(i, LibrarySidebarController::IsAnalyzingRole).toBool() ? QStringLiteral(" | spinner") : QString());
        return shown.toStdString();
    };
    EXPECT_EQ(text(1), "Analysis failed | no beat or key found | —");
    EXPECT_EQ(text(2), "— | — | — | spinner");
    EXPECT_EQ(text(3), "120 BPM | 8A | 4/4");
    high->setIsAnalyzing(true);
    ASSERT_TRUE(context().save());
    sync();
    EXPECT_EQ(text(3), "120 BPM | 8A | 4/4 | spinner") << "analysed again";
}

TEST_F(LibrarySidebar, TappingARowPlaysItOutsideSelectionModeAndTogglesItInside) {
    view->setSelectedPlaylist(warmUp);
    sidebar->tapTrack(section("Unassigned"), id(high));
    // Unassigned browses nothing: the window hands its browsed playlist on with the track.
    EXPECT_EQ(view->selectedPlaylist(), warmUp);
    EXPECT_TRUE(log.contains("🎵 DJ playlist set to 'Warm-up'"));
    engine->stop();

    sidebar->toggleSelectionMode();
    EXPECT_TRUE(sidebar->selectionMode());
    EXPECT_FALSE(sidebar->showingBulkToolbar());
    sidebar->tapTrack(section("Warm-up"), id(low));
    sidebar->tapTrack(section("Warm-up"), id(mid));
    sidebar->tapTrack(section("Warm-up"), id(low));
    EXPECT_EQ(rows(), (QStringList{"> All Tracks", "> Peak", "v Warm-up", "[1 selected]", "Low Tide", "Midnight Warehouse*",
                                   "> Unassigned"}));
    EXPECT_TRUE(sidebar->showingBulkToolbar());

    // Select all in one group, deselect all in another: only the second group's tracks leave.
    sidebar->selectAllIn(section("All Tracks"));
    EXPECT_EQ(sidebar->selectedCount(), 3);
    EXPECT_TRUE(log.contains("✅ Selected all 3 tracks in playlist 'All Tracks'"));
    sidebar->deselectAllIn(section("Peak"));
    EXPECT_EQ(sidebar->selectedTracks(), (QSet<QUuid>{low->id(), high->id()}));

    // A track being analysed ignores taps.
    mid->setIsAnalyzing(true);
    sidebar->tapTrack(section("Warm-up"), id(mid));
    EXPECT_FALSE(sidebar->isSelected(id(mid)));

    // Leaving selection mode empties the selection; coming back starts with none.
    sidebar->toggleSelectionMode();
    sidebar->toggleSelectionMode();
    EXPECT_EQ(sidebar->selectedCount(), 0);
    EXPECT_FALSE(sidebar->showingBulkToolbar());
}

TEST_F(LibrarySidebar, BulkDeleteAsksWithTheCountAndDeletesOnlySelectedTracksTheSearchShows) {
    sidebar->toggleSelectionMode();
    for (const TrackPtr& t : {low, mid, high}) sidebar->tapTrack(section("All Tracks"), id(t));
    sidebar->setSearchText(QStringLiteral("n"));   // Midnight Warehouse, High Noon
    ASSERT_TRUE(pumpUntil([&] { return !sidebar->isSearching(); }));

    sidebar->requestBulkDelete();
    ASSERT_TRUE(sidebar->showingDeleteConfirmation());
    EXPECT_EQ(sidebar->deleteTitle(), QStringLiteral("Delete 2 Tracks?"));
    EXPECT_EQ(sidebar->deleteMessage(),
              QStringLiteral("This action cannot be undone. Are you sure you want to delete 2 selected tracks?"));
    sidebar->cancelDelete();
    EXPECT_EQ(sidebar->selectedCount(), 3);
    EXPECT_TRUE(sidebar->selectionMode());

    search(QStringLiteral("noon"));
    sidebar->requestBulkDelete();
    EXPECT_EQ(sidebar->deleteTitle(), QStringLiteral("Delete 1 Track?"));
    EXPECT_TRUE(sidebar->deleteMessage().endsWith(QStringLiteral("delete 1 selected track?")));
    sidebar->confirmDelete();
    sync();
    EXPECT_EQ(titles(view->tracks()), (QStringList{"Low Tide", "Midnight Warehouse"}));
    EXPECT_TRUE(log.contains("🗑️ Deleted track: High Noon"));
    EXPECT_FALSE(sidebar->selectionMode());
    EXPECT_EQ(sidebar->selectedCount(), 0);

    // One track from its menu asks too.
    sidebar->requestDelete(id(low));
    EXPECT_TRUE(sidebar->showingDeleteConfirmation());
    EXPECT_EQ(titles(view->tracks()), (QStringList{"Low Tide", "Midnight Warehouse"}));
    sidebar->confirmDelete();
    sync();
    EXPECT_EQ(titles(view->tracks()), QStringList{"Midnight Warehouse"});
}

TEST_F(LibrarySidebar, TheSidebarsSheetsEndTheSelectionWhenAppliedAndTheGroupsSheetsNever) {
    sidebar->toggleSelectionMode();
    sidebar->tapTrack(section("All Tracks"), id(high));
    sidebar->tapTrack(section("All Tracks"), id(low));
    search(QStringLiteral("noon"));   // hidden selected tracks are acted on all the same

    sidebar->bulkAddToPlaylist();
    ASSERT_TRUE(view->showingPlaylistSelector());
    EXPECT_EQ(view->playlistSelectorTrackCount(), 2);
    view->cancelAddToPlaylist();
    EXPECT_EQ(sidebar->selectedCount(), 2);

    sidebar->bulkAddToPlaylist();
    view->addTrackToPlaylist(peak->id().toString());
    EXPECT_EQ(peak->trackIDs(), (QVector<QUuid>{mid->id(), low->id(), high->id()}));
    EXPECT_TRUE(log.contains("✅ Added 2 tracks to playlist 'Peak'"));
    EXPECT_FALSE(sidebar->selectionMode());

    // A group's own toolbar: its selection only, and the selection stays after the sheet.
    sidebar->clearSearch();
    sidebar->toggleSelectionMode();
    sidebar->selectAllIn(section("Warm-up"));
    sidebar->tapTrack(section("All Tracks"), id(high));
    sidebar->changeSectionSelectionGenre(section("Warm-up"));
    ASSERT_TRUE(view->showingBulkGenreChange());
    EXPECT_EQ(view->bulkGenreTrackCount(), 2);
    view->applyBulkGenreChange(QStringLiteral("Trance"));
    sync();
    EXPECT_EQ(low->genre(), QStringLiteral("Trance"));
    EXPECT_EQ(high->genre(), QStringLiteral("Techno"));
    EXPECT_TRUE(sidebar->selectionMode());
    EXPECT_EQ(sidebar->selectedCount(), 3);

    // Removing a group's selection from its playlist clears the whole selection.
    sidebar->removeSectionSelectionFromPlaylist(section("Warm-up"));
    EXPECT_TRUE(warmUp->trackIDs().isEmpty());
    EXPECT_TRUE(log.contains("➖ BULK REMOVAL COMPLETE: Removed 2 tracks from playlist 'Warm-up'"));
    EXPECT_EQ(sidebar->selectedCount(), 0);
    EXPECT_TRUE(sidebar->selectionMode());
}

TEST_F(LibrarySidebar, BulkReanalysisQueuesEverySelectedTrackEvenOnesTheSearchHidesAndEndsTheSelection) {
    // Two tracks with files the stand-in analysis reads ("… 128bpm.wav" gives 128).
    const TrackPtr first = addTrack(QStringLiteral("First 128bpm"), 90);
    const TrackPtr second = addTrack(QStringLiteral("Second 131bpm"), 95);
    sync();
    sidebar->toggleSelectionMode();
    sidebar->tapTrack(section("All Tracks"), id(first));
    sidebar->tapTrack(section("All Tracks"), id(second));
    search(QStringLiteral("Second"));
    sidebar->bulkReanalyze();
    EXPECT_TRUE(log.contains("🔄 Bulk re-analyzing 2 tracks..."));
    EXPECT_FALSE(sidebar->selectionMode());
    EXPECT_EQ(sidebar->selectedCount(), 0);
    ASSERT_TRUE(pumpUntil([&] { return !first->isAnalyzing() && !second->isAnalyzing() && view->reanalysesRunning() == 0; }));
    EXPECT_EQ(first->smartBPM(), 128);
    EXPECT_EQ(second->smartBPM(), 131);
}

TEST_F(LibrarySidebar, DeletingTheBrowsedPlaylistThatTheEngineMixesFromClearsBoth) {
    view->setSelectedPlaylist(peak);
    engine->setPlaylist(peak);
    sidebar->deletePlaylist(section("Peak"));
    sync();
    EXPECT_EQ(view->selectedPlaylist(), nullptr);
    EXPECT_EQ(engine->currentPlaylist(), nullptr);
    EXPECT_TRUE(log.contains("🗑️ Deleted playlist 'Peak'"));
    EXPECT_EQ(section("Peak"), -1);

    // Renaming: an empty name does nothing; spaces are a name.
    sidebar->renamePlaylist(section("Warm-up"), QString());
    EXPECT_EQ(warmUp->name(), QStringLiteral("Warm-up"));
    sidebar->renamePlaylist(section("Warm-up"), QStringLiteral("  "));
    EXPECT_EQ(warmUp->name(), QStringLiteral("  "));
}

} // namespace
// The sidebar follows each change of the library and its playlists by moving only the rows
// that changed: after every step of a random run of changes, its groups are those a sidebar
// made afresh shows, and the rows its signals told a view about are the rows it lists.
TEST_F(LibrarySidebar, EveryChangeLeavesTheGroupsAFreshSidebarShowsAndTheRowsItsSignalsTold) {
    RowMirror mirror(*sidebar);
    std::mt19937 random(5);
    const auto below = [&](int n) { return int(random() % unsigned(n)); };
    QVector<TrackPtr> tracks{low, mid, high};
    for (int n = 0; n < 12; ++n) {
        tracks << addTrack(QStringLiteral("Track %1").arg(n), 90 + 5 * n, false);
        tracks.back()->setGenre(n % 3 == 0 ? QStringLiteral("Techno") : QStringLiteral("House"));
    }
    ASSERT_TRUE(context().save());
    sync();
    const auto anyTrack = [&] { return tracks[below(int(tracks.size()))]; };
    const auto anyPlaylist = [&]() -> PlaylistPtr {
        const QVector<PlaylistPtr> lists = view->playlists();
        return lists.isEmpty() ? nullptr : lists[below(int(lists.size()))];
    };
    // Open groups follow changes row by row; closed ones are only counted.
    for (const QString& name : {QStringLiteral("All Tracks"), QStringLiteral("Peak"), QStringLiteral("Unassigned")})
        sidebar->tapHeader(section(name));
    view->setSelectedPlaylist(nullptr);

    struct Step {
        const char* what;
        std::function<void()> run;
        // The sidebar takes the lists the window's read made, with no pass over the library of
        // its own: only the library's tracks change, or a playlist changed since the last read.
        bool readsOnly = false;
    };
    int made = 0;
    const std::vector<Step> steps{
        {"a track into a playlist", [&] { if (auto p = anyPlaylist()) view->playlistManager().addTrack(anyTrack(), p); }},
        {"a track out of a playlist", [&] {
             const auto p = anyPlaylist();
             if (!p || p->trackIDs().isEmpty()) return;
             if (const TrackPtr t = view->trackWithId(p->trackIDs().front().toString())) view->playlistManager().removeTrack(t, p);
         }},
        {"a track moved between playlists", [&] {
             const auto from = anyPlaylist(), to = anyPlaylist();
             if (!from || !to || from->trackIDs().isEmpty()) return;
             const TrackPtr t = view->trackWithId(from->trackIDs().back().toString());
             if (!t) return;
             view->playlistManager().removeTrack(t, from);
             view->playlistManager().addTrack(t, to);
         }},
        {"a tempo change moves a track in the library's order", [&] {
             anyTrack()->setSmartBPM(80 + below(100));
             ASSERT_TRUE(context().save());
         }, true},
        {"a track renamed", [&] {
             anyTrack()->setTitle(QStringLiteral("Track renamed %1").arg(made++));
             ASSERT_TRUE(context().save());
         }},
        {"a genre change", [&] { view->changeGenreForTracks(QVector<TrackPtr>{anyTrack()}, below(2) ? QStringLiteral("Techno") : QStringLiteral("House")); }},
        {"a playlist renamed past another", [&] {
             if (auto p = anyPlaylist()) view->playlistManager().renamePlaylist(p, QStringLiteral("%1 renamed %2").arg(QChar('A' + below(26))).arg(made++));
         }},
        {"a playlist added", [&] { view->playlistManager().createPlaylist(QStringLiteral("New %1").arg(made++)); }},
        {"a playlist deleted", [&] { if (auto p = anyPlaylist(); p && view->playlists().size() > 1) view->deletePlaylist(p); }},
        {"a track added", [&] {
             tracks << addTrack(QStringLiteral("Added %1").arg(made++), 80 + below(100), false);
             ASSERT_TRUE(context().save());
         }, true},
        {"a search typed as a track goes into a playlist, before the window has read the change", [&] {
             if (auto p = anyPlaylist()) view->playlistManager().addTrack(anyTrack(), p);
             sidebar->setSearchText(sidebar->searchText() == QStringLiteral("tra") ? QStringLiteral("hou") : QStringLiteral("tra"));
         }, true},
        {"a track deleted", [&] {
             if (tracks.size() < 6) return;
             const qsizetype at = below(int(tracks.size()));
             view->deleteTrack(tracks[at]);
             tracks.remove(at);
         }},
        {"a search typed or cleared", [&] {
             const QString texts[] = {QString(), QStringLiteral("tec"), QStringLiteral("track"), QStringLiteral("hou")};
             sidebar->setSearchText(texts[below(4)]);
         }},
    };
    int followed = 0;
    for (int round = 0; round < 80; ++round) {
        const Step& step = steps[size_t(below(int(steps.size())))];
        SCOPED_TRACE(testing::Message() << "step " << round << ": " << step.what << ", search '" << sidebar->searchText().toStdString() << "'");
        const int passes = sidebar->libraryPasses();
        step.run();
        sync();
        if (step.readsOnly) {
            EXPECT_EQ(sidebar->libraryPasses(), passes);
            ++followed;
        }
        // The lists the window's read made on its worker are those made afresh of the same lists.
        if (const std::shared_ptr<const SidebarLibrary>& made = view->sidebarLibrary()) {
            QVector<SidebarPlaylist> listed;
            for (const PlaylistPtr& p : view->playlists()) listed.push_back({p->id(), p->name(), p->trackIDs()});
            if (made->isOf(view->libraryIds(), listed))
                ASSERT_EQ(made->groups({}), SidebarLibrary(view->libraryIds(), listed).groups({}));
        }
        ASSERT_NO_FATAL_FAILURE(expectGroupsOfAFreshSidebar());
        ASSERT_EQ(mirror.rows, mirror.readAll());
    }
    EXPECT_GT(followed, 10);
    EXPECT_EQ(mirror.resets, 0);
}

// Each change of the library or a playlist moves only the rows it changed, taken from the edits
// the window's read worked out (no group's list is compared with the one shown), tells rows and
// headers only what they show differently (a record changed, a count), and leaves the groups a
// sidebar made afresh shows. Open: "All Tracks", "Warm-up" and "Unassigned".
TEST_F(LibrarySidebar, OpenGroupsFollowEachChangeByItsRowsAloneAndEndAsAFreshSidebar) {
    QVector<TrackPtr> extra;
    for (int n = 0; n < 6; ++n) extra << addTrack(QStringLiteral("Extra %1").arg(n), 95 + 5 * n, false);
    // Side by side in the library's order: swapping each pair's tempi moves one of each pair.
    QVector<TrackPtr> bulk;
    for (int n = 0; n < 80; ++n) bulk << addTrack(QStringLiteral("Bulk %1").arg(n), 90.25 + 0.5 * n, false);
    ASSERT_TRUE(context().save());
    sync();
    // Browsing "Warm-up" (tapped last) keeps it open.
    for (const QString& name : {QStringLiteral("All Tracks"), QStringLiteral("Unassigned"), QStringLiteral("Warm-up")})
        sidebar->tapHeader(section(name));
    ASSERT_EQ(openGroups(), (QStringList{"All Tracks", "Warm-up", "Unassigned"}));
    RowMirror mirror(*sidebar);
    // Track rows told of every role (their delegates write each again), not only their records'.
    int wholeTrackRows = 0;
    QObject::connect(sidebar.get(), &QAbstractItemModel::dataChanged, &mirror.following,
                     [&](const QModelIndex& top, const QModelIndex& bottom, const QList<int>& roles) {
                         if (!roles.isEmpty()) return;
                         for (int r = top.row(); r <= bottom.row(); ++r)
                             if (sidebar->data(sidebar->index(r), LibrarySidebarController::KindRole).toInt() == 2) ++wholeTrackRows;
                     });
    TrackPtr added;
    struct Case {
        const char* what;
        std::function<void()> change;
        int removed, inserted;   // rows told, over every group; -1 when not counted
        bool stepped;            // an open group followed the read's edits row by row
    };
    const std::vector<Case> cases{
        {"a track added joins All Tracks and Unassigned", [&] {
             added = addTrack(QStringLiteral("Added"), 107, false);
             ASSERT_TRUE(context().save());
         }, 0, 2, true},
        {"it joins the open playlist and leaves Unassigned", [&] { view->playlistManager().addTrack(added, warmUp); }, 1, 1, true},
        {"a track joins the closed playlist and leaves Unassigned", [&] { view->playlistManager().addTrack(high, peak); }, 1, 0, true},
        {"a tempo change moves a track in All Tracks and its playlist", [&] {
             low->setSmartBPM(130);
             ASSERT_TRUE(context().save());
         }, 2, 2, true},
        {"a track renamed moves no row", [&] {
             high->setTitle(QStringLiteral("High Noon (Edit)"));
             ASSERT_TRUE(context().save());
         }, 0, 0, false},
        {"a key found moves no row", [&] {
             mid->setCamelotKey(QStringLiteral("5A"));
             ASSERT_TRUE(context().save());
         }, 0, 0, false},
        {"a track renamed, one of its two rows drawn again before the sidebar follows", [&] {
             mid->setTitle(QStringLiteral("Midnight Warehouse (Dub)"));
             ASSERT_TRUE(context().save());
             for (int r = 0; r < sidebar->rowCount(); ++r)
                 if (sidebar->data(sidebar->index(r), LibrarySidebarController::TrackIdRole) == id(mid)) {
                     ASSERT_EQ(sidebar->data(sidebar->index(r), LibrarySidebarController::TitleRole), mid->title());
                     break;
                 }
         }, 0, 0, false},
        {"a track joins only the closed playlist: no open group steps", [&] { view->playlistManager().addTrack(low, peak); }, 0, 0, false},
        {"a track leaves the open playlist and stays in the closed one", [&] { view->playlistManager().removeTrack(mid, warmUp); }, 1, 0, true},
        {"a track leaves its last playlist for Unassigned", [&] { view->playlistManager().removeTrack(added, warmUp); }, 1, 1, true},
        {"a track deleted", [&] { view->deleteTrack(extra[2]); }, 2, 0, true},
        {"forty pairs swapped at once are still told row by row", [&] {
             for (int n = 0; n < 80; ++n) bulk[n]->setSmartBPM(90.25 + 0.5 * (n ^ 1));
             ASSERT_TRUE(context().save());
         }, -1, -1, true},
        {"a playlist renamed past another moves its group", [&] {
             view->playlistManager().renamePlaylist(warmUp, QStringLiteral("Afterhours"));
         }, -1, -1, false},
        // A search's groups come from its worker; typing and clearing it opens and closes groups.
        {"a genre change while a search is active brings a track into its groups", [&] {
             search(QStringLiteral("techno"));
             view->changeGenreForTracks(QVector<TrackPtr>{extra[4]}, QStringLiteral("Techno"));
         }, -1, -1, false},
        {"a track added while a search is active", [&] {
             addTrack(QStringLiteral("Techno Tool"), 99, false);
             ASSERT_TRUE(context().save());
         }, -1, -1, false},
        {"the search cleared", [&] { sidebar->clearSearch(); }, -1, -1, false},
        {"then a track added is followed again", [&] {
             addTrack(QStringLiteral("Last"), 131, false);
             ASSERT_TRUE(context().save());
         }, -1, -1, true},
        // The sidebar keeps what it gave the rows of a few screens of tracks only.
        {"sixty tracks added: more tracks' rows read than the sidebar keeps", [&] {
             for (int n = 0; n < 60; ++n) addTrack(QStringLiteral("Late %1").arg(n), 140 + n, false);
             ASSERT_TRUE(context().save());
         }, 0, 60, true},
        {"a track renamed after that shows on each of its rows", [&] {
             low->setTitle(QStringLiteral("Low Tide (Reprise)"));
             ASSERT_TRUE(context().save());
         }, -1, -1, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const int stepped = sidebar->steppedChanges();
        mirror.removed = mirror.inserted = mirror.toldUnchanged = wholeTrackRows = 0;
        c.change();
        sync();
        ASSERT_EQ(mirror.rows, mirror.readAll());
        ASSERT_NO_FATAL_FAILURE(expectGroupsOfAFreshSidebar());
        if (c.removed >= 0) EXPECT_EQ(mirror.removed, c.removed);
        if (c.inserted >= 0) EXPECT_EQ(mirror.inserted, c.inserted);
        EXPECT_EQ(sidebar->steppedChanges() - stepped, c.stepped ? 1 : 0);
        if (c.removed >= 0 || c.stepped) {
            EXPECT_EQ(wholeTrackRows, 0);
            // Rows and headers are told only what they show differently.
            EXPECT_EQ(mirror.toldUnchanged, 0);
        }
    }
    EXPECT_EQ(mirror.resets, 0);
}

TEST_F(LibrarySidebar, ASearchChangingAnOpenGroupInManyPlacesShowsTheRowsAFreshSidebarShows) {
    // Every other track matches "odd": too scattered a change to follow row by row, so the rows
    // the group keeps are told of their new tracks and only the difference in count is removed
    // or inserted.
    for (int n = 0; n < 160; ++n)
        addTrack(QStringLiteral("%1 %2").arg(n % 2 ? QStringLiteral("Odd") : QStringLiteral("Even")).arg(n, 3, 10, QLatin1Char('0')),
                 90 + n, false);
    // Every search keeps every group, so only the rows' own signals tell the view.
    const TrackPtr both = addTrack(QStringLiteral("Odd 1 Even"), 100, false);
    ASSERT_TRUE(context().save());
    for (const PlaylistPtr& p : {warmUp, peak}) view->playlistManager().addTrack(both, p);
    sync();
    sidebar->tapHeader(section(QStringLiteral("All Tracks")));
    view->setSelectedPlaylist(nullptr);
    RowMirror mirror(*sidebar);
    int groupsChanged = 0;
    QObject::connect(sidebar.get(), &LibrarySidebarController::groupsChanged, [&] { ++groupsChanged; });
    // Shrinking, swapping for as many others, growing, narrowing, then cleared and typed again.
    for (const QString& text : {QStringLiteral("odd"), QStringLiteral("even"), QStringLiteral("e"), QStringLiteral("odd 1"),
                                QStringLiteral("d"), QString(), QStringLiteral("odd")}) {
        SCOPED_TRACE(text.toStdString());
        const QHash<QString, int> before = mirror.groupSizes();
        mirror.removed = mirror.inserted = 0;
        search(text);
        ASSERT_EQ(mirror.rows, mirror.readAll());
        // Rows that only show other tracks are told so: no group removes or inserts more rows
        // than its size changed by.
        const QHash<QString, int> after = mirror.groupSizes();
        int shrunk = 0, grown = 0;
        for (auto g = before.cbegin(); g != before.cend(); ++g) {
            shrunk += std::max(0, g.value() - after.value(g.key()));
            grown += std::max(0, after.value(g.key()) - g.value());
        }
        EXPECT_LE(mirror.removed, shrunk);
        EXPECT_LE(mirror.inserted, grown);
        LibrarySidebarController fresh;
        fresh.setSearchText(text);
        fresh.setWindow(view.get());
        ASSERT_TRUE(pumpUntil([&] { return !fresh.isSearching(); }));
        ASSERT_EQ(mirror.rows, RowMirror(fresh).rows);
    }
    EXPECT_EQ(groupsChanged, 0);
    EXPECT_EQ(mirror.resets, 0);
}

} // namespace ryvo::test
