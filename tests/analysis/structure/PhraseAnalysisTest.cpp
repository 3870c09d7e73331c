// Phrase grid, phrase length, boundaries and the phrase alignment of an incoming cue.
#include "analysis/structure/PhraseAlignmentEngine.h"
#include "platform/Log.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

using namespace ryvo;
namespace PAE = ryvo::PhraseAlignmentEngine;

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

QVector<double> beats(double first, double bpm, int count) {
    QVector<double> v;
    for (int k = 0; k < count; ++k) v.push_back(first + k * 60.0 / bpm);
    return v;
}

PhraseBoundary boundaryAt(double position, int bar = 0) {
    PhraseBoundary b;
    b.position = position;
    b.barNumber = bar;
    b.phraseNumber = bar / 8;
    b.confidence = 0.8;
    return b;
}

QVector<PhraseBoundary> boundariesAt(std::initializer_list<double> positions) {
    QVector<PhraseBoundary> v;
    int bar = 0;
    for (double p : positions) v.push_back(boundaryAt(p, bar)), bar += 8;
    return v;
}

} // namespace

TEST(PhraseAnalysis, BeatsPerBarReadsTheNumberBeforeTheSlash) {
    const std::pair<std::optional<QString>, int> cases[] = {
        {std::nullopt, 4}, {QStringLiteral("4/4"), 4},  {QStringLiteral("7/8"), 7},   {QStringLiteral("x/4"), 4},
        {QString(), 4},    {QStringLiteral("6/8"), 6},  {QStringLiteral("3/4"), 3},   {QStringLiteral("1/4"), 2},
        {QStringLiteral("15/8"), 12}, {QStringLiteral("/3"), 3}, {QStringLiteral("//"), 4},
        {QStringLiteral("99999999999/4"), 4}, {QStringLiteral("-5/4"), 2}, {QStringLiteral("5 /4"), 4},
    };
    for (const auto& [signature, expected] : cases)
        EXPECT_EQ(PAE::beatsPerBar(signature), expected) << (signature ? signature->toStdString() : "absent");
}

