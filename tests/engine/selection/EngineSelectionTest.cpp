// The engine's selection: play history, Up Next generation and publication, auto-queue runs onto
// the idle deck, Play Next loads, refill, playlist context and mode, and the discovery fallback.
// Offline output, manual clock, short generated WAV files.
#include "../EngineFixture.h"
#include "../FakeCatalogue.h"

#include "platform/MainThread.h"
#include "platform/NotificationCenter.h"

#include <QSemaphore>

using namespace ryvo;
using namespace ryvo::test;

namespace {

class SelectionTest : public EngineTest {
protected:
    // The engine's start-up work runs 0.1 s after construction; let it run, so no timer of a
    // destroyed engine is left on the manual clock.
    void SetUp() override { renew(); }
    void renew() {
        makeEngine();
        clock.advance(0.15);
        pumpEvents();
    }
    TrackPtr track(const QString& title, double bpm, const QString& key = "8A") {
        auto t = makeTrack(title, sine(330, 0.3, kRate, 0.3));
        t->setBpm(bpm);
        t->setSmartBPM(bpm);
        t->setCamelotKey(key);
        return t;
    }
    // A library record without audio (enough for generation and scoring).
    static TrackPtr record(const QString& title, double bpm, const QString& key = "8A") {
        auto t = Track::make();
        t->setTitle(title);
        t->setGenre("House");
        t->setBpm(bpm);
        t->setSmartBPM(bpm);
        t->setCamelotKey(key);
        return t;
    }
    QVector<TrackPtr> library(int n, double from = 120) {
        QVector<TrackPtr> out;
        for (int i = 0; i < n; ++i) out.push_back(track(QStringLiteral("t%1").arg(i), from + i));
        return out;
    }
    static QStringList titles(const QVector<TrackPtr>& list) {
        QStringList out;
        for (const auto& t : list) out << t->title();
        return out;
    }
    bool noRunInFlight() const {
        const auto& s = engine->selection();
        return !s.autoQueueRunning[0] && !s.autoQueueRunning[1] && !s.pendingLoads[0].serial && !s.pendingLoads[1].serial;
    }
    void settle() {
        ASSERT_TRUE(pumpUntil([&] { return noRunInFlight(); }, 20000));
        backgroundPool().waitForDone();
        pumpEvents();
    }
    // Plays `t` on deck 1 with automatic loading off, so the test decides what triggers run.
    void playing(const TrackPtr& t) {
        engine->setAutoTransitionEnabled(false);
        select(t);
        backgroundPool().waitForDone();
        pumpEvents();
    }
};

TEST_F(SelectionTest, HistoryKeepsItsLimitAndTheDisplayListShowsTheIdleDeckOnce) {
    auto a = record("a", 120), b = record("b", 121), c = record("c", 122);
    for (int i = 0; i < 21; ++i) engine->markAsPlayed(i == 0 ? a : b);
    EXPECT_EQ(engine->selection().recentlyPlayedTracks.size(), 20);
    EXPECT_FALSE(engine->selection().recentlyPlayedTracks.contains(a->id())) << "the oldest entry goes first";
    EXPECT_TRUE(log.contains("📝 Marked as played: 'b' (recently played: 20)"));

    // A 30-track playlist in playlist mode lets the history grow to 30; leaving the mode cuts it
    // at the next mark.
    auto list = Playlist::make("Long");
    QVector<QUuid> ids;
    for (int i = 0; i < 30; ++i) ids.push_back(QUuid::createUuid());
    list->setTrackIDs(ids);
    engine->setCurrentPlaylist(list);
    engine->setMixingMode(MixingMode::currentPlaylist);
    EXPECT_EQ(engine->maxRecentlyPlayed(), 30);
    for (int i = 0; i < 15; ++i) engine->markAsPlayed(c);
    EXPECT_EQ(engine->selection().recentlyPlayedTracks.size(), 30);
    engine->setMixingMode(MixingMode::allPlaylists);
    engine->markAsPlayed(c);
    EXPECT_EQ(engine->selection().recentlyPlayedTracks.size(), 20);

    engine->setUpcomingTracks({a, b, a});
    EXPECT_EQ(titles(engine->upNextDisplayList()), (QStringList{"a", "b", "a"}));
    engine->setNextTrack(b);
    EXPECT_EQ(titles(engine->upNextDisplayList()), (QStringList{"b", "a", "a"}));
    EXPECT_EQ(DJEngine::firstIndexInSet({a->id(), b->id(), c->id()}, {c->id(), b->id()}), 1);
    EXPECT_FALSE(DJEngine::firstIndexInSet({a->id()}, {}));
}

TEST_F(SelectionTest, OnlyTheNewestGenerationIsPublished) {
    auto lib = QVector<TrackPtr>{record("slow", 90), record("a", 121), record("b", 122), record("fast", 170)};
    engine->setAllTracks(lib);
    engine->setAutoTransitionEnabled(false);
    engine->setCurrentTrack(lib[1]);

    // The first generation is held on its worker until the second has been published.
    QSemaphore release;
    const quint64 first = engine->selection().queueGeneration + 1;
    engine->selection().beforeQueueBuild = [&release, first](quint64 generation) {
        if (generation == first) release.acquire();
    };
    engine->generateQueue([] { ADD_FAILURE() << "the older generation was published"; });
    engine->setCurrentTrack(lib[3]);
    bool second = false;
    engine->generateQueue([&] { second = true; });
    ASSERT_TRUE(pumpUntil([&] { return second; }));
    const QStringList published = titles(engine->upcomingTracks());
    EXPECT_EQ(published.first(), "b") << "chained from the second generation's current track";
    EXPECT_FALSE(published.contains("fast"));

    release.release();
    backgroundPool().waitForDone();
    pumpEvents();
    EXPECT_EQ(titles(engine->upcomingTracks()), published);
    EXPECT_EQ(log.count("📋 Generated queue with"), 1);
    engine->selection().beforeQueueBuild = nullptr;
}

TEST_F(SelectionTest, HistoryResetEditsTheLiveHistory) {
    auto lib = QVector<TrackPtr>{record("cur", 120), record("p1", 121), record("p2", 122), record("x", 123)};
    engine->setAllTracks(lib);
    engine->setAutoTransitionEnabled(false);
    engine->setCurrentTrack(lib[0]);
    auto list = Playlist::make("Set");
    list->setTrackIDs({lib[1]->id(), lib[2]->id()});
    engine->setCurrentPlaylist(list);
    engine->setMixingMode(MixingMode::currentPlaylist);
    backgroundPool().waitForDone();
    pumpEvents();
    engine->markAsPlayed(lib[1]);
    engine->markAsPlayed(lib[3]);
    engine->markAsPlayed(lib[2]);

    QSemaphore release;
    engine->selection().beforeQueueBuild = [&](quint64) { release.acquire(); };
    bool done = false;
    engine->generateQueue([&] { done = true; });
    // Played while the generation works: this entry postdates its snapshot and must stay.
    engine->markAsPlayed(lib[1]);
    release.release();
    ASSERT_TRUE(pumpUntil([&] { return done; }));
    EXPECT_EQ(engine->selection().recentlyPlayedTracks, (QVector<QUuid>{lib[3]->id(), lib[1]->id()}));
    // The recycled playlist without the track that played meanwhile.
    EXPECT_EQ(titles(engine->upcomingTracks()), (QStringList{"p2"}));
    engine->selection().beforeQueueBuild = nullptr;
}

TEST_F(SelectionTest, TwoConcurrentAutoQueueTriggersLoadExactlyOneTrack) {
    struct Case {
        const char* name;
        bool queueReadyAtStart;
    };
    for (const Case c : {Case{"queue ready", true}, Case{"while waiting for the queue", false}}) {
        renew();
        log.clear();
        auto lib = library(6);
        engine->setAllTracks(lib);
        playing(lib[0]);
        engine->setUpcomingTracks(c.queueReadyAtStart ? QVector<TrackPtr>{lib[1], lib[2]} : QVector<TrackPtr>{});
        engine->autoQueueNextTrack(lib[0]);
        engine->autoQueueNextTrack(lib[0]);
        pumpEvents();
        if (!c.queueReadyAtStart) {
            engine->setUpcomingTracks({lib[1], lib[2]});
            clock.advance(0.2);
        }
        settle();
        EXPECT_EQ(log.count("💿 Loading"), 2) << c.name << ": deck 1's track and exactly one more";
        EXPECT_EQ(engine->deck2Track(), lib[1]) << c.name;
        EXPECT_EQ(engine->nextTrack(), lib[1]) << c.name;
        EXPECT_TRUE(log.contains("⏳ Auto-queue for Deck 2 already running")) << c.name;
        EXPECT_TRUE(log.contains("✅ Auto-queue skipped: User manually queued 't1'")) << c.name << ": the second trigger ran after";
        const auto queue = engine->upcomingTracks();
        EXPECT_FALSE(queue.contains(lib[0]) || queue.contains(lib[1])) << c.name;
    }
}

TEST_F(SelectionTest, AutoQueueSkipsFailedPlayedAndPlayingEntries) {
    auto lib = library(5);
    engine->setAllTracks(lib);
    playing(lib[0]);
    engine->selection().failedToLoadTracks.insert(lib[1]->id());
    engine->markAsPlayed(lib[2]);
    engine->setUpcomingTracks({lib[0], lib[1], lib[2], lib[3]});
    engine->autoQueueNextTrack(lib[0]);
    settle();
    EXPECT_EQ(engine->deck2Track(), lib[3]);
    EXPECT_TRUE(log.contains("🎯 Auto-queuing from queue: t3 (position #4"));

    // Nothing usable: the queue is cleared and the engine's own choice never brings back the
    // playing, failed or played tracks.
    renew();
    log.clear();
    lib = library(4);
    engine->setAllTracks(lib);
    playing(lib[0]);
    engine->selection().failedToLoadTracks.insert(lib[1]->id());
    engine->markAsPlayed(lib[2]);
    engine->setUpcomingTracks({lib[0], lib[1]});
    engine->autoQueueNextTrack(lib[0]);
    settle();
    EXPECT_TRUE(log.contains("🧹 Clearing 2 invalid track(s) from queue (duplicates of loaded tracks)"));
    EXPECT_TRUE(log.contains("🎯 Auto-queuing (intelligent): t3 to Deck 2"));
    EXPECT_EQ(engine->deck2Track(), lib[3]);
}

TEST_F(SelectionTest, ATrackThatFailsToLoadIsReplacedAndNeverOfferedAgain) {
    auto lib = library(4);
    auto bad = record("bad", 121);
    bad->setBookmarkData(QUrl::fromLocalFile(home.file("missing.wav")).toEncoded());
    lib.insert(1, bad);
    engine->setAllTracks(lib);
    playing(lib[0]);
    engine->setAutoTransitionEnabled(true);
    engine->setUpcomingTracks({bad, lib[2]});
    engine->autoQueueNextTrack(lib[0]);
    settle();
    EXPECT_TRUE(engine->selection().failedToLoadTracks.contains(bad->id()));
    EXPECT_EQ(engine->deck2Track(), lib[2]) << "the failure's own trigger ran once the first run ended";
    EXPECT_EQ(log.count("💿 Loading bad"), 1);

    // Neither a new generation nor a refill brings it back.
    engine->setAutoTransitionEnabled(false);
    engine->clearIdleDeck();
    bool done = false;
    engine->generateQueue([&] { done = true; });
    ASSERT_TRUE(pumpUntil([&] { return done; }));
    EXPECT_FALSE(engine->upcomingTracks().contains(bad));
    engine->setUpcomingTracks({});
    done = false;
    engine->refillQueueIfNeeded([&] { done = true; });
    ASSERT_TRUE(pumpUntil([&] { return done; }));
    EXPECT_FALSE(engine->upcomingTracks().isEmpty());
    EXPECT_FALSE(engine->upcomingTracks().contains(bad));
}

TEST_F(SelectionTest, ANewerPlayNextCancelsTheEarlierLoad) {
    auto lib = library(5);
    engine->setAllTracks(lib);
    playing(lib[0]);

    // Chosen before the first load started: only the second one loads.
    engine->queueNext(lib[1]);
    engine->queueNext(lib[3]);
    settle();
    EXPECT_FALSE(log.contains("📥 Loading manually queued track 't1'"));
    EXPECT_EQ(engine->deck2Track(), lib[3]);

    // Chosen while the first load decodes: whichever finishes first, the second one stays.
    engine->queueNext(lib[1]);
    pumpEvents();
    engine->queueNext(lib[2]);
    settle();
    EXPECT_EQ(engine->deck2Track(), lib[2]);
    EXPECT_EQ(engine->nextTrack(), lib[2]);
    EXPECT_TRUE(log.contains("🎯 Next track queued: t2"));
    EXPECT_EQ(titles(engine->upNextDisplayList()).first(), "t2");
    EXPECT_FALSE(engine->upcomingTracks().contains(lib[2]));
    EXPECT_LE(engine->upcomingTracks().size(), 9);

    // The playing track is never put on the other deck.
    log.clear();
    engine->queueNext(lib[0]);
    settle();
    EXPECT_EQ(engine->deck2Track(), lib[2]);
    EXPECT_EQ(engine->nextTrack(), lib[2]);
    EXPECT_TRUE(log.contains("is playing now — not loaded onto the other deck"));

    // Skipping the track on the idle deck empties it and queues the first entry instead.
    const TrackPtr first = engine->upcomingTracks().first();
    engine->skipQueueTrack(lib[2]);
    settle();
    EXPECT_EQ(engine->deck2Track(), first);
    EXPECT_TRUE(log.contains("📥 Auto-replacing skipped track with: " + first->title()));
}

// The queue view's two edits. A skipped entry stays out of every later queue, also one planned
// while the skip happened; Play Next on an entry moves it up and the entries it passes move down
// one place each (none is dropped).
TEST_F(SelectionTest, ASkipHoldsPastTheNextQueueAndPlayNextMovesAnEntryUp) {
    auto lib = library(14);
    engine->setAllTracks(lib);
    playing(lib[0]);
    const auto generate = [&] {
        bool published = false;
        engine->generateQueue([&] { published = true; });
        ASSERT_TRUE(pumpUntil([&] { return published; }));
    };
    generate();
    const TrackPtr skipped = engine->upcomingTracks().first();
    const TrackPtr second = engine->upcomingTracks().at(1);
    engine->skipQueueTrack(skipped);
    settle();
    EXPECT_FALSE(titles(engine->upNextDisplayList()).contains(skipped->title()));
    EXPECT_EQ(engine->nextTrack(), second);

    // A queue already being planned when the skip came does not bring it back.
    QSemaphore release;
    engine->selection().beforeQueueBuild = [&release](quint64) { release.acquire(); };
    bool published = false;
    engine->generateQueue([&] { published = true; });
    const TrackPtr skippedWhilePlanning = engine->upcomingTracks().at(3);
    engine->skipQueueTrack(skippedWhilePlanning);
    release.release();
    ASSERT_TRUE(pumpUntil([&] { return published; }));
    engine->selection().beforeQueueBuild = nullptr;
    settle();
    EXPECT_FALSE(titles(engine->upNextDisplayList()).contains(skippedWhilePlanning->title()));

    // The next transition: the current track is played, the next one plays, a new queue is made.
    engine->markAsPlayed(lib[0]);
    engine->setCurrentTrack(second);
    generate();
    EXPECT_FALSE(titles(engine->upNextDisplayList()).contains(skipped->title()))
        << "the skipped track came back: " << qPrintable(titles(engine->upNextDisplayList()).join(", "));

    // Play Next on row #3.
    settle();
    QVector<TrackPtr> before = engine->upNextDisplayList();
    ASSERT_GE(before.size(), 5);
    engine->promoteToPlayNext(before[2]);
    settle();
    QVector<TrackPtr> expected{before[2], before[0], before[1]};
    for (int i = 3; i < before.size(); ++i) expected.push_back(before[i]);
    EXPECT_EQ(titles(engine->upNextDisplayList()), titles(expected));
    EXPECT_EQ(engine->nextTrack(), before[2]);
    EXPECT_EQ(engine->deck2Track(), before[2]);
}

// A Play Next shows at once and the queue after it is rebuilt on a worker. A queue planned before
// the user's next choice (an earlier Play Next's rebuild, a generation) is never published over
// it, and a track skipped while the rebuild runs stays out of it.
TEST_F(SelectionTest, APlayNextWhileAQueueIsBeingBuiltStaysWhereTheUserPutIt) {
    auto lib = library(16);
    engine->setAllTracks(lib);
    playing(lib[0]);
    int changes = 0;
    QObject::connect(engine.get(), &DJEngine::upcomingTracksChanged, [&] { ++changes; });
    QSemaphore release;
    // The next queue build waits on its worker until released.
    const auto holdNextBuild = [&] {
        const quint64 held = engine->selection().queueGeneration + 1;
        engine->selection().beforeQueueBuild = [&release, held](quint64 generation) {
            if (generation == held) release.acquire();
        };
    };
    const auto releaseAndSettle = [&] {
        release.release();
        backgroundPool().waitForDone();
        pumpEvents();
        engine->selection().beforeQueueBuild = nullptr;
        settle();
    };
    // The queue a Play Next of `t` gives when nothing else happens meanwhile.
    const auto rebuiltAfter = [&](const TrackPtr& t) {
        bool done = false;
        engine->regenerateQueue(t, [&] { done = true; });
        EXPECT_TRUE(pumpUntil([&] { return done; }));
        return titles(engine->upNextDisplayList());
    };
    bool generated = false;
    engine->generateQueue([&] { generated = true; });
    ASSERT_TRUE(pumpUntil([&] { return generated; }));

    // Play Next on an entry while the rebuild after an earlier Play Next is under way: the entry
    // leads, the earlier choice follows it, and the rebuild is not published over them.
    holdNextBuild();
    engine->queueNext(lib[9]);
    EXPECT_EQ(engine->upNextDisplayList().first(), lib[9]) << "shown at once";
    const QVector<TrackPtr> shown = engine->upNextDisplayList();
    ASSERT_GE(shown.size(), 4);
    engine->promoteToPlayNext(shown[2]);
    QVector<TrackPtr> expected{shown[2], shown[0], shown[1]};
    for (int i = 3; i < shown.size(); ++i) expected.push_back(shown[i]);
    releaseAndSettle();
    EXPECT_EQ(titles(engine->upNextDisplayList()), titles(expected));
    EXPECT_EQ(engine->nextTrack(), shown[2]);
    EXPECT_EQ(engine->deck2Track(), shown[2]);

    // A second Play Next while the first one's rebuild is held: the first one's queue, arriving
    // last, is dropped.
    holdNextBuild();
    engine->queueNext(lib[4]);
    engine->queueNext(lib[13]);
    const int before = changes;
    ASSERT_TRUE(pumpUntil([&] { return changes > before; })) << "the second rebuild is published";
    releaseAndSettle();
    const QStringList afterSecond = titles(engine->upNextDisplayList());
    EXPECT_EQ(afterSecond.first(), "t13");
    EXPECT_EQ(rebuiltAfter(lib[13]), afterSecond);

    // A Play Next while a generation is under way: the generation is not published.
    holdNextBuild();
    engine->generateQueue([] { ADD_FAILURE() << "a queue planned before the Play Next was published"; });
    engine->queueNext(lib[6]);
    releaseAndSettle();
    const QStringList afterGeneration = titles(engine->upNextDisplayList());
    EXPECT_EQ(afterGeneration.first(), "t6");
    EXPECT_EQ(rebuiltAfter(lib[6]), afterGeneration);

    // A skip while the rebuild is under way: the skipped track, first in that rebuild, stays out.
    const TrackPtr firstAfter = engine->upcomingTracks().first();
    holdNextBuild();
    engine->queueNext(lib[6]);
    engine->skipQueueTrack(firstAfter);
    releaseAndSettle();
    EXPECT_EQ(engine->nextTrack(), lib[6]);
    EXPECT_FALSE(titles(engine->upNextDisplayList()).contains(firstAfter->title()));
    EXPECT_GE(engine->upcomingTracks().size(), 8);
}

TEST_F(SelectionTest, RefillAppendsWithoutDuplicatesAndNeverBeyondTen) {
    auto lib = library(16);
    engine->setAllTracks(lib);
    playing(lib[0]);
    engine->setUpcomingTracks({lib[1]});
    bool done = false;
    engine->refillQueueIfNeeded([&] { done = true; });
    // The queue changes before the picks are appended.
    engine->setUpcomingTracks({lib[1], lib[2], lib[3], lib[4], lib[5], lib[6], lib[7], lib[8]});
    ASSERT_TRUE(pumpUntil([&] { return done; }));
    const auto queue = engine->upcomingTracks();
    EXPECT_EQ(queue.size(), 10);
    QSet<QUuid> ids;
    for (const auto& t : queue) ids.insert(t->id());
    EXPECT_EQ(ids.size(), queue.size()) << "no duplicates";
    EXPECT_FALSE(ids.contains(lib[0]->id()));

    log.clear();
    engine->setUpcomingTracks({lib[1], lib[2], lib[3], lib[4], lib[5]});
    engine->refillQueueIfNeeded();
    EXPECT_TRUE(log.contains("📋 Queue has 5 tracks, no refill needed"));
}

TEST_F(SelectionTest, ModeAndPlaylistContext) {
    auto lib = library(4);
    engine->setAllTracks(lib);
    playing(lib[0]);
    ASSERT_TRUE(load(lib[1], 2));
    auto gym = Playlist::make("Gym"), chill = Playlist::make("Chill");
    gym->setTrackIDs({lib[0]->id(), lib[2]->id()});
    chill->setTrackIDs({lib[3]->id()});
    engine->setAllPlaylists({chill, gym});

    // A mode change empties the idle deck and infers the playlist from the playing track.
    engine->setMixingMode(MixingMode::currentPlaylist);
    EXPECT_FALSE(engine->deck2Track());
    EXPECT_FALSE(engine->nextTrack());
    EXPECT_EQ(engine->currentPlaylist(), gym);
    EXPECT_TRUE(log.contains("🎛️ Auto-inferred playlist 'Gym' from current track 't0'"));
    EXPECT_TRUE(log.contains("🎛️ Cleared opposite deck 2 for mode change"));

    struct Case {
        TrackPtr track;
        std::optional<QString> hint;
        PlaylistPtr expected;
        QString line;
    };
    QStringList posted;
    auto token = NotificationCenter::defaultCenter().addObserver(
        "DJPlaylistContextChanged", [&](const Notification& n) { posted << n.userInfo.value("playlist_name").toString(); }, nullptr);
    const Case cases[] = {
        {lib[3], QString("CHILL"), chill, "🎵 Playlist context set to 'Chill' (from hint) — mode: Current Playlist"},
        {lib[2], QString("Chill"), gym, "🎵 Playlist context set to 'Gym' (auto-detected) — mode: Current Playlist"},
        {lib[1], std::nullopt, gym, "🎵 Track 't1' not in any playlist — keeping mode: currentPlaylist"},
    };
    for (const Case& c : cases) {
        log.clear();
        engine->setPlaylistContext(c.track, c.hint);
        EXPECT_EQ(engine->currentPlaylist(), c.expected) << c.line.toStdString();
        EXPECT_TRUE(log.contains(c.line)) << c.line.toStdString();
    }
    EXPECT_EQ(posted, (QStringList{"Chill", "Gym"}));
    NotificationCenter::defaultCenter().removeObserver(token);

    // A heart-rate target the playlist cannot reach expands beyond it (saving the playlist and
    // mode); leaving the heart-rate mode after the target went puts them back without a word.
    engine->setPlaylist(chill);
    engine->setBiometricTargetBPM(170);
    bool rebuilt = false;
    engine->regenerateQueue(lib[0], [&] { rebuilt = true; });
    ASSERT_TRUE(pumpUntil([&] { return rebuilt; }));
    EXPECT_TRUE(engine->biometricExpandedFromPlaylist());
    EXPECT_EQ(engine->biometricExpandedMessage().toString(), "Expanding beyond Chill to match workout pace (170 BPM)");
    engine->setBiometricTargetBPM(QVariant());
    engine->setCurrentPlaylist(gym);
    backgroundPool().waitForDone();
    pumpEvents();
    log.clear();
    NotificationCenter::defaultCenter().post("RyvoModeDidChange", nullptr, {{"mode", "hartu"}});
    EXPECT_TRUE(engine->biometricExpandedFromPlaylist()) << "the heart-rate mode changes nothing";
    NotificationCenter::defaultCenter().post("RyvoModeDidChange", nullptr, {{"mode", "pro"}});
    EXPECT_FALSE(engine->biometricExpandedFromPlaylist());
    EXPECT_FALSE(engine->biometricExpandedMessage().isValid());
    EXPECT_EQ(engine->currentPlaylist(), chill);
    EXPECT_EQ(engine->mixingMode(), MixingMode::currentPlaylist);
    EXPECT_FALSE(log.contains("💓 Biometric state cleared"));
    backgroundPool().waitForDone();
    pumpEvents();
    EXPECT_FALSE(log.contains("📋 Generated queue")) << "no regeneration without a target";
}

TEST_F(SelectionTest, DiscoveryItemsAreRecognisedByTheirCatalogueIdAndBrokenFilesFail) {
    auto lib = library(3);
    engine->setAllTracks(lib);
    playing(lib[0]);
    const QString broken = home.file("broken.mp3");
    {
        QFile f(broken);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(QByteArray(2048, 'x'));
    }
    FakeCatalogue catalogue;
    catalogue.files = {{"Item-P", QUrl::fromLocalFile(broken)}, {"item-q", QUrl::fromLocalFile(home.file("t2.wav"))}};
    QVector<DiscoveryTrack> items(3);
    items[0].id = "Item-P";
    items[0].title = "P";
    items[1].id = "item-q";
    items[1].title = "Q";
    items[2].id = "7f4c7c52-0d6b-4c8e-9d55-0c3b2f9e9a10";
    items[2].title = "R";
    engine->startDiscovery(items, &catalogue);

    // The id derived from a catalogue id ignores letter case; a UUID catalogue id is used as is.
    EXPECT_EQ(discoveryTrackId("ITEM-P"), discoveryTrackId("item-p"));
    EXPECT_EQ(discoveryTrackId(items[2].id), QUuid(items[2].id));

    // P's file does not open: a failure, the run falls back to Up Next, discovery stays on and P
    // is not offered again.
    engine->setUpcomingTracks({lib[1]});
    engine->autoQueueNextTrack(lib[0]);
    settle();
    EXPECT_TRUE(log.contains("🌐 Auto-queuing Discovery track: P"));
    EXPECT_FALSE(log.contains("🌐 Discovery auto-queued: P"));
    EXPECT_TRUE(log.contains("⚠️ Discovery download failed, falling back to Library"));
    EXPECT_EQ(engine->deck2Track(), lib[1]);
    EXPECT_TRUE(engine->selection().discoveryMode);
    EXPECT_EQ(engine->nextDiscoveryTrack()->id, "item-q");

    // A Play Next while the catalogue file comes: the chosen track stays on the deck.
    engine->clearIdleDeck();
    catalogue.hold = true;
    engine->autoQueueNextTrack(lib[0]);
    pumpEvents();
    engine->queueNext(lib[1]);
    ASSERT_TRUE(pumpUntil([&] { return engine->deck2Track() == lib[1]; }, 20000));
    catalogue.answer();
    settle();
    EXPECT_EQ(engine->deck2Track(), lib[1]);
    EXPECT_TRUE(log.contains("⏭️ Deck 2 was filled meanwhile — Discovery track not loaded"));

    // A played transient track is recognised from its catalogue id, whatever its case.
    engine->markAsPlayed(makeDiscoveryTrack(DiscoveryTrack{"ITEM-Q", "Q"}, QUrl()));
    EXPECT_EQ(engine->nextDiscoveryTrack()->title, "R");

    // R is not downloadable: the run falls back; with R played the catalogue is used up.
    engine->markAsPlayed(makeDiscoveryTrack(items[2], QUrl()));
    EXPECT_FALSE(engine->nextDiscoveryTrack());
}

} // namespace
