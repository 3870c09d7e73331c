// GUI thread only.
#include "app/RyvoApp.h"

#include "app/ContainerSetup.h"
#include "app/HelpLinks.h"
#include "analysis/ImportAnalysis.h"
#include "analysis/vocal/DemucsManager.h"
#include "analysis/vocal/PythonServerManager.h"
#include "analysis/vocal/StemBasedVocalDetector.h"
#include "analysis/vocal/VocalDetectionManager.h"
#include "engine/DJEngine.h"
#include "library/FeatureFlags.h"
#include "library/StemEngineStatus.h"
#include "library/ModelStore.h"
#include "platform/Clock.h"
#include "platform/Paths.h"
#include "platform/decode/SampleBufferPool.h"
#include "ui/settings/SoftwareUpdater.h"

#include "platform/Log.h"
#include "platform/UserDefaults.h"

#include <QCoreApplication>
#include <QDesktopServices>
#include <QPointer>

#include <malloc.h>

namespace ryvo {

double RyvoApp::s_failureWindowSeconds = -1.0;

namespace {
// The heap's trim threshold and top pad; see the constructor.
constexpr int kTrimThreshold = 8 * 1024 * 1024;
constexpr int kTopPad = 1024 * 1024;
} // namespace

RyvoApp::RyvoApp(OutputFactory makeOutput, QObject* parent)
    : QObject(parent), m_softwareUpdater(&SoftwareUpdater::shared()), m_makeOutput(std::move(makeOutput)) {
    // A large library's snapshots and id lists are blocks of megabytes that come and go with
    // every library change, on several threads. Past a fixed size they are mapped from the system
    // and given back when freed; glibc's own threshold rises to the largest block freed so far,
    // after which such blocks stay in the heaps (the process keeps its highest size) and each new
    // one first sweeps the heap's small free blocks, a pause on whichever thread asks.
    mapLargeBlocksApart();
    // Fixing that threshold also fixes the others at their defaults, among them the trim threshold
    // of 128 KB: every frame's large free at the top of a heap (the software rasteriser's and the
    // scene graph's per-frame buffers) then gives the memory back and the next frame asks for it
    // again, each time flushing the address space's mappings on every processor. Measured with
    // the window benchmarks (10,000 tracks, llvmpipe): the GUI thread's CPU per frame while
    // scrolling fell from 75 ms to 7.4 ms with a trim threshold of 8 MB and a top pad of 1 MB (6.0
    // ms with 32 MB and 8 MB, which held 9 % more memory after a 500-file import against 1-2 % for
    // these). The blocks above the mmap threshold still go back to the system when freed.
    mallopt(M_TRIM_THRESHOLD, kTrimThreshold);
    mallopt(M_TOP_PAD, kTopPad);
    // Small blocks freed beyond the per-thread caches wait unmerged in glibc's fast bins until
    // the heap's next large request or free sweeps them all in at once, on whichever thread that
    // is. A library change frees small blocks by the tens of thousands, and the sweep then fell
    // on the GUI thread as it let go of the replaced library lists: 10-25 ms in one posted call,
    // the longest GUI stall of a 500-file import into a 100,000-track library. Without fast bins
    // each free merges its block at once, on the thread that frees it.
    mallopt(M_MXFAST, 0);
    QString error;
    ModelContainer::OpenFailure failure = ModelContainer::OpenFailure::unusable;
    m_sharedModelContainer = setUpModelContainer(&error, &failure);
    if (!m_sharedModelContainer) {
        showFailureWindow(storeFailureText(paths::storeFile(), error, failure), s_failureWindowSeconds);
        fatalStop(QStringLiteral("Could not create ModelContainer: ") + error);
    }
    // Automatic gain is on until the user turns it off. The engine levels tracks only on a stored
    // true (a value of another type means the file was edited by hand and counts as off), so the
    // first start stores it: out of the box every track is levelled and the volume strip's marker,
    // which shows the same setting, tells the truth.
    if (!UserDefaults::standard().contains(QStringLiteral("autoGainEnabled")))
        UserDefaults::standard().set(QStringLiteral("autoGainEnabled"), true);
    // The import's workers read the vocal switches from a copy that follows the settings.
    VocalDetectionManager::shared().followFeatureFlags(FeatureFlags::shared());
    // The stem-detection setting starts and stops the stem engine (its manager is made on the
    // first request); the engine ends with the application.
    static struct LazyStemServer : StemServerControl {
        void startServer() override { PythonServerManager::shared().startServer(); }
        void stopServer() override { PythonServerManager::shared().stopServer(); }
    } stemServer;
    FeatureFlags::setStemServer(&stemServer);
    // The command-line separator is made when first needed (the settings window's status, or a
    // stem analysis); making it starts its interpreter search off the GUI thread.
    StemEngineStatus::setSharedFactory([] { return &DemucsManager::shared(); });
    VocalDetectionManager::shared().setStemToolAvailable([] { return DemucsManager::shared().cachedInstallationStatus(); });
    VocalDetectionManager::shared().setStemDetector(std::make_shared<StemBasedVocalDetector>());
    if (QCoreApplication* app = QCoreApplication::instance())
        QObject::connect(app, &QCoreApplication::aboutToQuit, this, [] {
            if (PythonServerManager* m = PythonServerManager::sharedIfMade()) m->shutdown();
            if (DemucsManager* d = DemucsManager::sharedIfMade()) d->shutdown();
        });
}

RyvoApp::~RyvoApp() {
    // The window waits for its workers only so long as it goes; a library read, import or analysis
    // still running then goes on with the store, so the store is left to the process's end rather
    // than closed under it.
    const auto reads = m_mainView ? m_mainView->storeReadsRunning() : nullptr;
    const LibraryManager* library = m_mainView ? m_mainView->libraryManager() : nullptr;
    const std::function<bool()> libraryWork = library ? library->workStillRunning() : nullptr;
    m_mainView.reset();
    m_engine.reset();
    if ((reads && reads->load() > 0) || (libraryWork && libraryWork())) (void)m_sharedModelContainer.release();
}

void RyvoApp::rootDidAppear() {
    if (m_splashScheduled) return;
    m_splashScheduled = true;
    QPointer<RyvoApp> self(this);
    Clock::shared().after(kSplashDuration, [self] {
        if (!self || !self->m_showSplash) return;
        self->m_showSplash = false;
        Q_EMIT self->showSplashChanged();
    });
}

void RyvoApp::mainViewDidAppear() {
    const bool first = !m_mainView;
    if (first) {
        m_engine = std::make_unique<DJEngine>(m_makeOutput ? m_makeOutput() : nullptr);
        m_mainView = std::make_unique<TeskMainViewModel>(*m_engine, *m_sharedModelContainer, [] {
            return std::make_unique<LibraryManager>(makeImportAnalysisServices());
        });
        m_mainView->djSettings()->setServer(&PythonServerManager::shared());
        // Re-analysis uses the import's analyser, and so its limit on whole-file reads.
        m_mainView->setAnalyzerFactory([] {
            const TrackAnalysisServices services = makeImportAnalysisServices();
            return services.makeAnalyzer ? services.makeAnalyzer() : AnalyzeTrackFn();
        });
    }
    m_mainView->handleAppear();
    if (first) {
        Q_EMIT mainViewChanged();
        Q_EMIT libraryManagerChanged();
    }
    m_softwareUpdater->start();
}

void RyvoApp::quit() {
    if (m_quitting) {
        // Asked again while a recording is being finished: stop now.
        QCoreApplication::quit();
        return;
    }
    m_quitting = true;
    logLine(QStringLiteral("👋 Quitting Ryvo"));
    if (m_engine && m_engine->isRecordingMix()) {
        QPointer<RyvoApp> self(this);
        m_engine->stopRecording([self](std::optional<QUrl>) { QCoreApplication::quit(); });
        return;
    }
    QCoreApplication::quit();
}

void RyvoApp::openUserGuide() { QDesktopServices::openUrl(help::userGuideUrl()); }
void RyvoApp::openWebsite() { QDesktopServices::openUrl(help::websiteUrl()); }
void RyvoApp::contactSupport() { QDesktopServices::openUrl(help::supportUrl()); }

} // namespace ryvo
