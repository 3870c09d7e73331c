// See DataFile.h.
#include "platform/DataFile.h"

#include "platform/Clock.h"

#include <QFile>
#include <QFileInfo>

#include <algorithm>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

namespace ryvo::datafile {
namespace {

// Filling a fresh buffer of many megabytes costs a page fault every 4 KB; asking for large pages
// over its inside cuts a large read's time several times (a hint: refused or ignored, nothing
// changes).
void preferLargePages(QByteArray& bytes) {
    constexpr uintptr_t large = uintptr_t(2) << 20;
    // The start is rounded up and the end down to a 2 MiB boundary, so only whole large pages
    // inside the buffer are advised. A 3 MiB buffer starting 1 MiB past a boundary gives one such
    // page; a small buffer can give an end before its start, which the test below skips.
    const auto begin = (reinterpret_cast<uintptr_t>(bytes.data()) + large - 1) & ~(large - 1);
    const auto end = (reinterpret_cast<uintptr_t>(bytes.data()) + uintptr_t(bytes.size())) & ~(large - 1);
    if (end > begin) ::madvise(reinterpret_cast<void*>(begin), end - begin, MADV_HUGEPAGE);
}

} // namespace

// On `ok` the caller owns the open descriptor in `fd` and must close it; a refusal after the open
// closes it here.
OpenResult openForReading(const QString& path, qint64 maxBytes) {
    OpenResult r;
    const QByteArray name = QFile::encodeName(path);
    struct stat st {};
    if (::lstat(name.constData(), &st) != 0 && errno == ENOENT) return r;   // missing
    // O_NONBLOCK keeps the open of a FIFO from waiting for a writer, so the type check below gets
    // to refuse it.
    const int fd = ::open(name.constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        if (errno == ENOENT) return r;
        r.status = Status::unreadable;
        r.error = QString::fromLocal8Bit(std::strerror(errno));
        return r;
    }
    auto refuse = [&](Status s, const QString& why) {
        ::close(fd);
        r.status = s;
        r.error = why;
        return r;
    };
    // Type and size are taken from the descriptor, so they describe the file that was opened even
    // if the path has since been renamed or replaced.
    if (::fstat(fd, &st) != 0) return refuse(Status::unreadable, QString::fromLocal8Bit(std::strerror(errno)));
    if (!S_ISREG(st.st_mode)) return refuse(Status::notRegular, QStringLiteral("not a regular file"));
    if (st.st_size > maxBytes)
        return refuse(Status::tooLarge, QStringLiteral("%1 bytes, more than the %2 such a file may have").arg(st.st_size).arg(maxBytes));
    r.status = Status::ok;
    r.fd = fd;
    r.size = st.st_size;
    return r;
}

ReadResult read(const QString& path, qint64 maxBytes) {
    ReadResult r;
    const OpenResult opened = openForReading(path, maxBytes);
    r.status = opened.status;
    r.error = opened.error;
    if (!opened.ok()) return r;
    const int fd = opened.fd;
    auto done = [&](Status s, const QString& why) {
        ::close(fd);
        r.status = s;
        r.error = why;
        // A failed read hands back no partial content.
        if (s != Status::ok) r.bytes.clear();
        return r;
    };
    // The buffer gets one spare byte: a 100-byte file fills 100 of 101, and the next read returns
    // 0 without growing the buffer.
    const qint64 size = opened.size;
    // Read to the end, never past the cap: the file may grow while it is read.
    r.bytes.resize(qsizetype(std::min<qint64>(size, maxBytes)) + 1);
    preferLargePages(r.bytes);
    qint64 got = 0;
    while (true) {
        if (got == r.bytes.size()) {
            if (got > maxBytes) return done(Status::tooLarge, QStringLiteral("it grew beyond %1 bytes").arg(maxBytes));
            // With a cap of 1000, a growing file that started at 300 bytes gets buffers of 301,
            // 602 and 1001; filling the last proves it is over the cap.
            r.bytes.resize(qsizetype(std::min<qint64>(got * 2, maxBytes + 1)));
            preferLargePages(r.bytes);
        }
        const ssize_t n = ::read(fd, r.bytes.data() + got, size_t(r.bytes.size() - got));
        if (n < 0) {
            if (errno == EINTR) continue;
            return done(Status::unreadable, QString::fromLocal8Bit(std::strerror(errno)));
        }
        if (n == 0) break;
        got += n;
    }
    if (got > maxBytes) return done(Status::tooLarge, QStringLiteral("it grew beyond %1 bytes").arg(maxBytes));
    r.bytes.resize(qsizetype(got));
    return done(Status::ok, QString());
}

// Returns the new path, or an empty string when the rename fails.
QString setAside(const QString& path, const QString& word) {
    const QString stamp = Clock::shared().currentDateTime().toUTC().toString(QStringLiteral("yyyyMMdd-HHmmss"));
    QString aside = path + QLatin1Char('.') + word + QLatin1Char('-') + stamp;
    // rename(2) would replace an existing target, so taken names get "-2", "-3" and so on.
    // `exists` follows links and misses a dangling one, hence the second test.
    for (int i = 2; QFile::exists(aside) || QFileInfo(aside).isSymLink(); ++i)
        aside = path + QLatin1Char('.') + word + QLatin1Char('-') + stamp + QStringLiteral("-%1").arg(i);
    // rename(2) moves the name itself: a link stays a link, a FIFO is never opened.
    if (::rename(QFile::encodeName(path).constData(), QFile::encodeName(aside).constData()) != 0) return {};
    return aside;
}

} // namespace ryvo::datafile
