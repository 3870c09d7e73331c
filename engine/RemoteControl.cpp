#include "engine/RemoteControl.h"

#include <QMap>
#include <QSet>
#include <cmath>

namespace ryvo::remote {

std::optional<double> number(const QVariantMap& data, const QString& key) {
    const auto it = data.find(key);
    if (it == data.end()) return std::nullopt;
    switch (it->typeId()) {
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::LongLong:
    case QMetaType::ULongLong:
    case QMetaType::Double:
    case QMetaType::Float: return it->toDouble();
    default: return std::nullopt;
    }
}

std::optional<QString> text(const QVariantMap& data, const QString& key) {
    const auto it = data.find(key);
    if (it == data.end() || it->typeId() != QMetaType::QString) return std::nullopt;
    return it->toString();
}

bool isSaneTempo(double bpm) { return std::isfinite(bpm) && bpm > 0 && bpm <= 400; }

std::optional<Volume> parseVolume(const QVariantMap& data) {
    const auto d = number(data, QStringLiteral("volume"));
    if (!d || !std::isfinite(*d)) return std::nullopt;
    float v = float(*d);
    if (*d > 1) v = v / 100.0f;
    v = std::min(v, 1.0f);
    if (v < 0) v = 0;
    return Volume{v, int(v * 100.0f)};
}

TrackPtr findTrackByTitle(const QVector<TrackPtr>& tracks, const QString& name) {
    if (name.trimmed().isEmpty()) return nullptr;
    const QString wanted = name.toLower();
    for (const TrackPtr& t : tracks)
        if (t && t->title().toLower().contains(wanted)) return t;
    return nullptr;
}

QString timingWord(TransitionTiming t) {
    switch (t) {
    case TransitionTiming::quickMix: return QStringLiteral("quick");
    case TransitionTiming::shortPlay: return QStringLiteral("short");
    case TransitionTiming::normal: return QStringLiteral("normal");
    case TransitionTiming::extended: return QStringLiteral("extended");
    }
    return QStringLiteral("normal");
}

QJsonObject settingsObject(MixingIntensity intensity, MixingMode mode, TransitionTiming timing, float volume, bool muted) {
    return {{"mixing_style", intensity == MixingIntensity::djMix ? "dj_mix" : "crossfade"},
            {"mix_mode", mode == MixingMode::currentPlaylist ? "current_playlist" : "all_playlists"},
            {"track_duration", timingWord(timing)},
            {"volume", int(volume * 100.0f)},
            {"is_muted", muted}};
}

QJsonArray genreStatistics(const QVector<TrackPtr>& tracks) {
    QVector<QPair<QString, double>> genreTempos;
    genreTempos.reserve(tracks.size());
    for (const TrackPtr& t : tracks)
        if (t) genreTempos.push_back({t->genre(), t->smartBPM()});
    return genreStatistics(genreTempos);
}

QJsonArray genreStatistics(const QVector<QPair<QString, double>>& genreTempos) {
    struct Stats { int count = 0; QVector<double> tempos; };
    QMap<QString, Stats> byGenre;   // ascending text order
    for (const auto& [genre, bpm] : genreTempos) {
        Stats& s = byGenre[genre];
        s.count += 1;
        if (bpm > 0 && std::isfinite(bpm)) s.tempos << bpm;
    }
    QJsonArray out;
    for (auto it = byGenre.begin(); it != byGenre.end(); ++it) {
        const QVector<double>& v = it->tempos;
        if (v.isEmpty()) continue;
        double sum = 0;
        for (double x : v) sum += x;
        out.append(QJsonObject{{"genre", it.key()},
                               {"count", it->count},
                               {"bpm_min", qint64(*std::min_element(v.begin(), v.end()))},
                               {"bpm_max", qint64(*std::max_element(v.begin(), v.end()))},
                               {"bpm_avg", qint64(sum / double(v.size()))}});
    }
    return out;
}

QJsonArray playlistObjects(const QVector<PlaylistPtr>& playlists, const QVector<TrackPtr>& tracks, int maxTracks) {
    QJsonArray out;
    for (const PlaylistPtr& p : playlists) {
        if (!p) continue;
        const QVector<QUuid> idList = p->trackIDs();
        const QSet<QUuid> ids(idList.begin(), idList.end());
        QJsonArray list;
        int count = 0;
        for (const TrackPtr& t : tracks) {
            if (!t || !ids.contains(t->id())) continue;
            ++count;
            if (maxTracks >= 0 && list.size() >= maxTracks) continue;
            list.append(QJsonObject{{"title", t->title()},
                                    {"artist", t->artist()},
                                    {"genre", t->genre()},
                                    {"bpm", qint64(std::isfinite(t->smartBPM()) ? t->smartBPM() : 0)},
                                    {"duration", std::isfinite(t->duration()) ? t->duration() : 0.0}});
        }
        out.append(QJsonObject{{"name", p->name()}, {"track_count", count}, {"tracks", list}});
    }
    return out;
}

int recordBPM(BPMHistory& history, int bpm, const QDateTime& now) {
    history.push_back({bpm, now});
    const auto age = [&](const QDateTime& t) { return double(t.msecsTo(now)) / 1000.0; };
    history.erase(std::remove_if(history.begin(), history.end(), [&](const auto& r) { return age(r.second) > kSmoothingWindow; }),
                  history.end());
    if (history.isEmpty()) return bpm;
    double weighted = 0, weights = 0;
    for (const auto& r : history) {
        const double w = std::max(0.1, 1.0 - age(r.second) / kSmoothingWindow);
        weighted += w * r.first;
        weights += w;
    }
    return int(std::round(weighted / weights));
}

bool isTargetStable(const BPMHistory& history, const QDateTime& now) {
    if (history.size() < 2) return false;
    QVector<QPair<int, QDateTime>> recent;
    for (const auto& r : history)
        if (double(r.second.msecsTo(now)) / 1000.0 <= kStabilityRequirement) recent << r;
    if (recent.size() < 2) return false;
    int lo = recent.first().first, hi = lo;
    for (const auto& r : recent) {
        lo = std::min(lo, r.first);
        hi = std::max(hi, r.first);
    }
    if (hi - lo >= 7) return false;
    return double(recent.first().second.msecsTo(now)) / 1000.0 >= 15.0;
}

Eligibility transitionEligibility(const EligibilityInput& in, int target) {
    if (in.secondsSinceLastForced && *in.secondsSinceLastForced < kForcedTransitionCooldown)
        return {false, QStringLiteral("cooldown active (%1s remaining of %2s)")
                           .arg(qint64(kForcedTransitionCooldown - *in.secondsSinceLastForced))
                           .arg(qint64(kForcedTransitionCooldown))};
    if (in.activeDeckPosition < kMinimumPlayTime)
        return {false, QStringLiteral("track only played %1s (minimum %2s)").arg(qint64(in.activeDeckPosition)).arg(qint64(kMinimumPlayTime))};
    if (in.currentTempo && std::isfinite(*in.currentTempo)) {
        const qint64 c = qint64(*in.currentTempo);
        if (std::llabs(c - target) <= kTimePitchTolerance)
            return {false, QStringLiteral("current %1 BPM within ±%2 of target %3 — TimePitch can handle").arg(c).arg(kTimePitchTolerance).arg(target)};
    }
    if (!in.stable)
        return {false, QStringLiteral("target BPM not stable yet (needs %1s of consistent readings)").arg(qint64(kStabilityRequirement))};
    return {true, QString()};
}

bool targetCallsForTransition(int smoothed, std::optional<double> playingTempo) {
    if (!playingTempo || !std::isfinite(*playingTempo) || *playingTempo <= 0) return false;
    return std::llabs(qint64(*playingTempo) - smoothed) >= kForceTransitionBPMDelta;
}

} // namespace ryvo::remote
