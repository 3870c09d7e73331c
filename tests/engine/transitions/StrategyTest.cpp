// The crossfade curve and the strategy executors against a fake frame: real equaliser units, a
// monitor state the test sets, and a step clock that runs synchronously at chosen progress values.
#include "engine/transitions/BassFollow.h"
#include "engine/transitions/HardCut.h"
#include "engine/transitions/StandardCrossfade.h"
#include "engine/transitions/Strategy.h"

#include "FakeFrame.h"

#include <QStringList>
#include <algorithm>
#include <functional>
#include <gtest/gtest.h>

using namespace ryvo;
using namespace ryvo::transitions;
using ryvo::transitions::test::FakeFrame;

namespace {

// The bass units at one step of a run, as a test expects them.
struct BassCheck {
    double p;
    float outBass, inBass;
};

// A 16 s run of half-second beats in steps of a hundredth under a strategy whose curves swap the
// basses in one step at `swapAt`; `monitor(p)` sets what the monitor hears before each step. The
// bass units are checked at the steps `checks` names, and no step leaves both basses open.
void runUnderASwapAt(FakeFrame& f, BassFollow& follow, double swapAt, const std::function<void(double)>& monitor,
                     const std::vector<BassCheck>& checks) {
    follow.reset(16, 0.5);
    size_t next = 0;
    for (int n = 0; n <= 100; ++n) {
        const double p = n / 100.0;
        f.units[0].setGain(p < swapAt ? 0.0f : -24.0f);
        f.units[3].setGain(p < swapAt ? -24.0f : 0.0f);
        monitor(p);
        follow.apply(f, p, n == 100);
        if (next < checks.size() && std::abs(checks[next].p - p) < 1e-9) {
            EXPECT_NEAR(f.gain(0), checks[next].outBass, 0.01) << p;
            EXPECT_NEAR(f.gain(3), checks[next].inBass, 0.01) << p;
            ++next;
        }
        EXPECT_FALSE(f.gain(0) > -3 && f.gain(3) > -3) << p;   // never two open basses
    }
    EXPECT_EQ(next, checks.size());
}

TEST(CrossfadeGains, ThreeSegmentsMeetAndReachTheirEnds) {
    struct Case {
        double x;
        float out, in;
    };
    const Case cases[] = {{0.0, 1.0f, 0.0f},  {0.2, 1.0f, 0.495f},  {0.4, 1.0f, 0.7f},    {0.5, 0.925f, 0.825f},
                          {0.6, 0.85f, 0.95f}, {0.8, 0.601f, 0.975f}, {1.0, 0.0f, 1.0f}};
    for (const Case& c : cases) {
        const Volumes v = crossfadeGains(c.x);
        EXPECT_NEAR(v.outgoing, c.out, 1e-3) << c.x;
        EXPECT_NEAR(v.incoming, c.in, 1e-3) << c.x;
    }
    EXPECT_LT(std::abs(crossfadeGains(1.0).outgoing), 1e-6f);
    // Just below each joint lands on the same value as the joint itself.
    for (double x : {0.4, 0.6}) {
        EXPECT_NEAR(crossfadeGains(x - 1e-9).outgoing, crossfadeGains(x).outgoing, 1e-6) << x;
        EXPECT_NEAR(crossfadeGains(x - 1e-9).incoming, crossfadeGains(x).incoming, 1e-6) << x;
    }
}

// The Standard Crossfade over a run whose incoming bass the monitor hears from `bassFrom` until
// `bassTo` (progress), checked at a few steps.
// Where the incoming bass never comes (or goes again before the swap is through), the outgoing
// bass stays to the end of the run and the log says so: a swap forced to a deck without bass left
// the mix without any.
TEST(StandardCrossfade, BassFollowsTheMonitorAndStaysWhenItNeverComes) {
    struct Check {
        double p;
        float outBass, inBass;
    };
    struct Case {
        const char* name;
        double bassFrom, bassTo;
        std::vector<Check> checks;
        const char* swapLine;   // the line that completes the swap, or says it never came
        int swapLines;
        int holdLines;
        bool swapped;
    };
    const Case cases[] = {
        // Half-way through a crossing each bass is at −3.9 dB (26·log10 of cos 45°).
        {"heard from half-way", 0.5, 2.0, {{0.3, 0, -24}, {0.5, -3.913f, -3.913f}, {0.59, -24, -0.035f}, {0.7, -24, 0}},
         "   🔍 RT Monitor: Bass swap complete at 60% — heard: outgoing ?, incoming ?", 1, 1, true},
        {"never heard", 2.0, 2.0, {{0.5, 0, -24}, {0.79, 0, -24}, {0.875, 0, -24}, {0.96, 0, -24}}, "   🔍 RT Monitor: Outgoing bass kept to the end — incoming track has no bass within the runway (heard: outgoing ?, incoming ?)", 1, 1, false},
        {"heard, then lost", 0.5, 0.55, {{0.5, -3.913f, -3.913f}, {0.55, 0, -24}, {0.7, 0, -24}, {0.9, 0, -24}}, "   🔍 RT Monitor: Outgoing bass kept to the end — incoming track has no bass within the runway (heard: outgoing ?, incoming ?)", 1, 1, false},
    };
    for (const Case& c : cases) {
        FakeFrame f;
        StandardCrossfade s;
        s.setUp(f);
        EXPECT_EQ(f.gain(3), -24.0f);
        EXPECT_EQ(f.gain(4), -4.0f);
        EXPECT_EQ(f.gain(5), -6.0f);
        // Every hundredth of the way, and the checked points themselves.
        std::vector<double> progress;
        for (int n = 0; n < 100; ++n) progress.push_back(n / 100.0);
        for (const Check& k : c.checks) progress.push_back(k.p);
        std::sort(progress.begin(), progress.end());
        size_t next = 0;
        for (double p : progress) {
            const int n = int(p * 100 + 1e-9);
            const bool heard = p >= c.bassFrom && p < c.bassTo;
            f.state.incomingHasBass = heard;
            f.state.incoming.bassEnergy = heard ? 0.5f : 0.05f;
            s.step(f, n, p);
            if (next < c.checks.size() && c.checks[next].p == p) {
                EXPECT_NEAR(f.gain(0), c.checks[next].outBass, 1e-3) << c.name << " at " << p;
                EXPECT_NEAR(f.gain(3), c.checks[next].inBass, 1e-3) << c.name << " at " << p;
                ++next;
            }
            // Never both basses at full level once the incoming deck is up.
            EXPECT_FALSE(p >= 0.4 && f.gain(0) > -1.0f && f.gain(3) > -1.0f) << c.name << " at " << p;
        }
        EXPECT_EQ(next, c.checks.size()) << c.name;
        s.step(f, 100, 1.0);
        EXPECT_EQ(s.bassSwapped(), c.swapped) << c.name;
        EXPECT_EQ(f.lines.filter(c.swapLine).size(), c.swapLines) << c.name << "\n" << f.lines.join('\n').toStdString();
        EXPECT_EQ(f.lines.filter("Holding outgoing bass").size(), c.holdLines) << c.name;
        // The end state: volumes (0, 1), incoming bands open but for a bass never heard, outgoing
        // mids and highs down.
        EXPECT_EQ(f.gain(3), c.swapped ? 0.0f : -24.0f) << c.name;
        EXPECT_EQ(f.gain(0), c.swapped ? -24.0f : 0.0f) << c.name;
        EXPECT_NEAR(f.gain(1), -12.0f, 1e-4) << c.name;
        EXPECT_NEAR(f.gain(2), -10.0f, 1e-4) << c.name;
        EXPECT_EQ(f.gain(4), 0.0f) << c.name;
        EXPECT_NEAR(f.gain(5), 0.0f, 1e-4) << c.name;
    }
}

// A bass swap hands one full bass over: through the whole crossing the two basses together stay
// within about a decibel of one full bass (a straight line in decibels, both at −12 dB half-way,
// left the bass 9 dB down), yet they are never both within 3 dB of full.
TEST(BassCrossing, KeepsOneFullBassBetweenTheDecksAndNeverTwo) {
    double lowest = 0;
    for (int i = 0; i <= 1000; ++i) {
        const BassGains g = bassCrossing(i / 1000.0);
        const double sum = 10 * std::log10(std::pow(10.0, g.outgoing / 10.0) + std::pow(10.0, g.incoming / 10.0));
        lowest = std::min(lowest, sum);
        EXPECT_LE(sum, 0.05) << i;   // a bass cut to −24 dB still adds 0.02 dB
        EXPECT_FALSE(g.outgoing > -3 && g.incoming > -3) << i;
        EXPECT_GE(g.outgoing, -24.0f);
        EXPECT_GE(g.incoming, -24.0f);
    }
    EXPECT_GE(lowest, -1.1);
    // The ends are the swap's own: one deck's bass cut, the other's full; outside them, held.
    for (const double t : {-0.5, 0.0}) {
        EXPECT_EQ(bassCrossing(t).outgoing, 0.0f);
        EXPECT_EQ(bassCrossing(t).incoming, -24.0f);
    }
    for (const double t : {1.0, 1.5}) {
        EXPECT_EQ(bassCrossing(t).outgoing, -24.0f);
        EXPECT_NEAR(bassCrossing(t).incoming, 0.0f, 1e-6);
    }
}

TEST(StandardCrossfade, HoldLineComesOnceOnAStepThatIsAMultipleOfTwenty) {
    FakeFrame f;
    StandardCrossfade s;
    s.setUp(f);
    for (int n : {39, 41, 43, 60, 80}) s.step(f, n, n / 100.0);
    ASSERT_EQ(f.lines.filter("Holding outgoing bass").size(), 1);
    EXPECT_EQ(f.lines.filter("Holding outgoing bass").first(),
              "   🔍 RT Monitor: Holding outgoing bass — incoming deck carries no bass (heard: outgoing ?, incoming ?)");
}

TEST(StandardCrossfade, CompensationAndBrightnessShapeVolumesAndIncomingHighs) {
    struct Case {
        double p;
        float compensation;
        bool bright;
        float out, in, inMid, inHigh;
    };
    const Case cases[] = {
        {0.5, 1.2f, false, 1.0f, 0.99f, 0.0f, -2.4f},   // (0.925, 0.825) × 1.2, capped at 1
        {0.5, 1.0f, false, 0.925f, 0.825f, 0.0f, -2.4f},
        {0.25, 1.0f, true, 1.0f, 0.582f, -2.0f, -5.1f},
        {0.25, 1.0f, false, 1.0f, 0.582f, -2.0f, -4.2f},
    };
    for (const Case& c : cases) {
        FakeFrame f;
        StandardCrossfade s;
        s.setUp(f);
        f.state.gainCompensation = c.compensation;
        f.state.outgoing.highEnergy = f.state.incoming.highEnergy = c.bright ? 0.5f : 0.1f;
        // The incoming high as the first half leaves it before a p = 0.5 step reads it back.
        if (c.p >= 0.5) s.step(f, 49, 0.49999);
        const Volumes v = s.step(f, int(c.p * 100), c.p);
        EXPECT_NEAR(v.outgoing, c.out, 1e-3) << c.p;
        EXPECT_NEAR(v.incoming, c.in, 1e-3) << c.p;
        EXPECT_NEAR(f.gain(4), c.inMid, 1e-3) << c.p;
        EXPECT_NEAR(f.gain(5), c.inHigh, 2e-3) << c.p;
    }
}

TEST(SteppedExecutor, SharedConventionsNudgeEveryFifthStepAndReportFourTimes) {
    FakeFrame f;
    f.state.outgoing.hasBass = true;
    for (int n = 0; n < 100; ++n) f.progress.push_back(n / 100.0);
    auto s = std::make_shared<StandardCrossfade>();
    auto frame = std::shared_ptr<FakeFrame>(&f, [](FakeFrame*) {});
    bool done = false;
    s->run(frame, 12.0, [&] { done = true; });
    EXPECT_TRUE(done);
    std::vector<int> expected;
    for (int n = 5; n < 100; n += 5) expected.push_back(n);
    EXPECT_EQ(f.nudgeSteps, expected);
    const QStringList progress = f.lines.filter("🔍 EQ MID-XFADE [");
    ASSERT_EQ(progress.size(), 4);
    EXPECT_TRUE(progress[0].startsWith("🔍 EQ MID-XFADE [25%] OUT B=0.0 M=0.0 H=0.0 | IN B=-24.0 M=-2.0 H=")) << progress[0].toStdString();
    EXPECT_TRUE(progress[3].startsWith("🔍 EQ MID-XFADE [99%]"));
    EXPECT_TRUE(progress[1].endsWith("| vol out=0.93 in=0.82")) << progress[1].toStdString();
    ASSERT_EQ(f.volumes.size(), 101u);
    EXPECT_NEAR(f.volumes.back().outgoing, 0.0f, 1e-6);
    EXPECT_EQ(f.volumes.back().incoming, 1.0f);
}

TEST(HardCut, DipsFiveTimesThenCutsWhateverTheDuration) {
    for (const auto& [duration, reported] : {std::pair{16.0, "500ms"}, std::pair{3.0, "300ms"}}) {
        FakeFrame f;
        for (int i = 0; i < 6; ++i) f.units[i].setGain(i < 3 ? 0.0f : -24.0f);
        auto cut = std::make_shared<HardCut>();
        bool done = false;
        cut->run(std::shared_ptr<FakeFrame>(&f, [](FakeFrame*) {}), duration, [&] { done = true; });
        EXPECT_TRUE(done);
        EXPECT_EQ(f.lines.first(), QStringLiteral("   ✂️ Hard Cut: Instant switch in ") + reported);
        EXPECT_TRUE(f.lines.contains("   ✂️ CUT! Outgoing killed, incoming at full volume"));
        ASSERT_EQ(f.volumes.size(), 6u);
        const float dips[] = {0.94f, 0.88f, 0.82f, 0.76f, 0.70f};
        for (int i = 0; i < 5; ++i) {
            EXPECT_NEAR(f.volumes[size_t(i)].outgoing, dips[i], 1e-6);
            EXPECT_EQ(f.volumes[size_t(i)].incoming, 0.0f);
        }
        EXPECT_EQ(f.volumes.back().outgoing, 0.0f);
        EXPECT_EQ(f.volumes.back().incoming, 1.0f);
        EXPECT_EQ(f.pauses, (std::vector<double>{0.02, 0.02, 0.02, 0.02, 0.02, 0.1}));
        for (int i = 0; i < 3; ++i) EXPECT_EQ(f.gain(i), -24.0f);
        for (int i = 3; i < 6; ++i) EXPECT_EQ(f.gain(i), 0.0f);
        EXPECT_TRUE(f.nudgeSteps.empty());
    }
}

TEST(Executors, EveryStrategyRunsItsOwnExecutor) {
    for (int i = 0; i <= 9; ++i) {
        bool fellBack = true;
        const auto e = makeExecutor(planning::TransitionStrategy(i), &fellBack);
        ASSERT_TRUE(e) << i;
        EXPECT_FALSE(fellBack) << i;
        EXPECT_EQ(dynamic_cast<HardCut*>(e.get()) != nullptr, i == 7) << i;
        EXPECT_EQ(dynamic_cast<StandardCrossfade*>(e.get()) != nullptr, i == 9) << i;
    }
}

} // namespace

