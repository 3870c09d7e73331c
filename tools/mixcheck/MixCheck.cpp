// See MixCheck.h.
#include "tools/mixcheck/MixCheck.h"
#include "tools/mixcheck/SourceCheck.h"

#include <QJsonArray>
#include <algorithm>
#include <cmath>
#include <map>
#include <numeric>
#include <utility>

namespace ryvo::mixcheck {

namespace {

constexpr double kStepSeconds = 0.001;   // onset envelope resolution
// The kick's bands: its body, below the bass line's upper notes and above rumble, and its attack.
constexpr double kKickBodyLowHz = 40, kKickBodyHighHz = 110;
constexpr double kKickAttackLowHz = 200, kKickAttackHighHz = 2000;
constexpr double kKickMinRiseDb = 10, kKickFullRiseDb = 20;   // a kick's rise out of its dip
constexpr double kKickAttackShare = 0.5;   // an attack rise this share of the body's counts fully
constexpr double kKickMinAttackShare = 0.4;   // less attack than this share of that: not a kick
constexpr double kKickRefractorySeconds = 0.07;   // kicks closer than this are one kick
constexpr double kMinKicks = 3, kMinKicksPerBeat = 0.4;   // a deck has kicks in a window
constexpr double kKickShare = 0.3;        // a kick reaches this share of its window's kick level
constexpr double kPhaseWidth = 0.1;       // a deck's kicks within this share of a beat share its phase
constexpr double kAgreeSeconds = 0.02;    // paired kicks this close to one another agree
constexpr double kAgreeingShare = 0.6;    // a window's agreeing kicks make up this share of its kicks
// A window's kicks against its low band reach at least this share of the deck's own ratio.
constexpr double kMinKickPresence = 0.3;
constexpr double kOwnSeconds = 90;   // a deck's own kicks: its track's 90 s next to the blend
// The onset envelope's bands: above the low band, where snares, claps, hats and a kick's click lie.
constexpr std::pair<double, double> kOnsetBands[] = {{200, 1000}, {1000, 4000}, {4000, 1e9}};
constexpr double kOnsetFloor = 0.03;   // each onset band's level floor, against its mean energy
constexpr double kOnsetHighHz = 200;   // the onsets' band: both decks heard above this
// The onset envelope's peak for a sudden hit lies this long before the hit (the rise is taken
// across a 5 ms level on a log scale, which jumps as soon as the hit enters it): a deck read
// against its own grid adds it back, where two decks' envelopes met it on both sides.
constexpr double kOnsetPeakLeadSeconds = 0.0027;
// A deck's kicks on one phase of its beat make up this share of its strong kicks in a window
// (not a pulse of three to two beats), and its low band reaches this share of its level above
// it (hats over a near-silent low band climb out of it too, and the kick check takes them).
constexpr double kOnBeatKickShare = 0.6, kKickLowShare = 0.1;

std::vector<double> doubles(const QJsonValue& v) {
    std::vector<double> out;
    for (const QJsonValue& x : v.toArray()) out.push_back(x.toDouble());
    return out;
}

TrackGrid gridOf(const QJsonObject& o) {
    TrackGrid g;
    g.title = o["title"].toString();
    g.bpm = o["bpm"].toDouble();
    g.beatsPerBar = std::max(1, o["beatsPerBar"].toInt(4));
    g.beatGrid = doubles(o["beatGrid"]);
    g.barPositions = doubles(o["barPositions"]);
    return g;
}

// Second-order low- or high-pass (bilinear transform, Q = 1/√2).
struct Biquad {
    double b0 = 1, b1 = 0, b2 = 0, a1 = 0, a2 = 0, z1 = 0, z2 = 0;
    Biquad(double hz, double rate, bool high = false) {
        const double w = 2 * M_PI * std::clamp(hz, 10.0, rate * 0.45) / rate;
        const double alpha = std::sin(w) / (2 * M_SQRT1_2);
        const double c = std::cos(w), a0 = 1 + alpha;
        b0 = (high ? (1 + c) : (1 - c)) / 2 / a0;
        b1 = (high ? -(1 + c) : (1 - c)) / a0;
        b2 = b0;
        a1 = -2 * c / a0;
        a2 = (1 - alpha) / a0;
    }
    double operator()(double x) {
        const double y = b0 * x + z1;
        z1 = b1 * x - a1 * y + z2;
        z2 = b2 * x - a2 * y;
        return y;
    }
};

// Where deck `deck` (0 or 1) stood at mix second t: the trace row before t moved on at the pace
// of the next row when the two join up (no seek in between), else at normal speed.
std::optional<double> positionAt(const std::vector<TraceRow>& trace, int deck, double t) {
    if (trace.empty()) return std::nullopt;
    auto it = std::upper_bound(trace.begin(), trace.end(), t, [](double x, const TraceRow& r) { return x < r.mixSeconds; });
    if (it == trace.begin()) return std::nullopt;
    const TraceRow& r0 = *(it - 1);
    double pace = 1.0;
    if (it != trace.end()) {
        const double dt = it->mixSeconds - r0.mixSeconds;
        const double dp = it->position[deck] - r0.position[deck];
        if (dt > 0 && dp >= 0 && dp <= 4 * dt) pace = dp / dt;
    }
    return r0.position[deck] + (t - r0.mixSeconds) * pace;
}

// The deck's pace (track seconds per mix second) over [a, b], median of the trace's steps.
double paceOver(const std::vector<TraceRow>& trace, int deck, double a, double b) {
    std::vector<double> paces;
    for (size_t i = 1; i < trace.size(); ++i) {
        if (trace[i].mixSeconds < a || trace[i - 1].mixSeconds > b) continue;
        const double dt = trace[i].mixSeconds - trace[i - 1].mixSeconds;
        const double dp = trace[i].position[deck] - trace[i - 1].position[deck];
        if (dt > 0 && dp > 0 && dp <= 4 * dt) paces.push_back(dp / dt);
    }
    return paces.empty() ? 1.0 : median(paces);
}

// Whether deck `deck` moves on at a playing pace from trace row i to row i + 1.
bool movesOn(const std::vector<TraceRow>& trace, int deck, size_t i) {
    const double dt = trace[i + 1].mixSeconds - trace[i].mixSeconds;
    const double dp = trace[i + 1].position[deck] - trace[i].position[deck];
    return dt > 0 && dp > 0.25 * dt && dp <= 4 * dt;
}

// When the blend began: the trigger raises the transition, but the incoming deck may wait (for a
// phrase line of the outgoing track, for its tempo ramp) before it starts to play. The first
// trace row from the trigger on after which the incoming deck's position moves on at a playing
// pace for three rows running; the trigger itself when the deck already plays there.
double blendStartOf(const std::vector<TraceRow>& trace, int inDeck, double trigger, double end) {
    auto moves = [&](size_t i) { return movesOn(trace, inDeck, i); };
    for (size_t i = 0; i + 3 < trace.size(); ++i) {
        if (trace[i + 1].mixSeconds <= trigger) continue;
        if (trace[i].mixSeconds > end) break;
        if (moves(i) && moves(i + 1) && moves(i + 2)) return std::max(trigger, trace[i].mixSeconds);
    }
    return trigger;
}

// Median and 90th percentile of the offsets' sizes, and their drift per 10 s (a straight line
// through them over time, from three on: for the grids, whose offsets hold no outliers).
void summarise(const std::vector<double>& times, const std::vector<double>& offsets, std::optional<double>& medianMs,
               std::optional<double>& p90Ms, std::optional<double>& driftMsPer10s) {
    if (!offsets.empty()) {
        medianMs = median(offsets);
        std::vector<double> sizes;
        for (double o : offsets) sizes.push_back(std::abs(o));
        p90Ms = percentile(sizes, 0.9);
    }
    if (offsets.size() >= 3) {
        const double mt = std::accumulate(times.begin(), times.end(), 0.0) / double(times.size());
        const double mo = std::accumulate(offsets.begin(), offsets.end(), 0.0) / double(offsets.size());
        double sxy = 0, sxx = 0;
        for (size_t i = 0; i < times.size(); ++i) {
            sxy += (times[i] - mt) * (offsets[i] - mo);
            sxx += (times[i] - mt) * (times[i] - mt);
        }
        if (sxx > 0) driftMsPer10s = 10.0 * sxy / sxx;
    }
}

// Beat of the bar (fractional, 0 = the downbeat) of a fractional beat index.
double barPhase(const TrackGrid& g, double beat) {
    const double first = g.barPositions.empty() ? 0.0 : std::round(beatIndex(g.beatGrid, g.barPositions.front()));
    const double n = g.beatsPerBar;
    const double p = std::fmod(beat - first, n);
    return p < 0 ? p + n : p;
}

// Level of a window of a mono signal, RMS.
double rms(const std::vector<float>& x, int64_t from, int64_t to) {
    from = std::clamp<int64_t>(from, 0, int64_t(x.size()));
    to = std::clamp<int64_t>(to, from, int64_t(x.size()));
    if (to <= from) return 0;
    double s = 0;
    for (int64_t i = from; i < to; ++i) s += double(x[size_t(i)]) * x[size_t(i)];
    return std::sqrt(s / double(to - from));
}

// The deck's own level around the transition: the 90th percentile of its 100 ms levels while it
// plays at all.
double ownLevel(const std::vector<float>& x, double rate, double from, double to) {
    std::vector<double> levels;
    const int64_t step = int64_t(0.1 * rate);
    for (int64_t i = int64_t(from * rate); i + step <= int64_t(to * rate); i += step) {
        const double l = rms(x, i, i + step);
        if (l > 1e-5) levels.push_back(l);
    }
    return levels.empty() ? 0.0 : percentile(levels, 0.9);
}

// A deck's kick level over [from, to): the strength its strongest kicks reach, counting one kick
// for each beat of `beat` seconds times `share` (0 when there are fewer kicks than that).
double kickLevel(const std::vector<Kick>& kicks, double from, double to, double beat, double share) {
    std::vector<double> strengths;
    auto it = std::lower_bound(kicks.begin(), kicks.end(), from, [](const Kick& k, double x) { return k.time < x; });
    for (; it != kicks.end() && it->time < to; ++it) strengths.push_back(it->strength);
    const size_t rank = size_t(std::max(1.0, std::floor(share * (to - from) / beat)));
    if (strengths.size() < rank) return 0;
    std::nth_element(strengths.begin(), strengths.begin() + long(rank - 1), strengths.end(), std::greater<>());
    return strengths[rank - 1];
}

// The times of a deck's kicks in [from, to): the peaks within kKickShare of the window's kick
// level that fall on the phase of the deck's beat (`beat` seconds) carrying most of that strength.
// A bass line between the kicks has attacks of its own, weaker, and on other phases of the beat;
// a deck with no kicks there (bass cut, breakdown: its kick level under `minLevel`, or kicks on
// fewer than two beats in five) gives none.
std::vector<double> kickTimes(const std::vector<Kick>& kicks, double from, double to, double beat, double minLevel) {
    const double level = kickLevel(kicks, from, to, beat, 0.5);
    if (!(level > 0) || level < minLevel) return {};
    std::vector<Kick> strong;
    auto it = std::lower_bound(kicks.begin(), kicks.end(), from, [](const Kick& k, double x) { return k.time < x; });
    for (; it != kicks.end() && it->time < to; ++it)
        if (it->strength >= kKickShare * level) strong.push_back(*it);
    if (double(strong.size()) < kMinKicks) return {};
    auto phase = [beat](double t) { return t / beat - std::floor(t / beat); };
    auto apart = [](double p, double q) {
        const double d = std::abs(p - q);
        return std::min(d, 1.0 - d);
    };
    double bestPhase = 0, bestScore = -1;
    for (const Kick& c : strong) {
        double score = 0;
        for (const Kick& k : strong) score += k.strength * std::max(0.0, 1.0 - apart(phase(k.time), phase(c.time)) / kPhaseWidth);
        if (score > bestScore) {
            bestScore = score;
            bestPhase = phase(c.time);
        }
    }
    std::vector<double> times;
    for (const Kick& k : strong)
        if (apart(phase(k.time), bestPhase) <= kPhaseWidth) times.push_back(k.time);
    if (double(times.size()) < std::max(kMinKicks, kMinKicksPerBeat * (to - from) / beat)) return {};
    return times;
}

// The kicks a deck's low band holds in [from, to) (`lowRms`, its level above that `highRms`): the
// kicks kickTimes keeps, only where they are kicks at all. The kick check takes any sharp climb of
// the body band with an attack above it, and a near-silent low band climbs out of its own silence
// with every hat that leaks into it; a pulse of three hits to two beats puts a third of them on
// each phase of the beat, and the phase kickTimes keeps then holds as many hits as a kick on every
// other beat would. So the kicks kept make up most of the window's strong kicks (one phase of the
// beat, as kicks are), and the low band reaches a share of the deck's level above it (a kick
// carries much of its energy there; a hat's leak does not). `strongKicks` receives how many strong
// kicks the window holds.
std::vector<double> heldKicks(const std::vector<Kick>& kicks, double from, double to, double beat, double minLevel,
                              double lowRms, double highRms, int64_t* strongKicks = nullptr) {
    if (lowRms < kKickLowShare * highRms) return {};
    std::vector<double> times = kickTimes(kicks, from, to, beat, minLevel);
    if (times.empty()) return {};
    const double strong = kKickShare * kickLevel(kicks, from, to, beat, 0.5);
    const auto inWindow = std::count_if(kicks.begin(), kicks.end(), [&](const Kick& k) { return k.time >= from && k.time < to && k.strength >= strong; });
    if (strongKicks) *strongKicks = inWindow;
    if (double(times.size()) < kOnBeatKickShare * double(inWindow)) return {};
    return times;
}

// Kicks that agree with one another: of kick readings (`values`, any order), the most that lie
// within kAgreeSeconds (`scale` per second) of each other, where they number kMinKicks and make up
// kAgreeingShare of all; their indices, ascending by value (none where no such group holds).
// A kick whose attack is buried under the deck's other sounds (a quiet intro under pads) is
// timed on whatever rises after its thump, some 30 ms late: the median of every kick then falls
// between the true kicks and the late ones, where no kick lies, and every kick lies within
// kAgreeSeconds of it. Two groups about as large say nothing of which of them are the kicks.
std::vector<size_t> agreeingKicks(const std::vector<double>& values, double scale) {
    std::vector<size_t> order(values.size());
    std::iota(order.begin(), order.end(), size_t(0));
    std::sort(order.begin(), order.end(), [&](size_t i, size_t j) { return values[i] < values[j]; });
    size_t from = 0, to = 0;
    for (size_t lo = 0, hi = 0; lo < order.size(); ++lo) {
        while (hi < order.size() && values[order[hi]] - values[order[lo]] <= kAgreeSeconds * scale) ++hi;
        if (hi - lo > to - from) {
            from = lo;
            to = hi;
        }
    }
    const double agree = double(to - from);
    if (agree < kMinKicks || agree < kAgreeingShare * double(values.size())) return {};
    return {order.begin() + long(from), order.begin() + long(to)};
}

// The incoming kicks' offset behind the outgoing kicks: each incoming kick paired with the nearest
// outgoing kick within half a beat, the median of the pairs' differences that agree (see
// agreeingKicks), and their share of the kicks.
// `agreeing` receives each agreeing pair: the incoming kick's time and its offset (seconds).
std::optional<Lag> pairKicks(const std::vector<double>& out, const std::vector<double>& in, double beat,
                             std::vector<std::pair<double, double>>* agreeing = nullptr) {
    if (out.empty() || in.empty()) return std::nullopt;
    std::vector<double> d, at;
    for (double t : in) {
        auto it = std::lower_bound(out.begin(), out.end(), t);
        double best = 1e9;
        if (it != out.end()) best = *it - t;
        if (it != out.begin() && std::abs(*(it - 1) - t) < std::abs(best)) best = *(it - 1) - t;
        if (std::abs(best) <= 0.5 * beat) {
            d.push_back(-best);
            at.push_back(t);
        }
    }
    const std::vector<size_t> agree = agreeingKicks(d, 1.0);
    if (agree.empty()) return std::nullopt;
    std::vector<double> kept;
    for (size_t i : agree) {
        kept.push_back(d[i]);
        if (agreeing) agreeing->emplace_back(at[i], d[i]);
    }
    Lag lag;
    lag.steps = median(std::move(kept)) / kStepSeconds;
    lag.correlation = std::min(1.0, double(agree.size()) / double(std::min(out.size(), in.size())));
    return lag;
}

// Whether deck `deck` plays at mix second `at`: the trace rows either side of it move on at a
// playing pace. A deck cued and waiting for its blend, or stopped at its track's end, stands: its
// position then says nothing of where its beat is against the other deck's.
bool playsAt(const std::vector<TraceRow>& trace, int deck, double at) {
    auto it = std::upper_bound(trace.begin(), trace.end(), at, [](double x, const TraceRow& r) { return x < r.mixSeconds; });
    return it != trace.begin() && it != trace.end() && movesOn(trace, deck, size_t(it - trace.begin()) - 1);
}

// The mix seconds around `at` over which deck `deck` played on without a jump: the trace rows on
// either side while its position stands or moves on at a playing pace. A re-cue, a seek or the
// deck's previous track (a jump back or far ahead) ends the run: its grid is not this track's there.
std::pair<double, double> playedRun(const std::vector<TraceRow>& trace, int deck, double at) {
    if (trace.empty()) return {at, at};
    auto joined = [&](size_t i) {   // rows i and i + 1 belong to one run
        const double dt = trace[i + 1].mixSeconds - trace[i].mixSeconds;
        const double dp = trace[i + 1].position[deck] - trace[i].position[deck];
        return dt >= 0 && dp >= -1e-4 && dp <= 4 * dt + 0.01;
    };
    size_t i = size_t(std::upper_bound(trace.begin(), trace.end(), at, [](double x, const TraceRow& r) { return x < r.mixSeconds; }) -
                      trace.begin());
    i = i == 0 ? 0 : i - 1;
    size_t lo = i, hi = i;
    while (lo > 0 && joined(lo - 1)) --lo;
    while (hi + 1 < trace.size() && joined(hi)) ++hi;
    return {trace[lo].mixSeconds, trace[hi].mixSeconds};
}

// Where a deck's hits lie against its own grid over the steps of one window: its onset envelopes
// (steps [from, from + beatAt.size())) folded onto the grid's beat as played (`beatAt`: the
// fractional beat index of each step), each band scaled to its own spread so that every band
// has one vote (a kick's click against a louder hat), and the fold's peak within the options'
// range of `centre` (beats). Lag in beats (positive: the hits late); correlation: the peak in
// deviations of the fold.
std::optional<Lag> ownGridLag(const Onsets& env, int64_t from, const std::vector<double>& beatAt, int bins, double centre,
                              const Options& options) {
    if (env.empty() || beatAt.size() < 2 || bins < 16 || beatAt.back() - beatAt.front() < 2) return std::nullopt;
    std::vector<double> fold(size_t(bins), 0.0);
    bool any = false;
    for (const std::vector<double>& band : env) {
        std::vector<double> profile(size_t(bins), 0.0);
        std::vector<int> count(size_t(bins), 0);
        for (size_t i = 0; i < beatAt.size(); ++i) {
            const int64_t s = from + int64_t(i);
            if (s < 0 || s >= int64_t(band.size())) continue;
            const double phase = beatAt[i] - std::floor(beatAt[i]);
            const size_t bin = size_t(std::min(bins - 1, int(phase * bins)));
            profile[bin] += band[size_t(s)];
            ++count[bin];
        }
        double mean = 0;
        for (int b = 0; b < bins; ++b) mean += profile[size_t(b)] /= std::max(1, count[size_t(b)]);
        mean /= bins;
        double var = 0;
        for (double& v : profile) {
            v -= mean;
            var += v * v;
        }
        const double sd = std::sqrt(var / bins);
        if (!(sd > 1e-9)) continue;
        for (int b = 0; b < bins; ++b) fold[size_t(b)] += profile[size_t(b)] / sd;
        any = true;
    }
    if (!any) return std::nullopt;
    double var = 0;
    for (double v : fold) var += v * v;   // each band's share has mean 0, so has the sum
    const double sd = std::sqrt(var / bins);
    if (!(sd > 0)) return std::nullopt;
    auto at = [&](int64_t lag) { return fold[size_t(((lag % bins) + bins) % bins)]; };
    const int64_t c = std::llround(centre * bins), half = int64_t(std::floor(options.ownGridRangeBeats * bins));
    int64_t best = c;
    for (int64_t lag = c - half; lag <= c + half; ++lag)
        if (at(lag) > at(best)) best = lag;
    const double peak = at(best);
    // On the range's edge the hits lie further out; a weak peak is the fold's noise.
    if (std::abs(best - c) >= half - 1 || peak < options.minOwnGridPeak * sd) return std::nullopt;
    // Another hit in the range about as strong: nothing says which of them is the beat.
    const int64_t apart = std::max<int64_t>(10, bins / 16);
    for (int64_t lag = c - half + 1; lag < c + half; ++lag)
        if (std::abs(lag - best) >= apart && at(lag) >= at(lag - 1) && at(lag) >= at(lag + 1) && at(lag) >= options.ownGridRivalShare * peak)
            return std::nullopt;
    const double y0 = at(best - 1), y2 = at(best + 1);
    const double curve = y0 - 2 * peak + y2;
    const double frac = curve < 0 ? std::clamp(0.5 * (y0 - y2) / curve, -0.5, 0.5) : 0.0;
    return Lag{(double(best) + frac) / bins, peak / sd};
}

// A robust line through readings: the slope of their drift and the median of what it leaves;
// flat at their median where there is no drift.
struct Line {
    double slope = 0, intercept = 0;
    double at(double t) const { return intercept + slope * t; }
};
Line lineThrough(const std::vector<double>& times, const std::vector<double>& values, const Drift& drift) {
    Line l;
    l.slope = drift.msPer10s.value_or(0.0) / 10.0;
    std::vector<double> rest;
    for (size_t i = 0; i < times.size(); ++i) rest.push_back(values[i] - l.slope * times[i]);
    l.intercept = median(std::move(rest));
    return l;
}

QString opt(const std::optional<double>& v, int decimals = 1) {
    return v ? QString::number(*v, 'f', decimals) : QStringLiteral("-");
}

} // namespace

double median(std::vector<double> v) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    const size_t n = v.size();
    return n % 2 ? v[n / 2] : 0.5 * (v[n / 2 - 1] + v[n / 2]);
}

