// Heart-rate zones and the tempo each zone asks of the music, shared by the single-watch path of
// the engine and the group class of the watch server. Pure values.
#pragma once

#include <QString>

namespace ryvo::heartrate {

// Readings outside this range are sensor faults (a strap slipping, a watch off the wrist), not
// heart rates; they are refused before they can steer the music.
constexpr int kMinBPM = 30;
constexpr int kMaxBPM = 250;
inline bool isPlausible(long long bpm) { return bpm >= kMinBPM && bpm <= kMaxBPM; }

struct Zone {
    QString name;
    int targetTempo;
};

inline Zone zoneFor(long long bpm) {
    if (bpm < 80) return {QStringLiteral("resting"), 85};
    if (bpm < 110) return {QStringLiteral("light"), 110};
    if (bpm < 140) return {QStringLiteral("moderate"), 130};
    if (bpm < 160) return {QStringLiteral("vigorous"), 150};
    return {QStringLiteral("peak"), 170};
}

} // namespace ryvo::heartrate
