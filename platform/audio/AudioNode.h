// The base of every node in the audio graph. A node is prepared once with the sample rate and
// the largest block (everything is allocated there), then rendered block by block on the audio
// thread: it reads the outputs of the nodes that feed it and writes its own output block.
// Parameters are written from the GUI thread through atomics only.
#pragma once

#include "platform/audio/AudioBlock.h"

#include <QString>
#include <atomic>
#include <memory>
#include <vector>

namespace ryvo::audio {

class AudioGraph;
class TapPoint;

class AudioNode {
public:
    explicit AudioNode(QString name);
    virtual ~AudioNode();
    AudioNode(const AudioNode&) = delete;
    AudioNode& operator=(const AudioNode&) = delete;

    const QString& name() const { return m_name; }
    const std::vector<AudioNode*>& inputs() const { return m_inputs; }

    // Set-up (GUI thread, before the graph runs).
    void prepare(double sampleRate, int maxFrames);
    double sampleRate() const { return m_sampleRate; }
    int maxFrames() const { return m_maxFrames; }

    // Audio thread.
    virtual void reset() {}
    // Any thread: the next render starts with reset(), so whatever the node still holds (a
    // filter's state, a reverb tank, a delay line) is dropped on the audio thread itself.
    void requestReset() { m_resetRequested.store(true, std::memory_order_release); }
    void renderBlock(int frames);
    AudioBlock& output() { return m_output; }
    const AudioBlock& output() const { return m_output; }

    // Whether the graph renders this node itself; a node pulled by another (a player under a
    // time-pitch unit) returns false.
    virtual bool rendersInGraph() const { return true; }

    // GUI thread: delivers events the audio thread queued (completions). Called by the graph.
    virtual void dispatchEvents() {}

    // The tap point on this node's output (several readers may attach).
    TapPoint& tap();

protected:
    virtual void onPrepare(double sampleRate, int maxFrames) { (void)sampleRate; (void)maxFrames; }
    // Writes `frames` of output into output(). Default: the sum of the inputs.
    virtual void render(int frames);
    void sumInputs(int frames);
    AudioGraph* graph() const { return m_graph; }

private:
    friend class AudioGraph;
    QString m_name;
    std::vector<AudioNode*> m_inputs;
    AudioGraph* m_graph = nullptr;
    AudioBlock m_output;
    double m_sampleRate = 44100.0;
    int m_maxFrames = 0;
    std::unique_ptr<TapPoint> m_tap;
    std::atomic<bool> m_resetRequested{false};
};

// A node that transforms the sum of its inputs in place.
class EffectNode : public AudioNode {
public:
    using AudioNode::AudioNode;

protected:
    void render(int frames) final {
        sumInputs(frames);
        process(output(), frames);
    }
    virtual void process(AudioBlock& io, int frames) = 0;
};

} // namespace ryvo::audio
