// The beat clock's arithmetic: anchoring, beat times, phases, phase errors and aligned starts,
// and refusing values that have no integer sample time.
#include "engine/MasterBeatClock.h"
#include "platform/Log.h"

#include <cmath>
#include <gtest/gtest.h>
#include <limits>

using namespace ryvo;

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

QVector<double> grid(double first, double bpm, int count = 64) {
    QVector<double> g;
    for (int i = 0; i < count; ++i) g << first + i * 60.0 / bpm;
    return g;
}

// 120 BPM (0.5 s beats) at 44.1 kHz, anchored at output sample 1000.
MasterBeatClock startedClock(double outgoingPosition, double outFirst = 0.25, double inFirst = 0.1) {
    MasterBeatClock c;
    c.start(120, 44100, 1000, outgoingPosition, QVector<qint64>{}, grid(outFirst, 120), QVector<qint64>{}, grid(inFirst, 120));
    return c;
}

} // namespace

TEST(MasterBeatClock, AnchorsOnTheOutgoingBeat) {
    struct Case {
        double position, firstBeat;
        double offset;
        int64_t beats;
    } cases[] = {
        {10.4, 0.25, 0.15, 20},     // 10.15 s past the first beat: 20 beats and 0.15 s
        {0.25, 0.25, 0.0, 0},       // exactly on the first beat
        {0.1, 0.25, 0.35, -1},      // before the first beat: the phase wraps into the beat before
        {2.0, 0.0, 0.0, 4},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.position);
        LogCapture log;
        MasterBeatClock clock = startedClock(c.position, c.firstBeat);
        EXPECT_TRUE(clock.isRunning());
        EXPECT_NEAR(clock.anchorPhaseOffset(), c.offset, 1e-9);
        EXPECT_EQ(clock.beatsAtAnchor(), c.beats);
        EXPECT_DOUBLE_EQ(clock.outgoingFirstBeat(), c.firstBeat);
        EXPECT_DOUBLE_EQ(clock.incomingFirstBeat(), 0.1);
        ASSERT_EQ(log.lines().size(), 1);
        EXPECT_TRUE(log.lines()[0].startsWith("⏱️ MasterBeatClock started: BPM=120.0, sampleRate=44100, anchor=1000, phase="));
        EXPECT_TRUE(log.lines()[0].endsWith("s, outGrid=64 beats, inGrid=64 beats"));
    }
}

TEST(MasterBeatClock, BeatTimesAndPhasesAgree) {
    MasterBeatClock clock = startedClock(10.4);   // 0.15 s into beat 20 at sample 1000
    // Beat 21 falls 0.35 s after the anchor, beat 20 0.15 s before it.
    EXPECT_EQ(clock.sampleTime(21), 1000 + int64_t(0.35 * 44100));
    EXPECT_EQ(clock.sampleTime(20), 1000 + int64_t(-0.15 * 44100));
    EXPECT_NEAR(clock.beatPhase(1000), 0.3, 1e-9);
    for (int64_t beat : {int64_t(-3), int64_t(21), int64_t(500), int64_t(100000)}) {
        const auto t = clock.sampleTime(beat);
        ASSERT_TRUE(t);
        const double phase = clock.beatPhase(*t);
        EXPECT_LT(std::min(phase, 1 - phase), 1.0 / 22050) << beat;   // within a sample of the beat
    }
    // Phases stay in [0, 1) long before and after the anchor.
    for (int64_t t : {int64_t(-44100 * 1000), int64_t(0), int64_t(44100) * 3600 * 24}) {
        const double phase = clock.beatPhase(t);
        EXPECT_GE(phase, 0.0);
        EXPECT_LT(phase, 1.0);
    }
}

TEST(MasterBeatClock, PhaseErrorIsTheDeckLeadWithinHalfABeat) {
    MasterBeatClock clock = startedClock(10.25);   // on a master beat at sample 1000
    // At sample 1000 the master is on its beat: a deck 0.02 s past its own beat is 20 ms ahead.
    struct Case {
        bool outgoing;
        double position, expected;
    } cases[] = {
        {false, 5.12, 0.02},    // incoming grid starts at 0.1: 5.12 is 0.02 past a beat
        {false, 5.08, -0.02},   // 0.02 before a beat: behind
        {false, 5.30, 0.2},     // 0.2 ahead stays ahead
        {false, 5.40, -0.2},    // 0.3 ahead is 0.2 behind (nearest beat)
        {true, 10.26, 0.01},
        {false, 0.05, -0.05},   // before the incoming grid's first beat
    };
    for (const Case& c : cases) {
        const auto e = clock.phaseError(1000, c.outgoing, c.position);
        ASSERT_TRUE(e);
        EXPECT_NEAR(*e, c.expected, 1e-9) << c.position;
    }
    // Half a second later the master has moved one beat: the same lead reads the same.
    EXPECT_NEAR(*clock.phaseError(1000 + 22050, false, 5.62), 0.02, 1e-9);

    MasterBeatClock noGrid;
    LogCapture log;
    noGrid.start(120, 44100, 0, 1.0, std::nullopt, std::nullopt, std::nullopt, grid(0, 120));
    EXPECT_FALSE(noGrid.phaseError(0, true, 1.0));
    EXPECT_TRUE(noGrid.phaseError(0, false, 1.0));
}

