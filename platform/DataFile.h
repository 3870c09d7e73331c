// Reading the files the program keeps in its own data and config folders (settings, caches,
// session logs, the listening profile). Those folders are the user's to change: one of these
// names may be a FIFO that never delivers, a link to /dev/zero that never ends, or a file grown
// far beyond what the program writes. Such a file is refused before a byte is read; the caller
// sets it aside like a damaged one. Any thread.
#pragma once

#include <QByteArray>
#include <QString>

namespace ryvo::datafile {

// Size caps by kind: far above anything the program writes, far below what would hurt.
constexpr qint64 kSettingsMaxBytes = qint64(16) << 20;
// The cue-point cache: a track's record takes about 2.9 KB as written (a 6-minute track with a
// drop every 64 beats), so 64 MB hold some 23,000 tracks (records are made for tracks that were
// played: years of daily mixing). Read and decoded in one pass at 130 to 230 MB/s measured on a
// busy shared machine, a file at the cap loads in 0.3 to 0.5 s, its records taking about a
// quarter of the file's size in memory besides the file's bytes. That holds whatever the file
// holds: a record no analysis could have written (a list of more than 65,536 points, or over 1 MB
// of another layout) is skipped unread, and a skipped record leaves nothing behind.
constexpr qint64 kCacheMaxBytes = qint64(64) << 20;
constexpr qint64 kProfileMaxBytes = qint64(16) << 20;
constexpr qint64 kSessionMaxBytes = qint64(64) << 20;

enum class Status { ok, missing, notRegular, tooLarge, unreadable };

struct ReadResult {
    Status status = Status::missing;
    QByteArray bytes;
    QString error;   // why, for a log line; empty when ok or missing
    bool ok() const { return status == Status::ok; }
    // Present but unusable as a file of its kind: set it aside.
    bool refused() const { return status == Status::notRegular || status == Status::tooLarge; }
};

// Opens `path` for reading when it is a regular file of at most `maxBytes`, with the same checks
// as read: `fd` (the caller closes it) and the size it had, for a reader that takes the file a
// part at a time. `bytes` stays empty.
struct OpenResult {
    Status status = Status::missing;
    int fd = -1;
    qint64 size = 0;
    QString error;
    bool ok() const { return status == Status::ok; }
};
OpenResult openForReading(const QString& path, qint64 maxBytes);

// Reads `path` whole when it is a regular file of at most `maxBytes`. Opens without blocking and
// checks the opened file itself, so a name swapped for a FIFO in between cannot stall the caller.
ReadResult read(const QString& path, qint64 maxBytes);

// Moves `path` aside as path + "." + word + "-" + UTC time stamp, so the next write does not
// replace it (a special file is moved, never read or opened). Returns the new path, empty when
// it could not be moved.
QString setAside(const QString& path, const QString& word = QStringLiteral("damaged"));

} // namespace ryvo::datafile
