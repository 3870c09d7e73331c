// Building blocks every node of the graph shares: a planar stereo block sized once at prepare
// time, and a parameter that the GUI thread writes through an atomic and the audio thread ramps
// towards per block, so a stepped write never clicks.
#pragma once

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <vector>

namespace ryvo::audio {

constexpr int kChannels = 2;

// Whether every sample is a finite number: x·0 is 0 for those and NaN otherwise, and a NaN stays
// in the sum. One pass without branches, cheap enough for every node on every block.
inline bool allFinite(const float* x, int frames) {
    float acc = 0.0f;
    for (int i = 0; i < frames; ++i) acc += x[i] * 0.0f;
    return acc == 0.0f;
}

// Replaces the samples that are not finite by silence; returns whether there were any.
inline bool silenceNonFinite(float* x, int frames) {
    if (allFinite(x, frames)) return false;
    for (int i = 0; i < frames; ++i)
        if (!std::isfinite(x[i])) x[i] = 0.0f;
    return true;
}

// The last guard before the device: nothing beyond full scale, nothing that is not a number.
inline void clipToFullScale(float* x, int frames) {
    for (int i = 0; i < frames; ++i) {
        const float v = x[i];
        x[i] = std::isfinite(v) ? std::clamp(v, -1.0f, 1.0f) : 0.0f;
    }
}

// Planar stereo audio with a fixed capacity. Allocates only in resize() (prepare time).
class AudioBlock {
public:
    AudioBlock() = default;
    AudioBlock(const AudioBlock&) = delete;
    AudioBlock& operator=(const AudioBlock&) = delete;

    void resize(int capacity) {
        m_capacity = capacity;
        for (auto& c : m_data) c.assign(size_t(capacity), 0.0f);
        for (int i = 0; i < kChannels; ++i) m_ptrs[i] = m_data[i].data();
    }
    int capacity() const { return m_capacity; }
    float* channel(int c) { return m_ptrs[c]; }
    const float* channel(int c) const { return m_ptrs[c]; }
    float* const* channels() { return m_ptrs; }
    void clear(int frames) {
        for (int c = 0; c < kChannels; ++c) std::memset(m_ptrs[c], 0, sizeof(float) * size_t(frames));
    }
    void copyFrom(const AudioBlock& other, int frames) {
        for (int c = 0; c < kChannels; ++c) std::memcpy(m_ptrs[c], other.m_ptrs[c], sizeof(float) * size_t(frames));
    }
    void addFrom(const AudioBlock& other, int frames) {
        for (int c = 0; c < kChannels; ++c) {
            float* d = m_ptrs[c];
            const float* s = other.m_ptrs[c];
            for (int i = 0; i < frames; ++i) d[i] += s[i];
        }
    }

private:
    std::vector<float> m_data[kChannels];
    float* m_ptrs[kChannels] = {nullptr, nullptr};
    int m_capacity = 0;
};

// A value set from any thread and followed by the audio thread along a linear ramp of
// `rampSeconds`. advance() returns the ramp's value at the start and end of the block.
class SmoothedParam {
public:
    explicit SmoothedParam(float initial = 0.0f, float rampSeconds = 0.02f)
        : m_target(initial), m_rampSeconds(rampSeconds), m_current(initial), m_rampTarget(initial) {}

    // Any thread. A value that is not a number is refused: once ramped towards, it would stay in
    // the node's output for good.
    void set(float value) {
        if (std::isfinite(value)) m_target.store(value, std::memory_order_relaxed);
    }
    float target() const { return m_target.load(std::memory_order_relaxed); }

    // Audio thread (or before the graph runs).
    void prepare(double sampleRate) { m_rampFrames = std::max(1, int(std::lround(m_rampSeconds * sampleRate))); }
    void snap() {
        m_current = m_rampTarget = target();
        m_remaining = 0;
    }
    float current() const { return m_current; }
    bool isSmoothing() const { return m_remaining > 0 || target() != m_rampTarget; }

    struct Span { float start, end; };
    Span advance(int frames) {
        const float t = target();
        if (t != m_rampTarget) {
            m_rampTarget = t;
            m_remaining = m_rampFrames;
            m_step = (t - m_current) / float(m_rampFrames);
        }
        const float start = m_current;
        if (m_remaining > 0) {
            if (frames >= m_remaining) {
                m_current = m_rampTarget;
                m_remaining = 0;
            } else {
                m_current += m_step * float(frames);
                m_remaining -= frames;
            }
        }
        return {start, m_current};
    }

private:
    std::atomic<float> m_target;
    float m_rampSeconds;
    int m_rampFrames = 1;
    float m_current;
    float m_rampTarget;
    float m_step = 0.0f;
    int m_remaining = 0;
};

// Multiplies `frames` samples by a gain moving linearly from g0 to g1 across the block.
inline void applyGainRamp(float* x, int frames, float g0, float g1) {
    if (g0 == g1) {
        if (g0 == 1.0f) return;
        for (int i = 0; i < frames; ++i) x[i] *= g0;
        return;
    }
    const float step = (g1 - g0) / float(std::max(1, frames));
    float g = g0;
    for (int i = 0; i < frames; ++i) {
        g += step;
        x[i] *= g;
    }
}

} // namespace ryvo::audio
