// Loop sizing and placement on the beat grid.
#include "PlanningFixture.h"

#include "engine/planning/LoopEngine.h"

using namespace ryvo;

namespace {

// The time rounds down to the beat at or before it, not to the nearest one: 0.49 gives 0 although
// 0.5 is closer. Times outside the grid clamp to its ends, so -0.3 gives 0 and 9 gives 1.5.
TEST(LoopEngine, SnapToGrid) {
    const QVector<double> grid = {0, 0.5, 1.0, 1.5};
    const struct {
        double t, expected;
    } rows[] = {{1.2, 1.0}, {-0.3, 0}, {1.5, 1.5}, {9, 1.5}, {0.5, 0.5}, {0.49, 0}};
    for (const auto& r : rows) EXPECT_EQ(LoopEngine::snapToGrid(grid, r.t), r.expected) << r.t;
    EXPECT_EQ(LoopEngine::snapToGrid({}, 3.7), 3.7);
}

TEST(LoopEngine, LoopLengthBeats) {
    // Seconds times BPM / 60 gives beats, rounded down to a loop length: 3.9 s at 120 is 7.8 beats
    // and gives 4, while 40 s is 80 beats and stops at 64. Under 4 beats, as with 1 s, the answer
    // falls back to 32.
    const struct {
        double seconds, bpm;
        int beats;
    } rows[] = {
        {3.9, 120, 4}, {4, 120, 8}, {16, 120, 32}, {40, 120, 64}, {1, 120, 32}, {2, 120, 4},
        // A tempo that is missing or not a number never reaches the conversion.
        {16, 0, 32}, {16, -120, 32}, {16, std::nan(""), 32}, {16, INFINITY, 32}, {INFINITY, 120, 64},
    };
    for (const auto& r : rows) {
        TrackSection s;
        s.startTime = 10;
        s.endTime = 10 + r.seconds;
        EXPECT_EQ(LoopEngine::loopLengthBeats(s, r.bpm), r.beats) << r.seconds << " s at " << r.bpm;
    }
}

TEST(LoopEngine, RegionFramesAreCheckedAgainstTheFile) {
    // At 1000 frames a second the 10000 frames make a 10 s file, so an end at 10 just fits and
    // 10.5 asks for frame 10500.
    const double rate = 1000;
    const struct {
        const char* name;
        double start, end;
        bool valid;
    } rows[] = {
        {"inside", 1, 2, true},
        {"up to the file's end", 9, 10, true},
        {"past the file's end", 9, 10.5, false},
        {"zero length", 2, 2, false},
        {"end before start", 3, 2, false},
        {"negative start", -1, 2, false},
        {"not finite", 1, std::nan(""), false},
        {"infinite", 1, INFINITY, false},
    };
    for (const auto& r : rows) {
        LoopRegion region;
        region.startTime = r.start;
        region.endTime = r.end;
        EXPECT_EQ(LoopEngine::framesOf(region, rate, 10000).valid, r.valid) << r.name;
    }
    // Frame counts beyond 32 bits stay exact.
    LoopRegion big;
    big.startTime = 0;
    big.endTime = 30 * 3600;
    // 30 h at 48 kHz is 5,184,000,000 frames, above the unsigned 32-bit limit of 4,294,967,295 yet
    // inside the 6e9 frames of the file.
    const auto f = LoopEngine::framesOf(big, 48000, int64_t(6e9));
    EXPECT_TRUE(f.valid);
    EXPECT_EQ(f.count, int64_t(30) * 3600 * 48000);
}

TEST(LoopEngine, SummaryText) {
    LoopRegion r;
    r.startTime = 96;
    r.endTime = 111;
    r.lengthBeats = 32;
    r.lengthBars = 8;
    r.sectionType = TrackSectionType::drop;
    r.averageEnergy = 0.82;
    r.reason = LoopReason::extendDrop;
    EXPECT_EQ(r.summaryText(), "🔁 Loop: 8 bars (96.0s–111.0s) [Drop] energy=0.82 reason=extend_drop");
    r.sectionType.reset();
    r.reason = LoopReason::holdForPhraseAlign;
    EXPECT_TRUE(r.summaryText().contains("[unknown]"));
    EXPECT_TRUE(r.summaryText().endsWith("reason=hold_phrase_align"));
}

} // namespace
