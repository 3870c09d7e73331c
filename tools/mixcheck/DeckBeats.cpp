#include "tools/mixcheck/DeckBeats.h"

#include <QFile>
#include <QJsonArray>
#include <QRegularExpression>
#include <algorithm>
#include <cmath>
#include <limits>
#include <numeric>

namespace ryvo::mixcheck {

namespace {

constexpr double kBeatStep = 0.001;   // the envelopes' step, seconds

// Means over [i - before, i + after] (clipped at the ends).
std::vector<double> beatBoxMeans(const std::vector<double>& x, int before, int after) {
    std::vector<double> sum(x.size() + 1, 0.0), out(x.size(), 0.0);
    for (size_t i = 0; i < x.size(); ++i) sum[i + 1] = sum[i] + x[i];
    for (size_t i = 0; i < x.size(); ++i) {
        const size_t a = i >= size_t(before) ? i - size_t(before) : 0, b = std::min(x.size(), i + size_t(after) + 1);
        out[i] = (sum[b] - sum[a]) / double(b - a);
    }
    return out;
}

// The rise of a signal's level (dB over 5 ms, against a floor 15 dB under its mean) over 4 ms,
// at 1 ms steps: a fader scales the level, not its rises.
std::vector<double> levelRiseOf(const std::vector<float>& x, double rate) {
    const int64_t per = std::max<int64_t>(1, std::llround(rate * kBeatStep));
    const int64_t steps = int64_t(x.size()) / per;
    std::vector<double> energy(size_t(std::max<int64_t>(0, steps)), 0.0), rise(energy.size(), 0.0);
    if (steps < 8) return rise;
    double total = 0;
    for (int64_t s = 0; s < steps; ++s) {
        double e = 0;
        for (int64_t i = 0; i < per; ++i) e += double(x[size_t(s * per + i)]) * double(x[size_t(s * per + i)]);
        energy[size_t(s)] = e / double(per);
        total += energy[size_t(s)];
    }
    const double floor = 0.03 * total / double(steps) + 1e-20;
    std::vector<double> db = beatBoxMeans(energy, 2, 3);
    for (double& v : db) v = 10 * std::log10(v + floor);
    for (int64_t s = 2; s + 2 < steps; ++s) rise[size_t(s)] = std::max(0.0, db[size_t(s + 2)] - db[size_t(s - 2)]);
    return beatBoxMeans(rise, 3, 3);
}

// The envelope's autocorrelation at a lag (steps), its mean taken away, over its length.
double beatAcfAt(const std::vector<double>& e, double mean, int lag) {
    if (lag <= 0 || size_t(lag) >= e.size()) return 0.0;
    double sum = 0;
    for (size_t i = 0; i + size_t(lag) < e.size(); ++i) sum += (e[i] - mean) * (e[i + size_t(lag)] - mean);
    return sum / double(e.size() - size_t(lag));
}

double beatMeanOf(const std::vector<double>& v) {
    return v.empty() ? 0.0 : std::accumulate(v.begin(), v.end(), 0.0) / double(v.size());
}

// The best autocorrelation within 1.5 % of `lagSeconds`, as a share of the one at the deck's own
// period: how well the deck's onsets repeat at that length.
double repeatShareAt(const DeckBeats& d, double lagSeconds) {
    if (d.onsets.empty() || !(d.periodS > 0)) return 0.0;
    const double mean = beatMeanOf(d.onsets);
    const double own = beatAcfAt(d.onsets, mean, int(std::lround(d.periodS / kBeatStep)));
    if (!(own > 0)) return 0.0;
    double best = -1e300;
    const int centre = int(std::lround(lagSeconds / kBeatStep)), reach = std::max(2, int(centre * 0.015));
    for (int lag = centre - reach; lag <= centre + reach; ++lag) best = std::max(best, beatAcfAt(d.onsets, mean, lag));
    return best / own;
}

double foldedOctaves(double ratio) {
    while (ratio >= M_SQRT2) ratio /= 2;
    while (ratio < M_SQRT1_2) ratio *= 2;
    return ratio;
}

QString beatsFromName(DeckBeats::From f) { return f == DeckBeats::From::Truth ? QStringLiteral("truth") : QStringLiteral("stem"); }

} // namespace

std::optional<TruthBeats> parseTruthBeats(const QString& text, QString* error) {
    TruthBeats t;
    const QStringList lines = text.split(QLatin1Char('\n'));
    static const QRegularExpression space(QStringLiteral("[ \\t]+"));
    for (int n = 0; n < lines.size(); ++n) {
        QString line = lines[n];
        const qsizetype hash = line.indexOf(QLatin1Char('#'));
        if (hash >= 0) line.truncate(hash);
        const QStringList fields = line.trimmed().split(space, Qt::SkipEmptyParts);
        if (fields.isEmpty()) continue;
        bool ok = false, okBar = true;
        const double time = fields[0].toDouble(&ok);
        const int bar = fields.size() > 1 ? fields[1].toInt(&okBar) : 0;
        if (!ok || !okBar || fields.size() > 2 || !std::isfinite(time) || time < 0 || (!t.beats.empty() && time <= t.beats.back())) {
            if (error) *error = QStringLiteral("line %1 is not a beat time (ascending seconds) with an optional bar number").arg(n + 1);
            return std::nullopt;
        }
        t.beats.push_back(time);
        if (bar == 1) t.downbeats.push_back(time);
    }
    if (t.beats.size() < 2) {
        if (error) *error = QStringLiteral("fewer than two beats");
        return std::nullopt;
    }
    return t;
}

std::optional<TruthBeats> readTruthBeats(const QString& path, QString* error) {
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly)) {
        if (error) *error = QStringLiteral("cannot read it");
        return std::nullopt;
    }
    return parseTruthBeats(QString::fromUtf8(f.readAll()), error);
}

