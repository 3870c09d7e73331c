// Loudness figures, the per-second energy curve, the whole-buffer scans under them and the genre
// tempo correction.
#include "analysis/AccurateBPMDetector.h"
#include "analysis/AnalysisSupport.h"
#include "analysis/AudioAnalyzer.h"
#include "platform/Log.h"
#include "Signals.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using namespace ryvo;

TEST(Loudness, WholeBufferScansCoverEverySampleOfAnyLength) {
    // The scans run in blocks of eight: lengths around a block and a loudest sample in the last,
    // partial block show a tail left out or read twice.
    struct Case {
        size_t length;
        size_t loudAt;   // where the loudest sample sits
        float loud;
    };
    const Case cases[] = {{0, 0, 0.0f}, {1, 0, -0.75f}, {7, 6, 0.9f}, {8, 7, -0.9f}, {9, 8, 0.8f}, {8003, 8002, -1.5f}, {8003, 17, 1.25f}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.length) + " samples, loudest at " + std::to_string(c.loudAt));
        std::vector<float> a(c.length), b(c.length), mixed(c.length);
        double squares = 0;
        for (size_t i = 0; i < c.length; ++i) {
            a[i] = i == c.loudAt ? c.loud : 0.5f * std::sin(0.37f * float(i));
            b[i] = 0.25f * std::cos(0.11f * float(i)) - 0.1f;
            mixed[i] = (a[i] + b[i]) / 2.0f;
            squares += double(a[i]) * double(a[i]);
        }
        EXPECT_EQ(analysis::peakMagnitude(a.data(), a.size()), std::fabs(c.loud));
        EXPECT_NEAR(analysis::sumOfSquares(a.data(), a.size()), squares, 1e-12 * std::max(1.0, squares));
        EXPECT_EQ(AccurateBPMDetector::mixToMono({a, b}, int64_t(c.length), 2), mixed);
    }
    // A NaN sample does not stand for the peak.
    const std::vector<float> withNaN = {0.25f, std::numeric_limits<float>::quiet_NaN(), -0.5f, 0.1f, 0.0f, 0.0f, 0.0f, 0.0f, 0.3f};
    EXPECT_EQ(analysis::peakMagnitude(withNaN.data(), withNaN.size()), 0.5f);
}

