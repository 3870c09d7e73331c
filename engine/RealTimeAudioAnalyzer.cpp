// Live output analyser: the worker thread drains the tap, analyses, and posts each result to the
// GUI thread.
#include "engine/RealTimeAudioAnalyzer.h"

#include "platform/Clock.h"
#include "platform/Log.h"
#include "platform/MainThread.h"

#include <chrono>
#include <cmath>

namespace ryvo {

// Built on the first call. As a QObject it belongs to the thread that makes that call.
RealTimeAudioAnalyzer& RealTimeAudioAnalyzer::shared() {
    static RealTimeAudioAnalyzer instance;
    return instance;
}

RealTimeAudioAnalyzer::RealTimeAudioAnalyzer(QObject* parent, VocalDetectionEngine* vocalEngine)
    : QObject(parent),
      m_window(fft::hannWindow(kFFTSize, true)),
      m_magnitudes(kBins, 0.0f),
      m_frequencies(kBins, 0.0f),
      m_ring(kRingCapacity, 0.0f),
      m_block(size_t(kTapFrames) * 2, 0.0f),
      m_left(kTapFrames, 0.0f),
      m_vocalEngine(vocalEngine ? *vocalEngine : VocalDetectionEngine::shared()) {
    setSampleRate(44100.0);
    logLine(QStringLiteral("🎵 RealTimeAudioAnalyzer initialized successfully"));
    logLine(QStringLiteral("   Sample Rate: %1 Hz").arg(44100.0, 0, 'f', 1));
    logLine(QStringLiteral("   Buffer Size: %1 samples").arg(kTapFrames));
    logLine(QStringLiteral("   FFT Size: %1 samples").arg(kFFTSize));
    logLine(QStringLiteral("   Analysis Rate: %1 FPS").arg(20.0, 0, 'f', 1));
}

RealTimeAudioAnalyzer::~RealTimeAudioAnalyzer() { detach(); }

void RealTimeAudioAnalyzer::setSampleRate(double sampleRate) {
    // The negated comparison also rejects NaN. A rejected rate leaves the previous rate and bin
    // table in place.
    if (!(sampleRate > 0) || !std::isfinite(sampleRate)) return;
    m_sampleRate.store(sampleRate, std::memory_order_relaxed);
    const double nyquist = sampleRate / 2;
    for (int k = 0; k < kBins; ++k) m_frequencies[size_t(k)] = float(k * nyquist / kBins);
}

// Attaching again replaces the earlier reader. If the tap grants no reader, m_point stays null and
// no worker starts.
void RealTimeAudioAnalyzer::attach(audio::TapPoint& point, double sampleRate) {
    detach();
    setSampleRate(sampleRate);
    m_reader = point.addReader(kTapFrames * 4);
    if (!m_reader) return;
    m_point = &point;
    // In caller-driven mode no worker runs, so blocks wait in the reader until processPending()
    // takes them.
    if (!m_drivenByCaller) m_worker.start([this] { return pollTap(); }, 0.01);
}

void RealTimeAudioAnalyzer::setDrivenByCaller(bool driven) {
    // The mode is fixed while a reader is attached: attach() has already decided from it whether a
    // worker runs, and reset() changes state that worker would be using.
    if (m_reader) return;
    m_drivenByCaller = driven;
    reset();
}

// Only the history is locked here, so this must not run alongside the worker. Afterwards kFFTSize
// new samples are needed before the next analysis.
void RealTimeAudioAnalyzer::reset() {
    std::fill(m_ring.begin(), m_ring.end(), 0.0f);
    m_writeIndex = 0;
    m_current.reset();
    m_vocalEngine = VocalDetectionEngine();
    std::lock_guard lock(m_historyLock);
    m_history.clear();
}

// Analyses after each block, unlike pollTap(): with the ring already filled, three waiting blocks
// give three results here and one there.
bool RealTimeAudioAnalyzer::processPending() {
    if (!m_drivenByCaller || !m_reader) return false;
    bool any = false;
    while (m_reader->readBlock(m_block.data(), kTapFrames)) {
        // Blocks are interleaved stereo and only the left channel is kept: sample 3 comes from
        // m_block[6].
        for (int i = 0; i < kTapFrames; ++i) m_left[size_t(i)] = m_block[size_t(i) * 2];
        processBuffer(m_left.data(), kTapFrames);
        any = true;
    }
    return any;
}

void RealTimeAudioAnalyzer::detach() {
    // The worker stops first because pollTap() uses m_reader without checking it for null.
    m_worker.stop();
    if (m_point && m_reader) m_point->removeReader(m_reader);
    m_reader.reset();
    m_point = nullptr;
}

QVector<RealTimeAudioAnalyzer::AudioAnalysisResult> RealTimeAudioAnalyzer::analysisHistory() const {
    std::lock_guard lock(m_historyLock);
    return m_history;
}

bool RealTimeAudioAnalyzer::pollTap() {
    // Blocks that arrived while the last pass ran are all appended, then analysed once: the
    // analysis never backs up behind the audio.
    bool any = false;
    while (m_reader->readBlock(m_block.data(), kTapFrames)) {
        for (int i = 0; i < kTapFrames; ++i) m_left[size_t(i)] = m_block[size_t(i) * 2];
        appendSamples(m_left.data(), kTapFrames);
        any = true;
    }
    if (any && m_writeIndex >= uint64_t(kFFTSize)) analyze();
    return false;
}

void RealTimeAudioAnalyzer::processBuffer(const float* left, int frames) {
    if (!left || frames <= 0) return;
    appendSamples(left, frames);
    if (m_writeIndex >= uint64_t(kFFTSize)) analyze();
}

// m_writeIndex counts samples since the last reset and is never wrapped itself; the modulo picks
// the slot. With a capacity of 8 and an index of 6, three samples would land in slots 6, 7 and 0.
void RealTimeAudioAnalyzer::appendSamples(const float* samples, int frames) {
    for (int i = 0; i < frames; ++i) m_ring[(m_writeIndex + uint64_t(i)) % kRingCapacity] = samples[i];
    m_writeIndex += uint64_t(frames);
}

void RealTimeAudioAnalyzer::analyze() {
    // Callers must have checked that kFFTSize samples were appended, or this unsigned subtraction
    // wraps round.
    const uint64_t start = m_writeIndex - kFFTSize;
    float* in = m_fft.input();
    for (int i = 0; i < kFFTSize; ++i) in[i] = m_ring[(start + uint64_t(i)) % kRingCapacity] * m_window[size_t(i)];
    m_fft.forwardSquaredMagnitudes(m_magnitudes.data(), kBins);
    const AudioAnalysisResult result = computeResult();
    m_passes.fetch_add(1, std::memory_order_relaxed);
    // Publishing directly puts this result in the history before the caller's next block is
    // analysed, so beat strength compares consecutive passes.
    if (m_drivenByCaller) publish(result);
    else mainthread::post([this, result] { publish(result); }, this);
}

float RealTimeAudioAnalyzer::bandEnergy(float lowHz, float highHz) const {
    const double nyquist = m_sampleRate.load(std::memory_order_relaxed) / 2;
    const double first = std::trunc(double(lowHz) * kBins / nyquist);
    const double last = std::trunc(double(highHz) * kBins / nyquist);
    // Clamping handles bands beyond the Nyquist frequency. At 16000 Hz the 8000 to 16000 band gets
    // both ends at kBins, is empty and returns 0.
    const int from = int(std::clamp(first, 0.0, double(kBins)));
    const int to = int(std::clamp(last, 0.0, double(kBins)));
    if (to <= from) return 0;
    double sum = 0;
    for (int k = from; k < to; ++k)
        if (std::isfinite(m_magnitudes[size_t(k)])) sum += m_magnitudes[size_t(k)];
    const double mean = sum / (to - from);
    // Maps -20 to 60 dB onto 0 to 1; the magnitudes are squared, hence the factor 10. A mean of
    // 100 is 20 dB and gives 0.5. The floor keeps silence out of log10(0): it gives -60 dB,
    // clamped to 0.
    const double energy = (10 * std::log10(std::max(mean, 0.000001)) + 20) / 80;
    if (!std::isfinite(energy)) return 0;
    return float(std::clamp(energy, 0.0, 1.0));
}

RealTimeAudioAnalyzer::AudioAnalysisResult RealTimeAudioAnalyzer::computeResult() {
    AudioAnalysisResult r;
    r.timestamp = m_drivenByCaller ? Clock::shared().now()
                                   : std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
    r.bassEnergy = bandEnergy(20, 250);
    r.midEnergy = bandEnergy(250, 4000);
    r.highEnergy = bandEnergy(4000, 20000);

    // Beat strength: the rise of the bass band since the newest published result.
    const float b = r.bassEnergy;
    std::optional<float> previousBass;
    int historySize = 0;
    float recent[5] = {};
    {
        // What is needed from the history is copied out, so the lock is not held during the vocal
        // analysis.
        std::lock_guard lock(m_historyLock);
        if (!m_history.isEmpty()) previousBass = m_history.last().bassEnergy;
        historySize = int(m_history.size());
        if (historySize > 5)
            for (int i = 0; i < 5; ++i) recent[i] = m_history[historySize - 5 + i].overallEnergy;
    }
    // Only rises count: bass going from 0.4 to 0.6 gives 0.4, and a fall gives 0. With no earlier
    // result the bass energy itself is used.
    r.beatStrength = previousBass ? std::clamp(2 * (b - *previousBass), 0.0f, 1.0f) : b;

    double weighted = 0, total = 0;
    for (int k = 0; k < kBins; ++k) {
        weighted += double(m_frequencies[size_t(k)]) * m_magnitudes[size_t(k)];
        total += m_magnitudes[size_t(k)];
    }
    // Mean bin frequency weighted by squared magnitude; silence gives 0 instead of dividing by
    // zero.
    r.spectralCentroid = total > 0 && std::isfinite(weighted / total) ? float(weighted / total) : 0.0f;
    r.overallEnergy = (r.bassEnergy + r.midEnergy + r.highEnergy) / 3;
    const float h = bandEnergy(80, 1000), n = bandEnergy(8000, 16000);
    r.harmonicToNoiseRatio = h + n > 0 ? h / (h + n) : 0.0f;

    const auto vocal = m_vocalEngine.analyze(m_magnitudes.data(), kBins, r.timestamp, r.overallEnergy, nullptr,
                                             m_sampleRate.load(std::memory_order_relaxed));
    r.vocalPresence = vocal.vocalPresence;
    r.isVocalSection = vocal.isVocalSection;

    float g = 0.15f;
    // Steady loudness raises confidence: equal energies have no variance and give 0.3, while 0, 1,
    // 0, 1, 0 has variance 0.24 and gives 0.228. Until six results exist, 0.15 stands.
    if (historySize > 5) {
        float mean = 0;
        for (float e : recent) mean += e;
        mean /= 5;
        float variance = 0;
        for (float e : recent) variance += (e - mean) * (e - mean);
        variance /= 5;
        g = 0.3f * std::max(0.0f, 1 - variance);
    }
    r.isHighEnergySection = r.beatStrength > 0.5f && r.overallEnergy > 0.6f;
    // The first part reaches at most 0.7 and g at most 0.3, so the score tops out at 1. Beat 0.4,
    // overall 0.6 and g 0.3 give 0.65.
    r.confidenceScore = (r.beatStrength + r.overallEnergy) * 0.5f * 0.7f + g;
    return r;
}

void RealTimeAudioAnalyzer::publish(const AudioAnalysisResult& result) {
    m_current = result;
    {
        // Released before the callbacks run, so they can call analysisHistory() and find this
        // result already in it.
        std::lock_guard lock(m_historyLock);
        m_history.append(result);
        if (m_history.size() > maxHistorySize) m_history.removeFirst();
    }
    if (onAnalysisUpdate) onAnalysisUpdate(result);
    if (onVocalDetection) onVocalDetection(result.isVocalSection, result.vocalPresence);
    if (onEnergyChange) onEnergyChange(result.overallEnergy);
    Q_EMIT analysisUpdated();
}

} // namespace ryvo
