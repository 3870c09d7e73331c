// The live vocal detector on hand-built spectra whose every measure can be worked out on paper,
// at 44.1 and 48 kHz; the damping of a steady harmonic sound; the bounded histories; the genre
// thresholds.
#include "analysis/vocal/VocalDetectionEngine.h"
#include "platform/Log.h"

#include <gtest/gtest.h>

using namespace ryvo;
using Type = VocalDetectionEngine::VocalType;

namespace {

std::vector<float> constant(float v) { return std::vector<float>(1024, v); }

std::vector<float> peakAt(int bin, float v) {
    std::vector<float> s(1024, 0.0f);
    s[size_t(bin)] = v;
    return s;
}

// Peaks of 1.0 at bins 10, 20, … 80: a fundamental with exact harmonics.
std::vector<float> harmonicSeries() {
    std::vector<float> s(1024, 0.0f);
    for (int j = 1; j <= 8; ++j) s[size_t(10 * j)] = 1.0f;
    return s;
}

} // namespace

TEST(LiveVocalEngine, FirstCallOnWorkedSpectra) {
    LogCapture log;
    // Bins at 44.1 kHz: 80 Hz → 3, 400 → 18, 300 → 13, 3400 → 157 (formant band of 144 bins);
    // at 48 kHz: 3, 17, 12, 145 (133 bins). 1200 Hz is bin 55 or 51 and no harmonic of the
    // five reference pitches falls on it.
    struct Case {
        const char* name;
        double rate;
        std::vector<float> spectrum;
        float energy;
        float F, Fo, C, H, B, R, P;
        Type type;
        float confidence;
    };
    const Case cases[] = {
        {"silence", 44100, constant(0), 0.4f, 0, 0, 0, 0, 0, 0.5f, 0, Type::none, 0.32f},
        {"flat 0.5", 44100, constant(0.5f), 0.5f, 0.5f, 0.5f, 0.5f, 1, 0.5f, 0, 0.575f, Type::backing, 0.65f},
        {"flat 0.5 at 48 kHz", 48000, constant(0.5f), 0.5f, 0.5f, 0.5f, 0.5f, 1, 0.5f, 0, 0.575f, Type::backing, 0.65f},
        {"1.2 kHz peak", 44100, peakAt(55, 2.0f), 0, 0, 2.4f / 144, 0, 0, 0, 0.5f, 0.3f * (2.4f / 144), Type::none, 0.2f},
        {"1.2 kHz peak at 48 kHz", 48000, peakAt(51, 2.0f), 0, 0, 2.4f / 133, 0, 0, 0, 0.5f, 0.3f * (2.4f / 133), Type::none, 0.2f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        VocalDetectionEngine e;
        const auto r = e.analyze(c.spectrum.data(), 1024, 7.5, c.energy, nullptr, c.rate);
        EXPECT_EQ(r.timestamp, 7.5);
        EXPECT_FLOAT_EQ(r.fundamentalStrength, c.F);
        EXPECT_FLOAT_EQ(r.formantActivity, c.Fo);
        EXPECT_FLOAT_EQ(r.consonantActivity, c.C);
        EXPECT_FLOAT_EQ(r.harmonicContent, c.H);
        EXPECT_FLOAT_EQ(r.breathiness, c.B);
        EXPECT_EQ(r.spectralFlux, 0.0f);
        EXPECT_EQ(r.formantMovement, 0.5f);
        EXPECT_EQ(r.fluxVariance, 0.5f);
        EXPECT_FLOAT_EQ(r.harmonicRegularity, c.R);
        // Steadiness 0.3·0.5 + 0.4·0.5 + 0.3·R stays below 0.6: no damping on a first call.
        EXPECT_FLOAT_EQ(r.vocalPresence, 0.3f * c.P);
        EXPECT_EQ(r.vocalType, c.type);
        EXPECT_FLOAT_EQ(r.confidenceScore, c.confidence);
        EXPECT_FALSE(r.isVocalSection);
    }
    EXPECT_TRUE(log.contains("🎤 VocalDetectionEngine initialized"));
    EXPECT_TRUE(log.contains("   Fundamental Range: 80.0-400.0 Hz"));
}

TEST(LiveVocalEngine, SteadyHarmonicSoundIsHalvedBeforeSmoothing) {
    VocalDetectionEngine e;
    const std::vector<float> s = harmonicSeries();
    // F: one peak among 15 bins of mean 1/15; Fo: 7 peaks among 144 bins holding 7; H: every
    // reference pitch's harmonics sit on zero-valued bases (clamped to 0.001), so H is 1.
    const float F = (1.0f / 15 + 1.0f) * (1.0f / 15);
    const float Fo = (0.2f * 7 + 1.0f) * (7.0f / 144);
    const float P = 0.25f * F + 0.3f * Fo + 0.2f * 1.0f;
    std::vector<VocalDetectionEngine::VocalAnalysisResult> r;
    for (int i = 0; i < 6; ++i) r.push_back(e.analyze(s.data(), 1024, i, 0.5f));
    EXPECT_FLOAT_EQ(r[0].fundamentalStrength, F);
    EXPECT_FLOAT_EQ(r[0].formantActivity, Fo);
    EXPECT_EQ(r[0].harmonicRegularity, 1.0f);
    EXPECT_EQ(r[1].formantMovement, 0.5f);   // two peak lists so far
    EXPECT_EQ(r[2].formantMovement, 0.0f);   // the same three peaks every time
    EXPECT_EQ(r[3].fluxVariance, 0.5f);      // four flux values so far
    EXPECT_EQ(r[4].fluxVariance, 0.0f);
    // From the fifth call the sound is fully steady: S = 1, T = 0.5, damping 0.5.
    EXPECT_FLOAT_EQ(r[5].vocalPresence - 0.7f * r[4].vocalPresence, 0.3f * 0.5f * P);
    // The first call already finds exact harmonics (S = 0.65): damping 1 − 0.0625.
    EXPECT_FLOAT_EQ(r[0].vocalPresence, 0.3f * 0.9375f * P);
    EXPECT_EQ(e.formantPeakHistory().back(), (std::vector<int>{20, 30, 40}));
}

TEST(LiveVocalEngine, HistoriesAreBoundedAndFluxNeedsAMatchingPreviousSpectrum) {
    VocalDetectionEngine e;
    const std::vector<float> a = harmonicSeries(), b = constant(0.3f);
    for (int i = 0; i < 51; ++i) e.analyze((i % 2 ? a : b).data(), 1024, i, 0.2f);
    EXPECT_EQ(e.analysisHistory().size(), 50u);
    EXPECT_EQ(e.analysisHistory().front().timestamp, 1.0);
    EXPECT_EQ(e.spectralFluxHistory().size(), 12u);
    EXPECT_EQ(e.formantPeakHistory().size(), 6u);
    // Alternating sounds: the flux of a rise over the middle half is counted, a fall is not.
    EXPECT_GT(e.spectralFluxHistory().back(), 0.0f);

    const std::vector<float> shorter(512, 1.0f);
    const auto r = e.analyze(shorter.data(), 512, 60, 0.2f);
    EXPECT_EQ(r.spectralFlux, 0.0f);
}

TEST(LiveVocalEngine, GenreThresholds) {
    VocalDetectionEngine e;
    const struct {
        std::optional<QString> genre;
        float threshold;
    } cases[] = {{std::nullopt, 0.6f}, {QString("Hip-Hop"), 0.45f}, {QString("Ambient"), 0.6f},
                 {QString("Minimal Techno"), 0.75f}, {QString("Classical"), 0.8f}};
    for (const auto& c : cases) {
        const QString g = c.genre.value_or(QString());
        EXPECT_EQ(e.genreThreshold(c.genre ? &g : nullptr), c.threshold) << g.toStdString();
    }
}
