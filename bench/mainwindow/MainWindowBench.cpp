// Main window benchmark. Usage: ryvo_mainwindow_bench [tracks=10000] [importFiles=500]
//  1. fills a store with `tracks` analysed tracks (beat grids, energy curves and vocal timelines
//     included; in a child process, so its memory is not counted), then starts the application
//     objects and the QML window as the program does and reports the time to the first frame
//     that shows the main view with the library listed (from the start, and from the end of the
//     splash), and the peak resident memory;
//  2. searches the list for a word (the sidebar's search as typed in the window, to the next frame
//     drawn, and the library list model's own), reads every row of the list a page at a time as a
//     scroll to the end does, and generates Up Next over the library: times, the longest GUI-thread
//     stall and the peak memory;
//  3. imports `importFiles` two-second generated files through the window's own import (with the
//     real analysis) and reports the longest gap between GUI-thread timer ticks meanwhile.
// Runs in a temporary home; the genre lookup points at a closed local port, and the engine plays
// to a silent output.
#include "bench/common/GeneratedLibrary.h"
#include "bench/common/GuiStall.h"
#include "analysis/GenreLookupService.h"
#include "app/RyvoApp.h"
#include "engine/DJEngine.h"
#include "library/ModelStore.h"
#include "platform/Log.h"
#include "platform/Paths.h"
#include "platform/UserDefaults.h"
#include "ui/library/LibrarySidebarController.h"

#include "tools/common/WavWriter.h"

#include <QDir>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QQmlApplicationEngine>
#include <QQmlContext>
#include <QQuickWindow>
#include <QTemporaryDir>
#include <QtQml/QQmlExtensionPlugin>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <ctime>

Q_IMPORT_QML_PLUGIN(RyvoPlugin)

using namespace ryvo;

namespace {

double processCpuMs() {
    timespec ts{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return double(ts.tv_sec) * 1e3 + double(ts.tv_nsec) / 1e6;
}

double peakMB() {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return double(u.ru_maxrss) / 1024.0;
}

void writeTrack(const QString& path, double seconds, double bpm) {
    const int rate = 44100;
    std::vector<float> mono(size_t(seconds * rate));
    const double beat = 60.0 / bpm;
    for (size_t i = 0; i < mono.size(); ++i) {
        const double t = double(i) / rate;
        const double sinceBeat = std::fmod(t, beat);
        mono[i] = float(0.5 * std::exp(-sinceBeat * 30.0) * std::sin(2 * M_PI * 60 * t) + 0.1 * std::sin(2 * M_PI * 220 * t));
    }
    wav::writePlanar(path, {mono, mono}, rate);
}

} // namespace

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QTemporaryDir home;
    qputenv("HOME", home.path().toUtf8());
    qputenv("XDG_DATA_HOME", (home.path() + "/data").toUtf8());
    qputenv("XDG_CONFIG_HOME", (home.path() + "/config").toUtf8());
    const int tracks = argc > 1 ? std::atoi(argv[1]) : 10000;
    const int importFiles = argc > 2 ? std::atoi(argv[2]) : 500;
    // The store exists before the program starts, as a user's library would; it is made by a
    // child process so that the figures below are the program's own.
    if (const pid_t child = fork(); child == 0) {
        QCoreApplication maker(argc, argv);
        QCoreApplication::setOrganizationDomain(QStringLiteral("ryvo.app"));
        LogCapture quiet;
        paths::ensureFolder(paths::storeFolder());
        bench::fillStore(paths::storeFile(), {tracks});
        std::fflush(nullptr);
        _exit(0);
    } else {
        int status = 0;
        waitpid(child, &status, 0);
    }
    QGuiApplication app(argc, argv);
    QGuiApplication::setOrganizationDomain(QStringLiteral("ryvo.app"));
    UserDefaults::standard().set(GenreLookupService::kBaseURLKey, QStringLiteral("http://127.0.0.1:1"));
    LogCapture quiet;

