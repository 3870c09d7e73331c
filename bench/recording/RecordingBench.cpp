// CPU per second of audio of the two worker-thread consumers of the output tap:
//  - the live analyser, fed 4096-frame blocks with a pass after every block (its most: in the
//    engine, blocks that arrive during a pass start no pass of their own);
//  - the mix recorder's AAC encoder and MP4 muxer at 256 kbit/s, writing to memory and to a file.
// Each iteration is one second of stereo audio, so "CPU" per iteration reads as CPU seconds per
// second of audio. Run: ryvo_recording_bench [--benchmark_repetitions=5].
#include "engine/MixRecorder.h"
#include "engine/RealTimeAudioAnalyzer.h"
#include "platform/Log.h"

#include <QBuffer>
#include <QFile>
#include <QTemporaryDir>
#include <benchmark/benchmark.h>
#include <cmath>
#include <numbers>

using namespace ryvo;

namespace {

// One second of interleaved stereo programme: two drifting tones and noise.
std::vector<float> programme(double rate) {
    std::vector<float> v(size_t(rate) * 2);
    uint32_t noise = 1;
    for (size_t i = 0; i < v.size() / 2; ++i) {
        const double t = double(i) / rate;
        noise = noise * 1664525u + 1013904223u;
        const float n = float((double(noise >> 8) / double(1 << 24) - 0.5) * 0.05);
        v[2 * i] = float(0.3 * std::sin(2 * std::numbers::pi * 220 * t + 3 * std::sin(0.7 * t))) + n;
        v[2 * i + 1] = float(0.3 * std::sin(2 * std::numbers::pi * 1375 * t)) - n;
    }
    return v;
}

void AnalyserPerSecond(benchmark::State& state) {
    LogCapture mute;
    const double rate = double(state.range(0));
    const auto audio = programme(rate);
    std::vector<float> left(audio.size() / 2);
    for (size_t i = 0; i < left.size(); ++i) left[i] = audio[2 * i];
    RealTimeAudioAnalyzer analyser;
    analyser.setSampleRate(rate);
    for (auto _ : state) {
        for (size_t at = 0; at + 4096 <= left.size(); at += 4096) analyser.processBuffer(left.data() + at, 4096);
    }
    state.counters["passes_per_s"] = double(left.size() / 4096);
}

void EncoderPerSecond(benchmark::State& state) {
    const double rate = double(state.range(0));
    const bool toFile = state.range(1) != 0;
    const auto audio = programme(rate);
    QTemporaryDir dir;
    int n = 0;
    for (auto _ : state) {
        state.PauseTiming();
        AacFileWriter writer;
        std::unique_ptr<QIODevice> device;
        if (toFile)
            device = std::make_unique<QFile>(dir.filePath(QStringLiteral("bench%1.m4a").arg(n++)));
        else
            device = std::make_unique<QBuffer>();
        device->open(QIODevice::WriteOnly);
        writer.open(std::move(device), int(rate), 2, MixRecorder::kBitRate);
        state.ResumeTiming();
        for (size_t at = 0; at < audio.size() / 2; at += 4096) {
            const int frames = int(std::min<size_t>(4096, audio.size() / 2 - at));
            writer.write(audio.data() + at * 2, frames);
        }
        writer.finish();
    }
}

} // namespace

BENCHMARK(AnalyserPerSecond)->Arg(44100)->Arg(48000)->Unit(benchmark::kMillisecond);
BENCHMARK(EncoderPerSecond)->Args({44100, 0})->Args({48000, 0})->Args({48000, 1})->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();