double percentile(std::vector<double> v, double p) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    const double x = p * double(v.size() - 1);
    const size_t i = size_t(std::floor(x));
    const size_t j = std::min(i + 1, v.size() - 1);
    return v[i] + (v[j] - v[i]) * (x - double(i));
}

std::optional<double> tracePositionAt(const std::vector<TraceRow>& trace, int deck, double at) { return positionAt(trace, deck, at); }
bool tracePlaysAt(const std::vector<TraceRow>& trace, int deck, double at) { return playsAt(trace, deck, at); }

std::vector<Transition> parseTransitions(const QJsonObject& root) {
    std::vector<Transition> out;
    for (const QJsonValue& v : root["transitions"].toArray()) {
        const QJsonObject o = v.toObject();
        Transition t;
        t.from = o["from"].toString();
        t.to = o["to"].toString();
        t.strategy = o["strategy"].toString();
        t.reason = o["reason"].toString();
        t.start = o["start"].toDouble();
        t.end = o["end"].toDouble();
        t.fromDeck = o["fromDeck"].toInt(1) == 2 ? 2 : 1;
        t.fromTrack = gridOf(o["fromTrack"].toObject());
        t.toTrack = gridOf(o["toTrack"].toObject());
        for (const QJsonValue& row : o["trace"].toArray()) {
            const QJsonArray a = row.toArray();
            if (a.size() < 3) continue;
            t.trace.push_back({a[0].toDouble(), {a[1].toDouble(), a[2].toDouble()}});
        }
        out.push_back(std::move(t));
    }
    return out;
}

