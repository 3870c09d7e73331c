// A generated library for the window benchmarks: `count` analysed tracks ("Track 00001"…, tempos
// 90–160 BPM, keys and two genres in turn, beat grids, energy curves and vocal timelines as an
// analysis stores them), optionally with small covers on every `coverEvery`-th track and
// `playlists` playlists of `perPlaylist` consecutive tracks each. Repeatable: the same arguments
// give the same library.
#pragma once

#include "library/ModelStore.h"
#include "library/Playlist.h"

#include <QBuffer>
#include <QImage>
#include <QPainter>

namespace ryvo::bench {

struct LibraryShape {
    int tracks = 10000;
    int coverEvery = 0;     // 0: no covers
    int playlists = 0;
    int perPlaylist = 0;
};

inline QByteArray generatedCover(int seed) {
    QImage image(300, 300, QImage::Format_RGB32);
    image.fill(QColor::fromHsv((seed * 47) % 360, 180, 200));
    QPainter p(&image);
    p.fillRect(60, 60, 180, 180, QColor::fromHsv((seed * 47 + 180) % 360, 200, 120));
    p.end();
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "JPEG", 80);
    return bytes;
}

// A cover as shops sell them: `side` pixels square, a photograph's detail (gradients and grain)
// rather than flat colour, so that it decodes as slowly as a real one.
inline QByteArray coverJpeg(int side) {
    QImage image(side, side, QImage::Format_RGB32);
    uint32_t grain = 12345;
    for (int y = 0; y < side; ++y) {
        auto* line = reinterpret_cast<QRgb*>(image.scanLine(y));
        for (int x = 0; x < side; ++x) {
            grain = grain * 1664525u + 1013904223u;
            const int n = int(grain >> 27);
            line[x] = qRgb((x * 255 / side + n) & 255, (y * 255 / side + 2 * n) & 255, ((x + y) * 127 / side + 3 * n) & 255);
        }
    }
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "JPEG", 90);
    return bytes;
}

inline void fillStore(const QString& path, const LibraryShape& shape) {
    QString error;
    auto container = ModelContainer::open(path, &error);
    ModelContext& c = container->mainContext();
    QVector<QUuid> ids;
    for (int i = 0; i < shape.tracks; ++i) {
        auto t = Track::make();
        t->setTitle(QStringLiteral("Track %1").arg(i + 1, 5, 10, QLatin1Char('0')));
        t->setArtist(QStringLiteral("Artist %1").arg(i % 97));
        const double bpm = 90.0 + double((i * 37) % 701) / 10.0;
        t->setBpm(bpm);
        t->setSmartBPM(bpm);
        t->setCamelotKey(QStringLiteral("%1A").arg(1 + i % 12));
        t->setGenre(i % 5 == 0 ? QStringLiteral("Deep House") : QStringLiteral("Techno"));
        t->setDuration(200);
        QVector<double> grid;
        QVector<qint64> frames;
        for (double at = 0.05; at < 200; at += 60.0 / bpm) {
            grid << at;
            frames << qint64(at * 44100);
        }
        t->setBeatGrid(grid);
        t->setBeatGridSampleFrames(frames);
        t->setEnergyCurve(QVector<double>(200, 0.5 + double(i % 5) / 10.0));
        t->setVocalTimeline(QVector<double>(200, double(i % 3) / 2.0));
        if (shape.coverEvery > 0 && i % shape.coverEvery == 0) t->setArtworkData(generatedCover(i / shape.coverEvery));
        ids << t->id();
        c.insert(t);
        if ((i + 1) % 1000 == 0) c.save();
    }
    for (int p = 0; p < shape.playlists; ++p) {
        auto list = Playlist::make(QStringLiteral("Playlist %1").arg(p + 1, 3, 10, QLatin1Char('0')));
        list->setTrackIDs(ids.mid(p * shape.perPlaylist, shape.perPlaylist));
        c.insert(list);
    }
    c.save();
}

} // namespace ryvo::bench
