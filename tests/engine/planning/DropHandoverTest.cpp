// Where the incoming track enters so that it takes over with its drop: the arrangement of the
// generated tracks (a 15 s build 15-18 dB under the drop after it), the outgoing track heard in
// its drop.
#include "engine/planning/DropHandover.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace ryvo;
using namespace ryvo::planning;

namespace {

TrackSection section(TrackSectionType type, double start, double end, double energy) {
    TrackSection s;
    s.type = type;
    s.startTime = start;
    s.endTime = end;
    s.averageEnergy = energy;
    return s;
}

// A 128 BPM track as the structure analysis reads it: intro, an instrumental phrase, build, drop,
// breakdown.
QVector<TrackSection> incomingArrangement() {
    using T = TrackSectionType;
    return {section(T::intro, 0, 15, 0.34), section(T::instrumental, 15, 30, 0.32), section(T::buildup, 30, 45, 0.10),
            section(T::drop, 45, 105, 0.93), section(T::breakdown, 105, 135, 0.0)};
}

// Its level second by second: the intro 8 dB and the build `buildDB` under the drop, the
// breakdown silent.
QVector<double> incomingCurve(double buildDB) {
    QVector<double> curve;
    for (int t = 0; t < 135; ++t) curve << (t < 30 ? 0.4 : t < 45 ? std::pow(10.0, buildDB / 20) : t < 105 ? 1.0 : 0.0);
    return curve;
}

// The outgoing track at 126 BPM heard in its drop, which ends at 213.3 s; a 16-bar blend from one
// phrase before that end, the incoming deck played at the outgoing tempo.
DropHandoverInput blendBeforeTheDropEnds() {
    DropHandoverInput in;
    in.outgoingHeard = section(TrackSectionType::drop, 152.4, 213.33, 0.92);
    in.blendStart = 198.1;
    in.incomingSections = incomingArrangement();
    in.entry = 15.0;
    in.incomingRate = 126.0 / 128.0;
    in.handoverSeconds = 30.48 + 0.5;
    in.incomingBarSeconds = 4 * 60.0 / 128;
    in.latestEntry = 96;
    return in;
}

} // namespace

TEST(DropHandover, TheIncomingDropMeetsTheEndOfTheOutgoingSection) {
    struct Case {
        const char* name;
        std::function<void(DropHandoverInput&)> change;
        double entry, meet;   // the new entry (incoming seconds) and where its drop begins (seconds into the run)
    } cases[] = {
        // The handover would land in the build: the build plays under the outgoing drop and the
        // incoming drop begins as it ends, one phrase in.
        {"a phrase before the outgoing drop ends", [](DropHandoverInput&) {}, 30.0, 15.24},
        // The outgoing drop ends inside the run, two bars in, the incoming deck then in its build.
        {"the outgoing drop ends two bars in", [](DropHandoverInput& in) { in.blendStart = 213.33 - 2 * 240.0 / 126; in.entry = 30; },
         41.25, 3.81},
        // The blend waited for a line at the outgoing drop's end: the incoming drop comes in at once.
        {"the outgoing drop is over when the blend starts",
         [](DropHandoverInput& in) { in.blendStart = 213.33; in.handoverSeconds = 15.74; in.entry = 30; }, 45.0, 0.0},
        // The outgoing drop goes on past the handover: the incoming drop comes at the handover.
        {"the outgoing drop goes on", [](DropHandoverInput& in) { in.outgoingHeard->endTime = 260; in.handoverSeconds = 8 * 1.875 + 0.5; },
         30.0, 15.24},
        // The handover most of a bar past a bar line: the drop comes on the line before it, not
        // after the incoming deck already plays alone.
        {"the outgoing drop goes on, the handover late in a bar",
         [](DropHandoverInput& in) { in.outgoingHeard->endTime = 260; in.handoverSeconds = 16.4; }, 30.0, 15.24},
        // Drop Exit's bass swap 3 s in: the drop comes on the bar line before it, so the swap
        // hands over the drop's bass, not the build's (a bar later the outgoing bass had left
        // for a second and more with nothing under it).
        {"a strategy's own moment", [](DropHandoverInput& in) { in.strategyDropSeconds = 3.05; in.entry = 30; }, 43.125, 1.905},
        {"a strategy's own moment on a bar line", [](DropHandoverInput& in) { in.strategyDropSeconds = 3.81; in.entry = 30; }, 41.25, 3.81},
        // A quick swap's bass swap meets the intro, but its handover would land in the build.
        {"the handover after the strategy's moment lands in the build",
         [](DropHandoverInput& in) { in.strategyDropSeconds = 5.3; in.handoverSeconds = 15.74; }, 41.25, 3.81},
        // The energies put a build 17 dB under the drop at a quarter of it where the track's
        // breakdown is quieter still: the level says it is quiet.
        {"a build the energies read louder than it is",
         [](DropHandoverInput& in) { in.incomingSections[2].averageEnergy = 0.27; in.incomingCurve = incomingCurve(-17); }, 30.0, 15.24},
        // Without a bar, the moment itself.
        {"no bar", [](DropHandoverInput& in) { in.incomingBarSeconds.reset(); }, 45.0 - 15.23 * 126 / 128, 15.23},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        DropHandoverInput in = blendBeforeTheDropEnds();
        c.change(in);
        const auto h = planDropHandover(in);
        ASSERT_TRUE(h);
        EXPECT_NEAR(h->entry, c.entry, 0.02);
        EXPECT_NEAR(h->meetSeconds, c.meet, 0.02);
        EXPECT_EQ(h->section.type, TrackSectionType::drop);
        // The drop begins where the run reaches the meeting point.
        EXPECT_NEAR(h->entry + h->meetSeconds * in.incomingRate, 45.0, 0.02);
        EXPECT_LE(h->meetSeconds, in.handoverSeconds + 1e-9);
    }
}

