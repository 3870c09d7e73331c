// Frequency-based vocal timeline; see the header.
#include "analysis/vocal/FrequencyBasedVocalDetector.h"

#include "analysis/AnalysisSupport.h"
#include "platform/Log.h"
#include "platform/decode/AudioFile.h"
#include "platform/fft/RealFFT.h"

#include <QElapsedTimer>
#include <QFileInfo>

#include <algorithm>
#include <cmath>

namespace ryvo {

namespace {

// Turns one channel of decoded audio into a vocal score between 0 and 1 for each whole second.
// detectVocals takes the caller's buffer or decodes the file itself, refuses unusable data, and
// passes the first channel to timeline. That sets up the transform, window and spectrum buffer
// once and lends them to secondValue for each second in turn. There, overlapping frames are
// transformed in batches, and their band share and peakedness are averaged and weighted into the
// score. The finished timeline then decides hasVocals, and the debug switch adds logging without
// changing the result.
constexpr double kLowHz = 250.0;
constexpr double kHighHz = 4000.0;

struct Bands {
    int lowBin = 0, highBin = 0, startBin = 0, endBin = 0, bandBins = 0;
};

// Bin limits are rounded down and the upper one is exclusive. At 44100 Hz a bin is about 10.77 Hz
// wide, so lowBin is 23, highBin 371 and bandBins 348. Bin 0 is kept out of the band, and endBin
// is capped at 2048, the length of one spectrum row.
Bands bandsFor(double sampleRate) {
    const double binWidth = sampleRate / FrequencyBasedVocalDetector::kFFTSize;
    Bands b;
    b.lowBin = int(kLowHz / binWidth);
    b.highBin = int(kHighHz / binWidth);
    b.startBin = std::max(1, b.lowBin);
    b.endBin = std::min(b.highBin, FrequencyBasedVocalDetector::kFFTSize / 2);
    b.bandBins = b.endBin - b.startBin;
    return b;
}

// Frames whose band sums are taken together. Each sum is a chain of dependent additions over its
// frame's bins in order, which alone keeps the processor waiting on every addition; with several
// frames' chains side by side, one chain's additions fill the time another waits.
constexpr int kBatch = 8;

// One second's value. The frames stay inside the second; every ratio is scale-free, so neither
// the transform's nor the window's scaling matters. `power` holds kBatch spectra.
double secondValue(const float* samples, int64_t start, int64_t end, const Bands& bands, fft::RealFFT& fft,
                   const std::vector<float>& window, std::vector<float>& power) {
    constexpr int n = FrequencyBasedVocalDetector::kFFTSize;
    constexpr int half = n / 2;
    const int64_t count = end - start;
    // A second shorter than one frame scores 0, so any rate below 4096 Hz gives only zeros. The
    // bandBins test also keeps the division by it below valid.
    if (count < n || bands.bandBins <= 0) return 0;
    double peakAcc = 0, shareAcc = 0;
    int frames = 0;
    // The inner loop advances o, by half a frame each time. A second at 44100 Hz holds 20 frames,
    // taken as batches of 8, 8 and 4.
    for (int64_t o = 0; o + n <= count;) {
        int taken = 0;
        for (; taken < kBatch && o + n <= count; ++taken, o += FrequencyBasedVocalDetector::kHop) {
            fft.loadWindowed(samples + start + o, window.data());
            fft.forwardSquaredMagnitudes(power.data() + size_t(taken) * half, half);
        }
        // Every frame's sums in the order of its bins; rows past `taken` hold an earlier batch's
        // spectra (or zeros), summed alike and passed over.
        const float* p = power.data();
        float low[kBatch] = {}, bandSum[kBatch] = {}, bandMax[kBatch] = {}, high[kBatch] = {};
        // The three loops share out bins 1 to half - 1 without overlap, so their sums add up to
        // the frame's total. Bin 0 belongs to none of them.
        for (int k = 1; k < bands.lowBin; ++k)
            for (int f = 0; f < kBatch; ++f) low[f] += p[f * half + k];
        for (int k = bands.startBin; k < bands.endBin; ++k)
            for (int f = 0; f < kBatch; ++f) {
                bandSum[f] += p[f * half + k];
                bandMax[f] = std::max(bandMax[f], p[f * half + k]);
            }
        for (int k = bands.highBin; k < half; ++k)
            for (int f = 0; f < kBatch; ++f) high[f] += p[f * half + k];
        // Only the rows filled in this batch count. Reading up to kBatch here would add stale
        // spectra to the averages.
        for (int f = 0; f < taken; ++f) {
            const float total = low[f] + bandSum[f] + high[f];
            const float bandMean = bandSum[f] / float(bands.bandBins);
            // A silent frame fails both tests, which avoids dividing by zero, but it still counts
            // in frames and so pulls both averages down.
            if (bandMean > 0) peakAcc += double(bandMax[f] / bandMean);
            if (total > 0) shareAcc += double(bandSum[f] / total);
            ++frames;
        }
    }
    if (frames == 0) return 0;
    const double avgShare = shareAcc / frames;
    const double avgPeak = peakAcc / frames;
    // The share scores 0 up to 0.3 and 1 from 0.55; the peak-to-mean ratio scores 0 up to 5 and 1
    // from 15. With an average share of 0.45 and a ratio of 9, the terms are 0.6 and 0.4, giving
    // 0.45 + 0.1 = 0.55.
    const double shareTerm = std::clamp((avgShare - 0.3) * 4.0, 0.0, 1.0);
    const double peakTerm = std::clamp((avgPeak - 5.0) / 10.0, 0.0, 1.0);
    return 0.75 * shareTerm + 0.25 * peakTerm;
}

// The range is half open, and the caller must keep `to` within the size of values.
QString percentList(const std::vector<double>& values, size_t from, size_t to) {
    QStringList parts;
    for (size_t i = from; i < to; ++i) parts << analysis::fmt("%.0f%%", values[i] * 100);
    return parts.join(QLatin1Char(' '));
}

} // namespace

std::vector<double> FrequencyBasedVocalDetector::timeline(const float* samples, int64_t length, double sampleRate) {
    std::vector<double> values;
    // Written as a negated comparison so that a NaN rate is refused too. The result is then an
    // empty timeline, not an error.
    if (!(sampleRate >= 1) || !std::isfinite(sampleRate) || length <= 0) return values;
    const int64_t sr = int64_t(sampleRate);
    // 100000 samples at 44100 Hz give 2 seconds, and the last 11800 samples are left out. Because
    // sr is rounded down, seconds * sr never passes length, even at a fractional rate.
    const int64_t seconds = int64_t(double(length) / sampleRate);
    const Bands bands = bandsFor(sampleRate);
    fft::RealFFT fft(kFFTSize);
    const std::vector<float> window = fft::hannWindow(kFFTSize, true);
    std::vector<float> power(size_t(kBatch) * (kFFTSize / 2), 0.0f);
    values.reserve(size_t(std::max<int64_t>(seconds, 0)));
    for (int64_t i = 0; i < seconds; ++i)
        values.push_back(secondValue(samples, i * sr, std::min((i + 1) * sr, length), bands, fft, window, power));
    return values;
}

std::optional<VocalDetectionResult> FrequencyBasedVocalDetector::detectVocals(const QString& path,
                                                                              const DecodedAudio* decoded,
                                                                              VocalDetectionError* error) {
    QElapsedTimer started;
    started.start();
    const bool debug = VocalDetectionManager::shared().switches().debugVocalDetection;
    if (debug) logLine(QStringLiteral("🎤 [Frequency] Starting vocal detection: ") + QFileInfo(path).fileName());

    // Declared outside the branch because decoded points into it until the function returns.
    std::optional<DecodedAudio> own;
    if (!decoded) {
        QString reason;
        own = decodeAudioFile(path, &reason);
        if (!own) {
            if (error) *error = {VocalDetectionError::Kind::platform, reason};
            return std::nullopt;
        }
        decoded = &*own;
    }
    // A buffer longer than the analysers' whole-file limit is refused like unreadable data.
    if (decoded->channelData.empty() || decoded->sampleRate <= 0 || decoded->frames() > analysis::kMaxBufferFrames) {
        if (error) *error = {VocalDetectionError::Kind::invalidAudioData, {}};
        return std::nullopt;
    }

    VocalDetectionResult r;
    const int64_t length = decoded->frames();
    r.timeline = timeline(decoded->channelData.front().data(), length, decoded->sampleRate);
    r.hasVocals = timelineHasVocals(r.timeline);
    r.method = VocalDetectionMethod::frequencyBased;
    r.confidence = 0.7;
    // Includes the decoding when the file was read here, but not the debug logging below.
    r.processingTime = double(started.nsecsElapsed()) / 1e9;

    if (debug) {
        const double duration = double(length) / decoded->sampleRate;
        double sum = 0;
        int above = 0;
        for (double v : r.timeline) {
            sum += v;
            if (v > 0.5) ++above;
        }
        const size_t count = r.timeline.size();
        const double mean = count ? sum / double(count) : 0;
        const double share = count ? double(above) / double(count) : 0;
        logLine(QStringLiteral("✅ [Frequency] Vocal detection complete (FFT spectral band analysis)"));
        logLine(QStringLiteral("   Duration: ") + analysis::shortestDecimal(duration) + QStringLiteral("s"));
        logLine(QStringLiteral("   Has vocals: ") + (r.hasVocals ? QStringLiteral("true") : QStringLiteral("false")));
        logLine(QStringLiteral("   Processing time: ") + analysis::fmt("%.2f", r.processingTime) + QStringLiteral("s"));
        logLine(QStringLiteral("   Avg presence: ") + analysis::fmt("%.2f", mean) + QStringLiteral(", significant: ") +
                analysis::fmt("%.0f%%", share * 100));
        const size_t first = std::min<size_t>(20, count);
        logLine(QStringLiteral("   Timeline [0-") + QString::number(first) + QStringLiteral("s]: ") +
                percentList(r.timeline, 0, first));
        // The second excerpt starts at the middle: 61 values show seconds 30 to 39, labelled
        // 30-40.
        if (count >= 61) {
            const size_t from = count / 2, to = std::min(count, count / 2 + 10);
            logLine(QStringLiteral("   Timeline [") + QString::number(from) + QStringLiteral("-") + QString::number(to) +
                    QStringLiteral("s]: ") + percentList(r.timeline, from, to));
        }
    }
    return r;
}

} // namespace ryvo
