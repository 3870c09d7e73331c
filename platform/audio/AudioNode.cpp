// Audio thread except prepare() and tap(), which run on the GUI thread during set-up.
#include "platform/audio/AudioNode.h"

#include "platform/audio/AudioGraph.h"
#include "platform/audio/Tap.h"

namespace ryvo::audio {

// Each block passes through renderBlock(), which handles a pending reset, lets render() fill
// m_output and then feeds the tap if one is active.
AudioNode::AudioNode(QString name) : m_name(std::move(name)) {}
AudioNode::~AudioNode() = default;

void AudioNode::prepare(double sampleRate, int maxFrames) {
    m_sampleRate = sampleRate;
    m_maxFrames = maxFrames;
    m_output.resize(maxFrames);
    onPrepare(sampleRate, maxFrames);
    reset();
}

void AudioNode::renderBlock(int frames) {
    // The cheap load spares ordinary blocks the exchange; clearing the flag before reset() keeps a
    // request made meanwhile for the next block.
    if (m_resetRequested.load(std::memory_order_relaxed) && m_resetRequested.exchange(false, std::memory_order_acq_rel))
        reset();
    render(frames);
    if (m_tap && m_tap->active()) m_tap->write(m_output, frames);
}

void AudioNode::render(int frames) { sumInputs(frames); }

void AudioNode::sumInputs(int frames) {
    // A lone input is copied outright; with none, the cleared block stays silent.
    if (m_inputs.size() == 1) {
        m_output.copyFrom(m_inputs.front()->output(), frames);
        return;
    }
    m_output.clear(frames);
    for (AudioNode* in : m_inputs) m_output.addFrom(in->output(), frames);
}

TapPoint& AudioNode::tap() {
    if (!m_tap) m_tap = std::make_unique<TapPoint>(m_graph);
    return *m_tap;
}

} // namespace ryvo::audio
