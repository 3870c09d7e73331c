#include "engine/planning/DropHandover.h"

#include <algorithm>
#include <cmath>

namespace ryvo::planning {

namespace {

bool finiteNonNegative(double v) { return std::isfinite(v) && v >= 0; }

// The section's typical level on the curve, dB: its median second, over the seconds whose middle
// lies in it. A section read a bar off the music holds a few seconds of its neighbour (a build a
// loud second or two of the drop after it), which the median leaves out. Nothing where the curve
// has none of its seconds or that second is silent.
std::optional<double> curveLevelDB(const QVector<double>& curve, const TrackSection& s) {
    const qsizetype first = qsizetype(std::max(0.0, std::round(s.startTime)));
    const qsizetype end = std::min<qsizetype>(curve.size(), qsizetype(std::max(0.0, std::round(s.endTime))));
    if (end <= first) return std::nullopt;
    QVector<double> seconds(curve.begin() + first, curve.begin() + end);
    const auto middle = seconds.begin() + seconds.size() / 2;
    std::nth_element(seconds.begin(), middle, seconds.end());
    if (!(*middle > 0)) return std::nullopt;
    return 20 * std::log10(*middle);
}

} // namespace

bool handsOverAtIncomingDrop(TransitionStrategy strategy) { return strategy != TransitionStrategy::doubleDrop; }

std::optional<DropHandover> planDropHandover(const DropHandoverInput& in) {
    if (!in.outgoingHeard || !(in.outgoingHeard->averageEnergy > 0)) return std::nullopt;
    if (!finiteNonNegative(in.handoverSeconds) || !finiteNonNegative(in.entry) || !std::isfinite(in.blendStart)) return std::nullopt;
    if (!(in.incomingRate > 0) || !(in.outgoingRate > 0) || !std::isfinite(in.incomingRate) || !std::isfinite(in.outgoingRate))
        return std::nullopt;
    // Seconds into the run where the incoming section is to begin.
    double meet = in.strategyDropSeconds ? *in.strategyDropSeconds : (in.outgoingHeard->endTime - in.blendStart) / in.outgoingRate;
    if (!std::isfinite(meet)) return std::nullopt;
    meet = std::clamp(meet, 0.0, in.handoverSeconds);

    // The incoming seconds before its section, in whole bars so the entry keeps the section's bar
    // line on the outgoing one. A strategy's own moment is its bass swap: the drop comes with it or
    // on the bar line before, so the swap hands over the drop's bass. A bar after it, the outgoing
    // bass left with only the incoming build under it, a hole of several decibels for a second and
    // more; a bar at most of the drop under a cut bass is how a DJ brings one in.
    const bool barKnown = in.incomingBarSeconds && *in.incomingBarSeconds > 0 && std::isfinite(*in.incomingBarSeconds);
    double lead = meet * in.incomingRate;
    if (barKnown) {
        const double bars = lead / *in.incomingBarSeconds;
        const double wholeBarBelow = std::floor(bars + 1e-6) * *in.incomingBarSeconds;
        const bool rounded = !in.strategyDropSeconds;
        lead = rounded ? std::round(bars) * *in.incomingBarSeconds : wholeBarBelow;
        // The meeting point lies at the handover at the latest, so only rounding up to the nearer
        // bar line can pass it, and bring the drop after the incoming deck already plays alone:
        // then the whole bar below.
        if (rounded && lead / in.incomingRate > in.handoverSeconds + 1e-9) lead = wholeBarBelow;
        meet = lead / in.incomingRate;
    }
    const int beatsPerBar = in.incomingBeatsPerBar > 0 ? in.incomingBeatsPerBar : 4;
    const double beat = barKnown ? *in.incomingBarSeconds / beatsPerBar : 0.5;

    // The incoming deck's sections from the meeting point to the handover (from a beat in, off the
    // line itself, which a phase-aligned entry may miss by a few milliseconds either way): the
    // first that is quiet against the matching section after it (neither much quieter nor much
    // louder than what was heard: an outgoing outro is not met by a drop) gives way to that one.
    // The energies are each track's own scale, so a section the level curve puts well above the
    // quiet one before it matches too: a quiet track's build, 13 dB over its verse, reads under
    // a loud track's chorus but is what that track has to take over with.
    const double heard = in.outgoingHeard->averageEnergy;
    const double from = in.entry + lead + beat, to = std::max(from, in.entry + in.handoverSeconds * in.incomingRate);
    const auto levelDB = [&](const TrackSection& s) { return in.incomingCurve ? curveLevelDB(*in.incomingCurve, s) : std::nullopt; };
    // The first section from `it` on that matches what was heard after the quiet section `quiet`.
    const auto matching = [&](const TrackSection& quiet, QVector<TrackSection>::const_iterator it) {
        const auto quietLevel = levelDB(quiet);
        return std::find_if(it, in.incomingSections.cend(), [&](const TrackSection& s) {
            if (!(s.startTime > quiet.startTime && s.averageEnergy * kMatchingSectionShare <= heard)) return false;
            if (s.averageEnergy >= kMatchingSectionShare * heard) return true;
            const auto level = quietLevel ? levelDB(s) : std::nullopt;
            return level && *level >= *quietLevel + kQuietSectionDB;
        });
    };
    const auto quietAgainst = [&](const TrackSection& s, const TrackSection& target) {
        if (const auto targetLevel = levelDB(target)) {
            const auto level = levelDB(s);
            return !level || *level < *targetLevel - kQuietSectionDB;
        }
        return s.averageEnergy < kQuietHandoverShare * heard;
    };
    // Whether the incoming deck entered at `entry` plays a quiet second (a one-second break inside
    // `target`) from that section's start to a second past the handover: the outgoing deck is
    // leaving or gone there, and the mix would fall through it as the transition ends.
    const auto breaksUnderTheHandover = [&](const TrackSection& target, double entry) {
        const auto targetLevel = levelDB(target);
        if (!targetLevel) return false;
        const double handover = entry + in.handoverSeconds * in.incomingRate;
        const qsizetype first = qsizetype(std::max(0.0, std::round(target.startTime)));
        const qsizetype end = std::min<qsizetype>(in.incomingCurve->size(), qsizetype(std::max(0.0, std::ceil(handover + 1))));
        for (qsizetype i = first; i < end; ++i)
            if (!((*in.incomingCurve)[i] > 0) || 20 * std::log10((*in.incomingCurve)[i]) < *targetLevel - kQuietSectionDB) return true;
        return false;
    };
    const auto quiet = std::find_if(in.incomingSections.cbegin(), in.incomingSections.cend(), [&](const TrackSection& s) {
        if (!(s.startTime <= to && from < s.endTime)) return false;
        const auto t = matching(s, in.incomingSections.cbegin());
        return t != in.incomingSections.cend() && quietAgainst(s, *t);
    });
    if (quiet == in.incomingSections.cend()) return std::nullopt;
    // The matching sections after it in turn, past any that would hand over on a break.
    for (auto target = matching(*quiet, in.incomingSections.cbegin()); target != in.incomingSections.cend();
         target = matching(*quiet, target + 1)) {
        if (!quietAgainst(*quiet, *target)) continue;
        const double entry = target->startTime - lead;
        if (entry < 0 || entry > in.latestEntry) return std::nullopt;
        // Within a beat of the entry already: the section meets the moment as it is.
        if (std::abs(entry - in.entry) < beat) return std::nullopt;
        if (!breaksUnderTheHandover(*target, entry)) return DropHandover{entry, *target, meet};
    }
    return std::nullopt;
}

bool handoverVocalsClash(bool incomingVocalsAtEntry, bool incomingVocalsAtCue, const std::optional<QVector<double>>& outgoingVocals,
                         double outgoingDuration, double runFrom, double runTo) {
    if (!incomingVocalsAtEntry || incomingVocalsAtCue) return false;
    if (!outgoingVocals || outgoingVocals->isEmpty() || !(outgoingDuration > 0) || !std::isfinite(outgoingDuration) ||
        !std::isfinite(runFrom) || !std::isfinite(runTo))
        return true;
    // The timeline's points that overlap the run: point i covers [i, i + 1) * duration / n.
    const qsizetype n = outgoingVocals->size();
    const double perPoint = outgoingDuration / double(n);
    const qsizetype first = qsizetype(std::clamp(std::floor(runFrom / perPoint), 0.0, double(n)));
    const qsizetype end = qsizetype(std::clamp(std::ceil(runTo / perPoint), 0.0, double(n)));
    return std::any_of(outgoingVocals->begin() + first, outgoingVocals->begin() + std::max(first, end),
                       [](double v) { return v > kSungShare; });
}

} // namespace ryvo::planning
