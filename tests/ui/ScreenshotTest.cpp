// What a person sees: the settings window with each mode and sub-mode card selected and the
// switch rows in their states, the splash screen at three moments of its entrance, and the
// discovery browser and the library sidebar at the sidebar's width in their main forms, drawn
// under X (shader effects included) and compared with reference images within a tolerance.
// Runs under Xvfb (scripts/services.sh); skipped without an X display or ImageMagick's compare.
// RYVO_UPDATE_SCREENSHOTS=1 writes the references anew.
#include "app/RyvoApp.h"
#include "discovery/CatalogueServer.h"
#include "discovery/DiscoveryManager.h"
#include "engine/DJEngine.h"
#include "library/CustomGenreManager.h"
#include "library/FeatureFlags.h"
#include "library/LibraryManager.h"
#include "library/ModelStore.h"
#include "library/PlaylistManager.h"
#include "library/StemEngineStatus.h"
#include "platform/Clock.h"
#include "platform/Log.h"
#include "support/Images.h"
#include "support/TestEnv.h"
#include "ui/components/ArtworkImageProvider.h"
#include "ui/discovery/DiscoveryViewModel.h"
#include "ui/library/LibrarySidebarController.h"
#include "ui/library/sheets/GenreSheetModel.h"
#include "ui/settings/FeatureFlagsViewModel.h"
#include "ui/shell/TeskMainViewModel.h"

#include "tools/common/WavWriter.h"

#include <QAnimationDriver>
#include <QQmlComponent>
#include <QLinearGradient>
#include <QPainter>
#include <QDir>
#include <QFile>
#include <QApplication>
#include <QPointer>
#include <QProcess>
#include <QQmlApplicationEngine>
#include <QQmlComponent>
#include <QQmlContext>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QStandardPaths>
#include <QTest>
#include <QtQml/QQmlExtensionPlugin>
#include <gtest/gtest.h>

Q_IMPORT_QML_PLUGIN(RyvoPlugin)

using namespace ryvo;

namespace {

// Animation time that moves only when told, so a frame is taken at an exact moment.
class SteppedAnimationDriver : public QAnimationDriver {
public:
    void setTime(qint64 ms) {
        m_ms = ms;
        advance();
    }
    qint64 elapsed() const override { return m_ms; }

private:
    qint64 m_ms = 0;
};

// The views' shared slow clock (breathing glows, blinking, the meter), held still so that, like
// the animations, it moves only when the test says.
QObject* pausedTicker(QQmlEngine& qml) {
    QQmlComponent reader(&qml);
    // Made as if it were a file of the module, so that it sees the module's own singleton.
    reader.setData("import QtQml\nQtObject { property QtObject ticker: Ticker }", QUrl(QStringLiteral("qrc:/Ryvo/TickerReader.qml")));
    std::unique_ptr<QObject> holder(reader.create());
    if (!holder) std::fprintf(stderr, "%s\n", qPrintable(reader.errorString()));
    QObject* ticker = holder ? holder->property("ticker").value<QObject*>() : nullptr;
    if (ticker) ticker->setProperty("paused", true);
    return ticker;
}
void advanceTicker(QObject* ticker, int ms) {
    if (ticker) QMetaObject::invokeMethod(ticker, "advance", Q_ARG(QVariant, QVariant(ms)));
}

class FixedStemEngine : public StemEngineStatus {
public:
    Installation state = Installation::notInstalled;
    bool running = false;
    Installation installation() const override { return state; }
    bool isRunning() const override { return running; }
    void recheckInstallation() override {}
};

const QString kReferences = QStringLiteral(RYVO_TEST_FIXTURES "/screens");

class Screens : public ::testing::Test {
protected:
    void SetUp() override {
        if (QGuiApplication::platformName() != QLatin1String("xcb")) GTEST_SKIP() << "needs an X display";
        if (QStandardPaths::findExecutable(QStringLiteral("compare")).isEmpty()) GTEST_SKIP() << "needs ImageMagick";
        QDir().mkpath(outDir());
    }
    static QString outDir() { return QDir::currentPath() + QStringLiteral("/screens"); }

    // Draws the window and compares the frame with the reference of that name: at most 0.5 % of
    // the pixels may differ by more than 10 % (font hinting and llvmpipe rounding stay below it).
    // Lets the window draw two frames: views lay out (and start their list transitions) only
    // when a frame is drawn.
    static void drawFrames(QQuickWindow& window) {
        int frames = 0;
        // Each frame asks for the next, so the second comes however long the first took.
        auto c = QObject::connect(&window, &QQuickWindow::frameSwapped, [&] {
            if (++frames < 2) window.update();
        });
        window.update();
        test::pumpUntil([&] { return frames > 1; });
        QObject::disconnect(c);
    }

