// Genre features of one decoded file: "f0" … "f27" are the mean log power of 28 spectral bands
// (36 bins of a 2048-point transform each) averaged over all frames of channel 0, "f28" is the RMS
// of channel 0. The pipeline adds "f29" (the tempo) before asking the genre classifier.
// Stateless; any thread.
#pragma once

#include "analysis/AnalysisErrors.h"
#include "platform/decode/AudioFile.h"

#include <QMap>
#include <QString>

#include <vector>

namespace ryvo {

namespace analysis {
struct LevelScan;
}

using FeatureDictionary = QMap<QString, double>;

class FeatureExtractor {
public:
    // Throws FeatureError: bufferCreationFailed when the audio is too long for one buffer,
    // noAudioData when there is no channel. "f28" comes from `levels` when given (a scan of the
    // same audio), else from a pass of its own.
    FeatureDictionary extractFeatures(const DecodedAudio& audio, const analysis::LevelScan* levels = nullptr) const;

    // Always finite values; `sampleRate` is not used.
    static FeatureDictionary extractBandFeatures(const float* samples, size_t count, double sampleRate);
    // 20·log10 of the packed power spectrum of an N-sample frame (N/2 values), floored at
    // kPowerFloorDB so silence stays finite; empty when N is not a power of two.
    static std::vector<float> powerSpectrumDB(const float* frame, int count);

    static constexpr float kPowerFloorDB = -200.0f;
    static constexpr int kBandCount = 28;
};

} // namespace ryvo
