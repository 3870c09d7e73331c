// The main window loaded from QML on the offscreen platform: the splash gives way to the main
// view on the shared clock, the menus carry the right state and the settings window its size.
#include "app/DevAutoMix.h"
#include "app/RyvoApp.h"
#include "engine/DJEngine.h"
#include "platform/Clock.h"
#include "platform/Log.h"
#include "support/TestEnv.h"
#include "support/UrlRecorder.h"

#include "tools/common/WavWriter.h"

#include <QDesktopServices>
#include <QDir>
#include <QFileInfo>
#include <QGuiApplication>
#include <QQmlApplicationEngine>
#include <QQmlContext>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTest>
#include <QtQml/QQmlExtensionPlugin>
#include <gtest/gtest.h>
#include <cmath>
#include <functional>

Q_IMPORT_QML_PLUGIN(RyvoPlugin)

using namespace ryvo;

namespace {
// A 440 Hz tone at 44.1 kHz, for the WAV files the tests import.
std::vector<float> tone440(int seconds) {
    std::vector<float> tone(size_t(44100) * size_t(seconds));
    for (size_t i = 0; i < tone.size(); ++i) tone[i] = float(0.3 * std::sin(2 * 3.14159265 * 440.0 * double(i) / 44100));
    return tone;
}

using test::UrlRecorder;

class MainWindow : public ::testing::Test {
protected:
    test::TempHome home;
    ManualClock clock;
    ManualClock::Scope clockScope{clock};
    LogCapture log;
    RyvoApp app{[] { return std::unique_ptr<audio::AudioOutput>(new audio::NullOutput(44100.0, 512)); }};
    QQmlApplicationEngine engine;
    QQuickWindow* window = nullptr;

    void SetUp() override {
        engine.rootContext()->setContextProperty(QStringLiteral("ryvoApp"), &app);
        engine.load(QUrl(QStringLiteral("qrc:/Ryvo/Main.qml")));
        ASSERT_EQ(engine.rootObjects().size(), 1);
        window = qobject_cast<QQuickWindow*>(engine.rootObjects().first());
        ASSERT_NE(window, nullptr);
    }

    template <typename T = QObject>
    T* find(const char* name) const { return window->findChild<T*>(QString::fromLatin1(name)); }
    // Items made by repeaters are found through the visual tree only.
    static QQuickItem* findItem(QQuickItem* root, const QString& name) {
        if (!root || root->objectName() == name) return root;
        for (QQuickItem* child : root->childItems())
            if (QQuickItem* found = findItem(child, name)) return found;
        return nullptr;
    }
    // A text item showing exactly `text`, found through the visual tree.
    static QQuickItem* findText(QQuickItem* root, const QString& text) {
        if (!root) return nullptr;
        if (root->property("text").toString() == text && root->isVisible()) return root;
        for (QQuickItem* child : root->childItems())
            if (QQuickItem* found = findText(child, text)) return found;
        return nullptr;
    }
};

} // namespace

TEST_F(MainWindow, SplashGivesWayToTheMainViewAfterTwoAndAHalfSeconds) {
    EXPECT_EQ(window->width(), 1400);
    EXPECT_EQ(window->height(), 900);
    EXPECT_NE(find("splashScreenView"), nullptr);
    EXPECT_EQ(find("teskMainView"), nullptr);

    clock.advance(2.49);
    EXPECT_EQ(find("teskMainView"), nullptr);
    clock.advance(0.01);
    ASSERT_NE(find("teskMainView"), nullptr);
    for (const char* area : {"librarySidebar", "nowPlaying", "upNext", "djSettings"}) {
        SCOPED_TRACE(area);
        EXPECT_NE(find(area), nullptr);
    }
    // Showing the main view handed the store to the playlists and started the update checker.
    EXPECT_EQ(log.count(QStringLiteral("🎵 PlaylistManager initialized")), 1);
    EXPECT_EQ(log.count(QStringLiteral("✨ Software updater started, feed: ")), 1);
}