    void shoot(QQuickWindow& window, const QString& name) {
        drawFrames(window);
        const QImage image = window.grabWindow();
        ASSERT_FALSE(image.isNull());
        const QString shot = outDir() + QLatin1Char('/') + name + QStringLiteral(".png");
        ASSERT_TRUE(image.save(shot));
        const QString reference = kReferences + QLatin1Char('/') + name + QStringLiteral(".png");
        if (qEnvironmentVariableIntValue("RYVO_UPDATE_SCREENSHOTS") == 1) {
            QDir().mkpath(kReferences);
            QFile::remove(reference);
            ASSERT_TRUE(QFile::copy(shot, reference));
            return;
        }
        ASSERT_TRUE(QFile::exists(reference)) << "no reference " << reference.toStdString();
        QProcess compare;
        compare.start(QStringLiteral("compare"),
                      {QStringLiteral("-metric"), QStringLiteral("AE"), QStringLiteral("-fuzz"), QStringLiteral("10%"),
                       reference, shot, outDir() + QLatin1Char('/') + name + QStringLiteral("-diff.png")});
        ASSERT_TRUE(compare.waitForFinished(test::kHangGuardMs));
        bool ok = false;
        const double differing = QString::fromUtf8(compare.readAllStandardError()).trimmed().split(QLatin1Char(' ')).first().toDouble(&ok);
        ASSERT_TRUE(ok) << "compare: " << compare.readAllStandardError().toStdString();
        EXPECT_LE(differing, 0.005 * image.width() * image.height())
            << name.toStdString() << ": " << differing << " pixels differ; see " << shot.toStdString();
    }
};

// A cover for the tracks on screen: a diagonal neon gradient, as PNG bytes.
QByteArray neonCoverPng(int size) {
    QImage cover(size, size, QImage::Format_RGB32);
    {
        QPainter p(&cover);
        QLinearGradient g(0, 0, size, size);
        g.setColorAt(0, QColor(0, 200, 255));
        g.setColorAt(1, QColor(200, 0, 160));
        p.fillRect(cover.rect(), g);
    }
    return test::pngBytes(cover);
}

} // namespace

TEST_F(Screens, SettingsWindowWithEachCardSelected) {
    test::TempHome home;
    ManualClock clock;
    ManualClock::Scope clockScope{clock};
    LogCapture log;
    FixedStemEngine stem;
    FeatureFlags flags(home.defaults());
    FeatureFlagsViewModel model(flags, &stem,
                                {[] { return std::optional<QString>(QStringLiteral("192.168.1.23")); },
                                 [] { return std::optional<int>(8765); }, [] { return true; }});
    QQmlEngine engine;
    QQmlComponent component(&engine, QUrl(QStringLiteral("qrc:/Ryvo/FeatureFlagsView.qml")));
    std::unique_ptr<QObject> object(component.createWithInitialProperties({{"model", QVariant::fromValue(&model)}}));
    ASSERT_TRUE(object) << component.errorString().toStdString();
    auto* view = qobject_cast<QQuickItem*>(object.get());
    QQuickWindow window;
    window.setColor(Qt::black);
    window.resize(700, 2400);   // tall enough to show the whole content at once
    view->setParentItem(window.contentItem());
    view->setSize(QSizeF(700, 2400));
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));

    struct State {
        const char* name;
        std::function<void()> apply;
    };
    const std::vector<State> states{
        {"settings-pro-defaults", [&] { model.appeared(); }},
        {"settings-solo-stem-missing",
         [&] {
             flags.setRyvoMode(RyvoMode::solo);
             flags.setUseStemBasedVocalDetection(true);
         }},
        {"settings-dj-stem-balanced",
         [&] {
             flags.setRyvoMode(RyvoMode::dj);
             flags.setStemQualityLevel(StemQualityLevel::balanced);
             stem.state = StemEngineStatus::Installation::installed;
             Q_EMIT stem.statusChanged();
         }},
        {"settings-hartu-personal",
         [&] {
             flags.setRyvoMode(RyvoMode::hartu);
             flags.setStemQualityLevel(StemQualityLevel::high);
             stem.running = true;
             Q_EMIT stem.statusChanged();
         }},
        {"settings-hartu-studio-all-on",
         [&] {
             flags.setHartuSubMode(HartuSubMode::studio);
             flags.setEnableVocalClashDetection(true);
             flags.setEnableDrumBasedDropDetection(true);
             flags.setDjMode(true);
             flags.setDebugVocalDetection(true);
             flags.setSaveStemsForDebugging(true);
             model.copyWatchAddress();
         }},
    };
    for (const State& s : states) {
        SCOPED_TRACE(s.name);
        s.apply();
        shoot(window, QString::fromLatin1(s.name));
    }
}

