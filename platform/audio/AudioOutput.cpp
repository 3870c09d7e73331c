// Backends. The render callbacks (PortAudio's thread, the null backend's thread, the offline
// caller) only call AudioRenderer::render and update atomics; PortAudio's first callback also asks
// for real-time scheduling of its thread with one system call, and a helper thread then gives the
// sound server client's thread in this process the same.
#include "platform/audio/AudioOutput.h"

#include "platform/audio/AudioGraph.h"
#include "platform/audio/QuietProbe.h"
#include "platform/Log.h"

#include <QDBusConnection>
#include <QDBusInterface>
#include <QDBusReply>
#include <QDir>
#include <QFile>

#include <portaudio.h>
#include <sched.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <thread>
#include <vector>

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
    s.underflows = m_underflows.load();
    return s;
}

void AudioOutput::resetStats() {
    m_callbacks = 0;
    m_frames = 0;
    m_total = 0.0;
    m_worst = 0.0;
    m_worstShare = 0.0;
    m_underflows = 0;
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

namespace {

// How much audio the output holds ahead of the speaker. PortAudio's "low latency" default for the
// sound server's ALSA device is a few milliseconds, less than a busy desktop's scheduling delays:
// the callback then misses its turn, the server plays silence, and the recovery throws away what
// was queued (so the shown position runs ahead of what is heard). On an 8-core machine at load
// 33-39 with four extra busy loops, a three-track mix had 233 gaps per minute with the default
// and 9-23 with 100 ms and the thread at real-time priority. With the sound server client's
// thread real-time too, the rest of the path to the server (its own threads, at ordinary
// priority) still stalled for over 100 ms at times: at load 45-55 a mix with the window shown had
// 1.2 gaps per minute with 100 ms and 0.2 with 250 ms. A quarter of a second is still short for
// an automatic mix's controls (volume, filter, play and pause).
constexpr double kOutputLatencySeconds = 0.25;

// Real-time priority of the callback thread: above ordinary threads, below the sound server's
// own (which asks for more) and within what the desktop's RealtimeKit grants by default (20).
constexpr int kRealtimePriority = 10;

// The callback thread asks once, on its first call, for real-time scheduling of itself (a plain
// system call: no lock, no allocation) and leaves its id and the outcome here; a helper thread
// then asks RealtimeKit where the system refused, and reports. One output plays at a time.
std::atomic<bool> g_askPriority{false};
std::atomic<pid_t> g_callbackThread{0};
std::atomic<int> g_ownPriorityError{-1};   // errno of the own attempt, 0 on success, -1 not yet

// Asks the desktop's RealtimeKit to make `thread` real-time (the system refused it to us); logs
// the outcome under `what`.
void askRealtimeKit(pid_t thread, const QString& what) {
    QDBusConnection bus = QDBusConnection::systemBus();
    if (!bus.isConnected()) {
        logLine(QStringLiteral("🔈 %1 at normal priority (no real-time scheduling allowed, no system bus)").arg(what));
        return;
    }
    QDBusInterface kit(QStringLiteral("org.freedesktop.RealtimeKit1"), QStringLiteral("/org/freedesktop/RealtimeKit1"),
                       QStringLiteral("org.freedesktop.RealtimeKit1"), bus);
    // The daemon only grants a process that bounds its real-time CPU time.
    const QVariant maxTime = kit.property("RTTimeUSecMax");
    const qlonglong usec = maxTime.isValid() ? maxTime.toLongLong() : 200000;
    rlimit limit{rlim_t(usec), rlim_t(usec)};
    rlimit current{};
    if (getrlimit(RLIMIT_RTTIME, &current) == 0 && (current.rlim_max == RLIM_INFINITY || current.rlim_max > limit.rlim_max))
        setrlimit(RLIMIT_RTTIME, &limit);
    const QVariant maxPriority = kit.property("MaxRealtimePriority");
    const int priority = maxPriority.isValid() ? std::min(kRealtimePriority, maxPriority.toInt()) : kRealtimePriority;
    const QDBusReply<void> reply = kit.call(QStringLiteral("MakeThreadRealtime"), quint64(thread), quint32(priority));
    if (reply.isValid())
        logLine(QStringLiteral("🔈 %1 at real-time priority %2 (RealtimeKit)").arg(what).arg(priority));
    else
        logLine(QStringLiteral("🔈 %1 at normal priority (real-time scheduling refused: ").arg(what) + reply.error().message() +
                QStringLiteral(")"));
}

// Real-time scheduling for `thread` of this process: the plain system call, else RealtimeKit.
void makeRealtime(pid_t thread, const QString& what) {
    sched_param param{};
    param.sched_priority = kRealtimePriority;
    if (syscall(SYS_sched_setscheduler, thread, SCHED_FIFO | SCHED_RESET_ON_FORK, &param) == 0)
        logLine(QStringLiteral("🔈 %1 at real-time priority %2").arg(what).arg(kRealtimePriority));
    else
        askRealtimeKit(thread, what);
}

// The sound server's client threads in this process. ALSA reaches the server through its pulse
// plugin, whose client library runs a thread of its own ("threaded-ml") that carries the
// server's requests for more audio to the callback and the callback's audio to the server, and
// holds the lock the callback's write takes meanwhile. At normal priority that thread waits
// behind a busy desktop's threads (the window's drawing among them) longer than the output's
// buffer lasts: the server then plays silence although the callback rendered in time. It
// serves the audio output only (the windows use no sound), so it runs at the callback's priority.
std::vector<pid_t> soundServerClientThreads() {
    std::vector<pid_t> threads;
    QDir tasks(QStringLiteral("/proc/self/task"));
    for (const QString& tid : tasks.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        QFile comm(tasks.filePath(tid + QStringLiteral("/comm")));
        if (comm.open(QIODevice::ReadOnly) && comm.readAll().trimmed() == "threaded-ml") threads.push_back(pid_t(tid.toInt()));
    }
    return threads;
}

void followPriorityRequest() {
    // Waits for the first callback (it comes within a buffer or two of the start).
    for (int i = 0; i < 1000 && g_ownPriorityError.load() < 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(2));
    for (const pid_t thread : soundServerClientThreads()) makeRealtime(thread, QStringLiteral("Sound server client thread"));
    const int error = g_ownPriorityError.load();
    if (error < 0) return;   // the stream never called back
    if (error == 0) {
        logLine(QStringLiteral("🔈 Audio thread at real-time priority %1").arg(kRealtimePriority));
        return;
    }
    askRealtimeKit(g_callbackThread.load(), QStringLiteral("Audio thread"));
}

} // namespace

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
    out.suggestedLatency = std::max(info->defaultHighOutputLatency, kOutputLatencySeconds);
    if (Pa_IsFormatSupported(nullptr, &out, m_rate) != paFormatIsSupported)
        return fail(QStringLiteral("device refuses %1 Hz stereo float").arg(m_rate));
    return true;
}

