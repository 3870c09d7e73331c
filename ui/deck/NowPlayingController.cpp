#include "ui/deck/NowPlayingController.h"

#include "engine/DJEngine.h"
#include "ui/deck/DeckFormat.h"

#include <algorithm>
#include <cmath>

namespace ryvo {

NowPlayingController::NowPlayingController(DJEngine& engine, QObject* parent) : QObject(parent), m_engine(engine) {
    connect(&m_engine, &DJEngine::currentTrackChanged, this, [this] {
        Q_EMIT trackChanged();
        Q_EMIT positionChanged();
    });
    connect(&m_engine, &DJEngine::isPlayingChanged, this, &NowPlayingController::transportChanged);
    connect(&m_engine, &DJEngine::isTransitioningChanged, this, &NowPlayingController::transportChanged);
    connect(&m_engine, &DJEngine::positionChanged, this, [this] {
        if (!m_seeking) Q_EMIT positionChanged();
    });
    connect(&m_engine, &DJEngine::durationChanged, this, &NowPlayingController::positionChanged);
}

bool NowPlayingController::hasTrack() const { return m_engine.currentTrack() != nullptr; }

QString NowPlayingController::trackId() const {
    return hasTrack() ? m_engine.currentTrack()->id().toString(QUuid::WithoutBraces) : QString();
}

QString NowPlayingController::title() const { return hasTrack() ? m_engine.currentTrack()->title() : QString(); }
QString NowPlayingController::artist() const { return hasTrack() ? m_engine.currentTrack()->artist() : QString(); }
QString NowPlayingController::bpmText() const { return hasTrack() ? deck::tempoText(m_engine.currentTrack()->smartBPM()) : QString(); }
QString NowPlayingController::keyText() const { return hasTrack() ? m_engine.currentTrack()->camelotKey() : QString(); }

QString NowPlayingController::meterText() const {
    if (!hasTrack()) return {};
    const auto& ts = m_engine.currentTrack()->timeSignature();
    return ts ? *ts : QStringLiteral("4/4");
}

QString NowPlayingController::genre() const { return hasTrack() ? m_engine.currentTrack()->genre() : QString(); }
QString NowPlayingController::energyText() const { return hasTrack() ? deck::percentText(m_engine.currentTrack()->energy()) : QString(); }

QString NowPlayingController::artworkSource() const {
    if (!hasTrack()) return {};
    const auto& art = m_engine.currentTrack()->artworkData();
    if (!art || art->isEmpty()) return {};
    return QStringLiteral("image://artwork/") + trackId();
}

bool NowPlayingController::isPlaying() const { return m_engine.isPlaying(); }
bool NowPlayingController::isTransitioning() const { return m_engine.isTransitioning(); }

double NowPlayingController::position() const {
    if (m_seeking) return m_seekPosition;
    const double p = m_engine.position();
    return std::isfinite(p) ? p : 0.0;
}

double NowPlayingController::duration() const {
    const double d = m_engine.duration();
    return std::isfinite(d) && d > 0 ? d : 0.0;
}

double NowPlayingController::progress() const {
    return std::clamp(position() / std::max(duration(), 1.0), 0.0, 1.0);
}

QString NowPlayingController::elapsedText() const { return deck::formatMinutesSeconds(position()); }
QString NowPlayingController::totalText() const { return deck::formatMinutesSeconds(duration()); }

void NowPlayingController::togglePlayPause() { m_engine.togglePlayPause(); }
void NowPlayingController::stop() { m_engine.stop(); }
void NowPlayingController::transition() { m_engine.triggerTransition(); }

double NowPlayingController::seekValue(double fraction) const {
    if (!std::isfinite(fraction)) fraction = 0;
    return std::max(0.0, std::min(fraction * duration(), duration()));
}

void NowPlayingController::dragSeek(double fraction) {
    m_seeking = true;
    m_seekPosition = seekValue(fraction);
    Q_EMIT positionChanged();
}

void NowPlayingController::endSeek() {
    if (!m_seeking) return;
    m_seeking = false;
    m_engine.seek(m_seekPosition);
    Q_EMIT positionChanged();
}

void NowPlayingController::cancelSeek() {
    if (!m_seeking) return;
    m_seeking = false;
    Q_EMIT positionChanged();
}

} // namespace ryvo
