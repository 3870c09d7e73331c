// The genre classifier's model: a multinomial logistic regression over the 30 genre features,
// stored as JSON:
//   { "format": "ryvo-genre-model", "version": 1,
//     "inputs": ["f0", …, "f29"], "labels": ["House", …],
//     "mean": [...], "scale": [...],            // per input: z = (x − mean) / scale
//     "weights": [[...], ...], "bias": [...],   // per label: logit = weights · z + bias
//     "notes": "free text on how the model was made",
//     "evidence": { "examples": "recordings" | "generated",                         // optional
//                   "heldOut": { "House": { "labelled": 40, "right": 37 }, … } } }
// Probabilities are the softmax of the logits. Immutable once loaded; safe to share across threads.
//
// A probability says how a label compares with the model's other labels, not how often the label
// is right: a model fitted to generated examples gives real recordings labels at 0.99 that a
// listener calls wrong. What a label is worth is what the model can show for it: how the files
// held out of its fitting that it gave that label were labelled in truth, on recordings.
#pragma once

#include "analysis/FeatureExtractor.h"

#include <QByteArray>
#include <QHash>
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

    // What the labels rest on (absent in a model that shows nothing: nothing is backed).
    struct HeldOut {
        int labelled = 0;   // held-out files the model gave the label
        int right = 0;      // of those, the files whose own genre it is
    };
    struct Evidence {
        bool recordings = false;   // fitted and checked on recordings, not on generated examples
        QHash<QString, HeldOut> heldOut;
    };
    Evidence evidence;
    // A label is backed when the model was checked on recordings and, of at least kMinHeldOut
    // held-out files it gave that label, at least kMinPrecision were of that genre.
    static constexpr int kMinHeldOut = 20;
    static constexpr double kMinPrecision = 0.9;
    bool backs(const QString& label) const;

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