DeckBeats beatsFromTruth(const TruthBeats& truth, const std::vector<TraceRow>& trace, int deck, double from, double to) {
    DeckBeats d;
    d.from = DeckBeats::From::Truth;
    // Each true beat where the deck's position passes it between two rows that play on.
    auto mixTimes = [&](const std::vector<double>& at) {
        std::vector<double> out;
        for (size_t i = 0; i + 1 < trace.size(); ++i) {
            const TraceRow &a = trace[i], &b = trace[i + 1];
            if (b.mixSeconds < from || a.mixSeconds > to) continue;
            const double dt = b.mixSeconds - a.mixSeconds, dp = b.position[deck] - a.position[deck];
            if (!(dt > 0) || !(dp > 0.25 * dt) || dp > 4 * dt) continue;
            auto it = std::lower_bound(at.begin(), at.end(), a.position[deck]);
            for (; it != at.end() && *it < b.position[deck]; ++it) {
                const double t = a.mixSeconds + (*it - a.position[deck]) / dp * dt;
                if (t >= from && t <= to) out.push_back(t);
            }
        }
        std::sort(out.begin(), out.end());
        return out;
    };
    d.beats = mixTimes(truth.beats);
    d.downbeats = mixTimes(truth.downbeats);
    std::vector<double> gaps;
    for (size_t i = 1; i < d.beats.size(); ++i) gaps.push_back(d.beats[i] - d.beats[i - 1]);
    d.periodS = gaps.empty() ? 0.0 : median(gaps);
    return d;
}

BeatPeriod beatPeriodOf(const std::vector<double>& env, double minPeriodS, double maxPeriodS) {
    BeatPeriod p;
    const int minLag = int(minPeriodS / kBeatStep), maxLag = int(maxPeriodS / kBeatStep);
    if (minLag < 2 || int(env.size()) < 3 * maxLag) return p;
    // The lag that repeats itself and whose multiples up to four repeat best: a bar is made of
    // beats, so the beat's multiples repeat too, while a riff's figure across the beat (three
    // eighths, three and two over a bar) comes back at its own length but not at three or four
    // of it. The highest peak alone took such a figure's length on two windows in five of the
    // evaluation set's tracks. Only lags whose multiples lie within the envelope compete.
    const double mean = beatMeanOf(env);
    constexpr int kMultiples = 4;
    const int longest = std::min(int(env.size()) - 1, kMultiples * maxLag + kMultiples + 1);
    std::vector<double> acf(size_t(longest + 1), 0.0);
    for (int lag = minLag - 1; lag <= longest; ++lag) acf[size_t(lag)] = beatAcfAt(env, mean, lag);
    // A multiple's repeat is its best within half a percent, so a period between steps loses nothing.
    auto near = [&](int lag) {
        double v = acf[size_t(lag)];
        for (int l = std::max(minLag, lag - 1 - lag / 200); l <= std::min(longest, lag + 1 + lag / 200); ++l) v = std::max(v, acf[size_t(l)]);
        return v;
    };
    auto comb = [&](int lag) {
        double sum = acf[size_t(lag)];
        for (int k = 2; k <= kMultiples; ++k) sum += near(k * lag);
        return sum;
    };
    const int lastLag = std::min(maxLag, (longest - 2) / kMultiples);
    int best = -1;
    for (int lag = minLag; lag <= lastLag; ++lag)
        if (acf[size_t(lag)] > 0 && (best < 0 || comb(lag) > comb(best))) best = lag;
    if (best < 0) return p;
    // How clearly the deck repeats at its period: the autocorrelation at it and its multiples,
    // on average, against the envelope's variance (a kick on every beat: 0.3-1; an intro of
    // pads and a riser: under 0.1). Over the evaluation set's windows, those this calls clear
    // read the true tempo (octaves folded) five times in six.
    double variance = 0;
    for (double v : env) variance += (v - mean) * (v - mean);
    variance /= double(env.size());
    p.clarity = variance > 0 ? comb(best) / kMultiples / variance : 0.0;
    // Refined between its neighbours.
    const double y0 = acf[size_t(best - 1)], y1 = acf[size_t(best)], y2 = acf[size_t(best + 1)];
    const double denom = y0 - 2 * y1 + y2;
    const double delta = denom < 0 ? std::clamp(0.5 * (y0 - y2) / denom, -0.5, 0.5) : 0.0;
    p.seconds = (best + delta) * kBeatStep;
    return p;
}

