// Field values of the library records as QVariant, for generic comparison, sorting and tests.
// An absent optional field gives an invalid QVariant.
#pragma once

#include "library/Playlist.h"
#include "library/Track.h"

#include <QVariant>

namespace ryvo {

QVariant fieldValue(const Track& t, Track::Field f);
QVariant fieldValue(const Playlist& p, Playlist::Field f);
QVariant fieldValue(const Genre& g, Genre::Field f);

} // namespace ryvo
