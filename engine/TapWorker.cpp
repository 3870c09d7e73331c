// Worker thread of a tap reader (see TapWorker.h).
#include "engine/TapWorker.h"

#include <chrono>

namespace ryvo {

void TapWorker::start(std::function<bool()> poll, double intervalSeconds) {
    stop();
    m_quit = false;
    const auto interval = std::chrono::duration<double>(intervalSeconds);
    m_thread = std::thread([this, poll = std::move(poll), interval] {
        std::unique_lock lock(m_mutex);
        while (!m_quit) {
            // The lock is dropped while polling so that stop() can set m_quit during a long poll
            // instead of blocking on the mutex.
            lock.unlock();
            const bool more = poll();
            lock.lock();
            // The predicate is tested under the lock before sleeping, so a stop that arrived
            // during the poll ends the loop without waiting out the interval.
            if (!more) m_wake.wait_for(lock, interval, [this] { return m_quit; });
        }
    });
}

void TapWorker::stop() {
    if (!m_thread.joinable()) return;
    {
        std::lock_guard lock(m_mutex);
        m_quit = true;
    }
    m_wake.notify_all();
    m_thread.join();
}

} // namespace ryvo
