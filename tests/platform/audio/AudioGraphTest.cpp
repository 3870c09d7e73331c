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

TEST(AudioGraph, EachBandAtItsOffLevelCutsItsFrequencyAndLeavesTheOtherBands) {
    // -24 dB is the level transitions use to take a band out. A band two octaves wide reaches a
    // little way into its neighbours' ranges; the high band reaches furthest, the bilinear
    // transform widening its lower half.
    struct Kept {
        double hz, within;
    };
    struct Case {
        const char* band;
        double cut;
        std::vector<Kept> kept;
    };
    const Case cases[] = {{"bass", 80, {{1000, 1.0}}}, {"mid", 1000, {{80, 1.0}, {8000, 2.0}}}, {"high", 8000, {{1000, 3.0}}}};
    for (const Host& h : kHosts) {
        for (const Case& c : cases) {
            DeckRig rig(h.rate);
            EqNode& band = std::string(c.band) == "bass" ? rig.bass : std::string(c.band) == "mid" ? rig.mid : rig.high;
            auto src = tone(c.cut, 2.0, h.rate, 0.3);
            for (const Kept& k : c.kept) src = sum(src, tone(k.hz, 2.0, h.rate, 0.3));
            rig.load(stereo(src, h.rate));
            band.setGain(-24.0f);
            const auto out = channel(rig.render(2.0, h.blocks), 0, size_t(0.5 * h.rate), size_t(1.9 * h.rate));
            const auto ref = std::vector<float>(src.begin() + ptrdiff_t(0.5 * h.rate), src.begin() + ptrdiff_t(1.9 * h.rate));
            EXPECT_NEAR(dB(amplitudeAt(out, c.cut, h.rate) / amplitudeAt(ref, c.cut, h.rate)), -24.0, 0.3) << c.band << " @" << h.rate;
            for (const Kept& k : c.kept) {
                const double kept = dB(amplitudeAt(out, k.hz, h.rate) / amplitudeAt(ref, k.hz, h.rate));
                EXPECT_GE(kept, -k.within) << c.band << " keeps " << k.hz << " @" << h.rate;
                EXPECT_LE(kept, 0.05) << c.band << " keeps " << k.hz << " @" << h.rate;
            }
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

// One parametric band alone between a player and the output, so nothing else in a deck's path
// colours what is measured.
struct BandRig {
    AudioGraph graph;
    PlayerNode& player = graph.add<PlayerNode>("player");
    EqNode& band;
    MixerNode& master = graph.add<MixerNode>("master");
    OfflineOutput out;

    BandRig(double rate, double centre, double octaves, double gainDB)
        : band(graph.add<EqNode>("band", EqType::Parametric, float(centre), float(octaves), float(gainDB))), out(rate, 512) {
        graph.connect(player, band);
        graph.connect(band, master);
        graph.setOutput(master);
        graph.prepare(rate, 1024);
        out.start(graph);
    }
    // Gain in dB at each of `probes`, from tones of equal level played together.
    std::vector<double> response(const std::vector<double>& probes) {
        const double rate = out.sampleRate();
        std::vector<float> src(size_t(2.0 * rate), 0.0f);
        for (double hz : probes) src = sum(src, tone(hz, 2.0, rate, 0.01));
        player.setSource(stereo(src, rate));
        player.scheduleSegment(0, int64_t(src.size()));
        player.play();
        std::vector<float> rendered;
        out.renderInto(rendered, int64_t(src.size()));
        const size_t from = size_t(0.5 * rate), to = size_t(1.9 * rate);
        const auto wet = channel(rendered, 0, from, to);
        const std::vector<float> dry(src.begin() + ptrdiff_t(from), src.begin() + ptrdiff_t(to));
        std::vector<double> gains;
        for (double hz : probes) gains.push_back(dB(amplitudeAt(wet, hz, rate) / amplitudeAt(dry, hz, rate)));
        return gains;
    }
};

TEST(AudioGraph, ParametricBandReachesHalfItsGainAtItsBandEdgesAndCutsMirrorBoosts) {
    // The bandwidth in octaves lies between the points at half the band's gain in dB, whatever the
    // gain: a -24 dB bass kill 2 octaves wide takes 40 and 160 Hz down by 12 dB, so a kick's
    // fundamental around 55 Hz goes with it. A cut is the exact inverse of the boost of the same
    // size. Near the top of the range the bilinear transform squeezes the band towards the Nyquist
    // frequency, so its edges are no longer an even number of octaves around the centre there and
    // only the centre and the symmetry are checked.
    struct Case {
        double rate, centre, octaves, gainDB;
        bool edgesInOctaves;
    };
    const Case cases[] = {
        {44100, 80, 2.0, -24, true},  {48000, 80, 2.0, -6, true},   {44100, 1000, 2.0, -24, true},
        {96000, 1000, 1.0, -12, true}, {48000, 250, 3.0, -18, true}, {44100, 8000, 2.0, -24, false},
    };
    for (const Case& c : cases) {
        const double halfBand = std::exp2(c.octaves / 2);
        const double lo = c.centre / halfBand, hi = c.centre * halfBand;
        const std::vector<double> probes = {lo / 2, lo, c.centre, hi, std::min(hi * 2, 0.45 * c.rate)};
        const auto cut = BandRig(c.rate, c.centre, c.octaves, c.gainDB).response(probes);
        const auto boost = BandRig(c.rate, c.centre, c.octaves, -c.gainDB).response(probes);
        const std::string at = std::to_string(int(c.centre)) + " Hz, " + std::to_string(c.octaves) + " oct, " +
                               std::to_string(int(c.gainDB)) + " dB @" + std::to_string(int(c.rate));
        EXPECT_NEAR(cut[2], c.gainDB, 0.05) << at;
        if (c.edgesInOctaves) {
            EXPECT_NEAR(cut[1], c.gainDB / 2, 0.15) << at << ", lower edge";
            EXPECT_NEAR(cut[3], c.gainDB / 2, 0.15) << at << ", upper edge";
        }
        for (size_t i = 0; i < probes.size(); ++i)
            EXPECT_NEAR(cut[i] + boost[i], 0.0, 0.05) << at << ", cut and boost at " << probes[i] << " Hz";
    }
}

TEST(AudioGraph, DesignedBandsMatchTheirNominalShape) {
    // The parametric band at 0 dB is the identity; the deepest cut still spans its bandwidth
    // between the points at half its gain, so it takes the whole band down.
    const auto flat = designBand(EqType::Parametric, 1000, 2.0, 0.0, 44100);
    EXPECT_EQ(flat.b0, 1.0);
    EXPECT_EQ(flat.b1, flat.a1);
    EXPECT_EQ(flat.b2, flat.a2);
    const auto cut = designBand(EqType::Parametric, 80, 2.0, -96.0, 44100);
    EXPECT_LT(dB(magnitudeAt(cut, 80, 44100)), -90.0);
    EXPECT_NEAR(dB(magnitudeAt(cut, 40, 44100)), -48.0, 0.1);
    EXPECT_NEAR(dB(magnitudeAt(cut, 160, 44100)), -48.0, 0.1);
    const auto boost = designBand(EqType::Parametric, 1000, 2.0, 12.0, 44100);
    EXPECT_NEAR(dB(magnitudeAt(boost, 1000, 44100)), 12.0, 0.01);
}

} // namespace
