// Render cost of the engine's audio graph with both decks playing through the time-stretcher
// (rates 1.04 and 0.97, key lock), every equaliser band moved, the filters on, and reverb and
// delay mixed in on both decks. The graph is rendered in callbacks of 256 or 512 frames on the
// benchmark's thread (at real-time priority when the system grants it, as an audio device's
// thread runs), and each callback is timed on its own.
//
// Rendering is deterministic, so every iteration repeats the same callbacks from a fresh engine;
// time other programs take from the thread only ever adds, so the smallest time each callback
// took over the iterations is its own cost:
//   cpu_pct_one_core       render time per second of audio, percent of one core, from each
//                          callback's smallest time (cpu_pct_median_pass: the median pass's own)
//   worst_callback_share   the costliest callback (its smallest time) over its buffer period;
//                          worst_callback_at_s says where in the audio it falls
//   worst_share_one_pass   the longest single callback of a pass over its period, median pass
//                          (includes whatever else the machine was doing)
// Both shares must stay under 0.5 on a machine to ourselves.
// BM_TwoDecksStretched: both decks enter the stretcher together at the start and play on.
// BM_StretcherRestarts: both decks leave the stretcher for a quarter of a second and enter it
//   again together, every second, so the stretcher's start-up lands in many callbacks.
// Runs in a temporary home on a manual clock (the engine's timers stay still); the tracks are
// generated dance tracks written as WAV files and loaded through the engine.
#include "engine/DJEngine.h"
#include "platform/Clock.h"
#include "platform/Log.h"

#include "tools/common/WavWriter.h"
#include "tools/trackgen/TrackGen.h"

#include <QCoreApplication>
#include <QTemporaryDir>
#include <QUrl>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <functional>
#include <pthread.h>
#include <sched.h>
#include <time.h>

using namespace ryvo;

namespace {

constexpr double kRate = 44100;
constexpr double kTrackSeconds = 45;
QString g_home;

QString writeTrack(const QString& name, double bpm, uint32_t seed) {
    trackgen::TrackSpec spec;
    spec.bpm = bpm;
    spec.seconds = kTrackSeconds;
    spec.seed = seed;
    spec.arrangement = false;
    const auto track = trackgen::generateTrack(spec);
    const QString path = g_home + "/" + name + ".wav";
    wav::writePlanar(path, track.audio.channelData, int(kRate));
    return path;
}

TrackPtr trackFor(const QString& path, const QString& title) {
    auto t = Track::make();
    t->setTitle(title);
    t->setDuration(kTrackSeconds);
    t->setBookmarkData(QUrl::fromLocalFile(path).toEncoded());
    return t;
}

void settle(const std::function<bool()>& done) {
    while (!done()) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 20);
}

double now() {
    timespec t{};
    clock_gettime(CLOCK_MONOTONIC, &t);
    return double(t.tv_sec) + double(t.tv_nsec) * 1e-9;
}

// Real-time priority for the calling thread while it lives, when the system grants it.
struct RealTimePriority {
    int oldPolicy = SCHED_OTHER;
    sched_param oldParam{};
    bool granted = false;
    RealTimePriority() {
        pthread_getschedparam(pthread_self(), &oldPolicy, &oldParam);
        sched_param p{};
        p.sched_priority = 10;
        granted = pthread_setschedparam(pthread_self(), SCHED_FIFO, &p) == 0;
    }
    ~RealTimePriority() {
        if (granted) pthread_setschedparam(pthread_self(), oldPolicy, &oldParam);
    }
};

// An engine rendering offline with both decks loaded, stretched, equalised and effected.
struct Rig {
    ManualClock clock;
    ManualClock::Scope scope{clock};
    std::unique_ptr<DJEngine> engine;

