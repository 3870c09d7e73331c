// Process-wide named notifications with a QVariantMap of user info. Delivery is synchronous on the
// posting thread, in the order observers were added. Observers are removed with their token or
// automatically when their context object is destroyed.
#pragma once

#include <QObject>
#include <QString>
#include <QVariantMap>
#include <functional>

namespace ryvo {

struct Notification {
    QString name;
    QObject* sender = nullptr;
    QVariantMap userInfo;
};

class NotificationCenter {
public:
    using Handler = std::function<void(const Notification&)>;
    using Token = quint64;

    static NotificationCenter& defaultCenter();

    // `sender` filters by sender (nullptr: any). `context` bounds the observer's life.
    Token addObserver(const QString& name, Handler handler, QObject* context = nullptr, QObject* sender = nullptr);
    void removeObserver(Token token);
    void post(const QString& name, QObject* sender = nullptr, const QVariantMap& userInfo = {});
    int observerCount(const QString& name) const;

private:
    struct Impl;
    NotificationCenter();
    Impl* d;
};

} // namespace ryvo
