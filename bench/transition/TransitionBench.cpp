// Five generated 30 s dance tracks (120–128 BPM) mixed offline by the engine in Intelligent
// Crossfade mode, then pairs of generated 60 s tracks in DJ-mix mode with each strategy that runs
// send effects and with the Standard Crossfade, which runs none: main-thread time of each
// position tick and each crossfade step (median, 99th percentile, worst) and the render's CPU, as
// a share of one core, inside and outside crossfades. Last, the crossfade monitor's analysis cost
// per second of two decks' audio. The render runs as fast as it can, so these are costs, not
// latencies.
#include "tools/common/WavWriter.h"
#include "tools/render/AutoMix.h"
#include "tools/trackgen/TrackGen.h"

#include "engine/planning/StrategySelection.h"
#include "engine/transitions/CrossfadeAudioMonitor.h"
#include "platform/Log.h"

#include <QElapsedTimer>
#include <cmath>

#include <QCoreApplication>
#include <QTemporaryDir>
#include <algorithm>
#include <cstdio>

using namespace ryvo;

namespace {

void report(const char* name, std::vector<double> v) {
    if (v.empty()) {
        std::printf("%-34s no samples\n", name);
        return;
    }
    std::sort(v.begin(), v.end());
    auto at = [&](double q) { return v[std::min(v.size() - 1, size_t(q * double(v.size())))] * 1e6; };
    std::printf("%-34s n=%-6zu median %8.1f us   p99 %8.1f us   worst %8.1f us\n", name, v.size(), at(0.5), at(0.99),
                v.back() * 1e6);
}

void reportMix(const tools::AutoMixResult& r, double rate) {
    std::printf("%d tracks, %d transitions, %.1f s rendered\n", int(r.playOrder.size()), int(r.transitions.size()),
                double(r.audio.size() / 2) / rate);
    report("position tick (0.1 s timers)", r.tickSeconds);
    report("crossfade step", r.stepSeconds);
    if (r.framesInTransition > 0)
        std::printf("render cpu in crossfades   %.4f of one core (%.1f s of audio)\n",
                    r.renderSecondsInTransition / (double(r.framesInTransition) / rate), double(r.framesInTransition) / rate);
    if (r.framesOutside > 0)
        std::printf("render cpu outside         %.4f of one core (%.1f s of audio)\n",
                    r.renderSecondsOutside / (double(r.framesOutside) / rate), double(r.framesOutside) / rate);
}

QVector<TrackPtr> generate(const QTemporaryDir& dir, const QString& prefix, const std::vector<double>& tempi, double seconds) {
    QVector<TrackPtr> tracks;
    for (size_t i = 0; i < tempi.size(); ++i) {
        trackgen::TrackSpec spec;
        spec.bpm = tempi[i];
        spec.seconds = seconds;
        spec.seed = uint32_t(i + 1);
        spec.arrangement = false;
        const auto g = trackgen::generateTrack(spec);
        const QString path = dir.filePath(prefix + QStringLiteral("%1.wav").arg(i + 1));
        wav::writePlanar(path, g.audio.channelData, int(spec.sampleRate));
        tracks << tools::trackForFile(path, tempi[i]);
    }
    return tracks;
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    QTemporaryDir dir;
    bool ok = true;
    {
        tools::AutoMixOptions options;
        options.maxTracks = 5;
        tools::AutoMixResult r;
        {
            LogCapture quiet(true);
            r = tools::runAutoMix(generate(dir, "cf", {120, 124, 128, 122, 126}, 30), options);
        }
        std::printf("offline automix, Intelligent Crossfade: ");
        reportMix(r, options.sampleRate);
        ok = ok && r.transitions.size() == 4;
    }
    // DJ mix: each transition with a different effect-carrying strategy (reverb tail, delay throw,
    // reverb tail and swell, low-pass sweep, both sweeps, delay throw), and last the Standard
    // Crossfade, which runs no effect, for the cost of the two decks alone.
    const int strategies[] = {0, 2, 3, 4, 5, 6, 9};
    for (int s : strategies) {
        tools::AutoMixOptions options;
        options.maxTracks = 2;
        options.djMix = true;
        options.strategy = s;
        tools::AutoMixResult r;
        {
            LogCapture quiet(true);
            r = tools::runAutoMix(generate(dir, QStringLiteral("dj%1-").arg(s), {124, 128}, 60), options);
        }
        std::printf("offline automix, DJ mix with %s: ", qPrintable(planning::displayName(planning::TransitionStrategy(s))));
        reportMix(r, options.sampleRate);
        ok = ok && r.transitions.size() == 1;
    }
    // The monitor: two decks of 1024-frame blocks, one second of audio each, analysed 60 times.
    {
        CrossfadeAudioMonitor monitor;
        {
            LogCapture quiet(true);
            monitor.start(1);
        }
        std::vector<float> block(1024);
        for (size_t i = 0; i < block.size(); ++i) block[i] = float(0.5 * std::sin(0.05 * double(i)));
        const int blocksPerSecond = int(std::ceil(44100.0 / 1024));
        QElapsedTimer t;
        t.start();
        for (int second = 0; second < 60; ++second)
            for (int b = 0; b < blocksPerSecond; ++b) {
                monitor.processBlock(true, block.data(), 1024, 44100);
                monitor.processBlock(false, block.data(), 1024, 44100);
            }
        const double spent = double(t.nsecsElapsed()) / 1e9;
        std::printf("crossfade monitor: %.1f us of one core per second of two decks' audio (%.5f of one core)\n", spent / 60 * 1e6,
                    spent / 60);
    }
    return ok ? 0 : 1;
}