TEST_F(MainWindow, MenusAndSettingsWindow) {
    QObject* update = find("checkForUpdatesAction");
    ASSERT_NE(update, nullptr);
    EXPECT_EQ(update->property("text").toString(), QStringLiteral("Check for Updates…"));
    EXPECT_FALSE(update->property("enabled").toBool());

    auto* settings = find<QQuickWindow>("settingsWindow");
    ASSERT_NE(settings, nullptr);
    EXPECT_FALSE(settings->isVisible());
    EXPECT_EQ(settings->minimumSize(), QSize(700, 800));
    EXPECT_NE(settings->findChild<QObject*>(QStringLiteral("featureFlagsView")), nullptr);

    // The user guide shortcut works while the splash still shows.
    UrlRecorder recorder;
    QDesktopServices::setUrlHandler(QStringLiteral("https"), &recorder, "open");
    window->requestActivate();
    ASSERT_TRUE(QTest::qWaitForWindowActive(window));
    QTest::keyClick(window, Qt::Key_Question, Qt::ControlModifier);
    QDesktopServices::unsetUrlHandler(QStringLiteral("https"));
    ASSERT_EQ(recorder.opened.size(), 1);
    EXPECT_EQ(recorder.opened.first().path(), QStringLiteral("/ryvo/guide"));
    EXPECT_NE(find("splashScreenView"), nullptr);
}

// The sidebar's Discovery mode shows the catalogue browser, which asks the catalogue for its first
// page at once; tests point the catalogue at a closed loopback port, so it ends in the empty state
// with the failure and "Try Again". Back in the Library the browser goes.
TEST_F(MainWindow, TheSidebarsDiscoveryModeShowsTheCatalogueBrowser) {
    clock.advance(2.5);
    ASSERT_NE(find("teskMainView"), nullptr);
    auto* area = find<QQuickItem>("discoveryArea");
    ASSERT_NE(area, nullptr);
    EXPECT_FALSE(area->isVisible());

    QQuickItem* discovery = findItem(window->contentItem(), QStringLiteral("sidebarModeDiscovery"));
    ASSERT_NE(discovery, nullptr);
    QMetaObject::invokeMethod(discovery, "clicked");
    ASSERT_TRUE(area->isVisible());
    QObject* loaded = area->property("item").value<QObject*>();
    ASSERT_NE(loaded, nullptr);
    auto* empty = loaded->findChild<QQuickItem*>(QStringLiteral("emptyState"));
    auto* error = loaded->findChild<QQuickItem*>(QStringLiteral("errorText"));
    ASSERT_TRUE(empty && error);
    ASSERT_TRUE(test::pumpUntil([&] { return empty->isVisible(); }, 10000));
    EXPECT_TRUE(error->property("text").toString().startsWith(QStringLiteral("Failed to load tracks: ")))
        << error->property("text").toString().toStdString();
    if (const QByteArray dir = qgetenv("RYVO_SCREENSHOT_DIR"); !dir.isEmpty()) {
        // Let the splash's cross-fade finish.
        test::pumpUntil([&] { return !find("splashScreenView"); }, 3000);
        QTest::qWait(1500);
        window->grabWindow().save(QString::fromLocal8Bit(dir) + QStringLiteral("/main-window-discovery.png"));
    }

    QMetaObject::invokeMethod(findItem(window->contentItem(), QStringLiteral("sidebarModeLibrary")), "clicked");
    EXPECT_FALSE(area->isVisible());
    EXPECT_EQ(area->property("item").value<QObject*>(), nullptr);
}

