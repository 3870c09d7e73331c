// Up Next generation benchmark. Usage: ryvo_selection_bench [tracks=10000] [runs=20]
// Builds a library of `tracks` records (tempi 70–180 BPM, every Camelot key, eight genres), plays
// its first track on an engine with the offline output, and generates the queue `runs` times.
// Reports, as median and worst: the GUI-thread snapshot (generateQueue's own call), the build on
// the worker alone (buildQueue over the same records), the time from the call to the published
// queue, and the longest gap between 5 ms GUI-thread timer ticks over all runs; first with the
// library given as tracks (setAllTracks), then as the window gives it: a snapshot of records
// read off the GUI thread, with a look-up from a picked id to its track (setLibrary). Last, Play
// Next's rebuild of the queue after a chosen track: the GUI thread's part (the call) and the time
// to the published queue, with the worker's processor time.
// Runs in a temporary home; nothing is played or written outside it.
#include "engine/DJEngine.h"
#include "engine/LibrarySnapshot.h"
#include "platform/Log.h"
#include "platform/MainThread.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QTimer>

#include <algorithm>
#include <ctime>
#include <cstdio>
#include <pthread.h>

using namespace ryvo;

namespace {

struct Figures {
    std::vector<double> ms;
    void add(double v) { ms.push_back(v); }
    double median() {
        std::sort(ms.begin(), ms.end());
        return ms.empty() ? 0 : ms[ms.size() / 2];
    }
    double worst() const { return ms.empty() ? 0 : *std::max_element(ms.begin(), ms.end()); }
};

QVector<TrackPtr> makeLibrary(int count) {
    static const QStringList genres = {"House", "Techno", "Trance", "Drum and Bass", "Hip Hop", "Pop", "Dubstep", "Deep House"};
    QRandomGenerator rng(11);
    QVector<TrackPtr> lib;
    lib.reserve(count);
    for (int i = 0; i < count; ++i) {
        auto t = Track::make();
        t->setTitle(QStringLiteral("Track %1").arg(i));
        t->setArtist(QStringLiteral("Artist %1").arg(i % 400));
        t->setGenre(genres[int(rng.bounded(genres.size()))]);
        const double bpm = 70.0 + rng.bounded(110.0);
        t->setBpm(bpm);
        t->setSmartBPM(bpm);
        t->setCamelotKey(QString::number(1 + int(rng.bounded(12))) + (rng.bounded(2) ? "A" : "B"));
        t->setDuration(180 + rng.bounded(240.0));
        lib.push_back(t);
    }
    // In the store's order: the window's snapshot lists the library by tempo.
    std::stable_sort(lib.begin(), lib.end(), [](const TrackPtr& a, const TrackPtr& b) { return a->smartBPM() < b->smartBPM(); });
    return lib;
}

double threadCpuMs() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return double(t.tv_sec) * 1e3 + double(t.tv_nsec) / 1e6;
}

} // namespace

