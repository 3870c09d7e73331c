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
#include <algorithm>
#include <cmath>
#include <gtest/gtest.h>
#include <numbers>

using namespace ryvo;

namespace {

// The mix as the program rendered it: the capture with every stretch of digital silence of 3 ms
// or more cut out. An underrun of the output (the program starved of CPU on a busy machine) puts
// such a stretch into the capture; the mix itself never holds one, its tones being continuous.
// `cuts` lists where the pieces join, so that levels are measured piece by piece.
struct Rendered {
    std::vector<float> samples;
    std::vector<size_t> cuts;   // ascending
};

Rendered withoutDropouts(const std::vector<float>& ch, double rate) {
    const size_t dropout = size_t(rate * 0.003);
    Rendered r;
    r.samples.reserve(ch.size());
    for (size_t i = 0; i < ch.size();) {
        size_t end = i;
        while (end < ch.size() && ch[end] == 0.0f) ++end;
        if (end - i >= dropout) {
            if (!r.samples.empty()) r.cuts.push_back(r.samples.size());
            i = end;
            continue;
        }
        // A short run of zeros belongs to the mix; keep it with the sample after it.
        const size_t next = std::min(end + 1, ch.size());
        r.samples.insert(r.samples.end(), ch.begin() + ptrdiff_t(i), ch.begin() + ptrdiff_t(next));
        i = next;
    }
    return r;
}

// Level of a tone over [from, to): the amplitudes measured over sixteenths of a second and over the
// pieces between cuts, weighted by their lengths. A jump in the phase (at a cut, or where the
// sound server skipped samples for a starved reader) then costs one short piece, not the window.
double toneLevel(const Rendered& r, double hz, double rate, size_t from, size_t to) {
    to = std::min(to, r.samples.size());
    if (to <= from) return 0.0;
    const size_t piece = size_t(rate / 16);
    double sum = 0, re = 0, im = 0;
    auto cut = std::upper_bound(r.cuts.begin(), r.cuts.end(), from);
    for (size_t i = from; i < to; ++i) {
        const bool atCut = cut != r.cuts.end() && *cut == i;
        if (atCut || (i - from) % piece == 0) {
            sum += std::sqrt(re * re + im * im);
            re = im = 0;
            if (atCut) ++cut;
        }
        re += r.samples[i] * std::cos(2 * std::numbers::pi * hz * double(i) / rate);
        im -= r.samples[i] * std::sin(2 * std::numbers::pi * hz * double(i) / rate);
    }
    sum += std::sqrt(re * re + im * im);
    return 2 * sum / double(to - from);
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
MixRun runAutomix(const QTemporaryDir& home, const QStringList& files, int quitAfterSeconds) {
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
    const bool started = app.waitForStarted(test::kHangGuardMs);
    run.finished = started && app.waitForFinished(quitAfterSeconds * 1000 + test::kHangGuardMs);
    if (started && !run.finished) {
        app.kill();
        app.waitForFinished();
    }
    // Half a second more than the output's latency lets the last of the mix through the server.
    rec.stopAfter(0.5);
    run.out = started ? QString::fromUtf8(app.readAllStandardOutput()) : QStringLiteral("the program did not start");
    return run;
}

// Which tones sound in each quarter-second window of the rendered mix: bit k set when tone k is
// above a tenth of its full level. Silent windows are left out.
std::vector<int> tonesPerWindow(const std::vector<float>& ch, double rate, const std::vector<double>& tones) {
    const Rendered r = withoutDropouts(ch, rate);
    const size_t win = size_t(rate / 4);
    std::vector<int> state;
    for (size_t at = 0; at + win <= r.samples.size(); at += win) {
        int bits = 0;
        for (size_t k = 0; k < tones.size(); ++k)
            if (toneLevel(r, tones[k], rate, at, at + win) > 0.04) bits |= 1 << k;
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
    const MixRun run = runAutomix(home, files, 90);
    const QString& out = run.out;
    ASSERT_TRUE(run.finished) << out.right(3000).toStdString();
    if (out.contains("No audio output device")) GTEST_SKIP() << "no PortAudio device";
    EXPECT_TRUE(out.contains("🎧 --automix: the mix has ended")) << out.right(3000).toStdString();
    EXPECT_EQ(out.count("✅ Transition complete! Active deck:"), 2);

    QString error;
    auto audio = decodeAudioFile(run.capture, &error);
    ASSERT_TRUE(audio) << error.toStdString();
    const std::vector<int> state = tonesPerWindow(audio->channelData[0], audio->sampleRate, {tones[0], tones[1], tones[2]});
    // Collapse runs: the mix reads tone 1, 1+2, 2, then the second crossfade's 2+3 and 3 alone.
    // How those last two share the third track depends on the runway the second one has left when
    // its transition starts, which moves with how busy the machine is: held by its runway loop the
    // crossfade takes nearly all of the third track; cut to the little runway left, it is brief and
    // the third track plays on alone.
    std::vector<int> runs;
    std::vector<int> lengths;
    for (int s : state) {
        if (runs.empty() || runs.back() != s) runs.push_back(s), lengths.push_back(0);
        ++lengths.back();
    }
    QString seen;
    for (size_t i = 0; i < runs.size(); ++i) seen += QStringLiteral("%1×%2 ").arg(runs[i]).arg(lengths[i]);
    const std::vector<int> head(runs.begin(), runs.begin() + std::min<ptrdiff_t>(3, ptrdiff_t(runs.size())));
    const std::vector<int> tail(runs.begin() + ptrdiff_t(head.size()), runs.end());
    const std::vector<std::vector<int>> endings = {{6, 4}, {4}, {6}};
    EXPECT_EQ(head, (std::vector<int>{1, 3, 2})) << seen.toStdString() << "\n" << out.left(12000).toStdString();
    EXPECT_TRUE(std::find(endings.begin(), endings.end(), tail) != endings.end())
        << seen.toStdString() << "\n" << out.left(12000).toStdString();
    if (head.size() == 3) {
        EXPECT_GE(lengths[1], 8) << "the first crossfade lasts seconds: " << seen.toStdString();
    }
    // The third track sounds for most of its 16 s.
    const auto third = std::count_if(state.begin(), state.end(), [](int bits) { return (bits & 4) != 0; });
    EXPECT_GE(third, 40) << seen.toStdString();
}

// A track shorter than the next one's load (a quarter of a second) between two normal ones: the
// mix waits for the next track instead of ending, and all three play.
TEST(AutoMixRun, AQuarterSecondTrackBetweenTwoOthersDoesNotEndTheMix) {
    if (!test::soundServerAnswers()) GTEST_SKIP() << "no sound server";
    QTemporaryDir home;
    const double tones[] = {250, 600, 1000};
    const QStringList files = writeTones(home, {{tones[0], 8}, {tones[1], 0.25}, {tones[2], 8}});
    ASSERT_EQ(files.size(), 3);
    const MixRun run = runAutomix(home, files, 60);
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
