// See CrossfadeAudioMonitor.h for the threads.
#include "engine/transitions/CrossfadeAudioMonitor.h"
#include "platform/audio/EqNode.h"

#include "platform/Log.h"

#include <QString>
#include <algorithm>
#include <chrono>
#include <cmath>

namespace ryvo {

namespace {

double steadySeconds() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// Mean squared magnitude over the band's bins, scaled so that music sits in 0…1.
float bandEnergy(const std::vector<float>& power, double low, double high, double binWidth) {
    const int bins = int(power.size());
    const int first = std::max(0, int(low / binWidth));
    const int end = std::min(int(high / binWidth), bins);
    if (first >= end) return 0.0f;
    double sum = 0;
    int count = 0;
    for (int i = first; i < end; ++i) {
        if (!std::isfinite(power[size_t(i)])) continue;
        sum += power[size_t(i)];
        ++count;
    }
    if (count == 0) return 0.0f;
    const double e = sum / count / 10.0;
    return std::isfinite(e) ? float(std::clamp(e, 0.0, 1.0)) : 0.0f;
}

QString f2(float v) { return QString::asprintf("%.2f", double(v)); }

} // namespace

void LowBassFilter::setRate(double sampleRate) {
    if (!(sampleRate > 0) || sampleRate == m_rate) return;
    m_rate = sampleRate;
    const audio::BiquadCoefficients designs[3] = {audio::designBand(audio::EqType::HighPass, kHighPassHz, 1, 0, sampleRate),
                                                  audio::designBand(audio::EqType::LowPass, kLowPassHz, 1, 0, sampleRate),
                                                  audio::designBand(audio::EqType::LowPass, kLowPassHz, 1, 0, sampleRate)};
    for (int i = 0; i < 3; ++i) {
        Section& s = m_sections[i];
        s.b0 = designs[i].b0, s.b1 = designs[i].b1, s.b2 = designs[i].b2, s.a1 = designs[i].a1, s.a2 = designs[i].a2;
    }
    reset();
}

void LowBassFilter::reset() {
    for (Section& s : m_sections) s.x1 = s.x2 = s.y1 = s.y2 = 0;
}

double LowBassFilter::Section::run(double x) {
    const double y = b0 * x + b1 * x1 + b2 * x2 - a1 * y1 - a2 * y2;
    x2 = x1, x1 = x, y2 = y1, y1 = y;
    return y;
}

double LowBassFilter::meanSquare(const float* samples, int frames) {
    if (frames <= 0 || !samples) return 0;
    double sum = 0;
    for (int i = 0; i < frames; ++i) {
        double v = std::isfinite(samples[i]) ? double(samples[i]) : 0.0;
        for (Section& s : m_sections) v = s.run(v);
        sum += v * v;
    }
    // A filter thrown off by damaged input starts afresh rather than reading it for ever.
    if (!std::isfinite(sum)) {
        reset();
        return 0;
    }
    return sum / double(frames);
}

CrossfadeAudioMonitor::CrossfadeAudioMonitor()
    : m_window(fft::hannWindow(fftSize, true)),
      m_interleaved(size_t(fftSize) * 2, 0.0f),
      m_mono(size_t(fftSize), 0.0f),
      m_power(size_t(fftSize / 2), 0.0f) {}

CrossfadeAudioMonitor::~CrossfadeAudioMonitor() { removeTaps(); }

void CrossfadeAudioMonitor::installTaps(audio::TapPoint& deck1, audio::TapPoint& deck2, double sampleRate) {
    if (m_installed) {
        logLine(QStringLiteral("🔍 CrossfadeMonitor: Taps already installed"));
        return;
    }
    m_points[0] = &deck1;
    m_points[1] = &deck2;
    m_readers[0] = deck1.addReader(fftSize * 8);
    m_readers[1] = deck2.addReader(fftSize * 8);
    if (sampleRate > 0 && std::isfinite(sampleRate)) m_sampleRate = sampleRate;
    m_installed = true;
    m_worker.start([this] { return processPending(); }, 0.01);
    logLine(QStringLiteral("🔍 CrossfadeMonitor: Permanent taps installed on both decks (no graph reconfig during crossfades)"));
}

void CrossfadeAudioMonitor::removeTaps() {
    m_worker.stop();
    std::lock_guard consumer(m_consumerLock);
    for (int i = 0; i < 2; ++i) {
        if (m_points[i] && m_readers[i]) m_points[i]->removeReader(m_readers[i]);
        m_readers[i].reset();
        m_points[i] = nullptr;
    }
    m_installed = false;
}

void CrossfadeAudioMonitor::drainLocked() {
    for (auto& reader : m_readers) {
        if (!reader) continue;
        while (reader->readBlock(m_interleaved.data(), fftSize)) {
        }
        if (const int rest = reader->framesAvailable(); rest > 0) reader->readBlock(m_interleaved.data(), rest);
    }
}

void CrossfadeAudioMonitor::start(int outgoingDeck, std::optional<float> outgoingBassBody, std::optional<float> incomingBassBody) {
    if (m_isMonitoring.load(std::memory_order_acquire)) return;
    {
        // What the taps heard before the crossfade is not part of it.
        std::lock_guard consumer(m_consumerLock);
        drainLocked();
        std::lock_guard lock(m_snapshotLock);
        m_outgoingDeckNumber = outgoingDeck == 1 ? 1 : 2;
        m_baselineCaptured = false;
        m_baselineEnergy = 0;
        m_bassBodies[0] = outgoingBassBody;
        m_bassBodies[1] = incomingBassBody;
        m_snapshots[0] = DeckSnapshot();
        m_snapshots[1] = DeckSnapshot();
        for (LowBassFilter& f : m_lowBass) f.reset();
    }
    m_isMonitoring.store(true, std::memory_order_release);
    logLine(QStringLiteral("🔍 CrossfadeMonitor: Started real-time dual-deck monitoring (pre-EQ)"));
}

void CrossfadeAudioMonitor::setBassBody(int deckNumber, std::optional<float> body) {
    if (!isMonitoring()) return;
    std::lock_guard lock(m_snapshotLock);
    m_bassBodies[(deckNumber == 1 ? 1 : 2) == m_outgoingDeckNumber ? 0 : 1] = body;
}

void CrossfadeAudioMonitor::stop() {
    if (!m_isMonitoring.exchange(false, std::memory_order_acq_rel)) return;
    float outBass = 0, inBass = 0;
    {
        std::lock_guard lock(m_snapshotLock);
        outBass = m_snapshots[m_outgoingDeckNumber - 1].bassEnergy;
        inBass = m_snapshots[2 - m_outgoingDeckNumber].bassEnergy;
    }
    logLine(QStringLiteral("🔍 CrossfadeMonitor: Stopped — outBass=") + f2(outBass) + QStringLiteral(", inBass=") + f2(inBass));
}

bool CrossfadeAudioMonitor::processPending() {
    std::lock_guard consumer(m_consumerLock);
    bool any = false;
    for (int i = 0; i < 2; ++i) {
        auto& reader = m_readers[i];
        if (!reader) continue;
        while (reader->readBlock(m_interleaved.data(), fftSize)) {
            any = true;
            if (!isMonitoring()) continue;
            for (int f = 0; f < fftSize; ++f) m_mono[size_t(f)] = m_interleaved[size_t(2 * f)];
            analyse(i == 0, m_sampleRate, fftSize);
        }
    }
    return any;
}

void CrossfadeAudioMonitor::processBlock(bool deck1, const float* samples, int frames, double sampleRate) {
    if (!isMonitoring() || !samples || frames <= 0) return;
    std::lock_guard consumer(m_consumerLock);
    const int n = std::min(frames, fftSize);
    std::copy(samples, samples + n, m_mono.begin());
    std::fill(m_mono.begin() + n, m_mono.end(), 0.0f);
    analyse(deck1, sampleRate, n);
}

void CrossfadeAudioMonitor::analyse(bool deck1, double sampleRate, int frames) {
    if (!m_fft.isValid() || !(sampleRate > 0)) return;
    float* in = m_fft.input();
    for (int i = 0; i < fftSize; ++i) in[i] = m_mono[size_t(i)] * m_window[size_t(i)];
    m_fft.forwardSquaredMagnitudes(m_power.data(), fftSize / 2);
    const double binWidth = sampleRate * 0.5 / double(fftSize / 2);
    const float bass = bandEnergy(m_power, bassRange[0], bassRange[1], binWidth);
    const float mid = bandEnergy(m_power, midRange[0], midRange[1], binWidth);
    const float high = bandEnergy(m_power, highRange[0], highRange[1], binWidth);
    LowBassFilter& lowBass = m_lowBass[deck1 ? 0 : 1];
    lowBass.setRate(sampleRate);
    const float subBass = float(lowBass.meanSquare(m_mono.data(), frames));
    const float total = (bass + mid + high) / 3.0f;
    const double stamp = steadySeconds();

    std::lock_guard lock(m_snapshotLock);
    if (!isMonitoring()) return;
    DeckSnapshot& s = m_snapshots[deck1 ? 0 : 1];
    const float keep = smoothingFactor, take = 1.0f - smoothingFactor;
    s.bassEnergy = take * bass + keep * s.bassEnergy;
    s.midEnergy = take * mid + keep * s.midEnergy;
    s.highEnergy = take * high + keep * s.highEnergy;
    s.totalEnergy = take * total + keep * s.totalEnergy;
    const float keepHeard = float(std::exp(-double(frames) / (sampleRate * kBassHeardSeconds)));
    s.bassHeard = (1.0f - keepHeard) * subBass + keepHeard * s.bassHeard;
    s.hasBass = s.bassEnergy > bassThreshold;
    s.hasMids = s.midEnergy > midThreshold;
    s.timestamp = stamp;
    // The outgoing deck's level alone, from its first audible block after the start.
    if ((deck1 ? 1 : 2) == m_outgoingDeckNumber && !m_baselineCaptured && s.totalEnergy > 0.05f) {
        m_baselineEnergy = s.totalEnergy;
        m_baselineCaptured = true;
    }
}

CrossfadeMonitorState CrossfadeAudioMonitor::currentState() const {
    std::lock_guard lock(m_snapshotLock);
    CrossfadeMonitorState st;
    st.outgoing = m_snapshots[m_outgoingDeckNumber - 1];
    st.incoming = m_snapshots[2 - m_outgoingDeckNumber];
    st.combinedEnergy = st.outgoing.totalEnergy + st.incoming.totalEnergy;
    const auto against = [](float heard, const std::optional<float>& body) -> std::optional<double> {
        if (!body || !(*body > 0)) return std::nullopt;
        return 10.0 * std::log10(std::max(double(heard), 1e-12) / double(*body));
    };
    st.outgoingBassDb = against(st.outgoing.bassHeard, m_bassBodies[0]);
    st.incomingBassDb = against(st.incoming.bassHeard, m_bassBodies[1]);
    st.incomingHasBass = st.incomingBassDb ? *st.incomingBassDb >= -kCarriesBassDb : st.incoming.hasBass;
    st.gainCompensation = gainCompensationFor(m_baselineCaptured, m_baselineEnergy, st.combinedEnergy);
    return st;
}

std::optional<float> CrossfadeAudioMonitor::bassBodyOf(const audio::PcmBuffer& pcm) {
    const double rate = pcm.sampleRate;
    if (!(rate > 0) || pcm.frames() < fftSize) return std::nullopt;
    // Each second's mean of the low bass, as the monitor reads a deck's audio (its left channel).
    LowBassFilter filter;
    filter.setRate(rate);
    const auto second = int64_t(rate);
    std::vector<double> seconds;
    for (int64_t s0 = 0; s0 + second <= pcm.frames(); s0 += second) seconds.push_back(filter.meanSquare(pcm.left.data() + s0, int(second)));
    if (seconds.empty()) return std::nullopt;
    std::sort(seconds.begin(), seconds.end());
    const double body = seconds[size_t(0.7 * double(seconds.size() - 1))];
    return body > 1e-12 ? std::optional<float>(float(body)) : std::nullopt;
}

float CrossfadeAudioMonitor::gainCompensationFor(bool captured, float baseline, float combined) {
    if (!captured || !(baseline > 0.05f)) return 1.0f;
    const float r = combined / baseline;
    if (!(r < 0.75f)) return 1.0f;
    return (r >= 0.1f && 0.75f / r < 1.4f) ? 0.75f / r : 1.4f;
}

} // namespace ryvo
