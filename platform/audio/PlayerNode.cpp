// GUI-thread methods queue commands; everything from beginBlock() on runs on the audio thread.
#include "platform/audio/PlayerNode.h"

#include <algorithm>
#include <cstring>
#include <thread>

namespace ryvo::audio {

// Playback runs as a loop between two threads: commands go through one ring to the audio thread,
// which cuts them into a queue of segments, and the ids of finished segments come back through
// another for dispatchEvents() to run their handlers. Two running counts, frames pulled and frames
// output, tie the audio side together; their difference is the audio a consumer still holds, and
// both the position and the completions are corrected by it. In each block commands are applied
// first, then frames are pulled, then the output is reported.
PlayerNode::PlayerNode(QString name) : AudioNode(std::move(name)) {}
PlayerNode::~PlayerNode() = default;

// ---- GUI thread ----

void PlayerNode::send(const Command& c) {
    // The ring holds a thousand commands; it only fills when nothing renders for a long time.
    while (!m_commands.push(c)) std::this_thread::yield();
    ++m_sent;
}

// The stop goes out first, so the old segments are gone before the buffer changes under them. The
// command carries a raw pointer; m_retained keeps the buffer alive until a later serial is
// acknowledged.
void PlayerNode::setSource(PcmBufferPtr buffer) {
    stop();
    collectRetired();
    m_source = std::move(buffer);
    const uint64_t serial = ++m_serial;
    m_retained.emplace_back(serial, m_source);
    send({Command::SetSource, m_source.get(), serial, 0, 0, 0});
}

void PlayerNode::scheduleSegment(int64_t start, int64_t count, Completion completion) {
    const uint32_t id = m_nextId++;
    if (completion) m_completions.emplace(id, std::move(completion));
    send({Command::Schedule, nullptr, 0, start, count, id});
}

void PlayerNode::play() {
    // Changes at once, while m_playing follows when the audio thread next takes commands. Running
    // out of segments does not clear it.
    m_guiPlaying = true;
    send({Command::Play, nullptr, 0, 0, 0, 0});
}

void PlayerNode::pause() {
    m_guiPlaying = false;
    send({Command::Pause, nullptr, 0, 0, 0, 0});
}

void PlayerNode::stop() {
    m_guiPlaying = false;
    m_completions.clear();
    send({Command::Stop, nullptr, 0, 0, 0, 0});
}

void PlayerNode::dispatchEvents() {
    uint32_t id;
    while (m_events.pop(id)) {
        auto it = m_completions.find(id);
        // A stop empties the map while ids may still be in the ring, and segments without a
        // handler were never in it; both are passed over.
        if (it == m_completions.end()) continue;
        // Taken out of the map before it runs, since a handler may itself schedule or stop and so
        // change the map.
        Completion fn = std::move(it->second);
        m_completions.erase(it);
        if (fn) fn();
    }
    collectRetired();
}

void PlayerNode::collectRetired() {
    const uint64_t acked = m_ackSerial.load(std::memory_order_acquire);
    // Strictly less: the acknowledged serial is the buffer now being read.
    std::erase_if(m_retained, [&](const auto& entry) { return entry.first < acked; });
}

// ---- audio thread ----

void PlayerNode::reset() {
    m_segHead = m_segCount = 0;
    m_pendHead = m_pendCount = 0;
    m_pulledFrames = m_outputFrames = m_silentFrames = 0;
}

void PlayerNode::apply(const Command& c) {
    switch (c.kind) {
    case Command::SetSource:
        m_buffer = c.buffer;
        // Stored after m_buffer has changed, so a GUI thread that reads this serial knows the
        // earlier buffers are no longer read.
        m_ackSerial.store(c.serial, std::memory_order_release);
        m_lastEnd = 0;
        m_position.store(0.0, std::memory_order_relaxed);
        break;
    case Command::Schedule: {
        const int64_t len = m_buffer ? m_buffer->frames() : 0;
        // With 1000 frames, a request for 500 from 900 becomes 100 from 900.
        const int64_t start = std::clamp<int64_t>(c.start, 0, len);
        const int64_t count = std::clamp<int64_t>(c.count, 0, len - start);
        if (m_segCount == kMaxSegments) break;
        Segment& s = m_segments[(m_segHead + m_segCount) % kMaxSegments];
        s = {start, count, 0, c.id};
        ++m_segCount;
        // Only with an empty queue and nothing still in flight does the position jump to the new
        // start; otherwise earlier audio is still being heard.
        if (m_segCount == 1 && m_pulledFrames == m_outputFrames) {
            m_silentFrames = 0;
            m_position.store(double(start), std::memory_order_relaxed);
        }
        break;
    }
    case Command::Play:
        m_playing = true;
        break;
    case Command::Pause:
        m_playing = false;
        break;
    case Command::Stop:
        m_playing = false;
        ++m_discontinuity;
        reset();
        break;
    }
}

void PlayerNode::beginBlock() {
    Command c;
    bool any = false;
    while (m_commands.pop(c)) {
        apply(c);
        ++m_applied;
        any = true;
    }
    // Published after the position the commands set, so a reader that sees them taken sees it.
    if (any) m_taken.store(m_applied, std::memory_order_release);
}

int PlayerNode::pull(float* const* dst, int frames) {
    // Paused, neither count moves, so the segment resumes at the same frame.
    if (!m_playing) {
        for (int ch = 0; ch < kChannels; ++ch) std::memset(dst[ch], 0, sizeof(float) * size_t(frames));
        return 0;
    }
    int done = 0;
    while (done < frames && m_segCount > 0) {
        Segment& s = m_segments[m_segHead];
        const int n = int(std::min<int64_t>(frames - done, s.count - s.offset));
        if (n > 0) {
            const int64_t at = s.start + s.offset;
            if (m_buffer) {
                std::memcpy(dst[0] + done, m_buffer->left.data() + at, sizeof(float) * size_t(n));
                std::memcpy(dst[1] + done, m_buffer->right.data() + at, sizeof(float) * size_t(n));
            } else {
                std::memset(dst[0] + done, 0, sizeof(float) * size_t(n));
                std::memset(dst[1] + done, 0, sizeof(float) * size_t(n));
            }
            s.offset += n;
            done += n;
        }
        if (s.offset >= s.count) {
            if (m_pendCount < kMaxSegments) {
                // m_pulledFrames grows only after the loop, hence the added done: with 1000 pulled
                // before and 100 left in the segment, its end is at 1100.
                m_pending[(m_pendHead + m_pendCount) % kMaxSegments] = {s.id, m_pulledFrames + done};
                ++m_pendCount;
            }
            m_lastEnd = s.start + s.count;
            m_silentFrames = 0;
            m_segHead = (m_segHead + 1) % kMaxSegments;
            --m_segCount;
        }
    }
    if (done < frames) {
        for (int ch = 0; ch < kChannels; ++ch) std::memset(dst[ch] + done, 0, sizeof(float) * size_t(frames - done));
        m_silentFrames += frames - done;
    }
    m_pulledFrames += frames;
    return frames;
}

void PlayerNode::peek(float* const* dst, int frames) const {
    int done = 0;
    if (m_playing) {
        for (int k = 0; k < m_segCount && done < frames; ++k) {
            const Segment& s = m_segments[(m_segHead + k) % kMaxSegments];
            // Only the front segment can be partly read; those behind it start at their first
            // frame.
            const int64_t offset = k == 0 ? s.offset : 0;
            const int n = int(std::min<int64_t>(frames - done, s.count - offset));
            if (n > 0 && m_buffer) {
                std::memcpy(dst[0] + done, m_buffer->left.data() + s.start + offset, sizeof(float) * size_t(n));
                std::memcpy(dst[1] + done, m_buffer->right.data() + s.start + offset, sizeof(float) * size_t(n));
                done += n;
            }
        }
    }
    for (int ch = 0; ch < kChannels; ++ch) std::memset(dst[ch] + done, 0, sizeof(float) * size_t(frames - done));
}

void PlayerNode::outputAdvanced(double sourceFrames) {
    // Capped at what was pulled, so render() can report a full block while paused without the
    // output overtaking the read head.
    m_outputFrames = std::min(m_outputFrames + sourceFrames, m_pulledFrames);
    // The half frame absorbs fractional source counts that stop just short of the end.
    while (m_pendCount > 0 && m_pending[m_pendHead].endPulled <= m_outputFrames + 0.5) {
        m_events.push(m_pending[m_pendHead].id);
        m_pendHead = (m_pendHead + 1) % kMaxSegments;
        --m_pendCount;
    }
    publishPosition();
}

void PlayerNode::publishPosition() {
    const double lag = m_pulledFrames - m_outputFrames;
    double pos;
    if (m_segCount > 0) {
        const Segment& s = m_segments[m_segHead];
        // Start 1000, offset 512 and a lag of 200 give 1312; a lag beyond the offset stays at
        // 1000.
        pos = std::max(double(s.start), double(s.start + s.offset) - lag);
    } else {
        // Silence in flight is not track: with an end at 5000, a lag of 300 and 100 silent frames,
        // 200 track frames are still to come, giving 4800.
        pos = double(m_lastEnd) - std::max(0.0, lag - m_silentFrames);
    }
    m_position.store(pos, std::memory_order_relaxed);
}

void PlayerNode::rewindToOutput() {
    double lag = m_pulledFrames - m_outputFrames;
    if (m_segCount > 0 && lag > 0) {
        Segment& s = m_segments[m_segHead];
        // Goes back no further than the start of the current segment.
        const int64_t back = std::min<int64_t>(int64_t(std::llround(lag)), s.offset);
        s.offset -= back;
    }
    m_pulledFrames = m_outputFrames;
    m_silentFrames = 0;
}

void PlayerNode::render(int frames) {
    beginBlock();
    pull(output().channels(), frames);
    outputAdvanced(frames);
}

} // namespace ryvo::audio
