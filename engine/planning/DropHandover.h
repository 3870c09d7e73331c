// Where the incoming track enters so that it takes over with its drop. The mix becomes the
// incoming track alone at the handover; where that lands in a quiet section of the incoming track
// (an intro, a build) while the listener has just heard the outgoing one in a loud section, the
// level falls there and comes back only when the incoming drop arrives, further than any trim of
// the channel gain can make up (a generated build sits 15–18 dB under its drop). A DJ times the
// blend instead so that the incoming drop meets the end of the outgoing section: the incoming
// build plays under the outgoing drop and the incoming drop takes over as the outgoing one ends.
//
// The outgoing section's end is read from the section heard when the transition began: inside
// the run, the incoming drop begins there; past the handover, at the handover; already over when
// the blend starts (the blend waited for a phrase line past it), at the blend's start. A strategy
// with its own moment for the incoming drop (its bass swap, where the outgoing deck starts to
// leave) gives it. Where the incoming deck would play a quiet section between that moment and the
// handover, the section taken is the first after it whose energy matches what was heard, or whose
// level stands well above the quiet one; none that leaves the incoming deck a quiet second before
// the handover is past. Pure; the engine re-cues the incoming deck.
#pragma once

#include "analysis/structure/TrackStructureAnalyzer.h"
#include "engine/planning/StrategySelection.h"

#include <QString>
#include <QVector>
#include <optional>

namespace ryvo::planning {

// A section this far under the incoming section that would take over instead is quiet: past what
// the level trim (up to 9 dB) and the 3 dB a step may keep make up. Read from the incoming track's
// energy curve (its level second by second).
inline constexpr double kQuietSectionDB = 12;
// Without a curve, from the sections' energies, which run from a track's quietest bars (0) to its
// loudest (1): a section under this share of the energy heard from the outgoing track is quiet (a
// generated build reads about a tenth of a drop, an intro the level trim meets about a third).
inline constexpr double kQuietHandoverShare = 0.25;
// An incoming section matches that energy from this share of it up to its inverse.
inline constexpr double kMatchingSectionShare = 0.7;

struct DropHandoverInput {
    std::optional<TrackSection> outgoingHeard;   // the outgoing section playing as the transition began
    double blendStart = 0;                       // outgoing track seconds where the blend starts
    double outgoingRate = 1;                     // outgoing track seconds per second of the mix
    QVector<TrackSection> incomingSections;      // in time order
    std::optional<QVector<double>> incomingCurve; // the incoming track's energy curve, one value a second
    double entry = 0;                            // incoming track seconds where the blend starts
    double incomingRate = 1;                     // incoming track seconds per second of the mix
    double handoverSeconds = 0;                  // seconds of the run until the incoming deck plays alone
    std::optional<double> strategyDropSeconds;   // the strategy's own moment for the incoming drop
    std::optional<double> incomingBarSeconds;    // one bar of the incoming track (track seconds)
    int incomingBeatsPerBar = 4;                 // the incoming track's meter: beats in that bar
    double latestEntry = 0;                      // incoming track seconds no entry may pass
};

struct DropHandover {
    double entry = 0;          // the new entry, incoming track seconds
    TrackSection section;      // the incoming section it takes over with
    double meetSeconds = 0;    // seconds into the run where that section begins
};

// Whether the strategy hands over at the incoming drop: Double Drop lines its drops up on its own.
bool handsOverAtIncomingDrop(TransitionStrategy strategy);

// The entry that lets the incoming track take over with its matching section, or nothing where
// no quiet section plays between the meeting point and the handover, nothing matches, the entry
// would pass `latestEntry`, it lies within a beat of the entry already, or the incoming deck would
// play a second `kQuietSectionDB` under the section taken between that section's start and a
// second past the handover.
std::optional<DropHandover> planDropHandover(const DropHandoverInput& input);

// A stretch of a vocal timeline reads sung where its share of vocals passes this.
inline constexpr double kSungShare = 0.5;

// Whether the new entry brings incoming vocals against the outgoing track's: the vocal clash was
// judged at the present cue, so where the cue itself is sung (`incomingVocalsAtCue`) the blend
// already takes incoming vocals and the new entry brings none that were not judged; else vocals
// at the new entry meet the outgoing track's only where the outgoing vocal timeline
// (`outgoingVocals`, spread evenly over `outgoingDuration` track seconds) reads sung at any point
// of the run [runFrom, runTo) (its track seconds): a short sung hook is enough to clash with.
// Under an instrumental outgoing run they are only the incoming track's own build. Without the
// outgoing timeline nobody listened for its vocals: any incoming vocals clash.
bool handoverVocalsClash(bool incomingVocalsAtEntry, bool incomingVocalsAtCue, const std::optional<QVector<double>>& outgoingVocals,
                         double outgoingDuration, double runFrom, double runTo);

} // namespace ryvo::planning
