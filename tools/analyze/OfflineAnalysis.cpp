/*
 * Runs audio analysis on one file and returns either a value or an empty optional with a reason
 * written to the caller's string. One path drives analyzeTrack and clocks its stages through a
 * callback; the other decodes the file, extracts features and adds a tempo feature.
 */
#include "OfflineAnalysis.h"

#include "analysis/AccurateBPMDetector.h"
#include "analysis/AnalysisSupport.h"
#include "analysis/AudioAnalyzer.h"
#include "analysis/AudioAnalyzerPipeline.h"
#include "analysis/ChromaKeyDetector.h"
#include "platform/decode/AudioFile.h"

#include <QFileInfo>

#include <algorithm>
#include <ctime>

namespace ryvo::tools {

double threadCpuSeconds() {
    timespec ts{};
    // Counts only CPU time spent by the calling thread, so waiting and work on other threads are
    // left out; only differences between two readings on one thread mean anything.
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return double(ts.tv_sec) + double(ts.tv_nsec) * 1e-9;
}

QJsonObject StageTimes::toJson() const {
    QJsonObject o;
    // Inserting an existing key replaces its value, so a repeated stage name keeps only its last
    // time here.
    for (const auto& [name, seconds] : cpuSeconds) o.insert(name, seconds);
    return o;
}

namespace {

QString errorName(FeatureError e) {
    switch (e) {
    case FeatureError::bufferCreationFailed: return QStringLiteral("FeatureError.bufferCreationFailed");
    case FeatureError::noAudioData: return QStringLiteral("FeatureError.noAudioData");
    case FeatureError::fftSetupFailed: return QStringLiteral("FeatureError.fftSetupFailed");
    }
    return {};
}

} // namespace

std::optional<OfflineAnalysis> analyzeFile(const QString& path, QString* error) {
    // The import's own pipeline, timed from inside: what this prints is what an import stores.
    OfflineAnalysis out;
    double mark = threadCpuSeconds();
    const double start = mark;
    auto stageDone = [&](const char* name) {
        const double now = threadCpuSeconds();
        out.times.cpuSeconds.emplace_back(QLatin1String(name), now - mark);
        // Moving the mark makes each entry cover only the time since the previous callback.
        mark = now;
    };
    static const AudioAnalyzer analyzer;
    try {
        out.result = analyzeTrack(analyzer, path, std::nullopt, {}, nullptr, stageDone);
    } catch (...) {
        if (error) *error = describeAnalysisError(std::current_exception());
        return std::nullopt;
    }
    out.times.cpuSeconds.emplace_back(QStringLiteral("total"), threadCpuSeconds() - start);
    return out;
}

std::optional<FeatureDictionary> genreFeatures(const QString& path, QString* error) {
    const auto audio = decodeAudioFile(path, error);
    if (!audio) return std::nullopt;
    try {
        FeatureDictionary f = FeatureExtractor().extractFeatures(*audio);
        double bpm = 0.0;
        try {
            bpm = AccurateBPMDetector().detectBPM(*audio);
        } catch (BPMDetectionError) {
        }
        // Scales tempo into a capped fraction: 150 BPM gives 0.5, and 300 or more gives 1.0. A
        // BPMDetectionError leaves bpm at 0, so the other features still get returned.
        f.insert(QStringLiteral("f29"), std::min(bpm / 300.0, 1.0));
        return f;
    } catch (FeatureError e) {
        if (error) *error = errorName(e);
        return std::nullopt;
    }
}

} // namespace ryvo::tools
