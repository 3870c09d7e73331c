// Main window benchmark. Usage: ryvo_mainwindow_bench [tracks=10000] [importFiles=500]
//  1. fills a store with `tracks` analysed tracks, then starts the application objects and the
//     QML window as the program does and reports the time to the first frame that shows the main
//     view with the whole library listed (from the start, and from the end of the splash), and
//     the peak resident memory;
//  2. imports `importFiles` two-second generated files through the window's own import (with the
//     real analysis) and reports the longest gap between GUI-thread timer ticks meanwhile.
// Runs in a temporary home; the genre lookup points at a closed local port, and the engine plays
// to a silent output.
#include "bench/common/GuiStall.h"
#include "analysis/GenreLookupService.h"
#include "app/RyvoApp.h"
#include "library/ModelStore.h"
#include "platform/Log.h"
#include "platform/Paths.h"
#include "platform/UserDefaults.h"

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

#include <cmath>
#include <cstdio>

Q_IMPORT_QML_PLUGIN(RyvoPlugin)

using namespace ryvo;

namespace {

double peakMB() {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return double(u.ru_maxrss) / 1024.0;
}

void fillStore(const QString& path, int count) {
    QString error;
    auto container = ModelContainer::open(path, &error);
    ModelContext& c = container->mainContext();
    for (int i = 0; i < count; ++i) {
        auto t = Track::make();
        t->setTitle(QStringLiteral("Track %1").arg(i + 1, 5, 10, QLatin1Char('0')));
        t->setArtist(QStringLiteral("Artist %1").arg(i % 97));
        const double bpm = 90.0 + double((i * 37) % 701) / 10.0;
        t->setBpm(bpm);
        t->setSmartBPM(bpm);
        t->setCamelotKey(QStringLiteral("%1A").arg(1 + i % 12));
        t->setGenre(QStringLiteral("House"));
        t->setDuration(200);
        c.insert(t);
        if ((i + 1) % 1000 == 0) c.save();
    }
    c.save();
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
    QGuiApplication app(argc, argv);
    QGuiApplication::setOrganizationDomain(QStringLiteral("ryvo.app"));
    const int tracks = argc > 1 ? std::atoi(argv[1]) : 10000;
    const int importFiles = argc > 2 ? std::atoi(argv[2]) : 500;
    UserDefaults::standard().set(GenreLookupService::kBaseURLKey, QStringLiteral("http://127.0.0.1:1"));
    LogCapture quiet;

    // The store exists before the program starts, as a user's library would.
    paths::ensureFolder(paths::storeFolder());
    fillStore(paths::storeFile(), tracks);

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
        if (listed < 0 && ryvoApp.mainView() && ryvoApp.mainView()->tracks().size() == tracks) listed = clock.elapsed();
    });
    while (listed < 0 && clock.elapsed() < 60000) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        window->update();
    }
    std::printf("library of %d tracks listed: %lld ms after start (splash %.1f s), %lld ms after the splash ended\n", tracks,
                listed, RyvoApp::kSplashDuration, listed - splashEnd);
    std::printf("peak resident memory with the library listed: %.0f MB\n", peakMB());

    // 500 files through the window's import, with the real analysis.
    const QString folder = home.path() + QStringLiteral("/Import");
    QDir().mkpath(folder);
    for (int i = 0; i < importFiles; ++i)
        writeTrack(folder + QStringLiteral("/f%1.wav").arg(i, 4, 10, QLatin1Char('0')), 2.0, 100.0 + (i % 50));
    TeskMainViewModel* view = ryvoApp.mainView();
    const int syncsBefore = view->syncCount();
    bench::GuiStallMeter meter;
    const qint64 importStart = meter.elapsed();
    view->importPaths({folder});
    while (meter.elapsed() - importStart < 600000) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        LibraryManager* m = view->libraryManager();
        if (!view->folderImportsRunning() && m && m->isIdle() && view->tracks().size() == tracks + importFiles) break;
    }
    std::printf("import of %d files: %.1f s, longest GUI stall %.0f ms, %d library synchronisations\n", importFiles,
                double(meter.elapsed() - importStart) / 1000.0, meter.worstMs(), view->syncCount() - syncsBefore);
    std::printf("peak resident memory after the import: %.0f MB\n", peakMB());
    return 0;
}
