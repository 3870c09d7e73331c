// Main window benchmark. Usage: ryvo_mainwindow_bench [tracks=10000] [importFiles=500] [upNextRuns=8]
//                                                     [playlists=0] [tracksPerPlaylist=0]
//  1. fills a store with `tracks` analysed tracks (beat grids, energy curves and vocal timelines
//     included; `playlists` playlists of `tracksPerPlaylist` tracks each, as a DJ's crates; in a child process, so its memory is not counted), then starts the application
//     objects and the QML window as the program does and reports the time to the first frame
//     that shows the main view with the library listed (from the start, and from the end of the
//     splash), and the peak resident memory;
//  2. searches the library for a word (the sidebar's search as typed in the window, to the next
//     frame drawn), and generates Up Next over the library `upNextRuns` times, each from
//     another playing track and until the frame that shows it: times, the longest GUI-thread
//     stall with the phases of that frame, the worker's processor time per generation, and the
//     peak memory; then the panel's "Play Next" on an entry, and "Play Next" of library tracks
//     outside the queue (the queue is rebuilt after each): the longest GUI-thread stall;
//  3. changes one track's genre through the window, and adds one track through a worker's context
//     as an import does: the longest GUI-thread stall until the window has taken each change in
//     (library read, Up Next, the reports to the voice backend); times the watches' status document;
//  4. imports `importFiles` two-second generated files through the window's own import (with the
//     real analysis) and reports the longest gap between GUI-thread timer ticks meanwhile.
// RYVO_BENCH_HEAP="TRIM:TOPPAD" (bytes) replaces the heap settings the application object makes,
// as in the library browser benchmark.
// Runs in a temporary home; the genre lookup points at a closed local port, and the engine plays
// to a silent output. With RYVO_BENCH_VOICE=1 a stand-in voice backend on 127.0.0.1 (threads of its
// own, bodies thrown away) lets the bridge connect, so the playlist reports are built and sent.
// Diagnostics: RYVO_BENCH_EVENTS=1 lists each generation's GUI-thread events over 1 ms, and the
// import's of 3 ms of processor time or more with their start on CLOCK_MONOTONIC; RYVO_PERF_CTL, see perfControl below (with
// RYVO_PERF_PLAY_NEXT=1 the profile covers the panel's Play Next instead of the generations, with
// RYVO_PERF_STEP=playlist the remote "play playlist" commands, with RYVO_PERF_STEP=search the sidebar's searches, with RYVO_PERF_STEP=open the opening of All Tracks
// (RYVO_BENCH_OPEN_ALL_TRACKS), with RYVO_PERF_STEP=import the import). With
// RYVO_BENCH_EVENTS the scene graph's and the QML collector's reports (QT_LOGGING_RULES=
// "qt.scenegraph...;qt.qml.gc.*=true") go to stderr stamped on CLOCK_MONOTONIC, and the import's
// span is printed on the same clock.
// RYVO_BENCH_OPEN_ALL_TRACKS=1 opens the sidebar's "All Tracks" before the import (the tap and its
// frame are timed), and after it renames twelve of the tracks the group shows through a worker.
// RYVO_BENCH_SCENE=1 counts the window's objects by class once the library is listed, before the
// import (and once All Tracks is open) and after it, each time followed by a collection (whose
// report tells what it marked, and the script heap the import left).
#include "bench/common/GeneratedLibrary.h"
#include "bench/common/GuiStall.h"
#include "analysis/GenreLookupService.h"
#include "app/RyvoApp.h"
#include "engine/DJEngine.h"
#include "library/ModelStore.h"
#include "platform/Log.h"
#include "platform/NotificationCenter.h"
#include "platform/Paths.h"
#include "platform/UserDefaults.h"
#include "remote/RyvoWatchServer.h"
#include "ui/deck/UpNextQueueModel.h"
#include "ui/library/LibrarySidebarController.h"

#include "tools/common/WavWriter.h"

#include <QDir>
#include <QFile>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QQmlApplicationEngine>
#include <QQmlContext>
#include <QQuickItem>
#include <QQuickWindow>
#include <QSet>
#include <QThread>
#include <QTemporaryDir>
#include <QtQml/QQmlExtensionPlugin>

#include <arpa/inet.h>
#include <fcntl.h>
#include <malloc.h>
#include <netinet/in.h>
#include <pthread.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <map>
#include <thread>
#include <utility>

Q_IMPORT_QML_PLUGIN(RyvoPlugin)

using namespace ryvo;

