// K-weighted loudness against the standard's calibration and an independent meter's readings.
#include "platform/audio/Loudness.h"
#include "SignalTools.h"

#include <gtest/gtest.h>

namespace ryvo::audio {
namespace {

using test::tone;

PcmBuffer buffer(std::vector<float> left, std::vector<float> right, double rate) {
    PcmBuffer b;
    b.sampleRate = rate;
    b.left = std::move(left);
    b.right = std::move(right);
    return b;
}

TEST(Loudness, FullScaleSineInBothChannelsReadsZeroAtEitherRate) {
    for (const double rate : {44100.0, 48000.0}) {
        const std::vector<float> sine = tone(1000, 3, rate, 1.0);
        const auto both = kWeightedLoudness(buffer(sine, sine, rate), 1, 1.5);
        ASSERT_TRUE(both) << rate;
        EXPECT_NEAR(*both, 0.0, 0.1) << rate;
        // One channel carries half the power.
        const auto one = kWeightedLoudness(buffer(sine, std::vector<float>(sine.size(), 0.0f), rate), 1, 1.5);
        ASSERT_TRUE(one) << rate;
        EXPECT_NEAR(*one, -3.01, 0.1) << rate;
    }
}

// The weighting's shape: sines of one amplitude against a 1 kHz one, as ffmpeg's ebur128 filter
// reads them at 48 kHz. The sub-bass falls away, the presence band is lifted.
TEST(Loudness, WeighsFrequenciesAsTheEarDoes) {
    const struct {
        double hz, againstOneKilohertzDB;
    } rows[] = {{20, -14.0}, {40, -6.2}, {60, -3.6}, {10000, 3.4}};
    const double rate = 48000;
    const auto level = [&](double hz) {
        const std::vector<float> sine = tone(hz, 4, rate, 0.25);
        return kWeightedLoudness(buffer(sine, sine, rate), 1, 2.5);
    };
    const auto reference = level(1000);
    ASSERT_TRUE(reference);
    for (const auto& row : rows) {
        const auto l = level(row.hz);
        ASSERT_TRUE(l) << row.hz;
        EXPECT_NEAR(*l - *reference, row.againstOneKilohertzDB, 0.2) << row.hz << " Hz";
    }
}

TEST(Loudness, ReadsOnlyTheStretchAskedFor) {
    const double rate = 48000;
    // Two seconds of silence, then a loud second: the silence reads as nothing, the loud second
    // alone as itself, and the filters' settling over the silence adds nothing to it.
    std::vector<float> signal(size_t(2 * rate), 0.0f);
    const std::vector<float> loud = tone(1000, 1, rate, 1.0);
    signal.insert(signal.end(), loud.begin(), loud.end());
    const PcmBuffer b = buffer(signal, signal, rate);
    EXPECT_FALSE(kWeightedLoudness(b, 0.5, 1.0));
    const auto last = kWeightedLoudness(b, 2.0, 1.0);
    ASSERT_TRUE(last);
    EXPECT_NEAR(*last, 0.0, 0.1);
    // Half silent, half loud: half the power.
    const auto half = kWeightedLoudness(b, 1.5, 1.0);
    ASSERT_TRUE(half);
    EXPECT_NEAR(*half, -3.01, 0.15);
    // Past the end, or with no rate, there is nothing to read.
    EXPECT_FALSE(kWeightedLoudness(b, 3.5, 1.0));
    EXPECT_FALSE(kWeightedLoudness(buffer(signal, signal, 0), 2.0, 1.0));
}

} // namespace
} // namespace ryvo::audio
