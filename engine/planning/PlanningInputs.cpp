/*
 * Takes a snapshot of a track's values for planning, turns a timing choice into a share, a label
 * and a point in the track, and formats numbers as text. The snapshot leaves `structure` unfilled,
 * and section lookups answer none while it is unset.
 */
#include "engine/planning/PlanningInputs.h"

#include <cmath>
#include <limits>

namespace ryvo::planning {

TrackFacts TrackFacts::of(const Track& track) {
    TrackFacts f;
    f.id = track.id();
    f.title = track.title();
    f.genre = track.genre();
    f.camelotKey = track.camelotKey();
    f.compatibleKeys = track.compatibleKeys();
    f.duration = track.duration();
    f.smartBPM = track.smartBPM();
    f.cueIn = track.cueIn();
    f.cueDrop = track.cueDrop();
    f.cueOut = track.cueOut();
    f.cueBreak = track.cueBreak();
    f.cuePeak = track.cuePeak();
    f.energy = track.energy();
    // Unknown vocals become false, so after the copy they look the same as a track known to have
    // none.
    f.hasVocals = track.hasVocals().value_or(false);
    f.beatGrid = track.beatGrid();
    f.vocalTimeline = track.vocalTimeline();
    return f;
}

// Zero, negative and non-finite tempos give way to the fallback, which is itself returned
// unchecked.
double TrackFacts::tempoOr(double fallback) const {
    return std::isfinite(smartBPM) && smartBPM > 0 ? smartBPM : fallback;
}

std::optional<TrackSection> TrackFacts::sectionAt(double time) const {
    if (!structure) return std::nullopt;
    return structure->sectionAt(time);
}

double timingFraction(TransitionTiming t) {
    switch (t) {
    case TransitionTiming::quickMix: return 0.25;
    case TransitionTiming::shortPlay: return 0.40;
    case TransitionTiming::normal: return 0.55;
    case TransitionTiming::extended: return 0.75;
    }
    return 0.75;
}

// The percentages are written out by hand, so a change in timingFraction needs the same change
// here.
QString timingLabel(TransitionTiming t) {
    switch (t) {
    case TransitionTiming::quickMix: return QStringLiteral("Quick Mix (25%)");
    case TransitionTiming::shortPlay: return QStringLiteral("Short Play (40%)");
    case TransitionTiming::normal: return QStringLiteral("Normal (55%)");
    case TransitionTiming::extended: return QStringLiteral("Extended (75%)");
    }
    return {};
}

QString timingCaseName(TransitionTiming t) {
    switch (t) {
    case TransitionTiming::quickMix: return QStringLiteral("quickMix");
    case TransitionTiming::shortPlay: return QStringLiteral("shortPlay");
    case TransitionTiming::normal: return QStringLiteral("normal");
    case TransitionTiming::extended: return QStringLiteral("extended");
    }
    return {};
}

// The share applies to what remains after the cue-in: cue-in 20 s, duration 220 s and normal
// timing give 20 + 200 * 0.55 = 130 s.
double transitionMark(const TrackFacts& track, TransitionTiming timing) {
    return track.cueIn + (track.duration - track.cueIn) * timingFraction(timing);
}

QString f0(double v) { return QString::number(v, 'f', 0); }
QString f1(double v) { return QString::number(v, 'f', 1); }
QString f2(double v) { return QString::number(v, 'f', 2); }
QString pct(double share) { return QString::number(share * 100.0, 'f', 0) + QStringLiteral("%"); }

// Rounds toward zero, so -2.7 gives -2. The bound sits just under the qint64 limit, because
// converting a double outside that range is undefined; such values and NaN give 0.
qint64 whole(double v) {
    if (!std::isfinite(v) || std::fabs(v) >= 9.0e18) return 0;
    return qint64(v);
}

} // namespace ryvo::planning
