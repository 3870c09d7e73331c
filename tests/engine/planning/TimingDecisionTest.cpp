// The wait-or-go decision and its drop tracking over small value tracks.
#include "PlanningFixture.h"

#include "engine/planning/TimingDecision.h"

using namespace ryvo;
using namespace ryvo::planning;
using namespace ryvo::planning::test;

namespace {

// One playback for the decision code: tracks, context, state and log live together, and successive
// calls share them. Waits, counts and flags from one call therefore affect the next, which the
// multi-step tests rely on; independent cases need a new object.
struct Decider {
    TrackFacts out = facts("Out", 300, 128);
    TrackFacts in = facts("In", 240, 128);
    TimingContext ctx;
    TimingState state;
    LogCatcher log;
    Decider() {
        out.cueIn = 20;
        ctx.timing = TransitionTiming::extended;
        ctx.transitionLength = [] { return 16.0; };
    }
    // The clock moves 0.1 s per call however far the position jumps, so limits measured in track
    // time can be reached in a few calls.
    TimingAnswer at(double position) {
        ctx.position = position;
        ctx.now += 0.1;
        return evaluateTransitionTiming(out, in, ctx, state, log.logger());
    }
    // Asks for the drop search directly and returns its time instead of a reason. It works on the
    // same state as at(), so drops counted here stay counted for later calls.
    std::optional<double> point(double position) {
        ctx.position = position;
        ctx.now += 0.1;
        return findOptimalTransitionPoint(out, position, 32, ctx, state, log.logger());
    }
};

// Many rows satisfy more than one check, and the expected reason is the one tested first. Moving a
// check changes the answer even when its own condition stays the same.
TEST(TimingDecision, ReasonsAreTestedInTheirOrder) {
    struct Case {
        const char* name;
        std::function<void(Decider&)> setup;
        double position;
        const char* reason;
        bool wait;
    };
    // The remaining beats are the remaining seconds × BPM / 60. At 128 BPM 37 s is 78.9 beats,
    // below the limit of 80, and 38 s is 81.1. At 200 BPM the 25 s left at position 275 still make
    // 83.3 beats, which lets the vocal timeouts be reached.
    const Case cases[] = {
        {"an emergency skips every other check", [](Decider& d) { d.state.isEmergencyTransition = true; }, 290, "emergency", false},
        // 80 beats at 128 BPM are 37.5 s.
        {"37 s left at 128 BPM", [](Decider&) {}, 263, "duration_emergency", false},
        {"38 s left is no emergency", [](Decider&) {}, 262, "clear", false},
        {"at the end no beats are left, which is no emergency", [](Decider&) {}, 300, "clear", false},
        {"a drop wait beats disabled vocal detection",
         [](Decider& d) {
             // Position 240 lies inside the drop, and the 60 s left are 128 beats, so no emergency
             // gets in first.
             d.out.cues = OptimalCuePoints{};
             d.out.cues->dropPoints = {drop(238, 250)};
             d.ctx.vocalDetectionEnabled = false;
         },
         240, "drop", true},
        {"vocal detection off", [](Decider& d) { d.ctx.vocalDetectionEnabled = false; }, 240, "vocal_disabled", false},
        {"a vocal-heavy track is never held for vocals",
         [](Decider& d) {
             // 270 of the 300 entries are high, a share of 90%. Waiting for a gap in such a track
             // could take up most of it, so the live vocals do not hold it.
             d.out.vocalTimeline = flatTimeline(300, 0.9);
             for (int k = 0; k < 30; ++k) (*d.out.vocalTimeline)[k] = 0.1;
             d.ctx.live = vocalLive();
         },
         240, "vocal_heavy_bypass", false},
        {"a grace period goes without the vocal check",
         [](Decider& d) {
             // The live vocals would otherwise give "vocal" at this position, 10 s past the mark;
             // the flag has to be looked at before them.
             d.state.gracePeriodActive = true;
             d.ctx.live = vocalLive();
         },
         240, "grace_period", false},
        // Extended timing, cue-in 20 s: the mark is 230 s. 200 BPM keeps the duration emergency away.
        {"vocals just before mark + 30 s wait", [](Decider& d) { d.out.smartBPM = 200; d.ctx.live = vocalLive(); }, 259.9, "vocal", true},
        {"vocals at mark + 30 s", [](Decider& d) { d.out.smartBPM = 200; d.ctx.live = vocalLive(); }, 260, "vocal_timeout", false},
        {"vocals at mark + 45 s", [](Decider& d) { d.out.smartBPM = 200; d.ctx.live = vocalLive(); }, 275, "ultimate_timeout", false},
        {"no vocals now", [](Decider& d) { d.ctx.live = LiveReading{}; }, 240, "clear", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new object per row, because a wait or an emergency flag left over from one row would
        // decide the next.
        Decider d;
        c.setup(d);
        const TimingAnswer a = d.at(c.position);
        EXPECT_EQ(a.reason, QString::fromLatin1(c.reason));
        EXPECT_EQ(a.wait, c.wait);
    }
}

TEST(TimingDecision, EmergencyEvaluatesNothingElseAndDurationEmergencySticks) {
    Decider d;
    d.state.isEmergencyTransition = true;
    d.out.cues = OptimalCuePoints{};
    d.out.cues->dropPoints = {drop(285, 295)};
    d.at(290);
    // The position is inside a drop, yet the whole log is this one line. Comparing the full list
    // proves that the drop search was not run, which a search for the text alone would not.
    EXPECT_EQ(d.log.lines, QStringList{"🚨 EMERGENCY BYPASS: Skipping intelligent timing check"});

    Decider e;
    EXPECT_EQ(e.at(263).reason, "duration_emergency");
    EXPECT_TRUE(e.state.isEmergencyTransition);
    // 37 s × 128 / 60 is 78.9 beats, and the message cuts the fraction off.
    EXPECT_TRUE(e.log.has("🚨 DURATION EMERGENCY: Only 78 beats remaining (37.0s)"));
    // The first call raised the flag, so the next one stops at the earlier check and reports the
    // plain emergency.
    EXPECT_EQ(e.at(263.1).reason, "emergency");
}

TEST(TimingDecision, VocalWaitLastsItsLimitThenFollowsAValleyUpTo15Seconds) {
    // 60 % of the entries are vocal: the per-wait limit is 5 s of track time.
    auto setup = [](Decider& d, bool valley) {
        // One entry per second: the first 180 of 300 are at 0.8. The optional dip at 108 to 111
        // begins 8 s after the wait starts at 100, beyond the 5 s limit but within the 15 s cap.
        d.out.vocalTimeline = flatTimeline(300, 0.2);
        for (int k = 0; k < 180; ++k) (*d.out.vocalTimeline)[k] = 0.8;
        if (valley)
            for (int k = 108; k <= 111; ++k) (*d.out.vocalTimeline)[k] = 0.3;
        d.ctx.live = vocalLive();
    };
    {
        Decider d;
        setup(d, false);
        EXPECT_EQ(d.at(100).reason, "vocal");
        // The wait is measured from the position where it began: 104.9 is 4.9 s in and still
        // holds, 105 reaches the limit.
        EXPECT_EQ(*d.state.vocalWaitStartTime, 100);
        EXPECT_EQ(d.at(104.9).reason, "vocal");
        EXPECT_EQ(d.at(105).reason, "vocal_per_wait_timeout");
        EXPECT_TRUE(d.log.has("   📊 Scaled down from 8s (track is vocal-heavy)"));
        // Ending a wait must clear its start, or a later wait would be measured from the old one
        // and run out at once.
        EXPECT_FALSE(d.state.vocalWaitStartTime);
    }
    {
        Decider d;
        setup(d, true);
        EXPECT_EQ(d.at(100).reason, "vocal");
        // The 5 s are used up here, as in the block without a dip, but the verse 3 s ahead makes
        // it worth staying.
        EXPECT_EQ(d.at(105).reason, "vocal");
        EXPECT_TRUE(d.log.has("🎵 CHORUS AVOIDANCE: Valley (verse) in "));
        // The valley stays ahead of nothing past it: at 15 s of waiting the wait ends regardless.
        for (int k = 0; k < 180; ++k) (*d.out.vocalTimeline)[k] = 0.8;
        const TimingAnswer a = d.at(115);
        EXPECT_EQ(a.reason, "vocal_per_wait_timeout");
        // The reason is the same for the 5 s limit and the 15 s cap; the log line shows which of
        // them ended the wait.
        EXPECT_TRUE(d.log.has("   🎵 Chorus avoidance cap reached (15s)"));
    }
}

TEST(TimingDecision, ValleyScanNeverAnswersAtOrBeforeThePosition) {
    // A dip at the position itself and one entry past it: a scan that began at the position would
    // answer 50 (or 51); the first candidate two entries ahead still reaches the dip with its window.
    TrackFacts t = facts("T", 100, 120);
    t.vocalTimeline = flatTimeline(100, 0.9);
    (*t.vocalTimeline)[50] = 0.0;
    (*t.vocalTimeline)[51] = 0.0;
    LogCatcher log;
    const auto v = vocalValleyScan(t, 50, 10, log.logger());
    ASSERT_TRUE(v) << "the dip's edge two entries ahead is a valley";
    EXPECT_GT(*v, 50);
    EXPECT_DOUBLE_EQ(*v, 52);
    (*t.vocalTimeline).fill(0.9);
    // With every entry equal again there is no dip to find, so the scan must answer empty instead
    // of offering its least bad candidate.
    EXPECT_FALSE(vocalValleyScan(t, 50, 10, log.logger()));
    EXPECT_TRUE(log.has("— no valley found"));
}

TEST(TimingDecision, InstrumentalCachedDropSilencesLiveVocals) {
    TrackFacts t = facts("T", 200, 128);
    t.cues = OptimalCuePoints{};
    t.cues->dropPoints = {drop(60, 80)};
    t.vocalTimeline = flatTimeline(200, 0.8);
    // The timeline is low across the cached drop and 0.8 elsewhere. At 70 s that outweighs the
    // live reading; at 100 s, outside the drop, the same reading counts.
    for (int k = 60; k <= 80; ++k) (*t.vocalTimeline)[k] = 0.1;
    LogCatcher log;
    EXPECT_FALSE(isVocalActive(t, 70, vocalLive(), log.logger()));
    EXPECT_TRUE(isVocalActive(t, 100, vocalLive(), log.logger()));
}

TEST(TimingDecision, RepeatedWarningsAreLoggedOnceUntilTheirStateChanges) {
    Decider d;
    // Ten decisions in a row without a live reading or cues give one warning of each kind, since
    // the state remembers what has been logged.
    for (int k = 0; k < 10; ++k) d.at(240 + k * 0.1);
    EXPECT_EQ(d.log.count("⚠️ No real-time analysis - using fallback heuristic"), 1);
    EXPECT_EQ(d.log.count("⚠️ No cached cue points for Out"), 1);
    // A reading, even one without vocals, ends the situation the warning describes. Losing it
    // again is a new occurrence and is logged a second time.
    d.ctx.live = LiveReading{};
    d.at(241.5);
    d.ctx.live.reset();
    d.at(241.6);
    EXPECT_EQ(d.log.count("⚠️ No real-time analysis - using fallback heuristic"), 2);
    // The reset also forgets which warnings were given, so the cue warning returns for the same
    // track.
    d.state.reset();
    d.at(241.7);
    EXPECT_EQ(d.log.count("⚠️ No cached cue points for Out"), 2);
}

// ---- drop tracking ----

struct Drops : Decider {
    // The cues exist but are empty, so a test adds just the points it needs. With a cue-in of 20 s
    // and 600 s of music the planned time leaves ample room before the ending checks.
    Drops() {
        out = facts("Out", 600, 128);
        out.cueIn = 20;
        out.cues = OptimalCuePoints{};
    }
    // Computed from the current track and timing on each call, so set the timing, duration and
    // cue-in before reading it.
    double planned() const { return transitionMark(out, ctx.timing); }
};

TEST(DropTracking, DropLimitDependsOnTheTiming) {
    struct Case {
        TransitionTiming timing;
        bool waitsForSecond;
    };
    for (const Case c : {Case{TransitionTiming::quickMix, false}, Case{TransitionTiming::shortPlay, false},
                         Case{TransitionTiming::normal, false}, Case{TransitionTiming::extended, true}}) {
        SCOPED_TRACE(timingCaseName(c.timing).toStdString());
        Drops d;
        d.ctx.timing = c.timing;
        const double m = d.planned();
        // Both drops start after the planned time and so count towards the limit, which is two
        // drops for extended timing and one for the others.
        d.out.cues->dropPoints = {drop(m + 10, m + 20), drop(m + 45, m + 55)};
        EXPECT_EQ(d.point(m + 11), m + 20);
        EXPECT_EQ(d.state.dropsWaitedFor, 1);
        // The first drop has ended; the second is 10 s ahead, too late for a grace period.
        const auto second = d.point(m + 35);
        EXPECT_EQ(second.has_value(), c.waitsForSecond);
        if (c.waitsForSecond) {
            EXPECT_EQ(*second, m + 55);
            EXPECT_EQ(d.state.dropsWaitedFor, 2);
        } else {
            EXPECT_TRUE(d.log.has("⏭️ DROP LIMIT REACHED: Already waited for 1 drop(s) after "));
        }
    }
}

TEST(DropTracking, CountingFollowsPlannedTimeDistanceAndStart) {
    struct Case {
        const char* name;
        double start, end;    // relative to the planned time
        double position;      // relative to the planned time
        double answer;        // relative to the planned time
        int counted;
    };
    // Offsets are relative to the planned time. The two middle rows differ by 2 s of position: a
    // drop 4 s away is too close to cut into and costs nothing, one 6 s away uses up a wait. The
    // long drop starts at 2 and is left at 2 + 20 = 22, not at its end.
    const Case cases[] = {
        {"a drop before the planned time is waited out, not counted", -5, 5, -2, 5, 0},
        {"4 s ahead after the planned time: protected, not counted", 10, 20, 6, 20, 0},
        {"6 s ahead after the planned time: counted", 10, 20, 4, 20, 1},
        {"a 45 s drop ends 20 s after its start", 2, 47, 3, 22, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Drops d;
        const double m = d.planned();
        d.out.cues->dropPoints = {drop(m + c.start, m + c.end)};
        const auto a = d.point(m + c.position);
        ASSERT_TRUE(a);
        EXPECT_DOUBLE_EQ(*a, m + c.answer);
        EXPECT_EQ(d.state.dropsWaitedFor, c.counted);
        // A drop that is not counted is still tracked, so the count alone does not tell whether a
        // wait is running.
        EXPECT_TRUE(d.state.isTrackingDrop);
    }
}

TEST(DropTracking, SameDropIsNeverCountedTwice) {
    Drops d;
    const double m = d.planned();
    // The drop is listed twice and asked for three times; a count per entry or per call would
    // exceed 1 and use up the limit early.
    d.out.cues->dropPoints = {drop(m + 1, m + 11), drop(m + 1, m + 11)};
    d.point(m + 2);
    d.point(m + 3);
    d.point(m + 4);
    EXPECT_EQ(d.state.dropsWaitedFor, 1);
}

TEST(DropTracking, EndingGuardAt128BpmLeaves45Seconds) {
    Drops d;
    d.out.duration = 200;
    d.out.cueIn = 150;   // planned at 187.5 s: the time cap stays out of the way
    d.out.cues->dropPoints = {drop(140, 160)};
    // 45.1 s at 128 BPM is 96.2 beats, just over the 96 that the ending needs.
    EXPECT_EQ(d.point(154.9), 160);       // 45.1 s left: the drop is waited out
    EXPECT_FALSE(d.point(155));           // 45 s = 96 beats
    EXPECT_TRUE(d.log.has("🚨 ENDING GUARDRAIL: Only 96 beats remaining (need 96 for ending)"));
    // Giving up on the drop must also end its tracking, or the state would still report a wait.
    EXPECT_FALSE(d.state.isTrackingDrop);
}

TEST(DropTracking, BuildupBreakdownAndPeakWithinEightSeconds) {
    struct Case {
        const char* name;
        double buildupAhead, breakdownAhead;
        std::optional<double> answerAhead;
    };
    // The 8 s limit includes its end. In the first row the breakdown 20 s away plays no part; in
    // the last both points are out of reach and the search answers empty.
    const Case cases[] = {
        {"a buildup 8.0 s ahead is waited for", 8.0, 20, 8.0},
        {"a buildup 8.1 s ahead is too far; the breakdown comes next", 8.1, 3, 3},
        {"nothing imminent", 8.1, 20, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Drops d;
        const double p = d.planned() + 5;
        d.out.cues->buildupPoints = {p + c.buildupAhead};
        d.out.cues->breakdownPoint = p + c.breakdownAhead;
        const auto a = d.point(p);
        ASSERT_EQ(a.has_value(), c.answerAhead.has_value());
        if (a) {
            EXPECT_NEAR(*a, p + *c.answerAhead, 1e-9);
        }
    }
}

TEST(DropTracking, VocalHeavyTrackIgnoresDropsButNotBuildups) {
    Drops d;
    d.out.vocalTimeline = flatTimeline(600, 0.9);
    for (int k = 0; k < 90; ++k) (*d.out.vocalTimeline)[k] = 0.1;   // 85 % above 0.5
    const double p = d.planned() + 5;
    d.out.cues->dropPoints = {drop(p - 1, p + 9)};
    // The position is 1 s into the drop, which would be waited out on a track with fewer vocals.
    EXPECT_FALSE(d.point(p));
    d.out.cues->buildupPoints = {p + 4};
    EXPECT_EQ(d.point(p), p + 4);
}

TEST(DropTracking, GracePeriodAfterADropLetsTheNextDecisionGo) {
    Drops d;
    // Live vocals would hold the transition 22 s past the mark, so a grace period answer also
    // shows that the vocal check was skipped.
    d.ctx.live = vocalLive();
    const double m = d.planned();
    d.out.cues->dropPoints = {drop(m + 10, m + 20), drop(m + 30, m + 40)};
    EXPECT_EQ(d.at(m + 11).reason, "drop");
    // The first drop ended 2 s ago; the next starts 8 s ahead.
    const TimingAnswer a = d.at(m + 22);
    EXPECT_EQ(a.reason, "grace_period");
    EXPECT_TRUE(d.log.has("✅ GRACE PERIOD: Allowing transition (next drop in 8.0s)"));
    // The flag is used up by the decision it allowed; left set, it would let later ones pass
    // without a check.
    EXPECT_FALSE(d.state.gracePeriodActive);
}

TEST(DropTracking, MissingTempoCountsAs120) {
    for (double bpm : {0.0, -5.0, double(NAN), double(INFINITY)}) {
        Drops d;
        d.out.smartBPM = bpm;
        d.out.cues->dropPoints = {drop(d.planned() + 1, d.planned() + 11)};
        const auto a = d.point(d.planned() + 2);
        ASSERT_TRUE(a);
        // At the assumed 120 BPM a second has 2 beats, so a drop starting at 456 s is noted as
        // beat 912. With the raw tempo the value would be zero, negative or not finite.
        EXPECT_NEAR(d.state.lastDropDetectedBeat, (d.planned() + 1) / 60 * 120, 1e-9);
        EXPECT_EQ(d.at(599).reason, "duration_emergency");   // 2 beats at 120
    }
}

} // namespace
