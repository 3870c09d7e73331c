// The import's whole analysis of 1, 5, 20, 60 and 120 minutes of real
// music against FFmpeg's bare decode loop of the same file in the same run, single thread.
// The inputs are real electronic tracks (the files in RYVO_LONG_BENCH_SOURCES, a folder, else
// nexuiz-music's, else singularity-music's) decoded one by one and encoded end to end by the ffmpeg
// command-line tool as 256 kbit/s MP3 into the temp folder (kept there for the next run). The
// MP3's header states its length; the second kind of input, the same audio as FLAC written through
// a pipe, states none (its stream info has no frame count), so the decode cannot size its buffers
// up front.
// With kept:1 the analysis is the second of the same file while the buffers the first handed back
// are kept, as in an import's run of tracks (the pool keeps what fits under its cap: up to about
// 20 minutes of 44.1 kHz stereo); its peak then counts the kept buffers as held before.
// Counters per length:
//   ffmpeg_s          thread CPU of libavformat/libavcodec reading and decoding the file, nothing else
//   analysis_s        thread CPU of the whole analysis (decode included)
//   cpu_s_per_min     analysis_s per minute of audio (flat when the cost grows with the length only)
//   x_ffmpeg          analysis_s / ffmpeg_s
//   decode_s          the analysis' decode stage alone (thread CPU)
//   decode_x_ffmpeg   decode_s / ffmpeg_s
//   decode_per_min    decode_s per minute of audio
//   rest_per_min      the analysis after the decode stage, per minute of audio
//   peak_MB           the process's peak resident memory during the analysis above what it held before
//   track_MB          one float copy of the decoded track (frames × channels × 4 bytes)
//   peak_x_track      peak_MB / track_MB
//   kernel_s          the analysis' thread CPU in the kernel (mostly the first writes of fresh memory)
//   faults            the analysis' page faults (a huge page counts once)
// Part of ryvo_analysis_bench: ryvo_analysis_bench --benchmark_filter=LongFile[/min:60/nolength:0/kept:0]
//
// BM_ImportRun analyses the real tracks one after another as an import's run does, with and
// without the buffers each analysis hands back kept for the next: ryvo_analysis_bench --benchmark_filter=ImportRun
//
// BM_AnalysisStep times one step of the analysis at a time on the decoded 20 minutes (decoded
// once, outside the timing), each the smallest thread CPU of a few runs, per minute of audio, so
// that a change to one analyser can be weighed on a busy machine: the level scan, the band
// features, the tempo's onset envelope alone, the kicks alone, the whole tempo and grid, the key,
// the vocal timeline; the analysis' whole decode against FFmpeg's bare decode loop; the decode
// and then a scan of the levels against the levels scanned as the decode hands its runs over. ryvo_analysis_bench --benchmark_filter=AnalysisStep
#include "OfflineAnalysis.h"
#include "analysis/AccurateBPMDetector.h"
#include "analysis/AnalysisSupport.h"
#include "analysis/ChromaKeyDetector.h"
#include "analysis/FeatureExtractor.h"
#include "analysis/KickAlignment.h"
#include "analysis/vocal/FrequencyBasedVocalDetector.h"
#include "platform/Log.h"
#include "platform/decode/AudioFile.h"
#include "platform/decode/SampleBufferPool.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

#include <sys/resource.h>

#include <cmath>
#include <fstream>
#include <string>

