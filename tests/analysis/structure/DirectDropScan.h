// The drop scan written the plain way, step for step: walk forward from every candidate window,
// and after a discarded candidate start again at the next window. Quadratic on a long loud tail;
// kept as the yardstick the one-pass detector must match (tests) and beat (benchmark).
#pragma once

#include "analysis/structure/IntelligentCuePointAnalyzer.h"

#include <algorithm>
#include <cmath>
#include <vector>

namespace ryvo::test {

inline std::vector<DropPoint> directDropScan(const std::vector<float>& e, const std::vector<double>& t, double tempo) {
    using A = IntelligentCuePointAnalyzer;
    std::vector<DropPoint> drops;
    const long n = long(e.size());
    if (n < 51) return drops;
    const double beatLength = 60.0 / tempo;
    const std::vector<float> s = A::smoothEnergies(e);
    std::vector<float> sorted = s;
    std::sort(sorted.begin(), sorted.end());
    const float T = sorted[size_t(std::min(n - 1, long(std::floor(0.8f * float(n)))))];
    long j = 0;
    while (j < n - 1) {
        if (!(s[size_t(j)] > T) || !(t[size_t(j)] > 15.0)) {
            ++j;
            continue;
        }
        const double start = t[size_t(j)];
        double end = start;
        float peak = s[size_t(j)];
        long next = -1;
        for (long k = j + 1; k < n; ++k) {
            peak = std::max(peak, s[size_t(k)]);
            if (s[size_t(k)] < 0.6f * T) {
                end = t[size_t(k)];
                next = t[size_t(k)] - start > 90.0 ? k : k + 1;
                break;
            }
            if (t[size_t(k)] - start > 90.0) {
                end = t[size_t(k)];
                next = k;
                break;
            }
        }
        if (next < 0) {   // reached the last window still loud
            ++j;
            continue;
        }
        const double duration = end - start;
        const double beats = duration / beatLength;
        if (beats < 8) {
            ++j;
            continue;
        }
        drops.push_back(DropPoint{start, end, duration, beats, peak, A::intensityForBeats(beats)});
        j = next;
    }
    return drops;
}

} // namespace ryvo::test
