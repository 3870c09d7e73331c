// Reading an appcast update feed (an RSS document whose items announce released versions) and
// comparing version strings. Pure functions, any thread.
#pragma once

#include <QByteArray>
#include <QString>
#include <QUrl>
#include <optional>

namespace ryvo::updatefeed {

// One released version announced by the feed.
struct Release {
    QString version;          // the comparable version ("1.4.2")
    QString displayVersion;   // what the user reads; the short version string when the feed has one
    QUrl downloadPage;        // the item's page, else the channel's; empty when neither is a web address
};

// The newest release of the feed's default channel (items that name a channel of their own are
// skipped). Nothing, with `error` set, for a document that is not a readable feed or lists no version.
std::optional<Release> newestRelease(const QByteArray& document, QString* error = nullptr);

// Negative, zero or positive as `a` is older than, the same as or newer than `b`. Numbers compare
// numerically part by part ("1.10" > "1.9", "1.2" == "1.2.0"); a pre-release suffix makes a
// version older than the same numbers without one ("2.0-beta1" < "2.0").
int compareVersions(const QString& a, const QString& b);

// Feeds are read only over https, or from this machine (a loopback address) over http or https.
bool isAllowedFeedAddress(const QUrl& url);

} // namespace ryvo::updatefeed