int main(int argc, char** argv) {
    QTemporaryDir home;
    qputenv("HOME", home.path().toUtf8());
    qputenv("XDG_DATA_HOME", (home.path() + "/data").toUtf8());
    qputenv("XDG_CONFIG_HOME", (home.path() + "/config").toUtf8());
    QCoreApplication app(argc, argv);
    const int tracks = argc > 1 ? std::max(10, atoi(argv[1])) : 10000;
    const int runs = argc > 2 ? std::max(1, atoi(argv[2])) : 20;

    LogCapture quiet;   // the generation's own report lines stay out of the figures
    DJEngine engine(std::make_unique<audio::OfflineOutput>(44100.0, 512));
    engine.setAutoTransitionEnabled(false);
    const QVector<TrackPtr> lib = makeLibrary(tracks);
    engine.setAllTracks(lib);
    engine.setCurrentTrack(lib[0]);

    // The worker's part alone, over the same records the engine would copy.
    // Also in the thread's own CPU time, which other work on a busy machine does not stretch.
    // Then from a new playing track each time, spread over the library's tempi, with an anchor
    // tempo as a mix has: the chain's search then covers the middle of the library too.
    // Both with a scratch of the chains' own (as a library given as tracks has) and with the one
    // a snapshot keeps for every generation over it.
    Figures build, buildCpu, spread, spreadCpu, kept, keptCpu;
    {
        selection::QueueInput in;
        for (const TrackPtr& t : lib) in.library.push_back(engine.selectionRecord(*t));
        // `runs` builds, from the first track or from spread ones.
        const auto time = [&](Figures& wall, Figures& cpu, bool spreadOut) {
            for (int i = 0; i < runs; ++i) {
                in.current = in.library[spreadOut ? (i * 7919 + 13) % in.library.size() : 0];
                if (spreadOut) in.anchor = in.current->bpm;
                QElapsedTimer timer;
                timer.start();
                const double cpu0 = threadCpuMs();
                const auto r = selection::buildQueue(in, logLine);
                wall.add(timer.nsecsElapsed() / 1e6);
                cpu.add(threadCpuMs() - cpu0);
                if (r.picks.size() != 10) std::fprintf(stderr, "unexpected queue of %d\n", int(r.picks.size()));
            }
        };
        time(build, buildCpu, false);
        time(spread, spreadCpu, true);
        in.scratch = std::make_shared<const selection::ChainScratch>(in.library);
        time(kept, keptCpu, true);
    }

    // Through the engine: snapshot on the GUI thread, build on a worker, publication back.
    struct Run {
        Figures snapshot, endToEnd;
        double worstGap = 0;
    };
    const auto throughEngine = [&] {
        Run run;
        QElapsedTimer clock;
        clock.start();
        qint64 last = clock.nsecsElapsed(), worstGap = 0;
        QTimer tick;
        QObject::connect(&tick, &QTimer::timeout, [&] {
            const qint64 now = clock.nsecsElapsed();
            worstGap = std::max(worstGap, now - last);
            last = now;
        });
        tick.start(5);
        for (int i = 0; i < runs + 1; ++i) {
            bool published = false;
            QElapsedTimer timer;
            timer.start();
            engine.generateQueue([&] { published = true; });
            const double call = timer.nsecsElapsed() / 1e6;
            while (!published) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 5);
            if (i == 0) {   // warm-up: profiles and caches settle
                last = clock.nsecsElapsed();
                worstGap = 0;
                continue;
            }
            run.snapshot.add(call);
            run.endToEnd.add(timer.nsecsElapsed() / 1e6);
            // Let the ticker run between generations so a stall inside one shows as a gap.
            QElapsedTimer pause;
            pause.start();
            while (pause.elapsed() < 20) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 5);
        }
        tick.stop();
        run.worstGap = worstGap / 1e6;
        return run;
    };
    Run asTracks = throughEngine();
    {
        auto snapshot = std::make_shared<LibrarySnapshot>();
        QHash<QUuid, TrackPtr> byId;
        for (const TrackPtr& t : lib) {
            snapshot->records.push_back(engine.selectionRecord(*t));
            snapshot->detectedBpm.push_back(t->bpm());
            byId.insert(t->id(), t);
        }
        engine.setLibrary(snapshot, [byId](const QUuid& id) { return byId.value(id); });
    }
    Run asSnapshot = throughEngine();
    backgroundPool().waitForDone();
    // Play Next's rebuild: the chain after a chosen track, from a new track each time. The call's
    // wall and GUI-thread CPU time, the time to the published queue, and the worker's CPU time
    // (its thread's clock read as the build starts and once the queue is published).
    Figures playNext, playNextCpu, playNextPublished, playNextWorker;
    clockid_t workerClock{};
    double workerStart = 0;
    const auto cpuOf = [](clockid_t id) {
        timespec t{};
        clock_gettime(id, &t);
        return double(t.tv_sec) * 1e3 + double(t.tv_nsec) / 1e6;
    };
    engine.selection().beforeQueueBuild = [&](quint64) {
        pthread_getcpuclockid(pthread_self(), &workerClock);
        workerStart = cpuOf(workerClock);
    };
    for (int i = 0; i < runs + 1; ++i) {
        const TrackPtr& basedOn = lib[(i * 7919 + 13) % lib.size()];
        bool published = false;
        double worker = 0;
        QElapsedTimer timer;
        timer.start();
        const double cpu0 = threadCpuMs();
        engine.regenerateQueue(basedOn, [&] {
            published = true;
            worker = cpuOf(workerClock) - workerStart;
        });
        const double call = timer.nsecsElapsed() / 1e6, callCpu = threadCpuMs() - cpu0;
        while (!published) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 5);
        if (i == 0) continue;
        playNext.add(call);
        playNextCpu.add(callCpu);
        playNextPublished.add(timer.nsecsElapsed() / 1e6);
        playNextWorker.add(worker);
    }
    engine.selection().beforeQueueBuild = nullptr;

    std::printf("Up Next generation over %d tracks, %d runs (median / worst, ms)\n", tracks, runs);
    std::printf("  build on the worker        %8.2f / %8.2f  (its CPU time %.2f / %.2f)\n", build.median(), build.worst(),
                buildCpu.median(), buildCpu.worst());
    std::printf("  build from spread tracks   %8.2f / %8.2f  (its CPU time %.2f / %.2f)\n", spread.median(), spread.worst(),
                spreadCpu.median(), spreadCpu.worst());
    std::printf("    with the kept scratch    %8.2f / %8.2f  (its CPU time %.2f / %.2f)\n", kept.median(), kept.worst(),
                keptCpu.median(), keptCpu.worst());
    for (const auto& [name, run] : {std::pair<const char*, Run*>{"as tracks", &asTracks}, {"as a snapshot (the window's way)", &asSnapshot}}) {
        std::printf("  the library %s:\n", name);
        std::printf("    GUI-thread snapshot      %8.2f / %8.2f\n", run->snapshot.median(), run->snapshot.worst());
        std::printf("    call to published queue  %8.2f / %8.2f\n", run->endToEnd.median(), run->endToEnd.worst());
        std::printf("    longest GUI-thread gap between 5 ms ticks: %.2f ms\n", run->worstGap);
    }
    std::printf("  Play Next's rebuild (snapshot): GUI-thread call %.2f / %.2f (CPU %.2f / %.2f), published after %.2f / %.2f, "
                "worker CPU %.2f / %.2f\n",
                playNext.median(), playNext.worst(), playNextCpu.median(), playNextCpu.worst(), playNextPublished.median(),
                playNextPublished.worst(), playNextWorker.median(), playNextWorker.worst());
    std::printf("  queue: %d tracks\n", int(engine.upcomingTracks().size()));
    return 0;
}
