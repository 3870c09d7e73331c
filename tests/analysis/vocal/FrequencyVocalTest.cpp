// The frequency-based vocal timeline: worked signals (silence, a voice-band tone, bass only,
// part-seconds) at both common rates, and speech laid over generated dance music, where the sung
// span must be found to within two seconds and the bare music must read as instrumental.
#include "analysis/Signals.h"
#include "analysis/vocal/FrequencyBasedVocalDetector.h"
#include "analysis/vocal/VoiceSignals.h"
#include "platform/Log.h"
#include "tools/common/WavWriter.h"
#include "tools/trackgen/TrackGen.h"

#include <QTemporaryDir>
#include <gtest/gtest.h>

using namespace ryvo;

// Runs the frequency-based detector on generated signals and checks the per-second timeline it
// returns, together with its verdict, its log lines and its error. Most checks hand it decoded
// audio in memory; one test writes a WAV file and makes the detector read it back. The music test
// runs the same track twice, bare and then with speech laid over it, so the added voice is the
// difference between the two results. LeakSanitizer calls the hook below by name and ignores leaks
// whose stack passes through fftwf_malloc_plain.
extern "C" const char* __lsan_default_suppressions() { return "leak:fftwf_malloc_plain\n"; }

namespace {

DecodedAudio tone(double hz, double seconds, double sampleRate, float amp = 0.5f) {
    // The cast drops a fraction of a sample, and both channels get the same sine, starting at
    // phase zero.
    DecodedAudio a = test::makeAudio(sampleRate, 2, int64_t(seconds * sampleRate));
    for (auto& ch : a.channelData)
        for (size_t i = 0; i < ch.size(); ++i) ch[i] = amp * float(std::sin(2 * M_PI * hz * double(i) / sampleRate));
    return a;
}

// Used in failure messages: {0.5, 1} prints as "0.50 1.00".
QString timelineText(const std::vector<double>& t) {
    QStringList parts;
    for (double v : t) parts << QString::number(v, 'f', 2);
    return parts.join(' ');
}

// First and last second above 0.5 in [from, to); -1 when none.
std::pair<int, int> vocalSpan(const std::vector<double>& t) {
    int first = -1, last = -1;
    for (size_t i = 0; i < t.size(); ++i)
        if (t[i] > 0.5) {
            // Set once, while last moves with every hit, so quiet seconds inside the span do not
            // split it: hits at 20, 21 and 38 give {20, 38}.
            if (first < 0) first = int(i);
            last = int(i);
        }
    return {first, last};
}

} // namespace

TEST(FrequencyVocalDetection, WorkedSignals) {
    struct Case {
        const char* name;
        DecodedAudio audio;
        size_t count;
        double min, max;   // every value within
        bool hasVocals;
    };
    // Only whole seconds count: 3.9 s gives three values and 0.8 s gives none. The bass row allows
    // a small presence, up to 0.25, but still no vocals.
    const Case cases[] = {
        {"silence", test::silence(5, 44100), 5, 0.0, 0.0, false},
        {"1 kHz tone", tone(1000, 5, 44100), 5, 1.0, 1.0, true},
        {"1 kHz tone at 48 kHz", tone(1000, 5, 48000), 5, 1.0, 1.0, true},
        {"bass only", tone(80, 5, 44100), 5, 0.0, 0.25, false},
        {"3.9 s keeps three seconds", tone(1000, 3.9, 44100), 3, 1.0, 1.0, true},
        {"shorter than a second", tone(1000, 0.8, 44100), 0, 0.0, 0.0, false},
    };
    FrequencyBasedVocalDetector detector;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        VocalDetectionError error;
        // The path names no file, so the result has to come from the audio passed in.
        const auto r = detector.detectVocals(QStringLiteral("/nonexistent.wav"), &c.audio, &error);
        ASSERT_TRUE(r);
        EXPECT_EQ(r->timeline.size(), c.count);
        // An empty timeline skips this loop, so the 0.8 s case rests on the size and hasVocals
        // checks.
        for (double v : r->timeline) {
            EXPECT_GE(v, c.min);
            EXPECT_LE(v, c.max);
        }
        EXPECT_EQ(r->hasVocals, c.hasVocals);
        EXPECT_EQ(r->method, VocalDetectionMethod::frequencyBased);
        EXPECT_EQ(r->confidence, 0.7);
    }
}

