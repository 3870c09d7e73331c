// The DJ-mix transition on an engine rendering offline: beat alignment of the two decks through
// the crossfade (measured on the render from the tracks' known beat times), no clipped sample, no
// silence gap, each strategy's curves in the render's band levels (the bass handed over once, the
// Hard Cut's dips and switch, Echo Out's repeats), a stop in the middle of each strategy, and an
// incoming track without audio.
#include "EngineFixture.h"
#include "support/Kicks.h"
#include "support/VoicePeer.h"

#include "analysis/AudioAnalyzer.h"
#include "engine/planning/LevelMatch.h"
#include "engine/planning/TransitionLength.h"
#include "engine/transitions/BlendAndQuickSwap.h"
#include "platform/audio/Loudness.h"
#include "library/FeatureFlags.h"
#include "platform/UserDefaults.h"
#include "tools/render/AutoMix.h"

#include <QCoreApplication>
#include <QRegularExpression>
#include <QThread>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <iostream>
#include <numbers>
#include <set>

using namespace ryvo;
using namespace ryvo::test;
using planning::TransitionStrategy;

namespace {

// A short tone burst on every beat (or every `every` beats; the first at 0 s) over a steady bass
// tone.
std::vector<float> clickTrack(double bpm, double seconds, double clickHz, double bassHz, double rate, double bass = 0.25, double click = 0.5,
                              int every = 1) {
    std::vector<float> v(size_t(seconds * rate));
    const double beat = 60.0 / bpm;
    const int burst = int(0.006 * rate);
    for (size_t i = 0; i < v.size(); ++i) v[i] = float(bass * std::sin(2 * std::numbers::pi * bassHz * double(i) / rate));
    for (int k = 0; k * beat < seconds; k += every) {
        const size_t at = size_t(std::llround(k * beat * rate));
        for (int j = 0; j < burst && at + size_t(j) < v.size(); ++j) {
            const double w = 0.5 - 0.5 * std::cos(2 * std::numbers::pi * j / burst);
            v[at + size_t(j)] += float(click * w * std::sin(2 * std::numbers::pi * clickHz * j / rate));
        }
    }
    return v;
}

// Level of one frequency in `window` samples starting at each multiple of `hop`. The windowed
// kernel is the same for every window, so it is laid out once: the renders are minutes of audio.
std::vector<double> envelope(const std::vector<float>& x, double hz, double rate, int window, int hop) {
    const double w = 2 * std::numbers::pi * hz / rate;
    std::vector<double> kre(static_cast<size_t>(window)), kim(static_cast<size_t>(window));
    for (int j = 0; j < window; ++j) {
        const double h = 0.5 - 0.5 * std::cos(2 * std::numbers::pi * j / window);
        kre[size_t(j)] = h * std::cos(w * j);
        kim[size_t(j)] = -h * std::sin(w * j);
    }
    std::vector<double> e;
    for (size_t start = 0; start + size_t(window) <= x.size(); start += size_t(hop)) {
        double re = 0, im = 0;
        for (size_t j = 0; j < size_t(window); ++j) {
            re += kre[j] * x[start + j];
            im += kim[j] * x[start + j];
        }
        e.push_back(std::sqrt(re * re + im * im));
    }
    return e;
}

// Times (s) where the clicks of one frequency begin, within [from, to) seconds.
std::vector<double> onsets(const std::vector<float>& x, double hz, double rate, double beat, double from, double to) {
    constexpr int window = 128, hop = 16;
    const std::vector<double> e = envelope(x, hz, rate, window, hop);
    auto timeOf = [&](size_t k) { return (double(k) * hop + window / 2.0) / rate; };
    double peak = 0;
    for (size_t k = 0; k < e.size(); ++k)
        if (timeOf(k) >= from && timeOf(k) < to) peak = std::max(peak, e[k]);
    std::vector<double> result;
    const int radius = int(0.3 * beat * rate / hop);
    for (size_t k = 0; k < e.size(); ++k) {
        if (timeOf(k) < from || timeOf(k) >= to || e[k] < 0.05 * peak) continue;
        bool isMax = true;
        for (int d = -radius; d <= radius && isMax; ++d) {
            const long j = long(k) + d;
            if (j >= 0 && size_t(j) < e.size() && (e[size_t(j)] > e[k] || (e[size_t(j)] == e[k] && d < 0))) isMax = false;
        }
        if (!isMax) continue;
        size_t start = k;
        while (start > 0 && e[start - 1] >= 0.5 * e[k]) --start;
        result.push_back(timeOf(start));
    }
    return result;
}

double wrap(double v, double period) {
    v = std::fmod(v, period);
    if (v > period / 2) v -= period;
    if (v < -period / 2) v += period;
    return v;
}

struct Block {
    double time;
    bool transitioning;
    float outVolume, inVolume;
    float limiterGain;   // the master limiter's smallest gain in the block (1: untouched)
};

// A render around one forced transition: the left channel, and the render times (s) where the
// strategy's run started and ended and where the transition completed.
struct ForcedRun {
    std::vector<float> v;
    double runStart = -1, runEnd = -1, end = -1;
    double outgoingAtRunStart = -1;   // deck 1's position when the strategy's run started
};

class DJMixExecutionTest : public EngineTest {
protected:
    // A render's timing is the engine's alone, not the machine's: background analyses finish
    // before the next block (or a busy machine leaves the incoming track's cue points pending when
    // the transition asks for them, and it starts later, on other cues), and the live analyser
    // hears each block as it is rendered.
    tools::DeterministicReadings readings;
    VoicePeer backend;
    std::vector<Block> blocks;
    std::vector<float> beforeLimiter;   // the master mix (left) as it enters the limiter
    int64_t rendered = 0;
    bool sawTransition = false, auditSeen = false, rampRunningAtAudit = false;

