// A deck's source: plays scheduled segments of an in-memory track, in order, like a tape with a
// queue of cues. The GUI thread schedules segments, plays, pauses and stops through a lock-free
// command ring; the audio thread reads the audio and queues a completion event when a segment's
// last frame has reached the output; AudioGraph::dispatchEvents() runs the completion handlers on
// the GUI thread. Under a time-pitch unit the player is pulled by that unit at its own pace.
#pragma once

#include "platform/audio/AudioNode.h"
#include "platform/audio/PcmBuffer.h"
#include "platform/audio/SpscRing.h"

#include <atomic>
#include <functional>
#include <map>

namespace ryvo::audio {

class PlayerNode final : public AudioNode {
public:
    using Completion = std::function<void()>;
    static constexpr int kMaxSegments = 16;

    explicit PlayerNode(QString name);
    ~PlayerNode() override;

    // GUI thread.
    void setSource(PcmBufferPtr buffer);   // also stops the player
    PcmBufferPtr source() const { return m_source; }
    // Queues frames [start, start + count) of the source, clamped to the source; the completion
    // runs on the GUI thread once the segment's last frame has been output.
    void scheduleSegment(int64_t start, int64_t count, Completion completion = {});
    void play();
    void pause();
    void stop();   // discards every scheduled segment without running their completions
    bool isPlaying() const { return m_guiPlaying; }
    // Source frame whose audio most recently reached the output (counted on the audio thread).
    double renderedFrame() const { return m_position.load(std::memory_order_relaxed); }
    // True once the audio thread has taken every command sent so far. Until then renderedFrame()
    // still tells where the player was before them: a seek not yet taken reads as the old place.
    bool hasTakenCommands() const { return m_taken.load(std::memory_order_acquire) == m_sent; }
    void dispatchEvents() override;

    // Audio thread, used by a pulling consumer (time-pitch unit).
    void attachPuller() { m_pulled = true; }
    bool rendersInGraph() const override { return !m_pulled; }
    void beginBlock();                                   // applies queued commands
    bool audioPlaying() const { return m_playing; }
    uint32_t discontinuity() const { return m_discontinuity; }
    int pull(float* const* dst, int frames);             // reads and advances (silence past the end)
    void peek(float* const* dst, int frames) const;      // reads without advancing
    void outputAdvanced(double sourceFrames);            // the consumer output this much source
    void rewindToOutput();                               // read head back to what was output

    void reset() override;

protected:
    void render(int frames) override;

private:
    struct Command {
        enum Kind : uint8_t { SetSource, Schedule, Play, Pause, Stop } kind;
        const PcmBuffer* buffer;
        uint64_t serial;
        int64_t start;
        int64_t count;
        uint32_t id;
    };
    struct Segment {
        int64_t start = 0, count = 0, offset = 0;
        uint32_t id = 0;
    };
    struct Pending {
        uint32_t id;
        double endPulled;
    };
    void send(const Command& c);
    void apply(const Command& c);
    void collectRetired();
    void publishPosition();

    // GUI side.
    PcmBufferPtr m_source;
    std::vector<std::pair<uint64_t, PcmBufferPtr>> m_retained;   // until the audio thread lets go
    uint64_t m_serial = 0;
    uint64_t m_sent = 0;   // commands sent
    uint32_t m_nextId = 1;
    std::map<uint32_t, Completion> m_completions;
    bool m_guiPlaying = false;

    // Shared.
    SpscRing<Command> m_commands{1024};
    SpscRing<uint32_t> m_events{256};
    std::atomic<uint64_t> m_ackSerial{0};
    std::atomic<double> m_position{0.0};
    std::atomic<uint64_t> m_taken{0};   // commands the audio thread has applied

    // Audio side.
    const PcmBuffer* m_buffer = nullptr;
    Segment m_segments[kMaxSegments];
    int m_segHead = 0, m_segCount = 0;
    Pending m_pending[kMaxSegments];
    int m_pendHead = 0, m_pendCount = 0;
    bool m_playing = false;
    bool m_pulled = false;
    uint64_t m_applied = 0;
    uint32_t m_discontinuity = 0;
    double m_pulledFrames = 0;      // frames handed to the consumer since the last stop
    double m_outputFrames = 0;      // source frames the consumer reported as output
    double m_silentFrames = 0;      // frames of silence pulled since the last segment ended
    int64_t m_lastEnd = 0;          // file frame where the last finished segment ended
};

} // namespace ryvo::audio