TEST(FrequencyVocalDetection, ReadsTheFileAndReportsWhenDebugging) {
    QTemporaryDir dir;
    const QString path = dir.filePath("tone.wav");
    // 61.5 s must give 61 values, and is long enough to reach the 30-40s log line.
    const DecodedAudio a = tone(1000, 61.5, 22050);
    ASSERT_TRUE(wav::writePlanar(path, a.channelData, 22050));
    VocalSwitches s;
    s.debugVocalDetection = true;
    VocalDetectionManager::shared().setSwitches(s);
    LogCapture log;
    VocalDetectionError error;
    const auto r = FrequencyBasedVocalDetector().detectVocals(path, nullptr, &error);
    // The manager is shared by the whole process, so the switches are reset before the ASSERT
    // below, which could leave the test early with debugging still on.
    VocalDetectionManager::shared().setSwitches({});
    ASSERT_TRUE(r);
    EXPECT_EQ(r->timeline.size(), 61u);
    EXPECT_TRUE(log.contains("Timeline [0-20s]: 100% 100%"));
    EXPECT_TRUE(log.contains("Timeline [30-40s]: "));
    EXPECT_TRUE(log.contains("Avg presence: 1.00, significant: 100%"));

    // A file that cannot be read is the reader's failure, not a result.
    const auto missing = FrequencyBasedVocalDetector().detectVocals(dir.filePath("missing.wav"), nullptr, &error);
    EXPECT_FALSE(missing);
    EXPECT_EQ(error.kind, VocalDetectionError::Kind::platform);
}

TEST(FrequencyVocalDetection, FindsSpeechOverDanceMusic) {
    for (double rate : {44100.0, 48000.0}) {
        SCOPED_TRACE(rate);
        const std::vector<float> voice = test::synthesiseSpeech(test::kSungLine, rate);
        ASSERT_FALSE(voice.empty()) << "espeak-ng is needed (scripts/setup.sh installs it)";
        trackgen::TrackSpec spec;
        spec.seconds = 60;
        spec.sampleRate = rate;
        spec.arrangement = false;
        DecodedAudio music = trackgen::generateTrack(spec).audio;

        FrequencyBasedVocalDetector detector;
        VocalDetectionError error;
        // The bare track has to be measured first, because layVoice then mixes the speech into the
        // same buffer.
        const auto bare = detector.detectVocals("music.wav", &music, &error);
        ASSERT_TRUE(bare);
        EXPECT_FALSE(hasSignificantVocals(bare->timeline, std::nullopt)) << timelineText(bare->timeline).toStdString();
        EXPECT_FALSE(bare->hasVocals);

        test::layVoice(music, voice, 20, 40, test::kVoiceGain);
        const auto sung = detector.detectVocals("song.wav", &music, &error);
        ASSERT_TRUE(sung);
        // If no second passes 0.5 both ends are -1, which fails the checks below.
        const auto [first, last] = vocalSpan(sung->timeline);
        EXPECT_NEAR(first, 20, 2) << timelineText(sung->timeline).toStdString();
        // The voice ends at 40 s, so the last second holding it is index 39.
        EXPECT_NEAR(last, 39, 2) << timelineText(sung->timeline).toStdString();
        // Inside the span the voice is heard most of the time.
        int heard = 0;
        for (int i = 20; i < 40; ++i) heard += sung->timeline[size_t(i)] > 0.5;
        // 14 of the 20 seconds is 70%, which leaves room for pauses between words.
        EXPECT_GE(heard, 14) << timelineText(sung->timeline).toStdString();
        EXPECT_TRUE(hasSignificantVocals(sung->timeline, QString("Pop")));
    }
}
