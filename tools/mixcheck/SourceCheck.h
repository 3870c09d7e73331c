// A rendered mix read against the tracks' own files, at the positions the render says each deck
// played: needs no kick, no steady beat and nothing in common between the two decks.
//
// Beat offset, between the beats as a listener hears them: each deck's output against its own
// track's file, over windows of a few seconds, at the track positions the render's trace gives:
// the lag at which the two onset envelopes (above the low band: what a bass cut leaves untouched)
// correlate best is how late the deck's audio is behind where the render says it stands. Where the
// two grids put their beats as played (the trace), plus the incoming deck's lag less the outgoing
// deck's, is where the GRIDS meet. But a grid sits on its kick's low thump, which a sweeping kick's
// attack leads by 20-30 ms, and a mix may lay the attacks on each other rather than the grids: so
// each track's file is also read for where its onsets (the same envelope) sit against its own grid
// over the stretch the transition plays of it (the first of the hits about its beats: a kick's
// attack before a hat on its thump), and the incoming track's less the outgoing's, in mix time at
// each deck's pace, is added. A track whose onsets give no reading there counts as on its grid. A deck whose window reads nothing (faded, filtered, an echo over it) takes its median lag
// over the transition: a deck's lag is its playback's, the same throughout, so every blend whose
// grids are known gets an offset.
//
// Low-band hole: the mix's low band (both decks' outputs summed) against what the playing decks'
// sources hold in their low band at those positions, each at the deck's own gain (its output
// against its source where it plays alone beside the transition, which takes in the deck's
// loudness correction and trim). Over the transition, the longest time the mix's low band sits
// more than `holeDb` under the louder of the two until the bass is handed over, and under the
// incoming track's from there: a bass cut while the other track has none of its own, or the
// incoming bass cut where its file has it. Handed over: the outgoing deck's bass heard well under
// its file's while the incoming deck's is heard near the level its track's body holds, over about
// a bar. Past that point a dip of the incoming track's own, or a bass line lighter than the
// outgoing track's, is the music and no hole (the figure against the louder file throughout is
// kept beside it). Stretches where neither source holds bass worth the name (`holeFloorDb` under
// the louder deck's own bass level) count as no hole: the music is without bass there.
#pragma once

#include "tools/mixcheck/MixCheck.h"

#include <QJsonObject>
#include <QString>
#include <optional>
#include <vector>

namespace ryvo::mixcheck {

// One track's file as the check needs it: mono at its own rate.
struct SourceAudio {
    std::vector<float> mono;
    double sampleRate = 0;
};

struct SourceOptions {
    double windowSeconds = 4;
    double hopSeconds = 1;
    double lagBeats = 0.45;            // lags looked at, either way, in beats of the deck
    double maxLagSeconds = 0.25;       // and never further than this
    double minCorrelation = 0.5;       // a deck against its own file correlates well or not at all
    double audibleDb = 30;             // a deck's window counts while within this of its own level
    double holeDb = 6;
    double holeFloorDb = 30;
    double holeSmoothSeconds = 0.5;    // the low bands' levels over this (about a beat)
    double handOverSeconds = 2;        // the hand-over of the bass is read over this (about a bar)
};

struct SourceReport {
    bool hasSources = false;
    // Each deck's audio behind its render position, ms (median over the windows read), and the
    // windows read.
    std::optional<double> outLagMs, inLagMs;
    int outWindows = 0, inWindows = 0;
    // The offset between the decks' beats as heard, incoming behind outgoing, over the windows
    // where both play: median and 90th percentile of its size; and the median between the grids.
    std::optional<double> medianMs, p90Ms, gridsMedianMs;
    // Each track's onsets against its own grid over what the transition plays of it, ms of the
    // track (negative: before the grid's beats).
    std::optional<double> outOnsetPhaseMs, inOnsetPhaseMs;
    int windows = 0;
    // The longest hole in the mix's low band inside the transition, seconds (0: none), where it
    // began (mix seconds) and how deep it went at most (dB under the louder deck's source).
    std::optional<double> holeSeconds, holeAt, holeDepthDb;
    // Where the bass was handed to the incoming deck (mix seconds; none: never inside the
    // transition), and the longest hole against the louder of the two files throughout, hand-over
    // or not (a lighter incoming bass, or its own dips after the hand-over, read as holes there).
    std::optional<double> handOverAt, louderHoleSeconds, louderHoleAt;
    QString reason;   // why a figure is missing
};

// The track positions of deck `deck` (0 or 1) at mix second `at`, from the trace; and whether it
// plays there (see MixCheck.cpp).
std::optional<double> tracePositionAt(const std::vector<TraceRow>& trace, int deck, double at);
bool tracePlaysAt(const std::vector<TraceRow>& trace, int deck, double at);

// `fromSource` / `toSource`: the outgoing and incoming tracks' files; either may be missing.
SourceReport measureAgainstSources(const Transition& t, const std::vector<float>& deck1Mono, const std::vector<float>& deck2Mono,
                                   double sampleRate, const SourceAudio* fromSource, const SourceAudio* toSource,
                                   const SourceOptions& options = {});

QJsonObject toJson(const SourceReport& r);
QString sourceHeader();
QString sourceCell(const SourceReport& r);

} // namespace ryvo::mixcheck
