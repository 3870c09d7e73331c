// What reaches the device stays finite and within full scale whatever enters the graph: a value
// that is not a number passing through a node leaves no trace in that node's state (the sound
// carries on after it), a parameter that is not a number is refused, and the output clips.
#include "DeckRig.h"
#include "SignalTools.h"

#include <gtest/gtest.h>

#include <limits>

using namespace ryvo::audio;
using namespace ryvo::audio::test;

namespace {

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();

bool finiteAndWithinFullScale(const std::vector<float>& v, size_t* where = nullptr) {
    for (size_t i = 0; i < v.size(); ++i)
        if (!std::isfinite(v[i]) || std::abs(v[i]) > 1.0f) {
            if (where) *where = i;
            return false;
        }
    return true;
}

} // namespace

// Every setting that puts a recursive node in the path, at several rates and block patterns: one
// NaN on the left and an infinity on the right at 0.3 s, then sound must carry on in both.
TEST(NonFinite, EveryNodeRecoversFromANonFiniteSampleAndTheSoundCarriesOn) {
    struct Setting {
        const char* what;
        std::function<void(DeckRig&)> apply;
    };
    const Setting settings[] = {
        {"neutral deck", [](DeckRig&) {}},
        {"equaliser bands", [](DeckRig& r) { r.bass.setGain(6); r.mid.setGain(-12); r.high.setGain(3); }},
        {"filter", [](DeckRig& r) { r.filter.setType(EqType::HighPass); r.filter.setFrequency(200); r.filter.setBypass(false); }},
        {"resonant filter", [](DeckRig& r) { r.resonant.setType(EqType::ResonantLowPass); r.resonant.setFrequency(3000); r.resonant.setBypass(false); }},
        {"reverb", [](DeckRig& r) { r.reverb.setWetDryMix(50); }},
        {"delay", [](DeckRig& r) { r.delay.setDelayTime(0.1f); r.delay.setFeedback(60); r.delay.setWetDryMix(50); }},
        {"time-pitch", [](DeckRig& r) { r.timePitch.setRate(1.1f); }},
    };
    struct Host {
        double rate;
        std::vector<int> blocks;
    };
    const Host hosts[] = {{44100, {512}}, {48000, {37, 256, 1000, 5}}};
    for (const Host& h : hosts) {
        for (const Setting& s : settings) {
            SCOPED_TRACE(testing::Message() << s.what << " at " << h.rate);
            DeckRig rig(h.rate);
            auto pcm = std::make_shared<PcmBuffer>();
            pcm->sampleRate = h.rate;
            pcm->left = pcm->right = tone(440, 2.0, h.rate, 0.5);
            pcm->left[size_t(0.3 * h.rate)] = kNaN;
            pcm->right[size_t(0.3 * h.rate) + 100] = kInf;
            s.apply(rig);
            rig.load(pcm);
            const auto out = rig.render(1.6, h.blocks);
            size_t where = 0;
            EXPECT_TRUE(finiteAndWithinFullScale(out, &where)) << "sample " << where << " is " << out[where];
            for (int c = 0; c < 2; ++c)
                EXPECT_GT(rms(channel(out, c, size_t(1.0 * h.rate), size_t(1.5 * h.rate))), 0.05) << "channel " << c;
        }
    }
}

TEST(NonFinite, ParametersThatAreNotNumbersAreRefused) {
    DeckRig rig(44100);
    rig.load(stereo(tone(440, 2.0, 44100, 0.5), 44100));
    rig.bass.setGain(-6);
    rig.mid.setBandwidth(1.0f);
    rig.filter.setFrequency(5000);
    rig.mixer.setOutputVolume(0.5f);
    rig.reverb.setWetDryMix(10);
    rig.timePitch.setPitch(0);
    for (float bad : {kNaN, kInf, -kInf}) {
        rig.bass.setGain(bad);
        rig.mid.setBandwidth(bad);
        rig.filter.setFrequency(bad);
        rig.mixer.setOutputVolume(bad);
        rig.reverb.setWetDryMix(bad);
        rig.delay.setDelayTime(bad);
        rig.timePitch.setRate(bad);
        rig.timePitch.setPitch(bad);
    }
    EXPECT_EQ(rig.bass.gain(), -6.0f);
    EXPECT_EQ(rig.mid.bandwidth(), 1.0f);
    EXPECT_FLOAT_EQ(rig.filter.frequency(), 5000.0f);
    EXPECT_EQ(rig.mixer.outputVolume(), 0.5f);
    EXPECT_FLOAT_EQ(rig.reverb.wetDryMix(), 10.0f);
    EXPECT_EQ(rig.timePitch.rate(), 1.0f);
    EXPECT_EQ(rig.timePitch.pitch(), 0.0f);
    const auto out = rig.render(1.0);
    EXPECT_TRUE(finiteAndWithinFullScale(out));
    EXPECT_GT(rms(channel(out, 0, 22050)), 0.05);
}

// A damaged stream decoded far above full scale, and values that are not numbers, never reach the
// device: the output clips at full scale; sound within full scale passes exactly.
TEST(NonFinite, TheOutputNeverLeavesFullScale) {
    DeckRig rig(44100);
    auto pcm = std::make_shared<PcmBuffer>();
    pcm->left = tone(100, 1.0, 44100, 3339.0);
    pcm->right = tone(100, 1.0, 44100, 0.5);
    rig.load(pcm);
    const auto out = rig.render(0.9);
    EXPECT_TRUE(finiteAndWithinFullScale(out));
    const auto left = channel(out, 0), right = channel(out, 1);
    EXPECT_EQ(*std::max_element(left.begin(), left.end()), 1.0f);
    EXPECT_EQ(*std::min_element(left.begin(), left.end()), -1.0f);
    double worst = 0;
    for (size_t i = 0; i < right.size(); ++i) worst = std::max(worst, double(std::abs(right[i] - pcm->right[i])));
    EXPECT_LT(worst, 1e-6);

    // Straight from the graph: an output node handing over NaN and infinities.
    AudioGraph graph;
    struct Hostile final : AudioNode {
        using AudioNode::AudioNode;
        void render(int frames) override {
            for (int i = 0; i < frames; ++i) {
                output().channel(0)[i] = i % 3 == 0 ? kNaN : i % 3 == 1 ? kInf : -kInf;
                output().channel(1)[i] = i % 2 ? 2.0f : -0.25f;
            }
        }
    };
    auto& hostile = graph.add<Hostile>("hostile");
    graph.setOutput(hostile);
    graph.prepare(44100, 256);
    std::vector<float> interleaved(2 * 300), l(300), r(300);
    graph.render(interleaved.data(), 2, 300);
    graph.renderPlanar(l.data(), r.data(), 300);
    EXPECT_TRUE(finiteAndWithinFullScale(interleaved));
    EXPECT_TRUE(finiteAndWithinFullScale(l));
    EXPECT_TRUE(finiteAndWithinFullScale(r));
    EXPECT_EQ(r[1], 1.0f);
    EXPECT_EQ(r[0], -0.25f);
}
