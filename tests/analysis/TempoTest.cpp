// Tempo, downbeat, meter and beat grid on generated click tracks and envelopes.
#include "analysis/AccurateBPMDetector.h"
#include "analysis/AudioAnalyzerPipeline.h"
#include "platform/Log.h"
#include "Signals.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <optional>

using namespace ryvo;

TEST(Tempo, ClickTracksGiveTheirTempo) {
    struct Case {
        double bpm;
        double sampleRate;
        int channels;
    };
    // The onset envelope's lag step is one hop; refinement brings the estimate within a fraction of it.
    const Case cases[] = {{120, 44100, 2}, {128, 44100, 2}, {174, 44100, 2}, {128, 48000, 1}};
    AccurateBPMDetector detector;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.bpm);
        LogCapture log;
        const DecodedAudio audio = test::clickTrack(c.bpm, 40, 0.25, {1.0f}, c.sampleRate, c.channels);
        const BeatGridAnalysis result = detector.analyze(audio);
        EXPECT_NEAR(result.bpm, c.bpm, 0.5);
        EXPECT_EQ(result.beatGridSampleRate, c.sampleRate);
        ASSERT_EQ(result.beatGrid.size(), result.beatGridSampleFrames.size());
        ASSERT_FALSE(result.beatGrid.empty());
        // The grid starts on a click among the first eight beats (within an onset frame's offset).
        const double interval = 60.0 / c.bpm;
        const double phase = std::remainder(result.beatGrid.front() - 0.25, interval);
        EXPECT_NEAR(phase, 0.0, 0.05);
        EXPECT_LT(result.beatGrid.front(), 0.25 + 8 * interval);
        EXPECT_NEAR(result.beatGrid[1] - result.beatGrid[0], 60.0 / result.bpm, 1e-9);
        EXPECT_LT(result.beatGrid.back(), 40.0);
        EXPECT_TRUE(log.contains(QStringLiteral("   ✅ Detected BPM: ")));
        EXPECT_TRUE(log.contains(QStringLiteral("   🥁 Full-track beat grid: ")));
    }
}

TEST(Tempo, SilenceAndTooShortSignalsRaiseInsteadOfInventingATempo) {
    const DecodedAudio cases[] = {
        test::silence(20),
        test::clickTrack(120, 0.05),                                // too short for one onset frame
        test::makeAudio(44100, 2, 0),                               // no frames at all
        DecodedAudio{44100, 0, {}},                                 // no channels
    };
    AccurateBPMDetector detector;
    LogCapture log;
    for (const DecodedAudio& audio : cases) {
        EXPECT_THROW(detector.analyze(audio), BPMDetectionError);
        EXPECT_THROW(detector.detectBPM(audio), BPMDetectionError);
        // Nothing to measure is no audio, not audio without a beat.
        try {
            detector.analyze(audio);
        } catch (BPMDetectionError e) {
            EXPECT_EQ(e, BPMDetectionError::noAudioData);
        }
    }
    // Audio that was read but holds no beat says so, rather than leaving only the error's name.
    EXPECT_TRUE(log.contains(QStringLiteral("   ⚠️ No usable tempo: the audio has no steady beat to measure")));
    EXPECT_FALSE(AccurateBPMDetector::tempoFromOnsets({}, 44100));
    EXPECT_FALSE(AccurateBPMDetector::tempoFromOnsets(std::vector<float>(5000, 0.0f), 44100));
}

TEST(Tempo, SoundWithoutABeatRaisesInsteadOfInventingATempo) {
    // Thunder repeats at no beat length; the first minute's autocorrelation alone still named its
    // shortest lag (181-186 BPM). Sound effects come at low sample rates too.
    AccurateBPMDetector detector;
    for (double rate : {11025.0, 44100.0}) {
        SCOPED_TRACE(rate);
        LogCapture log;
        std::optional<BPMDetectionError> error;
        try {
            detector.analyze(test::rumbles(40, rate));
        } catch (BPMDetectionError e) {
            error = e;
        }
        // The error itself says the sound has no beat: it is not a file without audio.
        EXPECT_EQ(error, BPMDetectionError::noSteadyBeat);
        EXPECT_EQ(describeAnalysisError(std::make_exception_ptr(BPMDetectionError::noSteadyBeat)),
                  "BPMDetectionError.noSteadyBeat");
        EXPECT_TRUE(log.contains(QStringLiteral("   ⚠️ No usable tempo: the audio has no steady beat to measure")));
    }
}

