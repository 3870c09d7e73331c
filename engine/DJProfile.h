// The listening profile: what the saved sessions say about the listener (how much was played,
// which genres and tracks most, which genres at which part of the day and on which kind of day,
// tempo and energy per genre, skipped genres, how transitions were made). A plain value, built
// in one go from the session logs on a background thread and read on the GUI thread (queue
// generation reads `SessionAnalyzer::shared().currentProfile()`). Also its compact JSON cache.
#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QJsonObject>
#include <QMap>
#include <QString>
#include <QTimeZone>
#include <QVector>
#include <optional>

namespace ryvo {

struct DJSessionLog;

struct DJProfile {
    // One (name, count) pair of a top list.
    struct Entry {
        QString name;
        int count = 0;
        bool operator==(const Entry&) const = default;
    };

    int totalSessions = 0;
    int totalTracks = 0;
    double totalMinutes = 0;
    double avgSessionMinutes = 0;
    // The top lists hold at most 10 pairs, count descending and equal counts by name in plain
    // code-unit order (so the same names survive the cut on every rebuild).
    QVector<Entry> topGenres;                            // genres by track entries
    QMap<QString, double> avgBPMByGenre;
    QMap<QString, double> avgEnergyByGenre;
    QMap<QString, QMap<QString, int>> genreByTimeOfDay;  // bucket -> genre -> track entries
    QMap<QString, QMap<QString, int>> genreByDayType;    // "weekday"/"weekend" -> genre -> entries
    QMap<QString, int> skipGenres;
    QVector<Entry> topTracks;                            // titles (without artist) by entries
    QMap<QString, int> transitionStrategies;
    QDateTime generatedAt;

    bool operator==(const DJProfile&) const = default;

    static constexpr int kTopListSize = 10;

    // Parts of the day, by local hour: 0-5 and 21-23 "late_night", 6-11 "morning",
    // 12-16 "afternoon", 17-20 "evening". The profile file and queue generation share these keys.
    static QString lateNightKey() { return QStringLiteral("late_night"); }
    static QString morningKey() { return QStringLiteral("morning"); }
    static QString afternoonKey() { return QStringLiteral("afternoon"); }
    static QString eveningKey() { return QStringLiteral("evening"); }
    static QString timeOfDayBucket(int hour);
    // The bucket of `when` in `zone` (by default the user's time zone).
    static QString timeOfDayBucket(const QDateTime& when, const QTimeZone& zone = QTimeZone::systemTimeZone());
    // "weekend" for Saturday and Sunday of `when` in `zone`, else "weekday".
    static QString dayType(const QDateTime& when, const QTimeZone& zone = QTimeZone::systemTimeZone());

    // Counts every track entry, skip and transition of `sessions` (hours and weekdays read in
    // `zone`). With no sessions the result is an empty profile with totalSessions 0.
    static DJProfile build(const QVector<DJSessionLog>& sessions, const QDateTime& generatedAt,
                           const QTimeZone& zone = QTimeZone::systemTimeZone());

    // Compact JSON of the cache file; top lists as arrays of one-entry objects.
    QByteArray toJson() const;
    // Nothing when the bytes are not a complete profile (a missing key or a value of the wrong type).
    static std::optional<DJProfile> fromJson(const QByteArray& bytes);
};

// Strict readers shared by the session files and the profile cache: each gives nothing when the
// key is missing or holds another type. Dates are ISO 8601 internet date-times, whole seconds.
namespace sessionjson {
QString formatDate(const QDateTime& when);   // UTC, e.g. "2026-01-01T12:00:00Z"
std::optional<QString> readString(const QJsonObject& o, const char* key);
std::optional<double> readNumber(const QJsonObject& o, const char* key);
std::optional<int> readInt(const QJsonObject& o, const char* key);   // integral numbers only
std::optional<int> intValue(const QJsonValue& v);
std::optional<QDateTime> readDate(const QJsonObject& o, const char* key);
std::optional<QMap<QString, double>> readNumberMap(const QJsonObject& o, const char* key);
std::optional<QMap<QString, int>> readIntMap(const QJsonObject& o, const char* key);
std::optional<QMap<QString, int>> intMapValue(const QJsonValue& v);
} // namespace sessionjson

} // namespace ryvo
