// GUI thread only.
#include "ui/settings/SoftwareUpdater.h"

#include "platform/Clock.h"
#include "platform/Log.h"
#include "platform/UserDefaults.h"
#include "ui/settings/UpdateFeed.h"

#include <QCoreApplication>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>

#ifndef RYVO_UPDATE_FEED_URL
// A build may define its own default feed. It has to be a plain string literal, because
// feedAddress() wraps it in QStringLiteral.
#define RYVO_UPDATE_FEED_URL "https://ryvo.app/ryvo/appcast.xml"
#endif

namespace ryvo {

namespace {
const QString kFeedKey = QStringLiteral("updateFeedURL");
const QString kLastCheckKey = QStringLiteral("lastUpdateCheck");
constexpr int kTransferTimeoutMs = 30000;
constexpr int kMaxRedirects = 5;

QString upgradeHint() {
    return QStringLiteral("Upgrade with your package manager, for example:\n"
                          "sudo apt update && sudo apt install --only-upgrade ryvo");
}
} // namespace

// The version is read once, at the first call, so the application's version must be set before
// that.
SoftwareUpdater& SoftwareUpdater::shared() {
    // Lives as long as the process.
    static SoftwareUpdater* instance =
        new SoftwareUpdater(nullptr, QCoreApplication::applicationVersion());
    return *instance;
}

SoftwareUpdater::SoftwareUpdater(UserDefaults* defaults, QString currentVersion, QObject* parent)
    : QObject(parent), m_defaults(defaults), m_currentVersion(std::move(currentVersion)) {
    // The parameter hides the method of the same name, hence this->. A stored value of another
    // type is ignored, which leaves the time invalid, as if no check had succeeded yet.
    const QVariant last = this->defaults().object(kLastCheckKey);
    if (last.typeId() == QMetaType::QDateTime) m_lastUpdateCheck = last.toDateTime();
}

SoftwareUpdater::~SoftwareUpdater() {
    // abort() emits finished, so the reply is disconnected first; otherwise onReplyFinished()
    // would run on an object being destroyed.
    if (m_reply) {
        m_reply->disconnect(this);
        m_reply->abort();
    }
}

UserDefaults& SoftwareUpdater::defaults() const { return m_defaults ? *m_defaults : UserDefaults::standard(); }

// A stored address that is blank after trimming counts as unset. Nothing is validated here:
// start() and runCheck() each pass the result to isAllowedFeedAddress() before using it.
QUrl SoftwareUpdater::feedAddress() const {
    const auto stored = defaults().string(kFeedKey);
    return QUrl(stored && !stored->trimmed().isEmpty() ? stored->trimmed() : QStringLiteral(RYVO_UPDATE_FEED_URL));
}

void SoftwareUpdater::start() {
    if (m_started) return;
    const QUrl feed = feedAddress();
    if (!updatefeed::isAllowedFeedAddress(feed)) {
        logLine(QStringLiteral("⚠️ Software updater not started: the update feed address must use https or be on "
                               "this machine (") + feed.toString() + QLatin1Char(')'));
        return;
    }
    m_started = true;
    Q_EMIT canCheckForUpdatesChanged();

    QPointer<SoftwareUpdater> self(this);
    // A tick passes the same test as the menu command, so one that falls into a running check is
    // dropped and starts no second request.
    m_autoCheckTimer = Clock::shared().scheduleTimer(kCheckInterval, true, [self] {
        if (self && self->canCheckForUpdates()) self->runCheck(false);
    });
    logLine(QStringLiteral("✨ Software updater started, feed: ") + feed.toString());
    logLine(QStringLiteral("✨ Auto-check interval: %1h").arg(static_cast<int>(kCheckInterval / 3600)));

    // A check that fell due while the application was closed runs now, on a later turn.
    const QDateTime now = Clock::shared().currentDateTime();
    // With a last check at 09:00, a start at 13:00 gives 14400 seconds and checks at once; a start
    // at 12:59 gives 14340 and leaves it to the timer. Without a recorded check nothing runs here
    // either.
    if (m_lastUpdateCheck.isValid() && m_lastUpdateCheck.secsTo(now) >= kCheckInterval) {
        Clock::shared().after(0, [self] {
            if (self && self->canCheckForUpdates()) self->runCheck(false);
        });
    }
}

void SoftwareUpdater::checkForUpdates() {
    if (!canCheckForUpdates()) return;
    runCheck(true);
}

// Callers test canCheckForUpdates() first, because m_reply holds just one request. The check ends
// in finish(), either at once for a refused address or later from onReplyFinished().
void SoftwareUpdater::runCheck(bool userInitiated) {
    const QUrl feed = feedAddress();   // the setting may have changed since the start
    if (!updatefeed::isAllowedFeedAddress(feed)) {
        logLine(QStringLiteral("⚠️ Update check refused: the feed address must use https or be on this machine (")
                + feed.toString() + QLatin1Char(')'));
        finish(userInitiated, QStringLiteral("failed"), QStringLiteral("Can't Check for Updates"),
               QStringLiteral("The update feed address must use https or point to this computer."));
        return;
    }
    if (!m_network) m_network = new QNetworkAccessManager(this);

    QNetworkRequest request(feed);
    request.setTransferTimeout(kTransferTimeoutMs);
    request.setMaximumRedirectsAllowed(kMaxRedirects);
    // Under this policy Qt holds a redirect until redirectAllowed is emitted, which lets the
    // handler below judge the target first.
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::UserVerifiedRedirectPolicy);
    request.setHeader(QNetworkRequest::UserAgentHeader, QString(QStringLiteral("Ryvo/") + m_currentVersion));
    QNetworkReply* reply = m_network->get(request);
    m_reply = reply;
    Q_EMIT canCheckForUpdatesChanged();

