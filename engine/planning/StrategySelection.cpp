/*
 * Picks one transition strategy for a pair of tracks by walking a fixed list of rules in which the
 * first match returns. The selector first settles whether vocals sound now and whether the
 * outgoing track is in an instrumental passage, then uses those flags with clash severity,
 * energies and tempos to open or close rules. The timeline probes turn a position into an entry
 * through rawIndex, and two of them average the entries around it. Nothing is remembered between
 * calls, so rule order alone settles a pair that matches several.
 */
#include "engine/planning/StrategySelection.h"

#include "analysis/vocal/VocalDetectionManager.h"
#include "engine/planning/TimingDecision.h"

#include <algorithm>
#include <cmath>

namespace ryvo::planning {

namespace {

// index = whole part of count × position / duration; nothing when it cannot be formed.
std::optional<double> rawIndex(const TrackFacts& t, double position) {
    if (!t.hasTimeline() || !(t.duration > 0)) return std::nullopt;
    // With 480 entries over 240 s, position 60 gives 480 × 60 / 240 = 120. The value is not
    // clamped here: a position at the end gives 480, one past the last entry, and the callers deal
    // with that.
    const double raw = std::trunc(double(t.vocalTimeline->size()) * position / t.duration);
    if (!std::isfinite(raw)) return std::nullopt;
    return raw;
}

// `v` must hold at least one entry, or the clamp bounds cross; the callers check hasTimeline
// first. An index outside the timeline is pulled to the nearest end, and the window shrinks there:
// index 479 of 480 with radius 3 averages entries 476 to 479 and divides by 4.
double windowMean(const QVector<double>& v, double rawIndex, int radius) {
    const int n = int(v.size());
    const int i = int(std::clamp(rawIndex, 0.0, double(n - 1)));
    const int a = std::max(i - radius, 0), b = std::min(i + radius, n - 1);
    double sum = 0;
    for (int k = a; k <= b; ++k) sum += v[k];
    return sum / (b - a + 1);
}

QString expectationLabel(GenreVocalExpectation e) {
    switch (e) {
    case GenreVocalExpectation::low: return QStringLiteral("low (instrumental genre)");
    case GenreVocalExpectation::moderate: return QStringLiteral("moderate");
    case GenreVocalExpectation::high: return QStringLiteral("high (vocal genre)");
    }
    return QStringLiteral("moderate");
}

QString flag(bool b) { return b ? QStringLiteral("true") : QStringLiteral("false"); }

} // namespace

QString displayName(TransitionStrategy s) {
    switch (s) {
    case TransitionStrategy::dropExitParallelBuild: return QStringLiteral("Drop Exit → Parallel Build");
    case TransitionStrategy::vocalDodge: return QStringLiteral("Vocal Dodge");
    case TransitionStrategy::vocalDodgeEchoOut: return QStringLiteral("Vocal Dodge + Echo Out");
    case TransitionStrategy::breakdownBlend: return QStringLiteral("Breakdown Blend");
    case TransitionStrategy::energyMatchQuickSwap: return QStringLiteral("Energy Match Quick Swap");
    case TransitionStrategy::filterSweep: return QStringLiteral("Filter Sweep");
    case TransitionStrategy::echoOut: return QStringLiteral("Echo Out");
    case TransitionStrategy::hardCut: return QStringLiteral("Hard Cut");
    case TransitionStrategy::doubleDrop: return QStringLiteral("Double Drop");
    case TransitionStrategy::standardCrossfade: return QStringLiteral("Standard Crossfade");
    }
    return QStringLiteral("Standard Crossfade");
}

// Reads a single entry and answers false outside the timeline instead of clamping: at a position
// equal to the duration the index is one past the last entry, so the very end of a track counts as
// not vocal.
bool timelineVocalNow(const TrackFacts& t, double position) {
    const auto raw = rawIndex(t, position);
    if (!raw || *raw < 0 || *raw > double(t.vocalTimeline->size() - 1)) return false;
    return (*t.vocalTimeline)[int(*raw)] > 0.5;
}

// Averages up to seven entries, so one or two stray vocal entries do not end the passage: two
// entries at 1 and five at 0 give 0.29, while three at 1 give 0.43 and fail the 0.4 test. Without
// a timeline the answer is just the opposite of vocalNow.
bool isInstrumentalPassage(const TrackFacts& t, bool vocalNow, double position) {
    if (!t.hasTimeline() || !(t.duration > 0)) return !vocalNow;
    const auto raw = rawIndex(t, position);
    return windowMean(*t.vocalTimeline, raw.value_or(0), 3) < 0.4;
}

// Says true when there is no timeline, so a live reading then stands unopposed. With one, the mean
// of up to five entries must exceed 0.55: three at 1 and two at 0 give 0.6 and confirm, two at 1
// give 0.4 and do not.
bool timelineConfirmsVocals(const TrackFacts& t, double position) {
    if (!t.hasTimeline() || !(t.duration > 0)) return true;
    const auto raw = rawIndex(t, position);
    return windowMean(*t.vocalTimeline, raw.value_or(0), 2) > 0.55;
}

TransitionStrategy selectTransitionStrategy(const TrackFacts& out, const TrackFacts& in, double position, double severity,
                                            const Live& live, const Logger& log) {
    using S = TransitionStrategy;
    log(QStringLiteral("🎛️ Selecting transition strategy..."));
    const auto outExp = vocalExpectation(out.genre), inExp = vocalExpectation(in.genre);
    const bool bothInstrumental = outExp == GenreVocalExpectation::low && inExp == GenreVocalExpectation::low;
    log(QStringLiteral("   🎵 Genre expectations: OUT=") + out.genre + QStringLiteral(" (") + expectationLabel(outExp) + QStringLiteral("), IN=") +
        in.genre + QStringLiteral(" (") + expectationLabel(inExp) + QStringLiteral(")"));
    // Without a live reading the outgoing timeline answers. For two instrumental genres the live
    // flag is not enough: isVocalActive also asks for a strong presence and, where there is a
    // timeline, its agreement.
    bool vocalNow = false;
    if (!live)
        vocalNow = timelineVocalNow(out, position);
    else if (bothInstrumental)
        vocalNow = isVocalActive(out, position, live, log);
    else
        vocalNow = live->isVocalSection;
    const bool bothHaveVocals = out.hasVocals && in.hasVocals;
    const bool instrumentalPassage = isInstrumentalPassage(out, vocalNow, position);
    // Gates only the two Drop Exit rules. Two vocal tracks lose them on any clash above 0, unless
    // the outgoing one is in an instrumental passage.
    bool vocalSafe = true;
    if (bothHaveVocals) {
        if (instrumentalPassage) {
            log(QStringLiteral("   🎛️ ℹ️ Both have vocals but outgoing is in instrumental section — vocalSafe=true"));
            vocalSafe = true;
        } else {
            vocalSafe = severity == 0;
        }
    }
    // Without a live reading the stored energy stands in, while vocal presence becomes 0, which
    // closes the rules below that need a presence above 0.2 or 0.6.
    const float rtEnergy = live ? live->overallEnergy : float(out.energy);
    const float rtVocal = live ? live->vocalPresence : 0.0f;
    const double bpmGap = std::fabs(out.smartBPM - in.smartBPM);
    const bool bpmGapKnown = std::isfinite(bpmGap);
    const bool bothHigh = out.energy > 0.7 && in.energy > 0.7;
    auto pick = [&](S s, const QString& line) {
        log(line);
        return s;
    };
    const QString standardLine = QStringLiteral("   🎛️ → Standard Crossfade (no specific context matched)");

    // The 0.9 test must come first, as such a severity also passes 0.4. A severity of 0.95 adds
    // the echo, 0.5 gives the plain dodge, 0.3 goes on to the later rules.
    if (!bothInstrumental) {
        if (severity > 0.9 && !instrumentalPassage)
            return pick(S::vocalDodgeEchoOut, QStringLiteral("   🎛️ → Vocal Dodge + Echo Out (HEAVY clash ") + pct(severity) + QStringLiteral(")"));
        if (severity > 0.4 && !instrumentalPassage)
            return pick(S::vocalDodge, QStringLiteral("   🎛️ → Vocal Dodge (vocal clash severity: ") + pct(severity) + QStringLiteral(")"));
    } else if (severity == 0) {
        log(QStringLiteral("   🎛️ ℹ️ Both tracks are instrumental genres with 0% clash — skipping vocal strategies"));
    }
    if (!vocalSafe) {
        log(QStringLiteral("   🎛️ ⚠️ Drop Exit skipped — both tracks have vocals with clash data"));
    } else {
        if (out.cuePeak && *out.cuePeak + 16 <= position && position <= *out.cuePeak + 60)
            return pick(S::dropExitParallelBuild, QStringLiteral("   🎛️ → Drop Exit → Parallel Build (post-peak at ") + f0(position) +
                                                      QStringLiteral("s, window ") + QString::number(whole(*out.cuePeak + 16)) + QStringLiteral("-") +
                                                      QString::number(whole(*out.cuePeak + 60)) + QStringLiteral("s)"));
        // A drop at 60 s opens the window from 90 to 135 s, cut short at 85% of the track: before
        // 127.5 s for one of 150 s.
        if (out.cueDrop + 30 <= position && position <= out.cueDrop + 75 && position < 0.85 * out.duration &&
            (in.cueIn > 0 || in.cueDrop > 20))
            return pick(S::dropExitParallelBuild,
                        QStringLiteral("   🎛️ → Drop Exit → Parallel Build (position ") + f0(position) + QStringLiteral("s, drop ending)"));
    }
    if (bothHaveVocals && severity > 0)
        return pick(S::vocalDodge, QStringLiteral("   🎛️ → Vocal Dodge (vocal clash severity: ") + pct(severity) + QStringLiteral(")"));
    if (vocalNow && out.hasVocals) {
        if (severity > 0)
            return pick(S::vocalDodge, QStringLiteral("   🎛️ → Vocal Dodge (outgoing vocals + ") + pct(severity) + QStringLiteral(" clash)"));
        log(QStringLiteral("   🎛️ ℹ️ Outgoing has vocals but clash=0% — evaluating other strategies"));
    }
    // Stands before the quick swap because a pair with both energies above 0.7 and close tempos
    // can match both. The incoming drop may lie at most 30 s after the cue-in: a cue-in at 8 s
    // allows a drop up to 38 s.
    if (bpmGapKnown && in.cueDrop > 0 && out.energy > 0.6 && in.cueDrop <= in.cueIn + 30 && in.energy > 0.6 && bpmGap <= 3)
        return pick(S::doubleDrop, QStringLiteral("   🎛️ → Double Drop (incoming drop at ") + f0(in.cueDrop) + QStringLiteral("s, both high energy)"));
    if (bpmGapKnown && bothHigh && bpmGap <= 3)
        return pick(S::energyMatchQuickSwap, QStringLiteral("   🎛️ → Energy Match Quick Swap (both high energy, BPMs close)"));
    const bool lowEnergy = rtEnergy < 0.45f && in.energy < 0.4 && out.energy < 0.4;
    const bool nearBreak = out.cueBreak && std::fabs(position - *out.cueBreak) < 20;
    if (lowEnergy || nearBreak)
        return pick(S::breakdownBlend, QStringLiteral("   🎛️ → Breakdown Blend (low energy: ") + flag(lowEnergy) + QStringLiteral(", breakdown: ") +
                                           flag(nearBreak) + QStringLiteral(")"));
    if (out.smartBPM > 155 || in.smartBPM > 155)
        return pick(S::hardCut, QStringLiteral("   🎛️ → Hard Cut (high BPM (") + f0(std::max(out.smartBPM, in.smartBPM)) + QStringLiteral("))"));
    if (bpmGapKnown && bpmGap > 8 && bothHigh)
        return pick(S::hardCut, QStringLiteral("   🎛️ → Hard Cut (BPM gap too wide (") + f0(bpmGap) + QStringLiteral(" diff))"));
    const bool moderate = (out.energy >= 0.4 && out.energy <= 0.7) || (in.energy >= 0.4 && in.energy <= 0.7);
    const bool grids = out.beatGrid && out.beatGrid->size() >= 21 && in.beatGrid && in.beatGrid->size() >= 21;
    // The live reading of the whole output counts as vocals here only where the outgoing track's
    // vocal timeline agrees, as for the live-vocal dodge below: on loud, full-range instrumental
    // music the live detector alone reads vocals most of the time.
    const float sweepVocal = rtVocal >= 0.5f && !timelineConfirmsVocals(out, position) ? 0.0f : rtVocal;
    if (moderate && grids && sweepVocal < 0.5f)
        return pick(S::filterSweep, QStringLiteral("   🎛️ → Filter Sweep (moderate energy, good rhythmic content, vocals=") + pct(rtVocal) +
                                        (sweepVocal != rtVocal ? QStringLiteral(", not confirmed by the vocal timeline") : QString()) +
                                        QStringLiteral(")"));
    if (instrumentalPassage) return pick(S::standardCrossfade, standardLine);
    // The dodges above have taken the clashing pairs where vocals sound now or both tracks have
    // them, so this is left with an incoming track without stored vocals and an outgoing one whose
    // vocals are silent at the moment.
    if (out.hasVocals && severity > 0 && severity <= 0.4)
        return pick(S::echoOut, QStringLiteral("   🎛️ → Echo Out (vocals present, VCD clash ") + pct(severity) + QStringLiteral(")"));
    if (rtVocal > 0.2f && rtVocal <= 0.6f && vocalNow)
        return pick(S::echoOut, QStringLiteral("   🎛️ → Echo Out (vocals present ") + pct(rtVocal) + QStringLiteral(", moderate clash risk)"));
    if (bothInstrumental || !vocalNow) return pick(S::standardCrossfade, standardLine);
    if (rtVocal > 0.6f) {
        if (timelineConfirmsVocals(out, position)) {
            // The echo is added only for two vocal genres with a presence above 0.9; 0.95 with one
            // vocal and one moderate genre stays a plain dodge.
            const bool heavy = outExp == GenreVocalExpectation::high && inExp == GenreVocalExpectation::high && rtVocal > 0.9f;
            const S s = heavy ? S::vocalDodgeEchoOut : S::vocalDodge;
            return pick(s, QStringLiteral("   🎛️ → ") + displayName(s) + QStringLiteral(" (real-time vocals ") + pct(rtVocal) +
                               QStringLiteral(", confirmed by the vocal timeline)"));
        }
        log(QStringLiteral("   🎛️ ℹ️ Real-time analyser reports vocals (") + pct(rtVocal) +
            QStringLiteral(") but the timeline says instrumental — skipping vocal dodge"));
        return pick(S::standardCrossfade, standardLine);
    }
    return pick(S::standardCrossfade, standardLine);
}

} // namespace ryvo::planning
