// The heart-rate forced-transition decisions over plain values: smoothing, stability,
// eligibility with its reasons, the incoming track, and what a finished transition leaves behind.
#include "engine/biometrics/ForcedTransition.h"

#include <gtest/gtest.h>
#include <cmath>
#include <limits>

using namespace ryvo;
using namespace ryvo::biometrics;

namespace {
// Fixed UTC origin for the test times. Times given as seconds are cut to whole milliseconds, so
// two times are sure to match only when both come from the same expression.
const QDateTime t0(QDate(2026, 1, 1), QTime(12, 0), Qt::UTC);
QDateTime at(double s) { return t0.addMSecs(qint64(s * 1000)); }
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();
} // namespace

TEST(HeartRateRules, ReadingsAndTemposOutsideWhatMusicIsPlayedAtAreRefused) {
    // Both ends are inclusive: 30 and 250 pass, 29.9 and 250.5 do not. The refusal works on the
    // raw double, before anything is rounded.
    const struct { double bpm; bool accepted; } readings[] = {
        {29.9, false}, {30, true}, {128, true}, {250, true}, {250.5, false}, {-120, false}, {kNaN, false}, {kInf, false}, {1e300, false},
    };
    for (const auto& r : readings) EXPECT_EQ(isAcceptableReading(r.bpm), r.accepted) << r.bpm;

    // Fractions are dropped toward zero, not rounded, so 136.9 gives 136. The tolerance checks
    // further down rest on this.
    EXPECT_EQ(wholeBPM(136.9), 136);
    EXPECT_EQ(wholeBPM(-0.5), 0);
    // 1e300 is finite yet far beyond an integer's range, so a test for NaN and infinity alone
    // would not be enough before the conversion. Log text then shows "?" in place of a number.
    for (double broken : {kNaN, kInf, -kInf, 1e300}) {
        EXPECT_FALSE(wholeBPM(broken).has_value()) << broken;
        EXPECT_EQ(tempoText(broken), "?");
    }
}

TEST(HeartRateRules, SmoothingWeighsRecentReadingsAndForgetsOldOnes) {
    BPMHistory h;
    EXPECT_EQ(recordBPM(h, 120, at(0)), 120);
    // The weights fit 1 − age / 45: a reading 30 s old counts 0.333 and the new one 1. The result
    // is rounded to nearest, unlike wholeBPM.
    EXPECT_EQ(recordBPM(h, 130, at(30)), 127);   // (120 × 0.333 + 130) / 1.333 = 127.49…
    // 120 is 40 s old (weight 0.111), 130 is 10 s old (0.778): (13.3 + 101.1 + 128) / 1.889 = 128.4
    EXPECT_EQ(recordBPM(h, 128, at(40)), 128);
    EXPECT_EQ(h.size(), 3);
    // At 86 s the earlier readings are 86, 56 and 46 s old. They are removed from the history, not
    // just given no weight, as the size of 1 shows.
    EXPECT_EQ(recordBPM(h, 170, at(86)), 170);   // everything else is over 45 s old
    EXPECT_EQ(h.size(), 1);
    // A reading exactly 45 s old still counts, at the floor weight.
    BPMHistory edge{{100, at(0)}};
    // At 45 s the linear weight would be 0, so the floor of 0.1 is what keeps the old reading in
    // the sum.
    EXPECT_EQ(recordBPM(edge, 200, at(45)), 191);   // (100 × 0.1 + 200) / 1.1 = 190.9
}

// A sender that floods readings fills the history only up to its count bound; the newest readings
// are the ones kept and weighed.
TEST(HeartRateRules, TheHistoryIsBoundedByCountAsWellAsByAge) {
    BPMHistory h;
    const int flood = 20'000;
    int smoothed = 0;
    // Readings 1 ms apart span only 20 s, so age removes none of them and the count bound has to.
    // Just the last kMaxHistoryReadings are 150; a history that kept the older ones instead would
    // smooth to 60.
    for (int i = 0; i < flood; ++i) smoothed = recordBPM(h, i < flood - kMaxHistoryReadings ? 60 : 150, at(i * 0.001));
    EXPECT_EQ(h.size(), kMaxHistoryReadings);
    // Trimming takes from the front: the oldest entry left is the first of the 150s.
    EXPECT_EQ(h.first().second, at((flood - kMaxHistoryReadings) * 0.001));
    EXPECT_EQ(smoothed, 150) << "only the newest readings are weighed";
}

