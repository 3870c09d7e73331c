// Phrase and section analysis of a 6-minute track, as a deck load runs them on the GUI thread:
// the phrase grid from the stored beat grid and energy curve, then the sections over it.
// Counters: time per analysis (the benchmark's own), the heap the analysis holds at its peak
// (malloc counted in this binary), and the process's peak RSS for context.
// The inputs come from a generated 360-s dance track (192 bars at 128 BPM) put through the
// import's own beat-grid and energy-curve analysers once, before timing.
#include "analysis/AccurateBPMDetector.h"
#include "analysis/AudioAnalyzer.h"
#include "analysis/structure/PhraseAlignmentEngine.h"
#include "analysis/structure/TrackStructureAnalyzer.h"
#include "platform/Log.h"
#include "tools/trackgen/StructuredTrack.h"

#include <QCoreApplication>

#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <atomic>
#include <cstdlib>
#include <malloc.h>

namespace {

std::atomic<int64_t> g_live{0}, g_peak{0};

void noteAlloc(size_t n) {
    const int64_t live = g_live.fetch_add(int64_t(n)) + int64_t(n);
    int64_t peak = g_peak.load();
    while (live > peak && !g_peak.compare_exchange_weak(peak, live)) {
    }
}

} // namespace

// Every heap block of the process passes through malloc (Qt's containers call it directly, not
// operator new); these wrappers count live bytes and their peak.
extern "C" {
void* __libc_malloc(size_t);
void* __libc_calloc(size_t, size_t);
void* __libc_realloc(void*, size_t);
void __libc_free(void*);

void* malloc(size_t n) {
    void* p = __libc_malloc(n);
    if (p) noteAlloc(malloc_usable_size(p));
    return p;
}
void* calloc(size_t count, size_t n) {
    void* p = __libc_calloc(count, n);
    if (p) noteAlloc(malloc_usable_size(p));
    return p;
}
void* realloc(void* old, size_t n) {
    const size_t before = old ? malloc_usable_size(old) : 0;
    void* p = __libc_realloc(old, n);
    if (p) {
        g_live.fetch_sub(int64_t(before));
        noteAlloc(malloc_usable_size(p));
    }
    return p;
}
void free(void* p) {
    if (p) g_live.fetch_sub(int64_t(malloc_usable_size(p)));
    __libc_free(p);
}
}

namespace {

struct Inputs {
    QVector<double> grid, curve;
    QString meter;
    double bpm = 0, duration = 0;
};

const Inputs& inputs() {
    static const Inputs in = [] {
        using K = ryvo::trackgen::SectionKind;
        ryvo::trackgen::StructureSpec spec;
        spec.bpm = 128;
        spec.channels = 1;
        spec.sections = {{K::Intro, 16}, {K::Build, 8},  {K::Drop, 32},      {K::Breakdown, 16}, {K::Build, 8},
                         {K::Drop, 32},  {K::Breakdown, 16}, {K::Build, 8}, {K::Drop, 32},      {K::Outro, 24}};
        const auto track = ryvo::trackgen::generateStructuredTrack(spec);
        ryvo::LogCapture quiet;
        const ryvo::BeatGridAnalysis grid = ryvo::AccurateBPMDetector().analyze(track.audio);
        const auto curve = ryvo::AudioAnalyzer().computeEnergyCurve(track.audio);
        Inputs r;
        r.grid = QVector<double>(grid.beatGrid.begin(), grid.beatGrid.end());
        if (curve) r.curve = QVector<double>(curve->begin(), curve->end());
        r.meter = grid.timeSignature;
        r.bpm = grid.bpm;
        r.duration = track.seconds();
        return r;
    }();
    return in;
}

double peakRssMB() {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return double(u.ru_maxrss) / 1024.0;
}

void BM_PhraseAnalysisSixMinutes(benchmark::State& state) {
    const Inputs& in = inputs();
    ryvo::LogCapture quiet;
    int64_t heapPeak = 0;
    int length = 0, boundaries = 0;
    for (auto _ : state) {
        const int64_t base = g_live.load();
        g_peak.store(base);
        const auto r = ryvo::PhraseAlignmentEngine::analyzePhrases(in.grid, in.curve, in.meter, in.bpm, in.duration);
        heapPeak = std::max(heapPeak, g_peak.load() - base);
        length = r.detectedPhraseLength;
        boundaries = int(r.boundaries.size());
        benchmark::DoNotOptimize(r);
        quiet.clear();
    }
    state.counters["heap_peak_KB"] = double(heapPeak) / 1024.0;
    state.counters["phrase_bars"] = length;
    state.counters["boundaries"] = boundaries;
    state.counters["peak_RSS_MB"] = peakRssMB();
}

void BM_PhraseAndStructureSixMinutes(benchmark::State& state) {
    const Inputs& in = inputs();
    ryvo::LogCapture quiet;
    int64_t heapPeak = 0;
    int sections = 0;
    for (auto _ : state) {
        const int64_t base = g_live.load();
        g_peak.store(base);
        const auto phrases = ryvo::PhraseAlignmentEngine::analyzePhrases(in.grid, in.curve, in.meter, in.bpm, in.duration);
        const auto structure = ryvo::TrackStructureAnalyzer::analyze(phrases.barPositions, phrases.detectedPhraseLength,
                                                                     in.curve, std::nullopt, in.bpm, in.duration,
                                                                     QStringLiteral("Tech House"));
        heapPeak = std::max(heapPeak, g_peak.load() - base);
        sections = int(structure.sections.size());
        benchmark::DoNotOptimize(structure);
        quiet.clear();
    }
    state.counters["heap_peak_KB"] = double(heapPeak) / 1024.0;
    state.counters["sections"] = sections;
    state.counters["peak_RSS_MB"] = peakRssMB();
}

BENCHMARK(BM_PhraseAnalysisSixMinutes)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_PhraseAndStructureSixMinutes)->Unit(benchmark::kMicrosecond);

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    inputs();   // made once, before any timing
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