// After a strategy's step, the outgoing bass is not cut while the incoming deck carries none: it is
// held (the incoming bass kept shut) until the incoming bass is heard, the two then cross over one
// beat from the next beat (the bass came in the second half of its beat), and the strategy's
// curves rule again; where it never comes, the bass stays to the end and the log says so.
TEST(BassFollow, KeepsTheOutgoingBassUpWhileTheStrategyKeepsTheCarriedIncomingBassShut) {
    // A strategy that turns the outgoing bass down from 20 % to 40 % and opens the incoming one only
    // from 70 % to 80 % (an echo-out shape), both decks carrying bass: without the follow the mix
    // has no bass from 40 % to 70 %.
    struct Case {
        const char* name;
        std::optional<double> outgoingBassDb;   // the outgoing deck's bass against its body
        float at55;                             // the outgoing bass at 55 %
        double heardFrom = 0;                   // progress from which the incoming deck carries bass
        double dipAt = 2;                       // a step at which it carries none again
    };
    const Case cases[] = {
        {"the outgoing deck carries bass: kept up to half power with the shut incoming bass", 0.0, -3.045f},
        // Nothing to keep; two beats of it cross the basses (the incoming bass opened at 7 %).
        {"the outgoing deck in a break of its own: nothing to keep", -30.0, -24.0f},
        // Held from 21 %, crossed from 30 % over a beat while the strategy still keeps the incoming
        // bass shut: before, the crossing took the outgoing bass out and the mix had none until 70 %.
        {"the incoming bass heard at 30 %, before the strategy opens it", 0.0, -3.045f, 0.3},
        // And where it dips at 75 %, after the crossing: the incoming track's own dip, no new hold
        // (before, a hold there shut the incoming bass the strategy was opening and kept the outgoing
        // one where the strategy had cut it).
        {"heard at 30 %, a dip of it at 75 %", 0.0, -3.045f, 0.3, 0.75},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FakeFrame f;
        BassFollow follow;
        follow.reset(16, 0.5);
        f.state.outgoingBassDb = c.outgoingBassDb;
        for (int n = 0; n <= 100; ++n) {
            const double p = n / 100.0;
            f.state.incomingHasBass = p >= c.heardFrom && std::abs(p - c.dipAt) > 1e-9;
            const float out = p < 0.2 ? 0.0f : p < 0.4 ? float(-24 * (p - 0.2) / 0.2) : -24.0f;
            const float in = p < 0.7 ? -24.0f : p < 0.8 ? float(-24 + 24 * (p - 0.7) / 0.1) : 0.0f;
            f.units[0].setGain(out);
            f.units[3].setGain(in);
            follow.apply(f, p, n == 100);
            const double heard = std::pow(10.0, f.gain(0) / 10.0) * (c.outgoingBassDb >= -10.0 ? 1 : 0) +
                                 (p >= c.heardFrom ? std::pow(10.0, f.gain(3) / 10.0) : 0.0);
            if (c.outgoingBassDb >= -10.0) {
                EXPECT_GE(heard, 0.5 - 1e-3) << p;
            }
            EXPECT_FALSE(f.gain(0) > -3 + 1e-3 && f.gain(3) > -3) << p;   // never two full basses
            if (std::abs(p - 0.55) < 1e-9) {
                EXPECT_NEAR(f.gain(0), c.at55, 0.01);
            }
            if (p >= 0.8) {
                EXPECT_NEAR(f.gain(0), -24.0f, 0.01) << p;   // the strategy's own once it opened the incoming bass
            }
        }
        EXPECT_TRUE(follow.crossed());
        const bool opened = !(c.outgoingBassDb >= -10.0);
        EXPECT_EQ(f.lines.filter(QStringLiteral("Bass swap complete at 80%")).size(), c.heardFrom > 0 || opened ? 1 : 0)
            << f.lines.join('\n').toStdString();
        EXPECT_EQ(f.lines.filter(QStringLiteral("Opening incoming bass at 7%")).size(), opened ? 1 : 0);
        EXPECT_EQ(f.lines.filter(QStringLiteral("Holding outgoing bass")).size(), c.heardFrom > 0 ? 1 : 0) << f.lines.join('\n').toStdString();
    }
}