TEST(Loudness, OneScanServesLoudnessEnergyCurveAndFeatures) {
    // 10.6 s at 8 kHz in two channels of different levels: ten whole one-second blocks and a
    // partial eleventh, whose loudest sample the peak must see. Each block's sum is exactly the
    // block's own sumOfSquares, and the figures made from the scan are those the analysers make
    // from their own passes; a scan of a different length is not taken for this audio's.
    constexpr double kRate = 8000;
    DecodedAudio audio = test::tone(440, 10.6, 0.5f, kRate, 2);
    for (float& v : audio.channelData[1]) v *= 0.25f;
    audio.channelData[1][84'000] = -0.9f;   // in the partial last block
    const analysis::LevelScan scan = analysis::scanLevels(audio);
    ASSERT_TRUE(scan.covers(audio));
    ASSERT_EQ(scan.blockSquares.size(), 2u);
    for (int c = 0; c < 2; ++c) {
        SCOPED_TRACE(c);
        const std::vector<float>& ch = audio.channelData[size_t(c)];
        EXPECT_EQ(scan.peaks[size_t(c)], analysis::peakMagnitude(ch.data(), ch.size()));
        ASSERT_EQ(scan.blockSquares[size_t(c)].size(), 11u);
        for (size_t b = 0; b < 11; ++b) {
            const size_t start = b * 8000, count = std::min<size_t>(8000, ch.size() - start);
            EXPECT_EQ(scan.blockSquares[size_t(c)][b], analysis::sumOfSquares(ch.data() + start, count)) << b;
        }
        EXPECT_NEAR(scan.squares(c), analysis::sumOfSquares(ch.data(), ch.size()), 1e-12 * scan.squares(c));
    }
    EXPECT_EQ(scan.peak(), 0.9f);
    EXPECT_FALSE(analysis::damagedPeakDB(scan));

    AudioAnalyzer analyzer;
    const analysis::LevelScan otherScan = analysis::scanLevels(test::tone(1000, 10.5, 0.1f, kRate, 2));
    EXPECT_FALSE(otherScan.covers(audio));
    for (const analysis::LevelScan* levels : {&scan, &otherScan}) {
        const auto own = analyzer.calculateLoudness(audio), scanned = analyzer.calculateLoudness(audio, levels);
        ASSERT_TRUE(own && scanned);
        EXPECT_EQ(scanned->peakDB, own->peakDB);
        EXPECT_EQ(scanned->rmsDB, own->rmsDB);
        EXPECT_EQ(analyzer.computeEnergyCurve(audio, levels), analyzer.computeEnergyCurve(audio));
        EXPECT_EQ(FeatureExtractor().extractFeatures(audio, levels).value(QStringLiteral("f28")),
                  FeatureExtractor().extractFeatures(audio).value(QStringLiteral("f28")));
    }
    EXPECT_NEAR(analyzer.calculateLoudness(audio, &scan)->peakDB, 20 * std::log10(0.9), 1e-5);
}

TEST(Loudness, LevelsScannedRunByRunAreTheWholeBufferScan) {
    // The decode hands its samples over in runs of any length; the levels made from them must be
    // those of one scan of the whole buffer, to the bit: runs that end inside a group of eight,
    // on a block's edge and across it, one to three channels, a partial last block or none.
    constexpr double kRate = 8000;
    struct Case {
        int channels;
        double seconds;
        std::vector<int64_t> runs;   // repeated to the end
    };
    const Case cases[] = {
        {2, 10.6, {1, 7, 8, 9, 8000, 12345}},
        {1, 3.0, {8000}},
        {3, 2.5 + 3.0 / kRate, {3}},
        {2, 4.2, {1 << 20}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.channels << " channels, " << c.seconds << " s");
        DecodedAudio audio = test::tone(440, c.seconds, 0.5f, kRate, c.channels);
        for (int ch = 1; ch < c.channels; ++ch)
            for (size_t i = 0; i < audio.channelData[size_t(ch)].size(); ++i)
                audio.channelData[size_t(ch)][i] *= float(ch + 1) * 0.3f * float(1 + (i * 7919) % 13) / 13.0f;
        audio.channelData.back()[audio.channelData.back().size() - 2] = -0.95f;   // in the last block's tail
        const analysis::LevelScan whole = analysis::scanLevels(audio);
        analysis::LevelScanner scanner(c.channels, kRate);
        std::vector<const float*> at(size_t(c.channels));
        for (int64_t done = 0, k = 0; done < audio.frames(); ++k) {
            const int64_t n = std::min(c.runs[size_t(k) % c.runs.size()], audio.frames() - done);
            for (int ch = 0; ch < c.channels; ++ch) at[size_t(ch)] = audio.channelData[size_t(ch)].data() + done;
            scanner.add(at.data(), n);
            done += n;
        }
        const analysis::LevelScan runs = scanner.finish();
        EXPECT_TRUE(runs.covers(audio));
        EXPECT_EQ(runs.peaks, whole.peaks);
        EXPECT_EQ(runs.blockSquares, whole.blockSquares);
    }
}

TEST(Loudness, FiguresOfKnownSignals) {
    struct Case {
        const char* name;
        DecodedAudio audio;
        double peakDB, rmsDB;
    };
    DecodedAudio oneSilent = test::tone(1000, 2, 0.5f);
    std::fill(oneSilent.channelData[1].begin(), oneSilent.channelData[1].end(), 0.0f);
    const double sineRms = 20 * std::log10(0.5 / std::sqrt(2.0));
    const Case cases[] = {
        {"stereo sine", test::tone(1000, 2, 0.5f), 20 * std::log10(0.5), sineRms},
        // One silent channel halves the mean RMS (−6.02 dB); the peak is the sounding channel's.
        {"one silent channel", oneSilent, 20 * std::log10(0.5), sineRms - 20 * std::log10(2.0)},
        {"silence", test::silence(2), -100, -100},
    };
    AudioAnalyzer analyzer;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto l = analyzer.calculateLoudness(c.audio);
        ASSERT_TRUE(l);
        EXPECT_NEAR(l->peakDB, c.peakDB, 1e-3);
        EXPECT_NEAR(l->rmsDB, c.rmsDB, 1e-2);
        EXPECT_DOUBLE_EQ(l->lufs, l->rmsDB + 3);
        EXPECT_DOUBLE_EQ(l->normalizedGain, -14 - l->lufs);
    }
    // Nothing to measure is no measurement (not a made-up −14 LUFS).
    EXPECT_FALSE(analyzer.calculateLoudness(test::makeAudio(44100, 2, 0)));
    EXPECT_FALSE(analyzer.calculateLoudness(DecodedAudio{44100, 0, {}}));
}

