// The engine's vocal roles: the stem engine's timeline replacing the stored one when a track is
// loaded (one value per second; a faint stem is no vocal), and the clash check between two
// rendered tracks whose sung lines overlap, with the strategy choice that reads it, and the
// wait for a vocal-free moment over a rendered track's real timelines.
#include "EngineFixture.h"

#include "analysis/vocal/StemEnginePeer.h"
#include "analysis/vocal/VocalDetectionManager.h"
#include "analysis/vocal/VoiceSignals.h"
#include "engine/RealTimeAudioAnalyzer.h"
#include "engine/planning/StrategySelection.h"
#include "engine/planning/TimingDecision.h"
#include "engine/vocals/StemVocalTimeline.h"
#include "analysis/vocal/SharedFlags.h"
#include "library/FeatureFlags.h"
#include "platform/UserDefaults.h"
#include "tools/trackgen/TrackGen.h"

#include <QDir>

using namespace ryvo;
using namespace ryvo::test;

extern "C" const char* __lsan_default_suppressions() { return "leak:fftwf_malloc_plain\n"; }

TEST(StemVocalTimeline, WindowsNormalisingAndOneValuePerSecond) {
    const double rate = 44100;
    // 10.2 s: windows start every 0.5 s up to 10.0 s.
    std::vector<float> stem(size_t(10.2 * rate), 0.0f);
    for (size_t i = size_t(4 * rate); i < size_t(6 * rate); ++i) stem[i] = i % 2 ? 0.3f : -0.3f;   // RMS 0.3
    const auto series = stemvocals::rmsSeries(stem.data(), int64_t(stem.size()), rate);
    EXPECT_EQ(series.size(), 21u);
    const auto normalised = stemvocals::normalise(series);
    EXPECT_EQ(*std::max_element(normalised.begin(), normalised.end()), 1.0);
    const auto timeline = stemvocals::perSecond(normalised);
    ASSERT_EQ(timeline.size(), 11u);
    EXPECT_EQ(timeline[4], 1.0);
    EXPECT_EQ(timeline[5], 1.0);
    EXPECT_NEAR(timeline[3], std::sqrt(0.5), 1e-6);   // the window from 3.5 s is loud for half its length
    EXPECT_EQ(timeline[8], 0.0);

    struct Case {
        const char* name;
        float amplitude;
        bool vocal;
    };
    for (const Case& c : {Case{"silent", 0.0f, false}, Case{"faint everywhere", 0.002f, false}, Case{"sung", 0.2f, true}}) {
        SCOPED_TRACE(c.name);
        std::vector<float> s(size_t(5 * rate));
        for (size_t i = 0; i < s.size(); ++i) s[i] = i % 2 ? c.amplitude : -c.amplitude;
        const auto t = stemvocals::perSecond(stemvocals::normalise(stemvocals::rmsSeries(s.data(), int64_t(s.size()), rate)));
        EXPECT_EQ(t.size(), 5u);
        EXPECT_EQ(stemvocals::hasVocals(t), c.vocal);
    }
}

class EngineVocals : public EngineTest {
protected:
    // A generated dance track with a sung line over [from, to) seconds (none when from < 0).
    TrackPtr song(const QString& title, double from, double to, double seconds = 40) {
        trackgen::TrackSpec spec;
        spec.seconds = seconds;
        spec.arrangement = false;
        DecodedAudio a = trackgen::generateTrack(spec).audio;
        if (from >= 0) layVoice(a, synthesiseSpeech(kSungLine, kRate), from, to, kVoiceGain);
        const QString path = home.file(title + ".wav");
        wav::writePlanar(path, a.channelData, int(kRate));
        auto t = Track::make();
        t->setTitle(title);
        t->setGenre("Pop");
        t->setBpm(124);
        t->setSmartBPM(124);
        t->setDuration(seconds);
        t->setHasVocals(from >= 0);
        t->setBookmarkData(QUrl::fromLocalFile(path).toEncoded());
        // The timeline the import stores: the frequency analysis of the rendered file.
        QString error;
        const auto r = VocalDetectionManager::shared().detectVocals(path, &error);
        EXPECT_TRUE(r) << error.toStdString();
        if (r) t->setVocalTimeline(QVector<double>(r->timeline.begin(), r->timeline.end()));
        return t;
    }
    QString pathOf(const TrackPtr& t) { return QUrl::fromEncoded(*t->bookmarkData()).toLocalFile(); }
};

