// Audio thread except the constructor, setters and onPrepare() (GUI thread, set-up).
#include "platform/audio/TimePitchNode.h"

#include "platform/audio/PlayerNode.h"

#include <rubberband/RubberBandStretcher.h>

#include <cmath>
#include <cstring>

namespace ryvo::audio {

using RubberBand::RubberBandStretcher;

namespace {

constexpr double kRateRampSeconds = 0.05;

// into = from faded out + into faded in.
void crossfade(float* const* into, float* const* from, int frames) {
    for (int c = 0; c < kChannels; ++c) {
        for (int i = 0; i < frames; ++i) {
            const float t = (float(i) + 0.5f) / float(frames);
            into[c][i] = from[c][i] * (1.0f - t) + into[c][i] * t;
        }
    }
}

} // namespace

// ---- look-ahead ring ----

void TimePitchNode::Lookahead::resize(int capacity) {
    m_data.resize(capacity);
    clear();
}

void TimePitchNode::Lookahead::push(float* const* src, int frames) {
    const int cap = m_data.capacity();
    int tail = (m_head + m_size) % cap;
    for (int done = 0; done < frames;) {
        const int n = std::min(frames - done, cap - tail);
        for (int c = 0; c < kChannels; ++c) std::memcpy(m_data.channel(c) + tail, src[c] + done, sizeof(float) * size_t(n));
        done += n;
        tail = (tail + n) % cap;
    }
    m_size += frames;
}

int TimePitchNode::Lookahead::copyFront(float* const* dst, int frames) const {
    const int cap = m_data.capacity();
    const int count = std::min(frames, m_size);
    int at = m_head;
    for (int done = 0; done < count;) {
        const int n = std::min(count - done, cap - at);
        for (int c = 0; c < kChannels; ++c) std::memcpy(dst[c] + done, m_data.channel(c) + at, sizeof(float) * size_t(n));
        done += n;
        at = (at + n) % cap;
    }
    return count;
}

int TimePitchNode::Lookahead::pop(float* const* dst, int frames) {
    const int count = copyFront(dst, frames);
    m_head = (m_head + count) % m_data.capacity();
    m_size -= count;
    return count;
}

// ---- set-up ----

TimePitchNode::TimePitchNode(QString name, PlayerNode& source) : AudioNode(std::move(name)), m_source(source) {
    m_source.attachPuller();
}

TimePitchNode::~TimePitchNode() = default;

void TimePitchNode::setRate(float rate) {
    if (!std::isfinite(rate)) return;
    m_rateTarget.store(std::clamp(rate, 1.0f / 32.0f, 32.0f), std::memory_order_relaxed);
}

void TimePitchNode::onPrepare(double sampleRate, int maxFrames) {
    // The R3 engine with its short window: as cheap as R2 in real-time mode, and unlike R2 it
    // holds a steady tone's pitch exactly while stretching (R2 drifted a 440 Hz tone by ~1 %).
    // No extra threads on the audio path.
    const auto options = RubberBandStretcher::OptionProcessRealTime | RubberBandStretcher::OptionEngineFiner |
                         RubberBandStretcher::OptionWindowShort | RubberBandStretcher::OptionThreadingNever;
    m_stretcher = std::make_unique<RubberBandStretcher>(size_t(sampleRate), size_t(kChannels), options, 1.0, 1.0);
    m_feedSize = std::max(1024, maxFrames);
    // A new ratio reaches what is heard over the stretcher's overlapping windows; counting it
    // from three quarters of the start delay on (measured with click tracks) keeps the position
    // within a millisecond of what is heard through a tempo ramp.
    m_rateLatency = int64_t(std::lround(0.75 * double(m_stretcher->getStartDelay())));
    m_stretcher->setMaxProcessSize(size_t(m_feedSize));
    m_feed.resize(m_feedSize);
    m_other.resize(maxFrames);
    m_trash.resize(m_feedSize);
    // Priming keeps at most the stretcher's start-up delay, its own buffering and a few feeds
    // ahead of what plays; the margin is generous because a full ring only slows priming down.
    const int startUp = int(m_stretcher->getPreferredStartPad() + m_stretcher->getStartDelay());
    m_lookahead.resize(2 * startUp + 4 * m_feedSize + 2 * maxFrames);
    m_rampFrames = std::max(1, int(std::lround(kRateRampSeconds * sampleRate)));
}

void TimePitchNode::reset() {
    setMode(Mode::Direct);
    if (m_stretcher) resetStretcher();
}

void TimePitchNode::resetStretcher() {
    m_stretcher->reset();
    m_madeAtHead = m_madeAtCount = 0;
    m_ratioChangeHead = m_ratioChangeCount = 0;
    m_madeTotal = 0;
}

void TimePitchNode::setStretchRatio(double ratio, bool fresh) {
    m_stretcher->setTimeRatio(ratio);
    m_appliedRatio = ratio;
    if (fresh) {
        m_madeRate = 1.0 / ratio;
        m_ratioChangeCount = 0;
        return;
    }
    // The output the stretcher makes for a while from now was planned before the change.
    const RatioChange change{m_madeTotal + m_rateLatency, 1.0 / ratio};
    if (m_ratioChangeCount == kRatioChanges) m_ratioChanges[(m_ratioChangeHead + m_ratioChangeCount - 1) % kRatioChanges] = change;
    else m_ratioChanges[(m_ratioChangeHead + m_ratioChangeCount++) % kRatioChanges] = change;
}

void TimePitchNode::feedStretcher(int frames) {
    const int before = std::max(0, m_stretcher->available());
    m_stretcher->process(m_feed.channels(), size_t(frames), false);
    int64_t made = std::max(0, m_stretcher->available()) - before;
    while (made > 0) {
        int64_t n = made;
        if (m_ratioChangeCount > 0) {
            const RatioChange& next = m_ratioChanges[m_ratioChangeHead];
            if (next.atMade <= m_madeTotal) {
                m_madeRate = next.rate;
                m_ratioChangeHead = (m_ratioChangeHead + 1) % kRatioChanges;
                --m_ratioChangeCount;
                continue;
            }
            n = std::min(n, next.atMade - m_madeTotal);
        }
        addMadeRun(n, m_madeRate);
        m_madeTotal += n;
        made -= n;
    }
}

void TimePitchNode::addMadeRun(int64_t frames, double rate) {
    if (m_madeAtCount > 0) {
        MadeAt& last = m_madeAt[(m_madeAtHead + m_madeAtCount - 1) % kMadeAtRuns];
        if (last.rate == rate || m_madeAtCount == kMadeAtRuns) {
            // A full list (a rate moving every feed for long) folds into its newest run.
            last.rate = (last.rate * double(last.frames) + rate * double(frames)) / double(last.frames + frames);
            last.frames += frames;
            return;
        }
    }
    m_madeAt[(m_madeAtHead + m_madeAtCount) % kMadeAtRuns] = {frames, rate};
    ++m_madeAtCount;
}

double TimePitchNode::takeFromStretcher(float* const* out, int frames) {
    const int got = frames > 0 ? int(m_stretcher->retrieve(out, size_t(frames))) : 0;
    double covered = 0;
    int64_t left = got;
    while (left > 0 && m_madeAtCount > 0) {
        MadeAt& run = m_madeAt[m_madeAtHead];
        const int64_t n = std::min(left, run.frames);
        covered += double(n) * run.rate;
        run.frames -= n;
        left -= n;
        if (run.frames == 0) {
            m_madeAtHead = (m_madeAtHead + 1) % kMadeAtRuns;
            --m_madeAtCount;
        }
    }
    // Frames the count missed (none expected) cover source at the rate in force.
    return covered + double(left) / m_appliedRatio;
}

void TimePitchNode::setMode(Mode mode) {
    m_mode = mode;
    if (mode != Mode::Stretching) holdRateAtOne();
    if (mode == Mode::Direct) m_lookahead.clear();
    m_stretchingFlag.store(mode == Mode::Stretching, std::memory_order_relaxed);
}

TimePitchNode::Span TimePitchNode::advanceRate(int frames) {
    // Linear over the ramp time from wherever the ramp is, like SmoothedParam, but restartable
    // from 1.0 whenever the stretcher takes over.
    const float target = m_rateTarget.load(std::memory_order_relaxed);
    RateRamp& r = m_ramp;
    if (target != r.latched) {
        r.latched = target;
        r.remaining = m_rampFrames;
        r.step = (target - r.now) / float(m_rampFrames);
    }
    const float start = r.now;
    if (r.remaining > 0) {
        if (frames >= r.remaining) {
            r.now = r.latched;
            r.remaining = 0;
        } else {
            r.now += r.step * float(frames);
            r.remaining -= frames;
        }
    }
    return {start, r.now};
}

// ---- the direct path ----

void TimePitchNode::renderDirect(float* const* out, int frames) {
    // Whatever priming pulled ahead plays first; the player's read head is right behind it.
    const int ahead = m_lookahead.pop(out, frames);
    if (ahead < frames) {
        float* rest[kChannels] = {out[0] + ahead, out[1] + ahead};
        m_source.pull(rest, frames - ahead);
    }
    m_source.outputAdvanced(frames);
}

// ---- priming ----

void TimePitchNode::applyPitch() {
    const float cents = m_pitchCents.load(std::memory_order_relaxed);
    if (cents != m_appliedPitch) {
        m_stretcher->setPitchScale(std::pow(2.0, double(cents) / 1200.0));
        m_appliedPitch = cents;
    }
}

void TimePitchNode::startPriming() {
    resetStretcher();
    // Primed at the natural tempo, so its output lines up frame for frame with what plays
    // directly meanwhile; the tempo ramp starts once it takes over.
    setStretchRatio(1.0, true);
    applyPitch();
    // Zeros ahead of the first real sample; the output that corresponds to them (the start
    // delay) is dropped, so the stretcher's output then begins at the first sample fed.
    int pad = int(m_stretcher->getPreferredStartPad());
    m_primeDelay = int64_t(m_stretcher->getStartDelay());
    m_primeOutput = 0;
    m_discarded = 0;
    m_feed.clear(m_feedSize);
    while (pad > 0) {
        const int n = std::min(pad, m_feedSize);
        feedStretcher(n);
        pad -= n;
    }
    setMode(Mode::Priming);
}

void TimePitchNode::startAtRate(float* const* out, int frames) {
    // Nothing of the deck has been heard yet, so nothing plays directly meanwhile: the stretcher
    // starts at the rate in force, fed its start pad of zeros, and the output that corresponds to
    // the pad (the start delay at that rate) is dropped, so the first frame heard is the read
    // head's, already at the rate the position is counted at. This one callback pays for the
    // start-up (a few thousand frames through the stretcher).
    const float rate = m_rateTarget.load(std::memory_order_relaxed);
    resetStretcher();
    setStretchRatio(1.0 / double(rate), true);
    applyPitch();
    int pad = int(m_stretcher->getPreferredStartPad());
    int64_t drop = int64_t(m_stretcher->getStartDelay());
    m_feed.clear(m_feedSize);
    while (pad > 0) {
        const int n = std::min(pad, m_feedSize);
        feedStretcher(n);
        pad -= n;
    }
    for (int guard = 0; drop > 0 && guard < 1024; ++guard) {
        const int avail = m_stretcher->available();
        if (avail > 0) {
            const int n = int(std::min<int64_t>({int64_t(avail), drop, int64_t(m_feedSize)}));
            drop -= n;
            takeFromStretcher(m_trash.channels(), n);
            continue;
        }
        const int n = int(std::clamp<size_t>(m_stretcher->getSamplesRequired(), 64, size_t(m_feedSize)));
        m_source.pull(m_feed.channels(), n);
        feedStretcher(n);
    }
    setMode(Mode::Stretching);
    m_ramp = {rate, rate, 0.0f, 0};
    renderStretched(out, frames, rate);
}

void TimePitchNode::primeStep(float* const* out, int frames) {
    // Feed enough for this block to play directly, then work ahead by at most twice the block,
    // so the stretcher's start-up cost is spread over several callbacks.
    const int budget = 2 * frames;
    int fed = 0;
    for (int guard = 0; guard < 256; ++guard) {
        const bool short_ = m_lookahead.size() < frames;
        const bool behind = m_discarded + int64_t(m_stretcher->available()) < m_primeDelay + m_primeOutput + frames;
        if (!short_ && !(behind && fed < budget)) break;
        const int want = int(std::clamp<size_t>(m_stretcher->getSamplesRequired(), 64, size_t(m_feedSize)));
        const int n = std::min(want, m_lookahead.space());
        if (n <= 0) break;
        m_source.pull(m_feed.channels(), n);
        m_lookahead.push(m_feed.channels(), n);
        feedStretcher(n);
        fed += n;
    }
    renderDirect(out, frames);
    m_primeOutput += frames;
    discardPlayedOutput();
}

void TimePitchNode::discardPlayedOutput() {
    const int64_t target = m_primeDelay + m_primeOutput;
    while (m_discarded < target) {
        const int avail = m_stretcher->available();
        if (avail <= 0) break;
        const int n = int(std::min<int64_t>({int64_t(avail), target - m_discarded, int64_t(m_feedSize)}));
        takeFromStretcher(m_trash.channels(), n);
        m_discarded += n;
    }
}

void TimePitchNode::handOver(float* const* out, int frames) {
    // The direct path's next block, for the cross-fade: what priming pulled ahead, then whatever
    // follows the read head.
    const int ahead = m_lookahead.copyFront(m_other.channels(), frames);
    if (ahead < frames) {
        float* rest[kChannels] = {m_other.channel(0) + ahead, m_other.channel(1) + ahead};
        m_source.peek(rest, frames - ahead);
    }
    // The stretcher has consumed the look-ahead already.
    m_lookahead.clear();
    setMode(Mode::Stretching);
    const Span span = advanceRate(frames);
    renderStretched(out, frames, span.end);
    crossfade(out, m_other.channels(), frames);
}

// ---- the stretched path ----

void TimePitchNode::renderStretched(float* const* out, int frames, float rate) {
    m_source.outputAdvanced(stretch(out, frames, rate));
}

double TimePitchNode::stretch(float* const* out, int frames, float rate) {
    const double ratio = 1.0 / double(rate);
    if (ratio != m_appliedRatio) setStretchRatio(ratio, false);
    applyPitch();
    for (int guard = 0; m_stretcher->available() < frames && guard < 256; ++guard) {
        const size_t need = m_stretcher->getSamplesRequired();
        const int n = int(std::clamp<size_t>(need, 64, size_t(m_feedSize)));
        m_source.pull(m_feed.channels(), n);
        feedStretcher(n);
    }
    const int avail = std::max(0, m_stretcher->available());
    const int got = std::min(frames, avail);
    const double covered = takeFromStretcher(out, got);
    for (int c = 0; c < kChannels && got < frames; ++c) std::fill(out[c] + got, out[c] + frames, 0.0f);
    // A shortfall (the source ran out) still counts at the rate in force.
    return covered + double(frames - got) * double(rate);
}

void TimePitchNode::leaveStretcher(float* const* out, int frames, float rate) {
    // The stretcher's last block and the direct path's first cover the same source: the read
    // head goes back to what was heard before this block.
    stretch(m_other.channels(), frames, rate);
    m_source.rewindToOutput();
    setMode(Mode::Direct);
    renderDirect(out, frames);
    crossfade(out, m_other.channels(), frames);
}

void TimePitchNode::render(int frames) {
    renderModes(frames);
    bool bad = false;
    for (int c = 0; c < kChannels; ++c) bad = silenceNonFinite(output().channel(c), frames) || bad;
    if (bad && m_mode != Mode::Direct) {
        // The stretcher's state is no longer a number: play on directly from what was heard; the
        // next block primes a fresh stretcher.
        m_source.rewindToOutput();
        setMode(Mode::Direct);
    }
}

void TimePitchNode::renderModes(int frames) {
    m_source.beginBlock();
    if (m_source.discontinuity() != m_seenDiscontinuity) {
        // The player was stopped: whatever the stretcher and the look-ahead hold belongs to the
        // old schedule.
        m_seenDiscontinuity = m_source.discontinuity();
        setMode(Mode::Direct);
        m_sounding = false;
    }
    float* const* out = output().channels();
    const bool wasSounding = m_sounding;
    m_sounding = m_source.audioPlaying();
    if (!m_source.audioPlaying()) {
        output().clear(frames);   // paused or stopped: the stretcher keeps its state
        return;
    }
    const bool bypassed = m_bypass.load(std::memory_order_relaxed);
    const bool pitched = m_pitchCents.load(std::memory_order_relaxed) != 0.0f;
    const bool wanted = !bypassed && (m_rateTarget.load(std::memory_order_relaxed) != 1.0f || pitched);

    switch (m_mode) {
    case Mode::Direct:
        // A deck that starts sounding at a rate other than 1 plays at that rate from its first
        // frame: a position planned from the rate in force is what is heard.
        if (wanted && !wasSounding) {
            startAtRate(out, frames);
            return;
        }
        // A look-ahead left by an abandoned priming plays out first; the stretcher then starts
        // from the read head.
        if (wanted && m_lookahead.size() == 0) {
            startPriming();
            primeStep(out, frames);
            return;
        }
        renderDirect(out, frames);
        return;
    case Mode::Priming:
        if (!wanted) {
            m_mode = Mode::Direct;   // keeps the look-ahead: it is the direct path's next audio
            m_stretchingFlag.store(false, std::memory_order_relaxed);
            renderDirect(out, frames);
            return;
        }
        if (primed()) {
            handOver(out, frames);
            return;
        }
        primeStep(out, frames);
        return;
    case Mode::Stretching: {
        const Span span = advanceRate(frames);
        if (bypassed || (span.start == 1.0f && span.end == 1.0f && !pitched)) {
            leaveStretcher(out, frames, span.end);
            return;
        }
        renderStretched(out, frames, span.end);
        return;
    }
    }
}

} // namespace ryvo::audio
