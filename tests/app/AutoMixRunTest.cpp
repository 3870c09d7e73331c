// The program, run headless with its developer option `--automix`, plays three short tracks in a
// row by itself through a null sink of the sound server; the capture of the sink's monitor holds
// the three tracks (a tone each) and the two crossfades between them. Skips when no sound server
// answers.
#include "platform/decode/AudioFile.h"

#include "support/SoundSink.h"
#include "support/TestEnv.h"
#include "tools/common/WavWriter.h"

#include <QProcess>
#include <QTemporaryDir>
#include <cmath>
#include <gtest/gtest.h>
#include <numbers>

using namespace ryvo;

namespace {

double toneLevel(const std::vector<float>& v, double hz, double rate, size_t from, size_t to) {
    double re = 0, im = 0;
    to = std::min(to, v.size());
    for (size_t i = from; i < to; ++i) {
        re += v[i] * std::cos(2 * std::numbers::pi * hz * double(i) / rate);
        im -= v[i] * std::sin(2 * std::numbers::pi * hz * double(i) / rate);
    }
    return to > from ? 2 * std::sqrt(re * re + im * im) / double(to - from) : 0.0;
}

// Writes one stereo sine file per (frequency, seconds) pair into `home`, at 0.4 of full scale.
QStringList writeTones(const QTemporaryDir& home, const std::vector<std::pair<double, double>>& tones) {
    QStringList files;
    for (size_t k = 0; k < tones.size(); ++k) {
        const double rate = 44100, hz = tones[k].first;
        std::vector<float> v(size_t(tones[k].second * rate));
        for (size_t i = 0; i < v.size(); ++i) v[i] = float(0.4 * std::sin(2 * std::numbers::pi * hz * double(i) / rate));
        files << home.filePath(QStringLiteral("tone%1.wav").arg(k + 1));
        if (!wav::writePlanar(files.back(), {v, v}, int(rate))) return {};
    }
    return files;
}

struct MixRun {
    bool finished = false;   // the program ended by itself within the wait
    QString out;             // its standard output, or why it could not run
    QString capture;         // the recording of the sink's monitor
};

// Runs the program's --automix over `files` with a fresh home in `home`, playing into a sink of
// its own whose monitor is recorded from before the program starts until its last sound is in.
MixRun runAutomix(const QTemporaryDir& home, const QStringList& files, int quitAfterSeconds, int waitMs) {
    MixRun run;
    run.capture = home.filePath("capture.wav");
    test::PrivateSink sink;
    if (!sink.ok()) {
        run.out = QStringLiteral("the sound server did not load a null sink");
        return run;
    }
    test::SinkRecorder rec(sink.monitor(), run.capture);
    if (!rec.start()) {
        run.out = QStringLiteral("the recorder did not start");
        return run;
    }
    QProcess app;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("HOME", home.path());
    env.insert("XDG_DATA_HOME", home.filePath(".local/share"));
    env.insert("XDG_CONFIG_HOME", home.filePath(".config"));
    env.insert("QT_QPA_PLATFORM", "offscreen");
    env.insert("PULSE_SINK", sink.name());
    app.setProcessEnvironment(env);
    app.start(RYVO_BINARY, QStringList{"--quit-after", QString::number(quitAfterSeconds), "--automix"} + files);
    const bool started = app.waitForStarted(5000);
    run.finished = started && app.waitForFinished(waitMs);
    if (started && !run.finished) {
        app.kill();
        app.waitForFinished();
    }
    // Half a second more than the output's latency lets the last of the mix through the server.
    rec.stopAfter(0.5);
    run.out = started ? QString::fromUtf8(app.readAllStandardOutput()) : QStringLiteral("the program did not start");
    return run;
}

// Which tones sound in each quarter-second window of `ch`: bit k set when tone k is above a tenth
// of its full level. Windows holding a dropout (an underrun of the output on a busy machine
// leaves a few milliseconds of digital silence) are left out, as are silent ones, since a tone
// cut short there says nothing about the mix.
std::vector<int> tonesPerWindow(const std::vector<float>& ch, double rate, const std::vector<double>& tones) {
    const size_t win = size_t(rate / 4);
    const size_t dropout = size_t(rate * 0.003);
    std::vector<int> state;
    for (size_t at = 0; at + win <= ch.size(); at += win) {
        size_t zeros = 0, longest = 0;
        for (size_t i = at; i < at + win; ++i) {
            zeros = ch[i] == 0.0f ? zeros + 1 : 0;
            longest = std::max(longest, zeros);
        }
        if (longest >= dropout) continue;
        int bits = 0;
        for (size_t k = 0; k < tones.size(); ++k)
            if (toneLevel(ch, tones[k], rate, at, at + win) > 0.04) bits |= 1 << k;
        if (bits != 0) state.push_back(bits);
    }
    return state;
}

TEST(AutoMixRun, ThePlayerPlaysThreeTracksInARowWithTwoCrossfades) {
    if (!test::soundServerAnswers()) GTEST_SKIP() << "no sound server";
    QTemporaryDir home;
    const double tones[] = {250, 600, 1000};
    const QStringList files = writeTones(home, {{tones[0], 16}, {tones[1], 16}, {tones[2], 16}});
    ASSERT_EQ(files.size(), 3);
    const MixRun run = runAutomix(home, files, 90, 100000);
    const QString& out = run.out;
    ASSERT_TRUE(run.finished) << out.right(3000).toStdString();
    if (out.contains("No audio output device")) GTEST_SKIP() << "no PortAudio device";
    EXPECT_TRUE(out.contains("🎧 --automix: the mix has ended")) << out.right(3000).toStdString();
    EXPECT_EQ(out.count("✅ Transition complete! Active deck:"), 2);

    QString error;
    auto audio = decodeAudioFile(run.capture, &error);
    ASSERT_TRUE(audio) << error.toStdString();
    const std::vector<int> state = tonesPerWindow(audio->channelData[0], audio->sampleRate, {tones[0], tones[1], tones[2]});
    // Collapse runs: the capture reads tone 1, 1+2, 2, 3 with 2+3 between the last two when the
    // second crossfade is long enough to hear (a DJ-mix crossfade over these 16 s tracks takes up
    // most of the second one, so the second crossfade is cut to the little runway left).
    std::vector<int> runs;
    std::vector<int> lengths;
    for (int s : state) {
        if (runs.empty() || runs.back() != s) runs.push_back(s), lengths.push_back(0);
        ++lengths.back();
    }
    QString seen;
    for (size_t i = 0; i < runs.size(); ++i) seen += QStringLiteral("%1×%2 ").arg(runs[i]).arg(lengths[i]);
    if (runs.size() == 5 && runs[3] == 6) {
        runs.erase(runs.begin() + 3);
        lengths.erase(lengths.begin() + 3);
    }
    const std::vector<int> expected = {1, 3, 2, 4};
    EXPECT_EQ(runs, expected) << seen.toStdString() << "\n" << out.left(12000).toStdString();
    if (runs == expected) {
        EXPECT_GE(lengths[1], 8) << "first crossfade lasts seconds";
        EXPECT_GE(lengths[3], 20) << "the last track plays on";
    }
}

// A track shorter than the next one's load (a quarter of a second) between two normal ones: the
// mix waits for the next track instead of ending, and all three play.
TEST(AutoMixRun, AQuarterSecondTrackBetweenTwoOthersDoesNotEndTheMix) {
    if (!test::soundServerAnswers()) GTEST_SKIP() << "no sound server";
    QTemporaryDir home;
    const double tones[] = {250, 600, 1000};
    const QStringList files = writeTones(home, {{tones[0], 8}, {tones[1], 0.25}, {tones[2], 8}});
    ASSERT_EQ(files.size(), 3);
    const MixRun run = runAutomix(home, files, 60, 70000);
    const QString& out = run.out;
    ASSERT_TRUE(run.finished) << out.right(3000).toStdString();
    if (out.contains("No audio output device")) GTEST_SKIP() << "no PortAudio device";
    const qsizetype third = out.indexOf("🎧 --automix: now playing 3 of 3: tone3");
    EXPECT_GE(third, 0) << out.right(6000).toStdString();
    // The mix never stops for want of a next track before the last one has played.
    const qsizetype stopped = out.indexOf("no next track available");
    EXPECT_TRUE(stopped < 0 || stopped > third) << out.left(int(third)).toStdString();
    EXPECT_TRUE(out.contains("🎧 --automix: the mix has ended"));

    // The last track sounds for most of its length after the first one.
    QString error;
    auto audio = decodeAudioFile(run.capture, &error);
    ASSERT_TRUE(audio) << error.toStdString();
    int firstWindows = 0, lastWindows = 0;
    for (int bits : tonesPerWindow(audio->channelData[0], audio->sampleRate, {tones[0], tones[2]})) {
        firstWindows += bits & 1;
        lastWindows += (bits >> 1) & 1;
    }
    EXPECT_GE(firstWindows, 20);
    EXPECT_GE(lastWindows, 20);
}

} // namespace
