// The cue points of one track (where to bring it in and leave it, its buildups and drops) and
// their JSON form. Plain values, safe to copy between threads.
#pragma once

#include <QDateTime>
#include <QJsonObject>
#include <QMetaType>
#include <QString>
#include <QVector>

#include <algorithm>
#include <optional>

namespace ryvo {

// Length class of a drop; stored as its name.
enum class DropIntensity { short_, standard, extended };

QString dropIntensityName(DropIntensity intensity);
std::optional<DropIntensity> dropIntensityFromName(const QString& name);

struct DropPoint {
    double startTime = 0;
    double endTime = 0;
    double duration = 0;        // endTime - startTime
    double durationBeats = 0;   // duration over the detector's beat length
    float peakEnergy = 0;
    DropIntensity intensity = DropIntensity::standard;

    friend bool operator==(const DropPoint&, const DropPoint&) = default;
};

struct OptimalCuePoints {
    double entryPoint = 0;
    double exitPoint = 0;
    double peakEnergyPoint = 0;
    double breakdownPoint = 0;
    QVector<double> buildupPoints;
    QVector<DropPoint> dropPoints;
    QDateTime lastAnalyzed;

    // Element by element: QList's own comparison hands a null pointer to memcmp for empty lists.
    friend bool operator==(const OptimalCuePoints& a, const OptimalCuePoints& b) {
        return a.entryPoint == b.entryPoint && a.exitPoint == b.exitPoint && a.peakEnergyPoint == b.peakEnergyPoint &&
               a.breakdownPoint == b.breakdownPoint &&
               std::equal(a.buildupPoints.begin(), a.buildupPoints.end(), b.buildupPoints.begin(), b.buildupPoints.end()) &&
               std::equal(a.dropPoints.begin(), a.dropPoints.end(), b.dropPoints.begin(), b.dropPoints.end()) &&
               a.lastAnalyzed == b.lastAnalyzed;
    }

    // True when every number in the record is finite (only such a record can be written).
    bool isFinite() const;
};

namespace cuepoints {

// JSON object with every key; "lastAnalyzed" as a UTC ISO 8601 string to the whole second.
QJsonObject toJson(const OptimalCuePoints& cues);
QJsonObject toJson(const DropPoint& drop);

// Every key is required; unknown keys are ignored. A missing key, a value of the wrong type, a
// number that is not finite or an unknown intensity fails the decode (reason in `error`).
std::optional<OptimalCuePoints> fromJson(const QJsonObject& object, QString* error = nullptr);
std::optional<DropPoint> dropFromJson(const QJsonObject& object, QString* error = nullptr);

} // namespace cuepoints
} // namespace ryvo

Q_DECLARE_METATYPE(ryvo::OptimalCuePoints)
