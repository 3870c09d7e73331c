// The discovery browser: its model's rules (search, filter panel, paging, row texts), the view in its
// four states against the local stand-in backend (saved as screenshots when RYVO_SCREENSHOT_DIR is
// set), and the main window's discovery actions against an engine rendering offline.
#include "platform/audio/AudioOutput.h"
#include "engine/DJEngine.h"
#include "platform/Clock.h"
#include "platform/Log.h"
#include "ui/discovery/DiscoveryActions.h"
#include "ui/discovery/DiscoveryViewModel.h"

#include "discovery/CatalogueServer.h"
#include "support/TestEnv.h"
#include "tools/common/WavWriter.h"
#include "tools/trackgen/TrackGen.h"

#include <QAbstractItemModelTester>
#include <QDir>
#include <QFile>
#include <QApplication>
#include <QQmlContext>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickView>
#include <QSignalSpy>
#include <QTest>
#include <QtQml/QQmlExtensionPlugin>
#include <gtest/gtest.h>

// Links in the statically built QML module so that Qt registers it at start-up. The view tests
// load their QML from qrc:/Ryvo and depend on this. The macro defines a global object, so it stays
// outside the namespaces below.
Q_IMPORT_QML_PLUGIN(RyvoPlugin)

using namespace ryvo;
using namespace ryvo::test;

namespace {

TEST(DiscoveryRowTexts, TempoEnergyAndLengthFormats) {
    // One number goes through both formatters because they round differently: a tempo goes to the
    // nearest whole number, a length drops its fraction. So 127.9 reads "128 BPM" but "2:07", and
    // 59.99 reads "0:59", not "1:00". Minutes run on past the hour: 3725 s is "62:05".
    struct {
        double value;
        const char* tempo;
        const char* duration;
    } cases[] = {{127.9, "128 BPM", "2:07"}, {99.99, "100 BPM", "1:39"}, {127.4, "127 BPM", "2:07"}, {128.0, "128 BPM", "2:08"}, {0, "0 BPM", "0:00"},
                 {205.9, "206 BPM", "3:25"}, {59.99, "60 BPM", "0:59"}, {3725, "3725 BPM", "62:05"}};
    for (const auto& c : cases) {
        EXPECT_EQ(DiscoveryViewModel::tempoText(c.value), c.tempo) << c.value;
        EXPECT_EQ(DiscoveryViewModel::formatDuration(c.value), c.duration) << c.value;
    }
    // Values from the server's JSON that no integer holds must not stop the program.
    EXPECT_EQ(DiscoveryViewModel::formatDuration(1e300), "--:--");
    EXPECT_EQ(DiscoveryViewModel::tempoText(std::numeric_limits<double>::quiet_NaN()), "? BPM");
    // Negative ones are no tempo or length either (a length of -65 s read "-1:05").
    EXPECT_EQ(DiscoveryViewModel::formatDuration(-65), "--:--");
    EXPECT_EQ(DiscoveryViewModel::tempoText(-3.7), "? BPM");
    // Less than a second below zero still counts as zero length, unlike -65 above.
    EXPECT_EQ(DiscoveryViewModel::formatDuration(-0.5), "0:00");
    EXPECT_EQ(DiscoveryViewModel::energyText(0.756), "E: 76%");
    EXPECT_EQ(DiscoveryViewModel::energyText(0.5), "E: 50%");
    // Energy is not capped at 100%.
    EXPECT_EQ(DiscoveryViewModel::energyText(1.2), "E: 120%");

    struct {
        const char* text;
        // A leading sign is accepted. A trailing space, a fraction, letters, empty text and a
        // number too large for 64 bits all give no value, which is different from 0.
        std::optional<qint64> value;
    } bpm[] = {{"+120", 120}, {"-5", -5}, {"120 ", std::nullopt}, {"12.5", std::nullopt}, {"abc", std::nullopt},
               {"", std::nullopt}, {"99999999999999999999", std::nullopt}};
    for (const auto& c : bpm) EXPECT_EQ(DiscoveryViewModel::parseBPM(c.text), c.value) << c.text;
}

// Real manager and model over a local server. The order of the members matters: the manager needs
// the server's address and the model refers to the manager, so each is built after what it uses
// and destroyed before it.
class DiscoveryBrowser : public ::testing::Test {
protected:
    TempHome home;
    LogCapture log;
    CatalogueServer server;
    DiscoveryManager manager{server.url()};
    DiscoveryViewModel model{manager};
    // Watches the model through every test of this fixture and checks that its row counts, indexes
    // and change signals agree. In Warning mode a broken rule is logged and the test runs on.
    QAbstractItemModelTester tester{&model, QAbstractItemModelTester::FailureReportingMode::Warning};

