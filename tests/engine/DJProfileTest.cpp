// Listening profile: the aggregates over a small folder of session files (one of them damaged),
// the parts of the day and kinds of day, the order at the cut of the top lists, and the cache.
#include "engine/DJProfile.h"
#include "engine/SessionAnalyzer.h"

#include "platform/Log.h"
#include "tests/support/TestEnv.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <gtest/gtest.h>

using namespace ryvo;
using namespace ryvo::test;

namespace {

const QTimeZone kUtc = QTimeZone::utc();

// The result is always in UTC, so a test moves an instant to another local clock only through the
// zone it passes to DJProfile. Seconds are left at zero.
QDateTime utc(int y, int mo, int d, int h, int mi) { return QDateTime(QDate(y, mo, d), QTime(h, mi), Qt::UTC); }

// A session whose tracks have the given genres (titles = genres), started at `start`.
DJSessionLog sessionOf(const QStringList& genres, const QDateTime& start = utc(2026, 1, 1, 12, 0)) {
    DJSessionLog log;
    log.sessionId = QStringLiteral("s");
    log.startedAt = start;
    // Taken from the list itself, so the stated count and the tracks cannot disagree. An empty
    // list gives a session with zero tracks.
    log.trackCount = int(genres.size());
    log.totalDurationMinutes = 5;
    // Each string serves as both title and genre, so one expected list can check topGenres and
    // topTracks alike. A name that occurs twice in the list gives two separate tracks, which is
    // how the tests below express play counts.
    for (const QString& g : genres) log.tracks.push_back(SessionTrack{g, "x", g, 120, "8A", 0.5, 200, std::nullopt});
    return log;
}

using Entries = QVector<DJProfile::Entry>;
using Counts = QMap<QString, int>;

} // namespace

TEST(DJProfile, AggregatesTheReadableSessionFilesOfAFolder) {
    // Must exist before the files are loaded, because the skip messages counted below are logged
    // during loading.
    LogCapture log;
    const QVector<DJSessionLog> sessions = SessionAnalyzer::loadSessions(fixturePath(QStringLiteral("sessions")));
    ASSERT_EQ(sessions.size(), 3);   // two damaged files left out
    EXPECT_EQ(log.count("Skipped unreadable session file"), 2);

    // The time is passed in rather than read from the system clock, so generatedAt can be compared
    // exactly further down.
    const QDateTime now = utc(2026, 4, 1, 9, 30);
    const DJProfile p = DJProfile::build(sessions, now, kUtc);
    EXPECT_EQ(p.totalSessions, 3);
    EXPECT_EQ(p.totalTracks, 6);
    EXPECT_DOUBLE_EQ(p.totalMinutes, 30.7);       // 10.1 + 10.2 + 10.4
    EXPECT_DOUBLE_EQ(p.avgSessionMinutes, 10.2);  // 30.7 / 3 = 10.2333...
    // Entries is a vector, so this checks the order as well as the counts. The counts 3 + 2 + 1
    // add up to the 6 tracks in total.
    EXPECT_EQ(p.topGenres, (Entries{{"House", 3}, {"Techno", 2}, {"Ambient", 1}}));
    // Two ties are decided by name here: Night comes before Solar at 2 plays, and Drift before
    // Echo at 1.
    EXPECT_EQ(p.topTracks, (Entries{{"Night", 2}, {"Solar", 2}, {"Drift", 1}, {"Echo", 1}}));
    // House: 120.04 and 120.10 (the unanalysed 0 is left out) give 120.07, shown as 120.1;
    // energies 0.333 and 0.334 give 0.3335, shown as 0.33. Ambient has only zeros: no entry.
    EXPECT_EQ(p.avgBPMByGenre, (QMap<QString, double>{{"House", 120.1}, {"Techno", 129.0}}));
    // Energies keep two decimals, while tempos keep one.
    EXPECT_EQ(p.avgEnergyByGenre, (QMap<QString, double>{{"House", 0.33}, {"Techno", 0.85}}));
    // Saturday 08:15 morning, Monday 17:00 evening, Tuesday 05:59 late night (its tracks stay
    // there though the session ran past six).
    EXPECT_EQ(p.genreByTimeOfDay, (QMap<QString, Counts>{{"morning", {{"House", 2}, {"Ambient", 1}}},
                                                         {"evening", {{"House", 1}, {"Techno", 1}}},
                                                         {"late_night", {{"Techno", 1}}}}));
    // The same tracks, regrouped. The Saturday session makes up the weekend, and the evening and
    // late-night sessions together make up the weekday: House 1, Techno 1 + 1 = 2.
    EXPECT_EQ(p.genreByDayType, (QMap<QString, Counts>{{"weekend", {{"House", 2}, {"Ambient", 1}}},
                                                       {"weekday", {{"House", 1}, {"Techno", 2}}}}));
    // Metal is missing from topGenres above, so skips are counted apart from the played tracks.
    EXPECT_EQ(p.skipGenres, (Counts{{"Metal", 2}}));
    // The counts add up to 3 for 6 tracks, so not every track contributes a strategy.
    EXPECT_EQ(p.transitionStrategies, (Counts{{"manual", 2}, {"auto", 1}}));
    EXPECT_EQ(p.generatedAt, now);

    // Without sessions the average length has nothing to divide by; build must still return a
    // profile, with a count of zero.
    EXPECT_EQ(DJProfile::build({}, now, kUtc).totalSessions, 0);
}

