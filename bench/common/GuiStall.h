// The longest pause of the GUI thread while it runs its event loop: a 5 ms timer ticks on it, and the
// widest gap between two ticks is how long the thread could not answer. The thread's processor
// time in that gap tells its own work from the time it waited for a processor (a loaded machine).
#pragma once

#include <QElapsedTimer>
#include <QObject>
#include <QTimer>
#include <algorithm>
#include <ctime>
#include <vector>

namespace ryvo::bench {

class GuiStallMeter {
public:
    GuiStallMeter() {
        m_clock.start();
        m_lastCpuMs = threadCpuMs();
        m_tick.setInterval(5);
        QObject::connect(&m_tick, &QTimer::timeout, [this] {
            const qint64 now = m_clock.elapsed();
            const double cpu = threadCpuMs();
            if (now - m_last > m_worst) m_worstCpuMs = cpu - m_lastCpuMs;
            m_worst = std::max(m_worst, now - m_last);
            m_gaps.push_back(now - m_last);
            m_last = now;
            m_lastCpuMs = cpu;
        });
        m_tick.start();
    }
    // Milliseconds since the meter started.
    qint64 elapsed() const { return m_clock.elapsed(); }
    // The widest gap so far, the one still open included.
    double worstMs() const { return double(std::max(m_worst, elapsed() - m_last)); }
    // The GUI thread's processor time in the widest gap closed so far, in milliseconds.
    double worstCpuMs() const { return m_worstCpuMs; }
    // Every gap between two ticks so far, in milliseconds, in the order they came.
    const std::vector<qint64>& gaps() const { return m_gaps; }

private:
    static double threadCpuMs() {
        timespec ts{};
        clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
        return double(ts.tv_sec) * 1e3 + double(ts.tv_nsec) / 1e6;
    }
    QElapsedTimer m_clock;
    QTimer m_tick;
    qint64 m_last = 0, m_worst = 0;
    double m_lastCpuMs = 0, m_worstCpuMs = 0;
    std::vector<qint64> m_gaps;
};

} // namespace ryvo::bench
