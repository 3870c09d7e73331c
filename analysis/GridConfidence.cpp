// Evidence for and against a finished beat grid, and the confidence weighed from it.
#include "analysis/GridConfidence.h"

#include "analysis/AnalysisSupport.h"
#include "analysis/BeatGridRefiner.h"
#include "analysis/MetricalLevel.h"

#include <algorithm>
#include <cmath>
#include <utility>

namespace ryvo::GridConfidence {

namespace {

double weightedMedian(std::vector<std::pair<double, double>> v) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    double total = 0;
    for (const auto& x : v) total += x.second;
    double sum = 0;
    for (const auto& [value, weight] : v) {
        sum += weight;
        if (sum >= total / 2) return value;
    }
    return v.back().first;
}

// Where time `t` falls within the grid's beat: -0.5 … 0.5 of a beat from the nearest beat, and
// that beat's index.
std::pair<double, long long> beatPhase(double t, double downbeat, double period) {
    const double x = (t - downbeat) / period;
    const double k = std::round(x);
    return {x - k, static_cast<long long>(k)};
}

} // namespace

bool barPointsStandOut(const std::vector<double>& points) {
    constexpr double kMinPoints = 3.0;
    std::vector<double> sorted = points;
    std::sort(sorted.begin(), sorted.end(), std::greater<>());
    const double best = sorted.empty() ? 0.0 : sorted[0], next = sorted.size() > 1 ? sorted[1] : 0.0;
    return best >= kMinPoints && best >= 2.0 * next && best - next >= kMinPoints;
}

Evidence measure(const Inputs& in) {
    Evidence e;
    e.kickCheck = in.kickCheck;
    e.barClear = in.barClear;
    e.barVotes = in.barVotes;
    if (!(in.bpm > 0) || !std::isfinite(in.bpm) || !in.onsets || !(in.sampleRate > 0)) return e;
    const double period = 60.0 / in.bpm;
    e.bpm = in.bpm;
    if (in.readingBpm > 0) e.readingRatio = in.bpm / in.readingBpm;
    e.levelEvidence = in.levelReason.contains(QLatin1String("kick on")) ? 2 : in.levelReason.contains(QLatin1String("snare")) ? 1 : 0;

    // How the envelope repeats at the beat and at its rivals.
    const double frameRate = in.sampleRate / BeatGridRefiner::kOnsetHop;
    const std::vector<float> detrended = MetricalLevel::detrend(*in.onsets, frameRate);
    const double lag = period * frameRate;
    const double lags[5] = {lag, lag / 2, lag * 2, lag * 2 / 3, lag * 3 / 2};
    double at[5] = {};
    MetricalLevel::correlations(detrended, lags, at, 5);
    e.atBeat = at[0], e.atDouble = at[1], e.atHalf = at[2], e.atThreeHalves = at[3], e.atTwoThirds = at[4];

    // Where the onsets fall on the grid.
    constexpr double kNear = 1.0 / 16;
    double total = 0;
    std::vector<std::pair<double, double>> near;
    for (const OnsetPeak& p : BeatGridRefiner::onsetPeaks(*in.onsets, in.sampleRate)) {
        if (p.time < in.downbeat - period / 2) continue;
        const auto [x, k] = beatPhase(p.time, in.downbeat, period);
        total += p.strength;
        if (std::abs(x) <= kNear) {
            e.onsetsOnBeat += p.strength;
            (k % 2 == 0 ? e.evenBeats : e.oddBeats) += p.strength;
        }
        if (std::abs(std::abs(x) - 0.5) <= kNear) e.onsetsHalfOff += p.strength;
        if (std::abs(x) <= 2 * kNear) near.emplace_back(x * period * 1000, p.strength);
    }
    if (total > 0) {
        e.onsetsOnBeat /= total, e.onsetsHalfOff /= total;
        e.evenBeats /= total, e.oddBeats /= total;
    }
    e.onsetOffsetMs = weightedMedian(std::move(near));

    // Where the kicks fall on it.
    if (in.kicks) {
        if (const auto k = KickAlignment::phase(*in.kicks, in.bpm, in.downbeat)) {
            double on = 0, off = 0, all = 0;
            for (const KickAlignment::Kick& kick : *in.kicks) {
                if (kick.time < in.downbeat - period / 2) continue;
                const double x = beatPhase(kick.time, in.downbeat, period).first;
                all += kick.level;
                if (std::abs(x) <= kNear) on += kick.level;
                if (std::abs(std::abs(x) - 0.5) <= kNear) off += kick.level;
            }
            if (all > 0) e.kicksOnBeat = on / all, e.kicksHalfOff = off / all;
            e.kicksBestMs = k->bestMs, e.kicksBestShare = k->bestShare;
        }
    }

    if (in.fitResidualMs) {
        e.fitResidualMs = *in.fitResidualMs;
        const double beats = double(in.onsets->size()) / frameRate / period;
        if (beats > 0) e.fitMatchedShare = std::min(1.0, in.fitMatchedBeats / beats);
    }
    std::vector<double> points = in.barPoints;
    std::sort(points.begin(), points.end(), std::greater<>());
    if (!points.empty()) e.barBest = points[0];
    if (points.size() > 1) e.barNext = points[1];
    return e;
}

