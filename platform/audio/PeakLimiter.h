// A transparent look-ahead peak limiter for the master output. Two full decks at once (or a deck
// raised by its loudness correction) can sum past full scale; the limiter brings such peaks down
// to the ceiling without the distortion of clipping and leaves everything below it untouched.
//
// The signal is delayed by the look-ahead. For every input frame the gain that would bring its
// louder channel down to the ceiling is worked out (1 while it stays below); the smallest of these
// over the look-ahead window is held, eased back up with the release, and averaged over the
// look-ahead before it is applied to the delayed frame. Each averaged value is at most the gain
// the delayed frame itself needs, so no output sample exceeds the ceiling, and the gain falls as a
// ramp over the look-ahead rather than a step. The applied gain is also held to the delayed frame's
// own need and the output to the ceiling, so that no input, however large, passes (the running
// sum behind the average cannot resolve gains thirty decades apart). While the input stays below
// the ceiling every gain is exactly 1 and the output is the input, delayed.
//
// What it holds under the ceiling is the true peak, not only the samples: a converter (or a lossy
// encoder) reconstructs the wave between the samples, and a loud master's wave rises up to a few dB
// above its largest sample there. Each input frame's peak is the largest of its own samples and
// of the wave four times oversampled on either side of it (a windowed-sinc interpolator of
// kInterpolatorTaps taps a phase, each crest between its points read off a parabola); that
// interpolator needs kInterpolatorTaps / 2 frames after a frame before its peak is known, taken
// from the look-ahead, so the latency stays 3 ms. The wave between the samples is read 0.2 dB
// high, what a longer reconstruction filter (a converter's, a meter's) finds over the short one.
//
// A sample that is not a number, or infinite, carries no sound: it enters as silence.
//
// Settings: ceiling −1 dBFS (true peak), look-ahead (and attack ramp) 3 ms, release time constant
// 80 ms. The look-ahead is a latency of everything behind the limiter: what it outputs now is what
// came in lookAheadFrames() earlier.
// prepare() allocates; render neither locks nor allocates.
#pragma once

#include "platform/audio/AudioNode.h"

#include <atomic>
#include <vector>

namespace ryvo::audio {

class PeakLimiterNode final : public EffectNode {
public:
    static constexpr float kCeilingDb = -1.0f;
    static constexpr double kLookAheadSeconds = 0.003;
    static constexpr double kReleaseSeconds = 0.080;

    // Taps of each phase of the four-times oversampling interpolator (flat within 0.1 % to 0.4 of
    // the rate, 7 % down at 0.45).
    static constexpr int kInterpolatorTaps = 32;
    static constexpr int kOversampling = 4;
    // The interpolated wave is read this much high (0.2 dB): a longer reconstruction filter (a
    // converter's, a meter's) finds up to that much more than the short interpolator.
    static constexpr double kTruePeakMargin = 1.025;

    explicit PeakLimiterNode(QString name);
    static float ceiling();              // kCeilingDb as a linear amplitude
    int lookAheadFrames() const { return m_length + kInterpolatorTaps / 2; }
    // The smallest gain applied since the last call (1 when the limiter did nothing); audio
    // thread writes, any thread reads.
    float takeMinimumGain() { return m_minGain.exchange(1.0f, std::memory_order_relaxed); }
    void reset() override;
    // Any thread: the next render starts from silence and no gain reduction, dropping the
    // look-ahead still held (a stop is heard at once, not one look-ahead later).
    void clear() { m_clearRequested.store(true, std::memory_order_release); }

protected:
    void onPrepare(double sampleRate, int maxFrames) override;
    void process(AudioBlock& io, int frames) override;

private:
    // The wave's largest magnitude of channel c around the frame now entering the look-ahead and
    // between it and the next (the next interval's first points are the next frame's).
    double interSamplePeak(int c);
    // Whether no wave of this block can reach the ceiling between its frames: then the
    // interpolator is not run for it (see process()).
    bool quietBlock(const AudioBlock& io, int frames) const;

    int m_length = 1;                    // look-ahead of the gain in frames
    // Interpolator: the last kInterpolatorTaps input frames per channel (a ring, kept twice over so
    // that they are read in one run from the oldest), and the
    // coefficients of the three phases between two frames.
    float m_history[kChannels][2 * kInterpolatorTaps] = {};   // each frame at i and i + kInterpolatorTaps
    int m_historyPos = 0;
    double m_phase[kOversampling - 1][kInterpolatorTaps] = {};
    double m_phaseGain = 1;              // the largest sum of a phase's coefficients' magnitudes
    double m_lastInterval = 0;           // the peak between the frame now entering and the one before
    double m_lastPhase[kChannels] = {};  // the wave a quarter frame before the frame now entering
    double m_releaseCoefficient = 0;
    // Delay line of the audio, per channel, m_length frames.
    std::vector<float> m_delay[kChannels];
    // The gain each delayed frame needs, beside it in the delay line.
    std::vector<float> m_delayedNeed;
    // Sliding minimum of the needed gains over the last m_length + 1 frames (the delayed frame
    // and the look-ahead after it): a queue of (frame, gain) pairs with rising gains, in a ring of
    // m_length + 2 slots.
    std::vector<long long> m_minFrames;
    std::vector<float> m_minGains;
    int m_minHead = 0, m_minCount = 0;
    // The held gains of the last m_length frames and their sum (for the averaging).
    std::vector<float> m_held;
    double m_heldSum = 0;
    int m_heldBelowOne = 0;              // how many of them are below 1
    // The held gain after release, in double: the last steps of a slow release towards 1 are
    // smaller than a float can resolve there.
    double m_release = 1.0;
    int m_pos = 0;                       // ring position of the delay and the held gains
    long long m_frame = 0;
    std::atomic<float> m_minGain{1.0f};
    std::atomic<bool> m_clearRequested{false};
};

} // namespace ryvo::audio
