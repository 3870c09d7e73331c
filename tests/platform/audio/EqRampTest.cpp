// Equaliser and filter moves heard as moves, not as clicks: a band thrown far in one step, a deck
// reset, a filter swept by many small steps. The output of a steady tone may change level but
// never jumps between two samples by more than the tone itself moves.
#include "SignalTools.h"

#include "platform/audio/AudioGraph.h"
#include "platform/audio/AudioOutput.h"
#include "platform/audio/EffectNodes.h"
#include "platform/audio/EqNode.h"
#include "platform/audio/PlayerNode.h"

#include <gtest/gtest.h>

#include <sstream>

using namespace ryvo::audio;
using namespace ryvo::audio::test;

namespace {

constexpr double kAmplitude = 0.5;

// A deck's three bands and its resonant filter between a player and the output, prepared for the
// largest callbacks a device asks for so a block is never split inside the graph.
struct EqRig {
    AudioGraph graph;
    PlayerNode& player = graph.add<PlayerNode>("player");
    EqNode& bass = graph.add<EqNode>("bass", EqType::Parametric, 80.0f, 2.0f, 0.0f);
    EqNode& mid = graph.add<EqNode>("mid", EqType::Parametric, 1000.0f, 2.0f, 0.0f);
    EqNode& high = graph.add<EqNode>("high", EqType::Parametric, 8000.0f, 2.0f, 0.0f);
    EqNode& resonant = graph.add<EqNode>("resonant", EqType::LowPass, 20000.0f, 2.5f, 0.0f, true);
    MixerNode& master = graph.add<MixerNode>("master");
    OfflineOutput out;
    std::vector<int> blocks;   // the callback sizes, in turn

