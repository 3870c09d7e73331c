// ryvo-trackgen: writes generated dance tracks with a known arrangement (intro, builds, drops,
// breakdowns, outro on 8-bar lines) as 16-bit WAV files, and prints each section's bars and
// seconds, for trying the automatic mix on material whose structure is known.
#include "tools/common/WavWriter.h"
#include "tools/trackgen/StructuredTrack.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <cstdio>

using namespace ryvo;

// Parses the options, then takes the files one at a time: it fills a spec, checks it, generates
// the whole track in memory, writes it and prints its section table. The first failure ends the
// run, so files written before it stay on disk. The exit code is 2 for bad arguments and 1 for a
// failed write.
int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    QCommandLineParser p;
    p.setApplicationDescription("Writes generated tracks with a known arrangement.");
    p.addHelpOption();
    p.addOptions({{"bpm", "Tempo of each file, in order.", "bpm,...", "128"},
                  {"short", "A 64-bar arrangement (8 intro, 8 build, 16 drop, 8 breakdown, 8 build, 8 drop, 8 outro) in place of the 128-bar one."},
                  {"rate", "Sample rate.", "hz", "44100"}});
    p.addPositionalArgument("files", "The WAV files to write.", "FILE...");
    p.process(app);
    const QStringList tempi = p.value("bpm").split(',');
    const QStringList files = p.positionalArguments();
    if (files.isEmpty()) {
        std::fprintf(stderr, "ryvo-trackgen: no files given\n");
        return 2;
    }
    for (int i = 0; i < files.size(); ++i) {
        trackgen::StructureSpec spec;
        // With fewer tempi than files the last one repeats: "120,128" with three files gives 120,
        // 128 and 128. Text that is no number becomes 0, which the check below rejects.
        spec.bpm = tempi.value(i, tempi.last()).toDouble();
        spec.sampleRate = p.value("rate").toDouble();
        // Seeds follow the position (1, 2, 3), so the same arguments pass the same seeds again.
        spec.seed = uint32_t(i + 1);
        // The negated comparisons also reject NaN, for which > and >= are false.
        if (!(spec.bpm > 0) || !(spec.sampleRate >= 8000)) {
            std::fprintf(stderr, "ryvo-trackgen: bad tempo or rate\n");
            return 2;
        }
        using K = trackgen::SectionKind;
        if (p.isSet("short"))
            spec.sections = {{K::Intro, 8}, {K::Build, 8}, {K::Drop, 16}, {K::Breakdown, 8}, {K::Build, 8}, {K::Drop, 8}, {K::Outro, 8}};
        const auto t = trackgen::generateStructuredTrack(spec);
        if (!wav::writePlanar(files[i], t.audio.channelData, int(spec.sampleRate))) {
            std::fprintf(stderr, "ryvo-trackgen: cannot write %s\n", qPrintable(files[i]));
            return 1;
        }
        std::printf("%s: %.1f BPM, %.1f s\n", qPrintable(files[i]), spec.bpm, t.seconds());
        // The end bar is exclusive: 8 bars from bar 8 print as 8-16.
        for (const auto& s : t.sections)
            std::printf("  %-9s bars %3d-%3d  %7.2f-%7.2f s\n", trackgen::sectionName(s.kind), s.startBar, s.startBar + s.bars, s.start, s.end);
    }
    return 0;
}