    QElapsedTimer clock;
    clock.start();
    RyvoApp ryvoApp([] { return std::unique_ptr<audio::AudioOutput>(new audio::NullOutput(44100.0, 512)); });
    QQmlApplicationEngine engine;
    engine.rootContext()->setContextProperty(QStringLiteral("ryvoApp"), &ryvoApp);
    engine.load(QUrl(QStringLiteral("qrc:/Ryvo/Main.qml")));
    auto* window = qobject_cast<QQuickWindow*>(engine.rootObjects().value(0));
    if (!window) return 1;
    qint64 splashEnd = -1, listed = -1;
    QObject::connect(&ryvoApp, &RyvoApp::mainViewChanged, [&] { splashEnd = clock.elapsed(); });
    QObject::connect(window, &QQuickWindow::frameSwapped, [&] {
        if (listed < 0 && ryvoApp.mainView() && ryvoApp.mainView()->tracksModel()->count() == tracks) listed = clock.elapsed();
    });
    while (listed < 0 && clock.elapsed() < 60000) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        window->update();
    }
    std::printf("library of %d tracks listed: %lld ms after start (splash %.1f s), %lld ms after the splash ended\n", tracks,
                listed, RyvoApp::kSplashDuration, listed - splashEnd);
    std::printf("peak resident memory with the library listed: %.0f MB\n", peakMB());

    TeskMainViewModel* view = ryvoApp.mainView();
    LibraryListModel* list = view->tracksModel();
    if (auto* sidebar = window->findChild<LibrarySidebarController*>()) {
        // The window's search field: the groups narrowed, and the frame that shows them.
        // Wall time, and the process's processor time (less moved by other load on the machine).
        const auto searchToFrame = [&](const QString& text, double* callMs, double* cpuMs) {
            bool drawn = false;
            const auto c = QObject::connect(window, &QQuickWindow::frameSwapped, [&] { drawn = true; });
            const double cpuStart = processCpuMs();
            QElapsedTimer t;
            t.start();
            sidebar->setSearchText(text);
            *callMs = double(t.nsecsElapsed()) / 1e6;
            window->update();
            while (!drawn && t.elapsed() < 10000) QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
            QObject::disconnect(c);
            *cpuMs = processCpuMs() - cpuStart;
            return double(t.nsecsElapsed()) / 1e6;
        };
        for (const QString& word : {QStringLiteral("Deep"), QStringLiteral("Track 04242")}) {
            std::vector<double> calls, frames, cpus, backCalls, backFrames, backCpus;
            int found = 0;
            for (int i = 0; i < 5; ++i) {
                double call = 0, cpu = 0;
                frames.push_back(searchToFrame(word, &call, &cpu));
                found = sidebar->groupCount() > 0 ? int(sidebar->group(0).ids.size()) : 0;
                calls.push_back(call);
                cpus.push_back(cpu);
                backFrames.push_back(searchToFrame(QString(), &call, &cpu));
                backCalls.push_back(call);
                backCpus.push_back(cpu);
            }
            for (auto* v : {&calls, &frames, &cpus, &backCalls, &backFrames, &backCpus}) std::sort(v->begin(), v->end());
            std::printf("window search \"%s\" (sidebar, %d found): %.1f ms, drawn after %.1f ms (processor %.1f ms); cleared: %.1f ms, "
                        "drawn after %.1f ms (processor %.1f ms) (medians of 5)\n",
                        qPrintable(word), found, calls[2], frames[2], cpus[2], backCalls[2], backFrames[2],
                        backCpus[2]);
        }
    }
    {
        QElapsedTimer t;
        t.start();
        list->setSearchText(QStringLiteral("Deep"));
        const double searchMs = double(t.nsecsElapsed()) / 1e6;
        const int hits = list->count();
        t.start();
        list->setSearchText(QString());
        std::printf("list model search \"Deep\": %.1f ms (%d tracks); back to the whole library: %.1f ms\n", searchMs, hits,
                    double(t.nsecsElapsed()) / 1e6);
        t.start();
        double worstPage = 0;
        for (int row = 0; row < list->count(); row += LibraryListModel::kPageSize) {
            QElapsedTimer page;
            page.start();
            for (int r = row; r < std::min(list->count(), row + LibraryListModel::kPageSize); ++r)
                list->data(list->index(r), LibraryListModel::Role::TitleRole);
            worstPage = std::max(worstPage, double(page.nsecsElapsed()) / 1e6);
        }
        std::printf("scroll to the end, every row read: %.0f ms in all, slowest page of %d rows %.1f ms; peak memory %.0f MB\n",
                    double(t.elapsed()), LibraryListModel::kPageSize, worstPage, peakMB());
    }
    {
        // Up Next over the whole library, from a playing track, as after a transition.
        DJEngine& dj = view->engine();
        dj.setAutoTransitionEnabled(false);
        dj.setCurrentTrack(list->trackAt(list->count() / 2));
        std::vector<double> calls, published;
        bench::GuiStallMeter meter;
        for (int i = 0; i < 6; ++i) {
            bool done = false;
            QElapsedTimer t;
            t.start();
            dj.generateQueue([&] { done = true; });
            const double call = double(t.nsecsElapsed()) / 1e6;
            while (!done) QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
            if (i == 0) continue;   // profiles and caches settle
            calls.push_back(call);
            published.push_back(double(t.nsecsElapsed()) / 1e6);
        }
        std::sort(calls.begin(), calls.end());
        std::sort(published.begin(), published.end());
        std::printf("Up Next over %d tracks: GUI-thread call %.1f ms, published after %.1f ms (medians), longest GUI stall %.0f ms, "
                    "%d tracks queued; peak memory %.0f MB\n",
                    dj.librarySize(), calls[calls.size() / 2], published[published.size() / 2], meter.worstMs(),
                    int(dj.upcomingTracks().size()), peakMB());
        dj.setCurrentTrack(nullptr);
    }

    // 500 files through the window's import, with the real analysis.
    const QString folder = home.path() + QStringLiteral("/Import");
    QDir().mkpath(folder);
    for (int i = 0; i < importFiles; ++i)
        writeTrack(folder + QStringLiteral("/f%1.wav").arg(i, 4, 10, QLatin1Char('0')), 2.0, 100.0 + (i % 50));
    const int syncsBefore = view->syncCount();
    bench::GuiStallMeter meter;
    const qint64 importStart = meter.elapsed();
    view->importPaths({folder});
    while (meter.elapsed() - importStart < 600000) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        LibraryManager* m = view->libraryManager();
        if (!view->folderImportsRunning() && m && m->isIdle() && list->count() == tracks + importFiles) break;
    }
    std::printf("import of %d files: %.1f s, longest GUI stall %.0f ms, %d library synchronisations\n", importFiles,
                double(meter.elapsed() - importStart) / 1000.0, meter.worstMs(), view->syncCount() - syncsBefore);
    std::printf("peak resident memory after the import: %.0f MB\n", peakMB());
    return 0;
}