TEST(EnergyCurve, OneValuePerWholeSecondFromTenSeconds) {
    struct Case {
        double seconds;
        int values;   // −1: absent
    };
    const Case cases[] = {{9.9, -1}, {10.0, 10}, {12.5, 12}, {20.0, 20}};
    AudioAnalyzer analyzer;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.seconds);
        const auto curve = analyzer.computeEnergyCurve(test::tone(440, c.seconds, 0.5f, 44100, 1));
        if (c.values < 0) {
            EXPECT_FALSE(curve);
            continue;
        }
        ASSERT_TRUE(curve);
        EXPECT_EQ(int(curve->size()), c.values);
        for (double v : *curve) EXPECT_NEAR(v, 1.0, 1e-3);
    }
    // Levels relative to the loudest second; silence stays all zero.
    DecodedAudio ramp = test::tone(440, 10, 1.0f, 48000, 2);
    for (int s = 0; s < 10; ++s)
        for (auto& ch : ramp.channelData)
            for (int i = 0; i < 48000; ++i) ch[size_t(s * 48000 + i)] *= float(s + 1) / 10.0f;
    const auto curve = analyzer.computeEnergyCurve(ramp);
    ASSERT_TRUE(curve);
    for (int s = 0; s < 10; ++s) EXPECT_NEAR((*curve)[size_t(s)], (s + 1) / 10.0, 1e-3);
    const auto flat = analyzer.computeEnergyCurve(test::silence(11));
    ASSERT_TRUE(flat);
    for (double v : *flat) EXPECT_EQ(v, 0.0);
}

TEST(TrackEnergy, ChannelLevelSpreadsAcrossTheStrategyThresholds) {
    // Whole-file RMS of channel 0 as measured on real electronic tracks (0.04 … 0.45) must land on
    // both sides of the transition rules' 0.4 (low), 0.6 and 0.7 (high) marks; the raw figure
    // never reached them.
    struct Case {
        double rms, energy;
    };
    const double nan = std::numeric_limits<double>::quiet_NaN(), inf = std::numeric_limits<double>::infinity();
    const Case cases[] = {
        {0.0, 0.0},   {-0.2, 0.0},  {nan, 0.0},   {inf, 0.0},             // silence and nonsense
        {0.01, 0.0},  {0.0316228, 0.0},                                    // -40 dB, -30 dB: floor
        {0.040, 0.0850}, {0.0667, 0.2701}, {0.0917, 0.3853},               // quiet intros, ambient: low
        {0.110, 0.4512}, {0.146, 0.5536},                                  // moderate
        {0.195, 0.6584}, {0.240, 0.7335}, {0.309, 0.8250}, {0.447, 0.9586}, // loud, dense dance: high
        {0.5011872, 1.0}, {0.7071068, 1.0}, {1.0, 1.0},                   // -6 dB and above: ceiling
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.rms);
        const double e = AudioAnalyzer::trackEnergyFromRMS(c.rms);
        EXPECT_NEAR(e, c.energy, 5e-4);
        EXPECT_TRUE(e >= 0.0 && e <= 1.0);
    }
    // Louder never reads lower.
    double last = 0;
    for (double rms = 0.001; rms < 1.5; rms *= 1.05) {
        const double e = AudioAnalyzer::trackEnergyFromRMS(rms);
        EXPECT_GE(e, last) << rms;
        last = e;
    }
}

TEST(TempoCorrection, GenreRangesPullHalfAndDoubleTime) {
    struct Case {
        double bpm;
        const char* genre;
        double expected;
        const char* line;   // nullptr: no output
        bool threeHalvesPulse = false;
    };
    const Case cases[] = {
        {64, "House", 128, "     🔧 BPM DOUBLED: 64.0 → 128.0 BPM (half-tempo fix for House)"},
        {250, "House", 125, "     🔧 BPM correction: 250 → 125 BPM (double-tempo fix for House)"},
        {70, "Hip Hop", 140, "     🔧 BPM DOUBLED (dance override): 70.0 → 140.0 BPM (universal dance range, genre was Hip Hop)"},
        {80, "Rock", 160, "     🔧 BPM DOUBLED: 80.0 → 160.0 BPM (half-tempo fix for Rock)"},
        // 1.5 times moves the grid off the beats: only with the detector's own pulse at 3/2.
        {94, "Dubstep", 141, "     🔧 BPM correction: 94 → 141 BPM (1.5x fix for Dubstep)", true},
        {94, "Dubstep", 94, nullptr, false},
        {84, "House", 84, nullptr, false},
        {84, "House", 126, "     🔧 BPM correction: 84 → 126 BPM (1.5x fix for House)", true},
        {200, "Polka", 100, "     🔧 BPM correction: 200 → 100 BPM (double-tempo fix for Polka)"},
        {174, "Drum & Bass", 174, nullptr},
        {126, "house", 126, nullptr},
        {0, "House", 0, nullptr},
        {-5, "House", -5, nullptr},
        {300, "Drum & Bass", 300, nullptr},   // nothing fits 160-180: unchanged
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.genre);
        LogCapture log;
        EXPECT_DOUBLE_EQ(AudioAnalyzer::correctBPMForGenre(c.bpm, QString::fromUtf8(c.genre), c.threeHalvesPulse), c.expected) << c.bpm;
        if (c.line) {
            EXPECT_EQ(log.lines(), QStringList{QString::fromUtf8(c.line)});
        } else {
            EXPECT_TRUE(log.lines().isEmpty());
        }
    }
}
