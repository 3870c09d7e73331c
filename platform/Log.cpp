/*
 * Sends each log line to the live captures, then to standard output. One mutex guards the capture
 * list, the mute count and each capture's lines and hook, so a line reaches all captures before
 * the next one starts. A capture registers itself on construction and must be destroyed to leave
 * the list.
 */
#include "platform/Log.h"

#include <QMutex>
#include <QMutexLocker>
#include <cstdio>
#include <vector>

namespace ryvo {

namespace {
QMutex& logMutex() { static QMutex m; return m; }
std::vector<LogCapture*>& captures() { static std::vector<LogCapture*> c; return c; }
// A count rather than a flag, so captures may overlap: with two muting ones alive, destroying one
// leaves 1 and stdout stays silent.
int& mutedCount() { static int n = 0; return n; }
}

struct LogCapture::Impl {
    bool mute = true;
    QStringList lines;
    std::function<void(const QString&)> hook;
};

void logLine(const QString& line) {
    const QByteArray utf8 = line.toUtf8();
    QMutexLocker lock(&logMutex());
    for (LogCapture* c : captures()) c->append(line);
    if (mutedCount() > 0) return;
    std::fwrite(utf8.constData(), 1, size_t(utf8.size()), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

LogCapture::LogCapture(bool muteStdout) : d(new Impl) {
    d->mute = muteStdout;
    QMutexLocker lock(&logMutex());
    captures().push_back(this);
    if (d->mute) ++mutedCount();
}

LogCapture::~LogCapture() {
    {
        QMutexLocker lock(&logMutex());
        auto& c = captures();
        std::erase(c, this);
        if (d->mute) --mutedCount();
    }
    delete d;
}

// Takes no lock: logLine already holds the non-recursive mutex. For the same reason a hook that
// calls lines() or count() would deadlock.
void LogCapture::append(const QString& line) {
    d->lines.append(line);
    if (d->hook) d->hook(line);
}

void LogCapture::setHook(std::function<void(const QString&)> hook) {
    QMutexLocker lock(&logMutex());
    d->hook = std::move(hook);
}

QStringList LogCapture::lines() const {
    QMutexLocker lock(&logMutex());
    return d->lines;
}

bool LogCapture::contains(const QString& fragment) const { return count(fragment) > 0; }

int LogCapture::count(const QString& fragment) const {
    QMutexLocker lock(&logMutex());
    int n = 0;
    for (const QString& l : d->lines)
        if (l.contains(fragment)) ++n;
    return n;
}

void LogCapture::clear() {
    QMutexLocker lock(&logMutex());
    d->lines.clear();
}

} // namespace ryvo