    explicit Rig(int blockSize) : block(blockSize), buffer(size_t(2 * blockSize)) {
        engine = std::make_unique<DJEngine>(std::make_unique<audio::OfflineOutput>(kRate, blockSize));
        static const QString one = writeTrack("one", 124, 1), two = writeTrack("two", 128, 2);
        int pending = 2;
        engine->loadSelectedTrack(trackFor(one, "one"), [&] { --pending; });
        engine->loadTrack(trackFor(two, "two"), 2, true, [&](bool) { --pending; });
        settle([&] { return pending == 0; });

        auto& dsp = engine->transitionDSP();
        const struct {
            int number;
            float rate, bass, mid, high;
            audio::EqType filter;
            float cutoff;
            audio::ReverbNode* reverb;
            audio::DelayNode* delay;
        } decks[] = {{1, 1.04f, -12, 2, 3, audio::EqType::LowPass, 9000, dsp.deck1Reverb, dsp.deck1Delay},
                     {2, 0.97f, 3, -4, -6, audio::EqType::HighPass, 150, dsp.deck2Reverb, dsp.deck2Delay}};
        for (const auto& s : decks) {
            auto& d = engine->deck(s.number);
            d.timePitch->setBypass(false);
            d.timePitch->setRate(s.rate);
            d.bassEQ->setGain(s.bass);
            d.midEQ->setGain(s.mid);
            d.highEQ->setGain(s.high);
            d.filterEQ->setType(s.filter);
            d.filterEQ->setFrequency(s.cutoff);
            d.filterEQ->setBypass(false);
            s.reverb->setWetDryMix(25);
            s.delay->setDelayTime(0.375f);
            s.delay->setFeedback(35);
            s.delay->setWetDryMix(20);
            d.mixer->setOutputVolume(1.0f);
        }
        engine->play();
        engine->deck(2).node->play();
    }
    // Renders about `audioSeconds` in whole callbacks of the block size (as a device asks for
    // them) straight from the engine's graph.
    void render(double audioSeconds) {
        const int64_t frames = std::max<int64_t>(1, std::llround(audioSeconds * kRate / block)) * block;
        RealTimePriority priority;
        realTime = priority.granted;
        times.reserve(times.size() + size_t(frames / block + 1));
        sizes.reserve(times.capacity());
        for (int64_t done = 0; done < frames;) {
            const int n = int(std::min<int64_t>(block, frames - done));
            const double t0 = now();
            engine->graph().render(buffer.data(), 2, n);
            times.push_back(now() - t0);
            sizes.push_back(n);
            done += n;
        }
        audioFrames += frames;
        engine->pumpAudioEvents();
    }
    void setBypass(bool bypass) {
        for (int n : {1, 2}) engine->deck(n).timePitch->setBypass(bypass);
    }
    int block;
    std::vector<float> buffer;
    std::vector<double> times;   // each callback's time in seconds, in order
    std::vector<int> sizes;      // and its frames
    int64_t audioFrames = 0;
    bool realTime = false;
};

// Runs `play` on a fresh engine per iteration and reports the figures above.
void measure(benchmark::State& state, const std::function<void(Rig&)>& play) {
    std::vector<std::vector<double>> passes;
    std::vector<int> sizes;
    std::vector<double> cpu, worst;
    bool realTime = true, stretching = true;
    auto share = [&](double seconds, size_t i) { return seconds / (double(sizes[i]) / kRate); };
    for (auto _ : state) {
        state.PauseTiming();
        auto rig = std::make_unique<Rig>(int(state.range(0)));
        state.ResumeTiming();
        play(*rig);
        state.PauseTiming();
        sizes = rig->sizes;
        double total = 0, longest = 0;
        for (size_t i = 0; i < rig->times.size(); ++i) {
            total += rig->times[i];
            longest = std::max(longest, share(rig->times[i], i));
        }
        cpu.push_back(100.0 * total / (double(rig->audioFrames) / kRate));
        worst.push_back(longest);
        realTime = realTime && rig->realTime;
        for (int n : {1, 2}) stretching = stretching && rig->engine->deck(n).timePitch->isStretching();
        passes.push_back(std::move(rig->times));
        rig.reset();
        state.ResumeTiming();
    }
    // Each callback's own cost: its smallest time over the passes.
    std::vector<double> own = passes.front();
    for (const auto& p : passes)
        for (size_t i = 0; i < own.size(); ++i) own[i] = std::min(own[i], p[i]);
    auto median = [](std::vector<double> v) {
        std::sort(v.begin(), v.end());
        return v[v.size() / 2];
    };
    double ownTotal = 0, ownWorst = 0, worstAt = 0, at = 0;
    for (size_t i = 0; i < own.size(); ++i) {
        ownTotal += own[i];
        if (share(own[i], i) > ownWorst) {
            ownWorst = share(own[i], i);
            worstAt = at;
        }
        at += double(sizes[i]) / kRate;
    }
    state.counters["cpu_pct_one_core"] = 100.0 * ownTotal / at;
    state.counters["cpu_pct_median_pass"] = median(cpu);
    state.counters["worst_callback_share"] = ownWorst;
    state.counters["worst_callback_at_s"] = worstAt;
    state.counters["worst_share_one_pass"] = median(worst);
    state.counters["realtime_priority"] = realTime;
    state.counters["stretching_at_end"] = stretching;
}

void BM_TwoDecksStretched(benchmark::State& state) {
    measure(state, [](Rig& rig) {
        for (int second = 0; second < 20; ++second) rig.render(1.0);
    });
}

void BM_StretcherRestarts(benchmark::State& state) {
    measure(state, [](Rig& rig) {
        for (int second = 0; second < 20; ++second) {
            rig.setBypass(true);
            rig.render(0.25);
            rig.setBypass(false);
            rig.render(0.75);
        }
    });
}

// 20 s of audio per iteration (inside the generated tracks at rate 1.04), five iterations.
BENCHMARK(BM_TwoDecksStretched)->Arg(256)->Arg(512)->Iterations(5)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_StretcherRestarts)->Arg(256)->Arg(512)->Iterations(5)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv) {
    QTemporaryDir home;
    g_home = home.path();
    qputenv("HOME", g_home.toUtf8());
    qputenv("XDG_DATA_HOME", (g_home + "/.local/share").toUtf8());
    qputenv("XDG_CONFIG_HOME", (g_home + "/.config").toUtf8());
    qputenv("XDG_CACHE_HOME", (g_home + "/.cache").toUtf8());
    QCoreApplication app(argc, argv);
    LogCapture quiet(true);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
