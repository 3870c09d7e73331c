// The group class: joining, readings, the 5 s average and who counts.
#include "remote/GroupClass.h"
#include "remote/HeartRate.h"

#include "platform/Log.h"

#include <QJsonArray>
#include <gtest/gtest.h>

using namespace ryvo;

namespace {
// Member bookkeeping is driven directly with JSON bodies and explicit times in seconds, so neither
// a server nor a clock is needed. Both join and updateHeartRate can add a member, but a class id
// comes from join alone. periodicUpdate then averages the members with recent readings, drops
// those silent for too long and reports zone changes, while status describes the same list for a
// given moment. Times passed to one object must go forward, as ages are measured against earlier
// calls.
QJsonObject reading(const QString& id, int bpm) { return {{"member_id", id}, {"bpm", bpm}}; }
QJsonObject joining(const QString& id, const QString& name) { return {{"member_id", id}, {"name", name}}; }
} // namespace

TEST(HeartRateZones, BoundsAndTargets) {
    // The values sit on both sides of each zone boundary: 79 is still resting and 80 is light.
    // zoneFor also answers for readings isPlausible would refuse, so -5 lands in the lowest zone.
    const struct { int bpm; const char* zone; int target; } cases[] = {
        {-5, "resting", 85}, {79, "resting", 85},   {80, "light", 110},     {109, "light", 110},
        {110, "moderate", 130}, {139, "moderate", 130}, {140, "vigorous", 150}, {159, "vigorous", 150},
        {160, "peak", 170}, {250, "peak", 170},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(heartrate::zoneFor(c.bpm).name, c.zone) << c.bpm;
        EXPECT_EQ(heartrate::zoneFor(c.bpm).targetTempo, c.target) << c.bpm;
    }
    EXPECT_FALSE(heartrate::isPlausible(29));
    EXPECT_TRUE(heartrate::isPlausible(30));
    EXPECT_TRUE(heartrate::isPlausible(250));
    EXPECT_FALSE(heartrate::isPlausible(251));
}

TEST(GroupClass, JoinCreatesTheClassOnceAndRejoinChangesNothing) {
    LogCapture log;
    GroupClass c;
    auto first = c.join(joining("a", "Ana"), 0);
    EXPECT_TRUE(first.accepted);
    EXPECT_EQ(first.classId, "default");
    EXPECT_TRUE(log.contains("🌐 RyvoWatchServer: Class 'default' created"));
    // A later join naming another class is told the class it really joined.
    QJsonObject other = joining("b", "Ben");
    other["class_id"] = "spin-7";
    // The first join fixed the class id, so the answer carries "default" and not the "spin-7" that
    // was asked for.
    EXPECT_EQ(c.join(other, 1).classId, "default");
    EXPECT_TRUE(log.contains("🌐 RyvoWatchServer: Ben joined class (2 members)"));

    ASSERT_TRUE(c.updateHeartRate(reading("a", 120), 2));
    // A rejoin is matched by member_id. The new name shows up in the log line only; the stored
    // name, heart rate and update time stay, so rejoining at 10 does not make the reading from 2
    // look newer.
    const auto again = c.join(joining("a", "Someone else"), 10);
    EXPECT_TRUE(again.rejoined);
    EXPECT_TRUE(log.contains("🌐 RyvoWatchServer: Someone else rejoined class"));
    EXPECT_EQ(c.members()[0].name, "Ana");
    EXPECT_EQ(c.members()[0].heartRate, 120);
    EXPECT_EQ(c.members()[0].lastUpdate, 2);
}

TEST(GroupClass, RefusesWhatCannotBeShownOrAdvertised) {
    GroupClass c;
    // One past the limit of 64; the letters are ASCII, so bytes and characters count the same.
    const QString longId(65, 'i');
    const struct { const char* name; QJsonObject body; } refused[] = {
        {"no name", {{"member_id", "a"}}},
        {"numeric id", {{"member_id", 5}, {"name", "x"}}},
        {"empty id", joining("", "x")},
        {"id over 64 bytes", joining(longId, "x")},
        {"name over 64 characters", joining("a", QString(65, 'n'))},
        {"class id with '='", {{"member_id", "a"}, {"name", "x"}, {"class_id", "a=b"}}},
        {"class id over 64 bytes", {{"member_id", "a"}, {"name", "x"}, {"class_id", QString(65, 'c')}}},
        {"class id with a newline", {{"member_id", "a"}, {"name", "x"}, {"class_id", "a\nb"}}},
    };
    for (const auto& r : refused) {
        // validateJoin needs no object and returns a value when it objects; join must refuse the
        // same bodies.
        EXPECT_TRUE(GroupClass::validateJoin(r.body).has_value()) << r.name;
        EXPECT_FALSE(c.join(r.body, 0).accepted) << r.name;
    }
    // A refused join leaves nothing behind, neither a class nor a member.
    EXPECT_FALSE(c.classId().has_value());
    EXPECT_TRUE(c.members().isEmpty());

    // Readings outside 30–250 BPM, non-integral or for an over-long id are ignored.
    for (const QJsonObject& body : {reading("a", 29), reading("a", 251), QJsonObject{{"member_id", "a"}, {"bpm", 72.5}},
                                    QJsonObject{{"member_id", "a"}, {"bpm", "120"}}, reading(longId, 100)})
        EXPECT_FALSE(c.updateHeartRate(body, 0));
    EXPECT_TRUE(c.members().isEmpty());

    // At most 64 members, by join or by reading.
    for (int i = 0; i < GroupClass::kMaxMembers; ++i) ASSERT_TRUE(c.join(joining(QString::number(i), "m"), 0).accepted);
    EXPECT_FALSE(c.join(joining("late", "m"), 0).accepted);
    // A reading would normally register an unknown member, so the limit has to hold on this path
    // too.
    EXPECT_FALSE(c.updateHeartRate(reading("late", 100), 0));
    EXPECT_TRUE(c.updateHeartRate(reading("3", 100), 0));   // members already in still report
}

