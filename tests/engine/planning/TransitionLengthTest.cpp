// The transition length in bars and seconds.
#include "PlanningFixture.h"

#include "engine/planning/TransitionLength.h"

using namespace ryvo;
using namespace ryvo::planning;
using namespace ryvo::planning::test;

namespace {

// Energies 0.5 and 0.7: no energy rule applies; "Experimental" is neither vocal nor instrumental
// and belongs to no timing category, so the genre pair does nothing either.
PairProfile neutral() { return {0.f, 0.5f, 0.7f}; }

// Checks plannedBars, the count before the clamp to 16 and the cut to whole phrases. That is why
// 18 and 24 appear in the table although the final length never shows them.
TEST(TransitionLength, PlannedBarsBySpeedAndFit) {
    // Each entry changes only the incoming track. The entries overlap on purpose: 121 BPM in the
    // same genre also meets rules 2 and 3, yet normal timing expects 8 bars, not 9 or 12, so the
    // strictest matching rule has to win.
    struct Fit {
        const char* name;
        double inBPM;
        QString inGenre;
        QString inKey;
    };
    // Outgoing: Experimental at 120 BPM in 8A (compatible: 8A, 7A, 9A, 8B).
    const Fit fits[] = {
        {"rule 1: 1 BPM apart, compatible key, same genre", 121, "Experimental", "9A"},
        {"rule 2: 4 BPM apart, same genre", 124, "Experimental", "3B"},
        {"rule 3: same genre, 10 BPM apart", 130, "Experimental", "3B"},
        {"rule 4: nothing fits", 150, "Rock", "3B"},
    };
    // bars[k] is the expectation for fits[k], so the columns must stay in the order of the fits.
    // Reordering one table without the other pairs the lengths with the wrong rule.
    const struct {
        TransitionTiming timing;
        int bars[4];
    } rows[] = {
        {TransitionTiming::quickMix, {8, 8, 8, 12}},
        {TransitionTiming::shortPlay, {8, 8, 10, 15}},
        {TransitionTiming::normal, {8, 9, 12, 18}},
        {TransitionTiming::extended, {8, 12, 16, 24}},
    };
    TrackFacts out = facts("Out", 240, 120);
    out.camelotKey = "8A";
    // Compatibility is taken from this list as given. 9A is in it and 3B is not, which is what
    // separates rule 1 from the other entries.
    out.compatibleKeys = {"8A", "7A", "9A", "8B"};
    for (const auto& row : rows) {
        // The bound is the length of both fits and bars; a fifth fit needs a fifth column and a
        // new bound here.
        for (int k = 0; k < 4; ++k) {
            SCOPED_TRACE(std::string(fits[k].name) + " / " + timingCaseName(row.timing).toStdString());
            TrackFacts in = facts("In", 240, fits[k].inBPM, fits[k].inGenre);
            in.camelotKey = fits[k].inKey;
            LogCatcher log;
            EXPECT_EQ(calculateTransitionDuration(&out, in, row.timing, neutral(), 0, log.logger()).plannedBars, row.bars[k]);
        }
    }
}

// 128 against 129 BPM in the same key and genre is the closest fit, which gives 8 bars under
// normal timing in the table above. Techno keeps 12 instead.
TEST(TransitionLength, InstrumentalPairKeepsItsBaseBars) {
    TrackFacts out = facts("Out", 240, 128, "Techno"), in = facts("In", 240, 129, "Techno");
    out.camelotKey = in.camelotKey = "8A";
    out.compatibleKeys = {"8A"};
    LogCatcher log;
    EXPECT_EQ(calculateTransitionDuration(&out, in, TransitionTiming::normal, neutral(), 0, log.logger()).plannedBars, 12);
    EXPECT_TRUE(log.has("   🎧 Electronic genre: keeping 12 bars (no halving for compatible tracks)"));
    // Only the genre changes between the two calls, so the drop from 12 to 8 bars can come from
    // nothing else.
    out.genre = in.genre = "Pop";
    EXPECT_EQ(calculateTransitionDuration(&out, in, TransitionTiming::normal, neutral(), 0, log.logger()).plannedBars, 8);
}

TEST(TransitionLength, WorkedCases) {
    struct Case {
        const char* name;
        double outBPM, inBPM;
        QString outGenre, inGenre;
        TransitionTiming timing;
        PairProfile profile;
        // Passed separately from the profile: the heavy clash case has severity 0.8 while its
        // profile's clash risk is 0, so its cap comes from this argument alone.
        double severity;
        int bars;
        // Not always bars times the bar length. At 128 BPM a bar lasts 240 / 128 = 1.875 s, so the
        // clash case's 4 bars would be 7.5 s, but the floor lifts the time to 15 s (8 bars) and
        // leaves bars at 4. Elsewhere the two agree, counted at the outgoing tempo: 8 bars at 100
        // BPM are 19.2 s.
        double seconds;
    };
    const Case cases[] = {
        {"pop 100 → rock 130, extended: 24 planned, clamped to 16, 38.4 s over the ceiling: 8 bars", 100, 130, "Pop", "Rock",
         TransitionTiming::extended, neutral(), 0, 8, 19.2},
        {"heavy clash caps to 4 bars, the floor gives 8 bars", 128, 128, "Experimental", "Experimental", TransitionTiming::normal, neutral(), 0.8,
         4, 15.0},
        {"50 BPM: 9 bars, a phrase of 8 that beats the 32 s ceiling", 50, 50, "Experimental", "Experimental", TransitionTiming::normal,
         neutral(), 0, 8, 38.4},
        {"no tempo: 120 BPM bars, 9 down to a phrase of 8", 0, 0, "Experimental", "Experimental", TransitionTiming::normal, neutral(), 0, 8,
         16.0},
        {"tempo not a number: 120 BPM bars", std::nan(""), 128, "Experimental", "Experimental", TransitionTiming::normal, neutral(), 0, 16, 32.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const TrackFacts out = facts("Out", 240, c.outBPM, c.outGenre), in = facts("In", 240, c.inBPM, c.inGenre);
        // A fresh catcher for each case, since a line left from an earlier case would satisfy the
        // check below.
        LogCatcher log;
        const TransitionLength r = calculateTransitionDuration(&out, in, c.timing, c.profile, c.severity, log.logger());
        EXPECT_EQ(r.bars, c.bars);
        EXPECT_NEAR(r.seconds, c.seconds, 1e-9);
        EXPECT_TRUE(log.has("🎯 Transition: "));
    }
    LogCatcher log;
    const TrackFacts in = facts("In", 240, 128);
    // Without an outgoing track there is no pair to plan: the result is a fixed 8 s, and nothing
    // is logged.
    EXPECT_EQ(calculateTransitionDuration(nullptr, in, TransitionTiming::normal, neutral(), 0, log.logger()).seconds, 8.0);
    EXPECT_TRUE(log.lines.isEmpty());
}

TEST(TransitionLength, WholePhrasesUnderTheCeiling) {
    // Bars left mid-phrase by the timing rules, or cut to a number of seconds, end the transition in
    // the middle of a phrase: 11 bars, or "16 bars" capped at 32 s = 14 bars at 105 BPM.
    struct Case {
        // Cut down to 4, 8, 16 or 32, so 7 gives 4 and 24 gives 16. Counts below 4, zero included,
        // are raised to 4.
        int bars;
        // The ceiling is inclusive: 32 bars at 128 BPM last exactly 60 s and are kept under 60,
        // but fall to 16 bars (30 s) under 32.
        double bpm, maxSeconds;
        // The 8-bar floor only stops the ceiling from cutting further; it does not lengthen a
        // short plan. At 50 BPM 16 bars become 8 (38.4 s, over the ceiling), while 3 bars become
        // just 4.
        int phrase;
    };
    const Case cases[] = {
        {4, 128, 32, 4},    {7, 128, 32, 4},    {8, 128, 32, 8},    {9, 128, 32, 8},  {11, 128, 32, 8},
        {12, 128, 32, 8},   {16, 128, 32, 16},  {24, 128, 32, 16},  {32, 128, 32, 16}, {32, 128, 60, 32},
        {16, 120, 32, 16},  // exactly 32 s fits
        {16, 105, 32, 8},   // 36.6 s: the next shorter phrase, not 14 bars
        {16, 60, 32, 8},    // 8 bars = 32 s
        {16, 50, 32, 8},    // even 8 bars are longer: the 8-bar floor
        {3, 50, 32, 4},     {2, 128, 32, 4},    {0, 128, 32, 4},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.bars) + " bars at " + std::to_string(c.bpm) + " BPM, at most " + std::to_string(c.maxSeconds) + " s");
        // 240 / bpm is the length of a bar in seconds: four beats of 60 / bpm each.
        EXPECT_EQ(wholePhraseBars(c.bars, 240.0 / c.bpm, c.maxSeconds), c.phrase);
    }
}

