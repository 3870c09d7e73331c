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
        // The intro ends 4 s after the handover and the music stays 8 dB up from there: the trim
        // comes down with it, so the handover gets the whole boost.
        {"loud seconds just after the handover", curve(30, -8), 50, -14, curve(30, -8), 26, -14, 9, kLoudHalf - kQuietHalf, 8,
         "as the music rises under it"},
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

// Where both decks' stretches next to the handover were heard (K-weighted, from their audio), they
// set each track's level in the mix, and the curves give only the shape around them: a bass-heavy
// outgoing passage at one RMS with a bright incoming one sounds quieter, and the incoming deck is
// cut to meet it. Heard on one side only, the two sides' levels would be on different scales: the
// loudness figures hold.
TEST(LevelMatch, TheStretchesHeardSetTheTracksLevelsWhereBothWereHeard) {
    struct Case {
        const char* what;
        QVector<double> outCurve, inCurve;
        double inPosition;
        std::optional<double> outHeard, inHeard;
        double gain;
    };
    // The incoming stretch heard from second 28: two quiet seconds and a loud one, against the
    // track's average; the section that meets the outgoing level is the first, quiet second.
    const double straddling = 10 * std::log10((2 * q + 1) / 3 * 2 / (1 + q));
    const Case cases[] = {
        {"a bass-heavy outgoing passage", curve(), curve(), 10, -20.0, -14.0, -6},
        {"a bright outgoing passage", curve(), curve(), 10, -11.0, -14.0, 3},
        {"heard on the outgoing side only", curve(), curve(), 10, -20.0, std::nullopt, 0},
        {"heard on the incoming side only", curve(), curve(), 10, std::nullopt, -20.0, 0},
        // The outgoing deck leaves its loud half, the incoming one enters its quiet half: what is
        // heard is the level of those stretches, whatever their place in their tracks.
        {"sections of shaped tracks", curve(30, -8), curve(30, -8), 10, -14.0, -20.0, 6},
        {"a heard stretch reaching into a louder part", curve(), curve(30, -8), 28, -14.0, -14.0, -(kQuietHalf - straddling)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        LevelMatchInput input;
        input.outgoing = {c.outCurve, 50, -14.0, c.outHeard};
        input.incoming = {c.inCurve, c.inPosition, -14.0, c.inHeard};
        input.incomingHeadroomDB = 9;
        const LevelMatch m = matchLevels(input);
        EXPECT_NEAR(m.gainDB, std::abs(c.gain) < kMinLevelTrimDB ? 0.0 : c.gain, 0.01) << m.reason.toStdString();
        if (c.outHeard && c.inHeard) {
            ASSERT_TRUE(m.outgoingLevelDB && m.incomingLevelDB);
            EXPECT_NEAR(*m.outgoingLevelDB - *m.incomingLevelDB, c.gain, 0.01);
        }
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

// A quiet second at the handover, the music several dB up a second or three later: the trim meets
// the handover and comes down as fast as the music rises under it, never before it rises, and the
// louder stretches stand at most 3 dB over the outgoing level with what is left of it. Where the
// music rises only for a moment the trim cannot follow it down: the louder stretch holds it, and
// the handover keeps what an ease of 3 dB a bar takes off before the moment.
// Outgoing and incoming tracks both play at -14 dB as a whole; one bar is 2 s, the ride 8 bars.
TEST(LevelMatch, ATrimRidesDownAsFastAsTheMusicRisesAfterTheHandover) {
    // The incoming track: 0 dB against its loudest second, the handover at 20 s, `from` seconds
    // from the handover on at the given levels.
    const auto incoming = [](std::initializer_list<double> fromHandover) {
        QVector<double> c(60, 1.0);
        int i = 20;
        for (double dB : fromHandover) c[i++] = std::pow(10.0, dB / 20);
        return c;
    };
    struct Case {
        const char* what;
        QVector<double> inCurve;
        double wantedDB;          // the outgoing section over the incoming handover second
        double gain;              // the trim the handover gets
        const char* reasonPart;
    };
    const Case cases[] = {
        // The break's last second, then a drop 8.8 dB up that untrimmed already stands 3.9 dB
        // over the outgoing level.
        {"a drop one second after the handover", incoming({-8.8}), 4.9, 4.9, "as the music rises under it"},
        // A dip, a deeper one, the dip again, then the drop 7.4 dB over the handover.
        {"a drop three seconds after the handover", incoming({-7.4, -15.3, -8.0}), 5.0, 5.0, "as the music rises under it"},
        {"a drop two seconds after a handover the trim lifts 8 dB", incoming({-8, -8}), 8.0, 8.0, "as the music rises under it"},
        // A section that pulses: an accent about every other second over quieter beats, the
        // handover on a quiet beat 8.6 dB under the outgoing level. The stretches of 3 s take the
        // whole trim, and so do the accents, each within an accent's allowance with what is left
        // of it then.
        {"a pulsing section", incoming({-7.5, -15.4, -8.1, -0.1, -5.4, 1.0, -5.1, 0.4, -6.5, -2.2, -0.3, -1.7}), 8.6, 8.6, "back to its correction"},
        // One loud second, then the break again: the trim may not dive under the break, so it
        // would still stand on the loud second, which untrimmed already stands 3.9 dB over the
        // outgoing level. The quiet seconds around it do not lift it past an accent's allowance:
        // the trim it leaves (0.1 dB) is held, and the handover keeps 1.5 dB more, eased off over
        // the second before the loud one.
        {"a loud moment inside the break", incoming({-8.8, 0, -8.8, -8.8, -8.8, -8.8, -8.8, -8.8, -8.8, -8.8}), 4.9, 1.6,
         "easing to +0.1 dB by 1.0 s ahead of a louder passage"},
        // The same moment 1.8 dB over the outgoing level untrimmed: the trim may lift it 2.2 dB,
        // what is left of a 2.5 dB trim a second after the handover; eased, the handover keeps 4.0.
        {"a loud moment under the overshoot", incoming({-8.8, 0, -8.8, -8.8, -8.8, -8.8, -8.8, -8.8, -8.8, -8.8}), 7.0, 4.0,
         "easing to +2.2 dB by 1.0 s ahead of a louder passage"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        LevelMatchInput input;
        const double inSection = *sectionLevelDB(c.inCurve, 20, 21);
        input.outgoing = {curve(), 50, -14 + inSection + c.wantedDB};
        input.incoming = {c.inCurve, 20, -14};
        input.incomingHeadroomDB = 12;
        const LevelMatch m = matchLevels(input);
        EXPECT_NEAR(m.gainDB, c.gain, 0.05) << m.reason.toStdString();
        EXPECT_TRUE(m.reason.contains(QString::fromUtf8(c.reasonPart))) << m.reason.toStdString();
        if (!m.trims()) continue;
        ASSERT_FALSE(m.rideDB.isEmpty());
        EXPECT_EQ(m.rideDB.front(), m.gainDB);
        EXPECT_EQ(m.rideDB.back(), 0.0);
        EXPECT_NEAR(m.rideDB.size() * kLevelSliceSeconds, m.rideBars * 2.0, 0.15);
        // An ease ahead of a louder passage may take the trim down before the music rises, at
        // most 3 dB a bar (2 s) on top of the ride.
        const bool eased = m.reason.contains("easing to");
        // The log tells of the music bringing the ride down only where it reaches half sooner.
        const auto half = [&](const auto& trimAt) {
            qsizetype j = 0;
            while (j < m.rideDB.size() && trimAt(j) > m.gainDB / 2) ++j;
            return j;
        };
        const qsizetype rideHalf = half([&](qsizetype j) { return m.rideDB[j]; });
        const qsizetype plainHalf = half([&](qsizetype j) { return m.gainDB * (1 - double(j) * kLevelSliceSeconds / (m.rideBars * 2.0)); });
        if (!eased) {
            EXPECT_EQ(m.reason.contains("as the music rises under it"), rideHalf < plainHalf) << m.reason.toStdString();
        }
        const auto levelAt = [&](double t) { return 20 * std::log10(c.inCurve.value(qsizetype(std::floor(20 + t)), 1.0)); };
        for (qsizetype j = 0; j < m.rideDB.size(); ++j) {
            const double t = double(j) * kLevelSliceSeconds;
            const double plain = m.gainDB * (1 - t / (m.rideBars * 2.0));
            if (j > 0) {
                EXPECT_LE(m.rideDB[j], m.rideDB[j - 1]) << "rises at " << t << " s";
            }
            EXPECT_LE(m.rideDB[j], plain + 1e-9) << "at " << t << " s";
            // The level heard never sinks under the one matched at the handover less the plain
            // ride (and the ease): the trim falls only by what the music has risen (the window it
            // follows the music by may reach back into the second before).
            const double risen = std::max(0.0, std::max(levelAt(t), levelAt(std::max(0.0, t - kLevelRiseWindowSeconds))) - levelAt(0));
            const double ease = eased ? kLevelEaseDBPerBar * t / 2.0 : 0.0;
            EXPECT_GE(m.rideDB[j], plain - risen - ease - 1e-9) << "falls under the music at " << t << " s";
        }
        // What the trim adds to the `seconds` from track second i on, and where they stand
        // untrimmed over the outgoing level.
        const auto heard = [&](int i, int seconds) {
            double plain = 0, trimmed = 0;
            for (int k = 0; k < seconds * 10; ++k) {
                const double t = i - 20 + k * kLevelSliceSeconds;
                const double p = std::pow(10.0, levelAt(t) / 10);
                plain += p;
                trimmed += p * std::pow(10.0, m.rideDB.value(qsizetype(std::lround(t / kLevelSliceSeconds)), 0.0) / 10);
            }
            return std::pair{*sectionLevelDB(c.inCurve, i, i + seconds) - 14 - *input.outgoing.mixLevelDB, 10 * std::log10(trimmed / plain)};
        };
        // Every stretch of 3 s from a second after the handover on stands at most 3 dB over the
        // outgoing level with the trim, or the trim adds no more to it than goes unheard; every
        // second alone stands at most 4 dB over, or the trim adds nothing to it.
        for (int i = 20; i < 28; ++i) {
            const auto [over, added] = heard(i, 3);
            EXPECT_TRUE(added <= kUnheardLevelDB + 0.01 || over + added <= kLoudestOvershootDB + 0.01) << "from " << i << " s: " << over << " + " << added;
            const auto [secondOver, secondAdded] = heard(i, 1);
            EXPECT_TRUE(secondAdded <= 1e-6 || secondOver + secondAdded <= kLoudestSecondOvershootDB + 0.01)
                << "the second from " << i << " s: " << secondOver << " + " << secondAdded;
        }
    }
}

// A Hard Cut into a short quiet lead-in before a section that pulses: accents 10 dB over the quiet
// seconds between them, each accent 4.5 dB over the outgoing level untrimmed, so none may take any
// trim, and the ride cannot follow the music down for good. Held to the accents, no trim would
// reach the handover, which plays 5.5 dB under the outgoing level. The trim meets it as far as an
// ease of 3 dB a bar brings it down to nothing by the first accent, so the handover keeps
// 3 dB x the bars of lead-in as the deck plays them (bar and rate), at most the whole 5.5 dB.
TEST(LevelMatch, AHandoverBeforeALouderPassageKeepsWhatAnEaseTakesOffBeforeThePassage) {
    struct Case {
        const char* what;
        int leadIn;            // track seconds of quiet from the handover to the first accent
        double bar, rate;
        double gain;
    };
    const Case cases[] = {
        {"a two-second lead-in", 2, 2.0, 1.0, 3.0},
        {"a three-second lead-in", 3, 2.0, 1.0, 4.5},
        {"shorter bars ease faster", 2, 1.6, 1.0, 3.75},
        {"a deck played faster reaches the accent sooner", 2, 2.0, 1.25, 2.4},
        {"a lead-in long enough for the whole trim", 5, 2.0, 1.0, 5.5},
        {"a lead-in of a quarter bar is too short for a trim", 1, 4.0, 1.0, 0.0},
    };
    constexpr double handover = 20, wanted = 5.5;
    const double quiet = std::pow(10.0, -10.0 / 20);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        QVector<double> in(60, 1.0);
        for (int i = 20; i < 40; ++i) in[i] = i < 20 + c.leadIn || (i - 20 - c.leadIn) % 2 == 1 ? quiet : 1.0;
        LevelMatchInput input;
        input.outgoing = {curve(), 50, -14 + *sectionLevelDB(in, handover, handover + 1) + wanted};
        input.incoming = {in, handover, -14};
        input.incomingHeadroomDB = 12;
        input.barSeconds = c.bar;
        input.incomingRate = c.rate;
        const LevelMatch m = matchLevels(input);
        EXPECT_NEAR(m.gainDB, c.gain, 0.02) << m.reason.toStdString();
        if (!m.trims()) continue;
        EXPECT_TRUE(m.reason.contains(QStringLiteral("easing to +0.0 dB by %1 s ahead of a louder passage")
                                          .arg(QString::number(c.leadIn / c.rate, 'f', 1))))
            << m.reason.toStdString();
        // The trim is told as held only where the ease leaves the handover less than it wanted.
        EXPECT_EQ(m.reason.contains("held so the louder passages"), m.gainDB < wanted - 0.05) << m.reason.toStdString();
        ASSERT_FALSE(m.rideDB.isEmpty());
        EXPECT_EQ(m.rideDB.front(), m.gainDB);
        // Down no faster than the ease on top of the ride, and gone by the first accent.
        const double barTrack = c.bar * c.rate;
        const double fastest = (kLevelEaseDBPerBar + m.gainDB / m.rideBars) / barTrack * kLevelSliceSeconds;
        for (qsizetype j = 1; j < m.rideDB.size(); ++j) {
            const double t = double(j) * kLevelSliceSeconds;
            EXPECT_LE(m.rideDB[j], m.rideDB[j - 1]) << "rises at " << t << " s";
            EXPECT_LE(m.rideDB[j - 1] - m.rideDB[j], fastest + 1e-9) << "falls at " << t << " s";
            if (t >= c.leadIn - 1e-9) {
                EXPECT_LE(m.rideDB[j], 1e-6) << "at " << t << " s";
            }
        }
    }
}

// The incoming audio's slices put the rise where it is, between the curve's seconds: the drop
// 1.3 s after the handover, the trim on its plain ride until then and down by the time the drop
// has played 0.3 s.
TEST(LevelMatch, TheRideFollowsTheRiseToTheSliceOfTheIncomingAudio) {
    QVector<double> c(60, 1.0), slices;
    const double quiet = std::pow(10.0, -8.8 / 20);
    // The curve's second 21 holds 0.3 s of the break and 0.7 s of the drop.
    c[20] = quiet;
    c[21] = std::sqrt(0.3 * quiet * quiet + 0.7);
    for (int i = 0; i < 100; ++i) slices.push_back(i >= 5 && i < 18 ? quiet : 1.0);   // 19.5 s to 29.5 s
    LevelMatchInput input;
    input.outgoing = {curve(), 50, -14 + *sectionLevelDB(c, 20, 21) + 4.9};
    input.incoming = {c, 20, -14};
    input.incomingHeadroomDB = 12;
    input.incomingSlices = slices;
    input.incomingSlicesStart = 19.5;
    const LevelMatch m = matchLevels(input);
    ASSERT_NEAR(m.gainDB, 4.9, 0.05) << m.reason.toStdString();
    const auto at = [&](double t) { return m.rideDB.value(qsizetype(std::lround(t / kLevelSliceSeconds)), 0.0); };
    const auto plain = [&](double t) { return m.gainDB * (1 - t / (m.rideBars * 2.0)); };
    EXPECT_NEAR(at(1.2), plain(1.2), 0.01);   // the break still plays
    EXPECT_LE(at(1.6), 0.5);             // the drop has come
}

// A Hard Cut into music that pulses: the handover 0.66 s into a quiet second of a section whose
// accents fall about every other second, the outgoing level 8.7 and 9.4 dB over it. The curve's
// seconds and the slices read from the audio are a real track's; the slices rise less than the
// curve's seconds say, so the trim is still up when the louder accents play. Stretches of 3 s stay
// within 3 dB over the outgoing level; a single accent is let go 1 dB further, so the ride is held
// by the accent 5.3 s after the handover (at 5.25 and 6.50 dB from the handover, the cut would step
// down by 3.5 and 2.9 dB; with a 3 dB allowance for the accent, by 5.2 and 4.7). The handover keeps
// the whole trim (8.7 dB; 9.0, the largest) and eases down to the held ride before that accent.
TEST(LevelMatch, AHardCutIntoPulsingMusicMeetsTheOutgoingLevelAndEasesDownBeforeTheAccentThatHoldsIt) {
    QVector<double> beat(60, 1.0);
    const double secondsDB[] = {-19.04, -12.59, -20.59, -13.21, -5.17, -10.51, -4.15, -10.25, -4.71, -11.67, -7.31, -5.4};
    for (int i = 0; i < 12; ++i) beat[14 + i] = std::pow(10.0, secondsDB[i] / 20);
    const QVector<double> slices = {
        0.0212, 0.0099, 0.0084, 0.0368, 0.0235, 0.0138, 0.0047, 0.0727, 0.1518, 0.0720, 0.0066, 0.0094, 0.0521, 0.0242, 0.0368,
        0.0202, 0.0396, 0.0212, 0.0093, 0.0034, 0.0323, 0.0287, 0.0128, 0.0042, 0.0304, 0.1572, 0.0546, 0.0097, 0.0035, 0.0513,
        0.0236, 0.0340, 0.0203, 0.0373, 0.0231, 0.0096, 0.0039, 0.0286, 0.0319, 0.0136, 0.0047, 0.0079, 0.4527, 0.0941, 0.0332,
        0.0034, 0.1035, 0.0522, 0.1095, 0.0936, 0.0531, 0.0726, 0.1041, 0.0842, 0.0404, 0.1389, 0.0784, 0.0260, 0.1004, 0.4343,
        0.1892, 0.0585, 0.0341, 0.0891, 0.0656, 0.0724, 0.0771, 0.0886, 0.1461, 0.1016, 0.0058, 0.0132, 0.0577, 0.0175, 0.0083,
        0.0046, 0.3242, 0.2890, 0.1795, 0.0094, 0.0598, 0.0711, 0.0639, 0.0759, 0.0862, 0.1472, 0.1151, 0.0096, 0.0021, 0.0498,
    };
    constexpr double handover = 14.66;
    struct Case {
        double wantedDB, gain;
    };
    for (const Case c : {Case{8.7, 8.7}, Case{9.4, kMaxLevelTrimDB}}) {
        SCOPED_TRACE(c.wantedDB);
        LevelMatchInput input;
        const double inSection = *sectionLevelDB(beat, handover, handover + 1);
        input.outgoing = {curve(), 50, -14 + inSection + c.wantedDB};
        input.incoming = {beat, handover, -14};
        input.incomingHeadroomDB = 12;
        input.barSeconds = 4 * 60.0 / 138;
        input.incomingSlices = slices;
        input.incomingSlicesStart = handover;
        const LevelMatch m = matchLevels(input);
        EXPECT_NEAR(m.gainDB, c.gain, 0.05) << m.reason.toStdString();
        EXPECT_TRUE(m.reason.contains("ahead of a louder passage")) << m.reason.toStdString();
        // Where each window of the track stands over the outgoing level with what the trim adds
        // to its slices, each slice by its power.
        const auto heard = [&](int from, int seconds) {
            double plain = 0, trimmed = 0;
            for (int k = 0; k < seconds * 10; ++k) {
                const double t = from + k * kLevelSliceSeconds - handover;
                const auto j = qsizetype(std::floor(std::max(0.0, t) / kLevelSliceSeconds + 1e-9));
                // A window the slices do not wholly cover is read from the curve's seconds.
                const auto second = qsizetype(std::floor(from + k * kLevelSliceSeconds + 1e-9));
                const bool sliced = from >= handover && from + seconds <= handover + double(slices.size()) * kLevelSliceSeconds;
                const double p = sliced ? slices[j] * slices[j] : beat[second] * beat[second];
                plain += p;
                trimmed += p * std::pow(10.0, m.rideDB.value(j, 0.0) / 10);
            }
            const double over = *sectionLevelDB(beat, from, from + seconds) - *sectionLevelDB(beat, handover, handover + 1) - c.wantedDB;
            return over + 10 * std::log10(trimmed / plain);
        };
        double loudestSecond = -100;
        for (int i = 14; i < 23; ++i) {
            EXPECT_LE(heard(i, 3), kLoudestOvershootDB + 0.01) << "the stretch from " << i << " s";
            loudestSecond = std::max(loudestSecond, heard(i, 1));
        }
        // The accent that holds the trim stands at its allowance.
        EXPECT_NEAR(loudestSecond, kLoudestSecondOvershootDB, 0.02);
        EXPECT_NEAR(heard(20, 1), kLoudestSecondOvershootDB, 0.02);
    }
}

// The audio's slices are on their own scale (RMS as read), the curve's seconds on the track's:
// a stretch the handover starts inside of is weighed on one of them, so the trim does not depend
// on how loud the audio was read. Handover 10.5 s into a quiet break, the drop from 12 s.
TEST(LevelMatch, TheTrimDoesNotDependOnTheScaleOfTheAudiosSlices) {
    QVector<double> c(60, 1.0);
    const double quiet = std::pow(10.0, -9.0 / 20);
    c[10] = c[11] = quiet;
    constexpr double handover = 10.5;
    const auto gainAt = [&](double scale) {
        QVector<double> slices;
        for (int i = 0; i < 50; ++i) slices.push_back(scale * (i < 15 ? quiet : 1.0));   // 10.5 s to 15.5 s
        LevelMatchInput input;
        input.outgoing = {curve(), 50, -14 + *sectionLevelDB(c, handover, handover + 1) + 9};
        input.incoming = {c, handover, -14};
        input.incomingHeadroomDB = 12;
        input.incomingSlices = slices;
        input.incomingSlicesStart = handover;
        return matchLevels(input).gainDB;
    };
    const double plain = gainAt(1);
    for (const double scale : {0.1, 0.01}) EXPECT_NEAR(gainAt(scale), plain, 0.05) << "slices ×" << scale;
}
