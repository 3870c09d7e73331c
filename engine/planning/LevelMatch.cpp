#include "engine/planning/LevelMatch.h"

#include <algorithm>
#include <cmath>

namespace ryvo::planning {

namespace {

// Mean power over [from, to) seconds of a curve of one value per `slice` seconds from `start`,
// each value weighted by how much of its slice lies inside: a window a fraction of a slice off the
// slices is not widened to whole ones.
double meanPower(const QVector<double>& curve, double from, double to, double slice = 1, double start = 0) {
    from = (from - start) / slice;
    to = (to - start) / slice;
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
    // Each track's level as the deck plays it: from what is heard next to its position where both
    // were read so (the curve's stretch against the same stretch heard), else its loudness.
    double outLevel = *out.mixLevelDB, inLevel = *in.mixLevelDB;
    if (out.heardDB && in.heardDB && std::isfinite(*out.heardDB) && std::isfinite(*in.heardDB)) {
        const auto outHeard = sectionLevelDB(*out.curve, out.position - kLevelHeardSeconds, out.position);
        const auto inHeard = sectionLevelDB(*in.curve, in.position, in.position + kLevelHeardSeconds);
        if (outHeard && inHeard && *outHeard >= kSilentSectionDB && *inHeard >= kSilentSectionDB) {
            outLevel = *out.heardDB - *outHeard;
            inLevel = *in.heardDB - *inHeard;
        }
    }
    m.outgoingLevelDB = outLevel + *outSection;
    m.incomingLevelDB = inLevel + *inSection;
    const double wanted = *m.outgoingLevelDB - *m.incomingLevelDB;
    double gain = wanted;
    QString limit;
    // A ride that eases down ahead of a louder passage: from the handover's trim to `easeTo` dB
    // by `easeLead` track seconds after it.
    std::optional<QVector<double>> eased;
    double easeLead = 0, easeTo = 0;
    if (std::abs(gain) > kMaxLevelTrimDB) {
        gain = std::copysign(kMaxLevelTrimDB, gain);
        limit = QStringLiteral(", held at ") + db(gain);
    }
    const double bar = input.barSeconds > 0 && std::isfinite(input.barSeconds) ? input.barSeconds : 2.0;
    const double rate = input.incomingRate > 0 && std::isfinite(input.incomingRate) ? input.incomingRate : 1.0;
    // The plain ride: linear in dB from the handover's trim to 0 over its bars, in track seconds.
    const auto linear = [&](double g, double t) {
        const double ride = levelRideBars(g) * bar * rate;
        return g * std::max(0.0, 1 - t / ride);
    };
    const auto steps = [&](double g) { return qsizetype(std::ceil(levelRideBars(g) * bar * rate / kLevelSliceSeconds)) + 1; };
    // Whether the incoming audio's slices cover [from, to) whole.
    const double slicesEnd = input.incomingSlicesStart + double(input.incomingSlices.size()) * kLevelSliceSeconds;
    const auto sliced = [&](double from, double to) { return from >= input.incomingSlicesStart - 1e-9 && to <= slicesEnd + 1e-9; };
    // How far the music has risen at each step over the second the trim matched, dB (0 where it
    // has not): from the incoming audio's slices where they cover the window, else from the curve.
    const QVector<double> rise = [&] {
        // Each window from the audio's slices where they cover it, else from the curve, against
        // the handover's second from the same source (the two are on different scales).
        const auto levelFrom = [&](bool slices, double from, double to) -> std::optional<double> {
            const double p = slices ? meanPower(input.incomingSlices, from, to, kLevelSliceSeconds, input.incomingSlicesStart)
                                    : meanPower(*in.curve, from, to);
            if (!(p > 0)) return std::nullopt;
            return 10 * std::log10(p);
        };
        const bool handoverSliced = sliced(in.position, in.position + kLevelWindowSeconds);
        const auto handoverSlices = handoverSliced ? levelFrom(true, in.position, in.position + kLevelWindowSeconds) : std::nullopt;
        const auto handoverCurve = levelFrom(false, in.position, in.position + kLevelWindowSeconds);
        const auto risen = [&](double from, double to) -> std::optional<double> {
            const bool slices = handoverSlices && sliced(from, to);
            const auto l = levelFrom(slices, from, to);
            const auto h = slices ? handoverSlices : handoverCurve;
            if (!l || !h) return std::nullopt;
            return *l - *h;
        };
        QVector<double> r(steps(kMaxLevelTrimDB), 0.0);
        for (qsizetype j = 0; j < r.size(); ++j) {
            // The window ends with the step's slice, so the ride does not fall before the music
            // rises; it starts at the handover until it fits after it.
            const double from = in.position + std::max(0.0, double(j + 1) * kLevelSliceSeconds - kLevelRiseWindowSeconds);
            r[j] = std::max(0.0, risen(from, from + kLevelRiseWindowSeconds).value_or(0.0));
        }
        return r;
    }();
    // The ride from a trim of g: as low as the plain ride less the rise at every later step allows,
    // so it falls only where the music rises and stays up.
    const auto ride = [&](double g) {
        QVector<double> t(steps(g), 0.0);
        if (g < 0) {
            for (qsizetype j = 0; j < t.size(); ++j) t[j] = linear(g, double(j) * kLevelSliceSeconds);
            return t;
        }
        double floor = 0;
        for (qsizetype j = t.size() - 1; j >= 0; --j) {
            floor = std::max(floor, linear(g, double(j) * kLevelSliceSeconds) - rise.value(j, 0.0));
            t[j] = floor;
        }
        if (!t.isEmpty()) t[0] = g;
        return t;
    };
    // The trim at track second t after the handover: the most it is over that second.
    const auto at = [](const QVector<double>& t, double seconds) {
        const auto j = qsizetype(std::floor(std::max(0.0, seconds) / kLevelSliceSeconds + 1e-9));
        return j < t.size() ? t[j] : 0.0;
    };
    if (gain > 0) {
        // A boost stops at the peak ceiling of the seconds it is heard over, and where the
        // incoming track grows louder after the handover than the ride can follow, where a louder
        // second would stand well over the outgoing level.
        // Without the deck's seconds, the whole track's ceiling holds for every one of them.
        const QVector<double> headrooms =
            input.incomingHeadroomBySecondDB.isEmpty() ? QVector<double>{input.incomingHeadroomDB} : input.incomingHeadroomBySecondDB;
        const auto underCeiling = [&](double g) {
            const QVector<double> t = ride(g);
            for (qsizetype i = 0; i < headrooms.size(); ++i) {
                const double h = std::isfinite(headrooms[i]) ? std::max(0.0, headrooms[i]) : 0.0;
                if (at(t, double(i)) > h + 1e-9) return false;
            }
            return true;
        };
        const auto [first, end] = span(*in.curve, in.position, in.position + kLevelLookAheadSeconds);
        // A stretch's slices are weighed on one scale: the incoming audio's where its slices cover
        // the whole stretch, else the curve's seconds (the two scales differ, so a stretch weighed
        // on both would weigh by how loud the audio happened to be read).
        const auto slicePower = [&](bool audio, double from) {
            if (audio)
                return meanPower(input.incomingSlices, from, from + kLevelSliceSeconds, kLevelSliceSeconds, input.incomingSlicesStart);
            return meanPower(*in.curve, from, from + kLevelSliceSeconds);
        };
        // What the trim adds to [from, to): each slice by its power.
        const auto added = [&](const QVector<double>& t, double from, double to) -> std::optional<double> {
            const bool audio = sliced(from, to);
            double trimmed = 0, plain = 0;
            for (double slice = from; slice < to - 1e-9; slice += kLevelSliceSeconds) {
                const double p = slicePower(audio, slice);
                trimmed += p * std::pow(10.0, at(t, slice - in.position) / 10);
                plain += p;
            }
            if (!(plain > 0)) return std::nullopt;
            return 10 * std::log10(trimmed / plain);
        };
        // Whether the trim keeps [from, to) within `overshoot` over the outgoing level; a window
        // the track makes that loud by itself takes no more than `unasked`.
        const auto keeps = [&](const QVector<double>& t, double from, double to, double overshoot, double unasked) {
            const auto s = sectionLevelDB(*in.curve, from, to);
            if (!s) return true;
            const double room = std::max(unasked, *m.outgoingLevelDB + overshoot - inLevel - *s);
            const auto a = added(t, from, to);
            return !a || *a <= room + 1e-9;
        };
        const auto rideWithinOvershoot = [&](const QVector<double>& t) {
            for (qsizetype i = first; i < end; ++i) {
                // Each stretch of the short-term loudness window from a second on, where a
                // stretch the track makes loud by itself may take what goes unheard; and each
                // second alone, with an accent's allowance, so a single loud second is not lifted
                // far by the quiet ones around it.
                const double to = std::min(double(i) + kLevelLoudnessWindowSeconds, double(in.curve->size()));
                if (!keeps(t, double(i), to, kLoudestOvershootDB, kUnheardLevelDB) ||
                    !keeps(t, double(i), double(i + 1), kLoudestSecondOvershootDB, 0.0))
                    return false;
            }
            return true;
        };
        const auto withinOvershoot = [&](double g) { return rideWithinOvershoot(ride(g)); };
        // What is left of the trim at any step only grows with the trim.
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
        if (gain < underPeaks) {
            // The held trim suits the louder passage, not the handover. As a DJ eases the channel
            // gain down ahead of a drop, the handover may keep more of the trim that meets it, so
            // long as it eases down to the held ride at kLevelEaseDBPerBar by the time the louder
            // passage needs it: the latest such time, at most the look-ahead away.
            const QVector<double> full = ride(underPeaks), held = ride(gain);
            const double easePerSecond = kLevelEaseDBPerBar / (bar * rate);
            const auto easedBy = [&](double lead) {
                QVector<double> t(full.size());
                for (qsizetype j = 0; j < t.size(); ++j) {
                    const double s = double(j) * kLevelSliceSeconds;
                    t[j] = std::min(full[j], held.value(j, 0.0) + easePerSecond * std::max(0.0, lead - s));
                }
                // Back to the correction no later than the plain ride of the trim the handover takes.
                t.resize(std::min(t.size(), steps(t.front())));
                for (qsizetype j = 0; j < t.size(); ++j) t[j] = std::min(t[j], linear(t.front(), double(j) * kLevelSliceSeconds));
                return t;
            };
            double lo = 0, hi = kLevelLookAheadSeconds;
            for (int i = 0; i < 40; ++i) (rideWithinOvershoot(easedBy((lo + hi) / 2)) ? lo : hi) = (lo + hi) / 2;
            if (QVector<double> t = easedBy(lo); t.front() > gain + kLevelEaseWorthDB) {
                easeLead = lo;
                easeTo = at(held, lo);
                gain = t.front();
                eased = std::move(t);
            }
            // Where the ease gives the handover back the whole trim (to the tenth of a decibel the
            // log shows), the easing tells of it alone.
            if (gain < underPeaks - 0.05)
                limit = QStringLiteral(", held so the louder passages after the handover stay within ") + db(kLoudestOvershootDB);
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
    m.rideBars = levelRideBars(gain);
    m.rideDB = eased ? *eased : ride(gain);
    // Where the music rising under it brings the ride down to half at least a slice sooner than
    // its bars would.
    QString faster, easing;
    const auto halfStep = [&](const auto& trimAt) {
        qsizetype j = 0;
        while (j < m.rideDB.size() && trimAt(j) > gain / 2) ++j;
        return j;
    };
    const qsizetype half = halfStep([&](qsizetype j) { return m.rideDB[j]; });
    if (eased)
        easing = QStringLiteral(", easing to %1 by %2 s ahead of a louder passage")
                     .arg(db(easeTo))
                     .arg(QString::number(easeLead / rate, 'f', 1));
    else if (half < halfStep([&](qsizetype j) { return linear(gain, double(j) * kLevelSliceSeconds); }))
        faster = QStringLiteral(", down to half by %1 s as the music rises under it")
                     .arg(QString::number(double(half) * kLevelSliceSeconds / rate, 'f', 1));
    m.reason = QStringLiteral("🎚️ Level match: ") + levels + QStringLiteral(" — incoming deck ") + db(gain) + limit +
               QStringLiteral(" at the handover") + easing +
               QStringLiteral(", back to its correction over %1 bars").arg(m.rideBars) + faster;
    return m;
}

} // namespace ryvo::planning