// The library sidebar's rows are wired to the play choice: with "All Tracks" opened, a click on a
// row starts that track when nothing plays, and while it plays a click on another row asks what
// to do with it.
TEST_F(MainWindow, AClickOnALibraryRowPlaysThatTrack) {
    clock.advance(2.5);
    ASSERT_TRUE(test::pumpUntil([&] { return app.mainView() && app.mainView()->hasAppeared(); }, 10000));
    TeskMainViewModel& view = *app.mainView();
    DJEngine& engine = *app.engine();
    const std::vector<float> tone = tone440(4);
    ModelContext& context = app.sharedModelContainer()->mainContext();
    for (const auto& [title, bpm] : {std::pair{"First Light", 120.0}, std::pair{"Second Wind", 124.0}}) {
        const QString path = home.file(QString::fromUtf8(title) + QStringLiteral(".wav"));
        wav::writePlanar(path, {tone, tone}, 44100);
        auto t = Track::make();
        t->setTitle(QString::fromUtf8(title));
        t->setArtist(QStringLiteral("Artist"));
        t->setSmartBPM(bpm);
        t->setBpm(bpm);
        t->setCamelotKey(QStringLiteral("8A"));
        t->setDuration(4.0);
        t->setCueOut(4.0);
        t->setFileURL(QUrl::fromLocalFile(path));
        t->setBookmarkData(QUrl::fromLocalFile(path).toEncoded());
        context.insert(t);
    }
    ASSERT_TRUE(context.save());
    auto* list = find<QQuickItem>("sidebarList");
    ASSERT_NE(list, nullptr);
    // The groups start closed.
    QQuickItem* allTracks = nullptr;
    ASSERT_TRUE(test::pumpUntil([&] { return (allTracks = findText(list, QStringLiteral("All Tracks"))) != nullptr; }, 10000));
    EXPECT_EQ(findText(list, QStringLiteral("Second Wind")), nullptr);
    auto centreOf = [&](QQuickItem* item) {
        return item->mapToScene(QPointF(item->width() / 2, item->height() / 2)).toPoint();
    };
    QTest::mouseClick(window, Qt::LeftButton, {}, centreOf(allTracks));
    QQuickItem* second = nullptr;
    QQuickItem* first = nullptr;
    ASSERT_TRUE(test::pumpUntil([&] {
        second = findText(list, QStringLiteral("Second Wind"));
        first = findText(list, QStringLiteral("First Light"));
        return first && second;
    }, 10000));

    QTest::mouseClick(window, Qt::LeftButton, {}, centreOf(second));
    ASSERT_TRUE(test::pumpUntil([&] { return engine.isPlaying(); }, 10000));
    ASSERT_NE(engine.currentTrack(), nullptr);
    EXPECT_EQ(engine.currentTrack()->title(), QStringLiteral("Second Wind"));
    EXPECT_FALSE(view.showingPlayAlert());

    QTest::mouseClick(window, Qt::LeftButton, {}, centreOf(first));
    test::pumpEvents();
    EXPECT_TRUE(view.showingPlayAlert());
    ASSERT_NE(view.trackToLoad(), nullptr);
    EXPECT_EQ(view.trackToLoad()->title(), QStringLiteral("First Light"));
    EXPECT_EQ(engine.currentTrack()->title(), QStringLiteral("Second Wind"));
    view.cancelPlayAlert();
    engine.stop();
}

