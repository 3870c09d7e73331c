#include "OfflineAnalysis.h"

#include "analysis/AccurateBPMDetector.h"
#include "analysis/AudioAnalyzer.h"
#include "analysis/ChromaKeyDetector.h"
#include "platform/decode/AudioFile.h"

#include <QFileInfo>

#include <algorithm>
#include <ctime>

namespace ryvo::tools {

double threadCpuSeconds() {
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return double(ts.tv_sec) + double(ts.tv_nsec) * 1e-9;
}

QJsonObject StageTimes::toJson() const {
    QJsonObject o;
    for (const auto& [name, seconds] : cpuSeconds) o.insert(name, seconds);
    return o;
}

namespace {

QString errorName(BPMDetectionError e) {
    switch (e) {
    case BPMDetectionError::bufferCreationFailed: return QStringLiteral("BPMDetectionError.bufferCreationFailed");
    case BPMDetectionError::noAudioData: return QStringLiteral("BPMDetectionError.noAudioData");
    case BPMDetectionError::fftSetupFailed: return QStringLiteral("BPMDetectionError.fftSetupFailed");
    }
    return {};
}

QString errorName(KeyDetectionError e) {
    return e == KeyDetectionError::bufferCreationFailed ? QStringLiteral("KeyDetectionError.bufferCreationFailed")
                                                        : QStringLiteral("KeyDetectionError.noAudioData");
}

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
    OfflineAnalysis out;
    AnalysisResult& r = out.result;
    double mark = threadCpuSeconds();
    const double start = mark;
    auto stage = [&](const char* name) {
        const double now = threadCpuSeconds();
        out.times.cpuSeconds.emplace_back(QLatin1String(name), now - mark);
        mark = now;
    };
    QString decodeError;
    const auto audio = decodeAudioFile(path, &decodeError);
    if (!audio) {
        if (error) *error = QStringLiteral("AnalysisError.noAudioData: ") + decodeError;
        return std::nullopt;
    }
    stage("decode");
    try {
        out.features = FeatureExtractor().extractFeatures(*audio);
        stage("features");
        const BeatGridAnalysis grid = AccurateBPMDetector().analyze(*audio);
        stage("tempo");
        out.features.insert(QStringLiteral("f29"), std::min(grid.bpm / 300.0, 1.0));
        const KeyDetection key = ChromaKeyDetector().detectKey(*audio);
        stage("key");
        AudioAnalyzer analyzer;
        r.genre = analyzer.predictGenre(out.features);
        stage("genre");
        const auto loudness = analyzer.calculateLoudness(*audio);
        stage("loudness");
        r.energyCurve = analyzer.computeEnergyCurve(*audio);
        stage("energyCurve");
        r.smartBPM = AudioAnalyzer::correctBPMForGenre(grid.bpm, r.genre);

        r.filename = QFileInfo(path).fileName();
        r.bpm = grid.bpm;
        r.camelotKey = key.camelot;
        r.keySignature = key.key;
        r.energy = out.features.value(QStringLiteral("f28"), 0.7);
        r.duration = double(audio->frames()) / audio->sampleRate;
        r.cueIn = 16.0;
        r.cueDrop = std::max(0.25 * r.duration, 32.0);
        r.cueOut = std::max(r.duration - 32.0, 0.8 * r.duration);
        r.beatGrid = grid.beatGrid;
        r.beatGridSampleFrames = grid.beatGridSampleFrames;
        r.beatGridSampleRate = grid.beatGridSampleRate;
        r.timeSignature = grid.timeSignature;
        if (loudness) {
            r.lufs = loudness->lufs;
            r.peakDB = loudness->peakDB;
            r.rmsDB = loudness->rmsDB;
            r.normalizedGain = loudness->normalizedGain;
        }
    } catch (BPMDetectionError e) {
        if (error) *error = errorName(e);
        return std::nullopt;
    } catch (KeyDetectionError e) {
        if (error) *error = errorName(e);
        return std::nullopt;
    } catch (FeatureError e) {
        if (error) *error = errorName(e);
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
        f.insert(QStringLiteral("f29"), std::min(bpm / 300.0, 1.0));
        return f;
    } catch (FeatureError e) {
        if (error) *error = errorName(e);
        return std::nullopt;
    }
}

} // namespace ryvo::tools