void PortAudioOutput::renderCallback(float* out, unsigned long frames, bool underflow) {
    if (underflow) recordUnderflow();
    if (g_askPriority.load(std::memory_order_relaxed) && g_askPriority.exchange(false)) {
        const pid_t self = pid_t(syscall(SYS_gettid));
        sched_param param{};
        param.sched_priority = kRealtimePriority;
        const long r = syscall(SYS_sched_setscheduler, self, SCHED_FIFO | SCHED_RESET_ON_FORK, &param);
        g_callbackThread.store(self);
        g_ownPriorityError.store(r == 0 ? 0 : errno);
    }
    const auto t0 = SteadyClock::now();
    m_renderer->render(out, 2, int(frames));
    recordCallback(std::chrono::duration<double>(SteadyClock::now() - t0).count(), int(frames), m_rate);
}

static int portAudioCallback(const void*, void* output, unsigned long frames, const PaStreamCallbackTimeInfo*,
                             PaStreamCallbackFlags flags, void* user) {
    static_cast<PortAudioOutput*>(user)->renderCallback(static_cast<float*>(output), frames,
                                                        (flags & paOutputUnderflow) != 0);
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
    out.suggestedLatency = std::max(info ? info->defaultHighOutputLatency : 0.0, kOutputLatencySeconds);
    PaStream* stream = nullptr;
    g_ownPriorityError = -1;
    g_askPriority = true;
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
    std::thread(followPriorityRequest).detach();
    return true;
}

void PortAudioOutput::stop() {
    if (!m_stream) return;
    Pa_StopStream(static_cast<PaStream*>(m_stream));
    Pa_CloseStream(static_cast<PaStream*>(m_stream));
    m_stream = nullptr;
    m_running = false;
    // Tells a drop-out's place: the device ran dry although every callback was in time (worst
    // under 100 %) when the sound server's side or the path to it fell behind.
    const CallbackStats s = stats();
    logLine(QStringLiteral("🔈 Output stopped after %1 callbacks: longest %2 ms (%3 % of its buffer), %4 underflows")
                .arg(s.callbacks).arg(s.worstSeconds * 1000.0, 0, 'f', 1).arg(s.worstShare * 100.0, 0, 'f', 0)
                .arg(s.underflows));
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
