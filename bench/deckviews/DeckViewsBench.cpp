// Deck and mixer views benchmark. Usage: ryvo_deckviews_bench [seconds=20]
// Plays a two-track mix (a transition half-way) on the default output for `seconds`, twice: once
// without any view (the engine's own GUI-thread work) and once with the main view on screen.
// With the view it also watches the window before anything plays and after the mix stops.
// The window uses the threaded render loop, as on a desktop: the GUI thread updates the views
// and the render thread draws them (here with Mesa's software rasteriser under Xvfb, so drawing
// is far slower than on a GPU). Reported, per phase:
//  - GUI thread time per second: the CPU time the GUI thread itself used (its own clock, so time
//    spent waiting for events or for the render thread is not counted).
//  - Sync: the render thread's CPU time copying the changed views into the scene graph while the
//    GUI thread waits; part of what updating the views costs.
//  - Updating views: GUI time minus the same phase without the view, plus sync.
//  - Drawing: the render thread's CPU time (and wall time) from the end of sync to the swap.
//  - Frames drawn, their median and the longest frame (wall time from the start of sync to the
//    swap) with when it began in the phase; under Mesa's software rasteriser most of a frame is
//    spent in the swap, where the rasteriser draws what was queued.
//  - GUI stall: the longest time the GUI thread's event loop did not turn (no frame can start
//    meanwhile). The mix line is followed by when the transition began and ended.
// Idle and stopped phases should draw no frames: nothing on screen changes then.
// Runs in a temporary home; needs a display (Xvfb) for the view.
#include "engine/DJEngine.h"
#include "library/LibraryManager.h"
#include "library/ModelStore.h"
#include "platform/Log.h"
#include "ui/components/ArtworkImageProvider.h"
#include "ui/shell/TeskMainViewModel.h"

#include "bench/common/ToneTrack.h"

#include <QElapsedTimer>
#include <QEventLoop>
#include <QGuiApplication>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTemporaryDir>
#include <QTimer>
#include <QtQml/QQmlExtensionPlugin>

#include <algorithm>
#include <functional>
#include <mutex>
#include <vector>
#include <cmath>
#include <cstdio>
#include <ctime>

Q_IMPORT_QML_PLUGIN(RyvoPlugin)

using namespace ryvo;

namespace {

// CPU time used so far by the calling thread.
qint64 threadCpuNs() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return qint64(t.tv_sec) * 1000000000 + t.tv_nsec;
}

void wait(int ms) {
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
}

struct Phase {
    double seconds = 0;
    double cpuMs = 0, syncCpuMs = 0, drawCpuMs = 0, drawWallMs = 0;
    std::vector<double> frames;   // ms each
    std::vector<double> frameStarts;   // s into the phase, one per frame
    double longestStallMs = 0;         // longest time the GUI thread did not run its event loop
    double longestStallAt = 0;         // when it began, s into the phase
    double cpuPerSecond() const { return cpuMs / seconds; }
    double syncCpuPerSecond() const { return syncCpuMs / seconds; }
    double drawCpuPerSecond() const { return drawCpuMs / seconds; }
    double drawWallPerSecond() const { return drawWallMs / seconds; }
    double framesPerSecond() const { return double(frames.size()) / seconds; }
    double medianFrame() const {
        if (frames.empty()) return 0;
        std::vector<double> f = frames;
        std::nth_element(f.begin(), f.begin() + long(f.size() / 2), f.end());
        return f[f.size() / 2];
    }
    double longestFrame() const { return frames.empty() ? 0 : *std::max_element(frames.begin(), frames.end()); }
    double longestFrameAt() const {
        if (frames.empty()) return 0;
        return frameStarts[size_t(std::max_element(frames.begin(), frames.end()) - frames.begin())];
    }
};

