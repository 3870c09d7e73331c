// Tempo change without a key change: pulls its player at rate × the output pace through Rubber
// Band in real-time mode. At rate 1.0 (and pitch 0) the stretcher is bypassed and the player's
// samples pass unchanged; entering or leaving the stretcher keeps the position continuous (the
// stretcher is primed from the current read head, and on leaving the read head goes back to
// what was actually output) and the two paths are cross-faded over one block.
#pragma once

#include "platform/audio/AudioNode.h"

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
    float rate() const { return m_rate.target(); }
    // Pitch shift in cents; the engine keeps it at 0 (key lock).
    void setPitch(float cents) { m_pitchCents.store(cents, std::memory_order_relaxed); }
    float pitch() const { return m_pitchCents.load(std::memory_order_relaxed); }
    void setBypass(bool bypass) { m_bypass.store(bypass, std::memory_order_relaxed); }
    bool bypass() const { return m_bypass.load(std::memory_order_relaxed); }

    // Audio thread view, for tests and diagnostics.
    bool isStretching() const { return m_stretchingFlag.load(std::memory_order_relaxed); }

    void reset() override;

protected:
    void onPrepare(double sampleRate, int maxFrames) override;
    void render(int frames) override;

private:
    void prime();
    void renderStretched(float* const* out, int frames, float rate);

    PlayerNode& m_source;
    std::unique_ptr<RubberBand::RubberBandStretcher> m_stretcher;
    SmoothedParam m_rate{1.0f, 0.05f};
    std::atomic<float> m_pitchCents{0.0f};
    std::atomic<bool> m_bypass{false};
    std::atomic<bool> m_stretchingFlag{false};
    bool m_stretching = false;
    uint32_t m_seenDiscontinuity = 0;
    float m_appliedPitch = 0.0f;
    double m_appliedRatio = 1.0;
    AudioBlock m_feed;      // input handed to the stretcher
    AudioBlock m_other;     // the other path during a cross-fade
    AudioBlock m_trash;     // start-up output that is discarded
    int m_feedSize = 1024;
};

} // namespace ryvo::audio
