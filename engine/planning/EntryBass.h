// Where Echo Out's entry may take the incoming track. The entry is moved to an early, quieter
// section (an intro, a buildup, a breakdown) so that the outgoing vocals can echo out over it; but
// the strategy hands the incoming deck the mix's bass a tenth of the way in, and an intro or a
// breakdown often has no bass at all. Entered there, the outgoing bass is cut against nothing: the
// bass follow can hold it only while the outgoing track has bass of its own, and where that thins
// too the mix loses its low end for seconds, where the cue the deck already had (on the track's
// body) would have carried it. So an entry counts only where the incoming track's low bass, over
// the stretch from the moment the strategy hands the bass over, is within kEntryBassUnderBodyDb of
// its body (the level most of the track plays at), as the crossfade monitor judges the deck while
// the transition runs; a phrase line before it is snapped to only on the same terms. A track whose
// bass cannot be read (no audio, no bass anywhere) is entered as before. Pure; the engine reads
// the track's audio.
#pragma once

#include "analysis/structure/TrackStructureAnalyzer.h"

#include <QString>
#include <QStringList>
#include <QVector>

#include <functional>
#include <optional>

namespace ryvo::planning {

// Bass this far under the body is none to hand over: the crossfade monitor's own test of a deck
// that carries bass.
inline constexpr double kEntryBassUnderBodyDb = 6;
// The stretch the bass is read over from the handover: a bar or so, so that a syncopated line's
// gaps are averaged in with its hits.
inline constexpr double kEntryBassWindowSeconds = 2;

struct EntryBassProbe {
    // Track seconds from the entry to where the strategy hands the incoming deck the bass.
    double handoverSeconds = 0;
    // The incoming track's low bass over [at, at + kEntryBassWindowSeconds) against its body, dB;
    // none where it cannot be read. Unset: nothing is judged.
    std::function<std::optional<double>(double at)> bassAt;
};

// The incoming bass at the handover of an entry at `entry`, dB against the body; none where it
// cannot be read.
std::optional<double> bassAtHandover(const EntryBassProbe& probe, double entry);
// Whether an entry at `entry` has the incoming track carry bass at the handover (true where that
// cannot be told).
bool handsOverWithBass(const EntryBassProbe& probe, double entry);

struct EchoOutEntryInput {
    double latest = 0;                  // entries must lie after 2 s and before this
    QVector<TrackSection> sections;     // the incoming track's structure
    std::optional<double> entryPoint;   // its analysed cue points, where cached
    std::optional<double> firstBuildup;
    double cueIn = 0;
    EntryBassProbe bass;
};

struct EchoOutEntry {
    std::optional<double> entry;   // none: no early entry
    QString label;                 // "Intro", "Buildup", …, "entry point", "first buildup", "cueIn"
    // One line for each candidate passed over for want of bass at its handover.
    QStringList passedOver;
};

// The first fitting candidate, in order: sections by type (intro, buildup, breakdown,
// instrumental, verse; the first of a type in section order), the analysed entry point, the first
// buildup, the track's cue-in.
EchoOutEntry echoOutEntry(const EchoOutEntryInput& input);

} // namespace ryvo::planning
