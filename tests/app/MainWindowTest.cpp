// The main window loaded from QML on the offscreen platform: the splash gives way to the main
// view on the shared clock, the menus carry the right state and the settings window its size.
#include "app/DevAutoMix.h"
#include "app/RyvoApp.h"
#include "engine/DJEngine.h"
#include "library/PlaylistManager.h"
#include "platform/Clock.h"
#include "platform/Log.h"
#include "support/TestEnv.h"
#include "support/UrlRecorder.h"
#include "ui/deck/MixRecordingController.h"
#include "ui/shell/DesktopFileDialog.h"

#include "tools/common/WavWriter.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QDesktopServices>
#include <QDialogButtonBox>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QListView>
#include <QPushButton>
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
// shows what it should and goes when it is done. The file dialog selects several files as a user
// does (Ctrl+A), and its Open hands them all to the import sheet and stays closed (it once opened
// again over the sheet); the folder dialog's Choose inside the folder takes that folder.
TEST_F(MainWindow, EachDialogOfTheWindowOpensAndGoesWhenDone) {
    clock.advance(2.5);
    ASSERT_TRUE(test::pumpUntil([&] { return app.mainView() && app.mainView()->hasAppeared(); }, 10000));
    TeskMainViewModel& view = *app.mainView();
    const std::vector<float> tone = tone440(1);
    QDir().mkpath(home.file(QStringLiteral("Crate/Sub")));
    QDir().mkpath(home.file(QStringLiteral("Set")));
    for (const char* name : {"Crate/One.wav", "Crate/Sub/Two.wav", "Set/A.wav", "Set/B.wav", "Set/C.wav"})
        wav::writePlanar(home.file(QString::fromLatin1(name)), {tone, tone}, 44100);
    const QString wavA = home.file(QStringLiteral("Crate/One.wav"));
    QFile notes(home.file(QStringLiteral("Set/notes.txt")));   // not audio: the dialog's filter hides it
    ASSERT_TRUE(notes.open(QIODevice::WriteOnly));
    notes.close();

    auto* sheets = find<QQuickItem>("mainWindowSheets");
    auto* fileDialog = find<DesktopFileDialog>("fileDialog");
    auto* folderDialog = find<DesktopFileDialog>("folderDialog");
    auto* importFlow = find("importFlow");
    ASSERT_TRUE(sheets && fileDialog && folderDialog && importFlow);
    const auto shown = [](QObject* o) { return o->property("visible").toBool(); };
    const QByteArray shotDir = qgetenv("RYVO_SCREENSHOT_DIR");
    const auto shoot = [&](const char* name) {
        if (shotDir.isEmpty()) return;
        test::pumpEvents();
        window->grabWindow().save(QString::fromLocal8Bit(shotDir) + QLatin1Char('/') + QLatin1String(name) + QStringLiteral(".png"));
    };
    // Shows `folder` in the open dialog, as a double-click into it does, once its rows are listed.
    const auto enter = [](QFileDialog* dialog, const QString& folder, int rows) {
        dialog->setDirectory(folder);
        auto* list = dialog->findChild<QListView*>(QStringLiteral("listView"));
        EXPECT_TRUE(list && test::pumpUntil([&] { return list->model()->rowCount(list->rootIndex()) == rows; }, 10000));
        return list;
    };
    const auto openButton = [](QFileDialog* dialog) {
        return dialog->findChild<QDialogButtonBox*>(QStringLiteral("buttonBox"))->button(QDialogButtonBox::Open);
    };

    // Import Files: clicks pick several files (a Ctrl-click adds one, a Shift-click the run up to
    // it), Ctrl+A selects every listed file, and Open imports all three.
    view.openFileImporter();
    test::pumpEvents();
    ASSERT_TRUE(shown(fileDialog));
    QFileDialog* files = fileDialog->dialog();
    ASSERT_NE(files, nullptr);
    QListView* list = enter(files, home.file(QStringLiteral("Set")), 3);
    ASSERT_NE(list, nullptr);
    auto* rows = files->findChild<QAbstractItemView*>(QStringLiteral("treeView"));   // the rows shown
    ASSERT_TRUE(rows && rows->isVisible());
    const auto rowCentre = [&](int row) { return rows->visualRect(rows->model()->index(row, 0, rows->rootIndex())).center(); };
    ASSERT_TRUE(test::pumpUntil([&] { return rowCentre(2).y() > rowCentre(0).y(); }, 10000));
    const auto selected = [&] { return rows->selectionModel()->selectedRows().size(); };
    QTest::mouseClick(rows->viewport(), Qt::LeftButton, {}, rowCentre(0));
    QTest::mouseClick(rows->viewport(), Qt::LeftButton, Qt::ControlModifier, rowCentre(2));
    EXPECT_EQ(selected(), 2) << "a Ctrl-click replaced the selection";
    QTest::mouseClick(rows->viewport(), Qt::LeftButton, {}, rowCentre(0));
    EXPECT_EQ(selected(), 1);
    QTest::mouseClick(rows->viewport(), Qt::LeftButton, Qt::ShiftModifier, rowCentre(2));
    EXPECT_EQ(selected(), 3) << "a Shift-click did not take the run of files";
    QTest::mouseClick(rows->viewport(), Qt::LeftButton, {}, rowCentre(1));
    EXPECT_EQ(selected(), 1);
    list->setFocus();
    QTest::keyClick(list, Qt::Key_A, Qt::ControlModifier);
    EXPECT_EQ(list->selectionModel()->selectedRows().size(), 3);
    if (!shotDir.isEmpty()) files->grab().save(QString::fromLocal8Bit(shotDir) + QStringLiteral("/dialog-import-files.png"));
    QTest::mouseClick(openButton(files), Qt::LeftButton);
    ASSERT_TRUE(test::pumpUntil([&] { return view.showingImportPlaylistFlow(); }, 10000));
    EXPECT_EQ(view.pendingImportCount(), 3);
    test::pumpEvents();
    EXPECT_FALSE(shown(fileDialog));
    clock.advance(0.1);
    test::pumpEvents();
    EXPECT_FALSE(shown(fileDialog)) << "the file dialog opened again over the import sheet";
    EXPECT_TRUE(shown(importFlow));
    QQuickItem* subtitle = nullptr;
    ASSERT_TRUE(test::pumpUntil([&] { return (subtitle = findItem(window->contentItem(), QStringLiteral("subtitle"))); }, 10000));
    EXPECT_EQ(subtitle->property("text").toString(), QStringLiteral("You're importing 3 files"));
    shoot("dialog-import-choice");
    // With a few playlists listed the sheet grows to hold them, its Cancel inside it (a sheet of
    // fixed height drew Cancel below itself), and it stays inside the window.
    const auto drawnInside = [&](QObject* popup, const char* button) {
        auto* frame = qvariant_cast<QQuickItem*>(popup->property("background"));
        ASSERT_NE(frame, nullptr);
        const QRectF box = frame->mapRectToScene(QRectF(0, 0, frame->width(), frame->height()));
        EXPECT_TRUE(window->contentItem()->mapRectToScene(window->contentItem()->boundingRect()).contains(box)) << popup->objectName().toStdString();
        QQuickItem* b = findText(window->contentItem(), QString::fromUtf8(button));
        ASSERT_NE(b, nullptr) << button;
        const QRectF r = b->mapRectToScene(QRectF(0, 0, b->width(), b->height()));
        EXPECT_TRUE(box.contains(r)) << popup->objectName().toStdString() << ": " << button << " at " << r.bottom() << ", sheet ends at " << box.bottom();
    };
    view.cancelImportFlow();
    clock.advance(0.2);
    test::pumpEvents();
    for (const char* name : {"Warm-up", "Peak Time", "After Hours", "Sunrise", "Rainy Day", "Road Trip"})
        ASSERT_NE(view.playlistManager().createPlaylist(QString::fromLatin1(name)), nullptr);
    // The dialog opens again in the folder last shown, nothing typed or selected.
    view.openFileImporter();
    test::pumpEvents();
    ASSERT_TRUE(shown(fileDialog));
    files = fileDialog->dialog();
    list = enter(files, files->directory().absolutePath(), 3);
    ASSERT_NE(list, nullptr);
    EXPECT_EQ(files->directory().absolutePath(), QDir(home.file(QStringLiteral("Set"))).absolutePath());
    EXPECT_TRUE(list->selectionModel()->selectedRows().isEmpty());
    list->setFocus();
    QTest::keyClick(list, Qt::Key_A, Qt::ControlModifier);
    QTest::mouseClick(openButton(files), Qt::LeftButton);
    ASSERT_TRUE(test::pumpUntil([&] { return view.showingImportPlaylistFlow(); }, 10000));
    ASSERT_TRUE(test::pumpUntil([&] { return findText(window->contentItem(), QStringLiteral("Road Trip")) != nullptr; }, 10000));
    drawnInside(importFlow, "Cancel");
    shoot("dialog-import-choice-playlists");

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
    drawnInside(importFlow, "Create && Import");
    shoot("dialog-import-name");
    view.cancelNewPlaylistInput();
    clock.advance(0.3);
    test::pumpEvents();
    EXPECT_FALSE(shown(importFlow));

    // Import Folder as Playlist: inside the folder with nothing selected, Choose takes the folder
    // shown, and it becomes a playlist.
    view.openFolderImporter();
    test::pumpEvents();
    ASSERT_TRUE(shown(folderDialog));
    QFileDialog* folders = folderDialog->dialog();
    ASSERT_NE(folders, nullptr);
    list = enter(folders, home.file(QStringLiteral("Crate")), 1);   // its subfolder only
    ASSERT_NE(list, nullptr);
    EXPECT_TRUE(list->selectionModel()->selectedRows().isEmpty());
    if (!shotDir.isEmpty()) folders->grab().save(QString::fromLocal8Bit(shotDir) + QStringLiteral("/dialog-import-folder.png"));
    QTest::mouseClick(openButton(folders), Qt::LeftButton);
    ASSERT_TRUE(test::pumpUntil([&] { return log.contains(QStringLiteral("✅ Created playlist 'Crate'")); }, 10000));
    clock.advance(0.1);
    test::pumpEvents();
    EXPECT_FALSE(shown(folderDialog));
    EXPECT_TRUE(log.contains(QStringLiteral("📂 Found 2 audio files in folder 'Crate'")));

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
        drawnInside(popup, "Cancel");
        shoot(sheet.popup);
        sheet.close();
        clock.advance(0.5);
        test::pumpEvents();
        EXPECT_FALSE(shown(popup)) << sheet.popup;
    }
}

