// Vocal analysis costs on a generated five-minute dance track (44.1 kHz):
//  - BM_ImportVocalTimeline: the import's frequency-based timeline; counter cpu_s_per_audio_min.
//  - BM_LiveVocalEngine: one live detector call on the live analyser's 1024-bin spectra; counter
//    cpu_s_per_audio_s at the analyser's rate of one call per 4096-frame block.
#include "analysis/vocal/FrequencyBasedVocalDetector.h"
#include "analysis/vocal/VocalDetectionEngine.h"
#include "platform/Log.h"
#include "platform/fft/RealFFT.h"
#include "tools/trackgen/TrackGen.h"

#include <benchmark/benchmark.h>

#include <ctime>

namespace {

const ryvo::DecodedAudio& track() {
    static const ryvo::DecodedAudio audio = [] {
        ryvo::trackgen::TrackSpec spec;
        spec.seconds = 300;
        return ryvo::trackgen::generateTrack(spec).audio;
    }();
    return audio;
}

double cpuSeconds() {
    timespec ts{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return double(ts.tv_sec) + double(ts.tv_nsec) / 1e9;
}

void BM_ImportVocalTimeline(benchmark::State& state) {
    const auto& a = track();
    const double minutes = double(a.frames()) / a.sampleRate / 60.0;
    double cpu = 0;
    int runs = 0;
    for (auto _ : state) {
        const double start = cpuSeconds();
        benchmark::DoNotOptimize(ryvo::FrequencyBasedVocalDetector::timeline(a.channelData[0].data(), a.frames(), a.sampleRate));
        cpu += cpuSeconds() - start;
        ++runs;
    }
    state.counters["cpu_s_per_audio_min"] = cpu / runs / minutes;
}
BENCHMARK(BM_ImportVocalTimeline)->Unit(benchmark::kMillisecond)->Iterations(5);

void BM_LiveVocalEngine(benchmark::State& state) {
    const auto& a = track();
    // The spectra the live analyser would hand over: newest 2048 samples of each 4096-frame block.
    std::vector<std::vector<float>> spectra;
    ryvo::fft::RealFFT fft(2048);
    const auto window = ryvo::fft::hannWindow(2048, true);
    for (int64_t at = 4096; at <= a.frames() && spectra.size() < 2000; at += 4096) {
        for (int i = 0; i < 2048; ++i) fft.input()[i] = a.channelData[0][size_t(at - 2048 + i)] * window[size_t(i)];
        fft.forward();
        std::vector<float> s(1024);
        fft.squaredMagnitudes(s.data(), 1024);
        spectra.push_back(std::move(s));
    }
    ryvo::LogCapture quiet;
    ryvo::VocalDetectionEngine engine;
    size_t k = 0;
    double cpu = 0;
    int64_t calls = 0;
    for (auto _ : state) {
        const double start = cpuSeconds();
        for (int i = 0; i < 1000; ++i, ++k) {
            benchmark::DoNotOptimize(engine.analyze(spectra[k % spectra.size()].data(), 1024, double(k), 0.5f));
        }
        cpu += cpuSeconds() - start;
        calls += 1000;
    }
    const double callsPerSecond = a.sampleRate / 4096.0;
    state.counters["cpu_us_per_call"] = cpu / double(calls) * 1e6;
    state.counters["cpu_s_per_audio_s"] = cpu / double(calls) * callsPerSecond;
}
BENCHMARK(BM_LiveVocalEngine)->Unit(benchmark::kMillisecond)->Iterations(20);

} // namespace

BENCHMARK_MAIN();
