#include "platform/Clock.h"

#include <QElapsedTimer>
#include <QTimer>
#include <QTimeZone>
#include <algorithm>
#include <atomic>
#include <cmath>
#include <limits>

namespace ryvo {

namespace {
std::atomic<Clock*> g_override{nullptr};

SystemClock& systemClock() {
    static SystemClock c;
    return c;
}
} // namespace

Clock& Clock::shared() {
    Clock* c = g_override.load();
    return c ? *c : systemClock();
}

void Clock::setShared(Clock* clock) { g_override.store(clock); }

void Clock::after(double delay, std::function<void()> fn) {
    // The timer owns itself: the handle lives inside the callback until it fires.
    auto holder = std::make_shared<std::unique_ptr<Timer>>();
    *holder = scheduleTimer(delay, false, [holder, fn = std::move(fn)]() mutable {
        auto keep = std::move(*holder);   // released after the call
        fn();
    });
}

// ---------- SystemClock ----------

double SystemClock::now() const {
    static QElapsedTimer origin = [] { QElapsedTimer t; t.start(); return t; }();
    return double(origin.nsecsElapsed()) / 1e9;
}

QDateTime SystemClock::currentDateTime() const { return QDateTime::currentDateTime(); }

namespace {
// The longest wait one QTimer takes (its interval is an int of milliseconds, about 24.8 days);
// longer intervals are waited for in several such steps.
constexpr double kLongestStepSeconds = double(std::numeric_limits<int>::max() - 1) / 1000.0;

// The QTimer is deleted later, so a callback may destroy its own handle (a tick that replaces
// its timer) without deleting the object that is emitting.
class QtTimer final : public Timer {
public:
    QtTimer(double interval, bool repeats, std::function<void()> fn)
        : m_state(std::make_shared<State>()), m_timer(new QTimer) {
        m_state->fn = std::move(fn);
        // Not a number: nothing to wait for, as for a negative interval. Infinity never falls due.
        m_state->interval = std::isnan(interval) ? 0.0 : std::max(0.0, interval);
        m_state->left = m_state->interval;
        m_state->repeats = repeats;
        const bool stepped = m_state->interval > kLongestStepSeconds;
        m_timer->setSingleShot(!repeats || stepped);
        m_timer->setTimerType(Qt::PreciseTimer);
        QTimer* t = m_timer;
        QObject::connect(t, &QTimer::timeout, t, [st = m_state, t, stepped] {
            if (!st->valid) return;
            if (stepped) {
                if (st->left > kLongestStepSeconds) {   // one step of a long wait
                    st->left -= kLongestStepSeconds;
                    t->start(milliseconds(st->left));
                    return;
                }
                st->left = st->interval;
                if (st->repeats) t->start(milliseconds(st->left));
            }
            if (!st->repeats) st->valid = false;
            auto fn = st->fn;
            fn();
        });
        if (std::isinf(m_state->interval)) return;
        t->start(milliseconds(m_state->interval));
    }
    ~QtTimer() override {
        m_state->valid = false;
        m_timer->stop();
        m_timer->deleteLater();
    }
    void invalidate() override { m_state->valid = false; m_timer->stop(); }
    bool isValid() const override { return m_state->valid; }

private:
    struct State {
        std::function<void()> fn;
        bool valid = true;
        bool repeats = false;
        double interval = 0;   // seconds
        double left = 0;       // of the current wait
    };
    // The next wait in QTimer's milliseconds, at most one step.
    static int milliseconds(double seconds) { return int(std::min(seconds, kLongestStepSeconds) * 1000.0 + 0.5); }
    std::shared_ptr<State> m_state;
    QTimer* m_timer;
};
} // namespace

std::unique_ptr<Timer> SystemClock::scheduleTimer(double interval, bool repeats, std::function<void()> fn) {
    return std::make_unique<QtTimer>(interval, repeats, std::move(fn));
}

// ---------- ManualClock ----------

struct ManualClock::Entry {
    double due;
    double interval;
    bool repeats;
    uint64_t seq;
    bool valid = true;
    std::function<void()> fn;
};

class ManualClock::ManualTimer final : public Timer {
public:
    explicit ManualTimer(std::shared_ptr<Entry> e) : m_entry(std::move(e)) {}
    ~ManualTimer() override { invalidate(); }
    void invalidate() override { m_entry->valid = false; }
    bool isValid() const override { return m_entry->valid; }

private:
    std::shared_ptr<Entry> m_entry;
};

ManualClock::ManualClock(QDateTime start)
    : m_start(std::move(start)), m_entries(std::make_shared<std::vector<std::shared_ptr<Entry>>>()) {}

ManualClock::~ManualClock() {
    if (g_override.load() == this) g_override.store(nullptr);
    // A fire-and-forget timer owns itself through its callback; timers that never fell due would
    // keep that cycle alive. Dropping the callbacks here releases them.
    for (const auto& e : *m_entries) {
        e->valid = false;
        auto fn = std::move(e->fn);
        e->fn = nullptr;
    }
}

QDateTime ManualClock::currentDateTime() const { return m_start.addMSecs(qint64(m_now * 1000.0)); }

std::unique_ptr<Timer> ManualClock::scheduleTimer(double interval, bool repeats, std::function<void()> fn) {
    auto e = std::make_shared<Entry>();
    e->interval = std::max(0.0, interval);
    e->due = m_now + e->interval;
    e->repeats = repeats;
    e->seq = m_nextSeq++;
    e->fn = std::move(fn);
    m_entries->push_back(e);
    return std::make_unique<ManualTimer>(e);
}

void ManualClock::advance(double seconds) {
    const double target = m_now + std::max(0.0, seconds);
    auto entries = m_entries;   // keep the list alive if a callback destroys the clock's owner
    for (;;) {
        std::erase_if(*entries, [](const auto& e) { return !e->valid; });
        std::shared_ptr<Entry> next;
        for (const auto& e : *entries)
            if (e->due <= target + 1e-12 && (!next || e->due < next->due || (e->due == next->due && e->seq < next->seq)))
                next = e;
        if (!next) break;
        m_now = std::max(m_now, next->due);
        if (next->repeats && next->interval > 0.0) {
            next->due += next->interval;
            next->seq = m_nextSeq++;
        } else {
            next->valid = false;
        }
        auto fn = next->fn;
        fn();
    }
    m_now = target;
}

int ManualClock::pendingTimers() const {
    return int(std::count_if(m_entries->begin(), m_entries->end(), [](const auto& e) { return e->valid; }));
}

} // namespace ryvo
