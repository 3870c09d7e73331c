// The main window's state: appearance, library synchronisation, the engine-setting copies, the
// play choice and the sheets' openers. The track actions that write files and the import flows
// have their own files.
#include "MainWindowFixture.h"

#include "discovery/CatalogueServer.h"
#include "discovery/DiscoveryManager.h"
#include "library/FeatureFlags.h"
#include "ui/discovery/DiscoveryViewModel.h"

#include <QPointer>
#include <QSignalSpy>

using namespace ryvo;
using namespace ryvo::test;

namespace {

class MainWindowState : public MainWindowTest {};

} // namespace

TEST_F(MainWindowState, AppearanceConnectsTheManagersAndPushesTheWindowsChoicesIntoTheEngine) {
    addTrack(QStringLiteral("Fast"), 140);
    addTrack(QStringLiteral("Slow"), 90);
    addTrack(QStringLiteral("Mid"), 120);
    // Published before the window appeared: the window's copy stays at its initial value.
    engine->setTransitionTiming(TransitionTiming::quickMix);
    EXPECT_EQ(view->transitionSpeed(), TransitionTiming::extended);
    EXPECT_EQ(view->playlistManager().modelContext(), nullptr);
    EXPECT_EQ(view->libraryManager(), nullptr);

    appear();
    LibraryManager* manager = view->libraryManager();
    ASSERT_NE(manager, nullptr);
    EXPECT_EQ(manager->modelContext(), &context());
    EXPECT_EQ(view->playlistManager().modelContext(), &context());
    EXPECT_EQ(log.count(QStringLiteral("🎵 PlaylistManager initialized")), 1);
    EXPECT_EQ(titles(view->tracks()), QStringList({"Slow", "Mid", "Fast"}));   // ascending tempo
    EXPECT_EQ(engine->libraryIds(), view->libraryIds());
    EXPECT_EQ(engine->mixingMode(), MixingMode::currentPlaylist);
    EXPECT_EQ(engine->transitionTiming(), TransitionTiming::extended);
    EXPECT_EQ(engine->mixingIntensity(), MixingIntensity::djMix);
    EXPECT_TRUE(view->hasAppeared());

    // Afterwards the engine's own changes show in the window's copies.
    engine->setTransitionTiming(TransitionTiming::shortPlay);
    engine->setMixingMode(MixingMode::allPlaylists);
    engine->setMixingIntensity(MixingIntensity::intelligentCrossfade);
    EXPECT_EQ(view->transitionSpeed(), TransitionTiming::shortPlay);
    EXPECT_EQ(view->mixingMode(), MixingMode::allPlaylists);
    EXPECT_EQ(view->mixingIntensity(), MixingIntensity::intelligentCrossfade);
    // The same value published again changes nothing the view would redraw.
    QSignalSpy state(view.get(), &TeskMainViewModel::stateChanged);
    engine->setTransitionTiming(TransitionTiming::shortPlay);
    EXPECT_EQ(state.count(), 0);

    // A second appearance keeps the library manager and empties Up Next and the history again.
    engine->setUpcomingTracks(view->tracks());
    appear();
    EXPECT_EQ(view->libraryManager(), manager);
    EXPECT_TRUE(engine->upcomingTracks().isEmpty());
}

