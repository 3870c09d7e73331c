// Deck and mixer views benchmark. Usage: ryvo_deckviews_bench [seconds=20]
// Plays a two-track mix (a transition half-way) on the default output for `seconds`, twice: once
// with the main view on screen and once without any view, and reports for each the GUI thread's
// busy time per second (time not spent waiting for events) and, with the view, the frames drawn,
// the mean and the longest frame (synchronisation and rendering, both on the GUI thread with the
// basic render loop). The difference of the busy times is what the views cost: meters,
// positions, the now-playing card, the queue and the watermark's animation.
// Runs in a temporary home; needs a display (Xvfb) for the view.
#include "engine/DJEngine.h"
#include "library/LibraryManager.h"
#include "library/ModelStore.h"
#include "platform/Log.h"
#include "ui/deck/ArtworkImageProvider.h"
#include "ui/main_window/TeskMainViewModel.h"

#include "tools/common/WavWriter.h"

#include <QAbstractEventDispatcher>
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
#include <cmath>
#include <cstdio>

Q_IMPORT_QML_PLUGIN(RyvoPlugin)

using namespace ryvo;

namespace {

// GUI-thread busy time: from each wake-up of the event loop to its next wait.
class BusyMeter {
public:
    BusyMeter() {
        auto* d = QAbstractEventDispatcher::instance();
        m_awake = QObject::connect(d, &QAbstractEventDispatcher::awake, [this] {
            if (!m_running) m_since.start(), m_running = true;
        });
        m_block = QObject::connect(d, &QAbstractEventDispatcher::aboutToBlock, [this] {
            if (m_running) m_busyNs += m_since.nsecsElapsed(), m_running = false;
        });
    }
    ~BusyMeter() {
        QObject::disconnect(m_awake);
        QObject::disconnect(m_block);
    }
    double busyMs() const { return double(m_busyNs) / 1e6; }

private:
    QMetaObject::Connection m_awake, m_block;
    QElapsedTimer m_since;
    bool m_running = false;
    qint64 m_busyNs = 0;
};

TrackPtr writeTrack(const QString& folder, const QString& title, double hz, double seconds) {
    const int rate = 44100;
    std::vector<float> mono(size_t(seconds * rate));
    for (size_t i = 0; i < mono.size(); ++i) mono[i] = float(0.4 * std::sin(2 * M_PI * hz * double(i) / rate));
    const QString path = folder + QLatin1Char('/') + title + QStringLiteral(".wav");
    wav::writePlanar(path, {mono, mono}, rate);
    auto t = Track::make();
    t->setTitle(title);
    t->setArtist(QStringLiteral("Bench"));
    t->setGenre(QStringLiteral("House"));
    t->setSmartBPM(124);
    t->setCamelotKey(QStringLiteral("8A"));
    t->setDuration(seconds);
    t->setCueOut(seconds);
    t->setBookmarkData(QUrl::fromLocalFile(path).toEncoded());
    return t;
}

void wait(int ms) {
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
}

struct Result {
    double busyPerSecond = 0;
    int frames = 0;
    double meanFrameMs = 0, longestFrameMs = 0;
};

Result playMix(const QString& folder, double seconds, bool withView) {
    QString error;
    auto container = ModelContainer::open(folder + QStringLiteral("/store"), &error);
    DJEngine engine;
    TeskMainViewModel view(engine, *container, [] { return std::make_unique<LibraryManager>(TrackAnalysisServices{}); });
    QQmlEngine qml;
    qml.addImageProvider(QStringLiteral("artwork"), new ArtworkImageProvider([&](const QString& id) { return view.artworkOf(id); }));
    std::unique_ptr<QObject> root;
    std::unique_ptr<QQuickWindow> window;
    Result r;
    QElapsedTimer frameClock;
    double frameSum = 0;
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
        QObject::connect(window.get(), &QQuickWindow::beforeSynchronizing, window.get(), [&] { frameClock.start(); }, Qt::DirectConnection);
        QObject::connect(window.get(), &QQuickWindow::frameSwapped, window.get(), [&] {
            if (!frameClock.isValid()) return;
            const double ms = double(frameClock.nsecsElapsed()) / 1e6;
            frameSum += ms;
            r.longestFrameMs = std::max(r.longestFrameMs, ms);
            ++r.frames;
            frameClock.invalidate();
        }, Qt::DirectConnection);
        window->show();
    }
    wait(500);

    const TrackPtr a = writeTrack(folder, withView ? QStringLiteral("A1") : QStringLiteral("A2"), 440, seconds + 30);
    const TrackPtr b = writeTrack(folder, withView ? QStringLiteral("B1") : QStringLiteral("B2"), 660, seconds + 30);
    engine.setMixingIntensity(MixingIntensity::intelligentCrossfade);
    bool loaded = false;
    engine.loadSelectedTrack(a, [&] { loaded = true; });
    while (!loaded) wait(10);
    engine.loadTrack(b, 2, true);
    wait(300);
    engine.setUpcomingTracks({b});
    engine.play();
    wait(300);

    r.frames = 0;
    r.longestFrameMs = 0;
    frameSum = 0;
    BusyMeter busy;
    QElapsedTimer run;
    run.start();
    wait(int(seconds * 500));
    engine.triggerTransition();
    wait(int(seconds * 500));
    r.busyPerSecond = busy.busyMs() / (double(run.elapsed()) / 1000.0);
    r.meanFrameMs = r.frames ? frameSum / r.frames : 0;
    engine.stop();
    root.reset();
    window.reset();
    wait(200);
    return r;
}

} // namespace

int main(int argc, char** argv) {
    qputenv("QSG_RENDER_LOOP", "basic");
    QGuiApplication app(argc, argv);
    const double seconds = argc > 1 ? std::max(4.0, std::atof(argv[1])) : 20.0;
    QTemporaryDir home;
    qputenv("HOME", home.path().toUtf8());
    qputenv("XDG_DATA_HOME", (home.path() + QStringLiteral("/data")).toUtf8());
    qputenv("XDG_CONFIG_HOME", (home.path() + QStringLiteral("/config")).toUtf8());
    LogCapture quiet;   // the engine's log lines stay off the report

    const Result without = playMix(home.path(), seconds, false);
    const Result with = playMix(home.path(), seconds, true);
    std::printf("mix of %.0f s with a transition, default output\n", seconds);
    std::printf("GUI thread busy without views: %.1f ms/s\n", without.busyPerSecond);
    std::printf("GUI thread busy with views:    %.1f ms/s (views: %.1f ms/s)\n", with.busyPerSecond,
                with.busyPerSecond - without.busyPerSecond);
    std::printf("frames: %d (%.1f/s), mean %.2f ms, longest %.2f ms\n", with.frames, with.frames / seconds,
                with.meanFrameMs, with.longestFrameMs);
    return 0;
}
