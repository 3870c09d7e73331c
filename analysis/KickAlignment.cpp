// Kick onsets from the low band of the signal and their phase against a beat grid.
#include "analysis/KickAlignment.h"

#include <algorithm>
#include <cmath>

namespace ryvo {

namespace {

constexpr double kCutoffHz = 150.0;
constexpr int kDecimation = 8;        // the low band needs no more than sampleRate / 8
constexpr int kMinKicks = 32;
constexpr int kPhaseBins = 64;

struct Biquad {
    double b0, b1, b2, a1, a2;
    // Filters x in place, from its first sample to its last, or from its last to its first.
    template <typename It>
    void run(It first, It last) const {
        double x1 = 0, x2 = 0, y1 = 0, y2 = 0;
        for (It it = first; it != last; ++it) {
            const double v = *it;
            const double y = b0 * v + b1 * x1 + b2 * x2 - a1 * y1 - a2 * y2;
            x2 = x1, x1 = v, y2 = y1, y1 = y;
            *it = float(y);
        }
    }
};

Biquad lowPass(double sampleRate, double hz, double q) {
    const double w = 2 * M_PI * hz / sampleRate, c = std::cos(w), alpha = std::sin(w) / (2 * q);
    const double a0 = 1 + alpha;
    return {(1 - c) / 2 / a0, (1 - c) / a0, (1 - c) / 2 / a0, -2 * c / a0, (1 - alpha) / a0};
}

// The value below which half the weight lies: a loud kick counts for more than the rumble of
// a bass note that passes as a hit.
double weightedMedian(std::vector<std::pair<double, double>> v) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    double total = 0;
    for (const auto& [value, weight] : v) total += weight;
    double sum = 0;
    for (const auto& [value, weight] : v)
        if ((sum += weight) >= total / 2) return value;
    return v.back().first;
}

} // namespace

std::vector<KickAlignment::Kick> KickAlignment::kickOnsets(const DecodedAudio& audio) {
    std::vector<Kick> onsets;
    const double sr = audio.sampleRate;
    const int64_t n = audio.frames();
    if (!(sr >= 1000) || n <= 0 || audio.channels <= 0) return onsets;
    // Mono, low-passed forwards (fourth-order Butterworth), kept at an eighth of the rate, and
    // low-passed again backwards: the two passes cancel each other's delay.
    const Biquad s1 = lowPass(sr, kCutoffHz, 0.5412), s2 = lowPass(sr, kCutoffHz, 1.3066);
    const double rate = sr / kDecimation;
    std::vector<float> low;
    low.reserve(size_t(n / kDecimation + 1));
    {
        double x1[2] = {}, x2[2] = {}, y1[2] = {}, y2[2] = {};
        const Biquad* stages[2] = {&s1, &s2};
        for (int64_t i = 0; i < n; ++i) {
            double v = 0;
            for (const auto& ch : audio.channelData) v += ch[size_t(i)];
            v /= audio.channels;
            for (int s = 0; s < 2; ++s) {
                const Biquad& b = *stages[s];
                const double y = b.b0 * v + b.b1 * x1[s] + b.b2 * x2[s] - b.a1 * y1[s] - b.a2 * y2[s];
                x2[s] = x1[s], x1[s] = v, y2[s] = y1[s], y1[s] = y;
                v = y;
            }
            if (i % kDecimation == 0) low.push_back(float(v));
        }
    }
    const Biquad b1 = lowPass(rate, kCutoffHz, 0.5412), b2 = lowPass(rate, kCutoffHz, 1.3066);
    b1.run(low.rbegin(), low.rend());
    b2.run(low.rbegin(), low.rend());
    // Level (RMS over a centred 10 ms) at every millisecond.
    const size_t m = low.size();
    std::vector<double> prefix(m + 1, 0.0);
    for (size_t i = 0; i < m; ++i) prefix[i + 1] = prefix[i] + double(low[i]) * low[i];
    const size_t half = std::max<size_t>(1, size_t(0.005 * rate));
    const size_t ms = size_t(double(m) / rate * 1000);
    std::vector<double> level(ms);
    for (size_t t = 0; t < ms; ++t) {
        const size_t c = size_t(double(t) * rate / 1000), lo = c > half ? c - half : 0, hi = std::min(m, c + half);
        level[t] = hi > lo ? std::sqrt((prefix[hi] - prefix[lo]) / double(hi - lo)) : 0.0;
    }
    // Running maximum over four seconds, for "loud against the track around it".
    constexpr size_t kPeakReach = 60, kRise = 80, kLocal = 2000;
    for (size_t t = kPeakReach; t + kPeakReach < ms; ++t) {
        const double v = level[t];
        if (!(v > 0)) continue;
        // A peak: the largest level within 60 ms either side (the first of equals).
        bool peak = true;
        for (size_t k = t - kPeakReach; k <= t + kPeakReach && peak; ++k) peak = k < t ? level[k] < v : level[k] <= v;
        if (!peak) continue;
        double local = 0;
        for (size_t k = t > kLocal ? t - kLocal : 0; k < std::min(ms, t + kLocal); k += 5) local = std::max(local, level[k]);
        if (v < 0.3 * local) continue;
        // Risen from at most half its height within 80 ms: a hit, not a swell.
        size_t floorAt = t;
        for (size_t k = t; k + kRise > t && k > 0; --k)
            if (level[k] < level[floorAt]) floorAt = k;
        if (level[floorAt] > 0.5 * v) continue;
        const double mid = 0.5 * (level[floorAt] + v);
        size_t k = floorAt;
        while (k < t && level[k + 1] < mid) ++k;
        const double frac = level[k + 1] > level[k] ? (mid - level[k]) / (level[k + 1] - level[k]) : 0.0;
        onsets.push_back({(double(k) + frac) / 1000.0, v});
    }
    return onsets;
}

