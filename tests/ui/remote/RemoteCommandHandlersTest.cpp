// The main window's remote-command handlers over a real engine rendering offline: which playlist
// or track a spoken request picks, and what the engine is then asked to do.
#include "ui/remote/RemoteCommandHandlers.h"

#include "engine/EngineFixture.h"

using namespace ryvo;
using namespace ryvo::test;

namespace {

// Posts the notifications a remote command arrives as and checks three outcomes: what the window
// was told to select, what the engine plays, and what was logged. The handlers reach the window
// through callbacks over this fixture's own lists, so a test changes the library simply by editing
// tracks or playlists. Selection and log lines are expected as soon as post() returns, whereas
// loading and playing need the event loop and are waited for with pumpUntil(). When the handlers
// are given a library snapshot, the genre search also becomes asynchronous and later commands
// queue behind it.
class RemoteHandlersTest : public EngineTest {
protected:
    QVector<TrackPtr> tracks;
    QVector<PlaylistPtr> playlists;
    PlaylistPtr selected;
    std::optional<MixingMode> viewMode;
    std::unique_ptr<RemoteCommandHandlers> handlers;

    void SetUp() override {
        EngineTest::SetUp();
        // The first two callbacks return references to the fixture's lists, so each command sees
        // their contents at that moment and not a copy made here.
        handlers = std::make_unique<RemoteCommandHandlers>(
            *engine, RemoteCommandHandlers::Window{[this]() -> const QVector<TrackPtr>& { return tracks; },
                                                   [this]() -> const QVector<PlaylistPtr>& { return playlists; },
                                                   [this](const PlaylistPtr& p) { selected = p; },
                                                   [this](MixingMode m) { viewMode = m; }});
    }
    void TearDown() override {
        // The handlers hold a reference to the engine, so they must be gone before the base class
        // tears it down.
        handlers.reset();
        if (HasFailure()) std::cerr << log.lines().join('\n').toStdString() << std::endl;
        EngineTest::TearDown();
    }
    // Appends to the library, so the order of the calls is the order the handlers see. No key is
    // set, which is why log lines show an empty one.
    TrackPtr add(const QString& title, const QString& genre, double bpm, double hz) {
        auto t = makeTrack(title, sine(hz, 4, kRate));
        t->setGenre(genre);
        t->setSmartBPM(bpm);
        tracks << t;
        return t;
    }
    // Also appends to the window's playlists, so the new playlist is at once open to requests; the
    // order of the calls is the search order.
    PlaylistPtr playlist(const QString& name, const QVector<TrackPtr>& members) {
        auto p = Playlist::make(name);
        QVector<QUuid> ids;
        for (const auto& t : members) ids << t->id();
        p->setTrackIDs(ids);
        playlists << p;
        return p;
    }
    void post(const QString& name, const QVariantMap& info) { NotificationCenter::defaultCenter().post(name, nullptr, info); }
};

} // namespace

TEST_F(RemoteHandlersTest, PlaylistRequestPrefersAnExactNameAndPlaysItsFirstTrack) {
    const auto a = add("A", "House", 120, 440), b = add("B", "House", 124, 550), c = add("C", "Deep House", 118, 660);
    playlists.clear();
    // Registered before "House" on purpose: it contains the word "house" too, so a search that
    // took the first partial match would pick it.
    const auto deep = playlist("Deep House", {c});
    const auto house = playlist("House", {b, a});   // a comes first in the window's tempo order
    post("WemboPlayPlaylist", {{"playlist", "house"}});
    EXPECT_EQ(selected, house);
    EXPECT_EQ(viewMode, MixingMode::currentPlaylist);
    EXPECT_EQ(engine->mixingMode(), MixingMode::currentPlaylist);
    // The track is loaded asynchronously, so the event loop has to run before the engine plays;
    // the wait is limited to 20 seconds.
    ASSERT_TRUE(pumpUntil([&] { return engine->isPlaying(); }, 20000));
    EXPECT_EQ(engine->currentTrack(), a);
    EXPECT_TRUE(log.contains("🔗 Watch: Playing 'A' from playlist 'House'"));

    // No playlist is called exactly "deep", so this one is found by a part of its name.
    post("WemboPlayPlaylist", {{"playlist", "deep"}});
    EXPECT_EQ(selected, deep);
    post("WemboPlayPlaylist", {{"playlist", "  "}});   // blank: would match every playlist
    EXPECT_EQ(selected, deep);
    // An empty playlist is still a match: it becomes the engine's current playlist, and the log
    // says there is nothing to play.
    const auto gone = playlist("Gone", {});
    post("WemboPlayPlaylist", {{"playlist", "gone"}});
    EXPECT_TRUE(log.contains("🔗 Watch: Playlist 'Gone' is empty"));
    EXPECT_EQ(engine->currentPlaylist(), gone);

    // This notification ignores case but needs the whole name. After "Hou" the selection would be
    // "House" either way, so the single sync line in the log is what proves that the partial name
    // was ignored.
    post("DJPlaylistContextChanged", {{"playlist_name", "HOUSE"}});
    EXPECT_EQ(selected, house);
    post("DJPlaylistContextChanged", {{"playlist_name", "Hou"}});
    EXPECT_EQ(selected, house);
    EXPECT_EQ(log.count("🔗 UI synced to playlist"), 1);
}

