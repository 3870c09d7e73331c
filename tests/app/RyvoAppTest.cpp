// The application object in-process: the splash timing on a manual clock, the store set-up log
// and the Help menu's addresses, and the stem status the settings window reads.
#include "app/ContainerSetup.h"
#include "app/RyvoApp.h"
#include "analysis/vocal/DemucsManager.h"
#include "library/StemEngineStatus.h"
#include "library/ModelStore.h"
#include "platform/Clock.h"
#include "platform/Log.h"
#include "platform/UserDefaults.h"
#include "platform/Paths.h"
#include "support/StoreSql.h"
#include "support/TestEnv.h"
#include "support/UrlRecorder.h"
#include "ui/settings/SoftwareUpdater.h"
#include "engine/DJEngine.h"
#include "engine/SessionAnalyzer.h"
#include "platform/QuitSignals.h"
#include "tools/common/WavWriter.h"
#include "ui/shell/TeskMainViewModel.h"

#include <QDesktopServices>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSignalSpy>
#include <QTimer>
#include <gtest/gtest.h>

#include <cmath>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <malloc.h>
#include <thread>
#include <vector>

using namespace ryvo;

namespace {
// The engine the main view makes plays nowhere in these tests.
std::unique_ptr<audio::AudioOutput> silentOutput() { return std::make_unique<audio::NullOutput>(44100.0, 512); }
} // namespace

TEST(RyvoApp, SplashEndsTwoAndAHalfSecondsAfterTheRootFirstAppears) {
    test::TempHome home;
    ManualClock clock;
    ManualClock::Scope scope(clock);
    LogCapture log;

    RyvoApp app(silentOutput);
    ASSERT_NE(app.sharedModelContainer(), nullptr);
    EXPECT_TRUE(app.showSplash());
    QSignalSpy changed(&app, &RyvoApp::showSplashChanged);

    // Nothing is scheduled before the root is on screen.
    clock.advance(10.0);
    EXPECT_TRUE(app.showSplash());

    app.rootDidAppear();
    clock.advance(2.4);
    app.rootDidAppear();   // a second appearance must not restart or add a timer
    clock.advance(0.09);
    EXPECT_TRUE(app.showSplash());
    EXPECT_EQ(changed.count(), 0);

    clock.advance(0.01);
    EXPECT_FALSE(app.showSplash());
    EXPECT_EQ(changed.count(), 1);

    // Once gone, the splash never returns, also for a root that appears later.
    app.rootDidAppear();
    clock.advance(10.0);
    EXPECT_FALSE(app.showSplash());
    EXPECT_EQ(changed.count(), 1);
    EXPECT_EQ(clock.pendingTimers(), 0);
}

TEST(RyvoApp, AutomaticGainIsStoredOnAtTheFirstStartAndAUsersChoiceIsKept) {
    struct Case {
        const char* name;
        QVariant before;
        QVariant after;
    } cases[] = {
        {"first start", QVariant(), QVariant(true)},
        {"turned off by the user", QVariant(false), QVariant(false)},
        {"left on", QVariant(true), QVariant(true)},
        {"edited by hand", QVariant(QStringLiteral("true")), QVariant(QStringLiteral("true"))},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        test::TempHome home;
        if (c.before.isValid()) UserDefaults::standard().set(QStringLiteral("autoGainEnabled"), c.before);
        RyvoApp app(silentOutput);
        EXPECT_EQ(UserDefaults::standard().object(QStringLiteral("autoGainEnabled")), c.after);
        EXPECT_EQ(DJEngine::autoGainEnabled(), c.after.typeId() == QMetaType::Bool && c.after.toBool());
    }
}

