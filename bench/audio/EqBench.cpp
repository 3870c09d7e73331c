// Cost of the equaliser node alone on the audio thread, per stereo frame: standing still, and
// with its gain always on the move (a new target every 30 ms, so every block is inside a ramp),
// and with its cut-off swept the same way. One node between a player and the output;
// ns_per_frame is the node's own share (the graph without the node is subtracted).
#include "platform/audio/AudioGraph.h"
#include "platform/audio/AudioOutput.h"
#include "platform/audio/EffectNodes.h"
#include "platform/audio/EqNode.h"
#include "platform/audio/PlayerNode.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <numbers>

using namespace ryvo::audio;

namespace {

constexpr double kEqRate = 44100;

enum Mode { Steady = 0, GainMoving = 1, FrequencyMoving = 2 };

struct EqBenchRig {
    AudioGraph graph;
    PlayerNode& player = graph.add<PlayerNode>("player");
    EqNode* band = nullptr;
    MixerNode& master = graph.add<MixerNode>("master");
    std::vector<float> buffer;

    EqBenchRig(bool withBand, int block) : buffer(size_t(2 * block)) {
        auto pcm = std::make_shared<PcmBuffer>();
        pcm->sampleRate = kEqRate;
        const size_t frames = size_t(60 * kEqRate);
        pcm->left.resize(frames);
        for (size_t i = 0; i < frames; ++i)
            pcm->left[i] = float(0.3 * std::sin(2 * std::numbers::pi * 55 * double(i) / kEqRate) +
                                 0.2 * std::sin(2 * std::numbers::pi * 1234 * double(i) / kEqRate));
        pcm->right = pcm->left;
        if (withBand) {
            band = &graph.add<EqNode>("band", EqType::Parametric, 80.0f, 2.0f, -6.0f);
            graph.connect(player, *band);
            graph.connect(*band, master);
        } else {
            graph.connect(player, master);
        }
        graph.setOutput(master);
        graph.prepare(kEqRate, block);
        player.setSource(pcm);
        player.scheduleSegment(0, int64_t(frames));
        player.play();
    }
};

double renderSeconds(EqBenchRig& rig, Mode mode, int block, double seconds) {
    const int64_t frames = int64_t(seconds * kEqRate);
    const int64_t every = int64_t(0.03 * kEqRate);
    int64_t nextMove = 0;
    bool up = false;
    const auto t0 = std::chrono::steady_clock::now();
    for (int64_t done = 0; done < frames; done += block) {
        if (rig.band && mode != Steady && done >= nextMove) {
            up = !up;
            if (mode == GainMoving) rig.band->setGain(up ? 0.0f : -24.0f);
            else rig.band->setFrequency(up ? 400.0f : 80.0f);
            nextMove += every;
        }
        rig.graph.render(rig.buffer.data(), 2, block);
    }
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

void BM_EqNode(benchmark::State& state) {
    const Mode mode = Mode(state.range(0));
    const int block = int(state.range(1));
    constexpr double kSeconds = 20;
    double with = 1e9, without = 1e9;
    for (auto _ : state) {
        EqBenchRig a(true, block), b(false, block);
        with = std::min(with, renderSeconds(a, mode, block, kSeconds));
        without = std::min(without, renderSeconds(b, mode, block, kSeconds));
    }
    state.counters["ns_per_frame"] = 1e9 * std::max(0.0, with - without) / (kSeconds * kEqRate);
    state.counters["node_cpu_pct_one_core"] = 100.0 * std::max(0.0, with - without) / kSeconds;
}

BENCHMARK(BM_EqNode)
    ->ArgNames({"mode", "block"})
    ->Args({Steady, 512})
    ->Args({GainMoving, 512})
    ->Args({FrequencyMoving, 512})
    ->Args({Steady, 64})
    ->Args({GainMoving, 64})
    ->Iterations(7)
    ->Unit(benchmark::kMillisecond);

} // namespace
