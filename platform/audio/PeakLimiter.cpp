// Audio thread except construction and prepare(). See PeakLimiter.h.
#include "platform/audio/PeakLimiter.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace ryvo::audio {

namespace {

constexpr int kTaps = PeakLimiterNode::kInterpolatorTaps;
constexpr int kHalf = kTaps / 2;
constexpr int kPhases = PeakLimiterNode::kOversampling - 1;

double besselI0(double x) {
    double sum = 1, term = 1;
    for (int k = 1; k < 40; ++k) {
        term *= (x / (2 * k)) * (x / (2 * k));
        sum += term;
    }
    return sum;
}

// The phases between two frames of a Kaiser-windowed sinc, each summing to 1: phase p gives the
// wave at (p + 1) / 4 of the way from frame kHalf - 1 to frame kHalf of kTaps frames (oldest first).
void makePhases(double (&phase)[kPhases][kTaps]) {
    constexpr double beta = 5.0;
    for (int p = 0; p < kPhases; ++p) {
        const double f = double(p + 1) / PeakLimiterNode::kOversampling;
        double sum = 0;
        for (int j = 0; j < kTaps; ++j) {
            const double t = f - double(j - (kHalf - 1));   // distance from frame j, in frames
            const double x = t / kHalf;
            const double sinc = std::sin(std::numbers::pi * t) / (std::numbers::pi * t);
            phase[p][j] = sinc * besselI0(beta * std::sqrt(std::max(0.0, 1 - x * x))) / besselI0(beta);
            sum += phase[p][j];
        }
        for (double& c : phase[p]) c /= sum;
    }
}

float finiteOrSilence(float x) { return std::isfinite(x) ? x : 0.0f; }

// The largest magnitude of the wave around the middle point of three a quarter frame apart: the
// point itself, or where it is a local crest, the crest of the parabola through the three. Four
// points a frame alone miss up to 0.6 dB of a crest near the top of the band, which falls between
// them.
double crestAround(double left, double middle, double right) {
    const double sign = middle < 0 ? -1.0 : 1.0;
    const double l = sign * left, c = sign * middle, r = sign * right;
    const double curve = l - 2 * c + r;
    if (c >= l && c >= r && curve < 0) return c - (l - r) * (l - r) / (8 * curve);
    return c;
}

// One phase of the interpolator over the last kTaps frames, oldest first. Four running sums: one
// chain of dependent additions is what the time would go to. Plain locals rather than arrays, so
// that a checked build keeps them in registers too.
double interpolate(const double* phase, const float* frames) {
    static_assert(kTaps % 4 == 0);
    double y0 = 0, y1 = 0, y2 = 0, y3 = 0;
    for (int j = 0; j < kTaps; j += 4) {
        y0 += phase[j] * double(frames[j]);
        y1 += phase[j + 1] * double(frames[j + 1]);
        y2 += phase[j + 2] * double(frames[j + 2]);
        y3 += phase[j + 3] * double(frames[j + 3]);
    }
    return (y0 + y1) + (y2 + y3);
}

} // namespace

PeakLimiterNode::PeakLimiterNode(QString name) : EffectNode(std::move(name)) {
    makePhases(m_phase);
    m_phaseGain = 0;
    for (const auto& phase : m_phase) {
        double sum = 0;
        for (double c : phase) sum += std::abs(c);
        m_phaseGain = std::max(m_phaseGain, sum);
    }
}
float PeakLimiterNode::ceiling() { return std::pow(10.0f, kCeilingDb / 20.0f); }


double PeakLimiterNode::interSamplePeak(int c) {
    // The points of the interval a quarter frame apart: the last quarter before it, its left
    // frame, the three between, its right frame. The crests around the first five are read.
    static_assert(kPhases == 3);
    // The last kTaps frames, oldest first, in one run (the ring is stored twice over).
    const float* frames = m_history[c] + m_historyPos;
    const double before = m_lastPhase[c];
    const double left = frames[kHalf - 1], right = frames[kHalf];
    const double quarter = interpolate(m_phase[0], frames);
    const double half = interpolate(m_phase[1], frames);
    const double threeQuarters = interpolate(m_phase[2], frames);
    m_lastPhase[c] = threeQuarters;
    return std::max({0.0, crestAround(before, left, quarter), crestAround(left, quarter, half),
                     crestAround(quarter, half, threeQuarters), crestAround(half, threeQuarters, right)});
}

