// How well two decks of a rendered DJ mix keep their beats and bars together, measured on the
// decks' own outputs (each after its fader, frame for frame beside the mix) over the part of each
// transition where both are heard.
//
// Onsets: a second phase reading that needs no kicks (an intro, a breakdown or a bass cut leaves
// one deck without them): each deck's onset envelope above the low band (the rise of its level in
// three bands, 200 Hz-1 kHz, 1-4 kHz and above: snares, claps, hats, a kick's click), and in each
// window the lag within just under half a beat either way where the two envelopes correlate best
// (decks far apart read as far apart, not as nothing). A window reads nothing where that
// correlation stays below `minOnsetCorrelation`, where the best lag lies on the edge of the range
// (about half a beat off: early and late are the same there), or where another lag in the range
// or the lag half a beat away correlates about as well (a repeating rhythm, evenly spaced hits:
// nothing says which of them meet).
//
// Kicks: each deck's kicks (see kicksOf: a sharp rise of the kick's body with an attack above it,
// not any low-band onset, as a bass line between the kicks has onsets too; timed by the attack's
// onset, which a bass cut does not move). In short windows (4 s, 1 s apart) each deck keeps its
// strong kicks on the phase of its beat where most of their strength lies, each incoming kick is
// paired with the nearest outgoing kick within half a beat, and the median difference of the pairs
// that agree (the most of them within 20 ms of one another, where they are most of the window's
// pairs: a kick timed on a noise after its thump lies some 30 ms off the others, and two groups
// of kicks give no offset between them) is the offset of the incoming deck's kicks behind the
// outgoing deck's (positive: incoming late); its confidence is their share of the kicks. The
// transition's median and 90th percentile need `minKickPairs` agreeing pairs in all: a few kicks
// read in one short stretch (an intro's first kicks, timed a few milliseconds apart kick to kick)
// leave them unread, and say so (each window's offset stays in the JSON).
// A deck with no kicks in a window (bass cut, breakdown) leaves the window without an offset, and
// so does one whose low band holds no kicks that the kick check nevertheless finds: hats leaking
// into a near-silent low band (the low band under a tenth of the deck's level above it), or hits
// spread over the beat's phases (a pulse of three to two beats: the phase kept holds under 60 % of
// the window's strong hits).
// Windows count only while both decks' low bands are within `audibleDb` of their own level
// around the transition. Per transition: median offset, 90th percentile of its size, and drift
// per 10 s: a robust line (the median of the slopes between every two readings) through every
// paired kick (or every onset window) across the whole overlap, given only where the readings span
// `minDriftSeconds` and number `minDriftReadings` (else no drift, and why). The kicks' windows must
// do so as well: windows 1 s apart share most of their audio, and the kicks of two short stretches
// a few seconds apart span the time while the line through them is the step between two lumps.
//
// Own grids: a third reading that needs nothing in common between the decks (one deck's kicks
// against the other's hats, a 3:2 pulse against a 4/4 beat). Each deck is read against its own
// grid as the trace says it played (a track's hits keep their place against its own grid, so the
// deck is read wherever it plays its track and is heard: alone before or after the overlap as
// well as in it), in windows of `ownWindowSeconds`: by its kicks where it has them (their place
// against the grid's nearest beat, timed as the kick reading times them, where most of them
// agree as the kick reading's pairs must; windows a quarter beat
// off the deck's others are a bass line taken for kicks and dropped), else by its onsets folded
// onto the grid's beat, whose peak within `ownGridRangeBeats` of the beat (of the kicks' phase
// where there are kicks, so that a grid half a beat off its kicks reads as that) is where its
// hits lie. An onset window reads nothing where that peak does not stand out (`minOwnGridPeak`
// deviations of the fold) or another peak in the range comes within `ownGridRivalShare` of it.
// Each deck's readings give a robust line over time (its hits drifting against its grid as
// played: through every kick read, or every onset window; its kick windows spanning
// `minDriftSeconds`, else the line is flat at their median and the deck gives no drift: a drift
// fit through one short stretch's kicks, carried across the overlap, adds that stretch's lean to
// every window); the offset between the decks in a window of the overlap is the incoming line
// less the outgoing line plus where the trace puts the two grids, and its drift is given only
// where both decks' lines have one.
//
// Grids: over the same heard windows, the offset between the beats the two decks' grids put there
// (from the trace), which tells the engine's phasing apart from what the low bands hold. Only
// windows whose centre finds both decks playing count, here and in the own-grid offset: a deck
// cued and waiting for its blend is heard in the windows that reach past its start, but its
// standing position says nothing of where its beat lies against the other deck's.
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
    double minCorrelation = 0.25;   // windows whose kicks agree less than this say nothing
    double minOnsetCorrelation = 0.3;   // windows whose onset envelopes correlate less say nothing
    double onsetAliasMargin = 0.1;      // the best lag beats every rival lag by this much
    double onsetLagBeats = 0.45;        // onset lags looked at, either way, in beats
    double minDriftSeconds = 8;         // a drift needs readings spanning this long
    int minDriftReadings = 6;           // and at least this many of them
    int minKickPairs = 8;               // a kick median needs this many agreeing pairs (two bars)
    int phraseBars = 8;
    double ownWindowSeconds = 8;      // a deck read against its own grid: windows this long
    double ownGridRangeBeats = 0.2;   // a deck's hits are looked for this far either side of its beat
    double minOwnGridPeak = 2;        // the hits' peak stands this many deviations above the fold
    double ownGridRivalShare = 0.7;   // another peak in the range this close to it: no reading
    // A deck read in fewer windows gives no own-grid offset. Three kick windows hold some twenty
    // kicks; their drift needs the windows to span `minDriftSeconds` as well.
    int minOwnGridReadings = 3;
};