TEST(DJProfile, PartsOfTheDayAndKindsOfDayFollowTheLocalClock) {
    // Offsets are in seconds. Fixed offsets have no daylight saving, so the expected local times
    // hold on any date.
    const QTimeZone plusTwo(2 * 3600), minusFive(-5 * 3600);
    // One instant with the zone it is seen from and the two answers expected. The rows sit on both
    // sides of each limit: morning starts at 06:00, afternoon at 12:00, evening at 17:00, and late
    // night runs from 21:00 to 05:59.
    struct Case {
        QDateTime start;
        QTimeZone zone;
        const char* bucket;
        const char* day;
    };
    // 2026-03-06 is a Friday, 03-07 a Saturday, 03-08 a Sunday, 03-09 a Monday.
    const Case cases[] = {
        {utc(2026, 3, 9, 0, 0), kUtc, "late_night", "weekday"},
        {utc(2026, 3, 9, 5, 59), kUtc, "late_night", "weekday"},
        {utc(2026, 3, 9, 6, 0), kUtc, "morning", "weekday"},
        {utc(2026, 3, 9, 11, 59), kUtc, "morning", "weekday"},
        {utc(2026, 3, 9, 12, 0), kUtc, "afternoon", "weekday"},
        {utc(2026, 3, 9, 16, 59), kUtc, "afternoon", "weekday"},
        {utc(2026, 3, 9, 17, 0), kUtc, "evening", "weekday"},
        {utc(2026, 3, 9, 20, 59), kUtc, "evening", "weekday"},
        {utc(2026, 3, 9, 21, 0), kUtc, "late_night", "weekday"},
        {utc(2026, 3, 7, 23, 59), kUtc, "late_night", "weekend"},
        {utc(2026, 3, 8, 10, 0), kUtc, "morning", "weekend"},
        {utc(2026, 3, 9, 4, 0), plusTwo, "morning", "weekday"},     // 06:00 local
        {utc(2026, 3, 6, 23, 0), plusTwo, "late_night", "weekend"},  // Saturday 01:00 local
        {utc(2026, 3, 9, 3, 0), minusFive, "late_night", "weekend"}, // Sunday 22:00 local
    };
    for (const Case& c : cases) {
        const QString at = c.start.toString(Qt::ISODate) + " offset " + QString::number(c.zone.offsetFromUtc(c.start));
        // Both functions must convert to the zone before they look at hour or weekday. Monday
        // 03:00 UTC seen from minus five hours is Sunday 22:00, which changes the kind of day.
        EXPECT_EQ(DJProfile::timeOfDayBucket(c.start, c.zone), c.bucket) << at.toStdString();
        EXPECT_EQ(DJProfile::dayType(c.start, c.zone), c.day) << at.toStdString();
        // Runs the same instant through build, so the profile cannot sort sessions by other rules
        // than the two functions. With one House track the whole map must be a single bucket
        // holding 1; an extra bucket, even an empty one, would fail the comparison.
        const DJProfile p = DJProfile::build({sessionOf({"House"}, c.start)}, c.start, c.zone);
        EXPECT_EQ(p.genreByTimeOfDay, (QMap<QString, Counts>{{c.bucket, {{"House", 1}}}})) << at.toStdString();
        EXPECT_EQ(p.genreByDayType, (QMap<QString, Counts>{{c.day, {{"House", 1}}}})) << at.toStdString();
    }
}

