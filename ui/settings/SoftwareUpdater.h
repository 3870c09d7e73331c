// The application's update checker, one shared instance on the GUI thread. Software on this
// platform is installed and upgraded by the system's package tools, so the checker only reads the
// update feed, compares the newest release with the running version and tells the user, with a
// link to the download page. It never downloads or runs anything.
//
// The feed address is the setting "updateFeedURL" (the build's default when unset); only https
// addresses and addresses on this machine are read. Once started, a check runs every 4 hours on
// the shared clock; "Check for Updates…" is enabled while a check can start.
#pragma once

#include <QDateTime>
#include <QNetworkReply>
#include <QObject>
#include <QPointer>
#include <QUrl>
#include <memory>

class QNetworkAccessManager;

namespace ryvo {

class Timer;
class UserDefaults;

class SoftwareUpdater : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool canCheckForUpdates READ canCheckForUpdates NOTIFY canCheckForUpdatesChanged)
    Q_PROPERTY(QDateTime lastUpdateCheck READ lastUpdateCheck NOTIFY lastUpdateCheckChanged)
    Q_PROPERTY(QString resultKind READ resultKind NOTIFY checkFinished)
    Q_PROPERTY(QString resultTitle READ resultTitle NOTIFY checkFinished)
    Q_PROPERTY(QString resultMessage READ resultMessage NOTIFY checkFinished)
    Q_PROPERTY(QUrl downloadPage READ downloadPage NOTIFY checkFinished)
public:
    static constexpr double kCheckInterval = 4 * 3600.0;
    static constexpr qint64 kMaxFeedBytes = 1 << 20;

    // The application's instance over the standard settings and the application's version.
    static SoftwareUpdater& shared();
    // `defaults` none: the standard settings of the moment.
    SoftwareUpdater(UserDefaults* defaults, QString currentVersion, QObject* parent = nullptr);
    ~SoftwareUpdater() override;

    bool canCheckForUpdates() const { return m_started && !m_reply; }
    // Invalid while no check has ever read the feed.
    QDateTime lastUpdateCheck() const { return m_lastUpdateCheck; }
    QUrl feedAddress() const;
    bool isStarted() const { return m_started; }

    // The outcome of the last finished check: "updateAvailable", "upToDate" or "failed" (empty
    // before the first), with a title and a message for the user.
    QString resultKind() const { return m_resultKind; }
    QString resultTitle() const { return m_resultTitle; }
    QString resultMessage() const { return m_resultMessage; }
    QUrl downloadPage() const { return m_downloadPage; }

    // Called each time the main view comes on screen; after a successful start further calls do
    // nothing. A refused feed address leaves the checker idle and a later call may try again.
    Q_INVOKABLE void start();
    // The menu command; does nothing while a check cannot be started.
    Q_INVOKABLE void checkForUpdates();

Q_SIGNALS:
    void canCheckForUpdatesChanged();
    void lastUpdateCheckChanged();
    // A check ended; the user asked for it, or it found a newer release.
    void checkFinished(bool userInitiated);

private:
    void runCheck(bool userInitiated);
    void finish(bool userInitiated, const QString& kind, const QString& title, const QString& message,
                const QUrl& page = {});
    void onReplyFinished(QNetworkReply* reply, bool userInitiated);

    UserDefaults& defaults() const;

    UserDefaults* m_defaults;
    QString m_currentVersion;
    bool m_started = false;
    QDateTime m_lastUpdateCheck;
    QString m_resultKind, m_resultTitle, m_resultMessage;
    QUrl m_downloadPage;
    std::unique_ptr<Timer> m_autoCheckTimer;
    QNetworkAccessManager* m_network = nullptr;
    QPointer<QNetworkReply> m_reply;
};

} // namespace ryvo
