// The genre classifier's model: a multinomial logistic regression over the 30 genre features,
// stored as JSON:
//   { "format": "ryvo-genre-model", "version": 1,
//     "inputs": ["f0", …, "f29"], "labels": ["House", …],
//     "mean": [...], "scale": [...],            // per input: z = (x − mean) / scale
//     "weights": [[...], ...], "bias": [...],   // per label: logit = weights · z + bias
//     "notes": "free text on how the model was made" }
// Probabilities are the softmax of the logits. Immutable once loaded; safe to share across threads.
#pragma once

#include "analysis/FeatureExtractor.h"

#include <QByteArray>
#include <QStringList>

#include <memory>
#include <optional>
#include <vector>

namespace ryvo {

class GenreModel {
public:
    QStringList inputs;
    QStringList labels;
    std::vector<double> mean;
    std::vector<double> scale;
    std::vector<std::vector<double>> weights;   // labels × inputs
    std::vector<double> bias;
    QString notes;

    // Nothing (and a reason) when the JSON is not a consistent model.
    static std::optional<GenreModel> fromJson(const QByteArray& json, QString* error = nullptr);
    QByteArray toJson() const;

    // Class probabilities in label order. Fails when an input is missing or not finite.
    std::optional<std::vector<double>> predict(const FeatureDictionary& features, QString* error = nullptr) const;
    // The largest |z| over the inputs: how far the features lie outside what the model learned
    // from (infinite when an input is missing or not finite).
    double largestStandardScore(const FeatureDictionary& features) const;
};

} // namespace ryvo