    void SetUp() override {
        UserDefaults::standard().set("wemboURL", backend.url());
        makeEngine();
        ASSERT_TRUE(waitForVoiceBackend());
        engine->setMixingIntensity(MixingIntensity::djMix);
        engine->setTransitionSpeed(TransitionTiming::quickMix);
        engine->setAutoTransitionEnabled(false);
    }
    void TearDown() override {
        if (HasFailure()) std::cerr << log.lines().join('\n').toStdString() << std::endl;
        EngineTest::TearDown();
    }
    // A new engine and empty records, for each case of a table.
    void freshEngine() {
        makeEngine();
        SetUp();
        blocks.clear();
        beforeLimiter.clear();
        rendered = 0;
        sawTransition = auditSeen = rampRunningAtAudit = false;
    }
    std::vector<float> play(double seconds, std::function<bool()> until = {}) {
        std::vector<float> v;
        const int64_t count = int64_t(seconds * kRate / 512);
        for (int64_t i = 0; i < count; ++i) {
            const double t = double(rendered) / kRate;
            out->renderInto(v, 512);
            rendered += 512;
            const float* master = engine->mainMixerNode().output().channel(0);
            beforeLimiter.insert(beforeLimiter.end(), master, master + 512);
            const float limiterGain = engine->masterLimiter().takeMinimumGain();
            engine->crossfadeMonitor().processPending();
            engine->audioAnalyzer().processPending();
            clock.advance(512 / kRate);
            tools::settle();
            blocks.push_back({t, engine->isTransitioning(), engine->deck(1).mixer->outputVolume(), engine->deck(2).mixer->outputVolume(),
                              limiterGain});
            if (engine->isTransitioning()) sawTransition = true;
            else if (sawTransition && !auditSeen && log.contains("3s AUDIT — ")) {
                auditSeen = true;
                rampRunningAtAudit = engine->ramps().postTransitionRampActive;
            }
            if (until && until()) break;
        }
        return left(v);
    }
    TrackPtr clickTrackFile(const QString& title, double bpm, double seconds, double clickHz, double bassHz, float gain = 1.0f) {
        std::vector<float> samples = clickTrack(bpm, seconds, clickHz, bassHz, kRate);
        for (float& x : samples) x *= gain;
        return beatTrackFile(title, bpm, seconds, samples);
    }
    TrackPtr beatTrackFile(const QString& title, double bpm, double seconds, const std::vector<float>& samples) {
        TrackPtr t = makeTrack(title, samples);
        t->setBpm(bpm);
        t->setSmartBPM(bpm);
        QVector<double> grid;
        for (int k = 0; k * 60.0 / bpm < seconds; ++k) grid << k * 60.0 / bpm;
        t->setBeatGrid(grid);
        return t;
    }
    // Steady tones of 0.2 each, with a beat grid at `bpm`.
    TrackPtr toneTrackFile(const QString& title, double bpm, double seconds, std::initializer_list<double> tones) {
        std::vector<float> samples(size_t(seconds * kRate), 0.0f);
        for (double f : tones) {
            const std::vector<float> one = sine(f, seconds, kRate, 0.2);
            for (size_t i = 0; i < samples.size(); ++i) samples[i] += one[i];
        }
        TrackPtr t = makeTrack(title, samples);
        t->setBpm(bpm);
        t->setSmartBPM(bpm);
        QVector<double> grid;
        for (int k = 0; k * 60.0 / bpm < seconds; ++k) grid << k * 60.0 / bpm;
        t->setBeatGrid(grid);
        return t;
    }
    // Steady mid tones, the first `quiet` seconds 10 dB down; a full-scale click at `clickAt`
    // seconds (none at 0) sets the track's stored peak. Loudness and energy curve as the import's
    // analysis stores them.
    TrackPtr analysedSectionTrack(const QString& title, double bpm, double seconds, double quiet, double clickAt) {
        return analysedShapedTrack(title, bpm, seconds, [quiet](double t) { return t < quiet; }, clickAt);
    }
    // The same tones, 10 dB down at every track second `quietAt` says.
    TrackPtr analysedShapedTrack(const QString& title, double bpm, double seconds, const std::function<bool(double)>& quietAt,
                                 double clickAt = 0, const std::vector<double>& tones = {330.0, 550.0}) {
        std::vector<float> samples(size_t(seconds * kRate), 0.0f);
        for (double f : tones) {
            const std::vector<float> one = sine(f, seconds, kRate, 0.15);
            for (size_t i = 0; i < samples.size(); ++i) samples[i] += one[i];
        }
        for (size_t i = 0; i < samples.size(); ++i)
            if (quietAt(double(i) / kRate)) samples[i] *= float(std::pow(10.0, -10.0 / 20));
        if (clickAt > 0) samples[size_t(clickAt * kRate)] = 1.0f;
        TrackPtr t = beatTrackFile(title, bpm, seconds, samples);
        // What the import's analysis stores of the audio.
        DecodedAudio audio;
        audio.sampleRate = kRate;
        audio.channels = 1;
        audio.channelData = {quantised(samples)};
        AudioAnalyzer analyzer;
        const auto loudness = analyzer.calculateLoudness(audio);
        const auto curve = analyzer.computeEnergyCurve(audio);
        EXPECT_TRUE(loudness && curve);
        if (!loudness || !curve) return t;
        t->setLufs(loudness->lufs);
        t->setPeakDB(loudness->peakDB);
        t->setRmsDB(loudness->rmsDB);
        t->setNormalizedGain(loudness->normalizedGain);
        t->setEnergyCurve(QVector<double>(curve->begin(), curve->end()));
        return t;
    }
    // `leadIn` seconds of the outgoing deck, then the transition forced and rendered to its
    // completion, then `tail` seconds more.
    ForcedRun forcedTransition(double leadIn = 6.3, double tail = 4.0, bool manual = true) {
        ForcedRun r;
        r.v = play(leadIn);
        log.clear();
        engine->triggerTransition(manual);
        const std::vector<float> rest = play(60, [&] {
            const double t = double(rendered) / kRate;
            if (r.runStart < 0 && log.contains("🎵 iOS Ryvo: Starting ")) {
                r.runStart = t;
                r.outgoingAtRunStart = engine->deck(1).node->renderedFrame() / kRate;
            }
            if (r.runEnd < 0 && log.contains("🔍 EQ TRACKER [B] POST-STRATEGY")) r.runEnd = t;
            return !engine->isTransitioning();
        });
        r.v.insert(r.v.end(), rest.begin(), rest.end());
        r.end = double(rendered) / kRate;
        const std::vector<float> after = play(tail);
        r.v.insert(r.v.end(), after.begin(), after.end());
        return r;
    }
    // The neutral state of both decks once a transition is over or stopped.
    void expectNeutral(const char* what) {
        for (int n : {1, 2}) {
            const auto& d = engine->deck(n);
            for (audio::EqNode* eq : {d.bassEQ, d.midEQ, d.highEQ}) EXPECT_EQ(eq->gain(), 0.0f) << what << " deck " << n;
            EXPECT_TRUE(d.filterEQ->bypass()) << what << " deck " << n;
        }
        auto& dsp = engine->transitionDSP();
        for (audio::ReverbNode* r : {dsp.deck1Reverb, dsp.deck2Reverb}) EXPECT_EQ(r->wetDryMix(), 0.0f) << what;
        for (audio::DelayNode* d : {dsp.deck1Delay, dsp.deck2Delay}) {
            EXPECT_EQ(d->wetDryMix(), 0.0f) << what;
            EXPECT_EQ(d->feedback(), 0.0f) << what;
        }
        for (audio::EqNode* f : {dsp.deck1ResonantFilter, dsp.deck2ResonantFilter}) EXPECT_TRUE(f->bypass()) << what;
        EXPECT_EQ(dsp.pendingSteps(), 0) << what;
        EXPECT_FALSE(engine->crossfadeMonitor().isMonitoring()) << what;
        EXPECT_FALSE(engine->masterBeatClock().isRunning()) << what;
    }
    // The audit three seconds after completion finds the new deck clean; the one thing it may
    // still see is the tempo ramp back to the track's own tempo, while that ramp runs.
    void expectAuditCleanApartFromTempoRamp(int deckNumber) {
        ASSERT_TRUE(auditSeen);
        const QStringList lines = log.lines();
        const QString clean = QStringLiteral("✅ EQ TRACKER [E] 3s AUDIT — Deck %1 CLEAN").arg(deckNumber);
        const QString dirty = QStringLiteral("🚨 EQ TRACKER [E] 3s AUDIT — DIRTY STATE on Deck %1!").arg(deckNumber);
        const int at = int(lines.indexOf(dirty));
        if (at < 0) {
            EXPECT_EQ(lines.filter(clean).size(), 1);
            return;
        }
        ASSERT_LT(at + 3, lines.size());
        EXPECT_TRUE(rampRunningAtAudit) << "dirty without a tempo ramp running";
        EXPECT_EQ(lines[at + 1], "   Bass=0.0 Mid=0.0 High=0.0");
        EXPECT_EQ(lines[at + 2], "   Filter: freq=20000Hz bypass=true");
        EXPECT_TRUE(lines[at + 3].startsWith("   TimePitch: rate=") && lines[at + 3].endsWith(" pitch=0.00")) << lines[at + 3].toStdString();
    }
};

TEST_F(DJMixExecutionTest, BeatsStayTogetherThroughTheCrossfadeWithoutClipOrGap) {
    struct Case {
        double outBpm, inBpm;
        TransitionStrategy strategy;
    };
    const Case cases[] = {{124, 128, TransitionStrategy::standardCrossfade}, {128, 122, TransitionStrategy::hardCut}};
    for (const Case& c : cases) {
        SCOPED_TRACE(planning::displayName(c.strategy).toStdString());
        makeEngine();
        SetUp();
        blocks.clear();
        rendered = 0;
        sawTransition = auditSeen = rampRunningAtAudit = false;
        engine->setStrategyOverride(c.strategy);
        auto a = clickTrackFile("a", c.outBpm, 70, 2000, 55);
        auto b = clickTrackFile("b", c.inBpm, 70, 5000, 82);
        startTwoDecks(a, b);
        std::vector<float> v = play(6.3);
        log.clear();
        engine->triggerTransition(true);
        const std::vector<float> rest = play(60, [&] { return !engine->isTransitioning(); });
        v.insert(v.end(), rest.begin(), rest.end());
        const std::vector<float> tail = play(4.0);
        v.insert(v.end(), tail.begin(), tail.end());
        ASSERT_EQ(engine->currentTrack(), b);
        double start = -1, end = -1, bothFrom = -1, bothTo = -1;
        for (const Block& blk : blocks) {
            if (blk.transitioning && start < 0) start = blk.time;
            if (!blk.transitioning && start >= 0 && end < 0) end = blk.time;
            if (blk.transitioning && blk.inVolume >= 0.3f && blk.outVolume >= 0.3f) {
                if (bothFrom < 0) bothFrom = blk.time;
                bothTo = blk.time;
            }
        }
        ASSERT_GT(start, 0);
        ASSERT_GT(end, start);
        // The length recorded is the one the crossfade ran.
        EXPECT_TRUE(log.contains(QString::asprintf(" crossfade over %.1fs", engine->lastCrossfadeDuration())));

        // The outgoing grid from its clicks before the fade; the incoming clicks against it, where
        // both decks are audible (the Standard Crossfade) or right after the cut.
        const double beat = 60.0 / c.outBpm;
        const std::vector<double> outClicks = onsets(v, 2000, kRate, beat, start - 4, start);
        ASSERT_GE(outClicks.size(), 6u);
        double s = 0, co = 0;
        for (double t : outClicks) {
            s += std::sin(2 * std::numbers::pi * t / beat);
            co += std::cos(2 * std::numbers::pi * t / beat);
        }
        const double phase = std::atan2(s, co) / (2 * std::numbers::pi) * beat;
        double from = bothFrom, to = bothTo;
        if (c.strategy == TransitionStrategy::hardCut) {
            from = end - 0.8;
            to = end + 1.0;
        }
        ASSERT_GT(to, from);
        const std::vector<double> inClicks = onsets(v, 5000, kRate, beat, from, to);
        ASSERT_GE(inClicks.size(), c.strategy == TransitionStrategy::hardCut ? 3u : 8u);
        double worst = 0;
        for (double t : inClicks) worst = std::max(worst, std::abs(wrap(t - phase, beat)));
        std::cout << c.outBpm << "→" << c.inBpm << " " << planning::displayName(c.strategy).toStdString() << ": " << inClicks.size()
                  << " incoming beats, worst phase error " << worst * 1000 << " ms, crossfade " << end - start << " s" << std::endl;
        EXPECT_LT(worst, 0.010);
        // No clipped sample and no silence anywhere around the transition.
        float peakSample = 0;
        for (float x : v) peakSample = std::max(peakSample, std::abs(x));
        EXPECT_LT(peakSample, 1.0f);
        double quietest = 1;
        const size_t win = size_t(0.05 * kRate);
        for (size_t i = size_t((start - 1) * kRate); i + win < size_t((end + 1) * kRate) && i + win < v.size(); i += win)
            quietest = std::min(quietest, rms(v, i, i + win));
        EXPECT_GT(quietest, 0.05);
        EXPECT_TRUE(log.contains("🎛️ Using strategy: " + planning::displayName(c.strategy)));
        EXPECT_TRUE(log.contains("✅ iOS Ryvo: " + planning::displayName(c.strategy) + " crossfade complete (beat-aligned)"));
        expectNeutral("after completion");
        play(3.0);
        expectAuditCleanApartFromTempoRamp(2);
        engine.reset();
    }
}

// Grids sit on the kicks' low thumps, but a kick is heard at its attack: a sweeping kick's attack
// comes 22 ms before its thump. Laid grid on grid, an incoming sweep would flam 22 ms ahead of
// the outgoing click kicks; the blend lays the attacks on each other instead, and says so.
TEST_F(DJMixExecutionTest, TheDecksKickAttacksMeetWhereTheirGridsSitOnDifferentKicks) {
    constexpr double bpm = 128, seconds = 70, beat = 60.0 / bpm, sweepLead = 0.022;
    struct Case {
        test::Kick outgoing, incoming;
        double outgoingAttack, incomingAttack;   // each kick's attack against its grid beat (s)
    };
    for (const Case c : {Case{test::Kick::Click, test::Kick::Sweep, 0.0, -sweepLead}, Case{test::Kick::Sweep, test::Kick::Click, -sweepLead, 0.0},
                         Case{test::Kick::Click, test::Kick::Click, 0.0, 0.0}}) {
        SCOPED_TRACE(testing::Message() << "out " << int(c.outgoing) << ", in " << int(c.incoming));
        freshEngine();
        engine->setStrategyOverride(TransitionStrategy::standardCrossfade);
        auto kicks = [&](test::Kick kind, double attack, double toneHz) {
            std::vector<float> v = sine(toneHz, seconds, kRate, 0.05);
            for (int k = 1; k * beat < seconds; ++k) test::addKick(v, k * beat + attack, kind, kRate);
            return v;
        };
        auto a = beatTrackFile("a", bpm, seconds, kicks(c.outgoing, c.outgoingAttack, 440));
        auto b = beatTrackFile("b", bpm, seconds, kicks(c.incoming, c.incomingAttack, 660));
        startTwoDecks(a, b);
        play(6.3);
        log.clear();
        engine->triggerTransition(true);
        // Where each deck is against its own grid at one moment, read while both are heard.
        std::vector<double> apart;
        play(60, [&] {
            if (engine->isTransitioning() && engine->deck(1).mixer->outputVolume() >= 0.3f && engine->deck(2).mixer->outputVolume() >= 0.3f &&
                engine->deck(2).isPlaying) {
                const double out = double(engine->deck(1).node->renderedFrame()) / kRate;
                const double in = double(engine->deck(2).node->renderedFrame()) / kRate;
                apart.push_back(wrap(in - out, beat));
            }
            return !engine->isTransitioning();
        });
        ASSERT_GE(apart.size(), 20u);
        const double expected = c.outgoingAttack - c.incomingAttack;   // the incoming grid behind by the attacks' difference
        const auto [least, most] = std::minmax_element(apart.begin(), apart.end());
        EXPECT_NEAR(*least, -expected, 0.002);
        EXPECT_NEAR(*most, -expected, 0.002);
        EXPECT_TRUE(log.contains("🥁 Kick attacks against the grids: outgoing ")) << "the reading is logged";
        EXPECT_TRUE(log.contains("crossfade complete (beat-aligned)"));
        engine.reset();
    }
}

// Double Drop brings the incoming track in so that its drop comes with the run's peak (40 %),
// not from the incoming cue wherever its drop then falls.
// The bass body each deck's bass is heard against is worked out once per load, on a worker; the
// crossfade reads it and works none out itself (a long track's takes the GUI thread most of a
// second). A body still on its way when a crossfade starts reaches the monitor when it comes.
TEST_F(DJMixExecutionTest, EachTracksBassBodyIsWorkedOutOnAWorkerOncePerLoadNotByTheCrossfade) {
    std::atomic<int> worked{0}, onGuiThread{0};
    std::mutex gateLock;
    std::condition_variable gateOpened;
    bool open = true;
    const auto setGate = [&](bool o) {
        std::lock_guard lock(gateLock);
        open = o;
        gateOpened.notify_all();
    };
    engine->setBassBodyWork([&](const audio::PcmBuffer& pcm) {
        ++worked;
        // Counted, never held there: the test would hang on its own gate.
        if (QThread::currentThread() == QCoreApplication::instance()->thread()) {
            ++onGuiThread;
            return CrossfadeAudioMonitor::bassBodyOf(pcm);
        }
        std::unique_lock lock(gateLock);
        gateOpened.wait(lock, [&] { return open; });
        return CrossfadeAudioMonitor::bassBodyOf(pcm);
    });
    const TrackPtr a = clickTrackFile("A", 120, 40, 1000, 60);
    const TrackPtr b = clickTrackFile("B", 120, 40, 1500, 80);
    startTwoDecks(a, b);
    ASSERT_TRUE(pumpUntil([&] { return engine->deckBassBody(1) && engine->deckBassBody(2); }));
    EXPECT_EQ(worked, 2);
    for (int n : {1, 2}) {
        const std::optional<float> body = *engine->deckBassBody(n);
        ASSERT_TRUE(body) << n;
        EXPECT_EQ(*body, *CrossfadeAudioMonitor::bassBodyOf(*engine->deck(n).file)) << n;
    }
    const ForcedRun run = forcedTransition();
    ASSERT_GT(run.runStart, 0);
    EXPECT_EQ(worked, 2);
    EXPECT_EQ(onGuiThread, 0);

    // Deck 1, idle now, takes a track whose body is held back; the crossfade into it starts
    // without it, then hears deck 1 against it once it comes.
    setGate(false);
    const TrackPtr c = clickTrackFile("C", 120, 40, 2000, 70);
    ASSERT_TRUE(load(c, 1, true));
    EXPECT_FALSE(engine->deckBassBody(1));
    engine->triggerTransition(true);
    std::vector<float> sink;
    const bool started = pumpUntil([&] {
        out->renderInto(sink, 512);
        engine->crossfadeMonitor().processPending();
        clock.advance(512 / kRate);
        return engine->crossfadeMonitor().isMonitoring();
    });
    const CrossfadeMonitorState before = engine->crossfadeMonitor().currentState();
    setGate(true);
    ASSERT_TRUE(started);
    EXPECT_FALSE(before.incomingBassDb);   // deck 1's, not yet known
    EXPECT_TRUE(before.outgoingBassDb);
    ASSERT_TRUE(pumpUntil([&] { return engine->deckBassBody(1).has_value(); }));
    EXPECT_TRUE(engine->crossfadeMonitor().currentState().incomingBassDb);
    EXPECT_EQ(worked, 3);
    EXPECT_EQ(onGuiThread, 0);
    engine->stop();
    tools::settle();
}

TEST_F(DJMixExecutionTest, DoubleDropEntersSoTheIncomingDropMeetsThePeak) {
    engine->setStrategyOverride(TransitionStrategy::doubleDrop);
    auto a = clickTrackFile("a", 128, 60, 2000, 55);
    auto b = clickTrackFile("b", 128, 60, 5000, 82);
    b->setCueDrop(24.0);
    startTwoDecks(a, b);
    play(1.0);
    log.clear();
    engine->triggerTransition(true);
    play(10, [&] { return log.contains("🎵 iOS Ryvo: Starting "); });
    ASSERT_TRUE(log.contains("💥 Double Drop re-cue: ")) << log.lines().join('\n').toStdString();
    const double d = engine->lastCrossfadeDuration();
    ASSERT_GT(d, 4.0);
    const double startedAt = engine->deck(2).position;
    play(0.4 * d);
    // Within a beat (and a position tick): the entry keeps the incoming beats in phase.
    EXPECT_NEAR(engine->deck(2).position, 24.0, 60.0 / 128 + 0.15) << "entered at " << startedAt << " s, run " << d << " s";
}

// A stop in the middle of each of the ten strategies, while its effects still ramp and its
// releases are still due: both decks neutral at once and a minute later, the incoming deck silent
// and stopped, the outgoing deck's fader where the stop put it, no timer of the transition left
// behind and nothing reported complete.
TEST_F(DJMixExecutionTest, StopInTheMiddleOfEachStrategyLeavesBothDecksNeutralAndNothingScheduled) {
    struct Case {
        TransitionStrategy strategy;
        double stopAfter;   // seconds after the crossfade started
    };
    // 4 s into a planned 15.5 s crossfade: a delay throw is on and its release due at 6.2 s, a
    // reverb swell holds until 7.7 s, filter sweeps are half-way; the Hard Cut is in its dips.
    const Case cases[] = {{TransitionStrategy::dropExitParallelBuild, 4.0}, {TransitionStrategy::vocalDodge, 4.0},
                          {TransitionStrategy::vocalDodgeEchoOut, 4.0},     {TransitionStrategy::breakdownBlend, 4.0},
                          {TransitionStrategy::energyMatchQuickSwap, 4.0},  {TransitionStrategy::filterSweep, 4.0},
                          {TransitionStrategy::echoOut, 4.0},               {TransitionStrategy::hardCut, 0.05},
                          {TransitionStrategy::doubleDrop, 4.0},            {TransitionStrategy::standardCrossfade, 4.0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(planning::displayName(c.strategy).toStdString());
        makeEngine();
        SetUp();
        engine->setStrategyOverride(c.strategy);
        auto a = clickTrackFile("a", 124, 60, 2000, 55);
        auto b = clickTrackFile("b", 128, 60, 5000, 82);
        startTwoDecks(a, b);
        play(1.0);
        const int timersWhilePlaying = clock.pendingTimers();
        log.clear();
        engine->triggerTransition(true);
        play(10, [&] { return log.contains("🎵 iOS Ryvo: Starting "); });
        play(c.stopAfter);
        ASSERT_TRUE(engine->isTransitioning());
        engine->stop();
        expectNeutral("after the stop");
        EXPECT_FALSE(engine->isTransitioning());
        // The position tick is the one timer a stop ends; the transition leaves none behind.
        EXPECT_FALSE(engine->hasPositionTimer());
        EXPECT_EQ(clock.pendingTimers(), timersWhilePlaying - 1);
        // Nothing scheduled wakes up later, and nothing is reported complete. The output is silent
        // from the first block: no equaliser, filter, reverb or delay rings on what it held when
        // the players stopped.
        const std::vector<float> after = play(1.0);
        clock.advance(60);
        pumpEvents();
        expectNeutral("a minute later");
        EXPECT_EQ(clock.pendingTimers(), timersWhilePlaying - 1);
        size_t firstSound = after.size(), lastSound = 0;
        float tailPeak = 0;
        for (size_t i = 0; i < after.size(); ++i)
            if (after[i] != 0.0f) {
                firstSound = std::min(firstSound, i);
                lastSound = i + 1;
                tailPeak = std::max(tailPeak, std::abs(after[i]));
            }
        EXPECT_EQ(lastSound, 0u) << "sound from " << double(firstSound / 2) / kRate * 1000 << " to "
                                 << double(lastSound / 2) / kRate * 1000 << " ms after the stop, peak "
                                 << 20 * std::log10(std::max(tailPeak, 1e-9f)) << " dBFS";
        EXPECT_FALSE(engine->deck(2).isPlaying);
        EXPECT_EQ(engine->deck(1).mixer->outputVolume(), 1.0f);
        EXPECT_EQ(engine->deck(2).mixer->outputVolume(), 0.0f);
        EXPECT_EQ(engine->deck(2).timePitch->rate(), 1.0f);
        EXPECT_FALSE(log.contains("✅ Transition complete! Active deck"));
        EXPECT_FALSE(log.contains(" crossfade complete ("));
        EXPECT_FALSE(log.contains("🔍 EQ TRACKER [B] POST-STRATEGY"));
        EXPECT_EQ(log.count("⚠️ Transition cancelled"), 1);
        EXPECT_EQ(engine->currentTrack(), a);
        EXPECT_EQ(engine->activeDeckNumber(), 1);
        EXPECT_TRUE(backend.events("transition_end").isEmpty());
        engine.reset();
    }
}

TEST_F(DJMixExecutionTest, AnIncomingTrackWithoutAudioAbortsAndTheCurrentTrackPlaysOn) {
    auto a = clickTrackFile("a", 124, 40, 2000, 55);
    auto missing = Track::make();
    missing->setTitle("missing");
    missing->setDuration(40);
    missing->setSmartBPM(128);
    missing->setBookmarkData(QUrl::fromLocalFile(home.file("nowhere.wav")).toEncoded());
    select(a);
    engine->setMasterVolume(1.0f);
    engine->play();
    play(1.0);
    engine->setUpcomingTracks({missing});
    log.clear();
    engine->triggerTransition(true);
    // The failed load comes back from a worker in its own time; the abort follows it by the clock.
    ASSERT_TRUE(pumpUntil([&] { return engine->selection().failedToLoadTracks.contains(missing->id()); }, 5000));
    play(5.0);
    EXPECT_TRUE(log.contains("❌ Transition aborted: missing has no audio file — the current track keeps playing"));
    EXPECT_FALSE(engine->isTransitioning());
    EXPECT_EQ(engine->currentTrack(), a);
    EXPECT_TRUE(engine->deck(1).isPlaying);
    EXPECT_FALSE(log.contains("🎵 iOS Ryvo: Starting "));
    EXPECT_FALSE(log.contains("✅ Transition complete! Active deck"));
    EXPECT_TRUE(engine->selection().failedToLoadTracks.contains(missing->id()));
}

// The Standard Crossfade's volume and equaliser curves in the band energies of the render, slower
// into faster and faster into slower. Each track is two steady tones, one under the bass unit
// and one under the mid (outgoing) or high (incoming) unit: outgoing 55 Hz and 1 kHz, incoming
// 110 Hz and 8 kHz (an octave between the basses keeps them apart in short windows). Levels are
// mean powers over one beat against each deck heard alone at full level. The bass passes from the
// outgoing to the incoming deck once, at no moment are both basses within 3 dB of full level, and
// half-way through the swap neither is far under it (one full bass between the two).
TEST_F(DJMixExecutionTest, StandardCrossfadeCurvesShowInTheBandsAndTheBassIsHandedOverOnce) {
    struct Case {
        double outBpm, inBpm;
    };
    enum { oBass, iBass, oMid, iHigh };
    const double hz[] = {55, 110, 1000, 8000};
    const char* names[] = {"outgoing bass", "incoming bass", "outgoing mid", "incoming high"};
    // dB against full level at progress p: the incoming deck rises on the sine segment with its
    // bass killed and its highs held back, both basses a few dB down in the middle of the swap,
    // and at the end the outgoing deck sinks on the cosine segment with its mids cut while the
    // incoming deck is open. A bass unit at -24 dB takes its whole band down, not only 80 Hz:
    // 55 Hz by 17 dB and 110 Hz by 18 dB, so the killed bass is measured about 25 dB down at 0.2
    // (incoming, with its volume still low) and 26 dB at 0.9 (outgoing). Half-way through the swap
    // both bass units are at -3.9 dB and the incoming deck's volume is still rising: measured
    // -3.3 dB (outgoing) and -5.5 dB (incoming) at both tempo pairs. (On a straight line in
    // decibels both units were at -12 dB there, the bass 9-10 dB down.)
    struct Point {
        double p;
        int band;
        double lo, hi;
    };
    constexpr double any = 1e9;
    const Point points[] = {{0.2, oBass, -1, any},  {0.2, iBass, -any, -20}, {0.2, oMid, -1, any},  {0.25, iHigh, -12, -6},
                            {0.5, oBass, -6, -1.5}, {0.5, iBass, -8, -3.5},   {0.9, oBass, -any, -20}, {0.9, iBass, -1, any},
                            {0.9, oMid, -any, -14}, {0.9, iHigh, -1, any}};
    for (const Case& c : {Case{124, 128}, Case{128, 122}}) {
        SCOPED_TRACE(std::to_string(int(c.outBpm)) + " to " + std::to_string(int(c.inBpm)));
        makeEngine();
        SetUp();
        blocks.clear();
        rendered = 0;
        sawTransition = auditSeen = rampRunningAtAudit = false;
        engine->setStrategyOverride(TransitionStrategy::standardCrossfade);
        auto a = toneTrackFile("a", c.outBpm, 70, {hz[oBass], hz[oMid]});
        auto b = toneTrackFile("b", c.inBpm, 70, {hz[iBass], hz[iHigh]});
        startTwoDecks(a, b);
        const ForcedRun r = forcedTransition();
        const std::vector<float>& v = r.v;
        const double runStart = r.runStart, runEnd = r.runEnd, end = r.end;
        ASSERT_EQ(engine->currentTrack(), b);
        ASSERT_GT(runStart, 0);
        ASSERT_GT(runEnd, runStart);

        // Mean power of a tone in 4096-sample windows (hop 1024) centred in [from, to).
        auto level = [&](int band, double from, double to) {
            constexpr int window = 4096, hop = 1024;
            const size_t i0 = size_t(std::max(0.0, from * kRate - window / 2.0)), i1 = std::min(v.size(), size_t(to * kRate + window / 2.0));
            if (i1 <= i0 + size_t(window)) return 0.0;
            const std::vector<float> part(v.begin() + ptrdiff_t(i0), v.begin() + ptrdiff_t(i1));
            double power = 0;
            const std::vector<double> e = envelope(part, hz[band], kRate, window, hop);
            for (double x : e) power += x * x;
            return std::sqrt(power / double(e.size())) / window;
        };
        const double beat = 60.0 / c.outBpm;
        double reference[4];
        for (int band : {oBass, oMid}) reference[band] = level(band, runStart - 4 * beat - 0.5, runStart - 0.5);
        for (int band : {iBass, iHigh}) reference[band] = level(band, end + 0.5, end + 0.5 + 4 * beat);
        auto dBOver = [&](int band, double t) {
            return 20 * std::log10(std::max(level(band, t - beat / 2, t + beat / 2), 1e-12) / reference[band]);
        };
        const double run = runEnd - runStart;
        std::cout << c.outBpm << "→" << c.inBpm << " BPM, " << run << " s: p, then dB of outgoing bass, incoming bass, outgoing mid, incoming high"
                  << std::endl;
        for (int k = 0; k <= 10; ++k) {
            const double t = runStart + k / 10.0 * run;
            std::cout << QString::asprintf("  %.1f %7.1f %7.1f %7.1f %7.1f", k / 10.0, dBOver(oBass, t), dBOver(iBass, t), dBOver(oMid, t),
                                           dBOver(iHigh, t))
                             .toStdString()
                      << std::endl;
        }
        for (const Point& pt : points) {
            const double d = dBOver(pt.band, runStart + pt.p * run);
            EXPECT_GE(d, pt.lo) << names[pt.band] << " at " << pt.p;
            EXPECT_LE(d, pt.hi) << names[pt.band] << " at " << pt.p;
        }

        // The basses a beat at a time, every quarter beat from a second before the run to a second
        // after completion: which one leads by 6 dB or more changes once, from the outgoing to the
        // incoming deck, and the quieter of the two never comes within 3 dB of full level (measured
        // at most -4.4 dB at both tempo pairs).
        int changes = 0;
        char leader = 0;
        double quieterMax = -200;
        for (double t = runStart - 1; t < end + 1; t += beat / 4) {
            const double o = dBOver(oBass, t), i = dBOver(iBass, t);
            quieterMax = std::max(quieterMax, std::min(o, i));
            const char now = o > i + 6 ? 'o' : i > o + 6 ? 'i' : leader;
            if (leader == 0) EXPECT_EQ(now, 'o') << "at " << t - runStart << " s";
            else if (now != leader) ++changes;
            leader = now;
        }
        std::cout << "  the quieter bass at most " << quieterMax << " dB; "
                  << (log.contains("🔍 RT Monitor: Bass swap complete at ") ? "swapped as the monitor heard the incoming bass" : "not swapped")
                  << std::endl;
        EXPECT_EQ(changes, 1);
        EXPECT_EQ(leader, 'i');
        EXPECT_LT(quieterMax, -3.0);
        EXPECT_EQ(log.count("🔍 RT Monitor: Bass swap complete at "), 1);
        float peakSample = 0;
        for (float x : v) peakSample = std::max(peakSample, std::abs(x));
        EXPECT_LT(peakSample, 1.0f);
        expectNeutral("after completion");
        expectAuditCleanApartFromTempoRamp(2);
        engine.reset();
    }
}

// The Hard Cut's curve in the render: the outgoing deck dips five times by 0.06 of its level (to
// 0.70) while the incoming deck stays silent, then one switch puts the incoming deck at full level
// and takes the outgoing deck out, within the few milliseconds the graph smooths a fader over.
// Steady tones (outgoing 1 kHz, incoming 3 kHz) give levels every 1.5 ms.
// Offsets (s) from each click of the sparser deck to the nearest click of the other, with the
// time of each: whichever deck counts fewer beats in the window, every one of its beats should
// meet one of the other's.
std::vector<std::pair<double, double>> clickOffsets(const std::vector<double>& a, const std::vector<double>& b) {
    const std::vector<double>& sparse = a.size() <= b.size() ? a : b;
    const std::vector<double>& dense = a.size() <= b.size() ? b : a;
    const double sign = a.size() <= b.size() ? 1 : -1;   // always a's click minus b's
    std::vector<std::pair<double, double>> out;
    for (double t : sparse) {
        double best = 1e9;
        for (double u : dense)
            if (std::abs(t - u) < std::abs(best)) best = t - u;
        out.push_back({t, sign * best});
    }
    return out;
}

double quantile(std::vector<double> v, double q) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[size_t(std::min(double(v.size() - 1), std::floor(q * double(v.size()))))];
}

// Neighbours 10 to 60 % apart in tempo, both ways, with a blending strategy asked for: where a
// double- or half-time count or both decks sharing the gap brings the tempi together, the blend
// runs with every kick of one deck on a kick of the other (measured on the render, each deck by
// its own click tone, over the whole stretch where both are audible); where nothing does, the
// transition cuts instead. Each says why in the log, and only an aligned one says "beat-aligned".
TEST_F(DJMixExecutionTest, TempoGapsBeyondTheSyncRangeAreClosedOrCutNeverBlendedAdrift) {
    struct Case {
        double outBpm, inBpm;
        const char* path;   // the tempo line's telling part
        bool blends;
    };
    const Case cases[] = {
        {128, 118.6, "within its ±8% range", true},   // the sync's own edge, for comparison
        {128, 143.36, "both decks share it", true},   // 12 % apart
        {128, 115.2, "both decks share it", true},    // 10 % slower
        {131, 147, "both decks share it", true},
        {128, 64, "counted double time", true},       // a half-tempo neighbour
        {128, 160, "Tempo gap too wide to blend", false},
        {128, 204.8, "Tempo gap too wide to blend", false},   // 60 % apart
        {130, 78, "Tempo gap too wide to blend", false},      // 40 % slower
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.outBpm << " → " << c.inBpm);
        freshEngine();
        engine->setStrategyOverride(TransitionStrategy::standardCrossfade);
        auto a = clickTrackFile("a", c.outBpm, 80, 2000, 55);
        auto b = clickTrackFile("b", c.inBpm, 80, 5000, 82);
        startTwoDecks(a, b);
        const ForcedRun r = forcedTransition();
        ASSERT_EQ(engine->currentTrack(), b);
        EXPECT_TRUE(log.contains(c.path)) << c.path;
        double bothFrom = -1, bothTo = -1;
        for (const Block& blk : blocks)
            if (blk.transitioning && blk.inVolume >= 0.2f && blk.outVolume >= 0.2f) {
                if (bothFrom < 0) bothFrom = blk.time;
                bothTo = blk.time;
            }
        if (!c.blends) {
            EXPECT_TRUE(log.contains("🎛️ Using strategy: Hard Cut"));
            EXPECT_TRUE(log.contains("✅ iOS Ryvo: Hard Cut crossfade complete (not beat-aligned: tempo gap not closed)"));
            EXPECT_FALSE(log.contains("(beat-aligned)"));
            EXPECT_FALSE(log.contains("s (phase-aligned, muted for crossfade)"));
            // The decks are heard together for no more than the cut's few blocks.
            EXPECT_LT(bothTo - bothFrom, 0.2) << "both audible from " << bothFrom << " to " << bothTo;
            std::cout << c.outBpm << "→" << c.inBpm << ": cut, both audible " << std::max(0.0, bothTo - bothFrom) * 1000 << " ms"
                      << std::endl;
            engine.reset();
            continue;
        }
        EXPECT_TRUE(log.contains("🎛️ Using strategy: Standard Crossfade"));
        EXPECT_TRUE(log.contains("✅ iOS Ryvo: Standard Crossfade crossfade complete (beat-aligned)"));
        ASSERT_GT(bothTo - bothFrom, 4.0);
        const double beat = 60.0 / std::max(c.outBpm, c.inBpm) / 1.1;
        const std::vector<double> outClicks = onsets(r.v, 2000, kRate, beat, bothFrom, bothTo);
        const std::vector<double> inClicks = onsets(r.v, 5000, kRate, beat, bothFrom, bothTo);
        const auto offsets = clickOffsets(inClicks, outClicks);
        ASSERT_GE(offsets.size(), 6u);
        std::vector<double> magnitude;
        double st = 0, so = 0, stt = 0, sto = 0;
        for (const auto& [t, o] : offsets) {
            magnitude.push_back(std::abs(o));
            st += t, so += o, stt += t * t, sto += t * o;
        }
        const double n = double(offsets.size());
        const double slope = (n * sto - st * so) / (n * stt - st * st);   // s of drift per s
        const double median = quantile(magnitude, 0.5), p90 = quantile(magnitude, 0.9);
        std::cout << c.outBpm << "→" << c.inBpm << ": " << offsets.size() << " kicks over " << bothTo - bothFrom << " s, median "
                  << median * 1000 << " ms, p90 " << p90 * 1000 << " ms, drift " << slope * 10 * 1000 << " ms/10 s" << std::endl;
        // The time-stretch reports its position a few milliseconds off the audio it plays, in
        // proportion to how far its rate has moved: a constant offset, not a drift.
        EXPECT_LT(median, 0.012);
        EXPECT_LT(p90, 0.015);
        EXPECT_LT(std::abs(slope) * 10, 0.005);
        engine.reset();
    }
}

