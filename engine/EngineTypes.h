// The engine's operating choices that views set and the engine reads, with their stored string
// values, and small records the engine's state refers to.
#pragma once

#include <QMetaType>
#include <QObject>
#include <QString>
#include <cmath>
#include <optional>

#include "library/Playlist.h"
#include "library/Track.h"

namespace ryvo {

namespace engine {
Q_NAMESPACE
enum class MixingMode { currentPlaylist, allPlaylists };
Q_ENUM_NS(MixingMode)
enum class TransitionTiming { quickMix, shortPlay, normal, extended };
Q_ENUM_NS(TransitionTiming)
enum class MixingIntensity { intelligentCrossfade, djMix };
Q_ENUM_NS(MixingIntensity)
// The filter pad's behaviour.
enum class FilterMode { sticky, dynamic };
Q_ENUM_NS(FilterMode)
} // namespace engine

using engine::FilterMode;
using engine::MixingIntensity;
using engine::MixingMode;
using engine::TransitionTiming;

// Whole part of a tempo (truncated toward zero); none when it is not finite or too large for an
// integer, so a broken tempo never reaches an integer conversion. Far inside the 64-bit range, so
// differences and sums of two such values stay defined too.
inline std::optional<qint64> wholeBPM(double bpm) {
    if (!std::isfinite(bpm) || std::abs(bpm) >= 1e15) return std::nullopt;
    return qint64(bpm);
}

namespace filtermode {
inline QString rawValue(FilterMode m) { return m == FilterMode::sticky ? QStringLiteral("Sticky") : QStringLiteral("Dynamic"); }
inline std::optional<FilterMode> fromRaw(const QString& raw) {
    if (raw == QLatin1String("Sticky")) return FilterMode::sticky;
    if (raw == QLatin1String("Dynamic")) return FilterMode::dynamic;
    return std::nullopt;
}
} // namespace filtermode

} // namespace ryvo

Q_DECLARE_METATYPE(ryvo::TrackPtr)
Q_DECLARE_METATYPE(ryvo::PlaylistPtr)
