// ryvo_grid_accuracy: tempo and beat-grid accuracy on generated dance tracks with known beats, as
// WAV, MP3 and M4A (encoded and decoded the way imported files are). For each track it compares
// the grid from the first minute alone (tempo from the autocorrelation, first downbeat at the
// start of its analysis frame, beats by repeated addition) with the grid the detector now lays,
// at the start and at the end of the track: median and 95th-percentile distance from each true
// beat to the nearest grid beat. Usage: ryvo_grid_accuracy [SECONDS] [wav-only]
#include "analysis/AccurateBPMDetector.h"
#include "analysis/BeatGridRefiner.h"
#include "platform/Log.h"
#include "tools/common/WavWriter.h"
#include "tools/trackgen/TrackGen.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QProcess>

#include <algorithm>
#include <cmath>
#include <cstdio>

using namespace ryvo;

namespace {

bool writeWav(const QString& path, const DecodedAudio& a) { return wav::writePlanar(path, a.channelData, int(a.sampleRate)); }

using Errors = trackgen::GridError;

// Errors are taken only over the stretch between the two times, in seconds. When gridError gives
// no value, a default Errors fills the row instead.
Errors gridErrors(const std::vector<double>& grid, const std::vector<double>& truth, double from, double to) {
    return trackgen::gridError(grid, truth, from, to).value_or(Errors{});
}

// The grid from the first minute alone, laid as the unrefined detector laid it.
std::vector<double> firstMinuteGrid(const DecodedAudio& audio, double* bpmOut) {
    std::vector<float> mono = AccurateBPMDetector::mixToMono(audio.channelData, audio.frames(), audio.channels);
    const std::vector<float> env = AccurateBPMDetector::onsetStrength(AccurateBPMDetector::highPassFilter(mono, audio.sampleRate, 60));
    // Cuts the onset envelope to what the first seconds of audio yield: at 44.1 kHz, 60 s gives
    // (2,646,000 - 2048) / 512 = 5163 values. A stretch too short for one value gives an empty
    // vector, and a track shorter than asked gives its whole envelope.
    const auto prefix = [&](double seconds) {
        const size_t frames = std::min(env.size(), size_t(std::max(0.0, (seconds * audio.sampleRate - 2048) / 512)));
        return std::vector<float>(env.begin(), env.begin() + std::ptrdiff_t(frames));
    };
    // The tempo comes first because the downbeat search needs it. It uses 60 s of onsets, the
    // downbeat only 15 s; without a detectable tempo the grid is laid at 120 BPM.
    const double bpm = AccurateBPMDetector::tempoFromOnsets(prefix(60), audio.sampleRate).value_or(120);
    double downbeat = AccurateBPMDetector::downbeatFromOnsets(prefix(15), audio.sampleRate, bpm);
    if (downbeat > 0) downbeat -= BeatGridRefiner::kOnsetDelaySamples / audio.sampleRate;   // the frame's start
    std::vector<double> grid;
    const double duration = double(audio.frames()) / audio.sampleRate;
    // A tempo error adds up from beat to beat: 0.05 BPM off at 128 BPM moves the grid by about 105
    // ms after 270 s. This is why the errors are measured at the end of the track as well as at
    // its start.
    for (double t = downbeat; duration > t; t += 60.0 / bpm) grid.push_back(t);
    *bpmOut = bpm;
    return grid;
}

// One decoded file's results. "Before" is the first-minute grid and "after" the detector's;
// "start" covers the first 60 s and "end" the last 60 s.
struct Row {
    QString name;
    double trueBpm, beforeBpm, afterBpm;
    Errors beforeStart, beforeEnd, afterStart, afterEnd;
};

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    // The arguments go by position: wav-only is recognised only in second place, so it needs
    // SECONDS in front of it.
    const double seconds = argc > 1 ? std::atof(argv[1]) : 270.0;
    const bool wavOnly = argc > 2 && QString::fromLatin1(argv[2]) == QLatin1String("wav-only");
    struct Case {
        double bpm;
        trackgen::Style style;
    };
    // The tempo also names the files and the table rows, so each case needs a tempo of its own.
    const Case cases[] = {{85, trackgen::Style::FourOnTheFloor},    {92.5, trackgen::Style::FourOnTheFloor},
                          {97, trackgen::Style::DottedRiff},        {100, trackgen::Style::FourOnTheFloor},
                          {103.4, trackgen::Style::DottedRiff},     {108, trackgen::Style::DottedRiff},
                          {112, trackgen::Style::FourOnTheFloor},   {118.2, trackgen::Style::FourOnTheFloor},
                          {123.7, trackgen::Style::FourOnTheFloor}, {126, trackgen::Style::FourOnTheFloor},
                          {128, trackgen::Style::FourOnTheFloor},   {132.3, trackgen::Style::FourOnTheFloor},
                          {140, trackgen::Style::FourOnTheFloor},   {150, trackgen::Style::FourOnTheFloor},
                          {165.5, trackgen::Style::FourOnTheFloor}, {174, trackgen::Style::FourOnTheFloor},
                          {178, trackgen::Style::FourOnTheFloor}};
    const QString dir = QDir::temp().filePath(QStringLiteral("ryvo-grid-accuracy"));
    QDir().mkpath(dir);
    std::vector<Row> rows;
    LogCapture quiet;
    AccurateBPMDetector detector;
    uint32_t seed = 1;
    for (const Case& c : cases) {
        trackgen::TrackSpec spec;
        spec.bpm = c.bpm;
        spec.seconds = seconds;
        spec.style = c.style;
        spec.seed = seed++;
        // The seed has already moved on here, so the first case generates with seed 1 but takes
        // 0.1 + 0.37 * 2 = 0.84 s as its first beat. Over the cases the start cycles through 0.84,
        // 1.21, 1.58, 0.1 and 0.47 s, so the grids are not all tested at one phase.
        spec.firstBeat = 0.1 + 0.37 * (seed % 5);
        const trackgen::GeneratedTrack track = trackgen::generateTrack(spec);
        const QString wav = dir + QStringLiteral("/%1.wav").arg(c.bpm);
        writeWav(wav, track.audio);
        QStringList files = {wav};
        if (!wavOnly) {
            for (const auto& [ext, codec] : {std::pair{"mp3", "libmp3lame"}, std::pair{"m4a", "aac"}}) {
                const QString out = dir + QStringLiteral("/%1.%2").arg(c.bpm).arg(QLatin1String(ext));
                // The -y flag replaces files left by an earlier run; without it ffmpeg would not
                // simply overwrite them.
                QProcess::execute(QStringLiteral("ffmpeg"), {"-hide_banner", "-loglevel", "error", "-y", "-i", wav, "-c:a",
                                                             QLatin1String(codec), "-b:a", "192k", out});
                files << out;
            }
        }
        for (const QString& file : files) {
            QString error;
            auto audio = decodeAudioFile(file, &error);
            // A file that does not decode is reported and gets no row, so the totals below count
            // decoded files: 17 tracks in 3 formats make 51 rows at most, or 17 with wav-only.
            if (!audio) {
                std::fprintf(stderr, "%s: %s\n", qPrintable(file), qPrintable(error));
                continue;
            }
            Row r;
            r.name = QFileInfo(file).fileName() + (c.style == trackgen::Style::DottedRiff ? QStringLiteral(" (3:2)") : QString());
            r.trueBpm = c.bpm;
            // Both grids come from the same decoded audio and are held against the generator's
            // beat times, so a time shift added by encoding or decoding counts in the errors of
            // both.
            const std::vector<double> before = firstMinuteGrid(*audio, &r.beforeBpm);
            const BeatGridAnalysis after = detector.analyze(*audio);
            r.afterBpm = after.bpm;
            // The end is that of the decoded audio, not the requested length. For 270 s the last
            // window runs from 210 to 270 s; below 120 s the two windows overlap.
            const double end = double(audio->frames()) / audio->sampleRate;
            r.beforeStart = gridErrors(before, track.beats, 0, 60);
            r.beforeEnd = gridErrors(before, track.beats, end - 60, end);
            r.afterStart = gridErrors(after.beatGrid, track.beats, 0, 60);
            r.afterEnd = gridErrors(after.beatGrid, track.beats, end - 60, end);
            rows.push_back(r);
            quiet.clear();
        }
    }
    std::printf("%-22s %8s | %9s %7s %7s %7s %7s | %9s %7s %7s %7s %7s\n", "track", "true", "bpm", "med0", "p95_0",
                "medE", "p95E", "bpm", "med0", "p95_0", "medE", "p95E");
    std::printf("%-22s %8s | %-41s | %-41s\n", "", "", "  first minute (errors ms, start / end)", "  whole-track fit");
    std::vector<double> bErr, aErr, bMed, aMed, bP95, aP95;
    int bIn = 0, aIn = 0;
    for (const Row& r : rows) {
        std::printf("%-22s %8.2f | %9.3f %7.1f %7.1f %7.1f %7.1f | %9.3f %7.1f %7.1f %7.1f %7.1f\n", qPrintable(r.name),
                    r.trueBpm, r.beforeBpm, r.beforeStart.median, r.beforeStart.p95, r.beforeEnd.median, r.beforeEnd.p95,
                    r.afterBpm, r.afterStart.median, r.afterStart.p95, r.afterEnd.median, r.afterEnd.p95);
        // A grid at half or double tempo would distort the error figures, so such rows count only
        // in the total: 87 found for 174 gives a ratio of 0.5 and is left out. At 128 BPM the
        // limits are 122.88 and 133.12. Each method is filtered by its own tempo, so the two
        // summaries can cover different rows.
        if (std::abs(r.beforeBpm / r.trueBpm - 1) <= 0.04) {
            ++bIn;
            bErr.push_back(std::abs(r.beforeBpm - r.trueBpm));
            bMed.push_back(std::max(r.beforeStart.median, r.beforeEnd.median));
            bP95.push_back(std::max(r.beforeStart.p95, r.beforeEnd.p95));
        }
        if (std::abs(r.afterBpm / r.trueBpm - 1) <= 0.04) {
            ++aIn;
            aErr.push_back(std::abs(r.afterBpm - r.trueBpm));
            aMed.push_back(std::max(r.afterStart.median, r.afterEnd.median));
            aP95.push_back(std::max(r.afterStart.p95, r.afterEnd.p95));
        }
    }
    // Takes a copy because it sorts. With an even count it returns the upper of the two middle
    // values, so 1, 2, 3, 4 gives 3.
    auto med = [](std::vector<double> v) {
        if (v.empty()) return 0.0;
        std::sort(v.begin(), v.end());
        return v[v.size() / 2];
    };
    // An empty list gives 0, as in the median above, so zeros in the summary mean something only
    // beside a count of tracks that is not 0.
    auto mx = [](const std::vector<double>& v) { return v.empty() ? 0.0 : *std::max_element(v.begin(), v.end()); };
    std::printf("\ntracks within 4 %% of the true tempo: first minute %d/%zu, whole-track fit %d/%zu\n", bIn, rows.size(), aIn,
                rows.size());
    std::printf("over those tracks          tempo error (BPM) median / worst   grid median (ms, worse of start/end) median / worst   grid p95 (ms) median / worst\n");
    std::printf("first minute               %.4f / %.4f                        %.1f / %.1f                                        %.1f / %.1f\n",
                med(bErr), mx(bErr), med(bMed), mx(bMed), med(bP95), mx(bP95));
    std::printf("whole-track fit            %.4f / %.4f                        %.1f / %.1f                                        %.1f / %.1f\n",
                med(aErr), mx(aErr), med(aMed), mx(aMed), med(aP95), mx(aP95));
    // The exit code does not depend on the accuracy reached; a script has to read the printed
    // figures.
    return 0;
}
