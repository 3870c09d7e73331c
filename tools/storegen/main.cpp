// ryvo-storegen STOREFILE COUNT [--lists]: creates (or adds to) the store and inserts COUNT tracks
// with fixed, repeatable values: titles "Track 00001"…, tempos 90–160 BPM, Camelot keys and genres
// in turn, analysed, with no audio file behind them. With --lists every track also carries what a
// real analysis stores per beat and per second (beat grid in seconds and frames, energy curve,
// vocal timeline), the bulk of a real library's store.
#include "library/ModelStore.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QTimeZone>
#include <cstdio>

using namespace ryvo;

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.size() < 3 || (args.size() > 3 && args[3] != QLatin1String("--lists"))) {
        std::fprintf(stderr, "usage: ryvo-storegen STOREFILE COUNT [--lists]\n");
        return 2;
    }
    QString error;
    auto container = ModelContainer::open(args[1], &error);
    if (!container) {
        std::fprintf(stderr, "cannot open the store: %s\n", qPrintable(error));
        return 1;
    }
    const int count = args[2].toInt();
    const bool lists = args.size() > 3;
    static const char* genres[] = {"House", "Techno", "Trance", "Drum & Bass", "Pop", "Hip Hop", "Ambient"};
    static const char* artists[] = {"Aurora Lane", "Kilo Vega", "Mirror Coast", "Nova Static", "Orbit Nine"};
    const QDateTime added = QDateTime::fromSecsSinceEpoch(1765000000, Qt::UTC);
    ModelContext& context = container->mainContext();
    for (int i = 0; i < count; ++i) {
        auto t = Track::make();
        t->setTitle(QStringLiteral("Track %1").arg(i + 1, 5, 10, QLatin1Char('0')));
        t->setArtist(QString::fromLatin1(artists[i % 5]));
        t->setFilename(t->title() + QStringLiteral(".mp3"));
        const double bpm = 90.0 + double((i * 37) % 701) / 10.0;
        t->setBpm(bpm);
        t->setSmartBPM(bpm);
        t->setCamelotKey(QStringLiteral("%1%2").arg(1 + (i * 5) % 12).arg(i % 2 ? 'B' : 'A'));
        t->setGenre(QString::fromLatin1(genres[i % 7]));
        t->setEnergy(0.3 + double(i % 7) / 10.0);
        t->setDuration(180.0 + double(i % 120));
        t->setCueOut(t->duration() - 10);
        t->setAddedDate(added.addSecs(i));
        t->setAnalyzedDate(added.addSecs(i));
        if (lists) {
            const double beat = 60.0 / bpm;
            QVector<double> grid;
            QVector<qint64> frames;
            for (double at = 0.05; at < t->duration(); at += beat) {
                grid.push_back(at);
                frames.push_back(qint64(at * 44100.0));
            }
            t->setBeatGrid(grid);
            t->setBeatGridSampleFrames(frames);
            t->setBeatGridSampleRate(44100);
            QVector<double> curve(int(t->duration())), voice(int(t->duration()));
            for (int s = 0; s < curve.size(); ++s) {
                curve[s] = 0.5 + 0.5 * double((s * 7 + i) % 11) / 10.0;
                voice[s] = double((s + i) % 5) / 4.0;
            }
            t->setEnergyCurve(curve);
            t->setVocalTimeline(voice);
        }
        context.insert(t);
        if ((i + 1) % 1000 == 0 && !context.save(&error)) {
            std::fprintf(stderr, "save failed: %s\n", qPrintable(error));
            return 1;
        }
    }
    if (!context.save(&error)) {
        std::fprintf(stderr, "save failed: %s\n", qPrintable(error));
        return 1;
    }
    std::printf("%d tracks in %s\n", context.trackCount(), qPrintable(args[1]));
    return 0;
}