namespace {

double processCpuMs() {
    timespec ts{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return double(ts.tv_sec) * 1e3 + double(ts.tv_nsec) / 1e6;
}

double threadCpuMs() {
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return double(ts.tv_sec) * 1e3 + double(ts.tv_nsec) / 1e6;
}

// Now on CLOCK_MONOTONIC, in seconds (as `perf record -k CLOCK_MONOTONIC` stamps samples).
double monotonicS() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return double(ts.tv_sec) + double(ts.tv_nsec) / 1e9;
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

// With RYVO_PERF_CTL naming the control fifo of `perf record --control=fifo:...`, a profile
// taken with -D -1 covers one step only: the Up Next generations unless another is named.
void perfControl(const char* command) {
    static FILE* fifo = qEnvironmentVariableIsSet("RYVO_PERF_CTL") ? std::fopen(qgetenv("RYVO_PERF_CTL").constData(), "w") : nullptr;
    if (!fifo || !*command) return;
    std::fprintf(fifo, "%s\n", command);
    std::fflush(fifo);
}

// Whether the profile covers this step ("generations", "playnext", "playlist", "search", "open" (All Tracks
// opened) or "import").
bool profiled(const char* step) {
    QByteArray chosen = qgetenv("RYVO_PERF_STEP");
    if (chosen.isEmpty()) chosen = qEnvironmentVariableIsSet("RYVO_PERF_PLAY_NEXT") ? "playnext" : "generations";
    return chosen == step;
}

// Times every event the GUI thread delivers from its loop, so that a stall can be named: the
// longest deliveries since the last reset, with the receiver's class and the event's type.
class TimedApplication : public QGuiApplication {
public:
    // When the delivery now running began, on `clock` (a frame's polish begins with it).
    static inline QElapsedTimer clock;
    static inline qint64 deliveryStart = 0;
    using QGuiApplication::QGuiApplication;
    struct Slow {
        double ms;
        QByteArray what;
        double cpuMs = 0;   // the GUI thread's processor time in it (less moved by other load)
        QByteArray receiver;
        double startS = 0;  // when it began, on CLOCK_MONOTONIC (as `perf record -k CLOCK_MONOTONIC` stamps samples)
    };
    bool notify(QObject* receiver, QEvent* event) override {
        // Other threads deliver their own objects' events through here too: only the GUI
        // thread's are timed (and the list is the GUI thread's alone).
        if (!m_on || m_depth > 0 || QThread::currentThread() != thread()) return QGuiApplication::notify(receiver, event);
        ++m_depth;
        QElapsedTimer t;
        t.start();
        const double cpuStart = threadCpuMs();
        timespec began{};
        clock_gettime(CLOCK_MONOTONIC, &began);
        if (clock.isValid()) deliveryStart = clock.nsecsElapsed();
        const int type = int(event->type());
        const QByteArray cls = receiver->metaObject()->className();
        const bool r = QGuiApplication::notify(receiver, event);
        --m_depth;
        const double ms = double(t.nsecsElapsed()) / 1e6;
        if (ms >= 1.0)
            m_slow.push_back({ms, cls + " event " + QByteArray::number(type), threadCpuMs() - cpuStart, cls,
                              double(began.tv_sec) + double(began.tv_nsec) / 1e9});
        return r;
    }
    void start() {
        m_on = true;
        m_slow.clear();
    }
    std::vector<Slow> takeSlow() {
        std::sort(m_slow.begin(), m_slow.end(), [](const Slow& a, const Slow& b) { return a.ms > b.ms; });
        return std::exchange(m_slow, {});
    }

private:
    bool m_on = false;
    int m_depth = 0;
    std::vector<Slow> m_slow;
};

// The most processor time one of these deliveries took on the GUI thread.
double longestCpuMs(const std::vector<TimedApplication::Slow>& slow) {
    double most = 0;
    for (const auto& e : slow) most = std::max(most, e.cpuMs);
    return most;
}

// A voice backend that answers every request with 200 and an instance id, on threads of its own
// (one per connection), and throws the bodies away: the GUI thread's figures stay the program's.
class SilentBackend {
public:
    SilentBackend() {
        m_fd = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof a;
        if (m_fd < 0 || ::bind(m_fd, reinterpret_cast<sockaddr*>(&a), len) != 0 || ::listen(m_fd, 8) != 0 ||
            ::getsockname(m_fd, reinterpret_cast<sockaddr*>(&a), &len) != 0)
            return;
        m_port = ntohs(a.sin_port);
        std::thread([fd = m_fd] {
            for (int c; (c = ::accept(fd, nullptr, nullptr)) >= 0;) std::thread(serve, c).detach();
        }).detach();
    }
    int port() const { return m_port; }

private:
    static void serve(int c) {
        std::string in;
        char buf[65536];
        for (;;) {
            const size_t headerEnd = in.find("\r\n\r\n");
            if (headerEnd != std::string::npos) {
                size_t length = 0;
                const size_t at = in.find("ontent-Length:");
                if (at != std::string::npos && at < headerEnd) length = std::strtoul(in.c_str() + at + 14, nullptr, 10);
                if (in.size() >= headerEnd + 4 + length) {
                    in.erase(0, headerEnd + 4 + length);
                    static const std::string reply =
                        "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: 27\r\n\r\n{\"instance_id\": \"bench\"}";
                    if (::write(c, reply.data(), reply.size()) < 0) break;
                    continue;
                }
            }
            const ssize_t n = ::read(c, buf, sizeof buf);
            if (n <= 0) break;
            in.append(buf, size_t(n));
        }
        ::close(c);
    }
    int m_fd = -1;
    int m_port = 0;
};

} // namespace

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QTemporaryDir home;
    qputenv("HOME", home.path().toUtf8());
    qputenv("XDG_DATA_HOME", (home.path() + "/data").toUtf8());
    qputenv("XDG_CONFIG_HOME", (home.path() + "/config").toUtf8());
    const int tracks = argc > 1 ? std::atoi(argv[1]) : 10000;
    const int importFiles = argc > 2 ? std::atoi(argv[2]) : 500;
    const int upNextRuns = argc > 3 ? std::atoi(argv[3]) : 8;
    const int playlists = argc > 4 ? std::atoi(argv[4]) : 0;
    const int perPlaylist = argc > 5 ? std::atoi(argv[5]) : 0;
    // The store exists before the program starts, as a user's library would; it is made by a
    // child process so that the figures below are the program's own.
    if (const pid_t child = fork(); child == 0) {
        QCoreApplication maker(argc, argv);
        QCoreApplication::setOrganizationDomain(QStringLiteral("ryvo.app"));
        LogCapture quiet;
        paths::ensureFolder(paths::storeFolder());
        bench::fillStore(paths::storeFile(), {tracks, 0, playlists, perPlaylist});
        std::fflush(nullptr);
        _exit(0);
    } else {
        int status = 0;
        waitpid(child, &status, 0);
    }
    TimedApplication app(argc, argv);
    QGuiApplication::setOrganizationDomain(QStringLiteral("ryvo.app"));
    // RYVO_BENCH_STORE=FILE starts from a copy of that store instead (`tracks` then only says how
    // many it holds), opened and closed once first as the run before this one would have left it
    // (RYVO_BENCH_UNCLEAN=1: as a run that crashed left it); RYVO_BENCH_COLD=1 drops the store's
    // pages from the page cache first, as after a reboot (the kernel drops clean pages of a file on
    // request; no privilege needed).
    if (const QString given = qEnvironmentVariable("RYVO_BENCH_STORE"); !given.isEmpty()) {
        QFile::remove(paths::storeFile());
        if (!QFile::copy(given, paths::storeFile())) return 1;
        if (const pid_t child = fork(); child == 0) {
            QString error;
            { auto c = ModelContainer::open(paths::storeFile(), &error); }
            if (qEnvironmentVariableIsSet("RYVO_BENCH_UNCLEAN")) QFile::remove(paths::storeFile() + QStringLiteral("-closed"));
            std::fflush(nullptr);
            _exit(0);
        } else {
            int status = 0;
            waitpid(child, &status, 0);
        }
    }
    if (qEnvironmentVariableIsSet("RYVO_BENCH_COLD")) {
        for (const QString& f : QStringList{paths::storeFile(), paths::storeFile() + QStringLiteral("-wal")}) {
            const int fd = ::open(f.toLocal8Bit().constData(), O_RDONLY);
            if (fd < 0) continue;
            ::fdatasync(fd);
            ::posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED);
            ::close(fd);
        }
    }
    UserDefaults::standard().set(GenreLookupService::kBaseURLKey, QStringLiteral("http://127.0.0.1:1"));
    std::unique_ptr<SilentBackend> voice;
    if (qEnvironmentVariableIsSet("RYVO_BENCH_VOICE")) {
        voice = std::make_unique<SilentBackend>();
        UserDefaults::standard().set(QStringLiteral("wemboURL"), QStringLiteral("http://127.0.0.1:%1").arg(voice->port()));
    }
    LogCapture quiet;
    // With RYVO_BENCH_EVENTS, Qt's own scene graph reports (QT_LOGGING_RULES) go to stderr.
    static QtMessageHandler captured = nullptr;
    if (qEnvironmentVariableIsSet("RYVO_BENCH_EVENTS"))
        captured = qInstallMessageHandler([](QtMsgType type, const QMessageLogContext& ctx, const QString& text) {
            // Stamped so that each report can be put to a step or a delivery.
            const QByteArray category = ctx.category ? QByteArray(ctx.category) : QByteArray();
            if (category.startsWith("qt.scenegraph") || category.startsWith("qt.qml.gc"))
                std::fprintf(stderr, "%.6f %s\n", monotonicS(), qPrintable(text));
            else if (captured) captured(type, ctx, text);
        });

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
    engine.load(QUrl(QStringLiteral("qrc:/Ryvo/Main.qml")));
    auto* window = qobject_cast<QQuickWindow*>(engine.rootObjects().value(0));
    if (!window) return 1;
    qint64 splashEnd = -1, listed = -1, firstFrame = -1;
    QObject::connect(&ryvoApp, &RyvoApp::mainViewChanged, [&] { splashEnd = clock.elapsed(); });
    QObject::connect(window, &QQuickWindow::frameSwapped, [&] {
        if (firstFrame < 0) firstFrame = clock.elapsed();
        if (listed < 0 && ryvoApp.mainView() && ryvoApp.mainView()->libraryIds().size() == tracks) listed = clock.elapsed();
    });
    while (listed < 0 && clock.elapsed() < 60000) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        window->update();
    }
    std::printf("library of %d tracks listed: %lld ms after start (splash %.1f s), %lld ms after the splash ended\n", tracks,
                listed, RyvoApp::kSplashDuration, listed - splashEnd);
    std::printf("first window frame: %lld ms after start\n", firstFrame);
    std::printf("peak resident memory with the library listed: %.0f MB\n", peakMB());
    // RYVO_BENCH_STARTUP_ONLY=1 ends here, with the start-up's figures.
    if (qEnvironmentVariableIsSet("RYVO_BENCH_STARTUP_ONLY")) return 0;
    // With RYVO_BENCH_SCENE, what the window is made of at a step: its objects by class, the most
    // numerous first, and a collection that marks what the scene holds in the JavaScript heap
    // (its count is logged with QT_LOGGING_RULES="qt.qml.gc.*=true").
    const auto census = [&](const char* step) {
        if (!qEnvironmentVariableIsSet("RYVO_BENCH_SCENE")) return;
        // Both trees are walked: a view's delegates are in the item tree only.
        std::map<QByteArray, int> byClass;
        QSet<QObject*> seen;
        const QList<QObject*> roots = engine.rootObjects();
        std::vector<QObject*> open(roots.begin(), roots.end());
        open.push_back(window->contentItem());
        while (!open.empty()) {
            QObject* o = open.back();
            open.pop_back();
            if (!o || seen.contains(o)) continue;
            seen.insert(o);
            ++byClass[o->metaObject()->className()];
            for (QObject* c : o->children()) open.push_back(c);
            if (auto* item = qobject_cast<QQuickItem*>(o))
                for (QQuickItem* c : item->childItems()) open.push_back(c);
        }
        std::vector<std::pair<int, QByteArray>> ranked;
        for (const auto& [cls, n] : byClass) ranked.push_back({n, cls});
        std::sort(ranked.rbegin(), ranked.rend());
        std::printf("scene %s: %d objects below the window's root objects\n", step, int(seen.size()));
        for (size_t i = 0; i < ranked.size() && i < 40; ++i) std::printf("  %6d %s\n", ranked[i].first, ranked[i].second.constData());
        std::fflush(stdout);
        std::fprintf(stderr, "collection, %s\n", step);
        engine.collectGarbage();
    };
    census("with the library listed");

    TeskMainViewModel* view = ryvoApp.mainView();
    // The library in the window's order, and one of its tracks by place.
    const auto libraryCount = [view] { return int(view->libraryIds().size()); };
    const auto trackAt = [view](int row) { return view->context().track(view->libraryIds().at(row)); };
    {
        // Remote commands, answered on the GUI thread as they arrive: the time each holds it
        // (the loads they start come later and fail here: the generated tracks have no files).
        struct Command { const char* label; const char* name; QVariantMap info; bool playing = false; };
        const Command commands[] = {
            {"play genre \"deep house\" at 124 BPM", "WemboPlayGenre", {{"genre", "deep house"}, {"target_bpm", 124.0}}},
            {"mix into genre \"techno\"", "WemboGenreTransition", {{"genre", "techno"}}},
            {"play genre \"ambient\" (no match: every genre listed)", "WemboPlayGenre", {{"genre", "ambient"}}},
            {"play playlist \"Playlist 001\"", "WemboPlayPlaylist", {{"playlist", "Playlist 001"}}},
            {"mix into genre \"techno\" from a current track", "WemboGenreTransition", {{"genre", "techno"}}, true},
        };
        for (const Command& c : commands) {
            // A genre's search may be answered on a worker: what the GUI thread then does (and the
            // failed loads) is the longest delivery's processor time while the command takes effect.
            std::vector<double> times, after;
            TimedApplication::Slow slowest{};
            const bool profileThis = profiled("playlist") && QByteArray(c.name) == "WemboPlayPlaylist";
            perfControl(profileThis ? "enable" : "");
            for (int i = 0; i < 5; ++i) {
                // Every candidate is then scored for the mix from this track.
                if (c.playing) view->engine().setCurrentTrack(trackAt(7));
                // Each ends with its load failing or with nothing found: the next one starts then.
                const auto ended = [&] {
                    return quiet.count(QStringLiteral("🔗 Remote load of")) + quiet.count(QStringLiteral("🔗 Wembo: No tracks found"));
                };
                const int endedBefore = ended();
                app.start();
                QElapsedTimer t;
                t.start();
                NotificationCenter::defaultCenter().post(QString::fromLatin1(c.name), nullptr, c.info);
                times.push_back(double(t.nsecsElapsed()) / 1e6);
                QElapsedTimer waited;
                waited.start();
                while (ended() == endedBefore && waited.elapsed() < 10000)
                    QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 5);
                for (int k = 0; k < 20; ++k) QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
                const std::vector<TimedApplication::Slow> slow = app.takeSlow();
                after.push_back(longestCpuMs(slow));
                for (const auto& e : slow)
                    if (e.cpuMs > slowest.cpuMs) slowest = e;
                if (qEnvironmentVariableIsSet("RYVO_BENCH_EVENTS"))
                    std::fprintf(stderr, "remote command %s, round %d: longest delivery's processor time %.1f ms\n", c.name, i, after.back());
            }
            perfControl(profileThis ? "disable" : "");
            std::sort(times.begin(), times.end());
            std::sort(after.begin(), after.end());
            std::printf("remote command, %s: %.1f ms on the GUI thread (median of 5, slowest %.1f ms); then the longest "
                        "delivery's processor time %.1f ms (median, slowest %.1f ms: %s)\n",
                        c.label, times[2], times[4], after[2], after[4], slowest.cpuMs > 0 ? slowest.what.constData() : "none");
        }
        std::printf("peak resident memory after the remote commands: %.0f MB\n", peakMB());
    }
    if (auto* sidebar = window->findChild<LibrarySidebarController*>()) {
        // The window's search field: the groups narrowed, and the frame that shows them.
        // Wall time, and the process's processor time (less moved by other load on the machine).
        const auto searchToFrame = [&](const QString& text, double* callMs, double* cpuMs, double* guiMs) {
            bool drawn = false;
            const auto c = QObject::connect(window, &QQuickWindow::frameSwapped, [&] { drawn = true; });
            const double cpuStart = processCpuMs();
            const double guiStart = threadCpuMs();
            QElapsedTimer t;
            t.start();
            perfControl(profiled("search") ? "enable" : "");
            sidebar->setSearchText(text);
            *callMs = double(t.nsecsElapsed()) / 1e6;
            // The groups are narrowed on a worker: the frame that shows them comes after.
            if (sidebar->isSearching()) {
                QEventLoop wait;
                QObject::connect(sidebar, &LibrarySidebarController::searchingChanged, &wait, &QEventLoop::quit);
                QTimer::singleShot(10000, &wait, &QEventLoop::quit);
                wait.exec();
            }
            drawn = false;
            window->update();
            while (!drawn && t.elapsed() < 10000) QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
            perfControl(profiled("search") ? "disable" : "");
            QObject::disconnect(c);
            *cpuMs = processCpuMs() - cpuStart;
            *guiMs = threadCpuMs() - guiStart;
            return double(t.nsecsElapsed()) / 1e6;
        };
        for (const QString& word : {QStringLiteral("Deep"), QStringLiteral("Track 04242")}) {
            std::vector<double> calls, frames, cpus, guis, backCalls, backFrames, backCpus;
            int found = 0;
            for (int i = 0; i < 5; ++i) {
                double call = 0, cpu = 0, gui = 0;
                frames.push_back(searchToFrame(word, &call, &cpu, &gui));
                found = sidebar->groupCount() > 0 ? int(sidebar->group(0).ids.size()) : 0;
                calls.push_back(call);
                cpus.push_back(cpu);
                guis.push_back(gui);
                backFrames.push_back(searchToFrame(QString(), &call, &cpu, &gui));
                backCalls.push_back(call);
                backCpus.push_back(cpu);
            }
            // The store's query alone, which the sidebar's call includes: the rest is its own.
            std::vector<double> queries;
            for (int i = 0; i < 5; ++i) {
                QElapsedTimer t;
                t.start();
                TrackQuery q;
                q.search = word;
                const QVector<QUuid> ids = view->context().fetchTrackIds(q);
                queries.push_back(double(t.nsecsElapsed()) / 1e6);
            }
            for (auto* v : {&calls, &frames, &cpus, &guis, &backCalls, &backFrames, &backCpus, &queries}) std::sort(v->begin(), v->end());
            // The GUI thread's processor time from the keystroke to the frame is what the keystroke
            // costs on a quiet machine (the software renderer draws on that thread).
            std::printf("window search \"%s\" (sidebar, %d found): %.1f ms (the store's query %.1f ms of it), drawn after %.1f ms "
                        "(processor %.1f ms, the GUI thread's %.1f ms); cleared: %.1f ms, drawn after %.1f ms (processor %.1f ms) "
                        "(medians of 5)\n",
                        qPrintable(word), found, calls[2], queries[2], frames[2], cpus[2], guis[2], backCalls[2], backFrames[2],
                        backCpus[2]);
        }
    }
    {
        // Up Next over the whole library, as after each transition: every generation starts from
        // another playing track, so most rows of the panel are new, and runs until the frame that
        // shows the new queue is drawn. The first generation (rows, fonts and caches made for
        // the first time) is reported apart from the others; a last one repeats the same queue.
        DJEngine& dj = view->engine();
        dj.setAutoTransitionEnabled(false);
        QElapsedTimer& clock = TimedApplication::clock;
        clock.start();
        // The phases of the frames drawn on the GUI thread (the software renderer draws there).
        qint64 animated = 0, rendering = 0, rendered = 0;
        double polishMs = 0, syncMs = 0, renderMs = 0, flushMs = 0;
        bool drawn = false;
        QList<QMetaObject::Connection> phases;
        phases << QObject::connect(window, &QQuickWindow::afterAnimating, [&] { animated = clock.nsecsElapsed(); });
        phases << QObject::connect(window, &QQuickWindow::beforeRendering, window, [&] { rendering = clock.nsecsElapsed(); },
                                   Qt::DirectConnection);
        phases << QObject::connect(window, &QQuickWindow::afterRendering, window, [&] { rendered = clock.nsecsElapsed(); },
                                   Qt::DirectConnection);
        phases << QObject::connect(window, &QQuickWindow::frameSwapped, [&] {
            const qint64 now = clock.nsecsElapsed();
            polishMs = std::max(polishMs, double(animated - TimedApplication::deliveryStart) / 1e6);
            syncMs = std::max(syncMs, double(rendering - animated) / 1e6);
            renderMs = std::max(renderMs, double(rendered - rendering) / 1e6);
            flushMs = std::max(flushMs, double(now - rendered) / 1e6);
            drawn = true;
        });
        const auto pumpWhile = [](const auto& condition, int ms) {
            QElapsedTimer t;
            t.start();
            while (condition() && t.elapsed() < ms) QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        };
        struct Run {
            double call, published, stall, polish, sync, render, flush, workerCpu;
        };
        std::vector<Run> runs;
        // The processor time of the worker that builds a generation: its thread's clock read as
        // the build starts and again once the queue is published.
        std::atomic<clockid_t> workerClock{0};
        std::atomic<double> workerStart{0};
        const auto threadCpuMs = [](clockid_t id) {
            timespec ts{};
            clock_gettime(id, &ts);
            return double(ts.tv_sec) * 1e3 + double(ts.tv_nsec) / 1e6;
        };
        dj.selection().beforeQueueBuild = [&](quint64) {
            clockid_t id{};
            pthread_getcpuclockid(pthread_self(), &id);
            workerClock = id;
            workerStart = threadCpuMs(id);
        };
        const int generations = std::max(3, upNextRuns);
        for (int i = 0; i <= generations; ++i) {
            const int row = i == generations ? (generations - 1) * libraryCount() / generations : i * libraryCount() / generations;
            dj.setCurrentTrack(trackAt(std::min(row + 7, libraryCount() - 1)));
            // Let the window settle so that the stall below is this generation's own.
            pumpWhile([] { return true; }, 50);
            bool done = false;
            double workerCpu = 0;
            drawn = false;
            polishMs = syncMs = renderMs = flushMs = 0;
            bench::GuiStallMeter meter;
            app.start();
            perfControl(profiled("generations") ? "enable" : "");
            const qint64 t0 = clock.nsecsElapsed();
            dj.generateQueue([&] {
                done = true;
                workerCpu = threadCpuMs(workerClock) - workerStart;
            });
            const double call = double(clock.nsecsElapsed() - t0) / 1e6;
            while (!done) QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
            const double published = double(clock.nsecsElapsed() - t0) / 1e6;
            drawn = false;
            window->update();
            pumpWhile([&] { return !drawn; }, 5000);
            perfControl(profiled("generations") ? "disable" : "");
            runs.push_back({call, published, meter.worstMs(), polishMs, syncMs, renderMs, flushMs, workerCpu});
            if (qEnvironmentVariableIsSet("RYVO_BENCH_EVENTS")) {
                std::printf("generation %d: stall %.0f ms; events over 1 ms:", i, meter.worstMs());
                for (const auto& e : app.takeSlow()) std::printf(" %.1f %s;", e.ms, e.what.constData());
                std::printf("\n");
            }
        }
        const auto median = [&](double Run::*f, size_t from, size_t to) {
            std::vector<double> v;
            for (size_t k = from; k < to; ++k) v.push_back(runs[k].*f);
            std::sort(v.begin(), v.end());
            return std::pair(v[v.size() / 2], v.back());
        };
        const Run& first = runs.front();
        std::printf("Up Next over %d tracks, first generation: GUI-thread call %.1f ms, published after %.1f ms, longest GUI stall %.0f ms "
                    "(the frame after it: polish %.1f ms, sync %.1f, render %.1f, flush %.1f)\n",
                    dj.librarySize(), first.call, first.published, first.stall, first.polish, first.sync, first.render,
                    first.flush);
        const size_t n = runs.size() - 1;
        std::printf("Up Next, %zu new queues (median / worst): call %.1f / %.1f ms, published %.1f / %.1f ms, longest GUI stall %.0f / %.0f ms; "
                    "frame: polish %.1f / %.1f, sync %.1f / %.1f, render %.1f / %.1f, flush %.1f / %.1f ms\n",
                    n - 1, median(&Run::call, 1, n).first, median(&Run::call, 1, n).second, median(&Run::published, 1, n).first,
                    median(&Run::published, 1, n).second, median(&Run::stall, 1, n).first, median(&Run::stall, 1, n).second,
                    median(&Run::polish, 1, n).first,
                    median(&Run::polish, 1, n).second, median(&Run::sync, 1, n).first, median(&Run::sync, 1, n).second,
                    median(&Run::render, 1, n).first, median(&Run::render, 1, n).second, median(&Run::flush, 1, n).first,
                    median(&Run::flush, 1, n).second);
        std::printf("Up Next, worker processor time per generation (median / worst of %zu): %.1f / %.1f ms (first generation %.1f ms)\n",
                    n - 1, median(&Run::workerCpu, 1, n).first, median(&Run::workerCpu, 1, n).second, first.workerCpu);
        dj.selection().beforeQueueBuild = nullptr;
        const Run& same = runs.back();
        std::printf("Up Next, the same queue again: published %.1f ms, longest GUI stall %.0f ms; %d tracks queued; peak memory %.0f MB\n",
                    same.published, same.stall, int(dj.upcomingTracks().size()), peakMB());
        // The panel's "Play Next" on the fifth row: the queue is rebuilt after that track, and
        // the track is loaded onto the idle deck.
        if (UpNextQueueModel* panel = view->upNextQueue(); panel && panel->rowCount() >= 5) {
            bench::GuiStallMeter meter;
            app.start();
            QElapsedTimer t;
            t.start();
            perfControl(profiled("playnext") ? "enable" : "");
            panel->playNext(panel->data(panel->index(4), UpNextQueueModel::TrackIdRole).toString());
            perfControl(profiled("playnext") ? "disable" : "");
            const double call = double(t.nsecsElapsed()) / 1e6;
            drawn = false;
            window->update();
            pumpWhile([&] { return !drawn; }, 5000);
            pumpWhile([] { return true; }, 200);
            std::printf("Up Next \"Play Next\" on the fifth row: call %.1f ms, drawn after %.1f ms, longest GUI stall %.0f ms "
                        "(the GUI thread's processor time in it %.1f ms; longest delivery's processor time %.1f ms)\n",
                        call, double(t.nsecsElapsed()) / 1e6 - 200, meter.worstMs(), meter.worstCpuMs(),
                        longestCpuMs(app.takeSlow()));
        }
        {
            // "Play Next" of a library track that is not in the queue (the play alert's choice,
            // the remote's): the queue is rebuilt after it. From five places of the library; the
            // stall runs until the rebuilt queue has been shown and the window is quiet again.
            std::vector<double> calls, stalls, stallCpus, cpus;
            for (int i = 0; i < 6; ++i) {
                const TrackPtr track = trackAt((i * 5 + 2) * libraryCount() / 43);
                pumpWhile([] { return true; }, 50);
                bench::GuiStallMeter meter;
                app.start();
                const qint64 t0 = clock.nsecsElapsed();
                view->promoteToPlayNext(track->id().toString(QUuid::WithoutBraces));
                const double call = double(clock.nsecsElapsed() - t0) / 1e6;
                drawn = false;
                window->update();
                pumpWhile([&] { return !drawn; }, 5000);
                pumpWhile([] { return true; }, 300);
                if (i == 0) continue;   // the first loads the idle deck's player for the first time
                calls.push_back(call);
                stalls.push_back(meter.worstMs());
                stallCpus.push_back(meter.worstCpuMs());
                cpus.push_back(longestCpuMs(app.takeSlow()));
            }
            for (std::vector<double>* v : {&calls, &stalls, &stallCpus, &cpus}) std::sort(v->begin(), v->end());
            std::printf("\"Play Next\" of a library track outside the queue (median / worst of %zu): call %.1f / %.1f ms, "
                        "longest GUI stall %.0f / %.0f ms (longest delivery's processor time %.1f / %.1f ms; the GUI thread's "
                        "in the stall %.1f / %.1f ms); %d tracks queued\n",
                        calls.size(), calls[calls.size() / 2], calls.back(), stalls[stalls.size() / 2], stalls.back(),
                        cpus[cpus.size() / 2], cpus.back(), stallCpus[stallCpus.size() / 2], stallCpus.back(),
                        int(dj.upNextDisplayList().size()));
        }
        for (const auto& c : phases) QObject::disconnect(c);
        dj.setCurrentTrack(nullptr);
    }

    {
        // One change to the library, as the user makes it in the window and as an import's worker
        // saves it: the longest GUI stall until the window has taken it in and is quiet again.
        DJEngine& dj = view->engine();
        int reads = 0;
        QObject::connect(view, &TeskMainViewModel::libraryChanged, [&] { ++reads; });
        // Until the window has read the library again and sent what that asked for.
        const auto settled = [&](bench::GuiStallMeter& meter) {
            const qint64 start = meter.elapsed();
            const int readsBefore = reads;
            while (meter.elapsed() - start < 30000 &&
                   (reads == readsBefore || view->isReadingLibrary() || dj.playlistReportsPending() > 0))
                QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
            const qint64 quiet = meter.elapsed();
            while (meter.elapsed() - quiet < 300) QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
            return double(quiet - start);
        };
        {
            const int syncs = view->syncCount();
            bench::GuiStallMeter meter;
            QElapsedTimer t;
            t.start();
            view->changeGenreForTracks(QVector<TrackPtr>{trackAt(libraryCount() / 2)}, QStringLiteral("Drum & Bass"));
            const double call = double(t.nsecsElapsed()) / 1e6;
            const double after = settled(meter);
            std::printf("library change, one track's genre changed in the window: call %.1f ms, taken in after %.0f ms, longest GUI stall %.0f ms "
                        "(%d synchronisations)\n",
                        call, after, meter.worstMs(), view->syncCount() - syncs);
        }
        {
            const int syncs = view->syncCount();
            bench::GuiStallMeter meter;
            {
                auto worker = view->context().container().newBackgroundContext();
                auto t = Track::make();
                t->setTitle(QStringLiteral("Added by a worker"));
                t->setArtist(QStringLiteral("Bench"));
                t->setGenre(QStringLiteral("Techno"));
                t->setBpm(126.0);
                t->setSmartBPM(126.0);
                worker->insert(t);
                worker->save();
            }
            const double after = settled(meter);
            std::printf("library change, one track added by a worker: taken in after %.0f ms, longest GUI stall %.0f ms (%d synchronisations)\n",
                        after, meter.worstMs(), view->syncCount() - syncs);
        }
        if (RyvoWatchServer::shared().isRunning()) {
            // A watch's poll as it comes: GET /ryvo/status over loopback from a thread of its own
            // while the GUI thread runs its loop, the track playing with a full-size cover. Wall
            // time to the whole reply, and the GUI thread's longest delivery meanwhile.
            dj.setCurrentTrack(trackAt(7));
            dj.currentTrack()->setArtworkData(bench::coverJpeg(1200));
            const int port = RyvoWatchServer::shared().port();
            const auto poll = [&app, port]() -> std::pair<double, double> {
                std::atomic<bool> done{false};
                qsizetype bytes = 0;
                std::thread watch([&] {
                    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
                    sockaddr_in addr{};
                    addr.sin_family = AF_INET;
                    addr.sin_port = htons(uint16_t(port));
                    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
                    if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0) {
                        const char request[] = "GET /ryvo/status HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
                        [[maybe_unused]] auto sent = ::send(fd, request, sizeof request - 1, MSG_NOSIGNAL);
                        char buf[65536];
                        for (ssize_t n; (n = ::recv(fd, buf, sizeof buf, 0)) > 0;) bytes += n;
                    }
                    ::close(fd);
                    done = true;
                });
                app.start();
                QElapsedTimer t;
                t.start();
                while (!done) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 1);
                const double wall = double(t.nsecsElapsed()) / 1e6;
                watch.join();
                if (bytes < 1000) std::fprintf(stderr, "the watch's status reply is short: %lld bytes\n", (long long)bytes);
                return {wall, longestCpuMs(app.takeSlow())};
            };
            std::vector<std::pair<double, double>> polls;
            for (int i = 0; i < 5; ++i) polls.push_back(poll());
            const auto first = polls.front();
            std::sort(polls.begin() + 1, polls.end(), [](auto a, auto b) { return a.second < b.second; });
            std::printf("watch status, a watch's GET /ryvo/status with a 1200 x 1200 cover playing: the first after the library changed "
                        "answered after %.1f ms, the GUI thread's longest delivery %.1f ms; then %.1f ms (median of 4, answered after %.1f ms)\n",
                        first.first, first.second, polls[2].second, polls[2].first);
            std::vector<double> times;
            for (int i = 0; i < 5; ++i) {
                QElapsedTimer t;
                t.start();
                const QJsonObject doc = dj.watchState();
                times.push_back(double(t.nsecsElapsed()) / 1e6);
            }
            std::sort(times.begin(), times.end());
            std::printf("watch status document made whole on the GUI thread: %.1f ms (median of 5)\n", times[2]);
            // The voice backend's reports carry the same cover (two at a transition's start and end).
            std::vector<double> fresh;
            for (int i = 0; i < 5; ++i) {
                const QByteArray cover = bench::coverJpeg(1200 + i);
                QElapsedTimer t;
                t.start();
                const TrackPtr probe = Track::make();
                probe->setArtworkData(cover);
                if (!dj.makeTrackInfo(*probe).artworkBase64) std::fprintf(stderr, "a generated cover made no thumbnail\n");
                fresh.push_back(double(t.nsecsElapsed()) / 1e6);
            }
            std::sort(fresh.begin(), fresh.end());
            QElapsedTimer again;
            again.start();
            if (!dj.makeTrackInfo(*dj.currentTrack()).artworkBase64) std::fprintf(stderr, "the cover playing made no thumbnail\n");
            std::printf("a report's track with a 1200 x 1200 cover: %.1f ms on the GUI thread (median of 5 covers), %.2f ms for a cover made before\n",
                        fresh[2], double(again.nsecsElapsed()) / 1e6);
            dj.setCurrentTrack(nullptr);
        }
        std::printf("peak resident memory after the library changes: %.0f MB\n", peakMB());
    }

    // 500 files through the window's import, with the real analysis.
    const QString folder = home.path() + QStringLiteral("/Import");
    QDir().mkpath(folder);
    for (int i = 0; i < importFiles; ++i)
        writeTrack(folder + QStringLiteral("/f%1.wav").arg(i, 4, 10, QLatin1Char('0')), 2.0, 100.0 + (i % 50));
    census("before the import");
    // With RYVO_BENCH_OPEN_ALL_TRACKS=1 the sidebar's "All Tracks" is open during the import, so
    // its rows follow every change of the whole library.
    // Without the group the figures would silently measure a closed sidebar: stop instead.
    if (qEnvironmentVariableIsSet("RYVO_BENCH_OPEN_ALL_TRACKS")) {
        auto* sidebar = window->findChild<LibrarySidebarController*>();
        const int all = sidebar ? sidebar->sectionNamed(QStringLiteral("All Tracks")) : -1;
        if (all < 0) {
            std::fprintf(stderr, "RYVO_BENCH_OPEN_ALL_TRACKS: the sidebar has no \"All Tracks\" group to open\n");
            return 1;
        }
        // The tap, and the frame that makes the group's rows: wall and the GUI thread's processor
        // time to the frame, and the longest delivery on the way.
        app.start();
        const double tapCpu = threadCpuMs();
        QElapsedTimer opened;
        opened.start();
        const bool tapped = !sidebar->isOpen(all);
        perfControl(profiled("open") ? "enable" : "");
        if (tapped) sidebar->tapHeader(all);
        const double tapMs = double(opened.nsecsElapsed()) / 1e6, tapCpuMs = threadCpuMs() - tapCpu;
        // The import starts once the window has drawn the group open and is quiet again: the frame
        // that makes the group's rows is the tap's, which the import's figures would otherwise take.
        bool drawn = false;
        double drawnMs = 0, drawnCpuMs = 0;
        const auto shown = QObject::connect(window, &QQuickWindow::frameSwapped, [&] {
            if (drawn) return;
            drawn = true;
            drawnMs = double(opened.nsecsElapsed()) / 1e6;
            drawnCpuMs = threadCpuMs() - tapCpu;
        });
        window->update();
        while (!drawn && opened.elapsed() < 5000) QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        perfControl(profiled("open") ? "disable" : "");
        QObject::disconnect(shown);
        if (tapped) {
            std::vector<TimedApplication::Slow> slow = app.takeSlow();
            std::printf("All Tracks opened: tap %.1f ms (processor %.1f ms), drawn after %.1f ms (the GUI thread's processor "
                        "time %.1f ms); longest deliveries (processor ms):",
                        tapMs, tapCpuMs, drawnMs, drawnCpuMs);
            std::sort(slow.begin(), slow.end(), [](const auto& a, const auto& b) { return a.cpuMs > b.cpuMs; });
            for (size_t i = 0; i < slow.size() && i < 4; ++i) std::printf(" %s %.1f;", slow[i].what.constData(), slow[i].cpuMs);
            std::printf("\n");
        }
        for (opened.start(); opened.elapsed() < 100;) QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        census("with All Tracks open");
    }
    const int syncsBefore = view->syncCount();
    const int listedBefore = libraryCount();
    bench::GuiStallMeter meter;
    const qint64 importStart = meter.elapsed();
    app.start();
    const double importStartS = monotonicS();
    perfControl(profiled("import") ? "enable" : "");
    view->importPaths({folder});
    while (meter.elapsed() - importStart < 600000) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        LibraryManager* m = view->libraryManager();
        if (!view->folderImportsRunning() && m && m->isIdle() && libraryCount() == listedBefore + importFiles) break;
    }
    // The reports the last synchronisation asked for are part of the import's cost.
    while (view->engine().playlistReportsPending() > 0 && meter.elapsed() - importStart < 600000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    perfControl(profiled("import") ? "disable" : "");
    std::printf("import of %d files: %.1f s, longest GUI stall %.0f ms (the GUI thread's processor time in it %.1f ms), "
                "%d library synchronisations\n",
                importFiles, double(meter.elapsed() - importStart) / 1000.0, meter.worstMs(), meter.worstCpuMs(),
                view->syncCount() - syncsBefore);
    {
        // How the GUI thread's pauses spread over the import: the gaps between the meter's 5 ms ticks.
        std::vector<qint64> gaps = meter.gaps();
        std::sort(gaps.begin(), gaps.end());
        const auto at = [&](double q) { return gaps.empty() ? 0 : gaps[std::min(gaps.size() - 1, size_t(q * double(gaps.size())))]; };
        const auto over = [&](qint64 ms) { return gaps.end() - std::upper_bound(gaps.begin(), gaps.end(), ms); };
        std::printf("import, GUI ticks %zu: gap median %lld ms, 99th %lld, 99.9th %lld, longest %lld; gaps over 16 ms: %td, over 33: %td, "
                    "over 50: %td, over 100: %td\n",
                    gaps.size(), (long long)at(0.5), (long long)at(0.99), (long long)at(0.999), (long long)(gaps.empty() ? 0 : gaps.back()),
                    over(16), over(33), over(50), over(100));
    }
    {
        // Who held the GUI thread meanwhile: by receiver, its longest delivery (wall time, and the
        // thread's processor time, which other load on the machine moves far less) and how many
        // deliveries took a millisecond or more.
        struct PerReceiver { double worstMs = 0, worstCpuMs = 0, totalCpuMs = 0; int count = 0; };
        std::map<QByteArray, PerReceiver> by;
        const std::vector<TimedApplication::Slow> slow = app.takeSlow();
        // With RYVO_BENCH_EVENTS, each delivery of 3 ms of processor time or more with its times,
        // so that a profile's samples can be put to the delivery they fell in.
        if (qEnvironmentVariableIsSet("RYVO_BENCH_EVENTS")) std::printf("import from %.6f s to %.6f s\n", importStartS, monotonicS());
        if (qEnvironmentVariableIsSet("RYVO_BENCH_EVENTS"))
            for (const auto& e : slow)
                if (e.cpuMs >= 3.0)
                    std::printf("import delivery: %s at %.6f s, wall %.1f ms, processor %.1f ms\n", e.what.constData(), e.startS, e.ms,
                                e.cpuMs);
        for (const auto& e : slow) {
            PerReceiver& r = by[e.receiver];
            r.worstMs = std::max(r.worstMs, e.ms);
            r.worstCpuMs = std::max(r.worstCpuMs, e.cpuMs);
            r.totalCpuMs += e.cpuMs;
            ++r.count;
        }
        std::vector<std::pair<QByteArray, PerReceiver>> ranked(by.begin(), by.end());
        std::sort(ranked.begin(), ranked.end(), [](const auto& a, const auto& b) { return a.second.worstCpuMs > b.second.worstCpuMs; });
        std::printf("import, GUI-thread deliveries of 1 ms or more by receiver (longest processor / wall ms, processor ms in all, count):\n");
        for (size_t i = 0; i < ranked.size() && i < 6; ++i)
            std::printf("  %s: %.1f / %.1f ms, %.0f ms, %d\n", ranked[i].first.constData(), ranked[i].second.worstCpuMs,
                        ranked[i].second.worstMs, ranked[i].second.totalCpuMs, ranked[i].second.count);
    }
    // Its "used memory before" against the last one's "after" is what the import left in the
    // script heap, when no collection ran between.
    census("after the import");
    if (qEnvironmentVariableIsSet("RYVO_BENCH_OPEN_ALL_TRACKS")) {
        // Twelve tracks whose rows All Tracks shows renamed by a worker, as an analysis landing
        // saves them: the rows are told of their new titles. The longest GUI stall until the
        // window has taken it in, and the longest delivery's processor time.
        int reads = 0;
        const auto counted = QObject::connect(view, &TeskMainViewModel::libraryChanged, [&] { ++reads; });
        bench::GuiStallMeter meter;
        app.start();
        {
            auto worker = view->context().container().newBackgroundContext();
            for (int row = 0; row < 12; ++row)
                if (TrackPtr t = worker->track(view->libraryIds().at(row))) t->setTitle(t->title() + QStringLiteral(" (renamed)"));
            worker->save();
        }
        const qint64 start = meter.elapsed();
        while (meter.elapsed() - start < 30000 && (reads == 0 || view->isReadingLibrary()))
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        for (const qint64 quiet = meter.elapsed(); meter.elapsed() - quiet < 300;)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        QObject::disconnect(counted);
        std::printf("twelve shown tracks renamed by a worker, All Tracks open: longest GUI stall %.0f ms (the GUI thread's "
                    "processor time in it %.1f ms), longest delivery's processor time %.1f ms\n",
                    meter.worstMs(), meter.worstCpuMs(), longestCpuMs(app.takeSlow()));
    }
    std::printf("peak resident memory after the import: %.0f MB\n", peakMB());
    // What stays once the import's work has ended.
    for (int i = 0; i < 200; ++i) QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    long pages = 0, resident = 0;
    if (FILE* f = std::fopen("/proc/self/statm", "r")) {
        if (std::fscanf(f, "%ld %ld", &pages, &resident) != 2) resident = 0;
        std::fclose(f);
    }
    std::printf("resident memory after the import has settled: %.0f MB\n", double(resident) * double(sysconf(_SC_PAGESIZE)) / 1048576.0);
    return 0;
}
