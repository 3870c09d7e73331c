/*
 * Loads, saves and evaluates a linear genre classifier kept as JSON. fromJson checks all sizes and
 * numbers up front, and predict and largestStandardScore index the vectors on the strength of that
 * without checking again. Both look features up by input name and standardise them with the stored
 * mean and scale. The evidence stored with the weights plays no part in a prediction; it serves
 * backs(), which tells whether a label did well enough on held-out recordings.
 */
#include "analysis/GenreModel.h"

#include <limits>

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <cmath>

namespace ryvo {

namespace {

// A value that is not an array reads as an empty one and fails the size test. On failure `out` may
// be partly filled, so callers must discard it.
bool readNumbers(const QJsonValue& value, std::vector<double>& out, qsizetype expected) {
    const QJsonArray a = value.toArray();
    if (a.size() != expected) return false;
    out.clear();
    for (const QJsonValue& v : a) {
        if (!v.isDouble() || !std::isfinite(v.toDouble())) return false;
        out.push_back(v.toDouble());
    }
    return true;
}

QJsonArray toArray(const std::vector<double>& v) {
    QJsonArray a;
    for (double x : v) a.append(x);
    return a;
}

} // namespace

// Returns a complete model or nothing; the first failed check sets the reason, if the caller asked
// for one.
std::optional<GenreModel> GenreModel::fromJson(const QByteArray& json, QString* error) {
    auto failWith = [&](const QString& why) -> std::optional<GenreModel> {
        if (error) *error = why;
        return std::nullopt;
    };
    QJsonParseError parseError;
    const QJsonDocument doc = QJsonDocument::fromJson(json, &parseError);
    if (!doc.isObject()) return failWith(QStringLiteral("not a JSON object: ") + parseError.errorString());
    const QJsonObject o = doc.object();
    if (o.value(QStringLiteral("format")).toString() != QLatin1String("ryvo-genre-model") ||
        o.value(QStringLiteral("version")).toInt() != 1)
        return failWith(QStringLiteral("unknown model format"));
    GenreModel m;
    for (const QJsonValue& v : o.value(QStringLiteral("inputs")).toArray()) m.inputs << v.toString();
    for (const QJsonValue& v : o.value(QStringLiteral("labels")).toArray()) m.labels << v.toString();
    const qsizetype ni = m.inputs.size(), nl = m.labels.size();
    // Entries that are not strings were read as empty strings above, so this also rejects a list
    // containing a number or null.
    if (ni == 0 || nl == 0 || m.inputs.contains(QString()) || m.labels.contains(QString()))
        return failWith(QStringLiteral("the model has no inputs or no labels"));
    if (!readNumbers(o.value(QStringLiteral("mean")), m.mean, ni) || !readNumbers(o.value(QStringLiteral("scale")), m.scale, ni) ||
        !readNumbers(o.value(QStringLiteral("bias")), m.bias, nl))
        return failWith(QStringLiteral("mean, scale or bias do not match the inputs and labels"));
    // The scale is a divisor in predict and largestStandardScore, so zero must not get through.
    for (double s : m.scale)
        if (!(s > 0)) return failWith(QStringLiteral("a feature scale is not positive"));
    const QJsonArray rows = o.value(QStringLiteral("weights")).toArray();
    if (rows.size() != nl) return failWith(QStringLiteral("weights do not match the labels"));
    // One row for each label, with one weight for each input, in the order of those two lists.
    for (const QJsonValue& row : rows) {
        std::vector<double> w;
        if (!readNumbers(row, w, ni)) return failWith(QStringLiteral("weights do not match the inputs"));
        m.weights.push_back(std::move(w));
    }
    m.notes = o.value(QStringLiteral("notes")).toString();
    const QJsonObject evidence = o.value(QStringLiteral("evidence")).toObject();
    // Anything but "recordings", including a missing entry, leaves the flag false, and backs()
    // then refuses all labels.
    m.evidence.recordings = evidence.value(QStringLiteral("examples")).toString() == QLatin1String("recordings");
    const QJsonObject heldOut = evidence.value(QStringLiteral("heldOut")).toObject();
    for (auto it = heldOut.constBegin(); it != heldOut.constEnd(); ++it) {
        const QJsonObject counts = it.value().toObject();
        const HeldOut h{counts.value(QStringLiteral("labelled")).toInt(), counts.value(QStringLiteral("right")).toInt()};
        // A missing count reads as 0. More right answers than labelled examples would mean a
        // precision above 1.
        if (h.labelled < 0 || h.right < 0 || h.right > h.labelled)
            return failWith(QStringLiteral("the held-out counts of \"") + it.key() + QStringLiteral("\" are not counts"));
        m.evidence.heldOut.insert(it.key(), h);
    }
    return m;
}

// Writes the fields fromJson reads, with the format name and version it insists on; a change to
// the layout has to be made in both.
QByteArray GenreModel::toJson() const {
    QJsonObject o;
    o.insert(QStringLiteral("format"), QStringLiteral("ryvo-genre-model"));
    o.insert(QStringLiteral("version"), 1);
    o.insert(QStringLiteral("inputs"), QJsonArray::fromStringList(inputs));
    o.insert(QStringLiteral("labels"), QJsonArray::fromStringList(labels));
    o.insert(QStringLiteral("mean"), toArray(mean));
    o.insert(QStringLiteral("scale"), toArray(scale));
    QJsonArray rows;
    for (const auto& w : weights) rows.append(toArray(w));
    o.insert(QStringLiteral("weights"), rows);
    o.insert(QStringLiteral("bias"), toArray(bias));
    o.insert(QStringLiteral("notes"), notes);
    QJsonObject heldOut;
    for (auto it = evidence.heldOut.constBegin(); it != evidence.heldOut.constEnd(); ++it)
        heldOut.insert(it.key(), QJsonObject{{QStringLiteral("labelled"), it->labelled}, {QStringLiteral("right"), it->right}});
    o.insert(QStringLiteral("evidence"),
             QJsonObject{{QStringLiteral("examples"), evidence.recordings ? QStringLiteral("recordings") : QStringLiteral("generated")},
                         {QStringLiteral("heldOut"), heldOut}});
    return QJsonDocument(o).toJson(QJsonDocument::Indented);
}

// Returns one probability per label, in the order of `labels`, adding up to 1. Features the model
// does not name are ignored, but a named one that is missing or not finite stops the prediction.
std::optional<std::vector<double>> GenreModel::predict(const FeatureDictionary& features, QString* error) const {
    std::vector<double> z(static_cast<size_t>(inputs.size()));
    for (qsizetype i = 0; i < inputs.size(); ++i) {
        const auto it = features.constFind(inputs[i]);
        if (it == features.constEnd() || !std::isfinite(*it)) {
            if (error) *error = QStringLiteral("missing or non-finite input feature \"") + inputs[i] + QStringLiteral("\"");
            return std::nullopt;
        }
        z[size_t(i)] = (*it - mean[size_t(i)]) / scale[size_t(i)];
    }
    std::vector<double> logits(static_cast<size_t>(labels.size()));
    double top = -INFINITY;
    for (size_t l = 0; l < logits.size(); ++l) {
        double s = bias[l];
        for (size_t i = 0; i < z.size(); ++i) s += weights[l][i] * z[i];
        logits[l] = s;
        top = std::max(top, s);
    }
    double sum = 0.0;
    // Subtracting the largest score first keeps exp() from overflowing and makes the sum at least
    // 1. Scores 1000 and 999 become 1 and 0.368, giving about 0.73 and 0.27.
    for (double& v : logits) sum += (v = std::exp(v - top));
    for (double& v : logits) v /= sum;
    return logits;
}

bool GenreModel::backs(const QString& label) const {
    if (!evidence.recordings) return false;
    const HeldOut h = evidence.heldOut.value(label);
    // Compares right/labelled with the required precision by multiplying, so no division by a zero
    // count can occur.
    return h.labelled >= kMinHeldOut && double(h.right) >= kMinPrecision * double(h.labelled);
}

// Tells how far the input lies from the training average, in units of scale: mean 5, scale 2 and
// value 1 give 2.
double GenreModel::largestStandardScore(const FeatureDictionary& features) const {
    double largest = 0;
    for (qsizetype i = 0; i < inputs.size(); ++i) {
        const auto it = features.constFind(inputs[i]);
        // A missing feature counts as infinitely far away, so it exceeds whatever finite limit a
        // caller sets.
        if (it == features.constEnd() || !std::isfinite(*it)) return std::numeric_limits<double>::infinity();
        largest = std::max(largest, std::abs((*it - mean[size_t(i)]) / scale[size_t(i)]));
    }
    return largest;
}

} // namespace ryvo