TEST(PhraseAnalysis, BarEnergiesAverageTheWholeSecondsEachBarTouches) {
    const QVector<double> curve{0.0, 0.3, 0.6, 0.9, 0.2, 0.4};
    struct Case {
        const char* name;
        QVector<double> bars;
        std::optional<QVector<double>> curve;
        double duration;
        QVector<double> expected;
    };
    const Case cases[] = {
        {"no curve", {0, 2, 4}, std::nullopt, 6, {0.5, 0.5, 0.5}},
        {"empty curve", {0, 2}, QVector<double>{}, 6, {0.5, 0.5}},
        {"no bars", {}, curve, 6, {}},
        // 0.0–2.0 s averages seconds 0, 1 and 2; the last bar runs to the duration.
        {"inclusive ends", {0.0, 2.0, 4.5}, curve, 5.2, {0.3, (0.6 + 0.9 + 0.2) / 3, (0.2 + 0.4) / 2}},
        // A curve shorter than the track: bars starting past it get 0.5; one reaching past it is cut.
        {"short curve", {3.0, 5.5, 6.0, 8.0}, curve, 10, {(0.9 + 0.2 + 0.4) / 3, 0.4, 0.5, 0.5}},
        // A bar position that is not a number reads as no data instead of an undefined conversion.
        {"bad positions", {kNaN, 1.0, kInf}, curve, 3, {0.5, (0.3 + 0.6 + 0.9 + 0.2 + 0.4) / 5, 0.5}},
        {"negative start", {-1.5, 1.0}, curve, 2, {(0.0 + 0.3) / 2, (0.3 + 0.6) / 2}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QVector<double> got = PAE::barEnergies(c.bars, c.curve, c.duration);
        ASSERT_EQ(got.size(), c.expected.size());
        for (qsizetype i = 0; i < got.size(); ++i) EXPECT_NEAR(got[i], c.expected[i], 1e-12) << i;
    }
}

TEST(PhraseAnalysis, PhraseLengthFollowsTheEnergyJumps) {
    // Bar energies that step between two levels every `period` bars.
    const auto stepped = [](int bars, int period) {
        QVector<double> e;
        for (int i = 0; i < bars; ++i) e.push_back((i / period) % 2 ? 0.8 : 0.2);
        return e;
    };
    // The same with one-bar dips and peaks a quarter and three quarters into each phrase: the
    // middles of 8-bar spans vary more than their starts, those of 16-bar spans do not.
    const auto steppedWithAccents = [&](int bars, int period) {
        QVector<double> e = stepped(bars, period);
        for (int i = 0; i < bars; ++i) {
            if (i % period == period / 4) e[i] = 0.0;
            if (i % period == 3 * period / 4) e[i] = 1.0;
        }
        return e;
    };
    struct Case {
        const char* name;
        QVector<double> energies;
        int expected;
    };
    const Case cases[] = {
        {"fewer than 8 bars", {0.1, 0.9, 0.1, 0.9, 0.1, 0.9, 0.1}, 8},
        {"constant", QVector<double>(64, 0.5), 8},
        {"every 8 bars", stepped(128, 8), 8},
        {"every 16 bars with accents", steppedWithAccents(128, 16), 16},
        // Plain 16-bar steps score the same for 8 and 16: the earlier candidate keeps it.
        {"every 16 bars, a tie", stepped(128, 16), 8},
        // 16 is not tried on 31 bars (more than half of them).
        {"accents on 31 bars", steppedWithAccents(31, 16), 8},
        // Jumps every 4 bars would read as 4-bar phrases; phrases stay on 8-bar lines.
        {"every 4 bars", stepped(64, 4), 8},
        {"8 to 15 bars", stepped(12, 4), 8},
    };
    for (const Case& c : cases) EXPECT_EQ(PAE::detectPhraseLength(c.energies), c.expected) << c.name;
}

TEST(PhraseAnalysis, BoundariesStartEveryPhraseWithEnergyAndPositionConfidence) {
    // 120 BPM, 4/4: a bar every 2 s; 100 bars to 200 s; a jump at bar 40 (80 s).
    const QVector<double> grid = beats(0.0, 120, 400);
    QVector<double> curve(201, 0.3);
    for (int s = 80; s < 201; ++s) curve[s] = 0.7;
    LogCapture log;
    const PhraseAnalysisResult r = PAE::analyzePhrases(grid, curve, QStringLiteral("4/4"), 120, 201.0);

    ASSERT_EQ(r.barPositions.size(), 100);
    EXPECT_DOUBLE_EQ(r.barPositions[0], 0.0);
    EXPECT_DOUBLE_EQ(r.barPositions[99], 198.0);
    EXPECT_EQ(r.detectedPhraseLength, 8);
    EXPECT_DOUBLE_EQ(r.trackDuration, 201.0);
    EXPECT_DOUBLE_EQ(r.bpm, 120);
    // Boundaries every 8 bars while the bar starts no later than 8 beats (4 s) before the end.
    ASSERT_EQ(r.boundaries.size(), 13);   // bars 0 … 96; bar 96 starts at 192 ≤ 197
    struct Expect {
        int index, bar;
        double confidence;
    };
    const Expect expected[] = {
        {0, 0, 0.65 * 0.8},   // first bar, in the first 10 %
        {1, 8, 0.6 * 0.8},    // 16 s: 8-bar bonus, still in the first 10 %
        {2, 16, 0.65},        // 16-bar bonus
        {3, 24, 0.6},
        // Bar 40: the energy jump from bar 39 (seconds 78–80 average 0.43) adds min(2 × |jump|,
        // 0.3); 40 is a multiple of 8.
        {5, 40, 0.5 + 0.3 + 0.1},
        {6, 48, 0.65},
        // Bar 96 at 192 s lies in the last 10 %.
        {12, 96, 0.65 * 0.8},
    };
    for (const Expect& e : expected) {
        const PhraseBoundary& b = r.boundaries[e.index];
        SCOPED_TRACE(e.bar);
        EXPECT_EQ(b.barNumber, e.bar);
        EXPECT_EQ(b.phraseNumber, e.index);
        EXPECT_EQ(b.phraseLength, 8);
        EXPECT_DOUBLE_EQ(b.position, r.barPositions[e.bar]);
        EXPECT_NEAR(b.confidence, e.confidence, 1e-12);
        EXPECT_TRUE(b.isDownbeat);
    }
    EXPECT_NEAR(r.boundaries[5].energyAtBoundary, 0.7, 1e-12);
    for (const PhraseBoundary& b : r.boundaries) EXPECT_LE(b.confidence, 1.0);
    EXPECT_TRUE(log.contains(QStringLiteral("🎼 Phrase Analysis: 100 bars, phrase=8 bars, 13 boundaries detected")));
    EXPECT_EQ(r.boundaries[5].summaryText(), QStringLiteral("Phrase 5 @ bar 40 (80.0s, conf=90%)"));
}

TEST(PhraseAnalysis, BarsStartOnTheGridsFirstBeatWhateverTheEnergy) {
    // 120 BPM, 4/4; the energy steps every 8 bars (16 s) on the lines of bars from 0. The grid
    // begins `lead` beats into the track and the analysis has put bar 1 on its first beat, so the
    // bars follow the grid from there and reach back to the track's start, however clearly the
    // energy's steps fall on other beats (a grid one beat early against steps on every line, for
    // a lead of 3).
    QVector<double> curve;
    for (int s = 0; s < 130; ++s) curve.push_back((s / 16) % 2 ? 0.8 : 0.2);
    for (const int lead : {0, 1, 2, 3, 4, 5}) {
        SCOPED_TRACE(lead);
        const QVector<double> grid = beats(0.5 * lead, 120, 261 - lead);
        const PhraseAnalysisResult r = PAE::analyzePhrases(grid, curve, QStringLiteral("4/4"), 120, 130.0);
        ASSERT_EQ(r.barPositions.size(), 65);
        for (qsizetype i = 0; i < r.barPositions.size(); ++i)
            EXPECT_NEAR(r.barPositions[i], 0.5 * (lead % 4) + 2.0 * double(i), 1e-9) << i;
        ASSERT_FALSE(r.boundaries.isEmpty());
    }
    // Without energy changes alike.
    const PhraseAnalysisResult flat =
        PAE::analyzePhrases(beats(1.5, 120, 200), QVector<double>(130, 0.5), std::nullopt, 120, 130.0);
    EXPECT_DOUBLE_EQ(flat.barPositions.first(), 1.5);
}

TEST(PhraseAnalysis, BarGridFallsBackToTheTempoAndStaysInsideTheTrack) {
    struct Case {
        const char* name;
        std::optional<QVector<double>> grid;
        std::optional<QString> meter;
        double bpm, duration;
        int bars;
        double firstBar, barLength;   // expected grid
        int boundaries;
    };
    const Case cases[] = {
        // 7 beats are fewer than two bars of 4: the grid runs from the first beat at the tempo.
        {"short grid", beats(1.0, 120, 7), std::nullopt, 120, 21.0, 10, 1.0, 2.0, 2},
        {"no grid", std::nullopt, QStringLiteral("3/4"), 90, 20.0, 10, 0.0, 2.0, 1},
        // Tempos below 60 read as 60 for the bar length; 0, negative or not a number place no
        // boundary (there is no "eight beats before the end").
        {"slow tempo", std::nullopt, std::nullopt, 30, 40.0, 10, 0.0, 4.0, 1},
        {"zero tempo", std::nullopt, std::nullopt, 0, 40.0, 10, 0.0, 4.0, 0},
        {"negative tempo", std::nullopt, std::nullopt, -120, 40.0, 10, 0.0, 4.0, 0},
        {"tempo not a number", std::nullopt, std::nullopt, kNaN, 40.0, 10, 0.0, 4.0, 0},
        {"infinite tempo", std::nullopt, std::nullopt, kInf, 40.0, 10, 0.0, 4.0, 0},
        // Without a usable duration there are no bars to lay out.
        {"infinite duration", std::nullopt, std::nullopt, 120, kInf, 0, 0, 0, 0},
        {"duration not a number", std::nullopt, std::nullopt, 120, kNaN, 0, 0, 0, 0},
        {"start at the end", QVector<double>{30.0}, std::nullopt, 120, 30.0, 0, 0, 0, 0},
        // A grid running past the stored duration (decoder padding) keeps only bars inside it.
        {"grid past the end", beats(0.0, 120, 80), std::nullopt, 120, 30.0, 15, 0.0, 2.0, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const PhraseAnalysisResult r = PAE::analyzePhrases(c.grid, std::nullopt, c.meter, c.bpm, c.duration);
        ASSERT_EQ(r.barPositions.size(), c.bars);
        for (int i = 0; i < c.bars; ++i) EXPECT_NEAR(r.barPositions[i], c.firstBar + i * c.barLength, 1e-9) << i;
        EXPECT_EQ(r.boundaries.size(), c.boundaries);
        for (const PhraseBoundary& b : r.boundaries) {
            EXPECT_LT(b.position, c.duration);
            EXPECT_EQ(b.barNumber % 8, 0);
        }
        EXPECT_EQ(r.detectedPhraseLength, 8);
    }
}

TEST(PhraseAlignment, NearestAndLastBoundaryLookups) {
    const QVector<PhraseBoundary> list = boundariesAt({0.0, 10.0, 20.0, 30.0});
    struct Case {
        double t, window;
        std::optional<double> nearest;
    };
    const Case nearest[] = {
        {12.0, 5.0, 10.0}, {15.0, 5.0, 10.0},   // a tie goes to the earlier boundary
        {16.0, 5.0, 20.0}, {25.0, 4.9, std::nullopt}, {25.0, 5.0, 20.0},   // the window is inclusive
        {10.0, -0.05, std::nullopt},
    };
    for (const Case& c : nearest) {
        const auto b = PAE::nearestBoundary(list, c.t, c.window);
        ASSERT_EQ(b.has_value(), c.nearest.has_value()) << c.t << " " << c.window;
        if (b) {
            EXPECT_DOUBLE_EQ(b->position, *c.nearest);
        }
    }
    const std::pair<double, std::optional<double>> last[] = {
        {9.95, 10.0}, {9.85, 0.0}, {35.0, 30.0}, {-0.05, 0.0}, {-0.2, std::nullopt}};
    for (const auto& [t, expected] : last) {
        const auto b = PAE::lastBoundary(list, t);
        ASSERT_EQ(b.has_value(), expected.has_value()) << t;
        if (b) {
            EXPECT_DOUBLE_EQ(b->position, *expected);
        }
    }
    EXPECT_FALSE(PAE::nearestBoundary({}, 1.0, 10.0));
    EXPECT_FALSE(PAE::lastBoundary({}, 1.0));
}

TEST(PhraseAlignment, EntryMovesToTheBoundaryThatMeetsTheOutgoingPhrase) {
    // Outgoing phrases every 16 s; incoming boundaries 16 s apart (8 bars at 120 BPM).
    PhraseAnalysisResult outgoing;
    outgoing.boundaries = boundariesAt({0.0, 16.0, 32.0, 48.0});
    const QVector<PhraseBoundary> incoming = boundariesAt({8.0, 24.0, 40.0, 56.0});
    struct Case {
        const char* name;
        std::optional<double> outgoingPosition;
        bool withOutgoing;
        std::optional<double> maximumShift;
        double cue, bpm;
        double expected;
        const char* line;   // a log line the case prints
    };
    const Case cases[] = {
        // 10 s before the next outgoing phrase; both neighbours are 8 s from the cue: the earlier wins.
        {"within the window", 22.0, true, std::nullopt, 32.0, 120, 24.0,
         "🎼 Phrase align: incoming 32.0s → 24.0s (Phrase 1 @ bar 8 (24.0s, conf=80%))"},
        // 2 s before the next phrase, nothing within 2 s of the cue: the nearer neighbour within a
        // phrase (16 s at 8 bars, 120 BPM).
        {"fallback to a neighbour", 30.0, true, std::nullopt, 35.0, 120, 40.0,
         "🎼 Phrase align: 35.0s → 40.0s (shifted +5.0s)"},
        // The outgoing boundary 0.05 s behind still counts; a negative window fits nothing.
        {"negative window", 16.05, true, std::nullopt, 23.0, 120, 24.0, "🎼 Phrase align: 23.0s → 24.0s (shifted +1.0s)"},
        // A cue 0.05 s after a boundary is both neighbours; it stays.
        {"already aligned", std::nullopt, false, std::nullopt, 24.04, 120, 24.0,
         "🎼 Phrase align: 24.0s already aligned ✅"},
        {"halfway", std::nullopt, false, std::nullopt, 32.0, 120, 24.0, "🎼 Phrase align: 32.0s → 24.0s (shifted -8.0s)"},
        // Neighbours farther than the maximum shift leave the cue.
        {"out of reach", std::nullopt, false, 3.0, 32.0, 120, 32.0, "🎼 Phrase align: 32.0s already aligned ✅"},
        // Past the outgoing track's last boundary: the fallback.
        {"past the last outgoing phrase", 60.0, true, std::nullopt, 26.0, 120, 24.0,
         "🎼 Phrase align: 26.0s → 24.0s (shifted -2.0s)"},
        // A tempo of 0 makes the default reach unlimited.
        {"zero tempo", std::nullopt, false, std::nullopt, 100.0, 0, 56.0, "🎼 Phrase align: 100.0s → 56.0s (shifted -44.0s)"},
        {"negative tempo", std::nullopt, false, std::nullopt, 30.0, -120, 30.0, "🎼 Phrase align: 30.0s already aligned ✅"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        LogCapture log;
        const double got = PAE::alignEntry(8, incoming, c.withOutgoing ? &outgoing : nullptr, c.outgoingPosition,
                                           c.maximumShift, c.cue, c.bpm);
        EXPECT_DOUBLE_EQ(got, c.expected);
        EXPECT_TRUE(log.contains(QString::fromUtf8(c.line))) << log.lines().join('\n').toStdString();
    }
    LogCapture log;
    PAE::alignEntry(8, incoming, &outgoing, 22.0, std::nullopt, 32.0, 120);
    EXPECT_TRUE(log.contains(QStringLiteral("   Outgoing next phrase at 32.0s (in 10.0s)")));
    EXPECT_DOUBLE_EQ(PAE::alignEntry(8, {}, &outgoing, 22.0, std::nullopt, 32.0, 120), 32.0);
}
