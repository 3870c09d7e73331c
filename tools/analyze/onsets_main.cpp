// ryvo-onsets FILE: the whole-track onset envelope the beat grid is fitted to, its three bands and
// the low band's kicks, as text (developer tool: the phase of a fitted grid is studied on these
// in bench/analysis/evalset/phasemargin.py).
//   rate R            envelope frames per second
//   env full|low|mid|high v0 v1 ...
//   kick time level rise   (one line per kick)
#include "analysis/AccurateBPMDetector.h"
#include "analysis/KickAlignment.h"
#include "tools/common/DecodeOrReport.h"

#include <QCoreApplication>
#include <QString>

#include <cstdio>

using namespace ryvo;

namespace {

void printEnvelope(const char* name, const std::vector<float>& v) {
    std::printf("env %s", name);
    for (float x : v) std::printf(" %.6g", double(x));
    std::printf("\n");
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    if (argc != 2) {
        std::fprintf(stderr, "usage: ryvo-onsets FILE\n");
        return 2;
    }
    const auto audio = tools::decodeOrReport(QString::fromLocal8Bit(argv[1]));
    if (!audio) return 1;
    OnsetBands bands;
    KickAlignment::LowBand kickBand(*audio);
    const std::vector<float> onsets = AccurateBPMDetector::onsetEnvelope(*audio, audio->frames(), &bands, &kickBand);
    std::printf("rate %.9g\nsamplerate %.9g\n", bands.frameRate, audio->sampleRate);
    printEnvelope("full", onsets);
    printEnvelope("low", bands.low);
    printEnvelope("mid", bands.mid);
    printEnvelope("high", bands.high);
    for (const auto& k : kickBand.kicks()) std::printf("kick %.6f %.6g %.6f\n", k.time, k.level, k.rise);
    return 0;
}
