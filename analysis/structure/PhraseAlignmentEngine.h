// Phrases of a track and phrase-aligned entry cues. From a track's stored beat grid, meter, tempo
// and per-second energy curve: a bar grid, a phrase length in bars (8, 16 or 32) and the phrase
// boundaries with a confidence each; then, before a mix, the incoming cue moved onto a phrase
// boundary that lines up with the outgoing track's next phrase. Pure functions without state;
// the engine calls them on the GUI thread.
#pragma once

#include <QString>
#include <QVector>
#include <optional>

namespace ryvo {

struct PhraseBoundary {
    double position = 0;        // seconds; barPositions[barNumber]
    int barNumber = 0;          // index into the result's barPositions
    int phraseNumber = 0;       // from 0
    int phraseLength = 8;       // bars
    double confidence = 0;      // 0–1: how clearly a phrase starts here
    bool isDownbeat = true;
    double energyAtBoundary = 0.5;

    // "Phrase 3 @ bar 24 (45.2s, conf=80%)"
    QString summaryText() const;
};

struct PhraseAnalysisResult {
    double trackDuration = 0;   // seconds
    double bpm = 0;
    int detectedPhraseLength = 8;   // bars
    QVector<PhraseBoundary> boundaries;   // ascending position
    QVector<double> barPositions;         // start of every bar, seconds, ascending
};

namespace PhraseAlignmentEngine {

// The number before "/" of a meter such as "6/8", clamped to 2–12; 4 when absent or unreadable.
int beatsPerBar(const std::optional<QString>& timeSignature);

// `bpm` and `duration` (seconds) are the track's working tempo and length; the energy curve holds
// one value per second.
PhraseAnalysisResult analyzePhrases(const std::optional<QVector<double>>& beatGrid,
                                    const std::optional<QVector<double>>& energyCurve,
                                    const std::optional<QString>& timeSignature, double bpm, double duration);

// Mean energy of the curve's seconds that each bar touches; 0.5 for a bar without data.
QVector<double> barEnergies(const QVector<double>& barPositions, const std::optional<QVector<double>>& energyCurve,
                            double duration);

// The phrase length (8, 16 or 32 bars) whose lines best match where the bar energies jump.
int detectPhraseLength(const QVector<double>& barEnergies);

// The incoming cue moved onto a phrase boundary: preferably the one nearest the cue within the
// time left until the outgoing track's next phrase, else the nearer neighbouring boundary within
// `maximumShift` (default one incoming phrase). Logs what it did.
double alignEntry(int incomingPhraseLength, const QVector<PhraseBoundary>& incomingBoundaries,
                  const PhraseAnalysisResult* outgoing, std::optional<double> outgoingPosition,
                  std::optional<double> maximumShift, double currentCue, double incomingBPM);

// The boundary nearest to `t` among those within `window` seconds of it (the earlier on a tie).
std::optional<PhraseBoundary> nearestBoundary(const QVector<PhraseBoundary>& boundaries, double t, double window);

// The last boundary at or before t + 0.1 s.
std::optional<PhraseBoundary> lastBoundary(const QVector<PhraseBoundary>& boundaries, double t);

// The cue moved to the nearer of its neighbouring boundaries when that lies within `maximumShift`
// (default one phrase at four beats a bar); the cue itself otherwise.
double snapToPhraseBoundary(std::optional<double> maximumShift, int phraseLength,
                            const QVector<PhraseBoundary>& boundaries, double cue, double bpm);

} // namespace PhraseAlignmentEngine

} // namespace ryvo