// Frame, sync and drawing times of one window; the slots run on its render thread.
class FrameMeter {
public:
    explicit FrameMeter(QQuickWindow* window) {
        m_phase.start();
        if (!window) return;
        m_c << QObject::connect(window, &QQuickWindow::beforeSynchronizing, window, [this] {
            m_frame.start();
            m_cpu = threadCpuNs();
        }, Qt::DirectConnection);
        m_c << QObject::connect(window, &QQuickWindow::afterSynchronizing, window, [this] {
            const qint64 now = threadCpuNs();
            std::lock_guard lock(m_mutex);
            m_syncCpuNs += now - m_cpu;
            m_cpu = now;
            m_draw.start();
        }, Qt::DirectConnection);
        m_c << QObject::connect(window, &QQuickWindow::frameSwapped, window, [this] {
            const qint64 now = threadCpuNs();
            std::lock_guard lock(m_mutex);
            if (!m_frame.isValid() || !m_draw.isValid()) return;
            m_drawCpuNs += now - m_cpu;
            m_drawNs += m_draw.nsecsElapsed();
            m_frames.push_back(double(m_frame.nsecsElapsed()) / 1e6);
            m_frameStarts.push_back(double(m_phase.nsecsElapsed() - m_frame.nsecsElapsed()) / 1e9);
            m_draw.invalidate();
            m_frame.invalidate();
        }, Qt::DirectConnection);
    }
    ~FrameMeter() {
        for (const auto& c : m_c) QObject::disconnect(c);
    }
    void read(Phase& p) {
        std::lock_guard lock(m_mutex);
        p.syncCpuMs = double(m_syncCpuNs) / 1e6;
        p.drawCpuMs = double(m_drawCpuNs) / 1e6;
        p.drawWallMs = double(m_drawNs) / 1e6;
        p.frames = m_frames;
        p.frameStarts = m_frameStarts;
    }

private:
    QList<QMetaObject::Connection> m_c;
    std::mutex m_mutex;
    QElapsedTimer m_phase, m_frame, m_draw;
    qint64 m_cpu = 0, m_syncCpuNs = 0, m_drawNs = 0, m_drawCpuNs = 0;
    std::vector<double> m_frames, m_frameStarts;
};

// The longest gap between two turns of the GUI thread's event loop: while it lasts no frame can
// start, whatever the render thread does.
class StallMeter {
public:
    StallMeter() {
        m_timer.setInterval(5);
        m_phase.start();
        QObject::connect(&m_timer, &QTimer::timeout, [this] {
            if (m_last.isValid() && m_last.nsecsElapsed() > m_longestNs) {
                m_longestNs = m_last.nsecsElapsed();
                m_longestEndNs = m_phase.nsecsElapsed();
            }
            m_last.start();
        });
        m_timer.start();
    }
    double longestMs() const { return double(m_longestNs) / 1e6; }
    // When the longest began, in seconds into the phase.
    double longestAt() const { return double(m_longestEndNs - m_longestNs) / 1e9; }

private:
    QTimer m_timer;
    QElapsedTimer m_last, m_phase;
    qint64 m_longestNs = 0, m_longestEndNs = 0;
};

Phase measure(QQuickWindow* window, double seconds, const std::function<void()>& halfway = {}) {
    FrameMeter frames(window);
    StallMeter stalls;
    const qint64 cpuStart = threadCpuNs();
    QElapsedTimer run;
    run.start();
    if (halfway) {
        wait(int(seconds * 500));
        halfway();
        wait(int(seconds * 500));
    } else {
        wait(int(seconds * 1000));
    }
    Phase p;
    p.seconds = double(run.elapsed()) / 1000.0;
    p.cpuMs = double(threadCpuNs() - cpuStart) / 1e6;
    frames.read(p);
    p.longestStallMs = stalls.longestMs();
    p.longestStallAt = stalls.longestAt();
    return p;
}

struct Result {
    Phase idle, mix, stopped;
    QStringList mixEvents;   // what changed during the mix, at s into it
};

