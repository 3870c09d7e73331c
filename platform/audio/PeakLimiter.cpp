// Audio thread except construction and prepare(). See PeakLimiter.h.
#include "platform/audio/PeakLimiter.h"

#include <algorithm>
#include <cmath>

namespace ryvo::audio {

PeakLimiterNode::PeakLimiterNode(QString name) : EffectNode(std::move(name)) {}

float PeakLimiterNode::ceiling() { return std::pow(10.0f, kCeilingDb / 20.0f); }

void PeakLimiterNode::onPrepare(double sampleRate, int) {
    m_length = std::max(1, int(std::lround(kLookAheadSeconds * sampleRate)));
    m_releaseCoefficient = 1.0 - std::exp(-1.0 / (kReleaseSeconds * sampleRate));
    for (auto& d : m_delay) d.assign(size_t(m_length), 0.0f);
    m_delayedNeed.assign(size_t(m_length), 1.0f);
    m_minFrames.assign(size_t(m_length) + 2, 0);
    m_minGains.assign(size_t(m_length) + 2, 1.0f);
    m_held.assign(size_t(m_length), 1.0f);
}

void PeakLimiterNode::reset() {
    for (auto& d : m_delay) std::fill(d.begin(), d.end(), 0.0f);
    std::fill(m_delayedNeed.begin(), m_delayedNeed.end(), 1.0f);
    std::fill(m_held.begin(), m_held.end(), 1.0f);
    m_heldSum = double(m_length);
    m_heldBelowOne = 0;
    m_minHead = m_minCount = 0;
    m_release = 1.0;
    m_pos = 0;
    m_frame = 0;
}

void PeakLimiterNode::process(AudioBlock& io, int frames) {
    if (m_clearRequested.exchange(false, std::memory_order_acq_rel)) reset();
    const float ceilingGain = ceiling();
    const int slots = m_length + 2;
    float* ch[kChannels] = {io.channel(0), io.channel(1)};
    float minGain = 1.0f;
    for (int i = 0; i < frames; ++i) {
        const float l = ch[0][i], r = ch[1][i];
        const float peak = std::max(std::abs(l), std::abs(r));
        const float need = peak > ceilingGain ? ceilingGain / peak : 1.0f;

        // Sliding minimum: drop the gains this one undercuts, push it, drop the expired front.
        while (m_minCount > 0) {
            const int back = (m_minHead + m_minCount - 1) % slots;
            if (m_minGains[size_t(back)] < need) break;
            --m_minCount;
        }
        const int slot = (m_minHead + m_minCount) % slots;
        m_minFrames[size_t(slot)] = m_frame;
        m_minGains[size_t(slot)] = need;
        ++m_minCount;
        while (m_minFrames[size_t(m_minHead)] < m_frame - m_length) {
            m_minHead = (m_minHead + 1) % slots;
            --m_minCount;
        }
        const float windowMin = m_minGains[size_t(m_minHead)];

        // Release: down at once, back up slowly; snapped to 1 so an idle limiter is exact.
        m_release = windowMin < m_release ? double(windowMin) : m_release + (double(windowMin) - m_release) * m_releaseCoefficient;
        if (m_release > 1.0 - 1e-6) m_release = 1.0;
        const float held = float(m_release);

        // Average of the held gains over the look-ahead.
        const float old = m_held[size_t(m_pos)];
        m_heldBelowOne += (held < 1.0f) - (old < 1.0f);
        m_held[size_t(m_pos)] = held;
        m_heldSum += double(held) - double(old);
        if (m_heldBelowOne == 0) m_heldSum = double(m_length);
        // The average is never above the delayed frame's own need, except by the running sum's
        // rounding: gains thirty decades apart within the look-ahead (a damaged stream's 1e30
        // next to music) leave a residue far above the smallest of them. The frame's own need and
        // the ceiling itself bound what goes out, whatever came in.
        float& delayedNeed = m_delayedNeed[size_t(m_pos)];
        const float gain = m_heldBelowOne == 0 ? 1.0f : std::clamp(float(m_heldSum / double(m_length)), 0.0f, delayedNeed);
        delayedNeed = need;
        minGain = std::min(minGain, gain);

        for (int c = 0; c < kChannels; ++c) {
            float& slotSample = m_delay[c][size_t(m_pos)];
            const float delayed = slotSample;
            slotSample = ch[c][i];
            ch[c][i] = std::clamp(delayed * gain, -ceilingGain, ceilingGain);
        }
        m_pos = m_pos + 1 == m_length ? 0 : m_pos + 1;
        ++m_frame;
    }
    if (minGain < 1.0f) {
        float seen = m_minGain.load(std::memory_order_relaxed);
        while (minGain < seen && !m_minGain.compare_exchange_weak(seen, minGain, std::memory_order_relaxed)) {}
    }
}

} // namespace ryvo::audio
