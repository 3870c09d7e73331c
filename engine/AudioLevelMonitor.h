// Master level meter. A 1024-frame tap on the engine's master mixer feeds a worker thread that
// measures each block's peak per channel; the GUI thread smooths the peaks and publishes the
// levels, the peak in dBFS and the meter colour for the volume control's meter bars.
// A block that clips (a sample beyond full scale) holds the meter red for the peak-hold period,
// so even a short clip shows although the smoothed level stays below 0 dB.
#pragma once

#include "engine/TapWorker.h"
#include "platform/audio/Tap.h"

#include <QObject>
#include <atomic>
#include <memory>
#include <vector>

namespace ryvo {

class AudioLevelMonitor : public QObject {
    Q_OBJECT
    Q_PROPERTY(float leftLevel READ leftLevel NOTIFY leftLevelChanged)
    Q_PROPERTY(float rightLevel READ rightLevel NOTIFY rightLevelChanged)
    Q_PROPERTY(float peakLevel READ peakLevel NOTIFY peakLevelChanged)
    Q_PROPERTY(float peakDB READ peakDB NOTIFY peakDBChanged)
    Q_PROPERTY(MeterColor meterColor READ meterColor NOTIFY meterColorChanged)
public:
    enum class MeterColor { green, orange, red };
    Q_ENUM(MeterColor)

    static constexpr int kTapFrames = 1024;
    static constexpr float greenThreshold = -6.0f;    // dB; above it the meter is orange
    static constexpr float redThreshold = 0.0f;       // dB; above it the meter is red
    static constexpr float smoothingFactor = 0.3f;    // weight of the newest block
    static constexpr double peakHoldDuration = 2.0;   // seconds

    explicit AudioLevelMonitor(QObject* parent = nullptr);
    ~AudioLevelMonitor() override;

    // GUI thread. Moves the meter to `node` (one reader on its tap; a second call replaces it).
    void startMonitoring(audio::TapPoint& node);
    void stopMonitoring();
    bool isMonitoring() const { return m_reader != nullptr; }

    float leftLevel() const { return m_leftLevel; }
    float rightLevel() const { return m_rightLevel; }
    float peakLevel() const { return m_peakLevel; }
    float peakDB() const { return m_peakDB; }
    MeterColor meterColor() const { return m_meterColor; }
    float peakHoldValue() const { return m_peakHoldValue; }

    // Any thread but the audio callback: measures one block of `frames` interleaved frames of
    // `channels` channels and posts the peaks to the GUI thread. Non-finite samples are skipped.
    void processAudioBuffer(const float* interleaved, int channels, int frames);
    // GUI thread: one block's channel peaks (linear).
    void updateLevels(float left, float right);

    // GUI thread: every whole block the tap holds has been measured and its levels published.
    // An offline render outruns the worker (and a full ring drops blocks), so whoever drives the
    // render waits for this before rendering on.
    bool isCaughtUp() const;

Q_SIGNALS:
    void leftLevelChanged();
    void rightLevelChanged();
    void peakLevelChanged();
    void peakDBChanged();
    void meterColorChanged();

private:
    bool pollTap();

    float m_leftLevel = 0, m_rightLevel = 0, m_peakLevel = 0, m_peakDB = -100;
    MeterColor m_meterColor = MeterColor::green;
    float m_leftSmoothed = 0, m_rightSmoothed = 0;
    float m_peakHoldValue = 0;
    double m_peakHoldTime;

    audio::TapPoint* m_point = nullptr;
    std::shared_ptr<audio::TapReader> m_reader;
    std::vector<float> m_block;   // worker thread
    std::atomic<bool> m_polling{false};
    std::atomic<uint64_t> m_blocksPosted{0};
    uint64_t m_blocksShown = 0;   // GUI thread
    TapWorker m_worker;
};

} // namespace ryvo