TEST(DropHandover, TheEntryStaysWhereNothingQuietNeedsMending) {
    struct Case {
        const char* name;
        std::function<void(DropHandoverInput&)> change;
    } cases[] = {
        {"the incoming drop already meets it", [](DropHandoverInput& in) { in.entry = 30.0; }},
        {"the incoming deck meets it with its drop under way", [](DropHandoverInput& in) { in.entry = 50.0; }},
        // An intro 9 dB under the outgoing drop is left to the level trim.
        {"the incoming deck plays its intro to the handover", [](DropHandoverInput& in) { in.entry = 0.0; in.handoverSeconds = 20.5; }},
        // A quiet outgoing section is met by a quiet one: no drop to bring in.
        {"the outgoing track was heard in its outro",
         [](DropHandoverInput& in) { in.outgoingHeard = section(TrackSectionType::outro, 213.33, 243.8, 0.33); }},
        {"the outgoing track was heard in a silent breakdown",
         [](DropHandoverInput& in) { in.outgoingHeard = section(TrackSectionType::breakdown, 106, 137, 0.0); }},
        {"no outgoing section", [](DropHandoverInput& in) { in.outgoingHeard.reset(); }},
        {"no incoming sections", [](DropHandoverInput& in) { in.incomingSections.clear(); }},
        {"nothing after the build matches", [](DropHandoverInput& in) { in.incomingSections[3].averageEnergy = 0.5; }},
        // The level trim meets a build 6 dB under the drop, whatever its energy reads.
        {"a build the level trim meets", [](DropHandoverInput& in) { in.incomingCurve = incomingCurve(-6); }},
        // In 3/4 a beat is a third of the bar: an entry 0.4 s before the one that meets the drop
        // is within it.
        {"the incoming drop meets it within a beat of three to the bar",
         [](DropHandoverInput& in) {
             in.incomingBarSeconds = 3 * 60.0 / 128;
             in.incomingBeatsPerBar = 3;
             in.entry = 45 - 11 * 3 * 60.0 / 128 - 0.4;
         }},
        {"the entry would pass the latest one", [](DropHandoverInput& in) { in.latestEntry = 25; }},
        // Only a section far louder than the outgoing one follows: a drop does not meet an outro.
        {"the only louder section is far louder",
         [](DropHandoverInput& in) { in.outgoingHeard = section(TrackSectionType::outro, 213.33, 243.8, 0.33); in.entry = 0; }},
        {"a rate that is no rate", [](DropHandoverInput& in) { in.incomingRate = 0; }},
        {"a handover that is not a number", [](DropHandoverInput& in) { in.handoverSeconds = std::nan(""); }},
    };
    for (const Case& c : cases) {
        DropHandoverInput in = blendBeforeTheDropEnds();
        c.change(in);
        EXPECT_FALSE(planDropHandover(in)) << c.name;
    }
    // Double Drop lines its drops up by its own rule.
    EXPECT_FALSE(handsOverAtIncomingDrop(TransitionStrategy::doubleDrop));
    EXPECT_TRUE(handsOverAtIncomingDrop(TransitionStrategy::dropExitParallelBuild));
    EXPECT_TRUE(handsOverAtIncomingDrop(TransitionStrategy::standardCrossfade));
}

// Incoming vocals at the new entry clash only with outgoing vocals over the run, read from the
// outgoing vocal timeline: the generated build the import reads as sung plays under an
// instrumental outgoing drop, a two-second hook inside the run is enough to clash with, and an
// outgoing track nobody listened to for vocals may sing anywhere.
TEST(DropHandover, IncomingVocalsAtTheEntryClashOnlyWithOutgoingVocalsOverTheRun) {
    // One point every two seconds over a 244 s outgoing track, sung over [from, to).
    const double duration = 244;
    auto vocals = [&](std::initializer_list<std::pair<double, double>> sung) {
        QVector<double> timeline(122, 0.05);
        for (const auto& [from, to] : sung)
            for (qsizetype i = 0; i < timeline.size(); ++i)
                if (i * 2.0 >= from && i * 2.0 < to) timeline[i] = 0.9;
        return std::optional(timeline);
    };
    const auto instrumental = vocals({}), sungOutro = vocals({{214, 244}}), hook = vocals({{220, 222}});
    const struct {
        const char* name;
        bool incomingVocals;
        std::optional<QVector<double>> outgoing;
        double from, to;
        bool clash;
    } cases[] = {
        {"nothing sung at the entry", false, sungOutro, 198.1, 229.1, false},
        {"nothing sung at the entry, no outgoing timeline", false, std::nullopt, 198.1, 229.1, false},
        {"an instrumental outgoing run", true, instrumental, 198.1, 229.1, false},
        {"the outgoing track sings inside the run", true, sungOutro, 198.1, 229.1, true},
        {"a short sung hook inside the run", true, hook, 198.1, 229.1, true},
        {"the outgoing track sings only after the run", true, sungOutro, 180.0, 213.3, false},
        {"no outgoing vocal timeline", true, std::nullopt, 198.1, 229.1, true},
        {"an empty outgoing vocal timeline", true, QVector<double>{}, 198.1, 229.1, true},
        {"a run that is not a number", true, instrumental, std::nan(""), 229.1, true},
    };
    for (const auto& c : cases)
        EXPECT_EQ(handoverVocalsClash(c.incomingVocals, c.outgoing, duration, c.from, c.to), c.clash) << c.name;
}
