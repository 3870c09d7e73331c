// The transition effects heard through an engine deck's own path (player, time-pitch, equalisers,
// reverb, delay, resonant filter, filter, mixer, master), rendered offline: the reverb's tail rings
// on after the music stops, the delay throw repeats one beat apart, the low-pass and high-pass
// sweeps take the tones they pass over out of the mix, and after the effects' reset the deck plays
// its track dry again, at the level it had before.
#include "EngineFixture.h"

#include <numbers>

using namespace ryvo;
using namespace ryvo::test;

namespace {

std::vector<float> noise(double seconds, double rate, float amp, uint32_t seed = 12345) {
    std::vector<float> v(size_t(seconds * rate));
    for (float& x : v) {
        seed = seed * 1664525u + 1013904223u;
        x = amp * (float(seed >> 8) / float(1 << 24) * 2.0f - 1.0f);
    }
    return v;
}

// Amplitude of one frequency over [from, to) seconds (Hann-windowed correlation).
double toneLevel(const std::vector<float>& x, double hz, double rate, double from, double to) {
    const size_t i0 = size_t(from * rate), i1 = std::min(x.size(), size_t(to * rate));
    double re = 0, im = 0, wsum = 0;
    for (size_t i = i0; i < i1; ++i) {
        const double h = 0.5 - 0.5 * std::cos(2 * std::numbers::pi * double(i - i0) / double(i1 - i0));
        re += h * x[i] * std::cos(2 * std::numbers::pi * hz * double(i) / rate);
        im += h * x[i] * std::sin(2 * std::numbers::pi * hz * double(i) / rate);
        wsum += h;
    }
    return wsum > 0 ? 2 * std::sqrt(re * re + im * im) / wsum : 0.0;
}

double dB(double ratio) { return 20 * std::log10(std::max(ratio, 1e-12)); }

class DJMixEffectsRenderTest : public EngineTest {
protected:
    std::vector<float> rendered;   // left channel of everything played so far

