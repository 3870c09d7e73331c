// The library sidebar: its groups as plain values (what each lists, which are open), the row
// texts, and its controller over the real window state and store: expansion following browsing
// and taps, the shared selection, the bulk actions with their confirmation and sheets, and the
// deletion of a browsed playlist.
#include "MainWindowFixture.h"

#include "ui/library/LibrarySidebarController.h"
#include "ui/library/SidebarGroups.h"

#include <QAbstractItemModelTester>
#include <cmath>
#include <limits>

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
    // The window has read the store again and the sidebar has followed.
    void sync() {
        pumpEvents();
        pumpUntil([&] { return !view->isReadingLibrary(); });
        pumpEvents();
    }
    int section(const QString& name) const { return sidebar->sectionNamed(name); }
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
    sidebar->setSearchText(QStringLiteral("techno"));
    EXPECT_EQ(rows(), (QStringList{"v All Tracks", "High Noon", "v Unassigned", "High Noon"}));
    sidebar->setSearchText(QStringLiteral("ware"));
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

// A search too short for the store's text index tests every track: it reads on a worker, the groups
// follow when it is done, and a search typed meanwhile is the one shown, whichever ends first.
TEST_F(LibrarySidebar, AShortSearchReadsOffTheGuiThreadAndTheLatestSearchIsTheOneShown) {
    const QStringList all{"> All Tracks", "> Peak", "> Warm-up", "> Unassigned"};
    sidebar->setSearchText(QStringLiteral("n"));
    EXPECT_TRUE(sidebar->isSearching());
    EXPECT_EQ(rows(), all);   // nothing narrowed yet: the GUI thread did not wait for the store
    ASSERT_TRUE(pumpUntil([&] { return !sidebar->isSearching(); }));
    EXPECT_EQ(rows(), (QStringList{"v All Tracks", "Midnight Warehouse", "High Noon", "v Peak", "Midnight Warehouse",
                                   "v Warm-up", "Midnight Warehouse", "v Unassigned", "High Noon"}));

    // Short, then long at once: the short one's answer comes after and is dropped.
    sidebar->setSearchText(QStringLiteral("lo"));
    sidebar->setSearchText(QStringLiteral("low"));
    const QStringList low{"v All Tracks", "Low Tide", "v Warm-up", "Low Tide"};
    EXPECT_EQ(rows(), low);
    ASSERT_TRUE(pumpUntil([&] { return !sidebar->isSearching(); }));
    EXPECT_EQ(rows(), low);

    sidebar->clearSearch();
    EXPECT_EQ(rows(), all);
    ASSERT_TRUE(pumpUntil([&] { return !sidebar->isSearching(); }));
    EXPECT_EQ(rows(), all);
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

    sidebar->setSearchText(QStringLiteral("noon"));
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
    sidebar->setSearchText(QStringLiteral("noon"));   // hidden selected tracks are acted on all the same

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
    sidebar->setSearchText(QStringLiteral("Second"));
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
} // namespace ryvo::test
