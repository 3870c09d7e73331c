// The live output analyser's vocal estimate over a generated dance track with a sung line laid
// over its middle third, at 44.1 and 48 kHz: it rises while the voice sings and falls back after.
#include "EngineFixture.h"

#include "analysis/vocal/VoiceSignals.h"
#include "engine/RealTimeAudioAnalyzer.h"
#include "tools/trackgen/TrackGen.h"

using namespace ryvo;

TEST(LiveVocalEstimate, RisesOverTheSungPartAtTheOutputRate) {
    LogCapture log;
    for (double rate : {44100.0, 48000.0}) {
        SCOPED_TRACE(rate);
        const std::vector<float> voice = test::synthesiseSpeech(test::kSungLine, rate);
        ASSERT_FALSE(voice.empty()) << "espeak-ng is needed (scripts/setup.sh installs it)";
        trackgen::TrackSpec spec;
        spec.seconds = 60;
        spec.sampleRate = rate;
        spec.arrangement = false;
        DecodedAudio track = trackgen::generateTrack(spec).audio;
        test::layVoice(track, voice, 20, 40, test::kVoiceGain);

        VocalDetectionEngine vocals;
        RealTimeAudioAnalyzer analyser(nullptr, &vocals);
        analyser.setSampleRate(rate);
        // The estimate after each 4096-frame block, averaged per second of the track.
        std::vector<double> sum(60, 0.0);
        std::vector<int> count(60, 0);
        const std::vector<float>& left = track.channelData.front();
        for (size_t at = 0; at + 4096 <= left.size(); at += 4096) {
            analyser.processBuffer(left.data() + at, 4096);
            const size_t second = size_t(double(at + 4096) / rate);
            if (second < 60) sum[second] += vocals.smoothedVocalPresence(), ++count[second];
        }
        auto mean = [&](int from, int to) {
            double s = 0;
            int n = 0;
            for (int i = from; i < to; ++i) s += sum[size_t(i)], n += count[size_t(i)];
            return n ? s / n : 0.0;
        };
        QStringList perSecond;
        for (int i = 0; i < 60; ++i) perSecond << QString::number(count[size_t(i)] ? sum[size_t(i)] / count[size_t(i)] : 0, 'f', 2);
        const double before = mean(5, 19), during = mean(22, 39), after = mean(42, 58);
        EXPECT_GT(during, before + 0.05) << perSecond.join(' ').toStdString();
        EXPECT_GT(during, after + 0.05) << perSecond.join(' ').toStdString();
    }
    test::pumpEvents();
}
