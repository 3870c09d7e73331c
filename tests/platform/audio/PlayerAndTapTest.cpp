// Player segments and completions, stop, taps with several readers, resampling at load.
#include "DeckRig.h"
#include "SignalTools.h"

#include "platform/audio/Resample.h"
#include "platform/audio/Tap.h"

#include <gtest/gtest.h>

using namespace ryvo::audio;
using namespace ryvo::audio::test;

namespace {

TEST(Player, SegmentsPlayInOrderAndCompleteOnceTheirLastFrameIsOut) {
    for (float rate : {1.0f, 1.05f}) {
        const double sr = 44100;
        DeckRig rig(sr);
        std::vector<float> ramp(size_t(sr * 4));
        for (size_t i = 0; i < ramp.size(); ++i) ramp[i] = float(i) / float(ramp.size());
        rig.player.setSource(stereo(ramp, sr));
        std::vector<std::string> done;
        rig.player.scheduleSegment(int64_t(sr * 1), int64_t(sr * 1), [&] { done.push_back("first"); });
        rig.player.scheduleSegment(int64_t(sr * 3), int64_t(sr * 10), [&] { done.push_back("second"); });
        rig.timePitch.setRate(rate);
        rig.player.play();
        const auto first = channel(rig.render(0.5), 0);
        if (rate == 1.0f) {
            EXPECT_FLOAT_EQ(first[0], 0.25f);
        }   // starts at the segment's start
        rig.render(0.45 / rate);
        EXPECT_TRUE(done.empty()) << "rate " << rate;
        rig.render(0.1 / rate);
        EXPECT_EQ(done, std::vector<std::string>{"first"}) << "rate " << rate;
        rig.render(1.2 / rate);   // the second segment is clamped to the file: 1 s
        EXPECT_EQ(done, (std::vector<std::string>{"first", "second"})) << "rate " << rate;
        EXPECT_NEAR(rig.player.renderedFrame(), sr * 4, 2);
    }
}

TEST(Player, StopSilencesWithinOneBlockAndDropsPendingCompletions) {
    const double sr = 44100;
    DeckRig rig(sr);
    bool completed = false;
    rig.player.setSource(stereo(tone(440, 5.0, sr), sr));
    rig.player.scheduleSegment(0, int64_t(sr * 5), [&] { completed = true; });
    rig.player.play();
    rig.render(1.0);
    rig.player.stop();
    const auto out = channel(rig.render(1.0), 0);
    // The block after the stop command is silent (the deck has no reverb or delay tail here).
    EXPECT_EQ(rms(std::vector<float>(out.begin(), out.begin() + rig.out.blockSize())), 0.0);
    EXPECT_EQ(rms(out), 0.0);
    EXPECT_FALSE(completed);
    EXPECT_FALSE(rig.player.isPlaying());
}

TEST(Player, PauseHoldsThePositionAndPlayResumesIt) {
    const double sr = 44100;
    DeckRig rig(sr);
    rig.timePitch.setRate(1.05f);
    rig.load(stereo(tone(440, 10.0, sr), sr));
    rig.render(1.0);
    rig.player.pause();
    rig.render(0.05);
    const double held = rig.player.renderedFrame();
    rig.render(1.0);
    EXPECT_EQ(rig.player.renderedFrame(), held);
    rig.player.play();
    rig.render(1.0);
    EXPECT_NEAR((rig.player.renderedFrame() - held) / sr, 1.05, 0.01);
}

TEST(Tap, EveryReaderOfOneTapPointGetsTheSameBlocks) {
    const double sr = 44100;
    DeckRig rig(sr, 256);
    auto a = rig.master.tap().addReader(8192);
    auto b = rig.master.tap().addReader(8192);
    auto c = rig.timePitch.tap().addReader(8192);
    ASSERT_TRUE(a && b && c);
    rig.load(stereo(tone(440, 1.0, sr), sr));
    const auto out = rig.render(4096 / sr);
    std::vector<float> ba(4096 * 2), bb(4096 * 2), bc(4096 * 2);
    ASSERT_TRUE(a->readBlock(ba.data(), 4096));
    ASSERT_TRUE(b->readBlock(bb.data(), 4096));
    ASSERT_TRUE(c->readBlock(bc.data(), 4096));
    EXPECT_EQ(ba, out);
    EXPECT_EQ(bb, out);
    EXPECT_EQ(bc, out);   // everything downstream is neutral
    EXPECT_FALSE(a->readBlock(ba.data(), 1));
    // A full ring drops whole blocks and counts them; a removed reader is no longer fed.
    rig.render(16384 / sr);
    EXPECT_GT(a->droppedFrames(), 0u);
    rig.master.tap().removeReader(b);
    EXPECT_EQ(rig.master.tap().readerCount(), 1);
}

// A reader that fell behind learns where its ring dropped frames: what it read, with each gap
// put back where it was, is the output frame for frame.
TEST(Tap, AReaderIsToldWhereItsRingDroppedFrames) {
    const double sr = 44100;
    DeckRig rig(sr, 256);
    auto reader = rig.master.tap().addReader(4096);
    ASSERT_TRUE(reader);
    std::vector<float> signal(static_cast<size_t>(sr));
    uint32_t seed = 99;
    for (float& x : signal) x = float(((seed = seed * 1664525u + 1013904223u) >> 8) / double(1 << 24) - 0.5);
    rig.load(stereo(signal, sr));
    std::vector<float> out, read;
    std::vector<TapReader::Gap> gaps;
    auto take = [&](int frames) {
        std::vector<float> block(size_t(frames) * 2);
        ASSERT_TRUE(reader->readBlock(block.data(), frames));
        read.insert(read.end(), block.begin(), block.end());
        for (TapReader::Gap g; reader->takeGap(&g);) gaps.push_back(g);
    };
    // 2048 frames fit; of 4096 more, the blocks the ring has no room for are dropped; after 3072
    // are read, 1024 fit again, then 6144 overflow it once more; a drop is told with the first
    // frames that follow it.
    for (const auto& [render, readAfter] :
         {std::pair{2048, 0}, std::pair{4096, 3072}, std::pair{1024, 0}, std::pair{6144, 4096}, std::pair{512, 0}}) {
        const auto v = rig.render(render / sr);
        out.insert(out.end(), v.begin(), v.end());
        if (readAfter) take(readAfter);
    }
    take(reader->framesAvailable());
    ASSERT_EQ(gaps.size(), 2u);
    uint64_t dropped = 0;
    for (const auto& g : gaps) dropped += g.frames;
    EXPECT_EQ(dropped, reader->droppedFrames());
    std::vector<float> rebuilt;
    size_t at = 0;
    for (const auto& g : gaps) {
        rebuilt.insert(rebuilt.end(), read.begin() + long(at * 2), read.begin() + long(g.at * 2));
        rebuilt.insert(rebuilt.end(), out.begin() + long(rebuilt.size()), out.begin() + long(rebuilt.size() + g.frames * 2));
        at = g.at;
    }
    rebuilt.insert(rebuilt.end(), read.begin() + long(at * 2), read.end());
    EXPECT_EQ(rebuilt.size(), out.size());
    EXPECT_TRUE(rebuilt == out) << "the frames read do not sit where the gaps say";
}

TEST(Resample, DeckBuffersAreStereoAtTheOutputRateWithTheSamePitchAndLength) {
    struct Case {
        double in, out;
        int channels;
    };
    const Case cases[] = {{48000, 44100, 2}, {22050, 48000, 1}, {44100, 44100, 2}};
    for (const Case& c : cases) {
        std::vector<std::vector<float>> channels(size_t(c.channels), tone(1000, 2.0, c.in));
        auto pcm = makeDeckBuffer(channels, c.in, c.out);
        ASSERT_TRUE(pcm);
        EXPECT_EQ(pcm->frames(), int64_t(2.0 * c.out));
        EXPECT_NEAR(zeroCrossingFrequency(pcm->right, c.out), 1000.0, 0.5);
        EXPECT_NEAR(rms(pcm->left), rms(channels[0]), 0.01);
    }
    EXPECT_FALSE(makeDeckBuffer({}, 44100, 48000));
}

} // namespace
