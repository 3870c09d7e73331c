// Genre band features: always finite, channel 0 only, the frame rules for short signals.
#include "analysis/FeatureExtractor.h"
#include "platform/Log.h"
#include "Signals.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace ryvo;

namespace {

void expectAllFinite(const FeatureDictionary& f) {
    ASSERT_EQ(f.size(), 29);
    for (int i = 0; i <= 28; ++i) {
        const QString key = QStringLiteral("f") + QString::number(i);
        ASSERT_TRUE(f.contains(key)) << key.toStdString();
        EXPECT_TRUE(std::isfinite(f.value(key))) << key.toStdString();
    }
}

} // namespace

TEST(Features, ShortAndSilentSignalsGiveFiniteFeatures) {
    struct Case {
        const char* name;
        DecodedAudio audio;
        double band;      // expected value of every band feature
        double rms;
    };
    const Case cases[] = {
        // No analysis frame: band features 0.0, f28 the RMS.
        {"2559 samples", test::tone(1000, 2559.0 / 44100, 0.5f, 44100, 1), 0.0, 0.5 / std::sqrt(2.0)},
        {"1000 samples", test::tone(1000, 1000.0 / 44100, 0.5f, 44100, 1), 0.0, 0.5 / std::sqrt(2.0)},
        {"no samples", test::makeAudio(44100, 1, 0), 0.0, 0.0},
        // Digital silence: every bin at the floor, not −∞.
        {"silence", test::silence(2, 44100, 1), double(FeatureExtractor::kPowerFloorDB), 0.0},
    };
    FeatureExtractor extractor;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        LogCapture log;
        const FeatureDictionary f = extractor.extractFeatures(c.audio);
        expectAllFinite(f);
        for (int b = 0; b < 28; ++b) EXPECT_DOUBLE_EQ(f.value(QStringLiteral("f") + QString::number(b)), c.band);
        EXPECT_NEAR(f.value(QStringLiteral("f28")), c.rms, 2e-3);
        EXPECT_TRUE(log.contains(QStringLiteral("   Extracted 29 features (f0-f28)")));
    }
}

TEST(Features, BandsFollowTheSpectrumOfChannelZeroOnly) {
    // A 1 kHz tone after a second of silence: finite everywhere, loudest in band 1 (775-1550 Hz).
    DecodedAudio audio = test::tone(1000, 3, 0.5f);
    for (auto& ch : audio.channelData) std::fill(ch.begin(), ch.begin() + 44100, 0.0f);
    LogCapture log;
    FeatureExtractor extractor;
    const FeatureDictionary f = extractor.extractFeatures(audio);
    expectAllFinite(f);
    for (int b = 0; b < 28; ++b) {
        if (b == 1) continue;
        EXPECT_GT(f.value(QStringLiteral("f1")), f.value(QStringLiteral("f") + QString::number(b))) << b;
    }

    // Another second channel leaves the features unchanged.
    DecodedAudio other = audio;
    other.channelData[1] = test::tone(5000, 3, 0.9f, 44100, 1).channelData[0];
    EXPECT_EQ(extractor.extractFeatures(other), f);

    EXPECT_THROW(extractor.extractFeatures(DecodedAudio{44100, 0, {}}), FeatureError);
}

TEST(Features, PowerSpectrumInDecibels) {
    std::vector<float> frame(2048, 0.0f);
    const std::vector<float> silent = FeatureExtractor::powerSpectrumDB(frame.data(), 2048);
    ASSERT_EQ(silent.size(), 1024u);
    for (float v : silent) EXPECT_EQ(v, FeatureExtractor::kPowerFloorDB);
    // A unit impulse has a flat packed spectrum of 2 (twice the DFT): power 4, 20·log10(4) dB;
    // bin 0 packs DC and Nyquist, 2² + 2².
    frame[0] = 1.0f;
    const std::vector<float> flat = FeatureExtractor::powerSpectrumDB(frame.data(), 2048);
    EXPECT_NEAR(flat[0], 20.0 * std::log10(8.0), 1e-4);
    for (size_t k = 1; k < flat.size(); ++k) EXPECT_NEAR(flat[k], 20.0 * std::log10(4.0), 1e-4) << k;
    EXPECT_TRUE(FeatureExtractor::powerSpectrumDB(frame.data(), 1000).empty());
}