// Higher counts come first and equal counts are ordered by name, then the list is cut to ten. In
// the second case Zouk leads with 5 although its name is last, nine of the names with 1 follow,
// and Jazz and Kizomba drop out.
TEST(DJProfile, TopListsKeepTenByCountThenName) {
    struct Case {
        const char* what;
        QMap<QString, int> plays;   // genre (and title) -> entries
        Entries expected;
    };
    const Case cases[] = {
        {"eleven distinct counts: the smallest is cut",
         {{"g01", 1}, {"g02", 2}, {"g03", 3}, {"g04", 4}, {"g05", 5}, {"g06", 6}, {"g07", 7}, {"g08", 8}, {"g09", 9}, {"g10", 10}, {"g11", 11}},
         {{"g11", 11}, {"g10", 10}, {"g09", 9}, {"g08", 8}, {"g07", 7}, {"g06", 6}, {"g05", 5}, {"g04", 4}, {"g03", 3}, {"g02", 2}}},
        {"a tie across the cut: the names first in order stay",
         {{"Zouk", 5}, {"Acid", 1}, {"Bass", 1}, {"Cumbia", 1}, {"Disco", 1}, {"Electro", 1}, {"Funk", 1},
          {"Garage", 1}, {"House", 1}, {"Indie", 1}, {"Jazz", 1}, {"Kizomba", 1}},
         {{"Zouk", 5}, {"Acid", 1}, {"Bass", 1}, {"Cumbia", 1}, {"Disco", 1}, {"Electro", 1}, {"Funk", 1},
          {"Garage", 1}, {"House", 1}, {"Indie", 1}}},
        {"code-unit order: capitals before small letters",
         {{"techno", 2}, {"Techno", 2}, {"ambient", 3}},
         {{"ambient", 3}, {"Techno", 2}, {"techno", 2}}},
    };
    for (const Case& c : cases) {
        // Spread the entries over two sessions in an order unlike the expected one.
        QStringList first, second;
        // The map runs in ascending name order and prepend reverses it, so a list that kept ties
        // in the order met would come out wrong. Plays alternate between the sessions, starting
        // with the second: g11 puts 6 there and 5 in the first, so the expected 11 appears only if
        // counts are added across sessions.
        for (auto it = c.plays.begin(); it != c.plays.end(); ++it)
            for (int i = 0; i < it.value(); ++i) (i % 2 ? first : second).prepend(it.key());
        const DJProfile p = DJProfile::build({sessionOf(first), sessionOf(second)}, utc(2026, 1, 1, 0, 0), kUtc);
        EXPECT_EQ(p.topGenres, c.expected) << c.what;
        EXPECT_EQ(p.topTracks, c.expected) << c.what;

        // The cache keeps the list as one-entry objects, largest first.
        const QJsonArray cached = QJsonDocument::fromJson(p.toJson()).object()["topGenres"].toArray();
        // Stops here on a size mismatch, since the loop below uses the same index for both lists.
        ASSERT_EQ(cached.size(), c.expected.size()) << c.what;
        // The position in the array carries the ranking. A single JSON object could not, because
        // QJsonObject sorts its keys and would put g02 ahead of g11 in the first case.
        for (int i = 0; i < cached.size(); ++i)
            EXPECT_EQ(cached[i].toObject(), (QJsonObject{{c.expected[i].name, c.expected[i].count}})) << c.what;
    }
}

