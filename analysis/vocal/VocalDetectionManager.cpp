// Vocal detection entry point of the offline analysis and the genre vocal rules.
#include "analysis/vocal/VocalDetectionManager.h"

#include <QStringList>

#include <mutex>

namespace ryvo {

namespace {

std::mutex& detectorMutex() {
    static std::mutex m;
    return m;
}

VocalDetectionManager::Detector& installedDetector() {
    static VocalDetectionManager::Detector detector;
    return detector;
}

// Words that mark a genre as mostly instrumental or mostly sung. Substring tests on the
// lower-cased, trimmed genre; the instrumental words are tried first.
const QStringList& instrumentalGenreWords() {
    static const QStringList words = {"techno", "trance", "house", "ambient", "minimal", "progressive",
                                      "drum & bass", "dnb", "dubstep", "electronic", "edm", "classical",
                                      "instrumental", "jazz", "lofi", "lo-fi", "chillout", "downtempo",
                                      "hardstyle", "psytrance", "idm", "breakbeat", "electro", "garage",
                                      "deephouse", "soundtrack", "score", "orchestral"};
    return words;
}

const QStringList& vocalGenreWords() {
    static const QStringList words = {"pop", "hip hop", "hip-hop", "hiphop", "rap", "trap", "r&b", "rnb",
                                      "soul", "rock", "country", "bollywood", "reggaeton", "reggae", "latin",
                                      "k-pop", "kpop", "gospel", "folk", "indie", "punk", "metal", "blues",
                                      "singer", "vocal", "opera", "funk", "disco", "dancehall", "afrobeat",
                                      "grime", "drill", "emo", "ballad", "acoustic", "a cappella", "choir",
                                      "filmi", "punjabi", "salsa"};
    return words;
}

bool containsAny(const QString& text, const QStringList& words) {
    for (const QString& w : words)
        if (text.contains(w)) return true;
    return false;
}

} // namespace

QString rawValue(VocalDetectionMethod method) {
    switch (method) {
    case VocalDetectionMethod::frequencyBased: return QStringLiteral("Frequency Analysis");
    case VocalDetectionMethod::stemBased: return QStringLiteral("Stem Separation (Demucs)");
    case VocalDetectionMethod::hybrid: return QStringLiteral("Hybrid (Stems + Frequency)");
    }
    return {};
}

GenreVocalExpectation vocalExpectation(const std::optional<QString>& genre) {
    if (!genre) return GenreVocalExpectation::moderate;
    const QString g = genre->toLower().trimmed();
    if (g.isEmpty()) return GenreVocalExpectation::moderate;
    if (containsAny(g, instrumentalGenreWords())) return GenreVocalExpectation::low;
    if (containsAny(g, vocalGenreWords())) return GenreVocalExpectation::high;
    return GenreVocalExpectation::moderate;
}

double vocalThreshold(GenreVocalExpectation expectation) {
    switch (expectation) {
    case GenreVocalExpectation::low: return 0.5;
    case GenreVocalExpectation::moderate: return 0.4;
    case GenreVocalExpectation::high: return 0.3;
    }
    return 0.4;
}

bool hasSignificantVocals(const std::vector<double>& timeline, const std::optional<QString>& genre) {
    if (timeline.empty()) return false;
    const double threshold = vocalThreshold(vocalExpectation(genre));
    double sum = 0;
    int above = 0;
    for (double v : timeline) {
        sum += v;
        if (v > 0.5) ++above;
    }
    const double n = double(timeline.size());
    return sum / n > threshold || above / n > threshold + 0.1;
}

VocalDetectionManager& VocalDetectionManager::shared() {
    static VocalDetectionManager manager;
    return manager;
}

VocalDetectionManager::Detector VocalDetectionManager::detector() const {
    std::lock_guard<std::mutex> lock(detectorMutex());
    return installedDetector();
}

void VocalDetectionManager::setDetector(Detector detector) {
    std::lock_guard<std::mutex> lock(detectorMutex());
    installedDetector() = std::move(detector);
}

std::optional<VocalDetectionResult> VocalDetectionManager::detectVocals(const QString& path, QString* error) const {
    if (const Detector d = detector()) return d(path, error);
    if (error) *error = QStringLiteral("No vocal detector is available");
    return std::nullopt;
}

} // namespace ryvo