// A grid the analysis doubts (confidence below 0.7: well off its kicks, or its tempo, phase or
// bars in doubt) on either deck: the pair is not phased on it and no beats are blended, whatever
// strategy was asked for; the log says why. A grid never checked (no confidence, as in stores
// from before the check), a trusted one, or one only a few milliseconds off its kicks still blends.
TEST_F(DJMixExecutionTest, ABeatGridOffItsKicksIsNeverBlendedOn) {
    struct Case {
        std::optional<double> outConfidence, inConfidence;
        const char* doubt;   // the log's reason; nothing: the blend runs beat-aligned
    };
    const Case cases[] = {
        {std::nullopt, std::nullopt, nullptr},
        {1.0, 0.9, nullptr},   // kicks a little over 6 ms off
        {0.56, 1.0, "(a, grid confidence 0.56)"},
        {std::nullopt, 0.5, "(b, grid confidence 0.50)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.doubt ? c.doubt : "trusted");
        freshEngine();
        engine->setStrategyOverride(TransitionStrategy::standardCrossfade);
        auto a = clickTrackFile("a", 128, 80, 2000, 55);
        auto b = clickTrackFile("b", 128, 80, 5000, 82);
        a->setGridConfidence(c.outConfidence);
        b->setGridConfidence(c.inConfidence);
        startTwoDecks(a, b);
        forcedTransition();
        ASSERT_EQ(engine->currentTrack(), b);
        if (!c.doubt) {
            EXPECT_TRUE(log.contains("✅ iOS Ryvo: Standard Crossfade crossfade complete (beat-aligned)"));
            EXPECT_FALSE(log.contains("doubtful"));
        } else {
            EXPECT_TRUE(log.contains(QStringLiteral("⚠️ Phase alignment skipped: beat grid doubtful ") + c.doubt));
            EXPECT_TRUE(log.contains(QStringLiteral("⚠️ Standard Crossfade would blend beats on a doubtful beat grid ") + c.doubt +
                                     " — Hard Cut instead"));
            EXPECT_TRUE(log.contains("✅ iOS Ryvo: Hard Cut crossfade complete (not beat-aligned: beat grid doubtful)"));
            EXPECT_FALSE(log.contains("(beat-aligned)"));
        }
        engine.reset();
    }
}

// Tracks whose bars are known (a second click tone on every beat 1): an automatic transition
// asked for in the middle of an 8-bar phrase waits for the outgoing track's next 8-bar line (also
// when only a shorter blend fits after it, and when the outgoing deck first ramps to share a
// tempo gap), the incoming track enters on its own phrase line, and
// through the blend every incoming beat 1 falls
// on an outgoing beat 1, not one or two beats beside it. Drop Exit's re-cue of a vocal incoming
// track to its instrumental window (starting on beat 2 of a bar here) keeps beat 1 on beat 1 too.
TEST_F(DJMixExecutionTest, TheBlendStartsOnAnOutgoingPhraseLineWithDownbeatOnDownbeat) {
    struct Case {
        double outBpm, inBpm, leadIn;
        TransitionStrategy strategy = TransitionStrategy::standardCrossfade;
        double instrumentalFrom = 0;   // > 0: the incoming track sings until then
        bool longPlan = false;         // extended timing: 16 bars and more planned
    };
    const Case cases[] = {{124, 128, 6.3},
                          {126, 120, 9.1},
                          {128, 128, 21.0},
                          // Asked for late: the planned length no longer fits after the next
                          // line, one phrase does, and the blend waits for the line.
                          {128, 128, 49.0, TransitionStrategy::standardCrossfade, 0, true},
                          {124, 128, 52.5, TransitionStrategy::standardCrossfade, 0, true},
                          // 12 % apart: the outgoing deck first ramps toward the incoming tempo,
                          // and the ramp is over before the next line (4.5 s on), the last one
                          // that leaves a phrase of runway.
                          {120, 134.4, 59.5},
                          {128, 128, 6.3, TransitionStrategy::dropExitParallelBuild, 30.5},
                          {126, 128, 9.1, TransitionStrategy::dropExitParallelBuild, 30.5}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.outBpm << " → " << c.inBpm << " after " << c.leadIn << " s, "
                                        << planning::displayName(c.strategy).toStdString());
        freshEngine();
        engine->setStrategyOverride(c.strategy);
        if (c.longPlan) engine->setTransitionTiming(TransitionTiming::extended);
        auto withBars = [&](const QString& title, double bpm, double beatHz, double barHz, double bassHz) {
            std::vector<float> v = clickTrack(bpm, 90, beatHz, bassHz, kRate);
            const std::vector<float> ones = clickTrack(bpm, 90, barHz, bassHz, kRate, 0.0, 0.5, 4);
            for (size_t i = 0; i < v.size(); ++i) v[i] += ones[i];
            return beatTrackFile(title, bpm, 90, v);
        };
        auto a = withBars("a", c.outBpm, 2000, 3000, 55);
        auto b = withBars("b", c.inBpm, 5000, 7000, 82);
        if (c.instrumentalFrom > 0) {
            // Half-second bins: vocal, then instrumental from `instrumentalFrom`.
            QVector<double> vocals(180, 0.1);
            for (int i = 0; i < int(c.instrumentalFrom * 2); ++i) vocals[i] = 0.9;
            b->setHasVocals(true);
            b->setVocalTimeline(vocals);
        }
        startTwoDecks(a, b);
        const ForcedRun r = forcedTransition(c.leadIn, 4.0, false);
        if (c.instrumentalFrom > 0) ASSERT_TRUE(log.contains("🎛️ Parallel Build re-cue: "));
        ASSERT_EQ(engine->currentTrack(), b);
        ASSERT_GT(r.runStart, 0);

        // The start: on the outgoing track's 8-bar line (it plays at its own tempo here).
        const double phrase = 8 * 4 * 60.0 / c.outBpm;
        const double intoPhrase = std::fmod(r.outgoingAtRunStart, phrase);
        EXPECT_LT(std::min(intoPhrase, phrase - intoPhrase), 0.05) << "run started " << r.outgoingAtRunStart << " s into the outgoing track";
        EXPECT_TRUE(log.contains("🎼 Phrase start: the blend waits "));

        // The downbeats, where both decks are audible.
        double bothFrom = -1, bothTo = -1;
        for (const Block& blk : blocks)
            if (blk.transitioning && blk.inVolume >= 0.2f && blk.outVolume >= 0.2f) {
                if (bothFrom < 0) bothFrom = blk.time;
                bothTo = blk.time;
            }
        ASSERT_GT(bothTo - bothFrom, 4.0);
        const double beat = 60.0 / std::max(c.outBpm, c.inBpm);
        const std::vector<double> outOnes = onsets(r.v, 3000, kRate, 4 * beat, bothFrom, bothTo);
        const std::vector<double> inOnes = onsets(r.v, 7000, kRate, 4 * beat, bothFrom, bothTo);
        const auto offsets = clickOffsets(inOnes, outOnes);
        ASSERT_GE(offsets.size(), 3u);
        std::vector<double> magnitude;
        for (const auto& [t, o] : offsets) magnitude.push_back(std::abs(o));
        std::cout << c.outBpm << "→" << c.inBpm << ": run started " << r.outgoingAtRunStart << " s into the outgoing track ("
                  << std::min(intoPhrase, phrase - intoPhrase) * 1000 << " ms from its 8-bar line); " << offsets.size()
                  << " downbeats, median offset " << quantile(magnitude, 0.5) * 1000 << " ms, worst "
                  << quantile(magnitude, 1.0) * 1000 << " ms" << std::endl;
        EXPECT_LT(quantile(magnitude, 1.0), 0.020);
        EXPECT_TRUE(log.contains("✅ iOS Ryvo: " + planning::displayName(c.strategy) + " crossfade complete (beat-aligned)"));
        engine.reset();
    }
}

