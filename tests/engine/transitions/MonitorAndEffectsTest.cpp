// The crossfade band monitor on known tones and silence, and the transition effects' ramps on a
// manual clock with standalone units.
#include "engine/transitions/CrossfadeAudioMonitor.h"
#include "engine/transitions/TransitionDSPManager.h"

#include "platform/Clock.h"
#include "platform/audio/PcmBuffer.h"
#include "platform/Log.h"

#include "support/TestEnv.h"

#include <cmath>
#include <gtest/gtest.h>
#include <numbers>

using namespace ryvo;
using namespace ryvo::test;

namespace {

constexpr double kRate = 44100;

std::vector<float> tone(double hz, double amp = 0.5, int frames = 1024) {
    std::vector<float> v(size_t(frames), 0.0f);
    for (int i = 0; i < frames; ++i) v[size_t(i)] = float(amp * std::sin(2 * std::numbers::pi * hz * i / kRate));
    return v;
}

void feed(CrossfadeAudioMonitor& m, bool deck1, const std::vector<float>& block, int times = 1) {
    for (int i = 0; i < times; ++i) m.processBlock(deck1, block.data(), int(block.size()), kRate);
}

TEST(CrossfadeMonitor, BandsOfKnownTonesAndOfSilence) {
    struct Case {
        const char* name;
        double hz;   // 0: silence
        bool bass, mids, high;
    };
    const Case cases[] = {
        {"60 Hz", 60, true, false, false},
        {"1 kHz", 1000, false, true, false},
        {"8 kHz", 8000, false, false, true},
        {"silence", 0, false, false, false},
    };
    for (const Case& c : cases) {
        LogCapture log;
        CrossfadeAudioMonitor m;
        m.start(1);
        feed(m, false, c.hz > 0 ? tone(c.hz) : std::vector<float>(1024, 0.0f), 4);
        const CrossfadeMonitorState s = m.currentState();
        EXPECT_EQ(s.incoming.hasBass, c.bass) << c.name << " bass=" << s.incoming.bassEnergy;
        EXPECT_EQ(s.incomingHasBass, c.bass) << c.name;
        EXPECT_EQ(s.incoming.hasMids, c.mids) << c.name << " mid=" << s.incoming.midEnergy;
        EXPECT_EQ(s.incoming.highEnergy > 0.15f, c.high) << c.name << " high=" << s.incoming.highEnergy;
        // The outgoing deck heard nothing: no baseline, no compensation.
        EXPECT_EQ(s.outgoing.totalEnergy, 0.0f) << c.name;
        EXPECT_EQ(s.gainCompensation, 1.0f) << c.name;
        EXPECT_EQ(s.combinedEnergy, s.incoming.totalEnergy) << c.name;
    }
}

// The band energies keep the FFT layer's scaling, on which the thresholds are set: a steady tone
// of amplitude A on an exact bin puts (1024 A)² of squared magnitude into its bin and the two
// beside it (the doubled transform, the normalised Hann window), and a band reads the mean over
// its bins divided by 10. Quiet tones keep below the clamp at 1, so the figures show the scaling,
// the bins each band covers at either rate, and where the bass and mid flags switch.
TEST(CrossfadeMonitor, BandEnergiesOfQuietTonesFollowTheTransformsScaling) {
    enum { bass, mid, high };
    struct Case {
        double rate;
        int bin;
        double amplitude;
        int band;
        int bandBins;   // bins in that band at that rate
        bool flag;      // hasBass or hasMids, for bass and mid tones
    };
    const Case cases[] = {
        {44100, 2, 0.002, bass, 5, false},  {44100, 2, 0.003, bass, 5, true},  {44100, 23, 0.007, mid, 87, false},
        {44100, 23, 0.010, mid, 87, true},  {44100, 186, 0.020, high, 372, false}, {48000, 2, 0.003, bass, 5, true},
        {48000, 23, 0.010, mid, 80, true},  {48000, 186, 0.020, high, 341, false},
    };
    for (const Case& c : cases) {
        const double hz = c.bin * c.rate / 1024;
        SCOPED_TRACE(std::to_string(hz) + " Hz at " + std::to_string(c.rate) + ", amplitude " + std::to_string(c.amplitude));
        LogCapture log;
        CrossfadeAudioMonitor m;
        m.start(1);
        std::vector<float> block(1024);
        for (int i = 0; i < 1024; ++i) block[size_t(i)] = float(c.amplitude * std::sin(2 * std::numbers::pi * hz * i / c.rate));
        for (int k = 0; k < 16; ++k) m.processBlock(false, block.data(), 1024, c.rate);
        const CrossfadeMonitorState s = m.currentState();
        const double expected = std::pow(1024 * c.amplitude, 2) / c.bandBins / 10;
        const float energies[] = {s.incoming.bassEnergy, s.incoming.midEnergy, s.incoming.highEnergy};
        for (int band : {bass, mid, high}) {
            if (band == c.band) EXPECT_NEAR(energies[band], expected, 0.01 * expected) << band;
            else EXPECT_LT(energies[band], 1e-4 * expected) << band;
        }
        EXPECT_NEAR(s.incoming.totalEnergy, expected / 3, 0.01 * expected);
        if (c.band == bass) {
            EXPECT_EQ(s.incomingHasBass, c.flag);
        }
        if (c.band == mid) {
            EXPECT_EQ(s.incoming.hasMids, c.flag);
        }
        if (c.band == high) {
            EXPECT_FALSE(s.incomingHasBass || s.incoming.hasMids);
        }
    }
}

// Whether the incoming deck carries bass is read against its track's own bass body (a 50 Hz line
// here). A bass break that keeps its low mids (a 180 Hz pad, a 230 Hz guitar note), or a DC offset
// a damaged or badly mastered file holds, carries no bass; the bass line back at a quarter of its
// level (12 dB down) or at 8.5 dB down does not either (a cut of the outgoing bass there leaves the
// mix more than 6 dB under it), at 4.4 dB down it does.
TEST(CrossfadeMonitor, TheIncomingBassIsTheLowBassHeardAgainstTheTracksBody) {
    audio::PcmBuffer track;
    track.sampleRate = kRate;
    track.left = tone(50, 0.4, int(10 * kRate));
    track.right = track.left;
    const std::optional<float> body = CrossfadeAudioMonitor::bassBodyOf(track);
    ASSERT_TRUE(body);
    struct Case {
        const char* name;
        std::vector<double> hz;   // tones of 0.4 each; 0: a DC offset of 0.2
        double amplitude;
        bool carries;
    };
    const Case cases[] = {
        {"the bass line itself", {50}, 0.4, true},
        {"the bass line 4.4 dB down", {50}, 0.24, true},
        {"the bass line 8.5 dB down", {50}, 0.15, false},
        {"the bass line 12 dB down", {50}, 0.1, false},
        {"low mids only: a 180 Hz pad and a 230 Hz note", {180, 230}, 0.4, false},
        {"a DC offset under a 1 kHz tone", {0, 1000}, 0.4, false},
        {"silence", {}, 0, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        LogCapture log;
        CrossfadeAudioMonitor m;
        m.start(1, std::nullopt, body);
        std::vector<float> block(1024, 0.0f);
        int offset = 0;
        // Three seconds of blocks, each continuing the last.
        for (int k = 0; k < int(3 * kRate / 1024); ++k, offset += 1024) {
            for (int i = 0; i < 1024; ++i) {
                double v = 0;
                for (double hz : c.hz)
                    v += hz == 0 ? 0.2 : c.amplitude * std::sin(2 * std::numbers::pi * hz * (offset + i) / kRate);
                block[size_t(i)] = float(v);
            }
            m.processBlock(false, block.data(), 1024, kRate);
        }
        const CrossfadeMonitorState s = m.currentState();
        ASSERT_TRUE(s.incomingBassDb);
        EXPECT_EQ(s.incomingHasBass, c.carries) << *s.incomingBassDb << " dB against the body";
    }
}

TEST(CrossfadeMonitor, SmoothsAndNeedsTwoBlocksOfBassFromSilence) {
    CrossfadeAudioMonitor m;
    LogCapture log;
    m.start(1);
    const auto bass = tone(60);
    feed(m, false, bass);
    const float first = m.currentState().incoming.bassEnergy;
    feed(m, false, bass);
    const float second = m.currentState().incoming.bassEnergy;
    // A loud bass tone saturates its band at 1: 0.7 after one block, 0.91 after two.
    EXPECT_NEAR(first, 0.7f, 1e-6);
    EXPECT_NEAR(second, 0.91f, 1e-6);
    // Buffers before the start, and after the stop, change nothing.
    m.stop();
    EXPECT_TRUE(log.contains("🔍 CrossfadeMonitor: Stopped — outBass=0.00, inBass=0.91"));
    feed(m, false, std::vector<float>(1024, 0.0f), 3);
    EXPECT_NEAR(m.currentState().incoming.bassEnergy, 0.91f, 1e-6);
    m.start(1);
    EXPECT_EQ(m.currentState().incoming.bassEnergy, 0.0f);
}

TEST(CrossfadeMonitor, GainCompensationFollowsTheBaselineOfTheOutgoingDeck) {
    for (int outgoing : {1, 2}) {
        LogCapture log;
        CrossfadeAudioMonitor m;
        m.start(outgoing);
        const bool outIs1 = outgoing == 1;
        const auto music = tone(1000);
        // The baseline comes from the outgoing deck's first loud block.
        feed(m, outIs1, music);
        CrossfadeMonitorState s = m.currentState();
        EXPECT_GT(s.outgoing.totalEnergy, 0.05f) << outgoing;
        EXPECT_EQ(s.gainCompensation, 1.0f) << outgoing;
        // Both decks loud: no compensation.
        feed(m, outIs1, music, 3);
        feed(m, !outIs1, music, 3);
        EXPECT_EQ(m.currentState().gainCompensation, 1.0f) << outgoing;
        // Both quiet: far below three quarters of the baseline, so the cap.
        feed(m, outIs1, std::vector<float>(1024, 0.0f), 6);
        feed(m, !outIs1, std::vector<float>(1024, 0.0f), 6);
        s = m.currentState();
        EXPECT_EQ(s.gainCompensation, 1.4f) << outgoing;
    }
}

TEST(CrossfadeMonitor, CompensationRisesBelowThreeQuartersOfTheBaselineUpToItsCap) {
    struct Case {
        bool captured;
        float baseline, combined, gain;
    };
    const Case cases[] = {{false, 0.4f, 0.0f, 1.0f}, {true, 0.04f, 0.0f, 1.0f},  {true, 0.4f, 0.2f, 1.4f},
                          {true, 0.4f, 0.28f, 1.0714f}, {true, 0.4f, 0.32f, 1.0f}, {true, 0.4f, 0.02f, 1.4f}};
    for (const Case& c : cases)
        EXPECT_NEAR(CrossfadeAudioMonitor::gainCompensationFor(c.captured, c.baseline, c.combined), c.gain, 1e-4) << c.combined;
}

TEST(TransitionEffects, TableOfStrategiesAndNames) {
    using K = TransitionEffectKind;
    const std::pair<K, K> expected[10] = {{K::reverbTail, K::none},   {K::none, K::none},         {K::delayThrow, K::none},
                                          {K::reverbTail, K::reverbSwell}, {K::lowPassSweep, K::none}, {K::lowPassSweep, K::highPassSweep},
                                          {K::delayThrow, K::none},   {K::none, K::none},         {K::none, K::none},
                                          {K::none, K::none}};
    for (int i = 0; i < 10; ++i) EXPECT_EQ(TransitionDSPManager::effectsForStrategy(planning::TransitionStrategy(i)), expected[i]) << i;
    EXPECT_EQ(displayName(K::lowPassSweep), "LPF Sweep");
    EXPECT_EQ(displayName(K::highPassSweep), "HPF Sweep");
    EXPECT_EQ(displayName(K::reverbSwell), "Reverb Swell");
    EXPECT_EQ(displayName(K::none), "None");
}

class EffectsTest : public ::testing::Test {
protected:
    ManualClock clock;
    ManualClock::Scope scope{clock};
    LogCapture log;
    audio::ReverbNode reverb{"r"};
    audio::DelayNode delay{"d"};
    audio::EqNode filter{"f"};
    TransitionDSPManager dsp;
    void SetUp() override {
        dsp.deck2Reverb = &reverb;
        dsp.deck2Delay = &delay;
        dsp.deck2ResonantFilter = &filter;
        TransitionDSPManager::resetResonantFilter(filter);
        reverb.setWetDryMix(0);
        delay.setWetDryMix(0);
        delay.setFeedback(0);
    }
};

TEST_F(EffectsTest, ReverbTailRampsToItsTargetAndReleasesToZero) {
    dsp.reverbTailOn(2, audio::ReverbPreset::Cathedral, 55.9f, 2.0);
    EXPECT_TRUE(log.contains("🎛️ FX: Reverb tail ON (deck 2, target=55%, ramp=2.0s)"));
    clock.advance(0.0);
    EXPECT_EQ(reverb.wetDryMix(), 0.0f);
    clock.advance(0.04);
    EXPECT_NEAR(reverb.wetDryMix(), 55.9f / 50, 1e-4);
    clock.advance(1.96);
    EXPECT_NEAR(reverb.wetDryMix(), 55.9f, 1e-4);
    EXPECT_EQ(dsp.pendingSteps(), 0);
    dsp.reverbRelease(2, 2.5);
    EXPECT_EQ(dsp.pendingSteps(), 26);
    clock.advance(1.0);
    EXPECT_NEAR(reverb.wetDryMix(), 55.9f * (1 - 10.0f / 25), 1e-3);
    clock.advance(1.5);
    EXPECT_EQ(reverb.wetDryMix(), 0.0f);
    // Below 1 % there is nothing to release.
    reverb.setWetDryMix(0.5f);
    dsp.reverbRelease(2, 2.5);
    EXPECT_EQ(dsp.pendingSteps(), 0);
}

TEST_F(EffectsTest, FilterSweepMovesLogarithmicallyAndStaysAtItsEnd) {
    dsp.filterSweep(2, audio::EqType::LowPass, 18000, 300, 8.0, 2.5f);
    EXPECT_TRUE(log.contains("🎛️ FX: Filter sweep (deck 2, LPF 18000→300Hz, Q=2.5, 8.0s)"));
    EXPECT_FALSE(filter.bypass());
    EXPECT_EQ(filter.type(), audio::EqType::LowPass);
    clock.advance(4.0);
    EXPECT_NEAR(filter.frequency(), 2323.8f, 1.0f);
    clock.advance(4.0);
    EXPECT_NEAR(filter.frequency(), 300.0f, 0.1f);
    EXPECT_FALSE(filter.bypass());
    dsp.filterSweep(2, audio::EqType::HighPass, 4000, 20, 6.0, 2.5f);
    EXPECT_TRUE(log.contains("🎛️ FX: Filter sweep (deck 2, HPF 4000→20Hz, Q=2.5, 6.0s)"));
}

TEST_F(EffectsTest, DelayThrowFeedsOneBeatEchoesAndReleasesAtTwoFifths) {
    struct Case {
        double tempo;
        float time;
        const char* line;
    };
    const Case cases[] = {{128, 0.46875f, "🎛️ FX: Delay throw ON (deck 2, 1/4=469ms, fb=65%)"},
                          {50, 1.0f, "🎛️ FX: Delay throw ON (deck 2, 1/4=1000ms, fb=65%)"}};
    for (const Case& c : cases) {
        log.clear();
        dsp.delayThrowOn(2, c.tempo, 10.0);
        EXPECT_TRUE(log.contains(c.line)) << c.tempo;
        EXPECT_NEAR(delay.delayTime(), c.time, 1e-6);
        EXPECT_EQ(delay.feedback(), 65.0f);
        EXPECT_EQ(delay.lowPassCutoff(), 10000.0f);
        clock.advance(0.8 + 1e-9);
        EXPECT_EQ(delay.wetDryMix(), 75.0f);
        clock.advance(3.2 - 2e-9);
        EXPECT_EQ(delay.feedback(), 65.0f);
        clock.advance(2e-9);
        EXPECT_EQ(delay.feedback(), 0.0f);   // released at 4 s: no more regeneration
        clock.advance(1.0 + 1e-9);
        EXPECT_EQ(delay.wetDryMix(), 0.0f);
    }
    // An immediate release ends both at once.
    delay.setWetDryMix(40);
    delay.setFeedback(50);
    dsp.delayRelease(2, true);
    EXPECT_EQ(delay.wetDryMix(), 0.0f);
    EXPECT_EQ(delay.feedback(), 0.0f);
}

TEST_F(EffectsTest, ReverbWashSwellsHoldsAndDiesAwayWithinItsDuration) {
    dsp.reverbWash(2, 10.0);
    EXPECT_TRUE(log.contains("🎛️ FX: Reverb tail ON (deck 2, target=70%, ramp=2.0s)"));
    clock.advance(2.0 + 1e-9);
    EXPECT_EQ(reverb.wetDryMix(), 70.0f);
    clock.advance(3.0 - 2e-9);
    EXPECT_EQ(reverb.wetDryMix(), 70.0f);
    clock.advance(5.0 + 1e-6);
    EXPECT_EQ(reverb.wetDryMix(), 0.0f);
    EXPECT_EQ(dsp.pendingSteps(), 0);
}

TEST_F(EffectsTest, ResetAllIsNeutralAndDropsEveryStepStillDue) {
    dsp.filterSweep(2, audio::EqType::LowPass, 18000, 300, 8.0, 2.5f);
    dsp.delayThrowOn(2, 128, 10.0);
    dsp.reverbWash(2, 10.0);
    clock.advance(3.0);
    EXPECT_GT(dsp.pendingSteps(), 0);
    dsp.resetAll();
    EXPECT_TRUE(log.contains("🎛️ TransitionDSP: All effects reset to clean state"));
    EXPECT_EQ(dsp.pendingSteps(), 0);
    clock.advance(20.0);
    EXPECT_EQ(reverb.wetDryMix(), 0.0f);
    EXPECT_EQ(delay.wetDryMix(), 0.0f);
    EXPECT_EQ(delay.feedback(), 0.0f);
    EXPECT_TRUE(filter.bypass());
    EXPECT_NEAR(filter.frequency(), 20000.0f, 0.01f);
}

TEST_F(EffectsTest, DeckWithoutUnitsIsLeftAloneSilently) {
    dsp.reverbTailOn(1, audio::ReverbPreset::Cathedral, 55, 2.0);
    dsp.filterSweep(1, audio::EqType::LowPass, 18000, 300, 8.0, 2.5f);
    dsp.reverbWash(1, 10.0);
    EXPECT_TRUE(log.lines().isEmpty());
    clock.advance(20.0);
    EXPECT_EQ(reverb.wetDryMix(), 0.0f);
    EXPECT_TRUE(filter.bypass());
}

} // namespace
