// Any thread.
#include "library/import/TagWriter.h"

#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QSaveFile>
#include <QTemporaryFile>

#include <taglib/audioproperties.h>
#include <taglib/fileref.h>
#include <taglib/tag.h>

#include <cstdio>
#include <memory>
#include <mutex>
#include <unistd.h>

namespace ryvo {

namespace {

// One lock per file path, so two renames of one file never interleave their copies and renames.
std::shared_ptr<std::mutex> lockFor(const QString& path) {
    static std::mutex guard;
    static QHash<QString, std::weak_ptr<std::mutex>> locks;
    std::lock_guard<std::mutex> lock(guard);
    std::shared_ptr<std::mutex> m = locks.value(path).lock();
    if (!m) {
        m = std::make_shared<std::mutex>();
        locks.insert(path, m);
    }
    return m;
}

bool fail(QString* error, const QString& why) {
    if (error) *error = why;
    return false;
}

TagLib::String tagText(const QString& s) { return TagLib::String(s.toUtf8().constData(), TagLib::String::UTF8); }

} // namespace

bool writeTitleAndArtist(const QString& path, const QString& title, const QString& artist, QString* error) {
    const QFileInfo original(path);
    const QString canonical = original.canonicalFilePath();
    if (canonical.isEmpty() || !original.isFile()) return fail(error, QStringLiteral("the file does not exist"));
    // Renaming over a file the user made read-only would go around that choice.
    // The owner's write bit is the user's choice even where the process could write anyway (root).
    if (!original.isWritable() || !(original.permissions() & QFileDevice::WriteOwner))
        return fail(error, QStringLiteral("the file is read-only"));
    const auto fileLock = lockFor(canonical);
    std::lock_guard<std::mutex> hold(*fileLock);

    const QFileInfo target(canonical);
    QTemporaryFile copy(target.absolutePath() + QStringLiteral("/.") + target.completeBaseName() +
                        QStringLiteral(".ryvo-XXXXXX.") + target.suffix());
    if (!copy.open()) return fail(error, QStringLiteral("cannot make a copy in the folder: ") + copy.errorString());
    {
        QFile source(canonical);
        if (!source.open(QIODevice::ReadOnly)) return fail(error, QStringLiteral("cannot read the file: ") + source.errorString());
        QByteArray block;
        while (!(block = source.read(1 << 20)).isEmpty())
            if (copy.write(block) != block.size()) return fail(error, QStringLiteral("cannot write the copy: ") + copy.errorString());
        if (source.error() != QFile::NoError) return fail(error, QStringLiteral("cannot read the file: ") + source.errorString());
        if (!copy.flush()) return fail(error, QStringLiteral("cannot write the copy: ") + copy.errorString());
    }
    const QString copyPath = copy.fileName();
    {
        TagLib::FileRef ref(QFile::encodeName(copyPath).constData(), true);
        if (ref.isNull() || !ref.tag()) return fail(error, QStringLiteral("the file's format has no tags Ryvo can write"));
        // TagLib would put a tag on any file with a known extension; a file without audio in it
        // (text named "x.mp3") is not the user's track and is left alone.
        if (!ref.audioProperties() || ref.audioProperties()->lengthInMilliseconds() <= 0)
            return fail(error, QStringLiteral("the file holds no audio Ryvo can read"));
        ref.tag()->setTitle(tagText(title));
        ref.tag()->setArtist(tagText(artist));
        if (!ref.save()) return fail(error, QStringLiteral("the tags could not be written"));
    }
    const qint64 originalSize = QFileInfo(canonical).size();
    const qint64 copySize = QFileInfo(copyPath).size();
    if (copySize < originalSize / 2)
        return fail(error, QStringLiteral("the rewritten file was too small (%1 vs %2 bytes)").arg(copySize).arg(originalSize));
    if (::fsync(copy.handle()) != 0) return fail(error, QStringLiteral("cannot flush the copy to disk"));
    copy.setPermissions(QFile(canonical).permissions());
    // rename(2) replaces the original in one step: a reader sees the old file or the new one.
    if (std::rename(QFile::encodeName(copyPath).constData(), QFile::encodeName(canonical).constData()) != 0)
        return fail(error, QStringLiteral("cannot replace the file: ") + QString::fromLocal8Bit(strerror(errno)));
    copy.setAutoRemove(false);
    return true;
}

} // namespace ryvo
