/*
 * Looks up a genre's usual tempo range and moves a tempo by at most one octave to land in it;
 * adjustBPMForGenre() takes its bounds from genreTempoRange().
 */
#include "ui/shell/GenreTempo.h"

#include <QHash>

#include <cmath>

namespace ryvo::mainwindow {

std::pair<double, double> genreTempoRange(const QString& genre) {
    // Some genres stand under two spellings because the lookup is exact.
    static const QHash<QString, std::pair<double, double>> table = {
        {QStringLiteral("techno"), {120, 150}},         {QStringLiteral("trance"), {125, 145}},
        {QStringLiteral("house"), {120, 130}},          {QStringLiteral("deephouse"), {100, 125}},
        {QStringLiteral("progressivehouse"), {125, 132}}, {QStringLiteral("dubstep"), {135, 145}},
        {QStringLiteral("drumandbass"), {160, 180}},    {QStringLiteral("drum & bass"), {160, 180}},
        {QStringLiteral("bollywood"), {90, 130}},       {QStringLiteral("bollywoodremix"), {120, 140}},
        {QStringLiteral("hiphop"), {80, 110}},          {QStringLiteral("hip hop"), {80, 110}},
        {QStringLiteral("trap"), {130, 150}},           {QStringLiteral("pop"), {100, 130}},
        {QStringLiteral("electronic"), {120, 140}},     {QStringLiteral("edm"), {120, 150}},
        {QStringLiteral("ambient"), {60, 120}},         {QStringLiteral("progressive"), {125, 135}},
        {QStringLiteral("classical"), {60, 120}},       {QStringLiteral("jazz"), {80, 160}},
        {QStringLiteral("rock"), {100, 160}},
    };
    return table.value(genre.toLower(), {60.0, 180.0});
}

double adjustBPMForGenre(const QString& genre, double bpm) {
    // Written as !(bpm > 0) so that NaN, for which bpm > 0 is false, is caught as well.
    if (!(bpm > 0) || !std::isfinite(bpm)) return bpm;
    const auto [lo, hi] = genreTempoRange(genre);
    // The order decides: 70 in dubstep (135 to 145) gives 140, but 60 in ambient (60 to 120) stays
    // 60 although 120 would fit too.
    for (double candidate : {bpm, bpm * 2.0, bpm * 0.5})
        if (candidate >= lo && candidate <= hi) return candidate;
    return bpm;
}

} // namespace ryvo::mainwindow
