// GUI thread.
#include "remote/WemboBridge.h"

namespace ryvo {

WemboBridge::WemboBridge(QObject* parent) : QObject(parent) {}

QVariantMap WemboBridge::toMap(const TrackInfo& t) {
    QVariantMap m{{"title", t.title}, {"artist", t.artist}, {"genre", t.genre}, {"bpm", t.tempo},
                  {"key", t.key},     {"energy", t.energy}, {"duration", t.duration}};
    m.insert("has_vocals", t.hasVocals ? QVariant(*t.hasVocals) : QVariant());
    if (t.artworkBase64) m.insert("artwork", *t.artworkBase64);
    return m;
}

void WemboBridge::reportNowPlaying(const TrackInfo& track) {
    m_sessionGenres[track.genre] += 1;
    m_sent.push_back({QStringLiteral("now_playing"), {{"track", toMap(track)}}});
}

void WemboBridge::reportNextTrack(const std::optional<TrackInfo>& track) {
    if (!m_enabled || !m_connected) return;
    m_sent.push_back({QStringLiteral("next_track"), {{"track", track ? QVariant(toMap(*track)) : QVariant()}}});
}

void WemboBridge::reportRecordingState(bool isRecording) {
    m_sent.push_back({QStringLiteral("recording_state"), {{"is_recording", isRecording}}});
}

void WemboBridge::reportVolumeChange(float volume) {
    m_sent.push_back({QStringLiteral("volume_change"), {{"volume", int(volume * 100.0f)}}});
}

} // namespace ryvo