Result playMix(const QString& folder, double seconds, bool withView) {
    QString error;
    auto container = ModelContainer::open(folder + (withView ? QStringLiteral("/store1") : QStringLiteral("/store2")), &error);
    DJEngine engine;
    TeskMainViewModel view(engine, *container, [] { return std::make_unique<LibraryManager>(TrackAnalysisServices{}); });
    QQmlEngine qml;
    qml.addImageProvider(QStringLiteral("artwork"), new ArtworkImageProvider([&](const QString& id) { return view.artworkOf(id); }));
    std::unique_ptr<QObject> root;
    std::unique_ptr<QQuickWindow> window;
    Result r;
    if (withView) {
        QQmlComponent component(&qml, QUrl(QStringLiteral("qrc:/Ryvo/TeskMainView.qml")));
        root.reset(component.createWithInitialProperties({{"model", QVariant::fromValue(&view)}}));
        if (!root) {
            std::fprintf(stderr, "%s\n", qPrintable(component.errorString()));
            std::exit(1);
        }
        window = std::make_unique<QQuickWindow>();
        window->resize(1400, 900);
        auto* item = qobject_cast<QQuickItem*>(root.get());
        item->setParentItem(window->contentItem());
        item->setSize(QSizeF(1400, 900));
        window->show();
    }
    view.handleAppear();
    wait(3000);   // the first frames compile shaders
    r.idle = measure(window.get(), 3.0);

    const TrackPtr a = bench::writeToneTrack(folder, withView ? QStringLiteral("A1") : QStringLiteral("A2"), 440, seconds + 30);
    const TrackPtr b = bench::writeToneTrack(folder, withView ? QStringLiteral("B1") : QStringLiteral("B2"), 660, seconds + 30);
    engine.setMixingIntensity(MixingIntensity::intelligentCrossfade);
    bool loaded = false;
    engine.loadSelectedTrack(a, [&] { loaded = true; });
    while (!loaded) wait(10);
    engine.loadTrack(b, 2, true);
    wait(300);
    engine.setUpcomingTracks({b});
    engine.play();
    wait(300);
    QElapsedTimer mixClock;
    mixClock.start();
    auto note = [&](const char* what) { r.mixEvents << QStringLiteral("%1 at %2 s").arg(QLatin1String(what)).arg(double(mixClock.elapsed()) / 1000.0, 0, 'f', 1); };
    const auto transitions = QObject::connect(&engine, &DJEngine::isTransitioningChanged, [&] {
        note(engine.isTransitioning() ? "transition starts" : "transition ends");
    });
    const auto tracks = QObject::connect(&engine, &DJEngine::currentTrackChanged, [&] { note("track changes"); });
    r.mix = measure(window.get(), seconds, [&] { engine.triggerTransition(); });
    QObject::disconnect(transitions);
    QObject::disconnect(tracks);

    engine.stop();
    wait(1000);   // the watermark calms down in 0.5 s
    r.stopped = measure(window.get(), 3.0);
    root.reset();
    window.reset();
    wait(200);
    return r;
}

} // namespace

int main(int argc, char** argv) {
    qputenv("QSG_RENDER_LOOP", "threaded");
    QGuiApplication app(argc, argv);
    const double seconds = argc > 1 ? std::max(4.0, std::atof(argv[1])) : 20.0;
    QTemporaryDir home;
    qputenv("HOME", home.path().toUtf8());
    qputenv("XDG_DATA_HOME", (home.path() + QStringLiteral("/data")).toUtf8());
    qputenv("XDG_CONFIG_HOME", (home.path() + QStringLiteral("/config")).toUtf8());
    LogCapture quiet;   // the engine's log lines stay off the report

    playMix(home.path(), 4, false);   // warm-up: first decodes, first output start
    const Result without = playMix(home.path(), seconds, false);
    const Result with = playMix(home.path(), seconds, true);
    std::printf("mix of %.0f s with a transition, default output, window 1400x900, threaded render loop\n", seconds);
    std::printf("CPU ms per second: GUI thread, sync, updating views = GUI - GUI without views + sync; drawing CPU (wall)\n");
    auto line = [](const char* name, const Phase& v, const Phase& base) {
        const double update = v.cpuPerSecond() - base.cpuPerSecond() + v.syncCpuPerSecond();
        std::printf("%-8s GUI %5.1f (without views %5.1f)  sync %4.1f  updating views %5.1f  drawing %6.1f (%6.1f)  "
                    "frames %5.1f/s  median %5.1f ms  longest %5.1f ms (at %4.1f s)  GUI stall %5.1f ms\n",
                    name, v.cpuPerSecond(), base.cpuPerSecond(), v.syncCpuPerSecond(), update, v.drawCpuPerSecond(),
                    v.drawWallPerSecond(), v.framesPerSecond(), v.medianFrame(), v.longestFrame(), v.longestFrameAt(),
                    v.longestStallMs);
    };
    std::printf("(a negative update figure means the GUI thread waited on a slow render thread and its coalesced work shrank)\n");
    line("idle", with.idle, without.idle);
    line("mix", with.mix, without.mix);
    std::printf("         (%s)\n", qPrintable(with.mixEvents.join(QStringLiteral(", "))));
    line("stopped", with.stopped, without.stopped);
    std::printf("the engine alone (no view): GUI stall during the mix %.1f ms (at %.1f s), %.1f ms of GUI processor per second\n",
                without.mix.longestStallMs, without.mix.longestStallAt, without.mix.cpuPerSecond());
    return 0;
}
