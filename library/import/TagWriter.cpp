// Any thread.
#include "library/import/TagWriter.h"

#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QSaveFile>
#include <QTemporaryFile>

#include <taglib/apetag.h>
#include <taglib/audioproperties.h>
#include <taglib/fileref.h>
#include <taglib/id3v1tag.h>
#include <taglib/id3v2tag.h>
#include <taglib/mpegfile.h>
#include <taglib/tag.h>

#include <QDir>
#include <QRegularExpression>

#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/xattr.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <algorithm>
#include <optional>
#include <string>
#include <unistd.h>
#include <vector>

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

// TagLib's RIFF reader takes time quadratic in the number of chunks; a WAV or AIFF has a handful.
constexpr int kMaxRiffChunks = 256;
// A save removes the file's tag chunks (a WAV's LIST INFO and ID3 chunks, an AIFF's ID3 chunks)
// one at a time, each removal moving everything after it: with many of them before the audio a
// write makes as many passes over the file. A file has one of each kind.
constexpr int kMaxRiffTagChunks = 4;

struct RiffChunks {
    int total = 0;   // top-level chunks, counted up to one past the limit
    int tags = 0;    // of them, those a tag save removes
};

// The top-level chunks of a RIFF (WAV) or IFF (AIFF) file, counted from their headers up to one
// past `limit`; nothing for a file of another kind.
std::optional<RiffChunks> riffChunks(const QString& path, int limit) {
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly)) return std::nullopt;
    const QByteArray head = f.read(12);
    const bool riff = head.startsWith("RIFF") || head.startsWith("RF64");
    const bool iff = head.startsWith("FORM");
    if (head.size() < 12 || (!riff && !iff)) return std::nullopt;
    RiffChunks out;
    qint64 pos = 12;
    const qint64 size = f.size();
    while (pos + 8 <= size && out.total <= limit) {
        if (!f.seek(pos)) break;
        const QByteArray h = f.read(8);
        if (h.size() < 8) break;
        const auto b = [&](int i) { return quint32(uchar(h[i])); };
        const quint32 length = riff ? b(4) | b(5) << 8 | b(6) << 16 | b(7) << 24 : b(4) << 24 | b(5) << 16 | b(6) << 8 | b(7);
        const QByteArray name = h.left(4);
        if (name == "ID3 " || name == "id3 " || (riff && name == "LIST" && length >= 4 && f.read(4) == "INFO")) ++out.tags;
        ++out.total;
        pos += 8 + qint64(length) + (length & 1);
    }
    return out;
}

// Hidden copies a write left behind when it was killed before its rename: our own name pattern
// for this file, nothing else.
void removeStaleCopies(const QFileInfo& target) {
    const QString pattern = QStringLiteral("^\\.") + QRegularExpression::escape(target.completeBaseName()) +
                            QStringLiteral("\\.ryvo-[A-Za-z0-9]{6}\\.") + QRegularExpression::escape(target.suffix()) +
                            QStringLiteral("$");
    const QRegularExpression ours(pattern);
    QDir folder(target.absolutePath());
    const QStringList hidden = folder.entryList(QDir::Files | QDir::Hidden | QDir::System);
    for (const QString& name : hidden)
        if (ours.match(name).hasMatch()) QFile::remove(folder.filePath(name));
}

// MP3: TagLib's default save writes an ID3v1 tag as well, appended after the last frame (after a
// cut-off one, decoders then read the tag as audio). Only the kinds the file has are written; a
// file without tags gets ID3v2, which sits before the audio.
bool saveMpeg(TagLib::MPEG::File& file, const QString& title, const QString& artist) {
    int kinds = TagLib::MPEG::File::ID3v2;
    if (file.hasID3v1Tag()) kinds |= TagLib::MPEG::File::ID3v1;
    if (file.hasAPETag()) kinds |= TagLib::MPEG::File::APE;
    for (TagLib::Tag* tag : {static_cast<TagLib::Tag*>(file.ID3v2Tag(true)),
                             file.hasID3v1Tag() ? static_cast<TagLib::Tag*>(file.ID3v1Tag()) : nullptr,
                             file.hasAPETag() ? static_cast<TagLib::Tag*>(file.APETag()) : nullptr}) {
        if (!tag) continue;
        tag->setTitle(tagText(title));
        tag->setArtist(tagText(artist));
    }
    return file.save(kinds, TagLib::File::StripNone, TagLib::ID3v2::v4, TagLib::File::DoNotDuplicate);
}

