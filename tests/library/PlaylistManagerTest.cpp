/*
 * Checks how playlist edits reach the model store and the log. The fixture opens a store in a
 * temporary home, saves two tracks and gives the manager the main context, so edits can be checked
 * in memory, through a second context, or against a save forced to fail. A manual clock makes date
 * changes visible.
 */
#include "library/ModelStore.h"
#include "library/PlaylistManager.h"
#include "platform/Clock.h"
#include "platform/Log.h"

#include "support/StoreSql.h"
#include "support/TestEnv.h"

#include <QUrl>
#include <gtest/gtest.h>

using namespace ryvo;

namespace {
struct PlaylistFixture : ::testing::Test {
    // Order matters here: members are destroyed in reverse, so the manager goes before the
    // container whose context it was given.
    test::TempHome home;
    ManualClock clock;
    ManualClock::Scope scope{clock};
    LogCapture log;
    std::unique_ptr<ModelContainer> container = ModelContainer::open(home.file("default.store"), nullptr);
    PlaylistManager manager;
    TrackPtr a = Track::make(), b = Track::make();
    PlaylistFixture() {
        manager.setModelContext(&container->mainContext());
        a->setTitle("A");
        b->setTitle("B");
        container->mainContext().insert(a);
        container->mainContext().insert(b);
        container->mainContext().save();
    }
};
} // namespace

TEST_F(PlaylistFixture, AddsEachTrackOnceAndOnlyTouchesModifiedDateOnChange) {
    auto p = manager.createPlaylist("");
    ASSERT_TRUE(p);
    EXPECT_EQ(p->createdDate(), p->modifiedDate());
    EXPECT_TRUE(p->trackIDs().isEmpty());

    clock.advance(10);
    // The repeated a is dropped, so three passed tracks give two IDs, and the log counts 2.
    manager.addTracks({a, a, b}, p);
    EXPECT_EQ(p->trackIDs(), (QVector<QUuid>{a->id(), b->id()}));
    EXPECT_TRUE(log.contains("➕ Added 2 tracks to playlist ''"));
    const QDateTime modified = p->modifiedDate();

    // Moving the clock again means a needless date update below would differ from the saved value.
    clock.advance(10);
    log.clear();
    manager.addTrack(a, p);
    manager.addTracks({b, a}, p);
    manager.removeTrack(Track::make(), p);
    EXPECT_EQ(p->modifiedDate(), modified);
    EXPECT_TRUE(log.lines().isEmpty());

    manager.removeTrack(a, p);
    EXPECT_EQ(p->trackIDs(), QVector<QUuid>{b->id()});
    EXPECT_TRUE(log.contains("➖ Removed 'A' from playlist ''"));

    // A separate context shows that the edits were saved, not just held in the main context.
    auto reopened = container->newBackgroundContext();
    EXPECT_EQ(reopened->playlist(p->id())->trackIDs(), QVector<QUuid>{b->id()});
}

TEST_F(PlaylistFixture, FolderPlaylistLogsTheGivenCountAndFailedSavesAreLogged) {
    // Passing a twice separates the two counts: 1 track is really added, while the folder message
    // reports the 2 given.
    auto p = manager.createPlaylistFromFolder(QUrl::fromLocalFile("/music/Summer Set"), {a, a});
    ASSERT_TRUE(p);
    EXPECT_EQ(p->name(), "Summer Set");
    EXPECT_TRUE(log.contains("➕ Added 1 tracks to playlist 'Summer Set'"));
    EXPECT_TRUE(log.contains("📁 Created playlist 'Summer Set' from folder with 2 tracks"));

    // The trigger aborts each UPDATE on playlists, so the rename fails at save time with this
    // message.
    ASSERT_TRUE(test::execSql(home.file("default.store"),
                              "CREATE TRIGGER refuse BEFORE UPDATE ON playlists BEGIN SELECT RAISE(ABORT, 'read-only'); END;"));
    manager.renamePlaylist(p, "Winter");
    EXPECT_TRUE(log.contains("❌ Failed to rename playlist: read-only"));
    EXPECT_EQ(p->name(), "Summer Set");   // the failed change is not kept for a later save

    PlaylistManager noContext;
    EXPECT_FALSE(noContext.createPlaylist("x"));
    EXPECT_TRUE(log.contains("⚠️ No model context available"));
}
