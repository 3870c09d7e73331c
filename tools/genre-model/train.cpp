// ryvo-genre-train [--out MODEL.json] [--holdout N] [--generated] DIR: fits the genre model
// (multinomial logistic regression over the 30 genre features) to the audio files under DIR,
// labelled by their genre tag, and writes it in the model format analysis/GenreModel.h reads.
// Prints per-label counts and the accuracy on the training files and on every N-th file held out
// (default 4). The model carries its evidence: per label, how many held-out files it gave that
// label and how many of them were right, and whether the files were recordings or generated
// examples (--generated); only labels that evidence on recordings backs act on an analysis.
#include "OfflineAnalysis.h"
#include "analysis/GenreModel.h"
#include "platform/Log.h"

#include <QCoreApplication>
#include <QDirIterator>
#include <QFile>

extern "C" {
#include <libavformat/avformat.h>
}

#include <cmath>
#include <cstdio>
#include <map>

namespace {

// Fits a softmax classifier to tagged audio: genreTag supplies each label, genreFeatures the
// inputs, and main turns both into Examples split between a training and a held-out set. Mean and
// scale come from the training set alone, and gradient descent then fits the weights on the scaled
// inputs. Accuracy and evidence are measured through the model's own predict, fed with unscaled
// features. A label's index in model.labels also selects its weight row and bias, so labels keep
// their order once examples refer to them.
QString genreTag(const QString& path) {
    AVFormatContext* fmt = nullptr;
    AVDictionary* options = nullptr;
    // The whitelist keeps FFmpeg from following a reference inside a file to another protocol, and
    // the explicit file: prefix stops a path with a colon from being taken for a URL scheme.
    av_dict_set(&options, "protocol_whitelist", "file", 0);
    const QByteArray url = "file:" + QFile::encodeName(path);
    QString genre;
    if (avformat_open_input(&fmt, url.constData(), nullptr, &options) == 0) {
        // Container tags come first; formats such as Ogg keep theirs on the stream, so the streams
        // are searched until one has the entry.
        const AVDictionaryEntry* e = av_dict_get(fmt->metadata, "genre", nullptr, AV_DICT_IGNORE_SUFFIX);
        for (unsigned i = 0; !e && i < fmt->nb_streams; ++i)
            e = av_dict_get(fmt->streams[i]->metadata, "genre", nullptr, AV_DICT_IGNORE_SUFFIX);
        // The entry belongs to fmt, so its text is copied before the close below.
        if (e) genre = QString::fromUtf8(e->value).trimmed();
        avformat_close_input(&fmt);
    }
    // Opening leaves unused options in the dictionary, so it is freed on success and failure
    // alike; a failed open has already freed fmt.
    av_dict_free(&options);
    return genre;
}

struct Example {
    std::vector<double> x;
    int label;
};

int argmax(const std::vector<double>& v) { return int(std::max_element(v.begin(), v.end()) - v.begin()); }

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    QStringList args = app.arguments().mid(1);
    QString out = QStringLiteral("GenreClassifier.json");
    int holdout = 4;
    bool generated = false;
    QString dir;
    for (int i = 0; i < args.size(); ++i) {
        if (args[i] == QLatin1String("--out") && i + 1 < args.size()) out = args[++i];
        else if (args[i] == QLatin1String("--holdout") && i + 1 < args.size()) holdout = args[++i].toInt();
        else if (args[i] == QLatin1String("--generated")) generated = true;
        else dir = args[i];
    }
    if (dir.isEmpty()) {
        std::fprintf(stderr, "usage: ryvo-genre-train [--out MODEL.json] [--holdout N] [--generated] DIR\n");
        return 2;
    }
    ryvo::GenreModel model;
    for (int i = 0; i < 30; ++i) model.inputs << QStringLiteral("f") + QString::number(i);
    std::vector<Example> train, test;
    QStringList files;
    QDirIterator it(dir, QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext()) files << it.next();
    // Directory order is not guaranteed; sorting keeps label indices and the held-out choice the
    // same between runs over the same files.
    files.sort();
    std::map<QString, int> counts;
    int index = 0;
    ryvo::LogCapture quiet;   // the analysers' log lines are not the trainer's output
    for (const QString& file : files) {
        const QString genre = genreTag(file);
        if (genre.isEmpty()) continue;
        QString error;
        const auto f = ryvo::tools::genreFeatures(file, &error);
        quiet.clear();
        if (!f) {
            std::fprintf(stderr, "skipped %s: %s\n", qPrintable(file), qPrintable(error));
            continue;
        }
        // Registered only after feature extraction succeeded, so a genre whose files were all
        // skipped gets no label.
        if (!model.labels.contains(genre)) model.labels << genre;
        Example e{{}, int(model.labels.indexOf(genre))};
        for (const QString& name : model.inputs) e.x.push_back(f->value(name));
        // The split counts usable files only: with holdout 4, the 4th, 8th and 12th go to test. A
        // holdout of 0, or text that is not a number, trains on everything.
        ++counts[genre];
        (holdout > 0 && ++index % holdout == 0 ? test : train).push_back(std::move(e));
    }
    // A holdout of 1 sends every file to test and leaves train empty, which would make the
    // averages below meaningless.
    if (train.empty() || model.labels.size() < 2) {
        std::fprintf(stderr, "need labelled files of at least two genres\n");
        return 1;
    }
    const size_t d = model.inputs.size(), k = size_t(model.labels.size());
    model.mean.assign(d, 0.0);
    model.scale.assign(d, 0.0);
    for (const Example& e : train)
        for (size_t j = 0; j < d; ++j) model.mean[j] += e.x[j] / double(train.size());
    for (const Example& e : train)
        for (size_t j = 0; j < d; ++j) model.scale[j] += (e.x[j] - model.mean[j]) * (e.x[j] - model.mean[j]) / double(train.size());
    // scale holds the variance up to here. A feature that is constant over the training set gets 1
    // instead of 0, so scaling it divides by 1, not by zero.
    for (double& s : model.scale) s = s > 1e-12 ? std::sqrt(s) : 1.0;
    model.weights.assign(k, std::vector<double>(d, 0.0));
    model.bias.assign(k, 0.0);