std::optional<KickAlignment::Phase> KickAlignment::phase(const std::vector<Kick>& kicks, double bpm, double downbeat) {
    if (!(bpm > 0) || !std::isfinite(bpm) || !std::isfinite(downbeat)) return std::nullopt;
    const double period = 60.0 / bpm;
    std::vector<std::pair<double, double>> phases;   // in beats, [0, 1), and the kick's level
    std::vector<double> hist(kPhaseBins, 0.0);
    double total = 0;
    for (const Kick& k : kicks)
        if (k.time >= downbeat - period / 2) {
            const double x = (k.time - downbeat) / period;
            phases.emplace_back(x - std::floor(x), k.level);
            hist[size_t(std::lround(phases.back().first * kPhaseBins)) % kPhaseBins] += k.level;
            total += k.level;
        }
    if (int(phases.size()) < kMinKicks || !(total > 0)) return std::nullopt;
    constexpr int kReach = kPhaseBins / 16;
    auto around = [&](int bin) {
        double sum = 0;
        for (int d = -kReach; d <= kReach; ++d) sum += hist[size_t((bin + d + kPhaseBins) % kPhaseBins)];
        return sum;
    };
    int best = 0;
    for (int b = 1; b < kPhaseBins; ++b)
        if (around(b) > around(best) * (1 + 1e-9)) best = b;
    // Median offset in seconds of the kicks within a sixteenth of a beat of phase `bin`, by level.
    auto offsetAround = [&](int bin) {
        const double centre = double(bin) / kPhaseBins;
        std::vector<std::pair<double, double>> offsets;
        for (const auto& [x, level] : phases) {
            double d = x - centre;
            d -= std::round(d);
            if (std::abs(d) <= (kReach + 0.5) / kPhaseBins) offsets.emplace_back(centre + d, level);
        }
        double beats = weightedMedian(offsets);
        beats -= std::round(beats);
        return beats * period;
    };
    Phase p;
    p.kicks = int(phases.size());
    p.onGridShare = around(0) / total;
    p.onGridMs = offsetAround(0) * 1000.0;
    p.bestShare = around(best) / total;
    p.bestMs = offsetAround(best) * 1000.0;
    return p;
}

} // namespace ryvo
