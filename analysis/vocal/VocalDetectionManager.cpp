// Vocal detection entry point of the offline analysis and the genre vocal rules.
#include "analysis/vocal/VocalDetectionManager.h"

#include "analysis/AnalysisSupport.h"
#include "analysis/vocal/FrequencyBasedVocalDetector.h"
#include "platform/Log.h"

#include <QFileInfo>
#include <QStringList>

#include <array>

namespace ryvo {

namespace {

// Genre words that mark a genre as mostly instrumental or mostly sung: substring tests on the
// lower-cased, trimmed genre, every instrumental word before any vocal one. Shadowed entries
// ("deep house" after "house") stay so the lists read as the genre families they are.
const std::array<const char*, 28> kInstrumentalGenreWords = {
    "techno", "house", "deep house", "deephouse", "tech house", "techhouse", "trance", "progressive",
    "progressive house", "minimal", "minimal techno", "drum and bass", "dnb", "d&b", "dubstep", "ambient",
    "electronic", "edm", "electro", "acid", "industrial", "hardstyle", "hardcore", "psytrance", "goa",
    "downtempo", "chillout", "lofi"};

// Matches reach inside words, so "trap" counts as vocal through "rap". A genre that names both
// families never gets as far as this list: "electropop" is already low through "electro".
const std::array<const char*, 40> kVocalGenreWords = {
    "pop", "hip-hop", "hip hop", "hiphop", "rap", "r&b", "rnb", "rock", "metal", "punk", "alternative",
    "indie rock", "bollywood", "bollywoodremix", "tamil", "kannada", "punjabi", "hindi", "telugu", "malayalam",
    "marathi", "bengali", "gujarati", "bhojpuri", "rajasthani", "assamese", "odia", "urdu", "soul", "funk",
    "country", "gospel", "blues", "reggae", "reggaeton", "latin", "afrobeat", "dancehall", "singer-songwriter",
    "folk"};

// N is taken from the array, so one function serves both lists. The match is case-sensitive, which
// is why the caller lower-cases first. The declared sizes must equal the number of entries: a
// surplus slot would hold a null pointer, which QLatin1String turns into an empty string, and
// every text contains that.
template <size_t N>
bool containsAny(const QString& text, const std::array<const char*, N>& words) {
    for (const char* w : words)
        if (text.contains(QLatin1String(w))) return true;
    return false;
}

// Only spaces and tabs are trimmed: a genre with a line break in it keeps it.
QString trimSpacesAndTabs(const QString& s) {
    // [from, to) is the part to keep. The second loop stops at from, so a text of blanks alone
    // ends as an empty string, which matches no genre word. " deep house\t" has 12 characters and
    // gives from = 1, to = 11, so 10 are kept.
    qsizetype from = 0, to = s.size();
    auto blank = [](QChar c) { return c == QLatin1Char(' ') || c == QLatin1Char('\t'); };
    while (from < to && blank(s[from])) ++from;
    while (to > from && blank(s[to - 1])) --to;
    return s.mid(from, to - from);
}

const char* kInstallHelp =
    "Demucs is not installed. To install:\n\n1. Install Python 3.8+ if not already installed:\n   sudo apt install python3 python3-pip\n\n"
    "2. Install Demucs:\n   pip3 install --user --break-system-packages demucs\n\n3. Verify installation:\n"
    "   python3 -c \"import demucs; print('OK')\"\n\n4. Restart Ryvo\n\nNote: torch and torchaudio will be "
    "installed automatically";

} // namespace

// vocalDetectionMethodFromRaw() compares against these texts, so rewording one also changes what
// is recognised when a text is read back.
QString rawValue(VocalDetectionMethod method) {
    switch (method) {
    case VocalDetectionMethod::frequencyBased: return QStringLiteral("Frequency Analysis");
    case VocalDetectionMethod::stemBased: return QStringLiteral("Stem Separation (Demucs)");
    case VocalDetectionMethod::hybrid: return QStringLiteral("Hybrid (Stems + Frequency)");
    }
    return {};
}

// Asks rawValue() for each method's text instead of keeping a second table, so the two directions
// cannot drift apart. A new method has to be added to this list as well, or its text will not be
// recognised.
std::optional<VocalDetectionMethod> vocalDetectionMethodFromRaw(const QString& raw) {
    for (VocalDetectionMethod m :
         {VocalDetectionMethod::frequencyBased, VocalDetectionMethod::stemBased, VocalDetectionMethod::hybrid})
        if (rawValue(m) == raw) return m;
    return std::nullopt;
}

// Only stemSeparationFailed and platform show `message`; the other two kinds have fixed texts and
// drop it. An error left at its defaults reads "Invalid audio data".
QString VocalDetectionError::localizedDescription() const {
    switch (kind) {
    case Kind::stemSeparationFailed: return QStringLiteral("Stem separation failed: ") + message;
    case Kind::invalidAudioData: return QStringLiteral("Invalid audio data");
    case Kind::demucsNotInstalled: return QStringLiteral("Demucs is not installed. Please install using: pip install demucs");
    case Kind::platform: return message;
    }
    return message;
}

// Two tests, since either alone misses a case. Ten seconds at 0.45 pass on the mean though no
// value is above 0.5; five seconds at 0.7 and five at 0 have a mean of only 0.35 but pass on the
// share, 0.5.
bool timelineHasVocals(const std::vector<double>& timeline) {
    if (timeline.empty()) return false;
    double sum = 0;
    int above = 0;
    for (double v : timeline) {
        sum += v;
        if (v > 0.5) ++above;
    }
    // Held as a double so that above / n is a true fraction; integer division would give 0 for
    // every timeline not wholly above 0.5.
    const double n = double(timeline.size());
    return sum / n > 0.4 || above / n > 0.4;
}

GenreVocalExpectation vocalExpectation(const std::optional<QString>& genre) {
    if (!genre) return GenreVocalExpectation::moderate;
    // The word lists are in lower case, so "Tech House" matches only after this step.
    const QString g = trimSpacesAndTabs(genre->toLower());
    if (containsAny(g, kInstrumentalGenreWords)) return GenreVocalExpectation::low;
    if (containsAny(g, kVocalGenreWords)) return GenreVocalExpectation::high;
    return GenreVocalExpectation::moderate;
}

QString vocalExpectationLabel(GenreVocalExpectation e) {
    switch (e) {
    case GenreVocalExpectation::low: return QStringLiteral("low (instrumental genre)");
    case GenreVocalExpectation::moderate: return QStringLiteral("moderate");
    case GenreVocalExpectation::high: return QStringLiteral("high (vocal genre)");
    }
    return {};
}

// The more singing a genre leads one to expect, the less evidence is asked for. A value outside
// the enumeration is treated as moderate.
double vocalThreshold(GenreVocalExpectation expectation) {
    switch (expectation) {
    case GenreVocalExpectation::low: return 0.5;
    case GenreVocalExpectation::moderate: return 0.4;
    case GenreVocalExpectation::high: return 0.3;
    }
    return 0.4;
}

// Unlike timelineHasVocals(), both limits move with the genre: the share must exceed 0.6, 0.5 or
// 0.4 for low, moderate or high. Five values at 0.7 and five at 0 (mean 0.35, share 0.5) are vocal
// for "pop" by the mean, but not without a genre, where 0.35 and 0.5 do not exceed 0.4 and 0.5.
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

// C++ guarantees that a local static is initialised once even when several worker threads make the
// first call together.
VocalDetectionManager& VocalDetectionManager::shared() {
    static VocalDetectionManager manager;
    return manager;
}

// The frequency detector is created here and not replaced afterwards, so it can be used without
// the lock. Calls running at the same time share this one object.
VocalDetectionManager::VocalDetectionManager() : m_frequency(std::make_unique<FrequencyBasedVocalDetector>()) {}
VocalDetectionManager::~VocalDetectionManager() = default;

VocalSwitches VocalDetectionManager::switches() const {
    std::lock_guard lock(m_mutex);
    return m_switches;
}

void VocalDetectionManager::setSwitches(const VocalSwitches& s) {
    std::lock_guard lock(m_mutex);
    m_switches = s;
}

// Copies the whole set at once and again on each change, so that no signal needs its own mapping
// to a field. The connections hold `this`, so the manager must outlive `flags`.
void VocalDetectionManager::followFeatureFlags(FeatureFlags& flags) {
    auto copy = [this, f = &flags] {
        VocalSwitches s;
        s.useStemBasedVocalDetection = f->useStemBasedVocalDetection();
        s.cacheStemResults = f->cacheStemResults();
        s.debugVocalDetection = f->debugVocalDetection();
        s.saveStemsForDebugging = f->saveStemsForDebugging();
        s.stemQualityLevel = f->stemQualityLevel();
        setSwitches(s);
    };
    copy();
    // The braced list only compiles while these signals share one signature; a signal with other
    // parameters needs a connect of its own.
    for (auto signal : {&FeatureFlags::useStemBasedVocalDetectionChanged, &FeatureFlags::cacheStemResultsChanged,
                        &FeatureFlags::debugVocalDetectionChanged, &FeatureFlags::saveStemsForDebuggingChanged,
                        &FeatureFlags::stemQualityLevelChanged})
        QObject::connect(&flags, signal, &flags, copy);
}

// The function is called later, on whichever thread runs detectVocals() and with the lock
// released, so it has to be callable from the import's workers.
void VocalDetectionManager::setStemToolAvailable(std::function<bool()> available) {
    std::lock_guard lock(m_mutex);
    m_stemAvailable = std::move(available);
}

// A detection already running keeps its own reference to the previous detector, so replacing it
// here does not destroy it under that call.
void VocalDetectionManager::setStemDetector(std::shared_ptr<VocalDetectionStrategy> detector) {
    std::lock_guard lock(m_mutex);
    m_stem = std::move(detector);
}

void VocalDetectionManager::setDetector(Detector detector) {
    std::lock_guard lock(m_mutex);
    m_override = std::move(detector);
}

std::optional<VocalDetectionResult> VocalDetectionManager::detectVocals(const QString& path, QString* error,
                                                                        const DecodedAudio* decoded) {
    Detector override;
    std::shared_ptr<VocalDetectionStrategy> stem;
    std::function<bool()> stemAvailable;
    VocalSwitches s;
    {
        // Everything that can be replaced is copied in one go and the lock is dropped before any
        // detection starts. Holding it would make the parallel imports wait for each other, and a
        // callback that used the manager's setters would deadlock.
        std::lock_guard lock(m_mutex);
        override = m_override;
        stem = m_stem;
        stemAvailable = m_stemAvailable;
        s = m_switches;
    }
    // An installed override decides alone: neither the switches nor the fallback apply, and
    // `decoded` is not passed on.
    if (override) return override(path, error);

    // Strategy choice, afresh on every call.
    VocalDetectionStrategy* strategy = nullptr;
    // Tested in this order because calling an empty std::function throws. The local `stem` keeps
    // the object behind the raw strategy pointer alive until this method returns.
    if (useDemucs() && s.useStemBasedVocalDetection) {
        if (stem && stemAvailable && stemAvailable()) {
            strategy = stem.get();
        } else {
            logLine(QStringLiteral("⚠️ [VocalDetection] Demucs not installed, falling back"));
            logLine(QString::fromUtf8(kInstallHelp));
        }
    }
    if (!strategy) {
        logLine(QStringLiteral("🎵 [VocalDetection] Using Standard frequency detection"));
        strategy = m_frequency.get();
    }
    if (s.debugVocalDetection) {
        logLine(QStringLiteral("🎯 [VocalDetection] Using strategy: ") + strategy->name());
        logLine(QStringLiteral("   Audio: ") + QFileInfo(path).fileName());
    }

    VocalDetectionError failure;
    if (auto r = strategy->detectVocals(path, decoded, &failure)) {
        if (s.debugVocalDetection) {
            logLine(QStringLiteral("✅ [VocalDetection] Success"));
            logLine(QStringLiteral("   Method: ") + rawValue(r->method));
            logLine(QStringLiteral("   Has vocals: ") + (r->hasVocals ? QStringLiteral("true") : QStringLiteral("false")));
            logLine(QStringLiteral("   Confidence: ") + analysis::fmt("%.2f", r->confidence));
            logLine(QStringLiteral("   Processing time: ") + analysis::fmt("%.2f", r->processingTime) + QStringLiteral("s"));
        }
        return r;
    }
    // Falls back only when the stem strategy failed; after a frequency failure the same analysis
    // would just run again on the same file. The stem error goes to the log alone, and the caller
    // gets the error of the second attempt.
    if (strategy != m_frequency.get()) {
        logLine(QStringLiteral("⚠️ [VocalDetection] Stem detection failed, falling back to frequency-based"));
        logLine(QStringLiteral("   Error details: ") + failure.localizedDescription());
        VocalDetectionError second;
        if (auto r = m_frequency->detectVocals(path, decoded, &second)) return r;
        if (error) *error = second.localizedDescription();
        return std::nullopt;
    }
    if (error) *error = failure.localizedDescription();
    return std::nullopt;
}

} // namespace ryvo
