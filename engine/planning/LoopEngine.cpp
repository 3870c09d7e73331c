/*
 * Pure helpers for beat loops: they move a time onto a beat grid, choose a length in beats, turn a
 * region's seconds into file frames and write a region as one log line. No state is kept between
 * calls, so they can run in any order. Odd input gives a fallback value or an invalid range, not
 * an error.
 */
#include "engine/planning/LoopEngine.h"

#include <algorithm>
#include <cmath>

namespace ryvo {

QString logName(LoopReason reason) {
    switch (reason) {
    case LoopReason::extendForCrossfade: return QStringLiteral("extend_crossfade");
    case LoopReason::holdForVocalGap: return QStringLiteral("hold_vocal_gap");
    case LoopReason::extendDrop: return QStringLiteral("extend_drop");
    case LoopReason::extendBuildup: return QStringLiteral("extend_buildup");
    case LoopReason::holdForPhraseAlign: return QStringLiteral("hold_phrase_align");
    case LoopReason::manual: return QStringLiteral("manual");
    }
    return QStringLiteral("manual");
}

QString LoopRegion::summaryText() const {
    return QStringLiteral("🔁 Loop: ") + QString::number(lengthBars) + QStringLiteral(" bars (") + planning::f1(startTime) + QStringLiteral("s–") +
           planning::f1(endTime) + QStringLiteral("s) [") + (sectionType ? displayName(*sectionType) : QStringLiteral("unknown")) +
           QStringLiteral("] energy=") + planning::f2(averageEnergy) + QStringLiteral(" reason=") + logName(reason);
}

namespace LoopEngine {

double snapToGrid(const QVector<double>& grid, double t) {
    if (grid.isEmpty()) return t;
    // First grid value above t; the one before it is the largest ≤ t.
    const auto it = std::upper_bound(grid.begin(), grid.end(), t);
    // No beat lies at or before t here, so stepping back would leave the grid. The search needs
    // the grid in ascending order.
    if (it == grid.begin()) return grid.first();
    return *(it - 1);
}

int loopLengthBeats(const TrackSection& section, double bpm) {
    if (!std::isfinite(bpm) || bpm <= 0) return 32;
    const double beats = (section.endTime - section.startTime) * bpm / 60.0;
    if (!std::isfinite(beats)) return beats > 0 ? 64 : 32;
    // Part beats are dropped so the loop never outruns the section: 15.9 s at 120 BPM is 31.8
    // beats, cut to 31, which gives 16.
    const double b = std::trunc(beats);
    for (int len : {64, 32, 16, 8, 4})
        if (b >= len) return len;
    return 32;
}

Frames framesOf(const LoopRegion& region, double rate, int64_t fileLength) {
    Frames f;
    const double s = region.startTime * rate, e = region.endTime * rate;
    if (!std::isfinite(s) || !std::isfinite(e) || !std::isfinite(rate) || rate <= 0) return f;
    // Beyond ±2^62 frames nothing is a valid position anyway; keep the conversion defined.
    constexpr double kLimit = 4.0e18;
    f.start = int64_t(std::clamp(std::trunc(s), -kLimit, kLimit));
    // Taken from the duration, not from two truncated ends: frames 0.6 to 2.4 give a count of 1,
    // not 2.
    const double count = std::trunc((region.endTime - region.startTime) * rate);
    f.count = int64_t(std::clamp(count, -kLimit, kLimit));
    // Both terms are at most 4e18, so their sum stays within int64_t.
    f.valid = f.count > 0 && f.start >= 0 && fileLength >= f.start + f.count;
    return f;
}

} // namespace LoopEngine

} // namespace ryvo