QString Evidence::summary() const {
    const auto opt = [](const std::optional<double>& v, const char* f) { return v ? analysis::fmt(f, *v) : QStringLiteral("-"); };
    using analysis::fmt;
    return QStringLiteral("atBeat=") + fmt("%.3f", atBeat) + QStringLiteral(" atDouble=") + fmt("%.3f", atDouble) +
           QStringLiteral(" atHalf=") + fmt("%.3f", atHalf) + QStringLiteral(" atThreeHalves=") + fmt("%.3f", atThreeHalves) +
           QStringLiteral(" atTwoThirds=") + fmt("%.3f", atTwoThirds) + QStringLiteral(" onsetsOnBeat=") + fmt("%.3f", onsetsOnBeat) +
           QStringLiteral(" onsetsHalfOff=") + fmt("%.3f", onsetsHalfOff) + QStringLiteral(" evenBeats=") + fmt("%.3f", evenBeats) +
           QStringLiteral(" oddBeats=") + fmt("%.3f", oddBeats) + QStringLiteral(" onsetOffsetMs=") + fmt("%.1f", onsetOffsetMs) +
           QStringLiteral(" kicksOnBeat=") + opt(kicksOnBeat, "%.3f") + QStringLiteral(" kicksHalfOff=") + opt(kicksHalfOff, "%.3f") +
           QStringLiteral(" kicksBestMs=") + opt(kicksBestMs, "%.1f") + QStringLiteral(" kicksBestShare=") + opt(kicksBestShare, "%.3f") +
           QStringLiteral(" bpm=") + fmt("%.2f", bpm) + QStringLiteral(" levelEvidence=") + QString::number(levelEvidence) +
           QStringLiteral(" readingRatio=") + fmt("%.4f", readingRatio) + QStringLiteral(" fitResidualMs=") + fmt("%.1f", fitResidualMs) +
           QStringLiteral(" fitMatchedShare=") + fmt("%.3f", fitMatchedShare) + QStringLiteral(" barBest=") + fmt("%.2f", barBest) +
           QStringLiteral(" barNext=") + fmt("%.2f", barNext) + QStringLiteral(" barClear=") + QString::number(barClear ? 1 : 0) +
           QStringLiteral(" barVotes=") + (barVotes ? QString::number(*barVotes) : QStringLiteral("-")) +
           QStringLiteral(" kickCheck=") + fmt("%.3f", kickCheck);
}

double evidenceMargin(const Evidence& e) {
    // Only what this track shows about this grid counts, never how usual its tempo is: a right
    // drum & bass grid at 174 is as trustworthy as a right house grid at 124. A grid at two thirds
    // of the beat leaves the onsets repeating strongly at two thirds of its beat (the true beat);
    // one off the beat has the onsets gather half a beat from its beats rather than on them, or
    // scatter about the line fitted through them; a clear bar phase means the music's sections,
    // harmony and kicks agree with the grid's beats. Weighed by a logistic fit of exact against
    // wrong grids on real music; the margin is 0 just below the least of the exact grids there: a
    // doubted grid is cut instead of blended, so only evidence no exact grid showed doubts it.
    // Open hats on the off-beats outweigh the beat in the onsets of much dance music; where its
    // kicks mark the beat (clearly more of their level on it than half a beat off), the onsets
    // weighing toward the off-beats do not count against the grid.
    // Bars that no kind of evidence names (no section step, chord change or kick pattern stands
    // out on their first beat) are most often laid on a grid half a beat off or at a wrong level,
    // whose bar windows straddle the music's changes, or from a guessed first beat; of exact grids
    // on real music few have them, of wrong ones most. The weight is that logistic fit's.
    constexpr double kKicksMarkTheBeat = 0.1;
    constexpr double kUnnamedBars = 1.5;
    double onsets = e.onsetsOnBeat - e.onsetsHalfOff;
    if (e.kicksOnBeat && e.kicksHalfOff && *e.kicksOnBeat - *e.kicksHalfOff > kKicksMarkTheBeat) onsets = std::max(onsets, 0.0);
    const double bars = (e.barClear ? 0.94 : 0.0) - (e.barVotes && *e.barVotes == 0 ? kUnnamedBars : 0.0);
    return 0.34 - 3.9 * e.atThreeHalves + bars - 0.39 * e.fitResidualMs + 2.9 * onsets;
}

double confidence(const Evidence& e) {
    // 0.7 (the least a blend trusts) at the margin 0; each unit of margin (a factor of e in the
    // odds of an exact grid) is 0.15, so a grid 2 units clear of it is trusted fully.
    const double evidence = std::clamp(0.7 + 0.15 * evidenceMargin(e), 0.0, 1.0);
    return std::min(e.kickCheck, evidence);
}

} // namespace ryvo::GridConfidence