TEST_F(MainWindowState, LibraryChangesAreSynchronisedOncePerEventLoopTurn) {
    addTrack(QStringLiteral("A"), 100);
    appear();
    const int before = view->syncCount();

    // Many saves in one turn (an import batch landing): one synchronisation, on a later turn.
    for (int i = 0; i < 50; ++i) {
        auto t = Track::make();
        t->setTitle(QStringLiteral("New %1").arg(i));
        t->setSmartBPM(110 + i);
        context().insert(t);
        ASSERT_TRUE(context().save());
    }
    EXPECT_EQ(view->tracks().size(), 1);   // not yet: the window follows on a later turn
    ASSERT_TRUE(pumpUntil([&] { return view->syncCount() > before; }));
    pumpUntil([&] { return !view->isReadingLibrary(); });
    pumpEvents();
    EXPECT_EQ(view->syncCount(), before + 1);
    EXPECT_EQ(view->tracks().size(), 51);
    EXPECT_EQ(engine->librarySize(), 51);

    // A rename keeps the members and their order: the library is read again, but not synchronised.
    QSignalSpy changed(view.get(), &TeskMainViewModel::libraryChanged);
    view->tracks().first()->setTitle(QStringLiteral("Renamed"));
    ASSERT_TRUE(context().save());
    EXPECT_TRUE(pumpUntil([&] { return changed.count() >= 1 && !view->isReadingLibrary(); }));
    pumpEvents();
    EXPECT_EQ(view->syncCount(), before + 1);
    EXPECT_EQ(view->tracks().first()->title(), QStringLiteral("Renamed"));

    // A new tempo that reorders the list does synchronise.
    view->tracks().first()->setSmartBPM(500);
    ASSERT_TRUE(context().save());
    ASSERT_TRUE(pumpUntil([&] { return view->syncCount() > before + 1; }));
    EXPECT_EQ(view->syncCount(), before + 2);
    EXPECT_EQ(view->tracks().last()->title(), QStringLiteral("Renamed"));

    // Deleting the last tracks leaves an empty library, synchronised all the same.
    for (const TrackPtr& t : view->tracks()) context().remove(t);
    ASSERT_TRUE(context().save());
    ASSERT_TRUE(pumpUntil([&] { return view->syncCount() > before + 2; }));
    EXPECT_TRUE(view->tracks().isEmpty());
    EXPECT_EQ(engine->librarySize(), 0);
    EXPECT_TRUE(engine->upNextDisplayList().isEmpty());
}

TEST_F(MainWindowState, PlaylistSelectionIsLoggedAndOnlyATrackPlayedFromItChangesTheEnginesPlaylist) {
    const TrackPtr track = addTrack(QStringLiteral("Song"), 120);
    appear();
    const PlaylistPtr warmUp = view->playlistManager().createPlaylist(QStringLiteral("Warm-up"));
    ASSERT_NE(warmUp, nullptr);
    pumpEvents();
    pumpEvents();
    ASSERT_EQ(view->playlists().size(), 1);

    view->setSelectedPlaylistID(warmUp->id().toString());
    EXPECT_TRUE(log.contains(QStringLiteral("🔄 selectedPlaylist changed from 'nil' to 'Warm-up'")));
    EXPECT_EQ(engine->currentPlaylist(), nullptr);   // browsing only

    view->handleTrackSelection(track);
    EXPECT_EQ(engine->currentPlaylist(), warmUp);
    EXPECT_TRUE(log.contains(QStringLiteral("🎵 DJ playlist set to 'Warm-up' (user played track from this playlist)")));

    // "All Tracks": logged with nil, the engine keeps its playlist.
    view->setSelectedPlaylistID(QString());
    EXPECT_TRUE(log.contains(QStringLiteral("🔄 selectedPlaylist changed from 'Warm-up' to 'nil'")));
    view->handleTrackSelection(track);
    EXPECT_EQ(engine->currentPlaylist(), warmUp);
}

