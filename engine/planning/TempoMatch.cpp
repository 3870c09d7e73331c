/*
 * Finds playing rates at which the two tracks share one tempo, trying the smallest intervention
 * first: the incoming rate alone, then the same with its beats counted at another level, then both
 * rates. The first that fits returns. Fields a branch does not set keep their defaults, so noTempo
 * and tooWide leave both rates at 1 and the meeting tempo at 0.
 */
#include "engine/planning/TempoMatch.h"

#include <cmath>

namespace ryvo::planning {

namespace {

// A little slack so a ratio that sits on the range's edge in decimal is not lost to rounding.
constexpr double kSlack = 1e-9;

bool inRange(double rate) { return rate >= 1 - kTempoRange - kSlack && rate <= 1 + kTempoRange + kSlack; }

QString bpm(double v) { return QString::asprintf("%.1f", v); }
QString percent(double rate) { return QString::asprintf("%+.1f%%", (rate - 1) * 100); }

} // namespace

TempoMatch matchTempo(double outgoingBPM, double incomingBPM) {
    TempoMatch m;
    // Both tempos are divisors below, so zero, negative and non-finite values must leave here.
    const bool usable = std::isfinite(outgoingBPM) && outgoingBPM > 0 && std::isfinite(incomingBPM) && incomingBPM > 0;
    if (!usable) {
        m.kind = TempoMatchKind::noTempo;
        m.reason = QStringLiteral("⚠️ Tempo match: no usable tempo (outgoing ") + bpm(outgoingBPM) + QStringLiteral(", incoming ") +
                   bpm(incomingBPM) + QStringLiteral(" BPM) — decks keep their own speed, beats are not aligned");
        return m;
    }
    const double ratio = outgoingBPM / incomingBPM;
    const double gap = std::abs(incomingBPM - outgoingBPM) / outgoingBPM * 100;   // of the outgoing tempo
    if (inRange(ratio)) {
        m.kind = TempoMatchKind::direct;
        m.incomingRate = ratio;
        m.meetingBPM = outgoingBPM;
        m.reason = QStringLiteral("🎚️ Tempo match: incoming ") + bpm(incomingBPM) + QStringLiteral(" → ") + bpm(outgoingBPM) +
                   QStringLiteral(" BPM (") + percent(ratio) + QStringLiteral("), within its ±8% range");
        return m;
    }
    // Outgoing 140 against incoming 72: counted as 144 the rate is 140 / 144 = 0.972, which fits.
    // The two factors give rates four times apart, so at most one can fit and their order does not
    // matter.
    for (const double factor : {2.0, 0.5}) {
        const double counted = incomingBPM * factor;
        const double rate = outgoingBPM / counted;
        if (!inRange(rate)) continue;
        m.kind = TempoMatchKind::doubled;
        m.incomingRate = rate;
        m.incomingBeatFactor = factor;
        m.meetingBPM = outgoingBPM;
        m.reason = QStringLiteral("🎚️ Tempo match: incoming ") + bpm(incomingBPM) + QStringLiteral(" BPM counted ") +
                   (factor > 1 ? QStringLiteral("double time") : QStringLiteral("half time")) + QStringLiteral(" as ") + bpm(counted) +
                   QStringLiteral(" → ") + bpm(outgoingBPM) + QStringLiteral(" BPM (") + percent(rate) + QStringLiteral(")");
        return m;
    }
    // Both decks move: the incoming one to the edge of its range, the outgoing one the rest.
    const double incomingRate = ratio > 1 ? 1 + kTempoRange : 1 - kTempoRange;
    // Outgoing 140 against incoming 122: the ratio 1.148 is out of range, so the incoming deck
    // goes to 1.08 and 131.8 BPM, and the outgoing one follows at 131.8 / 140 = 0.941.
    const double meeting = incomingBPM * incomingRate;
    const double outgoingRate = meeting / outgoingBPM;
    if (inRange(outgoingRate)) {
        m.kind = TempoMatchKind::shared;
        m.incomingRate = incomingRate;
        m.outgoingRate = outgoingRate;
        m.meetingBPM = meeting;
        m.reason = QStringLiteral("🎚️ Tempo match: ") + QString::asprintf("%.1f%%", gap) +
                   QStringLiteral(" gap is beyond the incoming deck's ±8% — both decks share it: outgoing ") + bpm(outgoingBPM) +
                   QStringLiteral(" → ") + bpm(meeting) + QStringLiteral(" BPM (") + percent(outgoingRate) + QStringLiteral("), incoming ") +
                   bpm(incomingBPM) + QStringLiteral(" → ") + bpm(meeting) + QStringLiteral(" BPM (") + percent(incomingRate) + QStringLiteral(")");
        return m;
    }
    // Outgoing 128 against incoming 100 ends here: 100 × 1.08 = 108 would need an outgoing rate of
    // 0.844, under the 0.92 limit.
    m.kind = TempoMatchKind::tooWide;
    m.reason = QStringLiteral("⚠️ Tempo gap too wide to blend: ") + bpm(outgoingBPM) + QStringLiteral(" vs ") + bpm(incomingBPM) +
               QStringLiteral(" BPM (") + QString::asprintf("%.1f%%", gap) +
               QStringLiteral(") — no rates within ±8% on each deck meet, so the beats would drift apart: Hard Cut");
    return m;
}

} // namespace ryvo::planning
