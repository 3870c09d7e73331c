// The incoming track's entry point.
#include "PlanningFixture.h"

#include "engine/planning/DynamicCue.h"

#include <algorithm>

using namespace ryvo;
using namespace ryvo::planning;
using namespace ryvo::planning::test;

namespace {

// Each test starts from this incoming and outgoing pair and changes only the facts it is about, so
// whatever a test leaves alone adds no candidate of its own.
struct Cue {
    TrackFacts in = facts("In", 200, 120);
    TrackFacts out = facts("Out", 240, 120);
    TransitionTiming timing = TransitionTiming::extended;   // cue-in 0: the cue limit is 50 s
    Live live;
    LogCatcher log;
    // The cue points are present but empty. Left unset, the selection would stop at its "No cached
    // cue points" answer before looking at a cue-in or break.
    Cue() { in.cues = OptimalCuePoints{}; }
    DynamicCueResult pick(double current = 0) { return selectDynamicCue(in, out, current, 100, timing, live, log.logger()); }
    // Runs the selection with the current cue at 0 and keeps only the names. They are sorted
    // because `ranked` comes in score order, and the limit cases should not depend on scores.
    QStringList labels() {
        QStringList l;
        for (const CueCandidate& c : pick().ranked) l << c.label;
        std::sort(l.begin(), l.end());
        return l;
    }
};

TEST(DynamicCue, CandidatesWithinTheirLimits) {
    struct Case {
        const char* name;
        std::function<void(Cue&)> setup;
        QStringList labels;
    };
    const Case cases[] = {
        {"a cue-in of 0 is no candidate", [](Cue& c) { c.in.cues->entryPoint = 20; }, {"entry"}},
        {"an entry within 2 s of the cue-in is not offered",
         [](Cue& c) {
             c.in.cueIn = 10;
             c.in.cues->entryPoint = 12;
         },
         {"cueIn"}},
        {"an entry 2.5 s from the cue-in is offered",
         [](Cue& c) {
             c.in.cueIn = 10;
             c.in.cues->entryPoint = 12.5;
         },
         {"cueIn", "entry"}},
        {"an entry near a cue-in beyond the limit is still not offered",
         [](Cue& c) {
             c.in.cueIn = 60;
             c.in.cues->entryPoint = 61;
         },
         {}},
        {"exactly at the cue limit is out", [](Cue& c) { c.in.cues->peakEnergyPoint = 50; c.in.cueBreak = 49.9; }, {"breakdown"}},
        {"buildups and drops at exactly 4 s are out; numbering counts every list place",
         [](Cue& c) {
             // The buildup at 4 s is dropped, yet the one at 4.1 s is still called buildup2, since
             // the number is the place in the list and not among the survivors. Likewise drop2
             // keeps its number, while the third drop at 60 s falls to the 50 s limit.
             c.in.cues->buildupPoints = {4, 4.1};
             c.in.cues->dropPoints = {drop(4, 10), drop(20, 30), drop(60, 70)};
         },
         {"buildup2", "drop2"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Cue cue;
        c.setup(cue);
        QStringList expected = c.labels;
        std::sort(expected.begin(), expected.end());
        EXPECT_EQ(cue.labels(), expected);
    }
}

TEST(DynamicCue, CueLimit) {
    Cue c;
    c.in.duration = 100;
    c.timing = TransitionTiming::quickMix;
    // One drop just under the 20 s limit and one exactly on it, so the single survivor shows that
    // the limit itself is excluded.
    c.in.cues->dropPoints = {drop(19.9, 25), drop(20, 25)};
    const auto r = c.pick();
    EXPECT_DOUBLE_EQ(r.maxCue, 20);   // A = 25, Q = 30: min(30, max(−20, 20))
    ASSERT_EQ(r.ranked.size(), 1);
    EXPECT_EQ(r.ranked[0].label, "drop1");
}

// The cue-in at 10 s is the only candidate. A current cue exactly 2 s away on either side
// switches, while 1.99 s away keeps the current one and leaves `cue` empty.
TEST(DynamicCue, SwitchesOnlyTwoSecondsAway) {
    const struct {
        double current;
        bool switches;
    } rows[] = {{8.0, true}, {12.0, true}, {8.01, false}, {10, false}, {11.99, false}};
    for (const auto& r : rows) {
        Cue c;
        c.in.cueIn = 10;
        const auto result = c.pick(r.current);
        EXPECT_EQ(result.cue.has_value(), r.switches) << r.current;
        if (r.switches) {
            EXPECT_EQ(*result.cue, 10);
            EXPECT_TRUE(c.log.has("🎯 DynCue: ✅ Switching from "));
        } else {
            EXPECT_TRUE(c.log.has("is close to current cue — keeping"));
        }
    }
}

TEST(DynamicCue, ScoreTerms) {
    // One candidate at 10 s in an intro, vocals everywhere in the incoming track: 0.5 base, no
    // phrase bonus (2 s off the 8 s phrase at 120 BPM), −0.55 and −0.25 for the vocals, +0.2 intro.
    Cue c;
    c.in.cueIn = 10;
    c.in.vocalTimeline = flatTimeline(200, 1.0);
    c.in.structure = TrackStructureResult{};
    TrackSection intro;
    intro.type = TrackSectionType::intro;
    intro.endTime = 20;
    c.in.structure->sections = {intro};
    auto r = c.pick();
    ASSERT_EQ(r.ranked.size(), 1);
    // The sum is -0.1: a score may go below zero and the candidate is still ranked.
    EXPECT_NEAR(r.ranked[0].score, 0.5 - 0.55 - 0.25 + 0.2, 1e-9);

    // The outgoing track sings and the incoming track has no timeline: every candidate gets +0.25.
    Cue quiet, singing;
    for (Cue* x : {&quiet, &singing}) {
        x->in.cueIn = 10;
        x->in.cues->peakEnergyPoint = 30;
        x->in.cues->dropPoints = {drop(6, 12)};
    }
    singing.out.vocalTimeline = flatTimeline(240, 0.9);
    const auto a = quiet.pick(), b = singing.pick();
    ASSERT_EQ(a.ranked.size(), 3);
    // Comparing by rank works because the same 0.25 goes to all three candidates, which leaves
    // their order as it was.
    for (int k = 0; k < 3; ++k) EXPECT_NEAR(b.ranked[k].score - a.ranked[k].score, 0.25, 1e-9) << a.ranked[k].label.toStdString();
    EXPECT_TRUE(singing.log.has("🎤outVocal"));
    EXPECT_TRUE(quiet.log.has("🎵outInstrumental"));

    // An entry in the first 4 s is penalised.
    Cue late;
    late.in.duration = 40;
    // Unlike buildups and drops, an entry this early stays a candidate and only loses 0.3 from its
    // 0.55 base.
    late.in.cues->entryPoint = 3;
    const auto l = late.pick();
    ASSERT_EQ(l.ranked.size(), 1);
    EXPECT_NEAR(l.ranked[0].score, 0.55 - 0.3, 1e-9);
}

// High energy alone does not make the context HIGH: with bass at 0.4 the same 0.6 reads MEDIUM, as
// does having no live reading. Low energy reads LOW even with strong bass.
TEST(DynamicCue, EnergyContextPicksTheBaseScores) {
    const struct {
        std::optional<std::pair<float, float>> energyBass;
        const char* context;
        const char* best;
    } rows[] = {
        {std::nullopt, "MEDIUM", "buildup1"},
        {std::pair{0.6f, 0.6f}, "HIGH", "peak"},
        {std::pair{0.2f, 0.6f}, "LOW", "breakdown"},
        {std::pair{0.6f, 0.4f}, "MEDIUM", "buildup1"},
    };
    for (const auto& r : rows) {
        Cue c;
        // The peak, break and buildup at 13, 21 and 29 s all stand 5 s into an 8 s phrase, so the
        // phrase bonus cannot favour one and the base scores decide.
        c.in.cues->peakEnergyPoint = 13;
        c.in.cueBreak = 21;
        c.in.cues->buildupPoints = {29};
        if (r.energyBass) {
            LiveReading l;
            l.overallEnergy = r.energyBass->first;
            l.bassEnergy = r.energyBass->second;
            c.live = l;
        }
        const auto result = c.pick();
        EXPECT_EQ(result.context, r.context);
        ASSERT_FALSE(result.ranked.isEmpty());
        EXPECT_EQ(result.ranked[0].label, r.best) << r.context;
    }
}

TEST(DynamicCue, TiesKeepCandidateOrderAndShareTheStar) {
    Cue c;
    c.in.cues->peakEnergyPoint = 30;
    // Both candidates lie at 30 s, so terms that depend on position are equal. The peak stays
    // first on the tie, and both log lines carry the star.
    c.in.cues->dropPoints = {drop(30, 40)};   // MEDIUM: 0.40 and 0.35 + 0.05
    const auto r = c.pick();
    ASSERT_EQ(r.ranked.size(), 2);
    EXPECT_EQ(r.ranked[0].label, "peak");
    EXPECT_EQ(c.log.count(" ★"), 2);
}

TEST(DynamicCue, PhraseBonusAndSlowTempo) {
    TrackFacts t = facts("T", 200, 80);
    t.beatGrid = QVector<double>{0.5, 1.1};
    // 80 BPM counts as 100: beat 0.6 s, phrase 9.6 s.
    const struct {
        // Phrase lines are counted from the first beat at 0.5 s, and the bonus reaches one beat
        // (0.6 s) to either side: 0.55 s off earns it, 0.65 s does not. A time before the first
        // beat counts too, as 0.2 s is 0.3 s from it, while 5.3 s is half a phrase away.
        double t, bonus;
    } rows[] = {{0.5 + 19.2 + 0.55, 0.15}, {0.5 + 9.6 + 0.65, 0}, {0.5 + 9.6 - 0.55, 0.15}, {0.2, 0.15}, {5.3, 0}};
    for (const auto& r : rows) EXPECT_NEAR(phraseCueBonus(t, r.t, 9.6, 0.6), r.bonus, 1e-12) << r.t;

    Cue c;
    c.in.smartBPM = 80;
    // Half a second past the 9.6 s phrase line. Taken at a true 80 BPM the phrase would last 12 s
    // and this cue would lie 1.9 s from a line, so the bonus shows that the tempo was counted as
    // 100.
    c.in.cueIn = 0.5 + 9.6 + 0.5;
    c.in.beatGrid = t.beatGrid;
    const auto result = c.pick();
    ASSERT_EQ(result.ranked.size(), 1);
    EXPECT_NEAR(result.ranked[0].score, 0.5 + 0.15, 1e-9);
}

TEST(DynamicCue, VocalLevels) {
    const QVector<double> v = {0, 0, 0, 0, 1, 1, 1, 1};
    // The window 3.7 to 5.7 takes points 3, 4 and 5, whose values 0, 1 and 1 average 2/3.
    EXPECT_NEAR(vocalLevelAround(1, v, 4.7), 2.0 / 3, 1e-12);
    EXPECT_EQ(vocalLevelAround(8, v, 100), 0);   // the window 92…108 lies past the timeline
    EXPECT_EQ(vocalLevelAround(8, {}, 3), 0);
    // The expected value matches points 2 to 5, both ends included, weighted 1/2, 2/3, 5/6 and 1,
    // so later vocals count for more. The weights sum to 3 and only points 4 and 5 are sung.
    EXPECT_NEAR(vocalLevelAhead(v, 2, 3), (5.0 / 6 + 1.0) / 3.0, 1e-12);
    // A start past the end of the timeline, like an empty timeline, gives 0 instead of dividing by
    // an empty window.
    EXPECT_EQ(vocalLevelAhead(v, 20, 16), 0);
    EXPECT_EQ(vocalLevelAhead({}, 2, 16), 0);
}

TEST(DynamicCue, NoCuePointsKeepsTheDefault) {
    Cue c;
    c.in.cues.reset();
    EXPECT_FALSE(c.pick().cue);
    EXPECT_TRUE(c.log.has("🎯 DynCue: No cached cue points for In — keeping default"));
    // Here the cue points exist but hold nothing, and a cue-in of 0 is no candidate. The result is
    // the same empty cue by another path, told apart only by the log line.
    Cue none;
    EXPECT_FALSE(none.pick().cue);
    EXPECT_TRUE(none.log.has("🎯 DynCue: No candidates found — keeping default cue"));
}

} // namespace
