// The program, run headless with its developer option `--automix`, plays three short tracks in a
// row by itself through the sound server's null sink; the capture of the sink's monitor holds the
// three tracks (a tone each) and the two crossfades between them. Skips when no sound server
// answers.
#include "platform/decode/AudioFile.h"

#include "support/TestEnv.h"
#include "tools/common/WavWriter.h"

#include <QProcess>
#include <QTemporaryDir>
#include <cmath>
#include <csignal>
#include <gtest/gtest.h>
#include <numbers>

using namespace ryvo;

namespace {

bool soundServerAnswers() {
    QProcess p;
    p.start("pactl", {"info"});
    return p.waitForFinished(3000) && p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
}

double toneLevel(const std::vector<float>& v, double hz, double rate, size_t from, size_t to) {
    double re = 0, im = 0;
    to = std::min(to, v.size());
    for (size_t i = from; i < to; ++i) {
        re += v[i] * std::cos(2 * std::numbers::pi * hz * double(i) / rate);
        im -= v[i] * std::sin(2 * std::numbers::pi * hz * double(i) / rate);
    }
    return to > from ? 2 * std::sqrt(re * re + im * im) / double(to - from) : 0.0;
}

TEST(AutoMixRun, ThePlayerPlaysThreeTracksInARowWithTwoCrossfades) {
    if (!soundServerAnswers()) GTEST_SKIP() << "no sound server";
    QTemporaryDir home;
    // Far from the 440 Hz of the other sink test, whose last buffered audio may still drain at start.
    const double tones[] = {250, 600, 1000};
    QStringList files;
    for (int k = 0; k < 3; ++k) {
        const double rate = 44100, seconds = 16;
        std::vector<float> v(size_t(seconds * rate));
        for (size_t i = 0; i < v.size(); ++i) v[i] = float(0.4 * std::sin(2 * std::numbers::pi * tones[k] * double(i) / rate));
        files << home.filePath(QStringLiteral("tone%1.wav").arg(k + 1));
        ASSERT_TRUE(wav::writePlanar(files.back(), {v, v}, int(rate)));
    }
    const QString capture = home.filePath("capture.wav");
    QProcess rec;
    rec.start("parecord", {"--latency-msec=20", "-d", "ryvo_null.monitor", "--file-format=wav", capture});
    ASSERT_TRUE(rec.waitForStarted(3000));

    QProcess app;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("HOME", home.path());
    env.insert("XDG_DATA_HOME", home.filePath(".local/share"));
    env.insert("XDG_CONFIG_HOME", home.filePath(".config"));
    env.insert("QT_QPA_PLATFORM", "offscreen");
    app.setProcessEnvironment(env);
    app.start(RYVO_BINARY, QStringList{"--quit-after", "90", "--automix"} + files);
    ASSERT_TRUE(app.waitForStarted(5000));
    const bool finished = app.waitForFinished(100000);
    ::kill(pid_t(rec.processId()), SIGINT);
    rec.waitForFinished(5000);
    if (!finished) {
        app.kill();
        app.waitForFinished();
    }
    const QString out = QString::fromUtf8(app.readAllStandardOutput());
    ASSERT_TRUE(finished) << out.right(3000).toStdString();
    if (out.contains("No audio output device")) GTEST_SKIP() << "no PortAudio device";
    EXPECT_TRUE(out.contains("🎧 --automix: the mix has ended")) << out.right(3000).toStdString();
    EXPECT_EQ(out.count("✅ Transition complete! Active deck:"), 2);

    QString error;
    auto audio = decodeAudioFile(capture, &error);
    ASSERT_TRUE(audio) << error.toStdString();
    const auto& ch = audio->channelData[0];
    const double rate = audio->sampleRate;
    // Quarter-second windows: which tones sound (above a tenth of their full level).
    const size_t win = size_t(rate / 4);
    std::vector<int> state;   // bit k: tone k sounds
    for (size_t at = 0; at + win <= ch.size(); at += win) {
        int bits = 0;
        for (int k = 0; k < 3; ++k)
            if (toneLevel(ch, tones[k], rate, at, at + win) > 0.04) bits |= 1 << k;
        if (bits != 0) state.push_back(bits);
    }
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
    if (!soundServerAnswers()) GTEST_SKIP() << "no sound server";
    QTemporaryDir home;
    const double tones[] = {250, 600, 1000};
    const double lengths[] = {8, 0.25, 8};
    QStringList files;
    for (int k = 0; k < 3; ++k) {
        const double rate = 44100;
        std::vector<float> v(size_t(lengths[k] * rate));
        for (size_t i = 0; i < v.size(); ++i) v[i] = float(0.4 * std::sin(2 * std::numbers::pi * tones[k] * double(i) / rate));
        files << home.filePath(QStringLiteral("tone%1.wav").arg(k + 1));
        ASSERT_TRUE(wav::writePlanar(files.back(), {v, v}, int(rate)));
    }
    const QString capture = home.filePath("capture.wav");
    QProcess rec;
    rec.start("parecord", {"--latency-msec=20", "-d", "ryvo_null.monitor", "--file-format=wav", capture});
    ASSERT_TRUE(rec.waitForStarted(3000));

    QProcess app;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("HOME", home.path());
    env.insert("XDG_DATA_HOME", home.filePath(".local/share"));
    env.insert("XDG_CONFIG_HOME", home.filePath(".config"));
    env.insert("QT_QPA_PLATFORM", "offscreen");
    app.setProcessEnvironment(env);
    app.start(RYVO_BINARY, QStringList{"--quit-after", "60", "--automix"} + files);
    ASSERT_TRUE(app.waitForStarted(5000));
    const bool finished = app.waitForFinished(70000);
    ::kill(pid_t(rec.processId()), SIGINT);
    rec.waitForFinished(5000);
    if (!finished) {
        app.kill();
        app.waitForFinished();
    }
    const QString out = QString::fromUtf8(app.readAllStandardOutput());
    ASSERT_TRUE(finished) << out.right(3000).toStdString();
    if (out.contains("No audio output device")) GTEST_SKIP() << "no PortAudio device";
    const qsizetype third = out.indexOf("🎧 --automix: now playing 3 of 3: tone3");
    EXPECT_GE(third, 0) << out.right(6000).toStdString();
    // The mix never stops for want of a next track before the last one has played.
    const qsizetype stopped = out.indexOf("no next track available");
    EXPECT_TRUE(stopped < 0 || stopped > third) << out.left(int(third)).toStdString();
    EXPECT_TRUE(out.contains("🎧 --automix: the mix has ended"));

    // The last track sounds for most of its length after the first one.
    QString error;
    auto audio = decodeAudioFile(capture, &error);
    ASSERT_TRUE(audio) << error.toStdString();
    const auto& ch = audio->channelData[0];
    const double rate = audio->sampleRate;
    const size_t win = size_t(rate / 4);
    int firstWindows = 0, lastWindows = 0;
    for (size_t at = 0; at + win <= ch.size(); at += win) {
        if (toneLevel(ch, tones[0], rate, at, at + win) > 0.04) ++firstWindows;
        if (toneLevel(ch, tones[2], rate, at, at + win) > 0.04) ++lastWindows;
    }
    EXPECT_GE(firstWindows, 20);
    EXPECT_GE(lastWindows, 20);
}

} // namespace
