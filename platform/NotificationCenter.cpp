/*
 * Keeps a list of observers and calls the matching ones for each posted name. The mutex guards the
 * list but is released while handlers run, so a handler may add or remove observers or post again.
 * Posting therefore works on a copy of the matching handlers and looks each token up again before
 * its call.
 */
#include "platform/NotificationCenter.h"

#include <QMutex>
#include <QMutexLocker>
#include <QPointer>
#include <vector>

namespace ryvo {

struct NotificationCenter::Impl {
    struct Entry {
        Token token;
        QString name;
        Handler handler;
        QPointer<QObject> context;
        // Tells an observer added without a context, which lives until removed, from one whose
        // context has died; the QPointer is null in both cases.
        bool hasContext;
        QPointer<QObject> sender;
        bool hasSender;
    };
    mutable QMutex mutex;
    std::vector<Entry> entries;
    // Tokens start at 1 and are not reused, so a stale token cannot remove a later observer.
    Token next = 1;
};

NotificationCenter::NotificationCenter() : d(new Impl) {}

NotificationCenter& NotificationCenter::defaultCenter() {
    static NotificationCenter* c = new NotificationCenter;
    return *c;
}

NotificationCenter::Token NotificationCenter::addObserver(const QString& name, Handler handler, QObject* context,
                                                          QObject* sender) {
    QMutexLocker lock(&d->mutex);
    const Token t = d->next++;
    d->entries.push_back({t, name, std::move(handler), context, context != nullptr, sender, sender != nullptr});
    return t;
}

void NotificationCenter::removeObserver(Token token) {
    QMutexLocker lock(&d->mutex);
    std::erase_if(d->entries, [token](const Impl::Entry& e) { return e.token == token; });
}

void NotificationCenter::post(const QString& name, QObject* sender, const QVariantMap& userInfo) {
    std::vector<std::pair<Token, Handler>> targets;
    {
        QMutexLocker lock(&d->mutex);
        // Observers with dead contexts are purged here, whatever name is posted; until then they
        // stay in the list.
        std::erase_if(d->entries, [](const Impl::Entry& e) { return e.hasContext && !e.context; });
        for (const auto& e : d->entries) {
            if (e.name != name) continue;
            if (e.hasSender && e.sender != sender) continue;
            targets.emplace_back(e.token, e.handler);
        }
    }
    // The targets are fixed by now: an observer added by a handler first hears the next post.
    const Notification n{name, sender, userInfo};
    for (auto& [token, handler] : targets) {
        // An earlier handler may have removed this observer (or destroyed its context).
        bool alive = false;
        {
            QMutexLocker lock(&d->mutex);
            for (const auto& e : d->entries)
                if (e.token == token) { alive = !e.hasContext || e.context; break; }
        }
        if (alive) handler(n);
    }
}

int NotificationCenter::observerCount(const QString& name) const {
    QMutexLocker lock(&d->mutex);
    int n = 0;
    // Skips entries whose context has died but which no post has purged yet.
    for (const auto& e : d->entries)
        if (e.name == name && (!e.hasContext || e.context)) ++n;
    return n;
}

} // namespace ryvo
