// See SourceCheck.h.
#include "tools/mixcheck/SourceCheck.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <numeric>

namespace ryvo::mixcheck {

namespace {

constexpr double kStep = 0.001;    // the onset envelopes' steps
constexpr double kFrame = 0.01;    // the low bands' level frames
constexpr double kLowHz = 150;     // the low band, as the rest of the check reads it
constexpr double kAloneSeconds = 20;   // a deck's gain is read over at most this long alone
// A source's onsets against its grid: looked for within this much of a beat either way (short of
// the sixteenths either side, though the onsets lead the grid) and over at least this many of its
// beats (two bars).
constexpr double kPhaseWindowBeats = 0.125;
constexpr int kMinPhaseBeats = 8;
constexpr double kPhasePeakSeconds = 0.005;   // a peak of the fold is the highest this far either way
constexpr double kPhaseContrast = 0.4;        // the highest peak over the fold's middle level, at least
constexpr double kPhasePeakShare = 0.5;       // a hit heard as the beat: this share of the highest peak
constexpr double kPhaseAttackSeconds = 0.03;  // and no further before it (a kick's attack before its thump)

// Frames of `kFrame` in whole samples at `rate`: their length, seconds.
double frameSeconds(double rate) { return double(std::max<int64_t>(1, int64_t(std::llround(rate * kFrame)))) / rate; }

// Mean power of x in frames of `frame` seconds (whole samples: see frameSeconds).
std::vector<double> framePowers(const std::vector<float>& x, double rate, double frame) {
    const auto per = std::max<int64_t>(1, int64_t(std::llround(rate * frame)));
    std::vector<double> out(x.size() / size_t(per), 0.0);
    for (size_t k = 0; k < out.size(); ++k) {
        double s = 0;
        for (int64_t i = 0; i < per; ++i) s += double(x[k * size_t(per) + size_t(i)]) * x[k * size_t(per) + size_t(i)];
        out[k] = s / double(per);
    }
    return out;
}

// The mean of x over a centred box `width` long.
std::vector<double> smoothed(const std::vector<double>& x, int64_t width) {
    const int64_t n = int64_t(x.size()), half = std::max<int64_t>(width / 2, 0);
    std::vector<double> prefix(x.size() + 1, 0.0), out(x.size(), 0.0);
    for (int64_t i = 0; i < n; ++i) prefix[size_t(i) + 1] = prefix[size_t(i)] + x[size_t(i)];
    for (int64_t i = 0; i < n; ++i) {
        const int64_t a = std::max<int64_t>(0, i - half), b = std::min(n, i + half + 1);
        out[size_t(i)] = (prefix[size_t(b)] - prefix[size_t(a)]) / double(b - a);
    }
    return out;
}

double at(const std::vector<double>& x, int64_t i) { return i >= 0 && i < int64_t(x.size()) ? x[size_t(i)] : 0.0; }

// The peak of `scores` at `i` (not at either end) placed between the steps: the parabola through it
// and its neighbours, as a fraction of a step either way.
double betweenSteps(const std::vector<double>& scores, size_t i) {
    const double l = scores[i - 1], c = scores[i], r = scores[i + 1], den = l - 2 * c + r;
    return den < 0 ? std::clamp(0.5 * (l - r) / den, -0.5, 0.5) : 0.0;
}

// What deck `deck` plays over mix seconds [a, b]: the track seconds it goes through and its pace
// (track seconds per mix second), from the trace.
struct Played {
    double from = 0, to = 0, pace = 1;
};
std::optional<Played> playedOver(const Transition& t, int deck, double a, double b) {
    std::optional<std::pair<double, double>> first, last;   // mix second, track second
    for (double m = a; m <= b + 1e-9; m += 0.1) {
        if (!tracePlaysAt(t.trace, deck, m)) continue;
        if (const auto p = tracePositionAt(t.trace, deck, m)) {
            if (!first) first = std::pair{m, *p};
            last = std::pair{m, *p};
        }
    }
    if (!first || !(last->first > first->first)) return std::nullopt;
    const double pace = (last->second - first->second) / (last->first - first->first);
    if (!(pace > 0.25 && pace < 4)) return std::nullopt;
    return Played{std::min(first->second, last->second), std::max(first->second, last->second), pace};
}

// Where a track's onsets sit against its own grid over track seconds [from, to], ms (negative:
// before the grid's beats): the envelope, all bands, folded onto the grid's beats within
// `kPhaseWindowBeats` either way. A grid laid on a kick's low thump puts its beats behind the
// attack a listener hears (a sweeping kick's by 20-30 ms). Where several hits come about each beat
// (a kick's attack, a hat on the thump) the beat is heard at the first of them: the earliest peak
// of the fold, no more than `kPhaseAttackSeconds` before the highest, that rises above the fold's
// middle level at least `kPhasePeakShare` as far as the highest. Nothing over too few beats, or
// where no peak away from the fold's edges stands `kPhaseContrast` above its middle level: no
// onsets about the beats.
std::optional<double> onsetPhaseMs(const Onsets& envelope, double step, const std::vector<double>& grid, double from, double to) {
    std::vector<double> spacing;
    for (size_t i = 1; i < grid.size(); ++i)
        if (grid[i] >= from && grid[i - 1] <= to) spacing.push_back(grid[i] - grid[i - 1]);
    if (spacing.empty() || envelope.empty()) return std::nullopt;
    const auto half = int64_t(std::floor(kPhaseWindowBeats * median(spacing) / step));
    const auto around = int64_t(std::llround(kPhasePeakSeconds / step));
    if (half <= around) return std::nullopt;
    std::vector<double> fold(size_t(2 * half + 1), 0.0);
    int beats = 0;
    for (double g : grid) {
        if (g < from || g > to) continue;
        const int64_t c = std::llround(g / step);
        for (int64_t k = -half; k <= half; ++k)
            for (const std::vector<double>& band : envelope) fold[size_t(k + half)] += at(band, c + k);
        ++beats;
    }
    if (beats < kMinPhaseBeats) return std::nullopt;
    // The peaks: the highest within `around` either way, not so near an edge that a hit beyond it
    // could be higher.
    const double middle = median(fold);
    std::vector<size_t> peaks;
    size_t top = 0;
    double highest = 0;
    for (size_t i = size_t(around); i + size_t(around) < fold.size(); ++i) {
        if (*std::max_element(fold.begin() + ptrdiff_t(i - size_t(around)), fold.begin() + ptrdiff_t(i + size_t(around) + 1)) > fold[i])
            continue;
        peaks.push_back(i);
        if (fold[i] - middle > highest) {
            highest = fold[i] - middle;
            top = i;
        }
    }
    if (!(highest > 0) || highest < kPhaseContrast * middle) return std::nullopt;
    const auto attack = int64_t(std::llround(kPhaseAttackSeconds / step));
    const auto first = std::find_if(peaks.begin(), peaks.end(), [&](size_t i) {
        return int64_t(top) - int64_t(i) <= attack && fold[i] - middle >= kPhasePeakShare * highest;
    });
    return (double(int64_t(*first) - half) + betweenSteps(fold, *first)) * step * 1000.0;
}

// One deck read against its file: its envelopes on the mix's steps from `mixStep0`, the file's on
// its own track's steps, and where the trace puts the deck.
struct DeckAgainstSource {
    const Transition* t = nullptr;
    int deck = 0;
    // The envelopes' steps are whole samples long (a 1 ms step at 44.1 kHz is 44 samples: 0.998 ms),
    // so each side's step is its own length in seconds.
    Onsets heard;          // the deck's output, from mix step mixStep0
    int64_t mixStep0 = 0;
    double heardStep = kStep;
    Onsets source;         // the file, from track second 0
    double sourceStep = kStep;
    std::vector<float> heardMono;   // for its level
    double rate = 0;
    double ownLevel = 0;   // 90th percentile of its 100 ms levels over the trace