// A recording's alerts leave the window's menus and Quit working while they wait for OK (a modal
// one kept Quit from doing anything until OK was pressed, without looking modal): the one that
// tells where a stopped recording was saved, and the one that tells why it was not.
class RecordingAlert : public MainWindow, public ::testing::WithParamInterface<const char*> {};

TEST_P(RecordingAlert, LeavesTheMenusAndQuitWorking) {
    clock.advance(2.5);
    ASSERT_TRUE(test::pumpUntil([&] { return app.mainView() && app.mainView()->hasAppeared(); }, 10000));
    window->requestActivate();
    ASSERT_TRUE(QTest::qWaitForWindowActive(window));
    MixRecordingController& recording = *app.mainView()->recording();
    const bool saved = QByteArray(GetParam()) == "recordingSavedAlert";
    if (saved) {
        // A recording started and stopped from the panel, as the user does.
        recording.toggleRecording();
        ASSERT_TRUE(test::pumpUntil([&] { return recording.isRecording(); }, 10000));
        clock.advance(1.0);
        test::pumpEvents();
        recording.toggleRecording();
    } else {
        Q_EMIT app.engine()->recordingFailed(QStringLiteral("No space left on device."));
    }
    QObject* alert = find(GetParam());
    ASSERT_NE(alert, nullptr);
    ASSERT_TRUE(test::pumpUntil([&] { return alert->property("opened").toBool(); }, 20000)) << log.lines().join('\n').right(2000).toStdString();
    const auto centreOf = [](QQuickItem* item) { return item->mapToScene(QPointF(item->width() / 2, item->height() / 2)).toPoint(); };

    // The menu bar opens its menu, and its Quit quits.
    auto* bar = qvariant_cast<QQuickItem*>(window->property("menuBar"));
    ASSERT_NE(bar, nullptr);
    QQuickItem* title = findText(bar, QStringLiteral("Ryvo"));
    ASSERT_NE(title, nullptr);
    QTest::mouseClick(window, Qt::LeftButton, {}, centreOf(title));
    QQuickItem* quitItem = nullptr;
    ASSERT_TRUE(test::pumpUntil([&] { return (quitItem = findText(window->contentItem(), QStringLiteral("Quit Ryvo"))) != nullptr; }, 10000))
        << "the menu bar did not open its menu while the alert was shown";
    QTest::mouseClick(window, Qt::LeftButton, {}, centreOf(quitItem));
    test::pumpEvents();
    EXPECT_TRUE(log.contains(QStringLiteral("👋 Quitting Ryvo"))) << "Quit did nothing while the alert was shown";
    EXPECT_TRUE(alert->property("visible").toBool());   // the alert itself waits for OK
    if (saved) recording.dismissSaved();
    else recording.dismissError();
}

INSTANTIATE_TEST_SUITE_P(MainWindow, RecordingAlert, ::testing::Values("recordingSavedAlert", "recordingErrorAlert"),
                         [](const ::testing::TestParamInfo<const char*>& info) { return std::string(info.param); });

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
// card shows the first file playing instead of "No Track Playing". No analysis gave the files any
// figures: the tiles say so, and never show the record's zeros ("0", "0%") or an empty value.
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
    for (const char* label : {"BPM", "Key", "Meter", "Genre", "Energy"}) {
        SCOPED_TRACE(label);
        QQuickItem* tile = findItem(window->contentItem(), QStringLiteral("tile") + QString::fromLatin1(label));
        ASSERT_NE(tile, nullptr);
        QQuickItem* value = findItem(tile, QStringLiteral("tileValue"));
        ASSERT_NE(value, nullptr);
        EXPECT_TRUE(value->isVisible());
        EXPECT_EQ(value->property("text").toString().toStdString(), "—");
    }
    engine.stop();
    test::pumpEvents();
}

int main(int argc, char** argv) {
    // Test discovery runs this binary without the test environment; never reach for a display.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);   // the file dialogs are widgets, as in the program
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}