TEST_F(DJMixExecutionTest, HardCutDipsTheOutgoingDeckFiveTimesThenSwitchesAtOnce) {
    engine->setStrategyOverride(TransitionStrategy::hardCut);
    auto a = toneTrackFile("a", 128, 40, {1000});
    auto b = toneTrackFile("b", 122, 40, {3000});
    startTwoDecks(a, b);
    const ForcedRun r = forcedTransition();
    ASSERT_EQ(engine->currentTrack(), b);
    ASSERT_GT(r.runStart, 0);
    ASSERT_TRUE(log.contains("   ✂️ CUT! Outgoing killed, incoming at full volume"));

    constexpr int window = 256, hop = 64;
    const std::vector<double> outLevel = envelope(r.v, 1000, kRate, window, hop), inLevel = envelope(r.v, 3000, kRate, window, hop);
    auto timeOf = [&](size_t k) { return (double(k) * hop + window / 2.0) / kRate; };
    auto indexAt = [&](double t) { return size_t(std::max(0.0, t * kRate - window / 2.0) / hop); };
    auto mean = [](const std::vector<double>& e, size_t from, size_t to) {
        double s = 0;
        for (size_t k = from; k < to; ++k) s += e[k];
        return s / double(to - from);
    };
    const double outRef = mean(outLevel, indexAt(r.runStart - 1.0), indexAt(r.runStart - 0.1));
    const double inRef = mean(inLevel, indexAt(r.end + 0.5), indexAt(r.end + 1.5));
    auto dB = [](double x, double ref) { return 20 * std::log10(std::max(x, 1e-12) / ref); };
    // The switch: where the incoming tone first comes within 6 dB of its level.
    size_t cut = indexAt(r.runStart);
    while (cut < inLevel.size() && dB(inLevel[cut], inRef) < -6) ++cut;
    ASSERT_LT(cut, inLevel.size());
    const double cutAt = timeOf(cut);
    std::cout << "Hard Cut: switch " << (cutAt - r.runStart) * 1000 << " ms after the run started" << std::endl;

    // Five dips of 20 ms come first, the incoming deck silent all the while. The faders glide over
    // a few milliseconds, so the dips are heard as steps: the tone's peak over each of its cycles
    // only falls, holding still on the dips' levels in between (a dip's timer fires on a block of
    // the render, so one may last a single block and run into the next), and just before the
    // switch it is at the fifth dip (0.70). The switch starts about half a window after the centre
    // of the first window that hears the incoming deck.
    EXPECT_GE(cutAt - r.runStart, 0.09);
    EXPECT_LE(cutAt - r.runStart, 0.2);
    size_t heard = indexAt(r.runStart);
    for (; dB(inLevel[heard], inRef) < -40; ++heard) {}
    EXPECT_GE(timeOf(heard), cutAt - 0.015);
    const size_t cycle = 44;   // samples, a millisecond
    auto peakAt = [&](double t) {
        float p = 0;
        for (size_t i = size_t(t * kRate); i < size_t(t * kRate) + cycle; ++i) p = std::max(p, std::abs(r.v[i]));
        return double(p);
    };
    double peakRef = 0;
    for (int k = 0; k < 100; ++k) peakRef += peakAt(r.runStart - 0.5 + k * 0.004) / 100;
    double lastPeak = 0, highest = 0;
    // Which dips' levels the peak held for 5 ms or more.
    std::set<int> heldDips;
    int stillFor = 0;
    for (double t = r.runStart + 0.002; t + 0.001 < timeOf(heard); t += 0.001) {
        const double d = dB(peakAt(t), peakRef);
        if (t > r.runStart + 0.005) {
            EXPECT_LE(d, lastPeak + 0.01) << "at " << t - r.runStart << " s";
        }
        stillFor = std::abs(d - lastPeak) < 0.02 ? stillFor + 1 : 0;
        for (int k = 1; k <= 5; ++k)
            if (stillFor >= 5 && std::abs(d - 20 * std::log10(1.0 - 0.06 * k)) < 0.15) heldDips.insert(k);
        highest = std::max(highest, d);
        lastPeak = d;
    }
    // The dips' timers run on the event loop beside the render, so which dips last a whole glide
    // varies a little from run to run (a busy machine shortens some); with faders that glide too
    // long none of them is ever held.
    EXPECT_GE(heldDips.size(), 2u) << "the dips ran together into one descent";
    EXPECT_NEAR(lastPeak, 20 * std::log10(0.70), 0.15);
    EXPECT_LT(highest, 0.05);
    // The switch itself: the outgoing deck gone and the incoming deck at full level within 20 ms.
    const size_t settled = indexAt(cutAt + 0.020);
    EXPECT_LT(dB(outLevel[settled], outRef), -40);
    EXPECT_GT(dB(inLevel[settled], inRef), -0.5);
    EXPECT_LT(dB(mean(outLevel, settled, indexAt(cutAt + 0.5)), outRef), -60);
    std::cout << "  outgoing " << lastPeak << " dB just before the switch; 20 ms after it: outgoing " << dB(outLevel[settled], outRef)
              << " dB, incoming " << dB(inLevel[settled], inRef) << " dB" << std::endl;
    expectNeutral("after completion");
}

