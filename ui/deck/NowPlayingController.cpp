/*
 * Feeds the now-playing card by reading the engine on demand: its signals become four
 * notifications, and the getters read the current track, position and duration again each time
 * they are called. m_details holds the seven shown texts as last compared, so recordsChanged()
 * stays quiet when none of them differs. From dragSeek() until endSeek() or cancelSeek(),
 * m_seekPosition stands in for the engine's position, and only endSeek() passes it on.
 */
#include "ui/deck/NowPlayingController.h"

#include "engine/DJEngine.h"
#include "library/AnalysisResult.h"
#include "ui/deck/DeckFormat.h"

#include <algorithm>
#include <cmath>

namespace ryvo {

NowPlayingController::NowPlayingController(DJEngine& engine, QObject* parent) : QObject(parent), m_engine(engine) {
    // A baseline from the start lets a recordsChanged() that comes before any track change compare
    // with what was current at construction, not with an empty list.
    m_details = details();
    connect(&m_engine, &DJEngine::currentTrackChanged, this, [this] {
        m_details = details();
        Q_EMIT trackChanged();
        Q_EMIT detailsChanged();
        Q_EMIT positionChanged();
    });
    connect(&m_engine, &DJEngine::isPlayingChanged, this, &NowPlayingController::transportChanged);
    connect(&m_engine, &DJEngine::isTransitioningChanged, this, &NowPlayingController::transportChanged);
    connect(&m_engine, &DJEngine::positionChanged, this, [this] {
        // Engine ticks are dropped during a drag, since position() then answers m_seekPosition and
        // nothing shown would move.
        if (!m_seeking) Q_EMIT positionChanged();
    });
    // Passed on even during a drag, because progress and the total time depend on the length.
    connect(&m_engine, &DJEngine::durationChanged, this, &NowPlayingController::positionChanged);
}

bool NowPlayingController::hasTrack() const { return m_engine.currentTrack() != nullptr; }

QString NowPlayingController::trackId() const {
    return hasTrack() ? m_engine.currentTrack()->id().toString(QUuid::WithoutBraces) : QString();
}

QString NowPlayingController::title() const { return hasTrack() ? m_engine.currentTrack()->title() : QString(); }
QString NowPlayingController::artist() const { return hasTrack() ? m_engine.currentTrack()->artist() : QString(); }
// A track played as its file is (no analysis ever ran), or while its first analysis runs, holds
// zeros or the import's stand-ins where the figures go: the tiles say those are not known.
QString NowPlayingController::bpmText() const {
    if (!hasTrack()) return {};
    const Track& t = *m_engine.currentTrack();
    return analysedFiguresKnown(t) && t.smartBPM() > 0 ? deck::tempoText(t.smartBPM()) : deck::unknownText();
}

QString NowPlayingController::keyText() const {
    if (!hasTrack()) return {};
    const Track& t = *m_engine.currentTrack();
    return analysedFiguresKnown(t) && !t.camelotKey().isEmpty() ? t.camelotKey() : deck::unknownText();
}

QString NowPlayingController::meterText() const {
    if (!hasTrack()) return {};
    const Track& t = *m_engine.currentTrack();
    // Asked first, so a track without an analysis reads as unknown and does not fall through to
    // 4/4.
    if (!analysedFiguresKnown(t)) return deck::unknownText();
    return t.timeSignature() ? *t.timeSignature() : QStringLiteral("4/4");
}

QString NowPlayingController::genre() const {
    if (!hasTrack()) return {};
    const QString& g = m_engine.currentTrack()->genre();
    return g.isEmpty() ? deck::unknownText() : g;
}

QString NowPlayingController::energyText() const {
    if (!hasTrack()) return {};
    const Track& t = *m_engine.currentTrack();
    return analysedFiguresKnown(t) ? deck::percentText(t.energy()) : deck::unknownText();
}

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
    // 45 s of 180 s gives 0.25. With no duration the divisor is 1, so nothing divides by zero.
    return std::clamp(position() / std::max(duration(), 1.0), 0.0, 1.0);
}

QString NowPlayingController::elapsedText() const { return deck::formatMinutesSeconds(position()); }
QString NowPlayingController::totalText() const { return deck::formatMinutesSeconds(duration()); }

QStringList NowPlayingController::details() const {
    // A text added to the card under detailsChanged must be listed here too, or recordsChanged()
    // will miss its changes.
    return {title(), artist(), bpmText(), keyText(), meterText(), genre(), energyText()};
}

void NowPlayingController::recordsChanged() {
    QStringList now = details();
    if (now == m_details) return;
    m_details = std::move(now);
    Q_EMIT detailsChanged();
}

void NowPlayingController::togglePlayPause() { m_engine.togglePlayPause(); }
void NowPlayingController::stop() { m_engine.stop(); }
void NowPlayingController::transition() { m_engine.triggerTransition(); }

double NowPlayingController::seekValue(double fraction) const {
    if (!std::isfinite(fraction)) fraction = 0;
    // With a duration of 200, a fraction of 1.5 gives 300 and is cut to 200, and -0.2 gives -40
    // and is raised to 0.
    return std::max(0.0, std::min(fraction * duration(), duration()));
}

void NowPlayingController::dragSeek(double fraction) {
    m_seeking = true;
    m_seekPosition = seekValue(fraction);
    Q_EMIT positionChanged();
}

void NowPlayingController::endSeek() {
    if (!m_seeking) return;
    // Cleared before the seek, so a positionChanged the engine emits inside seek() gets past the
    // filter in the constructor.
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
