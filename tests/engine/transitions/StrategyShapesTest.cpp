// The shapes of the eight stepped strategies against a fake frame: sample points of their curves,
// the state each leaves when its run is cut short, and the decisions taken at set-up (where Drop
// Exit places its bass swap, how hard Vocal Dodge ducks and how long it runs).
#include "engine/transitions/BlendAndQuickSwap.h"
#include "engine/transitions/DropExit.h"
#include "engine/transitions/EchoOut.h"
#include "engine/transitions/SweepAndDoubleDrop.h"
#include "engine/transitions/VocalDodge.h"

#include "FakeFrame.h"

#include <cmath>
#include <tuple>
#include <gtest/gtest.h>
#include <limits>
#include <numbers>
#include <optional>

using namespace ryvo;
using namespace ryvo::transitions;
using namespace ryvo::transitions::test;

namespace {

constexpr float X = std::numeric_limits<float>::quiet_NaN();   // not checked

std::shared_ptr<SteppedExecutor> stepped(int strategy) {
    auto e = std::dynamic_pointer_cast<SteppedExecutor>(makeExecutor(planning::TransitionStrategy(strategy)));
    EXPECT_TRUE(e) << strategy;
    return e;
}

struct Expect {
    float out, in;          // volumes
    float gains[6];         // outgoing bass, mid, high, incoming bass, mid, high
};

void check(const FakeFrame& f, const Volumes& v, const Expect& e, const std::string& what, float tolerance = 0.01f) {
    if (!std::isnan(e.out)) {
        EXPECT_NEAR(v.outgoing, e.out, tolerance) << what << " outgoing volume";
    }
    if (!std::isnan(e.in)) {
        EXPECT_NEAR(v.incoming, e.in, tolerance) << what << " incoming volume";
    }
    const char* names[6] = {"out bass", "out mid", "out high", "in bass", "in mid", "in high"};
    for (int i = 0; i < 6; ++i)
        if (!std::isnan(e.gains[i])) {
            EXPECT_NEAR(f.gain(i), e.gains[i], tolerance) << what << ' ' << names[i];
        }
}

// Single steps of the strategies that set everything from the progress alone, straight after
// their set-up (so a unit a phase leaves alone still holds its set-up gain).
TEST(StrategyShapes, StatelessCurvesAtTheirSamplePoints) {
    struct Case {
        int strategy, step;
        double p;
        Expect e;
    };
    const float r = float(std::pow(std::sqrt(0.5), 0.7));   // Breakdown Blend's middle, ≈ 0.785
    const Case cases[] = {
        // Breakdown Blend: a power fade above equal power, the basses swapped half-way, outgoing
        // mids and highs only from 70 %.
        {3, 49, 0.49, {X, X, {-1.96f, 0, 0, -24, 0, 0}}},
        {3, 50, 0.5, {r, r, {-24, 0, 0, -2, 0, 0}}},
        {3, 85, 0.85, {X, X, {X, -2, -1.5f, X, 0, 0}}},
        // Quick Swap: both basses full for a moment, then the outgoing one cut within 5 %.
        {4, 20, 0.35, {X, X, {0, X, X, 0, 0, X}}},
        {4, 22, 0.375, {X, X, {-12, X, X, 0, X, X}}},
        {4, 24, 0.4, {X, X, {-24, -2.4f, -3.2f, 0, 0, -1.2f}}},
        {4, 42, 0.70, {X, 0.990f, {X, X, X, X, X, X}}},
        {4, 43, 0.72, {X, 1.0f, {X, X, X, X, X, X}}},
        // Filter Sweep: the outgoing deck loses bass first and highs last; the faders cross on
        // quarter-circles, the incoming one full at 65 %; the outgoing fader holds until the
        // incoming bass is open (35 %), the outgoing bass until the incoming high-pass lets the
        // incoming bass through (45 %), crossing on the power curves to 60 %.
        {5, 50, 0.5, {0.935f, 0.935f, {-1.624f, -6, -2, -7.827f, -3, -6}}},
        {5, 30, 0.30625, {X, X, {0, X, X, -24, X, X}}},
        {5, 60, 0.6, {X, X, {-24, X, X, 0, X, X}}},
        {5, 20, 0.2, {1.0f, 0.465f, {X, X, X, X, X, X}}},
        {5, 35, 0.35, {1.0f, X, {X, X, X, X, X, X}}},
        {5, 67, 0.675, {0.707f, X, {X, X, X, X, X, X}}},
        {5, 65, 0.65, {X, 1.0f, {X, X, X, X, X, X}}},
        {5, 20, 0.2, {X, X, {0, 0, 0, -24, -8.571f, -17.143f}}},
        {5, 90, 0.9, {X, X, {-24, -20.571f, -18.286f, 0, 0, 0}}},
        // Echo Out: three gated steps, then one on the plain equal-power fade; the incoming deck
        // opens from 30 %, its fader and bands up together by 45 %.
        {6, 49, 0.49, {0.7181f * (1 - 0.6f * 0.49f), X, {X, X, X, X, X, X}}},
        {6, 49, 0.5, {0.495f, X, {-14, -1, -0.667f, 0, 0, 0}}},
        {6, 37, 0.375, {X, 0.707f, {X, X, X, -12, -12, -12}}},
        {6, 45, 0.45, {X, 1, {X, X, X, 0, 0, 0}}},
        {6, 48, 0.48, {0.729f, X, {X, X, X, X, X, X}}},
        {6, 29, 0.29, {X, 0, {X, X, X, -24, -24, -24}}},
        {6, 70, 0.7, {X, 1, {X, X, X, 0, 0, 0}}},
        {6, 90, 0.9, {0.156f, 1, {X, X, X, X, X, X}}},
        {6, 91, 0.9, {0.156f, 1, {X, X, X, X, X, X}}},
        // Double Drop: build, both decks at full level while the bass is handed over, exit.
        {8, 20, 0.2, {0.95f, 0.55f, {0, 0, 0, -9, -4, -1.5f}}},
        {8, 35, 0.35, {X, X, {-3.5f, X, X, X, X, X}}},
        {8, 47, 0.475, {0.95f, 1.0f, {-15, 0, 0, -3, 0, 0}}},
        {8, 54, 0.5499, {1.0f, 1.0f, {X, 0, 0, 0, 0, 0}}},
        {8, 55, 0.55, {1.0f, 1.0f, {-24, 0, 0, 0, 0, 0}}},
        {8, 77, 0.775, {0.707f, 1.0f, {-24, -6, -4, 0, 0, 0}}},
    };
    for (const Case& c : cases) {
        FakeFrame f;
        auto e = stepped(c.strategy);
        e->setDuration(16);
        e->setUp(f);
        const Volumes v = e->step(f, c.step, c.p);
        check(f, v, c.e, "strategy " + std::to_string(c.strategy) + " at " + std::to_string(c.p));
    }
}

// Over a whole run of every stepped strategy both basses (fader and bass gain together) are within
// 3 dB of full on one step at most: a step is 1 % of the run (5 % of Quick Swap's shorter one),
// under a beat for any phrase-long transition. Before, both stayed there for about a sixth of a
// Breakdown Blend (3.5–5 s on real pairs) and for 13 % of a Double Drop (2–6.5 s). Each runs with
// the monitor hearing the incoming bass and without it (the strategies that wait for it then swap
// late), with and without both decks bright, and with the monitor's loudness compensation at rest
// and at its most.
TEST(BreakdownBlend, BothBassesNearFullOnOneStepAtMost) {
    for (int strategy : {0, 1, 2, 3, 4, 5, 6, 8, 9})
        for (bool incomingBass : {true, false})
            for (bool bright : {false, true})
                for (float compensation : {1.0f, 1.4f}) {
                SCOPED_TRACE(testing::Message() << "strategy " << strategy << (incomingBass ? ", incoming bass heard" : ", no incoming bass")
                                                << (bright ? ", bright" : "") << ", compensation " << compensation);
                FakeFrame f;
                f.state.gainCompensation = compensation;
                f.state.incomingHasBass = incomingBass;
                f.state.outgoing.hasMids = true;
                f.state.outgoing.highEnergy = f.state.incoming.highEnergy = bright ? 0.5f : 0.0f;
                auto e = stepped(strategy);
                e->setDuration(16);
                e->setUp(f);
                const int steps = strategy == 4 ? 60 : 100;
                int together = 0;
                for (int n = 0; n <= steps; ++n) {
                    const Volumes v = e->step(f, n, double(n) / steps);
                    const float out = 20 * std::log10(std::max(v.outgoing, 1e-6f)) + f.gain(outBass);
                    const float in = 20 * std::log10(std::max(v.incoming, 1e-6f)) + f.gain(inBass);
                    if (out > -3 && in > -3) ++together;
                }
                EXPECT_LE(together, 1);
            }
}

// A run stopped at once gets only the runner's final call: each strategy must then leave the
// incoming deck open at full volume and the outgoing deck silent, as at the end of a full run.
TEST(StrategyShapes, ARunEndedEarlyJumpsToTheEndState) {
    struct Case {
        int strategy;
        Expect e;
    };
    const Case cases[] = {
        {0, {0, 1, {-24, -18, -12, 0, 0, 0}}},
        {1, {0, 1, {-24, 0, -12, 0, 0, 0}}},
        {2, {0, 1, {-96, -96, -96, 0, 0, 0}}},
        {3, {0, 1, {-24, -4, -3, 0, 0, 0}}},
        {4, {0, 1, {-24, -6, -8, 0, 0, 0}}},
        {5, {0, 1, {-24, -24, -24, 0, 0, 0}}},
        {6, {0, 1, {-24, -6, -4, 0, 0, 0}}},
        {8, {0, 1, {-24, -12, -8, 0, 0, 0}}},
        {9, {0, 1, {X, -12, -10, 0, 0, 0}}},
    };
    for (const Case& c : cases) {
        FakeFrame f;
        f.state.incomingHasBass = true;   // the incoming deck carries bass: the strategies' own curves
        auto e = stepped(c.strategy);
        bool done = false;
        e->run(std::shared_ptr<FakeFrame>(&f, [](FakeFrame*) {}), 16.0, [&] { done = true; });
        EXPECT_TRUE(done) << c.strategy;
        ASSERT_EQ(f.volumes.size(), 1u) << c.strategy;
        check(f, f.volumes.back(), c.e, "strategy " + std::to_string(c.strategy) + " ended early", 1e-4f);
        EXPECT_TRUE(f.nudgeSteps.empty()) << c.strategy;   // never on the final call
    }
}

TEST(StrategyShapes, RunLengthsAndStepCounts) {
    struct Case {
        int strategy;
        float severity;
        int steps;
        double seconds;
        const char* line;
    };
    const Case cases[] = {
        {4, 0, 60, 12.0, "   ⚡ Quick Swap: Aggressive 12.0s swap with hard bass cut"},
        {1, 0.005f, 100, 12.0, "   🎤 Vocal Dodge (light): Ducking incoming mids (-4dB) — no VCD data, capped to 12.0s"},
        {1, 0.5f, 100, 20.0, "   🎤 Vocal Dodge: Ducking incoming mids (-12dB) — clash severity 50%"},
        {2, 0.8f, 100, 20.0, "   🎤🔊 Vocal Dodge + Echo Out: Mid duck (-17dB) + echo tail — clash 80%"},
        {3, 0, 100, 20.0, "   🌊 Breakdown Blend: Long gentle crossfade, mids and highs overlap, basses swap half-way"},
        {5, 0, 100, 20.0, "   🌊 Filter Sweep: LPF on outgoing, HPF opens on incoming"},
        {6, 0, 100, 20.0, "   🔊 Echo Out: Outgoing fades with echo tail, incoming enters clean"},
        {8, 0, 100, 20.0, "   💥 Double Drop: Both tracks peak together, then incoming takes over"},
    };
    for (const Case& c : cases) {
        FakeFrame f;
        f.severity = c.severity;
        auto e = stepped(c.strategy);
        e->run(std::shared_ptr<FakeFrame>(&f, [](FakeFrame*) {}), 20.0, [] {});
        ASSERT_EQ(f.runs.size(), 1u) << c.strategy;
        EXPECT_EQ(f.runs[0].first, c.steps) << c.strategy;
        EXPECT_DOUBLE_EQ(f.runs[0].second, c.seconds) << c.strategy;
        EXPECT_TRUE(f.lines.contains(c.line)) << c.strategy << "\n" << f.lines.join('\n').toStdString();
    }
}

// A quick swap is a whole phrase: the longest of 32, 16, 8 and 4 bars within 60 % of the planned
// length, and 60 % itself where no bar is known or 4 bars do not fit.
TEST(StrategyShapes, QuickSwapRunsTheLongestWholePhraseWithinSixtyPercent) {
    struct Case {
        double planned;
        std::optional<double> bar;
        double swap;
    };
    const Case cases[] = {
        {27.43, 60.0 / 140 * 4, 8 * 60.0 / 140 * 4},    // 16 bars planned at 140 BPM: 8 bars, not 9.6
        {13.71, 60.0 / 140 * 4, 4 * 60.0 / 140 * 4},    // 8 bars: 4
        {54.86, 60.0 / 140 * 4, 16 * 60.0 / 140 * 4},   // 32 bars: 16
        {20.0, 2.0, 8.0},                               // 60 % is 12 s, six bars: the phrase is 4 bars
        {6.0, 2.0, 3.6},                                // 4 bars do not fit in 3.6 s
        {20.0, std::nullopt, 12.0},
        {20.0, 0.0, 12.0},
    };
    for (const Case& c : cases) EXPECT_NEAR(QuickSwap::swapSeconds(c.planned, c.bar), c.swap, 1e-9) << c.planned;

    // The run takes the plan's bar from the frame.
    FakeFrame f;
    f.bar = 2.0;
    auto e = std::make_shared<QuickSwap>();
    e->run(std::shared_ptr<FakeFrame>(&f, [](FakeFrame*) {}), 20.0, [] {});
    ASSERT_EQ(f.runs.size(), 1u);
    EXPECT_DOUBLE_EQ(f.runs[0].second, 8.0);
    EXPECT_TRUE(f.lines.contains("   ⚡ Quick Swap: Aggressive 8.0s swap with hard bass cut")) << f.lines.join('\n').toStdString();
}

// The incoming entry that brings its drop to the peak of a Double Drop run.
TEST(StrategyShapes, DoubleDropEntryLeadsTheDropByFortyPercentOfTheRun) {
    EXPECT_DOUBLE_EQ(DoubleDrop::entryForDrop(40.0, 20.0, 1.0), 32.0);
    EXPECT_DOUBLE_EQ(DoubleDrop::entryForDrop(40.0, 20.0, 1.05), 31.6);   // the incoming deck runs faster
    EXPECT_DOUBLE_EQ(DoubleDrop::entryForDrop(5.0, 20.0, 1.0), 0.0);      // too early a drop: from the start
    EXPECT_DOUBLE_EQ(DoubleDrop::entryForDrop(40.0, 20.0, 0.0), 32.0);    // no rate: as played
}

// Where Drop Exit puts its bass swap: on the end of the outgoing section (moved to a phrase line
// within 4 s of it) when that falls inside the first 80 % of the run.
TEST(DropExit, SwapWindowFollowsTheOutgoingSectionEnd) {
    auto boundaries = [](std::initializer_list<double> at) {
        QVector<PhraseBoundary> v;
        for (double p : at) v.push_back(PhraseBoundary{p});
        return v;
    };
    auto section = [](double start, double end) { return TrackSection{TrackSectionType::drop, start, end}; };
    struct Case {
        const char* name;
        OutgoingStructure structure;
        double start, end;
        bool onSectionEnd;
        QStringList lines;
    };
    const QString defaults = "   🎛️ Drop Exit: Bass killed on incoming, swap at 40%, takeover at 70%";
    const Case cases[] = {
        {"no structure", {100, std::nullopt, std::nullopt}, 0.4, 0.7, false, {defaults}},
        {"on a phrase line", {100, section(90, 106), boundaries({96, 105.5, 110})}, 0.34375, 0.6390625, true,
         {"   🎛️ Drop Exit: Drop ends at 106.0s → swap at 34%, takeover at 63% (phrase-aligned)",
          "   🎛️ Drop Exit: Bass killed on incoming, swap at 34%, takeover at 63%"}},
        {"section end without phrases", {100, section(90, 106), std::nullopt}, 0.375, 0.65625, true,
         {"   🎛️ Drop Exit: Drop ends at 106.0s → swap at 37%, takeover at 65% (phrase-aligned)",
          "   🎛️ Drop Exit: Bass killed on incoming, swap at 37%, takeover at 65%"}},
        {"one second ahead", {100, section(90, 101), std::nullopt}, 0.2, 0.56, false, {}},
        {"phrase line behind", {100, section(90, 101), boundaries({98.5})}, 0.2, 0.56, false, {}},
        {"near the earliest start", {100, section(90, 103.25), std::nullopt}, 0.203125, 0.56171875, true, {}},
        {"past the latest start", {100, section(90, 111), std::nullopt}, 0.65, 0.8075, false, {}},
        {"too far ahead", {100, section(90, 114), std::nullopt}, 0.4, 0.7, false,
         {"   🎛️ Drop Exit: Section end outside crossfade window — using default phases", defaults}},
    };
    for (const Case& c : cases) {
        QStringList lines;
        const SwapWindow w = placeSwapWindow(c.structure, 16.0, &lines);
        EXPECT_NEAR(w.start, c.start, 1e-9) << c.name;
        EXPECT_NEAR(w.end, c.end, 1e-9) << c.name;
        EXPECT_EQ(w.onSectionEnd, c.onSectionEnd) << c.name;
        if (!c.lines.isEmpty()) {
            EXPECT_EQ(lines, c.lines) << c.name;
        }
    }
}

// Where the swap window lies on the outgoing section's end and the plan's bar is known, the basses
// cross in one beat from the step nearest that end (the gains move only on steps of 1 %): the
// incoming bass is then whole as soon as the outgoing section is over. A window with no section
// end under it (defaults, a start clamped into the run) or no bar keep the crossing over the whole
// window; a beat longer than the window ends it at the takeover. The faders keep their curves.
TEST(DropExit, BassesCrossInOneBeatFromTheSwapStart) {
    auto endingAt = [](double end) {
        return OutgoingStructure{100, TrackSection{TrackSectionType::drop, 90, end}, std::nullopt};
    };
    struct Case {
        const char* name;
        OutgoingStructure structure;
        std::optional<double> bar;
        double from, crossing;   // shares of the 16 s run
    };
    const Case cases[] = {
        // The end at 38.125 % of the run: the step at 38 % is nearer than the one at 39 %.
        {"120 BPM, end after a step", endingAt(106.1), 2.0, 0.38, 0.5 / 16},
        // The end at 37.8125 %: the crossing waits for the step at 38 %.
        {"120 BPM, end before a step", endingAt(106.05), 2.0, 0.38, 0.5 / 16},
        {"128 BPM", endingAt(106.1), 60.0 / 128 * 4, 0.38, 60.0 / 128 / 16},
        {"no bar", endingAt(106.1), std::nullopt, 0.38125, 0.2784375},
        {"a beat of 10 s: to the takeover", endingAt(106.1), 40.0, 0.38, 0.6596875 - 0.38},
        {"default window", {}, 2.0, 0.4, 0.3},
        {"start clamped to 20 %", endingAt(101), 2.0, 0.2, 0.36},
        {"start clamped to 65 %", endingAt(111), 2.0, 0.65, 0.1575},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FakeFrame f;
        f.bar = c.bar;
        f.structure = c.structure;
        auto e = std::make_shared<DropExit>();
        e->setDuration(16);
        e->setUp(f);
        const SwapWindow w = e->window();
        struct Point {
            double share;   // of the crossing, after its start
            float outBassGain, inBassGain;
        };
        for (const Point& at : {Point{-0.01, 0, -24}, Point{0.5, -3.913f, -3.913f}, Point{0.99, -24, -0.003f}, Point{1.0, -24, 0},
                                Point{1.5, -24, 0}}) {
            const double p = c.from + at.share * c.crossing;
            const Volumes v = e->step(f, int(100 * p), p);
            EXPECT_NEAR(f.gain(outBass), at.outBassGain, 0.01f) << p;
            EXPECT_NEAR(f.gain(inBass), at.inBassGain, 0.01f) << p;
            if (p >= w.start && p < w.end) {
                const double u = (p - w.start) / w.span();
                EXPECT_NEAR(v.outgoing, 0.3 + 0.7 * std::cos(u * std::numbers::pi / 2), 1e-5) << p;
                EXPECT_NEAR(v.incoming, 0.85 + 0.15 * u, 1e-5) << p;
            }
        }
    }
}

// A whole run with the default window: the bass handed over inside 40–70 %, never both basses
// full once the swap has started, the fader falling to 0.3 at the takeover and the tail going on
// from there; the incoming highs rise less when both decks are bright.
TEST(DropExit, BassSwapsInsideItsWindowAndTheFaderNeverDropsOut) {
    for (bool bright : {false, true}) {
        FakeFrame f;
        f.state.outgoing.highEnergy = f.state.incoming.highEnergy = bright ? 0.3f : 0.1f;
        auto e = std::make_shared<DropExit>();
        e->setDuration(16);
        e->setUp(f);
        EXPECT_EQ(f.gain(inBass), -24.0f);
        EXPECT_EQ(f.gain(inMid), -4.0f);
        EXPECT_EQ(f.gain(inHigh), -8.0f);
        float lastOutgoing = 1.0f;
        for (int n = 0; n < 100; ++n) {
            const double p = n / 100.0;
            const Volumes v = e->step(f, n, p);
            if (p < 0.4) {
                EXPECT_EQ(f.gain(outBass), 0.0f) << p;
                EXPECT_EQ(f.gain(inBass), -24.0f) << p;
                EXPECT_EQ(v.outgoing, 1.0f) << p;
            }
            if (p >= 0.4 && p < 0.7) {
                // One full bass between the two, never two.
                const double o = f.gain(outBass), i = f.gain(inBass);
                EXPECT_GE(10 * std::log10(std::pow(10.0, o / 10) + std::pow(10.0, i / 10)), -1.1) << p;
                EXPECT_FALSE(o > -3 && i > -3) << p;
            }
            if (p >= 0.7) {
                EXPECT_EQ(f.gain(outBass), -24.0f) << p;
                EXPECT_EQ(f.gain(inBass), 0.0f) << p;
                EXPECT_EQ(v.incoming, 1.0f) << p;
            }
            if (n == 54) {
                EXPECT_NEAR(f.gain(inHigh), bright ? -6.04f : -4.07f, 0.01f) << bright;
            }
            // The outgoing fader only ever falls, without a gap at the takeover: closing it to 0
            // and reopening it at 0.3 was a dropout followed by a jump of ~30 dB.
            if (n > 0) {
                EXPECT_LE(v.outgoing, lastOutgoing + 1e-6f) << p;
                EXPECT_LT(lastOutgoing - v.outgoing, 0.05f) << p;
            }
            lastOutgoing = v.outgoing;
            if (n == 70) {
                EXPECT_NEAR(v.outgoing, 0.3f, 1e-6);
            }
            if (n == 85) {
                EXPECT_NEAR(v.outgoing, 0.15f, 1e-6);
            }
        }
    }
}

// The light run is a whole phrase at the tempo played, the longest within its 12 s: a cap in
// seconds would end it part-way through a bar.
TEST(VocalDodge, TheLightRunIsTheLongestWholePhraseWithinTwelveSeconds) {
    struct Case {
        const char* name;
        float severity;
        std::optional<double> bar;
        double planned, run;
    };
    const double bar135 = 60.0 / 135 * 4;
    const Case cases[] = {
        {"135 BPM: 4 bars, not 6.75", 0, bar135, 28.44, 4 * bar135},
        {"160 BPM: 8 bars are 12 s", 0, 1.5, 24.0, 12.0},
        {"60 BPM: 4 bars do not fit", 0, 4.0, 64.0, 12.0},
        {"no bar known", 0, std::nullopt, 28.44, 12.0},
        {"planned within the cap", 0, bar135, 4 * bar135, 4 * bar135},
        {"a measured clash runs the plan", 0.6f, bar135, 28.44, 28.44},
    };
    for (const Case& c : cases) {
        FakeFrame f;
        f.severity = c.severity;
        f.bar = c.bar;
        auto e = std::make_shared<VocalDodge>();
        EXPECT_NEAR(e->handoverSeconds(f, c.planned), c.run, 1e-9) << c.name;
        e->run(std::shared_ptr<FakeFrame>(&f, [](FakeFrame*) {}), c.planned, [] {});
        ASSERT_EQ(f.runs.size(), 1u) << c.name;
        EXPECT_NEAR(f.runs[0].second, c.run, 1e-9) << c.name;
    }
}

TEST(VocalDodge, SeverityAndGenresSetTheDuckAndTheSwapPoint) {
    struct Case {
        const char* name;
        float severity;
        std::optional<QString> outGenre, inGenre;
        bool boosted, light;
        float midDuck, midCeiling, highDuck;
        double swapPoint;
    };
    const Case cases[] = {
        {"no clash, instrumental", 0, QString("Techno"), QString("House"), false, true, -4, -2, -2, 0.3},
        {"no clash, both vocal", 0, QString("Pop"), QString("Hip-Hop"), true, false, -12, -7, -5, 0.5},
        {"no clash, one deck empty", 0, QString("Pop"), std::nullopt, false, true, -4, -2, -2, 0.3},
        {"measured clash", 1.0f, QString("Pop"), QString("Pop"), false, false, -20, -12, -8, 0.55},
        {"not a number", std::numeric_limits<float>::quiet_NaN(), QString("Techno"), QString("Techno"), false, true, -4, -2, -2, 0.3},
    };
    for (const Case& c : cases) {
        FakeFrame f;
        f.severity = c.severity;
        f.genres[0] = c.outGenre;
        f.genres[1] = c.inGenre;
        VocalDodge e;
        // Planned before the run from the same frame: the light run's cap, and its bass swap as the
        // moment for the incoming drop.
        const double run = c.light ? 12.0 : 20.0;
        EXPECT_DOUBLE_EQ(e.handoverSeconds(f, 20), run) << c.name;
        EXPECT_NEAR(e.incomingDropSeconds(f, 20).value_or(-1), c.swapPoint * run, 1e-9) << c.name;
        e.setDuration(20);
        e.setUp(f);
        EXPECT_EQ(f.lines.contains("   🎵 GENRE BOOST: Both vocal-heavy genres — severity floored to 50%"), c.boosted) << c.name;
        EXPECT_EQ(e.duck().light(), c.light) << c.name;
        EXPECT_FLOAT_EQ(e.duck().midDuck, c.midDuck) << c.name;
        EXPECT_FLOAT_EQ(e.duck().midCeiling, c.midCeiling) << c.name;
        EXPECT_FLOAT_EQ(e.duck().highDuck, c.highDuck) << c.name;
        EXPECT_NEAR(e.duck().swapPoint, c.swapPoint, 1e-9) << c.name;
        EXPECT_EQ(f.gain(inBass), -24.0f) << c.name;
        EXPECT_FLOAT_EQ(f.gain(inMid), c.midDuck) << c.name;
        EXPECT_FLOAT_EQ(f.gain(inHigh), c.highDuck) << c.name;
    }
}

// Bass held on the outgoing deck while the incoming one has none, then forced; or swapped over
// 0.15 of the progress from the swap point once the incoming bass is heard.
// Where the incoming bass never comes, the outgoing one stays to the end of the run and the log
// says so: a swap forced to a deck without bass left the mix without any.
TEST(VocalDodge, BassWaitsForTheIncomingBassOrStaysToTheEnd) {
    struct Case {
        const char* name;
        float severity;
        bool heard;
        const char* swapLine;
        float finalOutBass, finalInBass;
    };
    const Case cases[] = {
        {"never heard", 0, false,
         "   🔍 RT Monitor: Outgoing bass kept to the end — incoming track has no bass within the runway (heard: outgoing ?, incoming ?)", 0, -24},
        {"heard throughout", 0.5f, true, "   🔍 RT Monitor: Bass swap at 65% — heard: outgoing ?, incoming ?", -24, 0},
    };
    for (const Case& c : cases) {
        FakeFrame f;
        f.severity = c.severity;
        f.state.incomingHasBass = c.heard;
        f.state.incoming.bassEnergy = c.heard ? 0.4f : 0.05f;
        f.state.outgoing.hasBass = true;
        for (int n = 0; n < 100; ++n) f.progress.push_back(n / 100.0);
        auto e = std::make_shared<VocalDodge>();
        e->run(std::shared_ptr<FakeFrame>(&f, [](FakeFrame*) {}), 20.0, [] {});
        EXPECT_EQ(f.lines.filter(c.swapLine).size(), 1) << c.name << "\n" << f.lines.join('\n').toStdString();
        EXPECT_EQ(f.lines.filter("Holding outgoing bass").size(), c.heard ? 0 : 1) << c.name;
        if (!c.heard) {
            EXPECT_TRUE(f.lines.contains("   🔍 RT Monitor: Holding outgoing bass — incoming deck carries no bass (heard: outgoing ?, incoming ?)"))
                << c.name;
        }
        EXPECT_EQ(e->bassSwapped(), c.heard) << c.name;
        EXPECT_FLOAT_EQ(f.gain(outBass), c.finalOutBass) << c.name;
        EXPECT_NEAR(f.gain(inBass), c.finalInBass, 1e-5) << c.name;
        // Its own diagnostics every fifth step, each followed by the drift correction.
        EXPECT_EQ(f.lines.filter("⏱️ DIAG [step=").size(), 19) << c.name;
        EXPECT_EQ(f.nudgeSteps.size(), 19u) << c.name;
        EXPECT_EQ(f.lines.filter("⏱️ DIAG: Vocal Dodge crossfade DONE").size(), 1) << c.name;
        EXPECT_TRUE(f.lines.filter("🔍 EQ MID-XFADE").isEmpty()) << c.name;
    }
}

TEST(VocalDodge, IncomingMidsStayUnderTheirCeilingWhileVocalsAreHeard) {
    for (const auto& [severity, at34, at79] : {std::tuple{0.0f, -2.0f, -2.0f}, std::tuple{0.5f, -9.96f, -7.26f}}) {
        FakeFrame f;
        f.severity = severity;
        f.liveVocals = true;
        VocalDodge e;
        e.setDuration(20);
        e.setUp(f);
        for (int n = 0; n < 80; ++n) {
            e.step(f, n, n / 100.0);
            if (n == 34) {
                EXPECT_NEAR(f.gain(inMid), at34, 1e-3) << severity;
            }
            EXPECT_EQ(f.gain(outMid), 0.0f);
        }
        EXPECT_NEAR(f.gain(inMid), at79, 1e-3) << severity;
        // Without vocals the incoming mids recover 1.5 dB a step.
        f.liveVocals = false;
        const float before = f.gain(inMid);
        e.step(f, 79, 0.79);
        EXPECT_NEAR(f.gain(inMid), std::min(before + 1.5f, 0.0f), 1e-4);
    }
}

// The light curve: the outgoing deck does not start to leave before the incoming one is at its
// full fader, and still leaves by the end; whether vocals are heard and when the incoming bass
// comes change the EQ, never that order.
TEST(VocalDodge, LightCurveOutgoingLeavesOnlyOnceTheIncomingIsFull) {
    struct Case {
        const char* name;
        std::optional<bool> vocals;
        bool incomingBass;
    };
    const Case cases[] = {
        {"vocals heard, incoming bass heard", true, true},
        {"no vocals, incoming bass never heard", false, false},
        {"no live verdict", std::nullopt, true},
    };
    for (const Case& c : cases) {
        FakeFrame f;
        f.liveVocals = c.vocals;
        f.state.incomingHasBass = c.incomingBass;
        VocalDodge e;
        e.setDuration(20);
        e.setUp(f);
        ASSERT_TRUE(e.duck().light()) << c.name;
        float lastIncoming = 0;
        for (int n = 0; n <= 100; ++n) {
            const Volumes v = e.step(f, n, n / 100.0);
            EXPECT_GE(v.incoming, lastIncoming - 1e-6f) << c.name << " step " << n;
            lastIncoming = v.incoming;
            if (n >= 55 && v.incoming < 1.0f) {
                EXPECT_GE(v.outgoing, 0.8f - 1e-6f) << c.name << " step " << n << ": the outgoing leaves before the incoming is full";
            }
            if (n == 100) {
                EXPECT_NEAR(v.outgoing, 0.0f, 1e-6f) << c.name;
                EXPECT_FLOAT_EQ(v.incoming, 1.0f) << c.name;
            }
        }
    }
}

TEST(VocalDodgeEchoOut, DryOutgoingCutAtATenthAndIncomingOpenBy15Percent) {
    FakeFrame f;
    f.severity = 0.8f;
    VocalDodgeEchoOut e;
    e.setDuration(20);
    e.setUp(f);
    EXPECT_NEAR(f.gain(inMid), -16.8f, 1e-4);
    EXPECT_NEAR(f.gain(inHigh), -6.8f, 1e-4);
    for (int n = 0; n <= 15; ++n) e.step(f, n, n / 100.0);
    EXPECT_EQ(f.gain(inBass), 0.0f);
    EXPECT_EQ(f.gain(inMid), 0.0f);
    EXPECT_EQ(f.gain(inHigh), 0.0f);
    EXPECT_EQ(f.lines.filter("   🔍 VD+Echo: Bass swap at 15%").size(), 1);
    e.step(f, 16, 0.16);
    EXPECT_EQ(f.lines.filter("VD+Echo: Bass swap").size(), 1);
    FakeFrame g;
    VocalDodgeEchoOut h;
    h.setUp(g);
    const Volumes before = h.step(g, 9, 0.099);
    EXPECT_EQ(before.outgoing, 1.0f);
    EXPECT_EQ(g.gain(outBass), 0.0f);
    const Volumes after = h.step(g, 10, 0.1);
    EXPECT_NEAR(after.outgoing, 0.7f, 1e-6);
    for (int u : {outBass, outMid, outHigh}) EXPECT_EQ(g.gain(u), -96.0f);
    EXPECT_EQ(h.step(g, 50, 0.5).outgoing, 0.0f);
}

// The level is met where the incoming deck carries the mix (every band open, at full, the
// outgoing deck's own signal gone), not at the end of the run the echo rings over; the bass swap
// and the handover keep their places.
TEST(VocalDodgeEchoOut, TheLevelIsMetWhereTheIncomingDeckCarriesTheMix) {
    FakeFrame f;
    f.severity = 0.8f;
    VocalDodgeEchoOut e;
    constexpr double duration = 20;
    e.setDuration(duration);
    e.setUp(f);
    const std::optional<double> at = e.levelMatchSeconds(f, duration);
    ASSERT_TRUE(at);
    EXPECT_LT(*at, e.handoverSeconds(f, duration));
    EXPECT_EQ(e.handoverSeconds(f, duration), duration);
    EXPECT_NEAR(*e.incomingDropSeconds(f, duration), 0.1 * duration, 1e-9);
    const int steps = 100;
    const int first = int(std::ceil(*at / duration * steps - 1e-9));
    for (int n = 0; n <= steps; ++n) {
        const Volumes v = e.step(f, n, double(n) / steps);
        if (n < first) continue;
        SCOPED_TRACE(n);
        EXPECT_EQ(v.incoming, 1.0f);
        for (int u : {inBass, inMid, inHigh}) EXPECT_EQ(f.gain(u), 0.0f);
        for (int u : {outBass, outMid, outHigh}) EXPECT_EQ(f.gain(u), -96.0f);
    }
    // A step before it still has the incoming mids ducked.
    FakeFrame g;
    g.severity = 0.8f;
    VocalDodgeEchoOut h;
    h.setUp(g);
    h.step(g, first - 1, double(first - 1) / steps);
    EXPECT_LT(g.gain(inMid), 0.0f);
}

} // namespace