// Every dialog and sheet of the window, in the window the program loads: each opens on its request,
// shows what it should and goes when it is done. The file dialog's Open hands its files to the
// import sheet and stays closed (it once opened again over the sheet); a dialog whose QML modules
// are missing is never opened: the user reads what to install.
TEST_F(MainWindow, EachDialogOfTheWindowOpensAndGoesWhenDone) {
    clock.advance(2.5);
    ASSERT_TRUE(test::pumpUntil([&] { return app.mainView() && app.mainView()->hasAppeared(); }, 10000));
    TeskMainViewModel& view = *app.mainView();
    const std::vector<float> tone = tone440(1);
    QDir().mkpath(home.file(QStringLiteral("Crate/Sub")));
    const QString wavA = home.file(QStringLiteral("Crate/One.wav"));
    const QString wavB = home.file(QStringLiteral("Crate/Sub/Two.wav"));
    wav::writePlanar(wavA, {tone, tone}, 44100);
    wav::writePlanar(wavB, {tone, tone}, 44100);

    auto* sheets = find<QQuickItem>("mainWindowSheets");
    auto* fileDialog = find("fileDialog");
    auto* folderDialog = find("folderDialog");
    auto* importFlow = find("importFlow");
    ASSERT_TRUE(sheets && fileDialog && folderDialog && importFlow);
    const auto shown = [](QObject* o) { return o->property("visible").toBool(); };
    const auto shoot = [&](const char* name) {
        if (const QByteArray dir = qgetenv("RYVO_SCREENSHOT_DIR"); !dir.isEmpty()) {
            test::pumpEvents();
            window->grabWindow().save(QString::fromLocal8Bit(dir) + QLatin1Char('/') + QLatin1String(name) + QStringLiteral(".png"));
        }
    };

    // Import Files: the dialog opens, Open hands its file to the import sheet and the dialog stays
    // closed through the importer's clean-up.
    view.openFileImporter();
    test::pumpEvents();
    ASSERT_TRUE(shown(fileDialog));
    shoot("dialog-import-files");
    // Open (the selection itself is the dialog's own business and is not driven from here).
    QMetaObject::invokeMethod(fileDialog, "accept");
    ASSERT_TRUE(test::pumpUntil([&] { return view.showingImportPlaylistFlow(); }, 10000));
    test::pumpEvents();
    EXPECT_FALSE(shown(fileDialog));
    clock.advance(0.1);
    test::pumpEvents();
    EXPECT_FALSE(shown(fileDialog)) << "the file dialog opened again over the import sheet";
    EXPECT_TRUE(shown(importFlow));
    shoot("dialog-import-choice");

    // The name page: the field takes typing at once and the button reads as it should.
    view.startNewPlaylistInput();
    clock.advance(0.3);
    test::pumpEvents();
    ASSERT_TRUE(shown(importFlow));
    QQuickItem* field = nullptr;
    ASSERT_TRUE(test::pumpUntil([&] { return (field = findItem(window->contentItem(), QStringLiteral("playlistNameField"))); }, 10000));
    EXPECT_TRUE(field->hasActiveFocus());
    QQuickItem* create = findItem(window->contentItem(), QStringLiteral("createButton"));
    ASSERT_NE(create, nullptr);
    // A lone "&" in a label marks a mnemonic: the button would draw "Create _Import".
    const QString label = create->property("text").toString();
    EXPECT_FALSE(QString(label).remove(QStringLiteral("&&")).contains(QLatin1Char('&'))) << label.toStdString();
    EXPECT_EQ(QString(label).replace(QStringLiteral("&&"), QStringLiteral("&")), QStringLiteral("Create & Import"));
    for (const char c : std::string("Late Set")) QTest::keyClick(window, c);
    EXPECT_EQ(view.newPlaylistName(), QStringLiteral("Late Set"));
    shoot("dialog-import-name");
    view.cancelNewPlaylistInput();
    clock.advance(0.3);
    test::pumpEvents();
    EXPECT_FALSE(shown(importFlow));

    // Import Folder as Playlist: the folder dialog opens and its folder becomes a playlist.
    view.openFolderImporter();
    test::pumpEvents();
    ASSERT_TRUE(shown(folderDialog));
    shoot("dialog-import-folder");
    folderDialog->setProperty("selectedFolder", QUrl::fromLocalFile(home.file(QStringLiteral("Crate"))));
    QMetaObject::invokeMethod(folderDialog, "accept");
    ASSERT_TRUE(test::pumpUntil([&] { return log.contains(QStringLiteral("✅ Created playlist 'Crate'")); }, 10000));
    clock.advance(0.1);
    test::pumpEvents();
    EXPECT_FALSE(shown(folderDialog));
    EXPECT_TRUE(log.contains(QStringLiteral("📂 Found 2 audio files in folder 'Crate'")));

    // A machine without a module the dialogs need: nothing opens, nothing crashes, the user is told.
    const QVariant modules = sheets->property("dialogModules");
    sheets->setProperty("dialogModules", QVariant::fromValue(QVariantList{QVariantMap{
        {QStringLiteral("module"), QStringLiteral("Qt.labs.notinstalled")}, {QStringLiteral("package"), QStringLiteral("qml6-module-qt-labs-notinstalled")}}}));
    for (const bool folder : {false, true}) {
        view.dismissMessage();
        folder ? view.openFolderImporter() : view.openFileImporter();
        test::pumpEvents();
        EXPECT_FALSE(shown(fileDialog));
        EXPECT_FALSE(shown(folderDialog));
        EXPECT_TRUE(view.message().contains(QStringLiteral("qml6-module-qt-labs-notinstalled"))) << view.message().toStdString();
        clock.advance(0.1);
        test::pumpEvents();
        EXPECT_EQ(view.activeImporter(), TeskMainViewModel::ImporterType::none);
    }
    shoot("dialog-module-missing");
    view.dismissMessage();
    sheets->setProperty("dialogModules", modules);

    // The track sheets, each opened by its request and closed by its cancel.
    ModelContext& context = app.sharedModelContainer()->mainContext();
    auto t = Track::make();
    t->setTitle(QStringLiteral("First Light"));
    t->setArtist(QStringLiteral("Artist"));
    t->setSmartBPM(120);
    t->setCamelotKey(QStringLiteral("8A"));
    t->setFileURL(QUrl::fromLocalFile(wavA));
    context.insert(t);
    ASSERT_TRUE(context.save());
    const QString id = t->id().toString(QUuid::WithoutBraces);
    ASSERT_TRUE(test::pumpUntil([&] { return view.trackWithId(id) != nullptr; }, 10000));
    struct Sheet {
        const char* popup;
        std::function<void()> open, close;
    };
    const Sheet sheetsTable[] = {
        {"renamePopup", [&] { view.showRenameSheet(id); }, [&] { view.cancelRename(); }},
        {"genrePickerPopup", [&] { view.showGenrePicker(id); }, [&] { view.cancelGenreChange(); }},
        {"addToPlaylistPopup", [&] { view.showAddToPlaylist(id); }, [&] { view.cancelAddToPlaylist(); }},
        {"bulkGenrePopup", [&] { view.showBulkGenreChange({id}); }, [&] { view.cancelBulkGenreChange(); }},
    };
    for (const Sheet& sheet : sheetsTable) {
        QObject* popup = find(sheet.popup);
        ASSERT_NE(popup, nullptr) << sheet.popup;
        sheet.open();
        test::pumpEvents();
        EXPECT_TRUE(shown(popup)) << sheet.popup;
        shoot(sheet.popup);
        sheet.close();
        clock.advance(0.5);
        test::pumpEvents();
        EXPECT_FALSE(shown(popup)) << sheet.popup;
    }
}