TEST_F(Screens, SplashAtThreeMoments) {
    SteppedAnimationDriver driver;
    driver.install();
    QQmlEngine engine;
    QQmlComponent component(&engine, QUrl(QStringLiteral("qrc:/Ryvo/SplashScreenView.qml")));
    std::unique_ptr<QObject> object(component.create());
    ASSERT_TRUE(object) << component.errorString().toStdString();
    auto* splash = qobject_cast<QQuickItem*>(object.get());
    QQuickWindow window;
    window.resize(1000, 700);
    splash->setParentItem(window.contentItem());
    splash->setSize(QSizeF(1000, 700));
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));

    // First frame: the background alone; 0.9 s: logo complete, title fading in; 1.5 s: all built.
    for (const auto& [ms, name] : std::vector<std::pair<qint64, const char*>>{
             {0, "splash-0.0s"}, {900, "splash-0.9s"}, {1500, "splash-1.5s"}}) {
        SCOPED_TRACE(name);
        driver.setTime(ms);
        if (ms == 1500) {
            for (const char* p : {"logoOpacity", "textOpacity", "subtitleOpacity", "progressOpacity", "logoScale"})
                EXPECT_DOUBLE_EQ(splash->property(p).toDouble(), 1.0) << p;
            EXPECT_DOUBLE_EQ(splash->property("glowRadius").toDouble(), 30.0);
        }
        shoot(window, QString::fromLatin1(name));
    }
    driver.uninstall();
}

TEST_F(Screens, DiscoveryBrowserLoadingErrorListAndEmpty) {
    test::TempHome home;
    LogCapture log;
    SteppedAnimationDriver driver;   // the spinners stand still
    driver.install();
    test::CatalogueServer server;
    QFile png(test::fixturePath(QStringLiteral("discovery-cover.png")));
    ASSERT_TRUE(png.open(QIODevice::ReadOnly));
    server.files[QStringLiteral("/cover/a.png")] = png.readAll();
    for (int i = 0; i < 12; ++i) {
        QJsonObject o = test::CatalogueServer::item(QStringLiteral("t%1").arg(i), QStringLiteral("Track %1").arg(i),
                                                    i % 3 == 0 ? QStringLiteral("Deep House") : QStringLiteral("Techno"));
        o.insert(QStringLiteral("bpm"), 120 + i + 0.9);
        o.insert(QStringLiteral("camelot_key"), QStringLiteral("%1A").arg(1 + i));
        o.insert(QStringLiteral("energy"), 0.4 + 0.05 * i);
        o.insert(QStringLiteral("duration"), 180 + 7.5 * i);
        if (i == 1) o.insert(QStringLiteral("is_featured"), true), o.insert(QStringLiteral("is_explicit"), true);
        if (i % 2 == 0) o.insert(QStringLiteral("coverURL"), QString(server.url() + QStringLiteral("/cover/a.png")));
        server.items << o;
    }
    DiscoveryManager manager(server.url());
    DiscoveryViewModel model(manager);

    QQmlEngine engine;
    engine.addImageProvider(QStringLiteral("discoverycover"), new DiscoveryCoverProvider(manager));
    QQmlComponent component(&engine, QUrl(QStringLiteral("qrc:/Ryvo/DiscoveryView.qml")));
    server.delayMs = -1;   // the first page keeps the view loading
    std::unique_ptr<QObject> object(component.createWithInitialProperties({{"model", QVariant::fromValue(&model)}}));
    ASSERT_TRUE(object) << component.errorString().toStdString();
    auto* view = qobject_cast<QQuickItem*>(object.get());
    // The filter panel opens and closes at once here: the frames are taken at fixed states.
    QQuickItem* panel = view->findChild<QQuickItem*>(QStringLiteral("filterPanel"));
    ASSERT_NE(panel, nullptr);
    QObject* panelAnimation = panel->findChild<QObject*>(QStringLiteral("panelAnimation"));
    ASSERT_NE(panelAnimation, nullptr);
    panelAnimation->setProperty("enabled", false);
    QQuickWindow window;
    window.resize(280, 560);   // the sidebar's width
    window.setPosition(0, 0);
    view->setParentItem(window.contentItem());
    view->setSize(QSizeF(280, 560));
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));

    ASSERT_TRUE(manager.isLoading());
    shoot(window, QStringLiteral("discovery-loading"));

    // A newer request that fails replaces the one still waiting.
    server.delayMs = 0;
    server.pageStatus = 503;
    model.refresh();
    ASSERT_TRUE(test::pumpUntil([&] { return !manager.isLoading(); }, 10000));
    ASSERT_EQ(model.errorMessage(), QStringLiteral("Failed to load tracks: Server returned status 503"));
    shoot(window, QStringLiteral("discovery-error"));

    // The list under a filter panel that holds unapplied choices, with one row selected.
    server.pageStatus = 200;
    model.refresh();
    ASSERT_TRUE(test::pumpUntil([&] { return !manager.isLoading() && manager.coverArtCache().size() >= 4; }, 10000));
    model.setProperty("filterGenre", QStringLiteral("Techno"));
    model.setProperty("filterBPMMin", QStringLiteral("120"));
    model.setProperty("filterFeaturedOnly", true);
    model.setProperty("filterSort", 2);
    model.select(1);
    view->setProperty("showingFilters", true);
    test::pumpEvents();
    ASSERT_GT(panel->implicitHeight(), 0);
    shoot(window, QStringLiteral("discovery-list"));

    server.items.clear();
    model.refresh();
    ASSERT_TRUE(test::pumpUntil([&] { return !manager.isLoading(); }, 10000));
    view->setProperty("showingFilters", false);
    test::pumpEvents();
    ASSERT_EQ(panel->implicitHeight(), 0);
    shoot(window, QStringLiteral("discovery-empty"));
    driver.uninstall();
}

