// Library store at scale: a 10,000-track library (beat grids, energy curves, a cover on every
// track), then opening the store and fetching every track sorted by title, as the library view does
// at start-up. Reports peak resident memory too.
#include "library/ModelStore.h"

#include <QCoreApplication>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <benchmark/benchmark.h>
#include <sys/resource.h>

using namespace ryvo;

namespace {

constexpr int kTracks = 10000;

QString makeLibrary(const QString& dir) {
    const QString path = dir + "/default.store";
    auto container = ModelContainer::open(path, nullptr);
    auto& ctx = container->mainContext();
    auto* rng = QRandomGenerator::global();
    for (int i = 0; i < kTracks; ++i) {
        auto t = Track::make();
        t->setTitle(QStringLiteral("Track %1 %2").arg(rng->bounded(100000)).arg(i));
        t->setArtist(QStringLiteral("Artist %1").arg(i % 700));
        t->setFilename(QStringLiteral("track%1.mp3").arg(i));
        t->setFileURL(QUrl::fromLocalFile(QStringLiteral("/music/library/track%1.mp3").arg(i)));
        t->setGenre("House");
        t->setCamelotKey("8A");
        t->setBpm(124);
        t->setSmartBPM(124);
        t->setDuration(300);
        QVector<double> grid(620);
        for (int b = 0; b < grid.size(); ++b) grid[b] = 0.1 + b * 60.0 / 124.0;
        t->setBeatGrid(grid);
        t->setEnergyCurve(QVector<double>(300, 0.5));
        t->setVocalTimeline(QVector<double>(300, 0.25));
        t->setArtworkData(QByteArray(40 * 1024, char(i)));
        ctx.insert(t);
        if (i % 1000 == 999) ctx.save();
    }
    ctx.save();
    return path;
}

const QString& libraryPath() {
    static QTemporaryDir dir;
    static const QString path = makeLibrary(dir.path());
    return path;
}

void BM_OpenStoreAndFetchAllSortedByTitle(benchmark::State& state) {
    const QString path = libraryPath();
    size_t fetched = 0;
    for (auto _ : state) {
        auto container = ModelContainer::open(path, nullptr);
        auto tracks = container->mainContext().fetchTracks({.sortBy = Track::Field::title});
        fetched = tracks.size();
        benchmark::DoNotOptimize(tracks.data());
    }
    state.counters["tracks"] = double(fetched);
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    state.counters["peakRSS_MB"] = double(usage.ru_maxrss) / 1024.0;
}
BENCHMARK(BM_OpenStoreAndFetchAllSortedByTitle)->Unit(benchmark::kMillisecond)->MinTime(2.0);

void BM_OpenStoreOnly(benchmark::State& state) {
    const QString path = libraryPath();
    for (auto _ : state) {
        auto container = ModelContainer::open(path, nullptr);
        benchmark::DoNotOptimize(container.get());
    }
}
BENCHMARK(BM_OpenStoreOnly)->Unit(benchmark::kMillisecond);

void BM_CreateLibrary10k(benchmark::State& state) {
    for (auto _ : state) {
        QTemporaryDir dir;
        makeLibrary(dir.path());
    }
}
BENCHMARK(BM_CreateLibrary10k)->Unit(benchmark::kMillisecond)->Iterations(1);

// One track saved on its own into the 10,000-track library, as each file of an import is: the
// row, its cover and whatever the store keeps in step with it.
void BM_SaveOneNewTrack(benchmark::State& state) {
    auto container = ModelContainer::open(libraryPath(), nullptr);
    auto& ctx = container->mainContext();
    int n = 0;
    for (auto _ : state) {
        auto t = Track::make();
        t->setTitle(QStringLiteral("Imported %1").arg(++n));
        t->setArtist(QStringLiteral("Somebody"));
        t->setGenre(QStringLiteral("Techno"));
        t->setBeatGrid(QVector<double>(620, 0.5));
        t->setEnergyCurve(QVector<double>(300, 0.5));
        ctx.insert(t);
        ctx.save();
    }
}
BENCHMARK(BM_SaveOneNewTrack)->Unit(benchmark::kMillisecond);

// A rename of one track (title and artist) saved on its own.
void BM_RenameOneTrack(benchmark::State& state) {
    auto container = ModelContainer::open(libraryPath(), nullptr);
    auto& ctx = container->mainContext();
    const TrackPtr t = ctx.track(ctx.fetchTrackIds({}).value(kTracks / 2));
    int n = 0;
    for (auto _ : state) {
        t->setTitle(QStringLiteral("Renamed %1").arg(++n));
        t->setArtist(QStringLiteral("Artist %1").arg(n));
        ctx.save();
    }
}
BENCHMARK(BM_RenameOneTrack)->Unit(benchmark::kMillisecond);

// The library search over the 10,000 tracks: a word every track has, one about 160 tracks have,
// one of a single artist's 15 tracks, and one no track has.
void BM_SearchWord(benchmark::State& state) {
    static const char* const words[] = {"Track", "Artist 7", "Artist 123", "Nowhere"};
    auto container = ModelContainer::open(libraryPath(), nullptr);
    auto& ctx = container->mainContext();
    const QString word = QString::fromLatin1(words[state.range(0)]);
    size_t found = 0;
    for (auto _ : state) found = size_t(ctx.fetchTrackIds({.search = word}).size());
    state.SetLabel(words[state.range(0)]);
    state.counters["found"] = double(found);
}
BENCHMARK(BM_SearchWord)->DenseRange(0, 3)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
