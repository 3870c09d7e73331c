// Taps: the audio thread copies a node's output into lock-free rings, one per reader; worker
// threads read fixed-size blocks from their ring. A tap point feeds up to kMaxReaders readers at
// once. A full ring drops the block (counted) rather than block the audio thread.
#pragma once

#include "platform/audio/SpscRing.h"

#include <array>
#include <atomic>
#include <memory>
#include <vector>

namespace ryvo::audio {

class AudioBlock;
class AudioGraph;

class TapReader {
public:
    TapReader(int capacityFrames);

    // Reader thread: copies the next `frames` interleaved stereo frames into `interleaved` when
    // that many are waiting; returns false otherwise.
    bool readBlock(float* interleaved, int frames);
    int framesAvailable() const { return int(m_ring.readAvailable() / 2); }
    uint64_t droppedFrames() const { return m_dropped.load(std::memory_order_relaxed); }

    // Audio thread.
    void write(const AudioBlock& block, int frames);

private:
    SpscRing<float> m_ring;
    std::vector<float> m_scratch;
    std::atomic<uint64_t> m_dropped{0};
};

class TapPoint {
public:
    static constexpr int kMaxReaders = 4;
    explicit TapPoint(AudioGraph* graph) : m_graph(graph) {}

    // GUI thread. Returns null when all reader slots are taken.
    std::shared_ptr<TapReader> addReader(int capacityFrames);
    // GUI thread. On return the audio thread no longer touches the reader.
    void removeReader(const std::shared_ptr<TapReader>& reader);
    int readerCount() const;

    // Audio thread.
    void write(const AudioBlock& block, int frames);
    bool active() const { return m_count.load(std::memory_order_relaxed) > 0; }

private:
    AudioGraph* m_graph;
    std::array<std::atomic<TapReader*>, kMaxReaders> m_slots{};
    std::array<std::shared_ptr<TapReader>, kMaxReaders> m_owners{};
    std::atomic<int> m_count{0};
};

} // namespace ryvo::audio
