// Kick onsets from the low band of the signal and their phase against a beat grid.
#include "analysis/KickAlignment.h"

#include "platform/decode/SampleBufferPool.h"

#include <algorithm>
#include <cmath>

namespace ryvo {

namespace {

constexpr double kCutoffHz = 150.0;
constexpr int kDecimation = 8;        // the low band needs no more than sampleRate / 8
constexpr int kMinKicks = 32;
constexpr int kKickPhaseBins = 64;
// A kick counts at a phase within a sixteenth of a beat either side of it.
constexpr int kReach = kKickPhaseBins / 16;

using Biquad = KickAlignment::Biquad;

// One biquad's running state; step() takes the next input and gives the output as stored (a float).
struct BiquadState {
    const Biquad& f;
    double x1 = 0, x2 = 0, y1 = 0, y2 = 0;
    float step(double v) {
        const double y = f.b0 * v + f.b1 * x1 + f.b2 * x2 - f.a1 * y1 - f.a2 * y2;
        x2 = x1, x1 = v, y2 = y1, y1 = y;
        return float(y);
    }
};

// Filters x in place through `first` and then `second`, from its first sample to its last or from
// its last to its first. Both run in one loop: each filter's recursion is a chain of dependent
// operations, and side by side the two chains overlap instead of running one after the other.
// Every value is the one the two passes made one after the other would give.
template <typename It>
void runPair(const Biquad& first, const Biquad& second, It begin, It end) {
    BiquadState a{first}, b{second};
    for (It it = begin; it != end; ++it) *it = b.step(a.step(*it));
}

// The value below which `fraction` of the weight lies.
double weightedQuantile(std::vector<std::pair<double, double>> v, double fraction) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    double total = 0;
    for (const auto& [value, weight] : v) total += weight;
    double sum = 0;
    for (const auto& [value, weight] : v)
        if ((sum += weight) >= total * fraction) return value;
    return v.back().first;
}

// The value below which half the weight lies: a loud kick counts for more than the rumble of
// a bass note that passes as a hit.
double weightedMedian(std::vector<std::pair<double, double>> v) { return weightedQuantile(std::move(v), 0.5); }

// Where the level passes `value` between milliseconds k and k + 1, in milliseconds.
double crossing(const std::vector<double>& level, size_t k, double value) {
    return double(k) + (level[k + 1] > level[k] ? (value - level[k]) / (level[k + 1] - level[k]) : 0.0);
}

} // namespace

KickAlignment::LowBand::LowBand(const DecodedAudio& audio) : m_rate(audio.sampleRate / kDecimation) {
    const int64_t n = audio.frames();
    if (!(audio.sampleRate >= 1000) || n <= 0 || audio.channels <= 0) return;
    // Mono, averaged over every eight samples (which keeps the low band: the average's nulls sit
    // on the frequencies that would fold onto it), then low-passed forwards and backwards (a
    // fourth-order Butterworth each way): the two passes cancel each other's delay.
    m_low = SampleBufferPool::shared().take(size_t(n / kDecimation));
    reserveOnHugePages(m_low, size_t(n / kDecimation));
    m_low.assign(size_t(n / kDecimation), 0.0f);
    for (const auto& ch : audio.channelData) m_sources.push_back(ch.data());
    m_scale = 1.0f / float(audio.channels * kDecimation);
    m_first = Biquad::pass(m_rate, kCutoffHz, 0.5412);
    m_second = Biquad::pass(m_rate, kCutoffHz, 1.3066);
}

std::vector<KickAlignment::Kick> KickAlignment::kickOnsets(const DecodedAudio& audio) { return LowBand(audio).kicks(); }

