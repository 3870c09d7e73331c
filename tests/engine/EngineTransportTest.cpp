// Transport, seek and volume on an engine rendering offline: what comes out of the output.
#include "EngineFixture.h"

using namespace ryvo;
using namespace ryvo::test;

namespace {

TEST_F(EngineTest, UntouchedDeckPlaysTheDecodedFileOnceAndThenFallsSilent) {
    const auto src = sine(440, 1.5, kRate, 0.4);
    auto t = makeTrack("one", src);
    select(t);
    EXPECT_EQ(engine->currentTrack(), t);
    EXPECT_DOUBLE_EQ(engine->duration(), 1.5);
    engine->setMasterVolume(1.0f);
    render(0.05);   // the volume ramp settles before playback
    engine->play();
    EXPECT_TRUE(engine->isPlaying());
    const auto out = left(render(3.0));
    const auto ref = quantised(src);
    EXPECT_EQ(rms(out, 0, lag()), 0.0);
    double worst = 0;
    for (size_t i = 0; i < ref.size(); ++i) worst = std::max(worst, double(std::abs(out[lag() + i] - ref[i])));
    EXPECT_LT(20 * std::log10(worst / 0.4 + 1e-12), -60.0);
    // Played exactly once: nothing after the end (a second copy would start here).
    EXPECT_EQ(rms(out, lag() + ref.size()), 0.0);
    EXPECT_FALSE(engine->isPlaying());
    EXPECT_TRUE(log.contains("⏹️ Deck 1 finished (active deck)"));
}

TEST_F(EngineTest, MasterVolumeHalfIsMinusSixDecibels) {
    auto t = makeTrack("one", sine(1000, 3.0, kRate, 0.4));
    select(t);
    engine->setMasterVolume(1.0f);
    engine->play();
    const auto full = left(render(1.0));
    engine->setMasterVolume(0.5f);
    const auto half = left(render(1.0));
    EXPECT_NEAR(20 * std::log10(rms(half, 2205) / rms(full, 2205)), -6.02, 0.01);
}

TEST_F(EngineTest, VolumeOperationsKeepTheirInvariants) {
    struct Case {
        float in, volume, gainDB;
        bool muted;
    };
    const Case cases[] = {{1.7f, 1.0f, 0.0f, false}, {-0.2f, 0.0f, -100.0f, true}, {0.001f, 0.001f, -100.0f, false},
                          {0.01f, 0.01f, -40.0f, false}, {NAN, 0.0f, -100.0f, true}};
    for (const Case& c : cases) {
        engine->setMasterVolume(0.6f);
        engine->setMasterVolume(c.in);
        EXPECT_FLOAT_EQ(engine->masterVolume(), c.volume) << c.in;
        EXPECT_NEAR(engine->masterGainDB(), c.gainDB, 1e-4) << c.in;
        EXPECT_EQ(engine->isMuted(), c.muted) << c.in;
        EXPECT_FLOAT_EQ(engine->mainMixerNode().outputVolume(), c.volume);
    }
    engine->setMasterVolume(0.6f);
    log.clear();
    engine->mute();
    engine->mute();
    EXPECT_EQ(log.count("🔇 Muted (was 60%)"), 1);
    EXPECT_FLOAT_EQ(engine->masterVolume(), 0.0f);
    engine->unmute();
    EXPECT_TRUE(log.contains("🔊 Unmuted → 60%"));
    EXPECT_FLOAT_EQ(engine->masterVolume(), 0.6f);
}

TEST_F(EngineTest, StopSilencesTheOutputWithinOneBlock) {
    auto t = makeTrack("one", sine(440, 5.0, kRate));
    select(t);
    engine->play();
    render(1.0);
    engine->stop();
    std::vector<float> v;
    out->renderInto(v, 512);
    EXPECT_EQ(rms(v), 0.0);
    EXPECT_FALSE(engine->isPlaying());
    EXPECT_EQ(engine->position(), 0.0);
    EXPECT_FALSE(engine->hasPositionTimer());
    EXPECT_TRUE(engine->userStoppedPlayback());
}

TEST_F(EngineTest, PositionComesFromRenderedFramesNotWallTime) {
    auto t = makeTrack("one", sine(440, 10.0, kRate));
    select(t);
    engine->play();
    render(2.0);           // 2 s of audio rendered ...
    clock.advance(0.1);    // ... while only 0.1 s of clock time passed
    EXPECT_NEAR(engine->position(), 2.0, 0.001);
    engine->pause();
    render(1.0);
    engine->play();
    render(1.0);
    clock.advance(0.35);
    EXPECT_NEAR(engine->position(), 3.0, 0.001);
}

TEST_F(EngineTest, SeekClampsAndGuardsItsTarget) {
    auto t = makeTrack("one", sine(440, 4.0, kRate));
    select(t);
    struct Case {
        double target, expected;
    };
    const Case cases[] = {{1.25, 1.25}, {-3.0, 0.0}, {1e12, 4.0}, {NAN, 4.0}, {INFINITY, 4.0}};
    for (const Case& c : cases) {
        engine->seek(c.target);
        EXPECT_DOUBLE_EQ(engine->deck(1).position, c.expected) << c.target;
    }
    // A paused deck stays paused; a playing deck keeps playing from the new place.
    EXPECT_FALSE(engine->isPlaying());
    engine->seek(1.0);
    engine->play();
    render(0.5);
    engine->seek(3.0);
    EXPECT_TRUE(engine->isPlaying());
    EXPECT_TRUE(engine->hasPositionTimer());
    render(0.5);
    clock.advance(0.4);
    EXPECT_NEAR(engine->position(), 3.5, 0.001);
    // Play at the very end is not "playing".
    engine->pause();
    engine->seek(4.0);
    engine->play();
    EXPECT_FALSE(engine->isPlaying());
}

// The position timer can tick between a seek and the next audio block; the published place is the
// seek's, not the one the player rendered before it (the card would jump back, and the end-of-track
// check would read the old place).
TEST_F(EngineTest, ASeekNotYetRenderedKeepsItsPlaceThroughPositionTicks) {
    auto t = makeTrack("one", sine(440, 4.0, kRate));
    select(t);
    engine->play();
    render(1.0);
    clock.advance(0.35);
    ASSERT_NEAR(engine->position(), 1.0, 0.001);
    for (double target : {3.0, 0.5}) {
        engine->seek(target);
        clock.advance(0.35);   // ticks before anything is rendered
        EXPECT_DOUBLE_EQ(engine->position(), target);
        render(0.25);
        clock.advance(0.35);
        EXPECT_NEAR(engine->position(), target + 0.25, 0.001);
    }
    // A pause before the seek reached the audio keeps the seek's place too.
    engine->seek(2.0);
    engine->pause();
    EXPECT_DOUBLE_EQ(engine->deck(1).position, 2.0);
}

TEST_F(EngineTest, SegmentEndsFollowGenerationsUserStopsAndTheOtherDeck) {
    auto a = makeTrack("a", sine(440, 1.0, kRate));
    auto b = makeTrack("b", sine(660, 1.0, kRate));
    select(a);
    ASSERT_TRUE(load(b, 2));
    engine->play();
    render(1.5);
    EXPECT_TRUE(log.contains("🔄 Deck 1 finished, auto-transitioning to Deck 2"));
    EXPECT_EQ(engine->transitionRequests(), 1);

    log.clear();
    engine->deck1SegmentFinished(engine->deck(1).segmentGeneration - 1);
    EXPECT_TRUE(log.contains("🔇 Deck 1 segment ended (stale handler gen"));
    engine->deck2SegmentFinished(engine->deck(2).segmentGeneration);
    EXPECT_TRUE(log.contains("🔇 Deck 2 finished (inactive deck, ignored)"));

    // After a user stop the end starts no transition.
    engine->seek(0.0);
    engine->play();
    engine->stop();
    clock.advance(1.0);   // past the second after the seek in which ends are ignored
    engine->deck1SegmentFinished(engine->deck(1).segmentGeneration);
    EXPECT_TRUE(log.contains("🛑 User stopped playback - no auto-transition"));
    EXPECT_EQ(engine->transitionRequests(), 1);
}

} // namespace
