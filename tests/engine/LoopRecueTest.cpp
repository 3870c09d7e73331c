// Deck re-cue and beat loops on an engine rendering offline: what comes out of the output.
#include "EngineFixture.h"

using namespace ryvo;
using namespace ryvo::test;

namespace {

// A rising chirp: no stretch of it repeats, so a sample-exact comparison finds any misplaced frame.
std::vector<float> chirp(double seconds, double rate) {
    std::vector<float> v(size_t(seconds * rate));
    for (size_t i = 0; i < v.size(); ++i) {
        const double t = double(i) / rate;
        v[i] = float(0.4 * std::sin(2 * std::numbers::pi * (200 * t + 100 * t * t)));
    }
    return v;
}

class LoopTest : public EngineTest {
protected:
    static constexpr int64_t kBlock = 512;
    std::vector<float> src;
    TrackPtr track;

    void SetUp() override {
        makeEngine();
        clock.advance(0.15);   // the engine's start-up work
        pumpEvents();
        src = chirp(3.0, kRate);
        track = makeTrack("chirp", src);
        select(track);
        engine->setMasterVolume(1.0f);
        renderBlocks(10);   // the volume ramp settles
    }
    // Renders whole blocks, handing each block's completions to the engine as they come.
    std::vector<float> renderBlocks(int blocks) {
        std::vector<float> all;
        for (int b = 0; b < blocks; ++b) {
            std::vector<float> v;
            out->renderInto(v, kBlock);
            engine->pumpAudioEvents();
            pumpEvents();
            const auto l = left(v);
            all.insert(all.end(), l.begin(), l.end());
        }
        return all;
    }
    // Largest difference from `ref` over `n` samples, in dB below the signal's 0.4 peak.
    static double worstDb(const std::vector<float>& out, size_t at, const std::vector<float>& ref, size_t from, size_t n) {
        double worst = 0;
        for (size_t i = 0; i < n; ++i) worst = std::max(worst, double(std::abs(out[at + i] - ref[from + i])));
        return 20 * std::log10(worst / 0.4 + 1e-12);
    }
    static size_t longestSilentRun(const std::vector<float>& v, size_t from, size_t to) {
        size_t best = 0, run = 0;
        for (size_t i = from; i < to; ++i) {
            run = std::abs(v[i]) < 1e-4f ? run + 1 : 0;
            best = std::max(best, run);
        }
        return best;
    }
};

TEST_F(LoopTest, ThreeIterationsPlayGaplesslyThenTheTrackGoesOnToItsEnd) {
    engine->play();
    renderBlocks(20);
    LoopRegion region;
    region.startTime = 1.0;
    region.endTime = 1.5;
    region.lengthBeats = 4;
    region.lengthBars = 1;
    region.reason = LoopReason::extendForCrossfade;
    engine->activateLoop(1, region, 3);
    EXPECT_TRUE(log.contains("🔁 P3: LOOP ACTIVATED on Deck 1 — 🔁 Loop: 1 bars (1.0s–1.5s) [unknown] energy=0.00 reason=extend_crossfade (3 iterations)"));
    const auto heard = renderBlocks(int(4.0 * kRate / kBlock));

    const auto ref = quantised(src);
    const size_t s = size_t(1.0 * kRate), len = size_t(0.5 * kRate), tail = ref.size() - (s + len);
    const size_t at = lag();   // the loop starts at the render's first frame, heard one look-ahead later
    for (int k = 0; k < 3; ++k) EXPECT_LT(worstDb(heard, at + k * len, ref, s, len), -60.0) << "repetition " << k + 1;
    EXPECT_LT(worstDb(heard, at + 3 * len, ref, s + len, tail), -60.0) << "the rest of the track";
    // Not one millisecond of silence between repetitions or at the release.
    EXPECT_LT(longestSilentRun(heard, 0, at + 3 * len + tail), size_t(kRate / 1000));
    EXPECT_EQ(rms(heard, at + 3 * len + tail), 0.0);

    const QStringList lines = log.lines().filter("🔁 P3:");
    const QStringList expected = {
        "🔁 P3: LOOP ACTIVATED on Deck 1 — 🔁 Loop: 1 bars (1.0s–1.5s) [unknown] energy=0.00 reason=extend_crossfade (3 iterations)",
        "🔁 P3: Loop iteration — 2 remaining",
        "🔁 P3: Loop iteration — 1 remaining",
        "🔁 P3: Loop complete — releasing to normal playback from 1.5s",
        "🔁 P3: LOOP DEACTIVATED on Deck 1 — resuming at 1.5s",
    };
    EXPECT_EQ(lines, expected);
    EXPECT_FALSE(engine->activeLoop());
    // The deck still reports the end of its audio.
    EXPECT_TRUE(log.contains("⏹️ Deck 1 finished (active deck)"));
}

TEST_F(LoopTest, InvalidRegionsAndMissingAudioChangeNothing) {
    engine->play();
    renderBlocks(4);
    LoopRegion good;
    good.startTime = 1.0;
    good.endTime = 1.5;
    engine->activateLoop(1, good, 4);
    const int generation = engine->loopScheduleGeneration();
    const struct {
        double start, end;
    } bad[] = {{1.0, 1.0}, {1.5, 1.0}, {-0.5, 1.0}, {2.5, 3.5}, {1.0, NAN}, {INFINITY, 2.0}};
    for (const auto& b : bad) {
        log.clear();
        LoopRegion r;
        r.startTime = b.start;
        r.endTime = b.end;
        engine->activateLoop(1, r, 2);
        EXPECT_TRUE(log.contains("🔁 P3: Invalid loop frames — start:")) << b.start << "–" << b.end;
        ASSERT_TRUE(engine->activeLoop());
        EXPECT_EQ(engine->activeLoop()->region.startTime, 1.0);
        EXPECT_EQ(engine->activeLoop()->iterationsRemaining, 4);
        EXPECT_EQ(engine->loopScheduleGeneration(), generation);
    }
    log.clear();
    engine->activateLoop(2, good, 2);
    EXPECT_TRUE(log.contains("🔁 P3: Cannot loop — no audio file on Deck 2"));
}

TEST_F(LoopTest, CleanupLeavesThePlayingRepetitionAndIgnoresItsCompletion) {
    engine->play();
    renderBlocks(4);
    LoopRegion r;
    r.startTime = 0.5;
    r.endTime = 0.7;
    engine->activateLoop(1, r, 8);
    renderBlocks(4);
    engine->cleanupLoop();
    EXPECT_TRUE(log.contains("🔁 P3: Cleaning up active loop on Deck 1"));
    EXPECT_FALSE(engine->activeLoop());
    const auto heard = renderBlocks(int(0.5 * kRate / kBlock));
    EXPECT_TRUE(log.contains("🔁 P3: Stale loop handler (gen "));
    EXPECT_FALSE(log.contains("🔁 P3: LOOP DEACTIVATED"));
    EXPECT_GT(rms(heard), 0.1);   // the queued audio plays out
}

TEST_F(LoopTest, RecueKeepsPlayStateClampsAndStillReportsTheEnd) {
    // Paused deck: stays paused, holds the new position for the next play.
    engine->recueDeck(1, 2.0);
    EXPECT_FALSE(engine->deck(1).isPlaying);
    EXPECT_EQ(engine->deck(1).position, 2.0);
    EXPECT_TRUE(log.contains("🥁 Deck 1 re-cued at 2.000s (phase-aligned)"));
    EXPECT_EQ(rms(renderBlocks(8)), 0.0);

    // Playing deck: plays on from the new position.
    engine->play();
    renderBlocks(4);
    engine->recueDeck(1, 1.0);
    EXPECT_TRUE(engine->deck(1).isPlaying);
    const auto heard = renderBlocks(int(2.2 * kRate / kBlock));
    const auto ref = quantised(src);
    EXPECT_LT(worstDb(heard, lag(), ref, size_t(kRate), size_t(1.5 * kRate)), -60.0);
    EXPECT_TRUE(log.contains("⏹️ Deck 1 finished (active deck)"));

    // Nothing happens at or past the end, or for a time that is not a number; a negative one is the start.
    log.clear();
    for (double t : {3.0, 10.0, double(NAN), double(INFINITY)}) engine->recueDeck(1, t);
    EXPECT_FALSE(log.contains("re-cued"));
    engine->recueDeck(1, -4.0);
    EXPECT_EQ(engine->deck(1).position, 0.0);
    EXPECT_TRUE(log.contains("🥁 Deck 1 re-cued at 0.000s (phase-aligned)"));
    log.clear();
    engine->recueDeck(2, 1.0);   // no file on deck 2
    EXPECT_TRUE(log.lines().isEmpty());
}

} // namespace