TEST(DJProfile, CacheRoundTripAndStrictReading) {
    const QVector<DJSessionLog> sessions = SessionAnalyzer::loadSessions(fixturePath(QStringLiteral("sessions")));
    const DJProfile p = DJProfile::build(sessions, utc(2026, 4, 1, 9, 30), kUtc);
    const QByteArray bytes = p.toJson();
    EXPECT_FALSE(bytes.contains('\n'));   // compact
    const auto back = DJProfile::fromJson(bytes);
    ASSERT_TRUE(back.has_value());
    EXPECT_EQ(*back, p);

    // The intact cache as a base. Each case changes its own copy, so a failed read can come only
    // from that one change.
    const QJsonObject good = QJsonDocument::fromJson(bytes).object();
    // A change to the cached object and what reading it should give. An empty topGenres means that
    // the whole profile is refused, even when the damage is in another field.
    struct Case {
        const char* what;
        std::function<void(QJsonObject&)> change;
        std::optional<Entries> topGenres;   // nothing: does not decode
    };
    // Only the pair lists are lenient: an empty object is passed over and its neighbours keep
    // their order, and of several entries one is used, here House, which sorts before Jazz. A
    // missing field or a wrong type fails the read; the text "3" is not turned into a number, nor
    // is 2.5 rounded.
    const Case cases[] = {
        {"an empty pair is dropped",
         [](QJsonObject& o) { o["topGenres"] = QJsonArray{QJsonObject{{"House", 3}}, QJsonObject{}, QJsonObject{{"Techno", 2}}}; },
         Entries{{"House", 3}, {"Techno", 2}}},
        {"a pair of several entries gives one",
         [](QJsonObject& o) { o["topGenres"] = QJsonArray{QJsonObject{{"House", 3}, {"Jazz", 1}}}; },
         Entries{{"House", 3}}},
        {"no generatedAt", [](QJsonObject& o) { o.remove("generatedAt"); }, std::nullopt},
        {"no skipGenres", [](QJsonObject& o) { o.remove("skipGenres"); }, std::nullopt},
        {"count as text", [](QJsonObject& o) { o["topGenres"] = QJsonArray{QJsonObject{{"House", "3"}}}; }, std::nullopt},
        {"pair not an object", [](QJsonObject& o) { o["topTracks"] = QJsonArray{"Night"}; }, std::nullopt},
        {"fractional session count", [](QJsonObject& o) { o["totalSessions"] = 2.5; }, std::nullopt},
        {"inner map of text",
         [](QJsonObject& o) { o["genreByTimeOfDay"] = QJsonObject{{"morning", QJsonObject{{"House", "two"}}}}; }, std::nullopt},
        {"tempo as text", [](QJsonObject& o) { o["avgBPMByGenre"] = QJsonObject{{"House", "fast"}}; }, std::nullopt},
    };
    for (const Case& c : cases) {
        QJsonObject o = good;
        c.change(o);
        const auto read = DJProfile::fromJson(QJsonDocument(o).toJson(QJsonDocument::Compact));
        // Beyond this point both optionals are filled or both are empty, so testing read alone is
        // enough before c.topGenres is dereferenced.
        ASSERT_EQ(read.has_value(), c.topGenres.has_value()) << c.what;
        if (read) {
            EXPECT_EQ(read->topGenres, *c.topGenres) << c.what;
        }
    }
    // Input that does not parse as JSON at all also gives an empty result.
    EXPECT_FALSE(DJProfile::fromJson("not json").has_value());
}
