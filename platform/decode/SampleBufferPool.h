// Track-sized float buffers kept between whole-track analyses. An import analyses tracks one after
// another on a few workers; each analysis would otherwise fault in fresh pages for its decoded
// track and its large working buffers, and the first writes of that memory cost a good part of
// what the decode itself costs. A kept buffer is handed to the next analysis, which writes into
// pages already mapped.
// Buffers are kept only while someone keeps the pool (the import, for as long as it has tracks to
// analyse): handed back with nobody keeping it they are freed at once, and everything kept is freed
// when the last keeper goes. What is kept never exceeds the cap. Kept memory's contents are given
// up to the kernel (MADV_FREE): under memory pressure it takes those pages back instead of
// swapping, and a later write maps fresh ones.
// Safe from any thread.
#pragma once

#include <cstddef>
#include <mutex>
#include <vector>

namespace ryvo {

// Backs the pages of [data, data + bytes) with huge pages when they are first written, all but a
// partial one at the end (nothing below two huge pages). A track-sized buffer otherwise takes one
// page fault per 4 KiB on its first writes, and on a virtual machine each fault costs more than
// the decode of those samples.
void adviseHugePages(void* data, size_t bytes);

// The bytes to ask for when `bytes` are needed in a buffer of their own, so that the buffer fills
// its mapping to a whole number of huge pages: the allocator maps large blocks with a small
// header in front, and the kernel starts a mapping of whole huge pages on a huge page's boundary.
// The buffer's first huge page then lies whole in its mapping and can be backed as one; otherwise
// the partial one there faults in 4 KiB at a time. What is never written past the values asked
// for is never backed.
size_t wholeHugePagesBytes(size_t bytes);

// Has the allocator map each block of 256 KiB or more on its own, for the whole process, from
// the first call on. Its own threshold otherwise rises to the largest such block freed so far,
// after which blocks below it come from the heaps: a track-sized buffer then shares its pages
// with other blocks, and neither its padding to whole huge pages nor the advice on them helps.
void mapLargeBlocksApart();

// Room for at least `count` values in `v`, backed by huge pages where it is large enough; for a
// buffer about to be written from its start to its end.
template <typename T>
void reserveOnHugePages(std::vector<T>& v, size_t count) {
    if (v.capacity() >= count) return;
    mapLargeBlocksApart();
    v.reserve(wholeHugePagesBytes(count * sizeof(T)) / sizeof(T));
    adviseHugePages(v.data(), count * sizeof(T));
}

class SampleBufferPool {
public:
    // Two analyses at once of up to about twenty minutes of 48 kHz stereo each, with their working
    // buffers.
    static constexpr size_t kDefaultCapBytes = size_t(1) << 30;

    explicit SampleBufferPool(size_t capBytes = kDefaultCapBytes) : m_cap(capBytes) {}
    SampleBufferPool(const SampleBufferPool&) = delete;
    SampleBufferPool& operator=(const SampleBufferPool&) = delete;

    // The pool the analyses share.
    static SampleBufferPool& shared();

    // An empty vector: the kept buffer with room for `samples` that has the least room, else the
    // largest kept (too small: reserving more replaces it), else one without room. For a length
    // not known up front, ask for SIZE_MAX.
    std::vector<float> take(size_t samples);
    // Hands a buffer back: kept while the pool is kept and the cap allows (the largest buffers
    // are the ones kept), else freed.
    void giveBack(std::vector<float>&& buffer);

    // While a Keep lives, handed-back buffers are kept; when the last one goes, all are freed.
    class Keep {
    public:
        explicit Keep(SampleBufferPool& pool);
        ~Keep();
        Keep(const Keep&) = delete;
        Keep& operator=(const Keep&) = delete;

    private:
        SampleBufferPool& m_pool;
    };

    size_t capBytes() const { return m_cap; }
    size_t heldBytes() const;
    size_t heldBuffers() const;

private:
    const size_t m_cap;
    mutable std::mutex m_mutex;
    std::vector<std::vector<float>> m_kept;
    size_t m_held = 0;   // bytes of m_kept's capacities
    int m_keepers = 0;
};

} // namespace ryvo
