// A tone played through the real output path (PortAudio → a PulseAudio null sink of its own) comes
// back on the sink's monitor. Skips when no sound server answers.
#include "engine/DJEngine.h"
#include "platform/Log.h"
#include "platform/decode/AudioFile.h"

#include "support/SoundSink.h"
#include "support/TestEnv.h"

#include <cmath>
#include <gtest/gtest.h>
#include <numbers>

#include "EngineFixture.h"

using namespace ryvo;
using namespace ryvo::test;

namespace {

double amplitudeAt(const std::vector<float>& v, double hz, double rate) {
    double re = 0, im = 0;
    for (size_t i = 0; i < v.size(); ++i) {
        re += v[i] * std::cos(2 * std::numbers::pi * hz * double(i) / rate);
        im -= v[i] * std::sin(2 * std::numbers::pi * hz * double(i) / rate);
    }
    return 2 * std::sqrt(re * re + im * im) / double(v.size());
}

TEST(RealTimePlayback, ToneReachesTheSoundServersMonitor) {
    if (!soundServerAnswers()) GTEST_SKIP() << "no sound server";
    TempHome home;
    LogCapture log(false);
    const QString capture = home.file("capture.wav");
    PrivateSink sink;
    ASSERT_TRUE(sink.ok());
    sink.useAsDefaultForThisProcess();
    SinkRecorder rec(sink.monitor(), capture);
    ASSERT_TRUE(rec.start());

    const QString path = home.file("tone.wav");
    writeWav(path, sine(440, 4.0, 44100, 0.5), 44100);
    auto t = Track::make();
    t->setTitle("tone");
    t->setDuration(4.0);
    t->setBookmarkData(QUrl::fromLocalFile(path).toEncoded());

    DJEngine engine(std::make_unique<audio::PortAudioOutput>(512));
    if (engine.output().name() != "PortAudio") {
        GTEST_SKIP() << "no PortAudio device: " << log.lines().join('\n').toStdString();
    }
    bool loaded = false;
    engine.loadSelectedTrack(t, [&] { loaded = true; });
    ASSERT_TRUE(pumpUntil([&] { return loaded; }, 20000));
    engine.setMasterVolume(1.0f);
    engine.play();
    // Wait until the device has consumed 2.5 s of audio (counted by the graph, not by a timer).
    const uint64_t target = uint64_t(2.5 * engine.graph().sampleRate()) + engine.graph().framesRendered();
    ASSERT_TRUE(pumpUntil([&] { return engine.graph().framesRendered() >= target; }, 20000));
    engine.stop();
    ASSERT_TRUE(rec.stopAfter(0.5));

    QString error;
    auto audio = decodeAudioFile(capture, &error);
    ASSERT_TRUE(audio) << error.toStdString();
    const auto& ch = audio->channelData[0];
    // The loudest quarter second of the capture holds the tone at its level. A short window, so that
    // an underrun on a busy machine (a gap in what the server received) does not lower the reading.
    double best = 0;
    const size_t span = size_t(audio->sampleRate) / 4;
    for (size_t at = 0; at + span <= ch.size(); at += span / 8) {
        std::vector<float> window(ch.begin() + ptrdiff_t(at), ch.begin() + ptrdiff_t(at + span));
        best = std::max(best, amplitudeAt(window, 440, audio->sampleRate));
    }
    EXPECT_NEAR(best, 0.5, 0.1);
}

} // namespace