    // Fills the server with n entries whose values follow from their index, so that tests can work
    // out the expected texts. Every third entry, from 0, is Deep House: 10 of the first 30, 15 of
    // 45. Entry 1 has 121 BPM, energy 0.45 and 187.5 s. Entries 1 and 2 carry the extra marks and
    // menu fields.
    void catalogue(int n) {
        server.items.clear();
        for (int i = 0; i < n; ++i) {
            QJsonObject o = CatalogueServer::item(QStringLiteral("t%1").arg(i), QStringLiteral("Track %1").arg(i),
                                                  i % 3 == 0 ? "Deep House" : "Techno");
            o.insert("bpm", 120 + i);
            o.insert("camelot_key", QStringLiteral("%1A").arg(1 + i % 12));
            o.insert("energy", 0.4 + 0.05 * (i % 10));
            o.insert("duration", 180 + 7.5 * i);
            if (i == 1) o.insert("is_featured", true), o.insert("is_explicit", true);
            if (i == 2) o.insert("record_label", ""), o.insert("mood", "dark"), o.insert("curator_notes", "");
            // Two cover addresses take turns, and both serve the same picture.
            o.insert("coverURL", QString(server.url() + QStringLiteral("/cover/%1.png").arg(i % 2)));
            server.items << o;
        }
        QFile png(fixturePath("discovery-cover.png"));
        png.open(QIODevice::ReadOnly);
        server.files["/cover/0.png"] = png.readAll();
        server.files["/cover/1.png"] = server.files["/cover/0.png"];
    }
    // Runs the event loop until the manager is idle. It returns at once when nothing is loading,
    // so call it after the step that starts a request.
    bool loaded() { return pumpUntil([&] { return !manager.isLoading(); }, 10000); }
    QVariant role(int row, DiscoveryViewModel::Role r) const { return model.data(model.index(row), r); }
};

// A download's start and end refresh the marks of the item's own row only: every row's cached
// mark costs file look-ups.
TEST_F(DiscoveryBrowser, ADownloadRefreshesOnlyItsOwnRow) {
    catalogue(30);
    model.appeared();
    ASSERT_TRUE(loaded());
    ASSERT_EQ(model.rowCount(), 30);
    // A copy: the stream address is set here and not on the manager's own entry. No search is
    // active, so entry 3 is also row 3.
    DiscoveryTrack t = manager.tracks()[3];
    t.streamURL = server.url() + "/audio/t3.wav";
    server.files["/audio/t3.wav"] = QByteArray(4096, 'a');
    // Created after the first page is in, so signals from that load are not counted.
    QSignalSpy changed(&model, &QAbstractItemModel::dataChanged);
    bool done = false;
    // The callback tells only that the download has ended; its result is ignored, since the test
    // is about the row refreshes.
    manager.downloadTrack(t, [&](std::optional<QUrl>, QString) { done = true; });
    ASSERT_TRUE(pumpUntil([&] { return done; }, 10000));
    // Covers arriving meanwhile refresh their own role; only the download marks count here.
    QVector<QPair<int, int>> marks;
    // The arguments of dataChanged are the top-left index, the bottom-right index and the list of
    // changed roles. The pairs kept are first and last row, so {3, 3} is a refresh of row 3 alone.
    for (const QList<QVariant>& args : changed)
        if (args[2].value<QList<int>>().contains(DiscoveryViewModel::IsDownloadingRole))
            marks << qMakePair(args[0].toModelIndex().row(), args[1].toModelIndex().row());
    EXPECT_EQ(marks, (QVector<QPair<int, int>>{{3, 3}, {3, 3}})) << "one refresh as the download starts, one as it ends";
}

TEST_F(DiscoveryBrowser, SearchNarrowsTheLoadedEntriesAndTheLastRowAsksForMore) {
    // 45 entries make one full page of 30 and a second one of 15.
    catalogue(45);
    model.appeared();
    EXPECT_EQ(model.content(), "loading");
    ASSERT_TRUE(loaded());
    EXPECT_EQ(model.content(), "list");
    EXPECT_EQ(model.rowCount(), 30);
    model.appeared();   // back on screen with a list: no request
    pumpEvents();
    EXPECT_EQ(server.requestsTo("/api/discover").size(), 1);

    model.setSearchText("HOUSE");
    EXPECT_EQ(model.rowCount(), 10) << "genre Deep House matches in any case";
    model.setSearchText("zzz");
    EXPECT_EQ(model.rowCount(), 0);
    EXPECT_EQ(model.content(), "list") << "a search matching nothing is not the empty catalogue";
    model.setSearchText(" Artist");   // every artist starts with "Artist"
    EXPECT_EQ(model.rowCount(), 0) << "nothing is trimmed";

    model.setSearchText("Deep");
    model.rowAppeared(3);   // not the last matching row
    pumpEvents();
    EXPECT_EQ(server.requestsTo("/api/discover").size(), 1);
    // Created after the last change of search text, so a reset caused by searching cannot be
    // counted as one caused by the new page.
    QSignalSpy resets(&model, &QAbstractItemModel::modelReset);
    // The last row shown is row 9 of the ten matches, entry t27, and not the last loaded entry. It
    // must still ask for the next page, or a narrowed list could never grow.
    model.rowAppeared(model.rowCount() - 1);
    ASSERT_TRUE(loaded());
    EXPECT_EQ(server.requestsTo("/api/discover").size(), 2);
    EXPECT_EQ(resets.size(), 0) << "a next page is inserted, so the list stays where it was scrolled";
    EXPECT_EQ(manager.trackCount(), 45);
    EXPECT_EQ(model.loadedCount(), 45) << "the count is of every loaded entry";
    EXPECT_EQ(model.rowCount(), 15);

    // Row texts and marks.
    model.setSearchText("");
    // With the search cleared, row numbers equal entry numbers again. Row 1 has 120 + 1 BPM,
    // energy 0.4 + 0.05 and 187.5 s, which is cut to 3:07.
    EXPECT_EQ(role(1, DiscoveryViewModel::TempoTextRole).toString(), "121 BPM");
    EXPECT_EQ(role(1, DiscoveryViewModel::EnergyTextRole).toString(), "E: 45%");
    EXPECT_EQ(role(1, DiscoveryViewModel::DurationTextRole).toString(), "3:07");
    EXPECT_TRUE(role(1, DiscoveryViewModel::IsFeaturedRole).toBool());
    EXPECT_FALSE(role(0, DiscoveryViewModel::IsExplicitRole).toBool());
    // An empty label still gets its line, while empty curator notes get none.
    EXPECT_EQ(role(2, DiscoveryViewModel::MenuLinesRole).toStringList(), (QStringList{"Label: ", "Mood: dark"}));
    EXPECT_TRUE(role(0, DiscoveryViewModel::MenuLinesRole).toStringList().isEmpty());
    // Covers wait until their row is shown. The earlier rowAppeared calls were made under the
    // search "Deep" and meant t9 and t27, so t0 has none yet.
    EXPECT_EQ(role(0, DiscoveryViewModel::CoverSourceRole).toString(), "");
    model.rowAppeared(0);
    ASSERT_TRUE(pumpUntil([&] { return !role(0, DiscoveryViewModel::CoverSourceRole).toString().isEmpty(); }));
    EXPECT_TRUE(role(0, DiscoveryViewModel::CoverSourceRole).toString().startsWith("image://discoverycover/t0?v="));

    // Selection follows the id across reloads; each click reaches the main window.
    QStringList chosen;
    model.onTrackSelect = [&](const DiscoveryTrack& t) { chosen << t.id; };
    // The second click on the row already selected must be reported too.
    model.select(4);
    model.select(4);
    EXPECT_EQ(chosen, (QStringList{"t4", "t4"}));
    EXPECT_TRUE(role(4, DiscoveryViewModel::IsSelectedRole).toBool());
    model.refresh();
    ASSERT_TRUE(loaded());
    EXPECT_TRUE(role(4, DiscoveryViewModel::IsSelectedRole).toBool());
    EXPECT_FALSE(role(3, DiscoveryViewModel::IsSelectedRole).toBool());
}

TEST_F(DiscoveryBrowser, ThePanelIsAnEditBufferThatOnlyApplyOrClearSends) {
    catalogue(5);
    EXPECT_FALSE(model.hasActiveFilters());
    // A sort other than the first counts as an active filter by itself. The properties are set by
    // name, the way QML reaches them.
    model.setProperty("filterSort", 1);
    EXPECT_TRUE(model.hasActiveFilters());
    model.setProperty("filterSort", 0);
    EXPECT_FALSE(model.hasActiveFilters());
    model.setProperty("filterFeaturedOnly", true);
    model.setProperty("filterGenre", "Techno");
    // "+120" parses to 120 and is sent as bpm_min. "abc" on the next line gives no value, so the
    // address expected below has no bpm_max.
    model.setProperty("filterBPMMin", "+120");
    model.setProperty("filterBPMMax", "abc");
    model.setProperty("filterSort", 4);
    // Gives a request sent by mistake time to reach the server before the check that there is
    // none.
    pumpEvents();
    EXPECT_TRUE(server.requests().isEmpty());

    model.applyFilters();
    ASSERT_TRUE(loaded());
    EXPECT_EQ(server.requests().last().target, "/api/discover?genre=Techno&bpm_min=120&featured=true&sort=energy_desc&limit=30&offset=0");

    model.setSearchText("Track");
    // Clearing empties the panel and also sends a request of its own, without waiting for Apply.
    // The address checked below is back to the default sort and the first page.
    model.clearFilters();
    EXPECT_FALSE(model.hasActiveFilters());
    EXPECT_EQ(model.property("filterGenre").toString(), "");
    EXPECT_EQ(model.searchText(), "Track") << "Clear leaves the search";
    ASSERT_TRUE(loaded());
    EXPECT_EQ(server.requests().last().target, "/api/discover?sort=newest&limit=30&offset=0");
}

// ---- the view ----

class DiscoveryViewShots : public DiscoveryBrowser {
protected:
    QQuickView view;

