#include "platform/audio/Loudness.h"

#include "platform/audio/EqNode.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace ryvo::audio {

namespace {

// The filters forget their start within this (the high-pass's slowest pole, near 38 Hz, decays
// by far more than 60 dB in it).
constexpr double kSettleSeconds = 0.4;

// One biquad's state, direct form II transposed.
struct Biquad {
    BiquadCoefficients c;
    double z1 = 0, z2 = 0;
    double operator()(double x) {
        const double y = c.b0 * x + z1;
        z1 = c.b1 * x - c.a1 * y + z2;
        z2 = c.b2 * x - c.a2 * y;
        return y;
    }
};

// The two stages at any sample rate, from their analogue prototypes (the standard tabulates them
// at 48 kHz only; these reproduce its figures there).
BiquadCoefficients presenceShelf(double rate) {
    constexpr double f0 = 1681.974450955533, gainDB = 3.999843853973347, q = 0.7071752369554196;
    const double k = std::tan(std::numbers::pi * f0 / rate);
    const double vh = std::pow(10.0, gainDB / 20.0), vb = std::pow(vh, 0.4996667741545416);
    const double a0 = 1.0 + k / q + k * k;
    BiquadCoefficients f;
    f.b0 = (vh + vb * k / q + k * k) / a0;
    f.b1 = 2.0 * (k * k - vh) / a0;
    f.b2 = (vh - vb * k / q + k * k) / a0;
    f.a1 = 2.0 * (k * k - 1.0) / a0;
    f.a2 = (1.0 - k / q + k * k) / a0;
    return f;
}

BiquadCoefficients subBassHighPass(double rate) {
    constexpr double f0 = 38.13547087602444, q = 0.5003270373238773;
    const double k = std::tan(std::numbers::pi * f0 / rate);
    const double a0 = 1.0 + k / q + k * k;
    BiquadCoefficients f;
    f.b0 = 1.0;
    f.b1 = -2.0;
    f.b2 = 1.0;
    f.a1 = 2.0 * (k * k - 1.0) / a0;
    f.a2 = (1.0 - k / q + k * k) / a0;
    return f;
}

} // namespace

std::optional<double> kWeightedLoudness(const PcmBuffer& pcm, double from, double seconds) {
    const double rate = pcm.sampleRate;
    if (!(rate > 0) || !std::isfinite(from) || !std::isfinite(seconds)) return std::nullopt;
    const int64_t frames = pcm.frames();
    const int64_t begin = std::max<int64_t>(0, int64_t(std::llround(from * rate)));
    const int64_t end = std::min(frames, int64_t(std::llround((from + seconds) * rate)));
    if (end - begin < int64_t(rate / 1000)) return std::nullopt;
    const int64_t settle = std::max<int64_t>(0, begin - int64_t(kSettleSeconds * rate));
    double power = 0;
    for (const std::vector<float>* channel : {&pcm.left, &pcm.right}) {
        if (int64_t(channel->size()) < end) continue;   // a missing channel adds nothing
        Biquad shelf{presenceShelf(rate)}, highPass{subBassHighPass(rate)};
        double sum = 0;
        for (int64_t f = settle; f < end; ++f) {
            const double y = highPass(shelf(double((*channel)[size_t(f)])));
            if (f >= begin) sum += y * y;
        }
        power += sum / double(end - begin);
    }
    if (!(power > 0) || !std::isfinite(power)) return std::nullopt;
    return -0.691 + 10.0 * std::log10(power);
}

} // namespace ryvo::audio
