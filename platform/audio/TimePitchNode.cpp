// Audio thread except the constructor, setters and onPrepare() (GUI thread, set-up).
#include "platform/audio/TimePitchNode.h"

#include "platform/audio/PlayerNode.h"

#include <rubberband/RubberBandStretcher.h>

#include <cmath>

namespace ryvo::audio {

using RubberBand::RubberBandStretcher;

TimePitchNode::TimePitchNode(QString name, PlayerNode& source) : AudioNode(std::move(name)), m_source(source) {
    m_source.attachPuller();
}

TimePitchNode::~TimePitchNode() = default;

void TimePitchNode::setRate(float rate) {
    if (!std::isfinite(rate)) return;
    m_rate.set(std::clamp(rate, 1.0f / 32.0f, 32.0f));
}

void TimePitchNode::onPrepare(double sampleRate, int maxFrames) {
    // The R3 engine with its short window: as cheap as R2 in real-time mode, and unlike R2 it
    // holds a steady tone's pitch exactly while stretching (R2 drifted a 440 Hz tone by ~1 %).
    // No extra threads on the audio path.
    const auto options = RubberBandStretcher::OptionProcessRealTime | RubberBandStretcher::OptionEngineFiner |
                         RubberBandStretcher::OptionWindowShort | RubberBandStretcher::OptionThreadingNever;
    m_stretcher = std::make_unique<RubberBandStretcher>(size_t(sampleRate), size_t(kChannels), options, 1.0, 1.0);
    m_feedSize = std::max(1024, maxFrames);
    m_stretcher->setMaxProcessSize(size_t(m_feedSize));
    m_feed.resize(m_feedSize);
    m_other.resize(maxFrames);
    m_trash.resize(m_feedSize);
    m_rate.prepare(sampleRate);
}

void TimePitchNode::reset() {
    m_rate.snap();
    m_stretching = false;
    m_stretchingFlag.store(false, std::memory_order_relaxed);
    if (m_stretcher) m_stretcher->reset();
}

void TimePitchNode::prime() {
    m_stretcher->reset();
    m_appliedRatio = -1.0;
    // Zeros ahead of the first real sample, then drop the output that corresponds to them: the
    // first retrieved frame is then the player's current read position.
    int pad = int(m_stretcher->getPreferredStartPad());
    m_feed.clear(m_feedSize);
    while (pad > 0) {
        const int n = std::min(pad, m_feedSize);
        m_stretcher->process(m_feed.channels(), size_t(n), false);
        pad -= n;
    }
    int discard = int(m_stretcher->getStartDelay());
    for (int guard = 0; discard > 0 && guard < 256; ++guard) {
        int avail = m_stretcher->available();
        if (avail > 0) {
            const int n = std::min({avail, discard, m_feedSize});
            m_stretcher->retrieve(m_trash.channels(), size_t(n));
            discard -= n;
            continue;
        }
        size_t need = m_stretcher->getSamplesRequired();
        const int n = int(std::clamp<size_t>(need, 64, size_t(m_feedSize)));
        m_source.pull(m_feed.channels(), n);
        m_stretcher->process(m_feed.channels(), size_t(n), false);
    }
}

void TimePitchNode::renderStretched(float* const* out, int frames, float rate) {
    const double ratio = 1.0 / double(rate);
    if (ratio != m_appliedRatio) {
        m_stretcher->setTimeRatio(ratio);
        m_appliedRatio = ratio;
    }
    const float cents = m_pitchCents.load(std::memory_order_relaxed);
    if (cents != m_appliedPitch) {
        m_stretcher->setPitchScale(std::pow(2.0, double(cents) / 1200.0));
        m_appliedPitch = cents;
    }
    for (int guard = 0; m_stretcher->available() < frames && guard < 256; ++guard) {
        const size_t need = m_stretcher->getSamplesRequired();
        const int n = int(std::clamp<size_t>(need, 64, size_t(m_feedSize)));
        m_source.pull(m_feed.channels(), n);
        m_stretcher->process(m_feed.channels(), size_t(n), false);
    }
    const int got = int(m_stretcher->retrieve(out, size_t(frames)));
    for (int c = 0; c < kChannels && got < frames; ++c) std::fill(out[c] + std::max(got, 0), out[c] + frames, 0.0f);
    m_source.outputAdvanced(double(frames) * double(rate));
}

static void crossfade(float* const* into, float* const* from, int frames) {
    // into = from faded out + into faded in.
    for (int c = 0; c < kChannels; ++c) {
        for (int i = 0; i < frames; ++i) {
            const float t = (float(i) + 0.5f) / float(frames);
            into[c][i] = from[c][i] * (1.0f - t) + into[c][i] * t;
        }
    }
}

void TimePitchNode::render(int frames) {
    m_source.beginBlock();
    if (m_source.discontinuity() != m_seenDiscontinuity) {
        // The player was stopped: whatever the stretcher holds belongs to the old schedule.
        m_seenDiscontinuity = m_source.discontinuity();
        m_stretching = false;
    }
    const auto span = m_rate.advance(frames);
    const float rate = span.end;
    const bool wantStretch = !m_bypass.load(std::memory_order_relaxed) &&
                             (rate != 1.0f || span.start != 1.0f ||
                              m_pitchCents.load(std::memory_order_relaxed) != 0.0f);
    float* const* out = output().channels();

    if (!m_source.audioPlaying()) {
        output().clear(frames);   // paused or stopped: the stretcher keeps its state
        return;
    }
    if (!wantStretch) {
        if (m_stretching) {
            renderStretched(m_other.channels(), frames, rate);
            m_source.rewindToOutput();
            m_source.pull(out, frames);
            m_source.outputAdvanced(frames);
            crossfade(out, m_other.channels(), frames);
            m_stretching = false;
            m_stretchingFlag.store(false, std::memory_order_relaxed);
            return;
        }
        m_source.pull(out, frames);
        m_source.outputAdvanced(frames);
        return;
    }
    if (!m_stretching) {
        m_source.peek(m_other.channels(), frames);
        prime();
        renderStretched(out, frames, rate);
        crossfade(out, m_other.channels(), frames);
        m_stretching = true;
        m_stretchingFlag.store(true, std::memory_order_relaxed);
        return;
    }
    renderStretched(out, frames, rate);
}

} // namespace ryvo::audio
