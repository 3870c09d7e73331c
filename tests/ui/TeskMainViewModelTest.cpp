// The main view's first appearance hands the window's PlaylistManager the store's main context.
#include "library/ModelStore.h"
#include "library/PlaylistManager.h"
#include "platform/Log.h"
#include "platform/Paths.h"
#include "support/TestEnv.h"
#include "ui/TeskMainViewModel.h"

#include <gtest/gtest.h>

using namespace ryvo;

TEST(TeskMainViewModel, FirstAppearanceGivesPlaylistManagerTheMainContext) {
    test::TempHome home;
    QString error;
    auto container = ModelContainer::open(home.file(QStringLiteral("default.store")), &error);
    ASSERT_NE(container, nullptr) << error.toStdString();
    LogCapture log;

    TeskMainViewModel model;
    model.setModelContainer(container.get());
    PlaylistManager& playlists = model.playlistManager();
    EXPECT_EQ(playlists.modelContext(), nullptr);   // nothing before the view is shown

    model.didAppear();
    model.didAppear();   // shown again: no second hand-over
    EXPECT_EQ(playlists.modelContext(), &container->mainContext());
    EXPECT_EQ(log.count(QStringLiteral("🎵 PlaylistManager initialized")), 1);

    // Playlist operations now reach the store.
    ASSERT_NE(playlists.createPlaylist(QStringLiteral("Warm-up")), nullptr);
    EXPECT_EQ(container->mainContext().fetchPlaylists().size(), 1u);
    EXPECT_FALSE(log.contains(QStringLiteral("No model context available")));
}
