// Whole offline analysis of a 5-minute stereo 44.1 kHz MP3 (decode included), single thread.
// Counters: thread CPU seconds per minute of audio, per stage, and the process's peak RSS.
// The input is made on first run with ryvo-genre-synth's kind of material: a click-and-chord
// signal written as WAV and encoded with the ffmpeg command-line tool into the temp folder.
#include "OfflineAnalysis.h"
#include "platform/Log.h"

#include "tools/common/WavWriter.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QProcess>

#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <cmath>
#include <cstdint>
#include <map>

namespace {

// The MP3 stays in the temp folder and is used as found, so a change to the signal below takes
// effect only after that file is deleted. Returns an empty string when the WAV cannot be written
// or no MP3 exists afterwards.
QString makeInput() {
    const QString mp3 = QDir::temp().filePath(QStringLiteral("ryvo-bench-5min.mp3"));
    if (QFile::exists(mp3)) return mp3;
    const QString wav = QDir::temp().filePath(QStringLiteral("ryvo-bench-5min.wav"));
    constexpr int rate = 44100, seconds = 300;
    std::vector<float> left(size_t(rate) * seconds), right(left.size());
    uint32_t seed = 1;
    for (size_t i = 0; i < left.size(); ++i) {
        const double t = double(i) / rate;
        const double beat = std::fmod(t, 60.0 / 126.0);
        // The fixed seed and the wrap at 32 bits repeat the same noise each time the file is made.
        // The shift leaves 24 bits, which the next line scales to -1 up to just under 1.
        seed = seed * 1664525u + 1013904223u;
        const double noise = double(int32_t(seed >> 8) - (1 << 23)) / double(1 << 23);
        const double kick = std::sin(2 * M_PI * 55 * t) * std::exp(-beat * 20);
        // A beat lasts 60 / 126 = 0.476 s, so the offset of 0.238 s puts the hat halfway between
        // two kicks.
        const double hat = noise * std::exp(-std::fmod(t + 0.238, 60.0 / 126.0) * 60) * 0.3;
        const double chord = 0.1 * (std::sin(2 * M_PI * 220 * t) + std::sin(2 * M_PI * 261.63 * t) + std::sin(2 * M_PI * 329.63 * t));
        // The parts add up to at most 0.6 + 0.3 + 0.3 = 1.2, times 0.366 about 0.44, so nothing
        // clips. The hat has opposite signs left and right and cancels in a mono sum.
        left[i] = float(12000.0 / 32767.0 * (0.6 * kick + hat + chord));
        right[i] = float(12000.0 / 32767.0 * (0.6 * kick - hat + chord));
    }
    if (!ryvo::wav::writePlanar(wav, {left, right}, rate)) return {};
    QProcess::execute(QStringLiteral("ffmpeg"), {"-hide_banner", "-loglevel", "error", "-y", "-i", wav, "-c:a", "libmp3lame",
                                                 "-b:a", "256k", mp3});
    QFile::remove(wav);
    return QFile::exists(mp3) ? mp3 : QString();
}

void BM_WholeAnalysisFiveMinuteMP3(benchmark::State& state) {
    const QString input = makeInput();
    if (input.isEmpty()) {
        state.SkipWithError("could not make the MP3 input (ffmpeg missing?)");
        return;
    }
    ryvo::LogCapture quiet;
    std::map<QString, double> stageTotals;
    double cpuTotal = 0, minutes = 0;
    int runs = 0;
    for (auto _ : state) {
        QString error;
        const auto analysis = ryvo::tools::analyzeFile(input, &error);
        if (!analysis) {
            state.SkipWithError(qPrintable(error));
            return;
        }
        for (const auto& [stage, seconds] : analysis->times.cpuSeconds) stageTotals[stage] += seconds;
        // The last entry is taken as the run's total, so the order of cpuSeconds matters: a stage
        // appended behind it would be counted here instead.
        cpuTotal += analysis->times.cpuSeconds.back().second;
        minutes = analysis->result.duration / 60.0;
        ++runs;
        quiet.clear();
    }
    state.counters["cpu_s_per_audio_min"] = cpuTotal / runs / minutes;
    for (const auto& [stage, seconds] : stageTotals)
        state.counters["stage_" + stage.toStdString()] = seconds / runs;
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    // Linux gives ru_maxrss in KB, as the peak over the whole process. Making the input counts too
    // (two channels of 13,230,000 floats, about 106 MB), so compare runs that found the MP3 ready.
    state.counters["peak_rss_MB"] = double(usage.ru_maxrss) / 1024.0;
}
BENCHMARK(BM_WholeAnalysisFiveMinuteMP3)->Unit(benchmark::kMillisecond)->Iterations(5)->MeasureProcessCPUTime();

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
