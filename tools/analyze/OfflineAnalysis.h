// Developer-side runner of the import's analysis on one file: runs the pipeline an import runs
// (analyzeTrack) and times each of its stages from inside (thread CPU seconds). Used by
// ryvo-analyze, the genre-model trainer and the analysis benchmark; not part of the application.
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
    StageTimes times;
};

double threadCpuSeconds();

// Nothing (and a reason) when the file cannot be decoded or an analyser fails.
std::optional<OfflineAnalysis> analyzeFile(const QString& path, QString* error = nullptr);

// Only what the genre model needs: features f0 … f29 (f29 from the tempo, 0 when none is found).
std::optional<FeatureDictionary> genreFeatures(const QString& path, QString* error = nullptr);

} // namespace ryvo::tools
