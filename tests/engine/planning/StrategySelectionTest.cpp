// Choosing one of the ten transition strategies.
#include "PlanningFixture.h"

#include "engine/planning/StrategySelection.h"

using namespace ryvo;
using namespace ryvo::planning;
using namespace ryvo::planning::test;

namespace {

// The neutral starting point for the rules: equal tempos and energies of 0.5, 200 s into a 300 s
// track, no clash and no live reading. A case changes just the fields its rule needs, so what it
// sets is what moves the choice away from Standard Crossfade.
struct Pair {
    TrackFacts out = facts("Out", 300, 128);
    TrackFacts in = facts("In", 300, 128);
    double position = 200;
    double severity = 0;
    Live live;
};

// Several rules can fit the same pair, so the order in which they are tried is part of the result.
// Rows sit on both sides of a limit where they can, and the logged text tells apart rules that end
// in the same strategy.
TEST(StrategySelection, RulesInOrderWithTheirBoundaries) {
    using S = TransitionStrategy;
    struct Case {
        const char* name;
        std::function<void(Pair&)> setup;
        S expected;
        // Null means that just the strategy is checked, not the explanation in the log.
        const char* logged;
    };
    // Both tracks become vocal, but only the outgoing one gets a timeline. Its level decides how
    // the current position counts: 0.8 is a sung passage, 0.1 an instrumental one.
    auto vocalPair = [](Pair& p, double level) {
        p.out.genre = p.in.genre = "Pop";
        p.out.hasVocals = p.in.hasVocals = true;
        p.out.vocalTimeline = flatTimeline(300, level);
    };
    const Case cases[] = {
        {"instrumental genres, no clash, no data", [](Pair& p) { p.out.genre = p.in.genre = "Techno"; }, S::standardCrossfade,
         "Both tracks are instrumental genres with 0% clash"},
        {"heavy clash over sung passage", [&](Pair& p) { vocalPair(p, 0.8); p.severity = 0.95; }, S::vocalDodgeEchoOut, "HEAVY clash 95%"},
        {"medium clash over sung passage", [&](Pair& p) { vocalPair(p, 0.8); p.severity = 0.5; }, S::vocalDodge, "vocal clash severity: 50%"},
        {"a severity of exactly 0.4 is no medium clash; outgoing vocals give Echo Out",
         [](Pair& p) {
             // The incoming track has no vocal flag, so Echo Out has to come from the outgoing
             // side alone.
             p.out.hasVocals = true;
             p.out.vocalTimeline = flatTimeline(300, 0.45);   // not vocal now, not an instrumental passage
             p.severity = 0.4;
         },
         S::echoOut, "VCD clash 40%"},
        {"heavy clash in an instrumental passage inside the post-peak window",
         [&](Pair& p) {
             // The post-peak window runs from 16 s to 60 s after the peak: a peak at 150 gives 166
             // to 210, and 170 lies inside. Even a 95% clash then leaves the choice to the window,
             // because nobody sings at this point of the timeline.
             vocalPair(p, 0.1);
             p.severity = 0.95;
             p.out.cuePeak = 150;
             p.position = 170;
         },
         S::dropExitParallelBuild, "post-peak at 170s, window 166-210s"},
        {"heavy clash in an instrumental passage outside both windows", [&](Pair& p) { vocalPair(p, 0.1); p.severity = 0.95; }, S::vocalDodge,
         "vocal clash severity: 95%"},
        {"post-peak window start", [](Pair& p) { p.out.cuePeak = 50; p.position = 66; }, S::dropExitParallelBuild, "post-peak"},
        {"post-peak window end", [](Pair& p) { p.out.cuePeak = 50; p.position = 110; }, S::dropExitParallelBuild, "post-peak"},
        {"just past the post-peak window: the drop-ending window",
         [](Pair& p) {
             // A peak at 50 closes its window at 110, and that end still belongs to it, so 110.1
             // is the first tenth outside. The strategy is the same as in the row before; the
             // logged "drop ending" is what shows that another rule chose it.
             p.out.cuePeak = 50;
             p.out.cueDrop = 60;
             p.in.cueIn = 5;
             p.position = 110.1;
         },
         S::dropExitParallelBuild, "drop ending"},
        {"exactly 85 % of the outgoing duration fails the drop-ending window",
         [](Pair& p) {
             // The shorter duration puts the limit at 0.85 × 100 = 85 s, exactly the position. The
             // limit itself is already too late.
             p.out.duration = 100;
             p.out.cueDrop = 40;
             p.in.cueIn = 5;
             p.position = 85;
         },
         S::standardCrossfade, "no specific context matched"},
        {"double drop before quick swap",
         [](Pair& p) {
             // These tempos, 2 BPM apart, and these high energies resemble the quick swap row that
             // follows. The difference is the incoming drop at 30 s, 20 s after the cue-in, and
             // its rule has to be tried first.
             p.out.energy = p.in.energy = 0.75;
             p.in.smartBPM = 130;
             p.in.cueIn = 10;
             p.in.cueDrop = 30;
         },
         S::doubleDrop, "incoming drop at 30s"},
        {"both high, tempos close", [](Pair& p) { p.out.energy = p.in.energy = 0.8; p.in.smartBPM = 130; }, S::energyMatchQuickSwap, "BPMs close"},
        {"near the outgoing breakdown", [](Pair& p) { p.out.cueBreak = 190; }, S::breakdownBlend, "breakdown: true"},
        {"high incoming tempo", [](Pair& p) { p.in.smartBPM = 160; }, S::hardCut, "high BPM (160)"},
        {"9 BPM apart, both at 0.8", [](Pair& p) { p.out.energy = p.in.energy = 0.8; p.in.smartBPM = 137; }, S::hardCut, "BPM gap too wide (9 diff)"},
        {"9 BPM apart, both at 0.6", [](Pair& p) { p.out.energy = p.in.energy = 0.6; p.in.smartBPM = 137; }, S::standardCrossfade, nullptr},
        {"moderate energy with beat grids",
         [](Pair& p) {
             // 21 beats is the smallest grid that passes, as the row with 20 beats shows. Energies
             // stay at their 0.5 default, which is the moderate range this rule wants.
             QVector<double> grid;
             for (int k = 0; k < 21; ++k) grid << k * 0.5;
             p.out.beatGrid = p.in.beatGrid = grid;
         },
         S::filterSweep, "vocals=0%"},
        {"moderate energy, live vocals the outgoing timeline does not confirm",
         [](Pair& p) {
             // A live presence of 0.94 would speak against the sweep, but the flat 0.3 timeline is
             // too low to confirm it, so the reading is set aside and the sweep stays.
             QVector<double> grid;
             for (int k = 0; k < 21; ++k) grid << k * 0.5;
             p.out.beatGrid = p.in.beatGrid = grid;
             p.out.vocalTimeline = flatTimeline(300, 0.3);
             p.live = vocalLive(0.94f);
         },
         S::filterSweep, "vocals=94%, not confirmed by the vocal timeline"},
        {"moderate energy, live vocals the outgoing timeline confirms",
         [](Pair& p) {
             // The grid and live reading match the row before; raising the timeline from 0.3 to
             // 0.8 is enough to turn the sweep into a vocal dodge.
             QVector<double> grid;
             for (int k = 0; k < 21; ++k) grid << k * 0.5;
             p.out.beatGrid = p.in.beatGrid = grid;
             p.out.vocalTimeline = flatTimeline(300, 0.8);
             p.live = vocalLive(0.94f);
         },
         S::vocalDodge, "confirmed by the vocal timeline"},
        {"20 beats are too few for a filter sweep",
         [](Pair& p) {
             QVector<double> grid;
             for (int k = 0; k < 20; ++k) grid << k * 0.5;
             p.out.beatGrid = p.in.beatGrid = grid;
         },
         S::standardCrossfade, nullptr},
        {"live vocals the timeline does not confirm",
         [](Pair& p) {
             // Energies of 0.8 and 0.2 keep the pair away from the rules for two high or two
             // moderate tracks. The timeline average of 0.5 misses the confirmation limit, which
             // asks for more than 0.55.
             p.out.energy = 0.8;
             p.in.energy = 0.2;
             p.out.vocalTimeline = flatTimeline(300, 0.5);
             p.live = vocalLive(0.65f);
         },
         S::standardCrossfade, "timeline says instrumental"},
        {"live vocals the timeline confirms",
         [](Pair& p) {
             p.out.energy = 0.8;
             p.in.energy = 0.2;
             p.out.vocalTimeline = flatTimeline(300, 0.8);
             p.live = vocalLive(0.65f);
         },
         S::vocalDodge, "confirmed by the vocal timeline"},
        {"very strong live vocals between vocal genres",
         [](Pair& p) {
             // Severity stays 0 and neither track has its vocal flag set, so the echo variant
             // comes from the live presence of 0.95 between two vocal genres. At 0.65, without
             // those genres, the row before gets the plain dodge.
             p.out.genre = p.in.genre = "Pop";
             p.out.energy = 0.8;
             p.in.energy = 0.2;
             p.out.vocalTimeline = flatTimeline(300, 0.8);
             p.live = vocalLive(0.95f);
         },
         S::vocalDodgeEchoOut, "confirmed by the vocal timeline"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new pair and log for each row keep one setup from leaking into the next.
        Pair p;
        c.setup(p);
        LogCatcher log;
        const S s = selectTransitionStrategy(p.out, p.in, p.position, p.severity, p.live, log.logger());
        EXPECT_EQ(int(s), int(c.expected)) << displayName(s).toStdString();
        if (c.logged) {
            EXPECT_TRUE(log.has(QString::fromUtf8(c.logged))) << log.lines.join('\n').toStdString();
        }
        // One decision writes one arrow line. A second would mean that a rule announced its choice
        // and a later one overrode it.
        EXPECT_EQ(log.count("   🎛️ → "), 1);
        EXPECT_TRUE(log.has("   🎛️ → " + displayName(s)));
    }
}

TEST(StrategySelection, InstrumentalPairNeverDodgesVocals) {
    // Whatever the energies, tempos and cue windows, two instrumental genres without a clash never
    // end in a vocal strategy.
    for (double energy : {0.2, 0.5, 0.8})
        for (double inBPM : {128.0, 131.0, 140.0, 170.0})
            for (double position : {20.0, 100.0, 200.0}) {
                // The loops make 3 × 4 × 3 = 36 pairs, with tempo gaps of 0, 3, 12 and 42 BPM and
                // positions before and after the outgoing drop at 60 s.
                Pair p;
                p.out.genre = p.in.genre = "Techno";
                p.out.energy = p.in.energy = energy;
                p.in.smartBPM = inBPM;
                p.out.cueDrop = 60;
                p.position = position;
                // Strong live vocals are present in every pair, so the genres have to outweigh the
                // reading for the test to pass.
                p.live = vocalLive();
                LogCatcher log;
                const auto s = selectTransitionStrategy(p.out, p.in, p.position, 0, p.live, log.logger());
                EXPECT_NE(s, TransitionStrategy::vocalDodge);
                EXPECT_NE(s, TransitionStrategy::vocalDodgeEchoOut);
                EXPECT_NE(s, TransitionStrategy::echoOut);
            }
}

TEST(StrategySelection, TimelineProbes) {
    TrackFacts t = facts("T", 100, 120);
    // Without a timeline the probes fall back differently. Nothing is vocal now, the passage
    // follows the flag passed in, and a live reading counts as confirmed because no data
    // contradicts it.
    EXPECT_FALSE(timelineVocalNow(t, 50));
    EXPECT_TRUE(isInstrumentalPassage(t, false, 50));
    EXPECT_FALSE(isInstrumentalPassage(t, true, 50));
    EXPECT_TRUE(timelineConfirmsVocals(t, 50));
    // Ten entries over 100 s: one per 10 s.
    t.vocalTimeline = QVector<double>{0, 0, 0, 0, 0.9, 0.9, 0.9, 0, 0, 0};
    // The position maps to an entry by its share of the duration: 45 s falls in entry 4 with 0.9,
    // while 39.9 s is still in entry 3 with 0.
    EXPECT_TRUE(timelineVocalNow(t, 45));
    EXPECT_FALSE(timelineVocalNow(t, 39.9));
    EXPECT_FALSE(timelineVocalNow(t, 100));    // index 10 lies outside
    EXPECT_TRUE(isInstrumentalPassage(t, false, 55));    // window 2…8: 2.7 / 7 ≈ 0.39 — below 0.4
    // Near the start the window has no entries to its left, so it must be cut at 0 instead of
    // reading before the timeline.
    EXPECT_TRUE(isInstrumentalPassage(t, false, 5));
    EXPECT_FALSE(timelineConfirmsVocals(t, 55));  // window 3…7: 2.7 / 5 = 0.54 — not above 0.55
    // The fourth high entry, at index 7, lifts the window 3…7 over the limit.
    t.vocalTimeline = QVector<double>{0, 0, 0, 0, 0.9, 0.9, 0.9, 0.9, 0, 0};
    EXPECT_TRUE(timelineConfirmsVocals(t, 55));   // 3.6 / 5 = 0.72
}

// The names are looked up by the numeric value of the enum, so reordering the strategies breaks
// this test even when each name still fits its strategy.
TEST(StrategySelection, DisplayNamesByIndex) {
    const char* names[] = {"Drop Exit → Parallel Build", "Vocal Dodge", "Vocal Dodge + Echo Out", "Breakdown Blend", "Energy Match Quick Swap",
                           "Filter Sweep", "Echo Out", "Hard Cut", "Double Drop", "Standard Crossfade"};
    for (int k = 0; k < 10; ++k) EXPECT_EQ(displayName(TransitionStrategy(k)), QString::fromUtf8(names[k]));
}

} // namespace