TEST_F(EngineVocals, StemTimelineReplacesTheStoredOneWhenStemDetectionIsOn) {
    test::sharedFlags();
    const TrackPtr track = makeTrack("Stemmed", sine(440, 4, kRate));
    track->setVocalTimeline(QVector<double>{0.2, 0.2, 0.2, 0.2});
    track->setVocalDetectionMethod(QString("Frequency Analysis"));
    const QUrl url = QUrl::fromLocalFile(pathOf(track));

    // The engine's client finds the stand-in engine through the settings.
    StemEnginePeer peer;
    const QString stems = home.file("stems");
    QDir().mkpath(stems);
    UserDefaults::standard().set(QStringLiteral("stemEnginePort"), peer.port());
    UserDefaults::standard().set(QStringLiteral("stemEngineStemsFolder"), stems);
    makeEngine();
    EXPECT_EQ(engine->stemClient().port(), peer.port());

    // Off: one line, nothing asked, nothing changed.
    test::sharedFlags().setUseStemBasedVocalDetection(false);
    log.clear();
    engine->analyzeVocalsWithStems(track, url);
    EXPECT_TRUE(log.contains("ℹ️ Stem-based detection disabled in settings - using FFT"));
    EXPECT_TRUE(peer.requests.isEmpty());

    // On: the engine answers at once with a vocals stem inside its stems folder.
    std::vector<float> vocals(size_t(6.3 * kRate), 0.0f);
    for (size_t i = size_t(2 * kRate); i < size_t(4 * kRate); ++i) vocals[i] = float(0.4 * std::sin(i * 0.05));
    writeWav(stems + "/vocals.wav", vocals, int(kRate));
    peer.statuses = {"done"};
    peer.stemsBody = StemEnginePeer::stemsJson(stems + "/vocals.wav");
    test::sharedFlags().setUseStemBasedVocalDetection(true);
    engine->analyzeVocalsWithStems(track, url);
    ASSERT_TRUE(pumpUntil([&] { return track->vocalDetectionMethod() == QString("Stem-based (Demucs)"); }));
    test::sharedFlags().setUseStemBasedVocalDetection(false);
    const auto timeline = track->vocalTimeline();
    ASSERT_TRUE(timeline);
    EXPECT_EQ(timeline->size(), 7);   // one value per second (the half-second windows reduced)
    EXPECT_EQ((*timeline)[2], 1.0);
    EXPECT_LT((*timeline)[5], 0.01);
    EXPECT_EQ(track->vocalDetectionConfidence(), 0.95);
    EXPECT_EQ(track->hasVocals(), true);
    EXPECT_TRUE(log.contains("   Timeline samples: 7"));

    // A stem path outside the stems folder is refused and the timeline stays.
    const QVector<double> before = *track->vocalTimeline();
    writeWav(home.file("elsewhere.wav"), vocals, int(kRate));
    peer.stemsBody = StemEnginePeer::stemsJson(home.file("elsewhere.wav"));
    test::sharedFlags().setUseStemBasedVocalDetection(true);
    log.clear();
    engine->analyzeVocalsWithStems(track, url);
    ASSERT_TRUE(pumpUntil([&] { return log.contains("vocals path refused"); }));
    test::sharedFlags().setUseStemBasedVocalDetection(false);
    pumpEvents();
    EXPECT_EQ(*track->vocalTimeline(), before);
}