namespace {

// An envelope with a pulse every 86 frames (60.1 BPM at 44.1 kHz) and a weaker one half-way.
std::vector<float> halfTimeEnvelope(float halfPulse) {
    std::vector<float> env(5000, 0.0f);
    for (size_t i = 0; i < env.size(); i += 86) {
        env[i] = 1.0f;
        if (i + 43 < env.size()) env[i + 43] = halfPulse;
    }
    return env;
}

} // namespace

TEST(Tempo, OctaveFixDoublesAHalfTimeReadingOnlyWithAStrongHalfLagPeak) {
    struct Case {
        float halfPulse;
        double expected;
        bool fixLine;
    };
    const Case cases[] = {{0.8f, 120.2, true}, {0.3f, 120.2, true}, {0.2f, 60.1, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.halfPulse);
        LogCapture log;
        const auto bpm = AccurateBPMDetector::tempoFromOnsets(halfTimeEnvelope(c.halfPulse), 44100);
        ASSERT_TRUE(bpm);
        EXPECT_NEAR(*bpm, c.expected, 0.2);
        EXPECT_EQ(log.contains(QStringLiteral("   🎯 OCTAVE FIX: 60.1 → 120.2 BPM (double-tempo peak strength: ")), c.fixLine);
    }
}

TEST(Tempo, RefinementStaysWithinHalfALagAndEdgeLagsAreNotRefined) {
    // A pulse every 86 frames: the best lag is the range's upper edge (60 BPM), returned
    // unrefined; its half lag holds nothing, so no octave fix either.
    std::vector<float> edge(3000, 0.0f);
    for (size_t i = 0; i < edge.size(); i += 86) edge[i] = 1.0f;
    const float fpm = 44100.0f / 512.0f * 60.0f;
    LogCapture log;
    EXPECT_DOUBLE_EQ(*AccurateBPMDetector::tempoFromOnsets(edge, 44100), double(fpm / 86.0f));
    EXPECT_TRUE(log.lines().isEmpty());

    // Pulses every 43 and 44 frames alternately: the acf has a plateau at lags 43-44 and its
    // parabola's vertex would leave the peak; the estimate stays within half a lag of lag 43 or 44.
    std::vector<float> plateau(6000, 0.0f);
    for (size_t i = 0, k = 0; i < plateau.size(); i += (k++ % 2 ? 44 : 43)) plateau[i] = 1.0f;
    const double bpm = *AccurateBPMDetector::tempoFromOnsets(plateau, 44100);
    EXPECT_TRUE(std::isfinite(bpm));
    EXPECT_GE(bpm, double(fpm) / 44.5);
    EXPECT_LE(bpm, double(fpm) / 42.5);
}

TEST(Tempo, BeatGridCoversTheTrackAndRefusesUnusableTempos) {
    BeatGridAnalysis grid;
    ASSERT_TRUE(AccurateBPMDetector::layBeatGrid(0.5, 120, 180.0, 44100, grid));
    ASSERT_EQ(grid.beatGrid.size(), 359u);   // 0.5, 1.0, … 179.5
    EXPECT_DOUBLE_EQ(grid.beatGrid.front(), 0.5);
    EXPECT_DOUBLE_EQ(grid.beatGrid.back(), 179.5);
    for (size_t i = 0; i < grid.beatGrid.size(); ++i)
        ASSERT_EQ(grid.beatGridSampleFrames[i], int64_t(44100 * grid.beatGrid[i]));

    ASSERT_TRUE(AccurateBPMDetector::layBeatGrid(200.0, 120, 180.0, 44100, grid));   // downbeat past the end
    EXPECT_TRUE(grid.beatGrid.empty());
    for (double bad : {0.0, -120.0, std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::infinity(), 1e-300}) {
        EXPECT_FALSE(AccurateBPMDetector::layBeatGrid(0.5, bad, 180.0, 44100, grid)) << bad;
        EXPECT_TRUE(grid.beatGrid.empty());
    }
}