TEST(TransitionLength, ACapShortensToTheNextWholePhrase) {
    // A runway of 20 s left of a 16-bar plan at 140 BPM (27.4 s): 8 bars (13.7 s), not 18 s.
    struct Case {
        // Unlike the phrase rule above, a cap has no 8-bar floor. At 140 BPM a bar is about 1.71
        // s, so a cap of 7 s still holds 4 bars (6.86 s), and a cap of 5 s holds no phrase and is
        // returned itself.
        double seconds, cap, bar;
        double expected;
        int bars;   // 0: left as it was
    };
    const double bar140 = 240.0 / 140;
    const Case cases[] = {
        {16 * bar140, 18.0, bar140, 8 * bar140, 8},
        {16 * bar140, 7.0, bar140, 4 * bar140, 4},
        {32 * bar140, 40.0, bar140, 16 * bar140, 16},
        {16 * bar140, 5.0, bar140, 5.0, 0},          // not even 4 bars: the cap itself
        {16 * bar140, 30.0, bar140, 16 * bar140, 0},  // within the cap: untouched
        {16 * bar140, 18.0, 0.0, 18.0, 0},           // no bar known
    };
    for (const Case& c : cases) {
        // Zero is no phrase length, so finding it afterwards means that no phrase was chosen: the
        // length already fitted, the cap was too short for 4 bars, or the bar length was unknown.
        int bars = 0;
        EXPECT_NEAR(wholePhrasesWithin(c.seconds, c.cap, c.bar, &bars), c.expected, 1e-9) << c.seconds << " capped at " << c.cap;
        EXPECT_EQ(bars, c.bars) << c.seconds << " capped at " << c.cap;
    }
}