std::vector<KickAlignment::Kick> KickAlignment::LowBand::kicks() {
    std::vector<Kick> onsets;
    if (m_low.empty()) return onsets;
    for (size_t j = m_taken; j < m_low.size(); ++j) take(j);
    std::vector<float> low = std::move(m_low);
    m_low.clear();
    const double rate = m_rate;
    runPair(m_first, m_second, low.rbegin(), low.rend());
    // Level (RMS over a centred 10 ms) at every millisecond, from the running sum of squares at
    // the window's two ends. Both ends only move forwards, so each keeps its own running sum
    // instead of a table of every sum (which would cost twice the low band itself).
    const size_t m = low.size();
    struct RunningSum {
        const std::vector<float>& x;
        size_t at = 0;
        double sum = 0.0;
        double upTo(size_t i) {   // Σ x[k]² for k < i
            for (; at < i; ++at) sum = sum + double(x[at]) * x[at];
            return sum;
        }
    };
    RunningSum lower{low}, upper{low};
    const size_t half = std::max<size_t>(1, size_t(0.005 * rate));
    const size_t ms = size_t(double(m) / rate * 1000);
    // Appended one by one: every millisecond is written, so the room is not filled with zeros first.
    std::vector<double> level;
    reserveOnHugePages(level, ms);
    for (size_t t = 0; t < ms; ++t) {
        const size_t c = size_t(double(t) * rate / 1000), lo = c > half ? c - half : 0, hi = std::min(m, c + half);
        level.push_back(hi > lo ? std::sqrt((upper.upTo(hi) - lower.upTo(lo)) / double(hi - lo)) : 0.0);
    }
    // The loudest level of every 100 ms, for "loud against the track around it" (two seconds either side).
    constexpr size_t kPeakReach = 60, kRise = 80, kLocal = 2000, kSpan = 100;
    std::vector<double> spanMax(ms / kSpan + 1, 0.0);
    for (size_t t = 0; t < ms; ++t) spanMax[t / kSpan] = std::max(spanMax[t / kSpan], level[t]);
    for (size_t t = kPeakReach; t + kPeakReach < ms; ++t) {
        const double v = level[t];
        if (!(v > 0) || !(v > level[t - 1] && v >= level[t + 1])) continue;
        // A peak: the largest level within 60 ms either side (the first of equals).
        bool peak = true;
        for (size_t k = t - kPeakReach; k <= t + kPeakReach && peak; ++k) peak = k < t ? level[k] < v : level[k] <= v;
        if (!peak) continue;
        double local = 0;
        for (size_t b = t > kLocal ? (t - kLocal) / kSpan : 0; b <= std::min(spanMax.size() - 1, (t + kLocal) / kSpan); ++b)
            local = std::max(local, spanMax[b]);
        if (v < 0.3 * local) continue;
        // Risen from at most half its height within 80 ms: a hit, not a swell.
        size_t floorAt = t;
        for (size_t k = t; k + kRise > t && k > 0; --k)
            if (level[k] < level[floorAt]) floorAt = k;
        if (level[floorAt] > 0.5 * v) continue;
        const double mid = 0.5 * (level[floorAt] + v);
        size_t k = floorAt;
        while (k < t && level[k + 1] < mid) ++k;
        const double halfWay = crossing(level, k, mid);
        // Where the rise starts: the last tenth of the way up before half way.
        const double tenth = level[floorAt] + 0.1 * (v - level[floorAt]);
        size_t s = k;
        while (s > floorAt && level[s] > tenth) --s;
        onsets.push_back({halfWay / 1000.0, v, (halfWay - crossing(level, s, tenth)) / 1000.0});
    }
    SampleBufferPool::shared().giveBack(std::move(low));
    return onsets;
}

