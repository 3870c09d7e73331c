// Band features for the genre classifier. Runs on the analysis thread.
#include "analysis/FeatureExtractor.h"

#include "analysis/AnalysisSupport.h"
#include "platform/Log.h"
#include "platform/fft/RealFFT.h"

#include <cmath>

namespace ryvo {

namespace {

constexpr int kFeatureFrameSize = 2048;
constexpr int kFeatureHop = 512;
constexpr int kBandWidth = (kFeatureFrameSize / 2) / FeatureExtractor::kBandCount;   // 36 bins

// Runs the transform of the input loaded into `fft`; dB of the first `bins` packed power values.
void powerDB(fft::RealFFT& fft, float* out, int bins) {
    fft.forwardSquaredMagnitudes(out, bins);
    fft::decibelsAtLeast(out, size_t(bins), 20.0f, FeatureExtractor::kPowerFloorDB);
}

// Mean of one band's decibels, summed in four interleaved lanes so that the sum runs on vector
// registers rather than as one chain of dependent additions.
constexpr int kFeatureLanes = 4;
static_assert(kBandWidth % kFeatureLanes == 0);

float bandMean(const float* __restrict db) {
    float lane[kFeatureLanes] = {};
    for (int k = 0; k < kBandWidth; k += kFeatureLanes)
        for (int j = 0; j < kFeatureLanes; ++j) lane[j] += db[k + j];
    return ((lane[0] + lane[1]) + (lane[2] + lane[3])) / float(kBandWidth);
}

} // namespace

std::vector<float> FeatureExtractor::powerSpectrumDB(const float* frame, int count) {
    fft::RealFFT fft(count);
    if (!fft.isValid()) return {};
    std::copy(frame, frame + count, fft.input());
    std::vector<float> out(static_cast<size_t>(count / 2));
    powerDB(fft, out.data(), count / 2);
    return out;
}

namespace {

// The band features of `n` samples; "f28" from their sum of squares.
FeatureDictionary bandFeatures(const float* samples, size_t n, double sumSquares) {
    constexpr int kBandCount = FeatureExtractor::kBandCount;
    double bandSums[kBandCount] = {};
    size_t frameCount = 0;
    if (n >= size_t(kFeatureFrameSize + kFeatureHop)) {
        const size_t frames = (n - kFeatureFrameSize) / kFeatureHop;
        fft::RealFFT fft(kFeatureFrameSize);
        if (fft.isValid()) {
            const std::vector<float> window = fft::hannWindow(kFeatureFrameSize);
            // Bins past the last band (1008 … 1023) belong to no feature and are not computed.
            constexpr int usedBins = kBandWidth * kBandCount;
            std::vector<float> db(static_cast<size_t>(usedBins));
            for (size_t i = 0; i < frames; ++i) {
                fft.loadWindowed(samples + i * kFeatureHop, window.data());
                powerDB(fft, db.data(), usedBins);
                for (int b = 0; b < kBandCount; ++b) bandSums[b] += double(bandMean(db.data() + b * kBandWidth));
                ++frameCount;
            }
        }
    }
    FeatureDictionary features;
    for (int b = 0; b < kBandCount; ++b) {
        const double v = frameCount >= 1 ? bandSums[b] / double(frameCount) : 0.0;
        features.insert(QStringLiteral("f") + QString::number(b), std::isfinite(v) ? v : 0.0);
    }
    const double rms = n > 0 ? double(float(std::sqrt(sumSquares / double(n)))) : 0.0;
    features.insert(QStringLiteral("f28"), std::isfinite(rms) ? rms : 0.0);
    logLine(QStringLiteral("   Extracted 29 features (f0-f28)"));
    return features;
}

} // namespace

FeatureDictionary FeatureExtractor::extractBandFeatures(const float* samples, size_t n, double /*sampleRate*/) {
    return bandFeatures(samples, n, analysis::sumOfSquares(samples, n));
}

FeatureDictionary FeatureExtractor::extractFeatures(const DecodedAudio& audio, const analysis::LevelScan* levels) const {
    if (audio.channels <= 0 || audio.channelData.empty()) throw FeatureError::noAudioData;
    if (audio.frames() > analysis::kMaxBufferFrames) throw FeatureError::bufferCreationFailed;
    const float* samples = audio.channelData[0].data();
    const size_t n = size_t(audio.frames());
    const bool scanned = levels && levels->covers(audio);
    return bandFeatures(samples, n, scanned ? levels->squares(0) : analysis::sumOfSquares(samples, n));
}

} // namespace ryvo
