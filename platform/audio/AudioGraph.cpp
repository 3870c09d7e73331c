// Set-up on the GUI thread; render() on the output backend's thread.
#include "platform/audio/AudioGraph.h"

#include <QThread>
#include <algorithm>
#include <functional>
#include <set>

namespace ryvo::audio {

// Owns the nodes, orders them by what feeds them, and turns their blocks into the samples a caller
// asks for. Nodes are adopted and connected first; prepare() then fixes the order that
// renderChunk() walks for each block. Both render functions split a request into chunks and
// bracket the work with two steps of m_passes, which waitForRenderPass() watches from another
// thread.
AudioGraph::AudioGraph() = default;
AudioGraph::~AudioGraph() = default;

void AudioGraph::adopt(std::unique_ptr<AudioNode> node) {
    node->m_graph = this;
    m_nodes.push_back(std::move(node));
}

void AudioGraph::connect(AudioNode& from, AudioNode& to) {
    auto& in = to.m_inputs;
    // A second connection of the same pair is ignored; a repeated entry would be summed twice and
    // double that input's level.
    if (std::find(in.begin(), in.end(), &from) == in.end()) in.push_back(&from);
}

void AudioGraph::setOutput(AudioNode& node) { m_output = &node; }

void AudioGraph::prepare(double sampleRate, int maxFrames) {
    m_sampleRate = sampleRate;
    m_maxFrames = maxFrames;
    // Depth-first order from the output: every node renders after the nodes that feed it.
    // Nodes not reaching the output are still rendered (taps may read them), after the rest.
    m_order.clear();
    std::set<AudioNode*> seen;
    std::function<void(AudioNode*)> visit = [&](AudioNode* n) {
        // Marking the node before visiting its inputs also ends a cycle: with A and B feeding each
        // other, a visit from A orders B before A, and B reads A's previous block.
        if (!seen.insert(n).second) return;
        for (AudioNode* in : n->inputs()) visit(in);
        if (n->rendersInGraph()) m_order.push_back(n);
    };
    if (m_output) visit(m_output);
    for (auto& n : m_nodes) visit(n.get());
    for (auto& n : m_nodes) n->prepare(sampleRate, maxFrames);
    m_prepared = true;
}

void AudioGraph::renderChunk(int frames) {
    for (AudioNode* n : m_order) n->renderBlock(frames);
}

void AudioGraph::renderPlanar(float* left, float* right, int frames) {
    m_passes.fetch_add(1, std::memory_order_acq_rel);
    for (int done = 0; done < frames;) {
        // With m_maxFrames 512, a request for 1200 frames runs as 512, 512 and 176. prepare() must
        // have set a positive maximum, as n would otherwise stay 0 and the loop never end.
        const int n = std::min(m_maxFrames, frames - done);
        renderChunk(n);
        if (m_output) {
            std::copy_n(m_output->output().channel(0), n, left + done);
            std::copy_n(m_output->output().channel(1), n, right + done);
            clipToFullScale(left + done, n);
            clipToFullScale(right + done, n);
        } else {
            std::fill_n(left + done, n, 0.0f);
            std::fill_n(right + done, n, 0.0f);
        }
        done += n;
    }
    m_frames.fetch_add(uint64_t(frames), std::memory_order_relaxed);
    m_passes.fetch_add(1, std::memory_order_acq_rel);
}

void AudioGraph::render(float* interleaved, int channels, int frames) {
    m_passes.fetch_add(1, std::memory_order_acq_rel);
    for (int done = 0; done < frames;) {
        const int n = std::min(m_maxFrames, frames - done);
        renderChunk(n);
        float* out = interleaved + size_t(done) * size_t(channels);
        // The device never gets a sample beyond full scale or one that is not a number.
        if (m_output) {
            clipToFullScale(m_output->output().channel(0), n);
            clipToFullScale(m_output->output().channel(1), n);
        }
        const float* l = m_output ? m_output->output().channel(0) : nullptr;
        const float* r = m_output ? m_output->output().channel(1) : nullptr;
        for (int i = 0; i < n; ++i) {
            for (int c = 0; c < channels; ++c) {
                // Even channels carry left and odd ones right, so a mono device gets left alone.
                const float* src = (c % 2 == 0) ? l : r;
                out[size_t(i) * size_t(channels) + size_t(c)] = src ? src[i] : 0.0f;
            }
        }
        done += n;
    }
    m_frames.fetch_add(uint64_t(frames), std::memory_order_relaxed);
    m_passes.fetch_add(1, std::memory_order_acq_rel);
}

void AudioGraph::dispatchEvents() {
    for (auto& n : m_nodes) n->dispatchEvents();
}

void AudioGraph::waitForRenderPass() const {
    const uint64_t seen = m_passes.load(std::memory_order_acquire);
    // An even count means nothing is running. From an odd one any change will do: seen as 7, the
    // pass ends at 8, and a new one making it 9 must not prolong the wait.
    if (seen % 2 == 0) return;
    while (m_passes.load(std::memory_order_acquire) == seen) QThread::yieldCurrentThread();
}

} // namespace ryvo::audio
