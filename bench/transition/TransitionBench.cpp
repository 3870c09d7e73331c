// Five generated 30 s dance tracks (120–128 BPM) mixed offline by the engine in Intelligent
// Crossfade mode: main-thread time of each position tick and each crossfade step (median, 99th
// percentile, worst) and the render's CPU, as a share of one core, inside and outside crossfades.
// The render runs as fast as it can, so these are costs, not latencies.
#include "tools/common/WavWriter.h"
#include "tools/render/AutoMix.h"
#include "tools/trackgen/TrackGen.h"

#include "platform/Log.h"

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

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    QTemporaryDir dir;
    const double tempi[] = {120, 124, 128, 122, 126};
    QVector<TrackPtr> tracks;
    for (int i = 0; i < 5; ++i) {
        trackgen::TrackSpec spec;
        spec.bpm = tempi[i];
        spec.seconds = 30;
        spec.seed = uint32_t(i + 1);
        spec.arrangement = false;
        const auto g = trackgen::generateTrack(spec);
        const QString path = dir.filePath(QStringLiteral("track%1.wav").arg(i + 1));
        wav::writePlanar(path, g.audio.channelData, int(spec.sampleRate));
        tracks << tools::trackForFile(path, tempi[i]);
    }
    tools::AutoMixOptions options;
    options.maxTracks = 5;
    LogCapture quiet(true);
    const tools::AutoMixResult r = tools::runAutoMix(tracks, options);
    const double rate = options.sampleRate;
    std::printf("offline automix: %d tracks, %d transitions, %.1f s rendered\n", int(r.playOrder.size()),
                int(r.transitions.size()), double(r.audio.size() / 2) / rate);
    report("position tick (0.1 s timers)", r.tickSeconds);
    report("crossfade step", r.stepSeconds);
    if (r.framesInTransition > 0)
        std::printf("render cpu in crossfades   %.4f of one core (%.1f s of audio)\n",
                    r.renderSecondsInTransition / (double(r.framesInTransition) / rate), double(r.framesInTransition) / rate);
    if (r.framesOutside > 0)
        std::printf("render cpu outside         %.4f of one core (%.1f s of audio)\n",
                    r.renderSecondsOutside / (double(r.framesOutside) / rate), double(r.framesOutside) / rate);
    return r.transitions.size() == 4 ? 0 : 1;
}
