// Offline renders through the engine: a tempo ramp's end rate heard as beat intervals with the
// pitch kept, the beat clock's phase error against the offset of two decks in the render, and
// the filter effects' attenuation of tones. The manual clock advances in step with the frames.
#include "EngineFixture.h"

using namespace ryvo;
using namespace ryvo::test;

namespace {

// Tone bursts on every beat: a sharp start, then a linear fade over `burst` seconds.
std::vector<float> clickTrack(double bpm, double seconds, double firstBeat, double toneHz, double burst, double rate) {
    std::vector<float> v(size_t(seconds * rate), 0.0f);
    for (double t = firstBeat; t < seconds - burst; t += 60.0 / bpm) {
        const size_t start = size_t(std::llround(t * rate));
        const size_t n = size_t(burst * rate);
        for (size_t i = 0; i < n && start + i < v.size(); ++i)
            v[start + i] = float(0.6 * (1.0 - double(i) / double(n)) * std::sin(2 * std::numbers::pi * toneHz * double(i) / rate));
    }
    return v;
}

struct Onset {
    double time;        // seconds
    double frequency;   // from the zero crossings between 3 and 25 ms into the burst
};

// Bursts in a mono signal: a sample above the threshold after at least 40 ms below it.
std::vector<Onset> onsets(const std::vector<float>& x, double rate, double from = 0.0, float threshold = 0.05f) {
    std::vector<Onset> found;
    const size_t quiet = size_t(0.04 * rate);
    size_t below = quiet;
    for (size_t i = size_t(from * rate); i < x.size(); ++i) {
        if (std::abs(x[i]) <= threshold) {
            ++below;
            continue;
        }
        if (below >= quiet) {
            // Rising zero crossings, interpolated, past the attack.
            std::vector<double> crossings;
            for (size_t j = i + size_t(0.003 * rate); j + 1 < x.size() && j < i + size_t(0.025 * rate); ++j)
                if (x[j] <= 0 && x[j + 1] > 0) crossings.push_back(double(j) + x[j] / (x[j] - x[j + 1]));
            const double hz = crossings.size() >= 2 ? (crossings.size() - 1) * rate / (crossings.back() - crossings.front()) : 0.0;
            found.push_back({double(i) / rate, hz});
        }
        below = 0;
    }
    return found;
}

double decibels(double ratio) { return 20 * std::log10(ratio); }

class RenderTest : public StartedEngineTest {
protected:
    TrackPtr clicks(const QString& title, double bpm, double seconds, double firstBeat, double toneHz, double burst) {
        TrackPtr t = makeTrack(title, clickTrack(bpm, seconds, firstBeat, toneHz, burst, kRate));
        t->setSmartBPM(bpm);
        QVector<double> grid;
        for (double b = firstBeat; b < seconds; b += 60.0 / bpm) grid << b;
        t->setBeatGrid(grid);
        return t;
    }
    void startDeck(int number) {
        engine->deck(number).mixer->setOutputVolume(1.0f);
        engine->deck(number).node->play();
    }
    // Renders `seconds`, advancing the manual clock by each `step` of frames rendered.
    std::vector<float> renderTimed(double seconds, double step = 0.1) {
        std::vector<float> v;
        const int64_t frames = int64_t(std::llround(seconds * kRate));
        const int64_t chunk = int64_t(std::llround(step * kRate));
        for (int64_t done = 0; done < frames; done += chunk) {
            out->renderInto(v, std::min(chunk, frames - done));
            clock.advance(step);
        }
        engine->pumpAudioEvents();
        return left(v);
    }
    double deckPosition(int number) { return engine->deck(number).node->renderedFrame() / kRate; }
};

} // namespace

TEST_F(RenderTest, RampReachesItsTargetAndTheBeatsFollowWithThePitchKept) {
    // Outgoing 126 BPM (only its tempo matters), incoming clicks at 120 BPM: ratio 1.05.
    TrackPtr outgoing = Track::make();
    outgoing->setSmartBPM(126);
    engine->setDeck1Track(outgoing);
    TrackPtr incoming = clicks("in", 120, 30, 0.3, 1000, 0.04);
    ASSERT_TRUE(load(incoming, 2, true));
    engine->deck(2).timePitch->setBypass(false);
    startDeck(2);
    engine->syncBPMs(1, 2);

    const double rampSeconds = 32 * 60.0 / 126;   // 15.2 s
    std::vector<float> during = renderTimed(rampSeconds + 0.3);
    EXPECT_FALSE(engine->ramps().bpmRampingActive);
    EXPECT_FLOAT_EQ(engine->deck(2).timePitch->rate(), 1.05f);
    std::vector<float> after = renderTimed(8.0);

    // During the ramp the beats close up from 0.5 s towards 0.476 s.
    const auto early = onsets(during, kRate, 0.0);
    ASSERT_GE(early.size(), 10u);
    EXPECT_NEAR(early[2].time - early[1].time, 0.5, 0.004);

    // After it every interval is 60 / 126 s, and every burst keeps its 1 kHz.
    const auto beats = onsets(after, kRate, 0.5);
    ASSERT_GE(beats.size(), 14u);
    double sum = 0;
    for (size_t i = 1; i < beats.size(); ++i) {
        const double interval = beats[i].time - beats[i - 1].time;
        EXPECT_NEAR(interval, 60.0 / 126, 0.004) << i;
        sum += interval;
    }
    EXPECT_NEAR(sum / double(beats.size() - 1), 60.0 / 126, 0.0005);
    // The pitch: 1 kHz, not the 1.05 kHz a plain speed-up would give (single bursts vary by about
    // 1 % through the stretcher's attack handling; their mean is within 0.5 %).
    double hz = 0;
    for (const Onset& o : beats) {
        EXPECT_NEAR(o.frequency, 1000, 20) << o.time;
        hz += o.frequency / double(beats.size());
    }
    EXPECT_NEAR(hz, 1000, 5);
    EXPECT_EQ(engine->deck(2).timePitch->pitch(), 0.0f);
}