// Each of the eight stepped strategies on two click tracks whose tones sit on the equaliser
// bands (outgoing: 72 Hz bass and 1 kHz clicks; incoming: 90 Hz bass and 8 kHz clicks), forced as
// the developer option forces it. The levels of those four frequencies in the render, at points
// of the strategy's run and relative to each deck heard alone at full level, show its curves;
// the incoming beats stay on the outgoing grid wherever the incoming clicks are heard; nothing
// clips; both decks end neutral.
enum Band { outBass, inBass, outClick, inClick };
constexpr double bandHz[] = {72, 90, 1000, 8000};
constexpr const char* bandName[] = {"outgoing bass", "incoming bass", "outgoing clicks", "incoming clicks"};
// A band's level (dB against its reference) at progress p of the strategy's own run.
struct Level {
    double p;
    Band band;
    double lo, hi;
};
struct StrategyCase {
    TransitionStrategy strategy;
    std::vector<Level> levels;
};
constexpr double any = 1e9;
// Drop Exit places its window from the outgoing track's structure: its points are placed in the
// test from the window its log line reports.
const StrategyCase kStrategyCases[] = {
    {TransitionStrategy::dropExitParallelBuild, {}},
    // Incoming bass killed until the swap point, the outgoing bass gone once it is forced.
    {TransitionStrategy::vocalDodge, {{0.2, inBass, -any, -12}, {0.2, outBass, -3, any}, {0.98, outBass, -any, -20}, {0.98, inBass, -3, any}}},
    // The dry outgoing signal is cut (−96 dB) a tenth of the way in: the clicks still heard
    // after it are the echo, dying away.
    {TransitionStrategy::vocalDodgeEchoOut, {{0.05, outClick, -3, any}, {0.2, outClick, -30, -3}, {0.45, outClick, -any, -20}, {0.3, inBass, -3, any}}},
    // Both tracks' mids and highs overlap in the middle (under their reverbs); the basses swap
    // half-way, never both full. The outgoing deck's dry share is 45 % under its reverb at 55 %
    // wet, about 7 dB down on top of its curve.
    {TransitionStrategy::breakdownBlend,
     {{0.4, outBass, -13, any}, {0.4, inBass, -any, -20}, {0.6, inBass, -18, any}, {0.6, outBass, -any, -20}, {0.5, outClick, -16, any},
      {0.5, inClick, -20, any}}},
    // The incoming bass comes in first, the outgoing bass is cut after 40 % of the short run.
    {TransitionStrategy::energyMatchQuickSwap, {{0.2, inBass, -any, -12}, {0.2, outBass, -3, any}, {0.6, outBass, -any, -15}, {0.6, inBass, -4, any}}},
    // The basses cross where the incoming high-pass lets the incoming bass through (45 % to 60 %):
    // until then the outgoing bass stays full. The sweeps show beside the equalisers: at 0.3 the
    // incoming high-pass still stands near 280 Hz; at 0.75 the outgoing low-pass is near 390 Hz and
    // takes the 1 kHz clicks about 12 dB under the −20 dB of the equaliser and fader.
    {TransitionStrategy::filterSweep,
     {{0.1, inBass, -any, -20}, {0.3, inBass, -any, -22}, {0.44, outBass, -3, any}, {0.62, outBass, -any, -18}, {0.62, inBass, -4, any},
      {0.75, outClick, -any, -30}}},
    // The incoming deck silent until 30 %, open after 70 %; the outgoing deck fades out.
    {TransitionStrategy::echoOut, {{0.2, inBass, -any, -30}, {0.2, inClick, -any, -30}, {0.8, inBass, -3, any}, {0.8, outBass, -any, -20}}},
    // Both decks at full level at the peak, the bass handed to the incoming deck. The incoming
    // clicks pass the time-stretcher (128 → 124 BPM), which spreads a 6 ms burst over its frames:
    // their loudest 3 ms lose up to about 5 dB depending on where a burst falls.
    {TransitionStrategy::doubleDrop,
     {{0.2, inBass, -any, -8}, {0.5, outBass, -any, -12}, {0.5, inBass, -4, any}, {0.5, outClick, -3, any}, {0.5, inClick, -6, any}, {0.9, outBass, -any, -15}}},
};

class StrategyRenderTest : public DJMixExecutionTest, public ::testing::WithParamInterface<StrategyCase> {};

TEST_P(StrategyRenderTest, ShapesTheBandsAsItsCurvesSay) {
    const StrategyCase& c = GetParam();
    const QString name = planning::displayName(c.strategy);
    engine->setStrategyOverride(c.strategy);
    // At half the usual level, so that the two decks at full level together stay under the master
    // limiter's ceiling and the bands are measured as the strategy shapes them.
    auto a = clickTrackFile("a", 124, 70, 1000, 72, 0.5f);
    auto b = clickTrackFile("b", 128, 70, 8000, 90, 0.5f);
    startTwoDecks(a, b);
    // Render time of the strategy's start and end (from the frame's lines) and of completion.
    const ForcedRun r = forcedTransition();
    const std::vector<float>& v = r.v;
    const double runStart = r.runStart, runEnd = r.runEnd, end = r.end;
    ASSERT_EQ(engine->currentTrack(), b);
    ASSERT_GT(runStart, 0);
    ASSERT_GT(runEnd, runStart);
    EXPECT_TRUE(log.contains("🎛️ Using strategy: " + name));
    EXPECT_TRUE(log.contains("✅ iOS Ryvo: " + name + " crossfade complete (beat-aligned)"));

    const double beat = 60.0 / 124;
    // A bass tone's amplitude over [from, to); a click band's loudest 3 ms there.
    auto level = [&](Band band, double from, double to) {
        const size_t i0 = size_t(std::max(0.0, from) * kRate), i1 = std::min(v.size(), size_t(to * kRate));
        if (i1 <= i0 + 256) return 0.0;
        const std::vector<float> part(v.begin() + ptrdiff_t(i0), v.begin() + ptrdiff_t(i1));
        if (band == outBass || band == inBass) return envelope(part, bandHz[band], kRate, int(part.size()), int(part.size())).front() / double(part.size());
        const std::vector<double> e = envelope(part, bandHz[band], kRate, 128, 32);
        return *std::max_element(e.begin(), e.end()) / 128.0;
    };
    // References: two beats of each deck alone at full level.
    const double run = runEnd - runStart;
    double reference[4];
    for (Band band : {outBass, outClick}) reference[band] = level(band, runStart - 2 * beat - 0.5, runStart - 0.5);
    for (Band band : {inBass, inClick}) reference[band] = level(band, end + 0.5, end + 0.5 + 2 * beat);
    auto dBAt = [&](Band band, double p) {
        const double t = runStart + p * run;
        return 20 * std::log10(std::max(level(band, t - beat / 2, t + beat / 2), 1e-9) / reference[band]);
    };
    // The run takes the planned length; Quick Swap the longest whole phrase within 60 % of it, the
    // light Vocal Dodge the longest whole phrase within 12 s.
    const double planned = engine->lastCrossfadeDuration();
    ASSERT_TRUE(engine->transitionPlan());
    const double expectedRun = c.strategy == TransitionStrategy::energyMatchQuickSwap
                                   ? transitions::QuickSwap::swapSeconds(planned, engine->transitionPlan()->length.barSeconds)
                               : c.strategy == TransitionStrategy::vocalDodge
                                   ? planning::wholePhrasesWithin(planned, 12.0, engine->transitionPlan()->length.barSeconds)
                                                                                      : planned;
    EXPECT_NEAR(run, expectedRun, 0.05) << "planned " << planned << " s";
    std::vector<Level> levels = c.levels;
    if (c.strategy == TransitionStrategy::dropExitParallelBuild) {
        // Bass killed on the incoming deck before the swap window, handed over inside it.
        const QStringList placed = log.lines().filter("   🎛️ Drop Exit: Bass killed on incoming, swap at ");
        ASSERT_EQ(placed.size(), 1);
        const QStringList parts = placed[0].split(' ', Qt::SkipEmptyParts);
        const double swapStart = parts[parts.size() - 4].chopped(2).toDouble() / 100;   // "40%,"
        const double swapEnd = parts.back().chopped(1).toDouble() / 100;               // "70%"
        ASSERT_GT(swapEnd, swapStart);
        levels = {{swapStart - 0.08, inBass, -any, -12}, {swapStart - 0.08, outBass, -4, any},
                  {swapEnd + 0.08, inBass, -3, any},      {swapEnd + 0.08, outBass, -any, -20}};
    }
    for (const Level& l : levels) {
        const double d = dBAt(l.band, l.p);
        std::cout << name.toStdString() << ": " << bandName[l.band] << " at " << l.p << ": " << d << " dB" << std::endl;
        EXPECT_GE(d, l.lo) << bandName[l.band] << " at " << l.p;
        EXPECT_LE(d, l.hi) << bandName[l.band] << " at " << l.p;
    }

    // Effects start with the strategy that has them, as its table says.
    const auto [outEffect, inEffect] = TransitionDSPManager::effectsForStrategy(c.strategy);
    EXPECT_EQ(log.contains("🎛️ P2 DSP: outgoing=" + displayName(outEffect) + ", incoming=" + displayName(inEffect) + " for " + name),
              outEffect != TransitionEffectKind::none || inEffect != TransitionEffectKind::none);

    // Beats: the incoming clicks against the outgoing grid wherever they are heard (12 dB
    // under their reference or louder) during the run.
    const std::vector<double> outClicks = onsets(v, 1000, kRate, beat, runStart - 4, runStart);
    ASSERT_GE(outClicks.size(), 6u);
    double s = 0, co = 0;
    for (double t : outClicks) {
        s += std::sin(2 * std::numbers::pi * t / beat);
        co += std::cos(2 * std::numbers::pi * t / beat);
    }
    const double phase = std::atan2(s, co) / (2 * std::numbers::pi) * beat;
    double worst = 0;
    int heard = 0;
    for (double t : onsets(v, 8000, kRate, beat, runStart, runEnd)) {
        if (20 * std::log10(std::max(level(inClick, t - 0.005, t + 0.015), 1e-9) / reference[inClick]) < -12) continue;
        ++heard;
        worst = std::max(worst, std::abs(wrap(t - phase, beat)));
    }
    std::cout << name.toStdString() << ": run " << run << " s, " << heard << " incoming beats heard, worst phase error " << worst * 1000
              << " ms" << std::endl;
    EXPECT_GE(heard, 3);
    EXPECT_LT(worst, 0.010);
    float peakSample = 0;
    for (float x : v) peakSample = std::max(peakSample, std::abs(x));
    EXPECT_LT(peakSample, 1.0f);
    expectNeutral("after completion");
    expectAuditCleanApartFromTempoRamp(2);
}