TEST(Tempo, DownbeatFollowsTheAccentedBeat) {
    // Bars start on the loud beat, the second click of the track: the downbeat is one of the
    // loud beats within the first eight beats (0.8 s or 2.8 s).
    AccurateBPMDetector detector;
    LogCapture log;
    const DecodedAudio audio = test::clickTrack(120, 20, 0.3, {0.4f, 1.0f, 0.4f, 0.4f});
    const double downbeat = detector.detectFirstDownbeat(audio, 120);
    EXPECT_NEAR(std::remainder(downbeat - 0.8, 2.0), 0.0, 0.05) << downbeat;
    EXPECT_LT(downbeat, 4.3);
    EXPECT_TRUE(log.contains(QStringLiteral("   ✅ First downbeat detected at ")));

    // Peaks only after the first 8 beats: 0.000 s with a score of 0.0.
    std::vector<float> env(1000, 0.0f);
    for (size_t i = 500; i < env.size(); i += 43) env[i] = 1.0f;
    log.clear();
    EXPECT_EQ(AccurateBPMDetector::downbeatFromOnsets(env, 44100, 120), 0.0);
    EXPECT_TRUE(log.contains(QStringLiteral("   ✅ First downbeat detected at 0.000s (score: 0.0)")));
}

namespace {

// 30 s of onset envelope with a pulse every 43 frames (fpb exactly 43 at kPulseBPM), amplitudes
// cycling through `accents`, the first pulse (the downbeat) at frame 0.
constexpr double kPulseBPM = 44100.0 / 512.0 * 60.0 / 43.0;
std::vector<float> accentEnvelope(const std::vector<float>& accents) {
    std::vector<float> env(2580, 0.0f);
    for (size_t i = 0, beat = 0; i < env.size(); i += 43, ++beat) env[i] = accents[beat % accents.size()];
    return env;
}

} // namespace