TEST(HeartRateRules, TheTargetIsStableAfter15sWithinLessThan7BPM) {
    // Two conditions meet here: the oldest reading that counts must be old enough, and the spread
    // must stay under 7. A reading 18 s old still counts and one 26 s old does not. In "older
    // readings do not count", the 90 is 41 s old and ignored, leaving 150 and 152 over 16 s.
    const struct { const char* name; BPMHistory h; double now; bool stable; } cases[] = {
        {"steady for 18 s", {{126, at(0)}, {131, at(16)}}, 18, true},
        {"steady for 12 s only", {{126, at(0)}, {131, at(10)}}, 12, false},
        {"spread 7", {{150, at(0)}, {157, at(16)}}, 16, false},
        {"one reading", {{150, at(0)}}, 30, false},
        {"older readings do not count", {{90, at(0)}, {150, at(25)}, {152, at(40)}}, 41, true},
        {"only one recent reading", {{150, at(0)}, {150, at(25)}}, 26, false},
    };
    for (const auto& c : cases) EXPECT_EQ(isTargetStable(c.h, at(c.now)), c.stable) << c.name;
}

TEST(HeartRateRules, EligibilityNamesTheFirstRuleThatRefuses) {
    // The inputs are seconds since the last forced transition (empty if there was none), seconds
    // played, current tempo and stability. The rules run in the order cooldown, time played,
    // closeness, stability; the second case breaks all four and reports the first. Seconds are
    // cut, so 120 − 30.5 reads 89. Closeness uses the whole tempo: 155.9 counts as 155, exactly 5
    // away, and is still refused.
    const struct { const char* name; EligibilityInput in; int target; const char* reason; } cases[] = {
        {"cooldown", {100, 200, 100, true}, 150, "cooldown active (20s remaining of 120s)"},
        {"cooldown wins over a young track", {30.5, 10, 148, false}, 150, "cooldown active (89s remaining of 120s)"},
        {"young track", {std::nullopt, 42.9, 100, true}, 150, "track only played 42s (minimum 60s)"},
        {"tempo close", {std::nullopt, 90, 146.7, true}, 150, "current 146 BPM within ±5 of target 150 — TimePitch can handle"},
        {"tempo close from above", {std::nullopt, 90, 155.9, true}, 150, "current 155 BPM within ±5 of target 150 — TimePitch can handle"},
        {"unstable", {std::nullopt, 90, 120, false}, 150, "target BPM not stable yet (needs 20s of consistent readings)"},
        {"tempo not a number skips the closeness test", {std::nullopt, 90, kNaN, false}, 150,
         "target BPM not stable yet (needs 20s of consistent readings)"},
        {"allowed", {121, 90, 120, true}, 150, ""},
        {"allowed with an unusable tempo", {std::nullopt, 60, kInf, true}, 150, ""},
    };
    for (const auto& c : cases) {
        const Eligibility e = transitionEligibility(c.in, c.target);
        EXPECT_EQ(e.allowed, QString(c.reason).isEmpty()) << c.name;
        EXPECT_EQ(e.reason, c.reason) << c.name;
    }
    // Measured against the playing track: 7 BPM away never forces, 8 does; no usable tempo never does.
    EXPECT_FALSE(targetCallsForTransition(127, 120.0));
    // 120.9 counts as 120, which makes the distance 8.
    EXPECT_TRUE(targetCallsForTransition(128, 120.9));
    // An unusable tempo passes transitionEligibility but is stopped here, so the two checks are
    // not interchangeable.
    EXPECT_FALSE(targetCallsForTransition(170, std::nullopt));
    EXPECT_FALSE(targetCallsForTransition(170, kNaN));
    EXPECT_FALSE(targetCallsForTransition(170, 1e300));
}

