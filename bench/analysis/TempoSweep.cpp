// ryvo_tempo_sweep: tempo, smartBPM and meter over generated tracks of every drum pattern across
// 60–185 BPM, optionally encoded (wav, mp3, flac, ogg, m4a, aiff through the ffmpeg command-line
// tool) and decoded the way imported files are. Prints one row per track and the share read at
// exactly the true tempo (within 0.05 BPM), the share whose smartBPM is in the true tempo's
// family (×1, ×2, ×½) and the share whose smartBPM is a ratio of 1.5 or 4/3 away from it.
// Usage: ryvo_tempo_sweep [SECONDS] [FORMAT,FORMAT,...] [STEP] [SAMPLERATE]
#include "analysis/AccurateBPMDetector.h"
#include "analysis/AudioAnalyzer.h"
#include "platform/Log.h"
#include "tools/common/WavWriter.h"
#include "tools/trackgen/TrackGen.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QProcess>

#include <cmath>
#include <cstdio>

using namespace ryvo;

namespace {

// One pattern with the tempo span it is swept over, both ends in BPM and inclusive. The genre goes
// to the smartBPM correction, so it can change that figure but not the detected bpm.
struct StyleRange {
    trackgen::Style style;
    double lo, hi;
    const char* genre;   // the genre a listener would tag it with
};

const StyleRange kStyles[] = {
    {trackgen::Style::FourOnTheFloor, 60, 185, "House"}, {trackgen::Style::DottedRiff, 95, 140, "Techno"},
    {trackgen::Style::Breakbeat, 80, 150, "Electronic"}, {trackgen::Style::DrumAndBass, 160, 185, "Drum & Bass"},
    {trackgen::Style::Dubstep, 135, 150, "Dubstep"},    {trackgen::Style::HipHop, 60, 110, "Hip Hop"},
    {trackgen::Style::Trap, 120, 160, "Trap"},
};

// Returns the path to decode: the WAV itself for "wav", otherwise a sibling file with the new
// extension. An empty string means ffmpeg failed, could not start or crashed, since each gives a
// non-zero result. For flac and aiff no codec is named, so ffmpeg picks one from the extension.
QString encode(const QString& wav, const QString& ext) {
    if (ext == QLatin1String("wav")) return wav;
    QString out = wav;
    out.replace(QStringLiteral(".wav"), QStringLiteral(".") + ext);
    QStringList args = {"-hide_banner", "-loglevel", "error", "-y", "-i", wav};
    if (ext == QLatin1String("mp3")) args << "-c:a" << "libmp3lame" << "-b:a" << "192k";
    if (ext == QLatin1String("m4a")) args << "-c:a" << "aac" << "-b:a" << "192k";
    if (ext == QLatin1String("ogg")) args << "-c:a" << "libvorbis" << "-q:a" << "5";
    // The output path goes last because ffmpeg applies options to the file named after them.
    args << out;
    return QProcess::execute(QStringLiteral("ffmpeg"), args) == 0 ? out : QString();
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const double seconds = argc > 1 ? std::atof(argv[1]) : 30.0;
    const QStringList formats = (argc > 2 ? QString::fromLatin1(argv[2]) : QStringLiteral("wav")).split(',');
    // The step must be above zero, as the sweep ends only once bpm passes the style's upper bound.
    const double stepBpm = argc > 3 ? std::atof(argv[3]) : 7.3;
    const double sampleRate = argc > 4 ? std::atof(argv[4]) : 44100.0;
    const QString dir = QDir::temp().filePath(QStringLiteral("ryvo-tempo-sweep"));
    QDir().mkpath(dir);
    int total = 0, exact = 0, family = 0, offFamily = 0, meter44 = 0;
    uint32_t seed = 7;
    int formatIndex = 0;
    std::printf("%-18s %7s %-5s %9s %9s %-5s %-12s %s\n", "pattern", "true", "fmt", "bpm", "smartBPM", "meter", "genre", "verdict");
    for (const StyleRange& s : kStyles) {
        // The small margin keeps the upper bound in the sweep when repeated addition lands a hair
        // above it.
        for (double bpm = s.lo; bpm <= s.hi + 1e-9; bpm += stepBpm) {
            trackgen::TrackSpec spec;
            // This rounded value is the truth for every comparison below: a step to 60.25 is
            // generated and judged as 60.3.
            spec.bpm = std::round(bpm * 10) / 10;
            spec.seconds = seconds;
            spec.sampleRate = sampleRate;
            spec.style = s.style;
            spec.seed = seed++;
            // The seed has already been incremented here, so the first track has seed 7 but takes
            // 8 % 7 = 1 and starts its beat at 0.18 s. Offsets run from 0.05 to 0.83 s.
            spec.firstBeat = 0.05 + 0.13 * (seed % 7);
            spec.arrangement = seconds > 60;
            const trackgen::GeneratedTrack track = trackgen::generateTrack(spec);
            // Formats rotate from track to track and across styles, so each track is tested in one
            // format, not in all of them.
            const QString ext = formats[formatIndex++ % formats.size()];
            const QString wav = dir + QStringLiteral("/%1-%2.wav").arg(QLatin1String(trackgen::styleName(s.style))).arg(spec.bpm);
            std::optional<DecodedAudio> audio;
            // "raw" hands the generated samples straight to the detector, with no file or decoder
            // between.
            if (ext == QLatin1String("raw")) {
                audio = track.audio;
            } else {
                wav::writePlanar(wav, track.audio.channelData, int(track.audio.sampleRate));
                const QString file = encode(wav, ext);
                QString error;
                if (!file.isEmpty()) audio = decodeAudioFile(file, &error);
                if (!audio) {
                    // A failed encode or decode is skipped before total is raised, so it lowers
                    // none of the percentages.
                    std::fprintf(stderr, "%s: cannot encode/decode %s\n", qPrintable(wav), qPrintable(ext));
                    continue;
                }
            }
            LogCapture log;
            double found = 0, smart = 0;
            QString meter;
            // If the analysis throws, both tempos stay 0 and the track is still counted, as WRONG.
            try {
                const BeatGridAnalysis grid = AccurateBPMDetector().analyze(*audio);
                found = grid.bpm;
                meter = grid.timeSignature;
                smart = AudioAnalyzer::correctBPMForGenre(found, QLatin1String(s.genre), grid.threeHalvesPulse);
            } catch (...) {
            }
            ++total;
            const bool isExact = std::abs(found - spec.bpm) <= 0.05;
            const double ratio = smart / spec.bpm;
            // Each tolerance is 0.3 % of its multiple. For a true 170, a smartBPM of 85.1 gives
            // 0.5006 and passes as half.
            const bool inFamily = std::abs(ratio - 1) < 0.003 || std::abs(ratio - 2) < 0.006 || std::abs(ratio - 0.5) < 0.0015;
            // Inverse ratios count too, as do 3 and 1/3: 116 read for a true 174 is 2/3. These
            // bands don't overlap the family's, so a track may fall in neither.
            const bool thirds = std::abs(ratio - 1.5) < 0.05 || std::abs(ratio - 2.0 / 3) < 0.03 || std::abs(ratio - 4.0 / 3) < 0.05 ||
                                std::abs(ratio - 0.75) < 0.03 || std::abs(ratio - 3) < 0.1 || std::abs(ratio - 1.0 / 3) < 0.02;
            exact += isExact;
            family += inFamily;
            offFamily += thirds;
            meter44 += meter == QLatin1String("4/4");
            // "ok" judges the detected bpm alone, while OCTAVE judges smartBPM and includes ratios
            // near 1: 120.2 in both for a true 120 prints OCTAVE.
            std::printf("%-18s %7.1f %-5s %9.3f %9.3f %-5s %-12s %s\n", trackgen::styleName(s.style), spec.bpm, qPrintable(ext),
                        found, smart, qPrintable(meter), s.genre, isExact ? "ok" : inFamily ? "OCTAVE" : "WRONG");

        }
    }
    // The floor of 1 avoids dividing by zero when no track was analysed.
    std::printf("\n%d tracks: bpm exact %d (%.1f %%), smartBPM in the tempo's family %d (%.1f %%), smartBPM a third or a half off %d, meter 4/4 %d\n",
                total, exact, 100.0 * exact / std::max(total, 1), family, 100.0 * family / std::max(total, 1), offFamily, meter44);
    return 0;
}
