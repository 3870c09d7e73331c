// Work on the GUI thread (the "main queue") and cancellable background tasks whose results come
// back to the GUI thread. Everything here needs a QCoreApplication.
#pragma once

#include <QPointer>
#include <QThreadPool>
#include <atomic>
#include <functional>
#include <memory>

namespace ryvo {

namespace mainthread {
// True on the thread that runs the application's event loop.
bool isCurrent();
// Runs `fn` later on the main thread, from any thread. With a context object, dropped if the
// context is destroyed first.
void post(std::function<void()> fn, QObject* context = nullptr);
// Runs `fn` on the main thread and waits for it; runs it inline when already there.
void runSync(const std::function<void()>& fn);
} // namespace mainthread

// Shared cancellation flag of one task: the task polls it between steps.
class CancellationToken {
public:
    CancellationToken() : m_flag(std::make_shared<std::atomic<bool>>(false)) {}
    void cancel() const { m_flag->store(true); }
    bool isCancelled() const { return m_flag->load(); }

private:
    std::shared_ptr<std::atomic<bool>> m_flag;
};

// Handle of a running task; cancel() asks it to stop and drops its main-thread completion.
class TaskHandle {
public:
    TaskHandle() = default;
    explicit TaskHandle(CancellationToken t) : m_token(std::move(t)), m_valid(true) {}
    void cancel() const { if (m_valid) m_token.cancel(); }
    bool isCancelled() const { return m_valid && m_token.isCancelled(); }
    bool isValid() const { return m_valid; }
    const CancellationToken& token() const { return m_token; }

private:
    CancellationToken m_token;
    bool m_valid = false;
};

// Pool for background work (analysis, decoding, file I/O).
QThreadPool& backgroundPool();

// Runs `work(token)` on the background pool, then `done(result)` on the main thread unless the
// task was cancelled meanwhile.
template <typename Result>
TaskHandle runTask(std::function<Result(const CancellationToken&)> work,
                   std::function<void(Result)> done = {}, QObject* context = nullptr) {
    CancellationToken token;
    QPointer<QObject> guard(context);
    const bool bound = context != nullptr;
    backgroundPool().start([token, work = std::move(work), done = std::move(done), guard, bound]() mutable {
        auto result = std::make_shared<Result>(work(token));
        if (!done || token.isCancelled()) return;
        mainthread::post([token, result, done = std::move(done), guard, bound]() {
            if (token.isCancelled() || (bound && !guard)) return;
            done(std::move(*result));
        });
    });
    return TaskHandle(token);
}

// Variant for work without a result.
TaskHandle runTask(std::function<void(const CancellationToken&)> work, std::function<void()> done = {},
                   QObject* context = nullptr);

} // namespace ryvo
