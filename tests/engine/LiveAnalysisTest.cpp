// The live output analyser on tones, silence and a kick pattern at 44.1 and 48 kHz, and the master
// level meter's smoothing, colours and clip hold.
#include "EngineFixture.h"

#include "engine/AudioLevelMonitor.h"
#include "engine/RealTimeAudioAnalyzer.h"


using namespace ryvo;
using namespace ryvo::test;

namespace {

using Result = RealTimeAudioAnalyzer::AudioAnalysisResult;

// Feeds `signal` in 4096-sample blocks, letting each result be published before the next block
// (the beat strength compares with the newest published result).
std::vector<Result> feed(RealTimeAudioAnalyzer& a, const std::vector<float>& signal) {
    std::vector<Result> out;
    for (size_t at = 0; at + 4096 <= signal.size(); at += 4096) {
        const int before = int(a.analysisHistory().size());
        a.processBuffer(signal.data() + at, 4096);
        EXPECT_TRUE(pumpUntil([&] { return int(a.analysisHistory().size()) > before || before == 100; }));
        pumpEvents();
        out.push_back(*a.currentAnalysisResult());
    }
    return out;
}

float clamp01(float x) { return std::clamp(x, 0.0f, 1.0f); }

TEST(LiveAnalyser, TonesAndSilenceFallInTheirBandsAtTheOutputRate) {
    LogCapture log;
    struct Case {
        double rate, hz, amp;
        float bass, mid, high;   // expected band energies (-1: well above 0.5; NaN: not checked)
    };
    const Case cases[] = {
        {44100, 1000, 1.0, 0, 0.80f, 0},
        {48000, 1000, 1.0, 0, 0.80f, 0},
        {44100, 0, 0.0, 0, 0, 0},
        {48000, 0, 0.0, 0, 0, 0},
        // 4100 Hz is in the high band; read on a 44.1 kHz scale at 48 kHz it would land in the mid band.
        {48000, 4100, 1.0, 0, 0, -1},
        {44100, 100, 1.0, -1, NAN, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.rate << " Hz output, " << c.hz << " Hz tone");
        RealTimeAudioAnalyzer a;
        a.setSampleRate(c.rate);
        const auto results = feed(a, sine(c.hz, 8 * 4096 / c.rate + 0.001, c.rate, c.amp));
        ASSERT_EQ(results.size(), 8u);
        const Result& first = results.front();
        const Result& last = results.back();
        for (const auto& [value, expected] : {std::pair{last.bassEnergy, c.bass}, {last.midEnergy, c.mid}, {last.highEnergy, c.high}}) {
            if (std::isnan(expected))
                continue;
            if (expected < 0)
                EXPECT_GT(value, 0.6f);
            else if (expected == 0)
                EXPECT_EQ(value, 0.0f);
            else
                EXPECT_NEAR(value, expected, 0.03f);
        }
        EXPECT_FLOAT_EQ(last.overallEnergy, (last.bassEnergy + last.midEnergy + last.highEnergy) / 3);
        if (c.amp == 0) {
            EXPECT_EQ(last.spectralCentroid, 0.0f);
            EXPECT_EQ(last.harmonicToNoiseRatio, 0.0f);
            EXPECT_EQ(last.beatStrength, 0.0f);
        } else {
            EXPECT_NEAR(last.spectralCentroid, c.hz, c.hz * 0.05);
        }
        // The first result's beat strength is its bass energy; a steady signal has none after.
        EXPECT_EQ(first.beatStrength, first.bassEnergy);
        EXPECT_NEAR(last.beatStrength, 0.0f, 1e-4);
        // Confidence: 0.15 while the history is short, then 0.3 for a steady energy.
        EXPECT_NEAR(first.confidenceScore, 0.35f * (first.beatStrength + first.overallEnergy) + 0.15f, 1e-6);
        EXPECT_NEAR(last.confidenceScore, 0.35f * last.overallEnergy + 0.3f, 1e-4);
        EXPECT_FALSE(last.isHighEnergySection);
        EXPECT_FALSE(last.isVocalSection);
    }
}

// A 55 Hz kick at the start of the analysed window of every fourth block, decaying in 30 ms.
std::vector<float> kickPattern(double rate, int blocks) {
    std::vector<float> v(size_t(blocks) * 4096, 0.0f);
    for (int b = 0; b < blocks; b += 4) {
        const size_t start = size_t(b) * 4096 + 2048;
        for (size_t i = 0; start + i < v.size() && i < 16384; ++i) {
            const double t = double(i) / rate;
            v[start + i] = float(std::exp(-t / 0.03) * std::sin(2 * std::numbers::pi * 55 * t));
        }
    }
    return v;
}

TEST(LiveAnalyser, KickPatternGivesFullBeatsOnTheKicksAndNoneBetween) {
    LogCapture log;
    for (double rate : {44100.0, 48000.0}) {
        SCOPED_TRACE(rate);
        RealTimeAudioAnalyzer a;
        a.setSampleRate(rate);
        const auto results = feed(a, kickPattern(rate, 16));
        ASSERT_EQ(results.size(), 16u);
        for (size_t i = 0; i < results.size(); ++i) {
            SCOPED_TRACE(i);
            const Result& r = results[i];
            if (i == 0)
                EXPECT_EQ(r.beatStrength, r.bassEnergy);
            else
                EXPECT_FLOAT_EQ(r.beatStrength, clamp01(2 * (r.bassEnergy - results[i - 1].bassEnergy)));
            if (i % 4 == 0) {
                EXPECT_GT(r.bassEnergy, 0.5f);
                EXPECT_EQ(r.beatStrength, i == 0 ? r.bassEnergy : 1.0f);
            } else {
                EXPECT_EQ(r.beatStrength, 0.0f);
            }
        }
    }
}

TEST(LiveAnalyser, HistoryKeepsTheNewestHundredResults) {
    LogCapture log;
    RealTimeAudioAnalyzer a;
    const auto signal = sine(440, 105 * 4096 / 44100.0 + 0.001, 44100, 0.5);
    feed(a, signal);
    const auto history = a.analysisHistory();
    EXPECT_EQ(history.size(), 100);
    EXPECT_EQ(a.passes(), 105u);
    EXPECT_EQ(history.last().timestamp, a.currentAnalysisResult()->timestamp);
}

TEST(LiveAnalyser, FirstPassWaitsFor2048SamplesAndCallbacksSeeEachResult) {
    LogCapture log;
    RealTimeAudioAnalyzer a;
    int updates = 0, energies = 0, vocals = 0;
    a.onAnalysisUpdate = [&](const Result&) { ++updates; };
    a.onEnergyChange = [&](float) { ++energies; };
    a.onVocalDetection = [&](bool, float) { ++vocals; };
    const auto tone = sine(1000, 0.1, 44100, 0.5);
    a.processBuffer(tone.data(), 2047);
    pumpEvents();
    EXPECT_FALSE(a.currentAnalysisResult().has_value());
    EXPECT_EQ(a.passes(), 0u);
    a.processBuffer(tone.data() + 2047, 1);
    ASSERT_TRUE(pumpUntil([&] { return a.currentAnalysisResult().has_value(); }));
    EXPECT_EQ(updates, 1);
    EXPECT_EQ(energies, 1);
    EXPECT_EQ(vocals, 1);
}

// ---- level meter ----

TEST(LevelMeter, SmoothsPeaksAndColoursByDecibels) {
    LogCapture log;
    ManualClock clock;
    ManualClock::Scope scope(clock);
    AudioLevelMonitor m;
    using C = AudioLevelMonitor::MeterColor;
    struct Step {
        float left, right;
        float level;      // expected smoothed left level
        float peakDB;
        C color;
    };
    // Full-scale blocks after silence, then silence again.
    const Step steps[] = {
        {1.0f, 1.0f, 0.3f, -10.457f, C::green},   {1.0f, 1.0f, 0.51f, -5.849f, C::orange},
        {1.0f, 1.0f, 0.657f, -3.648f, C::orange}, {1.0f, 1.0f, 0.7599f, -2.385f, C::orange},
        {0.0f, 0.0f, 0.53193f, -5.483f, C::orange}, {0.0f, 0.0f, 0.372351f, -8.581f, C::green},
    };
    for (const Step& s : steps) {
        m.updateLevels(s.left, s.right);
        EXPECT_NEAR(m.leftLevel(), s.level, 1e-4);
        EXPECT_EQ(m.rightLevel(), m.leftLevel());
        EXPECT_EQ(m.peakLevel(), m.leftLevel());
        EXPECT_NEAR(m.peakDB(), s.peakDB, 2e-3);
        EXPECT_EQ(m.meterColor(), s.color);
    }
    // Decays to exactly 0 in the end, and then reads -100 dB.
    for (int i = 0; i < 400 && m.peakLevel() > 0; ++i) m.updateLevels(0, 0);
    EXPECT_EQ(m.peakLevel(), 0.0f);
    EXPECT_EQ(m.peakDB(), -100.0f);
    // Further silent blocks (the output runs on while nothing plays) change nothing, so the meter
    // announces nothing and its views stay still.
    clock.advance(AudioLevelMonitor::peakHoldDuration + 1);
    m.updateLevels(0, 0);
    int left = 0, right = 0, peak = 0, db = 0, color = 0;
    QObject::connect(&m, &AudioLevelMonitor::leftLevelChanged, [&] { ++left; });
    QObject::connect(&m, &AudioLevelMonitor::rightLevelChanged, [&] { ++right; });
    QObject::connect(&m, &AudioLevelMonitor::peakLevelChanged, [&] { ++peak; });
    QObject::connect(&m, &AudioLevelMonitor::peakDBChanged, [&] { ++db; });
    QObject::connect(&m, &AudioLevelMonitor::meterColorChanged, [&] { ++color; });
    for (int i = 0; i < 100; ++i) m.updateLevels(0, 0);
    EXPECT_EQ(left + right + peak + db + color, 0);
    // A sound is announced again.
    m.updateLevels(0.5f, 0.25f);
    EXPECT_EQ(left, 1);
    EXPECT_EQ(right, 1);
    EXPECT_EQ(peak, 1);
    EXPECT_EQ(db, 1);
}

TEST(LevelMeter, ClippedBlockHoldsTheMeterRedForTheHoldPeriod) {
    LogCapture log;
    ManualClock clock;
    ManualClock::Scope scope(clock);
    AudioLevelMonitor m;
    using C = AudioLevelMonitor::MeterColor;
    m.updateLevels(1.2f, 0.4f);   // smoothed 0.36, -8.9 dB: green by level, but the block clipped
    EXPECT_LT(m.peakDB(), -6.0f);
    EXPECT_EQ(m.meterColor(), C::red);
    clock.advance(1.9);
    m.updateLevels(0.1f, 0.1f);
    EXPECT_EQ(m.meterColor(), C::red);
    clock.advance(0.2);            // the hold has run out
    m.updateLevels(0.1f, 0.1f);
    EXPECT_EQ(m.meterColor(), C::green);
    // A block exactly at full scale is not a clip.
    m.updateLevels(1.0f, 1.0f);
    EXPECT_NE(m.meterColor(), C::red);
}

TEST(LevelMeter, MeasuresBlocksPerChannelSkippingNonFiniteSamples) {
    LogCapture log;
    struct Case {
        std::vector<float> samples;
        int channels;
        float left, right;
    };
    const Case cases[] = {
        {{0.2f, -0.5f, -0.4f, 0.1f}, 2, 0.3f * 0.4f, 0.3f * 0.5f},
        {{0.2f, -0.6f, 0.4f}, 1, 0.3f * 0.6f, 0.3f * 0.6f},   // mono: right follows left
        {{NAN, 0.1f, INFINITY, 0.3f, 0.5f, -0.2f}, 2, 0.3f * 0.5f, 0.3f * 0.3f},
    };
    for (const Case& c : cases) {
        AudioLevelMonitor fresh;
        fresh.processAudioBuffer(c.samples.data(), c.channels, int(c.samples.size()) / c.channels);
        ASSERT_TRUE(pumpUntil([&] { return fresh.peakLevel() > 0; }));
        EXPECT_FLOAT_EQ(fresh.leftLevel(), c.left);
        EXPECT_FLOAT_EQ(fresh.rightLevel(), c.right);
    }
}

// ---- on the engine ----

TEST_F(EngineTest, MeterAndAnalyserFollowTheEngineOutput) {
    auto t = makeTrack("tone", sine(1000, 3.0, kRate, 0.9));
    select(t);
    clock.advance(0.2);   // the analysis tap
    engine->setMasterVolume(1.0f);
    // Two calls: the meter and the analyser each keep one reader on their tap.
    engine->levelMonitor().startMonitoring(engine->mainMixerNode().tap());
    engine->startRealTimeAnalysis();
    EXPECT_EQ(engine->mainMixerNode().tap().readerCount(), 1);
    EXPECT_EQ(engine->outputMixer().tap().readerCount(), 1);
    EXPECT_EQ(engine->audioAnalyzer().sampleRate(), kRate);

    engine->play();
    // Rendering offline outruns the worker threads: render a little, then let them catch up.
    const uint64_t passes = engine->audioAnalyzer().passes();
    auto caughtUp = [&] {
        const auto& r = engine->audioAnalyzer().currentAnalysisResult();
        return engine->levelMonitor().peakLevel() > 0.89f && engine->audioAnalyzer().passes() > passes + 3 && r &&
               r->midEnergy > 0.7f;
    };
    for (int i = 0; i < 100 && !caughtUp(); ++i) {
        render(0.1);
        pumpFor(50, caughtUp);
    }
    ASSERT_TRUE(caughtUp());
    EXPECT_NEAR(engine->levelMonitor().peakLevel(), 0.9f, 0.01f);
    EXPECT_EQ(engine->audioAnalyzer().currentAnalysisResult()->bassEnergy, 0.0f);
}

} // namespace
