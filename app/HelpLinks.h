// The addresses behind the Help menu. Host and support mailbox are build settings.
#pragma once

#include <QUrl>

namespace ryvo::help {

QUrl websiteUrl();     // https://<host>/ryvo
QUrl userGuideUrl();   // https://<host>/ryvo/guide
QUrl supportUrl();     // mailto:<support address>

} // namespace ryvo::help
