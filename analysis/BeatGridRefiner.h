// Whole-track refinement of a beat grid. The tempo from the autocorrelation of the first minute
// is good to a few hundredths of a BPM at best, which over a five-minute track adds up to a grid
// that drifts a tenth of a second off the music. The refiner takes that tempo and first downbeat
// as a starting point and fits beat period and phase to the onset peaks of the whole track:
// first a search over nearby periods for the one whose beat phase gathers the most onset
// strength (moved off a swung off-beat onto the beat after it, where the off-beats gather as much),
// then a robust least-squares line through the onset peaks nearest the predicted
// beats. Beats with no onset near them (breakdowns) and stray onsets simply drop out of the fit.
#pragma once

#include <optional>
#include <vector>

namespace ryvo {

struct OnsetPeak {
    double time = 0;     // seconds, where the onset is in the signal
    float strength = 0;  // envelope value at the peak
};

class BeatGridRefiner {
public:
    // A spectral-flux frame peaks when an onset has moved about this far into its 2048-sample
    // window (the Hann window's steepest rise, pulled earlier by a sound's own decay); measured
    // on clicks and drum hits.
    static constexpr double kOnsetDelaySamples = 1200.0;
    // Samples between onset frames: the refiner reads the tempo detector's envelope frame by frame.
    static constexpr int kOnsetHop = 512;

    // Time in the signal of onset frame `frame` (fractional frames allowed).
    static double onsetTime(double frame, double sampleRate);
    // The nearest whole onset frame that shows a sound at `seconds` (onsetTime's inverse), not before 0.
    static double onsetFrame(double seconds, double sampleRate);

    // Local maxima of the envelope that stand out from their surroundings (at least the mean of
    // the envelope within a second either side), placed between frames by a parabola.
    static std::vector<OnsetPeak> onsetPeaks(const std::vector<float>& onsets, double sampleRate);

    struct Fit {
        double bpm = 0;
        double downbeat = 0;    // the fitted beat nearest the given downbeat, seconds
        int matchedBeats = 0;   // beats whose onset entered the final fit
        double residualMs = 0;  // median distance of those onsets from the fitted grid
        // The onsets a third and two thirds of a beat after the search's strongest phase, over
        // that phase's own; swungShift is how far the grid moved off a swung off-beat onto the
        // beat after it, in beats (0: it did not).
        double thirdAfter = 0, twoThirdsAfter = 0;
        double swungShift = 0;
    };
    // Refines `bpm` (kept within 2 % of it) and the phase of the grid through `downbeat` over the
    // whole envelope. Nothing when too few beats carry an onset to fit.
    static std::optional<Fit> refine(const std::vector<float>& onsets, double sampleRate, double bpm, double downbeat);

    // The onset envelope times a hit by where its frame's flux peaks, which for a click is where
    // the click is, but for a sound that builds over some milliseconds (a plucked bass, a piano,
    // a sampled drum with a soft edge) lies where most of its rise has come, ten milliseconds or
    // so after the sound starts; a listener hears the beat at its start. This reads, at every
    // beat of the grid, where the sound above the bass starts rising there, to the millisecond.
    // How far either side of each grid beat attacks() looks for where its sound starts.
    static constexpr double kAttackSearchSeconds = 0.03;
    struct Attacks {
        double offset = 0;   // seconds from the grid's beats to where their sounds start (−: earlier)
        int beats = 0;       // beats whose sounds start within a few milliseconds of that
        int read = 0;        // beats where a sound starts at all
        bool scattered = false;   // too few agree on one place: the offset is the median of all
    };
    // Where the beats' sounds start: where most of them agree within a few milliseconds, else the
    // median of where they start. Nothing where too few beats carry a sound that starts.
    static std::optional<Attacks> attacks(const std::vector<const float*>& channels, int64_t frames, double sampleRate,
                                          double bpm, double downbeat);
};

} // namespace ryvo
