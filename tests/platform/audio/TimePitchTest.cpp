// Tempo changes keep the key; switching the stretcher in and out keeps position and waveform
// continuous; the stretcher's start-up is spread over several callbacks while the player's own
// samples keep playing.
#include "DeckRig.h"
#include "SignalTools.h"

#include <gtest/gtest.h>

#include <algorithm>

using namespace ryvo::audio;
using namespace ryvo::audio::test;

namespace {

// The smallest peak level over any one-period window of a steady tone: a cross-fade between two
// copies out of phase shows as a dip, a gap as a drop to zero.
double lowestPeriodPeak(const std::vector<float>& v, double hz, double rate) {
    const size_t period = size_t(std::ceil(rate / hz));
    double lowest = 1e9;
    for (size_t i = 0; i + period <= v.size(); i += period / 4) {
        double peak = 0;
        for (size_t k = i; k < i + period; ++k) peak = std::max(peak, double(std::abs(v[k])));
        lowest = std::min(lowest, peak);
    }
    return lowest;
}

// Largest difference between `out` and the source's left channel from frame `from`.
double differenceFromSource(const std::vector<float>& out, const PcmBuffer& src, int64_t from) {
    double worst = 0;
    for (size_t i = 0; i < out.size(); ++i) worst = std::max(worst, double(std::abs(out[i] - src.left[size_t(from) + i])));
    return worst;
}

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

TEST(TimePitch, StartingTheStretcherIsSpreadOverCallbacksAndJoinsWithoutAJump) {
    const struct {
        double sampleRate;
        int block;
    } cases[] = {{44100, 256}, {48000, 512}, {44100, 64}, {96000, 1024}};
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.sampleRate << " Hz, blocks of " << c.block);
        DeckRig rig(c.sampleRate, c.block);
        rig.load(stereo(tone(440, 4.0, c.sampleRate, 0.5), c.sampleRate));
        rig.render(0.2);
        const int64_t start = int64_t(rig.player.renderedFrame());
        rig.timePitch.setRate(1.05f);

        // Until the stretcher takes over, the player's samples play unchanged, block after block.
        std::vector<float> direct;
        int callbacks = 0;
        std::vector<float> block;
        for (; callbacks < 400; ++callbacks) {
            block = channel(rig.render(double(c.block) / c.sampleRate), 0);
            if (rig.timePitch.isStretching()) break;
            direct.insert(direct.end(), block.begin(), block.end());
        }
        ASSERT_TRUE(rig.timePitch.isStretching());
        EXPECT_GE(callbacks, 2) << "the start-up must not fall into one callback";
        EXPECT_LT(double(direct.size()) / c.sampleRate, 0.15) << "the stretcher takes over promptly";
        EXPECT_LT(differenceFromSource(direct, *rig.player.source(), start), 1e-6);

        // The hand-over cross-fades two copies in phase: the tone keeps its level throughout.
        std::vector<float> joined = direct;
        joined.insert(joined.end(), block.begin(), block.end());
        const auto after = channel(rig.render(0.3), 0);
        joined.insert(joined.end(), after.begin(), after.end());
        EXPECT_GT(lowestPeriodPeak(joined, 440, c.sampleRate), 0.45);
        EXPECT_NEAR(peakFrequency(after, c.sampleRate, 430, 450), 440.0, 2.0);
    }
}

// A start-up abandoned half-way (the rate back at 1, or the bypass switched on) plays on from
// where the output was: every source frame once, in order, none lost to the look-ahead. A later
// start then proceeds as usual.
TEST(TimePitch, AbandonedStartUpLosesNoSamples) {
    const double sr = 44100;
    for (const bool viaBypass : {false, true}) {
        SCOPED_TRACE(viaBypass ? "bypass switched on" : "rate back to 1");
        DeckRig rig(sr, 256);
        rig.load(stereo(sum(tone(440, 6.0, sr, 0.3), tone(1234, 6.0, sr, 0.2)), sr));
        rig.render(0.1);
        const int64_t start = int64_t(rig.player.renderedFrame());
        std::vector<float> out;
        for (int round = 0; round < 3; ++round) {
            rig.timePitch.setRate(0.95f);
            const auto a = channel(rig.render(3 * 256 / sr), 0);
            ASSERT_FALSE(rig.timePitch.isStretching());
            if (viaBypass) rig.timePitch.setBypass(true);
            else rig.timePitch.setRate(1.0f);
            const auto b = channel(rig.render(0.1), 0);
            if (viaBypass) rig.timePitch.setBypass(false);
            out.insert(out.end(), a.begin(), a.end());
            out.insert(out.end(), b.begin(), b.end());
        }
        EXPECT_LT(differenceFromSource(out, *rig.player.source(), start), 1e-6);
        EXPECT_NEAR(rig.player.renderedFrame(), double(start + int64_t(out.size())), 0.5);

        rig.timePitch.setRate(0.95f);
        rig.render(0.5);
        EXPECT_TRUE(rig.timePitch.isStretching());
    }
}

// One click of a click track as it played: where the reported position said it would be heard
// and where it was (output frames, fractional).
struct HeardClick {
    double seconds;      // its time in the source
    double atReported;   // output frame at which the reported position passed it
    double heard;        // output frame of the loudest sample near there
};

