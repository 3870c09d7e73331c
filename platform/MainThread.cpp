/*
 * Moves work between threads through Qt's queued calls on the application object, which lives on
 * the main thread. A background task runs in the shared pool and posts its completion back; token
 * and context are checked just before that completion runs.
 */
#include "platform/MainThread.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <QPointer>
#include <QSemaphore>
#include <QThread>

namespace ryvo {

namespace mainthread {

bool isCurrent() {
    auto* app = QCoreApplication::instance();
    return app && QThread::currentThread() == app->thread();
}

void post(std::function<void()> fn, QObject* context) {
    auto* app = QCoreApplication::instance();
    if (!app) return;
    if (context) {
        QPointer<QObject> guard(context);
        QMetaObject::invokeMethod(app, [guard, fn = std::move(fn)] {
            if (guard) fn();
        }, Qt::QueuedConnection);
    } else {
        // Queued even when the caller is on the main thread, so fn never runs inside post.
        QMetaObject::invokeMethod(app, std::move(fn), Qt::QueuedConnection);
    }
}

void runSync(const std::function<void()>& fn) {
    // A blocking queued call to the caller's own thread would deadlock, hence the inline run.
    if (isCurrent()) {
        fn();
        return;
    }
    auto* app = QCoreApplication::instance();
    if (!app) return;
    QMetaObject::invokeMethod(app, fn, Qt::BlockingQueuedConnection);
}

} // namespace mainthread

QThreadPool& backgroundPool() {
    static QThreadPool* pool = [] {
        auto* p = new QThreadPool;
        p->setMaxThreadCount(std::max(2, QThread::idealThreadCount()));
        return p;
    }();
    return *pool;
}

TaskHandle runTask(std::function<void(const CancellationToken&)> work, std::function<void()> done, QObject* context) {
    CancellationToken token;
    QPointer<QObject> guard(context);
    // A null guard alone cannot tell "no context given" from "context destroyed"; this flag can.
    const bool bound = context != nullptr;
    backgroundPool().start([token, work = std::move(work), done = std::move(done), guard, bound]() mutable {
        work(token);
        if (!done || token.isCancelled()) return;
        mainthread::post([token, done = std::move(done), guard, bound]() {
            // Checked again because a cancel may arrive while the completion waits in the queue.
            if (token.isCancelled() || (bound && !guard)) return;
            done();
        });
    });
    return TaskHandle(token);
}

} // namespace ryvo