// The main window's deck and mixer views over a real engine (rendering offline, so nothing moves
// unless told) in their main states: idle, playing with a queue, transitioning, recording, and DJ
// mode with the filter engaged.
TEST_F(Screens, DeckViewsInTheirMainStates) {
    test::TempHome home;
    ManualClock clock;
    ManualClock::Scope clockScope{clock};
    LogCapture log;
    SteppedAnimationDriver driver;
    driver.install();
    QString error;
    auto container = ModelContainer::open(home.file(QStringLiteral("default.store")), &error);
    ASSERT_TRUE(container) << error.toStdString();
    auto output = std::make_unique<audio::OfflineOutput>(44100, 512);
    audio::OfflineOutput& out = *output;
    DJEngine engine(std::move(output));
    clock.advance(0.2);
    test::pumpEvents();
    TeskMainViewModel view(engine, *container, [] { return std::make_unique<LibraryManager>(TrackAnalysisServices{}); });
    // Plays the mix for a while, the clock following the audio, so the meter and the times show
    // what a playing engine publishes.
    auto play = [&](double seconds) {
        std::vector<float> rendered;
        for (int block = 0; block < int(seconds * 44100 / 512); ++block) {
            out.renderInto(rendered, 512);
            clock.advance(512 / 44100.0);
            engine.pumpAudioEvents();
            test::pumpEvents();
        }
    };

    const QByteArray png = neonCoverPng(300);

    // The tracks are as long as they say: a seek lands where it was asked, not at the file's end.
    auto track = [&](const QString& title, const QString& artist, double bpm, const QString& key, bool artwork) {
        std::vector<float> tone(44100 * 100);
        for (size_t i = 0; i < tone.size(); ++i) tone[i] = float(0.3 * std::sin(2 * 3.14159265 * 440.0 * double(i) / 44100));
        const QString path = home.file(title + QStringLiteral(".wav"));
        wav::writePlanar(path, {tone, tone}, 44100);
        auto t = Track::make();
        t->setTitle(title);
        t->setArtist(artist);
        t->setGenre(QStringLiteral("Deep House"));
        t->setSmartBPM(bpm);
        t->setCamelotKey(key);
        t->setEnergy(0.72);
        t->setDuration(100.0);
        t->setBookmarkData(QUrl::fromLocalFile(path).toEncoded());
        if (artwork) t->setArtworkData(png);
        return t;
    };
    const QVector<TrackPtr> tracks{track("Midnight Drive", "Neon Avenue", 124, "8A", true),
                                   track("Glass Horizon", "Luma", 125.6, "9A", false),
                                   track("Pulse Theory", "Kade Rivers", 126, "8B", true),
                                   track("Low Tide", "Marin", 0, "", false)};

    QQmlEngine qml;
    qml.addImageProvider(QStringLiteral("artwork"), new ArtworkImageProvider([&](const QString& id) { return view.artworkOf(id); }));
    QQmlComponent component(&qml, QUrl(QStringLiteral("qrc:/Ryvo/TeskMainView.qml")));
    std::unique_ptr<QObject> object(component.createWithInitialProperties({{"model", QVariant::fromValue(&view)}}));
    ASSERT_TRUE(object) << component.errorString().toStdString();
    QObject* ticker = pausedTicker(qml);   // the module is loaded now; nothing moves yet
    ASSERT_NE(ticker, nullptr);
    auto* root = qobject_cast<QQuickItem*>(object.get());
    QQuickWindow window;
    window.setColor(Qt::black);
    // Tall enough to show the settings column down to the recording card.
    window.resize(1400, 1250);
    root->setParentItem(window.contentItem());
    root->setSize(QSizeF(1400, 1250));
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));

    auto waitFor = [](const std::function<bool()>& done) { return test::pumpUntil(done, 20000); };
    struct State {
        const char* name;
        std::function<void()> apply;
    };
    const std::vector<State> states{
        {"deck-idle", [] {}},
        {"deck-playing",
         [&] {
             bool loaded = false;
             engine.loadSelectedTrack(tracks[0], [&] { loaded = true; });
             ASSERT_TRUE(waitFor([&] { return loaded; }));
             engine.setUpcomingTracks(tracks.mid(2));
             engine.setNextTrack(tracks[1]);
             engine.play();
             engine.seek(83.0);
             play(1.0);
             // The meter's worker catches up with the offline render.
             ASSERT_TRUE(waitFor([&] { return engine.levelMonitor().peakLevel() > 0.1f; }));
         }},
        {"deck-transitioning",
         [&] {
             bool loaded = false;
             engine.loadTrack(tracks[1], 2, true, [&](bool) { loaded = true; });
             ASSERT_TRUE(waitFor([&] { return loaded; }));
             engine.triggerTransition();
             ASSERT_TRUE(engine.isTransitioning());
         }},
        {"deck-recording",
         [&] {
             engine.startRecording();
             ASSERT_TRUE(engine.isRecordingMix());
             play(1.5);   // the card counts the recorded time
         }},
        {"deck-filter-engaged",
         [&] {
             FeatureFlags::shared().setDjMode(true);
             engine.toggleEffects();
             engine.applyFilterAmount(0.2);
         }},
    };
    qint64 ms = 0;
    for (const State& s : states) {
        SCOPED_TRACE(s.name);
        s.apply();
        test::pumpEvents();
        drawFrames(window);   // list transitions the state started run to their end below
        driver.setTime(ms += 10000);   // every breathing and blinking animation at the same phase
        advanceTicker(ticker, 12000);   // whole breaths and blinks: each back at its start
        shoot(window, QString::fromLatin1(s.name));
    }
    FeatureFlags::shared().setDjMode(false);
    if (engine.isRecordingMix()) {
        bool stopped = false;
        engine.stopRecording([&](std::optional<QUrl>) { stopped = true; });
        waitFor([&] { return stopped; });
    }
    engine.stop();
    object.reset();
    driver.uninstall();
}

