// The audio graph: a fixed set of nodes, each naming the nodes that feed it, rendered in
// dependency order by the output backend's thread. Built and prepared once on the GUI thread;
// afterwards only node parameters change. render() neither locks nor allocates.
#pragma once

#include "platform/audio/AudioNode.h"

#include <atomic>
#include <memory>
#include <vector>

namespace ryvo::audio {

// What an output backend drives: fills `frames` interleaved frames of `channels` channels.
class AudioRenderer {
public:
    virtual ~AudioRenderer() = default;
    virtual void render(float* interleaved, int channels, int frames) = 0;
};

class AudioGraph final : public AudioRenderer {
public:
    AudioGraph();
    ~AudioGraph() override;

    // Set-up, GUI thread.
    template <typename N, typename... Args>
    N& add(Args&&... args) {
        auto node = std::make_unique<N>(std::forward<Args>(args)...);
        N& ref = *node;
        adopt(std::move(node));
        return ref;
    }
    void connect(AudioNode& from, AudioNode& to);
    void setOutput(AudioNode& node);
    // Sizes every node and fixes the render order. May be called again (with the graph stopped)
    // when the output rate changes.
    void prepare(double sampleRate, int maxFrames);
    double sampleRate() const { return m_sampleRate; }
    int maxFrames() const { return m_maxFrames; }
    bool isPrepared() const { return m_prepared; }

    // Audio thread: renders any number of frames (split into blocks of at most maxFrames).
    void render(float* interleaved, int channels, int frames) override;
    void renderPlanar(float* left, float* right, int frames);

    // GUI thread: runs the events nodes queued on the audio thread (segment completions).
    void dispatchEvents();

    // GUI thread: returns once no render pass that started before the call is still running.
    void waitForRenderPass() const;
    uint64_t renderPasses() const { return m_passes.load(std::memory_order_acquire) / 2; }
    uint64_t framesRendered() const { return m_frames.load(std::memory_order_relaxed); }

private:
    void adopt(std::unique_ptr<AudioNode> node);
    void renderChunk(int frames);

    std::vector<std::unique_ptr<AudioNode>> m_nodes;
    std::vector<AudioNode*> m_order;
    AudioNode* m_output = nullptr;
    double m_sampleRate = 44100.0;
    int m_maxFrames = 0;
    bool m_prepared = false;
    // Odd while a render pass runs.
    std::atomic<uint64_t> m_passes{0};
    std::atomic<uint64_t> m_frames{0};
};

} // namespace ryvo::audio
