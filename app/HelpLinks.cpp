/*
 * Builds the Help menu's addresses from one host and one mailbox, whose defaults here apply only
 * when the build defines no others; both web pages go through one https builder and differ only in
 * path.
 */
#include "app/HelpLinks.h"

#ifndef RYVO_WEBSITE_HOST
#define RYVO_WEBSITE_HOST "ryvo.app"
#endif
#ifndef RYVO_SUPPORT_EMAIL
#define RYVO_SUPPORT_EMAIL "support@ryvo.app"
#endif

namespace ryvo::help {

namespace {
QUrl site(const QString& path) {
    QUrl url;
    url.setScheme(QStringLiteral("https"));
    url.setHost(QStringLiteral(RYVO_WEBSITE_HOST));
    url.setPath(path);
    return url;
}
} // namespace

QUrl websiteUrl() { return site(QStringLiteral("/ryvo")); }
QUrl userGuideUrl() { return site(QStringLiteral("/ryvo/guide")); }
QUrl supportUrl() { return QUrl(QStringLiteral("mailto:") + QStringLiteral(RYVO_SUPPORT_EMAIL)); }

} // namespace ryvo::help