TEST_F(MainWindowState, ATrackChosenWhileNothingPlaysStartsPlayingWhileSomethingPlaysTheAlertAsks) {
    const TrackPtr first = addTrack(QStringLiteral("First"), 120);
    const TrackPtr second = addTrack(QStringLiteral("Second"), 122);
    const TrackPtr third = addTrack(QStringLiteral("Third"), 124);
    appear();

    view->handleTrackSelection(first);
    ASSERT_TRUE(pumpUntil([&] { return engine->isPlaying(); }));
    EXPECT_EQ(engine->currentTrack(), first);
    EXPECT_FALSE(view->showingPlayAlert());

    // Playing: only the alert, nothing changes in the engine.
    view->handleTrackSelection(second);
    EXPECT_TRUE(view->showingPlayAlert());
    EXPECT_EQ(view->trackToLoad(), second);
    EXPECT_EQ(view->playAlertMessage(),
              QStringLiteral("'First' is currently playing. What would you like to do with 'Second'?"));
    EXPECT_EQ(engine->currentTrack(), first);

    view->queueNextFromAlert();
    EXPECT_FALSE(view->showingPlayAlert());
    EXPECT_EQ(view->trackToLoad(), nullptr);
    EXPECT_EQ(engine->nextTrack(), second);

    // Play Now plays the chosen track (loading alone would leave it silent).
    view->handleTrackSelection(third);
    view->playNowFromAlert();
    EXPECT_EQ(view->trackToLoad(), nullptr);   // cleared before the load has finished
    ASSERT_TRUE(pumpUntil([&] { return engine->currentTrack() == third && engine->isPlaying(); }));

    // A button after the track was cleared does nothing more.
    view->queueNextFromAlert();
    view->playNowFromAlert();
    EXPECT_EQ(engine->currentTrack(), third);

    // Cancel leaves everything as it was.
    view->handleTrackSelection(first);
    view->cancelPlayAlert();
    EXPECT_FALSE(view->showingPlayAlert());
    EXPECT_EQ(engine->currentTrack(), third);
}

// Started from the window, the mix goes on by itself: the engine takes its next track from the
// library the window handed it and crossfades into it while the output renders.
TEST_F(MainWindowState, AMixStartedFromTheWindowContinuesByItself) {
    QVector<TrackPtr> tracks;
    for (const auto& [title, bpm] : {std::pair{"One", 120.0}, {"Two", 121.0}, {"Three", 122.0}}) {
        auto t = addTrack(QString::fromUtf8(title), bpm);
        makeWav(QString::fromUtf8(title) + QStringLiteral(".wav"), 16.0);   // longer than addTrack's
        t->setDuration(16.0);
        t->setCueOut(16.0);
        tracks << t;
    }
    ASSERT_TRUE(context().save());
    appear();
    view->handleTrackSelection(tracks[0]);
    ASSERT_TRUE(pumpUntil([&] { return engine->isPlaying(); }));
    // The next track is chosen and decoded on workers, which a busy machine may run slower than
    // this loop renders: the audio holds until it is on its deck, while the engine's own waits
    // (on the test clock) go on.
    ASSERT_TRUE(pumpUntil([&] {
        clock.advance(0.01);
        return engine->deck2Track() != nullptr;
    }));

    QStringList played{engine->currentTrack()->title()};
    std::vector<float> sink;
    const int block = 512;
    for (int64_t frames = 0; frames < 44100 * 40 && played.size() < 2; frames += block) {
        output->renderInto(sink, block);
        sink.clear();
        clock.advance(double(block) / 44100);
        engine->pumpAudioEvents();
        pumpEvents();
        if (engine->currentTrack() && engine->currentTrack()->title() != played.last()) played << engine->currentTrack()->title();
    }
    ASSERT_GE(played.size(), 2) << played.join(", ").toStdString();
    EXPECT_EQ(played.first(), QStringLiteral("One"));
    EXPECT_TRUE(played[1] == QStringLiteral("Two") || played[1] == QStringLiteral("Three")) << played.join(", ").toStdString();
    EXPECT_TRUE(engine->isPlaying());
}

