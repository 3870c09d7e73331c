/*
 * Carries the outcome of one analysis between three forms: the struct, its JSON object and a
 * Track. Decoding is strict for the eleven required fields and lenient for the optional ones, so
 * an object that lacks an optional figure still loads. copyAnalysisInto moves the figures into a
 * Track without touching its analysing flag or analysis date. A failed analysis has no field of
 * its own: markAnalysisFailed writes a pattern of values that analysisFailed recognises, and
 * analysedFiguresKnown builds on that test. The last two functions turn error codes into sentences
 * for the user.
 */
#include "library/AnalysisResult.h"
#include "library/Track.h"

#include <algorithm>
#include <QHash>
#include <QJsonArray>

namespace ryvo {

namespace {

// JSON numbers are doubles, so every element is converted. For the int64_t sample frames this is
// exact up to 2^53.
template <typename T>
QJsonArray arrayOf(const std::vector<T>& values) {
    QJsonArray a;
    for (const T& v : values) a.append(double(v));
    return a;
}

// Succeeds only if every element is a number. On false, out may already hold the elements before
// the bad one, so callers pass a fresh vector and drop it on failure. An empty array succeeds,
// which keeps "present but empty" distinct from "absent".
bool readDoubles(const QJsonValue& v, std::vector<double>& out) {
    if (!v.isArray()) return false;
    for (const QJsonValue& x : v.toArray()) {
        if (!x.isDouble()) return false;
        out.push_back(x.toDouble());
    }
    return true;
}

} // namespace

QJsonObject AnalysisResult::toJson() const {
    QJsonObject o;
    o.insert(QStringLiteral("filename"), filename);
    o.insert(QStringLiteral("bpm"), bpm);
    o.insert(QStringLiteral("smartBPM"), smartBPM);
    o.insert(QStringLiteral("camelotKey"), camelotKey);
    o.insert(QStringLiteral("keySignature"), keySignature);
    o.insert(QStringLiteral("energy"), energy);
    o.insert(QStringLiteral("genre"), genre);
    o.insert(QStringLiteral("duration"), duration);
    o.insert(QStringLiteral("cueIn"), cueIn);
    o.insert(QStringLiteral("cueDrop"), cueDrop);
    o.insert(QStringLiteral("cueOut"), cueOut);
    // From here on a key is written only when its optional holds a value. A missing key therefore
    // means "not measured", while a measured 0 is written as 0.
    if (cueBreak) o.insert(QStringLiteral("cueBreak"), *cueBreak);
    if (cuePeak) o.insert(QStringLiteral("cuePeak"), *cuePeak);
    if (beatGrid) o.insert(QStringLiteral("beatGrid"), arrayOf(*beatGrid));
    if (beatGridSampleFrames) o.insert(QStringLiteral("beatGridSampleFrames"), arrayOf(*beatGridSampleFrames));
    if (beatGridSampleRate) o.insert(QStringLiteral("beatGridSampleRate"), *beatGridSampleRate);
    if (timeSignature) o.insert(QStringLiteral("timeSignature"), *timeSignature);
    if (gridConfidence) o.insert(QStringLiteral("gridConfidence"), *gridConfidence);
    if (energyCurve) o.insert(QStringLiteral("energyCurve"), arrayOf(*energyCurve));
    if (vocalSegments) {
        QJsonArray a;
        for (const VocalSegment& s : *vocalSegments) a.append(s.toJson());
        o.insert(QStringLiteral("vocalSegments"), a);
    }
    if (vocalTimeline) o.insert(QStringLiteral("vocalTimeline"), arrayOf(*vocalTimeline));
    if (hasVocals) o.insert(QStringLiteral("hasVocals"), *hasVocals);
    if (vocalDetectionMethod) o.insert(QStringLiteral("vocalDetectionMethod"), *vocalDetectionMethod);
    if (vocalDetectionConfidence) o.insert(QStringLiteral("vocalDetectionConfidence"), *vocalDetectionConfidence);
    if (lufs) o.insert(QStringLiteral("lufs"), *lufs);
    if (peakDB) o.insert(QStringLiteral("peakDB"), *peakDB);
    if (rmsDB) o.insert(QStringLiteral("rmsDB"), *rmsDB);
    if (normalizedGain) o.insert(QStringLiteral("normalizedGain"), *normalizedGain);
    return o;
}

std::optional<AnalysisResult> AnalysisResult::fromJson(const QJsonObject& o) {
    AnalysisResult r;
    // A missing key yields an undefined value, which is not a string, so absent and wrongly typed
    // fields fail in the same way. The same holds for num below.
    auto str = [&](const char* key, QString& out) {
        const QJsonValue v = o.value(QLatin1String(key));
        if (!v.isString()) return false;
        out = v.toString();
        return true;
    };
    auto num = [&](const char* key, double& out) {
        const QJsonValue v = o.value(QLatin1String(key));
        if (!v.isDouble()) return false;
        out = v.toDouble();
        return true;
    };
    // The chain stops at the first field that fails. By then r may be partly filled, but it is
    // discarded with the nullopt return.
    if (!str("filename", r.filename) || !num("bpm", r.bpm) || !num("smartBPM", r.smartBPM) ||
        !str("camelotKey", r.camelotKey) || !str("keySignature", r.keySignature) || !num("energy", r.energy) ||
        !str("genre", r.genre) || !num("duration", r.duration) || !num("cueIn", r.cueIn) || !num("cueDrop", r.cueDrop) ||
        !num("cueOut", r.cueOut))
        return std::nullopt;
    // Unlike num, this reports nothing: a missing or wrongly typed value leaves the optional empty
    // and decoding goes on. optStr and optDoubles follow the same rule.
    auto optNum = [&](const char* key, std::optional<double>& out) {
        const QJsonValue v = o.value(QLatin1String(key));
        if (v.isDouble()) out = v.toDouble();
    };
    auto optStr = [&](const char* key, std::optional<QString>& out) {
        const QJsonValue v = o.value(QLatin1String(key));
        if (v.isString()) out = v.toString();
    };
    // The values go into a local vector first, so an array with one bad element leaves the field
    // empty instead of half filled.
    auto optDoubles = [&](const char* key, std::optional<std::vector<double>>& out) {
        std::vector<double> values;
        if (readDoubles(o.value(QLatin1String(key)), values)) out = std::move(values);
    };
    optNum("cueBreak", r.cueBreak);
    optNum("cuePeak", r.cuePeak);
    optDoubles("beatGrid", r.beatGrid);
    {
        std::vector<double> values;
        if (readDoubles(o.value(QStringLiteral("beatGridSampleFrames")), values)) {
            std::vector<int64_t> frames;
            // Restores the integer type that toJson widened to double. A fraction is cut towards
            // zero, so 44100.7 becomes 44100.
            for (double v : values) frames.push_back(int64_t(v));
            r.beatGridSampleFrames = std::move(frames);
        }
    }
    optNum("beatGridSampleRate", r.beatGridSampleRate);
    optStr("timeSignature", r.timeSignature);
    optNum("gridConfidence", r.gridConfidence);
    optDoubles("energyCurve", r.energyCurve);
    // A value that is not an array counts as absent, but once it is an array each element must
    // decode.
    if (o.value(QStringLiteral("vocalSegments")).isArray()) {
        std::vector<VocalSegment> segments;
        for (const QJsonValue& v : o.value(QStringLiteral("vocalSegments")).toArray()) {
            // toObject() turns an element that is not an object into an empty object, so
            // VocalSegment::fromJson decides whether it is accepted.
            auto seg = VocalSegment::fromJson(v.toObject());
            if (!seg) return std::nullopt;   // a damaged segment fails the whole result
            segments.push_back(*seg);
        }
        r.vocalSegments = std::move(segments);
    }
    optDoubles("vocalTimeline", r.vocalTimeline);
    // The type is checked first so that a number or string leaves hasVocals unknown; toBool()
    // alone would turn it into false.
    if (o.value(QStringLiteral("hasVocals")).isBool()) r.hasVocals = o.value(QStringLiteral("hasVocals")).toBool();
    optStr("vocalDetectionMethod", r.vocalDetectionMethod);
    optNum("vocalDetectionConfidence", r.vocalDetectionConfidence);
    optNum("lufs", r.lufs);
    optNum("peakDB", r.peakDB);
    optNum("rmsDB", r.rmsDB);
    optNum("normalizedGain", r.normalizedGain);
    return r;
}

namespace {
// An empty optional stays empty and does not become an empty vector. Stored exists because int64_t
// and qint64 can be different types of the same width (long and long long on 64-bit Linux), and
// the Track setter for sample frames takes qint64.
template <typename T, typename Stored = T>
std::optional<QVector<Stored>> asQVector(const std::optional<std::vector<T>>& v) {
    if (!v) return std::nullopt;
    return QVector<Stored>(v->begin(), v->end());
}
} // namespace

// Every setter runs, also for optionals without a value, so a second analysis that found no
// cuePeak hands the track nullopt instead of skipping the field. result.filename is not copied. A
// new analysed field needs a line here as well as in toJson and fromJson.
void copyAnalysisInto(Track& track, const AnalysisResult& result) {
    track.setBpm(result.bpm);
    track.setSmartBPM(result.smartBPM);
    track.setCamelotKey(result.camelotKey);
    track.setKeySignature(result.keySignature);
    track.setEnergy(result.energy);
    track.setGenre(result.genre);
    track.setDuration(result.duration);
    track.setCueIn(result.cueIn);
    track.setCueDrop(result.cueDrop);
    track.setCueBreak(result.cueBreak);
    track.setCuePeak(result.cuePeak);
    track.setCueOut(result.cueOut);
    track.setBeatGrid(asQVector(result.beatGrid));
    track.setBeatGridSampleFrames(asQVector<int64_t, qint64>(result.beatGridSampleFrames));
    track.setBeatGridSampleRate(result.beatGridSampleRate);
    track.setTimeSignature(result.timeSignature);
    track.setGridConfidence(result.gridConfidence);
    track.setEnergyCurve(asQVector(result.energyCurve));
    track.setVocalSegments(asQVector(result.vocalSegments));
    track.setVocalTimeline(asQVector(result.vocalTimeline));
    track.setHasVocals(result.hasVocals);
    track.setVocalDetectionMethod(result.vocalDetectionMethod);
    track.setVocalDetectionConfidence(result.vocalDetectionConfidence);
    track.setLufs(result.lufs);
    track.setPeakDB(result.peakDB);
    track.setRmsDB(result.rmsDB);
    track.setNormalizedGain(result.normalizedGain);
}

// Establishes exactly the four conditions that analysisFailed tests: not analysing, no date, no
// smartBPM, empty key. Change the two together. Other fields, such as energy and genre, keep their
// values.
void markAnalysisFailed(Track& track) {
    track.setIsAnalyzing(false);
    track.setBpm(0);
    track.setSmartBPM(0);
    track.setCamelotKey(QString());
    track.setAnalyzedDate(std::nullopt);
}

// All four conditions must hold. A track with smartBPM 0 but key "8A" is not failed, since
// something gave it a key. The form !(x > 0) also counts a negative or NaN tempo as none.
bool analysisFailed(const Track& track) {
    return !track.isAnalyzing() && !track.analyzedDate() && !(track.smartBPM() > 0) && track.camelotKey().isEmpty();
}

// A date settles it at once, so a track analysed before stays known while it is analysed again.
// Without a date, a track with smartBPM 124 that is not analysing is known, and the same track
// while analysing is not.
bool analysedFiguresKnown(const Track& track) {
    if (track.analyzedDate()) return true;
    return !track.isAnalyzing() && !analysisFailed(track);
}

QString analysisFailureText(const QString& error) {
    // Keyed by the full code because the part before the dot changes the meaning: noAudioData has
    // different words for each of its four prefixes. The table is built once, on the first call.
    static const QHash<QString, QString> words = {
        {QStringLiteral("BPMDetectionError.noAudioData"), QStringLiteral("no steady beat was found in it, so it has no tempo")},
        {QStringLiteral("BPMDetectionError.noSteadyBeat"), QStringLiteral("it has sound but no steady beat, so it has no tempo")},
        {QStringLiteral("AnalysisError.noAudioData"), QStringLiteral("its audio could not be read")},
        {QStringLiteral("KeyDetectionError.noAudioData"), QStringLiteral("no musical key was found in it")},
        {QStringLiteral("FeatureError.noAudioData"), QStringLiteral("its sound could not be measured")},
        {QStringLiteral("AnalysisError.bufferCreationFailed"), QStringLiteral("it is too long to analyse")},
        {QStringLiteral("BPMDetectionError.bufferCreationFailed"), QStringLiteral("it is too long to analyse")},
        {QStringLiteral("KeyDetectionError.bufferCreationFailed"), QStringLiteral("it is too long to analyse")},
        {QStringLiteral("FeatureError.bufferCreationFailed"), QStringLiteral("it is too long to analyse")},
        {QStringLiteral("BPMDetectionError.fftSetupFailed"), QStringLiteral("the analysis could not start")},
        {QStringLiteral("FeatureError.fftSetupFailed"), QStringLiteral("the analysis could not start")},
        {QStringLiteral("AnalysisError.modelNotLoaded"), QStringLiteral("the genre model could not be loaded")},
    };
    // A code that is not in the table is returned unchanged, so the user still sees some reason.
    return words.value(error, error);
}

// A single failure gets a sentence of its own; otherwise the count leads and the names follow in
// list order.
QString failedAnalysesText(const QList<std::pair<QString, QString>>& failures) {
    if (failures.size() == 1)
        return QStringLiteral("'") + failures.front().first + QStringLiteral("' could not be analysed: ") +
               analysisFailureText(failures.front().second) + QStringLiteral(".");
    constexpr int kNamed = 5;
    QStringList named;
    // The smaller of the two bounds keeps the index inside a list of fewer than five entries.
    for (int i = 0; i < std::min<int>(kNamed, int(failures.size())); ++i)
        named << QStringLiteral("'") + failures[i].first + QStringLiteral("' (") + analysisFailureText(failures[i].second) +
                     QStringLiteral(")");
    QString text = QString::number(failures.size()) + QStringLiteral(" files could not be analysed: ") + named.join(QStringLiteral(", "));
    // With 7 failures, five are named and " and 2 more" follows; with exactly 5 there is no tail.
    // arg() runs on this literal alone, before it is appended, so a "%1" inside a file name stays
    // as it is.
    if (failures.size() > kNamed) text += QStringLiteral(" and %1 more").arg(failures.size() - kNamed);
    return text + QStringLiteral(".");
}

} // namespace ryvo
