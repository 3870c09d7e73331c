// How well two decks of a rendered DJ mix keep their beats and bars together, measured on the
// decks' own outputs (each after its fader, frame for frame beside the mix) over the part of each
// transition where both are heard.
//
// Kicks: each deck's low band (below ~150 Hz) becomes an onset envelope at 1 ms steps; in short
// windows (4 s, 1 s apart) the two envelopes are cross-correlated within half a beat either way,
// and the best lag is the offset of the incoming deck's kicks behind the outgoing deck's
// (positive: incoming late). Windows count only while both decks' low bands are within
// `audibleDb` of their own level around the transition (a deck whose bass is cut has no kicks to
// match). Per transition: median offset, 90th percentile of its size,
// and drift per 10 s from a straight line fitted through the offsets over time.
//
// Grids: over the same heard windows, the offset between the beats the two decks' grids put there
// (from the trace), which tells the engine's phasing apart from what the low bands hold.
//
// Bars: where each deck's track stood (the render's deck trace) and each track's beat grid and
// bar lines give which beat of its bar each deck plays; the difference in whole beats, plus the
// kick offset, is the offset between the decks' downbeats. The outgoing track's bar and beat where
// the blend began (the incoming deck started to play, which may be after the trigger) give its
// place relative to an 8-bar line.
#pragma once

#include <QJsonObject>
#include <QString>
#include <QVector>
#include <optional>
#include <vector>

namespace ryvo::mixcheck {

struct TrackGrid {
    QString title;
    double bpm = 0;
    int beatsPerBar = 4;
    std::vector<double> beatGrid;       // seconds into the track
    std::vector<double> barPositions;   // the bar lines laid over the grid, seconds
};

struct TraceRow {
    double mixSeconds = 0;
    double position[2] = {0, 0};   // deck 1, deck 2: seconds into their tracks
};

struct Transition {
    QString from, to, strategy, reason;
    double start = 0, end = 0;   // seconds in the mix
    int fromDeck = 1;
    TrackGrid fromTrack, toTrack;
    std::vector<TraceRow> trace;
};

struct Options {
    double windowSeconds = 4.0;
    double hopSeconds = 1.0;
    double audibleDb = 20.0;
    double lowHz = 150.0;
    double minCorrelation = 0.25;   // windows whose best match is weaker say nothing
    int phraseBars = 8;
};

struct WindowOffset {
    double time = 0;          // window centre, mix seconds
    double offsetMs = 0;      // incoming kicks behind outgoing kicks
    double correlation = 0;
    int beatsOff = 0;         // incoming bar phase minus outgoing, whole beats (0: downbeats meet)
    bool hasBars = false;
};

struct Report {
    int index = 0;
    QString from, to, strategy;
    double fromBpm = 0, toBpm = 0;           // the tracks' analysed tempi
    double playedBpm = 0;                    // the outgoing deck's tempo in the overlap
    double start = 0, end = 0;
    double blendStart = 0;                   // when the incoming deck began to play (trace)
    double audibleSeconds = 0;               // windows where both decks were heard
    int windows = 0, matchedWindows = 0;
    std::optional<double> medianMs, p90Ms, driftMsPer10s;
    // The same figures for where the two decks' grids put their beats (the trace), over the
    // windows where both are heard, matched or not: how well the engine phased the decks,
    // whatever the low bands hold (a bass line between the kicks, a kick cut by the EQ).
    std::optional<double> gridMedianMs, gridP90Ms, gridDriftMsPer10s;
    std::optional<double> downbeatMs;        // median over windows
    std::optional<int> downbeatBeats;        // the commonest whole-beat difference
    // The outgoing track where the blend began: bar within its 8-bar line (1-8), beat within
    // the bar (1-n), and signed beats from the nearest 8-bar line.
    std::optional<int> phraseBar, phraseBeat;
    std::optional<double> phraseOffBeats;
    std::vector<WindowOffset> offsets;
};

// The transitions of a render's JSON (ryvo-render --transitions).
std::vector<Transition> parseTransitions(const QJsonObject& root);

// Mono mix-down of interleaved stereo.
std::vector<float> monoOf(const std::vector<float>& interleaved, int channels);

// The band below `lowHz` (fourth-order low-pass).
std::vector<float> lowBand(const std::vector<float>& mono, double sampleRate, double lowHz);
// The low band's onset envelope at 1 ms steps (index i covers [i, i+1) ms).
std::vector<float> onsetsOfLowBand(const std::vector<float>& low, double sampleRate);

// Best lag of `b` against `a` within ±maxLag steps: where b's pattern repeats a's, in steps with a
// fraction (parabolic peak), and the normalised correlation there.
struct Lag {
    double steps = 0;
    double correlation = 0;
};
Lag bestLag(const float* a, const float* b, int length, int maxLag);

// Beat index (fractional) of a track position on a grid, straight beats beyond either end.
double beatIndex(const std::vector<double>& grid, double seconds);

Report measure(const Transition& t, const std::vector<float>& deck1Mono, const std::vector<float>& deck2Mono,
               double sampleRate, const Options& options = {});

QString tableHeader();
QString tableRow(const Report& r);
QJsonObject toJson(const Report& r);

} // namespace ryvo::mixcheck
