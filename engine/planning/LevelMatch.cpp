#include "engine/planning/LevelMatch.h"

#include <algorithm>
#include <cmath>

namespace ryvo::planning {

namespace {

double meanPower(const QVector<double>& curve, qsizetype first, qsizetype end) {
    double sum = 0;
    for (qsizetype i = first; i < end; ++i) {
        const double v = curve[i];
        if (std::isfinite(v)) sum += v * v;
    }
    return end > first ? sum / double(end - first) : 0.0;
}

// The seconds of the curve inside [from, to): [first, end).
std::pair<qsizetype, qsizetype> span(const QVector<double>& curve, double from, double to) {
    if (!std::isfinite(from) || !std::isfinite(to)) return {0, 0};
    const qsizetype n = curve.size();
    const auto first = qsizetype(std::clamp(std::floor(from), 0.0, double(n)));
    const auto end = qsizetype(std::clamp(std::ceil(to), 0.0, double(n)));
    return {first, std::max(first, end)};
}

QString db(double v) { return QString::asprintf("%+.1f dB", v); }

} // namespace

std::optional<double> sectionLevelDB(const QVector<double>& curve, double from, double to) {
    const auto [first, end] = span(curve, from, to);
    if (end <= first) return std::nullopt;
    const double whole = meanPower(curve, 0, curve.size());
    if (!(whole > 0)) return std::nullopt;
    const double part = meanPower(curve, first, end);
    return 10 * std::log10(std::max(part / whole, 1e-12));
}

LevelMatch matchLevels(const LevelMatchInput& input) {
    LevelMatch m;
    const LevelSide& out = input.outgoing;
    const LevelSide& in = input.incoming;
    const auto none = [&](const QString& why) {
        m.reason = QStringLiteral("🎚️ Level match: none — ") + why;
        return m;
    };
    if (!out.curve || out.curve->isEmpty() || !in.curve || in.curve->isEmpty()) return none(QStringLiteral("no energy curve"));
    if (!out.mixLevelDB || !in.mixLevelDB || !std::isfinite(*out.mixLevelDB) || !std::isfinite(*in.mixLevelDB))
        return none(QStringLiteral("no measured loudness"));
    const auto outSection = sectionLevelDB(*out.curve, out.position - kLevelWindowSeconds, out.position);
    const auto inSection = sectionLevelDB(*in.curve, in.position, in.position + kLevelWindowSeconds);
    if (!outSection || !inSection) return none(QStringLiteral("a section has no level in its track's curve"));
    if (*outSection < kSilentSectionDB || *inSection < kSilentSectionDB)
        return none(QStringLiteral("a section is silent (outgoing ") + db(*outSection) + QStringLiteral(", incoming ") + db(*inSection) +
                    QStringLiteral(" against its track)"));
    m.outgoingLevelDB = *out.mixLevelDB + *outSection;
    m.incomingLevelDB = *in.mixLevelDB + *inSection;
    const double wanted = *m.outgoingLevelDB - *m.incomingLevelDB;
    double gain = wanted;
    QString limit;
    if (std::abs(gain) > kMaxLevelTrimDB) {
        gain = std::copysign(kMaxLevelTrimDB, gain);
        limit = QStringLiteral(", held at ") + db(gain);
    }
    if (gain > 0) {
        // A boost stops at the peak ceiling, and where the incoming track grows louder just after
        // the handover, where its loudest second would stand well over the outgoing level.
        const double headroom = std::isfinite(input.incomingHeadroomDB) ? std::max(0.0, input.incomingHeadroomDB) : 0.0;
        if (gain > headroom) {
            gain = headroom;
            limit = QStringLiteral(", held at the peak ceiling");
        }
        const auto [first, end] = span(*in.curve, in.position, in.position + kLevelLookAheadSeconds);
        double loudest = *inSection;
        for (qsizetype i = first; i < end; ++i)
            if (const auto s = sectionLevelDB(*in.curve, double(i), double(i + 1))) loudest = std::max(loudest, *s);
        const double room = *m.outgoingLevelDB + kLoudestOvershootDB - (*in.mixLevelDB + loudest);
        if (gain > room) {
            gain = std::max(0.0, room);
            limit = QStringLiteral(", held so the louder seconds after the handover stay within ") + db(kLoudestOvershootDB);
        }
    }
    const QString levels = QStringLiteral("outgoing section ") + db(*m.outgoingLevelDB) + QStringLiteral(", incoming section ") +
                           db(*m.incomingLevelDB);
    if (std::abs(wanted) < kMinLevelTrimDB) {
        m.reason = QStringLiteral("🎚️ Level match: ") + levels + QStringLiteral(" — they meet, incoming deck at its correction");
        return m;
    }
    if (std::abs(gain) < kMinLevelTrimDB) {
        m.reason = QStringLiteral("🎚️ Level match: ") + levels + QStringLiteral(" — no trim") + limit + QStringLiteral(", incoming deck at its correction");
        return m;
    }
    m.gainDB = gain;
    m.rideBars = std::max(kMinLevelRideBars, int(std::ceil(std::abs(gain) / kLevelRideDBPerBar - 1e-9)));
    m.reason = QStringLiteral("🎚️ Level match: ") + levels + QStringLiteral(" — incoming deck ") + db(gain) + limit +
               QStringLiteral(" at the handover, back to its correction over %1 bars").arg(m.rideBars);
    return m;
}

} // namespace ryvo::planning