DeckBeats beatsFromStem(const std::vector<float>& mono, double sampleRate, double from, double to, const DeckBeatOptions& o) {
    DeckBeats d;
    d.from = DeckBeats::From::Stem;
    const int64_t a = std::clamp<int64_t>(int64_t(from * sampleRate), 0, int64_t(mono.size()));
    const int64_t b = std::clamp<int64_t>(int64_t(to * sampleRate), a, int64_t(mono.size()));
    d.fromS = double(a) / sampleRate;
    const std::vector<float> slice(mono.begin() + a, mono.begin() + b);
    // The kicks count three times as much as each band above: the beat a listener taps is on
    // them more often than on the hats. Kicks, not the low band's rises: a bass line on the
    // off-beats rises there as often as the kicks do, with no attack of a kick's. A deck without
    // kicks of that kind (a low thump with no click) has its low band's rises instead, twice.
    const Onsets upper = onsetEnvelope(slice, sampleRate);
    std::vector<double> env(upper.empty() ? 0 : upper.front().size(), 0.0);
    const std::vector<Kick> kicks = kicksOf(slice, sampleRate);
    for (const Kick& k : kicks) {
        const int64_t at = std::llround(k.time / kBeatStep);
        for (int64_t i = at - 3; i <= at + 3; ++i)
            if (i >= 0 && i < int64_t(env.size())) env[size_t(i)] += k.strength * double(4 - std::abs(i - at));
    }
    double weight = 3;
    if (kicks.size() < 8) {
        const std::vector<double> low = levelRiseOf(lowBand(slice, sampleRate, 150.0), sampleRate);
        for (size_t i = 0; i < std::min(env.size(), low.size()); ++i) env[i] = low[i];
        weight = 2;
    }
    const double lowMean = beatMeanOf(env);
    if (lowMean > 0)
        for (double& v : env) v = weight * v / lowMean;
    for (const auto& band : upper) {
        const double m = beatMeanOf(band);
        if (!(m > 0)) continue;
        for (size_t i = 0; i < std::min(env.size(), band.size()); ++i) env[i] += band[i] / m;
    }
    d.onsets = env;
    const BeatPeriod period = beatPeriodOf(env, o.minPeriodS, o.maxPeriodS);
    if (!(period.seconds > 0)) return d;
    d.periodS = period.seconds;
    d.clarity = period.clarity;

    // The beats: per window, the peak of the envelope folded over the period (brought within
    // 0.3-0.6 s by octaves, so that a slow deck is placed on its half beats: an offset reads the
    // same), its beats laid over the window's middle half.
    double fold = d.periodS;
    while (fold >= 0.6) fold /= 2;
    while (fold < 0.3) fold *= 2;
    const int bins = int(std::lround(fold / kBeatStep));
    const int64_t window = int64_t(o.windowSeconds / kBeatStep), hop = window / 2;
    const int64_t per = std::max<int64_t>(1, std::llround(sampleRate * kBeatStep));
    auto levelDb = [&](int64_t s0, int64_t s1) {
        double e = 0;
        const int64_t i0 = std::min<int64_t>(s0 * per, int64_t(slice.size())), i1 = std::min<int64_t>(s1 * per, int64_t(slice.size()));
        for (int64_t i = i0; i < i1; ++i) e += double(slice[size_t(i)]) * double(slice[size_t(i)]);
        return 10 * std::log10(e / double(std::max<int64_t>(1, i1 - i0)) + 1e-20);
    };
    double loudest = -1e300;
    for (int64_t w = 0; w + window <= int64_t(env.size()); w += hop) loudest = std::max(loudest, levelDb(w, w + window));
    for (int64_t w = 0; w + window <= int64_t(env.size()); w += hop) {
        if (levelDb(w, w + window) < loudest - o.audibleDb) continue;
        std::vector<double> folded(size_t(bins), 0.0);
        for (int64_t s = w; s < w + window; ++s) {
            const double phase = std::fmod(double(s - w) * kBeatStep, fold);
            folded[size_t(std::min(bins - 1, int(phase / kBeatStep)))] += env[size_t(s)];
        }
        // Smoothed around the circle over ±5 ms.
        std::vector<double> smooth(folded.size(), 0.0);
        for (int i = 0; i < bins; ++i)
            for (int k = -5; k <= 5; ++k) smooth[size_t(i)] += folded[size_t(((i + k) % bins + bins) % bins)];
        const auto peak = std::max_element(smooth.begin(), smooth.end());
        if (!(*peak > 1.5 * beatMeanOf(smooth))) continue;   // nothing stands out: no beat to place
        const double phase = double(peak - smooth.begin()) * kBeatStep;
        const double lo = double(w + window / 4) * kBeatStep, hi = double(w + 3 * window / 4) * kBeatStep;
        for (double t = double(w) * kBeatStep + phase; t < double(w + window) * kBeatStep; t += fold)
            if (t >= lo && t < hi) d.beats.push_back(d.fromS + t);
    }
    return d;
}