// The mean of x over [s - before, s + after) at every step s, cut short at either end.
std::vector<double> boxMeans(const std::vector<double>& x, int64_t before, int64_t after) {
    const int64_t n = int64_t(x.size());
    std::vector<double> prefix(x.size() + 1, 0.0), out(x.size(), 0.0);
    for (int64_t s = 0; s < n; ++s) prefix[size_t(s) + 1] = prefix[size_t(s)] + x[size_t(s)];
    for (int64_t s = 0; s < n; ++s) {
        const int64_t from = std::max<int64_t>(0, s - before), to = std::min(n, s + after);
        out[size_t(s)] = (prefix[size_t(to)] - prefix[size_t(from)]) / double(std::max<int64_t>(1, to - from));
    }
    return out;
}

std::vector<float> monoOf(const std::vector<float>& interleaved, int channels) {
    if (channels <= 1) return interleaved;
    std::vector<float> mono(interleaved.size() / size_t(channels));
    for (size_t i = 0; i < mono.size(); ++i) {
        double s = 0;
        for (int c = 0; c < channels; ++c) s += interleaved[i * size_t(channels) + size_t(c)];
        mono[i] = float(s / channels);
    }
    return mono;
}

std::vector<float> lowBand(const std::vector<float>& mono, double sampleRate, double lowHz) {
    std::vector<float> low(mono.size());
    Biquad f1(lowHz, sampleRate), f2(lowHz, sampleRate);
    for (size_t i = 0; i < mono.size(); ++i) low[i] = float(f2(f1(mono[i])));
    return low;
}

std::vector<Kick> kicksOf(const std::vector<float>& mono, double sampleRate) {
    const int64_t per = std::max<int64_t>(1, int64_t(std::llround(sampleRate * kStepSeconds)));
    const int64_t steps = int64_t(mono.size()) / per;
    // The kick's body (its low thump) and its attack (the beater's click and the top of its pitch
    // sweep), each band fourth-order; their energies at 1 ms steps.
    Biquad bodyHigh1(kKickBodyLowHz, sampleRate, true), bodyHigh2(kKickBodyLowHz, sampleRate, true);
    Biquad bodyLow1(kKickBodyHighHz, sampleRate), bodyLow2(kKickBodyHighHz, sampleRate);
    Biquad attackHigh1(kKickAttackLowHz, sampleRate, true), attackHigh2(kKickAttackLowHz, sampleRate, true);
    Biquad attackLow1(kKickAttackHighHz, sampleRate), attackLow2(kKickAttackHighHz, sampleRate);
    std::vector<double> bodyEnergy(size_t(steps), 0.0), attackEnergy(size_t(steps), 0.0);
    for (int64_t s = 0; s < steps; ++s) {
        double eb = 0, ea = 0;
        for (int64_t i = 0; i < per; ++i) {
            const double x = mono[size_t(s * per + i)];
            const double yb = bodyLow2(bodyLow1(bodyHigh2(bodyHigh1(x))));
            const double ya = attackLow2(attackLow1(attackHigh2(attackHigh1(x))));
            eb += yb * yb;
            ea += ya * ya;
        }
        bodyEnergy[size_t(s)] = eb / double(per);
        attackEnergy[size_t(s)] = ea / double(per);
    }
    // Levels over windows centred on each step: 20 ms for the body (a whole period of its ripple
    // down to 50 Hz), 4 ms for the attack.
    auto level = [](const std::vector<double>& energy, int64_t half) {
        std::vector<double> out = boxMeans(energy, half, half);
        for (double& v : out) v = std::sqrt(v);
        return out;
    };
    const std::vector<double> body = level(bodyEnergy, 10), attack = level(attackEnergy, 2);
    auto at = [steps](const std::vector<double>& v, int64_t s) { return v[size_t(std::clamp<int64_t>(s, 0, steps - 1))]; };
    // The body's rise from its lowest point over the 40 ms before a step to its level 10 ms after:
    // a kick climbs out of the dip the track leaves for it, many decibels in a few milliseconds;
    // a held bass note's ripple climbs a few decibels from a level that never falls away.
    std::vector<double> strength(size_t(steps), 0.0);
    for (int64_t s = 0; s < steps; ++s) {
        double lo = body[size_t(s)];
        for (int64_t j = std::max<int64_t>(0, s - 40); j < s; ++j) lo = std::min(lo, body[size_t(j)]);
        const double hi = at(body, s + 10);
        if (!(hi > lo)) continue;
        const double db = 20 * std::log10(hi / std::max(lo, hi * 1e-3));
        const double sharp = std::clamp((db - kKickMinRiseDb) / (kKickFullRiseDb - kKickMinRiseDb), 0.0, 1.0);
        // The attack: the largest rise of the attack band's level within 10 ms either way, against
        // the body's whole rise (to its top within 25 ms; a kick's click and falling pitch bring it to about the body's rise; a
        // bass note's overtones to a tenth of it or less).
        double rise = 0;
        for (int64_t j = s - 10; j <= s + 10; ++j) rise = std::max(rise, at(attack, j + 2) - at(attack, j - 2));
        double top = hi;
        for (int64_t j = s; j <= s + 25; ++j) top = std::max(top, at(body, j));
        const double attackShare = std::min(1.0, rise / (kKickAttackShare * (top - lo)));
        if (attackShare < kKickMinAttackShare) continue;
        strength[size_t(s)] = (hi - lo) * sharp * attackShare * attackShare;
    }
    const int64_t apart = int64_t(kKickRefractorySeconds / kStepSeconds);
    std::vector<Kick> out;
    for (int64_t s = 1; s + 1 < steps; ++s) {
        const double v = strength[size_t(s)];
        if (!(v > 0)) continue;
        bool peak = true;
        for (int64_t j = std::max<int64_t>(0, s - apart); peak && j <= std::min(steps - 1, s + apart); ++j)
            peak = j == s || (j < s ? strength[size_t(j)] < v : strength[size_t(j)] <= v);
        if (!peak) continue;
        // The kick's time is its attack's onset, not its thump's rise. The thump finds the kick
        // but cannot time it: a cut of the deck's bass band advances what passes near its centre
        // (24 dB at 80 Hz: about 10 ms) and dims the thump's tail, so the thump's rise reads
        // 5-10 ms early, and a bass swap cuts each deck in turn while both are heard. The attack
        // lies above the bass band, where the cut neither moves it nor takes much of it away.
        // Undoing the cut instead would need every gain the deck's band took along the mix, and
        // would still leave a low filter sweep's shift; the attack needs neither.
        // The onset: the attack band's top within 30 ms before and 15 ms after the thump's rise
        // (the cut moves the rise, not the attack), the lowest level in the 25 ms before that top,
        // the first step from there on to reach 70 % of the way up (the attack's ripple, a
        // kick's pitch sweeping through the band, may top it later), and back from that step
        // to where the level crossed 30 % of the way: a low crossing, as a cut that dims the
        // attack's tail (the sweep's lowest partials) lowers the top but not the first rise.
        int64_t topAt = s - 30;
        for (int64_t k = s - 30; k <= s + 15; ++k)
            if (at(attack, k) > at(attack, topAt)) topAt = k;
        int64_t loAt = topAt;
        for (int64_t k = topAt - 25; k < topAt; ++k)
            if (at(attack, k) < at(attack, loAt)) loAt = k;
        const double lo = at(attack, loAt), top = at(attack, topAt);
        int64_t arrival = loAt;
        while (arrival < topAt && at(attack, arrival) < lo + 0.7 * (top - lo)) ++arrival;
        const double mid = lo + 0.3 * (top - lo);
        int64_t j = arrival;
        while (j > loAt + 1 && at(attack, j - 1) >= mid) --j;
        const double y0 = at(attack, j - 1), y1 = at(attack, j);
        const double frac = y1 > y0 ? std::clamp((mid - y0) / (y1 - y0), 0.0, 1.0) : 1.0;
        // The attack's level at a step is centred on the step's start.
        out.push_back({(double(j - 1) + frac) * double(per) / sampleRate, v});
    }
    return out;
}

