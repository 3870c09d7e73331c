// Signals and measurements for the graph tests: generated tones and clicks, RMS, the amplitude
// of one frequency (Goertzel), frequency by zero crossings, onset times.
#pragma once

#include "platform/audio/PcmBuffer.h"

#include <cmath>
#include <memory>
#include <numbers>
#include <vector>

namespace ryvo::audio::test {

inline std::vector<float> tone(double hz, double seconds, double rate, double amplitude = 0.5) {
    std::vector<float> v(size_t(seconds * rate));
    for (size_t i = 0; i < v.size(); ++i) v[i] = float(amplitude * std::sin(2 * std::numbers::pi * hz * double(i) / rate));
    return v;
}

inline std::vector<float> sum(std::vector<float> a, const std::vector<float>& b) {
    for (size_t i = 0; i < a.size() && i < b.size(); ++i) a[i] += b[i];
    return a;
}

// Short decaying clicks every `interval` seconds, the first at `interval` / 2.
inline std::vector<float> clicks(double interval, double seconds, double rate) {
    std::vector<float> v(size_t(seconds * rate), 0.0f);
    for (double t = interval / 2; t < seconds; t += interval) {
        const size_t at = size_t(t * rate);
        for (size_t k = 0; k < size_t(0.004 * rate) && at + k < v.size(); ++k)
            v[at + k] = float(0.9 * std::exp(-double(k) / (0.0008 * rate)) * ((k % 2) ? -1 : 1));
    }
    return v;
}

inline PcmBufferPtr stereo(const std::vector<float>& mono, double rate) {
    auto b = std::make_shared<PcmBuffer>();
    b->sampleRate = rate;
    b->left = mono;
    b->right = mono;
    return b;
}

// Channel `ch` of interleaved stereo, frames [from, to).
inline std::vector<float> channel(const std::vector<float>& interleaved, int ch, size_t from = 0, size_t to = SIZE_MAX) {
    const size_t frames = interleaved.size() / 2;
    to = std::min(to, frames);
    std::vector<float> v;
    for (size_t i = from; i < to; ++i) v.push_back(interleaved[2 * i + size_t(ch)]);
    return v;
}

inline double rms(const std::vector<float>& v) {
    double s = 0;
    for (float x : v) s += double(x) * x;
    return v.empty() ? 0.0 : std::sqrt(s / double(v.size()));
}

inline double dB(double ratio) { return 20.0 * std::log10(std::max(ratio, 1e-12)); }

// Amplitude of the component at `hz`.
inline double amplitudeAt(const std::vector<float>& v, double hz, double rate) {
    const double w = 2 * std::numbers::pi * hz / rate;
    double re = 0, im = 0;
    // Hann window for leakage; amplitude corrected for the window's mean of 0.5.
    const size_t n = v.size();
    for (size_t i = 0; i < n; ++i) {
        const double win = 0.5 - 0.5 * std::cos(2 * std::numbers::pi * double(i) / double(n - 1));
        re += v[i] * win * std::cos(w * double(i));
        im -= v[i] * win * std::sin(w * double(i));
    }
    return 2.0 * std::sqrt(re * re + im * im) / (0.5 * double(n));
}

// Frequency from the spacing of rising zero crossings (linear interpolation between samples).
inline double zeroCrossingFrequency(const std::vector<float>& v, double rate) {
    std::vector<double> crossings;
    for (size_t i = 1; i < v.size(); ++i) {
        if (v[i - 1] < 0 && v[i] >= 0) crossings.push_back(double(i - 1) + v[i - 1] / (v[i - 1] - v[i]));
    }
    if (crossings.size() < 2) return 0.0;
    return rate * double(crossings.size() - 1) / (crossings.back() - crossings.front());
}

// Frequency of the strongest component between `lo` and `hi` Hz (scan in 0.1 Hz steps).
inline double peakFrequency(const std::vector<float>& v, double rate, double lo, double hi) {
    double best = lo, bestAmp = -1;
    for (double f = lo; f <= hi; f += 0.1) {
        const double a = amplitudeAt(v, f, rate);
        if (a > bestAmp) { bestAmp = a; best = f; }
    }
    return best;
}

// Times (s) where |x| first rises above `threshold` after at least `gap` s below it.
inline std::vector<double> onsets(const std::vector<float>& v, double rate, double threshold, double gap) {
    std::vector<double> out;
    double last = -1e9;
    for (size_t i = 0; i < v.size(); ++i) {
        const double t = double(i) / rate;
        if (std::abs(v[i]) >= threshold) {
            if (t - last > gap) out.push_back(t);
            last = t;
        }
    }
    return out;
}

// Slope of a least-squares line through onsets against their index: the mean interval.
inline double meanInterval(const std::vector<double>& t) {
    const double n = double(t.size());
    double sx = 0, sy = 0, sxx = 0, sxy = 0;
    for (size_t i = 0; i < t.size(); ++i) {
        sx += double(i); sy += t[i]; sxx += double(i) * double(i); sxy += double(i) * t[i];
    }
    return (n * sxy - sx * sy) / (n * sxx - sx * sx);
}

} // namespace ryvo::audio::test