    // Full-batch gradient descent on the L2-regularised cross-entropy.
    const double rate = 0.5, lambda = 1e-3;
    std::vector<std::vector<double>> z;
    for (const Example& e : train) {
        std::vector<double> v(d);
        for (size_t j = 0; j < d; ++j) v[j] = (e.x[j] - model.mean[j]) / model.scale[j];
        z.push_back(v);
    }
    for (int iter = 0; iter < 4000; ++iter) {
        // Gradients are summed over the whole set before any weight moves, so all examples in a
        // pass see the same model.
        std::vector<std::vector<double>> gw(k, std::vector<double>(d, 0.0));
        std::vector<double> gb(k, 0.0);
        for (size_t n = 0; n < train.size(); ++n) {
            std::vector<double> p(k);
            double top = -INFINITY;
            for (size_t c = 0; c < k; ++c) {
                double s = model.bias[c];
                for (size_t j = 0; j < d; ++j) s += model.weights[c][j] * z[n][j];
                p[c] = s;
                top = std::max(top, s);
            }
            double sum = 0;
            // Subtracting the top score leaves the ratios unchanged and makes the largest exponent
            // 0, so exp cannot overflow. Scores 1000 and 999 become 1 and 0.368, or 0.731 and
            // 0.269 after dividing by the sum.
            for (double& v : p) sum += (v = std::exp(v - top));
            for (size_t c = 0; c < k; ++c) {
                // Cross-entropy gradient by score: probability minus target. With 0.731 and 0.269
                // and the first label correct, it is -0.269 and +0.269, which raises the first
                // score and lowers the second.
                const double g = p[c] / sum - (int(c) == train[n].label ? 1.0 : 0.0);
                gb[c] += g / double(train.size());
                for (size_t j = 0; j < d; ++j) gw[c][j] += g * z[n][j] / double(train.size());
            }
        }
        for (size_t c = 0; c < k; ++c) {
            model.bias[c] -= rate * gb[c];
            // The penalty shrinks weights only; the bias stays free to follow how common each
            // label is.
            for (size_t j = 0; j < d; ++j) model.weights[c][j] -= rate * (gw[c][j] + lambda * model.weights[c][j]);
        }
    }
    auto predicted = [&](const Example& e) {
        ryvo::FeatureDictionary f;
        for (size_t j = 0; j < d; ++j) f.insert(model.inputs[qsizetype(j)], e.x[j]);
        return argmax(*model.predict(f));
    };
    auto accuracy = [&](const std::vector<Example>& set) {
        int right = 0;
        for (const Example& e : set)
            if (predicted(e) == e.label) ++right;
        return set.empty() ? 0.0 : double(right) / double(set.size());
    };
    model.evidence.recordings = !generated;
    // Every label gets an entry, so one that was never predicted is stored with its initial
    // counts.
    for (const QString& label : model.labels) model.evidence.heldOut.insert(label, {});
    for (const Example& e : test) {
        // Counted under the predicted label, not the true one, so right / labelled is precision:
        // five files called House, four of them correctly, give 4 / 5.
        ryvo::GenreModel::HeldOut& h = model.evidence.heldOut[model.labels[predicted(e)]];
        ++h.labelled;
        if (predicted(e) == e.label) ++h.right;
    }
    for (const auto& [genre, n] : counts) std::printf("%-16s %d files\n", qPrintable(genre), n);
    std::printf("training accuracy %.3f (%zu files), held-out accuracy %.3f (%zu files)\n", accuracy(train), train.size(),
                accuracy(test), test.size());
    model.notes = QStringLiteral("Multinomial logistic regression fitted by ryvo-genre-train on %1 labelled files "
                                 "(held-out accuracy %2 on %3 files).")
                      .arg(train.size()).arg(accuracy(test), 0, 'f', 3).arg(test.size());
    // Opening for writing truncates an existing model, so it waits until the fit and its evidence
    // are complete.
    QFile f(out);
    if (!f.open(QIODevice::WriteOnly)) {
        std::fprintf(stderr, "cannot write %s\n", qPrintable(out));
        return 1;
    }
    f.write(model.toJson());
    return 0;
}