double beatIndex(const std::vector<double>& grid, double seconds) {
    if (grid.size() < 2) return 0;
    const double beat = (grid.back() - grid.front()) / double(grid.size() - 1);
    if (!(beat > 0)) return 0;
    if (seconds <= grid.front()) return (seconds - grid.front()) / beat;
    if (seconds >= grid.back()) return double(grid.size() - 1) + (seconds - grid.back()) / beat;
    const size_t i = size_t(std::upper_bound(grid.begin(), grid.end(), seconds) - grid.begin()) - 1;
    const double span = grid[i + 1] - grid[i];
    return double(i) + (span > 0 ? (seconds - grid[i]) / span : 0.0);
}

Onsets onsetEnvelope(const std::vector<float>& mono, double sampleRate) {
    const int64_t per = std::max<int64_t>(1, int64_t(std::llround(sampleRate * kStepSeconds)));
    const int64_t steps = int64_t(mono.size()) / per;
    Onsets bands;
    for (const auto& [lowHz, highHz] : kOnsetBands) {
        std::vector<double>& onset = bands.emplace_back(size_t(steps), 0.0);
        if (steps < 8) continue;
        // The band, fourth-order at each edge (none above where it reaches the top), its energy at
        // 1 ms steps.
        const bool top = highHz >= 0.45 * sampleRate;
        Biquad h1(lowHz, sampleRate, true), h2(lowHz, sampleRate, true), l1(highHz, sampleRate), l2(highHz, sampleRate);
        std::vector<double> energy(size_t(steps), 0.0);
        double total = 0;
        for (int64_t s = 0; s < steps; ++s) {
            double e = 0;
            for (int64_t i = 0; i < per; ++i) {
                double y = h2(h1(mono[size_t(s * per + i)]));
                if (!top) y = l2(l1(y));
                e += y * y;
            }
            energy[size_t(s)] = e / double(per);
            total += energy[size_t(s)];
        }
        // The level over 5 ms on a log scale above a floor 15 dB under the band's mean: a hit's
        // rise counts by its share of the band, so that the little a hat leaves in a low band, or
        // noise in a near-silent one, makes no onsets there.
        const double floor = kOnsetFloor * total / double(steps) + 1e-20;
        std::vector<double> db = boxMeans(energy, 2, 3);
        for (double& v : db) v = 10 * std::log10(v + floor);
        // The rise over 4 ms, centred on the step.
        for (int64_t s = 2; s + 2 < steps; ++s) onset[size_t(s)] = std::max(0.0, db[size_t(s + 2)] - db[size_t(s - 2)]);
        // Smoothed (two 7 ms boxes): a hit's onsets on two decks meet though each hit's shape
        // differs by a millisecond or two.
        for (int pass = 0; pass < 2; ++pass) onset = boxMeans(onset, 3, 4);
    }
    return bands;
}

std::optional<Lag> onsetLag(const Onsets& out, const Onsets& in, int64_t from, int64_t to, double beatSteps,
                            const Options& options) {
    const int64_t maxLag = int64_t(std::floor(options.onsetLagBeats * beatSteps));
    const int64_t alias = int64_t(std::llround(beatSteps / 2));
    if (out.empty() || out.size() != in.size()) return std::nullopt;
    from = std::max<int64_t>(from, 0);
    to = std::min<int64_t>({to, int64_t(out[0].size()), int64_t(in[0].size())});
    if (maxLag < 2 || to - from < int64_t(2 * beatSteps)) return std::nullopt;
    // Band by band (a kick's click meets a kick's click, a hat a hat), each envelope folded onto
    // the outgoing beat over the window (the mean of each step of the beat over the window's
    // beats: what repeats with the beat adds up, what does not averages out; decks whose tempi do
    // not meet smear and read nothing), less its mean; one circular correlation over all bands.
    const int64_t period = std::max<int64_t>(4, int64_t(std::llround(beatSteps)));
    auto fold = [&](const std::vector<double>& x) {
        std::vector<double> profile(size_t(period), 0.0);
        std::vector<int> count(size_t(period), 0);
        for (int64_t s = from; s < to; ++s) {
            const int64_t bin = std::min(period - 1, int64_t(std::fmod(double(s - from), beatSteps)));
            profile[size_t(bin)] += x[size_t(s)];
            ++count[size_t(bin)];
        }
        double mean = 0;
        for (int64_t i = 0; i < period; ++i) mean += profile[size_t(i)] /= std::max(1, count[size_t(i)]);
        mean /= double(period);
        for (double& v : profile) v -= mean;
        return profile;
    };
    std::vector<std::vector<double>> po, pi;
    double eo = 0, ei = 0;
    for (size_t k = 0; k < out.size(); ++k) {
        po.push_back(fold(out[k]));
        pi.push_back(fold(in[k]));
        for (int64_t i = 0; i < period; ++i) {
            eo += po[k][size_t(i)] * po[k][size_t(i)];
            ei += pi[k][size_t(i)] * pi[k][size_t(i)];
        }
    }
    auto correlation = [&](int64_t lag) {
        if (!(eo > 0) || !(ei > 0)) return 0.0;
        double xy = 0;
        for (size_t k = 0; k < po.size(); ++k)
            for (int64_t i = 0; i < period; ++i) xy += po[k][size_t(i)] * pi[k][size_t(((i + lag) % period + period) % period)];
        return xy / std::sqrt(eo * ei);
    };
    std::vector<double> c(size_t(2 * maxLag + 1));
    for (int64_t lag = -maxLag; lag <= maxLag; ++lag) c[size_t(lag + maxLag)] = correlation(lag);
    const int64_t best = int64_t(std::max_element(c.begin(), c.end()) - c.begin()) - maxLag;
    const double peak = c[size_t(best + maxLag)];
    // On the edge: the envelopes may meet further out, about half a beat off, where whether the
    // incoming deck is early or late cannot be told.
    if (peak < options.minOnsetCorrelation || std::abs(best) >= maxLag - 1) return std::nullopt;
    // Another lag that meets about as well (a rhythm repeating within the range, two patterns
    // that fit either way), or the lag half a beat away (evenly spaced hits): no reading.
    double rival = std::max(correlation(best - alias), correlation(best + alias));
    const int64_t apart = std::max<int64_t>(10, int64_t(beatSteps / 16));
    for (int64_t lag = -maxLag + 1; lag < maxLag; ++lag) {
        const double v = c[size_t(lag + maxLag)];
        if (std::abs(lag - best) >= apart && v >= c[size_t(lag + maxLag - 1)] && v >= c[size_t(lag + maxLag + 1)]) rival = std::max(rival, v);
    }
    if (peak - rival < options.onsetAliasMargin) return std::nullopt;
    // Between the steps: the parabola through the peak and its neighbours.
    const double y0 = c[size_t(best + maxLag - 1)], y2 = c[size_t(best + maxLag + 1)];
    const double curve = y0 - 2 * peak + y2;
    const double frac = curve < 0 ? std::clamp(0.5 * (y0 - y2) / curve, -0.5, 0.5) : 0.0;
    return Lag{double(best) + frac, peak};
}

