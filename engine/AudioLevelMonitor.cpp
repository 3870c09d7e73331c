// Master level meter: peaks measured on its worker thread, smoothed and published on the GUI
// thread.
#include "engine/AudioLevelMonitor.h"

#include "platform/Clock.h"
#include "platform/Log.h"
#include "platform/MainThread.h"

#include <cmath>

namespace ryvo {

AudioLevelMonitor::AudioLevelMonitor(QObject* parent) : QObject(parent), m_peakHoldTime(Clock::shared().now()) {}

AudioLevelMonitor::~AudioLevelMonitor() { stopMonitoring(); }

void AudioLevelMonitor::startMonitoring(audio::TapPoint& node) {
    stopMonitoring();
    m_point = &node;
    m_reader = node.addReader(kTapFrames * 8);
    if (!m_reader) {
        m_point = nullptr;
        return;
    }
    m_block.assign(size_t(kTapFrames) * 2, 0.0f);
    m_worker.start([this] { return pollTap(); }, 0.005);
    logLine(QStringLiteral("🎚️ Audio level monitoring installed"));
}

void AudioLevelMonitor::stopMonitoring() {
    m_worker.stop();
    if (m_point && m_reader) m_point->removeReader(m_reader);
    m_reader.reset();
    m_point = nullptr;
}

bool AudioLevelMonitor::pollTap() {
    // Raised before the ring is read and lowered only after the block's levels are posted, so
    // isCaughtUp() never sees a block that has left the ring but is not yet on its way.
    m_polling.store(true);
    const bool read = m_reader->readBlock(m_block.data(), kTapFrames);
    if (read) processAudioBuffer(m_block.data(), 2, kTapFrames);
    m_polling.store(false);
    return read;
}

bool AudioLevelMonitor::isCaughtUp() const {
    if (!m_reader) return true;
    // In this order: once the ring holds no whole block, a poll that took one is either still
    // running or has already counted its post.
    if (m_reader->framesAvailable() >= kTapFrames) return false;
    if (m_polling.load()) return false;
    return m_blocksPosted.load() == m_blocksShown;
}

void AudioLevelMonitor::processAudioBuffer(const float* interleaved, int channels, int frames) {
    if (!interleaved || frames <= 0) return;
    float peaks[2] = {0, 0};
    const int measured = std::min(channels, 2);
    for (int c = 0; c < measured; ++c) {
        float p = 0;
        for (int i = 0; i < frames; ++i) {
            const float x = interleaved[size_t(i) * size_t(channels) + size_t(c)];
            if (std::isfinite(x)) p = std::max(p, std::fabs(x));
        }
        peaks[c] = p;
    }
    if (measured == 1) peaks[1] = peaks[0];
    const float left = peaks[0], right = peaks[1];
    m_blocksPosted.fetch_add(1);
    mainthread::post(
        [this, left, right] {
            ++m_blocksShown;
            updateLevels(left, right);
        },
        this);
}

void AudioLevelMonitor::updateLevels(float left, float right) {
    m_leftSmoothed = (1 - smoothingFactor) * m_leftSmoothed + smoothingFactor * left;
    m_rightSmoothed = (1 - smoothingFactor) * m_rightSmoothed + smoothingFactor * right;
    // Below -180 dB the decay would stall on the smallest float instead of reaching silence.
    if (m_leftSmoothed < 1e-9f) m_leftSmoothed = 0;
    if (m_rightSmoothed < 1e-9f) m_rightSmoothed = 0;
    const float peak = std::max(m_leftSmoothed, m_rightSmoothed);
    const float db = peak > 0 ? 20.0f * std::log10(peak) : -100.0f;

    // Only changes are published: the output keeps sending silent blocks while nothing plays,
    // and the meter's views must not redo their bindings 43 times a second for the same values.
    auto publish = [this](float& field, float value, void (AudioLevelMonitor::*changed)()) {
        if (field == value) return;
        field = value;
        Q_EMIT(this->*changed)();
    };
    publish(m_leftLevel, m_leftSmoothed, &AudioLevelMonitor::leftLevelChanged);
    publish(m_rightLevel, m_rightSmoothed, &AudioLevelMonitor::rightLevelChanged);
    publish(m_peakLevel, peak, &AudioLevelMonitor::peakLevelChanged);
    publish(m_peakDB, db, &AudioLevelMonitor::peakDBChanged);

    // The hold also takes the block's own peak, so a clip lasts on the meter for the hold period.
    const double now = Clock::shared().now();
    const float held = std::max(peak, std::max(left, right));
    if (held > m_peakHoldValue) {
        m_peakHoldValue = held;
        m_peakHoldTime = now;
    } else if (now - m_peakHoldTime > peakHoldDuration) {
        m_peakHoldValue = peak;
    }

    const MeterColor color = m_peakDB > redThreshold || m_peakHoldValue > 1.0f ? MeterColor::red
                             : m_peakDB > greenThreshold                        ? MeterColor::orange
                                                                                : MeterColor::green;
    if (color != m_meterColor) {
        m_meterColor = color;
        Q_EMIT meterColorChanged();
    }
}

} // namespace ryvo
