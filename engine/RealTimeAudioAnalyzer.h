// Live analysis of the master output. A 4096-frame tap on the output mixer feeds the analyser's
// own worker thread, which keeps the newest samples of the left channel in a ring and, after each
// batch of tapped blocks, analyses the newest 2048 of them: band energies, a kick-driven beat
// strength, spectral centroid, a harmonic-to-noise ratio and the live vocal detector's verdict.
// Results are published on the GUI thread (currentAnalysisResult, the history, the callbacks),
// where transition planning reads them. Bands follow the output's real sample rate.
#pragma once

#include "analysis/vocal/VocalDetectionEngine.h"
#include "engine/TapWorker.h"
#include "platform/audio/Tap.h"
#include "platform/fft/RealFFT.h"

#include <QObject>
#include <QString>
#include <QVector>
#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

namespace ryvo {

class RealTimeAudioAnalyzer : public QObject {
    Q_OBJECT
public:
    struct AudioAnalysisResult {
        double timestamp = 0;              // seconds of the monotonic clock
        float overallEnergy = 0;           // mean of the three bands
        float bassEnergy = 0;              // 20-250 Hz
        float midEnergy = 0;               // 250-4000 Hz
        float highEnergy = 0;              // 4000-20000 Hz
        float vocalPresence = 0;
        float beatStrength = 0;
        float spectralCentroid = 0;        // Hz
        float harmonicToNoiseRatio = 0;    // 80-1000 Hz against 8000-16000 Hz
        bool isHighEnergySection = false;
        bool isVocalSection = false;
        float confidenceScore = 0;
    };

    static constexpr int kFFTSize = 2048;
    static constexpr int kBins = kFFTSize / 2;
    static constexpr int kRingCapacity = 16384;
    static constexpr int kTapFrames = 4096;
    static constexpr int maxHistorySize = 100;

    // The process's analyser, made on first use and kept to the end.
    static RealTimeAudioAnalyzer& shared();
    // `vocalEngine` defaults to the process's live vocal detector.
    explicit RealTimeAudioAnalyzer(QObject* parent = nullptr, VocalDetectionEngine* vocalEngine = nullptr);
    ~RealTimeAudioAnalyzer() override;

    // GUI thread. Installs (replacing any earlier) the analyser's reader on a tap point whose
    // audio runs at `sampleRate`, and starts the worker thread.
    void attach(audio::TapPoint& point, double sampleRate);
    void detach();
    bool isAttached() const { return m_reader != nullptr; }
    audio::TapPoint* attachedPoint() const { return m_point; }
    double sampleRate() const { return m_sampleRate; }
    // Sets the rate the bands are computed for (while detached; attach sets it too).
    void setSampleRate(double sampleRate);

    // GUI thread: the newest published result (none before the first pass) and the history,
    // oldest first.
    const std::optional<AudioAnalysisResult>& currentAnalysisResult() const { return m_current; }
    QVector<AudioAnalysisResult> analysisHistory() const;

    QString currentGenre;   // the current track's genre; the analysis does not use it
    std::function<void(const AudioAnalysisResult&)> onAnalysisUpdate;
    std::function<void(bool isVocalSection, float vocalPresence)> onVocalDetection;
    std::function<void(float overallEnergy)> onEnergyChange;

    // The worker thread (or a test's thread while detached): appends the left channel of a block
    // to the ring and analyses the newest 2048 samples once that many were written.
    void processBuffer(const float* left, int frames);
    // Passes run so far (any thread).
    uint64_t passes() const { return m_passes.load(std::memory_order_relaxed); }

    // GUI thread, while detached. An offline render drives the analyser itself: attach() starts
    // no worker, and processPending() (after each rendered block) analyses every tap block waiting,
    // one pass per block, publishing each at once with the shared clock's time. What was analysed
    // and published before is forgotten, so one render's readings do not depend on an earlier one.
    void setDrivenByCaller(bool driven);
    bool drivenByCaller() const { return m_drivenByCaller; }
    // GUI thread, when driven by the caller: true when a block was waiting.
    bool processPending();

    // The energy of a band: mean power of its bins on a 0-1 scale (-20 to +60 dB).
    float bandEnergy(float lowHz, float highHz) const;

Q_SIGNALS:
    // GUI thread: a new result was published.
    void analysisUpdated();

private:
    bool pollTap();
    void appendSamples(const float* samples, int frames);
    void analyze();
    void reset();
    AudioAnalysisResult computeResult();
    void publish(const AudioAnalysisResult& result);

    // Worker state.
    fft::RealFFT m_fft{kFFTSize};
    std::vector<float> m_window;
    std::vector<float> m_magnitudes;
    std::vector<float> m_frequencies;
    std::vector<float> m_ring;
    uint64_t m_writeIndex = 0;       // samples ever written
    std::vector<float> m_block;      // one interleaved tap block
    std::vector<float> m_left;
    VocalDetectionEngine& m_vocalEngine;
    std::atomic<double> m_sampleRate{44100.0};
    std::atomic<uint64_t> m_passes{0};

    // Shared between the worker (reads) and the GUI thread (appends).
    mutable std::mutex m_historyLock;
    QVector<AudioAnalysisResult> m_history;

    // GUI thread.
    bool m_drivenByCaller = false;
    std::optional<AudioAnalysisResult> m_current;
    audio::TapPoint* m_point = nullptr;
    std::shared_ptr<audio::TapReader> m_reader;
    TapWorker m_worker;
};

} // namespace ryvo
