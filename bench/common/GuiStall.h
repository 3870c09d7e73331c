// The longest pause of the GUI thread while it runs its event loop: a 5 ms timer ticks on it, and the
// widest gap between two ticks is how long the thread could not answer.
#pragma once

#include <QElapsedTimer>
#include <QObject>
#include <QTimer>
#include <algorithm>
#include <vector>

namespace ryvo::bench {

class GuiStallMeter {
public:
    GuiStallMeter() {
        m_clock.start();
        m_tick.setInterval(5);
        QObject::connect(&m_tick, &QTimer::timeout, [this] {
            const qint64 now = m_clock.elapsed();
            m_worst = std::max(m_worst, now - m_last);
            m_gaps.push_back(now - m_last);
            m_last = now;
        });
        m_tick.start();
    }
    // Milliseconds since the meter started.
    qint64 elapsed() const { return m_clock.elapsed(); }
    // The widest gap so far, the one still open included.
    double worstMs() const { return double(std::max(m_worst, elapsed() - m_last)); }
    // Every gap between two ticks so far, in milliseconds, in the order they came.
    const std::vector<qint64>& gaps() const { return m_gaps; }

private:
    QElapsedTimer m_clock;
    QTimer m_tick;
    qint64 m_last = 0, m_worst = 0;
    std::vector<qint64> m_gaps;
};

} // namespace ryvo::bench