namespace {

using ryvo::tools::threadCpuSeconds;

// Resident memory now and at its peak since the last reset, in bytes.
int64_t statusBytes(const char* key) {
    std::ifstream status("/proc/self/status");
    const std::string prefix = std::string(key) + ":";
    for (std::string line; std::getline(status, line);)
        if (line.rfind(prefix, 0) == 0) return std::stoll(line.substr(prefix.size())) * 1024;
    return 0;
}
void resetPeakRss() { std::ofstream("/proc/self/clear_refs") << "5"; }

// This thread's CPU in the kernel so far (seconds) and its page faults.
std::pair<double, int64_t> threadKernelUse() {
    rusage u{};
    getrusage(RUSAGE_THREAD, &u);
    return {double(u.ru_stime.tv_sec) + double(u.ru_stime.tv_usec) * 1e-6, int64_t(u.ru_minflt + u.ru_majflt)};
}

// Real music to concatenate: the unpacked nexuiz tracks, singularity's, or a folder of one's own.
QStringList sourceTracks(const QString& unpackDir) {
    QStringList dirs;
    if (const QByteArray own = qgetenv("RYVO_LONG_BENCH_SOURCES"); !own.isEmpty()) dirs << QString::fromLocal8Bit(own);
    const QString pk3 = QStringLiteral("/usr/share/games/nexuiz/data/music.pk3");
    if (dirs.isEmpty() && QFile::exists(pk3)) {
        QProcess::execute(QStringLiteral("unzip"), {"-q", "-o", pk3, "sound/cdtracks/*.ogg", "-d", unpackDir});
        dirs << unpackDir;
    }
    dirs << QStringLiteral("/usr/share/games/singularity/music");
    for (const QString& dir : dirs) {
        QStringList files;
        QDirIterator it(dir, {"*.ogg", "*.mp3", "*.flac", "*.wav"}, QDir::Files, QDirIterator::Subdirectories);
        while (it.hasNext()) files << it.next();
        files.sort();
        if (!files.isEmpty()) return files;
    }
    return {};
}

// `minutes` of the sources end to end (repeated as needed), as MP3; made once and kept. Each
// source is decoded on its own (streams of different files do not join inside one decoder).
QString longInput(int minutes) {
    const QString mp3 = QDir::temp().filePath(QStringLiteral("ryvo-long-bench-%1min.mp3").arg(minutes));
    if (QFile::exists(mp3)) return mp3;
    QTemporaryDir tmp;
    const QStringList sources = sourceTracks(tmp.path());
    if (sources.isEmpty()) return {};
    const QString partial = mp3 + QStringLiteral(".part.mp3");
    const QString script = QStringLiteral(
        "out=$1; seconds=$2; shift 2\n"
        "while :; do for f in \"$@\"; do ffmpeg -v fatal -i \"$f\" -f s16le -ar 44100 -ac 2 - || exit 0; done; done |\n"
        "  ffmpeg -v fatal -y -f s16le -ar 44100 -ac 2 -i - -t \"$seconds\" -c:a libmp3lame -b:a 256k \"$out\"\n");
    QProcess::execute(QStringLiteral("bash"), QStringList{"-c", script, "bash", partial, QString::number(minutes * 60)} + sources);
    return QFile::rename(partial, mp3) ? mp3 : QString();
}

// The MP3 of `minutes` as FLAC without a frame count.
QString unknownLengthInput(int minutes) {
    const QString flac = QDir::temp().filePath(QStringLiteral("ryvo-long-bench-%1min-nolength.flac").arg(minutes));
    if (QFile::exists(flac)) return flac;
    const QString mp3 = longInput(minutes);
    if (mp3.isEmpty()) return {};
    const QString partial = flac + QStringLiteral(".part");
    QProcess::execute(QStringLiteral("bash"), {"-c", "ffmpeg -v fatal -i \"$1\" -c:a flac -f flac - > \"$2\"", "bash", mp3, partial});
    return QFile::rename(partial, flac) ? flac : QString();
}

// FFmpeg's own decode loop over the whole file: demux, decode, drop the frames. Thread CPU seconds,
// and the frames decoded.
std::optional<std::pair<double, int64_t>> ffmpegDecode(const QString& path) {
    const double start = threadCpuSeconds();
    AVFormatContext* fmt = nullptr;
    if (avformat_open_input(&fmt, QFile::encodeName(path).constData(), nullptr, nullptr) < 0) return std::nullopt;
    const AVCodec* codec = nullptr;
    int stream = -1;
    AVCodecContext* dec = nullptr;
    AVPacket* pkt = av_packet_alloc();
    AVFrame* frame = av_frame_alloc();
    int64_t frames = 0;
    bool ok = avformat_find_stream_info(fmt, nullptr) >= 0 &&
              (stream = av_find_best_stream(fmt, AVMEDIA_TYPE_AUDIO, -1, -1, &codec, 0)) >= 0 &&
              (dec = avcodec_alloc_context3(codec)) != nullptr &&
              avcodec_parameters_to_context(dec, fmt->streams[stream]->codecpar) >= 0;
    if (ok) {
        dec->thread_count = 1;
        ok = avcodec_open2(dec, codec, nullptr) >= 0;
    }
    auto drain = [&] {
        while (avcodec_receive_frame(dec, frame) == 0) {
            frames += frame->nb_samples;
            av_frame_unref(frame);
        }
    };
    while (ok && av_read_frame(fmt, pkt) >= 0) {
        if (pkt->stream_index == stream && avcodec_send_packet(dec, pkt) >= 0) drain();
        av_packet_unref(pkt);
    }
    if (ok) {
        avcodec_send_packet(dec, nullptr);
        drain();
    }
    av_frame_free(&frame);
    av_packet_free(&pkt);
    avcodec_free_context(&dec);
    avformat_close_input(&fmt);
    if (!ok) return std::nullopt;
    return std::make_pair(threadCpuSeconds() - start, frames);
}

void BM_LongFileAnalysis(benchmark::State& state) {
    const int minutes = int(state.range(0));
    const QString input = state.range(1) ? unknownLengthInput(minutes) : longInput(minutes);
    if (input.isEmpty()) {
        state.SkipWithError("no input: install nexuiz-music or singularity-music, or set RYVO_LONG_BENCH_SOURCES");
        return;
    }
    ryvo::LogCapture quiet;
    std::optional<ryvo::SampleBufferPool::Keep> keep;
    if (state.range(2)) {
        keep.emplace(ryvo::SampleBufferPool::shared());
        ryvo::tools::analyzeFile(input);
    }
    double ffmpegTotal = 0, analysisTotal = 0, decodeTotal = 0, peakMB = 0, trackMB = 0, audioMinutes = 0;
    double kernelTotal = 0, faultsTotal = 0;
    int runs = 0;
    for (auto _ : state) {
        const auto bare = ffmpegDecode(input);
        if (!bare) {
            state.SkipWithError("FFmpeg could not decode the input");
            return;
        }
        resetPeakRss();
        const int64_t before = statusBytes("VmRSS");
        const auto kernelBefore = threadKernelUse();
        QString error;
        const auto analysis = ryvo::tools::analyzeFile(input, &error);
        const auto kernelAfter = threadKernelUse();
        const int64_t peak = statusBytes("VmHWM");
        if (!analysis) {
            state.SkipWithError(qPrintable(error));
            return;
        }
        for (const auto& [stage, seconds] : analysis->times.cpuSeconds)
            if (stage == QLatin1String("decode")) decodeTotal += seconds;
        kernelTotal += kernelAfter.first - kernelBefore.first;
        faultsTotal += double(kernelAfter.second - kernelBefore.second);
        ffmpegTotal += bare->first;
        analysisTotal += analysis->times.cpuSeconds.back().second;
        audioMinutes = analysis->result.duration / 60.0;
        // Every input here is stereo.
        trackMB = double(bare->second) * 2 * sizeof(float) / (1 << 20);
        peakMB = std::max(peakMB, double(peak - before) / (1 << 20));
        ++runs;
        quiet.clear();
    }
    const double ffmpeg = ffmpegTotal / runs, analysis = analysisTotal / runs, decode = decodeTotal / runs;
    state.counters["ffmpeg_s"] = ffmpeg;
    state.counters["analysis_s"] = analysis;
    state.counters["cpu_s_per_min"] = analysis / audioMinutes;
    state.counters["x_ffmpeg"] = analysis / ffmpeg;
    state.counters["decode_s"] = decode;
    state.counters["decode_x_ffmpeg"] = decode / ffmpeg;
    state.counters["decode_per_min"] = decode / audioMinutes;
    state.counters["rest_per_min"] = (analysis - decode) / audioMinutes;
    state.counters["peak_MB"] = peakMB;
    state.counters["track_MB"] = trackMB;
    state.counters["peak_x_track"] = peakMB / trackMB;
    state.counters["kernel_s"] = kernelTotal / runs;
    state.counters["faults"] = faultsTotal / runs;
}
BENCHMARK(BM_LongFileAnalysis)->ArgNames({"min", "nolength", "kept"})
    ->Apply([](benchmark::internal::Benchmark* b) {
        for (int minutes : {1, 5, 20, 60, 120})
            for (int noLength : {0, 1})
                for (int kept : {0, 1})
                    if (!kept || minutes <= 20) b->Args({minutes, noLength, kept});   // longer ones are never kept
    })
    ->Unit(benchmark::kSecond)->Iterations(1)->MeasureProcessCPUTime();

void BM_AnalysisStep(benchmark::State& state) {
    static const std::optional<ryvo::DecodedAudio> audio = [] {
        const QString input = longInput(20);
        return input.isEmpty() ? std::nullopt : ryvo::decodeAudioFile(input);
    }();
    if (!audio) {
        state.SkipWithError("no input: install nexuiz-music or singularity-music, or set RYVO_LONG_BENCH_SOURCES");
        return;
    }
    ryvo::LogCapture quiet;
    const ryvo::DecodedAudio& a = *audio;
    const int step = int(state.range(0));
    double best = HUGE_VAL;
    for (auto _ : state) {
        const double start = threadCpuSeconds();
        switch (step) {
        case 0: benchmark::DoNotOptimize(ryvo::analysis::scanLevels(a)); break;
        case 1: benchmark::DoNotOptimize(ryvo::FeatureExtractor().extractFeatures(a)); break;
        case 2: {
            ryvo::OnsetBands bands;
            benchmark::DoNotOptimize(ryvo::AccurateBPMDetector::onsetEnvelope(a, a.frames(), &bands));
            break;
        }
        case 3: benchmark::DoNotOptimize(ryvo::KickAlignment::kickOnsets(a)); break;
        case 4: benchmark::DoNotOptimize(ryvo::AccurateBPMDetector().analyze(a)); break;
        case 5: benchmark::DoNotOptimize(ryvo::ChromaKeyDetector().detectKey(a)); break;
        case 6: benchmark::DoNotOptimize(ryvo::FrequencyBasedVocalDetector::timeline(a.channelData[0].data(), a.frames(), a.sampleRate)); break;
        case 7: benchmark::DoNotOptimize(ryvo::decodeAudioFile(longInput(20))); break;
        case 8: benchmark::DoNotOptimize(ffmpegDecode(longInput(20))); break;
        case 9: {
            auto decoded = ryvo::decodeAudioFile(longInput(20));
            benchmark::DoNotOptimize(ryvo::analysis::scanLevels(*decoded));
            break;
        }
        case 10: {
            std::optional<ryvo::analysis::LevelScanner> scanner;
            auto decoded = ryvo::decodeAudioFile(longInput(20), nullptr, nullptr, ryvo::kMaxDecodedSamples,
                                                 [&scanner](const ryvo::DecodedRun& run) {
                                                     if (!scanner) scanner.emplace(run.channelCount, run.sampleRate);
                                                     scanner->add(run.channels, run.frames);
                                                 });
            benchmark::DoNotOptimize(scanner->finish());
            break;
        }
        }
        best = std::min(best, threadCpuSeconds() - start);
        quiet.clear();
    }
    static const char* names[] = {"levels", "features", "envelope", "kicks", "tempo", "key", "vocals", "decode", "ffmpeg", "decode then levels", "levels while decoding"};
    state.SetLabel(names[step]);
    state.counters["best_s_per_min"] = best / (double(a.frames()) / a.sampleRate / 60.0);
}
BENCHMARK(BM_AnalysisStep)->ArgName("step")->DenseRange(0, 10)->Unit(benchmark::kMillisecond)->Iterations(5);

// An import's run: every source track (the real music above) analysed one after another on one
// thread, with the pool kept for the run as the import keeps it (kept:1) or not (kept:0). Thread
// CPU of the analyses, their kernel share and page faults, summed over the tracks.
void BM_ImportRun(benchmark::State& state) {
    static QTemporaryDir unpack;
    static const QStringList tracks = sourceTracks(unpack.path());
    if (tracks.isEmpty()) {
        state.SkipWithError("no input: install nexuiz-music or singularity-music, or set RYVO_LONG_BENCH_SOURCES");
        return;
    }
    ryvo::LogCapture quiet;
    double cpu = 0, kernel = 0, faults = 0, minutes = 0;
    for (auto _ : state) {
        std::optional<ryvo::SampleBufferPool::Keep> keep;
        if (state.range(0)) keep.emplace(ryvo::SampleBufferPool::shared());
        for (const QString& track : tracks) {
            const double start = threadCpuSeconds();
            const auto kernelBefore = threadKernelUse();
            const auto analysis = ryvo::tools::analyzeFile(track);
            const auto kernelAfter = threadKernelUse();
            cpu += threadCpuSeconds() - start;
            kernel += kernelAfter.first - kernelBefore.first;
            faults += double(kernelAfter.second - kernelBefore.second);
            if (analysis) minutes += analysis->result.duration / 60.0;
            quiet.clear();
        }
    }
    state.counters["tracks"] = double(tracks.size());
    state.counters["analysis_s"] = cpu;
    state.counters["cpu_s_per_min"] = cpu / minutes;
    state.counters["kernel_s"] = kernel;
    state.counters["faults"] = faults;
}
BENCHMARK(BM_ImportRun)->ArgName("kept")->DenseRange(0, 1)->Unit(benchmark::kSecond)->Iterations(1)->MeasureProcessCPUTime();

} // namespace
