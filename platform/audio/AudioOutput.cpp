// Backends. The render callbacks (PortAudio's thread, the null backend's thread, the offline
// caller) only call AudioRenderer::render and update atomics.
#include "platform/audio/AudioOutput.h"

#include "platform/audio/AudioGraph.h"
#include "platform/audio/QuietProbe.h"

#include <portaudio.h>

#include <chrono>

namespace ryvo::audio {

using SteadyClock = std::chrono::steady_clock;

// ---- statistics ----

CallbackStats AudioOutput::stats() const {
    CallbackStats s;
    s.callbacks = m_callbacks.load();
    s.frames = m_frames.load();
    s.totalSeconds = m_total.load();
    s.worstSeconds = m_worst.load();
    s.worstShare = m_worstShare.load();
    return s;
}

void AudioOutput::resetStats() {
    m_callbacks = 0;
    m_frames = 0;
    m_total = 0.0;
    m_worst = 0.0;
    m_worstShare = 0.0;
}

void AudioOutput::recordCallback(double seconds, int frames, double sampleRate) {
    m_callbacks.fetch_add(1, std::memory_order_relaxed);
    m_frames.fetch_add(uint64_t(frames), std::memory_order_relaxed);
    // Single writer (the callback thread): plain load/store is enough.
    m_total.store(m_total.load(std::memory_order_relaxed) + seconds, std::memory_order_relaxed);
    if (seconds > m_worst.load(std::memory_order_relaxed)) m_worst.store(seconds, std::memory_order_relaxed);
    const double share = frames > 0 ? seconds / (double(frames) / sampleRate) : 0.0;
    if (share > m_worstShare.load(std::memory_order_relaxed)) m_worstShare.store(share, std::memory_order_relaxed);
}

// ---- PortAudio ----

PortAudioOutput::PortAudioOutput(int blockSize, double preferredRate) : m_block(blockSize), m_preferredRate(preferredRate) {}

PortAudioOutput::~PortAudioOutput() {
    stop();
    if (m_initialized) Pa_Terminate();
}

bool PortAudioOutput::open(QString* error) {
    auto fail = [&](const QString& why) {
        if (error) *error = why;
        return false;
    };
    if (!m_initialized) {
        // Listing the devices opens every one the configuration names; the failures of those that
        // do not exist are not the user's business. The chosen device's errors still show.
        const PaError e = [] {
            QuietProbe quiet;
            return Pa_Initialize();
        }();
        if (e != paNoError) return fail(QString::fromUtf8(Pa_GetErrorText(e)));
        m_initialized = true;
    }
    m_device = Pa_GetDefaultOutputDevice();
    if (m_device == paNoDevice) return fail(QStringLiteral("no output device"));
    const PaDeviceInfo* info = Pa_GetDeviceInfo(m_device);
    if (!info || info->maxOutputChannels < 2) return fail(QStringLiteral("default device has no stereo output"));
    m_deviceName = QString::fromUtf8(info->name);
    m_rate = m_preferredRate > 0 ? m_preferredRate : info->defaultSampleRate;
    PaStreamParameters out{};
    out.device = m_device;
    out.channelCount = 2;
    out.sampleFormat = paFloat32;
    out.suggestedLatency = info->defaultLowOutputLatency;
    if (Pa_IsFormatSupported(nullptr, &out, m_rate) != paFormatIsSupported)
        return fail(QStringLiteral("device refuses %1 Hz stereo float").arg(m_rate));
    return true;
}

void PortAudioOutput::renderCallback(float* out, unsigned long frames) {
    const auto t0 = SteadyClock::now();
    m_renderer->render(out, 2, int(frames));
    recordCallback(std::chrono::duration<double>(SteadyClock::now() - t0).count(), int(frames), m_rate);
}

static int portAudioCallback(const void*, void* output, unsigned long frames, const PaStreamCallbackTimeInfo*,
                             PaStreamCallbackFlags, void* user) {
    static_cast<PortAudioOutput*>(user)->renderCallback(static_cast<float*>(output), frames);
    return paContinue;
}

bool PortAudioOutput::start(AudioRenderer& renderer, QString* error) {
    if (m_running) return true;
    if (m_device < 0 && !open(error)) return false;
    m_renderer = &renderer;
    const PaDeviceInfo* info = Pa_GetDeviceInfo(m_device);
    PaStreamParameters out{};
    out.device = m_device;
    out.channelCount = 2;
    out.sampleFormat = paFloat32;
    out.suggestedLatency = info ? info->defaultLowOutputLatency : 0.05;
    PaStream* stream = nullptr;
    PaError e = Pa_OpenStream(&stream, nullptr, &out, m_rate,
                              m_block > 0 ? unsigned(m_block) : paFramesPerBufferUnspecified, paNoFlag,
                              &portAudioCallback, this);
    if (e == paNoError) e = Pa_StartStream(stream);
    if (e != paNoError) {
        if (stream) Pa_CloseStream(stream);
        if (error) *error = QString::fromUtf8(Pa_GetErrorText(e));
        return false;
    }
    m_stream = stream;
    m_running = true;
    return true;
}

void PortAudioOutput::stop() {
    if (!m_stream) return;
    Pa_StopStream(static_cast<PaStream*>(m_stream));
    Pa_CloseStream(static_cast<PaStream*>(m_stream));
    m_stream = nullptr;
    m_running = false;
}

// ---- null ----

NullOutput::NullOutput(double sampleRate, int blockSize) : m_rate(sampleRate), m_block(blockSize) {}
NullOutput::~NullOutput() { stop(); }

bool NullOutput::start(AudioRenderer& renderer, QString*) {
    if (m_thread.joinable()) return true;
    m_quit = false;
    m_thread = std::thread([this, &renderer] {
        std::vector<float> buffer(size_t(m_block) * 2);
        const auto period = std::chrono::duration<double>(double(m_block) / m_rate);
        auto next = SteadyClock::now();
        while (!m_quit.load(std::memory_order_relaxed)) {
            const auto t0 = SteadyClock::now();
            renderer.render(buffer.data(), 2, m_block);
            recordCallback(std::chrono::duration<double>(SteadyClock::now() - t0).count(), m_block, m_rate);
            next += std::chrono::duration_cast<SteadyClock::duration>(period);
            const auto now = SteadyClock::now();
            if (next < now - std::chrono::milliseconds(200)) next = now;   // fell far behind: resync
            std::this_thread::sleep_until(next);
        }
    });
    return true;
}

void NullOutput::stop() {
    if (!m_thread.joinable()) return;
    m_quit = true;
    m_thread.join();
}

// ---- offline ----

OfflineOutput::OfflineOutput(double sampleRate, int blockSize) : m_rate(sampleRate), m_block(blockSize) {}

bool OfflineOutput::start(AudioRenderer& renderer, QString*) {
    m_renderer = &renderer;
    return true;
}

void OfflineOutput::renderInto(std::vector<float>& out, int64_t frames) {
    renderInto(out, frames, {m_block});
}

void OfflineOutput::renderInto(std::vector<float>& out, int64_t frames, const std::vector<int>& pattern) {
    const size_t base = out.size();
    out.resize(base + size_t(frames) * 2, 0.0f);
    if (!m_renderer) return;
    size_t k = 0;
    for (int64_t done = 0; done < frames;) {
        const int n = int(std::min<int64_t>(std::max(1, pattern[k++ % pattern.size()]), frames - done));
        const auto t0 = SteadyClock::now();
        m_renderer->render(out.data() + base + size_t(done) * 2, 2, n);
        recordCallback(std::chrono::duration<double>(SteadyClock::now() - t0).count(), n, m_rate);
        done += n;
    }
}

} // namespace ryvo::audio