TEST(HeartRateRules, TheIncomingTrackIsTheIdleDecksWhenCloseElseTheFirstOtherInUpNext) {
    using Kind = IncomingChoice::Kind;
    // Against a target of 128, Near is 3 away and kept, while Far is cut to 134, 6 away, and
    // replaced.
    const TrackRecord idle131{QUuid::createUuid(), "Near", 131.0}, idle134{QUuid::createUuid(), "Far", 134.5},
        idleNaN{QUuid::createUuid(), "Broken", kNaN}, a{QUuid::createUuid(), "A", 126.2}, b{QUuid::createUuid(), "B", 140};
    // The index is a position in the queue as passed in, so skipping the idle deck's own track at
    // the head gives 1, and −1 means nothing is taken from the queue. Tempo does not rank the
    // queue: B at 140 is taken although it is further from 128 than the rejected Far.
    const struct {
        const char* name;
        std::optional<TrackRecord> idle;
        QVector<TrackRecord> queue;
        Kind kind;
        int index;
        QStringList lines;
    } cases[] = {
        {"idle deck close", idle131, {a}, Kind::useIdleDeck, -1,
         {"💓⏱️ Deck 2 already has 'Near' (131 BPM) — close to target 128, using it"}},
        {"idle deck too far", idle134, {a, b}, Kind::loadFromQueue, 0,
         {"💓⏱️ Deck 2 has 'Far' (134 BPM) — too far from target 128, replacing",
          "💓⏱️ Loading biometric-matched track: 'A' (126 BPM) to Deck 2"}},
        {"queue head is the idle deck's track", idle134, {idle134, b}, Kind::loadFromQueue, 1,
         {"💓⏱️ Deck 2 has 'Far' (134 BPM) — too far from target 128, replacing",
          "💓⏱️ Loading biometric-matched track: 'B' (140 BPM) to Deck 2"}},
        {"idle tempo not a number", idleNaN, {a}, Kind::loadFromQueue, 0,
         {"💓⏱️ Deck 2 has 'Broken' (? BPM) — too far from target 128, replacing",
          "💓⏱️ Loading biometric-matched track: 'A' (126 BPM) to Deck 2"}},
        {"nothing anywhere", std::nullopt, {}, Kind::nothing, -1, {"💓⏱️ Biometric transition skipped — no suitable track in queue"}},
        {"only the idle deck's track queued", idle134, {idle134}, Kind::nothing, -1,
         {"💓⏱️ Deck 2 has 'Far' (134 BPM) — too far from target 128, replacing",
          "💓⏱️ Biometric transition skipped — no suitable track in queue"}},
    };
    for (const auto& c : cases) {
        const IncomingChoice choice = chooseIncoming(2, c.idle, 128, c.queue);
        EXPECT_EQ(choice.kind, c.kind) << c.name;
        EXPECT_EQ(choice.queueIndex, c.index) << c.name;
        // Lines are compared whole and in order, so the remark about the idle deck must come
        // before the outcome.
        EXPECT_EQ(choice.lines, c.lines) << c.name;
    }
}

TEST(HeartRateRules, AFinishedTransitionStillFarFromTheTargetAsksForAFollowUp) {
    using Kind = FollowUp::Kind;
    // The difference is an unsigned distance between whole tempos: 136.9 gives 8 and asks, 135.9
    // gives 7 and does not. An exact match after cutting, as with 128.4, calls for nothing at all.
    // An unusable tempo leaves both numbers at 0, so the kind must be read before them.
    const struct { double incoming; bool autoOn; Kind kind; qint64 current, difference; } cases[] = {
        {136.9, true, Kind::askEligibility, 136, 8},
        {135.9, true, Kind::withinTolerance, 135, 7},
        {128.4, true, Kind::nothing, 128, 0},
        {108.0, false, Kind::withinTolerance, 108, 20},   // automatic transitions off: left to tempo matching
        {kNaN, true, Kind::unusableTempo, 0, 0},
        {1e300, true, Kind::unusableTempo, 0, 0},
    };
    for (const auto& c : cases) {
        const FollowUp f = followUpAfterTransition(c.incoming, 128, c.autoOn);
        EXPECT_EQ(f.kind, c.kind) << c.incoming;
        EXPECT_EQ(f.current, c.current) << c.incoming;
        EXPECT_EQ(f.difference, c.difference) << c.incoming;
    }
}