bool PeakLimiterNode::quietBlock(const AudioBlock& io, int frames) const {
    // Every point the interpolator reads in this block lies within m_phaseGain times the largest
    // frame of its window (the history and the block), the quarter before the first interval is
    // m_lastPhase, and a crest read off a parabola through three points is at most 1.25 times the
    // largest of them. Under the ceiling with all of that, every frame's reading is too, and a
    // reading under the ceiling asks for no gain: the block's gains are the same without it.
    float largest = 0;
    for (int c = 0; c < kChannels; ++c) {
        const float* window = m_history[c] + m_historyPos;
        for (int j = 0; j < kTaps; ++j) largest = std::max(largest, std::abs(window[j]));
        const float* in = io.channel(c);
        for (int i = 0; i < frames; ++i) largest = std::max(largest, std::abs(finiteOrSilence(in[i])));
    }
    const double before = std::max(std::abs(m_lastPhase[0]), std::abs(m_lastPhase[1]));
    const double bound = kTruePeakMargin * 1.25 * std::max(m_phaseGain * double(largest), before);
    return bound <= double(ceiling());
}

void PeakLimiterNode::onPrepare(double sampleRate, int) {
    // The interpolator's half takes its frames out of the look-ahead.
    m_length = std::max(1, int(std::lround(kLookAheadSeconds * sampleRate)) - kHalf);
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
    for (auto& h : m_history) std::fill(std::begin(h), std::end(h), 0.0f);
    m_historyPos = 0;
    m_lastInterval = 0;
    for (double& y : m_lastPhase) y = 0;
}

void PeakLimiterNode::process(AudioBlock& io, int frames) {
    if (m_clearRequested.exchange(false, std::memory_order_acq_rel)) reset();
    const float ceilingGain = ceiling();
    const int slots = m_length + 2;
    float* ch[kChannels] = {io.channel(0), io.channel(1)};
    float minGain = 1.0f;
    const bool quiet = quietBlock(io, frames);
    for (int i = 0; i < frames; ++i) {
        // The newest frame enters the interpolator's history; the frame kHalf before it, whose
        // wave on both sides is known now, enters the look-ahead.
        for (int c = 0; c < kChannels; ++c) m_history[c][m_historyPos] = m_history[c][m_historyPos + kTaps] = finiteOrSilence(ch[c][i]);
        m_historyPos = m_historyPos + 1 == kTaps ? 0 : m_historyPos + 1;
        const float l = m_history[0][m_historyPos + kHalf - 1], r = m_history[1][m_historyPos + kHalf - 1];
        // In a quiet block every reading is under the ceiling, where its value changes nothing:
        // 0 stands for it (also as the next frame's m_lastInterval).
        const double after = quiet ? 0.0 : PeakLimiterNode::kTruePeakMargin * std::max(interSamplePeak(0), interSamplePeak(1));
        const double peak = std::max({double(std::abs(l)), double(std::abs(r)), m_lastInterval, after});
        m_lastInterval = after;
        const float need = peak > double(ceilingGain) ? float(double(ceilingGain) / peak) : 1.0f;
        const float entered[kChannels] = {l, r};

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
            slotSample = entered[c];
            ch[c][i] = std::clamp(delayed * gain, -ceilingGain, ceilingGain);
        }
        m_pos = m_pos + 1 == m_length ? 0 : m_pos + 1;
        ++m_frame;
    }
    // The next block's first interval reads the wave a quarter frame before it.
    if (quiet)
        for (int c = 0; c < kChannels; ++c) m_lastPhase[c] = interpolate(m_phase[kPhases - 1], m_history[c] + m_historyPos);
    if (minGain < 1.0f) {
        float seen = m_minGain.load(std::memory_order_relaxed);
        while (minGain < seen && !m_minGain.compare_exchange_weak(seen, minGain, std::memory_order_relaxed)) {}
    }
}

} // namespace ryvo::audio
