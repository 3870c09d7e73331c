// Plain track records and a generated library for the selection tests and the benchmark.
#pragma once

#include "engine/selection/TrackSelection.h"

#include <QRandomGenerator>

namespace ryvo::test {

inline selection::TrackRecord rec(const QString& title, double bpm, const QString& key = "8A",
                                  const QString& genre = "House") {
    selection::TrackRecord r;
    r.id = QUuid::createUuid();
    r.title = title;
    r.bpm = bpm;
    r.key = key;
    r.genre = genre;
    return r;
}

// `count` tracks with tempi spread over 85–175 BPM, every Camelot key and a handful of genres,
// spectral profiles and energies that follow the genre loosely. Same seed, same library.
inline QVector<selection::TrackRecord> generatedLibrary(int count, quint32 seed = 7) {
    static const QStringList genres = {"House", "Techno", "Trance", "Drum and Bass", "Hip Hop", "Pop", "Dubstep", "Deep House"};
    static const double weights[] = {15, 20, 15, 18, 8, 5, 18, 15};
    QRandomGenerator rng(seed);
    QVector<selection::TrackRecord> lib;
    lib.reserve(count);
    for (int i = 0; i < count; ++i) {
        const int g = int(rng.bounded(genres.size()));
        const QString key = QString::number(1 + int(rng.bounded(12))) + (rng.bounded(2) ? "A" : "B");
        auto r = rec(QStringLiteral("Track %1").arg(i, 4, 10, QChar('0')), 85.0 + rng.bounded(90.0), key, genres[g]);
        r.profile = {float(0.25 + 0.06 * g + rng.bounded(0.15)), float(0.4 + rng.bounded(0.3)), float(0.2 + rng.bounded(0.5))};
        r.energy = float(0.3 + rng.bounded(0.6));
        r.spectralWeight = weights[g];
        r.timeSignature = rng.bounded(20) == 0 ? "3/4" : "";
        lib.push_back(r);
    }
    return lib;
}

} // namespace ryvo::test
