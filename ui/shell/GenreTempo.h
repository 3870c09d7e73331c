// The tempo fit of a manual genre change: the detected tempo, doubled or halved when that brings
// it into the genre's usual range. Pure functions; any thread.
#pragma once

#include <QString>

#include <optional>
#include <utility>

namespace ryvo::mainwindow {

// The usual tempo range of a genre, looked up by the whole lower-cased name (no trimming, no
// partial match); 60 to 180 for a genre outside the table.
std::pair<double, double> genreTempoRange(const QString& genre);

// `bpm` when it lies in the genre's range (bounds included), else the first of 2 × and 0.5 × that
// does, else `bpm` unchanged. A tempo that is not a positive number comes back as it is. Only
// octave steps: a ×1.5 reading would put the sync tempo off the track's beat grid.
double adjustBPMForGenre(const QString& genre, double bpm);

} // namespace ryvo::mainwindow
