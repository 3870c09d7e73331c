#include "analysis/KickAttack.h"
#include "analysis/KickAlignment.h"

#include <algorithm>
#include <cmath>
#include <vector>

namespace ryvo::KickAttack {

namespace {

constexpr double kAttackLowHz = 200;    // the attack's band: above the kick's body and the bass line
constexpr double kAttackHighHz = 2000;  // and below the hats, which sit on beats of their own
constexpr double kBodyHz = 150;         // the kick's body, where the grid was placed
constexpr double kStepSeconds = 0.001;
constexpr double kFilterRate = 11025;   // the bands are filtered at about this rate, or above it
constexpr double kMinRiseDb = 6;        // a rise smaller than this is no kick, or no attack
constexpr double kSearchSeconds = 0.06; // how far from its beat a kick is looked for
constexpr double kClusterSeconds = 0.008;  // the kicks that agree lie within this of each other
constexpr double kMinClusterShare = 0.35;  // and are at least this share of the beats read
constexpr double kRivalShare = 0.6;        // another group this large against theirs: no one lead

// A Butterworth section's running state, in double.
struct Section {
    KickAlignment::Biquad f;
    double x1 = 0, x2 = 0, y1 = 0, y2 = 0;
    Section(double hz, double rate, bool highPass) : f(KickAlignment::Biquad::pass(rate, hz, M_SQRT1_2, highPass)) {}
    double operator()(double x) {
        const double y = f.b0 * x + f.b1 * x1 + f.b2 * x2 - f.a1 * y1 - f.a2 * y2;
        x2 = x1, x1 = x, y2 = y1, y1 = y;
        return y;
    }
};

// Level in dB of each step, the energy averaged over the `box` steps ending at it, over a floor
// 40 dB under the stretch's mean (silence has no onsets).
std::vector<double> levels(const std::vector<double>& energy, int box) {
    double mean = 0;
    for (double e : energy) mean += e;
    mean /= double(std::max<size_t>(1, energy.size()));
    const double floor = 1e-4 * mean + 1e-20;
    std::vector<double> out(energy.size());
    double sum = 0;
    for (size_t s = 0; s < energy.size(); ++s) {
        sum += energy[s];
        if (s >= size_t(box)) sum -= energy[s - size_t(box)];
        out[s] = 10 * std::log10(std::max(0.0, sum) / box + floor);
    }
    return out;
}

double quantile(std::vector<double> v, double q) {
    std::sort(v.begin(), v.end());
    const double at = q * double(v.size() - 1);
    const size_t i = size_t(at);
    return i + 1 < v.size() ? v[i] + (at - double(i)) * (v[i + 1] - v[i]) : v[i];
}

} // namespace

std::optional<Lead> attackLead(const float* left, const float* right, int64_t frames, double sampleRate, double firstBeat,
                               double beatSeconds, double from, double to) {
    if (!left || !right || frames <= 0 || !(sampleRate > 0) || !std::isfinite(firstBeat) || !(beatSeconds > 0) ||
        !std::isfinite(from) || !std::isfinite(to) || !(to > from))
        return std::nullopt;
    const int64_t per = std::max<int64_t>(1, std::llround(sampleRate * kStepSeconds));
    // A little before the stretch for the filters to settle and the first kick's rise to be seen.
    const int64_t begin = std::clamp<int64_t>(int64_t(std::floor((from - 0.25) * sampleRate)), 0, frames);
    const int64_t end = std::clamp<int64_t>(int64_t(std::ceil((to + kSearchSeconds * 2) * sampleRate)), begin, frames);
    const int64_t steps = (end - begin) / per;
    if (steps < 100) return std::nullopt;
    // Both bands lie below 2 kHz, so the filters run on the mono mix averaged over groups of
    // samples (a quarter of the rate at 44.1 kHz): a quarter of the work, and the averaging with
    // the attack band's own low-pass keeps the hats folded down from above far below the clicks.
    int decimation = std::max(1, int(sampleRate / kFilterRate));
    while (decimation > 1 && per % decimation) --decimation;
    const double rate = sampleRate / decimation;
    const int64_t groups = per / decimation;
    std::vector<double> attackEnergy(size_t(steps), 0.0), bodyEnergy(size_t(steps), 0.0);
    Section high1(kAttackLowHz, rate, true), high2(kAttackLowHz, rate, true);
    Section low1(kAttackHighHz, rate, false), low2(kAttackHighHz, rate, false);
    Section body1(kBodyHz, rate, false), body2(kBodyHz, rate, false);
    const double scale = 0.5 / decimation;
    for (int64_t s = 0; s < steps; ++s) {
        double ea = 0, eb = 0;
        for (int64_t g = 0, i = begin + s * per; g < groups; ++g) {
            double sum = 0;
            for (int k = 0; k < decimation; ++k, ++i) sum += double(left[i]) + double(right[i]);
            const double x = sum * scale;
            const double a = low2(low1(high2(high1(x))));
            const double b = body2(body1(x));
            ea += a * a;
            eb += b * b;
        }
        attackEnergy[size_t(s)] = ea / double(groups);
        bodyEnergy[size_t(s)] = eb / double(groups);
    }
    // The attack over 2 ms, sharp enough to time; the body over 10 ms, whose rise says a kick is there.
    const std::vector<double> attack = levels(attackEnergy, 2), body = levels(bodyEnergy, 10);
    auto at = [&](const std::vector<double>& v, int64_t s) { return v[size_t(std::clamp<int64_t>(s, 0, steps - 1))]; };
    // A step's level stands for the middle of the steps it averages.
    const double origin = double(begin) / sampleRate;
    auto stepTime = [&](double s, int box) { return origin + (s + 1 - 0.5 * box) * double(per) / sampleRate; };
    const int64_t search = std::llround(kSearchSeconds / kStepSeconds);

    std::vector<double> places;
    for (double k = std::ceil((from - firstBeat) / beatSeconds);; ++k) {
        const double beat = firstBeat + k * beatSeconds;
        if (beat >= to) break;
        if (beat < from) continue;
        const int64_t sb = std::llround((beat - origin) * sampleRate / double(per));
        if (sb - search - 30 < 0 || sb + search + 20 >= steps) continue;
        // The body's steepest rise near the beat: a kick is there if it climbs.
        int64_t riseAt = sb;
        double rise = -1e9;
        for (int64_t s = sb - search; s <= sb + search; ++s)
            if (const double r = at(body, s + 5) - at(body, s - 5); r > rise) rise = r, riseAt = s;
        if (rise < kMinRiseDb) continue;
        // Its attack: the attack band's top from a little before the body's rise to just after it
        // (a sweeping kick's click comes first), the lowest level in the 25 ms before that top,
        // and where the level first climbs half way from there.
        int64_t topAt = riseAt - 35;
        for (int64_t s = riseAt - 35; s <= riseAt + 15; ++s)
            if (at(attack, s) > at(attack, topAt)) topAt = s;
        int64_t lowAt = topAt;
        for (int64_t s = topAt - 25; s < topAt; ++s)
            if (at(attack, s) < at(attack, lowAt)) lowAt = s;
        const double lo = at(attack, lowAt), top = at(attack, topAt);
        if (top - lo < kMinRiseDb) continue;
        const double mid = lo + 0.5 * (top - lo);
        int64_t j = lowAt + 1;
        while (j < topAt && at(attack, j) < mid) ++j;
        const double y0 = at(attack, j - 1), y1 = at(attack, j);
        const double frac = y1 > y0 ? std::clamp((mid - y0) / (y1 - y0), 0.0, 1.0) : 1.0;
        const double place = stepTime(double(j - 1) + frac, 2) - beat;
        if (std::abs(place) < kSearchSeconds) places.push_back(place);
    }
    // The kicks agree where most of them fall within a few milliseconds: a track's other hits on
    // the beat (a clap's slap, a bass note's pluck) time some beats elsewhere, scattered.
    std::sort(places.begin(), places.end());
    auto cluster = [&](size_t i) {
        size_t j = i;
        while (j < places.size() && places[j] - places[i] <= kClusterSeconds) ++j;
        return j - i;
    };
    size_t best = 0, bestCount = 0;
    for (size_t i = 0; i < places.size(); ++i)
        if (const size_t c = cluster(i); c > bestCount) best = i, bestCount = c;
    if (int(bestCount) < kMinKicks || double(bestCount) < kMinClusterShare * double(places.size())) return std::nullopt;
    // Two groups about as large a few milliseconds apart: two kick sounds, or a flam; no one lead.
    const double centre = places[best] + kClusterSeconds / 2;
    for (size_t i = 0; i < places.size(); ++i)
        if (std::abs(places[i] + kClusterSeconds / 2 - centre) > kClusterSeconds && double(cluster(i)) > kRivalShare * double(bestCount))
            return std::nullopt;
    const std::vector<double> kept(places.begin() + std::ptrdiff_t(best), places.begin() + std::ptrdiff_t(best + bestCount));
    Lead lead;
    lead.kicks = int(kept.size());
    lead.seconds = quantile(kept, 0.5);
    lead.spread = quantile(kept, 0.75) - quantile(kept, 0.25);
    lead.read = int(places.size());
    return lead;
}

} // namespace ryvo::KickAttack