// Why readings at `times` are too few or too close together for a drift ("" when they are
// enough), each counted as `what`.
QString tooFewForDrift(const std::vector<double>& times, const Options& options, const QString& what) {
    const auto [lo, hi] = std::minmax_element(times.begin(), times.end());
    const double span = times.empty() ? 0.0 : *hi - *lo;
    if (int(times.size()) >= options.minDriftReadings && span >= options.minDriftSeconds) return {};
    return QStringLiteral("%1 %2 over %3 s (a drift needs %4 over %5 s)")
        .arg(times.size())
        .arg(what)
        .arg(span, 0, 'f', 1)
        .arg(options.minDriftReadings)
        .arg(options.minDriftSeconds, 0, 'f', 0);
}

Drift robustDrift(const std::vector<double>& times, const std::vector<double>& offsetsMs, const Options& options) {
    Drift d;
    if (times.empty()) {
        d.reason = QStringLiteral("no readings");
        return d;
    }
    if (d.reason = tooFewForDrift(times, options, QStringLiteral("readings")); !d.reason.isEmpty()) return d;
    // Theil-Sen: the median of the slopes between every two readings at least a second apart
    // (closer ones are all noise); a few readings off by a beat's fraction do not tilt it.
    std::vector<double> slopes;
    slopes.reserve(times.size() * times.size() / 2);
    for (size_t i = 0; i < times.size(); ++i)
        for (size_t j = i + 1; j < times.size(); ++j)
            if (std::abs(times[j] - times[i]) >= 1.0) slopes.push_back((offsetsMs[j] - offsetsMs[i]) / (times[j] - times[i]));
    if (slopes.empty()) {
        d.reason = QStringLiteral("no two readings a second apart");
        return d;
    }
    d.msPer10s = 10.0 * median(std::move(slopes));
    return d;
}

