// ryvo_key_sweep: key detection over generated progressions in all 24 keys, each key with every
// progression of its mode (bass line, melody with the leading tone, minor progressions that borrow
// the relative major's chords), optionally encoded (wav, mp3, flac, ogg, m4a, aiff through the
// ffmpeg command-line tool) and decoded the way imported files are. Prints one row per miss and
// the shares read exactly and exactly or as the relative key (same Camelot number), overall and
// for major and minor keys apart.
// Usage: ryvo_key_sweep [SECONDS] [FORMAT,FORMAT,...] [SAMPLERATE]
#include "analysis/ChromaKeyDetector.h"
#include "platform/Log.h"
#include "tools/common/WavWriter.h"
#include "tools/trackgen/KeyTrack.h"

#include <QCoreApplication>
#include <QDir>
#include <QProcess>

#include <cstdio>

using namespace ryvo;

namespace {

QString encode(const QString& wav, const QString& ext) {
    if (ext == QLatin1String("wav")) return wav;
    QString out = wav;
    out.replace(QStringLiteral(".wav"), QStringLiteral(".") + ext);
    QStringList args = {"-hide_banner", "-loglevel", "error", "-y", "-i", wav};
    if (ext == QLatin1String("mp3")) args << "-c:a" << "libmp3lame" << "-b:a" << "192k";
    if (ext == QLatin1String("m4a")) args << "-c:a" << "aac" << "-b:a" << "192k";
    if (ext == QLatin1String("ogg")) args << "-c:a" << "libvorbis" << "-q:a" << "5";
    args << out;
    return QProcess::execute(QStringLiteral("ffmpeg"), args) == 0 ? out : QString();
}

struct Tally {
    int total = 0, exact = 0, exactOrRelative = 0;
    void add(bool isExact, bool isRelative) {
        ++total;
        exact += isExact;
        exactOrRelative += isExact || isRelative;
    }
    void print(const char* name) const {
        std::printf("%-6s %4d tracks: exact %4d (%5.1f %%), exact or relative %4d (%5.1f %%)\n", name, total, exact,
                    100.0 * exact / std::max(total, 1), exactOrRelative, 100.0 * exactOrRelative / std::max(total, 1));
    }
};

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const double seconds = argc > 1 ? std::atof(argv[1]) : 24.0;
    const QStringList formats = (argc > 2 ? QString::fromLatin1(argv[2]) : QStringLiteral("raw")).split(',');
    const double sampleRate = argc > 3 ? std::atof(argv[3]) : 44100.0;
    const QString dir = QDir::temp().filePath(QStringLiteral("ryvo-key-sweep"));
    QDir().mkpath(dir);
    // The generator's progressions per mode (it takes the index modulo their number).
    const int progressions = int(std::max(trackgen::detail::minorProgressions().size(), trackgen::detail::majorProgressions().size()));
    Tally all, major, minor;
    int formatIndex = 0;
    ChromaKeyDetector detector;
    for (const KeyTemplate& k : ChromaKeyDetector::keyTemplates()) {
        for (int p = 0; p < progressions; ++p) {
            trackgen::KeyTrackSpec spec;
            spec.tonic = k.root;
            spec.minor = k.minor;
            spec.progression = p;
            spec.bpm = 96 + 4 * ((k.root + p) % 10);
            spec.seconds = seconds;
            spec.sampleRate = sampleRate;
            spec.seed = uint32_t(k.root * 8 + p * 2 + k.minor + 1);
            DecodedAudio audio = trackgen::generateKeyTrack(spec);
            const QString ext = formats[formatIndex++ % formats.size()];
            if (ext != QLatin1String("raw")) {
                const QString wav = dir + QStringLiteral("/key-%1-%2.wav").arg(k.name).arg(p);
                wav::writePlanar(wav, audio.channelData, int(audio.sampleRate));
                const QString file = encode(wav, ext);
                QString error;
                std::optional<DecodedAudio> decoded;
                if (!file.isEmpty()) decoded = decodeAudioFile(file, &error);
                if (!decoded) {
                    std::fprintf(stderr, "%s: cannot encode/decode %s\n", qPrintable(wav), qPrintable(ext));
                    continue;
                }
                audio = std::move(*decoded);
            }
            LogCapture log;
            KeyDetection found;
            try {
                found = detector.detectKey(audio);
            } catch (...) {
            }
            const bool isExact = found.key == k.name;
            // The relative key shares the Camelot number and differs in the letter.
            const bool isRelative = !isExact && !found.camelot.isEmpty() && found.camelot.chopped(1) == k.camelot.chopped(1);
            all.add(isExact, isRelative);
            (k.minor ? minor : major).add(isExact, isRelative);
            if (!isExact)
                std::printf("%-4s progression %d %-4s read as %-4s (%s)%s\n", qPrintable(k.name), p, qPrintable(ext),
                            qPrintable(found.key), qPrintable(found.camelot), isRelative ? " relative" : "");
        }
    }
    std::printf("\n");
    all.print("all");
    major.print("major");
    minor.print("minor");
    return 0;
}
