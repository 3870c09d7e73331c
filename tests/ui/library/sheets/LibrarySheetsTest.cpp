// The genre sheets' rules for a typed name (trimmed, the known spelling for a case variant,
// blank and over-long names refused with a message and never replaced by a stand-in), the rename
// sheet's title rule, and the selection actions behind the playlist and bulk genre sheets, which
// report a change only once it is saved.
#include "MainWindowFixture.h"

#include "library/CustomGenreManager.h"
#include "platform/UserDefaults.h"
#include "ui/library/sheets/GenreSheetModel.h"

#include <QSignalSpy>

namespace ryvo::test {
namespace {

class LibrarySheets : public MainWindowTest {
protected:
    std::unique_ptr<CustomGenreManager> genres;

    void SetUp() override {
        MainWindowTest::SetUp();
        genres = std::make_unique<CustomGenreManager>(home.defaults());
        view->setGenreManager(genres.get());
    }
    void TearDown() override {
        MainWindowTest::TearDown();
        genres.reset();
    }
};

TEST_F(LibrarySheets, TypedGenreNamesAreTrimmedMatchedToKnownSpellingsOrRefused) {
    const QString hundred(100, QLatin1Char('x'));
    struct Case {
        const char* what;
        QStringList stored;        // the user's genres before
        bool pressReturnFirst;     // Return in the field, then Save
        QString typed;
        QString chosen;            // what Save hands on; empty: nothing, a message instead
        QStringList storedAfter;
    };
    const std::vector<Case> cases{
        {"new name, spaces around", {}, false, QStringLiteral("  Melodic Techno \t"), QStringLiteral("Melodic Techno"),
         {QStringLiteral("Melodic Techno")}},
        {"built-in but for case", {}, false, QStringLiteral("techno"), QStringLiteral("Techno"), {}},
        {"own genre but for case", {QStringLiteral("Afro House")}, false, QStringLiteral(" AFRO house"),
         QStringLiteral("Afro House"), {QStringLiteral("Afro House")}},
        {"only spaces", {}, false, QStringLiteral("   "), QString(), {}},
        {"line breaks and tabs only", {}, false, QStringLiteral("\n\t \n"), QString(), {}},
        {"101 characters", {}, false, hundred + QLatin1Char('y'), QString(), {}},
        {"100 characters after trimming", {}, false, QStringLiteral("  ") + hundred + QStringLiteral("  "), hundred, {hundred}},
        {"Return first, case variant", {}, true, QStringLiteral("hip hop "), QStringLiteral("Hip Hop"), {}},
        {"Return first, only spaces", {}, true, QStringLiteral("  "), QString(), {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        home.defaults().set(CustomGenreManager::cacheKey, c.stored);
        genres->loadCustomGenres();
        GenreSheetModel sheet;
        sheet.setGenreManager(genres.get());
        QSignalSpy chosen(&sheet, &GenreSheetModel::genreChosen);
        sheet.reset(QStringLiteral("House"));
        sheet.toggleCustomField();
        EXPECT_TRUE(sheet.selectedGenre().isEmpty());   // opening Custom drops the grid's pick
        sheet.setCustomGenreInput(c.typed);
        if (c.pressReturnFirst) {
            sheet.submitCustomField();
            EXPECT_EQ(sheet.selectedGenre(), c.chosen);
            EXPECT_EQ(sheet.message().isEmpty(), !c.chosen.isEmpty());
            sheet.setCustomGenreInput(QString());   // the field emptied again: the pick stays
        }
        ASSERT_TRUE(sheet.canSave() || c.chosen.isEmpty());
        sheet.save();
        if (c.chosen.isEmpty()) {
            EXPECT_EQ(chosen.count(), 0);
            if (!c.pressReturnFirst) {
                EXPECT_FALSE(sheet.message().isEmpty());
            }
        } else {
            ASSERT_EQ(chosen.count(), 1);
            EXPECT_EQ(chosen.at(0).at(0).toString(), c.chosen);
            EXPECT_TRUE(sheet.message().isEmpty());
        }
        EXPECT_EQ(genres->customGenres(), c.storedAfter);
        EXPECT_EQ(home.defaults().stringList(CustomGenreManager::cacheKey).value_or(QStringList()), c.storedAfter);
    }
}

TEST_F(LibrarySheets, SaveNeverHandsOnAStandInGenre) {
    GenreSheetModel sheet;
    sheet.setGenreManager(genres.get());
    QSignalSpy chosen(&sheet, &GenreSheetModel::genreChosen);

    // Nothing picked, nothing typed: Save is off and does nothing.
    EXPECT_FALSE(sheet.canSave());
    sheet.save();
    EXPECT_EQ(chosen.count(), 0);

    // Text typed, then Custom closed again with nothing picked: refused, not "Unknown".
    sheet.toggleCustomField();
    sheet.setCustomGenreInput(QStringLiteral("Garage"));
    sheet.toggleCustomField();
    ASSERT_TRUE(sheet.canSave());
    sheet.save();
    EXPECT_EQ(chosen.count(), 0);
    EXPECT_FALSE(sheet.message().isEmpty());
    EXPECT_TRUE(genres->customGenres().isEmpty());

    // A chip tapped with the panel open: the panel closes, the field empties, the chip is sent.
    sheet.toggleCustomField();
    sheet.chooseGenre(QStringLiteral("Trance"));
    EXPECT_FALSE(sheet.showingCustomField());
    EXPECT_TRUE(sheet.customGenreInput().isEmpty());
    EXPECT_TRUE(sheet.message().isEmpty());
    sheet.save();
    ASSERT_EQ(chosen.count(), 1);
    EXPECT_EQ(chosen.at(0).at(0).toString(), QStringLiteral("Trance"));
}

TEST_F(LibrarySheets, GenreListMarksOnlyTheUsersOwnGenres) {
    // "Techno" stored as the user's own too (old data) is still a built-in; "house" differs by case.
    home.defaults().set(CustomGenreManager::cacheKey, QStringList{QStringLiteral("Techno"), QStringLiteral("house")});
    genres->loadCustomGenres();
    GenreSheetModel sheet;
    sheet.setGenreManager(genres.get());
    QStringList names, starred;
    for (const QVariant& v : sheet.genres()) {
        const QVariantMap g = v.toMap();
        names << g.value(QStringLiteral("name")).toString();
        if (g.value(QStringLiteral("isCustom")).toBool()) starred << names.last();
    }
    EXPECT_EQ(names, genres->allGenres());
    EXPECT_EQ(names.size(), 17);
    EXPECT_EQ(starred, QStringList{QStringLiteral("house")});
}

TEST_F(LibrarySheets, OneTrackGenreSheetStoresTheResolvedName) {
    const TrackPtr track = addTrack(QStringLiteral("Night Drive"), 65);
    appear();
    view->showGenrePicker(track);
    GenreSheetModel& sheet = *view->genrePicker();
    EXPECT_EQ(sheet.selectedGenre(), QStringLiteral("House"));
    QObject::connect(&sheet, &GenreSheetModel::genreChosen, view.get(),
                     [this](const QString& g) { view->saveGenreChange(g); });
    sheet.toggleCustomField();
    sheet.setCustomGenreInput(QStringLiteral("TECHNO  "));
    sheet.save();
    EXPECT_FALSE(view->showingGenrePicker());
    EXPECT_EQ(queryText(storePath(), "SELECT genre FROM tracks"), QStringLiteral("Techno"));
    EXPECT_EQ(track->smartBPM(), 130.0);   // refitted into the genre's range
    EXPECT_TRUE(genres->customGenres().isEmpty());

    // The next presentation starts from the track's genre again, panel closed, field empty.
    view->showGenrePicker(track);
    EXPECT_EQ(sheet.selectedGenre(), QStringLiteral("Techno"));
    EXPECT_FALSE(sheet.showingCustomField());
    EXPECT_TRUE(sheet.customGenreInput().isEmpty());
}

TEST_F(LibrarySheets, RenameNeedsATitleBeyondSpacesAndTabs) {
    const TrackPtr track = addTrack(QStringLiteral("Old"), 120, false);
    appear();
    struct Case {
        QString title;
        bool canSave;
    } const cases[]{{QString(), false},
                    {QStringLiteral("  \t "), false},
                    {QStringLiteral("\n"), true},   // a line break is not trimmed away
                    {QStringLiteral(" New "), true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.title.toStdString());
        view->showRenameSheet(track);
        view->setRenameTitle(c.title);
        view->setRenameArtist(QString());   // the artist may be empty
        EXPECT_EQ(view->canSaveRename(), c.canSave);
        view->saveRename();
        EXPECT_EQ(view->showingRenameSheet(), !c.canSave);
        EXPECT_EQ(track->title(), c.canSave ? c.title : QStringLiteral("Old"));
        view->cancelRename();
        track->setTitle(QStringLiteral("Old"));
    }
    // The last title was stored unaltered, spaces and all.
    EXPECT_EQ(queryText(storePath(), "SELECT title FROM tracks"), QStringLiteral(" New "));
}

TEST_F(LibrarySheets, SelectionActionsActOnTracksStillInTheLibraryAndReportOnlySavedChanges) {
    const TrackPtr a = addTrack(QStringLiteral("A"), 120, false);
    const TrackPtr b = addTrack(QStringLiteral("B"), 121, false);
    const TrackPtr gone = addTrack(QStringLiteral("Gone"), 122, false);
    appear();
    const PlaylistPtr list = view->playlistManager().createPlaylist(QStringLiteral("Peak"));
    pumpEvents();
    auto idOf = [](const TrackPtr& t) { return t->id().toString(QUuid::WithoutBraces); };
    const QStringList ids{idOf(b), idOf(gone), idOf(a)};
    view->deleteTrack(gone);
    pumpEvents();

    // The sheet counts the selection; the change reaches the two tracks left, in library order.
    view->showAddTracksToPlaylist(ids);
    EXPECT_TRUE(view->showingPlaylistSelector());
    EXPECT_EQ(view->playlistSelectorTrackCount(), 3);
    log.clear();
    view->addTrackToPlaylist(list->id().toString(QUuid::WithoutBraces));
    EXPECT_FALSE(view->showingPlaylistSelector());
    EXPECT_EQ(list->trackIDs(), (QVector<QUuid>{a->id(), b->id()}));
    EXPECT_TRUE(log.contains(QStringLiteral("✅ Added 2 tracks to playlist 'Peak'")));

    view->showBulkGenreChange(ids);
    EXPECT_EQ(view->bulkGenreTrackCount(), 3);
    log.clear();
    view->applyBulkGenreChange(QStringLiteral("Techno"));
    EXPECT_FALSE(view->showingBulkGenreChange());
    EXPECT_EQ(queryText(storePath(), "SELECT COUNT(*) FROM tracks WHERE genre = 'Techno'"), QStringLiteral("2"));
    EXPECT_TRUE(log.contains(QStringLiteral("✅ Changed genre for 2 tracks to 'Techno'")));

    // Cancelling changes nothing.
    view->showBulkGenreChange(ids);
    view->cancelBulkGenreChange();
    EXPECT_FALSE(view->showingBulkGenreChange());
    EXPECT_EQ(a->genre(), QStringLiteral("Techno"));

    // A refused save: no success line, the playlist as before, the user told.
    const PlaylistPtr other = view->playlistManager().createPlaylist(QStringLiteral("Other"));
    pumpEvents();
    refuse("UPDATE", "playlists");
    log.clear();
    EXPECT_FALSE(view->addTracksToPlaylist(ids, other->id().toString(QUuid::WithoutBraces)));
    EXPECT_FALSE(log.contains(QStringLiteral("✅ Added")));
    EXPECT_TRUE(other->trackIDs().isEmpty());
    EXPECT_TRUE(view->message().contains(QStringLiteral("Other")));
}

} // namespace
} // namespace ryvo::test