Report measure(const Transition& t, const std::vector<float>& deck1Mono, const std::vector<float>& deck2Mono,
               double sampleRate, const Options& options) {
    Report r;
    r.from = t.from;
    r.to = t.to;
    r.strategy = t.strategy;
    r.fromBpm = t.fromTrack.bpm;
    r.toBpm = t.toTrack.bpm;
    r.start = t.start;
    r.end = t.end;
    const int outDeck = t.fromDeck - 1, inDeck = 1 - outDeck;
    const std::vector<float>& out = outDeck == 0 ? deck1Mono : deck2Mono;
    const std::vector<float>& in = inDeck == 0 ? deck1Mono : deck2Mono;

    const double pace = paceOver(t.trace, outDeck, t.start, t.end);
    r.playedBpm = (t.fromTrack.bpm > 0 ? t.fromTrack.bpm : 120.0) * pace;
    const double beatSeconds = 60.0 / r.playedBpm;

    // The outgoing track's place where the blend began.
    r.blendStart = blendStartOf(t.trace, inDeck, t.start, t.end);
    if (const auto pos = positionAt(t.trace, outDeck, r.blendStart); pos && t.fromTrack.beatGrid.size() >= 2) {
        const TrackGrid& g = t.fromTrack;
        const double first = g.barPositions.empty() ? 0.0 : std::round(beatIndex(g.beatGrid, g.barPositions.front()));
        const double rel = beatIndex(g.beatGrid, *pos) - first;
        const double beats = std::round(rel);
        const double bar = std::floor(beats / g.beatsPerBar);
        const double line = double(options.phraseBars) * g.beatsPerBar;
        r.phraseBar = int(std::fmod(std::fmod(bar, options.phraseBars) + options.phraseBars, options.phraseBars)) + 1;
        r.phraseBeat = int(beats - bar * g.beatsPerBar) + 1;
        r.phraseOffBeats = rel - std::round(rel / line) * line;
    }

    // Kicks are heard in the low band: a deck whose bass is cut (a bass swap's first half) has no
    // kicks to match, so the level that counts is the low band's. Over the seconds its levels are
    // taken from (with a few for the filter to settle), not the whole mix; both slices start at
    // the same sample, `lowShift` seconds into the mix.
    const int64_t lowFrom = std::max<int64_t>(int64_t((t.start - kOwnSeconds - 5) * sampleRate), 0);
    auto lowAround = [&](const std::vector<float>& x) {
        const int64_t from = std::min<int64_t>(lowFrom, int64_t(x.size()));
        const int64_t to = std::clamp<int64_t>(int64_t((t.end + kOwnSeconds + 5) * sampleRate), from, int64_t(x.size()));
        return lowBand(std::vector<float>(x.begin() + from, x.begin() + to), sampleRate, options.lowHz);
    };
    const std::vector<float> lowOut = lowAround(out), lowIn = lowAround(in);
    const double lowShift = double(lowFrom) / sampleRate;
    // The kicks over the part of the decks the measurement looks at (with a few seconds for the
    // filters to settle), not the whole mix.
    auto kicksAround = [&](const std::vector<float>& x) {
        // On the whole mix's 1 ms steps, so that a kick reads the same whichever part is looked at.
        const int64_t per = std::max<int64_t>(1, int64_t(std::llround(sampleRate * kStepSeconds)));
        int64_t from = std::clamp<int64_t>(int64_t((t.start - kOwnSeconds - 5) * sampleRate), 0, int64_t(x.size()));
        from -= from % per;
        const int64_t to = std::clamp<int64_t>(int64_t((t.end + kOwnSeconds + 5) * sampleRate), from, int64_t(x.size()));
        std::vector<Kick> kicks = kicksOf(std::vector<float>(x.begin() + from, x.begin() + to), sampleRate);
        for (Kick& k : kicks) k.time += double(from) / sampleRate;
        return kicks;
    };
    const std::vector<Kick> kicksOut = kicksAround(out), kicksIn = kicksAround(in);
    const double levelOut = ownLevel(lowOut, sampleRate, t.start - 30 - lowShift, t.end + 30 - lowShift);
    const double levelIn = ownLevel(lowIn, sampleRate, t.start - 30 - lowShift, t.end + 30 - lowShift);
    const double floorGain = std::pow(10.0, -options.audibleDb / 20.0);
    const double beatIn = 60.0 / ((t.toTrack.bpm > 0 ? t.toTrack.bpm : r.playedBpm) * paceOver(t.trace, inDeck, t.start, t.end));
    // Each deck's kick level against its low band's level around the transition: a window whose
    // kicks fall far below that against its own low band holds a bass line, not kicks.
    // Each deck's own: the outgoing deck's over the 90 s before the blend, the incoming deck's
    // over the 90 s after it (an intro or an outro without kicks has only a bass line to offer).
    auto kicksPerLevel = [&](const std::vector<Kick>& kicks, const std::vector<float>& low, double from, double to, double beat) {
        const double own = ownLevel(low, sampleRate, from - lowShift, to - lowShift);
        return own > 0 ? kickLevel(kicks, from, to, beat, 0.25) / own : 0.0;
    };
    const double kicksPerLevelOut = kicksPerLevel(kicksOut, lowOut, t.start - kOwnSeconds, t.end, beatSeconds);
    const double kicksPerLevelIn = kicksPerLevel(kicksIn, lowIn, t.start, t.end + kOwnSeconds, beatIn);
    // The onsets: both decks' envelopes over the overlap (with a few seconds for the filters to
    // settle and room for the lags), on the mix's 1 ms steps, and each deck's level above the low
    // band, which says whether the deck is heard there.
    const int64_t per = std::max<int64_t>(1, int64_t(std::llround(sampleRate * kStepSeconds)));
    // Both envelopes start at the same step, so that a step means the same moment on either; a
    // deck whose output ends before that has an empty envelope. They reach over the whole trace,
    // where the own-grid reading looks at each deck alone.
    const double traceFrom = t.trace.empty() ? t.start : std::min(t.start, t.trace.front().mixSeconds);
    const double traceTo = t.trace.empty() ? t.end : std::max(t.end, t.trace.back().mixSeconds);
    int64_t envFrom = std::max<int64_t>(int64_t((traceFrom - 5) * sampleRate), 0);
    envFrom -= envFrom % per;
    auto envelopeAround = [&](const std::vector<float>& x) {
        const int64_t from = std::min<int64_t>(envFrom, int64_t(x.size()));
        const int64_t to = std::clamp<int64_t>(int64_t((traceTo + 5) * sampleRate), from, int64_t(x.size()));
        return onsetEnvelope(std::vector<float>(x.begin() + from, x.begin() + to), sampleRate);
    };
    const Onsets onsetOut = envelopeAround(out), onsetIn = envelopeAround(in);
    const int64_t envFromStep = envFrom / per;
    // The band above the low band over the seconds its levels are taken from (with a few for the
    // filter to settle), not the whole mix; both slices start at the same sample.
    const int64_t highFrom = std::max<int64_t>(int64_t((std::min(t.start - 35, traceFrom - 5)) * sampleRate), 0);
    auto highBand = [&](const std::vector<float>& x) {
        const int64_t from = std::min<int64_t>(highFrom, int64_t(x.size()));
        const int64_t to = std::clamp<int64_t>(int64_t((std::max(t.end + 35, traceTo + 5)) * sampleRate), from, int64_t(x.size()));
        std::vector<float> high(size_t(to - from));
        Biquad f1(kOnsetHighHz, sampleRate, true), f2(kOnsetHighHz, sampleRate, true);
        for (int64_t i = from; i < to; ++i) high[size_t(i - from)] = float(f2(f1(x[size_t(i)])));
        return high;
    };
    const std::vector<float> highOut = highBand(out), highIn = highBand(in);
    const double highShift = double(highFrom) / sampleRate;
    const double highLevelOut = ownLevel(highOut, sampleRate, t.start - 30 - highShift, t.end + 30 - highShift);
    const double highLevelIn = ownLevel(highIn, sampleRate, t.start - 30 - highShift, t.end + 30 - highShift);
    std::vector<double> onsetTimes, onsetValues, onsetDownbeats;
    std::map<int, int> onsetBeatVotes;
    std::map<int64_t, double> kickPairs;   // every agreeing incoming kick (ms) and its offset (ms)

    std::vector<double> times, offsets, downbeats, gridTimes, gridOffsets;
    std::map<int, int> beatVotes;
    // The whole-beat difference of the decks' bar phases at mix second `at` when the incoming
    // deck is `offsetMs` behind: the incoming beat heard with the outgoing one.
    auto beatsOffAt = [&](double at, double offsetMs) -> std::optional<int> {
        const auto po = positionAt(t.trace, outDeck, at);
        const auto pi = positionAt(t.trace, inDeck, at + offsetMs / 1000.0);
        if (!po || !pi || t.fromTrack.beatGrid.size() < 2 || t.toTrack.beatGrid.size() < 2 ||
            t.fromTrack.beatsPerBar != t.toTrack.beatsPerBar)
            return std::nullopt;
        const int n = t.fromTrack.beatsPerBar;
        const double d = barPhase(t.toTrack, beatIndex(t.toTrack.beatGrid, *pi)) - barPhase(t.fromTrack, beatIndex(t.fromTrack.beatGrid, *po));
        int k = int(std::lround(d));
        k = ((k % n) + n) % n;
        if (k > n / 2) k -= n;
        return k;
    };
    // Where the decks' grids put their beats at mix second `at` (ms, incoming behind outgoing),
    // whatever the audio holds there; nothing where either deck stands (a window reaching into
    // the blend is heard before its centre is).
    auto gridOffsetAt = [&](double at) -> std::optional<double> {
        if (!playsAt(t.trace, outDeck, at) || !playsAt(t.trace, inDeck, at)) return std::nullopt;
        const auto gpo = positionAt(t.trace, outDeck, at);
        const auto gpi = positionAt(t.trace, inDeck, at);
        if (!gpo || !gpi || t.fromTrack.beatGrid.size() < 2 || t.toTrack.beatGrid.size() < 2) return std::nullopt;
        const double fo = beatIndex(t.fromTrack.beatGrid, *gpo), fi = beatIndex(t.toTrack.beatGrid, *gpi);
        double d = (fo - std::floor(fo)) - (fi - std::floor(fi));
        d -= std::round(d);
        return d * beatSeconds * 1000.0;
    };
    for (double a = t.start; a + options.windowSeconds <= t.end + 1e-9; a += options.hopSeconds) {
        ++r.windows;
        const int64_t s0 = int64_t(a * sampleRate), s1 = int64_t((a + options.windowSeconds) * sampleRate);
        const double centre = a + options.windowSeconds / 2;
        // The onsets, where both decks are heard above the low band.
        if (highLevelOut > 0 && highLevelIn > 0 && rms(highOut, s0 - highFrom, s1 - highFrom) >= highLevelOut * floorGain &&
            rms(highIn, s0 - highFrom, s1 - highFrom) >= highLevelIn * floorGain) {
            r.onsetAudibleSeconds += options.hopSeconds;
            const int64_t e0 = s0 / per - envFromStep, e1 = s1 / per - envFromStep;
            if (const auto lag = onsetLag(onsetOut, onsetIn, e0, e1, beatSeconds / kStepSeconds, options)) {
                WindowOffset w;
                w.time = centre;
                w.offsetMs = lag->steps * kStepSeconds * 1000.0;
                w.correlation = lag->correlation;
                if (const auto k = beatsOffAt(w.time, w.offsetMs)) {
                    w.beatsOff = *k;
                    w.hasBars = true;
                    ++onsetBeatVotes[*k];
                    onsetDownbeats.push_back(w.offsetMs - *k * beatSeconds * 1000.0);
                }
                r.onsetOffsets.push_back(w);
                onsetTimes.push_back(w.time);
                onsetValues.push_back(w.offsetMs);
            }
        }
        const double heardOut = rms(lowOut, s0 - lowFrom, s1 - lowFrom), heardIn = rms(lowIn, s0 - lowFrom, s1 - lowFrom);
        if (!(levelOut > 0) || !(levelIn > 0) || heardOut < levelOut * floorGain || heardIn < levelIn * floorGain) continue;
        r.audibleSeconds += options.hopSeconds;
        const double b = a + options.windowSeconds;
        const std::vector<double> kickOut = heldKicks(kicksOut, a, b, beatSeconds, kMinKickPresence * kicksPerLevelOut * heardOut, heardOut,
                                                      rms(highOut, s0 - highFrom, s1 - highFrom));
        const std::vector<double> kickIn = heldKicks(kicksIn, a, b, beatIn, kMinKickPresence * kicksPerLevelIn * heardIn, heardIn,
                                                     rms(highIn, s0 - highFrom, s1 - highFrom));
        std::vector<std::pair<double, double>> agreeing;
        const std::optional<Lag> paired = pairKicks(kickOut, kickIn, beatSeconds, &agreeing);
        const Lag lag = paired.value_or(Lag{});
        if (const auto g = gridOffsetAt(centre)) {
            gridTimes.push_back(centre);
            gridOffsets.push_back(*g);
        }
        if (!paired || lag.correlation < options.minCorrelation) continue;
        WindowOffset w;
        w.time = centre;
        w.offsetMs = lag.steps * kStepSeconds * 1000.0;
        w.correlation = lag.correlation;
        if (const auto k = beatsOffAt(w.time, w.offsetMs)) {
            w.beatsOff = *k;
            w.hasBars = true;
            ++beatVotes[*k];
            downbeats.push_back(w.offsetMs - *k * beatSeconds * 1000.0);
        }
        // Each kick once, though the windows overlap.
        for (const auto& [at, d] : agreeing) kickPairs.emplace(std::llround(at * 1000.0), d * 1000.0);
        r.offsets.push_back(w);
        times.push_back(w.time);
        offsets.push_back(w.offsetMs);
    }
    r.matchedWindows = int(offsets.size());
    // summarise's least-squares drift, which only the grids report: the kicks' and the onsets'
    // drift is robustDrift's, which readings off by a beat's fraction do not tilt.
    std::optional<double> unusedLineDrift;
    summarise(times, offsets, r.medianMs, r.p90Ms, unusedLineDrift);
    summarise(gridTimes, gridOffsets, r.gridMedianMs, r.gridP90Ms, r.gridDriftMsPer10s);
    // The drifts: a robust line through every paired kick, and through every onset window.
    std::vector<double> kickAt, kickOffset;
    for (const auto& [at, d] : kickPairs) {
        kickAt.push_back(double(at) / 1000.0);
        kickOffset.push_back(d);
    }
    r.pairedKicks = int(kickAt.size());
    // A handful of kicks says little: one deck's kicks may lie 10 ms apart kick to kick as the
    // detector times them (an intro's kicks under pads). Over real and generated mixes, medians of
    // three to seven kicks lay up to 26 ms from the own grids' reading of the same decks (a third
    // of them over 4 ms), those of eight or more within 6 ms. Too few leave the kicks unread, and
    // the downbeat rests on the own grids, else the onsets.
    if (r.medianMs && r.pairedKicks < options.minKickPairs) {
        r.unreadMedianMs = std::exchange(r.medianMs, std::nullopt);
        r.unreadP90Ms = std::exchange(r.p90Ms, std::nullopt);
        r.kickReason = QStringLiteral("%1 kicks paired in %2 windows (a median needs %3)")
                           .arg(r.pairedKicks)
                           .arg(r.matchedWindows)
                           .arg(options.minKickPairs);
        downbeats.clear();
        beatVotes.clear();
    }
    Drift kickDrift = robustDrift(kickAt, kickOffset, options);
    if (!r.kickReason.isEmpty()) {
        kickDrift.msPer10s.reset();
        kickDrift.reason = r.kickReason;
    } else if (const QString few = tooFewForDrift(times, options, QStringLiteral("windows of paired kicks")); kickDrift.msPer10s && !few.isEmpty()) {
        // Each kick is a reading, but kicks lumped in a few windows give only the step between them.
        kickDrift.msPer10s.reset();
        kickDrift.reason = few;
    }
    r.driftMsPer10s = kickDrift.msPer10s;
    r.driftReason = kickDrift.reason;
    r.onsetMatchedWindows = int(onsetValues.size());
    summarise(onsetTimes, onsetValues, r.onsetMedianMs, r.onsetP90Ms, unusedLineDrift);
    const Drift onsetDrift = robustDrift(onsetTimes, onsetValues, options);
    r.onsetDriftMsPer10s = onsetDrift.msPer10s;
    r.onsetDriftReason = onsetDrift.reason;

    // The own-grid reading: each deck's hits against its own grid wherever it plays its track
    // and is heard (the outgoing deck up to the transition's end, the incoming deck from the
    // blend's start on), then the offset between them over the overlap.
    // Each deck's readings by its kicks (where it has them: the kicks' attacks, timed as the kick
    // reading times them, so that two decks' kicks compare as they do heard together) and by its
    // onsets; the kicks' are used where they are enough, as onsets above the low band can sit a
    // few milliseconds off a track's kicks.
    struct Series {
        std::vector<WindowOffset> windows;
        std::vector<double> times, ms;
        void add(const WindowOffset& w) {
            windows.push_back(w);
            times.push_back(w.time);
            ms.push_back(w.offsetMs);
        }
    };
    struct Own {
        std::vector<double> times, ms;
        bool fromKicks = false;
        Drift drift;
        Line line;
    };
    auto ownReading = [&](int deck, const TrackGrid& grid, const std::vector<Kick>& kicks, const Onsets& env,
                          const std::vector<float>& low, const std::vector<float>& high, double highLevel, double from,
                          double to, std::vector<WindowOffset>& windows) {
        Series byKicks, byOnsets;
        // Each kick window's kicks that agree with its reading: mix ms and place (ms).
        std::vector<std::vector<std::pair<int64_t, double>>> kickPointsOf;
        double beatMs = 0;   // the deck's played beat, last seen
        for (double a = from; grid.beatGrid.size() >= 2 && highLevel > 0 && a + options.ownWindowSeconds <= to + 1e-9;
             a += options.hopSeconds) {
            const double b = a + options.ownWindowSeconds;
            const int64_t s0 = int64_t(a * sampleRate), s1 = int64_t(b * sampleRate);
            const double heardHigh = rms(high, s0 - highFrom, s1 - highFrom);
            if (heardHigh < highLevel * floorGain) continue;
            const int64_t e0 = s0 / per - envFromStep, e1 = s1 / per - envFromStep;
            std::vector<double> beatAt;
            beatAt.reserve(size_t(std::max<int64_t>(0, e1 - e0)));
            for (int64_t e = e0; e < e1; ++e) {
                const auto p = positionAt(t.trace, deck, double((e + envFromStep) * per) / sampleRate);
                if (!p) break;
                beatAt.push_back(beatIndex(grid.beatGrid, *p));
            }
            if (beatAt.size() < size_t(e1 - e0) || !(beatAt.back() - beatAt.front() > 0.5 * options.ownWindowSeconds)) continue;
            const double playedBeat = double(beatAt.size()) * double(per) / sampleRate / (beatAt.back() - beatAt.front());
            // Where the deck has kicks, the hits are looked for around them: a grid half a beat
            // off its kicks reads as that, not as the off-beat hats that then sit on it. Its kicks
            // are those the kick reading would pair (on one phase of the beat, on enough beats),
            // where they make up most of its strong kicks and its low band is heard beside its
            // upper bands.
            double centre = 0;
            const double mid = (a + b) / 2;
            int64_t inWindow = 0;
            const std::vector<double> onBeat = heldKicks(kicks, a, b, playedBeat, 0.0, rms(low, s0 - lowFrom, s1 - lowFrom), heardHigh, &inWindow);
            if (!onBeat.empty()) {
                double x = 0, y = 0;
                std::vector<std::pair<double, double>> phases;   // each kick's mix seconds and beat index
                for (double k : onBeat)
                    if (const auto p = positionAt(t.trace, deck, k)) {
                        const double beat = beatIndex(grid.beatGrid, *p);
                        x += std::cos(2 * M_PI * beat);
                        y += std::sin(2 * M_PI * beat);
                        phases.emplace_back(k, beat);
                    }
                centre = std::atan2(y, x) / (2 * M_PI);
                // Each kick's place against the grid's beat nearest their common phase.
                std::vector<double> places;
                for (const auto& [at, beat] : phases) places.push_back((beat - std::round(beat - centre)) * playedBeat * 1000.0);
                // Where most of them agree, as the kick reading pairs them; the drift takes those.
                if (const std::vector<size_t> agree = agreeingKicks(places, 1000.0); !agree.empty()) {
                    std::vector<double> kept;
                    auto& points = kickPointsOf.emplace_back();
                    for (size_t i : agree) {
                        kept.push_back(places[i]);
                        points.emplace_back(std::llround(phases[i].first * 1000.0), places[i]);
                    }
                    byKicks.add({mid, median(std::move(kept)), double(onBeat.size()) / double(std::max<int64_t>(1, inWindow))});
                    beatMs = playedBeat * 1000.0;
                }
            }
            const int bins = int(std::lround(playedBeat / kStepSeconds));
            const auto lag = ownGridLag(env, e0, beatAt, bins, centre, options);
            if (lag) byOnsets.add({mid, (lag->steps * playedBeat + kOnsetPeakLeadSeconds) * 1000.0, lag->correlation});
        }
        // Kick windows a quarter beat or more from most of the deck's: a bass line on another
        // phase of the beat that the kick check took for kicks in one section (the track's
        // kicks keep their place against its grid).
        if (!byKicks.ms.empty()) {
            const double typical = median(byKicks.ms);
            Series kept;
            std::vector<std::vector<std::pair<int64_t, double>>> keptPoints;
            for (size_t i = 0; i < byKicks.windows.size(); ++i)
                if (std::abs(byKicks.ms[i] - typical) < 0.25 * beatMs) {
                    kept.add(byKicks.windows[i]);
                    keptPoints.push_back(std::move(kickPointsOf[i]));
                }
            byKicks = std::move(kept);
            kickPointsOf = std::move(keptPoints);
        }
        std::map<int64_t, double> kickPoints;   // each kick once, though the windows overlap
        for (const auto& points : kickPointsOf) kickPoints.insert(points.begin(), points.end());
        Own own;
        own.fromKicks = int(byKicks.times.size()) >= options.minOwnGridReadings;
        Series& used = own.fromKicks ? byKicks : byOnsets;
        windows = used.windows;
        own.times = std::move(used.times);
        own.ms = std::move(used.ms);
        // The kicks' drift, as the kick reading's, through every kick read (each once, though the
        // windows overlap): a sparse intro gives few windows but many kicks.
        std::vector<double> kickAt, kickPlace;
        for (const auto& [at, place] : kickPoints) {
            kickAt.push_back(double(at) / 1000.0);
            kickPlace.push_back(place);
        }
        own.drift = own.fromKicks ? robustDrift(kickAt, kickPlace, options) : robustDrift(own.times, own.ms, options);
        // Windows 1 s apart share most of their audio: a few of them read one stretch of the
        // track, and a drift fit through its kicks, carried across the overlap from there, adds
        // that stretch's lean to every window. The kicks' drift needs its windows to span as long
        // as any drift's readings do (16 s of audio with 8 s windows); short of that the deck's
        // hits hold their place (its windows' median) and it gives no drift.
        if (const double span = own.times.empty() ? 0.0 : own.times.back() - own.times.front();
            own.fromKicks && own.drift.msPer10s && span < options.minDriftSeconds) {
            own.drift.msPer10s.reset();
            own.drift.reason = QStringLiteral("kicks read in %1 windows over %2 s (a drift needs windows over %3 s)")
                                   .arg(own.times.size())
                                   .arg(span, 0, 'f', 1)
                                   .arg(options.minDriftSeconds, 0, 'f', 0);
        }
        own.line = lineThrough(own.times, own.ms, own.drift);
        return own;
    };
    const auto outRun = playedRun(t.trace, outDeck, t.start);
    const auto inRun = playedRun(t.trace, inDeck, r.blendStart);
    const Own ownOut = ownReading(outDeck, t.fromTrack, kicksOut, onsetOut, lowOut, highOut, highLevelOut, outRun.first,
                                  std::min(outRun.second, t.end), r.ownOutOffsets);
    const Own ownIn = ownReading(inDeck, t.toTrack, kicksIn, onsetIn, lowIn, highIn, highLevelIn, std::max(inRun.first, r.blendStart),
                                 inRun.second, r.ownInOffsets);
    r.ownOutFromKicks = ownOut.fromKicks;
    r.ownInFromKicks = ownIn.fromKicks;
    r.ownOutWindows = int(ownOut.times.size());
    r.ownInWindows = int(ownIn.times.size());
    r.ownOutDriftMsPer10s = ownOut.drift.msPer10s;
    r.ownInDriftMsPer10s = ownIn.drift.msPer10s;
    std::vector<double> ownTimes, ownValues, ownDownbeats;
    std::map<int, int> ownBeatVotes;
    if (r.ownOutWindows < options.minOwnGridReadings || r.ownInWindows < options.minOwnGridReadings) {
        r.ownReason = QStringLiteral("hits read against their own grid in %1 outgoing and %2 incoming windows (%3 each needed)")
                          .arg(r.ownOutWindows)
                          .arg(r.ownInWindows)
                          .arg(options.minOwnGridReadings);
    } else {
        // Every window of the overlap where both decks are heard, in either band.
        for (double a = t.start; a + options.windowSeconds <= t.end + 1e-9; a += options.hopSeconds) {
            const int64_t s0 = int64_t(a * sampleRate), s1 = int64_t((a + options.windowSeconds) * sampleRate);
            auto heard = [&](const std::vector<float>& low, double level, const std::vector<float>& high, double highLevel) {
                return (level > 0 && rms(low, s0 - lowFrom, s1 - lowFrom) >= level * floorGain) ||
                       (highLevel > 0 && rms(high, s0 - highFrom, s1 - highFrom) >= highLevel * floorGain);
            };
            if (!heard(lowOut, levelOut, highOut, highLevelOut) || !heard(lowIn, levelIn, highIn, highLevelIn)) continue;
            const double centre = a + options.windowSeconds / 2;
            const auto g = gridOffsetAt(centre);
            if (!g) continue;
            const double offset = *g + ownIn.line.at(centre) - ownOut.line.at(centre);
            ownTimes.push_back(centre);
            ownValues.push_back(offset);
            if (const auto k = beatsOffAt(centre, offset)) {
                ++ownBeatVotes[*k];
                ownDownbeats.push_back(offset - *k * beatSeconds * 1000.0);
            }
        }
        r.ownWindows = int(ownTimes.size());
        std::optional<double> lineDrift;
        summarise(ownTimes, ownValues, r.ownMedianMs, r.ownP90Ms, lineDrift);
        const double middle = ownTimes.empty() ? 0.5 * (t.start + t.end) : 0.5 * (ownTimes.front() + ownTimes.back());
        r.ownOutMs = ownOut.line.at(middle);
        r.ownInMs = ownIn.line.at(middle);
        // The grids' drift is exact; each deck's hits against its grid need a drift of their own.
        if (ownTimes.empty()) r.ownReason = QStringLiteral("the decks are not heard together");
        else if (!ownOut.drift.msPer10s) r.ownReason = QStringLiteral("outgoing deck: ") + ownOut.drift.reason;
        else if (!ownIn.drift.msPer10s) r.ownReason = QStringLiteral("incoming deck: ") + ownIn.drift.reason;
        else if (!lineDrift) r.ownReason = QStringLiteral("%1 windows heard together (a drift needs 3)").arg(ownTimes.size());
        else r.ownDriftMsPer10s = lineDrift;
    }

    // The downbeats from the kicks, else from the own grids, else from the onsets.
    using From = Report::DownbeatFrom;
    const From from = !downbeats.empty() ? From::Kicks : !ownDownbeats.empty() ? From::OwnGrids : From::Onsets;
    const std::vector<double>& db = from == From::Kicks ? downbeats : from == From::OwnGrids ? ownDownbeats : onsetDownbeats;
    const std::map<int, int>& votes = from == From::Kicks ? beatVotes : from == From::OwnGrids ? ownBeatVotes : onsetBeatVotes;
    if (!db.empty()) {
        r.downbeatMs = median(db);
        r.downbeatBeats = std::max_element(votes.begin(), votes.end(), [](auto& x, auto& y) { return x.second < y.second; })->first;
        r.downbeatFrom = from;
    }
    return r;
}