TEST(GroupClass, ReadingFromAnUnknownMemberRegistersItWithoutAClass) {
    LogCapture log;
    GroupClass c;
    ASSERT_TRUE(c.updateHeartRate(reading("w1", 95), 0));
    EXPECT_TRUE(log.contains("🌐 RyvoWatchServer: Auto-registered member w1 (HR: 95)"));
    // A reading carries no name, so a numbered one is made up.
    EXPECT_EQ(c.members()[0].name, "Member 1");
    const QJsonObject status = c.status(1);
    // status writes "none" where no join has set a class id.
    EXPECT_EQ(status["class_id"].toString(), "none");
    EXPECT_EQ(status["member_count"].toInt(), 1);
}

TEST(GroupClass, AverageCountsFreshMembersAndClassModeNeedsTwoOfThem) {
    GroupClass c;
    c.join(joining("a", "Ana"), 0);
    c.join(joining("b", "Ben"), 0);
    c.join(joining("q", "Quiet"), 0);   // joined, never reports: listed as resting, not averaged
    c.updateHeartRate(reading("a", 150), 0);
    c.updateHeartRate(reading("b", 131), 0);
    auto u = c.periodicUpdate(5);
    ASSERT_TRUE(u);
    // 281 / 2 is 140.5, cut to 140, which is just inside vigorous. Counting Quiet as zero would
    // have given 93.
    EXPECT_EQ(u->average, 140);   // (150 + 131) / 2, truncated
    EXPECT_EQ(u->zone, "vigorous");
    EXPECT_EQ(u->freshMembers, 2);
    EXPECT_TRUE(u->reportToEngine);
    const QJsonObject status = c.status(5);
    EXPECT_EQ(status["zone_distribution"].toObject()["resting"].toInt(), 1);
    EXPECT_EQ(status["zone_distribution"].toObject()["vigorous"].toInt(), 1);
    EXPECT_EQ(status["zone_distribution"].toObject()["moderate"].toInt(), 1);
    EXPECT_EQ(status["members"].toArray().size(), 3);

    // Ben goes quiet: at 45 s only Ana is fresh. Two names on the list are not a class any more:
    // the room's average is one wearer's heart rate and the engine is not driven by it.
    c.updateHeartRate(reading("a", 100), 40);
    // Ana's reading is 5 s old and Ben's 45 s, so the average is 100 / 1.
    u = c.periodicUpdate(45);
    ASSERT_TRUE(u);
    EXPECT_EQ(u->average, 100);
    EXPECT_EQ(u->freshMembers, 1);
    EXPECT_FALSE(u->reportToEngine);
    // The count in status leaves out silent members, although members() still holds them.
    EXPECT_EQ(c.status(45)["member_count"].toInt(), 1);
    EXPECT_EQ(c.members().size(), 3);   // Ben and Quiet are silent for 45 s: not yet removed
}

TEST(GroupClass, SilentMembersLeaveEvenWhenEveryoneIsSilent) {
    GroupClass c;
    c.join(joining("a", "Ana"), 0);
    c.updateHeartRate(reading("a", 120), 0);
    c.updateHeartRate(reading("b", 125), 10);
    // Ana has been silent for 65 s and is removed, while b at 55 s is kept but too old to average.
    // Removal therefore has to happen even when no average is returned.
    EXPECT_FALSE(c.periodicUpdate(65).has_value());   // Ana is stale, Ben not fresh: no average
    ASSERT_EQ(c.members().size(), 1);
    EXPECT_EQ(c.members()[0].id, "b");
    // b is now 61 s old and goes too, so the limit lies above 55 s and no higher than 61 s.
    EXPECT_FALSE(c.periodicUpdate(71).has_value());
    EXPECT_TRUE(c.members().isEmpty());
    EXPECT_EQ(c.classId(), QString("default"));   // the class itself stays
}

TEST(GroupClass, ZoneChangeIsLoggedOnlyWhenTheZoneChanges) {
    LogCapture log;
    GroupClass c;
    c.updateHeartRate(reading("a", 120), 0);
    // The zone starts as resting, so the first average of 120 already counts as a change to
    // moderate. The later 125 is still moderate and adds no line.
    c.periodicUpdate(1);
    c.updateHeartRate(reading("a", 125), 2);
    c.periodicUpdate(3);
    EXPECT_EQ(log.count("Class HR zone changed"), 1);
    // One fresh member is enough for this log line, unlike reportToEngine, which needs two.
    EXPECT_TRUE(log.contains("🌐 RyvoWatchServer: Class HR zone changed — resting → moderate (avg: 120 BPM, 1 members)"));
}
