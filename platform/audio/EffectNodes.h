// The deck's time-based effects and the mixers.
//  - ReverbNode: a stereo Schroeder–Moorer reverb (eight damped combs, four all-passes per side)
//    with room presets, a wet level that follows the input's, and a wet/dry mix in percent (0 = dry;
//    the dry stays whole up to 70 %, then gives way to the wet alone at 100 %).
//  - DelayNode: a stereo delay line with time, feedback (percent), a low-pass in the feedback path
//    and a wet/dry mix in percent.
//  - MixerNode: sums its inputs and applies a smoothed output volume (linear gain). The volume
//    glides over 5 ms: enough that a fader jump is a ramp, not a click, and short enough that
//    moves 20 ms apart (a Hard Cut's dips) are heard as separate steps.
// Each is exactly transparent at its neutral setting (mix 0, volume 1). Audio thread except the
// setters and set-up.
#pragma once

#include "platform/audio/AudioNode.h"

namespace ryvo::audio {

enum class ReverbPreset : int {
    SmallRoom = 0, MediumRoom, LargeRoom, MediumHall, LargeHall, Plate, MediumChamber, LargeChamber,
    Cathedral, LargeRoom2, MediumHall2, MediumHall3, LargeHall2,
};

class ReverbNode final : public EffectNode {
public:
    explicit ReverbNode(QString name);

    void loadPreset(ReverbPreset preset);
    void setWetDryMix(float percent) { if (std::isfinite(percent)) m_mix.set(std::clamp(percent, 0.0f, 100.0f) / 100.0f); }
    float wetDryMix() const { return m_mix.target() * 100.0f; }
    void reset() override;

protected:
    void onPrepare(double sampleRate, int maxFrames) override;
    void process(AudioBlock& io, int frames) override;

private:
    void clearTank();
    void updateWetGain(int c, float inputPower, float tankPower, int frames);
    struct Comb {
        std::vector<float> buf;
        size_t pos = 0;
        float store = 0;
    };
    struct AllPass {
        std::vector<float> buf;
        size_t pos = 0;
    };
    std::vector<Comb> m_combs[kChannels];
    std::vector<AllPass> m_allPasses[kChannels];
    std::atomic<float> m_feedback{0.84f};
    std::atomic<float> m_damp{0.2f};
    SmoothedParam m_mix{0.0f, 0.02f};
    bool m_active = false;
    // The wet level follows the input's (see process()): mean squares of the input and of the
    // tank's own output, and the gain that brings the one to the other.
    // Per channel: the two sides' combs differ, and so does where a tone falls in their response.
    float m_inputPower[kChannels] = {};
    float m_tankPower[kChannels] = {};
    float m_wetGain[kChannels] = {};       // at the start of the next block
    float m_nextWetGain[kChannels] = {};   // at its end
};

class DelayNode final : public EffectNode {
public:
    static constexpr float kMaxDelaySeconds = 2.0f;
    explicit DelayNode(QString name);

    void setDelayTime(float seconds) { if (std::isfinite(seconds)) m_time.set(std::clamp(seconds, 0.0f, kMaxDelaySeconds)); }
    void setFeedback(float percent) { if (std::isfinite(percent)) m_feedback.set(std::clamp(percent, -100.0f, 100.0f) / 100.0f); }
    void setLowPassCutoff(float hz) { if (std::isfinite(hz)) m_cutoff.store(std::clamp(hz, 10.0f, 22050.0f)); }
    void setWetDryMix(float percent) { if (std::isfinite(percent)) m_mix.set(std::clamp(percent, 0.0f, 100.0f) / 100.0f); }
    float delayTime() const { return m_time.target(); }
    float feedback() const { return m_feedback.target() * 100.0f; }
    float lowPassCutoff() const { return m_cutoff.load(); }
    float wetDryMix() const { return m_mix.target() * 100.0f; }
    void reset() override;

protected:
    void onPrepare(double sampleRate, int maxFrames) override;
    void process(AudioBlock& io, int frames) override;

private:
    void clearLine();
    std::vector<float> m_line[kChannels];
    size_t m_write = 0;
    float m_lp[kChannels] = {};
    SmoothedParam m_time{1.0f, 0.05f};
    SmoothedParam m_feedback{0.5f, 0.02f};
    std::atomic<float> m_cutoff{15000.0f};
    SmoothedParam m_mix{1.0f, 0.02f};
    bool m_active = false;
};

class MixerNode final : public AudioNode {
public:
    explicit MixerNode(QString name, float volume = 1.0f);
    void setOutputVolume(float v) { if (std::isfinite(v)) m_volume.set(std::max(0.0f, v)); }
    float outputVolume() const { return m_volume.target(); }
    void reset() override { m_volume.snap(); }

protected:
    void onPrepare(double sampleRate, int) override { m_volume.prepare(sampleRate); }
    void render(int frames) override;

private:
    SmoothedParam m_volume;
};

} // namespace ryvo::audio
