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
    for (int c = 0; c < kChannels; ++c) m_s1[c] = m_s2[c] = 0.0;
    m_appliedType = -1;
}

void EqNode::process(AudioBlock& io, int frames) {
    const float logF = m_logFrequency.advance(frames).end;
    const float bw = m_bandwidth.advance(frames).end;
    const float gain = m_gain.advance(frames).end;
    const auto wet = m_wet.advance(frames);
    const int type = m_type.load(std::memory_order_relaxed);
    if (type != m_appliedType || logF != m_appliedLogF || bw != m_appliedBw || gain != m_appliedGain) {
        m_coeffs = designBand(EqType(type), std::exp2(double(logF)), bw, gain, sampleRate());
        m_appliedType = type;
        m_appliedLogF = logF;
        m_appliedBw = bw;
        m_appliedGain = gain;
    }
    const bool mixDry = !(wet.start == 1.0f && wet.end == 1.0f);
    if (mixDry) m_dry.copyFrom(io, frames);
    // Transposed direct form II: with b == a (0 dB) the states stay exactly zero and y == x.
    const BiquadCoefficients k = m_coeffs;
    for (int c = 0; c < kChannels; ++c) {
        float* x = io.channel(c);
        double s1 = m_s1[c], s2 = m_s2[c];
        for (int i = 0; i < frames; ++i) {
            const double in = x[i];
            const double y = k.b0 * in + s1;
            s1 = k.b1 * in - k.a1 * y + s2;
            s2 = k.b2 * in - k.a2 * y;
            x[i] = float(y);
        }
        if (!std::isfinite(s1 + s2)) {
            // A recursive filter holds a non-finite value for ever: start again from silence.
            s1 = s2 = 0.0;
            silenceNonFinite(x, frames);
        }
        // Flush denormals from a decaying tail.
        m_s1[c] = std::abs(s1) < 1e-25 ? 0.0 : s1;
        m_s2[c] = std::abs(s2) < 1e-25 ? 0.0 : s2;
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

} // namespace ryvo::audio