TEST_F(RemoteHandlersTest, PlayGenreNowPicksTheNearestTempoEarliestOnATie) {
    // Against the target of 128 the distances are 2, 1 and 2, so 127 wins although it is neither
    // first nor last in the list.
    add("126", "Techno", 126, 440);
    const auto t127 = add("127", "Techno", 127, 550);
    add("130", "Techno", 130, 660);
    post("WemboPlayGenre", {{"genre", "techno"}, {"target_bpm", 128.0}});
    ASSERT_TRUE(pumpUntil([&] { return engine->isPlaying(); }, 20000));
    EXPECT_EQ(engine->currentTrack(), t127);
    EXPECT_TRUE(log.contains("🔗 Wembo: Picking closest to 128 BPM: '127' (127 BPM, Techno)"));

    // Drops 127. Both remaining tracks are 2 away, and the earlier one, 126, has to win.
    tracks.removeAt(1);   // 126 and 130: equally near
    post("WemboPlayGenre", {{"genre", "techno"}, {"target_bpm", 128.0}});
    // The engine may still be playing 127 from the first request, so isPlaying() alone would pass
    // too early; the title shows that the new track has arrived.
    ASSERT_TRUE(pumpUntil([&] { return engine->currentTrack() && engine->currentTrack()->title() == "126" && engine->isPlaying(); }, 20000));
}

TEST_F(RemoteHandlersTest, GenreTransitionMixesIntoTheOtherDeckNeverIntoThePlayingTrack) {
    const auto now = add("Now", "Techno", 124, 440);
    const auto next = add("Next", "Techno", 125, 550);
    select(now);
    engine->play();
    pumpEvents();
    // The playing track scores best of all; it is left out, and the other one is mixed in.
    post("WemboGenreTransition", {{"genre", "techno"}});
    ASSERT_TRUE(pumpUntil([&] { return engine->deck2Track() == next; }, 20000));
    // Either state is accepted, because a short mix may already have ended, with the new track as
    // the current one, when the loop looks.
    ASSERT_TRUE(pumpUntil([&] { return engine->isTransitioning() || engine->currentTrack() == next; }, 20000));
    EXPECT_TRUE(log.contains("🔗 Wembo: Genre transition to 'techno' — queuing 'Next' (BPM: 125, Key: , Genre: Techno)"));

    // The genre still matches a track, but it is the one playing, so the search succeeds and
    // leaves no candidate.
    tracks = {now};
    log.clear();
    post("WemboGenreTransition", {{"genre", "techno"}});
    EXPECT_TRUE(log.contains("🔗 Wembo: Only the playing track matches 'techno' — nothing to mix into"));
}

