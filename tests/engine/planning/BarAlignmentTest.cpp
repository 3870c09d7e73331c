// Where a deck stands in its bar, the whole-beat move that puts beat 1 on beat 1, and the
// outgoing phrase line a transition's start waits for.
#include "engine/planning/BarAlignment.h"

#include <gtest/gtest.h>

using namespace ryvo::planning;

namespace {
// Bars of four 0.5 s beats from `first`.
QVector<double> bars(double first, int count, int meter = 4, double beat = 0.5) {
    QVector<double> v;
    for (int i = 0; i < count; ++i) v << first + i * meter * beat;
    return v;
}
} // namespace

TEST(BarAlignment, BeatsIntoTheBarAndTheShiftThatMeetsDownbeats) {
    const QVector<double> b = bars(0.25, 40);
    struct Into {
        double position;
        double beats;
    } into[] = {{0.25, 0}, {0.75, 1}, {1.74, 2.98}, {2.25, 0}, {7.0, 1.5}, {0.0, 3.5}};   // before bar 0: counted back
    for (const Into& c : into) EXPECT_NEAR(*beatsIntoBar(b, c.position, 0.5, 4), c.beats, 1e-9) << c.position;
    EXPECT_FALSE(beatsIntoBar({}, 1.0, 0.5, 4));
    EXPECT_FALSE(beatsIntoBar(b, 1.0, 0.0, 4));

    struct Shift {
        double out, in;
        int meter, shift;
    } shifts[] = {
        {0, 0, 4, 0},  {2, 0, 4, 2},  {0, 2, 4, 2},   {1, 0, 4, 1},  {3, 0, 4, -1}, {0, 3, 4, 1},
        {0.02, 3.98, 4, 0},   // already together across the bar line
        {2.01, 0.0, 3, -1}, {1.0, 0.0, 3, 1}, {5, 1, 6, -2},
    };
    for (const Shift& c : shifts) {
        const int k = downbeatShiftBeats(c.out, c.in, c.meter);
        EXPECT_EQ(k, c.shift) << c.out << " " << c.in << " /" << c.meter;
        // After the move the incoming deck is as far into its bar as the outgoing one.
        double d = std::fmod(c.in + k - c.out, double(c.meter));
        if (d < 0) d += c.meter;
        EXPECT_LT(std::min(d, c.meter - d), 0.05);
    }
}

TEST(BarAlignment, AnOctavePairMovesByOutgoingBeatsSoItsBarsMeetToo) {
    // Positions in each deck's own bar and beats; the shift is in outgoing beats.
    struct Shift {
        double out, in, factor, shift;
    } shifts[] = {
        // Incoming counted double (its beat spans two outgoing beats, its bar two outgoing bars):
        // its bar line goes onto an outgoing bar line, half an incoming beat if need be.
        {0, 0, 2, 0}, {1, 0, 2, 1}, {0, 1, 2, 2}, {3, 0, 2, -1}, {0, 2, 2, 0}, {2, 0.5, 2, 1}, {0, 3.5, 2, 1},
        // Incoming counted half (two of its beats span one outgoing beat, its bar half an outgoing
        // bar): an outgoing bar line onto an incoming one, by whole incoming beats.
        {0, 0, 0.5, 0}, {1, 0, 0.5, 1}, {0, 2, 0.5, 1}, {2, 0, 0.5, 0}, {3, 3, 0.5, -0.5}, {0, 1, 0.5, -0.5},
        // Counted as its own: the same as downbeatShiftBeats.
        {3, 0, 1, -1}, {0, 2, 1, 2},
    };
    for (const Shift& c : shifts) {
        const double k = downbeatShiftCountedBeats(c.out, c.in, 4, c.factor);
        EXPECT_EQ(k, c.shift) << c.out << " " << c.in << " x" << c.factor;
        // After the move an incoming bar line lies on an outgoing one: the incoming deck stands as
        // far into the shorter of the two bars as the outgoing deck does.
        const double bar = 4 * std::min(c.factor, 1.0);
        double d = std::fmod(c.in * c.factor + k - c.out, bar);
        if (d < 0) d += bar;
        EXPECT_LT(std::min(d, bar - d), 0.05) << c.out << " " << c.in << " x" << c.factor;
    }
    EXPECT_EQ(downbeatShiftCountedBeats(1, 0, 4, 3), 0);   // not an octave: no move
}

TEST(BarAlignment, TheStartWaitsForTheNextEightBarLineOnlyWithinTheRunway) {
    const QVector<double> b = bars(0.0, 64);   // 8-bar lines every 16 s
    struct Case {
        double position, latest;
        std::optional<double> line;
    } cases[] = {
        {0.0, 100, 0.0},        // on a line already
        {0.1, 100, 16.0},
        {16.0, 100, 16.0},
        {17.0, 100, 32.0},
        {17.0, 31.9, std::nullopt},   // the next line leaves too little runway
        {120.0, 200, std::nullopt},   // past the last line
    };
    for (const Case& c : cases) EXPECT_EQ(nextPhraseLine(b, c.position, c.latest), c.line) << c.position;
    EXPECT_EQ(nextPhraseLine(b, 17.0, 100, 16), 32.0);
    EXPECT_EQ(nextPhraseLine(b, 33.0, 100, 16), 64.0);

    // A start just past a line (the set-up ran over it) still takes that line, less than a beat
    // late; a beat or more past it, the next one.
    struct Late {
        double position, lateBy;
        std::optional<double> line;
    } late[] = {{16.1, 0.5, 16.0}, {16.49, 0.5, 16.0}, {16.5, 0.5, 32.0}, {16.1, 0.0, 32.0}, {15.0, 0.5, 16.0}};
    for (const Late& c : late) EXPECT_EQ(nextPhraseLine(b, c.position, 100, 8, c.lateBy), c.line) << c.position << " late by " << c.lateBy;
}

// The outgoing deck's ramp to a shared tempo ends a beat before the phrase line ahead, so the
// blend can still start on it; where a short ramp would not fit, the full one runs and the blend
// waits for a later line.
TEST(BarAlignment, ASharedTempoRampEndsBeforeThePhraseLineAhead) {
    struct Case {
        std::optional<double> secondsToLine;
        double beat, fastest;
        float beats;
    } cases[] = {
        {std::nullopt, 0.5, 1.03, 16},   // no line ahead: the full ramp
        {20.0, 0.5, 1.03, 16},           // room for the full ramp
        {5.2, 0.5, 1.0304, 9},           // 10.09 beats fit: 10 whole, one spare
        {5.2, 0.5, 1.0, 9},              // 10.4 beats: 10 whole, one spare
        {8.5, 0.5, 1.0, 16},             // 17 fit, one spare: 16
        {8.4, 0.5, 1.0, 15},             // 16 fit, one spare: 15
        {2.4, 0.5, 1.0, 16},             // only 3 beats fit: a later line
        {2.5, 0.5, 1.0, 4},              // 5 fit: the shortest ramp
        {4.6, 0.4464, 0.92, 10},         // a slower deck covers less track time per beat
        {5.0, 0.0, 1.0, 16},             // no usable beat
    };
    for (const Case& c : cases)
        EXPECT_EQ(sharedTempoRampBeats(c.secondsToLine, c.beat, c.fastest), c.beats)
            << c.secondsToLine.value_or(-1) << " s at " << c.fastest;
}
