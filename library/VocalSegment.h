// A span of vocal presence in a track. A plain value, encoded by key ("startTime", "endTime",
// "confidence", optional "intensity") wherever it is stored.
#pragma once

#include <QJsonObject>
#include <QString>
#include <QVector>
#include <optional>

namespace ryvo {

struct VocalSegment {
    double startTime = 0;
    double endTime = 0;
    double confidence = 0;
    std::optional<double> intensity;

    friend bool operator==(const VocalSegment& a, const VocalSegment& b) {
        // Plain number comparison, so a NaN is unequal to everything.
        return a.startTime == b.startTime && a.endTime == b.endTime && a.confidence == b.confidence &&
               a.intensity.has_value() == b.intensity.has_value() && (!a.intensity || *a.intensity == *b.intensity);
    }

    QJsonObject toJson() const;
    // Fails (nullopt, error text) on a missing or non-numeric required key or a non-numeric intensity.
    static std::optional<VocalSegment> fromJson(const QJsonObject& o, QString* error = nullptr);
};

size_t qHash(const VocalSegment& s, size_t seed = 0);

// A list of segments as a JSON array; decoding fails as a whole when one element fails.
QByteArray encodeVocalSegments(const QVector<VocalSegment>& segments);
std::optional<QVector<VocalSegment>> decodeVocalSegments(const QByteArray& json, QString* error = nullptr);

} // namespace ryvo