std::optional<KickAlignment::Phase> KickAlignment::phase(const std::vector<Kick>& kicks, double bpm, double downbeat) {
    if (!(bpm > 0) || !std::isfinite(bpm) || !std::isfinite(downbeat)) return std::nullopt;
    const double period = 60.0 / bpm;
    struct KickPhase {
        double beats, level, rise;   // phase in beats, [0, 1)
    };
    std::vector<KickPhase> phases;
    std::vector<double> hist(kKickPhaseBins, 0.0);
    double total = 0;
    for (const Kick& k : kicks)
        if (k.time >= downbeat - period / 2) {
            const double x = (k.time - downbeat) / period;
            phases.push_back({x - std::floor(x), k.level, k.rise});
            hist[size_t(std::lround(phases.back().beats * kKickPhaseBins)) % kKickPhaseBins] += k.level;
            total += k.level;
        }
    if (int(phases.size()) < kMinKicks || !(total > 0)) return std::nullopt;
    auto around = [&](int bin) {
        double sum = 0;
        for (int d = -kReach; d <= kReach; ++d) sum += hist[size_t((bin + d + kKickPhaseBins) % kKickPhaseBins)];
        return sum;
    };
    int best = 0;
    for (int b = 1; b < kKickPhaseBins; ++b)
        if (around(b) > around(best) * (1 + 1e-9)) best = b;
    // The kicks within a sixteenth of a beat of phase `bin`: their median offset in seconds, the
    // spread of their offsets and how far it wanders through the track, and their median rise,
    // by level.
    struct Cluster {
        double offset = 0, rise = 0, spread = 0, drift = 0;
        int kicks = 0;
    };
    auto cluster = [&](int bin) {
        const double centre = double(bin) / kKickPhaseBins;
        std::vector<std::pair<double, double>> offsets, rises;   // in time order
        for (const auto& [x, level, rise] : phases) {
            double d = x - centre;
            d -= std::round(d);
            if (std::abs(d) <= (kReach + 0.5) / kKickPhaseBins) offsets.emplace_back(centre + d, level), rises.emplace_back(rise, level);
        }
        Cluster c;
        const double median = weightedMedian(offsets);
        c.offset = (median - std::round(median)) * period;
        c.rise = weightedMedian(rises);
        c.kicks = int(offsets.size());
        c.spread = (weightedQuantile(offsets, 0.75) - weightedQuantile(offsets, 0.25)) * period;
        // Each quarter of the track's kicks here, by level, against the whole's median: a grid
        // whose tempo is a little off, or a beat that moves, keeps no one offset through the track.
        double total = 0;
        for (const auto& o : offsets) total += o.second;
        std::vector<std::pair<double, double>> quarter;
        double sum = 0;
        int part = 0;
        for (size_t i = 0; i < offsets.size(); ++i) {
            quarter.push_back(offsets[i]);
            sum += offsets[i].second;
            if (sum >= total * (part + 1) / 4 || i + 1 == offsets.size()) {
                c.drift = std::max(c.drift, std::abs(weightedMedian(quarter) - median) * period);
                quarter.clear();
                ++part;
            }
        }
        return c;
    };
    Phase p;
    p.kicks = int(phases.size());
    p.onGridShare = around(0) / total;
    const Cluster onGrid = cluster(0);
    p.onGridMs = onGrid.offset * 1000.0;
    p.onGridKicks = onGrid.kicks;
    p.onGridSpreadMs = onGrid.spread * 1000.0;
    p.onGridDriftMs = onGrid.drift * 1000.0;
    p.onGridRiseMs = onGrid.rise * 1000.0;
    p.bestShare = around(best) / total;
    const Cluster there = cluster(best);
    p.bestMs = there.offset * 1000.0;
    p.bestRiseMs = there.rise * 1000.0;
    return p;
}

