// Tempo change without a key change: pulls its player at rate × the output pace through Rubber
// Band in real-time mode. At rate 1.0 (and pitch 0) the stretcher is bypassed and the player's
// samples pass unchanged.
//
// A deck that starts sounding (play from a cue or from pause) with a rate other than 1 already
// set starts in the stretcher at that rate: its start pad is fed and its start delay dropped in
// that first callback, so the first frame heard is the cue's and the position, counted at the
// rate from the first frame, is what is heard.
//
// A rate set while the deck plays directly enters the stretcher over several callbacks so that
// no single callback pays for the stretcher's start-up: while priming, the node keeps playing the
// player's samples directly and feeds the stretcher a little ahead of them (at most twice the
// block per callback), keeping the fed-but-not-yet-played samples in a look-ahead buffer and
// discarding the stretcher's output for everything already played. Once the stretcher's next
// output frame is the next frame to play, the two paths are cross-faded over one block and the
// tempo ramp starts from 1.0. Leaving the stretcher puts the read head back to what was actually
// output and cross-fades likewise, both paths over the same source.
//
// The position moves by the source each output frame covers at the rate the stretcher made it
// at, not the rate in force when it is heard: through a tempo ramp the stretcher still plays out
// what it made before, and counting that at the new rate would leave the position off by its
// latency times the change.
// Audio thread except the constructor, setters and onPrepare().
#pragma once

#include "platform/audio/AudioNode.h"

#include <atomic>
#include <memory>

namespace RubberBand {
class RubberBandStretcher;
}

namespace ryvo::audio {

class PlayerNode;

class TimePitchNode final : public AudioNode {
public:
    TimePitchNode(QString name, PlayerNode& source);
    ~TimePitchNode() override;

    // Any thread. Rate is the tempo factor (1.05 = 5 % faster), clamped to [1/32, 32].
    void setRate(float rate);
    float rate() const { return m_rateTarget.load(std::memory_order_relaxed); }
    // Pitch shift in cents; the engine keeps it at 0 (key lock).
    void setPitch(float cents) {
        if (std::isfinite(cents)) m_pitchCents.store(cents, std::memory_order_relaxed);
    }
    float pitch() const { return m_pitchCents.load(std::memory_order_relaxed); }
    void setBypass(bool bypass) { m_bypass.store(bypass, std::memory_order_relaxed); }
    bool bypass() const { return m_bypass.load(std::memory_order_relaxed); }

    // Audio thread view, for tests and diagnostics: the stretcher's output is what plays (not
    // while it is still being primed).
    bool isStretching() const { return m_stretchingFlag.load(std::memory_order_relaxed); }

    void reset() override;

protected:
    void onPrepare(double sampleRate, int maxFrames) override;
    void render(int frames) override;

private:
    enum class Mode { Direct, Priming, Stretching };

    // Samples pulled from the player and fed to the stretcher, not yet played directly.
    class Lookahead {
    public:
        void resize(int capacity);
        void clear() { m_head = m_size = 0; }
        int size() const { return m_size; }
        int space() const { return m_data.capacity() - m_size; }
        void push(float* const* src, int frames);
        // Copies up to `frames` from the front; pop() also removes them. Returns the count.
        int copyFront(float* const* dst, int frames) const;
        int pop(float* const* dst, int frames);

    private:
        AudioBlock m_data;
        int m_head = 0, m_size = 0;
    };

    // The tempo ramp the audio thread follows; it stays at 1.0 outside the stretcher.
    struct RateRamp {
        float now = 1.0f, latched = 1.0f, step = 0.0f;
        int remaining = 0;
    };
    struct Span { float start, end; };
    Span advanceRate(int frames);
    void holdRateAtOne() { m_ramp = {}; }

    void renderModes(int frames);
    void renderDirect(float* const* out, int frames);
    void startAtRate(float* const* out, int frames);
    void startPriming();
    void primeStep(float* const* out, int frames);
    void discardPlayedOutput();
    bool primed() const { return m_discarded == m_primeDelay + m_primeOutput; }
    void handOver(float* const* out, int frames);
    void leaveStretcher(float* const* out, int frames, float rate);
    void applyPitch();
    void renderStretched(float* const* out, int frames, float rate);
    // One block from the stretcher; returns the source it covers (the position is not moved).
    double stretch(float* const* out, int frames, float rate);
    void setMode(Mode mode);
    // The stretcher's reset(), setTimeRatio(), process() and retrieve(), keeping count of the
    // rate each output frame was made at; takeFromStretcher() returns how much source the frames
    // it takes cover. A fresh ratio (after a reset) counts from the first frame made.
    void resetStretcher();
    void setStretchRatio(double ratio, bool fresh);
    void feedStretcher(int frames);
    void addMadeRun(int64_t frames, double rate);
    double takeFromStretcher(float* const* out, int frames);

    PlayerNode& m_source;
    std::unique_ptr<RubberBand::RubberBandStretcher> m_stretcher;
    std::atomic<float> m_rateTarget{1.0f};
    std::atomic<float> m_pitchCents{0.0f};
    std::atomic<bool> m_bypass{false};
    std::atomic<bool> m_stretchingFlag{false};
    Mode m_mode = Mode::Direct;
    bool m_sounding = false;   // the player was playing in the previous callback
    RateRamp m_ramp;
    int m_rampFrames = 2205;
    uint32_t m_seenDiscontinuity = 0;
    float m_appliedPitch = 0.0f;
    double m_appliedRatio = 1.0;
    // Priming: output frames to drop after the start pad, frames played directly since priming
    // began, and stretcher output dropped so far.
    int64_t m_primeDelay = 0, m_primeOutput = 0, m_discarded = 0;
    Lookahead m_lookahead;
    AudioBlock m_feed;      // input handed to the stretcher
    AudioBlock m_other;     // the other path during a cross-fade
    AudioBlock m_trash;     // stretcher output that is discarded
    // Output the stretcher holds, in order, as runs of frames made at one rate: frames made
    // before a rate change still cover source at the old rate when they are heard.
    struct MadeAt {
        int64_t frames;
        double rate;
    };
    static constexpr int kMadeAtRuns = 256;
    MadeAt m_madeAt[kMadeAtRuns] = {};
    int m_madeAtHead = 0, m_madeAtCount = 0;
    struct RatioChange {
        int64_t atMade;   // output frames made since the stretcher's reset
        double rate;
    };
    static constexpr int kRatioChanges = 64;
    RatioChange m_ratioChanges[kRatioChanges] = {};
    int m_ratioChangeHead = 0, m_ratioChangeCount = 0;
    int64_t m_madeTotal = 0, m_rateLatency = 0;
    double m_madeRate = 1.0;
    int m_feedSize = 1024;
};

} // namespace ryvo::audio