// Over the library's snapshot a genre's search runs on a worker; the commands that come meanwhile
// wait for it, so each takes effect and is said in the order the commands came, the search's
// own lines first.
TEST_F(RemoteHandlersTest, CommandsWaitForAGenreSearchOverTheSnapshot) {
    // With a target of 127, G is at distance 0 and T at distance 1. T can win only if the deleted
    // G is left out.
    const auto house = add("H", "House", 120, 440), techno = add("T", "Techno", 126, 550);
    const auto gone = add("G", "Techno", 127, 660);   // the nearest, but deleted in the window
    // The snapshot holds records made from the tracks and still includes G, as a snapshot taken
    // before the deletion would.
    auto snapshot = std::make_shared<LibrarySnapshot>();
    for (const TrackPtr& t : std::as_const(tracks)) snapshot->records << genreresolution::record(*t);
    const auto houseList = playlist("House", {house});
    // Replaces the handlers from SetUp() with ones that have three more callbacks: the snapshot to
    // search, the ids deleted since it was taken, and the way back from an id to a live track. The
    // callbacks are matched by position, so their order must follow the Window struct.
    handlers = std::make_unique<RemoteCommandHandlers>(
        *engine, RemoteCommandHandlers::Window{[this]() -> const QVector<TrackPtr>& { return tracks; },
                                               [this]() -> const QVector<PlaylistPtr>& { return playlists; },
                                               [this](const PlaylistPtr& p) { selected = p; },
                                               [this](MixingMode m) { viewMode = m; },
                                               [snapshot] { return std::shared_ptr<const LibrarySnapshot>(snapshot); },
                                               [gone] { return QSet<QUuid>{gone->id()}; },
                                               [this](const QUuid& id) -> TrackPtr {
                                                   for (const TrackPtr& t : std::as_const(tracks))
                                                       if (t->id() == id) return t;
                                                   // An id that is no longer in the window's list gives
                                                   // null instead of a stale track.
                                                   return nullptr;
                                               }});
    post("WemboPlayGenre", {{"genre", "hard techno"}, {"target_bpm", 127.0}});
    post("WemboPlayPlaylist", {{"playlist", "house"}});
    // Checked before the event loop runs again: the playlist command has been posted but must not
    // have taken effect, since the genre search ahead of it is unfinished.
    EXPECT_EQ(selected, nullptr);
    EXPECT_FALSE(log.contains("🔗 Watch: Switching"));
    ASSERT_TRUE(pumpUntil([&] { return log.contains("🔗 Watch: Switching to playlist 'House'"); }));
    // The counts of 1 show that G was taken out before the matches were counted, and not just
    // passed over when the nearest was picked.
    const QStringList expected{
        "🔗 Wembo: Fuzzy match 'hard techno' → word 'techno' (1 tracks)",
        "🔗 Wembo: Stop+Play 'hard techno' — 1 candidates (matched: 'techno')",
        "🔗 Wembo: Picking closest to 127 BPM: 'T' (126 BPM, Techno)",
        "🔗 Watch: Switching to playlist 'House'",
    };
    // Keeps the handlers' own lines; the engine writes to the same log, and its lines could fall
    // anywhere between them.
    QStringList said;
    for (const QString& line : log.lines())
        if (line.startsWith("🔗 Wembo:") || line.startsWith("🔗 Watch:")) said << line;
    // Joined into one string, so that a failure prints both sequences in full.
    EXPECT_EQ(said.join('\n').toStdString(), expected.join('\n').toStdString());
    EXPECT_EQ(selected, houseList);
    // The playlist's load, which came last, supersedes the genre's.
    ASSERT_TRUE(pumpUntil([&] { return engine->isPlaying(); }, 20000));
    EXPECT_EQ(engine->currentTrack(), house);
    EXPECT_NE(engine->currentTrack(), techno);
}

TEST_F(RemoteHandlersTest, BridgeConnectedReportsThePlaylists) {
    add("A", "House", 120, 440);
    playlist("Gym", tracks);
    post("WemboBridgeConnected", {});
    EXPECT_TRUE(log.contains("🔗 WemboBridge connected — reporting 1 playlists"));
    // The report has to reach the engine as well as the log: its selection now knows the one
    // playlist.
    EXPECT_EQ(engine->selection().allPlaylists.size(), 1);
    // The list to report is the argument, so an empty one is reported as empty although the window
    // still has "Gym".
    handlers->reportPlaylistsOnChange({});
    EXPECT_TRUE(log.contains("🔗 Wembo: No playlists to report"));
}
