// Import benchmark. Usage: ryvo_import_bench [tracks=50] [seconds=180] [quickFiles=200]
//  1. imports `quickFiles` one-second files (analysis switched off) and reports the longest gap
//     between GUI-thread timer ticks while the import runs;
//  2. imports and fully analyses `tracks` generated tracks of `seconds` each with two workers and
//     reports tracks analysed per minute, peak resident memory and the longest GUI-thread gap.
// Runs in a temporary home; the genre lookup points at a closed local port, so nothing leaves
// the machine.
#include "bench/common/GuiStall.h"
#include "analysis/ImportAnalysis.h"
#include "library/LibraryManager.h"
#include "platform/Log.h"
#include "platform/NotificationCenter.h"
#include "platform/UserDefaults.h"
#include "analysis/GenreLookupService.h"

#include "tools/common/WavWriter.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <QTimer>

#include <sys/resource.h>

#include <cmath>
#include <cstdio>

using namespace ryvo;

namespace {

// A stereo 44.1 kHz 16-bit WAV: kick-like clicks at `bpm` over a chord, so every analyser has work.
void writeTrack(const QString& path, double seconds, double bpm, double rootHz) {
    const int rate = 44100;
    std::vector<float> mono(size_t(seconds * rate));
    const double beat = 60.0 / bpm;
    for (size_t i = 0; i < mono.size(); ++i) {
        const double t = double(i) / rate;
        const double sinceBeat = std::fmod(t, beat);
        double v = 0.25 * (std::sin(2 * M_PI * rootHz * t) + std::sin(2 * M_PI * rootHz * 1.2599 * t) +
                           std::sin(2 * M_PI * rootHz * 1.4983 * t)) / 3.0;
        v += 0.6 * std::exp(-sinceBeat * 40) * std::sin(2 * M_PI * 60 * sinceBeat);
        mono[i] = float(std::clamp(v, -1.0, 1.0) * (32000.0 / 32767.0));
    }
    wav::writePlanar(path, {mono, mono}, rate);
}

double peakRSSMiB() {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return u.ru_maxrss / 1024.0;
}

// Runs the event loop until `done`, measuring the longest gap between 5 ms timer ticks.
double runMeasuringStall(const std::function<bool()>& done) {
    bench::GuiStallMeter stall;
    while (!done()) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
    return stall.worstMs();
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const int tracks = argc > 1 ? std::atoi(argv[1]) : 50;
    const double seconds = argc > 2 ? std::atof(argv[2]) : 180;
    const int quickFiles = argc > 3 ? std::atoi(argv[3]) : 200;

    QTemporaryDir home;
    qputenv("HOME", home.path().toUtf8());
    qputenv("XDG_DATA_HOME", (home.path() + "/data").toUtf8());
    qputenv("XDG_CONFIG_HOME", (home.path() + "/config").toUtf8());
    UserDefaults defaults(home.filePath("defaults.json"));
    UserDefaults::setStandard(&defaults);
    defaults.set(GenreLookupService::kBaseURLKey, QStringLiteral("http://127.0.0.1:1"));
    LogCapture quiet(true);

    QString error;
    auto store = ModelContainer::open(home.filePath("library.store"), &error);
    if (!store) {
        std::fprintf(stderr, "store: %s\n", qPrintable(error));
        return 1;
    }

    // 1. Quick import of many small files, analysis off.
    {
        QDir(home.path()).mkpath("quick");
        writeTrack(home.filePath("quick/one.wav"), 1.0, 120, 220);
        QList<QUrl> urls;
        for (int i = 0; i < quickFiles; ++i) {
            const QString p = home.filePath(QString("quick/%1.wav").arg(i, 4, 10, QChar('0')));
            QFile::copy(home.filePath("quick/one.wav"), p);
            urls.append(QUrl::fromLocalFile(p));
        }
        TrackAnalysisServices off;
        off.makeAnalyzer = [] {
            return AnalyzeTrackFn([](const QString&, const std::optional<QString>&, const CancellationToken&, QString*) {
                return std::optional<AnalysisResult>();
            });
        };
        LibraryManager manager(off);
        manager.setModelContainer(store->mainContext());
        QElapsedTimer t;
        t.start();
        manager.importFiles(urls);
        const double stall = runMeasuringStall([&] { return quiet.contains("✅ Background analysis complete: "); });
        std::printf("quick import: %d files in %.0f ms, longest GUI-thread stall %.0f ms\n", quickFiles,
                    double(t.elapsed()), stall);
    }

    // 2. Full analysis with two workers.
    QDir(home.path()).mkpath("mix");
    QList<QUrl> urls;
    for (int i = 0; i < tracks; ++i) {
        const QString p = home.filePath(QString("mix/track-%1.wav").arg(i, 3, 10, QChar('0')));
        writeTrack(p, seconds, 100 + (i * 7) % 60, 110 * std::pow(2.0, (i % 12) / 12.0));
        urls.append(QUrl::fromLocalFile(p));
    }
    const double rssBefore = peakRSSMiB();
    LibraryManager manager(makeImportAnalysisServices());
    manager.setModelContainer(store->mainContext());
    QElapsedTimer t;
    t.start();
    manager.importFiles(urls);
    const double stall = runMeasuringStall([&] { return quiet.count("✅ Background analysis complete: ") >= 2; });
    const double minutes = t.elapsed() / 60000.0;
    QString summary;
    for (const QString& line : quiet.lines())
        if (line.startsWith("✅ Background analysis complete: ") ) summary = line;
    std::printf("full analysis: %d tracks of %.0f s in %.1f s: %.1f tracks/min; %s\n", tracks, seconds,
                t.elapsed() / 1000.0, tracks / minutes, qPrintable(summary));
    std::printf("peak resident memory %.0f MiB (before the analysis %.0f MiB), most analyses at once %d, "
                "longest GUI-thread stall %.0f ms\n",
                peakRSSMiB(), rssBefore, manager.peakAnalysesInFlight(), stall);
    return 0;
}
