// Vocal presence per second from the mixed signal: how much of each second's spectral energy lies
// in the voice band (250 Hz to 4 kHz) and how peaked the spectrum is inside it. Stateless and
// callable from any thread.
#pragma once

#include "analysis/vocal/VocalDetectionManager.h"

namespace ryvo {

class FrequencyBasedVocalDetector : public VocalDetectionStrategy {
public:
    static constexpr int kFFTSize = 4096;
    static constexpr int kHop = kFFTSize / 2;

    std::optional<VocalDetectionResult> detectVocals(const QString& path, const DecodedAudio* decoded,
                                                     VocalDetectionError* error) override;
    QString name() const override { return QStringLiteral("Frequency Analysis (250Hz-4kHz)"); }

    // One value per whole second of `samples` (the part-second at the end gets none).
    static std::vector<double> timeline(const float* samples, int64_t length, double sampleRate);
};

} // namespace ryvo
