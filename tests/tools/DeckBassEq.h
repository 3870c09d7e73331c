// A deck's signal through the engine's own bass band (the parametric band every deck carries, set
// up as the engine sets it up) held at one gain, as a bass cut leaves it for the mix check to read.
#pragma once

#include "platform/audio/AudioGraph.h"
#include "platform/audio/AudioOutput.h"
#include "platform/audio/EqNode.h"
#include "platform/audio/PlayerNode.h"

#include <memory>
#include <vector>

namespace ryvo::mixcheck::test {

inline std::vector<float> throughBassEq(const std::vector<float>& mono, double rate, float gainDB) {
    using namespace ryvo::audio;
    AudioGraph graph;
    PlayerNode& player = graph.add<PlayerNode>(QStringLiteral("player"));
    // The deck's bass band: centred on 80 Hz, two octaves wide.
    EqNode& bass = graph.add<EqNode>(QStringLiteral("bass"), EqType::Parametric, 80.0f, 2.0f, gainDB);
    graph.connect(player, bass);
    graph.setOutput(bass);
    graph.prepare(rate, 512);
    OfflineOutput out(rate, 512);
    out.start(graph);
    auto pcm = std::make_shared<PcmBuffer>();
    pcm->sampleRate = rate;
    pcm->left = mono;
    pcm->right = mono;
    player.setSource(pcm);
    player.scheduleSegment(0, int64_t(mono.size()));
    player.play();
    std::vector<float> stereo;
    out.renderInto(stereo, int64_t(mono.size()));
    std::vector<float> left(mono.size());
    for (size_t i = 0; i < left.size(); ++i) left[i] = stereo[2 * i];
    return left;
}

} // namespace ryvo::mixcheck::test