// Plays a click track (every 0.5 s from 0.25 s) from `cue` at `rate` for `seconds`, calling
// `duringCallback(secondsPlayed)` before each callback, and reads every click after the cue.
template <typename Changes>
std::vector<HeardClick> playClicks(DeckRig& rig, int block, float rate, double cueSeconds, double seconds, Changes duringCallback) {
    const double sr = rig.out.sampleRate();
    rig.timePitch.setRate(rate);
    const auto src = stereo(clicks(0.5, 12.0, sr), sr);
    const int64_t cue = int64_t(cueSeconds * sr);
    rig.player.setSource(src);
    rig.player.scheduleSegment(cue, src->frames() - cue);
    rig.player.play();

    std::vector<float> out;
    std::vector<double> reported{double(cue)};   // at the end of each callback
    while (out.size() < size_t(seconds * sr)) {
        duringCallback(double(out.size()) / sr);
        const auto b = channel(rig.render(double(block) / sr), 0);
        out.insert(out.end(), b.begin(), b.end());
        reported.push_back(rig.player.renderedFrame());
    }
    std::vector<HeardClick> heardClicks;
    for (double t = 0.25; t < 12.0; t += 0.5) {
        const double click = std::round(t * sr);
        if (click < double(cue)) continue;
        const auto after = std::find_if(reported.begin(), reported.end(), [&](double p) { return p >= click; });
        if (after == reported.end() || after == reported.begin()) break;
        const size_t b = size_t(after - reported.begin());
        const double atReported = (double(b - 1) + (click - reported[b - 1]) / (reported[b] - reported[b - 1])) * block;
        size_t heard = 0;
        const size_t lo = size_t(std::max(0.0, atReported - 0.03 * sr));
        for (size_t i = lo; i < std::min(out.size(), size_t(atReported + 0.03 * sr)); ++i)
            if (std::abs(out[i]) > std::abs(out[heard])) heard = i;
        heardClicks.push_back({t, atReported, double(heard)});
    }
    return heardClicks;
}

// A deck that starts at a rate other than 1 plays at that rate from its first frame, and each
// click is heard where the reported position says: the engine places the incoming deck's beats
// from its cue and rate alone.
TEST(TimePitch, DeckStartedAtARateIsHeardWhereItsPositionSaysFromTheFirstBeat) {
    const struct {
        double sampleRate;
        int block;
        float rate;
        double cueSeconds;
    } cases[] = {{44100, 512, 0.92f, 0.0}, {44100, 256, 0.96f, 1.3}, {48000, 1024, 1.04f, 0.0}, {44100, 64, 1.08f, 2.1}};
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "rate " << c.rate << ", " << c.sampleRate << " Hz, blocks of " << c.block);
        const double sr = c.sampleRate;
        DeckRig rig(sr, c.block);
        const auto heard = playClicks(rig, c.block, c.rate, c.cueSeconds, 5.0, [](double) {});
        ASSERT_TRUE(rig.timePitch.isStretching());
        for (const HeardClick& h : heard) {
            const double planned = (std::round(h.seconds * sr) - double(int64_t(c.cueSeconds * sr))) / c.rate;
            EXPECT_NEAR((h.heard - h.atReported) / sr * 1000.0, 0.0, 1.5) << "click at " << h.seconds << " s";
            EXPECT_NEAR((h.heard - planned) / sr * 1000.0, 0.0, 1.5) << "click at " << h.seconds << " s";
        }
        EXPECT_GE(heard.size(), 8u);
    }
}

// A rate that moves while the deck plays (a tempo ramp, a sync that takes the deck into or out
// of the stretcher) keeps every click where the reported position says, before, during and
// after the move.
TEST(TimePitch, RateMovedWhileADeckPlaysKeepsItsClicksWhereItsPositionSays) {
    const struct {
        double sampleRate;
        int block;
        float from, to;
    } cases[] = {{44100, 512, 0.96f, 1.04f}, {48000, 256, 1.08f, 0.92f}, {44100, 1024, 1.0f, 1.08f},
                 {44100, 128, 0.92f, 1.0f}, {48000, 512, 1.06f, 1.0f}, {96000, 1024, 0.94f, 1.05f}};
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.from << " -> " << c.to << ", " << c.sampleRate << " Hz, blocks of " << c.block);
        const double sr = c.sampleRate;
        DeckRig rig(sr, c.block);
        // Moved in steps over a second, as a tempo ramp does, starting between two clicks.
        const auto heard = playClicks(rig, c.block, c.from, 0.0, 6.0, [&](double played) {
            const double along = std::clamp((played - 1.6) / 1.0, 0.0, 1.0);
            if (played >= 1.6) rig.timePitch.setRate(float(c.from + (c.to - c.from) * std::round(along * 10) / 10));
        });
        EXPECT_EQ(rig.timePitch.isStretching(), c.to != 1.0f);
        for (const HeardClick& h : heard)
            EXPECT_NEAR((h.heard - h.atReported) / sr * 1000.0, 0.0, 1.0) << "click at " << h.seconds << " s";
        EXPECT_GE(heard.size(), 10u);
    }
}

} // namespace