// A track played while its first analysis runs: the now-playing card says its figures are not
// known yet (not the import's stand-ins), and shows the analysis once a worker's save of it
// reaches the window's store.
TEST_F(MainWindowState, TheNowPlayingCardShowsTheAnalysisThatLandsWhileItsTrackPlays) {
    appear();
    // As an import stores a track before its analysis: provisional figures, marked analysing.
    auto t = Track::make();
    t->setTitle(QStringLiteral("Fresh"));
    t->setArtist(QStringLiteral("Artist"));
    t->setBpm(120);
    t->setSmartBPM(120);
    t->setCamelotKey(QStringLiteral("8A"));
    t->setEnergy(0.5);
    t->setGenre(QStringLiteral("Unknown"));
    t->setDuration(8.0);
    t->setCueOut(8.0);
    t->setIsAnalyzing(true);
    const QUrl url = QUrl::fromLocalFile(makeWav(QStringLiteral("Fresh.wav"), 8.0));
    t->setFileURL(url);
    t->setBookmarkData(url.toEncoded());
    context().insert(t);
    ASSERT_TRUE(context().save());
    view->handleTrackSelection(t);
    ASSERT_TRUE(pumpUntil([&] { return engine->isPlaying(); }));
    NowPlayingController& card = *view->nowPlaying();
    EXPECT_EQ(card.title().toStdString(), "Fresh");
    for (const QString& text : {card.bpmText(), card.keyText(), card.meterText(), card.energyText()})
        EXPECT_EQ(text.toStdString(), "—");

    // The analysis lands as the library's worker saves it: in a context of its own.
    QSignalSpy details(&card, &NowPlayingController::detailsChanged);
    {
        auto worker = container->newBackgroundContext();
        ASSERT_NE(worker, nullptr);
        const TrackPtr record = worker->track(t->id());
        ASSERT_NE(record, nullptr);
        std::optional<AnalysisResult> r = fakeAnalysis(url.toLocalFile(), nullptr);
        ASSERT_TRUE(r.has_value());
        r->smartBPM = r->bpm = 126.4;
        r->duration = r->cueOut = 8.0;
        r->timeSignature = QStringLiteral("4/4");
        copyAnalysisInto(*record, *r);
        record->setAnalyzedDate(clock.currentDateTime());
        record->setIsAnalyzing(false);
        ASSERT_TRUE(worker->save());
    }
    ASSERT_TRUE(pumpUntil([&] { return details.count() > 0; }));
    EXPECT_EQ(card.bpmText().toStdString(), "126");
    EXPECT_EQ(card.keyText().toStdString(), "8A");
    EXPECT_EQ(card.energyText().toStdString(), "70%");
    EXPECT_EQ(card.genre().toStdString(), "House");
    EXPECT_EQ(engine->currentTrack(), t);
    engine->stop();
}

// The listening session that Play starts holds the track it started with: two minutes of one
// track, then a pause, is a session worth keeping.
TEST_F(MainWindowState, ASessionStartedByPlayingATrackHoldsThatTrack) {
    const TrackPtr track = addTrack(QStringLiteral("Long Play"), 120);
    appear();
    view->handleTrackSelection(track);
    ASSERT_TRUE(pumpUntil([&] { return engine->isPlaying(); }));
    EXPECT_TRUE(log.contains(QStringLiteral("📊 SessionAnalyzer: Session started")));
    clock.advance(120);
    view->togglePlayPause();
    EXPECT_FALSE(engine->isPlaying());
    EXPECT_TRUE(log.contains(QStringLiteral("📊 SessionAnalyzer: Session saved — 1 tracks, 2 min"))) << log.lines().join('\n').right(2000).toStdString();
}

TEST_F(MainWindowState, PlayAlertNamesATrackWhenTheEngineHasNoCurrentTrack) {
    const TrackPtr track = addTrack(QStringLiteral("Chosen"), 120);
    appear();
    engine->setIsPlaying(true);   // a state the engine reaches only briefly
    view->handleTrackSelection(track);
    EXPECT_EQ(view->playAlertMessage(),
              QStringLiteral("'A track' is currently playing. What would you like to do with 'Chosen'?"));
    engine->setIsPlaying(false);
}

