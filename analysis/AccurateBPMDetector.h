// Tempo, first downbeat, meter and full-track beat grid of one decoded file. Offline and
// deterministic: a 60 s prefix gives the tempo from the autocorrelation of a spectral-flux onset
// envelope; the first 15 s give the downbeat and the first 30 s the meter. The three prefixes share
// one envelope (the envelope of a prefix is the prefix of the envelope). The whole track then moves
// the first downbeat onto the bar's first beat where its music says clearly which that is (see
// BarPhase). Stateless; any thread.
#pragma once

#include "analysis/AnalysisErrors.h"
#include "analysis/KickAlignment.h"
#include "platform/decode/AudioFile.h"

#include <QString>

#include <cstdint>
#include <optional>
#include <vector>

namespace ryvo {

// The onset envelope split by band, frame for frame with the full one: the kick's band, the
// snare's (the noise of snares and claps, above pads and bass and below most of the hi-hats'
// energy) and the hi-hats' band.
struct OnsetBands {
    static constexpr double kLowTopHz = 120.0;
    static constexpr double kMidBottomHz = 1500.0;
    static constexpr double kMidTopHz = 5000.0;
    static constexpr double kHighBottomHz = 5000.0;
    std::vector<float> low, mid, high;
    double frameRate = 0;   // envelope frames per second
};

// An onset envelope at another hop than the usual one (frames of four of its hops), with its bands.
struct HopEnvelope {
    int hop = 0;
    std::vector<float> onsets;
    OnsetBands bands;
};

struct BeatGridAnalysis {
    double bpm = 0;
    std::vector<double> beatGrid;                 // seconds from the file's start, ascending
    QString timeSignature;                        // "4/4", "3/4", "6/8", "5/4" or "7/8"
    std::vector<int64_t> beatGridSampleFrames;    // the same beats as frames at beatGridSampleRate
    double beatGridSampleRate = 0;
    // The onsets hold a strong pulse at 3/2 of `bpm` (a riff or accent every two thirds of a beat):
    // the only case in which 1.5 times the tempo may be the beat.
    bool threeHalvesPulse = false;
    // How far the grid can be trusted to sit on the kicks: 1 when the track's own kicks (its low
    // band) confirm it or it was moved onto them; lower when they gather a fraction of a beat off
    // it, or sit more than a few milliseconds off, and could not tell where the beat is. Where the
    // beat jumps part way through (a stretch of the kicks keeps the rest's beat a fraction of a
    // beat off it), it is at most the share of the kicks' level outside such stretches.
    double kickConfidence = 1.0;
    // How far the grid can be trusted as a whole (tempo, phase and bars; see GridConfidence): at
    // most kickConfidence, and below 0.7 where the rest of the evidence doubts the grid.
    double gridConfidence = 1.0;
    // Median offset of the kicks near the grid's beats from them, ms (+: the kicks come later);
    // nothing when the track has too few kicks to tell, or a low band that swells in behind its
    // hits instead of kicks.
    std::optional<double> kickOffsetMs;
};

class AccurateBPMDetector {
public:
    // Every detector throws BPMDetectionError: bufferCreationFailed when the audio is too long for
    // one buffer, noAudioData when there are no channels or nothing to measure a tempo on (silence,
    // or too short a signal for an onset envelope), noSteadyBeat when there is sound but no usable
    // tempo in it (for analyze, also audio that repeats at no beat length over the whole track,
    // see MetricalLevel::hasSteadyBeat).
    BeatGridAnalysis analyze(const DecodedAudio& audio) const;
    double detectBPM(const DecodedAudio& audio) const;
    double detectFirstDownbeat(const DecodedAudio& audio, double bpm) const;
    QString detectTimeSignature(const DecodedAudio& audio, double bpm, double firstDownbeat) const;

    static int beatsPerBar(const QString& meter);

    // Signal operations.
    static std::vector<float> mixToMono(const std::vector<std::vector<float>>& channels, int64_t frames, int channelCount);
    static std::vector<float> highPassFilter(const std::vector<float>& samples, double sampleRate, double cutoff);
    static std::vector<float> onsetStrength(const std::vector<float>& samples);
    // onsetStrength, and the band envelopes from the same transforms when `bands` is given; frames
    // `hop` samples apart, four hops long.
    static std::vector<float> spectralFlux(const std::vector<float>& samples, double sampleRate, OnsetBands* bands,
                                           int hop = 512);
    // spectralFlux of the first `frames` frames mixed to mono and high-passed at 60 Hz, the envelope
    // every detector reads; made a block at a time, without a copy of the whole track. With
    // `kicks`, the groups of samples the mix reads are taken into that low band as well. With
    // `also`, the envelope at its hop is made from the same mix and filter in the same pass.
    static std::vector<float> onsetEnvelope(const DecodedAudio& audio, int64_t frames, OnsetBands* bands = nullptr,
                                            KickAlignment::LowBand* kicks = nullptr, HopEnvelope* also = nullptr);
    // Tempo of an onset envelope; nothing when the envelope carries no periodicity at all (empty
    // or silent), since any number would be invented.
    static std::optional<double> tempoFromOnsets(const std::vector<float>& onsets, double sampleRate);

    // The envelope-level steps, for callers that already hold an envelope.
    static double downbeatFromOnsets(const std::vector<float>& onsets, double sampleRate, double bpm);
    // With the snare band (OnsetBands::mid) of the same frames or of more (from the same start),
    // a snare on every second beat reads the bar as 4/4 whatever the other meters' accent ratios say;
    // with the kick band (OnsetBands::low) of the same frames too, the kick's click is taken out
    // of the snare band first. Without a backbeat, a meter other than 4/4 is taken only when its
    // accents stand clearly above the bar of four's (at any of its phases) and hold in both halves
    // of the envelope's beats.
    static QString meterFromOnsets(const std::vector<float>& onsets, double sampleRate, double bpm, double firstDownbeat,
                                   const std::vector<float>* snareBand = nullptr,
                                   const std::vector<float>* kickBand = nullptr);

    // True for a tempo the beat grid can be laid with.
    static bool isUsableTempo(double bpm);
    // Beats from `downbeat` every 60/bpm s while before `duration`, in seconds and as frames at
    // `sampleRate`. Lays nothing (false) for an unusable tempo.
    static bool layBeatGrid(double downbeat, double bpm, double duration, double sampleRate, BeatGridAnalysis& grid);
};

} // namespace ryvo