// The whole application window (menu bar, three columns) at its default size, over the real
// application object whose engine renders offline: empty at first start, the library listed,
// a track playing with Up Next, a transition under way, and DJ mode with the pads.
TEST_F(Screens, MainWindowInItsMainStates) {
    test::TempHome home;
    ManualClock clock;
    ManualClock::Scope clockScope{clock};
    LogCapture log;
    SteppedAnimationDriver driver;
    driver.install();
    RyvoApp app([] { return std::unique_ptr<audio::AudioOutput>(new audio::OfflineOutput(44100, 512)); });
    QQmlApplicationEngine qml;
    qml.rootContext()->setContextProperty(QStringLiteral("ryvoApp"), &app);
    qml.addImageProvider(QStringLiteral("artwork"), new ArtworkImageProvider([&](const QString& id) {
        return app.mainView() ? app.mainView()->artworkOf(id) : QByteArray();
    }));
    qml.load(QUrl(QStringLiteral("qrc:/Ryvo/Main.qml")));
    QObject* ticker = pausedTicker(qml);   // the module is loaded now; nothing moves yet
    ASSERT_NE(ticker, nullptr);
    ASSERT_EQ(qml.rootObjects().size(), 1);
    auto* window = qobject_cast<QQuickWindow*>(qml.rootObjects().first());
    ASSERT_NE(window, nullptr);
    window->setPosition(0, 0);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window));
    ASSERT_EQ(window->size(), QSize(1400, 900));

    qint64 ms = 0;
    clock.advance(RyvoApp::kSplashDuration);
    ASSERT_TRUE(test::pumpUntil([&] { return app.mainView() && app.mainView()->hasAppeared(); }));
    // The cross-fade from the splash runs to its end on the animation driver's clock; the wait is
    // for that end, however long the machine takes to draw the steps.
    auto* splash = window->findChild<QQuickItem*>(QStringLiteral("splashScreenView"));
    ASSERT_NE(splash, nullptr);
    QPointer<QQuickItem> splashLoader = splash->parentItem();
    ASSERT_TRUE(test::pumpUntil([&] {
        driver.setTime(ms += 100);
        return !splashLoader || !splashLoader->property("active").toBool();
    }));
    TeskMainViewModel& view = *app.mainView();
    DJEngine& engine = *app.engine();

    // A small analysed library whose files are 8 s tones, so a track really loads and plays.
    struct Entry {
        const char* title;
        const char* artist;
        const char* genre;
        double bpm;
        const char* key;
    };
    const Entry entries[] = {{"Midnight Drive", "Neon Avenue", "Deep House", 122.0, "8A"},
                             {"Glass Horizon", "Luma", "Deep House", 123.5, "9A"},
                             {"Pulse Theory", "Kade Rivers", "Tech House", 124.0, "8B"},
                             {"Low Tide", "Marin", "Deep House", 125.2, "7A"},
                             {"Static Bloom", "Orbit Nine", "Techno", 126.0, "10A"},
                             {"Velvet Signal", "Aurora Lane", "House", 127.8, "9B"}};
    std::vector<float> tone(44100 * 8);
    for (size_t i = 0; i < tone.size(); ++i) tone[i] = float(0.3 * std::sin(2 * 3.14159265 * 440.0 * double(i) / 44100));
    ModelContext& context = app.sharedModelContainer()->mainContext();
    auto fillLibrary = [&] {
        for (const Entry& e : entries) {
            const QString path = home.file(QString::fromUtf8(e.title) + QStringLiteral(".wav"));
            wav::writePlanar(path, {tone, tone}, 44100);
            auto t = Track::make();
            t->setTitle(QString::fromUtf8(e.title));
            t->setArtist(QString::fromUtf8(e.artist));
            t->setGenre(QString::fromUtf8(e.genre));
            t->setFilename(QFileInfo(path).fileName());
            t->setBpm(e.bpm);
            t->setSmartBPM(e.bpm);
            t->setCamelotKey(QString::fromUtf8(e.key));
            t->setEnergy(0.7);
            t->setDuration(8.0);
            t->setCueOut(8.0);
            t->setFileURL(QUrl::fromLocalFile(path));
            t->setBookmarkData(QUrl::fromLocalFile(path).toEncoded());
            t->setAnalyzedDate(QDateTime::fromSecsSinceEpoch(1765000000, Qt::UTC));
            context.insert(t);
        }
        return context.save();
    };

    auto waitFor = [](const std::function<bool()>& done) { return test::pumpUntil(done, 20000); };
    struct State {
        const char* name;
        std::function<void()> apply;
    };
    const std::vector<State> states{
        {"main-empty", [] {}},
        {"main-library",
         [&] {
             ASSERT_TRUE(fillLibrary());
             ASSERT_TRUE(waitFor([&] { return view.tracks().size() == 6; }));
         }},
        {"main-playing",
         [&] {
             view.handleTrackSelection(view.tracks().first());
             ASSERT_TRUE(waitFor([&] { return engine.isPlaying(); })) << log.lines().join('\n').toStdString();
             ASSERT_EQ(engine.currentTrack()->title(), QStringLiteral("Midnight Drive"));
             // Playing asks for the next track at once; when the queue is still being built then,
             // the engine looks again a moment later on its clock, and this clock moves only when
             // told. So: wait for the queue, then let that moment pass, the same in every run.
             ASSERT_TRUE(waitFor([&] { return !engine.upcomingTracks().isEmpty(); }));
             clock.advance(0.25);
             ASSERT_TRUE(waitFor([&] { return engine.nextTrack() != nullptr; })) << log.lines().join('\n').toStdString();
             engine.seek(3.0);
             // The card shows the place the engine plays from (the shot's tolerance would hide a
             // readout left at 0:00).
             test::pumpEvents();
             auto* elapsed = window->findChild<QQuickItem*>(QStringLiteral("elapsedText"));
             ASSERT_NE(elapsed, nullptr);
             EXPECT_EQ(elapsed->property("text").toString(), QStringLiteral("0:03"));
         }},
        {"main-transitioning",
         [&] {
             engine.triggerTransition();
             ASSERT_TRUE(engine.isTransitioning());
         }},
        {"main-dj-mode", [&] { FeatureFlags::shared().setDjMode(true); }},
    };
    for (const State& s : states) {
        SCOPED_TRACE(s.name);
        s.apply();
        test::pumpEvents();
        drawFrames(*window);   // list transitions the state started run to their end below
        driver.setTime(ms += 10000);   // every breathing and blinking animation at the same phase
        advanceTicker(ticker, 12000);   // whole breaths and blinks: each back at its start
        shoot(*window, QString::fromLatin1(s.name));
    }
    FeatureFlags::shared().setDjMode(false);
    engine.stop();
    driver.uninstall();
}