    EqRig(double rate, std::vector<int> blocks) : out(rate, blocks.front()), blocks(std::move(blocks)) {
        AudioNode* chain[] = {&player, &bass, &mid, &high, &resonant, &master};
        for (size_t i = 0; i + 1 < std::size(chain); ++i) graph.connect(*chain[i], *chain[i + 1]);
        graph.setOutput(master);
        graph.prepare(rate, 4096);
        out.start(graph);
    }
    void play(double hz, double seconds, double amplitude = kAmplitude) {
        const auto src = tone(hz, seconds, out.sampleRate(), amplitude);
        const auto pcm = stereo(src, out.sampleRate());
        player.setSource(pcm);
        player.scheduleSegment(0, pcm->frames());
        player.play();
    }
    void setBands(float dB) {
        for (EqNode* b : {&bass, &mid, &high}) b->setGain(dB);
    }
    // Renders callbacks of the rig's sizes (the last one may be shorter).
    void render(std::vector<float>& into, double seconds) {
        out.renderInto(into, int64_t(std::llround(seconds * out.sampleRate())), blocks);
    }
};

double largestStep(const std::vector<float>& mono, size_t from) {
    double worst = 0;
    for (size_t i = std::max<size_t>(from, 1); i < mono.size(); ++i) worst = std::max(worst, double(std::abs(mono[i] - mono[i - 1])));
    return worst;
}

// How far the clean tone moves between two samples at most.
double toneStep(double hz, double rate) { return kAmplitude * 2.0 * std::sin(std::numbers::pi * hz / rate); }

TEST(EqRamp, BandsThrownFarInOneStepMoveTheToneWithoutAStep) {
    // All three bands of a deck jump together, as a hard cut, an echo-out's silencing step or the
    // reset at the end of a mix sets them. The bass tones sit under the bass band, where its
    // filter rings longest; 300 Hz lies between the bass and mid bands and 1 kHz under the mid.
    struct Case {
        double rate, hz;
        float from, to;
    };
    const Case cases[] = {
        {44100, 55, -24, 0},   {44100, 55, 0, -24},   {44100, 55, -96, 0},   {44100, 55, 0, -96},
        {44100, 80, -96, 0},   {44100, 300, -96, 0},  {44100, 300, 0, -96},  {44100, 1000, -24, 0},
        {48000, 55, -96, 0},   {96000, 55, -24, 0},   {96000, 300, -96, 0},  {44100, 1000, 0, -96},
    };
    const std::vector<int> patterns[] = {{64}, {256}, {512}, {1024}, {4096}, {37, 1000, 5, 333}};
    for (const Case& c : cases) {
        for (const auto& pattern : patterns) {
            EqRig rig(c.rate, pattern);
            rig.play(c.hz, 2.0);
            rig.setBands(c.from);
            std::vector<float> out;
            rig.render(out, 0.7);
            const size_t moved = out.size() / 2;
            rig.setBands(c.to);
            rig.render(out, 0.5);
            const auto left = channel(out, 0);
            std::ostringstream at;
            at << c.hz << " Hz, " << c.from << " -> " << c.to << " dB, " << pattern.front() << "-frame blocks @" << c.rate;
            EXPECT_LT(largestStep(left, moved), 2.0 * toneStep(c.hz, c.rate) + 0.002) << at.str();
            // The move arrives: once it is over the tone has the level the bands' design gives. A
            // -96 dB band's slowest pole lies far below its centre, so what is left of the move
            // there dies away slowly; it only matters that such a tone is gone.
            double designed = 1.0;
            for (double centre : {80.0, 1000.0, 8000.0})
                designed *= magnitudeAt(designBand(EqType::Parametric, centre, 2.0, c.to, c.rate), c.hz, c.rate);
            const double settled = dB(amplitudeAt(channel(out, 0, moved + size_t(0.2 * c.rate)), c.hz, c.rate) / kAmplitude);
            if (dB(designed) > -60.0) EXPECT_NEAR(settled, dB(designed), 0.1) << at.str();
            else EXPECT_LT(settled, -60.0) << at.str();
        }
    }
}

TEST(EqRamp, FilterSweptInStepsGlidesWithoutZipper) {
    // The transition effects and the filter button sweep the filter by setting a new cut-off every
    // few tens of milliseconds; each setting is followed by a ramp. Zipper noise is a bend in the
    // waveform wherever the filter lurches, too small to show as a step: the second difference of
    // the output is compared with the tone's own. Both filter types, plain and resonant (the gain
    // raises the resonance), across the callback sizes a device asks for.
    struct Case {
        EqType type;
        float bandwidth, gainDB;
        double hz, fromHz, toHz;
    };
    const Case cases[] = {
        {EqType::ResonantLowPass, 2.5f, 0.0f, 200, 20000, 150},  {EqType::ResonantLowPass, 2.5f, 12.0f, 200, 8000, 150},
        {EqType::ResonantHighPass, 2.5f, 12.0f, 3000, 40, 6000}, {EqType::LowPass, 2.0f, 0.0f, 400, 20000, 200},
        {EqType::HighPass, 2.0f, 0.0f, 2000, 20, 4000},
    };
    const double rate = 44100, amplitude = 0.2;
    for (const Case& c : cases) {
        for (const std::vector<int>& pattern : {std::vector<int>{64}, {512}, {4096}, {37, 1000, 5, 333}}) {
            EqRig rig(rate, pattern);
            rig.play(c.hz, 3.0, amplitude);
            rig.resonant.setType(c.type);
            rig.resonant.setBandwidth(c.bandwidth);
            rig.resonant.setGain(c.gainDB);
            rig.resonant.setFrequency(float(c.fromHz));
            rig.resonant.setBypass(false);
            std::vector<float> out;
            rig.render(out, 0.5);
            const size_t from = out.size() / 2;
            // 100 steps over two seconds on a logarithmic scale, as the transition sweeps go.
            for (int k = 1; k <= 100; ++k) {
                rig.resonant.setFrequency(float(c.fromHz * std::pow(c.toHz / c.fromHz, k / 100.0)));
                rig.render(out, 0.02);
            }
            rig.render(out, 0.2);
            const auto left = channel(out, 0);
            // A resonance near the tone lifts it, and the tone then bends further per sample.
            double peak = 0, bend = 0;
            for (size_t i = from; i < left.size(); ++i) peak = std::max(peak, double(std::abs(left[i])));
            for (size_t i = from + 2; i < left.size(); ++i) bend = std::max(bend, double(std::abs(left[i] - 2 * left[i - 1] + left[i - 2])));
            const double ownBend = std::max(peak, amplitude) * std::pow(2.0 * std::sin(std::numbers::pi * c.hz / rate), 2);
            std::ostringstream at;
            at << "type " << int(c.type) << " gain " << c.gainDB << ", " << c.hz << " Hz tone, " << pattern.front() << "-frame blocks";
            EXPECT_LT(bend, 2.0 * ownBend + 0.0002) << at.str();
        }
    }
}

} // namespace