// The names of a file's extended attributes (ACL entries among them, as
// "system.posix_acl_access"); nothing when the file system keeps none. The file is named by path
// when `fd` is negative.
std::optional<std::vector<std::string>> attributeNames(const QByteArray& path, int fd) {
    for (;;) {
        const ssize_t size = fd >= 0 ? ::flistxattr(fd, nullptr, 0) : ::listxattr(path.constData(), nullptr, 0);
        if (size < 0) {
            if (errno == ENOTSUP) return std::vector<std::string>{};
            return std::nullopt;
        }
        std::string list(size_t(size), '\0');
        const ssize_t got = fd >= 0 ? ::flistxattr(fd, list.data(), list.size()) : ::listxattr(path.constData(), list.data(), list.size());
        if (got < 0 && errno == ERANGE) continue;   // an attribute came between the two calls
        if (got < 0) return std::nullopt;
        std::vector<std::string> names;
        for (size_t at = 0; at < size_t(got);) {
            const size_t end = list.find('\0', at);
            names.emplace_back(list, at, (end == std::string::npos ? size_t(got) : end) - at);
            at = end == std::string::npos ? size_t(got) : end + 1;
        }
        return names;
    }
}

QString userName(uid_t uid) {
    struct passwd pw {}, *found = nullptr;
    char buf[4096];
    if (::getpwuid_r(uid, &pw, buf, sizeof buf, &found) == 0 && found) return QString::fromLocal8Bit(found->pw_name);
    return QStringLiteral("user %1").arg(uid);
}

QString groupName(gid_t gid) {
    struct group gr {}, *found = nullptr;
    char buf[4096];
    if (::getgrgid_r(gid, &gr, buf, sizeof buf, &found) == 0 && found) return QString::fromLocal8Bit(found->gr_name);
    return QString::number(gid);
}

QString systemError() { return QString::fromLocal8Bit(std::strerror(errno)); }

// Gives the copy the owner and group of the original (`st`), or says why it cannot: a copy this
// process cannot give away would hand the file to this user and take it from its owner.
bool takeOwner(int fd, const struct stat& st, QString* why) {
    struct stat own {};
    if (::fstat(fd, &own) != 0) return fail(why, QStringLiteral("cannot read the copy's owner: ") + systemError());
    if ((own.st_uid != st.st_uid || own.st_gid != st.st_gid) && ::fchown(fd, st.st_uid, st.st_gid) != 0)
        return fail(why, QStringLiteral("it belongs to %1 (group %2), and a rewritten copy cannot be given to them (%3)")
                             .arg(userName(st.st_uid), groupName(st.st_gid), systemError()));
    return true;
}

// Makes the copy's extended attributes those of the original: each of the original's is set,
// and any the copy got by itself (a folder's default ACL) goes. An attribute that cannot be
// carried over fails the write: someone would lose (or gain) access to the file.
bool takeAttributes(int fd, const QByteArray& original, QString* why) {
    const auto names = attributeNames(original, -1);
    const auto copyNames = attributeNames(QByteArray(), fd);
    if (!names || !copyNames) return fail(why, QStringLiteral("cannot read the file's extended attributes: ") + systemError());
    for (const std::string& name : *names) {
        std::vector<char> value;
        for (;;) {
            const ssize_t size = ::getxattr(original.constData(), name.c_str(), nullptr, 0);
            if (size < 0) return fail(why, QStringLiteral("cannot read the file's attribute %1: %2").arg(QString::fromStdString(name), systemError()));
            value.resize(size_t(size));
            const ssize_t got = ::getxattr(original.constData(), name.c_str(), value.data(), value.size());
            if (got < 0 && errno == ERANGE) continue;
            if (got < 0) return fail(why, QStringLiteral("cannot read the file's attribute %1: %2").arg(QString::fromStdString(name), systemError()));
            value.resize(size_t(got));
            break;
        }
        if (::fsetxattr(fd, name.c_str(), value.data(), value.size(), 0) != 0)
            return fail(why, QStringLiteral("its attribute %1 cannot be kept on a rewritten copy (%2)")
                                 .arg(QString::fromStdString(name), systemError()));
    }
    for (const std::string& name : *copyNames) {
        if (std::find(names->begin(), names->end(), name) != names->end()) continue;
        if (::fremovexattr(fd, name.c_str()) != 0 && errno != ENODATA)
            return fail(why, QStringLiteral("a rewritten copy got the attribute %1 from its folder and it cannot be cleared (%2)")
                                 .arg(QString::fromStdString(name), systemError()));
    }
    return true;
}

} // namespace

