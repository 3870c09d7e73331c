/*
 * Picks an early entry by trying candidates in a fixed order and taking the first that is in range
 * and brings enough bass. echoOutEntry puts each one to handsOverWithBass, which reads the probe
 * through bassAtHandover; a level that cannot be read lets the entry pass.
 */
#include "engine/planning/EntryBass.h"

#include <cmath>

namespace ryvo::planning {

std::optional<double> bassAtHandover(const EntryBassProbe& probe, double entry) {
    if (!probe.bassAt || !std::isfinite(entry)) return std::nullopt;
    const double lead = std::isfinite(probe.handoverSeconds) ? std::max(probe.handoverSeconds, 0.0) : 0.0;
    const std::optional<double> db = probe.bassAt(entry + lead);
    // Minus infinity stays a reading, so it fails the threshold, while NaN counts as unreadable.
    if (!db || std::isnan(*db)) return std::nullopt;
    return db;
}

bool handsOverWithBass(const EntryBassProbe& probe, double entry) {
    const std::optional<double> db = bassAtHandover(probe, entry);
    // A reading of -5 dB passes and -7 dB does not.
    return !db || *db >= -kEntryBassUnderBodyDb;
}

EchoOutEntry echoOutEntry(const EchoOutEntryInput& input) {
    EchoOutEntry r;
    const auto inRange = [&](double t) { return t > 2 && t < input.latest; };
    // Out-of-range candidates are dropped silently; only those lacking bass leave a line in
    // passedOver, which is kept even when a later candidate is taken.
    const auto take = [&](double t, const QString& label) {
        if (!inRange(t)) return false;
        if (!handsOverWithBass(input.bass, t)) {
            r.passedOver << label + QString::asprintf(" at %.1fs: its bass at the handover is %.1f dB under its body", t,
                                                      -bassAtHandover(input.bass, t).value_or(0.0));
            return false;
        }
        r.entry = t;
        r.label = label;
        return true;
    };
    for (TrackSectionType type : {TrackSectionType::intro, TrackSectionType::buildup, TrackSectionType::breakdown,
                                  TrackSectionType::instrumental, TrackSectionType::verse}) {
        // The first section of the type that fits; a later one of the same type is tried only
        // where an earlier one was passed over for its bass.
        for (const TrackSection& s : input.sections)
            if (s.type == type && inRange(s.startTime) && take(s.startTime, displayName(type))) return r;
    }
    if (input.entryPoint && take(*input.entryPoint, QStringLiteral("entry point"))) return r;
    if (input.firstBuildup && take(*input.firstBuildup, QStringLiteral("first buildup"))) return r;
    // If this fails too, entry stays empty.
    if (take(input.cueIn, QStringLiteral("cueIn"))) return r;
    return r;
}

} // namespace ryvo::planning