// Small blocks freed in a burst are merged into the heap as they are freed, on the thread that
// frees them: none wait in the allocator's fast bins for a later sweep of them all, which would
// fall on whichever thread next frees or asks for a large block (the GUI thread, in a library
// change).
TEST(RyvoApp, SmallBlocksFreedInABurstWaitForNoLaterSweep) {
#if defined(RYVO_ASAN_RUNTIME)
    GTEST_SKIP() << "the address sanitizer's allocator keeps freed blocks its own way";
#endif
    test::TempHome home;
    RyvoApp app(silentOutput);
    // The bytes waiting in fast bins right after the burst (the list of blocks, itself a large
    // block, would sweep them as it goes).
    const auto waitingAfterBurst = [](size_t bytes, bool freedElsewhere) {
        std::vector<void*> blocks(20'000);
        for (void*& b : blocks) std::memset(b = std::malloc(bytes), 1, bytes);
        const auto freeAll = [&] {
            for (void* b : blocks) std::free(b);
        };
        if (freedElsewhere) std::thread(freeAll).join();
        else freeAll();
        return mallinfo2().fsmblks;
    };
    for (const size_t bytes : {16, 40, 100}) {
        for (const bool freedElsewhere : {false, true}) {
            SCOPED_TRACE(testing::Message() << bytes << " bytes, " << (freedElsewhere ? "freed on another thread" : "freed where made"));
            EXPECT_EQ(waitingAfterBurst(bytes, freedElsewhere), 0u);
        }
    }
}

TEST(RyvoApp, OpensTheStoreAtItsFixedPathAndLogsEachStep) {
    test::TempHome home;
    const QString store = paths::storeFile();
    ASSERT_FALSE(QFileInfo::exists(store));
    {
        LogCapture log;
        RyvoApp app(silentOutput);
        ASSERT_NE(app.sharedModelContainer(), nullptr);
        EXPECT_EQ(log.lines(), QStringList({
                                   QStringLiteral("📂 Using Container database: ") + store,
                                   QStringLiteral("⚠️ Database file not found - will create new"),
                                   QStringLiteral("✅ ModelContainer initialized successfully"),
                               }));
        EXPECT_EQ(app.sharedModelContainer()->storeFile(), store);
    }
    EXPECT_TRUE(QFileInfo::exists(store));
    {
        LogCapture log;
        RyvoApp app(silentOutput);
        ASSERT_NE(app.sharedModelContainer(), nullptr);
        EXPECT_TRUE(log.contains(QStringLiteral("✅ Database file found - loading existing data")));
        EXPECT_FALSE(log.contains(QStringLiteral("Database file not found")));
    }
}

// A zero-length store holds no library, yet only a missing file starts a new one: the library may
// still lie in its journal, or the file may have been cut by a fault. The store is refused, left as
// it is with its journal, and the reason given (the program then says so in its window).
TEST(RyvoApp, AnEmptyStoreFileIsRefusedAndLeftAsItIs) {
    test::TempHome home;
    const QString store = paths::storeFile();
    ASSERT_TRUE(paths::ensureFolder(paths::storeFolder()));
    for (const QString& name : QStringList{store, store + QStringLiteral("-wal")}) {
        QFile f(name);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    }
    const QStringList before = QDir(paths::storeFolder()).entryList(QDir::Files);
    LogCapture log;
    QString error;
    EXPECT_EQ(setUpModelContainer(&error), nullptr);
    EXPECT_TRUE(error.contains(QStringLiteral("it is empty (0 bytes)"))) << error.toStdString();
    EXPECT_TRUE(log.contains(QStringLiteral("❌ Failed to create ModelContainer: "))) << log.lines().join('\n').toStdString();
    EXPECT_EQ(QDir(paths::storeFolder()).entryList(QDir::Files), before);
    EXPECT_EQ(QFileInfo(store).size(), 0);
}

// What the window says when the store cannot be opened follows why: a store in use by another
// program, or one that cannot be written, is neither damaged nor to be replaced, and the user is
// told what stands in the way instead. The store's own reason is shown in every case.
TEST(RyvoApp, TheStoreFailureWindowGivesTheAdviceForItsReason) {
    using F = ModelContainer::OpenFailure;
    const QString replace = QStringLiteral("move or rename that file");
    const struct {
        F failure;
        const char* error;
        const char* advice;   // what the window tells the user to do
    } cases[] = {
        {F::unusable, "it is damaged (database disk image is malformed)", "put a backup copy of the file in its place"},
        {F::inUse, "another program is using it, most likely Ryvo already running (database is locked)",
         "quit it and start Ryvo again"},
        {F::readOnly, "it can be read but not written (attempt to write a readonly database)",
         "make both writable"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.error);
        const QString text = storeFailureText(QStringLiteral("/home/dj/default.store"), QString::fromUtf8(c.error), c.failure);
        EXPECT_TRUE(text.contains(QString::fromUtf8(c.error))) << text.toStdString();
        EXPECT_TRUE(text.contains(QString::fromUtf8(c.advice))) << text.toStdString();
        EXPECT_EQ(text.contains(replace), c.failure == F::unusable) << text.toStdString();
    }
}

// A store behind a link to a missing file is not reported as a new library on the way: the log
// names the link's missing end, and the program stops without making a store there.
TEST(RyvoApp, AStoreLinkedToAMissingFileIsNotTakenForANewLibrary) {
    test::TempHome home;
    ASSERT_TRUE(paths::ensureFolder(paths::storeFolder()));
    const QString target = home.file(QStringLiteral("unmounted/default.store"));
    ASSERT_TRUE(QDir().mkpath(QFileInfo(target).absolutePath()));
    ASSERT_TRUE(QFile::link(target, paths::storeFile()));
    LogCapture log;
    QString error;
    ModelContainer::OpenFailure failure = ModelContainer::OpenFailure::inUse;
    EXPECT_EQ(setUpModelContainer(&error, &failure), nullptr);
    EXPECT_EQ(failure, ModelContainer::OpenFailure::unusable);
    EXPECT_TRUE(error.contains(target)) << error.toStdString();
    EXPECT_FALSE(log.contains(QStringLiteral("will create new")));
    EXPECT_TRUE(log.contains(QStringLiteral("Database file is a link to a missing file")));
    EXPECT_FALSE(QFileInfo::exists(target));
}

TEST(RyvoApp, UpdateCommandStaysDisabledWhenTheUpdaterCannotStart) {
    test::TempHome home;
    // Feeds are read over https or from this machine only.
    home.defaults().set(QStringLiteral("updateFeedURL"), QStringLiteral("http://updates.example.org/appcast.xml"));
    LogCapture log;
    RyvoApp app(silentOutput);
    SoftwareUpdater* updater = app.softwareUpdater();
    ASSERT_EQ(updater, &SoftwareUpdater::shared());
    QSignalSpy changed(updater, &SoftwareUpdater::canCheckForUpdatesChanged);

    EXPECT_FALSE(updater->canCheckForUpdates());
    app.mainViewDidAppear();
    test::pumpEvents();
    EXPECT_FALSE(updater->canCheckForUpdates());
    EXPECT_FALSE(updater->lastUpdateCheck().isValid());
    EXPECT_EQ(changed.count(), 0);
    EXPECT_EQ(log.count(QStringLiteral("⚠️ Software updater not started: ")), 1);
}

// The library manager is made once, when the main view first appears, on the store's main
// context, and stays for the app's life.
TEST(RyvoApp, MainViewMakesTheLibraryManagerOnceOnTheStore) {
    test::TempHome home;
    LogCapture log;
    RyvoApp app(silentOutput);
    QSignalSpy changed(&app, &RyvoApp::libraryManagerChanged);
    EXPECT_EQ(app.libraryManager(), nullptr);

    app.mainViewDidAppear();
    LibraryManager* manager = app.libraryManager();
    ASSERT_NE(manager, nullptr);
    EXPECT_EQ(manager->modelContext(), &app.sharedModelContainer()->mainContext());
    EXPECT_EQ(log.count(QStringLiteral("📚 [LIBRARY] Model context set, coordinator initialized")), 1);

    app.mainViewDidAppear();
    EXPECT_EQ(app.libraryManager(), manager);
    EXPECT_EQ(changed.count(), 1);
    EXPECT_EQ(log.count(QStringLiteral("📚 [LIBRARY] Model context set, coordinator initialized")), 1);
    // The look for analyses an earlier run left unfinished finds none in a new store.
    EXPECT_TRUE(test::pumpUntil([&] { return manager->isIdle(); }));
    EXPECT_FALSE(log.contains(QStringLiteral("🔁 Resuming the analysis")));
}

TEST(RyvoApp, HelpCommandsOpenTheConfiguredAddresses) {
    test::TempHome home;
    LogCapture log;
    RyvoApp app(silentOutput);
    test::UrlRecorder recorder;
    QDesktopServices::setUrlHandler(QStringLiteral("https"), &recorder, "open");
    QDesktopServices::setUrlHandler(QStringLiteral("mailto"), &recorder, "open");

    const QString host = QStringLiteral(RYVO_WEBSITE_HOST);
    const struct {
        const char* command;
        void (RyvoApp::*action)();
        QUrl expected;
    } cases[] = {
        {"user guide", &RyvoApp::openUserGuide, QUrl("https://" + host + "/ryvo/guide")},
        {"website", &RyvoApp::openWebsite, QUrl("https://" + host + "/ryvo")},
        {"support", &RyvoApp::contactSupport, QUrl(QStringLiteral("mailto:" RYVO_SUPPORT_EMAIL))},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.command);
        recorder.opened.clear();
        (app.*c.action)();
        ASSERT_EQ(recorder.opened.size(), 1);
        EXPECT_EQ(recorder.opened.first(), c.expected);
        EXPECT_TRUE(c.expected.isValid());
    }
    QDesktopServices::unsetUrlHandler(QStringLiteral("https"));
    QDesktopServices::unsetUrlHandler(QStringLiteral("mailto"));
}

