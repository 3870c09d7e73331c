// Audio thread except set-up and the setters.
#include "platform/audio/EqNode.h"

#include <complex>
#include <numbers>

namespace ryvo::audio {

BiquadCoefficients designBand(EqType type, double frequency, double bw, double gainDB, double sampleRate) {
    const double f = std::clamp(frequency, 10.0, sampleRate * 0.49);
    const double w0 = 2.0 * std::numbers::pi * f / sampleRate;
    const double cw = std::cos(w0), sw = std::sin(w0);
    const double alphaBw = sw * std::sinh(std::numbers::ln2 / 2.0 * bw * w0 / sw);
    const double qButterworth = std::numbers::sqrt2 / 2.0;
    double b0 = 1, b1 = 0, b2 = 0, a0 = 1, a1 = 0, a2 = 0;
    auto lowPass = [&](double alpha) {
        b0 = (1 - cw) / 2; b1 = 1 - cw; b2 = (1 - cw) / 2;
        a0 = 1 + alpha; a1 = -2 * cw; a2 = 1 - alpha;
    };
    auto highPass = [&](double alpha) {
        b0 = (1 + cw) / 2; b1 = -(1 + cw); b2 = (1 + cw) / 2;
        a0 = 1 + alpha; a1 = -2 * cw; a2 = 1 - alpha;
    };
    // Resonance of the resonant types: the bandwidth's Q raised by the gain.
    const double qBw = 1.0 / (2.0 * std::sinh(std::numbers::ln2 / 2.0 * bw));
    const double qResonant = std::max(0.3, qBw * std::pow(10.0, gainDB / 20.0));
    switch (type) {
    case EqType::Parametric: {
        // Peaking band whose width holds between the points at half its gain in dB, whatever the
        // gain: a kill takes the whole band down instead of notching only the centre. A cut is the
        // exact inverse of the boost of the same size (numerator and denominator trade places).
        // At 0 dB, A is exactly 1, numerator and denominator are identical and the band is the
        // identity.
        const double A = std::pow(10.0, gainDB / 40.0);
        b0 = 1 + alphaBw * A; b1 = -2 * cw; b2 = 1 - alphaBw * A;
        a0 = 1 + alphaBw / A; a1 = -2 * cw; a2 = 1 - alphaBw / A;
        break;
    }
    case EqType::LowPass: lowPass(sw / (2 * qButterworth)); break;
    case EqType::HighPass: highPass(sw / (2 * qButterworth)); break;
    case EqType::ResonantLowPass: lowPass(sw / (2 * qResonant)); break;
    case EqType::ResonantHighPass: highPass(sw / (2 * qResonant)); break;
    case EqType::BandPass:
        b0 = alphaBw; b1 = 0; b2 = -alphaBw;
        a0 = 1 + alphaBw; a1 = -2 * cw; a2 = 1 - alphaBw;
        break;
    case EqType::BandStop:
        b0 = 1; b1 = -2 * cw; b2 = 1;
        a0 = 1 + alphaBw; a1 = -2 * cw; a2 = 1 - alphaBw;
        break;
    case EqType::LowShelf:
    case EqType::HighShelf: {
        const double A = std::pow(10.0, gainDB / 40.0);
        const double alpha = sw / 2.0 * std::numbers::sqrt2;   // shelf slope 1
        const double k = 2 * std::sqrt(A) * alpha;
        if (type == EqType::LowShelf) {
            b0 = A * ((A + 1) - (A - 1) * cw + k); b1 = 2 * A * ((A - 1) - (A + 1) * cw);
            b2 = A * ((A + 1) - (A - 1) * cw - k); a0 = (A + 1) + (A - 1) * cw + k;
            a1 = -2 * ((A - 1) + (A + 1) * cw); a2 = (A + 1) + (A - 1) * cw - k;
        } else {
            b0 = A * ((A + 1) + (A - 1) * cw + k); b1 = -2 * A * ((A - 1) + (A + 1) * cw);
            b2 = A * ((A + 1) + (A - 1) * cw - k); a0 = (A + 1) - (A - 1) * cw + k;
            a1 = 2 * ((A - 1) - (A + 1) * cw); a2 = (A + 1) - (A - 1) * cw - k;
        }
        break;
    }
    }
    return {b0 / a0, b1 / a0, b2 / a0, a1 / a0, a2 / a0};
}

double magnitudeAt(const BiquadCoefficients& c, double frequency, double sampleRate) {
    const std::complex<double> z1 = std::polar(1.0, -2.0 * std::numbers::pi * frequency / sampleRate);
    const std::complex<double> z2 = z1 * z1;
    return std::abs((c.b0 + c.b1 * z1 + c.b2 * z2) / (1.0 + c.a1 * z1 + c.a2 * z2));
}

StateVariableCoefficients stateVariableForm(const BiquadCoefficients& c) {
    // Read the analog prototype back through the bilinear transform: the denominator and the
    // numerator evaluated at z = 1, z = -1 and their odd part give the prototype's constant,
    // s^2 and s terms. A stable biquad keeps all three denominators positive.
    const double atDc = 1.0 + c.a1 + c.a2;        // 4 g^2 / a0
    const double atNyquist = 1.0 - c.a1 + c.a2;   // 4 / a0
    const double odd = 1.0 - c.a2;                // 2 g k / a0
    const double g = std::sqrt(atDc / atNyquist);
    const double k = 2.0 * odd / (atNyquist * g);
    const double constant = (c.b0 + c.b1 + c.b2) / atDc;
    const double square = (c.b0 - c.b1 + c.b2) / atNyquist;
    const double linear = k * ((c.b0 - c.b2) / odd);
    // The identity (b == a) comes out as exactly m0 = 1, m1 = m2 = 0.
    return {g, k, square, linear - k * square, constant - square};
}

EqNode::EqNode(QString name, EqType type, float frequency, float bandwidth, float gainDB, bool bypass)
    : EffectNode(std::move(name)), m_type(int(type)), m_logFrequency(std::log2(std::max(frequency, 10.0f)), 0.03f),
      m_bandwidth(bandwidth, 0.03f), m_gain(gainDB, 0.03f), m_wet(bypass ? 0.0f : 1.0f, 0.01f) {}

void EqNode::setFrequency(float hz) {
    if (!std::isfinite(hz)) return;
    m_logFrequency.set(std::log2(std::clamp(hz, 10.0f, 24000.0f)));
}

void EqNode::onPrepare(double sampleRate, int maxFrames) {
    for (SmoothedParam* p : {&m_logFrequency, &m_bandwidth, &m_gain, &m_wet}) p->prepare(sampleRate);
    m_dry.resize(maxFrames);
}

void EqNode::reset() {
    for (SmoothedParam* p : {&m_logFrequency, &m_bandwidth, &m_gain, &m_wet}) p->snap();
    for (int c = 0; c < kChannels; ++c) m_ic1[c] = m_ic2[c] = 0.0;
    m_appliedType = -1;
}

void EqNode::process(AudioBlock& io, int frames) {
    const auto wet = m_wet.advance(frames);
    const int type = m_type.load(std::memory_order_relaxed);
    const bool mixDry = !(wet.start == 1.0f && wet.end == 1.0f);
    if (mixDry) m_dry.copyFrom(io, frames);
    for (int done = 0; done < frames;) {
        // A ramp is followed in short stretches, each ending on its own design; standing still, the
        // whole block runs on one.
        const bool moving = type != m_appliedType || m_logFrequency.isSmoothing() || m_bandwidth.isSmoothing() ||
                            m_gain.isSmoothing();
        const int n = moving ? std::min(kRampChunk, frames - done) : frames - done;
        const float logF = m_logFrequency.advance(n).end;
        const float bw = m_bandwidth.advance(n).end;
        const float gain = m_gain.advance(n).end;
        if (type != m_appliedType || logF != m_appliedLogF || bw != m_appliedBw || gain != m_appliedGain) {
            const auto to = stateVariableForm(designBand(EqType(type), std::exp2(double(logF)), bw, gain, sampleRate()));
            // Straight after a reset there is no sound to glide from.
            if (m_appliedType < 0) m_coeffs = to;
            filter(io, done, n, to);
            m_appliedType = type;
            m_appliedLogF = logF;
            m_appliedBw = bw;
            m_appliedGain = gain;
        } else {
            filter(io, done, n, m_coeffs);
        }
        done += n;
    }
    for (int c = 0; c < kChannels; ++c) {
        if (!std::isfinite(m_ic1[c] + m_ic2[c])) {
            // A recursive filter holds a non-finite value for ever: start again from silence.
            m_ic1[c] = m_ic2[c] = 0.0;
            silenceNonFinite(io.channel(c), frames);
        }
        // Flush denormals from a decaying tail.
        if (std::abs(m_ic1[c]) < 1e-25) m_ic1[c] = 0.0;
        if (std::abs(m_ic2[c]) < 1e-25) m_ic2[c] = 0.0;
    }
    if (!mixDry) return;
    if (wet.start == 0.0f && wet.end == 0.0f) {
        io.copyFrom(m_dry, frames);
        return;
    }
    const float step = (wet.end - wet.start) / float(frames);
    for (int c = 0; c < kChannels; ++c) {
        float* x = io.channel(c);
        const float* d = m_dry.channel(c);
        float w = wet.start;
        for (int i = 0; i < frames; ++i) {
            w += step;
            x[i] = d[i] + (x[i] - d[i]) * w;
        }
    }
}

void EqNode::filter(AudioBlock& io, int from, int n, const StateVariableCoefficients& to) {
    const StateVariableCoefficients& k = m_coeffs;
    const bool still = to.g == k.g && to.k == k.k && to.m0 == k.m0 && to.m1 == k.m1 && to.m2 == k.m2;
    if (still) run<false>(io, from, n, to);
    else run<true>(io, from, n, to);
    m_coeffs = to;
}

template <bool Sliding>
void EqNode::run(AudioBlock& io, int from, int n, const StateVariableCoefficients& to) {
    // Trapezoidal integrators (one multiply-add per state and sample). The coefficients move in
    // equal steps from the last design to `to`, arriving on the last frame.
    StateVariableCoefficients k = m_coeffs;
    const double inv = 1.0 / double(n);
    const StateVariableCoefficients step{(to.g - k.g) * inv, (to.k - k.k) * inv, (to.m0 - k.m0) * inv, (to.m1 - k.m1) * inv,
                                         (to.m2 - k.m2) * inv};
    double a1 = 1.0 / (1.0 + k.g * (k.g + k.k)), a2 = k.g * a1, a3 = k.g * a2;
    float* x[kChannels] = {io.channel(0) + from, io.channel(1) + from};
    double ic1[kChannels] = {m_ic1[0], m_ic1[1]}, ic2[kChannels] = {m_ic2[0], m_ic2[1]};
    for (int i = 0; i < n; ++i) {
        if constexpr (Sliding) {
            if (i + 1 == n) {
                k = to;
            } else {
                k.g += step.g; k.k += step.k; k.m0 += step.m0; k.m1 += step.m1; k.m2 += step.m2;
            }
            a1 = 1.0 / (1.0 + k.g * (k.g + k.k));
            a2 = k.g * a1;
            a3 = k.g * a2;
        }
        for (int c = 0; c < kChannels; ++c) {
            const double v0 = x[c][i];
            const double v3 = v0 - ic2[c];
            const double v1 = a1 * ic1[c] + a2 * v3;   // band-pass
            const double v2 = ic2[c] + a2 * ic1[c] + a3 * v3;   // low-pass
            ic1[c] = 2.0 * v1 - ic1[c];
            ic2[c] = 2.0 * v2 - ic2[c];
            x[c][i] = float(k.m0 * v0 + k.m1 * v1 + k.m2 * v2);
        }
    }
    for (int c = 0; c < kChannels; ++c) {
        m_ic1[c] = ic1[c];
        m_ic2[c] = ic2[c];
    }
}

} // namespace ryvo::audio
