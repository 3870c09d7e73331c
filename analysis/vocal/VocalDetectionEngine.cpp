// Live vocal detector; see the header.
#include "analysis/vocal/VocalDetectionEngine.h"

#include "platform/Log.h"

#include <algorithm>
#include <cmath>

namespace ryvo {

namespace {

// Scores how likely a voice is sounding, one spectrum at a time. Each call to analyze measures the
// spectrum in voice-related bands, blends the measures into one presence value, lowers it when the
// sound is suspiciously steady and smooths it over time; vocal type and confidence follow from the
// same measures. The previous spectrum, the peak and flux histories, past results and the smoothed
// value carry over between calls. Frames of one stream must therefore arrive in order, and calls
// must not overlap, as nothing here locks.
struct GenreThreshold {
    const char* key;
    float threshold;
};

// Vocal-section thresholds by genre word (contained in the lower-cased genre).
constexpr GenreThreshold kGenreThresholds[] = {
    {"pop", 0.5f},        {"hip-hop", 0.45f},   {"hip hop", 0.45f}, {"rap", 0.45f},
    {"r&b", 0.5f},        {"rnb", 0.5f},        {"rock", 0.55f},    {"bollywood", 0.45f},
    {"electronic", 0.7f}, {"house", 0.7f},      {"techno", 0.75f},  {"trance", 0.7f},
    {"jazz", 0.6f},       {"classical", 0.8f},  {"instrumental", 0.9f}, {"bollywoodremix", 0.7f},
};

// Bin of a frequency on a spectrum whose bins are `w` Hz wide.
inline int binOf(float hz, float w) { return int(hz / w); }

// Bins run from `from` up to but not including `to`.
struct Band {
    int from = 0, to = 0;
    bool valid = false;
};

// With 1024 bins at 44100 Hz a bin is about 21.5 Hz wide, so 80 to 400 Hz becomes bins 3 to 17. A
// band that reaches past the spectrum is invalid as a whole, not shortened, and its measure
// becomes 0.
Band band(float f1, float f2, float w, int n) {
    Band b{binOf(f1, w), binOf(f2, w), false};
    b.valid = b.from < b.to && b.from < n && b.to <= n;
    return b;
}

// Call it only with a valid band; an empty one would divide by zero.
float bandMean(const float* s, const Band& b) {
    float sum = 0;
    for (int i = b.from; i < b.to; ++i) sum += s[i];
    return sum / float(b.to - b.from);
}

float fundamentalStrength(const float* s, int n, float w) {
    const Band b = band(80, 400, w, n);
    if (!b.valid) return 0;
    int peaks = 0;
    for (int i = b.from; i < b.to; ++i)
        if (i > 0 && i < n - 1 && s[i] > 0.1f && s[i] > s[i - 1] && s[i] > s[i + 1]) ++peaks;
    return std::min(1.0f, (float(peaks) / float(b.to - b.from) + 1.0f) * bandMean(s, b));
}

// Here each peak adds a fifth of the mean, whatever the band's width: 4 peaks with mean 0.3 give
// 1.8 × 0.3 = 0.54. A peak must top two neighbours on each side, hence the index limits.
float formantActivity(const float* s, int n, float w) {
    const Band b = band(300, 3400, w, n);
    if (!b.valid) return 0;
    int peaks = 0;
    for (int i = b.from; i < b.to; ++i)
        if (i >= 3 && i < n - 2 && s[i] > 0.15f && s[i] > s[i - 1] && s[i] > s[i - 2] && s[i] > s[i + 1] &&
            s[i] > s[i + 2])
            ++peaks;
    return std::min(1.0f, (0.2f * float(peaks) + 1.0f) * bandMean(s, b));
}

float plainBand(const float* s, int n, float w, float f1, float f2) {
    const Band b = band(f1, f2, w, n);
    return b.valid ? std::min(1.0f, bandMean(s, b)) : 0.0f;
}

// Compares the mean of harmonics 2 to 6 with the base bin for five fixed pitches. Pitches or
// harmonics beyond the spectrum are skipped, but the sum is still divided by 5, so a skipped pitch
// counts as 0.
float harmonicContent(const float* s, int n, float w) {
    float sum = 0;
    for (float f0 : {110.0f, 147.0f, 196.0f, 262.0f, 330.0f}) {
        const int base = binOf(f0, w);
        if (base < 0 || base >= n) continue;
        float harmonics = 0;
        int kept = 0;
        for (int k = 2; k <= 6; ++k) {
            const int h = binOf(float(k) * f0, w);
            if (h < 0 || h >= n) continue;
            harmonics += s[h];
            ++kept;
        }
        // The floor prevents a division by zero. A silent base under harmonics of 0.01 still gives
        // 10, which alone takes the final value to its cap of 1.
        if (kept > 0) sum += (harmonics / float(kept)) / std::max(0.001f, s[base]);
    }
    return std::min(1.0f, sum / 5.0f);
}

// Takes the strongest bin from 80 to 400 Hz as the base and looks within 3 bins of each multiple
// for the real peak. Exact multiples give 1, a mean offset of half a bin 0.75, two bins or more 0.
// The neutral 0.5 means too little to judge: a weak base or fewer than three audible harmonics.
float harmonicRegularity(const float* s, int n, float w) {
    const int lo = binOf(80, w);
    const int hi = std::min(binOf(400, w), n - 1);
    if (hi <= lo) return 0.5f;
    int p = lo;
    for (int i = lo; i <= hi; ++i)
        if (s[i] > s[p]) p = i;
    if (!(s[p] > 0.05f)) return 0.5f;
    float deviationSum = 0;
    int deviations = 0;
    for (int j = 2; j <= 8 && j * p < n - 2; ++j) {
        const int centre = j * p;
        const int from = std::max(0, centre - 3), to = std::min(centre + 3, n - 1);
        int best = from;
        for (int i = from; i <= to; ++i)
            if (s[i] > s[best]) best = i;
        if (s[best] > 0.02f) {
            deviationSum += float(std::abs(best - centre));
            ++deviations;
        }
    }
    if (deviations < 3) return 0.5f;
    return std::max(0.0f, 1.0f - 0.5f * (deviationSum / float(deviations)));
}

} // namespace

VocalDetectionEngine& VocalDetectionEngine::shared() {
    static VocalDetectionEngine instance;
    return instance;
}

VocalDetectionEngine::VocalDetectionEngine() {
    logLine(QStringLiteral("🎤 VocalDetectionEngine initialized"));
    logLine(QStringLiteral("   Fundamental Range: 80.0-400.0 Hz"));
    logLine(QStringLiteral("   Formant Range: 300.0-3400.0 Hz"));
    logLine(QStringLiteral("   Confidence Threshold: 0.6"));
}

float VocalDetectionEngine::genreThreshold(const QString* genre) const {
    if (!genre) return 0.6f;
    const QString g = genre->toLower();
    // The first word found in table order wins: "pop rock" gets 0.5 from "pop", not 0.55 from
    // "rock".
    for (const GenreThreshold& t : kGenreThresholds)
        if (g.contains(QLatin1String(t.key))) return t.threshold;
    return 0.6f;
}

// Adds this frame's peaks to the history, so it must run once per frame. The result is the mean
// distance from each peak to the nearest one in the frame before, over the whole history; 4 bins
// or more give 1. Until three frames are held it is a neutral 0.5.
float VocalDetectionEngine::formantMovement(const float* s, int n, float w) {
    const int lo = binOf(300, w);
    const int hi = std::min(binOf(3400, w), n - 3);
    // A spectrum too coarse for this region returns before the history is touched.
    if (lo + 5 >= hi) return 0;
    // The three strongest local peaks of the formant region, highest first (ties in bin order).
    std::vector<int> candidates;
    for (int i = lo + 2; i <= hi - 3; ++i)
        if (s[i] > 0.08f && s[i] > s[i - 1] && s[i] > s[i - 2] && s[i] > s[i + 1] && s[i] > s[i + 2])
            candidates.push_back(i);
    std::stable_sort(candidates.begin(), candidates.end(), [s](int a, int b) { return s[a] > s[b]; });
    if (candidates.size() > 3) candidates.resize(3);
    std::sort(candidates.begin(), candidates.end());
    m_formantPeaks.push_back(std::move(candidates));
    if (int(m_formantPeaks.size()) > formantHistorySize) m_formantPeaks.pop_front();
    if (m_formantPeaks.size() < 3) return 0.5f;
    float sum = 0;
    int count = 0;
    for (size_t k = 1; k < m_formantPeaks.size(); ++k) {
        const std::vector<int>& older = m_formantPeaks[k - 1];
        const std::vector<int>& newer = m_formantPeaks[k];
        // A frame without peaks is still stored, but it has nothing to be compared with on either
        // side.
        if (older.empty() || newer.empty()) continue;
        for (int peak : newer) {
            int nearest = std::abs(peak - older.front());
            for (int o : older) nearest = std::min(nearest, std::abs(peak - o));
            sum += float(nearest);
            ++count;
        }
    }
    if (count == 0) return 0;
    return std::min(1.0f, 0.25f * (sum / float(count)));
}

// Despite its name it returns the standard deviation, scaled so that 0.1 or more gives 1: flux
// switching evenly between 0.1 and 0.2 deviates by 0.05 and gives 0.5.
float VocalDetectionEngine::fluxVariance(float flux) {
    m_fluxHistory.push_back(flux);
    if (int(m_fluxHistory.size()) > fluxHistorySize) m_fluxHistory.pop_front();
    if (m_fluxHistory.size() < 5) return 0.5f;
    float mean = 0;
    for (float f : m_fluxHistory) mean += f;
    mean /= float(m_fluxHistory.size());
    float variance = 0;
    for (float f : m_fluxHistory) variance += (f - mean) * (f - mean);
    variance /= float(m_fluxHistory.size());
    return std::min(1.0f, std::sqrt(variance) / 0.1f);
}

// Looks at the five results before the current one, which analyze has not stored yet. For presence
// values from 0 to 1 the variance cannot exceed 0.25, so the result stays at 0.75 or above.
float VocalDetectionEngine::temporalConsistency() const {
    if (m_history.size() < 5) return 0.5f;
    float mean = 0;
    for (size_t i = m_history.size() - 5; i < m_history.size(); ++i) mean += m_history[i].vocalPresence;
    mean /= 5.0f;
    float variance = 0;
    for (size_t i = m_history.size() - 5; i < m_history.size(); ++i) {
        const float d = m_history[i].vocalPresence - mean;
        variance += d * d;
    }
    variance /= 5.0f;
    return std::max(0.0f, 1.0f - variance);
}

VocalDetectionEngine::VocalAnalysisResult VocalDetectionEngine::analyze(const float* s, int n, double timestamp,
                                                                        float energy, const QString* genre,
                                                                        double sampleRate) {
    VocalAnalysisResult r;
    r.timestamp = timestamp;
    // A missing spectrum still counts as a frame: its measures are 0 or neutral, the smoothed
    // presence falls to 70 %, and the next frame has no flux to compare.
    if (!s || n <= 0) n = 0;
    // A rate the output cannot have falls back to the CD rate rather than a zero-width bin.
    const double rate = (sampleRate > 0 && std::isfinite(sampleRate)) ? sampleRate : 44100.0;
    const float w = n > 0 ? float(rate / 2.0) / float(n) : 1.0f;

    const float F = n ? fundamentalStrength(s, n, w) : 0;
    const float Fo = n ? formantActivity(s, n, w) : 0;
    const float C = n ? plainBand(s, n, w, 2000, 8000) : 0;
    const float H = n ? harmonicContent(s, n, w) : 0;
    float flux = 0;
    // When the spectrum's size changes, bins no longer correspond, so flux is 0 for that frame.
    if (n > 0 && !m_previousSpectrum.empty() && int(m_previousSpectrum.size()) == n) {
        const int from = n / 4, to = 3 * n / 4;
        float sum = 0;
        // Only rises in the middle half of the bins count; a fading sound adds nothing.
        for (int i = from; i < to; ++i) sum += std::max(0.0f, s[i] - m_previousSpectrum[size_t(i)]);
        flux = to > from ? std::min(1.0f, sum / float(to - from)) : 0.0f;
    }
    const float B = n ? plainBand(s, n, w, 4000, 8000) : 0;
    const float M = n ? formantMovement(s, n, w) : 0;
    const float R = n ? harmonicRegularity(s, n, w) : 0.5f;
    const float V = fluxVariance(flux);

    // The weights add up to 1 and each measure is capped at 1.
    const float P = std::clamp(0.25f * F + 0.3f * Fo + 0.15f * C + 0.2f * H + 0.05f * flux + 0.05f * B, 0.0f, 1.0f);
    // S is high for steady flux, unmoving formants and exact harmonics, more like an instrument
    // than a voice. Up to 0.6 it changes nothing; 0.8 gives T = 0.25 and cuts the presence by a
    // quarter, and 1 halves it.
    const float S = 0.3f * std::max(0.0f, 1.0f - V) + 0.4f * std::max(0.0f, 1.0f - M) + 0.3f * R;
    const float T = (S - 0.6f) * 1.25f;
    const float D = T >= 0 ? 1.0f - std::min(0.5f, T) : 1.0f;
    // Each frame moves the value 30 % of the way to the new one, so a jump from 0 to a constant
    // level reaches about 66 % after three frames.
    m_smoothed = 0.3f * D * P + 0.7f * m_smoothed;

    VocalType type;
    // The first match wins, so the order is part of the rule: with F 0.7, Fo 0.6 and energy 0.9
    // the type is shout, not lead.
    if (F < 0.1f && Fo < 0.1f) type = VocalType::none;
    else if (energy > 0.8f && F > 0.6f) type = VocalType::shout;
    else if (C > 0.6f && Fo < 0.3f) type = VocalType::rap;
    else if (F < 0.3f && Fo > 0.4f) type = VocalType::whisper;
    else if (F > 0.5f && Fo > 0.5f) type = VocalType::lead;
    else if (F > 0.3f && Fo > 0.3f) type = VocalType::backing;
    else type = VocalType::uncertain;

    // Even with perfect consistency, H and energy must together exceed one third to pass the 0.5
    // needed for a vocal section.
    const float confidence = 0.4f * temporalConsistency() + 0.6f * (H + energy) / 2.0f;

    r.vocalPresence = m_smoothed;
    r.fundamentalStrength = F;
    r.formantActivity = Fo;
    r.consonantActivity = C;
    r.harmonicContent = H;
    r.spectralFlux = flux;
    r.breathiness = B;
    r.vocalType = type;
    r.confidenceScore = confidence;
    r.isVocalSection = m_smoothed > genreThreshold(genre) && confidence > 0.5f;
    r.formantMovement = M;
    r.harmonicRegularity = R;
    r.fluxVariance = V;

    // These updates come last: the flux needed the previous spectrum, and the confidence only
    // earlier results.
    m_history.push_back(r);
    if (int(m_history.size()) > maxHistorySize) m_history.pop_front();
    m_previousSpectrum.assign(s, s + n);
    return r;
}

} // namespace ryvo