// A desktop logging out (SIGTERM) during a listening session of more than a minute, while the mix
// is being recorded, quits like the Quit command: the recording is finished with its tracklist
// before the event loop ends, the session is saved as the application quits, and the store is
// closed by the teardown (its write-ahead log checkpointed and gone, the library intact).
TEST(RyvoApp, AQuitSignalDuringARecordedSessionSavesItFinishesTheRecordingAndClosesTheStore) {
    test::TempHome home;
    ManualClock clock;
    ManualClock::Scope clockScope(clock);
    LogCapture log;
    audio::OfflineOutput* out = nullptr;
    auto app = std::make_unique<RyvoApp>([&out] {
        auto o = std::make_unique<audio::OfflineOutput>(44100.0, 512);
        out = o.get();
        return o;
    });
    app->mainViewDidAppear();
    ASSERT_NE(out, nullptr);
    clock.advance(0.2);   // the engine's output taps go in
    DJEngine& engine = *app->engine();
    const QDir sessions(SessionAnalyzer::shared().sessionsDirectory());
    const QStringList sessionsBefore = sessions.entryList({"*.json"}, QDir::Files);

    // Long enough to be still playing when the session has passed its minute.
    std::vector<float> tone(44100 * 90);
    for (size_t i = 0; i < tone.size(); ++i) tone[i] = float(0.3 * std::sin(2 * 3.14159265 * 440.0 * double(i) / 44100));
    const QString path = home.file(QStringLiteral("Tone.wav"));
    ASSERT_TRUE(wav::writePlanar(path, {tone, tone}, 44100));
    auto track = Track::make();
    track->setTitle(QStringLiteral("Tone"));
    track->setGenre(QStringLiteral("Ambient"));
    track->setSmartBPM(120);
    track->setDuration(90);
    track->setCueOut(90);
    track->setFileURL(QUrl::fromLocalFile(path));
    track->setBookmarkData(QUrl::fromLocalFile(path).toEncoded());
    ModelContext& context = app->sharedModelContainer()->mainContext();
    context.insert(track);
    ASSERT_TRUE(context.save());
    app->mainView()->handleTrackSelection(track);
    ASSERT_TRUE(test::pumpUntil([&] { return engine.isPlaying(); }, 20000));
    ASSERT_TRUE(log.contains(QStringLiteral("📊 SessionAnalyzer: Session started")));
    engine.startRecording();
    ASSERT_TRUE(engine.isRecordingMix());
    std::vector<float> rendered;
    for (int second = 0; second < 3; ++second) {
        out->renderInto(rendered, 44100);
        engine.pumpAudioEvents();
        test::pumpEvents();
        ASSERT_TRUE(test::pumpUntil([&] { return engine.mixRecorder().framesPending() < MixRecorder::kTapFrames; }, 20000));
    }
    // The session passes its minute on the clock; the track plays on.
    for (int tenth = 0; tenth < 620; ++tenth) {
        clock.advance(0.1);
        test::pumpEvents();
    }
    ASSERT_TRUE(engine.isPlaying());
    ASSERT_EQ(engine.currentTrack(), track);

    ASSERT_TRUE(installQuitSignalHandlers([&app](int) { app->quit(); }));
    QTimer::singleShot(0, [] { ::raise(SIGTERM); });
    // A quit that never comes ends the loop with another code.
    QTimer guard;
    guard.setSingleShot(true);
    QObject::connect(&guard, &QTimer::timeout, [] { QCoreApplication::exit(3); });
    guard.start(60000);
    const int code = QCoreApplication::exec();
    installQuitSignalHandlers({});
    EXPECT_EQ(code, 0);
    EXPECT_FALSE(engine.isRecordingMix());
    EXPECT_TRUE(log.contains(QStringLiteral("👋 Quitting Ryvo")));
    EXPECT_TRUE(log.contains(QStringLiteral("🎙️ Recording stopped: ")));
    const QDir documents(paths::documents());
    EXPECT_EQ(documents.entryList({"*.m4a"}, QDir::Files).size(), 1) << documents.entryList().join(' ').toStdString();
    const QStringList tracklists = documents.entryList({"*.csv"}, QDir::Files);
    ASSERT_EQ(tracklists.size(), 1) << documents.entryList().join(' ').toStdString();
    QFile tracklist(documents.filePath(tracklists.first()));
    ASSERT_TRUE(tracklist.open(QIODevice::ReadOnly));
    EXPECT_TRUE(tracklist.readAll().contains("Tone"));

    EXPECT_TRUE(log.contains(QStringLiteral("📊 SessionAnalyzer: Session saved — 1 tracks, 1 min"))) << log.lines().join('\n').toStdString();
    QStringList added = sessions.entryList({"*.json"}, QDir::Files);
    for (const QString& name : sessionsBefore) added.removeAll(name);
    ASSERT_EQ(added.size(), 1) << sessions.entryList().join(' ').toStdString();
    QFile session(sessions.filePath(added.first()));
    ASSERT_TRUE(session.open(QIODevice::ReadOnly));
    EXPECT_TRUE(session.readAll().contains("Tone"));

    const QString store = app->sharedModelContainer()->storeFile();
    app.reset();
    EXPECT_FALSE(QFileInfo::exists(store + QStringLiteral("-wal"))) << "a connection was left open";
    EXPECT_EQ(test::queryText(store, "PRAGMA integrity_check"), QStringLiteral("ok"));
    EXPECT_EQ(test::queryText(store, "SELECT title FROM tracks"), QStringLiteral("Tone"));
}


TEST(RyvoApp, TheSettingsStemStatusIsTheSeparatorsInstallationCheck) {
    test::TempHome home;
    LogCapture log;
    // A configured interpreter that cannot be the separator: the check ends "not installed".
    home.defaults().set(QStringLiteral("stemSeparationPython"), QStringLiteral("/bin/false"));
    RyvoApp app(silentOutput);
    StemEngineStatus* status = StemEngineStatus::shared();
    ASSERT_NE(status, nullptr);
    EXPECT_EQ(status, DemucsManager::sharedIfMade());
    ASSERT_TRUE(test::pumpUntil([&] { return status->installation() != StemEngineStatus::Installation::checking; }, 30000));
    EXPECT_EQ(status->installation() == StemEngineStatus::Installation::installed,
              DemucsManager::shared().cachedInstallationStatus());
    EXPECT_TRUE(log.contains("   Checking: /bin/false"));
    EXPECT_FALSE(status->isRunning());   // no stem engine was started
}
