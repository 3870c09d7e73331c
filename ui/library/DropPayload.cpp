/*
 * Sorts what a drag carries into files, folders or a track id. mayHoldImportable gives a quick
 * answer from names while the drag hovers; planFiles later asks the probe about each local path
 * and gives the final one. classify joins planFiles and parseTrackId, with URLs taking precedence
 * over text. Apart from the fixed extension list nothing is kept between calls.
 */
#include "ui/library/DropPayload.h"

#include "library/import/AudioFolderScan.h"

#include <QFileInfo>

namespace ryvo::drops {

FileFacts probeDisk(const QString& path, const QString& lowerExtension) {
    const QFileInfo info(path);
    FileFacts f;
    f.exists = info.exists();
    f.isDirectory = info.isDir();
    // The signature is read last, so folders, missing paths and files with other extensions cost
    // only a status look and keep audioContent false.
    if (f.exists && !f.isDirectory && droppedFileExtensions().contains(lowerExtension))
        f.audioContent = hasAudioSignature(path, lowerExtension);
    return f;
}

const QStringList& droppedFileExtensions() {
    static const QStringList list = {QStringLiteral("mp3"), QStringLiteral("m4a"), QStringLiteral("wav"),
                                     QStringLiteral("aiff"), QStringLiteral("flac")};
    return list;
}

FilePlan planFiles(const QList<QUrl>& urls, const FileProbe& probe, bool stopAtFirst) {
    FilePlan plan;
    for (const QUrl& url : urls) {
        if (!url.isValid() || !url.isLocalFile() || url.toLocalFile().isEmpty()) {
            ++plan.skipped;
            continue;
        }
        const QString path = url.toLocalFile();
        const QString ext = QFileInfo(path).suffix().toLower();
        const FileFacts facts = probe(path, ext);
        // Folders are tested before extensions, so a folder named "Live.mp3" is planned as a
        // folder.
        if (facts.exists && facts.isDirectory)
            plan.folders << url;
        else if (facts.exists && facts.audioContent && droppedFileExtensions().contains(ext))
            plan.audioFiles << url;
        else
            ++plan.skipped;
        // An early stop leaves the later URLs out of skipped too, so the counts then cover only
        // part of the drop.
        if (stopAtFirst && plan.importable()) break;
    }
    return plan;
}

bool mayHoldImportable(const QList<QUrl>& urls, const std::function<bool(const QString& path)>& isFolder) {
    int looks = 0;
    for (const QUrl& url : urls) {
        if (!url.isValid() || !url.isLocalFile() || url.toLocalFile().isEmpty()) continue;
        const QString path = url.toLocalFile();
        if (droppedFileExtensions().contains(QFileInfo(path).suffix().toLower())) return true;
        // The count is compared before it grows: names 1 to 16 are asked of isFolder, and the 17th
        // returns true unasked.
        if (looks++ == kMaxFolderLooks) return true;
        if (isFolder && isFolder(path)) return true;
    }
    return false;
}

bool isFolderOnDisk(const QString& path) { return QFileInfo(path).isDir(); }

QUuid parseTrackId(const QString& text) {
    const QString s = text.trimmed();
    // 32 hex digits and 4 dashes; the length check also keeps s.at(i) in range.
    if (s.size() != 36) return {};
    for (int i = 0; i < 36; ++i) {
        const QChar c = s.at(i);
        const bool dash = i == 8 || i == 13 || i == 18 || i == 23;
        const bool hex = (c >= u'0' && c <= u'9') || (c >= u'a' && c <= u'f') || (c >= u'A' && c <= u'F');
        if (dash ? c != u'-' : !hex) return {};
    }
    return QUuid::fromString(s);
}

Classification classify(const QList<QUrl>& urls, const QString& text, const FileProbe& probe,
                        const TrackLookup& isLibraryTrack) {
    Classification c;
    if (!urls.isEmpty()) {
        c.files = planFiles(urls, probe);
        if (c.files.importable()) c.kind = Kind::files;
        // Returns even when no URL was importable: kind stays nothing, the text is not tried, and
        // files.skipped still tells how many were refused.
        return c;
    }
    const QUuid id = parseTrackId(text);
    if (!id.isNull() && isLibraryTrack && isLibraryTrack(id)) {
        c.kind = Kind::track;
        c.trackId = id;
    }
    return c;
}

} // namespace ryvo::drops