BlendJudgement judgeBlend(const DeckBeats& out, const DeckBeats& in, const DeckBeatOptions& o) {
    BlendJudgement j;
    j.outFrom = out.from;
    j.inFrom = in.from;
    j.outClarity = out.clarity;
    j.inClarity = in.clarity;
    QStringList notes;
    if (out.periodS > 0) j.outBpm = 60.0 / out.periodS;
    if (in.periodS > 0) j.inBpm = 60.0 / in.periodS;
    if (j.outBpm && j.inBpm) {
        j.tempoRatio = foldedOctaves(in.periodS / out.periodS);
        // Folded by octaves: a deck at double or half time meets the other's beats, one at 2:3 or
        // 4:5 of it does not. But a deck's strongest period can be a riff's rather than its beat
        // (a synth line every three sixteenths): where either deck's onsets repeat at the other's
        // period (or its half) about as well as at their own, the two play one tempo.
        const bool repeats = repeatShareAt(in, out.periodS) >= o.repeatShare || repeatShareAt(in, out.periodS / 2) >= o.repeatShare ||
                             repeatShareAt(out, in.periodS) >= o.repeatShare || repeatShareAt(out, in.periodS / 2) >= o.repeatShare;
        j.twoTempi = std::abs(*j.tempoRatio - 1.0) > o.tempoTolerance && !repeats;
    }
    // A deck whose stem hardly repeats at its own period has no beat there clear enough to tell
    // its tempo or place its beats by: its period is a guess, not a second tempo.
    bool clear = true;
    for (const auto& [d, name] : {std::pair{&out, "outgoing"}, std::pair{&in, "incoming"}})
        if (d->clarity < o.minClarity) {
            clear = false;
            notes << QStringLiteral("no clear beat in the %1 deck's stem (%2): not compared")
                         .arg(QLatin1String(name))
                         .arg(d->clarity, 0, 'f', 2);
        }
    if (!clear) {
        j.twoTempi = false;
        j.note = notes.join(QStringLiteral("; "));
        return j;
    }
    if (!(j.outBpm && j.inBpm))
        notes << QStringLiteral("no beat period read from the %1 deck").arg(j.outBpm ? QStringLiteral("incoming") : QStringLiteral("outgoing"));
    // Each incoming beat against the nearest outgoing one within half a beat: where one deck was
    // not read (faded out, a break) the other's beats have no partner, not a far one.
    auto spacing = [](const std::vector<double>& beats) {
        std::vector<double> gaps;
        for (size_t i = 1; i < beats.size(); ++i) gaps.push_back(beats[i] - beats[i - 1]);
        return gaps.empty() ? 0.0 : median(gaps);
    };
    const double reach = 0.5 * std::min(spacing(out.beats), spacing(in.beats));
    std::vector<double> offsets;
    for (double t : in.beats) {
        const auto it = std::lower_bound(out.beats.begin(), out.beats.end(), t);
        double best = std::numeric_limits<double>::infinity();
        if (it != out.beats.end()) best = *it - t;
        if (it != out.beats.begin() && std::abs(t - *(it - 1)) < std::abs(best)) best = *(it - 1) - t;
        if (std::abs(best) < reach) offsets.push_back(-best * 1000.0);
    }
    j.beatPairs = int(offsets.size());
    if (offsets.size() >= 4) {
        j.beatMedianMs = median(offsets);
        std::vector<double> sizes;
        for (double v : offsets) sizes.push_back(std::abs(v));
        j.beatP90Ms = percentile(sizes, 0.9);
    } else {
        notes << QStringLiteral("fewer than 4 beats of the two decks read together");
    }
    if (!out.downbeats.empty() && !in.downbeats.empty() && out.periodS > 0) {
        std::vector<double> apart;
        for (double t : in.downbeats) {
            const auto it = std::lower_bound(out.downbeats.begin(), out.downbeats.end(), t);
            double best = std::numeric_limits<double>::infinity();
            if (it != out.downbeats.end()) best = t - *it;
            if (it != out.downbeats.begin() && std::abs(t - *(it - 1)) < std::abs(best)) best = t - *(it - 1);
            apart.push_back(best);
        }
        j.downbeatBeats = median(apart) / out.periodS;
    }
    j.note = notes.join(QStringLiteral("; "));
    return j;
}