    void SetUp() override {
        // The engine takes ownership of the provider, so nothing here deletes it. It and the
        // initial properties must be set before setSource, which creates the items that use them.
        view.engine()->addImageProvider("discoverycover", new DiscoveryCoverProvider(manager));
        view.setInitialProperties({{"model", QVariant::fromValue<QObject*>(&model)}});
        view.setResizeMode(QQuickView::SizeRootObjectToView);
        view.resize(280, 560);   // the sidebar's width
        view.setSource(QUrl("qrc:/Ryvo/DiscoveryView.qml"));
        ASSERT_EQ(view.status(), QQuickView::Ready);
        view.show();
    }
    // Looks up an item by its objectName below the root; null when there is none.
    QQuickItem* find(const char* name) const { return view.rootObject()->findChild<QQuickItem*>(name); }
    // True only if the item exists and is visible together with its parents. An item that was
    // never created counts as not shown.
    bool shown(const char* name) const {
        QQuickItem* item = find(name);
        return item && item->isVisible();
    }
    // Saves the window when a folder is given; returns the image either way.
    QImage shot(const QString& name) {
        QTest::qWait(50);   // let the scene graph draw what changed
        const QImage image = view.grabWindow();
        const QByteArray dir = qgetenv("RYVO_SCREENSHOT_DIR");
        if (!dir.isEmpty()) image.save(QDir(QString::fromLocal8Bit(dir)).filePath(name + ".png"));
        return image;
    }
};

TEST_F(DiscoveryViewShots, LoadingListEmptyAndErrorWithTryAgain) {
    // Loading: the backend keeps the first page waiting (far longer than a loaded machine takes to
    // draw the state).
    catalogue(12);
    server.delayMs = -1;
    // Not followed by loaded(): the reply is held back, and the loading state is what has to be
    // seen.
    manager.fetchTracks();
    pumpEvents();
    EXPECT_TRUE(shown("loadingState"));
    EXPECT_FALSE(shown("trackList") || shown("emptyState"));
    shot("discovery-loading");

    // Error: the wait times out; the message and Try Again show.
    DiscoveryManager::Limits limits;
    // Short enough for a quick test and well within the 10 s that loaded() allows. It is set
    // before the next fetch, which starts while the first one is still unanswered.
    limits.pageTimeoutMs = 600;
    manager.setLimits(limits);
    manager.fetchTracks();
    ASSERT_TRUE(loaded());
    EXPECT_TRUE(shown("emptyState"));
    // An assertion that stops the test, because the next line uses the item without a null check.
    ASSERT_TRUE(shown("errorText"));
    EXPECT_EQ(find("errorText")->property("text").toString(), "Failed to load tracks: The request timed out.");
    shot("discovery-error");

    // Try Again: the list with covers.
    server.delayMs = 0;
    // Emits the button's signal directly, so the handler runs without a mouse event or a position
    // in the window.
    QMetaObject::invokeMethod(find("tryAgainButton"), "clicked");
    ASSERT_TRUE(loaded());
    EXPECT_TRUE(shown("trackList"));
    // The 12 entries share two cover addresses, so a count of 8 means the cache does not hold just
    // one picture per address.
    ASSERT_TRUE(pumpUntil([&] { return manager.coverArtCache().size() >= 8; }));
    QMetaObject::invokeMethod(find("filtersButton"), "clicked");
    QQuickItem* panel = find("filterPanel");
    // Waits for the layout: the panel has to have a height, and it must have reached the full
    // height of its content.
    ASSERT_TRUE(pumpUntil([&] { return panel->height() > 0 && panel->height() == panel->implicitHeight(); }));
    QTest::qWait(250);   // the panel opens with a short animation
    const QImage list = shot("discovery-list");
    EXPECT_TRUE(shown("applyButton"));

    // Empty: a first page with nothing in it shows no message.
    server.items.clear();
    manager.fetchTracks();
    ASSERT_TRUE(loaded());
    EXPECT_TRUE(shown("emptyState"));
    EXPECT_FALSE(shown("errorText"));
    EXPECT_TRUE(shown("tryAgainButton"));
    const QImage empty = shot("discovery-empty");
    // Guards against a window that draws the same picture, or nothing, in both states.
    EXPECT_NE(list, empty);
}

// ---- the main window's actions ----

class DiscoveryMainWindowActions : public ::testing::Test {
protected:
    TempHome home;
    ManualClock clock;
    ManualClock::Scope clockScope{clock};
    LogCapture log;
    CatalogueServer server;
    DiscoveryManager manager{server.url()};
    std::unique_ptr<DJEngine> engine = std::make_unique<DJEngine>(std::make_unique<audio::OfflineOutput>(22050, 512));
    DiscoveryActions actions{*engine, manager};