TEST_F(MainWindowState, ATrackWhoseFileIsGoneDoesNotPlayAndTheUserIsTold) {
    const TrackPtr track = addTrack(QStringLiteral("Gone"), 120);
    appear();
    QFile::remove(track->fileURL()->toLocalFile());
    view->handleTrackSelection(track);
    ASSERT_TRUE(pumpUntil([&] { return !view->message().isEmpty(); }));
    EXPECT_FALSE(engine->isPlaying());
    EXPECT_TRUE(view->message().contains(QStringLiteral("Gone")));
}

TEST_F(MainWindowState, SheetOpenersFillTheirFields) {
    const TrackPtr track = addTrack(QStringLiteral("Title"), 120);
    appear();
    view->showGenrePicker(track);
    EXPECT_EQ(view->trackToEdit(), track);
    EXPECT_EQ(view->selectedGenreOption(), QStringLiteral("House"));
    EXPECT_TRUE(view->customGenreInput().isEmpty());
    EXPECT_FALSE(view->showingCustomGenreField());
    view->cancelGenreChange();
    EXPECT_EQ(track->genre(), QStringLiteral("House"));

    view->showRenameSheet(track);
    EXPECT_TRUE(view->showingRenameSheet());
    EXPECT_EQ(view->renameTitle(), QStringLiteral("Title"));
    EXPECT_EQ(view->renameArtist(), QStringLiteral("Artist"));
    view->cancelRename();
    EXPECT_FALSE(view->showingRenameSheet());
    EXPECT_EQ(view->trackToRename(), nullptr);

    view->showAddToPlaylist(track);
    EXPECT_TRUE(view->showingPlaylistSelector());
    EXPECT_EQ(view->playlistSelectorTrackCount(), 1);
    view->cancelAddToPlaylist();
    EXPECT_EQ(view->playlistSelectorTrackCount(), 0);
}

TEST_F(MainWindowState, SidebarModeLibraryEndsDiscoveryModeDiscoveryLeavesItAlone) {
    appear();
    engine->setDiscoveryMode(true);
    view->selectSidebarMode(TeskMainViewModel::SidebarMode::discovery);
    EXPECT_TRUE(engine->selection().discoveryMode);
    view->selectSidebarMode(TeskMainViewModel::SidebarMode::library);
    EXPECT_FALSE(engine->selection().discoveryMode);
}

TEST_F(MainWindowState, ExpansionBannerNeedsBothTheFlagAndAMessage) {
    appear();
    const struct {
        bool expanded;
        QVariant message;
        bool shown;
    } cases[] = {
        {false, QVariant(), false},
        {true, QVariant(), false},
        {false, QStringLiteral("Expanded to all playlists"), false},
        {true, QStringLiteral("Expanded to all playlists"), true},
    };
    for (const auto& c : cases) {
        engine->setBiometricExpandedFromPlaylist(c.expanded);
        engine->setBiometricExpandedMessage(c.message);
        EXPECT_EQ(view->showExpansionBanner(), c.shown) << c.expanded << " " << c.message.toString().toStdString();
    }
}

