// Whether a blend's two decks play one beat, read from what each deck played rather than from
// the grids the engine played them by: a wrong analysis (a tempo read at 2:3 of the music's, a
// grid on the off-beats) is phased perfectly against its own grid, so only the decks' own sound,
// or each track's true beats, can tell it.
//
// Each deck's beats over the blend come from one of two places:
//   - the track's truth file (its true beats and bar lines, in track seconds), carried into mix
//     seconds by the render's deck trace: exact wherever the trace is;
//   - else the deck's stem: its onsets (its kicks, weighted three times, and the rise of its level
//     in three bands above the low band), whose autocorrelation gives the beat period the deck
//     plays at, and
//     whose fold over that period in short windows gives where its beats fall.
// The judgement: two tempi at once where the decks' periods differ by more than `tempoTolerance`
// once octaves are folded (a deck played at double or half time still meets the other's beats)
// and neither deck's onsets repeat at the other's period about as well as at their own (a riff's
// period read as a deck's), judged only where both decks' beats are clear (a stem that hardly
// repeats at its own period, an intro of pads, gives a period that is a guess: neither tempo nor
// beats are compared then, and the note says why); the beats apart by the median of each
// incoming beat's distance to the nearest outgoing beat; the downbeats apart where both decks'
// bar lines are known (truth files), in beats.
#pragma once

#include "tools/mixcheck/MixCheck.h"

#include <QJsonObject>
#include <QString>
#include <optional>
#include <vector>

namespace ryvo::mixcheck {

// A track's true beats. The file is plain text, one beat a line: its time in seconds from the
// file's start, then optionally its number within the bar (1 marks a downbeat); '#' starts a
// comment, blank lines are skipped, fields are split by spaces or tabs:
//   # kick on every beat, 120 BPM, 4/4
//   0.500 1
//   1.000 2
//   1.500 3
//   2.000 4
//   2.500 1
// Without bar numbers the track has beats but no known bar lines.
struct TruthBeats {
    std::vector<double> beats;       // seconds, ascending
    std::vector<double> downbeats;   // the beats numbered 1
};

// Reads a truth file; nothing (and why in `error`) when it does not hold at least two beats in
// ascending order or a line does not read.
std::optional<TruthBeats> readTruthBeats(const QString& path, QString* error = nullptr);
std::optional<TruthBeats> parseTruthBeats(const QString& text, QString* error = nullptr);

// One deck's beats over a stretch of the mix.
struct DeckBeats {
    enum class From { Truth, Stem };
    From from = From::Stem;
    double periodS = 0;               // the beat period it plays at, mix seconds (0: not read)
    std::vector<double> beats;        // mix seconds
    std::vector<double> downbeats;    // mix seconds; truth only
    double clarity = 1;               // stem only: its autocorrelation at its period over its variance
    std::vector<double> onsets;       // stem only: its onset envelope at 1 ms steps from `fromS`
    double fromS = 0;                 // stem only: where the stretch read starts, mix seconds
};

struct DeckBeatOptions {
    double tempoTolerance = 0.03;     // periods differing more than this (octaves folded): two tempi
    double maxBeatMs = 10;            // beats further apart than this (median): not together
    double windowSeconds = 4;         // the stem's beats are placed per window this long
    double audibleDb = 20;            // a window counts while the deck is within this of its loudest
    double minPeriodS = 0.25, maxPeriodS = 1.0;   // the beat periods looked for (240-60 BPM)
    double repeatShare = 0.75;        // a deck repeating at the other's period this well: one tempo
    double minClarity = 0.1;          // a stem less clear than this has no tempo to compare
};

// The deck's true beats as the trace has it play them between mix seconds `from` and `to`.
DeckBeats beatsFromTruth(const TruthBeats& truth, const std::vector<TraceRow>& trace, int deck, double from, double to);

// The beat period of an onset envelope at 1 ms steps, between `minPeriodS` and `maxPeriodS`
// seconds, and how clearly the envelope repeats there; none where it repeats at no such period.
struct BeatPeriod {
    double seconds = 0, clarity = 0;
};
BeatPeriod beatPeriodOf(const std::vector<double>& onsets, double minPeriodS, double maxPeriodS);

// The deck's beats from its stem (mono) between mix seconds `from` and `to`.
DeckBeats beatsFromStem(const std::vector<float>& mono, double sampleRate, double from, double to,
                        const DeckBeatOptions& options = {});

struct BlendJudgement {
    double from = 0, to = 0;                    // the stretch judged, mix seconds
    DeckBeats::From outFrom = DeckBeats::From::Stem, inFrom = DeckBeats::From::Stem;
    std::optional<double> outBpm, inBpm;        // as played, from each deck's own beats
    std::optional<double> tempoRatio;           // incoming period over outgoing, octaves folded
    double outClarity = 1, inClarity = 1;      // how clearly each deck's stem repeats at its period
    bool twoTempi = false;
    std::optional<double> beatMedianMs, beatP90Ms;   // incoming beats behind the nearest outgoing
    int beatPairs = 0;
    std::optional<double> downbeatBeats;        // incoming downbeats behind the outgoing, beats
    QString note;                               // what could not be read, and why
    // The blend's faults: two tempi, beats apart, downbeats apart (empty: it holds together).
    QStringList faults(const DeckBeatOptions& options = {}) const;
};

BlendJudgement judgeBlend(const DeckBeats& out, const DeckBeats& in, const DeckBeatOptions& options = {});

QJsonObject toJson(const BlendJudgement& j, const DeckBeatOptions& options = {});
QString blendHeader();
QString blendCell(const BlendJudgement& j, const DeckBeatOptions& options = {});

} // namespace ryvo::mixcheck
