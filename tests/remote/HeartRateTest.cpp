// Heart-rate tempo: scripts of a single wearer and of a class driving an engine that renders
// offline under the test clock.
#include "engine/EngineFixture.h"
#include "remote/RyvoWatchServer.h"
#include "WatchClient.h"

#include "library/FeatureFlags.h"

using namespace ryvo;
using namespace ryvo::test;

namespace {

class HeartRateEngineTest : public EngineTest {
protected:
    RyvoWatchServer server;
    std::unique_ptr<WatchClient> watch;
    TrackPtr slow, fast;

    void SetUp() override {
        EngineTest::SetUp();
        FeatureFlags::shared().setRyvoMode(RyvoMode::hartu);
        server.setListenAddress(QHostAddress::LocalHost);
        engine->installWatchServerCallbacks(server);
        server.start(0);
        watch = std::make_unique<WatchClient>(server.port());
    }
    void TearDown() override {
        FeatureFlags::shared().setRyvoMode(RyvoMode::pro);
        if (HasFailure()) std::cerr << log.lines().join('\n').toStdString() << std::endl;
        EngineTest::TearDown();
    }
    // The watch has its answer before the GUI thread has acted on the reading: wait for that.
    void reading(int bpm) {
        const int before = log.count("🌐 RyvoWatchServer: Biometric HR=");
        ASSERT_EQ(watch->post("/ryvo/state", QJsonObject{{"bpm", bpm}}).code, 200);
        ASSERT_TRUE(pumpUntil([&] { return log.count("🌐 RyvoWatchServer: Biometric HR=") > before; }));
        pumpEvents();
    }
    // Renders in blocks, the clock following the audio.
    void play(double seconds) {
        std::vector<float> v;
        for (double done = 0; done < seconds; done += 4096 / kRate) {
            v.clear();
            out->renderInto(v, 4096);
            clock.advance(4096 / kRate);
            engine->pumpAudioEvents();
            pumpEvents();
        }
    }
    void libraryOfTwo() {
        slow = makeTrack("Slow", sine(440, 150, kRate));
        slow->setSmartBPM(120);
        fast = makeTrack("Fast", sine(660, 60, kRate));
        fast->setSmartBPM(158);   // near where the climbing target stands when the transition runs
        engine->setAllTracks({slow, fast});
    }
};

} // namespace

TEST_F(HeartRateEngineTest, ZonesBecomeTargetTemposOnlyInHeartRateMode) {
    const struct { int hr; int target; const char* zone; } zones[] = {
        {79, 85, "resting"}, {80, 110, "light"},   {109, 110, "light"},   {110, 130, "moderate"},
        {139, 130, "moderate"}, {140, 150, "vigorous"}, {159, 150, "vigorous"}, {160, 170, "peak"},
    };
    for (const auto& z : zones) {
        engine->handleWatchBiometrics(z.hr, "run", std::nullopt, true);
        EXPECT_EQ(engine->biometricBPMHistory().last().first, z.target) << z.hr;
        EXPECT_EQ(engine->biometricHRZone().toString(), z.zone) << z.hr;
    }
    FeatureFlags::shared().setRyvoMode(RyvoMode::pro);
    log.clear();
    const int readings = engine->biometricBPMHistory().size();
    engine->handleWatchBiometrics(150, "run", std::nullopt, true);
    EXPECT_EQ(engine->biometricBPMHistory().size(), readings);
    EXPECT_FALSE(log.contains("💓"));
    engine->handleRemoteCommand("set_bpm", {{"target_bpm", 120}});
    EXPECT_TRUE(log.contains("💓 Biometric BPM ignored — Ryvo mode is pro, not Hartu"));
}