QString tableHeader() {
    return QStringLiteral("%1 %2 %3 %4 %5 %6 %7 %8 %9 %10 %11 %12 %13 %14")
        .arg(QStringLiteral("#"), -3)
        .arg(QStringLiteral("pair"), -44)
        .arg(QStringLiteral("tempi (played)"), -22)
        .arg(QStringLiteral("strategy"), -20)
        .arg(QStringLiteral("heard/kick/onset/own"), 20)
        .arg(QStringLiteral("kick med/p90 ms"), 16)
        .arg(QStringLiteral("onset med/p90 ms"), 17)
        .arg(QStringLiteral("own med/p90 ms"), 15)
        .arg(QStringLiteral("hits-grid out/in"), 17)
        .arg(QStringLiteral("drift kick/onset/own"), 21)
        .arg(QStringLiteral("grid med/p90/drift"), 19)
        .arg(QStringLiteral("downbeat ms"), 12)
        .arg(QStringLiteral("beats"), 6)
        .arg(QStringLiteral("phrase (bar/8 beat, off)"), -24);
}

QString tableRow(const Report& r) {
    const QString pair = (r.from.left(20) + QStringLiteral(" → ") + r.to.left(20));
    const QString tempi = QStringLiteral("%1→%2 (%3)").arg(r.fromBpm, 0, 'f', 1).arg(r.toBpm, 0, 'f', 1).arg(r.playedBpm, 0, 'f', 1);
    auto medianP90 = [](const std::optional<double>& m, const std::optional<double>& p) {
        return m ? QStringLiteral("%1/%2").arg(*m, 0, 'f', 1).arg(*p, 0, 'f', 1) : QStringLiteral("-");
    };
    const QString phrase = r.phraseBar ? QStringLiteral("%1/8 b%2, %3").arg(*r.phraseBar).arg(*r.phraseBeat).arg(*r.phraseOffBeats, 0, 'f', 2)
                                       : QStringLiteral("-");
    const QString grid = r.gridMedianMs ? QStringLiteral("%1/%2/%3").arg(*r.gridMedianMs, 0, 'f', 1).arg(*r.gridP90Ms, 0, 'f', 1).arg(opt(r.gridDriftMsPer10s))
                                        : QStringLiteral("-");
    // Each deck's hits against its grid, read by its kicks ("k") or its onsets ("o").
    auto kickOrOnset = [](bool kicks) { return kicks ? QStringLiteral("k") : QStringLiteral("o"); };
    // A downbeat read from the own grids is marked "g", from the onsets "o".
    const QString downbeat = opt(r.downbeatMs) + (!r.downbeatMs || r.downbeatFrom == Report::DownbeatFrom::Kicks ? QString()
                                                  : r.downbeatFrom == Report::DownbeatFrom::OwnGrids ? QStringLiteral("g")
                                                                                                    : QStringLiteral("o"));
    return QStringLiteral("%1 %2 %3 %4 %5 %6 %7 %8 %9 %10 %11 %12 %13 %14")
        .arg(r.index, -3)
        .arg(pair, -44)
        .arg(tempi, -22)
        .arg(r.strategy.isEmpty() ? QStringLiteral("-") : r.strategy, -20)
        .arg(QStringLiteral("%1s/%2/%3/%4").arg(r.audibleSeconds, 0, 'f', 0).arg(r.matchedWindows).arg(r.onsetMatchedWindows).arg(r.ownWindows), 20)
        .arg(r.unreadMedianMs ? QLatin1Char('(') + medianP90(r.unreadMedianMs, r.unreadP90Ms) + QLatin1Char(')') : medianP90(r.medianMs, r.p90Ms), 16)
        .arg(medianP90(r.onsetMedianMs, r.onsetP90Ms), 17)
        .arg(medianP90(r.ownMedianMs, r.ownP90Ms), 15)
        .arg(opt(r.ownOutMs) + (r.ownOutMs ? kickOrOnset(r.ownOutFromKicks) : QString()) + QLatin1Char('/') + opt(r.ownInMs) +
                 (r.ownInMs ? kickOrOnset(r.ownInFromKicks) : QString()),
             17)
        .arg(opt(r.driftMsPer10s) + QLatin1Char('/') + opt(r.onsetDriftMsPer10s) + QLatin1Char('/') + opt(r.ownDriftMsPer10s), 21)
        .arg(grid, 19)
        .arg(downbeat, 12)
        .arg(r.downbeatBeats ? QString::number(*r.downbeatBeats) : QStringLiteral("-"), 6)
        .arg(phrase, -24);
}

