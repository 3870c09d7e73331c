// The live vocal detector: judges from one power spectrum at a time how strongly a voice is
// present in the audio that plays. Six spectral measures (pitch region, formants, consonants,
// harmonic structure, spectral change, breath) make a raw presence; sound that looks steady and
// regular (little flux spread, still formant peaks, exact harmonics) is damped; the result is
// smoothed over calls (0.7 × previous + 0.3 × new), classified, scored and compared with the
// genre's threshold. All arithmetic is single precision, as the thresholds were tuned that way.
//
// One thread only (the live analyser's worker); no lock. Bins span 0 to half the sample rate
// the spectrum was taken at.
#pragma once

#include <QString>

#include <array>
#include <deque>
#include <vector>

namespace ryvo {

class VocalDetectionEngine {
public:
    enum class VocalType { none, lead, backing, rap, whisper, shout, uncertain };

    struct VocalAnalysisResult {
        double timestamp = 0;
        float vocalPresence = 0;
        float fundamentalStrength = 0;
        float formantActivity = 0;
        float consonantActivity = 0;
        float harmonicContent = 0;
        float spectralFlux = 0;
        float breathiness = 0;
        VocalType vocalType = VocalType::none;
        float confidenceScore = 0;
        bool isVocalSection = false;
        float formantMovement = 0;
        float harmonicRegularity = 0;
        float fluxVariance = 0;
    };

    static constexpr int maxHistorySize = 50;
    static constexpr int formantHistorySize = 6;
    static constexpr int fluxHistorySize = 12;

    // The process's detector (the live analyser's), made on first use.
    static VocalDetectionEngine& shared();
    VocalDetectionEngine();

    // One spectrum of `bins` power values taken at `sampleRate` (bins span 0 to sampleRate / 2),
    // the caller's media time and overall energy, and an optional genre.
    VocalAnalysisResult analyze(const float* spectrum, int bins, double timestamp, float overallEnergy,
                                const QString* genre = nullptr, double sampleRate = 44100.0);

    float genreThreshold(const QString* genre) const;
    float smoothedVocalPresence() const { return m_smoothed; }
    const std::deque<VocalAnalysisResult>& analysisHistory() const { return m_history; }
    const std::deque<std::vector<int>>& formantPeakHistory() const { return m_formantPeaks; }
    const std::deque<float>& spectralFluxHistory() const { return m_fluxHistory; }

private:
    float formantMovement(const float* s, int n, float binWidth);
    float fluxVariance(float flux);
    float temporalConsistency() const;

    std::deque<VocalAnalysisResult> m_history;
    std::vector<float> m_previousSpectrum;
    float m_smoothed = 0;
    std::deque<std::vector<int>> m_formantPeaks;
    std::deque<float> m_fluxHistory;
};

} // namespace ryvo
