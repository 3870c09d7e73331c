// ryvo-librarygen FOLDER [COUNT] [SECONDS]: writes COUNT (default 8) generated tracks of SECONDS
// (default 60) into FOLDER, named "NN Title 124bpm.wav", tempos spread over 100–150 BPM.
#include "tools/common/WavWriter.h"
#include "tools/trackgen/TrackGen.h"

#include <QCoreApplication>
#include <QDir>
#include <cstdio>

// Generates numbered test tracks one at a time and writes each as a stereo 16-bit WAV. Tempo,
// title and seed depend only on the track's index, so a larger COUNT extends the same series. The
// first write that fails ends the run, leaving earlier files in place.
int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.size() < 2) {
        std::fprintf(stderr, "usage: ryvo-librarygen FOLDER [COUNT] [SECONDS]\n");
        return 2;
    }
    const QString folder = args[1];
    const int count = args.size() > 2 ? args[2].toInt() : 8;
    const double seconds = args.size() > 3 ? args[3].toDouble() : 60.0;
    // Text that is not a number converts to 0 and is rejected here too.
    if (!QDir().mkpath(folder) || count <= 0 || seconds <= 0) {
        std::fprintf(stderr, "cannot write to %s\n", qPrintable(folder));
        return 1;
    }
    static const char* names[] = {"Neon Drive", "Night Shift", "Glass Hearts", "Low Orbit", "Pulse Line",
                                  "Afterglow", "Deep Current", "Skyline",   "Static Bloom", "Paper Moon"};
    for (int i = 0; i < count; ++i) {
        ryvo::trackgen::TrackSpec spec;
        // 7 and 51 share no factor, so the first 51 tempos all differ: 100, 107, 114 and so on to
        // 149, then 105.
        spec.bpm = 100.0 + double((i * 7) % 51);
        spec.seconds = seconds;
        spec.seed = uint32_t(i + 1);
        const auto track = ryvo::trackgen::generateTrack(spec);
        // Titles repeat after ten tracks; the leading number keeps names distinct. Index 0 gives
        // "01 Neon Drive 100bpm.wav".
        const QString name = QStringLiteral("%1 %2 %3bpm.wav")
                                 .arg(i + 1, 2, 10, QLatin1Char('0'))
                                 .arg(QString::fromLatin1(names[i % 10]))
                                 .arg(int(spec.bpm));
        std::vector<float> interleaved;
        const auto& a = track.audio;
        const int64_t frames = a.frames();
        interleaved.resize(size_t(frames) * 2);
        for (int64_t f = 0; f < frames; ++f) {
            interleaved[size_t(2 * f)] = a.channelData[0][size_t(f)];
            // A mono track has its only channel copied to the right side.
            interleaved[size_t(2 * f + 1)] = a.channelData[a.channelData.size() > 1 ? 1 : 0][size_t(f)];
        }
        if (!ryvo::wav::writeInterleaved(folder + u'/' + name, interleaved, 2, int(spec.sampleRate))) {
            std::fprintf(stderr, "cannot write %s\n", qPrintable(name));
            return 1;
        }
        std::printf("%s\n", qPrintable(name));
    }
    return 0;
}