INSTANTIATE_TEST_SUITE_P(Strategies, StrategyRenderTest, ::testing::ValuesIn(kStrategyCases), [](const auto& info) {
    QString name = planning::displayName(info.param.strategy);
    name.remove(QRegularExpression("[^A-Za-z]"));
    return name.toStdString();
});

// Echo Out leaves on its delay throw: the outgoing track clicks once a bar, so its echoes are
// heard on the silent beats between. Levels are against the bar's click before the transition.
// Before it those beats are silent; once the throw is up (0.8 s) the beat after each click
// repeats it (75 % wet: about 2.5 dB under the dry click, less the fader), the third beat fainter
// still; from its release at 40 % of the planned length (feedback off, the echo faded out over a
// second) they are silent again while the bar's own click still sounds.
TEST_F(DJMixExecutionTest, EchoOutRepeatsTheOutgoingClicksOnTheBeatsBetweenUntilItsRelease) {
    engine->setStrategyOverride(TransitionStrategy::echoOut);
    auto a = beatTrackFile("a", 124, 70, clickTrack(124, 70, 1000, 72, kRate, 0.125, 0.25, 4));
    auto b = clickTrackFile("b", 128, 70, 8000, 90, 0.5f);
    startTwoDecks(a, b);
    const ForcedRun r = forcedTransition();
    ASSERT_EQ(engine->currentTrack(), b);
    ASSERT_GT(r.runEnd, r.runStart);
    ASSERT_TRUE(log.contains("🎛️ FX: Delay throw ON (deck 1, 1/4=484ms, fb=65%)"));
    const double beat = 60.0 / 124, bar = 4 * beat, planned = engine->lastCrossfadeDuration();
    const double release = r.runStart + 0.4 * planned;

    // The loudest 12 ms of the clicks' tone around a time (windows long enough to keep the basses
    // out of it).
    auto clickAt = [&](double t) {
        constexpr int window = 512;
        const size_t i0 = size_t((t - 0.015) * kRate), i1 = size_t((t + 0.03) * kRate);
        const std::vector<float> part(r.v.begin() + ptrdiff_t(i0), r.v.begin() + ptrdiff_t(i1));
        const std::vector<double> e = envelope(part, 1000, kRate, window, 32);
        return *std::max_element(e.begin(), e.end()) / window;
    };
    const double from = std::max(0.5, r.runStart - 8);
    const std::vector<double> bars = onsets(r.v, 1000, kRate, bar, from, r.runStart);
    ASSERT_GE(bars.size(), 3u);
    double s = 0, co = 0, reference = 0;
    for (double t : bars) {
        s += std::sin(2 * std::numbers::pi * t / bar);
        co += std::cos(2 * std::numbers::pi * t / bar);
    }
    const double phase = std::atan2(s, co) / (2 * std::numbers::pi) * bar;
    const double firstBar = phase + bar * std::ceil((from - phase) / bar);
    int before = 0, during = 0, after = 0;
    for (double tb = firstBar; tb < r.runStart - bar; tb += bar) {
        reference += clickAt(tb);
        ++before;
    }
    ASSERT_GE(before, 2);
    reference /= before;
    auto dBAt = [&](double t) { return 20 * std::log10(std::max(clickAt(t), 1e-9) / reference); };
    for (double tb = firstBar; tb + bar < r.runEnd; tb += bar) {
        const double click = dBAt(tb), first = dBAt(tb + beat), third = dBAt(tb + 3 * beat);
        std::cout << QString::asprintf("bar at %+.2f s of the run: click %.1f dB, one beat on %.1f dB, three beats on %.1f dB", tb - r.runStart,
                                       click, first, third)
                         .toStdString()
                  << std::endl;
        if (tb + bar < r.runStart) {
            EXPECT_LT(first, -40) << "bar at " << tb - r.runStart;
        } else if (tb > r.runStart + 0.8 && tb + 3 * beat < release) {
            ++during;
            EXPECT_GT(first, -8) << "bar at " << tb - r.runStart;
            EXPECT_LT(first, -1) << "bar at " << tb - r.runStart;
            EXPECT_LT(third, first - 3) << "bar at " << tb - r.runStart;
        } else if (tb > release + 1.0) {
            ++after;
            EXPECT_GT(click, -28) << "bar at " << tb - r.runStart;
            EXPECT_LT(first, click - 30) << "bar at " << tb - r.runStart;
        }
    }
    EXPECT_GE(during, 2);
    EXPECT_GE(after, 2);
    expectNeutral("after completion");
}

// A crossfade planned longer than what is left of the outgoing track (9 s of a 40 s file, for a
// 15.5 s crossfade): a loop of the outgoing track carries it through the whole length, the loop
// ending before the file does; where no loop is made (here a quiet stretch makes it too unsure),
// the crossfade is cut to the time left less 2 s, and that is the length recorded and run. Either
// way the outgoing deck plays until the crossfade is over and the mix never falls silent.
TEST_F(DJMixExecutionTest, ACrossfadeLongerThanTheRunwayLoopsTheOutgoingTrackOrIsCappedToIt) {
    for (const bool quietStretch : {false, true}) {
        SCOPED_TRACE(quietStretch ? "capped" : "looped");
        makeEngine();
        SetUp();
        blocks.clear();
        rendered = 0;
        engine->setStrategyOverride(TransitionStrategy::standardCrossfade);
        auto a = clickTrackFile("a", 124, 40, 2000, 55);
        if (quietStretch) a->setEnergyCurve(QVector<double>(40, 0.1));
        a->setVocalTimeline(QVector<double>(40, 0.0));   // clicks: whatever the live reading says
        auto b = clickTrackFile("b", 128, 60, 5000, 82);
        startTwoDecks(a, b);
        const ForcedRun r = forcedTransition(31.0, 0.0);
        const std::vector<float>& v = r.v;
        const double runStart = r.runStart, runEnd = r.runEnd;
        ASSERT_EQ(engine->currentTrack(), b);
        ASSERT_GT(runStart, 0);
        ASSERT_GT(runEnd, runStart);
        const double ran = engine->lastCrossfadeDuration();
        EXPECT_TRUE(log.contains(QString::asprintf("🎵 iOS Ryvo: Starting Standard Crossfade crossfade over %.1fs", ran)));
        EXPECT_NEAR(runEnd - runStart, ran, 0.05);
        if (quietStretch) {
            EXPECT_TRUE(log.contains("⚠️ Crossfade 15.5s exceeds remaining track time 9.0s — capping to 7.0s"));
            EXPECT_NEAR(ran, 7.0, 0.05);
            EXPECT_FALSE(log.contains("🔁 P3: LOOP ACTIVATED"));
        } else {
            EXPECT_TRUE(log.contains("🔁 P3: Loop extends outgoing deck — full crossfade duration maintained"));
            EXPECT_NEAR(ran, 15.48, 0.05);
            const QStringList loops = log.lines().filter("🔁 P3: LOOP ACTIVATED on Deck 1 — ");
            ASSERT_EQ(loops.size(), 1);
            const QRegularExpressionMatch m = QRegularExpression("\\(([0-9.]+)s–([0-9.]+)s\\)").match(loops[0]);
            ASSERT_TRUE(m.hasMatch()) << loops[0].toStdString();
            EXPECT_LE(m.captured(2).toDouble(), 40.0);
        }
        // The outgoing track is heard on every beat through the first 80 % of the run, while its
        // fader is still up (a track that ran out would fall silent from 9 s on), and the mix is
        // never silent from a second before the run to a second after it.
        const double beat = 60.0 / 124;
        const size_t heard = onsets(v, 2000, kRate, beat, runStart, runStart + 0.8 * ran).size();
        EXPECT_GE(double(heard), std::floor(0.8 * ran / beat) - 1);
        double quietest = 1;
        const size_t win = size_t(0.05 * kRate);
        for (size_t i = size_t((runStart - 1) * kRate); i + win < size_t((runEnd + 1) * kRate) && i + win < v.size(); i += win)
            quietest = std::min(quietest, rms(v, i, i + win));
        EXPECT_GT(quietest, 0.05);
        engine.reset();
    }
}

// A short incoming track cannot carry the planned 15.5 s fade-in: the crossfade is cut so that
// the incoming track still has two seconds left when it takes over, and it is the one playing
// (not a finished deck) when the transition completes.
TEST_F(DJMixExecutionTest, ACrossfadeLongerThanTheIncomingTrackHasLeftIsCappedToIt) {
    engine->setStrategyOverride(TransitionStrategy::standardCrossfade);
    auto a = clickTrackFile("a", 124, 70, 2000, 55);
    auto b = clickTrackFile("b", 128, 12, 5000, 82);
    startTwoDecks(a, b);
    // The incoming track has about four seconds left once the run is over (its last two, and
    // what the whole phrases leave of the cap): the tail plays it out.
    const ForcedRun r = forcedTransition(6.3, 10.0);
    ASSERT_EQ(engine->currentTrack(), b);
    const QStringList caps = log.lines().filter("s exceeds the incoming track's remaining time ");
    ASSERT_EQ(caps.size(), 1) << log.lines().join('\n').toStdString();
    const QRegularExpressionMatch m =
        QRegularExpression("^⚠️ Crossfade 15\\.5s exceeds the incoming track's remaining time ([0-9.]+)s — capping to ([0-9.]+)s$").match(caps[0]);
    ASSERT_TRUE(m.hasMatch()) << caps[0].toStdString();
    const double remaining = m.captured(1).toDouble(), capped = m.captured(2).toDouble();
    EXPECT_NEAR(capped, remaining - 2.0, 0.051);
    // What runs is whole phrases within the cap: 4 bars at the outgoing 124 BPM, not 9.5 s.
    const double ran = engine->lastCrossfadeDuration();
    EXPECT_NEAR(ran, 4 * 240.0 / 124, 0.051);
    EXPECT_LE(ran, capped);
    EXPECT_TRUE(log.contains("📐 Capped length kept to whole phrases: 4 bars (7.7s)")) << log.lines().join('\n').toStdString();
    EXPECT_NEAR(r.runEnd - r.runStart, ran, 0.05);
    // It ends later as the track playing, not under its own fade-in.
    const QStringList lines = log.lines();
    EXPECT_FALSE(log.contains("🔇 Deck 2 finished (inactive deck, ignored)"));
    const qsizetype complete = lines.indexOf(QStringLiteral("✅ Transition complete! Active deck: 2"));
    ASSERT_GE(complete, 0);
    EXPECT_GT(lines.indexOf(QStringLiteral("⏹️ Deck 2 finished (active deck)")), complete);
}

// The mix goes on past a short track: a transition onto a track with seconds left is followed by
// the next track from Up Next, not by the mix ending with tracks still queued.
TEST_F(DJMixExecutionTest, AShortIncomingTrackIsFollowedByTheNextTrackFromUpNext) {
    engine->setStrategyOverride(TransitionStrategy::standardCrossfade);
    auto a = clickTrackFile("a", 124, 70, 2000, 55);
    auto b = clickTrackFile("b", 128, 12, 5000, 82);
    auto c = clickTrackFile("c", 126, 70, 3000, 70);
    engine->selection().allTracks = {a, b, c};
    startTwoDecks(a, b);
    engine->setAutoTransitionEnabled(true);
    // Checked as the transition completes: b has only seconds left then, and c (analysed by then)
    // follows at once.
    forcedTransition(6.3, 0.0);
    ASSERT_EQ(engine->currentTrack(), b);
    play(40, [&] { return engine->currentTrack() == c; });
    EXPECT_EQ(engine->currentTrack(), c);
    EXPECT_TRUE(engine->isPlaying());
    EXPECT_FALSE(log.contains("no next track available"));
}

// Two tracks sung all through: the clash measured over the planned crossfade is heavy (90 %), so
// the crossfade is cut to four bars at the outgoing track's tempo (126 BPM when it has none), and
// that is the length recorded and run.
TEST_F(DJMixExecutionTest, AHeavyVocalClashCutsTheCrossfadeToFourBarsOfTheOutgoingTempo) {
    FeatureFlags::shared().setEnableVocalClashDetection(true);
    // The flag outlives this test in the process: switched off again however the test ends.
    struct FlagOff {
        ~FlagOff() { FeatureFlags::shared().setEnableVocalClashDetection(false); }
    } flagOff;
    struct Case {
        double outBpm;
        double cap;
    };
    for (const Case& c : {Case{124, 16 * 60.0 / 124}, Case{std::nan(""), 16 * 60.0 / 126}}) {
        SCOPED_TRACE(c.outBpm);
        makeEngine();
        SetUp();
        blocks.clear();
        rendered = 0;
        engine->setStrategyOverride(TransitionStrategy::standardCrossfade);
        auto a = clickTrackFile("a", 124, 70, 2000, 55);
        auto b = clickTrackFile("b", 128, 70, 5000, 82);
        a->setSmartBPM(c.outBpm);
        for (const TrackPtr& t : {a, b}) {
            t->setVocalTimeline(QVector<double>(70, 0.9));
            t->setHasVocals(true);
        }
        startTwoDecks(a, b);
        const ForcedRun r = forcedTransition();
        ASSERT_EQ(engine->currentTrack(), b);
        EXPECT_TRUE(log.contains(QStringLiteral("   🎤 Post-analysis: Heavy vocal clash (90%) — recapping to 4 bars (") +
                                 QString::asprintf("%.1fs)", c.cap)))
            << log.lines().filter("Post-analysis").join('\n').toStdString();
        EXPECT_NEAR(engine->lastCrossfadeDuration(), c.cap, 1e-9);
        EXPECT_TRUE(log.contains(QString::asprintf("🎵 iOS Ryvo: Starting Standard Crossfade crossfade over %.1fs", c.cap)));
        EXPECT_NEAR(r.runEnd - r.runStart, c.cap, 0.05);
        engine.reset();
    }
}

