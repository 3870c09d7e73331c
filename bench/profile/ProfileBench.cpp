// Profile rebuild benchmark. Usage: ryvo_profile_bench [sessions=1000] [tracksPerSession=12] [runs=5]
// Writes `sessions` generated session files into a temporary home, then rebuilds the listening
// profile `runs` times through SessionAnalyzer (parsing on the background pool, publication on
// the GUI thread) and reports per run the time until the profile was published and the longest
// gap between 5 ms GUI-thread timer ticks meanwhile; then, for comparison, the same work done
// inline on the GUI thread.
#include "bench/common/GuiStall.h"
#include "engine/SessionAnalyzer.h"
#include "platform/Log.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QTemporaryDir>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <random>

using namespace ryvo;

namespace {

const QStringList kGenres = {"House", "Techno", "Trance", "Drum and Bass", "Hip-Hop", "Pop", "Disco",
                             "Ambient", "Dubstep", "Funk", "Jazz", "Afrobeat", "Garage", "Electro"};

// The generator has a fixed seed, so every launch of one build with the same arguments writes the
// same sessions and results can be compared between launches. The folder must already exist,
// because opening a file does not create directories.
void writeSessions(const QString& folder, int count, int tracksPerSession) {
    std::mt19937 rng(42);
    // Both ends of an integer distribution are inclusive, hence the minus one to keep the genre
    // index inside the list.
    std::uniform_int_distribution<int> genre(0, int(kGenres.size()) - 1), title(0, 400), minutes(5, 180);
    std::uniform_real_distribution<double> bpm(80, 175), energy(0.1, 1.0);
    QDateTime start(QDate(2024, 1, 1), QTime(0, 0), Qt::UTC);
    for (int i = 0; i < count; ++i) {
        // Starts accumulate: each is seven hours plus 0 to 59 minutes after the previous one. The
        // longest session is 180 minutes, so sessions never overlap and no two share a start time.
        start = start.addSecs(3600 * 7 + 60 * i % 3600);
        DJSessionLog log;
        log.startedAt = start;
        log.endedAt = start.addSecs(minutes(rng) * 60);
        // The id doubles as the file name, so it relies on distinct start times; colons are
        // replaced to keep it usable as one.
        log.sessionId = QStringLiteral("session-") + sessionjson::formatDate(start).replace(':', '-');
        // Dividing seconds by 6 gives tenths of a minute, which are rounded and scaled back: 5400
        // s becomes 900, then 90.0 minutes.
        log.totalDurationMinutes = std::round(log.startedAt.secsTo(*log.endedAt) / 6.0) / 10.0;
        QMap<QString, int> perGenre;
        for (int t = 0; t < tracksPerSession; ++t) {
            const QString g = kGenres[genre(rng)];
            // The optional flag cycles through unset, true and false: t = 0 and 3 leave it empty,
            // 1 gives true, 2 gives false, so parsing meets all three cases.
            log.tracks.push_back(SessionTrack{QStringLiteral("Track %1").arg(title(rng)), QStringLiteral("Artist"), g,
                                              bpm(rng), QStringLiteral("8A"), energy(rng), 300, t % 3 ? std::optional<bool>(t % 2) : std::nullopt});
            ++perGenre[g];
            // A transition needs a predecessor, so 12 tracks give 11 transitions, of which t = 4
            // and t = 8 are manual.
            if (t > 0) log.transitions.push_back({log.tracks[t - 1].title, log.tracks[t].title, t % 4 ? "auto" : "manual"});
        }
        log.trackCount = tracksPerSession;
        // Counts become percentages of the session: 3 of 12 tracks gives 25.0. With zero tracks
        // the map is empty and the division is never reached.
        for (auto it = perGenre.begin(); it != perGenre.end(); ++it)
            log.genreBreakdown.insert(it.key(), it.value() * 100.0 / tracksPerSession);
        QFile f(folder + "/" + log.sessionId + ".json");
        if (!f.open(QIODevice::WriteOnly)) std::exit(1);
        f.write(log.toJson());
    }
}

// CPU time of the calling thread: what the GUI thread itself spent, whatever the machine's load.
double threadCpuMs() {
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return ts.tv_sec * 1e3 + ts.tv_nsec / 1e6;
}

// Takes a copy, so sorting leaves the caller's run order alone. An even count yields the upper
// middle value: four entries return the third smallest.
double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const int sessions = argc > 1 ? std::atoi(argv[1]) : 1000;
    const int tracksPerSession = argc > 2 ? std::atoi(argv[2]) : 12;
    const int runs = argc > 3 ? std::atoi(argv[3]) : 5;

