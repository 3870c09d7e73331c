// Library sidebar benchmark. Usage: ryvo_library_browser_bench [tracks=10000] [keystrokes="Deep House"] [mixSeconds=12]
// Run under Xvfb for real frames (xvfb-run -a, or the display scripts/services.sh starts); without
// a display it falls back to the offscreen platform. Steps:
//  1. a child process fills a store with `tracks` analysed tracks (a cover on every 4th, 40
//     playlists of 150 tracks), then the application objects and the QML window start as the
//     program does; reported: the time from the end of the splash to the first frame that shows
//     the sidebar's groups with the whole library counted, and the time to open "All Tracks";
//  2. the sidebar's list is scrolled from top to bottom one screenful per frame (every frame makes
//     a new screen of rows, covers included): frame times (median, 95th percentile, slowest,
//     frames over 50 ms), the longest GUI-thread stall, and the GUI thread's CPU time per frame,
//     which a shared machine disturbs far less than the wall time;
//  3. memory: heap in use before the window's library is listed, once listed, after the full
//     scroll and a second one, after the script engine's garbage collection (rows a list destroys
//     stay allocated until the collector sweeps their wrappers), and what detaching the list from
//     its model gives back (the rows and the view's bookkeeping);
//  4. the search field takes focus, as when a user clicks into it, and the read of every track
//     that starts is waited for (its time is given); then the keystrokes are typed into the
//     search one character at a time and then deleted again; each keystroke's latency runs from
//     the text change to the frame that shows the narrowed groups, a search read on a worker
//     waited for (the time until the groups are listed is given apart, and the GUI thread's CPU
//     time over the whole keystroke);
//  5. a two-track mix plays through the window's engine (to a silent output) for `mixSeconds`, a
//     transition half-way: the GUI thread's CPU time per second and per frame drawn, and frames
//     per second, with the now-playing card, the meters and the glows on screen;
//  6. resident memory now and at its peak.
// RYVO_BENCH_HEAP="TRIM:TOPPAD" (bytes) replaces the heap's trim threshold and top pad that the
// application object sets, to compare settings with one build (the program's settings before the
// trim threshold was set: "131072:131072", glibc's defaults once the mmap threshold is fixed).
// With the basic render loop the GUI thread draws every frame itself, so its CPU per frame is the
// whole cost of a frame on this thread (the rasteriser's own threads aside).
// RYVO_BENCH_STORE_COPY=<folder> keeps the filled store there and starts later runs of the same
// size from it (the filling is most of a run). RYVO_BENCH_PERF=<fifo> drives a profiler's control
// FIFO (perf record --control=fifo:<fifo> -D -1): it is enabled only around the search's
// keystrokes, or those named in RYVO_BENCH_PERF_KEYS ("first", "clear", "typed", "deleted",
// comma-separated).
// The sidebar's list is found by its objectName "sidebarList"; its model is the sidebar's
// controller.
#include "bench/common/GeneratedLibrary.h"
#include "bench/common/GuiStall.h"
#include "analysis/GenreLookupService.h"
#include "app/RyvoApp.h"
#include "library/ModelStore.h"
#include "platform/Log.h"
#include "platform/Paths.h"
#include "platform/UserDefaults.h"
#include "ui/components/ArtworkImageProvider.h"
#include "ui/library/LibrarySidebarController.h"
#include "engine/DJEngine.h"

#include "bench/common/ToneTrack.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QEventLoop>
#include <QGuiApplication>
#include <QQmlApplicationEngine>
#include <QQmlContext>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTemporaryDir>
#include <QTimer>
#include <QUrl>
#include <QtQml/QQmlExtensionPlugin>

#include <malloc.h>
#include <sys/resource.h>
#include <time.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <vector>

Q_IMPORT_QML_PLUGIN(RyvoPlugin)

using namespace ryvo;