// The Track Play Duration section says which style reads it: DJ Mix leaves a track at the chosen
// share, Intelligent Crossfade plays each track to its musical end.
TEST_F(MainWindow, ThePlayDurationSectionSaysWhichStyleUsesIt) {
    clock.advance(2.5);
    ASSERT_TRUE(test::pumpUntil([&] { return app.mainView() && app.mainView()->hasAppeared(); }, 10000));
    QQuickItem* note = nullptr;
    ASSERT_TRUE(test::pumpUntil([&] { return (note = findItem(window->contentItem(), QStringLiteral("playDurationNote"))); }, 10000));
    app.mainView()->selectMixingIntensity(1);
    test::pumpEvents();
    EXPECT_FALSE(note->isVisible());
    app.mainView()->selectMixingIntensity(0);
    test::pumpEvents();
    EXPECT_TRUE(note->isVisible());
    if (const QByteArray dir = qgetenv("RYVO_SCREENSHOT_DIR"); !dir.isEmpty())
        window->grabWindow().save(QString::fromLocal8Bit(dir) + QStringLiteral("/dj-settings-crossfade.png"));
}

// The developer option --automix plays its files on the window's own engine: the now-playing
// card shows the first file playing instead of "No Track Playing".
TEST_F(MainWindow, AnAutomaticMixFromTheCommandLineIsShownInTheWindow) {
    const std::vector<float> tone = tone440(4);
    QStringList files;
    for (const char* name : {"Opening.wav", "Closing.wav"}) {
        files << home.file(QString::fromLatin1(name));
        wav::writePlanar(files.last(), {tone, tone}, 44100);
    }
    // Asked for before the main view is up, as the command line does.
    ASSERT_TRUE(startDevAutoMix(app, files));
    clock.advance(2.5);
    ASSERT_TRUE(test::pumpUntil([&] { return app.mainView() && app.mainView()->hasAppeared(); }, 10000));
    DJEngine& engine = *app.engine();
    ASSERT_TRUE(test::pumpUntil([&] { return engine.isPlaying(); }, 10000));
    ASSERT_NE(engine.currentTrack(), nullptr);
    EXPECT_EQ(engine.currentTrack()->title(), QStringLiteral("Opening"));
    QQuickItem* title = nullptr;
    ASSERT_TRUE(test::pumpUntil([&] {
        title = findItem(window->contentItem(), QStringLiteral("nowPlayingTitle"));
        return title && title->isVisible() && title->property("text").toString() == QStringLiteral("Opening");
    }, 10000));
    QQuickItem* empty = findItem(window->contentItem(), QStringLiteral("emptyState"));
    ASSERT_NE(empty, nullptr);
    EXPECT_FALSE(empty->isVisible()) << "the window says No Track Playing while the mix plays";
    engine.stop();
    test::pumpEvents();
}

int main(int argc, char** argv) {
    // Test discovery runs this binary without the test environment; never reach for a display.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}

