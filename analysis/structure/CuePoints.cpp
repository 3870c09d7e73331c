// JSON form of the cue-point records. Any thread.
#include "analysis/structure/CuePoints.h"

#include <QJsonArray>
#include <QTimeZone>

#include <charconv>
#include <cmath>
#include <cstdlib>

namespace ryvo {

// These names are the stored form, so they must stay in step with dropIntensityFromName(); a name
// changed here alone would be written but then refused on decoding. A value outside the three
// enumerators gives an empty string, which the decoder also refuses.
QString dropIntensityName(DropIntensity intensity) {
    switch (intensity) {
    case DropIntensity::short_: return QStringLiteral("short");
    case DropIntensity::standard: return QStringLiteral("standard");
    case DropIntensity::extended: return QStringLiteral("extended");
    }
    return {};
}

// The match is exact and case-sensitive: "short" is accepted, "Short" gives nullopt.
std::optional<DropIntensity> dropIntensityFromName(const QString& name) {
    if (name == QLatin1String("short")) return DropIntensity::short_;
    if (name == QLatin1String("standard")) return DropIntensity::standard;
    if (name == QLatin1String("extended")) return DropIntensity::extended;
    return std::nullopt;
}

// Covers the numbers only, not the intensity or the date. Neither toJson() calls it, so a caller
// has to test the record before encoding, because JSON has no form for NaN or infinity.
bool OptimalCuePoints::isFinite() const {
    auto ok = [](double v) { return std::isfinite(v); };
    if (!ok(entryPoint) || !ok(exitPoint) || !ok(peakEnergyPoint) || !ok(breakdownPoint)) return false;
    for (double b : buildupPoints)
        if (!ok(b)) return false;
    for (const DropPoint& d : dropPoints)
        if (!ok(d.startTime) || !ok(d.endTime) || !ok(d.duration) || !ok(d.durationBeats) || !ok(d.peakEnergy)) return false;
    return true;
}

namespace cuepoints {
namespace {

// The single-precision value written by its shortest decimal form (0.7f is written 0.7).
double floatForJson(float v) {
    char buf[32];
    // Widening 0.7f directly would store 0.699999988079071. The shortest decimal form is "0.7",
    // which is then parsed as the double 0.7 and narrows back to the same float in dropFromJson().
    // to_chars writes no terminator, so one byte is held back for the one strtod needs.
    const auto r = std::to_chars(buf, buf + sizeof buf - 1, v);
    *r.ptr = '\0';
    return std::strtod(buf, nullptr);
}

// Writes `out` only on success, so a failed read leaves the caller's value as it was.
bool number(const QJsonObject& o, const char* key, double* out, QString* error) {
    const auto it = o.constFind(QLatin1String(key));
    if (it == o.constEnd()) {
        if (error) *error = QStringLiteral("missing key \"%1\"").arg(QLatin1String(key));
        return false;
    }
    if (!it->isDouble() || !std::isfinite(it->toDouble())) {
        if (error) *error = QStringLiteral("\"%1\" is not a finite number").arg(QLatin1String(key));
        return false;
    }
    *out = it->toDouble();
    return true;
}

bool array(const QJsonObject& o, const char* key, QJsonArray* out, QString* error) {
    const auto it = o.constFind(QLatin1String(key));
    if (it == o.constEnd() || !it->isArray()) {
        if (error)
            *error = it == o.constEnd() ? QStringLiteral("missing key \"%1\"").arg(QLatin1String(key))
                                        : QStringLiteral("\"%1\" is not an array").arg(QLatin1String(key));
        return false;
    }
    *out = it->toArray();
    return true;
}

} // namespace

QJsonObject toJson(const DropPoint& d) {
    return QJsonObject{{"startTime", d.startTime},
                       {"endTime", d.endTime},
                       {"duration", d.duration},
                       {"durationBeats", d.durationBeats},
                       {"peakEnergy", floatForJson(d.peakEnergy)},
                       {"intensity", dropIntensityName(d.intensity)}};
}

QJsonObject toJson(const OptimalCuePoints& c) {
    QJsonArray buildups, drops;
    for (double b : c.buildupPoints) buildups.append(b);
    for (const DropPoint& d : c.dropPoints) drops.append(toJson(d));
    // ISODate drops the milliseconds, so a time ending in 12:00:00.250 comes back as 12:00:00 and
    // the decoded record no longer equals the one written.
    return QJsonObject{{"entryPoint", c.entryPoint},
                       {"exitPoint", c.exitPoint},
                       {"peakEnergyPoint", c.peakEnergyPoint},
                       {"breakdownPoint", c.breakdownPoint},
                       {"buildupPoints", buildups},
                       {"dropPoints", drops},
                       {"lastAnalyzed", c.lastAnalyzed.toUTC().toString(Qt::ISODate)}};
}

std::optional<DropPoint> dropFromJson(const QJsonObject& o, QString* error) {
    DropPoint d;
    double peak = 0;
    // The chain stops at the first failure, so `error` names the first bad key in this order.
    if (!number(o, "startTime", &d.startTime, error) || !number(o, "endTime", &d.endTime, error) ||
        !number(o, "duration", &d.duration, error) || !number(o, "durationBeats", &d.durationBeats, error) ||
        !number(o, "peakEnergy", &peak, error))
        return std::nullopt;
    // number() accepts any finite double, but 1e39 is beyond the range of a float and would become
    // infinite, giving a record that fails isFinite().
    if (!std::isfinite(float(peak))) {
        if (error) *error = QStringLiteral("\"peakEnergy\" is out of range");
        return std::nullopt;
    }
    d.peakEnergy = float(peak);
    const auto it = o.constFind(QLatin1String("intensity"));
    // A missing key, a value that is not a string and an unknown name all end as nullopt and share
    // one message.
    const auto intensity = it != o.constEnd() && it->isString() ? dropIntensityFromName(it->toString()) : std::nullopt;
    if (!intensity) {
        if (error) *error = QStringLiteral("\"intensity\" is not one of short, standard, extended");
        return std::nullopt;
    }
    d.intensity = *intensity;
    return d;
}

// All or nothing: one bad element rejects the whole record. Empty arrays are accepted, and
// elements keep their stored order, which is not checked.
std::optional<OptimalCuePoints> fromJson(const QJsonObject& o, QString* error) {
    OptimalCuePoints c;
    if (!number(o, "entryPoint", &c.entryPoint, error) || !number(o, "exitPoint", &c.exitPoint, error) ||
        !number(o, "peakEnergyPoint", &c.peakEnergyPoint, error) || !number(o, "breakdownPoint", &c.breakdownPoint, error))
        return std::nullopt;
    QJsonArray buildups, drops;
    if (!array(o, "buildupPoints", &buildups, error) || !array(o, "dropPoints", &drops, error)) return std::nullopt;
    for (const QJsonValue& v : buildups) {
        if (!v.isDouble() || !std::isfinite(v.toDouble())) {
            if (error) *error = QStringLiteral("a buildup point is not a finite number");
            return std::nullopt;
        }
        c.buildupPoints.append(v.toDouble());
    }
    for (const QJsonValue& v : drops) {
        if (!v.isObject()) {
            if (error) *error = QStringLiteral("a drop point is not an object");
            return std::nullopt;
        }
        // The drop's own message passes through unchanged, without saying which drop failed.
        auto d = dropFromJson(v.toObject(), error);
        if (!d) return std::nullopt;
        c.dropPoints.append(*d);
    }
    const auto it = o.constFind(QLatin1String("lastAnalyzed"));
    if (it == o.constEnd() || !it->isString()) {
        if (error) *error = it == o.constEnd() ? QStringLiteral("missing key \"lastAnalyzed\"")
                                               : QStringLiteral("\"lastAnalyzed\" is not a string");
        return std::nullopt;
    }
    c.lastAnalyzed = QDateTime::fromString(it->toString(), Qt::ISODate);
    if (!c.lastAnalyzed.isValid()) {
        if (error) *error = QStringLiteral("\"lastAnalyzed\" is not an ISO 8601 date");
        return std::nullopt;
    }
    // "14:00:00+02:00" becomes 12:00:00 UTC. Text without a zone is parsed as local time, so its
    // result depends on the machine; toJson() avoids this by writing UTC.
    c.lastAnalyzed = c.lastAnalyzed.toUTC();
    return c;
}

} // namespace cuepoints
} // namespace ryvo