namespace {

double heapMB() {
    malloc_trim(0);
    return double(mallinfo2().uordblks) / (1024.0 * 1024.0);
}

double rssMB() {
    long pages = 0, resident = 0;
    if (FILE* f = std::fopen("/proc/self/statm", "r")) {
        if (std::fscanf(f, "%ld %ld", &pages, &resident) != 2) resident = 0;
        std::fclose(f);
    }
    return double(resident) * double(sysconf(_SC_PAGESIZE)) / (1024.0 * 1024.0);
}

struct Stats {
    std::vector<double> ms;
    double at(double q) {
        if (ms.empty()) return 0;
        std::sort(ms.begin(), ms.end());
        return ms[std::min(ms.size() - 1, size_t(q * double(ms.size())))];
    }
    double max() { return ms.empty() ? 0 : *std::max_element(ms.begin(), ms.end()); }
    int over(double limit) const { return int(std::count_if(ms.begin(), ms.end(), [&](double v) { return v > limit; })); }
};

// Items made by loaders and delegates are children of their parent item, not always of its QObject.
QQuickItem* findItem(QQuickItem* item, const QString& name) {
    if (!item) return nullptr;
    if (item->objectName() == name) return item;
    for (QQuickItem* child : item->childItems())
        if (QQuickItem* found = findItem(child, name)) return found;
    return nullptr;
}

// QML warnings are counted, not printed: a failed cover load warns once per row made.
int g_qmlWarnings = 0;
void countWarnings(QtMsgType type, const QMessageLogContext&, const QString& message) {
    if (type == QtWarningMsg) {
        ++g_qmlWarnings;
        return;
    }
    std::fprintf(stderr, "%s\n", qPrintable(message));
}

double threadCpuMs() {
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return double(ts.tv_sec) * 1e3 + double(ts.tv_nsec) / 1e6;
}

// CPU time the GUI thread spent in the frames so far: on a shared machine it moves far less than
// the wall time (the rasteriser's own threads are not counted).
double g_frameCpuMs = 0;

// Renders one frame and returns how long it took from the request to the swap.
double frame(QQuickWindow* window, int* swaps) {
    QElapsedTimer t;
    t.start();
    const double cpu = threadCpuMs();
    const int before = *swaps;
    window->update();
    while (*swaps == before && t.elapsed() < 5000) QCoreApplication::processEvents(QEventLoop::AllEvents, 1);
    g_frameCpuMs = threadCpuMs() - cpu;
    return double(t.nsecsElapsed()) / 1e6;
}

double peakRssMB() {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return double(u.ru_maxrss) / 1024.0;
}

// Copies the plain files of one folder into another (made if missing); false when none was copied.
bool copyFiles(const QString& from, const QString& to) {
    QDir().mkpath(to);
    bool any = false;
    for (const QString& name : QDir(from).entryList(QDir::Files)) {
        QFile::remove(to + "/" + name);
        any = QFile::copy(from + "/" + name, to + "/" + name) || any;
    }
    return any;
}

// Tells a profiler waiting on its control FIFO to record or to stop.
void profiler(bool record) {
    static FILE* control = [] {
        const QByteArray path = qgetenv("RYVO_BENCH_PERF");
        return path.isEmpty() ? nullptr : std::fopen(path.constData(), "w");
    }();
    if (!control) return;
    std::fputs(record ? "enable\n" : "disable\n", control);
    std::fflush(control);
}

void runFor(int ms) {
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
}

} // namespace

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", qEnvironmentVariableIsEmpty("DISPLAY") ? "offscreen" : "xcb");
    if (qEnvironmentVariableIsEmpty("QSG_RENDER_LOOP")) qputenv("QSG_RENDER_LOOP", "basic");
    QTemporaryDir home;
    qputenv("HOME", home.path().toUtf8());
    qputenv("XDG_DATA_HOME", (home.path() + "/data").toUtf8());
    qputenv("XDG_CONFIG_HOME", (home.path() + "/config").toUtf8());
    const int tracks = argc > 1 ? std::atoi(argv[1]) : 10000;
    const QString keystrokes = argc > 2 ? QString::fromLocal8Bit(argv[2]) : QStringLiteral("Deep House");
    const double mixSeconds = argc > 3 ? std::max(4.0, std::atof(argv[3])) : 12.0;
    if (const pid_t child = fork(); child == 0) {
        QCoreApplication maker(argc, argv);
        QCoreApplication::setOrganizationDomain(QStringLiteral("ryvo.app"));
        LogCapture quiet;
        paths::ensureFolder(paths::storeFolder());
        const QString kept = qEnvironmentVariable("RYVO_BENCH_STORE_COPY");
        const QString keptStore = kept + QStringLiteral("/%1").arg(tracks);
        if (kept.isEmpty() || !copyFiles(keptStore, paths::storeFolder())) {
            bench::fillStore(paths::storeFile(), {tracks, 4, 40, 150});
            if (!kept.isEmpty()) copyFiles(paths::storeFolder(), keptStore);
        }
        std::fflush(nullptr);
        _exit(0);
    } else {
        int status = 0;
        waitpid(child, &status, 0);
    }
    qInstallMessageHandler(countWarnings);
    QGuiApplication app(argc, argv);
    QGuiApplication::setOrganizationDomain(QStringLiteral("ryvo.app"));
    UserDefaults::standard().set(GenreLookupService::kBaseURLKey, QStringLiteral("http://127.0.0.1:1"));
    LogCapture quiet;
    std::printf("platform %s, %d tracks\n", qPrintable(QGuiApplication::platformName()), tracks);

    // 1. Time to show the library column.
    QElapsedTimer clock;
    clock.start();
    RyvoApp ryvoApp([] { return std::unique_ptr<audio::AudioOutput>(new audio::NullOutput(44100.0, 512)); });
    if (const QByteArray heap = qgetenv("RYVO_BENCH_HEAP"); !heap.isEmpty()) {
        const QList<QByteArray> v = heap.split(':');
        mallopt(M_TRIM_THRESHOLD, v.value(0).toInt());
        mallopt(M_TOP_PAD, v.value(1).toInt());
        std::printf("heap settings for this run: trim threshold %s, top pad %s\n", v.value(0).constData(), v.value(1).constData());
    }
    QQmlApplicationEngine engine;
    engine.rootContext()->setContextProperty(QStringLiteral("ryvoApp"), &ryvoApp);
    engine.addImageProvider(QStringLiteral("artwork"), new ArtworkImageProvider([&ryvoApp](const QString& id) {
        return ryvoApp.mainView() ? ryvoApp.mainView()->artworkOf(id) : QByteArray();
    }));
    engine.load(QUrl(QStringLiteral("qrc:/Ryvo/Main.qml")));
    auto* window = qobject_cast<QQuickWindow*>(engine.rootObjects().value(0));
    if (!window) return 1;
    int swaps = 0;
    QObject::connect(window, &QQuickWindow::frameSwapped, [&] { ++swaps; });
    double heapBefore = -1;
    qint64 splashEnd = -1, shown = -1;
    QObject::connect(&ryvoApp, &RyvoApp::mainViewChanged, [&] {
        splashEnd = clock.elapsed();
        heapBefore = heapMB();
    });
    QQuickItem* list = nullptr;
    LibrarySidebarController* sidebar = nullptr;
    const auto libraryCounted = [&] {
        if (!sidebar || sidebar->groupCount() == 0) return false;
        const int all = sidebar->sectionNamed(QStringLiteral("All Tracks"));
        return all >= 0 && sidebar->group(all).ids.size() == tracks;
    };
    while (shown < 0 && clock.elapsed() < 60000) {
        frame(window, &swaps);
        if (!list) list = findItem(window->contentItem(), QStringLiteral("sidebarList"));
        if (list && !sidebar) sidebar = qobject_cast<LibrarySidebarController*>(list->property("model").value<QObject*>());
        if (list && list->isVisible() && list->property("count").toInt() > 0 && libraryCounted()) shown = clock.elapsed();
    }
    if (!list || !sidebar || shown < 0) {
        std::fprintf(stderr, "the sidebar never showed the library (list %s, controller %s, rows %d, swaps %d)\n",
                     list ? "found" : "missing", sidebar ? "found" : "missing",
                     list ? list->property("count").toInt() : -1, swaps);
        return 1;
    }
    const double heapListed = heapMB();
    std::printf("sidebar shown with %d tracks in %d groups: %lld ms after the splash ended (%lld ms after start, splash %.1f s)\n",
                tracks, sidebar->groupCount(), shown - splashEnd, shown, RyvoApp::kSplashDuration);
    {
        QElapsedTimer t;
        t.start();
        sidebar->tapHeader(sidebar->sectionNamed(QStringLiteral("All Tracks")));
        const double tapMs = double(t.nsecsElapsed()) / 1e6;
        const double ms = tapMs + frame(window, &swaps);
        std::printf("\"All Tracks\" opened: %.1f ms to the frame (the sidebar's share %.1f ms), %d rows listed\n", ms, tapMs,
                    sidebar->rowCount());
    }

    // 2. Scroll the whole list, one screenful per frame.
    for (int i = 0; i < 10; ++i) frame(window, &swaps);   // covers of the first screen settle
    // What a frame costs with nothing changing: the whole window drawn again.
    Stats idle, idleCpu;
    for (int i = 0; i < 30; ++i) {
        idle.ms.push_back(frame(window, &swaps));
        idleCpu.ms.push_back(g_frameCpuMs);
    }
    std::printf("idle frame (nothing changes, the whole window redrawn): median %.1f ms, slowest %.1f ms; GUI-thread CPU "
                "median %.1f ms\n",
                idle.at(0.5), idle.max(), idleCpu.at(0.5));
    Stats frames, framesCpu;
    bench::GuiStallMeter meter;
    const double page = list->height();
    int steps = 0;
    double y = 0;
    while (true) {
        const double end = list->property("contentHeight").toDouble() - page;
        if (y >= end) break;
        y = std::min(end, y + page);
        list->setProperty("contentY", y + list->property("originY").toDouble());
        frames.ms.push_back(frame(window, &swaps));
        framesCpu.ms.push_back(g_frameCpuMs);
        ++steps;
    }
    const double stall = meter.worstMs();
    std::printf("scroll to the end, %d frames of %.0f px: frame time median %.1f ms, 95th percentile %.1f ms, slowest %.1f ms, "
                "%d frames over 50 ms; longest GUI stall %.0f ms; GUI-thread CPU per frame median %.1f ms, 95th percentile "
                "%.1f ms, slowest %.1f ms\n",
                steps, page, frames.at(0.5), frames.at(0.95), frames.max(), frames.over(50.0), stall, framesCpu.at(0.5),
                framesCpu.at(0.95), framesCpu.max());

    // 3. Memory held by the list. A second pass over the whole list shows whether what the first
    // one read stays bounded.
    const double heapScrolled = heapMB();
    for (double at = 0; at < list->property("contentHeight").toDouble() - page; at += page) {
        list->setProperty("contentY", at + list->property("originY").toDouble());
        frame(window, &swaps);
    }
    const double heapSecondPass = heapMB();
    // What the JavaScript engine's collector would give back: destroyed rows whose wrappers it
    // has not swept yet.
    engine.collectGarbage();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    const double heapCollected = heapMB();
    const QVariant listModel = list->property("model");
    list->setProperty("model", QVariant());
    for (int i = 0; i < 3; ++i) frame(window, &swaps);
    const double heapDetached = heapMB();
    list->setProperty("model", listModel);
    for (int i = 0; i < 3; ++i) frame(window, &swaps);
    std::printf("heap in use: %.1f MB before the library was listed, %.1f MB listed, %.1f MB after the full scroll, "
                "%.1f MB after a second one, %.1f MB once the script engine's garbage is collected (resident %.0f MB); "
                "rows and view given back on detaching the list from its model: %.1f MB\n",
                heapBefore, heapListed, heapScrolled, heapSecondPass, heapCollected, rssMB(), heapCollected - heapDetached);

    // 4. Search latency per keystroke, typing and then deleting.
    list->setProperty("contentY", list->property("originY"));
    frame(window, &swaps);
    const auto setSearch = [&](const QString& text) { sidebar->setSearchText(text); };
    // A user clicks into the search field and then types: the field's focus reads every track
    // ahead of the first keystroke, and the typing starts once that read is done.
    if (QQuickItem* field = findItem(window->contentItem(), QStringLiteral("searchField"))) {
        QElapsedTimer prepared;
        prepared.start();
        field->forceActiveFocus();
        while (sidebar->isPreparingSearch() && prepared.elapsed() < 30000) runFor(5);
        std::printf("search field focused: the read ahead of the first keystroke took %.0f ms%s\n",
                    double(prepared.nsecsElapsed()) / 1e6, sidebar->isPreparingSearch() ? " (still running, not waited for)" : "");
    } else {
        std::printf("no search field (objectName \"searchField\") in the window: the keystrokes are typed without the "
                    "read its focus starts\n");
    }
    frame(window, &swaps);
    std::printf("search, per keystroke:\n");
    Stats typed, narrowed;
    std::vector<QString> texts;
    for (int i = 1; i <= keystrokes.size(); ++i) texts.push_back(keystrokes.left(i));
    for (int i = int(keystrokes.size()) - 1; i >= 0; --i) texts.push_back(keystrokes.left(i));
    Stats typedCpu;
    const QStringList profiled = qEnvironmentVariable("RYVO_BENCH_PERF_KEYS", QStringLiteral("first,typed,deleted,clear"))
                                     .split(QLatin1Char(','));
    for (size_t k = 0; k < texts.size(); ++k) {
        const QString& text = texts[k];
        const QString step = k == 0                              ? QStringLiteral("first")
                             : text.isEmpty()                    ? QStringLiteral("clear")
                             : k < size_t(keystrokes.size())     ? QStringLiteral("typed")
                                                                 : QStringLiteral("deleted");
        const bool profiling = profiled.contains(step);
        if (profiling) profiler(true);
        // From the keystroke until its groups are listed (a search the sidebar runs on a worker
        // is waited for), then the frame that shows them.
        QElapsedTimer t;
        t.start();
        const double cpu = threadCpuMs();
        setSearch(text);
        if (sidebar->isSearching()) {
            // Blocks in the event loop (a timed processEvents would spin the GUI thread's CPU).
            QEventLoop wait;
            QObject::connect(sidebar, &LibrarySidebarController::searchingChanged, &wait, &QEventLoop::quit);
            QTimer::singleShot(10000, &wait, &QEventLoop::quit);
            wait.exec();
        }
        const double listMs = double(t.nsecsElapsed()) / 1e6;
        const double ms = listMs + frame(window, &swaps);
        const double guiCpu = threadCpuMs() - cpu;
        if (profiling) profiler(false);
        typed.ms.push_back(ms);
        narrowed.ms.push_back(listMs);
        typedCpu.ms.push_back(guiCpu);
        std::printf("  \"%s\" %.1f ms to the frame (groups listed after %.1f ms), GUI-thread CPU %.1f ms, %d rows\n",
                    qPrintable(text), ms, listMs, guiCpu, sidebar->rowCount());
    }
    std::printf("search keystrokes: to the frame median %.1f ms, 95th percentile %.1f ms, slowest %.1f ms, %d of %d over 50 ms; "
                "groups listed median %.1f ms, slowest %.1f ms; GUI-thread CPU median %.1f ms, 95th percentile %.1f ms, "
                "slowest %.1f ms\n",
                typed.at(0.5), typed.at(0.95), typed.max(), typed.over(50.0), int(typed.ms.size()), narrowed.at(0.5),
                narrowed.max(), typedCpu.at(0.5), typedCpu.at(0.95), typedCpu.max());

    // 5. A mix plays with the window on screen.
    if (DJEngine* dj = ryvoApp.engine()) {
        const TrackPtr a = bench::writeToneTrack(home.path(), QStringLiteral("Mix A"), 440, mixSeconds + 30);
        const TrackPtr b = bench::writeToneTrack(home.path(), QStringLiteral("Mix B"), 660, mixSeconds + 30);
        bool loaded = false;
        dj->loadSelectedTrack(a, [&] { loaded = true; });
        for (int i = 0; i < 500 && !loaded; ++i) runFor(10);
        dj->loadTrack(b, 2, true);
        runFor(300);
        dj->setUpcomingTracks({b});
        dj->play();
        runFor(1000);
        const int swapsBefore = swaps;
        const double cpuBefore = threadCpuMs();
        QElapsedTimer t;
        t.start();
        runFor(int(mixSeconds * 500));
        dj->triggerTransition();
        runFor(int(mixSeconds * 500));
        const double seconds = double(t.elapsed()) / 1000.0;
        const double cpu = threadCpuMs() - cpuBefore;
        const int drawn = swaps - swapsBefore;
        std::printf("mix playing for %.1f s (a transition half-way): GUI-thread CPU %.1f ms per second, %.1f frames per second, "
                    "%.2f ms per frame\n",
                    seconds, cpu / seconds, double(drawn) / seconds, drawn > 0 ? cpu / double(drawn) : 0.0);
        dj->stop();
        runFor(1500);
        const int idleSwaps = swaps;
        const double idleCpu = threadCpuMs();
        runFor(3000);
        std::printf("stopped, 3 s: GUI-thread CPU %.1f ms per second, %.1f frames per second\n", (threadCpuMs() - idleCpu) / 3.0,
                    double(swaps - idleSwaps) / 3.0);
    }
    // 6. Memory.
    std::printf("resident memory at the end: %.0f MB, peak %.0f MB\n", rssMB(), peakRssMB());
    std::printf("warnings during the run: %d\n", g_qmlWarnings);
    return 0;
}
