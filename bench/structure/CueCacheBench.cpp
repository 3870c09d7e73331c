// Loading the cue-point cache file at start-up, for files at the size cap (64 MB) and at the
// earlier cap (256 MB), filled with records as the analysis writes them (6-minute tracks of 4 to
// 7 minutes at 122 to 130 BPM: a drop and a buildup every 64 beats, about 2.9 KB a record):
//   - LoadCache_OnePass: the file read and decoded as the program now does it;
//   - LoadCache_OnePassEscapedKey: a file at the cap whose first key holds an escape;
//   - LoadCache_GeneralReader: the same through a whole JSON document first (the earlier way);
//   - EncodeCache_RecordAtATime / EncodeCache_OneObject: writing the same cache now and the
//     earlier way (every record inserted into one JSON object first);
//   - GuiThreadWhileLoading: the longest pause of the GUI thread's event loop while the loader
//     reads a file at the cap in the background (the earlier load held it for the whole load),
//     beside the longest pause of the same loop over a second with nothing loading.
// Counters: the file's size, records, MB/s, and the peak resident memory above what the process
// held before (the kernel's peak is reset first).
#include "analysis/structure/CuePointsCache.h"
#include "analysis/structure/IntelligentCuePointAnalyzer.h"
#include "bench/common/GuiStall.h"
#include "platform/DataFile.h"
#include "platform/Log.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>

#include <benchmark/benchmark.h>

#include <malloc.h>

#include <fstream>
#include <string>

namespace {

using A = ryvo::IntelligentCuePointAnalyzer;
namespace cp = ryvo::cuepoints;

int64_t statusValue(const char* key) {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind(key, 0) == 0) return std::stoll(line.substr(std::string(key).size())) * 1024;
    return -1;
}
int64_t peakRss() { return statusValue("VmHWM:"); }
int64_t currentRss() { return statusValue("VmRSS:"); }
void resetPeakRss() { std::ofstream("/proc/self/clear_refs") << "5"; }

// Records as the analysis makes them, until the file would pass `bytes`.
QHash<QString, ryvo::OptimalCuePoints> cacheOf(qint64 bytes) {
    ryvo::LogCapture quiet;
    QHash<QString, ryvo::OptimalCuePoints> cache;
    const qint64 perRecord = 2900;
    for (qint64 i = 0; i < bytes / perRecord; ++i) {
        A::TrackInfo t;
        t.id = QUuid::createUuid();
        t.duration = 240 + double(i % 180);
        t.bpm = 122 + double(i % 9);
        quiet.clear();
        cache.insert(t.key(), A::createCuePoints(t, {10.0, 12.0}, {}, t.duration, t.duration));
    }
    return cache;
}

// A file of just under `mb` MB, written once and kept in the temporary folder.
QString cacheFile(int mb) {
    const QString path = QDir::temp().filePath(QStringLiteral("ryvo-bench-cue-cache-%1MB.json").arg(mb));
    if (QFile::exists(path)) return path;
    const qint64 cap = qint64(mb) << 20;
    QHash<QString, ryvo::OptimalCuePoints> cache = cacheOf(cap);
    QByteArray bytes = cp::encodeCache(cache);
    while (bytes.size() > cap) {   // a little over: drop records until it fits
        for (int i = 0; i < 200 && !cache.isEmpty(); ++i) cache.erase(cache.begin());
        bytes = cp::encodeCache(cache);
    }
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly) || f.write(bytes) != bytes.size()) return {};
    return path;
}

// The same file with its first key written with an escape ("\u0041" for "A"): a file the
// program does not write but may be handed (the earlier reader took it whole as one document).
QString escapedKeyFile(int mb) {
    const QString path = QDir::temp().filePath(QStringLiteral("ryvo-bench-cue-cache-%1MB-escaped-key.json").arg(mb));
    if (QFile::exists(path)) return path;
    QFile in(cacheFile(mb));
    if (!in.open(QIODevice::ReadOnly)) return {};
    QByteArray bytes = in.readAll();
    const qsizetype quote = bytes.indexOf('"');
    if (quote < 0) return {};
    const char first = bytes[quote + 1];
    const QByteArray escape = QByteArray("\\u00") + QByteArray::number(uchar(first), 16).rightJustified(2, '0');
    bytes.replace(quote + 1, 1, escape);
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly) || f.write(bytes) != bytes.size()) return {};
    return path;
}

