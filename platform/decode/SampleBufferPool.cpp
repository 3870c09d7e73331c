// Track-sized float buffers kept between analyses.
#include "platform/decode/SampleBufferPool.h"

#include <malloc.h>
#include <sys/mman.h>

#include <algorithm>
#include <cstdint>

#ifndef MADV_COLLAPSE
#define MADV_COLLAPSE 25   // Linux 6.1
#endif

namespace ryvo {

namespace {

size_t bytesOf(const std::vector<float>& v) { return v.capacity() * sizeof(float); }

constexpr uintptr_t kHugePage = uintptr_t(2) << 20;

// Advises the kernel on the whole 2 MiB pages inside [data, data + bytes) only, so that a huge
// page is never split for it.
void adviseWholeHugePages(void* data, size_t bytes, int advice) {
    const uintptr_t begin = (reinterpret_cast<uintptr_t>(data) + kHugePage - 1) & ~(kHugePage - 1);
    const uintptr_t end = (reinterpret_cast<uintptr_t>(data) + bytes) & ~(kHugePage - 1);
    if (end > begin) madvise(reinterpret_cast<void*>(begin), end - begin, advice);
}

// Lets the kernel take the buffer's whole huge pages back when it needs memory; the buffer's
// contents are given up.
void giveUpContents(std::vector<float>& v) { adviseWholeHugePages(v.data(), bytesOf(v), MADV_FREE); }

} // namespace

void adviseHugePages(void* data, size_t bytes) {
    if (bytes < 2 * kHugePage) return;
    // From the 4 KiB page the buffer starts on (a mapping of its own starts a page before its first
    // value) to its last whole huge page: the partial one at its end would be backed whole, up to
    // 2 MiB more than is ever written.
    constexpr uintptr_t page = 4096;
    const uintptr_t begin = reinterpret_cast<uintptr_t>(data) & ~(page - 1);
    const uintptr_t end = (reinterpret_cast<uintptr_t>(data) + bytes) & ~(kHugePage - 1);
    if (end <= begin) return;
    madvise(reinterpret_cast<void*>(begin), end - begin, MADV_HUGEPAGE);
    // The allocator wrote its header on the mapping's first page before the advice, so that huge
    // page's first write would fault in 4 KiB pages, 512 of them: when the mapping starts on a huge
    // page, that one is made whole now (best effort; a kernel without it leaves the 4 KiB pages).
    if ((begin & (kHugePage - 1)) == 0) madvise(reinterpret_cast<void*>(begin), kHugePage, MADV_COLLAPSE);
}

void mapLargeBlocksApart() {
    static const bool fixed = mallopt(M_MMAP_THRESHOLD, 256 * 1024) == 1;
    (void)fixed;
}

size_t wholeHugePagesBytes(size_t bytes) {
    // glibc's header in front of a mapped block and its rounding: a request this much short of a
    // whole number of huge pages maps exactly that number.
    constexpr size_t kHeader = 32;
    if (bytes < 2 * kHugePage) return bytes;
    return (bytes + kHeader + kHugePage - 1) / kHugePage * kHugePage - kHeader;
}

SampleBufferPool& SampleBufferPool::shared() {
    static SampleBufferPool pool;
    return pool;
}

std::vector<float> SampleBufferPool::take(size_t samples) {
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_kept.empty()) return {};
    // Kept largest first: the last that has the room has the least.
    auto best = m_kept.begin();
    for (auto it = m_kept.begin(); it != m_kept.end() && it->capacity() >= samples; ++it) best = it;
    std::vector<float> out = std::move(*best);
    m_kept.erase(best);
    m_held -= bytesOf(out);
    out.clear();
    return out;
}

void SampleBufferPool::giveBack(std::vector<float>&& buffer) {
    std::vector<float> mine = std::move(buffer);
    if (bytesOf(mine) == 0 || bytesOf(mine) > m_cap) return;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (m_keepers == 0) return;
    }
    giveUpContents(mine);
    std::vector<std::vector<float>> dropped;   // freed outside the lock
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (m_keepers == 0) return;
        m_held += bytesOf(mine);
        m_kept.push_back(std::move(mine));
        // Over the cap the smallest go first: a large buffer serves a small track too.
        std::sort(m_kept.begin(), m_kept.end(), [](const auto& a, const auto& b) { return a.capacity() > b.capacity(); });
        while (m_held > m_cap) {
            m_held -= bytesOf(m_kept.back());
            dropped.push_back(std::move(m_kept.back()));
            m_kept.pop_back();
        }
    }
}

SampleBufferPool::Keep::Keep(SampleBufferPool& pool) : m_pool(pool) {
    std::lock_guard<std::mutex> lock(m_pool.m_mutex);
    ++m_pool.m_keepers;
}

SampleBufferPool::Keep::~Keep() {
    std::vector<std::vector<float>> dropped;   // freed outside the lock
    {
        std::lock_guard<std::mutex> lock(m_pool.m_mutex);
        if (--m_pool.m_keepers > 0) return;
        dropped.swap(m_pool.m_kept);
        m_pool.m_held = 0;
    }
}

size_t SampleBufferPool::heldBytes() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_held;
}

size_t SampleBufferPool::heldBuffers() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_kept.size();
}

} // namespace ryvo
