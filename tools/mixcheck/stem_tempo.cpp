// ryvo-stem-tempo: the beat period the mix check reads from a deck's stem, window by window of a
// whole file, so the stem reader can be checked against a track's true tempo.
// Usage: ryvo-stem-tempo FILE [WINDOW_SECONDS]   prints: start, BPM read (or -), clarity
#include "tools/common/DecodeOrReport.h"
#include "tools/mixcheck/DeckBeats.h"

#include <QCoreApplication>
#include <cstdio>

using namespace ryvo;

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments().mid(1);
    if (args.isEmpty()) {
        std::fprintf(stderr, "usage: ryvo-stem-tempo FILE [WINDOW_SECONDS]\n");
        return 2;
    }
    const auto audio = tools::decodeOrReport(args[0]);
    if (!audio) return 1;
    std::vector<float> mono(size_t(audio->frames()), 0.0f);
    for (const auto& ch : audio->channelData)
        for (size_t i = 0; i < mono.size(); ++i) mono[i] += ch[i] / float(audio->channels);
    const double window = args.size() > 1 ? args[1].toDouble() : 16.0;
    const double seconds = double(mono.size()) / audio->sampleRate;
    const mixcheck::DeckBeatOptions options;
    for (double from = 0; from + window <= seconds; from += window) {
        const auto d = mixcheck::beatsFromStem(mono, audio->sampleRate, from, from + window, options);
        if (d.periodS > 0)
            std::printf("%.0f\t%.2f\t%.3f\n", from, 60.0 / d.periodS, d.clarity);
        else
            std::printf("%.0f\t-\t-\n", from);
    }
    return 0;
}