TEST(MasterBeatClock, NextAlignedStartMatchesTheMasterOffset) {
    LogCapture log;
    MasterBeatClock clock = startedClock(10.4);   // master 0.15 s into its beat at sample 1000
    const auto a = clock.nextAlignedStartTime(1000, 30.0);   // incoming 0.4 s into its beat (grid from 0.1)
    ASSERT_TRUE(a);
    EXPECT_EQ(a->sampleTime, *clock.sampleTime(21));
    EXPECT_NEAR(a->position, 29.75, 1e-9);   // 0.15 − 0.4 = −0.25: the shorter way back
    EXPECT_NEAR(std::fmod(a->position - 0.1, 0.5), 0.15, 1e-9);

    // Master 0.45 s into its beat, incoming 0.01 s into its first: the shorter way back would lie
    // before the track's start, so the cue moves a beat later, in phase (0.45 s into a beat).
    const auto nearStart = startedClock(10.7, 0.25, 0.0).nextAlignedStartTime(1000, 0.01);
    ASSERT_TRUE(nearStart);
    EXPECT_NEAR(nearStart->position, 0.45, 1e-9);

    clock.stop();
    EXPECT_FALSE(clock.isRunning());
    EXPECT_FALSE(clock.nextAlignedStartTime(1000, 30.0));
    EXPECT_FALSE(clock.phaseError(1000, false, 30.0));   // the grids went with the stop
    EXPECT_EQ(log.lines().last(), "⏱️ MasterBeatClock stopped");
    EXPECT_DOUBLE_EQ(clock.bpm(), 120);                 // tempo and anchor stay
    EXPECT_EQ(clock.anchorSampleTime(), 1000);
}

// A shift takes the incoming beats that much later than its grid: the aligned start, the phase
// error and the first beat all move by it, a later shift replaces an earlier one rather than
// adding to it, and a new start begins on the grid again.
TEST(MasterBeatClock, AnIncomingShiftMovesItsBeatsOffItsGrid) {
    LogCapture log;
    MasterBeatClock clock = startedClock(10.4);   // master 0.15 s into its beat; incoming grid from 0.1
    const double unshifted = clock.nextAlignedStartTime(1000, 30.2)->position;   // 30.25: 0.05 s on
    for (const double shift : {-0.012, 0.02, 0.0}) {
        SCOPED_TRACE(shift);
        clock.setIncomingShift(shift);
        EXPECT_DOUBLE_EQ(clock.incomingShift(), shift);
        EXPECT_NEAR(clock.incomingFirstBeat(), 0.1 + shift, 1e-12);
        const auto a = clock.nextAlignedStartTime(1000, 30.2);
        ASSERT_TRUE(a);
        EXPECT_NEAR(a->position, unshifted + shift, 1e-9);
        EXPECT_NEAR(*clock.phaseError(1000, false, a->position), 0.0, 1e-9);
        EXPECT_NEAR(*clock.phaseError(1000, false, unshifted), -shift, 1e-9);
    }
    clock.setIncomingShift(0.01);
    clock = startedClock(10.4);
    EXPECT_DOUBLE_EQ(clock.incomingShift(), 0.0);
    EXPECT_DOUBLE_EQ(clock.incomingFirstBeat(), 0.1);
}

TEST(MasterBeatClock, RefusesValuesWithoutAnIntegerSampleTime) {
    struct Case {
        double bpm, rate, position;
    } cases[] = {{0, 44100, 1}, {-120, 44100, 1}, {kNaN, 44100, 1}, {120, 0, 1}, {120, kInf, 1}, {120, 1e300, 1}, {120, 44100, kNaN},
                 {120, 44100, kInf}, {1e300, 44100, 1e300}};
    for (const Case& c : cases) {
        LogCapture log;
        MasterBeatClock clock = startedClock(10.4);
        clock.start(c.bpm, c.rate, 0, c.position, std::nullopt, grid(0, 120), std::nullopt, grid(0, 120));
        EXPECT_FALSE(clock.isRunning()) << c.bpm << " " << c.rate << " " << c.position;
        EXPECT_FALSE(clock.nextAlignedStartTime(0, 1.0));
    }
    MasterBeatClock clock = startedClock(10.4);
    EXPECT_FALSE(clock.sampleTime(std::numeric_limits<int64_t>::max()));
    EXPECT_FALSE(clock.nextAlignedStartTime(0, kNaN));
    EXPECT_FALSE(clock.phaseError(0, false, kInf));
    EXPECT_EQ(checkedInt64(9.0e18), int64_t(9.0e18));
    EXPECT_FALSE(checkedInt64(9.3e18));
    EXPECT_FALSE(checkedInt64(kNaN));
    EXPECT_EQ(checkedInt64(-2.7), -2);
}
