#include "engine/planning/LevelMatch.h"

#include <algorithm>
#include <cmath>

namespace ryvo::planning {

namespace {

// Mean power over [from, to) seconds, each second of the curve weighted by how much of it lies
// inside: a window a fraction of a second off the curve's seconds is not widened to whole ones.
double meanPower(const QVector<double>& curve, double from, double to) {
    double sum = 0, weight = 0;
    const auto first = qsizetype(std::max(0.0, std::floor(from)));
    for (qsizetype i = first; i < curve.size() && double(i) < to; ++i) {
        const double w = std::min(to, double(i + 1)) - std::max(from, double(i));
        const double v = curve[i];
        if (w <= 0 || !std::isfinite(v)) continue;
        sum += w * v * v;
        weight += w;
    }
    return weight > 0 ? sum / weight : 0.0;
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
    const double whole = meanPower(curve, 0, double(curve.size()));
    if (!(whole > 0)) return std::nullopt;
    const double part = meanPower(curve, std::max(from, 0.0), std::min(to, double(curve.size())));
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
        // A boost stops at the peak ceiling of the seconds it is heard over, and where the
        // incoming track grows louder just after the handover, where its loudest second would
        // stand well over the outgoing level. The trim rides down meanwhile: a track second k
        // seconds after the handover is raised by what is left of it then.
        const double bar = input.barSeconds > 0 && std::isfinite(input.barSeconds) ? input.barSeconds : 2.0;
        const double rate = input.incomingRate > 0 && std::isfinite(input.incomingRate) ? input.incomingRate : 1.0;
        const auto trimAfter = [&](double g, double k) {
            const double ride = levelRideBars(g) * bar;
            return std::max(0.0, g * (1 - k / rate / ride));
        };
        // Without the deck's seconds, the whole track's ceiling holds for every one of them.
        const QVector<double> headrooms =
            input.incomingHeadroomBySecondDB.isEmpty() ? QVector<double>{input.incomingHeadroomDB} : input.incomingHeadroomBySecondDB;
        const auto underCeiling = [&](double g) {
            for (qsizetype i = 0; i < headrooms.size(); ++i) {
                const double h = std::isfinite(headrooms[i]) ? std::max(0.0, headrooms[i]) : 0.0;
                if (trimAfter(g, double(i)) > h + 1e-9) return false;
            }
            return true;
        };
        const auto [first, end] = span(*in.curve, in.position, in.position + kLevelLookAheadSeconds);
        const auto withinOvershoot = [&](double g) {
            for (qsizetype i = first; i < end; ++i) {
                const auto s = sectionLevelDB(*in.curve, double(i), double(i + 1));
                if (s && trimAfter(g, std::max(0.0, double(i) - in.position)) + *in.mixLevelDB + *s > *m.outgoingLevelDB + kLoudestOvershootDB)
                    return false;
            }
            return true;
        };
        // What is left of the trim at any second only grows with the trim.
        const auto largestFitting = [&](auto fits) {
            if (fits(gain)) return;
            double lo = 0, hi = gain;
            for (int i = 0; i < 40; ++i) (fits((lo + hi) / 2) ? lo : hi) = (lo + hi) / 2;
            gain = lo;
        };
        const double wantedBoost = gain;
        largestFitting(underCeiling);
        if (gain < wantedBoost) limit = QStringLiteral(", held at the peak ceiling");
        const double underPeaks = gain;
        largestFitting(withinOvershoot);
        if (gain < underPeaks) limit = QStringLiteral(", held so the louder seconds after the handover stay within ") + db(kLoudestOvershootDB);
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
    m.rideBars = levelRideBars(gain);
    m.reason = QStringLiteral("🎚️ Level match: ") + levels + QStringLiteral(" — incoming deck ") + db(gain) + limit +
               QStringLiteral(" at the handover, back to its correction over %1 bars").arg(m.rideBars);
    return m;
}

} // namespace ryvo::planning
