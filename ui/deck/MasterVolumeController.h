// The master volume strip's state over the engine and its level monitor: the mute button's symbol
// and rule, the slider, the master gain text, the automatic-gain marker and the level meter.
// GUI thread. Every change goes through DJEngine::setMasterVolume; what is shown is the engine's
// and the monitor's published values (the meter is the master meter's peak and colour).
#pragma once

#include <QObject>
#include <QString>
#include <QtQml/qqmlregistration.h>

namespace ryvo {

class DJEngine;

class MasterVolumeController : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("The main window makes the deck views' controllers")
    Q_PROPERTY(float volume READ volume NOTIFY volumeChanged)
    Q_PROPERTY(QString gainText READ gainText NOTIFY volumeChanged)
    Q_PROPERTY(QString symbol READ symbol NOTIFY volumeChanged)
    Q_PROPERTY(bool mutedLook READ mutedLook NOTIFY volumeChanged)
    Q_PROPERTY(QString muteTooltip READ muteTooltip NOTIFY volumeChanged)
    Q_PROPERTY(bool autoGainActive READ autoGainActive NOTIFY volumeChanged)
    Q_PROPERTY(float level READ level NOTIFY levelChanged)
    Q_PROPERTY(int meterColor READ meterColor NOTIFY levelChanged)
public:
    explicit MasterVolumeController(DJEngine& engine, QObject* parent = nullptr);

    float volume() const;
    QString gainText() const;   // the engine's master gain, "%.1f dB"
    QString symbol() const;
    bool mutedLook() const;     // volume below 0.001: the slashed speaker in pink, "Unmute"
    QString muteTooltip() const;
    // Whether the engine's automatic gain acts on transition volumes: the same reading of the
    // stored setting as the engine's (only a stored true counts).
    bool autoGainActive() const;
    float level() const;        // the master meter's peak, linear
    int meterColor() const;     // AudioLevelMonitor::MeterColor: 0 green, 1 orange, 2 red
    float volumeBeforeMute() const { return m_volumeBeforeMute; }

    Q_INVOKABLE void setVolume(double value);
    Q_INVOKABLE void toggleMute();

Q_SIGNALS:
    void volumeChanged();
    void levelChanged();

private:
    DJEngine& m_engine;
    float m_volumeBeforeMute = 0.75f;
};

} // namespace ryvo
