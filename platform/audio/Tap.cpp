// Tap rings: written on the audio thread, read on worker threads, attached on the GUI thread.
#include "platform/audio/Tap.h"

#include "platform/audio/AudioBlock.h"
#include "platform/audio/AudioGraph.h"

namespace ryvo::audio {

// Carries rendered audio from the audio thread to readers that each own a ring of interleaved
// stereo floats, two per frame. TapPoint::write passes a block to every published slot, and each
// reader takes it whole or drops it, so a slow reader loses only its own frames. The slots are
// what the audio thread sees, while the owners keep the readers alive on the GUI side.
TapReader::TapReader(int capacityFrames) : m_ring(size_t(std::max(capacityFrames, 64)) * 2) {}

bool TapReader::readBlock(float* interleaved, int frames) {
    if (m_ring.readAvailable() < size_t(frames) * 2) return false;
    m_ring.popMany(interleaved, size_t(frames) * 2);
    return true;
}

void TapReader::write(const AudioBlock& block, int frames) {
    // Space can only grow after this check, since the reader only removes, so the pushes below
    // always fit.
    if (m_ring.capacity() - m_ring.readAvailable() < size_t(frames) * 2) {
        m_dropped.fetch_add(uint64_t(frames), std::memory_order_relaxed);
        // m_pushed stands still during drops: two lost blocks of 256 after 1000 pushed frames make
        // one gap, at 1000 with 512 frames.
        if (m_pendingGap.frames == 0) m_pendingGap.at = m_pushed;
        m_pendingGap.frames += uint64_t(frames);
        return;
    }
    // The drop is told before the frames after it; while the reader has not taken the earlier
    // gaps, later drops join the one pending (the reader takes them every few milliseconds).
    if (m_pendingGap.frames > 0 && m_gaps.push(m_pendingGap)) m_pendingGap = Gap{};
    m_pushed += uint64_t(frames);
    float chunk[512];
    const float* l = block.channel(0);
    const float* r = block.channel(1);
    for (int done = 0; done < frames;) {
        const int n = std::min(256, frames - done);
        for (int i = 0; i < n; ++i) {
            chunk[2 * i] = l[done + i];
            chunk[2 * i + 1] = r[done + i];
        }
        m_ring.pushMany(chunk, size_t(n) * 2);
        done += n;
    }
}

std::shared_ptr<TapReader> TapPoint::addReader(int capacityFrames) {
    for (int i = 0; i < kMaxReaders; ++i) {
        if (m_owners[size_t(i)]) continue;
        auto reader = std::make_shared<TapReader>(capacityFrames);
        m_owners[size_t(i)] = reader;
        // The release store pairs with the acquire load in write(), so the audio thread sees a
        // fully built reader.
        m_slots[size_t(i)].store(reader.get(), std::memory_order_release);
        m_count.fetch_add(1, std::memory_order_relaxed);
        return reader;
    }
    return nullptr;
}

void TapPoint::removeReader(const std::shared_ptr<TapReader>& reader) {
    for (int i = 0; i < kMaxReaders; ++i) {
        // A null reader would otherwise match the empty owner slots and lower the count.
        if (!reader || m_owners[size_t(i)] != reader) continue;
        m_slots[size_t(i)].store(nullptr, std::memory_order_release);
        m_count.fetch_sub(1, std::memory_order_relaxed);
        // A write() under way may already have loaded the old pointer, so the owner is released
        // only after this wait.
        if (m_graph) m_graph->waitForRenderPass();
        m_owners[size_t(i)].reset();
    }
}

int TapPoint::readerCount() const { return m_count.load(std::memory_order_relaxed); }

uint64_t TapPoint::framesRendered() const { return m_graph ? m_graph->framesRendered() : 0; }

void TapPoint::write(const AudioBlock& block, int frames) {
    for (auto& slot : m_slots) {
        if (TapReader* r = slot.load(std::memory_order_acquire)) r->write(block, frames);
    }
}

} // namespace ryvo::audio