    // Serves an 8 second generated track and a file that is no audio, then waits for the first
    // page so that the manager holds three entries before a test starts.
    void SetUp() override {
        trackgen::TrackSpec spec;
        spec.seconds = 8;
        spec.sampleRate = 22050;
        const auto g = trackgen::generateTrack(spec);
        ASSERT_TRUE(wav::writePlanar(home.file("a.wav"), g.audio.channelData, 22050));
        QFile f(home.file("a.wav"));
        f.open(QIODevice::ReadOnly);
        server.files["/audio/a.wav"] = f.readAll();
        // Served just like the good file, so the failure comes when the file is opened as audio
        // and not from a missing address.
        server.files["/audio/junk.wav"] = "<html>not audio</html>";
        for (int i = 0; i < 3; ++i) server.items << CatalogueServer::item(QStringLiteral("c%1").arg(i), "C");
        bool done = false;
        manager.fetchTracks([&] { done = true; });
        ASSERT_TRUE(pumpUntil([&] { return done; }));
    }
    // The ids used with this are not among the catalogue's c0 to c2, so an item need not be in the
    // manager's list to be chosen. An empty file name leaves the stream address unset.
    DiscoveryTrack item(const QString& id, const QString& file) {
        DiscoveryTrack t{id, "Song " + id, "Artist", "House"};
        if (!file.isEmpty()) t.streamURL = server.url() + "/audio/" + file;
        return t;
    }
    // Starts an action and waits up to 30 s for its callback. Each round gives the background pool
    // up to 50 ms to finish, then the event loop runs, so work can pass between pool and main
    // thread until done is set.
    bool run(const std::function<void(std::function<void()>)>& action) {
        bool done = false;
        action([&] { done = true; });
        return pumpUntil([&] {
            backgroundPool().waitForDone(50);
            return done;
        }, 30000);
    }
};

TEST_F(DiscoveryMainWindowActions, SelectingLoadsOrAsksAndSaysSoOnlyAfterTheEngineLoaded) {
    // Stopped: loaded as the user's choice, discovery mode on with the manager's whole list.
    ASSERT_TRUE(run([&](auto done) { actions.selectDiscoveryTrack(item("x1", "a.wav"), done); }));
    ASSERT_TRUE(engine->deck1Track());
    EXPECT_EQ(engine->deck1Track()->title(), "Song x1");
    // Selecting loads the track but does not start it.
    EXPECT_FALSE(engine->isPlaying());
    EXPECT_TRUE(engine->selection().discoveryMode);
    EXPECT_EQ(engine->selection().discoveryTracks.size(), 3);
    EXPECT_EQ(engine->selection().discoveryManager, &manager);
    EXPECT_TRUE(log.contains("✅ Discovery track selected: Song x1"));
    EXPECT_NEAR(engine->deck1Track()->duration(), 8.0, 0.05) << "the length is the decoded file's";

    // A file that does not open: the engine says so and no success line follows.
    log.clear();
    // The log was cleared first; otherwise the success line of x1 would still be found.
    ASSERT_TRUE(run([&](auto done) { actions.selectDiscoveryTrack(item("junk", "junk.wav"), done); }));
    EXPECT_TRUE(log.contains("❌ Failed to load track: Song junk"));
    EXPECT_FALSE(log.contains("✅ Discovery track selected"));

    // No stream address: the failure line, nothing changed.
    engine->selection().discoveryMode = false;
    ASSERT_TRUE(run([&](auto done) { actions.selectDiscoveryTrack(item("none", {}), done); }));
    EXPECT_TRUE(log.contains("❌ Failed to select Discovery track: No stream URL available for Song none"));
    EXPECT_FALSE(engine->selection().discoveryMode);

    // Onto deck 2: success only after the engine's load; the mode stays as it was.
    ASSERT_TRUE(run([&](auto done) { actions.loadDiscoveryTrackToDeck(item("x1", "a.wav"), 2, done); }));
    EXPECT_TRUE(log.contains("✅ Discovery track loaded to Deck 2: Song x1"));
    EXPECT_FALSE(engine->selection().discoveryMode);
    log.clear();
    ASSERT_TRUE(run([&](auto done) { actions.loadDiscoveryTrackToDeck(item("junk", "junk.wav"), 2, done); }));
    EXPECT_FALSE(log.contains("✅ Discovery track loaded to Deck"));
}

TEST_F(DiscoveryMainWindowActions, ChoosingWhilePlayingAsksAndCancellingUndoesTheModeSwitch) {
    // The engine needs a loaded track before it can play. The mode and its list are then emptied,
    // which gives the cancel below a known state to return to.
    ASSERT_TRUE(run([&](auto done) { actions.selectDiscoveryTrack(item("x1", "a.wav"), done); }));
    engine->selection().discoveryMode = false;
    engine->selection().discoveryTracks.clear();
    engine->play();
    ASSERT_TRUE(engine->isPlaying());

    TrackPtr asked;
    actions.showPlayAlert = [&](TrackPtr t) { asked = t; };
    // The callback comes although the alert is still unanswered: the action is finished once it
    // has asked.
    ASSERT_TRUE(run([&](auto done) { actions.selectDiscoveryTrack(item("x2", "a.wav"), done); }));
    ASSERT_TRUE(asked);
    EXPECT_EQ(asked->title(), "Song x2");
    EXPECT_EQ(engine->deck1Track()->title(), "Song x1") << "nothing is loaded while the alert is open";
    EXPECT_TRUE(engine->selection().discoveryMode);
    EXPECT_EQ(engine->selection().discoveryTracks.size(), 3);

    // True means cancelled. The mode and the list return to what they were before the choice, here
    // off and empty.
    actions.alertAnswered(asked, true);
    EXPECT_FALSE(engine->selection().discoveryMode);
    EXPECT_TRUE(engine->selection().discoveryTracks.isEmpty());

    // Answered with Queue Next or Play Now, the mode stays on.
    asked.reset();
    ASSERT_TRUE(run([&](auto done) { actions.selectDiscoveryTrack(item("x3", "a.wav"), done); }));
    ASSERT_TRUE(asked);
    actions.alertAnswered(asked, false);
    EXPECT_TRUE(engine->selection().discoveryMode);
}

} // namespace

int main(int argc, char** argv) {
    // Must come before the QApplication, which picks its platform plugin when constructed. A value
    // already set in the environment is kept, so the tests can also run on a real display.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    // The ui library links Qt Widgets, which makes qApp a QApplication; run under the one the app runs under.
    QApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
