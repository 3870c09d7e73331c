// Key detection from a chroma profile. Runs on the analysis thread; log lines through logLine.
#include "analysis/ChromaKeyDetector.h"

#include "analysis/AnalysisSupport.h"
#include "platform/Log.h"
#include "platform/fft/RealFFT.h"

#include <QStringList>

#include <algorithm>
#include <cmath>

namespace ryvo {

using analysis::fmt;

namespace {

constexpr int kFftSize = 4096;
constexpr int kChromaHop = 1024;
constexpr float kMinFrequency = 65.0f;
constexpr float kMaxFrequency = 2093.0f;

using BinMapping = ChromaKeyDetector::SpectrumChroma::Bin;

// The mapping of every bin in the pitch range. A pitch p = o + d (o whole, 0 ≤ d < 1) lies between
// pitch classes o and o + 1; each receives the share of its closeness: 1 − d and d.
std::vector<BinMapping> binMappings(int bins, int fftSize, double sampleRate) {
    std::vector<BinMapping> map;
    for (int k = 1; k < bins; ++k) {
        const float f = float(k) * float(sampleRate) / float(fftSize);
        if (f < kMinFrequency || f > kMaxFrequency) continue;
        const float pitch = 12.0f * std::log2(f / 440.0f) + 69.0f;
        const float pc = std::fmod(pitch, 12.0f);
        const int o = int(pc);
        const float d = pc - float(o);
        map.push_back({k, o % 12, 1.0f - d, d});
    }
    return map;
}

void finishChroma(Chroma& chroma) {
    for (float& v : chroma) v = std::sqrt(v);
    const float peak = *std::max_element(chroma.begin(), chroma.end());
    if (peak > 0) for (float& v : chroma) v /= peak;
}

Chroma chromaFromMapping(const float* magnitudes, const std::vector<BinMapping>& map) {
    Chroma chroma{};
    for (const BinMapping& b : map) {
        const float m = magnitudes[b.bin];
        chroma[size_t(b.pitchClass)] += b.ownWeight * m;
        if (b.nextWeight > 0) chroma[size_t((b.pitchClass + 1) % 12)] += b.nextWeight * m;
    }
    finishChroma(chroma);
    return chroma;
}

// Key profiles: how strongly each of the twelve degrees above the tonic belongs to a major and a
// minor key, from Temperley's corpus profiles (Kostka–Payne excerpts; "The Cognition of Basic
// Musical Structures", 2001). A bare triad is shared by a key and its relative (C-E-G lies in C
// and in A minor alike); weighting every degree lets the tonic, the leading tone and the minor
// third tell them apart.
constexpr std::array<double, 12> kMajorProfile = {0.748, 0.060, 0.488, 0.082, 0.670, 0.460,
                                                  0.096, 0.715, 0.104, 0.366, 0.057, 0.400};
constexpr std::array<double, 12> kMinorProfile = {0.712, 0.084, 0.474, 0.618, 0.049, 0.460,
                                                  0.105, 0.747, 0.404, 0.067, 0.133, 0.330};

// The profile rotated to `root`, less its mean and scaled to unit length: the dot product with a
// chroma profile then measures how the chroma's shape follows the key's, not how loud it is, and
// major and minor profiles (whose sums differ) compete on equal terms.
std::array<float, 12> keyWeights(int root, bool minor) {
    const std::array<double, 12>& profile = minor ? kMinorProfile : kMajorProfile;
    double mean = 0;
    for (double v : profile) mean += v / 12.0;
    double norm = 0;
    for (double v : profile) norm += (v - mean) * (v - mean);
    norm = std::sqrt(norm);
    std::array<float, 12> w{};
    for (int degree = 0; degree < 12; ++degree)
        w[size_t((root + degree) % 12)] = float((profile[size_t(degree)] - mean) / norm);
    return w;
}

} // namespace

const std::vector<KeyTemplate>& ChromaKeyDetector::keyTemplates() {
    static const std::vector<KeyTemplate> templates = [] {
        struct Row {
            const char* major;
            const char* majorCode;
            const char* minor;
            const char* minorCode;
        };
        static const Row rows[12] = {
            {"C", "8B", "Cm", "5A"},   {"Db", "3B", "C#m", "12A"}, {"D", "10B", "Dm", "7A"},
            {"Eb", "5B", "Ebm", "2A"}, {"E", "12B", "Em", "9A"},   {"F", "7B", "Fm", "4A"},
            {"F#", "2B", "F#m", "11A"}, {"G", "9B", "Gm", "6A"},   {"Ab", "4B", "G#m", "1A"},
            {"A", "11B", "Am", "8A"},  {"Bb", "6B", "Bbm", "3A"},  {"B", "1B", "Bm", "10A"},
        };
        std::vector<KeyTemplate> t;
        for (int root = 0; root < 12; ++root) {
            t.push_back({QLatin1String(rows[root].major), root, false, QLatin1String(rows[root].majorCode), keyWeights(root, false)});
            t.push_back({QLatin1String(rows[root].minor), root, true, QLatin1String(rows[root].minorCode), keyWeights(root, true)});
        }
        return t;
    }();
    return templates;
}

Chroma ChromaKeyDetector::chromaFromSpectrum(const float* magnitudes, int bins, int fftSize, double sampleRate) {
    return chromaFromMapping(magnitudes, binMappings(bins, fftSize, sampleRate));
}

ChromaKeyDetector::SpectrumChroma::SpectrumChroma(int bins, int fftSize, double sampleRate)
    : m_bins(binMappings(bins, fftSize, sampleRate)) {}

Chroma ChromaKeyDetector::SpectrumChroma::operator()(const float* magnitudes) const {
    return chromaFromMapping(magnitudes, m_bins);
}

std::vector<Chroma> ChromaKeyDetector::extractChroma(const float* samples, size_t count, double sampleRate) {
    std::vector<Chroma> out;
    if (count < size_t(kFftSize + kChromaHop)) return out;
    const size_t frames = (count - kFftSize) / kChromaHop;
    logLine(QStringLiteral("   🔍 Extracting chroma from ") + QString::number(frames) + QStringLiteral(" frames (hop: ") +
            QString::number(kChromaHop) + QStringLiteral(", FFT: ") + QString::number(kFftSize) + QStringLiteral(")"));
    fft::RealFFT fft(kFftSize);
    if (!fft.isValid()) return out;
    const std::vector<float> window = fft::hannWindow(kFftSize);
    const std::vector<BinMapping> map = binMappings(kFftSize / 2, kFftSize, sampleRate);
    // Only the bins of the pitch range are read; compute magnitudes up to the highest of them.
    const int usedBins = map.empty() ? 0 : map.back().bin + 1;
    std::vector<float> mags(static_cast<size_t>(kFftSize / 2), 0.0f);
    out.reserve(frames);
    for (size_t i = 0; i < frames; ++i) {
        fft.loadWindowed(samples + i * kChromaHop, window.data());
        fft.forwardMagnitudes(mags.data(), usedBins);
        out.push_back(chromaFromMapping(mags.data(), map));
    }
    return out;
}

Chroma ChromaKeyDetector::averageChroma(const std::vector<Chroma>& chromas) {
    Chroma profile{};
    if (chromas.empty()) return profile;
    for (const Chroma& c : chromas)
        for (size_t i = 0; i < 12; ++i) profile[i] += c[i];
    for (float& v : profile) v /= float(chromas.size());
    const float peak = *std::max_element(profile.begin(), profile.end());
    if (peak > 0) for (float& v : profile) v /= peak;
    QStringList parts;
    for (float v : profile) parts << fmt("%.2f", v);
    logLine(QStringLiteral("   📊 Chroma profile: ") + parts.join(QStringLiteral(", ")));
    return profile;
}

QString ChromaKeyDetector::matchKey(const Chroma& profile) {
    const auto& templates = keyTemplates();
    std::vector<std::pair<QString, float>> scores;
    for (const KeyTemplate& t : templates) {
        float score = 0.0f;
        for (size_t pc = 0; pc < 12; ++pc) score += profile[pc] * t.weights[pc];
        scores.emplace_back(t.name, score);
    }
    std::stable_sort(scores.begin(), scores.end(), [](const auto& a, const auto& b) { return a.second > b.second; });
    QStringList top;
    for (size_t i = 0; i < std::min<size_t>(3, scores.size()); ++i) top << scores[i].first + QStringLiteral(": ") + fmt("%.3f", scores[i].second);
    logLine(QStringLiteral("   🎯 Top key matches: ") + top.join(QStringLiteral(", ")));
    return scores.empty() ? QStringLiteral("C") : scores.front().first;
}

QString ChromaKeyDetector::camelotCode(const QString& key) {
    for (const KeyTemplate& t : keyTemplates())
        if (t.name == key) return t.camelot;
    return QStringLiteral("8A");
}

KeyDetection ChromaKeyDetector::detectKey(const DecodedAudio& audio) const {
    logLine(QStringLiteral("🎹 Chroma-based key detection starting..."));
    if (audio.channels <= 0 || audio.channelData.empty() || audio.sampleRate <= 0) throw KeyDetectionError::noAudioData;
    const int64_t frames = analysis::prefixFrames(audio, 180.0);
    logLine(QStringLiteral("   📊 Analyzing ") + fmt("%.1f", double(frames) / audio.sampleRate) + QStringLiteral("s @ ") +
            QString::number(int64_t(audio.sampleRate)) + QStringLiteral("Hz"));
    if (frames > analysis::kMaxBufferFrames) throw KeyDetectionError::bufferCreationFailed;
    const Chroma profile = averageChroma(extractChroma(audio.channelData[0].data(), size_t(frames), audio.sampleRate));
    // Without any pitched energy there is no key to name; a template picked by tie order would be a guess.
    if (*std::max_element(profile.begin(), profile.end()) <= 0.0f) throw KeyDetectionError::noAudioData;
    KeyDetection result;
    result.key = matchKey(profile);
    result.camelot = camelotCode(result.key);
    logLine(QStringLiteral("   ✅ Key detected: ") + result.key + QStringLiteral(" → ") + result.camelot);
    return result;
}

} // namespace ryvo
