// A stereo sine written as a WAV file and a library track for it, for window benchmarks that play
// a mix and need real audio without analysing it.
#pragma once

#include "library/Track.h"
#include "tools/common/WavWriter.h"

#include <QString>
#include <QUrl>

#include <cmath>
#include <vector>

namespace ryvo::bench {

inline TrackPtr writeToneTrack(const QString& folder, const QString& title, double hz, double seconds) {
    const int rate = 44100;
    std::vector<float> mono(size_t(seconds * rate));
    for (size_t i = 0; i < mono.size(); ++i) mono[i] = float(0.4 * std::sin(2 * M_PI * hz * double(i) / rate));
    const QString path = folder + QLatin1Char('/') + title + QStringLiteral(".wav");
    wav::writePlanar(path, {mono, mono}, rate);
    auto t = Track::make();
    t->setTitle(title);
    t->setArtist(QStringLiteral("Bench"));
    t->setGenre(QStringLiteral("House"));
    t->setSmartBPM(124);
    t->setCamelotKey(QStringLiteral("8A"));
    t->setDuration(seconds);
    t->setCueOut(seconds);
    t->setBookmarkData(QUrl::fromLocalFile(path).toEncoded());
    return t;
}

} // namespace ryvo::bench
