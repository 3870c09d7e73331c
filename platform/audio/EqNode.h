// A single-band equaliser: one biquad whose type, frequency, bandwidth (octaves) and gain (dB)
// are written from any thread and followed along a ramp (frequency on a log scale). Serves as the
// deck's bass/mid/high bands (parametric), the deck filter (low/high-pass) and the resonant filter.
// A parametric band at 0 dB and a bypassed band are exactly transparent.
//
// The response is designed as a biquad and run as a state-variable filter with the same transfer
// function: its states are the band-pass and low-pass outputs, which stay meaningful when the
// coefficients move, so a moving band glides instead of stepping. While a ramp runs the design is
// redone every kRampChunk frames and the coefficients slide between designs sample by sample.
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

// The same (stable) biquad as a trapezoidal state-variable filter: g = tan(pi f / rate) and
// damping k of the prototype s^2 + k s + 1, output m0 * input + m1 * band-pass + m2 * low-pass.
struct StateVariableCoefficients {
    double g = 1, k = 2, m0 = 1, m1 = 0, m2 = 0;
};
StateVariableCoefficients stateVariableForm(const BiquadCoefficients& c);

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
    // Frames between designs while a ramp runs (under a millisecond at any rate we run at).
    static constexpr int kRampChunk = 32;
    // Runs frames [from, from + n) of `io` with the coefficients sliding from m_coeffs to `to`.
    void filter(AudioBlock& io, int from, int n, const StateVariableCoefficients& to);
    template <bool Sliding>
    void run(AudioBlock& io, int from, int n, const StateVariableCoefficients& to);

    std::atomic<int> m_type;
    SmoothedParam m_logFrequency;
    SmoothedParam m_bandwidth;
    SmoothedParam m_gain;
    SmoothedParam m_wet;
    StateVariableCoefficients m_coeffs;
    int m_appliedType = -1;
    float m_appliedLogF = -1, m_appliedBw = -1, m_appliedGain = 1e9f;
    // Integrator states: twice the band-pass and low-pass outputs minus their previous values.
    double m_ic1[kChannels] = {}, m_ic2[kChannels] = {};
    AudioBlock m_dry;
};

} // namespace ryvo::audio