std::vector<KickAlignment::ShiftedStretch> KickAlignment::shiftedStretches(const std::vector<Kick>& kicks, double bpm,
                                                                           double downbeat) {
    std::vector<ShiftedStretch> stretches;
    if (!(bpm > 0) || !std::isfinite(bpm) || !std::isfinite(downbeat)) return stretches;
    // 64 beats hold enough kicks for a pattern (a minute of four to the floor counts 128), and a
    // jump that stays off for one such section already spans a whole blend.
    constexpr int kSectionBeats = 64, kMinSectionKicks = 16;
    const double period = 60.0 / bpm;
    struct Section {
        std::vector<double> hist = std::vector<double>(kKickPhaseBins, 0.0);
        double level = 0, onGrid = 0;
        int kicks = 0;
    };
    std::vector<Section> sections;
    for (const Kick& k : kicks) {
        const double x = (k.time - downbeat) / period;
        if (x < -0.5) continue;
        const size_t s = size_t((x + 0.5) / kSectionBeats);
        if (s >= sections.size()) sections.resize(s + 1);
        Section& section = sections[s];
        const int bin = int(std::lround((x - std::floor(x)) * kKickPhaseBins)) % kKickPhaseBins;
        section.hist[size_t(bin)] += k.level;
        section.level += k.level, ++section.kicks;
        if (bin <= kReach || bin >= kKickPhaseBins - kReach) section.onGrid += k.level;
    }
    std::vector<size_t> usable;
    for (size_t s = 0; s < sections.size(); ++s)
        if (sections[s].kicks >= kMinSectionKicks) usable.push_back(s);
    if (usable.size() < 3) return stretches;
    // The pattern the grid was laid on: the sections whose kicks sit on it at least as much as
    // the median section's, each counted alike. Each section's pattern is smoothed over a
    // sixteenth of a beat either side, so kicks a few milliseconds apart still meet.
    std::vector<double> shares;
    for (size_t s : usable) shares.push_back(sections[s].onGrid / sections[s].level);
    std::vector<double> sorted = shares;
    std::nth_element(sorted.begin(), sorted.begin() + std::ptrdiff_t(sorted.size() / 2), sorted.end());
    const double medianShare = sorted[sorted.size() / 2];
    auto smoothed = [](const Section& section) {
        std::vector<double> out(kKickPhaseBins, 0.0);
        for (int b = 0; b < kKickPhaseBins; ++b)
            for (int d = -kReach; d <= kReach; ++d)
                out[size_t(b)] += section.hist[size_t((b + d + kKickPhaseBins) % kKickPhaseBins)] * double(kReach + 1 - std::abs(d)) / section.level;
        return out;
    };
    std::vector<double> reference(kKickPhaseBins, 0.0);
    for (size_t i = 0; i < usable.size(); ++i)
        if (shares[i] >= medianShare) {
            const std::vector<double> h = smoothed(sections[usable[i]]);
            for (int b = 0; b < kKickPhaseBins; ++b) reference[size_t(b)] += h[size_t(b)];
        }
    // Each section's lag against that pattern: shifted where its best lag lies beyond a
    // sixteenth of a beat and matches clearly better than none (a pattern that repeats within
    // the beat matches at its own repeat as well as at none, and stays).
    constexpr double kClearlyBetter = 1.5, kQuietStretch = 0.05;
    std::vector<std::vector<double>> matches;   // per usable section, by lag
    std::vector<char> shifted;
    double total = 0;
    for (size_t s : usable) {
        total += sections[s].level;
        const std::vector<double> h = smoothed(sections[s]);
        std::vector<double> match(kKickPhaseBins, 0.0);
        for (int lag = 0; lag < kKickPhaseBins; ++lag)
            for (int b = 0; b < kKickPhaseBins; ++b) match[size_t(lag)] += h[size_t((b + lag) % kKickPhaseBins)] * reference[size_t(b)];
        int best = 0;
        for (int lag = 1; lag < kKickPhaseBins; ++lag)
            if (match[size_t(lag)] > match[size_t(best)] * (1 + 1e-9)) best = lag;
        const int signedLag = best > kKickPhaseBins / 2 ? best - kKickPhaseBins : best;
        shifted.push_back(std::abs(signedLag) > kReach && match[size_t(best)] >= kClearlyBetter * match[0]);
        matches.push_back(std::move(match));
    }
    // Runs of shifted sections; sections without enough kicks to tell neither end nor extend a
    // run. A run needs two sections: one alone may be a fill or a bridge with a figure of its own.
    // A run whose low band holds a twentieth of the kicks' level or less has no kicks of its own
    // (a bass line under an outro whose kicks have stopped) and keeps no beat to be off.
    // Its offset is the lag its sections match best together (a pattern that repeats within the
    // beat matches at each repeat: the nearest is named).
    for (size_t i = 0; i < usable.size();) {
        size_t j = i;
        while (j < usable.size() && shifted[j]) ++j;
        if (j - i >= 2) {
            ShiftedStretch stretch;
            stretch.from = downbeat + (double(usable[i]) * kSectionBeats - 0.5) * period;
            stretch.to = downbeat + (double(usable[j - 1] + 1) * kSectionBeats - 0.5) * period;
            std::vector<double> together(kKickPhaseBins, 0.0);
            for (size_t k = i; k < j; ++k) {
                for (int lag = 0; lag < kKickPhaseBins; ++lag) together[size_t(lag)] += matches[k][size_t(lag)];
                stretch.share += sections[usable[k]].level / total;
            }
            const double most = *std::max_element(together.begin(), together.end());
            int lag = kKickPhaseBins / 2;
            for (int d = kKickPhaseBins / 2 - 1; d > 0; --d)
                if (together[size_t(d)] >= 0.95 * most) lag = d;
                else if (together[size_t(kKickPhaseBins - d)] >= 0.95 * most) lag = -d;
            stretch.offsetMs = double(lag) / kKickPhaseBins * period * 1000.0;
            if (stretch.share > kQuietStretch) stretches.push_back(stretch);
        }
        i = std::max(j, i + 1);
    }
    return stretches;
}

KickAlignment::Biquad KickAlignment::Biquad::pass(double sampleRate, double hz, double q, bool highPass) {
    const double w = 2 * M_PI * hz / sampleRate, c = std::cos(w), alpha = std::sin(w) / (2 * q);
    const double a0 = 1 + alpha;
    if (highPass) return {(1 + c) / 2 / a0, -(1 + c) / a0, (1 + c) / 2 / a0, -2 * c / a0, (1 - alpha) / a0};
    return {(1 - c) / 2 / a0, (1 - c) / a0, (1 - c) / 2 / a0, -2 * c / a0, (1 - alpha) / a0};
}

} // namespace ryvo
