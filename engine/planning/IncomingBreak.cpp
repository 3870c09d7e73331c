// See IncomingBreak.h.
#include "engine/planning/IncomingBreak.h"

#include "engine/planning/LevelMatch.h"
#include "engine/planning/PlanningInputs.h"

#include <algorithm>
#include <cmath>
#include <vector>

namespace ryvo::planning {

namespace {
} // namespace

IncomingBreakChoice lengthOutsideIncomingBreak(const IncomingBreakInput& in) {
    IncomingBreakChoice out;
    out.seconds = in.seconds;
    out.bars = in.bars;
    if (!in.loudnessAt || !std::isfinite(in.bodyLUFS) || !(in.seconds > 0) || !(in.incomingRate > 0)) return out;
    // The seconds heard at the handover, against the track's body: under it by more than a break's
    // depth, or unreadable (nothing to meet there either way: judged as no break).
    const auto under = [&](double seconds) -> std::optional<double> {
        const std::optional<double> heard = in.loudnessAt(in.entry + seconds * in.incomingRate);
        if (!heard) return std::nullopt;
        return in.bodyLUFS - *heard;
    };
    const std::optional<double> planned = under(in.seconds);
    if (!planned || *planned <= kIncomingBreakUnderBodyLU) return out;
    out.inBreak = true;
    // The other whole-phrase lengths, nearest the planned one first (the shorter of two as near).
    struct Candidate { int bars; double seconds; };
    std::vector<Candidate> candidates;
    if (in.barSeconds > 0 && std::isfinite(in.barSeconds))
        for (int bars : {4, 8, 16, 32}) {
            const double s = bars * in.barSeconds;
            if (bars == in.bars || std::abs(s - in.seconds) < 1e-6 || s > in.longestSeconds + 1e-9) continue;
            candidates.push_back({bars, s});
        }
    // Under the planner's floor of 8 bars (unless the plan was shorter already) only where no
    // length at or over it avoids the break: a short blend rather than a handover into a break.
    const int floorBars = std::min(8, in.bars);
    std::stable_sort(candidates.begin(), candidates.end(), [&](const Candidate& a, const Candidate& b) {
        if ((a.bars < floorBars) != (b.bars < floorBars)) return b.bars < floorBars;
        return std::abs(a.seconds - in.seconds) < std::abs(b.seconds - in.seconds) - 1e-9;
    });
    const QString breakSaid = QStringLiteral("🎚️ Handover in the incoming track's break: the ") + f1(kLevelHeardSeconds) +
                              QStringLiteral(" s after ") + QString::number(in.bars) + QStringLiteral(" bars are ") + f1(*planned) +
                              QStringLiteral(" LU under its own level");
    for (const Candidate& c : candidates) {
        const std::optional<double> u = under(c.seconds);
        if (!u || *u > kIncomingBreakUnderBodyLU) continue;
        out.seconds = c.seconds;
        out.bars = c.bars;
        out.moved = true;
        out.reason = breakSaid + QStringLiteral(" — ending after ") + QString::number(c.bars) + QStringLiteral(" bars (") + f1(c.seconds) +
                     QStringLiteral("s) instead, where it plays ") + f1(*u) + QStringLiteral(" LU under it");
        return out;
    }
    out.reason = breakSaid + QStringLiteral(" — no other phrase line within reach ends outside it");
    return out;
}

} // namespace ryvo::planning
