// Seek on the active deck, master volume and mute. GUI thread.
#include "engine/DJEngine.h"

#include "platform/Log.h"

#include <cmath>

namespace ryvo {

void DJEngine::seek(double seconds) {
    // Stamped before the guards, so even a rejected seek opens the one-second window in which
    // seekSegmentFinished ignores completions.
    m_scratch.lastScratchEndTime = now();
    Deck& d = activeDeck();
    if (!d.file) return;
    // This must precede the clamp, which lets NaN through to the integer cast below.
    if (!std::isfinite(seconds)) return;   // nothing sensible to jump to
    // Targets outside the audio are clamped to it.
    const double rate = m_graph.sampleRate();
    seconds = std::clamp(seconds, 0.0, double(d.file->frames()) / rate);
    // Raised before the stop, so a completion from the old segment carries an outdated generation
    // and cannot mark the deck as stopped.
    d.segmentGeneration += 1;
    const bool wasPlaying = d.isPlaying;
    d.node->stop();
    // At 44100 Hz with 441000 frames, seeking to 2.5 s gives start 110250 and leaves 330750
    // frames.
    const int64_t start = std::min<int64_t>(int64_t(seconds * rate), d.file->frames());
    const int64_t left = d.file->frames() - start;
    QPointer<DJEngine> weak(this);
    const int generation = d.segmentGeneration;
    const int number = d.number;
    d.node->scheduleSegment(start, left, [weak, number, generation] {
        if (weak) weak->seekSegmentFinished(number, generation);
    });
    d.position = seconds;
    setPosition(seconds);
    if (wasPlaying) {
        d.node->play();
        d.isPlaying = true;
        setIsPlaying(true);
        startPositionTimer();
    }
    logLine(QStringLiteral("⏩ Seeked to %1s").arg(seconds, 0, 'f', 1));
}

void DJEngine::seekSegmentFinished(int number, int generation) {
    Deck& d = deck(number);
    if (generation != d.segmentGeneration) return;
    if (m_scratch.lastScratchEndTime && now() - *m_scratch.lastScratchEndTime < 1.0) return;
    // Deck 2 running out during a transition must not end the playing state.
    if (number == 2 && m_isTransitioning) return;
    d.isPlaying = false;
    setIsPlaying(false);
    stopPositionTimer();
}

void DJEngine::setMasterVolume(float volume) {
    if (std::isnan(volume)) volume = 0.0f;
    volume = std::clamp(volume, 0.0f, 1.0f);
    m_masterVolume = volume;
    Q_EMIT masterVolumeChanged();
    setIsMuted(volume == 0.0f);
    // Zero is not remembered, so unmute can return to the last audible level.
    if (volume > 0.0f) m_volumeBeforeMute = volume;
    // A volume of 0.5 gives about -6 dB; the -100 floor avoids log10(0), which is minus infinity.
    setMasterGainDB(volume > 0.001f ? 20.0f * std::log10(volume) : -100.0f);
    if (m_mainMixerNode) m_mainMixerNode->setOutputVolume(volume);
    m_wemboBridge->reportVolumeChange(volume);
}

void DJEngine::mute() {
    // A second mute would otherwise find volume 0 and overwrite the remembered level with 0.75.
    if (m_isMuted) return;
    m_volumeBeforeMute = m_masterVolume > 0.0f ? m_masterVolume : 0.75f;
    setMasterVolume(0.0f);
    setIsMuted(true);
    logLine(QStringLiteral("🔇 Muted (was %1%)").arg(int(m_volumeBeforeMute * 100.0f)));
}

void DJEngine::unmute() {
    const float restore = m_volumeBeforeMute > 0.0f ? m_volumeBeforeMute : 0.75f;
    setMasterVolume(restore);
    setIsMuted(false);
    logLine(QStringLiteral("🔊 Unmuted → %1%").arg(int(restore * 100.0f)));
}

} // namespace ryvo
