// Kick drums of different sounds, for tests of how kicks are timed: a click kick whose weight
// comes with its attack, a sweeping kick whose weight below 150 Hz comes 20-30 ms after its
// attack.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

namespace ryvo::test {

enum class Kick { Click, Sweep };

// One kick starting at `at` seconds, added into the mono `x` at `rate`: a click (a 2 ms burst at
// 1 kHz over a 55 Hz thump starting with it), a sweep (a tone falling from 800 Hz to 50 Hz over
// 40 ms).
inline void addKick(std::vector<float>& x, double at, Kick kind, double rate, float gain = 0.5f) {
    const int64_t start = std::llround(at * rate);
    double phase = 0;
    for (int64_t i = 0; i < int64_t(0.3 * rate); ++i) {
        const int64_t n = start + i;
        const double t = double(i) / rate;
        double y = 0;
        switch (kind) {
        case Kick::Click:
            y = (t < 0.002 ? 0.8 * std::sin(2 * M_PI * 1000 * t) : 0.0) +
                std::min(1.0, t / 0.001) * std::exp(-t / 0.15) * std::sin(2 * M_PI * 55 * t);
            break;
        case Kick::Sweep: {
            const double f = t < 0.04 ? 800 * std::pow(50.0 / 800.0, t / 0.04) : 50.0;
            phase += 2 * M_PI * f / rate;
            y = std::min(1.0, t / 0.0005) * std::exp(-t / 0.2) * std::sin(phase);
            break;
        }
        }
        if (n >= 0 && n < int64_t(x.size())) x[size_t(n)] += gain * float(y);
    }
}

} // namespace ryvo::test