    void SetUp() override {
        EngineTest::SetUp();
        engine->setAutoTransitionEnabled(false);
    }
    void TearDown() override {
        if (HasFailure()) std::cerr << log.lines().join('\n').toStdString() << std::endl;
        EngineTest::TearDown();
    }
    void startDeck1(const std::vector<float>& samples, double bpm) {
        TrackPtr t = makeTrack("fx", samples);
        t->setBpm(bpm);
        t->setSmartBPM(bpm);
        select(t);
        engine->setMasterVolume(1.0f);
        engine->play();
        pumpEvents();
        ASSERT_TRUE(engine->deck(1).isPlaying);
    }
    // Plays on until `until` seconds of render, with the clock (and so every ramp step) in step.
    void playUntil(double until) {
        std::vector<float> v;
        while (double(rendered.size()) / kRate < until) {
            v.clear();
            out->renderInto(v, 512);
            for (size_t i = 0; i < v.size(); i += 2) rendered.push_back(v[i]);
            clock.advance(512 / kRate);
            pumpEvents();
        }
    }
    double rmsAt(double from, double to) const { return rms(rendered, size_t(from * kRate), size_t(to * kRate)); }
    // The deck back to dry: every send at zero, the filter bypassed, nothing left to run.
    void expectDry() {
        auto& dsp = engine->transitionDSP();
        EXPECT_EQ(dsp.deck1Reverb->wetDryMix(), 0.0f);
        EXPECT_EQ(dsp.deck1Delay->wetDryMix(), 0.0f);
        EXPECT_EQ(dsp.deck1Delay->feedback(), 0.0f);
        EXPECT_TRUE(dsp.deck1ResonantFilter->bypass());
        EXPECT_EQ(dsp.pendingSteps(), 0);
    }
};

// Noise for 2 s, a pause, noise again for 1 s, silence. The cathedral tail is faded in from 0.5 s;
// the effects are reset in the pause, so the second burst stops dead, at its dry level.
TEST_F(DJMixEffectsRenderTest, ReverbTailRingsAfterTheMusicStopsAndResetCutsItToDry) {
    std::vector<float> track = noise(2.0, kRate, 0.3f);
    track.resize(size_t(4.0 * kRate), 0.0f);
    const std::vector<float> burst = noise(1.0, kRate, 0.3f, 777);
    track.insert(track.end(), burst.begin(), burst.end());
    track.resize(size_t(8.0 * kRate), 0.0f);
    startDeck1(track, 120);
    playUntil(0.5);
    engine->transitionDSP().reverbTailOn(1, audio::ReverbPreset::Cathedral, 55.0f, 1.0);
    playUntil(3.5);
    const double music = rmsAt(0.1, 0.45);
    const double early = rmsAt(2.2, 2.4), late = rmsAt(3.2, 3.4);
    std::cout << "reverb tail after the music: " << dB(early / music) << " dB at 0.3 s, " << dB(late / music) << " dB at 1.3 s" << std::endl;
    // Heard: a dry deck is silent here. Decaying: the cathedral loses about 10 dB a second.
    EXPECT_GT(dB(early / music), -35.0);
    EXPECT_LT(dB(late / early), -5.0);
    EXPECT_GT(dB(late / music), -50.0);

    engine->transitionDSP().resetAll();
    playUntil(6.0);
    expectDry();
    EXPECT_NEAR(dB(rmsAt(4.2, 4.9) / music), 0.0, 0.5);
    EXPECT_LT(rmsAt(5.1, 5.9), 1e-5);
}

// 1 kHz clicks at 0.25 s, 1.5 s and 6.0 s at 120 BPM. The throw starts at 0.5 s and is fully in
// by 1.3 s: the click at 1.5 s repeats every half second, each repeat about 3.7 dB (the 65 %
// feedback) under the one before. The throw's own release at 4.5 s ends the repeats; the click at 6.0 s is dry again.
TEST_F(DJMixEffectsRenderTest, DelayThrowRepeatsOneBeatApartAndItsReleaseLeavesTheDeckDry) {
    const double click = 1000, beat = 0.5;
    std::vector<float> track(size_t(8.0 * kRate), 0.0f);
    const int burst = int(0.006 * kRate);
    for (double at : {0.25, 1.5, 6.0})
        for (int j = 0; j < burst; ++j) {
            const double w = 0.5 - 0.5 * std::cos(2 * std::numbers::pi * j / burst);
            track[size_t(at * kRate) + size_t(j)] = float(0.5 * w * std::sin(2 * std::numbers::pi * click * j / kRate));
        }
    startDeck1(track, 120);
    playUntil(0.5);
    engine->transitionDSP().delayThrowOn(1, 120, 10.0);
    playUntil(7.0);
    expectDry();

    // Each repeat's loudest 3 ms within a quarter beat of where it belongs, and its time.
    auto peakNear = [&](double t) {
        double best = 0, when = t;
        for (double s = t - beat / 4; s < t + beat / 4; s += 0.001) {
            const double l = toneLevel(rendered, click, kRate, s, s + 0.006);
            if (l > best) best = l, when = s;
        }
        return std::pair{best, when};
    };
    const double dry = peakNear(0.25).first;
    const auto [source, sourceAt] = peakNear(1.5);
    ASSERT_GT(dry, 0.05);
    double previous = source;
    for (int k = 1; k <= 4; ++k) {
        const auto [level, at] = peakNear(1.5 + k * beat);
        std::cout << "repeat " << k << ": " << dB(level / dry) << " dB, " << (at - sourceAt - k * beat) * 1000 << " ms off the beat"
                  << std::endl;
        EXPECT_NEAR(at - sourceAt, k * beat, 0.003) << "repeat " << k;
        // The first repeat at the 75 % wet level, each later one the feedback's 65 % of the last.
        if (k == 1) EXPECT_NEAR(dB(level / dry), dB(0.75), 1.0);
        else EXPECT_NEAR(dB(level / previous), dB(0.65), 1.0) << "repeat " << k;
        previous = level;
        // Between repeats the line is quiet: they are echoes, not a smear.
        EXPECT_LT(peakNear(1.5 + (k - 0.5) * beat).first, 0.1 * level) << "between repeats " << k - 1 << " and " << k;
    }
    // After the release: the click as loud as before the throw and nothing a beat later.
    EXPECT_NEAR(dB(peakNear(6.0).first / dry), 0.0, 0.5);
    EXPECT_LT(peakNear(6.5).first, 1e-3 * dry);
}

// A 5 kHz and a 100 Hz tone together. The outgoing low-pass sweep (18 kHz to 300 Hz over 8 s)
// takes the 5 kHz tone out and keeps the 100 Hz one; the incoming high-pass sweep (4 kHz to 20 Hz
// over 6 s) starts with the 100 Hz tone out and ends with it back. After the reset both tones are
// at their dry level.
TEST_F(DJMixEffectsRenderTest, FilterSweepsTakeTheirBandOutAndResetRestoresBoth) {
    struct Case {
        const char* name;
        audio::EqType type;
        float from, to;
        double seconds;
        double cut;                       // the tone the filter takes out
        double cutAtStart, cutAtEnd;      // its level (dB) near the sweep's start and at its end
    };
    const double high = 5000, low = 100;
    const Case cases[] = {
        {"low-pass", audio::EqType::LowPass, 18000, 300, 8.0, high, 0.0, -20.0},
        {"high-pass", audio::EqType::HighPass, 4000, 20, 6.0, low, -20.0, 0.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        makeEngine();
        SetUp();
        rendered.clear();
        std::vector<float> track = sine(high, 14.0, kRate, 0.2);
        const std::vector<float> bass = sine(low, 14.0, kRate, 0.2);
        for (size_t i = 0; i < track.size(); ++i) track[i] += bass[i];
        startDeck1(track, 120);
        playUntil(1.0);
        const double start = 1.0;
        engine->transitionDSP().filterSweep(1, c.type, c.from, c.to, c.seconds, 2.5f);
        playUntil(start + c.seconds + 0.5);
        const double kept = c.cut == high ? low : high;
        const double refCut = toneLevel(rendered, c.cut, kRate, 0.3, 0.9), refKept = toneLevel(rendered, kept, kRate, 0.3, 0.9);
        const double atStart = dB(toneLevel(rendered, c.cut, kRate, start + 0.1, start + 0.3) / refCut);
        const double atEnd = dB(toneLevel(rendered, c.cut, kRate, start + c.seconds + 0.1, start + c.seconds + 0.5) / refCut);
        const double keptAtEnd = dB(toneLevel(rendered, kept, kRate, start + c.seconds + 0.1, start + c.seconds + 0.5) / refKept);
        std::cout << c.name << ": " << c.cut << " Hz at " << atStart << " dB near the start, " << atEnd << " dB at the end; " << kept
                  << " Hz at " << keptAtEnd << " dB" << std::endl;
        if (c.cutAtStart < 0) EXPECT_LT(atStart, c.cutAtStart);
        else EXPECT_NEAR(atStart, 0.0, 1.0);
        if (c.cutAtEnd < 0) EXPECT_LT(atEnd, c.cutAtEnd);
        else EXPECT_NEAR(atEnd, 0.0, 1.5);
        EXPECT_NEAR(keptAtEnd, 0.0, 3.0);

        engine->transitionDSP().resetAll();
        playUntil(start + c.seconds + 1.5);
        expectDry();
        const double t = start + c.seconds + 0.8;
        EXPECT_NEAR(dB(toneLevel(rendered, high, kRate, t, t + 0.6) / (c.cut == high ? refCut : refKept)), 0.0, 0.2);
        EXPECT_NEAR(dB(toneLevel(rendered, low, kRate, t, t + 0.6) / (c.cut == low ? refCut : refKept)), 0.0, 0.2);
        engine.reset();
    }
}

} // namespace
