// How two decks meet in tempo: the incoming deck alone, double or half time, both decks sharing
// the gap, or a cut when no rates within range meet.
#include "engine/planning/TempoMatch.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using namespace ryvo::planning;

TEST(TempoMatch, EachGapTakesThePathThatMakesTheBeatsMeetWithinEveryDecksRange) {
    using K = TempoMatchKind;
    struct Case {
        double out, in;
        K kind;
        double incomingRate, outgoingRate, factor;
        const char* reasonPart;
    };
    const Case cases[] = {
        {128, 128, K::direct, 1.0, 1, 1, "within its ±8% range"},
        {126, 120, K::direct, 1.05, 1, 1, "(+5.0%)"},
        {129.6, 120, K::direct, 1.08, 1, 1, "(+8.0%)"},                // exactly on the edge
        {110.4, 120, K::direct, 0.92, 1, 1, "(-8.0%)"},
        {140, 70, K::doubled, 1.0, 1, 2, "counted double time as 140.0"},   // a half-tempo reading
        {138, 69, K::doubled, 1.0, 1, 2, "double time"},
        {85, 170, K::doubled, 1.0, 1, 0.5, "counted half time as 85.0"},
        {128, 143.36, K::shared, 0.92, 143.36 * 0.92 / 128, 1, "both decks share it"},   // 12 % apart
        {140, 120, K::shared, 1.08, 120 * 1.08 / 140, 1, "both decks share it"},
        {131, 147, K::shared, 0.92, 147 * 0.92 / 131, 1, "both decks share it"},
        {105, 119, K::shared, 0.92, 119 * 0.92 / 105, 1, "both decks share it"},
        {128, 150, K::shared, 0.92, 150 * 0.92 / 128, 1, "outgoing 128.0 → 138.0 BPM (+7.8%)"},   // the edge of both ranges
        {128, 152, K::tooWide, 1, 1, 1, "Tempo gap too wide to blend: 128.0 vs 152.0 BPM"},
        {130, 170, K::tooWide, 1, 1, 1, "Hard Cut"},
        {147, 174, K::tooWide, 1, 1, 1, "Hard Cut"},
        {100, 160, K::tooWide, 1, 1, 1, "Hard Cut"},                    // 60 % apart
        {0, 128, K::noTempo, 1, 1, 1, "no usable tempo"},
        {128, std::numeric_limits<double>::quiet_NaN(), K::noTempo, 1, 1, 1, "no usable tempo"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.out << " → " << c.in);
        const TempoMatch m = matchTempo(c.out, c.in);
        EXPECT_EQ(m.kind, c.kind);
        EXPECT_NEAR(m.incomingRate, c.incomingRate, 1e-9);
        EXPECT_NEAR(m.outgoingRate, c.outgoingRate, 1e-9);
        EXPECT_EQ(m.incomingBeatFactor, c.factor);
        EXPECT_TRUE(m.reason.contains(QString::fromUtf8(c.reasonPart))) << m.reason.toStdString();
        EXPECT_EQ(m.beatsMeet(), c.kind != K::tooWide && c.kind != K::noTempo);
        if (!m.beatsMeet()) continue;
        // The decks' rates stay within range and the tempi, as counted, meet exactly.
        EXPECT_LE(std::abs(m.incomingRate - 1), kTempoRange + 1e-9);
        EXPECT_LE(std::abs(m.outgoingRate - 1), kTempoRange + 1e-9);
        EXPECT_NEAR(m.incomingCountedBPM(c.in) * m.incomingRate, c.out * m.outgoingRate, 1e-9);
        EXPECT_NEAR(m.meetingBPM, c.out * m.outgoingRate, 1e-9);
    }
}

// Over every gap from 0 to 60 % either way: whenever the answer blends, the tempi meet within the
// decks' ranges; otherwise it cuts.
TEST(TempoMatch, NoGapUpTo60PercentIsBlendedWithTempiThatDoNotMeet) {
    for (double gap = -0.6; gap <= 0.6 + 1e-9; gap += 0.005) {
        const double out = 128, in = 128 * (1 + gap);
        const TempoMatch m = matchTempo(out, in);
        SCOPED_TRACE(testing::Message() << in << " BPM: " << m.reason.toStdString());
        ASSERT_NE(m.kind, TempoMatchKind::noTempo);
        if (!m.beatsMeet()) {
            EXPECT_EQ(m.kind, TempoMatchKind::tooWide);
            continue;
        }
        EXPECT_NEAR(m.incomingCountedBPM(in) * m.incomingRate, out * m.outgoingRate, 1e-9);
        EXPECT_LE(std::abs(m.incomingRate - 1), kTempoRange + 1e-9);
        EXPECT_LE(std::abs(m.outgoingRate - 1), kTempoRange + 1e-9);
    }
}
