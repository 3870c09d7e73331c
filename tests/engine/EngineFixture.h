// An engine rendering offline under a manual clock, in an isolated home, with WAV files made on
// the spot.
#pragma once

#include "engine/DJEngine.h"
#include "platform/Log.h"
#include "platform/decode/AudioFile.h"

#include "support/TestEnv.h"

#include <QDataStream>
#include <QFile>
#include <cmath>
#include <gtest/gtest.h>
#include <numbers>

#include "tools/common/WavWriter.h"

namespace ryvo::test {

inline std::vector<float> sine(double hz, double seconds, double rate, double amp = 0.5) {
    std::vector<float> v(size_t(seconds * rate));
    for (size_t i = 0; i < v.size(); ++i) v[i] = float(amp * std::sin(2 * std::numbers::pi * hz * double(i) / rate));
    return v;
}

// 16-bit PCM stereo WAV (the same samples on both channels).
inline void writeWav(const QString& path, const std::vector<float>& mono, int rate) {
    std::vector<float> stereo(mono.size() * 2);
    for (size_t i = 0; i < mono.size(); ++i) stereo[2 * i] = stereo[2 * i + 1] = mono[i];
    wav::writeInterleaved(path, stereo, 2, rate);
}

inline double rms(const std::vector<float>& v, size_t from = 0, size_t to = SIZE_MAX) {
    to = std::min(to, v.size());
    double s = 0;
    for (size_t i = from; i < to; ++i) s += double(v[i]) * v[i];
    return to > from ? std::sqrt(s / double(to - from)) : 0.0;
}

inline std::vector<float> left(const std::vector<float>& interleaved) {
    std::vector<float> v(interleaved.size() / 2);
    for (size_t i = 0; i < v.size(); ++i) v[i] = interleaved[2 * i];
    return v;
}

class EngineTest : public ::testing::Test {
protected:
    static constexpr double kRate = 44100;
    TempHome home;
    ManualClock clock;
    ManualClock::Scope clockScope{clock};
    LogCapture log;
    std::unique_ptr<DJEngine> engine;
    audio::OfflineOutput* out = nullptr;

    void SetUp() override { makeEngine(); }
    void TearDown() override { engine.reset(); }

    // The voice backend has the engine registered, its mode synced and its commands polled, with
    // no request of the start-up still on its way: a reply landing later would start the poll
    // timer or send events in the middle of what the test measures.
    bool waitForVoiceBackend() {
        return pumpUntil([&] {
            const auto& bridge = engine->wemboBridge();
            return bridge.isConnected() && bridge.isPolling() && bridge.pendingRequests() == 0;
        }, 5000);
    }

    void makeEngine() {
        engine.reset();
        auto o = std::make_unique<audio::OfflineOutput>(kRate, 512);
        out = o.get();
        engine = std::make_unique<DJEngine>(std::move(o));
        pumpEvents();
    }

    TrackPtr makeTrack(const QString& title, const std::vector<float>& samples, double cueIn = 0) {
        const QString path = home.file(title + ".wav");
        writeWav(path, samples, int(kRate));
        auto t = Track::make();
        t->setTitle(title);
        t->setGenre("House");
        t->setDuration(double(samples.size()) / kRate);
        t->setCueIn(cueIn);
        t->setBookmarkData(QUrl::fromLocalFile(path).toEncoded());
        return t;
    }
    // The samples the engine gets back from a WAV written by writeWav.
    static std::vector<float> quantised(const std::vector<float>& v) {
        std::vector<float> q(v.size());
        for (size_t i = 0; i < v.size(); ++i) q[i] = float(std::lround(std::clamp(v[i], -1.0f, 1.0f) * 32767.0f)) / 32768.0f;
        return q;
    }

    bool load(const TrackPtr& t, int deck, bool fromStart = false) {
        bool finished = false, result = false;
        engine->loadTrack(t, deck, fromStart, [&](bool ok) { finished = true; result = ok; });
        EXPECT_TRUE(pumpUntil([&] { return finished; }, 20000));
        pumpEvents();
        return result;
    }
    void select(const TrackPtr& t) {
        bool finished = false;
        engine->loadSelectedTrack(t, [&] { finished = true; });
        EXPECT_TRUE(pumpUntil([&] { return finished; }, 20000));
        pumpEvents();
    }
    // Deck 1 plays `a` at full master volume, deck 2 holds `b` cued at its start.
    void startTwoDecks(const TrackPtr& a, const TrackPtr& b) {
        select(a);
        ASSERT_TRUE(load(b, 2, true));
        engine->setMasterVolume(1.0f);
        engine->play();
        pumpEvents();
    }
    // Frames the output plays behind the decks (the master limiter's look-ahead): what a deck
    // renders at frame k of a render is heard at frame k + lag() of it.
    size_t lag() const { return size_t(engine->outputLatencyFrames()); }
    std::vector<float> render(double seconds) {
        std::vector<float> v;
        out->renderInto(v, int64_t(seconds * kRate));
        engine->pumpAudioEvents();
        pumpEvents();
        return v;
    }
};

// An engine whose start-up timer (0.1 s after construction) has fired before anything else, and
// so before the engine goes.
class StartedEngineTest : public EngineTest {
protected:
    void SetUp() override { freshEngine(); }
    void freshEngine() {
        makeEngine();
        clock.advance(0.11);
    }
};

} // namespace ryvo::test
