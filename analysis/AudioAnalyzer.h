// The analysis steps that finish a track's analysis: genre prediction from the features, loudness
// figures, the per-second energy curve and the genre-aware tempo correction. The track pipeline
// (analyzeTrack) builds on these with one decode shared by every analyser. Keeps no analysis state;
// the genre model is loaded once per process and shared. Any thread.
#pragma once

#include "analysis/AccurateBPMDetector.h"
#include "analysis/AnalysisErrors.h"
#include "analysis/FeatureExtractor.h"
#include "library/TrackEnergy.h"
#include "platform/decode/AudioFile.h"

#include <QString>

#include <optional>
#include <utility>
#include <vector>

namespace ryvo {

struct LoudnessFigures {
    double lufs = 0;             // rmsDB + 3 (an estimate, not a BS.1770 measurement)
    double peakDB = 0;
    double rmsDB = 0;
    double normalizedGain = 0;   // dB that would bring lufs to −14
};

struct GenrePrediction {
    QString label;
    double confidence = 0;          // the classifier's probability of the label; 0 for the fallback
    bool withinTrainingRange = false;   // every input within kMaxStandardScore of what the model learned from
    bool backed = false;   // the model's held-out evidence on recordings backs the label (GenreModel::backs)
};

class AudioAnalyzer {
public:
    // An auto-detected genre moves the tempo and the vocal threshold only when it is not a guess
    // (actsOnAnalysis): the model backs its label with held-out evidence on recordings, gives it
    // at least this probability, and the track's features lie within kMaxStandardScore of what it
    // learned from (beyond, its probabilities are an extrapolation, however high).
    static constexpr double kMinGenreConfidenceForTempo = 0.8;
    static constexpr double kMaxStandardScore = 4.0;
    // Why an auto-detected genre is a guess, in words for the log; nothing when it may act.
    static std::optional<QString> whyGuess(const GenrePrediction& prediction);

    AudioAnalyzer();

    // The label of the highest class probability; "Electronic" on every failure (model missing,
    // unreadable, missing inputs, no answer).
    QString predictGenre(const FeatureDictionary& features) const;
    // The same, with the probability the classifier gave the label (0 for the fallback).
    GenrePrediction predictGenreWithConfidence(const FeatureDictionary& features) const;

    // Nothing when there is no audio to measure (no channel, no frame, or more than one buffer holds).
    // Both read `levels` when given (a scan of the same audio), else scan the audio themselves.
    std::optional<LoudnessFigures> calculateLoudness(const DecodedAudio& audio,
                                                     const analysis::LevelScan* levels = nullptr) const;
    // One value per whole second, the largest 1.0; nothing for files shorter than 10 s.
    std::optional<std::vector<double>> computeEnergyCurve(const DecodedAudio& audio,
                                                          const analysis::LevelScan* levels = nullptr) const;
    // Pulls half- and double-time readings into the genre's usual tempo range. Doubling and
    // halving keep the beat grid's beats on beats; the 1.5x step moves off them and is taken only
    // when asked for with a pulse at 3/2 of `bpm` (`threeHalvesPulse`). The analysis corrects
    // through tempoWithGrid, which never asks for it: its grid cannot follow that step.
    static double correctBPMForGenre(double bpm, const QString& genre, bool threeHalvesPulse = false);
    // The genre's tempo for a detected grid, with the grid moved to describe the same beats: a
    // doubled tempo gets a beat halfway between each two, a halved one every other beat from the
    // first (the bar line the grid starts on). Only those octave steps are taken: a grid measured
    // at one tempo cannot follow ×1.5, whose beats fall between the measured ones.
    static double tempoWithGrid(BeatGridAnalysis& grid, const QString& genre, double duration);
    // The usual tempo range of a genre (matched lower-cased), nothing for genres outside the table.
    static std::optional<std::pair<double, double>> genreBPMRange(const QString& genre);

    // A track's `energy` (0…1) from the whole-file RMS of channel 0 (linear, the genre feature
    // "f28"). The raw RMS of real dance music lies between about 0.04 and 0.45, which never reaches
    // the 0.6/0.7 the transition rules call high, so the level in dB is spread linearly from
    // kEnergyFloorDB (0: a quiet, sparse passage) to kEnergyCeilingDB (1: as loud as a heavily
    // compressed master gets) and clamped. A full-scale sine (RMS 0.707) reads 1; silence,
    // negative or non-finite input reads 0.
    static double trackEnergyFromRMS(double rms);
    // (The scale itself lives with the library, which rescales energies stored before it.)
    static constexpr double kEnergyFloorDB = trackenergy::kEnergyFloorDB;
    static constexpr double kEnergyCeilingDB = trackenergy::kEnergyCeilingDB;

    // Where the genre model is read from: the application's resource unless overridden (tests).
    static QString genreModelPath();
    static void setGenreModelPath(const QString& path);   // empty restores the resource
};

} // namespace ryvo