// Two loud tracks (a steady mid tone over bass and clicks) under a forced Double Drop with auto
// gain on, both raised by the most it gives (+6 dB): each deck alone peaks at about −1.5 dBFS, but
// at the drop both play at full level (the bass passing from one to the other) and their sum goes
// well past full scale. The master limiter holds every output sample under its ceiling, touches
// only the stretch where the sum is over it (and its release after), and leaves the rest of the
// render exactly the master mix, one look-ahead late.
TEST_F(DJMixExecutionTest, DoubleDropOfTwoLoudTracksWithAutoGainNeverClips) {
    UserDefaults::standard().set("autoGainEnabled", true);
    engine->setStrategyOverride(TransitionStrategy::doubleDrop);
    const auto loud = [](double bpm, double clickHz, double bassHz, double midHz) {
        std::vector<float> v = clickTrack(bpm, 70, clickHz, bassHz, kRate, 0.1, 0.02);
        for (size_t i = 0; i < v.size(); ++i) v[i] += float(0.3 * std::sin(2 * std::numbers::pi * midHz * double(i) / kRate));
        return v;
    };
    auto a = beatTrackFile("a", 124, 70, loud(124, 1000, 72, 440));
    auto b = beatTrackFile("b", 128, 70, loud(128, 8000, 90, 523.25));
    for (const TrackPtr& t : {a, b}) t->setNormalizedGain(6.03);
    startTwoDecks(a, b);
    const ForcedRun r = forcedTransition();
    ASSERT_EQ(engine->currentTrack(), b);
    ASSERT_GT(r.runStart, 0);
    ASSERT_GT(r.runEnd, r.runStart);
    EXPECT_TRUE(log.contains("🎛️ Using strategy: Double Drop"));
    EXPECT_FLOAT_EQ(engine->deck(2).mixer->outputVolume(), 2.0f);   // auto gain on the deck left playing
    const float ceiling = audio::PeakLimiterNode::ceiling();
    const size_t lag = size_t(engine->outputLatencyFrames());
    ASSERT_EQ(beforeLimiter.size(), r.v.size());

    // Over full scale before the limiter, under its ceiling after it.
    size_t loudest = 0;
    for (size_t i = 0; i < beforeLimiter.size(); ++i)
        if (std::abs(beforeLimiter[i]) > std::abs(beforeLimiter[loudest])) loudest = i;
    const float before = std::abs(beforeLimiter[loudest]);
    float after = 0;
    for (float x : r.v) after = std::max(after, std::abs(x));
    EXPECT_GT(before, 1.1f);
    EXPECT_LE(after, ceiling + 1e-6f);
    EXPECT_GT(after, 0.95f * ceiling);   // limited, not pushed down

    // Where the sum goes over the ceiling: only inside the run, loudest where both decks are at
    // full level (40–55 % of the run, then the outgoing deck fades). Over is the wave, between
    // the samples too (eight times oversampled through a long windowed sinc), read as the limiter
    // reads it, its margin included.
    const auto waveOver = [&](size_t from) {
        const auto at = [&](long long i) { return i >= 0 && i < (long long)beforeLimiter.size() ? double(beforeLimiter[size_t(i)]) : 0.0; };
        const double over = double(ceiling) / audio::PeakLimiterNode::kTruePeakMargin;
        for (size_t n = from; n < from + 512 && n < beforeLimiter.size(); ++n) {
            if (std::abs(at((long long)n)) > over) return true;
            if (std::abs(at((long long)n)) < over / 2 && std::abs(at((long long)n + 1)) < over / 2) continue;
            for (int p = 1; p < 8; ++p) {
                double y = 0;
                for (int k = -31; k <= 32; ++k) {
                    const double t = p / 8.0 - k;
                    y += at((long long)n + k) * (0.5 + 0.5 * std::cos(std::numbers::pi * t / 33)) * std::sin(std::numbers::pi * t) / (std::numbers::pi * t);
                }
                if (std::abs(y) > over) return true;
            }
        }
        return false;
    };
    double firstOver = -1, lastOver = -1, firstEngaged = -1, lastEngaged = -1, engaged = 0;
    float smallestGain = 1;
    for (size_t b = 0; b < blocks.size(); ++b) {
        const auto from = beforeLimiter.begin() + ptrdiff_t(b * 512);
        const bool over = std::any_of(from, from + 512, [&](float x) { return std::abs(x) > ceiling; }) || waveOver(b * 512);
        if (over && firstOver < 0) firstOver = blocks[b].time;
        if (over) lastOver = blocks[b].time;
        if (blocks[b].limiterGain < 1) {
            if (firstEngaged < 0) firstEngaged = blocks[b].time;
            lastEngaged = blocks[b].time;
            engaged += 512 / kRate;
        }
        smallestGain = std::min(smallestGain, blocks[b].limiterGain);
    }
    const double run = r.runEnd - r.runStart;
    const double loudestAt = (double(loudest) / kRate - r.runStart) / run;
    std::cout << "Double Drop, auto gain +6 dB: master mix peak " << 20 * std::log10(before) << " dBFS at " << loudestAt * 100
              << " % of the run, output peak " << 20 * std::log10(after) << " dBFS, largest gain reduction "
              << -20 * std::log10(smallestGain) << " dB; over the ceiling " << (firstOver - r.runStart) / run * 100 << "–"
              << (lastOver - r.runStart) / run * 100 << " % of the run, limiter engaged " << engaged << " s of the " << run
              << " s run" << std::endl;
    ASSERT_GT(firstOver, 0);
    EXPECT_GE(firstOver, r.runStart);
    EXPECT_LE(lastOver, r.runEnd);
    EXPECT_GE(loudestAt, 0.35);
    EXPECT_LE(loudestAt, 0.65);
    // The limiter acts from the first sample over the ceiling to its release after the last one.
    EXPECT_GE(firstEngaged, firstOver);
    EXPECT_LE(lastEngaged, lastOver + 1.5);
    EXPECT_LE(smallestGain, ceiling / before + 1e-4f);

    // Every block the limiter left alone is the master mix exactly, one look-ahead late.
    size_t changed = 0;
    for (size_t b = 0; b < blocks.size(); ++b) {
        if (blocks[b].limiterGain < 1) continue;
        for (size_t i = std::max(b * 512, lag); i < (b + 1) * 512; ++i) changed += r.v[i] != beforeLimiter[i - lag];
    }
    EXPECT_EQ(changed, 0u);
    expectNeutral("after completion");
}

// Two tracks whose sections differ by about 8 dB against their own averages: each track's
// loudness correction levels the tracks as wholes, so without a trim the mix steps by that much
// where the quiet section meets the loud one. The incoming deck is trimmed to meet the outgoing
// level at the handover, then ridden back to its correction at most 1 dB per bar. A boost is
// bounded by the peaks of the seconds it is heard over, not by a louder peak elsewhere.
TEST_F(DJMixExecutionTest, SectionsOfDifferentLevelsMeetAtTheHandoverAndTheTrimRidesBack) {
    constexpr double bpm = 120, seconds = 70;
    const auto sectionTrack = [&](const QString& title, double quiet, double clickAt) {
        return analysedSectionTrack(title, bpm, seconds, quiet, clickAt);
    };
    struct Case {
        const char* what;
        double outQuiet, inQuiet;   // seconds of each track's quiet start
        double trimSign;            // the incoming deck raised (+1) or lowered (-1)
        double inClickAt;           // where the incoming track peaks at full scale (0: it does not)
    };
    // The quiet intros outlast every phrase line the transition could end on (16 bars end at the
    // incoming second 32), so the handover lands in them.
    const Case cases[] = {
        {"a quiet intro entering against a loud section", 0, 40, +1, 0},
        {"a loud section entering against a quiet one", 30, 0, -1, 0},
        // The whole track's peak leaves 6 dB over no correction, too little for the intro; the
        // click plays long after the ride is over.
        {"a quiet intro of a track that peaks at full scale near its end", 0, 40, +1, 66},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        freshEngine();
        UserDefaults::standard().set("autoGainEnabled", true);
        engine->setStrategyOverride(TransitionStrategy::standardCrossfade);
        const TrackPtr a = sectionTrack("a", c.outQuiet, 0), b = sectionTrack("b", c.inQuiet, c.inClickAt);
        startTwoDecks(a, b);
        constexpr double leadIn = 6.3;
        const ForcedRun r = forcedTransition(leadIn, 40.0);
        ASSERT_EQ(engine->currentTrack(), b);
        ASSERT_GT(r.end, leadIn);
        const auto level = [&](double from) { return 20 * std::log10(std::max(rms(r.v, size_t(from * kRate), size_t((from + 1) * kRate)), 1e-9)); };
        const double step = level(r.end) - level(leadIn - 1);
        std::cout << c.what << ": level step " << step << " dB across the transition" << std::endl;
        EXPECT_LE(std::abs(step), 3.0);
        const QStringList matches = log.lines().filter(QString::fromUtf8("🎚️ Level match: outgoing section"));
        ASSERT_EQ(matches.size(), 1) << log.lines().join('\n').toStdString();
        EXPECT_TRUE(matches.front().contains(c.trimSign > 0 ? "incoming deck +" : "incoming deck -")) << matches.front().toStdString();

        // After the handover the deck alone returns to its correction, never faster than 1 dB a
        // bar (2 s at 120 BPM) while its quiet start plays (it may come down faster once the
        // music rises under it), and stays there.
        // A fall may begin that much before the loud part: the rise is read over a window ending at
        // each slice, and the ride applies a fall one tick (a slice) early so it lands on its slice.
        const double fallLead = planning::kLevelRiseWindowSeconds + 2 * planning::kLevelSliceSeconds;
        const double quietEnds = c.inQuiet > 0 ? r.end + c.inQuiet - (engine->deck(2).node->renderedFrame() / kRate - 40.0) - fallLead
                                               : std::numeric_limits<double>::infinity();
        const float correction = engine->autoGainAdjusted(b, 1.0f);
        EXPECT_FLOAT_EQ(engine->deck(2).mixer->outputVolume(), correction);
        EXPECT_EQ(engine->levelTrimDB(2), 0.0);
        EXPECT_FALSE(engine->levelRideActive(2));
        std::vector<std::pair<double, double>> ride;   // (time, dB against the correction)
        for (const Block& k : blocks)
            if (k.time >= r.end) ride.emplace_back(k.time, 20 * std::log10(double(k.inVolume) / double(correction)));
        ASSERT_FALSE(ride.empty());
        EXPECT_GT(std::abs(ride.front().second), 3.0);   // trimmed at the handover
        for (size_t i = 0, j = 0; i < ride.size() && ride[i].first < quietEnds; ++i) {
            while (ride[i].first - ride[j].first > 2.0) ++j;
            EXPECT_LE(std::abs(ride[i].second - ride[j].second), 1.0 + 1e-3) << "at " << ride[i].first << " s";
        }
        EXPECT_NEAR(ride.back().second, 0.0, 1e-4);
    }
}

// Vocal Dodge + Echo Out meets the incoming level where the incoming deck carries the mix (15 %
// in, the outgoing dry signal gone), and the handover's for its own seconds: within the blend the
// trim moves from the one to the other, so an incoming track whose level falls between the two
// (10 dB, half-way) meets the outgoing level at the handover as well, within 3 dB. Held from 15 %
// to the handover, the trim met on seconds the blend had left behind stood at the handover and
// the mix stepped by the whole fall.
TEST_F(DJMixExecutionTest, ATrimMetWithinTheBlendMovesToTheHandoversOwnLevelByTheBlendsEnd) {
    constexpr double bpm = 120, seconds = 90, leadIn = 6.3, tail = 6;
    const auto run = [&](const std::function<bool(double)>& quietAt) {
        freshEngine();
        UserDefaults::standard().set("autoGainEnabled", true);
        engine->setStrategyOverride(TransitionStrategy::vocalDodgeEchoOut);
        startTwoDecks(analysedSectionTrack("a", bpm, seconds, 0, 0), analysedShapedTrack("b", bpm, seconds, quietAt));
        return forcedTransition(leadIn, tail);
    };
    // The run's entry and length in incoming track seconds, from the plan: "… N bars (D s),
    // Vocal Dodge + Echo Out, entry at X s".
    const auto plan = [&]() -> std::pair<double, double> {
        static const QRegularExpression re(QStringLiteral("bars \\(([0-9.]+)s\\), Vocal Dodge \\+ Echo Out, entry at ([0-9.]+)s"));
        const QStringList lines = log.lines().filter(QString::fromUtf8("🎛️ DJ Mix plan: "));
        const QRegularExpressionMatch m = lines.isEmpty() ? QRegularExpressionMatch() : re.match(lines.front());
        if (!m.hasMatch()) return {-1, -1};
        return {m.captured(2).toDouble(), m.captured(1).toDouble()};
    };
    // The entry depends on the incoming track's layout: the fall goes half-way between where a
    // render met the level and where its run ended, until a render meets and ends with it between.
    double fall = 22;
    ForcedRun r;
    bool placed = false;
    for (int attempt = 0; attempt < 4 && !placed; ++attempt) {
        r = run([&](double t) { return t >= fall; });
        const auto [entry, length] = plan();
        ASSERT_GT(length, 0) << log.lines().join('\n').toStdString();
        const double metAt = entry + 0.15 * length, runEndAt = entry + length;
        std::cout << "level met at incoming second " << metAt << ", run ends at " << runEndAt << ", the level falls at " << fall << std::endl;
        placed = fall > metAt + 2 && fall < runEndAt - 2;
        if (!placed) fall = (metAt + runEndAt) / 2;
    }
    ASSERT_TRUE(placed);
    ASSERT_EQ(engine->currentTrack()->title(), "b");
    const auto level = [&](double from) { return 20 * std::log10(std::max(rms(r.v, size_t(from * kRate), size_t((from + 1) * kRate)), 1e-9)); };
    const double step = level(r.end) - level(leadIn - 1);
    std::cout << "level step " << step << " dB across the transition" << std::endl;
    EXPECT_LE(std::abs(step), 3.0);
    const QStringList handover = log.lines().filter(QString::fromUtf8("🎚️ Level match at the handover: "));
    ASSERT_EQ(handover.size(), 1) << log.lines().join('\n').toStdString();
    EXPECT_TRUE(handover.front().contains("incoming deck +")) << handover.front().toStdString();
}

