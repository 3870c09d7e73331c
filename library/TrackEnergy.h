// A track's `energy` (0…1) from a linear RMS level: the level in dB spread linearly from
// kEnergyFloorDB (0: a quiet, sparse passage) to kEnergyCeilingDB (1: as loud as a heavily
// compressed master gets) and clamped. The raw RMS of real dance music lies between about 0.04
// and 0.45, which never reaches the 0.6/0.7 the transition rules call high; on this scale loud,
// dense tracks read high and quiet ones low. Silence, negative or non-finite input reads 0.
#pragma once

#include <algorithm>
#include <cmath>

namespace ryvo::trackenergy {

inline constexpr double kEnergyFloorDB = -30.0;
inline constexpr double kEnergyCeilingDB = -6.0;

inline double fromRMS(double rms) {
    if (!(rms > 0) || !std::isfinite(rms)) return 0.0;
    const double dB = 20.0 * std::log10(rms);
    return std::clamp((dB - kEnergyFloorDB) / (kEnergyCeilingDB - kEnergyFloorDB), 0.0, 1.0);
}

} // namespace ryvo::trackenergy
