// Lock-free single-producer / single-consumer ring of trivially copyable items. Used between the
// GUI thread and the audio thread (commands one way, events the other) and between the audio
// thread and tap readers. Capacity is fixed at construction; push fails instead of allocating.
#pragma once

#include <atomic>
#include <cstddef>
#include <memory>
#include <type_traits>

namespace ryvo::audio {

template <typename T>
class SpscRing {
    static_assert(std::is_trivially_copyable_v<T>, "ring items are copied as raw values");

public:
    explicit SpscRing(size_t capacity)
        : m_size(capacity + 1), m_items(std::make_unique<T[]>(capacity + 1)) {}
    SpscRing(const SpscRing&) = delete;
    SpscRing& operator=(const SpscRing&) = delete;

    // Producer side.
    bool push(const T& item) {
        const size_t w = m_write.load(std::memory_order_relaxed);
        const size_t next = (w + 1) % m_size;
        if (next == m_read.load(std::memory_order_acquire)) return false;
        m_items[w] = item;
        m_write.store(next, std::memory_order_release);
        return true;
    }
    // Pushes as many of `count` items as fit; returns how many went in.
    size_t pushMany(const T* items, size_t count) {
        const size_t w = m_write.load(std::memory_order_relaxed);
        const size_t r = m_read.load(std::memory_order_acquire);
        const size_t free = (r + m_size - w - 1) % m_size;
        const size_t n = count < free ? count : free;
        for (size_t i = 0; i < n; ++i) m_items[(w + i) % m_size] = items[i];
        m_write.store((w + n) % m_size, std::memory_order_release);
        return n;
    }

    // Consumer side.
    bool pop(T& item) {
        const size_t r = m_read.load(std::memory_order_relaxed);
        if (r == m_write.load(std::memory_order_acquire)) return false;
        item = m_items[r];
        m_read.store((r + 1) % m_size, std::memory_order_release);
        return true;
    }
    size_t popMany(T* items, size_t count) {
        const size_t r = m_read.load(std::memory_order_relaxed);
        const size_t w = m_write.load(std::memory_order_acquire);
        const size_t avail = (w + m_size - r) % m_size;
        const size_t n = count < avail ? count : avail;
        for (size_t i = 0; i < n; ++i) items[i] = m_items[(r + i) % m_size];
        m_read.store((r + n) % m_size, std::memory_order_release);
        return n;
    }
    size_t readAvailable() const {
        const size_t r = m_read.load(std::memory_order_acquire);
        const size_t w = m_write.load(std::memory_order_acquire);
        return (w + m_size - r) % m_size;
    }
    size_t capacity() const { return m_size - 1; }

private:
    const size_t m_size;
    std::unique_ptr<T[]> m_items;
    alignas(64) std::atomic<size_t> m_write{0};
    alignas(64) std::atomic<size_t> m_read{0};
};

} // namespace ryvo::audio
