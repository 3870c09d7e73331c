// The deck chain rendered offline: transparency at neutral settings, equaliser bands, filter and
// effects, mixer volume — across sample rates and block sizes.
#include "DeckRig.h"
#include "SignalTools.h"

#include <gtest/gtest.h>

using namespace ryvo::audio;
using namespace ryvo::audio::test;

namespace {

struct Host {
    double rate;
    std::vector<int> blocks;
};
const Host kHosts[] = {{44100, {64}}, {48000, {512}}, {96000, {1024}}, {44100, {37, 256, 1000, 5, 1024}}};

TEST(AudioGraph, UntouchedDeckReproducesItsSourceAtEveryRateAndBlockSize) {
    for (const Host& h : kHosts) {
        DeckRig rig(h.rate);
        const auto src = sum(tone(80, 1.0, h.rate, 0.3), sum(tone(1000, 1.0, h.rate, 0.3), tone(8000, 1.0, h.rate, 0.2)));
        rig.load(stereo(src, h.rate));
        const auto out = rig.render(1.2, h.blocks);
        const auto left = channel(out, 0), right = channel(out, 1);
        double worst = 0;
        for (size_t i = 0; i < src.size(); ++i) worst = std::max({worst, double(std::abs(left[i] - src[i])), double(std::abs(right[i] - src[i]))});
        EXPECT_LT(dB(worst / 0.8), -60.0) << "rate " << h.rate << " first block " << h.blocks[0];
        EXPECT_EQ(rms(channel(out, 0, src.size())), 0.0) << "silence after the segment";
    }
}

TEST(AudioGraph, EachBandRemovesItsFrequencyAndLeavesTheOthers) {
    struct Case {
        const char* band;
        double cut;
        std::vector<double> kept;
    };
    const Case cases[] = {{"bass", 80, {1000}}, {"mid", 1000, {80, 8000}}, {"high", 8000, {1000}}};
    for (const Host& h : kHosts) {
        for (const Case& c : cases) {
            DeckRig rig(h.rate);
            EqNode& band = std::string(c.band) == "bass" ? rig.bass : std::string(c.band) == "mid" ? rig.mid : rig.high;
            auto src = tone(c.cut, 2.0, h.rate, 0.3);
            for (double k : c.kept) src = sum(src, tone(k, 2.0, h.rate, 0.3));
            rig.load(stereo(src, h.rate));
            band.setGain(-96.0f);
            const auto out = channel(rig.render(2.0, h.blocks), 0, size_t(0.5 * h.rate), size_t(1.9 * h.rate));
            const auto ref = std::vector<float>(src.begin() + ptrdiff_t(0.5 * h.rate), src.begin() + ptrdiff_t(1.9 * h.rate));
            EXPECT_LT(dB(amplitudeAt(out, c.cut, h.rate) / amplitudeAt(ref, c.cut, h.rate)), -40.0) << c.band << " @" << h.rate;
            for (double k : c.kept)
                EXPECT_NEAR(dB(amplitudeAt(out, k, h.rate) / amplitudeAt(ref, k, h.rate)), 0.0, 1.0) << c.band << " keeps " << k;
        }
    }
}

TEST(AudioGraph, FilterAndEffectsAudiblyChangeTheOutput) {
    const double rate = 48000;
    struct Case {
        const char* what;
        std::function<void(DeckRig&)> apply;
        double toneHz;
        double minChangeDB;   // residual (output - dry) relative to the dry signal
    };
    const Case cases[] = {
        {"low-pass filter", [](DeckRig& r) { r.filter.setFrequency(500); r.filter.setBypass(false); }, 5000, -1},
        {"high-pass filter", [](DeckRig& r) { r.filter.setType(EqType::HighPass); r.filter.setFrequency(4000); r.filter.setBypass(false); }, 200, -1},
        {"resonant filter", [](DeckRig& r) { r.resonant.setType(EqType::ResonantLowPass); r.resonant.setFrequency(800); r.resonant.setBypass(false); }, 5000, -1},
        {"reverb", [](DeckRig& r) { r.reverb.loadPreset(ReverbPreset::Cathedral); r.reverb.setWetDryMix(50); }, 440, -12},
        {"delay", [](DeckRig& r) { r.delay.setDelayTime(0.013f); r.delay.setFeedback(40); r.delay.setWetDryMix(50); }, 440, -12},
    };
    for (const Case& c : cases) {
        DeckRig rig(rate);
        const auto src = tone(c.toneHz, 2.0, rate, 0.5);
        rig.load(stereo(src, rate));
        c.apply(rig);
        const auto out = channel(rig.render(2.0), 0);
        std::vector<float> residual;
        for (size_t i = size_t(0.5 * rate); i < size_t(1.9 * rate); ++i) residual.push_back(out[i] - src[i]);
        EXPECT_GT(dB(rms(residual) / rms(src)), c.minChangeDB) << c.what;
    }
}

TEST(AudioGraph, FiltersAttenuateBeyondTheirCutOff) {
    const double rate = 44100;
    struct Case {
        EqType type;
        double cutoff, passHz, stopHz;
    };
    const Case cases[] = {{EqType::LowPass, 500, 100, 5000}, {EqType::HighPass, 4000, 12000, 300}};
    for (const Case& c : cases) {
        DeckRig rig(rate);
        const auto src = sum(tone(c.passHz, 2.0, rate, 0.3), tone(c.stopHz, 2.0, rate, 0.3));
        rig.load(stereo(src, rate));
        rig.filter.setType(c.type);
        rig.filter.setFrequency(float(c.cutoff));
        rig.filter.setBypass(false);
        const auto out = channel(rig.render(2.0), 0, size_t(0.5 * rate), size_t(1.9 * rate));
        EXPECT_NEAR(dB(amplitudeAt(out, c.passHz, rate) / 0.3), 0.0, 1.0);
        EXPECT_LT(dB(amplitudeAt(out, c.stopHz, rate) / 0.3), -30.0);
    }
}

TEST(AudioGraph, MixerVolumeIsLinearGainAndRampsWithoutSteps) {
    DeckRig rig(44100);
    const auto src = tone(1000, 2.0, 44100, 0.5);
    rig.load(stereo(src, 44100));
    rig.render(0.5);
    rig.master.setOutputVolume(0.5f);
    const auto out = channel(rig.render(1.0), 0);
    EXPECT_NEAR(dB(rms(std::vector<float>(out.begin() + 4410, out.end())) / rms(src)), -6.02, 0.01);
    // The change itself is a ramp: no sample jumps further than the tone itself moves.
    double worstStep = 0;
    for (size_t i = 1; i < 4410; ++i) worstStep = std::max(worstStep, double(std::abs(out[i] - out[i - 1])));
    EXPECT_LT(worstStep, 0.5 * 2 * std::numbers::pi * 1000 / 44100 * 1.05);
}

TEST(AudioGraph, DesignedBandsMatchTheirNominalShape) {
    // The parametric band at 0 dB is the identity; a deep cut stays within its neighbourhood.
    const auto flat = designBand(EqType::Parametric, 1000, 2.0, 0.0, 44100);
    EXPECT_EQ(flat.b0, 1.0);
    EXPECT_EQ(flat.b1, flat.a1);
    EXPECT_EQ(flat.b2, flat.a2);
    const auto cut = designBand(EqType::Parametric, 80, 2.0, -96.0, 44100);
    EXPECT_LT(dB(magnitudeAt(cut, 80, 44100)), -90.0);
    EXPECT_GT(dB(magnitudeAt(cut, 1000, 44100)), -1.0);
    const auto boost = designBand(EqType::Parametric, 1000, 2.0, 12.0, 44100);
    EXPECT_NEAR(dB(magnitudeAt(boost, 1000, 44100)), 12.0, 0.01);
}

} // namespace
