// How loud the incoming deck enters: trimmed so its section meets the outgoing section's level,
// within the limits, and left at its correction where the levels are not known.
#include "engine/planning/LevelMatch.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace ryvo::planning;

namespace {

// One value per second: `first` seconds at `firstDB` (against the loudest second), the rest of
// 60 seconds at 0 dB.
QVector<double> curve(int first = 0, double firstDB = 0) {
    QVector<double> c(60, 1.0);
    for (int i = 0; i < first; ++i) c[i] = std::pow(10.0, firstDB / 20);
    return c;
}

// Half a minute at -8 dB and half at 0 dB: against the track's average the quiet half stands at
// -5.63 dB and the loud one at +2.37 dB.
const double q = std::pow(10.0, -0.8);
const double kQuietHalf = 10 * std::log10(2 * q / (1 + q));
const double kLoudHalf = 10 * std::log10(2 / (1 + q));

} // namespace

TEST(LevelMatch, TheIncomingSectionMeetsTheOutgoingOneWithinTheLimits) {
    struct Case {
        const char* what;
        QVector<double> outCurve;
        double outPosition;
        double outLevel;
        QVector<double> inCurve;
        double inPosition;
        double inLevel;
        double headroom;
        double gain;
        int bars;
        const char* reasonPart;
    };
    const Case cases[] = {
        {"quiet intro into a steady track", curve(), 50, -14, curve(30, -8), 10, -14, 6, -kQuietHalf, 8, "back to its correction over 8 bars"},
        {"loud section into the quiet intro", curve(30, -8), 50, -14, curve(30, -8), 10, -14, 9, kLoudHalf - kQuietHalf, 8, "+8.0 dB"},
        {"quiet outro into a steady track", curve(30, -8), 20, -14, curve(), 10, -14, 6, kQuietHalf, 8, "-5.6 dB"},
        {"equal sections", curve(), 50, -14, curve(), 10, -14, 6, 0, 0, "they meet"},
        {"less than a dB apart", curve(), 50, -14, curve(), 10, -14.8, 6, 0, 0, "they meet"},
        // The whole tracks differ: a track its ceiling held under its correction plays quieter.
        {"a quieter track with headroom", curve(), 50, -14, curve(), 10, -17, 6, 3, 8, "+3.0 dB"},
        {"a quieter track at its peak ceiling", curve(), 50, -14, curve(), 10, -17, 0, 0, 0, "peak ceiling"},
        {"boost beyond the ceiling", curve(), 50, -14, curve(30, -8), 10, -14, 2, 2, 8, "peak ceiling"},
        {"boost beyond the largest trim", curve(), 50, -14, curve(30, -14), 10, -14, 12, 9, 9, "held at +9.0 dB"},
        {"cut beyond the largest trim", curve(30, -20), 20, -14, curve(), 10, -14, 6, -9, 9, "held at -9.0 dB"},
        // A second from the quiet into the loud part, a quarter of it loud: each second of the
        // curve counts by how much of it lies in the window.
        {"a window across a section's edge", curve(30, -8), 30.25, -14, curve(), 10, -14, 6,
         10 * std::log10((0.75 * q + 0.25) * 2 / (1 + q)), 8, "-2.0 dB"},
        // The intro ends 4 s after the handover: the loud seconds that follow may stand at most
        // 3 dB over the outgoing section, with the trim a quarter ridden down by then (8 bars of 2 s).
        {"loud seconds just after the handover", curve(30, -8), 50, -14, curve(30, -8), 26, -14, 9, 4, 8, "stay within +3.0 dB"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        LevelMatchInput input;
        input.outgoing = {c.outCurve, c.outPosition, c.outLevel};
        input.incoming = {c.inCurve, c.inPosition, c.inLevel};
        input.incomingHeadroomDB = c.headroom;
        const LevelMatch m = matchLevels(input);
        EXPECT_NEAR(m.gainDB, c.gain, 0.01);
        EXPECT_EQ(m.rideBars, c.bars);
        EXPECT_EQ(m.trims(), c.bars > 0);
        // Never faster than 1 dB per bar.
        if (m.trims()) {
            EXPECT_LE(std::abs(m.gainDB) / m.rideBars, kLevelRideDBPerBar + 1e-9);
        }
        EXPECT_TRUE(m.reason.contains(QString::fromUtf8(c.reasonPart))) << m.reason.toStdString();
        EXPECT_TRUE(m.reason.startsWith(QString::fromUtf8("🎚️ Level match: "))) << m.reason.toStdString();
    }
}

// Where a level is not known the deck stays at its correction, as before the match existed.
TEST(LevelMatch, UnknownLevelsLeaveTheIncomingDeckAtItsCorrection) {
    struct Case {
        const char* what;
        std::optional<QVector<double>> outCurve, inCurve;
        std::optional<double> outLevel, inLevel;
        double outPosition, inPosition;
        const char* reasonPart;
    };
    const QVector<double> silentStart = curve(20, -60);
    const Case cases[] = {
        {"no outgoing curve", std::nullopt, curve(30, -8), -14.0, -14.0, 50, 10, "no energy curve"},
        {"no incoming curve", curve(), std::nullopt, -14.0, -14.0, 50, 10, "no energy curve"},
        {"an empty curve", curve(), QVector<double>(), -14.0, -14.0, 50, 10, "no energy curve"},
        {"no incoming loudness", curve(), curve(30, -8), -14.0, std::nullopt, 50, 10, "no measured loudness"},
        {"a handover past the curve's end", curve(), curve(30, -8), -14.0, -14.0, 50, 75, "no level"},
        {"an outgoing position before its curve", curve(), curve(30, -8), -14.0, -14.0, 0, 10, "no level"},
        {"a silent incoming section", curve(), silentStart, -14.0, -14.0, 50, 5, "silent"},
        {"an all-silent outgoing curve", QVector<double>(60, 0.0), curve(), -14.0, -14.0, 50, 10, "no level"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        LevelMatchInput input;
        input.outgoing = {c.outCurve, c.outPosition, c.outLevel};
        input.incoming = {c.inCurve, c.inPosition, c.inLevel};
        input.incomingHeadroomDB = 12;
        const LevelMatch m = matchLevels(input);
        EXPECT_EQ(m.gainDB, 0);
        EXPECT_EQ(m.rideBars, 0);
        EXPECT_TRUE(m.reason.contains(QString::fromUtf8(c.reasonPart))) << m.reason.toStdString();
    }
}

// A boost is bounded by the peak ceiling of the seconds it is heard over, with what is left of the
// trim as it rides down (8 bars of 2 s), in place of the whole track's ceiling when those seconds'
// peaks are known. The incoming track plays 3 dB under the outgoing one.
TEST(LevelMatch, ABoostStopsAtTheCeilingOfTheSecondsItIsHeardOver) {
    struct Case {
        const char* what;
        double wholeTrackHeadroom;
        QVector<double> headroomBySecond;   // from the handover on; empty: not known
        double rate;
        double gain;
        const char* reasonPart;
    };
    const auto seconds = [](int n, double dB, std::initializer_list<std::pair<int, double>> at = {}) {
        QVector<double> v(n, dB);
        for (auto [i, h] : at) v[i] = h;
        return v;
    };
    const Case cases[] = {
        {"whole-track ceiling only", 0, {}, 1, 0, "peak ceiling"},
        {"a louder peak elsewhere in the track", 0, seconds(20, 12), 1, 3, "+3.0 dB at the handover"},
        {"the seconds at the handover peak high", 6, seconds(20, 2), 1, 2, "peak ceiling"},
        // Half the ride is over 8 s after the handover: 1 dB there allows 2 dB at the handover.
        {"a loud peak half a ride later", 6, seconds(20, 12, {{8, 1}}), 1, 2, "peak ceiling"},
        // Played twice as fast, the track's 8th second comes after 4 s, a quarter of the ride.
        {"the same peak on a deck played twice as fast", 6, seconds(20, 12, {{8, 1}}), 2, 4.0 / 3, "peak ceiling"},
        {"a loud peak once the ride is over", 0, seconds(20, 12, {{16, 0}, {19, 0}}), 1, 3, "+3.0 dB at the handover"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        LevelMatchInput input;
        input.outgoing = {curve(), 50, -14};
        input.incoming = {curve(), 10, -17};
        input.incomingHeadroomDB = c.wholeTrackHeadroom;
        input.incomingHeadroomBySecondDB = c.headroomBySecond;
        input.incomingRate = c.rate;
        const LevelMatch m = matchLevels(input);
        EXPECT_NEAR(m.gainDB, c.gain, 0.01);
        EXPECT_TRUE(m.reason.contains(QString::fromUtf8(c.reasonPart))) << m.reason.toStdString();
    }
}