// The earlier reader: a whole JSON document, then each record decoded from it.
QHash<QString, ryvo::OptimalCuePoints> readThroughDocument(const QByteArray& bytes) {
    QHash<QString, ryvo::OptimalCuePoints> out;
    const QJsonObject root = QJsonDocument::fromJson(bytes).object();
    for (auto it = root.begin(); it != root.end(); ++it)
        if (auto c = cp::fromJson(it.value().toObject())) out.insert(it.key(), *c);
    return out;
}

template <typename Decode>
void load(benchmark::State& state, Decode decode, QString (*file)(int) = cacheFile) {
    const QString path = file(int(state.range(0)));
    if (path.isEmpty()) {
        state.SkipWithError("could not write the input");
        return;
    }
    const double mb = double(QFileInfo(path).size()) / 1e6;
    int64_t peakAbove = 0;
    qsizetype records = 0;
    for (auto _ : state) {
        malloc_trim(0);   // memory freed earlier goes back, so what the load takes shows
        const int64_t before = currentRss();
        resetPeakRss();
        {
            const auto file = ryvo::datafile::read(path, qint64(1) << 30);
            const auto entries = decode(file.bytes);
            records = entries.size();
        }
        peakAbove = std::max(peakAbove, peakRss() - before);
    }
    state.counters["file_MB"] = mb;
    state.counters["records"] = double(records);
    state.counters["MB_per_s"] = benchmark::Counter(mb * double(state.iterations()), benchmark::Counter::kIsRate);
    state.counters["peak_MB_above_start"] = double(peakAbove) / 1e6;
}

void BM_LoadCache_OnePass(benchmark::State& state) {
    load(state, [](const QByteArray& b) { return cp::readCacheFile(b).entries; });
}
void BM_LoadCache_GeneralReader(benchmark::State& state) { load(state, readThroughDocument); }
void BM_LoadCache_OnePassEscapedKey(benchmark::State& state) {
    load(state, [](const QByteArray& b) { return cp::readCacheFile(b).entries; }, escapedKeyFile);
}

template <typename Encode>
void encode(benchmark::State& state, Encode enc) {
    const auto cache = cacheOf(qint64(state.range(0)) << 20);
    for (auto _ : state) benchmark::DoNotOptimize(enc(cache));
    state.counters["records"] = double(cache.size());
}
void BM_EncodeCache_RecordAtATime(benchmark::State& state) {
    encode(state, [](const QHash<QString, ryvo::OptimalCuePoints>& c) { return cp::encodeCache(c); });
}
void BM_EncodeCache_OneObject(benchmark::State& state) {
    encode(state, [](const QHash<QString, ryvo::OptimalCuePoints>& c) {
        QJsonObject root;
        for (auto it = c.begin(); it != c.end(); ++it) root.insert(it.key(), cp::toJson(*it));
        return QJsonDocument(root).toJson(QJsonDocument::Indented);
    });
}

void BM_GuiThreadWhileLoading(benchmark::State& state) {
    const QString path = cacheFile(int(state.range(0)));
    if (path.isEmpty()) {
        state.SkipWithError("could not write the input");
        return;
    }
    // The same loop with nothing to load, as long as a load takes: what the machine's load alone
    // does to the pauses.
    double idle = 0;
    {
        ryvo::bench::GuiStallMeter meter;
        while (meter.elapsed() < 1000) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
        idle = meter.worstMs();
    }
    double worst = 0, loadMs = 0;
    for (auto _ : state) {
        QObject context;
        bool done = false;
        ryvo::bench::GuiStallMeter meter;
        cp::CacheLoader loader;
        loader.start(path, ryvo::datafile::kCacheMaxBytes, QStringLiteral("bench"), [&](cp::CacheLoader::Outcome) { done = true; }, &context);
        while (!done) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
        worst = std::max(worst, meter.worstMs());
        loadMs = double(meter.elapsed());
    }
    state.counters["worst_gui_pause_ms"] = worst;
    state.counters["worst_gui_pause_ms_idle"] = idle;
    state.counters["load_ms"] = loadMs;
}

} // namespace

BENCHMARK(BM_LoadCache_OnePass)->Arg(64)->Arg(256)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_LoadCache_OnePassEscapedKey)->Arg(64)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_LoadCache_GeneralReader)->Arg(64)->Arg(256)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_EncodeCache_RecordAtATime)->Arg(64)->Arg(256)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_EncodeCache_OneObject)->Arg(64)->Arg(256)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_GuiThreadWhileLoading)->Arg(64)->Unit(benchmark::kMillisecond)->Iterations(3);

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
