// Developer-side runner of the offline analysers on one file: decodes it once and runs features,
// tempo/grid/meter, key, genre, loudness, energy curve and tempo correction in the pipeline's order,
// timing each stage (thread CPU seconds). Used by ryvo-analyze, the genre-model trainer and the
// analysis benchmark; not part of the application.
#pragma once

#include "library/AnalysisResult.h"
#include "analysis/FeatureExtractor.h"

#include <QJsonObject>
#include <QString>

#include <optional>
#include <utility>
#include <vector>

namespace ryvo::tools {

struct StageTimes {
    std::vector<std::pair<QString, double>> cpuSeconds;   // stage name, thread CPU seconds
    QJsonObject toJson() const;
};

struct OfflineAnalysis {
    AnalysisResult result;
    FeatureDictionary features;   // f0 … f29
    StageTimes times;
};

double threadCpuSeconds();

// Nothing (and a reason) when the file cannot be decoded or an analyser fails.
std::optional<OfflineAnalysis> analyzeFile(const QString& path, QString* error = nullptr);

// Only what the genre model needs: features f0 … f29 (f29 from the tempo, 0 when none is found).
std::optional<FeatureDictionary> genreFeatures(const QString& path, QString* error = nullptr);

} // namespace ryvo::tools