// The resulting bars are truncated, not rounded: 16 shortened by 20 % is 12.8 and gives 12, and 12
// shortened by 10 % is 10.8 and gives 10. Most cases trigger a single rule; the one for the upper
// limit combines a wide energy gap, an electronic pair and 40 BPM between the tempi, all of which
// lengthen.
TEST(TransitionLength, EnhancedBarsRules) {
    struct Case {
        const char* name;
        int bars;
        // Clash risk first, then the two energies. Without energies the genre levels are compared
        // instead: equal levels give 12 × 0.95 = 11.4, so 11 bars.
        PairProfile profile;
        QString outGenre, inGenre;
        double outBPM, inBPM;
        int expected;
        const char* logged;   // a piece of the line the rule logs, or nothing
    };
    const Case cases[] = {
        {"clash 0.9 on 12 bars: 7.2 raised to 70 % of 12, then to 8", 12, {0.9f, 0.5f, 0.7f}, "Experimental", "Experimental", 128, 128, 8,
         "High clash risk (90%)"},
        {"clash 0.5: shortened by 20 %", 16, {0.5f, 0.5f, 0.7f}, "Experimental", "Experimental", 128, 128, 12, "Medium clash risk (50%)"},
        {"large energy gap: +20 %", 10, {0.f, 0.2f, 0.7f}, "Experimental", "Experimental", 128, 128, 12, "Large energy gap (50%)"},
        {"similar energy: −10 %", 12, {0.f, 0.5f, 0.55f}, "Experimental", "Experimental", 128, 128, 10, "Similar energy"},
        {"electronic pair: +20 %", 10, neutral(), "House", "Techno", 128, 128, 12, "Electronic → Electronic"},
        {"energetic meets other: −5 %", 12, neutral(), "Dubstep", "Experimental", 128, 128, 11, "Energetic genre"},
        {"20 BPM gap: +20 %", 10, neutral(), "Experimental", "Experimental", 120, 140, 12, "Large BPM gap (20 BPM) — extending by 20%"},
        {"never above 16", 12, {0.f, 0.1f, 0.9f}, "House", "House", 100, 140, 16, "ENHANCED TIMING"},
        {"equal genre levels without profiles: 0.95, silently", 12, {0.f, std::nullopt, std::nullopt}, "Experimental", "Experimental", 128, 128,
         11, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const TrackFacts out = facts("Out", 240, c.outBPM, c.outGenre), in = facts("In", 240, c.inBPM, c.inGenre);
        LogCatcher log;
        EXPECT_EQ(enhancedTransitionBars(c.bars, out, in, c.profile, log.logger()), c.expected);
        if (c.logged) {
            // The expected pieces hold arrows and dashes outside ASCII, hence the explicit UTF-8
            // decoding.
            EXPECT_TRUE(log.has(QString::fromUtf8(c.logged)));
        } else {
            // The shortening to 11 bars has already been checked, so this proves that the genre
            // fallback applies without logging an energy line.
            EXPECT_FALSE(log.has("ENERGY TIMING"));
        }
    }
}

TEST(TransitionLength, GenreTables) {
    const struct {
        const char* genre;
        float level;
        const char* category;
    } rows[] = {
        {"Drum & Bass", 2, "energetic"}, {"Deep House", 1, "electronic"}, {"Ambient", 0, "electronic"}, {"Pop", 1, "vocal"},
        {"Hardstyle", 2, "energetic"},   {"Remix", 1, "electronic"},      {"Cover Song", 1, "vocal"},  {"Heavy", 1, "energetic"},
        {"", 1, "unknown"},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.genre);
        // Levels are small whole numbers, exact in a float, so plain equality holds. The empty
        // genre gets the middle level 1 but no category.
        EXPECT_EQ(genreEnergyLevel(r.genre), r.level);
        EXPECT_EQ(genreTimingCategory(r.genre), r.category);
    }
    LogCatcher log;
    // 1.15 and 0.9 have no exact binary form; the f suffix keeps the expected values at float
    // precision, where a double literal would not equal a float result.
    EXPECT_EQ(genreEnergyGapFactor("Ambient", "Dubstep", log.logger()), 1.15f);
    EXPECT_EQ(genreEnergyGapFactor("House", "Dubstep", log.logger()), 1.0f);
    // Pop is vocal and House electronic, and the mixed pair shortens the transition by 10 %; Pop
    // with Rock leaves it unchanged.
    EXPECT_EQ(genrePairTimingFactor("Pop", "House", log.logger()), 0.9f);
    EXPECT_EQ(genrePairTimingFactor("Pop", "Rock", log.logger()), 1.0f);
}

} // namespace
