// Building the listening profile from session logs, and its cache format. Pure functions of
// their arguments: the profile rebuild runs them on a background thread.
#include "engine/DJProfile.h"

#include "engine/SessionAnalyzer.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QRegularExpression>

#include <algorithm>
#include <climits>
#include <cmath>

namespace ryvo {

// ---- strict JSON readers ----

namespace sessionjson {

// Converting to UTC first makes the text end in "Z", a form that readDate's pattern accepts: 14:00
// at +02:00 is written as 12:00:00Z. Fractions of a second are dropped.
QString formatDate(const QDateTime& when) { return when.toUTC().toString(Qt::ISODate); }

std::optional<QString> readString(const QJsonObject& o, const char* key) {
    const QJsonValue v = o.value(QLatin1String(key));
    if (!v.isString()) return std::nullopt;
    return v.toString();
}

// A missing key reads as an undefined value, which fails the type test just as a text or null
// does, so callers see one result for both.
std::optional<double> readNumber(const QJsonObject& o, const char* key) {
    const QJsonValue v = o.value(QLatin1String(key));
    if (!v.isDouble()) return std::nullopt;
    return v.toDouble();
}

std::optional<int> intValue(const QJsonValue& v) {
    if (!v.isDouble()) return std::nullopt;
    const double d = v.toDouble();
    // The range test must come before the cast, because converting an out-of-range double to int
    // is undefined. 120.0 gives 120, while 120.5 and 3e9 give nothing.
    if (d != std::floor(d) || d < double(INT_MIN) || d > double(INT_MAX)) return std::nullopt;
    return int(d);
}

std::optional<int> readInt(const QJsonObject& o, const char* key) { return intValue(o.value(QLatin1String(key))); }

std::optional<QDateTime> readDate(const QJsonObject& o, const char* key) {
    // Internet date-time: whole seconds and a zone designator ("Z" or an offset).
    static const QRegularExpression pattern(
        QStringLiteral(R"(^\d{4}-\d{2}-\d{2}T\d{2}:\d{2}:\d{2}(Z|[+-]\d{2}:\d{2})$)"));
    const auto text = readString(o, key);
    // The pattern is tested before parsing because Qt's ISO reader takes looser forms. A text
    // without a zone, such as 2026-01-01T12:00:00, would otherwise be read as local time and shift
    // with the machine's zone.
    if (!text || !pattern.match(*text).hasMatch()) return std::nullopt;
    const QDateTime when = QDateTime::fromString(*text, Qt::ISODate);
    // The pattern checks digits, not ranges: month 13 matches it and is turned away here.
    if (!when.isValid()) return std::nullopt;
    return when.toUTC();
}

std::optional<QMap<QString, double>> readNumberMap(const QJsonObject& o, const char* key) {
    const QJsonValue v = o.value(QLatin1String(key));
    if (!v.isObject()) return std::nullopt;
    QMap<QString, double> out;
    const QJsonObject inner = v.toObject();
    for (auto it = inner.begin(); it != inner.end(); ++it) {
        // One value of another type rejects the whole map, so a caller never gets a partly filled
        // one.
        if (!it.value().isDouble()) return std::nullopt;
        out.insert(it.key(), it.value().toDouble());
    }
    return out;
}

// Takes a value rather than an object and key, so that readNested can apply it to each inner map
// as well as readIntMap to a top-level one.
std::optional<QMap<QString, int>> intMapValue(const QJsonValue& v) {
    if (!v.isObject()) return std::nullopt;
    QMap<QString, int> out;
    const QJsonObject inner = v.toObject();
    for (auto it = inner.begin(); it != inner.end(); ++it) {
        const auto n = intValue(it.value());
        if (!n) return std::nullopt;
        out.insert(it.key(), *n);
    }
    return out;
}

std::optional<QMap<QString, int>> readIntMap(const QJsonObject& o, const char* key) {
    return intMapValue(o.value(QLatin1String(key)));
}

} // namespace sessionjson

using namespace sessionjson;

namespace {

// The scale sets the decimals kept: with 10, 123.46 becomes 1234.6, then 1235, then 123.5; with
// 100 two decimals stay.
double roundTo(double v, double scale) { return std::round(v * scale) / scale; }   // halves away from zero

// The top list of `counts`: count descending, then name ascending (plain code-unit order), so
// equal counts come out the same on every rebuild and the names earlier in that order survive
// the cut at ten.
QVector<DJProfile::Entry> topEntries(const QMap<QString, int>& counts) {
    QVector<DJProfile::Entry> entries;
    entries.reserve(counts.size());
    for (auto it = counts.begin(); it != counts.end(); ++it) entries.push_back({it.key(), it.value()});
    std::stable_sort(entries.begin(), entries.end(), [](const DJProfile::Entry& a, const DJProfile::Entry& b) {
        return a.count != b.count ? a.count > b.count : a.name < b.name;
    });
    // Resized only when too long, since resizing a shorter list would pad it with empty entries.
    if (entries.size() > DJProfile::kTopListSize) entries.resize(DJProfile::kTopListSize);
    return entries;
}

QJsonArray entriesToJson(const QVector<DJProfile::Entry>& entries) {
    QJsonArray array;
    // An array of small objects keeps the ranking. A single JSON object would sort its keys by
    // name and lose it.
    for (const auto& e : entries) array.push_back(QJsonObject{{e.name, e.count}});
    return array;
}

// Each element is a one-entry object; an empty one is dropped, of several entries the first
// (in key order) is kept.
std::optional<QVector<DJProfile::Entry>> readEntries(const QJsonObject& o, const char* key) {
    const QJsonValue v = o.value(QLatin1String(key));
    if (!v.isArray()) return std::nullopt;
    QVector<DJProfile::Entry> out;
    for (const QJsonValue& element : v.toArray()) {
        if (!element.isObject()) return std::nullopt;
        const QJsonObject pair = element.toObject();
        if (pair.isEmpty()) continue;
        const auto count = intValue(pair.begin().value());
        // A count that is not a whole int fails the entire list, unlike an empty element, which is
        // merely skipped.
        if (!count) return std::nullopt;
        out.push_back({pair.begin().key(), *count});
    }
    return out;
}

// The flag is only ever lowered, never set back to true, so toJson can pass the same one through
// several maps and test it once at the end. Integer maps leave it untouched.
template <typename T>
QJsonObject mapToJson(const QMap<QString, T>& map, bool* finite) {
    QJsonObject o;
    for (auto it = map.begin(); it != map.end(); ++it) {
        if constexpr (std::is_floating_point_v<T>) *finite = *finite && std::isfinite(it.value());
        o.insert(it.key(), it.value());
    }
    return o;
}

QJsonObject nestedToJson(const QMap<QString, QMap<QString, int>>& map) {
    QJsonObject o;
    // The inner maps hold ints, so mapToJson never changes this flag; it is there only to satisfy
    // the parameter.
    bool unused = true;
    for (auto it = map.begin(); it != map.end(); ++it) o.insert(it.key(), mapToJson(it.value(), &unused));
    return o;
}

std::optional<QMap<QString, QMap<QString, int>>> readNested(const QJsonObject& o, const char* key) {
    const QJsonValue v = o.value(QLatin1String(key));
    if (!v.isObject()) return std::nullopt;
    QMap<QString, QMap<QString, int>> out;
    const QJsonObject outer = v.toObject();
    for (auto it = outer.begin(); it != outer.end(); ++it) {
        // The strictness of intMapValue carries upward: one bad count in one inner map rejects the
        // whole nested map.
        const auto inner = intMapValue(it.value());
        if (!inner) return std::nullopt;
        out.insert(it.key(), *inner);
    }
    return out;
}

} // namespace

// ---- parts of the day ----

QString DJProfile::timeOfDayBucket(int hour) {
    // The tests run in ascending order, so each needs only its upper bound: hour 12 fails the
    // first two and lands in the afternoon. Hours from 21 fall through to the last line and join
    // those before 6.
    if (hour < 6) return lateNightKey();
    if (hour < 12) return morningKey();
    if (hour < 17) return afternoonKey();
    if (hour < 21) return eveningKey();
    return lateNightKey();
}

// The hour is taken after conversion to the zone: 23:30 UTC is 01:30 at +02:00 and so counts as
// late night, not by its UTC hour.
QString DJProfile::timeOfDayBucket(const QDateTime& when, const QTimeZone& zone) {
    return timeOfDayBucket(when.toTimeZone(zone).time().hour());
}

QString DJProfile::dayType(const QDateTime& when, const QTimeZone& zone) {
    // The date is converted too, so Friday 23:30 UTC is already Saturday, a weekend day, at
    // +02:00.
    const int weekday = when.toTimeZone(zone).date().dayOfWeek();   // 1 Monday ... 7 Sunday
    return weekday >= 6 ? QStringLiteral("weekend") : QStringLiteral("weekday");
}

// ---- building ----

DJProfile DJProfile::build(const QVector<DJSessionLog>& sessions, const QDateTime& generatedAt, const QTimeZone& zone) {
    struct Sum {
        double total = 0;
        int n = 0;
    };
    DJProfile p;
    qint64 trackSum = 0;   // counts come from files: add wide, clamp at the end
    double minuteSum = 0;
    QMap<QString, int> genreCounts, titleCounts;
    QMap<QString, Sum> tempos, energies;

    for (const DJSessionLog& log : sessions) {
        trackSum += log.trackCount;
        minuteSum += log.totalDurationMinutes;
        // Every entry counts in the part of the day and kind of day the session started in.
        const QString bucket = timeOfDayBucket(log.startedAt, zone);
        const QString day = dayType(log.startedAt, zone);
        for (const SessionTrack& t : log.tracks) {
            // Indexing a missing key creates it with zero, so the first entry of a genre counts as
            // 1.
            ++genreCounts[t.genre];
            ++p.genreByTimeOfDay[bucket][t.genre];
            ++p.genreByDayType[day][t.genre];
            // Titles are counted without the artist, so different songs sharing a title add up
            // under one name.
            ++titleCounts[t.title];
            // A tempo of zero or less is left out of both the total and the count, so it can't
            // drag the average down: 120, 0 and 125 average 122.5, not 81.7. Energy follows the
            // same rule below.
            if (t.bpm > 0) {
                Sum& s = tempos[t.genre];
                s.total += t.bpm;
                ++s.n;
            }
            if (t.energy > 0) {
                Sum& s = energies[t.genre];
                s.total += t.energy;
                ++s.n;
            }
        }
        for (const SessionSkip& s : log.skips) ++p.skipGenres[s.genre];
        for (const SessionTransition& t : log.transitions) ++p.transitionStrategies[t.strategy];
    }

    p.topGenres = topEntries(genreCounts);
    p.topTracks = topEntries(titleCounts);
    // No division by zero can occur: a genre enters these maps only together with its first
    // counted value.
    for (auto it = tempos.begin(); it != tempos.end(); ++it)
        p.avgBPMByGenre.insert(it.key(), roundTo(it.value().total / it.value().n, 10.0));
    for (auto it = energies.begin(); it != energies.end(); ++it)
        p.avgEnergyByGenre.insert(it.key(), roundTo(it.value().total / it.value().n, 100.0));
    p.totalSessions = int(sessions.size());
    p.totalTracks = int(std::clamp<qint64>(trackSum, INT_MIN, INT_MAX));
    p.totalMinutes = roundTo(minuteSum, 10.0);
    // Divides the unrounded sum, so rounding happens once: sessions of 45.25 and 30.5 minutes give
    // a total of 75.8 and an average of 37.9. Without the empty test, 0/0 would give NaN and
    // toJson would return no bytes.
    p.avgSessionMinutes = sessions.isEmpty() ? 0.0 : roundTo(minuteSum / double(sessions.size()), 10.0);
    p.generatedAt = generatedAt;
    return p;
}

// ---- cache format ----

QByteArray DJProfile::toJson() const {
    // An invalid date counts as a failure here as well, since its text would be refused by
    // readDate when loading. The map calls inside the object below can still lower the flag, so it
    // is tested only after the object is built.
    bool finite = std::isfinite(totalMinutes) && std::isfinite(avgSessionMinutes) && generatedAt.isValid();
    QJsonObject o{{"totalSessions", totalSessions},
                  {"totalTracks", totalTracks},
                  {"totalMinutes", totalMinutes},
                  {"avgSessionMinutes", avgSessionMinutes},
                  {"topGenres", entriesToJson(topGenres)},
                  {"avgBPMByGenre", mapToJson(avgBPMByGenre, &finite)},
                  {"avgEnergyByGenre", mapToJson(avgEnergyByGenre, &finite)},
                  {"genreByTimeOfDay", nestedToJson(genreByTimeOfDay)},
                  {"genreByDayType", nestedToJson(genreByDayType)},
                  {"skipGenres", mapToJson(skipGenres, &finite)},
                  {"topTracks", entriesToJson(topTracks)},
                  {"transitionStrategies", mapToJson(transitionStrategies, &finite)},
                  {"generatedAt", formatDate(generatedAt)}};
    if (!finite) return {};   // JSON has no NaN or infinity
    return QJsonDocument(o).toJson(QJsonDocument::Compact);
}

std::optional<DJProfile> DJProfile::fromJson(const QByteArray& bytes) {
    QJsonParseError error{};
    const QJsonDocument doc = QJsonDocument::fromJson(bytes, &error);
    if (error.error != QJsonParseError::NoError || !doc.isObject()) return std::nullopt;
    const QJsonObject o = doc.object();
    const auto sessions = readInt(o, "totalSessions"), tracks = readInt(o, "totalTracks");
    const auto minutes = readNumber(o, "totalMinutes"), average = readNumber(o, "avgSessionMinutes");
    // These are not const, unlike the plain numbers, so that their contents can be moved into the
    // profile below instead of copied.
    auto topGenres = readEntries(o, "topGenres"), topTracks = readEntries(o, "topTracks");
    auto bpm = readNumberMap(o, "avgBPMByGenre"), energy = readNumberMap(o, "avgEnergyByGenre");
    auto byTime = readNested(o, "genreByTimeOfDay"), byDay = readNested(o, "genreByDayType");
    auto skips = readIntMap(o, "skipGenres"), strategies = readIntMap(o, "transitionStrategies");
    const auto generated = readDate(o, "generatedAt");
    // Tests whether each value was read, not what it is: a stored zero or an empty list is
    // accepted. The profile is created only after this, so no half-filled one can be returned.
    if (!sessions || !tracks || !minutes || !average || !topGenres || !topTracks || !bpm || !energy || !byTime ||
        !byDay || !skips || !strategies || !generated)
        return std::nullopt;
    DJProfile p;
    p.totalSessions = *sessions;
    p.totalTracks = *tracks;
    p.totalMinutes = *minutes;
    p.avgSessionMinutes = *average;
    p.topGenres = std::move(*topGenres);
    p.avgBPMByGenre = std::move(*bpm);
    p.avgEnergyByGenre = std::move(*energy);
    p.genreByTimeOfDay = std::move(*byTime);
    p.genreByDayType = std::move(*byDay);
    p.skipGenres = std::move(*skips);
    p.topTracks = std::move(*topTracks);
    p.transitionStrategies = std::move(*strategies);
    // The stored date has whole seconds, so a profile built with milliseconds in generatedAt does
    // not compare equal to itself after a save and load.
    p.generatedAt = *generated;
    return p;
}

} // namespace ryvo
