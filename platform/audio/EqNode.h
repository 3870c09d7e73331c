// A single-band equaliser: one biquad whose type, frequency, bandwidth (octaves) and gain (dB)
// are written from any thread and followed per block (frequency on a log scale). Serves as the
// deck's bass/mid/high bands (parametric), the deck filter (low/high-pass) and the resonant filter.
// A parametric band at 0 dB and a bypassed band are exactly transparent.
#pragma once

#include "platform/audio/AudioNode.h"

namespace ryvo::audio {

enum class EqType : int {
    Parametric,
    LowPass,
    HighPass,
    ResonantLowPass,
    ResonantHighPass,
    BandPass,
    BandStop,
    LowShelf,
    HighShelf,
};

struct BiquadCoefficients {
    double b0 = 1, b1 = 0, b2 = 0, a1 = 0, a2 = 0;
};

// Coefficients for one band. `bandwidthOctaves` spans the parametric band's half-gain points (in
// dB) and the band-pass and band-stop types' -3 dB points; the low- and high-pass types are
// Butterworth and ignore it, the shelves have slope 1 with half their gain at `frequency`.
BiquadCoefficients designBand(EqType type, double frequency, double bandwidthOctaves, double gainDB, double sampleRate);
// Magnitude of a biquad at `frequency`, for tests.
double magnitudeAt(const BiquadCoefficients& c, double frequency, double sampleRate);

class EqNode final : public EffectNode {
public:
    EqNode(QString name, EqType type = EqType::Parametric, float frequency = 1000.0f, float bandwidth = 2.0f,
           float gainDB = 0.0f, bool bypass = false);

    // Any thread.
    void setType(EqType type) { m_type.store(int(type), std::memory_order_relaxed); }
    void setFrequency(float hz);
    void setBandwidth(float octaves) {
        if (std::isfinite(octaves)) m_bandwidth.set(std::clamp(octaves, 0.05f, 5.0f));
    }
    void setGain(float dB) {
        if (std::isfinite(dB)) m_gain.set(std::clamp(dB, -96.0f, 24.0f));
    }
    void setBypass(bool bypass) { m_wet.set(bypass ? 0.0f : 1.0f); }
    EqType type() const { return EqType(m_type.load(std::memory_order_relaxed)); }
    float frequency() const { return std::exp2(m_logFrequency.target()); }
    float bandwidth() const { return m_bandwidth.target(); }
    float gain() const { return m_gain.target(); }
    bool bypass() const { return m_wet.target() == 0.0f; }

    void reset() override;

protected:
    void onPrepare(double sampleRate, int maxFrames) override;
    void process(AudioBlock& io, int frames) override;

private:
    std::atomic<int> m_type;
    SmoothedParam m_logFrequency;
    SmoothedParam m_bandwidth;
    SmoothedParam m_gain;
    SmoothedParam m_wet;
    BiquadCoefficients m_coeffs;
    int m_appliedType = -1;
    float m_appliedLogF = -1, m_appliedBw = -1, m_appliedGain = 1e9f;
    double m_s1[kChannels] = {}, m_s2[kChannels] = {};
    AudioBlock m_dry;
};

} // namespace ryvo::audio