TEST_F(RenderTest, BeatClockPhaseErrorIsTheOffsetHeardInTheRender) {
    // Both decks at 120 BPM: deck 1 (outgoing) 1 kHz clicks from 0.5 s, deck 2 5 kHz clicks from
    // 0.25 s, started 1.1123 s later, so its beats fall between deck 1's.
    ASSERT_TRUE(load(clicks("out", 120, 12, 0.5, 1000, 0.012), 1, true));
    ASSERT_TRUE(load(clicks("in", 120, 12, 0.25, 5000, 0.012), 2, true));
    startDeck(1);
    std::vector<float> v = renderTimed(1.1123, 1.1123);
    startDeck(2);
    auto more = renderTimed(1.5);
    v.insert(v.end(), more.begin(), more.end());

    const auto anchor = engine->outputSampleTime();
    ASSERT_TRUE(anchor);
    const TrackPtr out = engine->deck1Track(), in = engine->deck2Track();
    engine->masterBeatClock().start(120, kRate, *anchor, deckPosition(1), out->beatGridSampleFrames(), out->beatGrid(),
                                    in->beatGridSampleFrames(), in->beatGrid());
    ASSERT_TRUE(engine->masterBeatClock().isRunning());
    more = renderTimed(3.0);
    v.insert(v.end(), more.begin(), more.end());
    const auto error = engine->masterBeatClock().phaseError(*engine->outputSampleTime(), false, deckPosition(2));
    ASSERT_TRUE(error);

    // In the render: how much earlier each deck 2 click comes than the nearest deck 1 click. The
    // clicks are placed on the decks' timeline, which the output plays one look-ahead late.
    std::vector<double> master, deck2;
    for (const Onset& o : onsets(v, kRate, 3.0)) (o.frequency > 3000 ? deck2 : master).push_back(o.time - double(lag()) / kRate);
    ASSERT_GE(master.size(), 4u);
    ASSERT_GE(deck2.size(), 4u);
    for (double t : deck2) {
        double best = 1e9;
        for (double m : master)
            if (std::abs(m - t) < std::abs(best)) best = m - t;
        EXPECT_NEAR(*error, best, 0.001) << t;
    }
    // The clock's own beats fall on deck 1's clicks.
    for (double m : master) {
        const double phase = engine->masterBeatClock().beatPhase(int64_t(std::llround(m * kRate)));
        EXPECT_LT(std::min(phase, 1 - phase) * 0.5, 0.001) << m;
    }
}

TEST_F(RenderTest, FilterEffectsAttenuateTones) {
    struct Case {
        const char* name;
        void (DJEngine::*toggle)();
        double toneHz;
        double minDB, maxDB;   // level after the sweep against the level before
    } cases[] = {
        {"5 kHz through the 400 Hz low-pass", &DJEngine::toggleLowPass, 5000, -120, -40},
        {"1 kHz through the 400 Hz low-pass", &DJEngine::toggleLowPass, 1000, -20, -12},
        {"200 Hz through the 2 kHz high-pass", &DJEngine::toggleHighPass, 200, -120, -35},
        {"5 kHz through the 2 kHz high-pass", &DJEngine::toggleHighPass, 5000, -1, 1},
        {"5 kHz after the build (bypassed)", &DJEngine::toggleFilterBuild, 5000, -0.1, 0.1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        freshEngine();
        ASSERT_TRUE(load(makeTrack("tone", sine(c.toneHz, 5.0, kRate)), 1, true));
        startDeck(1);
        const double before = rms(renderTimed(0.6, 0.04), size_t(0.1 * kRate));
        engine->toggleEffects();
        (engine.get()->*c.toggle)();
        renderTimed(2.2, 0.04);   // the sweep's 50 steps of 40 ms
        const double level = decibels(rms(renderTimed(1.0, 0.04), size_t(0.1 * kRate)) / before);
        EXPECT_GE(level, c.minDB);
        EXPECT_LE(level, c.maxDB);
    }
}