struct WindowOffset {
    double time = 0;          // window centre, mix seconds
    double offsetMs = 0;      // incoming kicks behind outgoing kicks
    double correlation = 0;   // share of the kicks that agree with the offset
    int beatsOff = 0;         // incoming bar phase minus outgoing, whole beats (0: downbeats meet)
    bool hasBars = false;
};

// A drift per 10 s, or why there is none.
struct Drift {
    std::optional<double> msPer10s;
    QString reason;   // empty when there is a drift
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
    // Where too few kicks were paired for a median: the figures they gave, and why they are unread.
    std::optional<double> unreadMedianMs, unreadP90Ms;
    QString kickReason;
    QString driftReason;                     // why there is no kick drift
    int pairedKicks = 0;                     // kicks the kick drift rests on
    // The onset reading (see Onsets above): seconds both decks' upper bands were heard, windows
    // read, and the same figures as the kicks'.
    double onsetAudibleSeconds = 0;
    int onsetMatchedWindows = 0;
    std::optional<double> onsetMedianMs, onsetP90Ms, onsetDriftMsPer10s;
    QString onsetDriftReason;
    // The own-grid reading (see Own grids above): each deck's hits behind its own grid (the line
    // through its windows, at the overlap's middle; positive: hits late), its windows read and
    // their drift against the grid, and the offset between the decks from them and the trace.
    std::optional<double> ownOutMs, ownInMs;
    int ownOutWindows = 0, ownInWindows = 0;
    bool ownOutFromKicks = false, ownInFromKicks = false;   // read by the deck's kicks, else its onsets
    std::optional<double> ownOutDriftMsPer10s, ownInDriftMsPer10s;
    int ownWindows = 0;                      // overlap windows the offset below was taken over
    std::optional<double> ownMedianMs, ownP90Ms, ownDriftMsPer10s;
    QString ownReason;                       // why there is no own-grid offset or drift
    // What the downbeat rests on: the kicks, else the own grids, else the onsets.
    enum class DownbeatFrom { Kicks, OwnGrids, Onsets };
    DownbeatFrom downbeatFrom = DownbeatFrom::Kicks;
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
    std::vector<WindowOffset> onsetOffsets;
    std::vector<WindowOffset> ownOutOffsets, ownInOffsets;   // each deck's hits behind its grid
};

// The transitions of a render's JSON (ryvo-render --transitions).
std::vector<Transition> parseTransitions(const QJsonObject& root);

// Mono mix-down of interleaved stereo.
std::vector<float> monoOf(const std::vector<float>& interleaved, int channels);

// The band below `lowHz` (fourth-order low-pass).
std::vector<float> lowBand(const std::vector<float>& mono, double sampleRate, double lowHz);

// A deck's kicks, in time order, at most one within 70 ms. A kick is the kick's body (40-110 Hz)
// climbing at least 10 dB out of the dip before it within a few milliseconds, together with an
// attack (200 Hz-2 kHz: the beater's click and the top of the kick's falling pitch) that rises by
// at least a fifth of the body's rise. A bass note climbs in the body band too but brings little
// attack; a hi-hat or a synth brings an attack but no body. Its time is the attack's onset, where
// the attack band's level crosses 30 % of the way up its first rise: a fader scales the rise, not
// where it crosses, and the deck's bass band, cut, moves the body's rise but not the attack. Two
// different kicks' times may differ by a few milliseconds from their shapes alone (how far each
// kick's attack leads its thump), and by more for a kick whose pitch falls slowly: one sweeping
// from 500 Hz down to 50 Hz over some 40 ms is timed where its sweep starts, 10-15 ms before a
// short kick whose energy (below 2 kHz, and at 110-200 Hz where both kicks pass) rises within a
// few milliseconds of its own. Strength: the body's rise, weighted by how fully it climbs and how
// much attack it has.
struct Kick {
    double time = 0;       // seconds
    double strength = 0;
};
std::vector<Kick> kicksOf(const std::vector<float>& mono, double sampleRate);

// An offset in 1 ms steps and how well it holds (for kicks: the share of kicks that agree with it).
struct Lag {
    double steps = 0;
    double correlation = 0;
};

// A deck's onset envelopes at 1 ms steps, one per band above the low band: the rise of the band's
// level on a log scale (a fader scales the level, not its rises).
using Onsets = std::vector<std::vector<double>>;
Onsets onsetEnvelope(const std::vector<float>& mono, double sampleRate);

// The offset (1 ms steps) of `in` behind `out` over steps [from, to), within `onsetLagBeats` of a
// beat (`beatSteps` long) either way, and its normalised correlation over all bands; nothing where
// the reading does not hold (see Onsets above).
std::optional<Lag> onsetLag(const Onsets& out, const Onsets& in, int64_t from, int64_t to, double beatSteps,
                            const Options& options);

// Drift per 10 s of offsets (ms) read at times (s): the median of the slopes between every two
// readings, where they span `minDriftSeconds` and number `minDriftReadings`.
Drift robustDrift(const std::vector<double>& times, const std::vector<double>& offsetsMs, const Options& options);

// Beat index (fractional) of a track position on a grid, straight beats beyond either end.
double beatIndex(const std::vector<double>& grid, double seconds);

Report measure(const Transition& t, const std::vector<float>& deck1Mono, const std::vector<float>& deck2Mono,
               double sampleRate, const Options& options = {});

QString tableHeader();
QString tableRow(const Report& r);
QJsonObject toJson(const Report& r);

// The median and the p-th fraction's percentile (linear between ranks) of a set; 0 when empty.
double median(std::vector<double> v);
double percentile(std::vector<double> v, double p);

} // namespace ryvo::mixcheck