TEST_F(EngineVocals, OverlappingSungLinesClashAndChooseVocalDodge) {
    test::sharedFlags();
    const TrackPtr out = song("Outgoing", 5, 35), vocalIn = song("Incoming", 5, 35), bareIn = song("Bare", -1, -1);
    bool loaded1 = false, loaded2 = false;
    engine->loadTrack(out, 1, true, [&](bool ok) { loaded1 = ok; });
    engine->loadTrack(vocalIn, 2, true, [&](bool ok) { loaded2 = ok; });
    ASSERT_TRUE(pumpUntil([&] { return loaded1 && loaded2; }));
    engine->seek(15);
    engine->deck(2).position = 10;
    test::sharedFlags().setEnableVocalClashDetection(true);

    log.clear();
    engine->vocalClashCheck(1, 2, *vocalIn, 12);
    const double severity = engine->lastVocalClashSeverity();
    EXPECT_GT(severity, 0.5) << log.lines().join('\n').toStdString();
    EXPECT_TRUE(log.contains("will use Vocal Dodge strategy") || log.contains("better timing in"));
    // The choice the DJ-mix transition makes once it has measured the clash.
    const planning::TransitionStrategy strategy = engine->chooseMixStrategy(1, 2);
    EXPECT_TRUE(strategy == planning::TransitionStrategy::vocalDodge || strategy == planning::TransitionStrategy::vocalDodgeEchoOut)
        << planning::displayName(strategy).toStdString();

    // The same moment against a track without a voice: no clash, and no vocal strategy.
    log.clear();
    engine->vocalClashCheck(1, 2, *bareIn, 12);
    EXPECT_EQ(engine->lastVocalClashSeverity(), 0.0);
    EXPECT_TRUE(log.contains("✅ No vocal clash - proceeding with transition"));
    test::sharedFlags().setEnableVocalClashDetection(false);
}

TEST_F(EngineVocals, ASungPassageHoldsTheTransitionAndAnInstrumentalOneLetsItGo) {
    // 120 s at 124 BPM with a sung line over 30…60 s; extended timing puts the mark at 90 s, so no
    // wait limit cuts in. The
    // live estimate reads the output as the engine's analyser does; the stored timeline is the
    // import's frequency analysis of the same file.
    const TrackPtr track = song("Verse", 30, 60, 120);
    ASSERT_TRUE(track->vocalTimeline());
    const planning::TrackFacts out = planning::TrackFacts::of(*track);
    planning::TrackFacts in = out;
    in.title = QStringLiteral("Next");
    const auto audio = decodeAudioFile(pathOf(track));
    ASSERT_TRUE(audio);
    VocalDetectionEngine vocals;
    RealTimeAudioAnalyzer analyser(nullptr, &vocals);
    analyser.setSampleRate(kRate);
    const std::vector<float>& left = audio->channelData.front();
    size_t fed = 0;
    auto liveAt = [&](double position) {
        for (; fed + 4096 <= size_t(position * kRate); fed += 4096) analyser.processBuffer(left.data() + fed, 4096);
        pumpEvents();
        planning::Live live;
        if (const auto& r = analyser.currentAnalysisResult()) {
            live = planning::LiveReading{};
            live->overallEnergy = r->overallEnergy;
            live->vocalPresence = r->vocalPresence;
            live->isVocalSection = r->isVocalSection;
        }
        return live;
    };

    struct Case {
        double position;
        bool wait;
        const char* reason;
    };
    const Case cases[] = {
        {25, false, "clear"},   // before the voice
        {36, true, "vocal"},
        {52, true, "vocal"},
        {66, false, "clear"},   // after it
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.position);
        planning::TimingContext ctx;
        ctx.position = c.position;
        ctx.timing = TransitionTiming::extended;
        ctx.live = liveAt(c.position);
        ASSERT_TRUE(ctx.live);
        ctx.transitionLength = [] { return 16.0; };
        planning::TimingState state;
        const planning::TimingAnswer a = planning::evaluateTransitionTiming(out, in, ctx, state, [](const QString&) {});
        EXPECT_EQ(a.wait, c.wait);
        EXPECT_EQ(a.reason, QString::fromLatin1(c.reason));
    }
}
