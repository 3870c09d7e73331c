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

namespace {

// A quiet 140 BPM track as the structure analysis reads it: a long quiet intro and verse (21 dB
// under the build after it, save a few loud hits), a build and an instrumental phrase, the drop
// far on. The build has a one-second break at 79 s. Its energies all read under a loud outgoing
// chorus; its level second by second tells the verse from the build.
QVector<TrackSection> quietTrackArrangement() {
    using T = TrackSectionType;
    return {section(T::intro, 0, 54.8, 0.08),         section(T::verse, 54.8, 68.5, 0.19), section(T::buildup, 68.5, 82.2, 0.41),
            section(T::instrumental, 82.2, 96.0, 0.44), section(T::verse, 96.0, 109.7, 0.42), section(T::breakdown, 109.7, 191.9, 0.23),
            section(T::drop, 191.9, 233.0, 0.92),      section(T::outro, 233.0, 361.6, 0.18)};
}

QVector<double> quietTrackCurve() {
    QVector<double> curve;
    for (int t = 0; t < 362; ++t) {
        const double dB = t == 79                      ? -23
                          : t == 55 || t == 61 || t == 62 ? -7
                          : t < 69                     ? -21
                          : t < 110                    ? -8
                          : t < 192                    ? -16
                          : t < 233                    ? -1
                                                       : -20;
        curve << std::pow(10.0, dB / 20);
    }
    return curve;
}

// The outgoing track heard in a chorus that goes on to the end of the run: an 8-bar blend at
// 140 BPM from 165 s, the incoming deck entered in its quiet verse and sung there.
DropHandoverInput blendIntoAQuietVerse() {
    return {.outgoingHeard = section(TrackSectionType::chorus, 27.9, 178.7, 0.83),
            .blendStart = 165.0,
            .incomingSections = quietTrackArrangement(),
            .incomingCurve = quietTrackCurve(),
            .entry = 54.84,
            .incomingRate = 0.9994,
            .handoverSeconds = 8 * 240.0 / 140 + 0.5,
            .incomingBarSeconds = 240.0 / 140,
            .latestEntry = 0.4 * 361.6};
}

} // namespace

// The outgoing chorus goes on to the handover while the incoming deck plays its quiet verse, and
// the build after it meets the handover: the outgoing deck leaving from the strategy's bass swap
// left the verse alone, 13 dB under the build (the rule-chosen mix fell 15 dB there). The build
// now begins at the swap: its energy reads under the outgoing chorus's, but its level stands well
// above the verse's. A section that rises less is left to the level trim; where the build's
// one-second break would play under a leaving outgoing deck, the instrumental phrase after it
// takes over instead, and nothing where that lies past the latest entry.
TEST(DropHandover, AQuietTracksBuildTakesOverAtTheStrategysMoment) {
    const double bar = 240.0 / 140;
    using T = TrackSectionType;
    struct Case {
        const char* name;
        std::function<void(DropHandoverInput&)> change;
        std::optional<double> entry;   // the new entry (incoming seconds)
        double meet;                   // where the section taken begins (seconds into the run)
        T section;
    } cases[] = {
        // A standard crossfade's swap from 40 % of the run: the build on the bar line before it.
        {"a standard crossfade", [](DropHandoverInput& in) { in.strategyDropSeconds = 0.4 * in.handoverSeconds; }, 68.5 - 3 * bar, 3 * bar,
         T::buildup},
        {"a swap a bar before the handover", [](DropHandoverInput& in) { in.strategyDropSeconds = 12.5; }, 68.5 - 7 * bar, 7 * bar, T::buildup},
        {"a verse the level trim meets",
         [](DropHandoverInput& in) {
             in.strategyDropSeconds = 0.4 * in.handoverSeconds;
             for (int t = 55; t < 69; ++t) (*in.incomingCurve)[t] = std::pow(10.0, -12.0 / 20);
         },
         std::nullopt, 0, T::buildup},
        // A sweep's moment at the run's start: the break would play inside the run, the outgoing
        // deck gone.
        {"the build's break inside the run", [](DropHandoverInput& in) { in.strategyDropSeconds = 0; }, 82.2, 0, T::instrumental},
        {"the build's break inside the run, nothing later before the latest entry",
         [](DropHandoverInput& in) {
             in.strategyDropSeconds = 0;
             in.latestEntry = 80;
         },
         std::nullopt, 0, T::buildup},
        // An echo's cut at a tenth of a shorter run: the build from the start hands over on the break.
        {"the handover on the build's break",
         [](DropHandoverInput& in) {
             in.handoverSeconds = 11.0;
             in.strategyDropSeconds = 1.1;
         },
         82.2, 0, T::instrumental},
        {"the same run without the break",
         [](DropHandoverInput& in) {
             in.handoverSeconds = 11.0;
             in.strategyDropSeconds = 1.1;
             (*in.incomingCurve)[79] = std::pow(10.0, -8.0 / 20);
         },
         68.5, 0, T::buildup},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        DropHandoverInput in = blendIntoAQuietVerse();
        c.change(in);
        const auto h = planDropHandover(in);
        ASSERT_EQ(bool(h), bool(c.entry));
        if (!h) continue;
        EXPECT_NEAR(h->entry, *c.entry, 0.02);
        EXPECT_NEAR(h->meetSeconds, c.meet, 0.02);
        EXPECT_EQ(h->section.type, c.section);
    }
}

// Incoming vocals at the new entry clash only with outgoing vocals over the run, read from the
// outgoing vocal timeline: the generated build the import reads as sung plays under an
// instrumental outgoing drop, a two-second hook inside the run is enough to clash with, and an
// outgoing track nobody listened to for vocals may sing anywhere. Where the cue itself is sung,
// the clash was judged with incoming vocals: the new entry brings none that were not.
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
        bool incomingVocals, atCue;
        std::optional<QVector<double>> outgoing;
        double from, to;
        bool clash;
    } cases[] = {
        {"nothing sung at the entry", false, false, sungOutro, 198.1, 229.1, false},
        {"nothing sung at the entry, no outgoing timeline", false, false, std::nullopt, 198.1, 229.1, false},
        {"an instrumental outgoing run", true, false, instrumental, 198.1, 229.1, false},
        {"the outgoing track sings inside the run", true, false, sungOutro, 198.1, 229.1, true},
        {"a short sung hook inside the run", true, false, hook, 198.1, 229.1, true},
        {"the outgoing track sings only after the run", true, false, sungOutro, 180.0, 213.3, false},
        {"no outgoing vocal timeline", true, false, std::nullopt, 198.1, 229.1, true},
        {"an empty outgoing vocal timeline", true, false, QVector<double>{}, 198.1, 229.1, true},
        {"a run that is not a number", true, false, instrumental, std::nan(""), 229.1, true},
        {"the cue sung too", true, true, sungOutro, 198.1, 229.1, false},
        {"the cue sung too, no outgoing timeline", true, true, std::nullopt, 198.1, 229.1, false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(handoverVocalsClash(c.incomingVocals, c.atCue, c.outgoing, duration, c.from, c.to), c.clash) << c.name;
}
