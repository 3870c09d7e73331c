/*
 * Ranks the places where the incoming track could enter and proposes the best one as its new cue.
 * Control runs through selectDynamicCue: it turns the live energy into a context, limits how late
 * a cue may lie, gathers candidates from the cached cue points, scores them and sorts them. The
 * helpers supply the vocal, section and phrase terms of that score. A result without a cue means
 * the current one stays. Nothing is kept between calls.
 */
#include "engine/planning/DynamicCue.h"

#include <algorithm>
#include <cmath>

namespace ryvo::planning {

namespace {

// ⌊t⌋ as an index, or nothing for a time that cannot index anything.
std::optional<qint64> floorIndex(double t) {
    // Infinity and NaN are turned away here, and the clamp below keeps the cast to qint64 defined,
    // since converting a double outside the integer's range is undefined.
    if (!std::isfinite(t)) return std::nullopt;
    return qint64(std::clamp(std::floor(t), -1.0e15, 1.0e15));
}

} // namespace

// Plain mean of the values up to `radius` either side of t, one value a second. The window is cut
// at the timeline's ends and divided by what remains: radius 8 at t = 3 averages indices 0 to 11,
// twelve values. A window wholly outside gives 0.
double vocalLevelAround(int radius, const QVector<double>& v, double t) {
    const auto i = floorIndex(t);
    if (v.isEmpty() || !i) return 0;
    const qint64 a = std::max<qint64>(*i - radius, 0), b = std::min<qint64>(*i + radius, v.size() - 1);
    if (a > b) return 0;
    double sum = 0;
    for (qint64 k = a; k <= b; ++k) sum += v[k];
    return sum / double(b - a + 1);
}

// Weighted mean in which later values count more, from 0.5 for the first to 1 for the last. Both
// ends are included, so a span of 16 reads 17 values, the middle one weighing 0.75. The max with 1
// prevents 0/0 when a single value is left.
double vocalLevelAhead(const QVector<double>& v, double t, double span) {
    const auto first = floorIndex(t), end = floorIndex(t + span);
    if (v.isEmpty() || !first || !end || *first < 0) return 0;
    const qint64 last = std::min<qint64>(*end, v.size() - 1);
    if (*first > last) return 0;
    const qint64 m = last - *first;
    double num = 0, den = 0;
    for (qint64 k = 0; k <= m; ++k) {
        const double w = 0.5 + 0.5 * double(k) / double(std::max<qint64>(m, 1));
        num += w * v[*first + k];
        den += w;
    }
    return den > 0 ? num / den : 0;
}

// These terms can overturn a lead in base score: in a MEDIUM context a cue-in inside an intro
// reaches 0.50 + 0.20 = 0.70, while a first buildup inside a chorus drops from 0.65 to 0.40.
double sectionCueBonus(const TrackFacts& incoming, double t) {
    const auto s = incoming.sectionAt(t);
    if (!s) return 0;
    switch (s->type) {
    case TrackSectionType::intro: return 0.20;
    case TrackSectionType::verse: return -0.10;
    case TrackSectionType::chorus: return -0.25;
    case TrackSectionType::buildup: return 0.15;
    case TrackSectionType::drop: return 0;
    case TrackSectionType::breakdown: return 0.10;
    case TrackSectionType::bridge: return 0;
    case TrackSectionType::outro: return -0.15;
    case TrackSectionType::instrumental: return 0.20;
    case TrackSectionType::unknown: return 0;
    }
    return 0;
}

double phraseCueBonus(const TrackFacts& incoming, double t, double P, double B) {
    const double first = incoming.beatGrid && !incoming.beatGrid->isEmpty() ? incoming.beatGrid->first() : 0.0;
    // Remainder since the last phrase line, counted from the first beat. At 128 BPM a beat is
    // 0.469 s and a phrase 7.5 s: 22.3 s after the first beat leaves 7.3, which is 0.2 s before
    // the next line and earns the bonus. A zero phrase length gives NaN and no bonus.
    const double d = std::fmod(t - first, P);
    if (!std::isfinite(d)) return 0;
    return std::min(P - d, d) < B ? 0.15 : 0.0;
}

bool isOutgoingVocalNow(const TrackFacts& out, double p, const Live& live) {
    if (out.hasTimeline() && out.duration > 0) {
        const auto& v = *out.vocalTimeline;
        const int n = int(v.size());
        // Scaled by the share played, so this timeline need not hold one value a second: 100
        // values over 200 s put second 50 at index 25, and indices 21 to 29 are averaged.
        const double raw = std::floor(double(n) * p / out.duration);
        const int i = std::isfinite(raw) ? int(std::clamp(raw, 0.0, double(n - 1))) : 0;
        const int a = std::max(i - 4, 0), b = std::min(i + 4, n - 1);
        double sum = 0;
        for (int k = a; k <= b; ++k) sum += v[k];
        return sum / (b - a + 1) > 0.5;
    }
    return live ? live->isVocalSection : false;
}

DynamicCueResult selectDynamicCue(const TrackFacts& in, const TrackFacts& out, double current, double outPosition, TransitionTiming timing,
                                  const Live& live, const Logger& log) {
    DynamicCueResult r;
    if (!in.cues) {
        log(QStringLiteral("🎯 DynCue: No cached cue points for ") + in.title + QStringLiteral(" — keeping default"));
        return r;
    }
    const OptimalCuePoints& cues = *in.cues;
    // Without live data both values are 0.3, which is not under the LOW threshold, so the context
    // is MEDIUM. Loud sound with thin bass is MEDIUM too.
    const double energy = live ? live->overallEnergy : 0.3, bass = live ? live->bassEnergy : 0.3;
    enum { high, medium, low } context = medium;
    if (energy > 0.55 && bass > 0.5)
        context = high;
    else if (energy < 0.3)
        context = low;
    r.context = context == high ? QStringLiteral("HIGH") : context == low ? QStringLiteral("LOW") : QStringLiteral("MEDIUM");

    // Tempos below 100 BPM (and a missing one) count as 100, so a beat is at most 0.6 s.
    const double B = 60.0 / std::max(in.tempoOr(0), 100.0);
    const double P = 16 * B;
    const double D = in.duration;
    const double A = in.cueIn + (D - in.cueIn) * timingFraction(timing);
    const double Q = std::max(30.0, 0.25 * D);
    // The limit lies between a fifth of the track and Q. For 240 s, Q is 60: with A at 168 the
    // limit is min(60, 123) = 60, with A at 90 it is max(45, 48) = 48.
    const double maxCue = std::min(Q, std::max(A - 45, 0.2 * D));
    r.maxCue = maxCue;
    log(QStringLiteral("🎯 DynCue: Cue limit ") + QString::number(whole(maxCue)) + QStringLiteral("s (quarter cap ") + QString::number(whole(Q)) +
        QStringLiteral("s, auto-transition ~") + QString::number(whole(A)) + QStringLiteral("s, ") + timingLabel(timing) + QStringLiteral(")"));

    const QVector<double> timeline = in.vocalTimeline.value_or(QVector<double>());
    const bool outVocal = isOutgoingVocalNow(out, outPosition, live);

    auto base = [&](double h, double m, double l) { return context == high ? h : context == low ? l : m; };
    struct Raw {
        double t;
        QString label;
        double base;
    };
    QVector<Raw> raw;
    if (in.cueIn > 0 && in.cueIn < maxCue) raw.push_back({in.cueIn, QStringLiteral("cueIn"), 0.50});
    // An entry point within 2 s of the cue-in would only repeat that candidate.
    if (cues.entryPoint > 0 && cues.entryPoint < maxCue && std::fabs(cues.entryPoint - in.cueIn) > 2)
        raw.push_back({cues.entryPoint, QStringLiteral("entry"), 0.55});
    if (cues.peakEnergyPoint > 0 && cues.peakEnergyPoint < maxCue)
        raw.push_back({cues.peakEnergyPoint, QStringLiteral("peak"), base(0.85, 0.40, 0.10)});
    if (in.cueBreak && *in.cueBreak > 0 && *in.cueBreak < maxCue) raw.push_back({*in.cueBreak, QStringLiteral("breakdown"), base(0.15, 0.35, 0.80)});
    for (int k = 0; k < cues.buildupPoints.size(); ++k) {
        const double t = cues.buildupPoints[k];
        if (t > 4 && t < maxCue) raw.push_back({t, QStringLiteral("buildup") + QString::number(k + 1), base(0.75, 0.60, 0.20) + (k == 0 ? 0.05 : 0)});
    }
    for (int k = 0; k < cues.dropPoints.size(); ++k) {
        const double t = cues.dropPoints[k].startTime;
        if (t > 4 && t < maxCue) raw.push_back({t, QStringLiteral("drop") + QString::number(k + 1), base(0.80, 0.35, 0.10) + (k == 0 ? 0.05 : 0)});
    }
    for (const Raw& c : raw) {
        const double around = vocalLevelAround(8, timeline, c.t);
        // A first drop in a HIGH context, on a phrase line in a drop section, with vocals 0.2
        // around and 0.4 ahead, scores 0.85 + 0.15 - 0.11 - 0.10 = 0.79, or 1.04 while the
        // outgoing track sings.
        double score = c.base + phraseCueBonus(in, c.t, P, B) - 0.55 * around - 0.25 * vocalLevelAhead(timeline, c.t, 16) + sectionCueBonus(in, c.t);
        if (outVocal && around < 0.3) score += 0.25;
        if (c.t < 4)
            score -= 0.3;
        else if (c.t > 0.85 * D)
            score -= 0.5;
        r.ranked.push_back({c.t, c.label, score});
    }
    if (r.ranked.isEmpty()) {
        log(QStringLiteral("🎯 DynCue: No candidates found — keeping default cue"));
        return r;
    }
    // Stable, so equal scores keep the order in which the candidates were gathered, cue-in first.
    std::stable_sort(r.ranked.begin(), r.ranked.end(), [](const CueCandidate& a, const CueCandidate& b) { return a.score > b.score; });
    const CueCandidate best = r.ranked.first();
    log(QStringLiteral("🎯 DynCue: Outgoing energy=") + pct(energy) + QStringLiteral(" bass=") + pct(bass) + QStringLiteral(" → context=") + r.context +
        (outVocal ? QStringLiteral(" 🎤outVocal") : QStringLiteral(" 🎵outInstrumental")));
    for (int k = 0; k < std::min<int>(5, r.ranked.size()); ++k) {
        const CueCandidate& c = r.ranked[k];
        log(QStringLiteral("   [") + c.label + QStringLiteral("] ") + f1(c.position) + QStringLiteral("s → score=") + f2(c.score) +
            (c.position == best.position ? QStringLiteral(" ★") : QString()));
    }
    // The runner-up is not tried instead; the ranking is still returned, with no cue set.
    if (std::fabs(best.position - current) < 2) {
        log(QStringLiteral("🎯 DynCue: Best [") + best.label + QStringLiteral("] is close to current cue — keeping ") + f1(current) + QStringLiteral("s"));
        return r;
    }
    log(QStringLiteral("🎯 DynCue: ✅ Switching from ") + f1(current) + QStringLiteral("s → ") + f1(best.position) + QStringLiteral("s [") + best.label +
        QStringLiteral("] (score=") + f2(best.score) + QStringLiteral(", context=") + r.context + QStringLiteral(")"));
    r.cue = best.position;
    return r;
}

} // namespace ryvo::planning
