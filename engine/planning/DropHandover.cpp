#include "engine/planning/DropHandover.h"

#include <algorithm>
#include <cmath>

namespace ryvo::planning {

namespace {

bool finiteNonNegative(double v) { return std::isfinite(v) && v >= 0; }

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
    // just after, never with its bass still cut.
    const bool barKnown = in.incomingBarSeconds && *in.incomingBarSeconds > 0 && std::isfinite(*in.incomingBarSeconds);
    double lead = meet * in.incomingRate;
    if (barKnown) {
        const double bars = lead / *in.incomingBarSeconds;
        lead = (in.strategyDropSeconds ? std::ceil(bars - 1e-6) : std::round(bars)) * *in.incomingBarSeconds;
        meet = lead / in.incomingRate;
    }
    const double beat = barKnown ? *in.incomingBarSeconds / 4 : 0.5;

    // The first quiet section the incoming deck would play from the meeting point to the
    // handover (from a beat in, off the line itself, which a phase-aligned entry may miss by a few
    // milliseconds either way).
    const double heard = in.outgoingHeard->averageEnergy;
    const double from = in.entry + lead + beat, to = std::max(from, in.entry + in.handoverSeconds * in.incomingRate);
    const auto quiet = std::find_if(in.incomingSections.begin(), in.incomingSections.end(), [&](const TrackSection& s) {
        return s.startTime <= to && from < s.endTime && s.averageEnergy < kQuietHandoverShare * heard;
    });
    if (quiet == in.incomingSections.end()) return std::nullopt;
    // Matching, neither much quieter nor much louder: an outgoing outro is not met by a drop.
    const auto target = std::find_if(in.incomingSections.begin(), in.incomingSections.end(), [&](const TrackSection& s) {
        return s.startTime > quiet->startTime && s.averageEnergy >= kMatchingSectionShare * heard &&
               s.averageEnergy * kMatchingSectionShare <= heard;
    });
    if (target == in.incomingSections.end()) return std::nullopt;
    const double entry = target->startTime - lead;
    if (entry < 0 || entry > in.latestEntry) return std::nullopt;
    // Within a beat of the entry already: the section meets the moment as it is.
    if (std::abs(entry - in.entry) < beat) return std::nullopt;
    return DropHandover{entry, *target, meet};
}

} // namespace ryvo::planning
