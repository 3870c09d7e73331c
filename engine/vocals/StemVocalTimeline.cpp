// Stem vocal timeline; see the header.
#include "engine/vocals/StemVocalTimeline.h"

#include <algorithm>
#include <cmath>

namespace ryvo::stemvocals {

std::vector<double> rmsSeries(const float* samples, int64_t frames, double sampleRate) {
    std::vector<double> out;
    // From a rate of 2 upwards the hop is at least one frame; a hop of 0 would keep the loop from
    // ever advancing.
    if (!samples || frames <= 0 || !(sampleRate >= 2) || !std::isfinite(sampleRate)) return out;
    const int64_t window = int64_t(sampleRate);
    const int64_t hop = window / 2;
    for (int64_t start = 0; start < frames; start += hop) {
        const int64_t end = std::min(start + window, frames);
        double sum = 0;
        for (int64_t i = start; i < end; ++i) {
            const float s = samples[i] * samples[i];
            sum += double(s);
        }
        // A window cut short by the end is divided by its own length, so the tail does not read
        // too quiet.
        out.push_back(std::sqrt(sum / double(end - start)));
    }
    return out;
}

std::vector<double> normalise(std::vector<double> series) {
    if (series.empty()) return series;
    const double m = *std::max_element(series.begin(), series.end());
    if (!(m > 0)) return series;
    // A peak of 0.2 scales to 1, while a peak of 0.02 is divided by the floor of 0.05 and reads
    // 0.4.
    const double scale = std::max(m, kFullScaleFloor);
    for (double& v : series) v /= scale;
    return series;
}

std::vector<double> perSecond(const std::vector<double>& s) {
    std::vector<double> out;
    out.reserve((s.size() + 1) / 2);
    // Five half-second values give three: 0.2, 0.6, 0.4, 0.1, 0.3 become 0.6, 0.4, 0.3.
    for (size_t i = 0; i < s.size(); i += 2) out.push_back(i + 1 < s.size() ? std::max(s[i], s[i + 1]) : s[i]);
    return out;
}

double mean(const std::vector<double>& t) {
    // An empty timeline has mean 0, which avoids dividing by zero.
    if (t.empty()) return 0;
    double sum = 0;
    for (double v : t) sum += v;
    return sum / double(t.size());
}

bool hasVocals(const std::vector<double>& t) { return !t.empty() && mean(t) > 0.1; }

} // namespace ryvo::stemvocals
