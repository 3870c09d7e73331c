// Where a transition ends on the incoming track: not in a break of its own when another phrase
// line within reach ends at its body. An incoming track at 128 BPM (bars of 1.875 s) whose level
// is read from a map of its stretches, entered at its second 10.
#include "engine/planning/IncomingBreak.h"

#include <gtest/gtest.h>

#include <vector>

using namespace ryvo::planning;

namespace {

struct Stretch {
    double from, to, lufs;
};

IncomingBreakInput input(int bars, double longest, std::vector<Stretch> map) {
    IncomingBreakInput in;
    in.barSeconds = 1.875;
    in.bars = bars;
    in.seconds = bars * in.barSeconds;
    in.longestSeconds = longest;
    in.entry = 10;
    in.incomingRate = 1;
    in.bodyLUFS = -10;
    in.loudnessAt = [map](double at) -> std::optional<double> {
        if (at >= 200) return std::nullopt;   // past the track's end
        for (const Stretch& s : map)
            if (at >= s.from && at < s.to) return s.lufs;
        return -10.0;   // its body
    };
    return in;
}

} // namespace

TEST(IncomingBreak, TheTransitionEndsAtTheNearestPhraseLineOutsideTheBreak) {
    struct Case {
        const char* what;
        int bars;
        double longest;
        std::vector<Stretch> map;
        bool inBreak;
        int bars_;   // the length taken
    };
    // 8 bars end at track second 25, 16 at 40, 4 at 17.5, 32 at 70.
    const Case cases[] = {
        {"the body at the handover: as planned", 16, 32, {{20, 30, -25}}, false, 16},
        {"a stretch 5 LU under the body is no break", 16, 32, {{38, 45, -15}}, false, 16},
        {"in a break: the nearest other phrase line, the shorter of two as near", 16, 60, {{38, 45, -20}}, true, 8},
        {"the shorter one in a break too: the longer", 16, 60, {{20, 45, -20}}, true, 32},
        {"the longer one beyond reach: 4 bars, under the planner's floor, as the last resort", 16, 32, {{20, 45, -20}}, true, 4},
        {"4 bars taken only where no length at or over 8 bars avoids the break", 8, 60, {{20, 30, -20}}, true, 16},
        {"nothing within reach avoids it: as planned", 16, 32, {{15, 45, -20}}, true, 16},
        {"every length in a break: as planned", 8, 60, {{10, 100, -30}}, true, 8},
        {"past the track's end: no break to judge", 8, 60, {{0, 0, 0}}, false, 8},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        IncomingBreakInput in = input(c.bars, c.longest, c.map);
        if (std::string(c.what).rfind("past", 0) == 0) in.entry = 190;
        const IncomingBreakChoice choice = lengthOutsideIncomingBreak(in);
        EXPECT_EQ(choice.inBreak, c.inBreak);
        EXPECT_EQ(choice.bars, c.bars_);
        EXPECT_DOUBLE_EQ(choice.seconds, c.bars_ * 1.875);
        EXPECT_EQ(choice.moved, c.bars_ != c.bars);
        EXPECT_EQ(choice.reason.isEmpty(), !c.inBreak);
    }
}

TEST(IncomingBreak, TheHandoverIsReadAtTheIncomingDecksPlayedRate) {
    // Played 5 % fast, 16 bars reach track second 10 + 30 × 1.05 = 41.5: in the break that 40 is not.
    IncomingBreakInput in = input(16, 60, {{41, 46, -20}});
    in.incomingRate = 1.05;
    const IncomingBreakChoice choice = lengthOutsideIncomingBreak(in);
    EXPECT_TRUE(choice.inBreak);
    EXPECT_EQ(choice.bars, 8);
    in.incomingRate = 1.0;
    EXPECT_FALSE(lengthOutsideIncomingBreak(in).inBreak);
}
