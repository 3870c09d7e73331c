// Loading tracks onto decks: cueing, next-track bookkeeping, and files that cannot be loaded.
#include "EngineFixture.h"

using namespace ryvo;
using namespace ryvo::test;

namespace {

// The file lasts 3 s, so a cue of 1.0 s lies inside it and one of 9.0 s lies past its end; in that
// last case the deck stays at 0 and no cue is logged.
TEST_F(EngineTest, LoadingCuesAtTheTrackCueUnlessFromStartOrPastTheEnd) {
    struct Case {
        double cueIn;
        bool fromStart;
        double position;
        // How far the load moves the deck's segmentGeneration: 1 when a cue is set, also one at
        // 0.0 s, and 0 when the cue is ignored. The number carries over from case to case, so the
        // test compares it with the value read just before the load.
        int generationStep;
        QString logLine;
    };
    const Case cases[] = {
        {1.0, false, 1.0, 1, "🎯 Deck 2 cued at 1.0s"},
        {1.0, true, 0.0, 1, "🎯 Deck 2 cued at 0.0s"},
        {9.0, false, 0.0, 0, ""},   // beyond the end: the whole file stays scheduled
    };
    for (const Case& c : cases) {
        auto t = makeTrack("cue", sine(440, 3.0, kRate), c.cueIn);
        const int before = engine->deck(2).segmentGeneration;
        log.clear();
        ASSERT_TRUE(load(t, 7, c.fromStart));   // any deck number but 1 is deck 2
        EXPECT_EQ(engine->deck2Track(), t);
        EXPECT_DOUBLE_EQ(engine->deck(2).position, c.position);
        EXPECT_EQ(engine->deck(2).segmentGeneration, before + c.generationStep);
        if (!c.logLine.isEmpty()) {
            EXPECT_TRUE(log.contains(c.logLine));
        } else {
            EXPECT_FALSE(log.contains("cued at"));
        }
        EXPECT_TRUE(engine->canStartMix());
        EXPECT_EQ(engine->nextTrack(), t);   // the idle deck's track is the next one
        EXPECT_FALSE(engine->currentTrack());
    }
}

TEST_F(EngineTest, LoadedAudioIsResampledToTheOutputRate) {
    // makeTrack writes its files at kRate, so this file and its track are built by hand to get a
    // source at 48000 Hz.
    const QString path = home.file("48k.wav");
    writeWav(path, sine(1000, 2.0, 48000), 48000);
    auto t = Track::make();
    t->setTitle("48k");
    t->setDuration(2.0);
    t->setBookmarkData(QUrl::fromLocalFile(path).toEncoded());
    ASSERT_TRUE(load(t, 1));
    // The 96000 source frames become 2.0 × 44100 = 88200 after conversion, while the log line
    // below still reports the length and rate of the file itself.
    EXPECT_EQ(engine->deck(1).file->frames(), int64_t(2.0 * kRate));
    EXPECT_EQ(engine->deck(1).file->sampleRate, kRate);
    EXPECT_TRUE(log.contains("✅ Audio file loaded: 96000 frames, 48000Hz"));
}

TEST_F(EngineTest, BadFilesAreMarkedFailedAndLeaveTheOtherDeckPlaying) {
    auto playing = makeTrack("playing", sine(440, 10.0, kRate, 0.4));
    select(playing);
    engine->setMasterVolume(1.0f);
    engine->play();
    render(0.5);

    const QString corrupt = home.file("corrupt.mp3");
    {
        // The block ends the life of the QFile before the loads start, so the 4096 bytes are
        // flushed and the file is closed by the time the engine opens it.
        QFile f(corrupt);
        f.open(QIODevice::WriteOnly);
        f.write(QByteArray(4096, '\x5a'));
    }
    struct Case {
        QString name;
        std::optional<QByteArray> bookmark;
        QString errorLine, detailLine;
    };
    const Case cases[] = {
        {"missing", QUrl::fromLocalFile(home.file("nope.wav")).toEncoded(), "   Error: ", ""},
        {"corrupt", QUrl::fromLocalFile(corrupt).toEncoded(), "   Error: ", "   ⚠️ Audio file format error"},
        {"nowhere", std::nullopt, "   Error: No bookmark or file URL available", ""},
    };
    // A running total that is read once and raised by one per case, so a failure that asks for the
    // queue twice, or not at all, breaks the comparison.
    int autoQueues = engine->autoQueueRequests();
    for (const Case& c : cases) {
        auto t = Track::make();
        t->setTitle(c.name);
        if (c.bookmark) t->setBookmarkData(*c.bookmark);
        // Made the next track before the load, so that the null check further down shows the
        // failed load cleared it.
        engine->setNextTrack(t);
        log.clear();
        EXPECT_FALSE(load(t, 2));
        EXPECT_TRUE(log.contains("❌ Failed to load track: " + c.name));
        EXPECT_TRUE(log.contains(c.errorLine));
        if (!c.detailLine.isEmpty()) {
            EXPECT_TRUE(log.contains(c.detailLine)) << c.name.toStdString();
        }
        EXPECT_TRUE(log.contains("   ⛔ Marked track as failed - will not retry"));
        EXPECT_TRUE(engine->selection().failedToLoadTracks.contains(t->id()));
        EXPECT_FALSE(engine->nextTrack());
        EXPECT_FALSE(engine->deck2Track());
        pumpEvents();
        EXPECT_EQ(engine->autoQueueRequests(), ++autoQueues) << "one auto-queue per failure";
    }
    // Deck 1 played on undisturbed.
    EXPECT_TRUE(engine->isPlaying());
    const auto v = left(render(0.5));
    // A sine of amplitude 0.4 has an RMS of 0.4 / √2, about 0.283; a gap in the sound or a changed
    // level would leave the 0.01 tolerance.
    EXPECT_NEAR(rms(v), 0.4 / std::sqrt(2.0), 0.01);
}

TEST_F(EngineTest, AChosenTrackThatFailsDoesNotReplaceWhatDeckOneHolds) {
    auto good = makeTrack("good", sine(440, 3.0, kRate));
    select(good);
    auto bad = Track::make();
    bad->setTitle("bad");
    bad->setBookmarkData(QUrl::fromLocalFile(home.file("gone.wav")).toEncoded());
    // The callback behind select carries no result and runs for a failed load too, so the outcome
    // has to be read from the engine's state.
    select(bad);
    EXPECT_EQ(engine->currentTrack(), good);
    EXPECT_EQ(engine->deck1Track(), good);
    EXPECT_DOUBLE_EQ(engine->duration(), 3.0);
    EXPECT_FALSE(engine->isPlaying());
    engine->play();
    // The master volume is not set in this test, so the bound is loose and just tells sound from
    // silence.
    EXPECT_GT(rms(render(0.5)), 0.1);
}

} // namespace

// A second load of the track a deck already plays (the automatic queue's pick arriving after the
// same track was chosen) finishes after the deck started: the deck plays on from where it was.
TEST_F(EngineTest, ALateSecondLoadOfThePlayingTrackLeavesTheDeckPlaying) {
    auto t = makeTrack("twice", sine(440, 10.0, kRate, 0.4));
    bool secondDone = false, secondOk = false;
    select(t);
    // Both loads are under way before either finishes; the selection's finishes first here.
    engine->loadTrack(t, 1, true, [&](bool ok) { secondDone = true; secondOk = ok; });
    engine->setMasterVolume(1.0f);
    engine->play();
    render(1.0);
    ASSERT_TRUE(pumpUntil([&] { return secondDone; }, 20000));
    pumpEvents();
    // Keeping the deck as it is counts as a successful load, so a caller waiting for the result is
    // not told of a failure.
    EXPECT_TRUE(secondOk);
    EXPECT_TRUE(engine->isPlaying());
    EXPECT_TRUE(log.contains("🎯 Deck 1 already plays twice — keeping it as it plays"));
    const auto v = left(render(0.5));
    EXPECT_NEAR(rms(v), 0.4 / std::sqrt(2.0), 0.01);
}