TEST(Tempo, MeterFromAccentPatterns) {
    struct Case {
        const char* name;
        std::vector<float> accents;
        const char* meter;
        const char* line;
    };
    const Case cases[] = {
        {"four", {1.0f, 0.4f, 0.4f, 0.4f}, "4/4", "   ✅ Time signature detected: 4/4 (accent ratio: "},
        {"three", {1.0f, 0.4f, 0.4f}, "3/4", "   ✅ Time signature detected: 3/4 (accent ratio: "},
        // A secondary accent half-way through the bar earns 6/8 its bonus over 3/4.
        {"six-eight", {1.0f, 0.3f, 0.3f, 0.6f, 0.3f, 0.3f}, "6/8", "   ✅ Time signature detected: 6/8 (accent ratio: "},
        {"five", {1.0f, 0.4f, 0.4f, 0.4f, 0.4f}, "5/4", "   ✅ Time signature detected: 5/4 (accent ratio: "},
        {"seven-eight", {1.0f, 0.4f, 0.4f, 0.4f, 0.4f, 0.4f, 0.4f}, "7/8", "   ✅ Time signature detected: 7/8"},
        // Equal scores keep the earlier meter of the table.
        {"flat", {1.0f}, "4/4", "   ⚠️ Weak accent pattern (ratio "},
        // Steady 4/4 whose bars show no clear accent: a four-bar phrase with a syncopated riff (on
        // one, four and six of each two bars, resting on seven to nine), beat strengths as a real
        // track's first phrases have them. Folded by seven its beats score a hair above the bar of
        // four and over the weak-accent line.
        {"syncopated phrase in four",
         {1.0f, 0.65f, 0.6f, 0.75f, 0.55f, 0.95f, 0.4f, 0.4f, 0.3f, 0.65f, 0.6f, 0.75f, 0.65f, 0.7f, 0.5f, 0.5f},
         "4/4", "   ⚠️ Meter 7/8 not clear against a bar of four (ratio 1.25, bar of four 1.31)"},
        // The bar's accent falls a beat after the downbeat found, a weaker riff every three beats:
        // read from the found downbeat 4/4 looks unaccented and the riff's 3/4 wins, though the
        // beats repeat every four far more strongly.
        {"bar of four accented a beat late, riff every three",
         {0.7f, 1.0f, 0.5f, 0.7f, 0.5f, 1.0f, 0.7f, 0.5f, 0.5f, 1.2f, 0.5f, 0.5f}, "4/4",
         "   ⚠️ Meter 3/4 not clear against a bar of four (ratio 1.36, bar of four 1.87)"},
        // One loud hit on the first downbeat (a crash opening the track) and steady beats after:
        // every meter counts it once per bar, the fewest bars most, so 7/8 wins on it alone.
        {"crash on the first downbeat",
         [] { std::vector<float> a(60, 1.0f); a[0] = 5.0f; return a; }(), "4/4",
         "   ⚠️ Meter 7/8 not held over the prefix (halves 2.83, 1.00)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        LogCapture log;
        EXPECT_EQ(AccurateBPMDetector::meterFromOnsets(accentEnvelope(c.accents), 44100, kPulseBPM, 0.0), QLatin1String(c.meter));
        EXPECT_TRUE(log.contains(QString::fromUtf8(c.line))) << log.lines().join('\n').toStdString();
    }
    // The whole detector on an accented 4/4 click track.
    LogCapture log;
    AccurateBPMDetector detector;
    EXPECT_EQ(detector.analyze(test::clickTrack(120, 35, 0.5, {1.0f, 0.4f, 0.4f, 0.4f})).timeSignature, QLatin1String("4/4"));
    EXPECT_TRUE(log.contains(QStringLiteral("   ✅ Time signature detected: 4/4 (accent ratio: ")));
    // Seven beats or fewer: "4/4" with its own line.
    log.clear();
    std::vector<float> shortEnv(300, 0.0f);
    for (size_t i = 0; i < shortEnv.size(); i += 43) shortEnv[i] = 1.0f;
    EXPECT_EQ(AccurateBPMDetector::meterFromOnsets(shortEnv, 44100, 120, 0.0), QLatin1String("4/4"));
    EXPECT_TRUE(log.contains(QStringLiteral("   ⚠️ Not enough beats for meter detection, defaulting to 4/4")));
}
TEST(Tempo, MeterWithTheSnareBand) {
    // Beat k of the fixtures: a kick on every beat, a clap on odd beats and a chord stab every
    // three beats, as dance tracks with a riff across the bar have them. The whole envelope's
    // accents then favour 3/4; the snare band's backbeat says the bar is in 4.
    auto beats = [](auto strength) {
        std::vector<float> env(2580, 0.0f);
        for (size_t i = 0, k = 0; i < env.size(); i += 43, ++k) env[i] = float(strength(int(k)));
        return env;
    };
    const std::vector<float> riffOverBackbeat =
        beats([](int k) { return 0.5 + 0.3 * (k % 2) + 0.6 * (k % 3 == 0); });
    const std::vector<float> sixEight = accentEnvelope({1.0f, 0.3f, 0.3f, 0.6f, 0.3f, 0.3f});
    // The kick's attack reaches the snare band on every beat, the clap adds a fifth on odd beats.
    const std::vector<float> clapOverClicks = beats([](int k) { return 1.0 + 0.2 * (k % 2); });
    const std::vector<float> kickOnEveryBeat = beats([](int) { return 1.0; });
    struct Case {
        const char* name;
        std::vector<float> onsets, snare;
        const char* meter;
        bool backbeatLine;
        std::vector<float> kick;   // the kick band, when the case gives it
    };
    const Case cases[] = {
        {"backbeat under a three-beat riff", riffOverBackbeat,
         beats([](int k) { return 0.05 + 0.3 * (k % 2) + 0.2 * (k % 3 == 0); }), "4/4", true},
        {"snare once per bar of six", sixEight, beats([](int k) { return 0.05 + 0.5 * (k % 6 == 3); }), "6/8", false},
        {"snare on two and three of a bar of three", accentEnvelope({1.0f, 0.4f, 0.4f}),
         beats([](int k) { return 0.05 + 0.5 * (k % 3 != 0); }), "3/4", false},
        {"no snare at all", riffOverBackbeat, std::vector<float>(2580, 0.0f), "3/4", false},
        // The riff louder than the clap in the snare band; its stabs on the clap's beats add
        // little (two noises sum to less than their sum), those between the claps much.
        {"backbeat under a louder riff", riffOverBackbeat,
         beats([](int k) { return 0.05 + 0.3 * (k % 2) + (k % 3 == 0 ? (k % 2 ? 0.05 : 0.6) : 0.0); }), "4/4", true},
        {"snare on the second and fourth of a bar of six", sixEight,
         beats([](int k) { return 0.05 + 0.5 * (k % 6 == 1 || k % 6 == 3); }), "6/8", false},
        // The click leaves the clap's beats a fifth above the others; the kick band shows it is
        // the kick's, and the clap stands alone once it is taken out.
        {"clap over the kick's click, with the kick band", riffOverBackbeat, clapOverClicks, "4/4", true, kickOnEveryBeat},
        {"clap over the kick's click, without the kick band", riffOverBackbeat, clapOverClicks, "3/4", false},
        // A snare that comes with a kick on the fourth of a bar of six, a kick alone on the first.
        {"kick and snare on four of a bar of six", sixEight,
         beats([](int k) { return 0.05 + (k % 6 == 0 ? 0.3 : 0.0) + (k % 6 == 3 ? 0.8 : 0.0); }), "6/8", false,
         beats([](int k) { return k % 3 == 0 ? 1.0 : 0.0; })},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        LogCapture log;
        EXPECT_EQ(AccurateBPMDetector::meterFromOnsets(c.onsets, 44100, kPulseBPM, 0.0, &c.snare, c.kick.empty() ? nullptr : &c.kick),
                  QLatin1String(c.meter));
        EXPECT_EQ(log.contains(QStringLiteral("   🥁 Snare on every second beat: ")), c.backbeatLine)
            << log.lines().join('\n').toStdString();
        EXPECT_TRUE(log.contains(QStringLiteral("   ✅ Time signature detected: ") + QLatin1String(c.meter)));
    }
    // Without the band the riff's 3/4 stands, as before.
    LogCapture log;
    EXPECT_EQ(AccurateBPMDetector::meterFromOnsets(riffOverBackbeat, 44100, kPulseBPM, 0.0), QLatin1String("3/4"));
}

TEST(Tempo, MonoMixAndBeatsPerBar) {
    const std::vector<std::vector<float>> channels = {{1.0f, 0.5f, -1.0f}, {0.0f, 0.5f, 1.0f}};
    EXPECT_EQ(AccurateBPMDetector::mixToMono(channels, 3, 2), (std::vector<float>{0.5f, 0.5f, 0.0f}));
    EXPECT_TRUE(AccurateBPMDetector::highPassFilter({}, 44100, 60).empty());
    const std::pair<const char*, int> bars[] = {{"4/4", 4}, {"3/4", 3}, {"6/8", 6}, {"5/4", 5}, {"7/8", 7}, {"2/2", 4}};
    for (const auto& [meter, n] : bars) EXPECT_EQ(AccurateBPMDetector::beatsPerBar(QLatin1String(meter)), n) << meter;
}

TEST(Tempo, OnsetEnvelopeIsTheFluxOfTheWholeHighPassedMix) {
    // The envelope is made a block at a time; it must equal the flux of the whole-buffer mix and
    // filter exactly, bands included, across block boundaries, for any channel count and for
    // prefixes that end anywhere (one frame exactly, one sample short of it, odd lengths).
    struct Case {
        int channels;
        int64_t prefix;
    };
    constexpr int64_t kLength = 308'701;   // about 4.7 of the envelope's blocks at 44.1 kHz
    for (const Case c : {Case{1, kLength}, Case{2, kLength}, Case{3, 200'001}, Case{2, 2560}, Case{2, 2559}}) {
        SCOPED_TRACE(testing::Message() << c.channels << " channels, " << c.prefix << " frames");
        DecodedAudio audio = test::clickTrack(128, double(kLength) / 44100, 0.1, {1.0f}, 44100, c.channels);
        uint32_t seed = 99;
        for (int ch = 0; ch < c.channels; ++ch)
            for (float& v : audio.channelData[size_t(ch)]) {
                seed = seed * 1664525u + 1013904223u;
                v = v * float(ch + 1) + 0.05f * (float(seed >> 8) / float(1 << 24) - 0.5f);   // each channel its own
            }
        OnsetBands bands, expectedBands;
        const std::vector<float> envelope = AccurateBPMDetector::onsetEnvelope(audio, c.prefix, &bands);
        const std::vector<float> expected = AccurateBPMDetector::spectralFlux(
            AccurateBPMDetector::highPassFilter(AccurateBPMDetector::mixToMono(audio.channelData, c.prefix, c.channels), 44100, 60),
            44100, &expectedBands);
        EXPECT_EQ(envelope.size(), size_t(c.prefix < 2560 ? 0 : (c.prefix - 2048) / 512));
        EXPECT_EQ(envelope, expected);
        EXPECT_EQ(bands.low, expectedBands.low);
        EXPECT_EQ(bands.mid, expectedBands.mid);
        EXPECT_EQ(bands.high, expectedBands.high);
    }
}

TEST(Tempo, EnvelopeAtAnotherHopMadeInTheSamePassAsTheUsualOne) {
    // Far from 44.1 kHz the beat level reads an envelope at another hop; it is made from the same
    // block-by-block mix and filter as the usual envelope, the two envelopes' frames taken side by
    // side. Each must equal its own envelope made alone to the bit, bands and kicks included, for
    // shorter and longer frames than the usual ones, any channel count, and prefixes too short for
    // one of the other hop's frames or ending one sample past a block.
    struct Case {
        double rate;
        int hop;
        int channels;
        int64_t prefix;
    };
    constexpr int64_t kLength = 401'003;   // several of the mix's blocks at any of these hops
    for (const Case c : {Case{22050, 256, 2, kLength}, Case{96000, 1024, 2, kLength}, Case{24000, 256, 1, kLength},
                         Case{192000, 2048, 3, 300'017}, Case{96000, 1024, 2, 4500}, Case{8000, 64, 2, 65'537}}) {
        SCOPED_TRACE(testing::Message() << c.rate << " Hz, hop " << c.hop << ", " << c.channels << " channels, " << c.prefix
                                        << " frames");
        DecodedAudio audio = test::clickTrack(128, double(kLength) / c.rate, 0.1, {1.0f}, c.rate, c.channels);
        uint32_t seed = 7;
        for (int ch = 0; ch < c.channels; ++ch)
            for (float& v : audio.channelData[size_t(ch)]) {
                seed = seed * 1664525u + 1013904223u;
                v = v * float(ch + 1) + 0.05f * (float(seed >> 8) / float(1 << 24) - 0.5f);
            }
        OnsetBands bands, aloneBands, expectedOtherBands;
        KickAlignment::LowBand kicks(audio), aloneKicks(audio);
        HopEnvelope other{c.hop, {}, {}};
        const std::vector<float> envelope = AccurateBPMDetector::onsetEnvelope(audio, c.prefix, &bands, &kicks, &other);
        const std::vector<float> alone = AccurateBPMDetector::onsetEnvelope(audio, c.prefix, &aloneBands, &aloneKicks);
        const std::vector<float> expectedOther = AccurateBPMDetector::spectralFlux(
            AccurateBPMDetector::highPassFilter(AccurateBPMDetector::mixToMono(audio.channelData, c.prefix, c.channels), c.rate, 60),
            c.rate, &expectedOtherBands, c.hop);
        EXPECT_EQ(envelope, alone);
        EXPECT_EQ(bands.low, aloneBands.low);
        EXPECT_EQ(bands.high, aloneBands.high);
        EXPECT_EQ(other.onsets.size(), size_t(c.prefix < 5 * c.hop ? 0 : (c.prefix - 4 * c.hop) / c.hop));
        EXPECT_EQ(other.onsets, expectedOther);
        EXPECT_EQ(other.bands.low, expectedOtherBands.low);
        EXPECT_EQ(other.bands.mid, expectedOtherBands.mid);
        EXPECT_EQ(other.bands.high, expectedOtherBands.high);
        EXPECT_EQ(other.bands.frameRate, expectedOtherBands.frameRate);
        const auto taken = kicks.kicks(), aloneTaken = aloneKicks.kicks();
        ASSERT_EQ(taken.size(), aloneTaken.size());
        for (size_t k = 0; k < taken.size(); ++k) {
            EXPECT_EQ(taken[k].time, aloneTaken[k].time) << k;
            EXPECT_EQ(taken[k].level, aloneTaken[k].level) << k;
        }
    }
}