TEST_F(HeartRateEngineTest, SetBpmReadsClearsAndRefuses) {
    engine->handleRemoteCommand("set_bpm", {{"target_bpm", 128.9}, {"hr_zone", "moderate"}});
    EXPECT_EQ(engine->biometricTargetBPM().toInt(), 128);
    EXPECT_TRUE(log.contains("💓 Biometric BPM raw=128, smoothed=128 (zone: moderate, history: 1 readings)"));
    engine->handleRemoteCommand("set_bpm", {{"target_bpm", 128}});
    EXPECT_TRUE(log.contains("💓 Smoothed target unchanged at 128 BPM — no action needed"));
    for (const QVariantMap& absurd : {QVariantMap{{"target_bpm", 1e9}}, QVariantMap{{"target_bpm", INFINITY}}}) {
        engine->handleRemoteCommand("set_bpm", absurd);
        EXPECT_EQ(engine->biometricTargetBPM().toInt(), 128);
    }
    for (const QVariantMap& clear : {QVariantMap{{"target_bpm", 0}}, QVariantMap{{"target_bpm", "120"}}, QVariantMap()}) {
        engine->handleRemoteCommand("set_bpm", {{"target_bpm", 128}});
        engine->handleRemoteCommand("set_bpm", clear);
        EXPECT_FALSE(engine->biometricTargetBPM().isValid());
    }
}

TEST_F(HeartRateEngineTest, SingleWearerForcesATransitionOnceTheTargetHoldsFarFromTheTrack) {
    libraryOfTwo();
    engine->setAutoTransitionEnabled(false);
    select(slow);
    engine->play();
    pumpEvents();

    // A young track is never cut short.
    reading(100);   // light → 110, 10 BPM below the playing 120
    EXPECT_EQ(engine->biometricTargetBPM().toInt(), 110);
    EXPECT_TRUE(log.contains("💓⏱️ Biometric forced transition skipped — track only played 0s (minimum 60s)"));
    for (int i = 0; i < 13; ++i) {   // a steady 110 for a minute: the target does not move
        play(5);
        reading(100);
    }
    EXPECT_TRUE(log.contains("💓 Smoothed target unchanged at 110 BPM"));

    // The runner speeds up: the target climbs towards 170 over several readings; once it has
    // held within 7 BPM for 15 s a transition is scheduled and runs 12 s later.
    int step = 0;
    while (!engine->hasPendingBiometricTransition() && step++ < 12) {
        play(5);
        reading(165);
    }
    ASSERT_TRUE(engine->hasPendingBiometricTransition()) << "no transition scheduled";
    EXPECT_TRUE(log.contains("scheduling forced transition in 12s"));
    play(13);
    ASSERT_TRUE(pumpUntil([&] {
        play(0.1);
        return log.contains("💓⏱️ FORCING BIOMETRIC TRANSITION: 'Slow' → 'Fast'");
    }, 20000));
    play(2);
    EXPECT_TRUE(engine->isTransitioning() || engine->currentTrack() == fast);
}

TEST_F(HeartRateEngineTest, ClassAverageDrivesTheTargetWithTwoOrMoreFreshMembers) {
    auto member = [&](const char* id, int bpm) {
        ASSERT_EQ(watch->post("/ryvo/class/heartrate", QJsonObject{{"member_id", id}, {"bpm", bpm}}).code, 200);
        ASSERT_TRUE(pumpUntil([&] {
            for (const ClassMember& m : server.groupClass().members())
                if (m.id == id && m.heartRate == bpm && m.lastUpdate == clock.now()) return true;
            return false;
        }));
    };
    member("a", 150);
    clock.advance(5);
    EXPECT_FALSE(engine->biometricTargetBPM().isValid());   // one wearer is not a class
    member("b", 160);
    member("c", 175);
    clock.advance(5);   // average 161: peak
    EXPECT_EQ(server.classAverageHR(), 161);
    EXPECT_EQ(engine->biometricTargetBPM().toInt(), 170);
    EXPECT_EQ(engine->biometricHRZone().toString(), "peak");
    // b and c stop; a keeps reporting. Once only a is fresh, one wearer no longer steers the music.
    for (int i = 0; i < 8 && server.classAverageHR() != 100; ++i) {
        member("a", 100);
        clock.advance(5);
    }
    ASSERT_EQ(server.classAverageHR(), 100);
    const int target = engine->biometricTargetBPM().toInt();
    const int readings = engine->biometricBPMHistory().size();
    for (int i = 0; i < 3; ++i) {
        member("a", 100);
        clock.advance(5);
    }
    EXPECT_EQ(engine->biometricTargetBPM().toInt(), target);
    EXPECT_EQ(engine->biometricBPMHistory().size(), readings);
    const QJsonObject status = watch->get("/ryvo/status").json();
    EXPECT_FALSE(status.contains("class"));   // readings alone make no class
    EXPECT_EQ(status["now_playing"].toObject()["track_title"].toString(), "Not Playing");
}
