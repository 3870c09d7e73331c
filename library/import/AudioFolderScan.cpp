// Any thread.
#include "library/import/AudioFolderScan.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <vector>

namespace ryvo {

const QStringList& folderImportExtensions() {
    static const QStringList list = {QStringLiteral("mp3"), QStringLiteral("m4a"), QStringLiteral("wav"),
                                     QStringLiteral("flac"), QStringLiteral("aac"), QStringLiteral("ogg"),
                                     QStringLiteral("aiff"), QStringLiteral("alac")};
    return list;
}

bool hasAudioSignature(const QString& path, const QString& ext) {
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly)) return false;
    const QByteArray h = f.read(12);
    if (h.size() < 4) return false;
    const auto u = [&](int i) { return i < h.size() ? uchar(h[i]) : 0; };
    const bool id3 = h.startsWith("ID3");
    const bool mpegSync = u(0) == 0xFF && (u(1) & 0xE0) == 0xE0;
    const bool adts = u(0) == 0xFF && (u(1) & 0xF6) == 0xF0;
    const bool mp4 = h.size() >= 8 && h.mid(4, 4) == "ftyp";
    if (ext == QLatin1String("mp3")) return id3 || mpegSync;
    if (ext == QLatin1String("aac")) return id3 || adts || mp4;
    if (ext == QLatin1String("m4a") || ext == QLatin1String("alac")) return mp4 || h.startsWith("caff");
    if (ext == QLatin1String("wav"))
        return (h.startsWith("RIFF") || h.startsWith("RF64")) && h.size() >= 12 && h.mid(8, 4) == "WAVE";
    if (ext == QLatin1String("flac")) return h.startsWith("fLaC") || id3;
    if (ext == QLatin1String("ogg")) return h.startsWith("OggS");
    if (ext == QLatin1String("aiff"))
        return h.startsWith("FORM") && h.size() >= 12 && (h.mid(8, 4) == "AIFF" || h.mid(8, 4) == "AIFC");
    return false;
}

namespace {

bool hasAudioExtension(const QByteArray& name) {
    const qsizetype dot = name.lastIndexOf('.');
    if (dot < 0) return false;
    return folderImportExtensions().contains(QString::fromLatin1(name.mid(dot + 1)).toLower());
}

enum class EntryKind { file, folder, other };

EntryKind kindOf(const QByteArray& path) {
    struct stat st {};
    if (::lstat(path.constData(), &st) != 0) return EntryKind::other;
    if (S_ISDIR(st.st_mode)) return EntryKind::folder;   // a link to a folder is not followed
    return S_ISREG(st.st_mode) ? EntryKind::file : EntryKind::other;
}

// The program's paths are Unicode text, so a name that is not valid UTF-8 cannot be opened by
// name, and the directory listing leaves such entries out. They are counted from the raw listing:
// a file with an audio extension, and every such file below a folder whose own name is not valid
// UTF-8 (its whole contents are out of reach), hidden entries left out as everywhere, within the
// walk's limits of depth and entries.
class UnreadableNameCounter {
public:
    UnreadableNameCounter(const FolderScanLimits& limits, int* looked) : m_limits(limits), m_looked(looked) {}

    // In the folder at `dirPath` (`depth` levels below the chosen one). `whole`: its own path is
    // out of reach, so every audio file in it counts, whatever its name.
    int count(const QByteArray& dirPath, int depth, bool whole) {
        DIR* dir = ::opendir(dirPath.constData());
        if (!dir) return 0;
        int count = 0;
        std::vector<QByteArray> folders;
        while (const dirent* e = ::readdir(dir)) {
            const QByteArray name(e->d_name);
            if (name.startsWith('.')) continue;   // also "." and ".."
            const bool bad = whole || !name.isValidUtf8();
            if (!bad) continue;
            if (whole && ++*m_looked > m_limits.maxEntries) break;
            const QByteArray path = dirPath + '/' + name;
            switch (kindOf(path)) {
            case EntryKind::file:
                if (hasAudioExtension(name)) ++count;
                break;
            case EntryKind::folder:
                if (depth + 1 <= m_limits.maxDepth) folders.push_back(path);
                break;
            case EntryKind::other:
                break;
            }
        }
        ::closedir(dir);
        for (const QByteArray& folder : folders)
            if (*m_looked <= m_limits.maxEntries) count += this->count(folder, depth + 1, true);
        return count;
    }

private:
    const FolderScanLimits& m_limits;
    int* m_looked;
};

} // namespace

FolderScanResult scanAudioFolder(const QString& folder, const FolderScanLimits& limits, const CancellationToken* cancel) {
    FolderScanResult r;
    const QFileInfo root(folder);
    if (!root.isDir() || !root.isReadable() || !QDir(folder).isReadable()) return r;
    r.readable = true;
    QStringList found;
    const QStringList& exts = folderImportExtensions();
    // Depth-first with an explicit stack: a deep tree cannot exhaust the thread's stack.
    std::vector<std::pair<QString, int>> pending{{root.absoluteFilePath(), 0}};
    int looked = 0;
    UnreadableNameCounter unreadable(limits, &looked);
    while (!pending.empty()) {
        if (cancel && cancel->isCancelled()) break;
        auto [dirPath, depth] = pending.back();
        pending.pop_back();
        const QFileInfoList entries =
            QDir(dirPath).entryInfoList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Name);
        for (const QFileInfo& e : entries) {
            if (++looked > limits.maxEntries) {
                r.entryLimitReached = true;
                break;
            }
            if (e.fileName().startsWith(u'.')) {
                ++r.hiddenSkipped;
                continue;
            }
            if (e.isSymLink() && e.isDir()) {
                ++r.linkedFoldersSkipped;
                continue;
            }
            if (e.isDir()) {
                if (depth + 1 > limits.maxDepth)
                    r.depthLimitReached = true;
                else
                    pending.emplace_back(e.absoluteFilePath(), depth + 1);
                continue;
            }
            if (!e.isFile()) continue;
            const QString ext = e.suffix().toLower();
            if (exts.contains(ext) && hasAudioSignature(e.absoluteFilePath(), ext))
                found << e.absoluteFilePath();
            else
                ++r.notAudio;
        }
        if (r.entryLimitReached) break;
        r.unreadableNames += unreadable.count(QFile::encodeName(dirPath), depth, false);
    }
    std::sort(found.begin(), found.end());
    for (const QString& path : std::as_const(found)) r.files << QUrl::fromLocalFile(path);
    return r;
}

} // namespace ryvo
