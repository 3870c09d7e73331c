/*
 * Turns vocal segments into compact JSON and back, and hashes them in step with their equality.
 * Encoding collects one toJson object per segment into an array; decoding parses the array and
 * passes each element through fromJson. The first element that fails ends the decoding, so a
 * caller gets the whole list in its stored order or nothing.
 */
#include "library/VocalSegment.h"

#include <QHash>
#include <QJsonArray>
#include <QJsonDocument>

namespace ryvo {

QJsonObject VocalSegment::toJson() const {
    QJsonObject o;
    o.insert("startTime", startTime);
    o.insert("endTime", endTime);
    o.insert("confidence", confidence);
    // Without an intensity no key is written, and fromJson reads a missing key as no value, so
    // "none" and 0 stay distinct through a round trip.
    if (intensity) o.insert("intensity", *intensity);
    return o;
}

std::optional<VocalSegment> VocalSegment::fromJson(const QJsonObject& o, QString* error) {
    VocalSegment s;
    const char* required[] = {"startTime", "endTime", "confidence"};
    // Parallel to `required`: index i pairs a key with the field it fills, so both arrays and the
    // loop's bound change together.
    double* targets[] = {&s.startTime, &s.endTime, &s.confidence};
    for (int i = 0; i < 3; ++i) {
        const QJsonValue v = o.value(QLatin1String(required[i]));
        if (!v.isDouble()) {
            if (error)
                *error = v.isUndefined() ? QStringLiteral("missing key \"%1\"").arg(required[i])
                                         : QStringLiteral("\"%1\" is not a number").arg(required[i]);
            return std::nullopt;
        }
        *targets[i] = v.toDouble();
    }
    const QJsonValue in = o.value("intensity");
    // A JSON null counts as absent, like a missing key; a string, for example, fails the segment.
    if (in.isDouble()) s.intensity = in.toDouble();
    else if (!in.isUndefined() && !in.isNull()) {
        if (error) *error = QStringLiteral("\"intensity\" is not a number");
        return std::nullopt;
    }
    return s;
}

size_t qHash(const VocalSegment& s, size_t seed) {
    // +0.0 normalises -0 so equal values hash alike.
    seed = ::qHash(s.startTime + 0.0, seed);
    seed = ::qHash(s.endTime + 0.0, seed);
    seed = ::qHash(s.confidence + 0.0, seed);
    // Presence is hashed before the value, so that no intensity and an intensity of 0 feed
    // different input to the hash, as operator== tells them apart.
    seed = ::qHash(s.intensity ? 1 : 0, seed);
    if (s.intensity) seed = ::qHash(*s.intensity + 0.0, seed);
    return seed;
}

QByteArray encodeVocalSegments(const QVector<VocalSegment>& segments) {
    QJsonArray a;
    for (const auto& s : segments) a.append(s.toJson());
    return QJsonDocument(a).toJson(QJsonDocument::Compact);
}

std::optional<QVector<VocalSegment>> decodeVocalSegments(const QByteArray& json, QString* error) {
    QJsonParseError pe{};
    const QJsonDocument doc = QJsonDocument::fromJson(json, &pe);
    // "[]" passes and gives an empty list; empty input does not parse and fails.
    if (pe.error != QJsonParseError::NoError || !doc.isArray()) {
        if (error) *error = QStringLiteral("vocal segments are not a JSON array");
        return std::nullopt;
    }
    QVector<VocalSegment> out;
    for (const QJsonValue& v : doc.array()) {
        if (!v.isObject()) {
            if (error) *error = QStringLiteral("vocal segment is not an object");
            return std::nullopt;
        }
        auto s = VocalSegment::fromJson(v.toObject(), error);
        if (!s) return std::nullopt;
        out.append(*s);
    }
    return out;
}

} // namespace ryvo