    double levelOver(double a, double b) const {
        const int64_t from = std::clamp<int64_t>(int64_t(a * rate), 0, int64_t(heardMono.size()));
        const int64_t to = std::clamp<int64_t>(int64_t(b * rate), from, int64_t(heardMono.size()));
        double s = 0;
        for (int64_t i = from; i < to; ++i) s += double(heardMono[size_t(i)]) * heardMono[size_t(i)];
        return to > from ? std::sqrt(s / double(to - from)) : 0.0;
    }

    // The deck's lag (ms, late) behind its render position over [a, a + window), or nothing.
    std::optional<double> lagOver(double a, double window, double maxLag, double minCorrelation) const {
        const auto steps = int64_t(std::llround(window / heardStep)), lagSteps = int64_t(std::llround(maxLag / heardStep));
        const int64_t e0 = int64_t(std::llround(a / heardStep));
        // The file's envelopes where the trace puts the deck, from e0 - lagSteps on.
        const int64_t span = steps + 2 * lagSteps;
        std::vector<std::vector<double>> mapped(source.size(), std::vector<double>(size_t(span), 0.0));
        for (int64_t u = 0; u < span; ++u) {
            const auto p = tracePositionAt(t->trace, deck, double(e0 - lagSteps + u) * heardStep);
            if (!p) return std::nullopt;
            const int64_t s = int64_t(std::llround(*p / sourceStep));
            for (size_t b = 0; b < source.size(); ++b) mapped[b][size_t(u)] = at(source[b], s);
        }
        double best = -2, bestAt = 0;
        std::vector<double> scores(size_t(2 * lagSteps + 1), -2);
        // Each band less its mean; one normalised correlation over all bands.
        std::vector<std::vector<double>> h(heard.size());
        std::vector<double> hSum(heard.size(), 0.0);
        double hNorm = 0;
        for (size_t b = 0; b < heard.size(); ++b) {
            h[b].resize(size_t(steps));
            for (int64_t i = 0; i < steps; ++i) h[b][size_t(i)] = at(heard[b], e0 + i - mixStep0);
            const double m = std::accumulate(h[b].begin(), h[b].end(), 0.0) / double(steps);
            for (double& v : h[b]) {
                v -= m;
                hNorm += v * v;
                hSum[b] += v;
            }
        }
        if (!(hNorm > 0)) return std::nullopt;
        // The file's window at each lag, less its own mean: its sums come from running sums, and
        // sum h (s - m) = sum h s - m sum h, so each lag costs one product per step.
        std::vector<std::vector<double>> runningSum(source.size()), runningSquares(source.size());
        for (size_t b = 0; b < source.size(); ++b) {
            runningSum[b].assign(size_t(span) + 1, 0.0);
            runningSquares[b].assign(size_t(span) + 1, 0.0);
            for (int64_t u = 0; u < span; ++u) {
                const double v = mapped[b][size_t(u)];
                runningSum[b][size_t(u) + 1] = runningSum[b][size_t(u)] + v;
                runningSquares[b][size_t(u) + 1] = runningSquares[b][size_t(u)] + v * v;
            }
        }
        for (int64_t lag = -lagSteps; lag <= lagSteps; ++lag) {
            double dot = 0, sNorm = 0;
            const auto off = size_t(lagSteps - lag);
            for (size_t b = 0; b < heard.size(); ++b) {
                // The deck at mix step e plays the file where the trace put it at e - lag.
                const double* s = mapped[b].data() + off;
                const double* hb = h[b].data();
                const double sum = runningSum[b][off + size_t(steps)] - runningSum[b][off];
                const double m = sum / double(steps);
                double d0 = 0, d1 = 0, d2 = 0, d3 = 0;
                int64_t i = 0;
                for (; i + 4 <= steps; i += 4) {
                    d0 += hb[i] * s[i];
                    d1 += hb[i + 1] * s[i + 1];
                    d2 += hb[i + 2] * s[i + 2];
                    d3 += hb[i + 3] * s[i + 3];
                }
                for (; i < steps; ++i) d0 += hb[i] * s[i];
                dot += (d0 + d1) + (d2 + d3) - m * hSum[b];
                // A window that does not change has nothing to correlate: what the running sums
                // leave of it is their rounding, not a level.
                const double squares = runningSquares[b][off + size_t(steps)] - runningSquares[b][off];
                const double centred = squares - sum * m;
                if (centred > 1e-9 * squares) sNorm += centred;
            }
            const double c = sNorm > 0 ? dot / std::sqrt(hNorm * sNorm) : -2;
            scores[size_t(lag + lagSteps)] = c;
            if (c > best) {
                best = c;
                bestAt = double(lag);
            }
        }
        if (best < minCorrelation || std::abs(bestAt) >= double(lagSteps)) return std::nullopt;
        return (bestAt + betweenSteps(scores, size_t(bestAt + double(lagSteps)))) * heardStep * 1000.0;
    }
};

double playedBeatSeconds(const Transition& t) {
    const auto played = playedOver(t, t.fromDeck - 1, t.start, t.end);
    return 60.0 / ((t.fromTrack.bpm > 0 ? t.fromTrack.bpm : 120.0) * (played ? played->pace : 1.0));
}

} // namespace

SourceReport measureAgainstSources(const Transition& t, const std::vector<float>& deck1Mono, const std::vector<float>& deck2Mono,
                                   double sampleRate, const SourceAudio* fromSource, const SourceAudio* toSource,
                                   const SourceOptions& options) {
    SourceReport r;
    if (!fromSource || !toSource || fromSource->mono.empty() || toSource->mono.empty() || t.trace.empty() || !(sampleRate > 0)) {
        r.reason = QStringLiteral("no source file for a deck");
        return r;
    }
    r.hasSources = true;
    const int outDeck = t.fromDeck - 1, inDeck = 1 - outDeck;
    const double traceFrom = t.trace.front().mixSeconds, traceTo = t.trace.back().mixSeconds;
    const double beat = playedBeatSeconds(t);
    const double maxLag = std::min(options.maxLagSeconds, options.lagBeats * beat);

    // Each deck against its own file.
    const auto per = std::max<int64_t>(1, int64_t(std::llround(sampleRate * kStep)));
    int64_t sliceFrom = std::max<int64_t>(int64_t((traceFrom - 2) * sampleRate), 0);
    sliceFrom -= sliceFrom % per;
    DeckAgainstSource decks[2];
    for (int d = 0; d < 2; ++d) {
        const std::vector<float>& mono = d == 0 ? deck1Mono : deck2Mono;
        const SourceAudio& src = d == outDeck ? *fromSource : *toSource;
        DeckAgainstSource& x = decks[d];
        x.t = &t;
        x.deck = d;
        x.rate = sampleRate;
        x.heardMono = mono;
        const int64_t from = std::min<int64_t>(sliceFrom, int64_t(mono.size()));
        const int64_t to = std::clamp<int64_t>(int64_t((traceTo + 2) * sampleRate), from, int64_t(mono.size()));
        x.heard = onsetEnvelope(std::vector<float>(mono.begin() + from, mono.begin() + to), sampleRate);
        x.mixStep0 = from / per;
        x.heardStep = double(per) / sampleRate;
        x.source = onsetEnvelope(src.mono, src.sampleRate);
        x.sourceStep = double(std::max<int64_t>(1, int64_t(std::llround(src.sampleRate * kStep)))) / src.sampleRate;
        std::vector<double> levels;
        for (double a = traceFrom; a + 0.1 <= traceTo; a += 0.1)
            if (const double l = x.levelOver(a, a + 0.1); l > 1e-5) levels.push_back(l);
        x.ownLevel = levels.empty() ? 0.0 : percentile(levels, 0.9);
    }
    const double audible = std::pow(10.0, -options.audibleDb / 20.0);
    // Each deck's lag in every window where it plays and is heard, over the transition and a few
    // seconds either side (the lag is the playback's: more windows, a steadier median).
    std::map<int64_t, double> lags[2];
    std::vector<double> allLags[2];
    for (int d = 0; d < 2; ++d) {
        for (double a = std::max(traceFrom, t.start - 10); a + options.windowSeconds <= std::min(traceTo, t.end + 10) + 1e-9;
             a += options.hopSeconds) {
            const double c = a + options.windowSeconds / 2;
            if (!tracePlaysAt(t.trace, d, a) || !tracePlaysAt(t.trace, d, a + options.windowSeconds) || !tracePlaysAt(t.trace, d, c)) continue;
            if (!(decks[d].ownLevel > 0) || decks[d].levelOver(a, a + options.windowSeconds) < decks[d].ownLevel * audible) continue;
            if (const auto lag = decks[d].lagOver(a, options.windowSeconds, maxLag, options.minCorrelation)) {
                lags[d][std::llround(a * 1000)] = *lag;
                allLags[d].push_back(*lag);
            }
        }
    }
    r.outWindows = int(allLags[outDeck].size());
    r.inWindows = int(allLags[inDeck].size());
    if (!allLags[outDeck].empty()) r.outLagMs = median(allLags[outDeck]);
    if (!allLags[inDeck].empty()) r.inLagMs = median(allLags[inDeck]);

    // Where each track's onsets sit against its grid over what the transition plays of it, in mix
    // ms at the deck's pace: what moves the beats as heard off the grids.
    double heardShiftMs = 0;
    for (int d = 0; d < 2; ++d) {
        const auto played = playedOver(t, d, t.start, t.end);
        if (!played) continue;
        const std::vector<double>& grid = (d == outDeck ? t.fromTrack : t.toTrack).beatGrid;
        const auto phase = onsetPhaseMs(decks[d].source, decks[d].sourceStep, grid, played->from, played->to);
        (d == outDeck ? r.outOnsetPhaseMs : r.inOnsetPhaseMs) = phase;
        if (phase) heardShiftMs += (d == outDeck ? -1.0 : 1.0) * *phase / played->pace;
    }

    // The offset between the decks' beats where both play.
    if (r.outLagMs && r.inLagMs && t.fromTrack.beatGrid.size() >= 2 && t.toTrack.beatGrid.size() >= 2) {
        const double beatMs = beat * 1000.0;
        const auto wrapped = [&](double ms) { return ms - std::round(ms / beatMs) * beatMs; };
        std::vector<double> offsets, sizes, gridOffsets;
        for (double a = t.start; a + options.windowSeconds <= t.end + 1e-9; a += options.hopSeconds) {
            const double c = a + options.windowSeconds / 2;
            if (!tracePlaysAt(t.trace, outDeck, c) || !tracePlaysAt(t.trace, inDeck, c)) continue;
            const auto po = tracePositionAt(t.trace, outDeck, c), pi = tracePositionAt(t.trace, inDeck, c);
            if (!po || !pi) continue;
            const double fo = beatIndex(t.fromTrack.beatGrid, *po), fi = beatIndex(t.toTrack.beatGrid, *pi);
            double d = (fo - std::floor(fo)) - (fi - std::floor(fi));
            d -= std::round(d);
            const auto key = std::llround(a * 1000);
            const double lagOut = lags[outDeck].count(key) ? lags[outDeck][key] : *r.outLagMs;
            const double lagIn = lags[inDeck].count(key) ? lags[inDeck][key] : *r.inLagMs;
            const double grids = d * beatMs + lagIn - lagOut;
            const double ms = wrapped(grids + heardShiftMs);
            gridOffsets.push_back(wrapped(grids));
            offsets.push_back(ms);
            sizes.push_back(std::abs(ms));
        }
        r.windows = int(offsets.size());
        if (!offsets.empty()) {
            r.medianMs = median(offsets);
            r.p90Ms = percentile(sizes, 0.9);
            r.gridsMedianMs = median(gridOffsets);
        } else {
            r.reason = QStringLiteral("the decks never play together");
        }
    } else {
        r.reason = !r.outLagMs || !r.inLagMs ? QStringLiteral("a deck's output never matched its file") : QStringLiteral("no beat grid");
    }

    // The low-band hole. The mix's low band and each deck's output at 10 ms frames over the trace.
    const int64_t from = std::min<int64_t>(int64_t(traceFrom * sampleRate), int64_t(std::min(deck1Mono.size(), deck2Mono.size())));
    const int64_t to = std::clamp<int64_t>(int64_t(traceTo * sampleRate), from, int64_t(std::min(deck1Mono.size(), deck2Mono.size())));
    std::vector<float> mixed(size_t(to - from));
    for (int64_t i = from; i < to; ++i) mixed[size_t(i - from)] = deck1Mono[size_t(i)] + deck2Mono[size_t(i)];
    const std::vector<double> mixLow = smoothed(framePowers(lowBand(mixed, sampleRate, kLowHz), sampleRate, kFrame),
                                                int64_t(std::llround(options.holeSmoothSeconds / kFrame)));
    const double frame0 = double(from) / sampleRate, mixFrame = frameSeconds(sampleRate);
    const size_t frames = mixLow.size();
    std::vector<double> refs[2], heardLow[2];
    double bodyLow = 0, inBody = 0;
    const auto boxOf = [&](double seconds) { return int64_t(std::llround(seconds / kFrame)); };
    for (int d = 0; d < 2; ++d) {
        const SourceAudio& src = d == outDeck ? *fromSource : *toSource;
        const std::vector<double> srcLow = framePowers(lowBand(src.mono, src.sampleRate, kLowHz), src.sampleRate, kFrame);
        const std::vector<double> srcAll = framePowers(src.mono, src.sampleRate, kFrame);
        const std::vector<float>& mono = d == 0 ? deck1Mono : deck2Mono;
        const std::vector<float> heard(mono.begin() + std::min<int64_t>(from, int64_t(mono.size())),
                                       mono.begin() + std::min<int64_t>(to, int64_t(mono.size())));
        const std::vector<double> heardAll = framePowers(heard, sampleRate, kFrame);
        const double lag = (d == outDeck ? r.outLagMs : r.inLagMs).value_or(0.0) / 1000.0;
        auto sourceFrame = [&](size_t k) -> std::optional<int64_t> {
            const double mt = frame0 + (double(k) + 0.5) * mixFrame;
            if (!tracePlaysAt(t.trace, d, mt)) return std::nullopt;
            const auto p = tracePositionAt(t.trace, d, mt - lag);
            if (!p) return std::nullopt;
            return int64_t(std::floor(*p / frameSeconds(src.sampleRate)));
        };
        // The deck's gain: its output against its file where it plays alone beside the transition.
        const double aloneFrom = d == outDeck ? std::max(traceFrom, t.start - kAloneSeconds) : t.end;
        const double aloneTo = d == outDeck ? t.start : std::min(traceTo, t.end + kAloneSeconds);
        double heardSum = 0, sourceSum = 0;
        for (size_t k = 0; k < frames && k < heardAll.size(); ++k) {
            const double mt = frame0 + (double(k) + 0.5) * mixFrame;
            if (mt < aloneFrom || mt >= aloneTo) continue;
            if (const auto s = sourceFrame(k)) {
                heardSum += heardAll[k];
                sourceSum += at(srcAll, *s);
            }
        }
        const double gain = heardSum > 0 && sourceSum > 0 ? heardSum / sourceSum : 1.0;
        refs[d].assign(frames, 0.0);
        for (size_t k = 0; k < frames; ++k)
            if (const auto s = sourceFrame(k)) refs[d][k] = gain * at(srcLow, *s);
        refs[d] = smoothed(refs[d], boxOf(options.holeSmoothSeconds));
        heardLow[d] = framePowers(lowBand(heard, sampleRate, kLowHz), sampleRate, kFrame);
        heardLow[d].resize(frames, 0.0);
        std::vector<double> body;
        for (double v : srcLow)
            if (v > 0) body.push_back(gain * v);
        if (!body.empty()) bodyLow = std::max(bodyLow, percentile(body, 0.9));
        // The incoming track's bass as its body holds it: the level most of the track reaches over
        // the hand-over's stretch (a sparse line's gaps averaged in, a quiet intro or break left out).
        if (d == inDeck) {
            const std::vector<double> longSrc = smoothed(srcLow, int64_t(std::llround(options.handOverSeconds / frameSeconds(src.sampleRate))));
            std::vector<double> levels;
            for (double v : longSrc)
                if (v > 0) levels.push_back(gain * v);
            if (!levels.empty()) inBody = percentile(levels, 0.75);
        }
    }
    const double floor = bodyLow * std::pow(10.0, -options.holeFloorDb / 10.0);
    const double under = std::pow(10.0, -options.holeDb / 10.0);
    // The longest run of frames where `isHole` holds, and how deep under the reference it went.
    struct Run {
        double seconds = 0, at = 0, depth = 0;
    };
    const auto longestRun = [&](auto&& refAt) {
        Run best;
        double runStart = 0, runDepth = 0;
        bool inRun = false;
        for (size_t k = 0; k <= frames; ++k) {
            const double mt = frame0 + double(k) * mixFrame;
            bool hole = false;
            double deficit = 0;
            if (k < frames && mt >= t.start && mt < t.end) {
                const double ref = refAt(k);
                hole = ref > floor && mixLow[k] < ref * under;
                if (hole) deficit = 10 * std::log10(ref / std::max(mixLow[k], 1e-20));
            }
            if (hole && !inRun) {
                inRun = true;
                runStart = mt;
                runDepth = 0;
            }
            if (hole) runDepth = std::max(runDepth, deficit);
            if (!hole && inRun) {
                inRun = false;
                if (mt - runStart > best.seconds) best = {mt - runStart, runStart, runDepth};
            }
        }
        return best;
    };
    const Run louder = longestRun([&](size_t k) { return std::max(refs[0][k], refs[1][k]); });
    // Once the bass is handed over, the mix carries the incoming track's: the outgoing deck's bass
    // held well under its file's while the incoming deck's is heard near its body, over a stretch
    // long enough to take in a sparse line's gaps. From there the mix is judged against the incoming
    // file alone: its own dips and a bass lighter than the outgoing track's are the music, a cut of
    // its bass is a hole. Before it, against the louder of the two: a cut of the outgoing bass while
    // the incoming track has none of its own.
    // The outgoing bass read over about a beat, as the hole is; the incoming one over the stretch
    // just past (a centred one would hear the incoming bass before it comes).
    std::optional<size_t> handedAt;
    const auto lookBack = size_t(boxOf(options.handOverSeconds) / 2);
    const std::vector<double> outHeard = smoothed(heardLow[outDeck], boxOf(options.holeSmoothSeconds));
    const std::vector<double> inLong = smoothed(heardLow[inDeck], boxOf(options.handOverSeconds));
    for (size_t k = lookBack; k < frames && !handedAt; ++k) {
        const double mt = frame0 + double(k) * mixFrame;
        if (mt < t.start || mt >= t.end) continue;
        const double inHeard = inLong[k - lookBack];
        if (outHeard[k] < refs[outDeck][k] * under && inBody > floor && inHeard >= inBody * under && inHeard > outHeard[k])
            handedAt = k;
    }
    const Run made = longestRun([&](size_t k) {
        return handedAt && k >= *handedAt ? refs[inDeck][k] : std::max(refs[0][k], refs[1][k]);
    });
    if (handedAt) r.handOverAt = frame0 + double(*handedAt) * mixFrame;
    r.holeSeconds = made.seconds;
    if (made.seconds > 0) {
        r.holeAt = made.at;
        r.holeDepthDb = made.depth;
    }
    r.louderHoleSeconds = louder.seconds;
    if (louder.seconds > 0) r.louderHoleAt = louder.at;
    return r;
}

QJsonObject toJson(const SourceReport& r) {
    QJsonObject o;
    const auto put = [&](const char* key, const std::optional<double>& v) {
        if (v) o[key] = std::round(*v * 100) / 100;
    };
    o["hasSources"] = r.hasSources;
    put("outLagMs", r.outLagMs);
    put("inLagMs", r.inLagMs);
    o["outWindows"] = r.outWindows;
    o["inWindows"] = r.inWindows;
    put("medianMs", r.medianMs);
    put("p90Ms", r.p90Ms);
    put("gridsMedianMs", r.gridsMedianMs);
    put("outOnsetPhaseMs", r.outOnsetPhaseMs);
    put("inOnsetPhaseMs", r.inOnsetPhaseMs);
    o["windows"] = r.windows;
    put("holeSeconds", r.holeSeconds);
    put("holeAt", r.holeAt);
    put("holeDepthDb", r.holeDepthDb);
    put("handOverAt", r.handOverAt);
    put("louderHoleSeconds", r.louderHoleSeconds);
    put("louderHoleAt", r.louderHoleAt);
    if (!r.reason.isEmpty()) o["reason"] = r.reason;
    return o;
}

QString sourceHeader() { return QStringLiteral("%1 %2").arg(QStringLiteral("src med/p90"), 13).arg(QStringLiteral("hole s"), 6); }

QString sourceCell(const SourceReport& r) {
    const QString beat = r.medianMs ? QStringLiteral("%1/%2").arg(*r.medianMs, 0, 'f', 1).arg(*r.p90Ms, 0, 'f', 1) : QStringLiteral("-");
    const QString hole = r.holeSeconds ? QString::number(*r.holeSeconds, 'f', 2) : QStringLiteral("-");
    return QStringLiteral("%1 %2").arg(beat, 13).arg(hole, 6);
}

} // namespace ryvo::mixcheck