QStringList BlendJudgement::faults(const DeckBeatOptions& o) const {
    QStringList f;
    if (twoTempi)
        f << QStringLiteral("two tempi at once (%1 against %2 BPM)").arg(*outBpm, 0, 'f', 1).arg(*inBpm, 0, 'f', 1);
    else if (beatMedianMs && std::abs(*beatMedianMs) > o.maxBeatMs)
        f << QStringLiteral("beats %1 ms apart").arg(*beatMedianMs, 0, 'f', 1);
    if (!twoTempi && downbeatBeats && std::lround(*downbeatBeats) != 0)
        f << QStringLiteral("downbeats %1 beats apart").arg(*downbeatBeats, 0, 'f', 2);
    return f;
}

QJsonObject toJson(const BlendJudgement& j, const DeckBeatOptions& o) {
    QJsonObject r;
    auto put = [&r](const char* key, const std::optional<double>& v) { r[key] = v ? QJsonValue(*v) : QJsonValue(); };
    r["from"] = j.from;
    r["to"] = j.to;
    r["outFrom"] = beatsFromName(j.outFrom);
    r["inFrom"] = beatsFromName(j.inFrom);
    put("outBpm", j.outBpm);
    put("inBpm", j.inBpm);
    put("tempoRatio", j.tempoRatio);
    r["outClarity"] = j.outClarity;
    r["inClarity"] = j.inClarity;
    r["twoTempi"] = j.twoTempi;
    put("beatMedianMs", j.beatMedianMs);
    put("beatP90Ms", j.beatP90Ms);
    r["beatPairs"] = j.beatPairs;
    put("downbeatBeats", j.downbeatBeats);
    r["note"] = j.note;
    r["faults"] = QJsonArray::fromStringList(j.faults(o));
    return r;
}

QString blendHeader() { return QStringLiteral("%1").arg(QStringLiteral("own beats: bpm out/in, beat med, downbeat, faults"), -40); }

QString blendCell(const BlendJudgement& j, const DeckBeatOptions& o) {
    auto num = [](const std::optional<double>& v, int decimals) { return v ? QString::number(*v, 'f', decimals) : QStringLiteral("-"); };
    const QString src = QString(beatsFromName(j.outFrom)[0]) + QLatin1Char('/') + beatsFromName(j.inFrom)[0];
    const QStringList faults = j.faults(o);
    return QStringLiteral("%1 %2/%3 %4ms %5b %6")
        .arg(src, num(j.outBpm, 1), num(j.inBpm, 1), num(j.beatMedianMs, 1), num(j.downbeatBeats, 2),
             faults.isEmpty() ? QStringLiteral("ok") : QStringLiteral("FAIL: ") + faults.join(QStringLiteral(", ")));
}

} // namespace ryvo::mixcheck
