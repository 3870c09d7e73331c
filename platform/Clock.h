// Time and timers behind one interface, so timer-driven code is tested without sleeping.
// SystemClock drives real QTimers on the calling thread's event loop; ManualClock fires due
// timers only when a test advances it. Timers run on the thread that owns the clock (the GUI thread).
#pragma once

#include <QDateTime>
#include <functional>
#include <memory>

namespace ryvo {

// A scheduled callback. Destroying the handle invalidates the timer.
class Timer {
public:
    virtual ~Timer() = default;
    virtual void invalidate() = 0;
    virtual bool isValid() const = 0;
};

class Clock {
public:
    virtual ~Clock() = default;

    // Monotonic seconds (arbitrary origin); use for elapsed time.
    virtual double now() const = 0;
    // Wall-clock date and time; use for stored dates and file names.
    virtual QDateTime currentDateTime() const = 0;
    // A timer firing after `interval` seconds, again every `interval` when `repeats`.
    virtual std::unique_ptr<Timer> scheduleTimer(double interval, bool repeats, std::function<void()> fn) = 0;

    // Fire-and-forget: runs `fn` once after `delay` seconds on the clock's thread.
    void after(double delay, std::function<void()> fn);

    // The process clock: SystemClock unless a test installed another one.
    static Clock& shared();
    static void setShared(Clock* clock);   // nullptr restores the system clock
};

class SystemClock final : public Clock {
public:
    double now() const override;
    QDateTime currentDateTime() const override;
    std::unique_ptr<Timer> scheduleTimer(double interval, bool repeats, std::function<void()> fn) override;
};

// Test clock: time moves only through advance(); due timers fire in time order.
class ManualClock final : public Clock {
public:
    explicit ManualClock(QDateTime start = QDateTime(QDate(2026, 1, 1), QTime(12, 0), Qt::UTC));
    ~ManualClock() override;

    double now() const override { return m_now; }
    QDateTime currentDateTime() const override;
    std::unique_ptr<Timer> scheduleTimer(double interval, bool repeats, std::function<void()> fn) override;

    // Moves time forward by `seconds`, firing every timer that falls due on the way.
    void advance(double seconds);
    int pendingTimers() const;

    // Installs itself as Clock::shared() for its lifetime.
    struct Scope {
        explicit Scope(ManualClock& c) { Clock::setShared(&c); }
        ~Scope() { Clock::setShared(nullptr); }
    };

private:
    struct Entry;
    class ManualTimer;
    double m_now = 0.0;
    QDateTime m_start;
    uint64_t m_nextSeq = 0;
    std::shared_ptr<std::vector<std::shared_ptr<Entry>>> m_entries;
};

} // namespace ryvo
