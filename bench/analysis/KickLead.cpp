// ryvo_kick_lead: the kick-attack lead the mixer would read, stretch by stretch, against a grid
// given on the command line (the analysed one, from the analysis tool's JSON). With the grid's
// offset from a track's true beats known, the lead each stretch reads can be checked against the
// one the kick sound really has. Per stretch of 16 s every 8 s: start, lead (ms), kicks that agree,
// their spread (ms), and the beats whose kick was read.
// Usage: ryvo_kick_lead FILE FIRST_BEAT_SECONDS BPM
#include "analysis/KickAttack.h"
#include "platform/Log.h"
#include "tools/common/DecodeOrReport.h"

#include <QCoreApplication>

#include <cstdio>

using namespace ryvo;

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    LogCapture quiet;
    const QStringList args = app.arguments().mid(1);
    if (args.size() != 3) {
        std::fprintf(stderr, "usage: ryvo_kick_lead FILE FIRST_BEAT_SECONDS BPM\n");
        return 2;
    }
    const auto audio = tools::decodeOrReport(args[0]);
    if (!audio) return 1;
    const double first = args[1].toDouble(), beat = 60.0 / args[2].toDouble();
    const float* left = audio->channelData[0].data();
    const float* right = audio->channels > 1 ? audio->channelData[1].data() : left;
    const double seconds = double(audio->frames()) / audio->sampleRate;
    for (double from = 0; from + 16 <= seconds; from += 8) {
        const auto lead = KickAttack::attackLead(left, right, audio->frames(), audio->sampleRate, first, beat, from, from + 16);
        if (lead)
            std::printf("%.0f\t%.2f\t%d\t%.2f\t%d\n", from, lead->seconds * 1000, lead->kicks, lead->spread * 1000, lead->read);
        else
            std::printf("%.0f\t-\t-\t-\t-\n", from);
    }
    return 0;
}
