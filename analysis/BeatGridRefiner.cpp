// Whole-track beat period and phase fit. Deterministic, allocation-light, any thread.
#include "analysis/BeatGridRefiner.h"

#include "analysis/KickAlignment.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

#if defined(__x86_64__) && defined(__GNUC__)
#include <immintrin.h>
#endif

namespace ryvo {

namespace {

constexpr double kTempoRange = 0.02;    // periods searched: ±2 % of the starting estimate
constexpr int kRefinePhaseBins = 64;    // phase resolution of the period search
constexpr int kMinMatchedBeats = 8;
// The swung off-beat (see refine): the bins a third of a beat after a phase span, and how strong
// the onsets there are against the phase's own (at least) and those two thirds after against them
// (at most).
constexpr int kSwingThirdFrom = 14, kSwingThirdTo = 26;   // 0.22 to 0.42 of a beat
constexpr double kSwungOffBeat = 0.8;
constexpr double kSwungBeatAlone = 0.3;

double median(std::vector<double> v) {
    if (v.empty()) return 0;
    const size_t mid = v.size() / 2;
    std::nth_element(v.begin(), v.begin() + std::ptrdiff_t(mid), v.end());
    return v[mid];
}

// bins[i] = the phase bin (of kRefinePhaseBins over a beat) of a peak fromDownbeat[i] seconds
// after the downbeat on a grid of `period`.
uint8_t phaseBin(double fromDownbeat, double period) {
    const double x = fromDownbeat / period;
    return uint8_t(int((x - std::floor(x)) * kRefinePhaseBins) % kRefinePhaseBins);
}

#if defined(__x86_64__) && defined(__GNUC__)
// Four peaks at a time: the compiler leaves the plain loop one division at a time, and the
// divisions are most of the search's time on a long track. Each operation rounds as its scalar
// form (IEEE division, floor, a power-of-two scale, truncation), and the scaled phase lies in
// [0, 64], where masking the low six bits is the remainder: the bins are phaseBin's, bit for bit.
__attribute__((target("avx2"))) void phaseBinsAvx2(const double* fromDownbeat, uint8_t* bins, size_t n, double period) {
    const __m256d p = _mm256_set1_pd(period), scale = _mm256_set1_pd(double(kRefinePhaseBins));
    const __m128i mask = _mm_set1_epi32(kRefinePhaseBins - 1);
    size_t i = 0;
    for (; i + 4 <= n; i += 4) {
        const __m256d x = _mm256_div_pd(_mm256_loadu_pd(fromDownbeat + i), p);
        const __m256d phase = _mm256_mul_pd(_mm256_sub_pd(x, _mm256_floor_pd(x)), scale);
        alignas(16) int32_t out[4];
        _mm_store_si128(reinterpret_cast<__m128i*>(out), _mm_and_si128(_mm256_cvttpd_epi32(phase), mask));
        for (int k = 0; k < 4; ++k) bins[i + size_t(k)] = uint8_t(out[k]);
    }
    for (; i < n; ++i) bins[i] = phaseBin(fromDownbeat[i], period);
}
#endif

void phaseBins(const double* __restrict fromDownbeat, uint8_t* __restrict bins, size_t n, double period) {
#if defined(__x86_64__) && defined(__GNUC__)
    static const bool avx2 = __builtin_cpu_supports("avx2");
    if (avx2) return phaseBinsAvx2(fromDownbeat, bins, n, period);
#endif
    for (size_t i = 0; i < n; ++i) bins[i] = phaseBin(fromDownbeat[i], period);
}

} // namespace

double BeatGridRefiner::onsetTime(double frame, double sampleRate) {
    return (frame * kOnsetHop + kOnsetDelaySamples) / sampleRate;
}

double BeatGridRefiner::onsetFrame(double seconds, double sampleRate) {
    return std::max(0.0, std::floor((seconds * sampleRate - kOnsetDelaySamples) / kOnsetHop + 0.5));
}

std::vector<OnsetPeak> BeatGridRefiner::onsetPeaks(const std::vector<float>& onsets, double sampleRate) {
    std::vector<OnsetPeak> peaks;
    const size_t n = onsets.size();
    if (n < 3 || !(sampleRate > 0)) return peaks;
    std::vector<double> prefix(n + 1, 0.0);
    for (size_t i = 0; i < n; ++i) prefix[i + 1] = prefix[i] + double(onsets[i]);
    const size_t half = std::max<size_t>(1, size_t(sampleRate / kOnsetHop));   // one second either side
    const double floorLevel = 0.05 * prefix[n] / double(n);
    for (size_t i = 1; i + 1 < n; ++i) {
        const float v = onsets[i];
        if (!(v > onsets[i - 1] && v >= onsets[i + 1])) continue;
        const size_t lo = i > half ? i - half : 0, hi = std::min(n, i + half + 1);
        const double localMean = (prefix[hi] - prefix[lo]) / double(hi - lo);
        if (!(double(v) > localMean && double(v) > floorLevel)) continue;
        const double y0 = onsets[i - 1], y1 = v, y2 = onsets[i + 1];
        const double denom = y0 - 2 * y1 + y2;
        const double delta = denom < 0 ? std::clamp(0.5 * (y0 - y2) / denom, -0.5, 0.5) : 0.0;
        peaks.push_back({onsetTime(double(i) + delta, sampleRate), v});
    }
    return peaks;
}

std::optional<BeatGridRefiner::Fit> BeatGridRefiner::refine(const std::vector<float>& onsets, double sampleRate,
                                                            double bpm, double downbeat) {
    if (!(bpm > 0) || !std::isfinite(bpm) || !std::isfinite(downbeat) || !(sampleRate > 0)) return std::nullopt;
    const std::vector<OnsetPeak> peaks = onsetPeaks(onsets, sampleRate);
    if (int(peaks.size()) < kMinMatchedBeats) return std::nullopt;
    const double duration = onsetTime(double(onsets.size()), sampleRate);
    const double period0 = 60.0 / bpm;
    const double beats = std::max(1.0, duration / period0);

    // 1. Period and phase: the period whose phase histogram holds the strongest single cluster of
    // onset strength. The step keeps the drift over the whole track within an eighth of a bin.
    const double step = period0 / (beats * kRefinePhaseBins / 8.0);
    const int steps = int(std::ceil(kTempoRange * period0 / step));
    // The steps grow with the track's beats, and so do the peaks: this search is the one part of
    // the fit whose cost grows with the square of the length, so its inner loop is kept lean.
    double bestScore = -1, bestPeriod = period0, bestPhase = 0;
    std::vector<double> hist(kRefinePhaseBins);
    std::vector<double> fromDownbeat(peaks.size());
    for (size_t i = 0; i < peaks.size(); ++i) fromDownbeat[i] = peaks[i].time - downbeat;
    std::vector<uint8_t> bins(peaks.size());
    for (int s = -steps; s <= steps; ++s) {
        const double period = period0 + s * step;
        phaseBins(fromDownbeat.data(), bins.data(), bins.size(), period);
        std::fill(hist.begin(), hist.end(), 0.0);
        for (size_t i = 0; i < peaks.size(); ++i) hist[bins[i]] += peaks[i].strength;
        for (int b = 0; b < kRefinePhaseBins; ++b) {
            const double score = hist[size_t((b + kRefinePhaseBins - 1) % kRefinePhaseBins)] + 2 * hist[size_t(b)] +
                                 hist[size_t((b + 1) % kRefinePhaseBins)];
            // Nearer the starting period wins ties.
            if (score > bestScore * (1 + 1e-9)) bestScore = score, bestPeriod = period, bestPhase = (b + 0.5) / kRefinePhaseBins;
        }
    }
    // 2. A swung off-beat: in a swing the beat's note lasts two thirds of it and the off-beat's
    // one third, so from the beat the next onsets come two thirds of a beat later, and from the
    // off-beat a third later. Where the off-beats gather as much strength as the beats (a swung
    // bass or comping as loud as what marks the beat) the search may take their phase; it is
    // told by the onsets a third of a beat after it, nearly as strong, and almost none two
    // thirds after. The grid moves onto those.
    Fit fit;
    {
        phaseBins(fromDownbeat.data(), bins.data(), bins.size(), bestPeriod);
        std::fill(hist.begin(), hist.end(), 0.0);
        for (size_t i = 0; i < peaks.size(); ++i) hist[bins[i]] += peaks[i].strength;
        const auto smoothed = [&](int b) {
            return hist[size_t((b + kRefinePhaseBins - 1) % kRefinePhaseBins)] + 2 * hist[size_t(b % kRefinePhaseBins)] +
                   hist[size_t((b + 1) % kRefinePhaseBins)];
        };
        const int at = int(bestPhase * kRefinePhaseBins);
        const double own = smoothed(at);
        // Windows around a third of a beat after the strongest phase (the off-beat of a swing from
        // about 3:2 to 7:2) and around two thirds after it.
        int third = at;
        double thirdScore = 0, twoThirdsScore = 0;
        for (int b = kSwingThirdFrom; b <= kSwingThirdTo; ++b)
            if (const double v = smoothed(at + b); v > thirdScore) thirdScore = v, third = at + b;
        for (int b = kRefinePhaseBins - kSwingThirdTo; b <= kRefinePhaseBins - kSwingThirdFrom; ++b)
            twoThirdsScore = std::max(twoThirdsScore, smoothed(at + b));
        if (own > 0) fit.thirdAfter = thirdScore / own, fit.twoThirdsAfter = twoThirdsScore / own;
        if (thirdScore >= kSwungOffBeat * own && twoThirdsScore <= kSwungBeatAlone * thirdScore) {
            fit.swungShift = double(third - at) / kRefinePhaseBins;
            bestPhase = (third % kRefinePhaseBins + 0.5) / kRefinePhaseBins;
        }
    }
    double origin = downbeat + bestPhase * bestPeriod;
    double period = bestPeriod;

    // 3. Least squares: the strongest onset within an eighth of a beat of each predicted beat,
    // then the line t = origin + k·period through them, dropping onsets far off the line.
    std::vector<double> ks, ts, residuals;
    std::vector<float> strengths;
    double tolerance = period / 8;
    for (int round = 0; round < 4; ++round) {
        ks.clear(), ts.clear(), strengths.clear();
        size_t j = 0;
        const int firstK = int(std::ceil((-origin - tolerance) / period));
        for (int k = firstK;; ++k) {
            const double predicted = origin + k * period;
            if (predicted - tolerance > duration) break;
            while (j < peaks.size() && peaks[j].time < predicted - tolerance) ++j;
            const OnsetPeak* best = nullptr;
            for (size_t m = j; m < peaks.size() && peaks[m].time <= predicted + tolerance; ++m)
                if (!best || peaks[m].strength > best->strength) best = &peaks[m];
            if (best) ks.push_back(k), ts.push_back(best->time), strengths.push_back(best->strength);
        }
        // Weak matches are what a beatless passage offers: pads, noise, reverb tails.
        std::vector<double> s(strengths.begin(), strengths.end());
        const double strong = 0.2 * median(s);
        size_t w = 0;
        for (size_t i = 0; i < ks.size(); ++i)
            if (strengths[i] >= strong) ks[w] = ks[i], ts[w] = ts[i], ++w;
        ks.resize(w), ts.resize(w);
        // Robust pass: fit, drop residuals beyond three robust deviations (at least 3 ms), refit.
        std::vector<char> keep(ks.size(), 1);
        for (int pass = 0; pass < 3; ++pass) {
            double sk = 0, st = 0, skk = 0, skt = 0, count = 0;
            for (size_t i = 0; i < ks.size(); ++i) {
                if (!keep[i]) continue;
                sk += ks[i], st += ts[i], skk += ks[i] * ks[i], skt += ks[i] * ts[i], ++count;
            }
            if (count < kMinMatchedBeats) return std::nullopt;
            const double denom = count * skk - sk * sk;
            if (!(denom > 0)) return std::nullopt;
            const double slope = (count * skt - sk * st) / denom;
            const double intercept = (st - slope * sk) / count;
            if (!(slope > 0) || std::abs(slope / bestPeriod - 1) > 2 * kTempoRange) return std::nullopt;
            period = slope, origin = intercept;
            residuals.clear();
            for (size_t i = 0; i < ks.size(); ++i) residuals.push_back(std::abs(ts[i] - (origin + ks[i] * period)));
            const double spread = std::max(0.003, 3 * 1.4826 * median(residuals));
            fit.matchedBeats = 0;
            for (size_t i = 0; i < ks.size(); ++i) {
                keep[i] = residuals[i] <= spread;
                fit.matchedBeats += keep[i];
            }
            std::vector<double> kept;
            for (size_t i = 0; i < ks.size(); ++i)
                if (keep[i]) kept.push_back(residuals[i]);
            fit.residualMs = median(kept) * 1000.0;
        }
        // Later rounds look closer to the fitted line.
        tolerance = std::max(period / 16, 0.02);
    }
    if (fit.matchedBeats < kMinMatchedBeats) return std::nullopt;
    fit.bpm = 60.0 / period;
    // The refined beat nearest the given downbeat keeps the bar position the caller chose.
    const double k = std::round((downbeat - origin) / period);
    fit.downbeat = origin + k * period;
    if (fit.downbeat < 0) fit.downbeat += period * std::ceil(-fit.downbeat / period);
    return fit;
}

std::optional<BeatGridRefiner::Attacks> BeatGridRefiner::attacks(const std::vector<const float*>& channels, int64_t frames,
                                                                 double sampleRate, double bpm, double downbeat) {
    if (channels.empty() || frames <= 0 || !(sampleRate >= 8000) || !(bpm > 0) || !std::isfinite(bpm) || !std::isfinite(downbeat))
        return std::nullopt;
    constexpr double kStep = 0.001;          // the level is read every millisecond
    constexpr int kBox = 2;                  // over the 2 ms ending there: sharp enough to time a click
    constexpr double kLowCutHz = 150;        // above the kick's body and the bass's swell
    constexpr int kSearch = int(kAttackSearchSeconds / kStep + 0.5);   // steps either side of a beat
    constexpr double kMinRiseDb = 6;         // a smaller rise is no hit
    constexpr double kAgreeSeconds = 0.008;  // beats whose sounds start this close together agree
    constexpr int kMinBeats = 16;
    constexpr double kMinShare = 0.3;        // of the beats where a sound starts
    const int64_t per = std::max<int64_t>(1, std::llround(sampleRate * kStep));
    const int64_t steps = frames / per;
    if (steps < 4 * kSearch) return std::nullopt;
    // Mono, high-passed (fourth-order Butterworth), energy per step.
    const KickAlignment::Biquad f1 = KickAlignment::Biquad::pass(sampleRate, kLowCutHz, 0.5412, true);
    const KickAlignment::Biquad f2 = KickAlignment::Biquad::pass(sampleRate, kLowCutHz, 1.3066, true);
    double x1 = 0, x2 = 0, y1 = 0, y2 = 0, u1 = 0, u2 = 0, z1 = 0, z2 = 0;
    const double scale = 1.0 / double(channels.size());
    std::vector<double> level(size_t(steps), 0.0);
    double mean = 0;
    for (int64_t s = 0, i = 0; s < steps; ++s) {
        double e = 0;
        for (int64_t k = 0; k < per; ++k, ++i) {
            double x = 0;
            for (const float* c : channels) x += double(c[i]);
            x *= scale;
            const double y = f1.b0 * x + f1.b1 * x1 + f1.b2 * x2 - f1.a1 * y1 - f1.a2 * y2;
            x2 = x1, x1 = x, y2 = y1, y1 = y;
            const double z = f2.b0 * y + f2.b1 * u1 + f2.b2 * u2 - f2.a1 * z1 - f2.a2 * z2;
            u2 = u1, u1 = y, z2 = z1, z1 = z;
            e += z * z;
        }
        level[size_t(s)] = e / double(per);
        mean += level[size_t(s)];
    }
    mean /= double(steps);
    // dB over the box ending at each step, over a floor 40 dB under the mean (silence has no onsets).
    {
        const double floor = 1e-4 * mean + 1e-20;
        std::vector<double> energy = std::move(level);
        level.assign(energy.size(), 0.0);
        double sum = 0;
        for (size_t s = 0; s < energy.size(); ++s) {
            sum += energy[s];
            if (s >= size_t(kBox)) sum -= energy[s - size_t(kBox)];
            level[s] = 10 * std::log10(std::max(0.0, sum) / kBox + floor);
        }
    }
    const auto at = [&](int64_t s) { return level[size_t(std::clamp<int64_t>(s, 0, steps - 1))]; };
    // A step's level stands for the middle of the steps it averages.
    const auto stepTime = [&](double s) { return (s + 1 - 0.5 * kBox) * double(per) / sampleRate; };
    const double period = 60.0 / bpm;
    std::vector<double> places;
    int read = 0;
    for (double k = std::ceil((0.05 - downbeat) / period);; ++k) {
        const double beat = downbeat + k * period;
        const int64_t sb = std::llround(beat * sampleRate / double(per));
        if (sb + kSearch + 40 >= steps) break;
        if (sb - kSearch - 30 < 0) continue;
        // The steepest rise near the beat, then the quietest step in the 20 ms before it and the
        // loudest in the 15 ms after; the sound starts where the level first climbs half way
        // (in dB) from one to the other.
        int64_t riseAt = sb;
        double rise = -1e9;
        for (int64_t s = sb - kSearch; s <= sb + kSearch; ++s)
            if (const double r = at(s + 3) - at(s - 3); r > rise) rise = r, riseAt = s;
        if (rise < kMinRiseDb) continue;
        int64_t lowAt = riseAt, topAt = riseAt;
        for (int64_t s = riseAt - 20; s < riseAt; ++s)
            if (at(s) < at(lowAt)) lowAt = s;
        for (int64_t s = riseAt; s <= riseAt + 15; ++s)
            if (at(s) > at(topAt)) topAt = s;
        const double lo = at(lowAt), top = at(topAt);
        if (top - lo < kMinRiseDb) continue;
        ++read;
        const double mid = lo + 0.5 * (top - lo);
        int64_t j = lowAt + 1;
        while (j < topAt && at(j) < mid) ++j;
        const double y0 = at(j - 1), y1v = at(j);
        const double frac = y1v > y0 ? std::clamp((mid - y0) / (y1v - y0), 0.0, 1.0) : 1.0;
        places.push_back(stepTime(double(j - 1) + frac) - beat);
    }
    // The beats agree where most of their sounds start within a few milliseconds of each other.
    std::sort(places.begin(), places.end());
    size_t best = 0, bestCount = 0;
    for (size_t i = 0, j = 0; i < places.size(); ++i) {
        while (j < places.size() && places[j] - places[i] <= kAgreeSeconds) ++j;
        if (j - i > bestCount) best = i, bestCount = j - i;
    }
    Attacks a;
    a.read = read;
    if (int(bestCount) >= kMinBeats && double(bestCount) >= kMinShare * double(read)) {
        a.offset = places[best + bestCount / 2];
        a.beats = int(bestCount);
        return a;
    }
    // Sounds that start a little before or after the beat each time (a player's timing, notes
    // with soft edges, several instruments on one beat) agree on no one place, yet where they
    // start on the median is where the beat's sounds start. On rendered MIDI and tracker music
    // with known note starts, 21 grids came here: 20 sat 7-37 ms after the notes and moved
    // closer to them (13 of the 15 more than 10 ms off came within 10 ms); one that sat 2 ms
    // before them went 8 ms before.
    if (int(places.size()) < kMinBeats) return std::nullopt;
    a.offset = places[places.size() / 2];
    a.scattered = true;
    return a;
}

} // namespace ryvo