TEST(BassFollow, HoldsTheOutgoingBassUntilTheIncomingDeckCarriesItsOwnThenCrossesOnABeat) {
    struct Case {
        const char* name;
        double heardFrom;   // progress from which the incoming deck carries bass
        std::vector<BassCheck> checks;
        std::vector<QString> lines;
    };
    const QString heard = QStringLiteral("(heard: outgoing ?, incoming ?)");
    // A 16 s run of half-second beats, steps of 0.16 s; the strategy cuts at 40 %.
    const Case cases[] = {
        {"heard at 70.5 %: 22.56 beats in, crossing from beat 23 (71.875 %) to 75 %",
         0.705,
         {{0.3, 0, -24}, {0.4, 0, -24}, {0.71, 0, -24}, {0.74, -8.247f, -1.491f}, {0.76, -24, 0}},
         {QStringLiteral("   🔍 RT Monitor: Holding outgoing bass at 40% — incoming deck carries no bass ") + heard,
          QStringLiteral("   🔍 RT Monitor: Bass swap complete at 75% — heard: outgoing ?, incoming ?")}},
        {"carried from the start: the strategy's own cut", 0, {{0.3, 0, -24}, {0.4, -24, 0}, {0.9, -24, 0}}, {}},
        {"never heard", 2, {{0.4, 0, -24}, {0.99, 0, -24}, {1.0, 0, -24}},
         {QStringLiteral("   🔍 RT Monitor: Holding outgoing bass at 40% — incoming deck carries no bass ") + heard,
          QStringLiteral("   🔍 RT Monitor: Outgoing bass kept to the end — incoming track has no bass within the runway ") + heard}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FakeFrame f;
        BassFollow follow;
        f.state.outgoing.hasBass = true;   // the outgoing deck carries bass throughout
        runUnderASwapAt(f, follow, 0.4, [&](double p) { f.state.incomingHasBass = p >= c.heardFrom; }, c.checks);
        EXPECT_EQ(f.lines.size(), qsizetype(c.lines.size())) << f.lines.join('\n').toStdString();
        for (const QString& l : c.lines) EXPECT_TRUE(f.lines.contains(l)) << l.toStdString() << "\n" << f.lines.join('\n').toStdString();
    }
}

// The outgoing deck in a bassless passage of its own while the strategy keeps the incoming bass shut
// until 60 % (a drop exit's kill): two beats of its silence cross the basses over the beat from
// the next one (the outgoing one shut, unheard), and they stay crossed. Where the outgoing bass
// comes back while the incoming deck carries its own, it stays out; where the incoming deck carries
// none, the strategy's gains return (and its cut is a hold). A deck 15 dB under its body is in a
// dip of its groove, not a passage without bass: nothing changes. Before, the mix had no bass until
// the strategy's swap (4.5 s on a drop exit into a track whose bass came in at once).
TEST(BassFollow, OpensTheShutIncomingBassWhereTheOutgoingDeckHasNone) {
    struct Case {
        const char* name;
        double outBackAt;       // progress from which the outgoing deck carries bass again
        bool incomingCarries;
        std::vector<BassCheck> checks;
        bool crossed;
        std::vector<QString> lines;   // each line's start, in order
        double quietDb = -40;         // the outgoing bass against its body while it carries none
    };
    // A 16 s run of half-second beats in steps of 0.16 s: silent from the start, two beats at the
    // step at 7 % (1.12 s), the crossing over the beat from 1.5 s (9.375 %) to 2 s (12.5 %).
    const BassGains part = bassCrossing(0.2);   // at 10 %: 1.6 s
    const QString opening = QStringLiteral("   🔍 RT Monitor: Opening incoming bass at 7% — outgoing deck carries no bass");
    const Case cases[] = {
        {"never back: crossed until the strategy's own swap", 2, true,
         {{0.05, 0, -24}, {0.09, 0, -24}, {0.1, part.outgoing, part.incoming}, {0.13, -24, 0}, {0.5, -24, 0}, {0.7, -24, 0}}, true,
         {opening, QStringLiteral("   🔍 RT Monitor: Bass swap complete at 60%")}},
        {"back at 40 %, the incoming deck carrying: the bass stays the incoming deck's", 0.4, true,
         {{0.3, -24, 0}, {0.4, -24, 0}, {0.5, -24, 0}, {0.7, -24, 0}}, true,
         {opening, QStringLiteral("   🔍 RT Monitor: Bass swap complete at 40%")}},
        {"back at 40 %, the incoming deck without bass: the strategy's gains, then a hold", 0.4, false,
         {{0.3, -24, 0}, {0.4, 0, -24}, {0.5, 0, -24}, {0.7, 0, -24}}, false,
         {opening, QStringLiteral("   🔍 RT Monitor: Holding outgoing bass at 60%"),
          QStringLiteral("   🔍 RT Monitor: Outgoing bass kept to the end")}},
        // A dip within a bar's groove reads 10-20 dB down through the monitor: no passage without bass.
        {"15 dB down throughout: the strategy's own swap", 2, true, {{0.3, 0, -24}, {0.5, 0, -24}, {0.7, -24, 0}}, true, {}, -15},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FakeFrame f;
        BassFollow follow;
        f.state.incomingHasBass = c.incomingCarries;
        runUnderASwapAt(
            f, follow, 0.6, [&](double p) { f.state.outgoingBassDb = p >= c.outBackAt ? 0.0 : c.quietDb; }, c.checks);
        EXPECT_EQ(follow.crossed(), c.crossed);
        ASSERT_EQ(f.lines.size(), qsizetype(c.lines.size())) << f.lines.join('\n').toStdString();
        for (size_t l = 0; l < c.lines.size(); ++l)
            EXPECT_TRUE(f.lines[qsizetype(l)].startsWith(c.lines[l])) << f.lines[qsizetype(l)].toStdString();
    }
}

// A held bass is heard only while its fader is up. A strategy that fades the outgoing deck down
// over the run (here in a straight line) while the outgoing bass is held for want of an incoming
// one has its fader kept no lower than 3 dB under where the hold found it, and the rest of its fade
// taken on the outgoing mids and highs instead, never deeper than -30 dB (the bands are wide bells: a -96 dB mid and high cut took the
// held bass 43 dB down with it); once the incoming bass is heard, the fader glides to the
// strategy's over one beat, and where it never is, over the run's last beat. Before, Echo Out's
// gated fade took the held bass 6 dB down for over a beat, and Vocal Dodge + Echo Out's band cut
// for eleven.
TEST(BassFollow, KeepsTheOutgoingFaderUpUnderAHeldBassAndPutsTheStrategysFadeOnItsMidsAndHighs) {
    struct Check {
        double p;
        float fader, mid;
    };
    struct Case {
        const char* name;
        double heardFrom;   // progress from which the incoming deck carries bass
        float midCut;       // the strategy's outgoing mid and high gain from 10 %
        std::vector<Check> checks;
    };
    // A 16 s run of half-second beats (a beat is 3.125 % of it); the strategy's fader is 1 - p and its
    // bass swap at 40 %.
    const Case cases[] = {
        {"heard at 60 %: kept, then back to the strategy's within a beat", 0.6, 0.0f,
         {{0.2, 0.8f, 0.0f}, {0.3, 0.707f, -0.088f}, {0.59, 0.707f, -4.735f}, {0.61, 0.481f, -1.818f}, {0.63, 0.37f, 0.0f},
          {0.8, 0.2f, 0.0f}}},
        {"never heard: kept, then out over the last beat", 2.0, 0.0f,
         {{0.5, 0.707f, -3.010f}, {0.9, 0.707f, -16.99f}, {0.99, 0.226f, -27.09f}, {1.0, 0.0f, 0.0f}}},
        {"carried from the start: the strategy's fader", 0.0, 0.0f, {{0.3, 0.7f, 0.0f}, {0.9, 0.1f, 0.0f}}},
        {"the strategy's mids and highs cut to -96 dB: no deeper than -30 dB while held", 2.0, -96.0f,
         {{0.05, 0.95f, 0.0f}, {0.5, 0.707f, -30.0f}, {0.9, 0.707f, -30.0f}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FakeFrame f;
        f.state.outgoingBassDb = 0.0;
        BassFollow follow;
        follow.reset(16, 0.5);
        size_t next = 0;
        for (int n = 0; n <= 100; ++n) {
            const double p = n / 100.0;
            f.units[0].setGain(p < 0.4 ? 0.0f : -24.0f);
            f.units[3].setGain(p < 0.4 ? -24.0f : 0.0f);
            f.units[1].setGain(p < 0.1 ? 0.0f : c.midCut);
            f.units[2].setGain(p < 0.1 ? 0.0f : c.midCut);
            f.state.incomingHasBass = p >= c.heardFrom;
            const Volumes v = follow.apply(f, p, n == 100, {float(1 - p), 0.8f});
            EXPECT_EQ(v.incoming, 0.8f) << p;
            EXPECT_GE(v.outgoing, float(1 - p) - 1e-6f) << p;   // never under the strategy's fader
            EXPECT_EQ(f.gain(1), f.gain(2)) << p;
            if (next < c.checks.size() && std::abs(c.checks[next].p - p) < 1e-9) {
                EXPECT_NEAR(v.outgoing, c.checks[next].fader, 0.01) << p;
                EXPECT_NEAR(f.gain(1), c.checks[next].mid, 0.05) << p;
                ++next;
            }
        }
        EXPECT_EQ(next, c.checks.size());
    }
}
