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
    // Frames the ring had to drop: `frames` of the tapped stream were lost just before the frame
    // `at` of what the reader reads (counted from the reader's first frame).
    struct Gap {
        uint64_t at = 0;
        uint64_t frames = 0;
    };

    TapReader(int capacityFrames);

    // Reader thread: copies the next `frames` interleaved stereo frames into `interleaved` when
    // that many are waiting; returns false otherwise.
    bool readBlock(float* interleaved, int frames);
    int framesAvailable() const { return int(m_ring.readAvailable() / 2); }
    uint64_t droppedFrames() const { return m_dropped.load(std::memory_order_relaxed); }
    // Reader thread: the next gap in the order they came, or false when none is waiting.
    bool takeGap(Gap* gap) { return m_gaps.pop(*gap); }

    // Audio thread.
    void write(const AudioBlock& block, int frames);

private:
    SpscRing<float> m_ring;
    std::vector<float> m_scratch;
    std::atomic<uint64_t> m_dropped{0};
    SpscRing<Gap> m_gaps{64};
    // Audio side: frames pushed so far, and the drop not yet handed to the reader.
    uint64_t m_pushed = 0;
    Gap m_pendingGap;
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
    // Frames the graph has rendered so far (0 without a graph): where in the output stream "now"
    // is, for stamping events against what a reader receives.
    uint64_t framesRendered() const;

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