QJsonObject toJson(const Report& r) {
    QJsonObject o;
    o["index"] = r.index;
    o["from"] = r.from;
    o["to"] = r.to;
    o["strategy"] = r.strategy;
    o["fromBpm"] = r.fromBpm;
    o["toBpm"] = r.toBpm;
    o["playedBpm"] = r.playedBpm;
    o["start"] = r.start;
    o["end"] = r.end;
    o["blendStart"] = r.blendStart;
    o["audibleSeconds"] = r.audibleSeconds;
    o["windowCount"] = r.windows;
    o["matchedWindows"] = r.matchedWindows;
    auto put = [&](const char* key, const auto& v) {
        if (v) o[QLatin1String(key)] = *v;
        else o[QLatin1String(key)] = QJsonValue::Null;
    };
    put("kickMedianMs", r.medianMs);
    put("kickP90Ms", r.p90Ms);
    if (!r.kickReason.isEmpty()) {
        o["kickReason"] = r.kickReason;
        put("kickUnreadMedianMs", r.unreadMedianMs);
        put("kickUnreadP90Ms", r.unreadP90Ms);
    }
    put("driftMsPer10s", r.driftMsPer10s);
    if (!r.driftReason.isEmpty()) o["driftReason"] = r.driftReason;
    o["pairedKicks"] = r.pairedKicks;
    o["onsetAudibleSeconds"] = r.onsetAudibleSeconds;
    o["onsetMatchedWindows"] = r.onsetMatchedWindows;
    put("onsetMedianMs", r.onsetMedianMs);
    put("onsetP90Ms", r.onsetP90Ms);
    put("onsetDriftMsPer10s", r.onsetDriftMsPer10s);
    if (!r.onsetDriftReason.isEmpty()) o["onsetDriftReason"] = r.onsetDriftReason;
    if (r.downbeatMs)
        o["downbeatFrom"] = r.downbeatFrom == Report::DownbeatFrom::Kicks      ? QStringLiteral("kicks")
                            : r.downbeatFrom == Report::DownbeatFrom::OwnGrids ? QStringLiteral("own grids")
                                                                               : QStringLiteral("onsets");
    // The own-grid reading: each deck's hits behind its own grid, and the offset from them.
    o["ownOutWindows"] = r.ownOutWindows;
    o["ownOutFrom"] = r.ownOutFromKicks ? QStringLiteral("kicks") : QStringLiteral("onsets");
    o["ownInFrom"] = r.ownInFromKicks ? QStringLiteral("kicks") : QStringLiteral("onsets");
    o["ownInWindows"] = r.ownInWindows;
    put("ownOutMs", r.ownOutMs);
    put("ownInMs", r.ownInMs);
    put("ownOutDriftMsPer10s", r.ownOutDriftMsPer10s);
    put("ownInDriftMsPer10s", r.ownInDriftMsPer10s);
    o["ownWindowCount"] = r.ownWindows;
    put("ownMedianMs", r.ownMedianMs);
    put("ownP90Ms", r.ownP90Ms);
    put("ownDriftMsPer10s", r.ownDriftMsPer10s);
    if (!r.ownReason.isEmpty()) o["ownReason"] = r.ownReason;
    put("gridMedianMs", r.gridMedianMs);
    put("gridP90Ms", r.gridP90Ms);
    put("gridDriftMsPer10s", r.gridDriftMsPer10s);
    put("downbeatMs", r.downbeatMs);
    put("downbeatBeats", r.downbeatBeats);
    put("phraseBar", r.phraseBar);
    put("phraseBeat", r.phraseBeat);
    put("phraseOffBeats", r.phraseOffBeats);
    auto windowsOf = [](const std::vector<WindowOffset>& offsets) {
        QJsonArray windows;
        for (const WindowOffset& w : offsets) {
            QJsonObject x;
            x["time"] = w.time;
            x["offsetMs"] = w.offsetMs;
            x["correlation"] = w.correlation;
            if (w.hasBars) x["beatsOff"] = w.beatsOff;
            windows.append(x);
        }
        return windows;
    };
    o["windows"] = windowsOf(r.offsets);
    o["onsetWindows"] = windowsOf(r.onsetOffsets);
    o["ownOutWindowOffsets"] = windowsOf(r.ownOutOffsets);
    o["ownInWindowOffsets"] = windowsOf(r.ownInOffsets);
    return o;
}

} // namespace ryvo::mixcheck
