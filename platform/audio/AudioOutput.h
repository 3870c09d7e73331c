// Where the graph's output goes. Three backends share one interface:
//  - PortAudioOutput: the default device at the device's own rate, rendered in PortAudio's
//    callback thread.
//  - NullOutput: no device; a thread of our own renders blocks paced by real time, so timing-
//    driven code behaves as with a device.
//  - OfflineOutput: nothing runs by itself; the caller pulls frames (tests, tools, benchmarks).
// open() fixes the rate and block size; the caller then prepares the graph and calls start().
// The callbacks measure their own duration (worst and total) without locking.
#pragma once

#include <QString>
#include <atomic>
#include <memory>
#include <thread>
#include <vector>

namespace ryvo::audio {

class AudioRenderer;

struct CallbackStats {
    uint64_t callbacks = 0;
    uint64_t frames = 0;
    double totalSeconds = 0.0;     // time spent inside render callbacks
    double worstSeconds = 0.0;     // longest single callback
    double worstShare = 0.0;       // longest callback divided by its own buffer period
    uint64_t underflows = 0;       // callbacks told that the device ran dry before them
};

class AudioOutput {
public:
    virtual ~AudioOutput() = default;
    virtual QString name() const = 0;
    virtual bool open(QString* error = nullptr) = 0;
    virtual double sampleRate() const = 0;
    virtual int blockSize() const = 0;           // largest block a callback asks for
    virtual bool start(AudioRenderer& renderer, QString* error = nullptr) = 0;
    virtual void stop() = 0;
    virtual bool isRunning() const = 0;

    CallbackStats stats() const;
    void resetStats();

protected:
    // Called by backends around each render.
    void recordCallback(double seconds, int frames, double sampleRate);
    void recordUnderflow() { m_underflows.fetch_add(1, std::memory_order_relaxed); }

private:
    std::atomic<uint64_t> m_callbacks{0}, m_frames{0}, m_underflows{0};
    std::atomic<double> m_total{0.0}, m_worst{0.0}, m_worstShare{0.0};
};

class PortAudioOutput final : public AudioOutput {
public:
    // blockSize 0 lets the host choose.
    explicit PortAudioOutput(int blockSize = 512, double preferredRate = 0.0);
    ~PortAudioOutput() override;
    QString name() const override { return QStringLiteral("PortAudio"); }
    bool open(QString* error = nullptr) override;
    double sampleRate() const override { return m_rate; }
    int blockSize() const override { return m_block > 0 ? m_block : 4096; }
    bool start(AudioRenderer& renderer, QString* error = nullptr) override;
    void stop() override;
    bool isRunning() const override { return m_running; }
    QString deviceName() const { return m_deviceName; }

    // PortAudio's callback thread; `underflow`: the device ran dry since the last callback.
    void renderCallback(float* out, unsigned long frames, bool underflow);

private:
    int m_block;
    double m_preferredRate;
    double m_rate = 0.0;
    int m_device = -1;
    QString m_deviceName;
    bool m_initialized = false;
    void* m_stream = nullptr;
    AudioRenderer* m_renderer = nullptr;
    bool m_running = false;
};

class NullOutput final : public AudioOutput {
public:
    explicit NullOutput(double sampleRate = 44100.0, int blockSize = 512);
    ~NullOutput() override;
    QString name() const override { return QStringLiteral("Null"); }
    bool open(QString* = nullptr) override { return true; }
    double sampleRate() const override { return m_rate; }
    int blockSize() const override { return m_block; }
    bool start(AudioRenderer& renderer, QString* error = nullptr) override;
    void stop() override;
    bool isRunning() const override { return m_thread.joinable(); }

private:
    double m_rate;
    int m_block;
    std::thread m_thread;
    std::atomic<bool> m_quit{false};
};

class OfflineOutput final : public AudioOutput {
public:
    explicit OfflineOutput(double sampleRate = 44100.0, int blockSize = 512);
    QString name() const override { return QStringLiteral("Offline"); }
    bool open(QString* = nullptr) override { return true; }
    double sampleRate() const override { return m_rate; }
    int blockSize() const override { return m_block; }
    bool start(AudioRenderer& renderer, QString* = nullptr) override;
    void stop() override { m_renderer = nullptr; }
    bool isRunning() const override { return m_renderer != nullptr; }

    // Renders `frames` stereo frames in callbacks of blockSize() (the last one shorter) and
    // appends them, interleaved, to `out`. Renders silence when not started.
    void renderInto(std::vector<float>& out, int64_t frames);
    // The same with callbacks of the given sizes, repeated in turn (irregular hosts).
    void renderInto(std::vector<float>& out, int64_t frames, const std::vector<int>& blockPattern);

private:
    double m_rate;
    int m_block;
    AudioRenderer* m_renderer = nullptr;
    std::vector<float> m_scratch;
};

} // namespace ryvo::audio