// Two steady tracks of one RMS, one a sub-bass line and one in the presence band: by their RMS they
// meet, but the ear hears the bright one several dB louder. The trim meets what is heard (the
// decks' own audio, K-weighted), so the mix steps by little as the ear weighs it; by the RMS alone
// it stepped by the whole difference.
TEST_F(DJMixExecutionTest, TheHandoverMeetsTheLevelAsHeardNotTheRms) {
    constexpr double bpm = 120, seconds = 70;
    const auto never = [](double) { return false; };
    const struct {
        const char* what;
        std::vector<double> outTones, inTones;
        double trimSign;
    } cases[] = {
        {"a bright track entering against a sub-bass line", {45.0, 90.0}, {2500.0, 4000.0}, -1},
        {"a sub-bass line entering against a bright track", {2500.0, 4000.0}, {45.0, 90.0}, +1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        freshEngine();
        UserDefaults::standard().set("autoGainEnabled", true);
        engine->setStrategyOverride(TransitionStrategy::standardCrossfade);
        const TrackPtr a = analysedShapedTrack("a", bpm, seconds, never, 0, c.outTones);
        const TrackPtr b = analysedShapedTrack("b", bpm, seconds, never, 0, c.inTones);
        startTwoDecks(a, b);
        constexpr double leadIn = 6.3;
        const ForcedRun r = forcedTransition(leadIn, 6.0);
        ASSERT_EQ(engine->currentTrack(), b);
        audio::PcmBuffer mix;
        mix.sampleRate = kRate;
        mix.left = r.v;
        mix.right = r.v;
        const auto before = audio::kWeightedLoudness(mix, leadIn - 1, 1), after = audio::kWeightedLoudness(mix, r.end, 1);
        ASSERT_TRUE(before && after);
        const QStringList matches = log.lines().filter(QString::fromUtf8("🎚️ Level match: outgoing section"));
        ASSERT_EQ(matches.size(), 1) << log.lines().join('\n').toStdString();
        std::cout << c.what << ": heard step " << *after - *before << " LU; " << matches.front().toStdString() << std::endl;
        EXPECT_TRUE(matches.front().contains(c.trimSign > 0 ? "incoming deck +" : "incoming deck -")) << matches.front().toStdString();
        EXPECT_LE(std::abs(*after - *before), 2.0);
    }
}

// The incoming track's quiet start (10 dB down) runs past where 8 bars would hand over: the
// transition ends at the next phrase line instead, where the track plays at its own level, and the
// mix neither steps nor needs a trim there. Where nothing within reach ends outside the quiet start,
// the planned length stays (the trims above).
TEST_F(DJMixExecutionTest, ATransitionDoesNotEndInTheIncomingTracksQuietStart) {
    constexpr double bpm = 120, seconds = 70, leadIn = 6.3, tail = 12;
    freshEngine();
    UserDefaults::standard().set("autoGainEnabled", true);
    engine->setStrategyOverride(TransitionStrategy::standardCrossfade);
    startTwoDecks(analysedSectionTrack("a", bpm, seconds, 0, 0), analysedSectionTrack("b", bpm, seconds, 20, 0));
    const ForcedRun r = forcedTransition(leadIn, tail);
    ASSERT_EQ(engine->deck(2).timePitch->rate(), 1.0f);
    const QStringList moved = log.lines().filter(QString::fromUtf8("🎚️ Handover in the incoming track's break"));
    ASSERT_EQ(moved.size(), 1) << log.lines().join('\n').toStdString();
    EXPECT_TRUE(moved.front().contains("ending after 16 bars")) << moved.front().toStdString();
    const double handedOver = engine->deck(2).node->renderedFrame() / kRate - tail;
    EXPECT_GT(handedOver, 20.0);
    const auto level = [&](double from) { return 20 * std::log10(std::max(rms(r.v, size_t(from * kRate), size_t((from + 1) * kRate)), 1e-9)); };
    EXPECT_LE(std::abs(level(r.end) - level(leadIn - 1)), 3.0);
    for (double t = r.end; t + 1 <= r.end + tail - 1; t += 0.5) EXPECT_GE(level(t) - level(leadIn - 1), -3.0) << "at " << t << " s";
}

// The incoming track's quiet start ends shortly after the handover, its loud part 10 dB up and as
// loud as the outgoing track: the trim lifts the quiet seconds to the outgoing level and comes
// down as the loud part arrives, so neither the handover nor the loud part steps by more than
// 3 dB, and the level never sinks in between. A first render finds where the handover leaves the
// incoming track; the second puts the loud part `after` seconds past it.
TEST_F(DJMixExecutionTest, AQuietStartThatEndsJustAfterTheHandoverIsMetAndTheTrimFallsAsTheLoudPartArrives) {
    constexpr double bpm = 120, seconds = 70, outgoingSeconds = 30, leadIn = 6.3, tail = 12;
    double handover = -1;   // the incoming track's second at the last transition's completion
    // The handover can land a little elsewhere once the incoming track's layout changes: a case
    // renders again with the loud passage moved after it, until that passage begins within a
    // quarter second of the case's distance after the handover.
    // The handover falls on whole seconds of the incoming layout, and moving the loud passage
    // moves those seconds too, so a distance of 2.5 s can never be met; the later case asks 3.5 s.
    std::vector<double> runs = {0.0, 1.5, 3.5};
    int checked = 0, retries = 0;
    for (size_t k = 0; k < runs.size(); ++k) {
        const double after = runs[k];
        SCOPED_TRACE(after);
        freshEngine();
        UserDefaults::standard().set("autoGainEnabled", true);
        engine->setStrategyOverride(TransitionStrategy::standardCrossfade);
        const double quiet = after == 0 ? 40 : handover + after;
        // The outgoing track leaves no room for 16 bars, so the transition cannot end past the quiet
        // start instead.
        startTwoDecks(analysedSectionTrack("a", bpm, outgoingSeconds, 0, 0), analysedSectionTrack("b", bpm, seconds, quiet, 0));
        const ForcedRun r = forcedTransition(leadIn, tail);
        ASSERT_EQ(engine->deck(2).timePitch->rate(), 1.0f);
        if (after == 0) {
            handover = engine->deck(2).node->renderedFrame() / kRate - tail;
            continue;
        }
        const auto level = [&](double from, double length = 1) {
            return 20 * std::log10(std::max(rms(r.v, size_t(from * kRate), size_t((from + length) * kRate)), 1e-9));
        };
        const double before = level(leadIn - 1);
        // Where this render handed over: the loud part must begin where the case puts it, so
        // each case checks its own distance.
        const double handedOver = engine->deck(2).node->renderedFrame() / kRate - tail;
        if (std::abs(quiet - handedOver - after) > 0.25) {
            std::cout << "the handover moved to " << handedOver << " s; the loud part begins at " << quiet << " s" << std::endl;
            handover = handedOver;
            if (retries++ < 4) runs.push_back(after);
            continue;
        }
        ++checked;
        const double loudAt = r.end + quiet - handedOver;   // the render's second where the loud part begins
        std::cout << "loud part " << quiet - handedOver << " s after: step " << level(r.end) - before << " dB, loud part "
                  << level(loudAt + 0.5) - before << " dB" << std::endl;
        EXPECT_LE(std::abs(level(r.end) - before), 3.0);
        EXPECT_LE(level(loudAt, 2) - before, 3.0);
        EXPECT_GE(level(loudAt, 2) - before, -3.0);
        for (double t = r.end; t + 0.5 <= loudAt + 2; t += 0.25) EXPECT_GE(level(t, 0.5) - before, -3.0) << "at " << t << " s";
        const QStringList matches = log.lines().filter(QString::fromUtf8("🎚️ Level match: outgoing section"));
        ASSERT_EQ(matches.size(), 1);
        EXPECT_TRUE(matches.front().contains("as the music rises under it")) << matches.front().toStdString();
        EXPECT_FALSE(engine->levelRideActive(2));
        EXPECT_EQ(engine->levelTrimDB(2), 0.0);
    }
    EXPECT_EQ(checked, 2);
}

// A Hard Cut into a short quiet lead-in before a section that pulses: the track's seconds alternate
// loud and 10 dB down (as the lead-in is), but for six quiet seconds the handover lands in, the
// first accent `after` seconds past it. The ride cannot follow pulses down, and each accent stands
// near an accent's allowance over the outgoing level, so held to the accents the trim would leave
// the cut 5.6 dB under the level it leaves. The trim meets the cut and eases down ahead of the
// first accent: the cut steps by at most 3 dB, no second of the accents stands more than an
// accent's allowance over the level before, and the trim never rises and falls at most 3 dB a bar
// on top of its ride. A first render finds where the handover leaves the incoming track (the
// incoming cue depends on the track's layout, so the layout is that of the render measured).
TEST_F(DJMixExecutionTest, AHardCutIntoAShortQuietLeadInMeetsTheOutgoingLevelAndEasesDownBeforeTheAccents) {
    constexpr double bpm = 120, bar = 2, seconds = 70, leadIn = 6.3, tail = 12, after = 3.5;
    double handover = 17;
    int checked = 0;
    for (int run = 0; run < 4 && checked == 0; ++run) {
        freshEngine();
        UserDefaults::standard().set("autoGainEnabled", true);
        engine->setStrategyOverride(TransitionStrategy::hardCut);
        // On a whole track second, so the accents are the energy curve's seconds.
        const double accent = std::round(handover + after);
        const TrackPtr b = analysedShapedTrack("b", bpm, seconds, [accent](double t) {
            return (t < accent && t >= accent - 6) || int(std::floor(t - accent)) % 2 != 0;
        });
        startTwoDecks(analysedSectionTrack("a", bpm, seconds, 0, 0), b);
        const ForcedRun r = forcedTransition(leadIn, tail);
        ASSERT_EQ(engine->deck(2).timePitch->rate(), 1.0f);
        const double handedOver = engine->deck(2).node->renderedFrame() / kRate - tail;
        handover = handedOver;
        if (std::abs(accent - handedOver - after) > 0.5) continue;
        ++checked;
        const auto level = [&](double from, double length = 1) {
            return 20 * std::log10(std::max(rms(r.v, size_t(from * kRate), size_t((from + length) * kRate)), 1e-9));
        };
        const double before = level(leadIn - 1);
        const auto rendered = [&](double trackSecond) { return r.end + trackSecond - handedOver; };
        double loudest = -100, loudestStretch = -100;
        for (double k = accent; rendered(k + 3) <= r.end + tail; ++k) {
            loudest = std::max(loudest, level(rendered(k)) - before);
            loudestStretch = std::max(loudestStretch, level(rendered(k), 3) - before);
        }
        std::cout << "Hard Cut " << accent - handedOver << " s before the accents: step " << level(r.end) - before
                  << " dB, loudest accent " << loudest << " dB and 3 s " << loudestStretch << " dB over the level before" << std::endl;
        EXPECT_LE(std::abs(level(r.end) - before), 3.0);
        EXPECT_LE(loudest, planning::kLoudestSecondOvershootDB + 0.1);
        EXPECT_LE(loudestStretch, planning::kLoudestOvershootDB + 0.1);
        const QStringList matches = log.lines().filter(QString::fromUtf8("🎚️ Level match: outgoing section"));
        ASSERT_EQ(matches.size(), 1);
        EXPECT_TRUE(matches.front().contains("ahead of a louder passage")) << matches.front().toStdString();
        // The deck's trim against its correction from the cut on: never up, and down at most the
        // ease and the ride's own rate over any bar, with a tick's lead (a fall lands on its slice,
        // not a tick late).
        const float correction = engine->autoGainAdjusted(b, 1.0f);
        std::vector<std::pair<double, double>> trim;
        for (const Block& k : blocks)
            if (k.time >= r.end) trim.emplace_back(k.time, 20 * std::log10(double(k.inVolume) / double(correction)));
        ASSERT_FALSE(trim.empty());
        const double gain = trim.front().second;
        const double fastest = (planning::kLevelEaseDBPerBar + gain / planning::levelRideBars(gain)) * (1 + 2 * 0.1 / bar);
        for (size_t i = 0, j = 0; i < trim.size(); ++i) {
            if (i > 0) EXPECT_LE(trim[i].second, trim[i - 1].second + 1e-4) << "rises at " << trim[i].first << " s";
            while (trim[i].first - trim[j].first > bar) ++j;
            EXPECT_LE(trim[j].second - trim[i].second, fastest) << "at " << trim[i].first << " s";
        }
    }
    EXPECT_EQ(checked, 1);
}

} // namespace
