// Song sections from stored energy and vocal curves over the phrase grid; pure computations,
// called on the GUI thread during deck loads.
#include "analysis/structure/TrackStructureAnalyzer.h"

#include "analysis/AnalysisSupport.h"
#include "platform/Log.h"

#include <QJsonArray>
#include <algorithm>
#include <cmath>
#include <initializer_list>
#include <limits>

namespace ryvo {

namespace {

using analysis::fmt;

// Ties a section type to its stored spelling and its label. Both name lookups, the parser and the
// list of types read this one table, so a new type needs a row here to be found by any of them.
struct TypeNames {
    TrackSectionType type;
    const char* raw;
    const char* display;
};
// `raw` is written by `toJson` and matched exactly by `fromJson`, so changing a spelling makes
// already stored sections unreadable; `display` can change freely. Row order is the order
// `allTrackSectionTypes` returns.
constexpr TypeNames kTypeNames[] = {
    {TrackSectionType::intro, "intro", "Intro"},
    {TrackSectionType::verse, "verse", "Verse"},
    {TrackSectionType::chorus, "chorus", "Chorus"},
    {TrackSectionType::buildup, "buildup", "Buildup"},
    {TrackSectionType::drop, "drop", "Drop"},
    {TrackSectionType::breakdown, "breakdown", "Breakdown"},
    {TrackSectionType::bridge, "bridge", "Bridge"},
    {TrackSectionType::outro, "outro", "Outro"},
    {TrackSectionType::instrumental, "instrumental", "Instrumental"},
    {TrackSectionType::unknown, "unknown", "Unknown"},
};

// The whole part of a time divided by a bar length, as a bar number; 0 for what is not a number,
// saturated at the ends of the int range.
int wholeBars(double value) {
    // Must come first: NaN fails both range comparisons below and would reach the int conversion,
    // which is undefined for it.
    if (std::isnan(value)) return 0;
    const double t = std::trunc(value);
    // Converting a double outside the int range is undefined, so the limits are tested while the
    // value is still a double. Infinities end here too.
    if (t >= double(std::numeric_limits<int>::max())) return std::numeric_limits<int>::max();
    if (t <= double(std::numeric_limits<int>::min())) return std::numeric_limits<int>::min();
    return int(t);
}

// A missing key yields an undefined value, which is not a double, so absent and wrongly typed
// entries both give nullopt. Numeric strings are not converted.
std::optional<double> number(const QJsonObject& o, const char* key) {
    const QJsonValue v = o.value(QLatin1String(key));
    if (!v.isDouble()) return std::nullopt;
    return v.toDouble();
}

// JSON has a single number type, so 8.0 passes as 8 while 8.5 is refused rather than rounded.
// Magnitudes beyond the int maximum are refused before the cast.
std::optional<int> integer(const QJsonObject& o, const char* key) {
    const std::optional<double> v = number(o, key);
    if (!v || std::trunc(*v) != *v || std::abs(*v) > double(std::numeric_limits<int>::max())) return std::nullopt;
    return int(*v);
}

// Case-insensitive substring match, so a compound such as "Melodic Techno" counts. An absent genre
// counts as not electronic. The answer only matters in `classifySections`, for fairly loud windows
// without vocals.
bool isElectronic(const std::optional<QString>& genre) {
    if (!genre) return false;
    const QString g = genre->toLower();
    for (const char* word : {"techno", "house", "trance", "edm", "progressive", "deep house", "tech house", "minimal",
                             "drum and bass", "dnb", "dubstep", "electro", "ambient", "psytrance", "hardstyle", "garage",
                             "jungle", "breakbeat", "downtempo"})
        if (g.contains(QLatin1String(word))) return true;
    return false;
}

// Fills all fields but leaves `hasVocals` false; callers that know better set it afterwards.
// Neighbouring arguments share a type, so the compiler will not notice swapped times, bars or
// energies.
TrackSection makeSection(TrackSectionType type, double start, double end, int startBar, int endBar, double average,
                         double peak, double confidence) {
    TrackSection s;
    s.type = type;
    s.startTime = start;
    s.endTime = end;
    s.startBar = startBar;
    s.endBar = endBar;
    s.averageEnergy = average;
    s.peakEnergy = peak;
    s.hasVocals = false;
    s.confidence = confidence;
    return s;
}

} // namespace

QString rawValue(TrackSectionType type) {
    for (const TypeNames& n : kTypeNames)
        if (n.type == type) return QLatin1String(n.raw);
    // Reached only by an enumerator without a table row.
    return QStringLiteral("unknown");
}

QString displayName(TrackSectionType type) {
    for (const TypeNames& n : kTypeNames)
        if (n.type == type) return QLatin1String(n.display);
    return QStringLiteral("Unknown");
}

// Case-sensitive, and an unfamiliar spelling gives nullopt instead of `unknown`, so `fromJson` can
// tell a stored "unknown" from a name it cannot read.
std::optional<TrackSectionType> trackSectionTypeFromRaw(const QString& raw) {
    for (const TypeNames& n : kTypeNames)
        if (raw == QLatin1String(n.raw)) return n.type;
    return std::nullopt;
}

const QVector<TrackSectionType>& allTrackSectionTypes() {
    // Built once from the table on the first call; the returned reference stays valid for the rest
    // of the program.
    static const QVector<TrackSectionType> all = [] {
        QVector<TrackSectionType> v;
        for (const TypeNames& n : kTypeNames) v.push_back(n.type);
        return v;
    }();
    return all;
}

// Gives, for example, "Drop [60.0s–90.0s] bars 32–48, energy=0.85, vocals=false, conf=100%".
// Confidence is held as a fraction and multiplied by 100 only here.
QString TrackSection::summaryText() const {
    return displayName(type) + QStringLiteral(" [") + fmt("%.1f", startTime) + QStringLiteral("s–") +
           fmt("%.1f", endTime) + QStringLiteral("s] ") + QStringLiteral("bars ") + QString::number(startBar) +
           QStringLiteral("–") + QString::number(endBar) + QStringLiteral(", energy=") + fmt("%.2f", averageEnergy) +
           QStringLiteral(", ") + QStringLiteral("vocals=") + (hasVocals ? QStringLiteral("true") : QStringLiteral("false")) +
           QStringLiteral(", conf=") + fmt("%.0f%%", confidence * 100);
}

// The type is stored by name, not by enum number, so reordering the enum leaves stored data
// readable. The keys must match those in `fromJson`.
QJsonObject TrackSection::toJson() const {
    return QJsonObject{{QStringLiteral("type"), rawValue(type)},
                       {QStringLiteral("startTime"), startTime},
                       {QStringLiteral("endTime"), endTime},
                       {QStringLiteral("startBar"), startBar},
                       {QStringLiteral("endBar"), endBar},
                       {QStringLiteral("averageEnergy"), averageEnergy},
                       {QStringLiteral("peakEnergy"), peakEnergy},
                       {QStringLiteral("hasVocals"), hasVocals},
                       {QStringLiteral("confidence"), confidence}};
}

// All or nothing: one missing, mistyped or unknown entry rejects the section, so no field is
// silently defaulted. Ranges and the order of start and end are not checked.
std::optional<TrackSection> TrackSection::fromJson(const QJsonObject& o) {
    const QJsonValue typeValue = o.value(QStringLiteral("type"));
    const QJsonValue vocalsValue = o.value(QStringLiteral("hasVocals"));
    // Types are tested first because `toString` and `toBool` would otherwise turn a wrong type
    // into an empty string or false.
    if (!typeValue.isString() || !vocalsValue.isBool()) return std::nullopt;
    const std::optional<TrackSectionType> type = trackSectionTypeFromRaw(typeValue.toString());
    const auto start = number(o, "startTime"), end = number(o, "endTime");
    const auto startBar = integer(o, "startBar"), endBar = integer(o, "endBar");
    const auto average = number(o, "averageEnergy"), peak = number(o, "peakEnergy"), conf = number(o, "confidence");
    if (!type || !start || !end || !startBar || !endBar || !average || !peak || !conf) return std::nullopt;
    TrackSection s = makeSection(*type, *start, *end, *startBar, *endBar, *average, *peak, *conf);
    // Has to follow `makeSection`, which resets the flag to false.
    s.hasVocals = vocalsValue.toBool();
    return s;
}

// Intervals are half-open: a time on a shared border belongs to the later section, and the end of
// the last section belongs to none. Times outside all sections, and NaN, give nullopt.
std::optional<TrackSection> TrackStructureResult::sectionAt(double time) const {
    for (const TrackSection& s : sections)
        if (s.startTime <= time && time < s.endTime) return s;
    return std::nullopt;
}

QStringList TrackStructureResult::summaryLines() const {
    QStringList lines;
    lines << QStringLiteral("🏗️ Track Structure (") + QString::number(sections.size()) + QStringLiteral(" sections, ") +
                 fmt("%.0f", trackDuration) + QStringLiteral("s, ") + fmt("%.0f", bpm) + QStringLiteral(" BPM):");
    for (const TrackSection& s : sections) lines << QStringLiteral("   ") + s.summaryText();
    return lines;
}

QJsonObject TrackStructureResult::toJson() const {
    QJsonArray list;
    for (const TrackSection& s : sections) list.append(s.toJson());
    return QJsonObject{{QStringLiteral("sections"), list},
                       {QStringLiteral("trackDuration"), trackDuration},
                       {QStringLiteral("bpm"), bpm},
                       {QStringLiteral("dominantPhraseLength"), dominantPhraseLength}};
}

// One unreadable section discards the whole result, so a caller never gets a structure with a hole
// in it. An empty section list is accepted.
std::optional<TrackStructureResult> TrackStructureResult::fromJson(const QJsonObject& o) {
    const QJsonValue list = o.value(QStringLiteral("sections"));
    const auto duration = number(o, "trackDuration"), bpm = number(o, "bpm");
    const auto phrase = integer(o, "dominantPhraseLength");
    if (!list.isArray() || !duration || !bpm || !phrase) return std::nullopt;
    TrackStructureResult r;
    for (const QJsonValue& v : list.toArray()) {
        if (!v.isObject()) return std::nullopt;
        const std::optional<TrackSection> s = TrackSection::fromJson(v.toObject());
        if (!s) return std::nullopt;
        r.sections.push_back(*s);
    }
    r.trackDuration = *duration;
    r.bpm = *bpm;
    r.dominantPhraseLength = *phrase;
    return r;
}

namespace TrackStructureAnalyzer {

// Returns one mean per bar, taken over every whole second the bar touches, both ends included.
// With bars at 0, 1.9 and 3.8 s, the first reads seconds 0 and 1 and the second reads 1, 2 and 3,
// so neighbours may share a second.
QVector<double> barMeans(const QVector<double>& bars, const QVector<double>& values, double duration) {
    const qsizetype n = bars.size();
    // A missing vocal timeline arrives here as an empty list; the zeros keep the result as long as
    // `bars` and later read as no vocals.
    if (values.isEmpty()) return QVector<double>(n, 0.0);
    const double length = double(values.size());
    QVector<double> out;
    out.reserve(n);
    for (qsizetype k = 0; k < n; ++k) {
        const double s = bars[k];
        // A bar ends where the next one starts; the last bar runs to the end of the track.
        double x = k + 1 < n ? bars[k + 1] : duration;
        // With an unusable end the bar falls back to the single second it starts in.
        if (std::isnan(x)) x = s;
        // Whole seconds, compared as doubles so that no value outside the list is ever converted.
        double first = std::trunc(s);
        // The values cover whole seconds: a bar line in the track's last fraction of a second
        // (a track cut on its last beat) reads the last second, not a silence that would become
        // the track's quietest bar and lift every other bar's level against it.
        if (first == length && s < duration) first = length - 1;
        // Bars starting beyond the data still push a value, because the result is indexed by bar
        // number.
        if (!std::isfinite(s) || first >= length) {
            out.push_back(0.0);
            continue;
        }
        // The end is capped at the last stored second, and a negative start is raised to 0 below,
        // so both bounds are valid indices before they are converted.
        const double last = std::min(length - 1, std::trunc(x));
        const double from = std::max(first, 0.0);
        // Happens when the bar ends before it starts, or before second 0; dividing by the count
        // would then be meaningless.
        if (last < from) {
            out.push_back(0.0);
            continue;
        }
        double sum = 0;
        for (qsizetype i = qsizetype(from); i <= qsizetype(last); ++i) sum += values[i];
        out.push_back(sum / (last - from + 1));
    }
    return out;
}

// Change from the previous bar; the first bar has no predecessor and gets 0. Input of fewer than
// two bars yields a single 0, even when it is empty.
QVector<double> derivative(const QVector<double>& e) {
    if (e.size() < 2) return {0.0};
    QVector<double> d(e.size(), 0.0);
    for (qsizetype k = 1; k < e.size(); ++k) d[k] = e[k] - e[k - 1];
    return d;
}

// Stretches the track's own range to 0–1, so 0.2, 0.5, 0.8 become 0, 0.5, 1. The thresholds in
// `classifySections` are therefore relative to the track's quietest and loudest bars.
QVector<double> normalize(const QVector<double>& e) {
    if (e.isEmpty()) return e;
    const auto [lo, hi] = std::minmax_element(e.cbegin(), e.cend());
    const double min = *lo, range = *hi - *lo;
    // A nearly flat curve stays as it is: scaling would divide by almost nothing and inflate tiny
    // differences into full contrast.
    if (range < 0.01) return e;
    QVector<double> out;
    out.reserve(e.size());
    for (double v : e) out.push_back((v - min) / range);
    return out;
}

// Cuts the bars into windows of `L` from bar 0 and labels each by mean level, vocals, slope and
// position. The tests run in order and the first match wins, so moving a branch changes the
// labels. `level`, `vocals` and `slope` are indexed like `bars`.
QVector<TrackSection> classifySections(const QVector<double>& level, const QVector<double>& vocals,
                                       const QVector<double>& slope, const QVector<double>& bars, int L,
                                       double duration, const std::optional<QString>& genre) {
    QVector<TrackSection> out;
    const qsizetype n = bars.size();
    // A length below 1 would keep the loop from advancing.
    if (n == 0 || L < 1) return out;
    const bool electronic = isElectronic(genre);
    for (qsizetype i = 0; i < n; i += L) {
        const qsizetype end = std::min<qsizetype>(n, i + L);
        const qsizetype k = end - i;
        // With 35 bars and phrases of 8, the final 3 bars give no section and the result ends at
        // the start of bar 32.
        if (k < 4) continue;   // only the last window can be this short
        double sumQ = 0, peak = -std::numeric_limits<double>::infinity(), sumV = 0, sumS = 0;
        for (qsizetype j = i; j < end; ++j) {
            // Bars past the end of a list count as middling energy here, and as no vocals and no
            // slope below.
            const double q = j < level.size() ? level[j] : 0.5;
            sumQ += q;
            peak = std::max(peak, q);
            sumV += j < vocals.size() ? vocals[j] : 0.0;
            sumS += j < slope.size() ? slope[j] : 0.0;
        }
        const double Q = sumQ / double(k), V = sumV / double(k), S = sumS / double(k);
        const double start = bars[i];
        // Ending at the next window's first bar leaves no gap between sections; a window that
        // reaches the last bar extends to the track's end.
        const double stop = i + L < n ? bars[end] : duration;
        const double r = start / duration;

        TrackSectionType type;
        double low, high;
        // The mean slope equals the net rise divided by the window length: from 0.30 in the bar
        // before to 0.50 in the last of 8 bars gives 0.2 / 8 = 0.025, enough for a buildup. Tested
        // first, so a rising window is not taken for an intro or a drop.
        if (S > 0.02 && Q < 0.7) {
            type = TrackSectionType::buildup, low = 0.3, high = 0.75;
        } else if (Q > 0.65) {
            if (V > 0.3)
                type = TrackSectionType::chorus, low = 0.5, high = 0.9;
            else
                type = TrackSectionType::drop, low = 0.65, high = 1.0;
        } else if (r < 0.12 && Q < 0.3) {
            type = TrackSectionType::intro, low = 0, high = 0.35;
        } else if (r > 0.8 && Q < 0.3) {
            // Tested before the breakdown, so a quiet window starting between 0.8 and 0.85 of the
            // track becomes an outro.
            type = TrackSectionType::outro, low = 0, high = 0.4;
        } else if (Q < 0.3 && r > 0.2 && r < 0.85) {
            type = TrackSectionType::breakdown, low = 0.1, high = 0.45;
        } else if (Q < 0.5) {
            // Also catches quiet windows starting between 0.12 and 0.2 of the track, which are
            // neither intro nor breakdown.
            if (V > 0.3)
                type = TrackSectionType::verse, low = 0.25, high = 0.6;
            else if (r > 0.4 && r < 0.7)
                type = TrackSectionType::bridge, low = 0.25, high = 0.55;
            else
                type = TrackSectionType::instrumental, low = 0, high = 1.0;
        } else if (V > 0.3) {
            type = TrackSectionType::chorus, low = 0.5, high = 0.9;
        } else if (electronic) {
            // Levels from 0.5 to 0.65 without vocals are ambiguous, and here alone the genre
            // decides.
            type = TrackSectionType::drop, low = 0.65, high = 1.0;
        } else {
            type = TrackSectionType::instrumental, low = 0, high = 1.0;
        }
        // Full confidence inside the type's expected level range. Below it, confidence falls by
        // twice the distance, down to 0.3 at least: an electronic drop at level 0.55 is 0.10 under
        // its 0.65, giving 0.8.
        const double confidence =
            (low <= Q && Q <= high) ? 1.0 : std::min(1.0, std::max(0.3, 1 - 2 * std::abs(Q - low)));

        // `endBar` is exclusive: it equals the next window's `startBar`.
        TrackSection s = makeSection(type, start, stop, int(i), int(end), Q, peak, confidence);
        s.hasVocals = V > 0.3;
        out.push_back(s);
    }
    return out;
}

// Corrects labels using a section's place and its neighbour, which a single window cannot show.
// Each relabelling lowers the confidence. It runs before merging, so that sections given the same
// type here are joined afterwards.
QVector<TrackSection> applyStructureRules(QVector<TrackSection> s) {
    if (s.isEmpty()) return s;
    if (s.first().averageEnergy < 0.4 && s.first().type != TrackSectionType::intro) {
        s.first().type = TrackSectionType::intro;
        s.first().confidence *= 0.9;
    }
    // The size check keeps a lone quiet section an intro instead of turning it straight into an
    // outro.
    if (s.size() >= 2 && s.last().averageEnergy < 0.4 && s.last().type != TrackSectionType::outro) {
        s.last().type = TrackSectionType::outro;
        s.last().confidence *= 0.9;
    }
    // Runs after the two end rules and sees their labels: a quiet opening buildup is already an
    // intro by now and no longer promotes the section after it.
    for (qsizetype j = 1; j < s.size(); ++j) {
        // A loud section after a buildup is taken as its release: an instrumental at 0.6 with
        // confidence 1.0 becomes a drop with 0.85. A chorus already fits and is left alone.
        if (s[j - 1].type == TrackSectionType::buildup && s[j].averageEnergy > 0.55 &&
            s[j].type != TrackSectionType::drop && s[j].type != TrackSectionType::chorus) {
            s[j].type = TrackSectionType::drop;
            s[j].confidence *= 0.85;
        }
    }
    return s;
}

// Joins each run of equal neighbouring types into one section that keeps the first start and takes
// the last end, the highest peak, and vocals if any part had them.
QVector<TrackSection> mergeAdjacentSections(const QVector<TrackSection>& sections) {
    if (sections.size() < 2) return sections;
    QVector<TrackSection> out{sections.first()};
    for (qsizetype k = 1; k < sections.size(); ++k) {
        const TrackSection& s = sections[k];
        // `push_back` may move the storage and invalidate this reference, so the branch below
        // leaves the iteration right after it.
        TrackSection& t = out.last();
        if (s.type != t.type) {
            out.push_back(s);
            continue;
        }
        // Both durations must be read before `endTime` is overwritten below.
        const double sd = s.endTime - s.startTime, td = t.endTime - t.startTime;
        // Weighted by duration: 16 s at 0.8 joined with 8 s at 0.5 gives 16.8 / 24 = 0.7. Two
        // sections of zero length fall back to the plain mean.
        t.averageEnergy = sd + td != 0 ? (s.averageEnergy * sd + t.averageEnergy * td) / (sd + td)
                                       : (s.averageEnergy + t.averageEnergy) / 2;
        t.endTime = s.endTime;
        t.endBar = s.endBar;
        t.peakEnergy = std::max(t.peakEnergy, s.peakEnergy);
        t.hasVocals = t.hasVocals || s.hasVocals;
        // Averaged pair by pair, so in a longer run the later sections weigh more: 0.4, 1.0, 1.0
        // gives 0.7, then 0.85.
        t.confidence = (t.confidence + s.confidence) / 2;
    }
    return out;
}

// Structure without energy data: intro and outro of two phrases each, at most 15 % of the track,
// around an unknown middle. For 240 s at 120 BPM with phrases of 8, a bar is 2 s and the sections
// are 0–32, 32–208 and 208–240 s. Energies are fixed placeholders, hence the low confidences.
TrackStructureResult fallbackStructure(int L, double duration, double bpm) {
    const double D = std::isfinite(duration) ? duration : 0.0;
    // Without a positive, finite tempo there is no bar length: the ends take 15 % each and every
    // bar number is 0.
    const bool hasTempo = std::isfinite(bpm) && bpm > 0;
    // Assumes four beats a bar, since no meter is passed in.
    const double bar = hasTempo ? 4 * 60.0 / bpm : 0.0;
    // Infinity makes the 15 % and 85 % limits win in the min and max below without a separate
    // branch.
    const double twoPhrases = hasTempo ? 2 * L * bar : std::numeric_limits<double>::infinity();
    const double introEnd = std::min(0.15 * D, twoPhrases);
    const double outroStart = std::max(D - twoPhrases, 0.85 * D);
    const auto barAt = [&](double t) { return hasTempo ? wholeBars(t / bar) : 0; };

    TrackStructureResult r;
    // An end section of 2 s or less is left out, while the middle is always added, so the list is
    // never empty.
    if (introEnd > 2)
        r.sections.push_back(makeSection(TrackSectionType::intro, 0, introEnd, 0, hasTempo ? 2 * L : 0, 0.2, 0.3, 0.4));
    r.sections.push_back(makeSection(TrackSectionType::unknown, introEnd, outroStart, hasTempo ? 2 * L : 0,
                                     barAt(outroStart), 0.5, 0.7, 0.3));
    if (D - outroStart > 2)
        r.sections.push_back(
            makeSection(TrackSectionType::outro, outroStart, D, barAt(outroStart), barAt(D), 0.2, 0.3, 0.4));
    r.trackDuration = duration;
    r.bpm = bpm;
    r.dominantPhraseLength = L;
    return r;
}

// Same result as `sections`, plus a log of the summary. The early return means a fallback
// structure is not logged.
TrackStructureResult analyze(const QVector<double>& bars, int L, const std::optional<QVector<double>>& energyCurve,
                             const std::optional<QVector<double>>& vocalTimeline, double bpm, double duration,
                             const std::optional<QString>& genre) {
    if (!energyCurve || energyCurve->size() < 10) return fallbackStructure(L, duration, bpm);
    const TrackStructureResult r = sections(bars, L, energyCurve, vocalTimeline, bpm, duration, genre);
    for (const QString& line : r.summaryLines()) logLine(line);
    return r;
}

// The whole path without logging: curves become per-bar means, windows get a label, labels are
// corrected, equal neighbours are merged. A curve under ten seconds gives the fallback.
TrackStructureResult sections(const QVector<double>& bars, int L, const std::optional<QVector<double>>& energyCurve,
                              const std::optional<QVector<double>>& vocalTimeline, double bpm, double duration,
                              const std::optional<QString>& genre) {
    if (!energyCurve || energyCurve->size() < 10) return fallbackStructure(L, duration, bpm);
    const QVector<double> energy = barMeans(bars, *energyCurve, duration);
    const QVector<double> vocals = barMeans(bars, vocalTimeline.value_or(QVector<double>{}), duration);
    // Taken from the unscaled energy, so the buildup threshold is in the curve's own units and
    // does not grow when a narrow range is stretched. Vocals stay unscaled as well.
    const QVector<double> slope = derivative(energy);
    const QVector<double> level = normalize(energy);
    TrackStructureResult r;
    r.sections = mergeAdjacentSections(
        applyStructureRules(classifySections(level, vocals, slope, bars, L, duration, genre)));
    r.trackDuration = duration;
    r.bpm = bpm;
    r.dominantPhraseLength = L;
    return r;
}

// Derives two cue points from the sections: the start of the loudest drop or chorus and the start
// of the longest breakdown. Either stays at its default when no section qualifies.
StructureCues structureCues(const TrackStructureResult& structure) {
    StructureCues out;
    const QVector<TrackSection>& s = structure.sections;
    const auto isHigh = [](const TrackSection& x) {
        return x.type == TrackSectionType::drop || x.type == TrackSectionType::chorus;
    };
    // Stays at minus infinity without a usable drop or chorus, which the finite check below turns
    // into no peak.
    double loudest = -std::numeric_limits<double>::infinity();
    for (const TrackSection& x : s)
        if (isHigh(x) && std::isfinite(x.averageEnergy)) loudest = std::max(loudest, x.averageEnergy);
    // A peak needs a section quieter by at least `kPeakContrast`; in a track of even loudness no
    // section stands out.
    const bool contrast = std::any_of(s.cbegin(), s.cend(), [&](const TrackSection& x) {
        return std::isfinite(x.averageEnergy) && x.averageEnergy <= loudest - kPeakContrast;
    });
    // Each match overwrites the one before, so among sections within `kPeakTie` of the loudest the
    // last one becomes the peak.
    if (std::isfinite(loudest) && contrast)
        for (const TrackSection& x : s)
            if (isHigh(x) && x.averageEnergy >= loudest - kPeakTie && std::isfinite(x.startTime)) out.peak = x.startTime;

    // Points into `structure.sections`, which stays unchanged here.
    const TrackSection* best = nullptr;
    for (const TrackSection& x : s) {
        if (x.type != TrackSectionType::breakdown || !std::isfinite(x.startTime) || !std::isfinite(x.endTime)) continue;
        const double length = x.endTime - x.startTime;
        if (!best) {
            best = &x;
            continue;
        }
        const double bestLength = best->endTime - best->startTime;
        // The longer breakdown wins, at equal length the quieter one; on a full tie the earlier
        // stays.
        if (length > bestLength || (length == bestLength && x.averageEnergy < best->averageEnergy)) best = &x;
    }
    if (best) out.breakdown = best->startTime;
    return out;
}

} // namespace TrackStructureAnalyzer

} // namespace ryvo