bool writeTitleAndArtist(const QString& path, const QString& title, const QString& artist, QString* error) {
    const QFileInfo original(path);
    const QString canonical = original.canonicalFilePath();
    if (canonical.isEmpty() || !original.isFile()) return fail(error, QStringLiteral("the file does not exist"));
    // Renaming over a file the user made read-only would go around that choice.
    // The owner's write bit is the user's choice even where the process could write anyway (root).
    if (!original.isWritable() || !(original.permissions() & QFileDevice::WriteOwner))
        return fail(error, QStringLiteral("the file is read-only"));
    struct stat st {};
    if (::stat(QFile::encodeName(canonical).constData(), &st) != 0) return fail(error, QStringLiteral("the file does not exist"));
    // The copy replaces one name only: the file's other names would keep the old tags.
    if (st.st_nlink > 1)
        return fail(error, QStringLiteral("the file has %1 names (hard links); changing one would separate them").arg(st.st_nlink));
    if (const auto chunks = riffChunks(canonical, kMaxRiffChunks)) {
        if (chunks->total > kMaxRiffChunks)
            return fail(error, QStringLiteral("the file has more than %1 chunks, more than an audio file has").arg(kMaxRiffChunks));
        if (chunks->tags > kMaxRiffTagChunks)
            return fail(error, QStringLiteral("the file has %1 tag chunks where an audio file has one of each kind").arg(chunks->tags));
    }
    const auto fileLock = lockFor(canonical);
    std::lock_guard<std::mutex> hold(*fileLock);

    const QFileInfo target(canonical);
    removeStaleCopies(target);
    QTemporaryFile copy(target.absolutePath() + QStringLiteral("/.") + target.completeBaseName() +
                        QStringLiteral(".ryvo-XXXXXX.") + target.suffix());
    if (!copy.open()) return fail(error, QStringLiteral("cannot make a copy in the folder: ") + copy.errorString());
    // The copy replaces the file, so it must belong to whom the file belongs to: decided on the
    // empty copy, before any work.
    if (!takeOwner(copy.handle(), st, error)) return false;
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
        bool saved;
        if (auto* mpeg = dynamic_cast<TagLib::MPEG::File*>(ref.file())) {
            saved = saveMpeg(*mpeg, title, artist);
        } else {
            ref.tag()->setTitle(tagText(title));
            ref.tag()->setArtist(tagText(artist));
            saved = ref.save();
        }
        if (!saved) return fail(error, QStringLiteral("the tags could not be written"));
    }
    const qint64 originalSize = QFileInfo(canonical).size();
    const qint64 copySize = QFileInfo(copyPath).size();
    if (copySize < originalSize / 2)
        return fail(error, QStringLiteral("the rewritten file was too small (%1 vs %2 bytes)").arg(copySize).arg(originalSize));
    if (::fsync(copy.handle()) != 0) return fail(error, QStringLiteral("cannot flush the copy to disk"));
    // Who may reach the file stays as it was: its extended attributes (ACL entries among them),
    // then its mode, set last so a folder's default ACL cannot have changed it.
    if (!takeAttributes(copy.handle(), QFile::encodeName(canonical), error)) return false;
    if (::fchmod(copy.handle(), st.st_mode & 07777) != 0) return fail(error, QStringLiteral("cannot keep the file's mode: ") + systemError());
    // rename(2) replaces the original in one step: a reader sees the old file or the new one.
    if (std::rename(QFile::encodeName(copyPath).constData(), QFile::encodeName(canonical).constData()) != 0)
        return fail(error, QStringLiteral("cannot replace the file: ") + QString::fromLocal8Bit(strerror(errno)));
    copy.setAutoRemove(false);
    return true;
}

} // namespace ryvo