    // A redirect must lead to an address the feed itself could have had.
    connect(reply, &QNetworkReply::redirected, reply, [reply](const QUrl& target) {
        if (updatefeed::isAllowedFeedAddress(target)) Q_EMIT reply->redirectAllowed();
        else reply->abort();
    });
    // Stops a transfer that passes 1 MiB (1 << 20 = 1048576 bytes) while it is still arriving; the
    // abort then reaches onReplyFinished() as an error.
    connect(reply, &QNetworkReply::downloadProgress, reply, [reply](qint64 received, qint64) {
        if (received > kMaxFeedBytes) reply->abort();
    });
    connect(reply, &QNetworkReply::finished, this, [this, reply, userInitiated] { onReplyFinished(reply, userInitiated); });
}

void SoftwareUpdater::onReplyFinished(QNetworkReply* reply, bool userInitiated) {
    // Deletion is deferred because this runs inside the reply's own finished signal, and the reply
    // is still read below. m_reply is cleared before the change is announced, so listeners see
    // that a check can start again.
    reply->deleteLater();
    m_reply = nullptr;
    Q_EMIT canCheckForUpdatesChanged();

    // An aborted reply is closed and cannot be read. A body over the limit is left unread too, and
    // the empty array then fails in newestRelease().
    const QByteArray body =
        reply->isOpen() && reply->bytesAvailable() <= kMaxFeedBytes ? reply->readAll() : QByteArray();
    const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    if (reply->error() != QNetworkReply::NoError || status != 200 || body.size() > kMaxFeedBytes) {
        const QString why = reply->error() != QNetworkReply::NoError ? reply->errorString()
                                                                     : QStringLiteral("HTTP status %1").arg(status);
        logLine(QStringLiteral("⚠️ Update check failed: ") + why);
        finish(userInitiated, QStringLiteral("failed"), QStringLiteral("Can't Check for Updates"),
               QStringLiteral("The update server could not be reached. Check your network connection and try "
                              "again later."));
        return;
    }
    QString error;
    const auto release = updatefeed::newestRelease(body, &error);
    if (!release) {
        logLine(QStringLiteral("⚠️ Update check failed: ") + error);
        finish(userInitiated, QStringLiteral("failed"), QStringLiteral("Can't Check for Updates"),
               QStringLiteral("The update information could not be read. Try again later."));
        return;
    }

    // Only a feed that was read and parsed moves the time. After a failure the old one stays, so
    // the next start of the program can still find the check overdue.
    m_lastUpdateCheck = Clock::shared().currentDateTime();
    defaults().set(kLastCheckKey, m_lastUpdateCheck);
    Q_EMIT lastUpdateCheckChanged();

    if (updatefeed::compareVersions(release->version, m_currentVersion) > 0) {
        logLine(QStringLiteral("✨ Update available: Ryvo %1 (running %2)").arg(release->displayVersion, m_currentVersion));
        // Passes true even for a timer check, so a new release is announced without the user
        // asking; the other outcomes pass on who asked.
        finish(true, QStringLiteral("updateAvailable"), QStringLiteral("A New Version of Ryvo Is Available"),
               QStringLiteral("Ryvo %1 is available; you have %2.\n").arg(release->displayVersion, m_currentVersion)
                   + upgradeHint(),
               release->downloadPage);
    } else {
        logLine(QStringLiteral("✨ Ryvo is up to date (%1)").arg(m_currentVersion));
        finish(userInitiated, QStringLiteral("upToDate"), QStringLiteral("You're Up to Date"),
               QStringLiteral("Ryvo %1 is the newest version available.").arg(m_currentVersion));
    }
}

void SoftwareUpdater::finish(bool tellUser, const QString& kind, const QString& title, const QString& message,
                             const QUrl& page) {
    // The fields are stored before the signal, since it is their notify signal and readers fetch
    // them then. A call without a page clears the link left by an earlier result.
    m_resultKind = kind;
    m_resultTitle = title;
    m_resultMessage = message;
    m_downloadPage = page;
    Q_EMIT checkFinished(tellUser);
}

} // namespace ryvo
