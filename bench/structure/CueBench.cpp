// Cue-point analysis of whole files, as the background worker runs it (lookup, checks, streaming
// decode to mono energy windows, beats, drops, cue construction), single thread:
//   - a generated 6-minute dance track (192 bars at 128 BPM, 44.1 kHz stereo, 16-bit WAV);
//   - a pathological loud tail: 275 s of music, then 85 s of ever louder noise to the very end,
//     where the plain drop scan restarts its walk to the end from every loud window.
// Counters: seconds per analysis (the benchmark's own time), the analysis's peak resident memory
// above what the process held before (the kernel's peak is reset first), and for the loud tail
// the drop scan alone, one-pass against the plain scan, on the same energy curve.
#include "analysis/structure/IntelligentCuePointAnalyzer.h"
#include "platform/Log.h"
#include "tests/analysis/structure/DirectDropScan.h"
#include "tools/common/WavWriter.h"
#include "tools/trackgen/StructuredTrack.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>

#include <benchmark/benchmark.h>

#include <fstream>
#include <string>

namespace {

using A = ryvo::IntelligentCuePointAnalyzer;

// Peak resident set size in bytes since the last reset (VmHWM).
int64_t peakRss() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("VmHWM:", 0) == 0) return std::stoll(line.substr(6)) * 1024;
    return -1;
}
int64_t currentRss() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("VmRSS:", 0) == 0) return std::stoll(line.substr(6)) * 1024;
    return -1;
}
void resetPeakRss() { std::ofstream("/proc/self/clear_refs") << "5"; }

QString sixMinuteTrack() {
    const QString path = QDir::temp().filePath(QStringLiteral("ryvo-bench-cue-6min.wav"));
    if (QFile::exists(path)) return path;
    using namespace ryvo::trackgen;
    StructureSpec spec;   // 128 BPM, 44.1 kHz stereo
    spec.sections = {{SectionKind::Intro, 16}, {SectionKind::Build, 8},     {SectionKind::Drop, 32}, {SectionKind::Breakdown, 16},
                     {SectionKind::Build, 8},  {SectionKind::Drop, 32},     {SectionKind::Breakdown, 16}, {SectionKind::Build, 8},
                     {SectionKind::Drop, 32},  {SectionKind::Outro, 24}};
    const auto track = generateStructuredTrack(spec);
    return ryvo::wav::writePlanar(path, track.audio.channelData, 44100) ? path : QString();
}

// The drop scan's worst case: a loud passage at the very end that never gets quiet again, shorter
// than the 90-s split and louder with every window, so every one of its windows starts a
// candidate that walks to the last window and is thrown away.
float tailSample(uint32_t& s, double t, double tailStart, double end) {
    s = s * 1664525u + 1013904223u;
    const float noise = float(int32_t(s >> 8) - (1 << 23)) / float(1 << 23);
    return t < tailStart ? 0.05f * noise * float(1.2 + std::sin(t)) : float(0.5 + 0.45 * (t - tailStart) / (end - tailStart)) * noise;
}

QString loudTail() {
    const QString path = QDir::temp().filePath(QStringLiteral("ryvo-bench-cue-loud-tail.wav"));
    if (QFile::exists(path)) return path;
    using namespace ryvo::trackgen;
    StructureSpec spec;   // 275 s of music, then 85 s of ever louder noise
    spec.sections = {{SectionKind::Intro, 16}, {SectionKind::Build, 8}, {SectionKind::Drop, 32}, {SectionKind::Breakdown, 16},
                     {SectionKind::Build, 8}, {SectionKind::Drop, 32}, {SectionKind::Breakdown, 34}};
    auto track = generateStructuredTrack(spec);
    auto& left = track.audio.channelData[0];
    const double start = double(left.size()) / 44100;
    uint32_t s = 99;
    for (int64_t i = 0; i < int64_t(85 * 44100); ++i) left.push_back(tailSample(s, start + double(i) / 44100, start, start + 85));
    track.audio.channelData[1] = left;
    return ryvo::wav::writePlanar(path, track.audio.channelData, 44100) ? path : QString();
}

void analyseFile(benchmark::State& state, const QString& path, double duration) {
    if (path.isEmpty()) {
        state.SkipWithError("could not write the input");
        return;
    }
    ryvo::LogCapture quiet;
    A::TrackInfo info;
    info.id = QUuid::createUuid();
    info.title = QStringLiteral("bench");
    info.genre = QStringLiteral("House");
    info.duration = duration;
    info.bpm = 128;
    int64_t peakAbove = 0;
    size_t drops = 0;
    for (auto _ : state) {
        quiet.clear();
        const int64_t before = currentRss();
        resetPeakRss();
        A::runAnalysis(info, QUrl::fromLocalFile(path), [&](const ryvo::OptimalCuePoints& c, const QString&) { drops = size_t(c.dropPoints.size()); });
        peakAbove = std::max(peakAbove, peakRss() - before);
    }
    state.counters["peak_MB_above_start"] = double(peakAbove) / 1e6;
    state.counters["drops"] = double(drops);
}

void BM_CueAnalysisSixMinuteTrack(benchmark::State& state) { analyseFile(state, sixMinuteTrack(), 360); }
void BM_CueAnalysisLoudTail(benchmark::State& state) { analyseFile(state, loudTail(), 360); }

// The drop scan alone on a 10-minute 96 kHz signal ending in such a tail (85 s).
const A::EnergyWindows& loudTailWindows() {
    static const A::EnergyWindows w = [] {
        ryvo::LogCapture quiet;
        A::EnergyAccumulator acc;
        constexpr double rate = 96000, seconds = 600, tailStart = 515;
        uint32_t s = 5;
        std::vector<float> block(static_cast<size_t>(rate));
        for (int64_t second = 0; second < int64_t(seconds); ++second) {
            for (size_t i = 0; i < block.size(); ++i) block[i] = tailSample(s, double(second) + double(i) / rate, tailStart, seconds);
            acc.addMono(block.data(), int64_t(block.size()));
        }
        return acc.finish(rate, false);
    }();
    return w;
}

void BM_DropScanLoudTail_OnePass(benchmark::State& state) {
    ryvo::LogCapture quiet;
    const auto& w = loudTailWindows();
    for (auto _ : state) benchmark::DoNotOptimize(A::detectDrops(w.energies, w.times, 128));
    state.counters["windows"] = double(w.energies.size());
}

void BM_DropScanLoudTail_Plain(benchmark::State& state) {
    const auto& w = loudTailWindows();
    for (auto _ : state) benchmark::DoNotOptimize(ryvo::test::directDropScan(w.energies, w.times, 128));
    state.counters["windows"] = double(w.energies.size());
}

} // namespace

BENCHMARK(BM_CueAnalysisSixMinuteTrack)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_CueAnalysisLoudTail)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_DropScanLoudTail_OnePass)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DropScanLoudTail_Plain)->Unit(benchmark::kMillisecond)->Iterations(1);

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