    // Declared before the analyser, so the directory is deleted only after the analyser has been
    // destroyed.
    QTemporaryDir home;
    const QString product = home.filePath("Ryvo-Mac");
    QDir().mkpath(product + "/Sessions");
    writeSessions(product + "/Sessions", sessions, tracksPerSession);

    LogCapture quiet;   // keep the analyser's lines off the report
    SessionAnalyzer analyzer(product);
    std::printf("profile rebuild over %d session files of %d tracks\n", analyzer.sessionFileCount(), tracksPerSession);

    std::vector<double> rebuildMs, stallMs, completionMs;
    for (int run = 0; run < runs; ++run) {
        bool finished = false;
        QElapsedTimer completion;
        // Starts the clock at the profile change; the finished handler below reads it, so the
        // figure covers only the stretch between the two signals.
        auto published = QObject::connect(&analyzer, &SessionAnalyzer::currentProfileChanged, [&] { completion.start(); });
        auto connection = QObject::connect(&analyzer, &SessionAnalyzer::profileRebuildFinished, [&] {
            finished = true;
            completionMs.push_back(completion.nsecsElapsed() / 1e6);
        });
        bench::GuiStallMeter stall;
        const double cpuBefore = threadCpuMs();
        analyzer.rebuildProfile();
        const qint64 returned = stall.elapsed();
        QEventLoop loop;   // sleeps until an event comes, so the GUI thread's CPU time is its own work
        // Queued, so quit() runs from the event loop and not inside the analyser's emit.
        auto quit = QObject::connect(&analyzer, &SessionAnalyzer::profileRebuildFinished, &loop, &QEventLoop::quit,
                                     Qt::QueuedConnection);
        // If the finished signal already fired inside rebuildProfile(), the quit connection came
        // too late to see it, and entering the loop would wait forever.
        if (!finished) loop.exec();
        QObject::disconnect(quit);
        const qint64 total = stall.elapsed();
        const qint64 worst = qint64(stall.worstMs());
        const double guiCpu = threadCpuMs() - cpuBefore;
        // The handlers capture this iteration's locals by reference, so they must be gone before
        // the next run emits.
        QObject::disconnect(connection);
        QObject::disconnect(published);
        rebuildMs.push_back(double(total));
        stallMs.push_back(double(worst));
        std::printf("run %d: published after %lld ms; GUI thread: rebuildProfile() returned after %lld ms, "
                    "publication and cache write %.2f ms, CPU used %.1f ms, longest timer gap %lld ms\n",
                    run + 1, (long long)total, (long long)returned, completionMs.back(), guiCpu, (long long)worst);
    }
    // Checked once, after the last run; a missing profile or a wrong session count ends with exit
    // code 1 before any medians are printed.
    if (!analyzer.currentProfile() || analyzer.currentProfile()->totalSessions != sessions) {
        std::printf("FAILED: the profile does not cover every session\n");
        return 1;
    }

    QElapsedTimer inlineClock;
    inlineClock.start();
    // Covers loading and building only, without publication or the cache write, so compare it with
    // the rebuild's parsing share.
    const auto logs = SessionAnalyzer::loadSessions(analyzer.sessionsDirectory());
    const DJProfile inlineProfile = DJProfile::build(logs, QDateTime::currentDateTimeUtc());
    const qint64 inlineMs = inlineClock.elapsed();

    std::printf("median: rebuild %.0f ms, GUI-thread publication %.2f ms, longest timer gap %.0f ms (worst %.0f; "
                "gaps include the scheduler's delays on a loaded machine)\n",
                median(rebuildMs), median(completionMs), median(stallMs), *std::max_element(stallMs.begin(), stallMs.end()));
    std::printf("the same parse and count inline on the GUI thread would block it %lld ms (%d sessions)\n",
                (long long)inlineMs, inlineProfile.totalSessions);
    return 0;
}
