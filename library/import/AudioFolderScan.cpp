// Any thread.
#include "library/import/AudioFolderScan.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <dirent.h>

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

// The directory listing leaves out names that are not valid UTF-8 (the program's paths are
// Unicode text, so such a file cannot be opened by name): they are counted from the raw listing,
// those with an audio extension that are not hidden.
int countNonUtf8AudioNames(const QString& dirPath) {
    DIR* dir = ::opendir(QFile::encodeName(dirPath).constData());
    if (!dir) return 0;
    int count = 0;
    while (const dirent* e = ::readdir(dir)) {
        const QByteArray name(e->d_name);
        if (name.startsWith('.') || name.isValidUtf8()) continue;
        const qsizetype dot = name.lastIndexOf('.');
        if (dot < 0) continue;
        const QString ext = QString::fromLatin1(name.mid(dot + 1)).toLower();
        if (folderImportExtensions().contains(ext)) ++count;
    }
    ::closedir(dir);
    return count;
}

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
        r.unreadableNames += countNonUtf8AudioNames(dirPath);
    }
    std::sort(found.begin(), found.end());
    for (const QString& path : std::as_const(found)) r.files << QUrl::fromLocalFile(path);
    return r;
}

} // namespace ryvo
