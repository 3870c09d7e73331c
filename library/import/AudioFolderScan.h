// The audio files of a folder and its subfolders, for a folder import. Hidden entries (names
// starting with a dot) and everything under them are skipped, symbolic links to folders are not
// followed (a link loop cannot trap the walk), and the walk is bounded in depth and in the number
// of entries it looks at. A file counts as audio by its extension and by its first bytes, so a
// text file named "x.mp3" is left out. Any thread; blocking file-system reads.
#pragma once

#include "platform/MainThread.h"

#include <QList>
#include <QString>
#include <QUrl>

namespace ryvo {

struct FolderScanLimits {
    int maxDepth = 32;          // folders below the chosen one
    int maxEntries = 200000;    // directory entries looked at, hidden ones included
};

struct FolderScanResult {
    bool readable = false;      // the chosen folder could be listed
    QList<QUrl> files;          // sorted by path
    int notAudio = 0;           // files with another extension or other content
    int hiddenSkipped = 0;      // hidden entries left out (their contents are not counted)
    int linkedFoldersSkipped = 0;
    // Audio files whose names, or the names of folders they lie in, are not valid UTF-8: the
    // program's paths are Unicode text, so these cannot be opened by name and are left out
    // (counted so the user can be told).
    int unreadableNames = 0;
    bool depthLimitReached = false;
    bool entryLimitReached = false;   // the walk stopped early; `files` holds what it found
};

FolderScanResult scanAudioFolder(const QString& folder, const FolderScanLimits& limits = {},
                                 const CancellationToken* cancel = nullptr);

// mp3 m4a wav flac aac ogg aiff alac, lower case.
const QStringList& folderImportExtensions();

// Whether the file's first bytes fit the container its extension names (lower case).
bool hasAudioSignature(const QString& path, const QString& extension);

} // namespace ryvo
