/*
 * Shows the engine's master volume, gain and peak meter, and sends slider and mute changes back to
 * it. The one value kept here is the volume to restore after a mute. The setters emit nothing
 * themselves: the views are told through the engine's own change signals, which the constructor
 * forwards.
 */
#include "ui/deck/MasterVolumeController.h"

#include "engine/DJEngine.h"
#include "ui/deck/DeckFormat.h"

#include <cmath>

namespace ryvo {

MasterVolumeController::MasterVolumeController(DJEngine& engine, QObject* parent) : QObject(parent), m_engine(engine) {
    connect(&m_engine, &DJEngine::masterVolumeChanged, this, &MasterVolumeController::volumeChanged);
    connect(&m_engine, &DJEngine::masterGainDBChanged, this, &MasterVolumeController::volumeChanged);
    AudioLevelMonitor& monitor = m_engine.levelMonitor();
    connect(&monitor, &AudioLevelMonitor::peakLevelChanged, this, &MasterVolumeController::levelChanged);
    connect(&monitor, &AudioLevelMonitor::meterColorChanged, this, &MasterVolumeController::levelChanged);
}

float MasterVolumeController::volume() const { return m_engine.masterVolume(); }

QString MasterVolumeController::gainText() const {
    const float db = m_engine.masterGainDB();
    // Formatting an infinite or NaN gain would print "inf" or "nan" in the strip.
    if (!std::isfinite(db)) return QStringLiteral("— dB");
    return QString::asprintf("%.1f dB", double(db));
}

QString MasterVolumeController::symbol() const { return deck::volumeSymbol(volume()); }
bool MasterVolumeController::mutedLook() const { return volume() < 0.001f; }
QString MasterVolumeController::muteTooltip() const { return mutedLook() ? QStringLiteral("Unmute") : QStringLiteral("Mute"); }
bool MasterVolumeController::autoGainActive() const { return DJEngine::autoGainEnabled(); }
float MasterVolumeController::level() const { return m_engine.levelMonitor().peakLevel(); }
int MasterVolumeController::meterColor() const { return int(m_engine.levelMonitor().meterColor()); }

void MasterVolumeController::setVolume(double value) { m_engine.setMasterVolume(float(value)); }

void MasterVolumeController::toggleMute() {
    const float v = volume();
    bool remember = false;
    // At 0.6 a press remembers 0.6 and sets 0; the next press finds 0 and brings 0.6 back. A
    // remembered volume of 0.01 or less gives 0.75 instead, so unmuting does not land on near
    // silence.
    const float target = deck::muteButtonTarget(v, m_volumeBeforeMute, &remember);
    if (remember) m_volumeBeforeMute = v;
    m_engine.setMasterVolume(target);
}

} // namespace ryvo
