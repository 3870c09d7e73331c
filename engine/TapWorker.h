// A thread of its own that polls a tap reader: the audio thread only fills the reader's lock-free
// ring, and this thread takes the blocks out and does the work (metering, analysis, encoding).
// The owner's poll function runs on the worker thread; start() and stop() on the GUI thread.
#pragma once

#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

namespace ryvo {

class TapWorker {
public:
    TapWorker() = default;
    ~TapWorker() { stop(); }
    TapWorker(const TapWorker&) = delete;
    TapWorker& operator=(const TapWorker&) = delete;

    // Calls `poll` every `intervalSeconds` until stopped; at once again while it returns true
    // (it found more work waiting).
    void start(std::function<bool()> poll, double intervalSeconds);
    // Asks the thread to end and waits for it; the current poll finishes first.
    void stop();
    bool isRunning() const { return m_thread.joinable(); }

private:
    std::thread m_thread;
    std::mutex m_mutex;
    std::condition_variable m_wake;
    bool m_quit = false;
};

} // namespace ryvo