// The sidebar's Discovery mode against the local catalogue: a fresh browser each time the mode is
// entered, a catalogue track chosen while music plays waits in the play alert like a library track
// (and plays from it though it is in no store), and cancelling the alert takes back the discovery
// mode the choice switched on.
TEST_F(MainWindowState, DiscoveryModeBrowsesTheCatalogueAndHandsChoicesToTheEngineThroughThePlayAlert) {
    CatalogueServer server;
    QFile wav(makeWav(QStringLiteral("served.wav"), 3.0));
    ASSERT_TRUE(wav.open(QIODevice::ReadOnly));
    server.files[QStringLiteral("/audio/a.wav")] = wav.readAll();
    for (int i = 0; i < 3; ++i) {
        QJsonObject item = CatalogueServer::item(QStringLiteral("c%1").arg(i), QStringLiteral("Cat %1").arg(i));
        item.insert(QStringLiteral("audioURL"), QString(server.url() + QStringLiteral("/audio/a.wav")));
        server.items << item;
    }
    DiscoveryManager manager(server.url());
    view->setDiscoveryManager(&manager);

    const TrackPtr playing = addTrack(QStringLiteral("Playing"), 120);
    appear();
    view->handleTrackSelection(playing);
    ASSERT_TRUE(pumpUntil([&] { return engine->isPlaying(); }));

    EXPECT_EQ(view->discoveryBrowser(), nullptr);
    view->selectSidebarMode(TeskMainViewModel::SidebarMode::discovery);
    DiscoveryViewModel* browser = view->discoveryBrowserModel();
    ASSERT_NE(browser, nullptr);
    browser->appeared();
    ASSERT_TRUE(pumpUntil([&] { return browser->rowCount() == 3 && !manager.isLoading(); }));
    browser->setSearchText(QStringLiteral("Cat 1"));
    ASSERT_EQ(browser->rowCount(), 1);

    // Chosen while playing: the alert asks; the engine has the whole catalogue list.
    browser->select(0);
    ASSERT_TRUE(pumpUntil([&] { return view->showingPlayAlert(); }, 10000));
    ASSERT_TRUE(view->trackToLoad());
    EXPECT_EQ(view->trackToLoad()->title(), QStringLiteral("Cat 1"));
    EXPECT_TRUE(engine->selection().discoveryMode);
    EXPECT_EQ(engine->selection().discoveryTracks.size(), 3);
    EXPECT_EQ(engine->currentTrack(), playing);

    // Cancelled: the mode switch is taken back.
    EXPECT_TRUE(log.contains(QStringLiteral("🌐 Discovery track offered: Cat 1")));
    view->cancelPlayAlert();
    EXPECT_FALSE(view->showingPlayAlert());
    EXPECT_FALSE(engine->selection().discoveryMode);
    EXPECT_TRUE(engine->selection().discoveryTracks.isEmpty());

    // Chosen again, then a library track chosen over the open alert: the catalogue choice is
    // given up with its mode switch, and cancelling the library track's alert changes nothing.
    browser->select(0);
    ASSERT_TRUE(pumpUntil([&] { return view->showingPlayAlert(); }, 10000));
    ASSERT_TRUE(engine->selection().discoveryMode);
    const TrackPtr library = addTrack(QStringLiteral("From the library"), 122);
    view->handleTrackSelection(library);
    EXPECT_EQ(view->trackToLoad(), library);
    EXPECT_FALSE(engine->selection().discoveryMode);
    view->cancelPlayAlert();
    EXPECT_FALSE(engine->selection().discoveryMode);
    EXPECT_EQ(engine->currentTrack(), playing);

    // Chosen again and played from the alert: it plays, and the mode stays on.
    browser->select(0);
    ASSERT_TRUE(pumpUntil([&] { return view->showingPlayAlert(); }, 10000));
    const TrackPtr chosen = view->trackToLoad();
    view->playNowFromAlert();
    ASSERT_TRUE(pumpUntil([&] { return engine->currentTrack() == chosen && engine->isPlaying(); }, 10000));
    EXPECT_TRUE(engine->selection().discoveryMode);
    EXPECT_EQ(view->message(), QString());
    EXPECT_EQ(log.count(QStringLiteral("✅ Discovery track selected: Cat 1")), 1) << "said once, after the load";

    // Back to the Library: the mode ends and the browser goes; coming back starts a fresh one.
    QPointer<DiscoveryViewModel> old(browser);
    view->selectSidebarMode(TeskMainViewModel::SidebarMode::library);
    EXPECT_EQ(view->discoveryBrowser(), nullptr);
    EXPECT_FALSE(engine->selection().discoveryMode);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(old.isNull());
    view->selectSidebarMode(TeskMainViewModel::SidebarMode::discovery);
    ASSERT_NE(view->discoveryBrowserModel(), nullptr);
    EXPECT_EQ(view->discoveryBrowserModel()->searchText(), QString());
    EXPECT_EQ(view->discoveryBrowserModel()->rowCount(), 3) << "the list loaded before is shown again";
}
