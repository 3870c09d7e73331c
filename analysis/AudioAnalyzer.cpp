// Genre prediction, loudness, energy curve and tempo correction. Log lines through logLine.
#include "analysis/AudioAnalyzer.h"

#include "analysis/AnalysisSupport.h"
#include "analysis/GenreModel.h"
#include "library/TempoGrid.h"
#include "library/TrackEnergy.h"
#include "platform/Log.h"

#include <QFile>
#include <QHash>

#include <algorithm>
#include <cmath>
#include <memory>
#include <mutex>

namespace ryvo {

using analysis::fmt;

namespace {

const QString kDefaultModelPath = QStringLiteral(":/ryvo/analysis/GenreClassifier.json");
const QString kFallbackGenre = QStringLiteral("Electronic");

// Guards both the path override and the table of loaded models; hold it around each use of
// modelPathOverride() and loadedModels().
std::mutex& modelMutex() {
    static std::mutex m;
    return m;
}

QString& modelPathOverride() {
    static QString path;
    return path;
}

// Models loaded so far, by path; loaded once and kept for the life of the process.
QHash<QString, std::shared_ptr<const GenreModel>>& loadedModels() {
    static QHash<QString, std::shared_ptr<const GenreModel>> models;
    return models;
}

// A tempo range for one genre, both ends included. The name is compared with the lower-cased genre
// and otherwise exactly, so entries have to be in lower case, and a second spelling needs its own
// row.
struct TempoRange {
    const char* genre;
    double lo, hi;
};
constexpr TempoRange kGenreBPMRanges[] = {
    {"techno", 120, 150},      {"trance", 120, 155},         {"house", 120, 130},     {"deephouse", 100, 128},
    {"progressivehouse", 125, 132}, {"dubstep", 135, 145},   {"drumandbass", 160, 180}, {"drum & bass", 160, 180},
    {"bollywood", 90, 130},    {"bollywoodremix", 120, 140}, {"hiphop", 80, 110},     {"hip hop", 80, 110},
    {"trap", 130, 150},        {"pop", 100, 130},            {"electronic", 120, 140}, {"edm", 120, 150},
    {"ambient", 60, 120},      {"progressive", 125, 135},    {"classical", 60, 120},  {"jazz", 80, 160},
    {"rock", 100, 160},
};

} // namespace

// No model is read here; the first prediction for a path loads it.
AudioAnalyzer::AudioAnalyzer() { logLine(QStringLiteral("💡 CoreML models ready (will load on first use)")); }

QString AudioAnalyzer::genreModelPath() {
    std::lock_guard<std::mutex> lock(modelMutex());
    return modelPathOverride().isEmpty() ? kDefaultModelPath : modelPathOverride();
}

void AudioAnalyzer::setGenreModelPath(const QString& path) {
    std::lock_guard<std::mutex> lock(modelMutex());
    modelPathOverride() = path;
}

QString AudioAnalyzer::predictGenre(const FeatureDictionary& features) const {
    return predictGenreWithConfidence(features).label;
}

// Ranks the model's labels by probability and returns the best. A missing, unreadable or unusable
// model, or a failed prediction, is logged and answered with the fallback genre at confidence 0,
// so callers get a label in each case.
GenrePrediction AudioAnalyzer::predictGenreWithConfidence(const FeatureDictionary& features) const {
    const GenrePrediction fallback{kFallbackGenre, 0.0};
    const QString path = genreModelPath();
    std::shared_ptr<const GenreModel> model;
    {
        // The lock covers only the lookup, and later the insert, so reading and parsing hold up no
        // other thread. Two threads may load the same path at once; the later insert replaces the
        // earlier, and each goes on with its own shared_ptr.
        std::lock_guard<std::mutex> lock(modelMutex());
        model = loadedModels().value(path);
    }
    auto modelError = [](const QString& why) {
        logLine(QStringLiteral("     ❌ Genre model error: ") + why);
        logLine(QStringLiteral("     Error details: ") + why);
        return GenrePrediction{kFallbackGenre, 0.0};
    };
    // Failures are not stored, so the next call tries the file again.
    if (!model) {
        QFile file(path);
        if (!file.exists()) {
            logLine(QStringLiteral("     ⚠️ Genre model not found in bundle"));
            return fallback;
        }
        logLine(QStringLiteral("     Loading genre model from: ") + path);
        if (!file.open(QIODevice::ReadOnly)) return modelError(file.errorString());
        QString error;
        auto parsed = GenreModel::fromJson(file.readAll(), &error);
        if (!parsed) return modelError(error);
        model = std::make_shared<const GenreModel>(std::move(*parsed));
        std::lock_guard<std::mutex> lock(modelMutex());
        loadedModels().insert(path, model);
    }
    logLine(QStringLiteral("     Creating feature provider with ") + QString::number(features.size()) + QStringLiteral(" features"));
    logLine(QStringLiteral("     Running genre prediction..."));
    QString error;
    const auto probabilities = model->predict(features, &error);
    if (!probabilities) return modelError(error);
    std::vector<std::pair<QString, double>> ranked;
    for (qsizetype i = 0; i < model->labels.size(); ++i) ranked.emplace_back(model->labels[i], (*probabilities)[size_t(i)]);
    // The stable sort keeps equal probabilities in the model's label order, so a tie gives the
    // same genre each time.
    std::stable_sort(ranked.begin(), ranked.end(), [](const auto& a, const auto& b) { return a.second > b.second; });
    if (ranked.empty() || !std::isfinite(ranked.front().second)) {
        logLine(QStringLiteral("     ⚠️ No genre prediction returned"));
        return fallback;
    }
    logLine(QStringLiteral("     ✅ Genre detected: ") + ranked.front().first + QStringLiteral(" (confidence: ") +
            analysis::shortestDecimal(ranked.front().second) + QStringLiteral(")"));
    // A doubtful prediction is still returned, with its range check and the evidence for its label
    // as flags; whyGuess puts them into words.
    return GenrePrediction{ranked.front().first, ranked.front().second,
                           model->largestStandardScore(features) <= kMaxStandardScore, model->backs(ranked.front().first)};
}

// Gives the first reason that applies, in the order evidence, confidence, feature range. Nothing
// means the prediction is no mere guess.
std::optional<QString> AudioAnalyzer::whyGuess(const GenrePrediction& p) {
    if (!p.backed) return QStringLiteral("the model shows no held-out evidence on recordings for it");
    // Written as a negated >= so that a NaN confidence also counts as too low.
    if (!(p.confidence >= kMinGenreConfidenceForTempo))
        return QStringLiteral("confidence ") + fmt("%.2f", p.confidence) + QStringLiteral(" below ") + fmt("%.2f", kMinGenreConfidenceForTempo);
    if (!p.withinTrainingRange)
        return QStringLiteral("confidence ") + fmt("%.2f", p.confidence) + QStringLiteral(", features outside what the model learned from");
    return std::nullopt;
}

std::optional<LoudnessFigures> AudioAnalyzer::calculateLoudness(const DecodedAudio& audio,
                                                                const analysis::LevelScan* levels) const {
    const int64_t frames = audio.frames();
    if (audio.channels <= 0 || int(audio.channelData.size()) < audio.channels || frames <= 0 ||
        frames > analysis::kMaxBufferFrames)
        return std::nullopt;
    std::optional<analysis::LevelScan> own;
    // A scan that is absent or does not fit is replaced by a fresh one. `own` holds it, so the
    // pointer stays valid until the function returns.
    if (!levels || !levels->covers(audio)) levels = &own.emplace(analysis::scanLevels(audio));
    float peak = 0.0f, rms = 0.0f;
    for (int c = 0; c < audio.channels; ++c) {
        peak = std::max(peak, levels->peaks[size_t(c)]);
        // Averages the channels' RMS values instead of pooling their samples: channels at 0.2 and
        // 0.4 give 0.3.
        rms += float(std::sqrt(levels->squares(c) / double(frames))) / float(audio.channels);
    }
    LoudnessFigures out;
    // Silence gets -100 dB, since the logarithm of zero would be minus infinity.
    out.peakDB = peak > 0 ? double(20.0f * std::log10(peak)) : -100.0;
    out.rmsDB = rms > 0 ? double(20.0f * std::log10(rms)) : -100.0;
    // Loudness here is the RMS level plus a fixed 3 dB, and the gain is the step from there to
    // -14. An RMS of -12 dB gives -9 and a gain of -5 dB.
    out.lufs = out.rmsDB + 3.0;
    out.normalizedGain = -14.0 - out.lufs;
    return out;
}

std::optional<std::vector<double>> AudioAnalyzer::computeEnergyCurve(const DecodedAudio& audio,
                                                                     const analysis::LevelScan* levels) const {
    if (audio.sampleRate <= 0 || int(audio.channelData.size()) < audio.channels) return std::nullopt;
    const int64_t frames = audio.frames();
    // Only whole seconds count, so the remainder at the end gets no point on the curve; under ten
    // seconds there is no curve.
    const int64_t seconds = int64_t(double(frames) / audio.sampleRate);
    if (seconds < 10) return std::nullopt;
    // Has to equal levelBlockFrames for the scan's block s to be second s. The two differ only for
    // a rate below 1 Hz, where this is 0 and the loop writes zeros without reading a block.
    const int64_t chunk = int64_t(uint32_t(audio.sampleRate));
    std::optional<analysis::LevelScan> own;
    if (!levels || !levels->covers(audio)) levels = &own.emplace(analysis::scanLevels(audio));
    std::vector<double> curve;
    curve.reserve(size_t(seconds));
    for (int64_t s = 0; s < seconds; ++s) {
        const int64_t start = s * chunk;
        const int64_t count = std::min(frames - start, chunk);
        if (count <= 0 || audio.channels <= 0) {
            curve.push_back(0.0);
            continue;
        }
        // The scan's blocks are these seconds.
        float sum = 0.0f;
        for (int c = 0; c < audio.channels; ++c) {
            const double squares = levels->blockSquares[size_t(c)][size_t(s)];
            sum += float(std::sqrt(squares / double(count)));
        }
        curve.push_back(double(sum / float(audio.channels)));
    }
    // The curve has at least ten entries here, so max_element points at a real one. Dividing by it
    // sets the loudest second to 1, which makes curves relative to their own track. A silent track
    // keeps its zeros instead of dividing by zero.
    const double peak = *std::max_element(curve.begin(), curve.end());
    if (peak > 0)
        for (double& v : curve) v /= peak;
    return curve;
}

std::optional<std::pair<double, double>> AudioAnalyzer::genreBPMRange(const QString& genre) {
    const QString key = genre.toLower();
    for (const TempoRange& r : kGenreBPMRanges)
        if (key == QLatin1String(r.genre)) return std::make_pair(r.lo, r.hi);
    return std::nullopt;
}

double AudioAnalyzer::trackEnergyFromRMS(double rms) { return trackenergy::fromRMS(rms); }

// Tries the tempo itself, its double, its half, the dance override and last 1.5 times, and takes
// the first that fits. For "drumandbass" (160 to 180), 87 becomes 174. For "house" (120 to 130),
// 84 fits neither at 168 nor at 42, and becomes 126 only with a threeHalvesPulse.
double AudioAnalyzer::correctBPMForGenre(double bpm, const QString& genre, bool threeHalvesPulse) {
    // The negated test also returns a NaN tempo unchanged.
    if (!(bpm > 0)) return bpm;
    // A genre without a row gets 60 to 180, so 50 becomes 100 and 200 becomes 100.
    const auto [lo, hi] = genreBPMRange(genre).value_or(std::make_pair(60.0, 180.0));
    auto inRange = [&](double x) { return lo <= x && x <= hi; };
    if (inRange(bpm)) return bpm;
    if (inRange(2 * bpm)) {
        logLine(QStringLiteral("     🔧 BPM DOUBLED: ") + fmt("%.1f", bpm) + QStringLiteral(" → ") + fmt("%.1f", 2 * bpm) +
                QStringLiteral(" BPM (half-tempo fix for ") + genre + QStringLiteral(")"));
        return 2 * bpm;
    }
    if (inRange(0.5 * bpm)) {
        logLine(QStringLiteral("     🔧 BPM correction: ") + QString::number(int64_t(bpm)) + QStringLiteral(" → ") +
                QString::number(int64_t(0.5 * bpm)) + QStringLiteral(" BPM (double-tempo fix for ") + genre + QStringLiteral(")"));
        return 0.5 * bpm;
    }
    // Reached only when the doubled tempo lies outside the genre's own range: 79 for "trance" (120
    // to 155) doubles to 158, which this wider range accepts.
    if (bpm < 85 && 120 <= 2 * bpm && 2 * bpm <= 160) {
        logLine(QStringLiteral("     🔧 BPM DOUBLED (dance override): ") + fmt("%.1f", bpm) + QStringLiteral(" → ") +
                fmt("%.1f", 2 * bpm) + QStringLiteral(" BPM (universal dance range, genre was ") + genre + QStringLiteral(")"));
        return 2 * bpm;
    }
    if (threeHalvesPulse && inRange(1.5 * bpm)) {
        logLine(QStringLiteral("     🔧 BPM correction: ") + QString::number(int64_t(bpm)) + QStringLiteral(" → ") +
                QString::number(int64_t(1.5 * bpm)) + QStringLiteral(" BPM (1.5x fix for ") + genre + QStringLiteral(")"));
        return 1.5 * bpm;
    }
    return bpm;
}

// Returns the corrected tempo and respaces the beats to match. grid.bpm keeps its old value, so
// the caller has to store the result; a second call on the same grid would respace it again.
double AudioAnalyzer::tempoWithGrid(BeatGridAnalysis& grid, const QString& genre, double duration) {
    const double corrected = correctBPMForGenre(grid.bpm, genre);
    const auto octaves = tempogrid::octaveSteps(grid.bpm, corrected);
    // When the correction is not a step in octaves the grid cannot follow it, so the measured
    // tempo is returned and still agrees with the beats.
    if (!octaves) return grid.bpm;
    if (*octaves != 0) {
        const tempogrid::BeatGrid moved =
            tempogrid::respaced({grid.beatGrid, grid.beatGridSampleFrames, grid.beatGridSampleRate}, *octaves, duration);
        // Seconds and frames are replaced together, as both lists describe the same beats.
        grid.beatGrid = moved.seconds;
        grid.beatGridSampleFrames = moved.frames;
        logLine(QStringLiteral("     🥁 Beat grid follows: ") + QString::number(moved.seconds.size()) + QStringLiteral(" beats, interval ") +
                fmt("%.3f", 60.0 / corrected) + QStringLiteral("s"));
    }
    return corrected;
}

} // namespace ryvo