// The library sheets as the main window presents them over a small library: one track's genre
// sheet (with a cover and a genre of the user's own), the same with a refused custom name, the
// bulk genre sheet with a pick, the rename sheet, and the playlist sheet with and without
// playlists.
TEST_F(Screens, LibrarySheets) {
    test::TempHome home;
    LogCapture log;
    QString error;
    auto container = ModelContainer::open(home.file(QStringLiteral("default.store")), &error);
    ASSERT_TRUE(container) << error.toStdString();
    DJEngine engine(std::make_unique<audio::OfflineOutput>(44100, 512));
    test::pumpEvents();
    TeskMainViewModel view(engine, *container, [] { return std::make_unique<LibraryManager>(TrackAnalysisServices{}); });
    CustomGenreManager genres(home.defaults());
    genres.addCustomGenre(QStringLiteral("Melodic Techno"));
    view.setGenreManager(&genres);

    const QByteArray png = neonCoverPng(120);
    QStringList ids;
    for (int i = 0; i < 4; ++i) {
        auto t = Track::make();
        t->setTitle(i == 0 ? QStringLiteral("Midnight Drive (Extended Club Mix of a Very Long Title)")
                           : QStringLiteral("Track %1").arg(i + 1));
        t->setArtist(QStringLiteral("Neon Avenue"));
        t->setGenre(QStringLiteral("House"));
        t->setBpm(122 + i);
        t->setSmartBPM(122 + i);
        if (i == 0) t->setArtworkData(png);
        container->mainContext().insert(t);
        ids << t->id().toString(QUuid::WithoutBraces);
    }
    ASSERT_TRUE(container->mainContext().save());
    view.handleAppear();
    test::pumpEvents();

    QQmlEngine qml;
    qml.addImageProvider(QStringLiteral("artwork"), new ArtworkImageProvider([&](const QString& id) { return view.artworkOf(id); }));
    qml.addImportPath(QStringLiteral("qrc:/"));
    QQmlComponent component(&qml);
    component.setData("import QtQuick\nimport Ryvo\nItem { property var model\n"
                      "  MainWindowSheets { anchors.fill: parent; model: parent.model } }",
                      QUrl());
    std::unique_ptr<QObject> object(component.createWithInitialProperties({{"model", QVariant::fromValue(&view)}}));
    ASSERT_TRUE(object) << component.errorString().toStdString();
    auto* root = qobject_cast<QQuickItem*>(object.get());
    QQuickWindow window;
    window.setColor(Qt::black);
    window.resize(560, 660);
    root->setParentItem(window.contentItem());
    root->setSize(QSizeF(560, 660));
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));

    // The sheet a popup shows once the popup has opened and the sheet's cover (if any) is loaded.
    auto sheet = [&](const char* popupName) -> QObject* {
        QObject* popup = root->findChild<QObject*>(QString::fromLatin1(popupName));
        if (!popup) return nullptr;
        QObject* found = nullptr;
        test::pumpUntil(
            [&] {
                auto* loader = popup->property("contentItem").value<QObject*>();
                found = loader ? loader->property("item").value<QObject*>() : nullptr;
                if (!found || !popup->property("opened").toBool()) return false;
                auto* cover = found->findChild<QObject*>(QStringLiteral("artwork"));
                return !cover || cover->property("source").toUrl().isEmpty() ||
                       cover->property("status").toInt() == 1 /* Image.Ready */;
            },
            5000);
        return found;
    };
    auto closeAll = [&] {
        view.cancelGenreChange();
        view.cancelBulkGenreChange();
        view.cancelRename();
        view.cancelAddToPlaylist();
        test::pumpUntil(
            [&] {
                for (const char* name : {"genrePickerPopup", "bulkGenrePopup", "renamePopup", "addToPlaylistPopup"})
                    if (root->findChild<QObject*>(QString::fromLatin1(name))->property("visible").toBool()) return false;
                return true;
            },
            5000);
    };
    struct State {
        const char* name;
        std::function<void()> apply;
    };
    const std::vector<State> states{
        {"sheet-playlists-empty",
         [&] {
             view.showAddToPlaylist(ids[0]);
             ASSERT_TRUE(sheet("addToPlaylistPopup"));
         }},
        {"sheet-genre-picker",
         [&] {
             view.showGenrePicker(ids[0]);
             ASSERT_TRUE(sheet("genrePickerPopup"));
         }},
        {"sheet-genre-picker-refused",
         [&] {
             view.showGenrePicker(ids[1]);
             view.genrePicker()->toggleCustomField();
             view.genrePicker()->setCustomGenreInput(QStringLiteral("   "));
             view.genrePicker()->save();
             ASSERT_FALSE(view.genrePicker()->message().isEmpty());
             ASSERT_TRUE(sheet("genrePickerPopup"));
         }},
        {"sheet-bulk-genre",
         [&] {
             view.showBulkGenreChange(ids.mid(0, 3));
             QObject* bulk = sheet("bulkGenrePopup");
             ASSERT_TRUE(bulk);
             auto* state = qobject_cast<GenreSheetModel*>(bulk->property("sheetModel").value<QObject*>());
             ASSERT_TRUE(state);
             state->chooseGenre(QStringLiteral("Melodic Techno"));
             test::pumpEvents();
         }},
        {"sheet-rename",
         [&] {
             view.showRenameSheet(ids[2]);
             ASSERT_TRUE(sheet("renamePopup"));
         }},
        {"sheet-playlists",
         [&] {
             view.playlistManager().createPlaylist(QStringLiteral("Peak Time"));
             view.playlistManager().createPlaylist(QStringLiteral("Sunrise"));
             test::pumpEvents();
             view.showAddTracksToPlaylist(ids.mid(1, 2));
             ASSERT_TRUE(sheet("addToPlaylistPopup"));
         }},
    };
    for (const State& s : states) {
        SCOPED_TRACE(s.name);
        s.apply();
        shoot(window, QString::fromLatin1(s.name));
        closeAll();
    }
    object.reset();
}

