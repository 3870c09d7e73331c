// Stands in for the desktop's handler of web and mail addresses: records what the program asks it
// to open instead of opening anything. Install with QDesktopServices::setUrlHandler(scheme,
// &recorder, "open"). A target that includes this header lists it among its sources (for moc).
#pragma once

#include <QList>
#include <QObject>
#include <QUrl>

namespace ryvo::test {

class UrlRecorder : public QObject {
    Q_OBJECT
public:
    QList<QUrl> opened;
public Q_SLOTS:
    void open(const QUrl& url) { opened << url; }
};

} // namespace ryvo::test
