// Tempo changes keep the key; switching the stretcher in and out keeps position and waveform
// continuous.
#include "DeckRig.h"
#include "SignalTools.h"

#include <gtest/gtest.h>

using namespace ryvo::audio;
using namespace ryvo::audio::test;

namespace {

TEST(TimePitch, RateChangesTempoButNotPitch) {
    struct Case {
        double sampleRate;
        float rate;
    };
    const Case cases[] = {{44100, 1.05f}, {48000, 1.05f}, {44100, 0.94f}};
    for (const Case& c : cases) {
        // A 440 Hz tone keeps its frequency.
        {
            DeckRig rig(c.sampleRate);
            rig.timePitch.setRate(c.rate);
            rig.load(stereo(tone(440, 8.0, c.sampleRate, 0.5), c.sampleRate));
            const auto out = channel(rig.render(4.0), 0, size_t(1.0 * c.sampleRate), size_t(3.5 * c.sampleRate));
            EXPECT_NEAR(peakFrequency(out, c.sampleRate, 430, 450), 440.0, 2.0) << "rate " << c.rate;
            EXPECT_TRUE(rig.timePitch.isStretching());
        }
        // A click track's beat interval shrinks by the rate.
        {
            DeckRig rig(c.sampleRate);
            rig.timePitch.setRate(c.rate);
            rig.load(stereo(clicks(0.5, 20.0, c.sampleRate), c.sampleRate));
            const auto out = channel(rig.render(12.0), 0);
            const auto t = onsets(out, c.sampleRate, 0.2, 0.2);
            ASSERT_GT(t.size(), 15u);
            EXPECT_NEAR(meanInterval(t), 0.5 / c.rate, 0.002) << "rate " << c.rate;
        }
    }
}

TEST(TimePitch, PositionFollowsRenderedFramesThroughRateChanges) {
    const double sr = 44100;
    DeckRig rig(sr);
    rig.load(stereo(tone(440, 30.0, sr, 0.5), sr));
    rig.render(2.0);
    EXPECT_NEAR(rig.player.renderedFrame() / sr, 2.0, 0.001);   // bypassed: exact
    rig.timePitch.setRate(1.05f);
    rig.render(4.0);
    // 4 s at 1.05 after a 50 ms ramp: 4.2 s of source, minus at most the ramp's shortfall.
    EXPECT_NEAR(rig.player.renderedFrame() / sr, 2.0 + 4.2, 0.01);
    rig.timePitch.setRate(1.0f);
    const auto out = channel(rig.render(2.0), 0);
    EXPECT_FALSE(rig.timePitch.isStretching());
    EXPECT_NEAR(rig.player.renderedFrame() / sr, 2.0 + 4.2 + 2.0, 0.02);
    // Back in bypass the output is the source again, sample for sample, from the rendered position.
    const int64_t pos = int64_t(rig.player.renderedFrame());
    const auto more = channel(rig.render(0.1), 0);
    const auto src = rig.player.source();
    double worst = 0;
    for (size_t i = 0; i < more.size(); ++i) worst = std::max(worst, double(std::abs(more[i] - src->left[size_t(pos) + i])));
    EXPECT_LT(worst, 1e-6);
    // The switch itself leaves no step larger than the tone's own slope allows.
    double worstStep = 0;
    for (size_t i = 1; i < out.size(); ++i) worstStep = std::max(worstStep, double(std::abs(out[i] - out[i - 1])));
    EXPECT_LT(worstStep, 0.2);
}

} // namespace