int main(int argc, char** argv) {
    // Test discovery runs this binary without the test environment; never reach for a display.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    // The ui library links Qt Widgets, which makes qApp a QApplication; run under the one the app runs under.
    QApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}

// The library sidebar at its width over a small library: "All Tracks" open (a cover, a track
// being analysed, a long title), a playlist browsed and open, and multi-select with a selection.
TEST_F(Screens, LibrarySidebarWithALibraryAndAPlaylistOpen) {
    test::TempHome home;
    LogCapture log;
    SteppedAnimationDriver driver;
    driver.install();
    QString error;
    auto container = ModelContainer::open(home.file(QStringLiteral("default.store")), &error);
    ASSERT_TRUE(container) << error.toStdString();
    DJEngine engine(std::make_unique<audio::OfflineOutput>(44100, 512));
    test::pumpEvents();
    TeskMainViewModel view(engine, *container, [] { return std::make_unique<LibraryManager>(TrackAnalysisServices{}); });

    const QByteArray png = neonCoverPng(64);
    const char* titles[] = {"Midnight Drive", "Glass Horizon (Extended Club Mix of a Long Title)", "Pulse Theory", "Low Tide",
                            "Static Bloom", "Velvet Signal", "Neon Rain", "Orbit", "Afterglow", "Northern Lights"};
    std::vector<TrackPtr> tracks;
    for (int i = 0; i < 10; ++i) {
        auto t = Track::make();
        t->setTitle(QString::fromUtf8(titles[i]));
        t->setArtist(QStringLiteral("Neon Avenue"));
        t->setGenre(i % 2 ? QStringLiteral("Techno") : QStringLiteral("House"));
        t->setBpm(118 + i * 1.5);
        t->setSmartBPM(118 + i * 1.5);
        t->setCamelotKey(QStringLiteral("%1%2").arg(i % 12 + 1).arg(i % 2 ? QLatin1Char('B') : QLatin1Char('A')));
        if (i % 4 == 2) t->setTimeSignature(QStringLiteral("3/4"));
        if (i == 0 || i == 5) t->setArtworkData(png);
        if (i == 3) t->setIsAnalyzing(true);
        container->mainContext().insert(t);
        tracks.push_back(t);
    }
    ASSERT_TRUE(container->mainContext().save());
    view.handleAppear();
    ASSERT_TRUE(test::pumpUntil([&] { return !view.isReadingLibrary(); }, 10000));
    PlaylistPtr warmUp = view.playlistManager().createPlaylist(QStringLiteral("Warm-up"));
    PlaylistPtr peak = view.playlistManager().createPlaylist(QStringLiteral("Peak Time"));
    view.playlistManager().addTracks({tracks[0], tracks[1], tracks[2], tracks[4]}, warmUp);
    view.playlistManager().addTracks({tracks[6], tracks[7]}, peak);
    test::pumpEvents();
    ASSERT_TRUE(test::pumpUntil([&] { return !view.isReadingLibrary() && view.playlists().size() == 2; }, 10000));

    QQmlEngine qml;
    qml.addImageProvider(QStringLiteral("artwork"), new ArtworkImageProvider([&](const QString& id) { return view.artworkOf(id); }));
    qml.addImportPath(QStringLiteral("qrc:/"));
    QQmlComponent component(&qml, QUrl(QStringLiteral("qrc:/Ryvo/TrackLibrarySidebar.qml")));
    std::unique_ptr<QObject> object(component.createWithInitialProperties({{"window", QVariant::fromValue(&view)}}));
    ASSERT_TRUE(object) << component.errorString().toStdString();
    auto* sidebar = qobject_cast<QQuickItem*>(object.get());
    auto* controller = sidebar->property("controller").value<LibrarySidebarController*>();
    ASSERT_NE(controller, nullptr);
    QQuickWindow window;
    window.setColor(Qt::black);
    window.resize(280, 640);   // the sidebar's width
    window.setPosition(0, 0);
    sidebar->setParentItem(window.contentItem());
    sidebar->setSize(QSizeF(280, 640));
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    test::pumpUntil([&] { return controller->groupCount() == 4; }, 5000);
    // Covers decode off the GUI thread: a frame is taken once they are in.
    // (List rows are the list's visual children, not its QObject children.)
    std::function<int(QQuickItem*)> readyCovers = [&](QQuickItem* item) {
        int ready = item->objectName() == QLatin1String("cover") && item->property("status").toInt() == 1 /* Image.Ready */;
        for (QQuickItem* child : item->childItems()) ready += readyCovers(child);
        return ready;
    };
    auto coversIn = [&] { return readyCovers(sidebar); };
    qint64 ms = 0;

    controller->tapHeader(controller->sectionNamed(QStringLiteral("All Tracks")));
    ASSERT_TRUE(test::pumpUntil([&] { return coversIn() >= 2; }, 5000));
    driver.setTime(ms += 1000);
    shoot(window, QStringLiteral("sidebar-library"));

    controller->tapHeader(controller->sectionNamed(QStringLiteral("All Tracks")));
    view.setSelectedPlaylist(warmUp);
    ASSERT_TRUE(test::pumpUntil([&] { return coversIn() >= 1; }, 5000));
    driver.setTime(ms += 1000);
    shoot(window, QStringLiteral("sidebar-playlist"));

    controller->toggleSelectionMode();
    const int group = controller->sectionNamed(QStringLiteral("Warm-up"));
    controller->tapTrack(group, tracks[0]->id().toString());
    controller->tapTrack(group, tracks[2]->id().toString());
    ASSERT_TRUE(test::pumpUntil([&] { return coversIn() >= 1; }, 5000));
    driver.setTime(ms += 1000);
    shoot(window, QStringLiteral("sidebar-selection"));
    driver.uninstall();
}
