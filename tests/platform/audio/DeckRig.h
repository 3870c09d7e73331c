// A one-deck graph with every node of a deck in its path, rendered offline.
#pragma once

#include "platform/audio/AudioGraph.h"
#include "platform/audio/AudioOutput.h"
#include "platform/audio/EffectNodes.h"
#include "platform/audio/EqNode.h"
#include "platform/audio/PlayerNode.h"
#include "platform/audio/TimePitchNode.h"

namespace ryvo::audio::test {

// Tests set the nodes directly and pull samples without a device. Members initialise in
// declaration order: graph comes first because the node references come from graph.add, and
// timePitch follows player because it takes player as an argument.
struct DeckRig {
    AudioGraph graph;
    PlayerNode& player = graph.add<PlayerNode>("player");
    TimePitchNode& timePitch = graph.add<TimePitchNode>("timePitch", player);
    EqNode& bass = graph.add<EqNode>("bass", EqType::Parametric, 80.0f, 2.0f, 0.0f);
    EqNode& mid = graph.add<EqNode>("mid", EqType::Parametric, 1000.0f, 2.0f, 0.0f);
    EqNode& high = graph.add<EqNode>("high", EqType::Parametric, 8000.0f, 2.0f, 0.0f);
    ReverbNode& reverb = graph.add<ReverbNode>("reverb");
    DelayNode& delay = graph.add<DelayNode>("delay");
    EqNode& resonant = graph.add<EqNode>("resonant", EqType::LowPass, 20000.0f, 2.5f, 0.0f, true);
    EqNode& filter = graph.add<EqNode>("filter", EqType::LowPass, 20000.0f, 2.0f, 0.0f, true);
    MixerNode& mixer = graph.add<MixerNode>("deckMixer");
    MixerNode& master = graph.add<MixerNode>("master");
    OfflineOutput out;

    DeckRig(double rate = 44100.0, int block = 512) : out(rate, block) {
        // Signal order from source to output; the loop joins each node to the next, so eleven
        // entries give ten connections.
        AudioNode* chain[] = {&player, &timePitch, &bass, &mid, &high, &reverb, &delay, &resonant, &filter, &mixer, &master};
        for (size_t i = 0; i + 1 < std::size(chain); ++i) graph.connect(*chain[i], *chain[i + 1]);
        graph.setOutput(master);
        // With both mixes at zero only the dry signal passes, which lets an untouched deck
        // reproduce its source.
        reverb.setWetDryMix(0.0f);
        delay.setWetDryMix(0.0f);
        delay.setFeedback(0.0f);
        graph.prepare(rate, 1024);
        out.start(graph);
    }
    void load(const PcmBufferPtr& pcm) {
        player.setSource(pcm);
        player.scheduleSegment(0, pcm->frames());
        player.play();
    }
    // Carries on from where the previous call stopped, so a test can change a setting between
    // calls. The frame count is truncated to a whole number, 0.5 s at 44100 Hz giving 22050.
    std::vector<float> render(double seconds, const std::vector<int>& pattern = {}) {
        std::vector<float> v;
        const int64_t frames = int64_t(seconds * out.sampleRate());
        if (pattern.empty()) out.renderInto(v, frames);
        else out.renderInto(v, frames, pattern);
        graph.dispatchEvents();
        return v;
    }
};

} // namespace ryvo::audio::test
