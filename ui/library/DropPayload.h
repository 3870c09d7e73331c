// What a drop onto the library holds, decided from the drop's data alone: audio files and folders
// to import, the ids of library tracks dragged out of a row, or nothing the library can take.
//
// The file system and the library are asked through two small functions, so the rules run over
// real files in the program and over any stand-in in tests. Pure apart from those two; any thread
// (the file checks read from disk, so the program runs the full classification on a worker).
#pragma once

#include <QList>
#include <QString>
#include <QStringList>
#include <QUrl>
#include <QUuid>

#include <functional>

namespace ryvo::drops {

// What the file system says about one dropped path.
struct FileFacts {
    bool exists = false;
    bool isDirectory = false;
    bool audioContent = false;   // the first bytes fit the container the (lower-case) extension names
};
using FileProbe = std::function<FileFacts(const QString& path, const QString& lowerExtension)>;

// The real file system, with the content check the folder import uses.
FileFacts probeDisk(const QString& path, const QString& lowerExtension);

// Extensions of loose files a drop imports (lower case): mp3 m4a wav aiff flac. Smaller than the
// folder import's list: a dropped folder is walked by the folder import with its own list.
const QStringList& droppedFileExtensions();

// The importable part of a drop's URLs, in the order given.
struct FilePlan {
    QList<QUrl> audioFiles;   // existing files with an accepted extension and audio content
    QList<QUrl> folders;      // existing folders; only the first is imported
    int skipped = 0;          // other files, missing paths, URLs that are not local files

    bool importable() const { return !audioFiles.isEmpty() || !folders.isEmpty(); }
};

// Whether a drag may hold something to import, decided as it enters without reading any file, so a
// drag of thousands of files or from a slow mount never holds up the window: a local file whose
// name has an extension a drop imports, or a folder. Only names without such an extension are
// asked of `isFolder`, at most kMaxFolderLooks of them; past that the drag is taken and the drop's
// sorting on a worker (planFiles) decides.
constexpr int kMaxFolderLooks = 16;
bool mayHoldImportable(const QList<QUrl>& urls, const std::function<bool(const QString& path)>& isFolder);
// The real file system's answer (one status look, no read).
bool isFolderOnDisk(const QString& path);

// Sorts the URLs. Only local files count: a web address or any other scheme is never fetched.
// With `stopAtFirst`, stops at the first importable URL (enough to decide whether to accept).
FilePlan planFiles(const QList<QUrl>& urls, const FileProbe& probe, bool stopAtFirst = false);

// The track id a row's drag carries: one id in the standard 36-character form (either case),
// surrounding white space allowed. Anything else, the null id included, is no id.
QUuid parseTrackId(const QString& text);

enum class Kind {
    nothing,    // nothing the library can take
    files,      // audio files and/or folders to import
    track,      // the id of a track the library holds
};

struct Classification {
    Kind kind = Kind::nothing;
    FilePlan files;   // for Kind::files
    QUuid trackId;    // for Kind::track
};

// True when the library holds a track with that id (the whole library, not one section's list).
using TrackLookup = std::function<bool(const QUuid& id)>;

// Files win over text: a file manager offers the paths as text too, and those are no ids.
Classification classify(const QList<QUrl>& urls, const QString& text, const FileProbe& probe,
                        const TrackLookup& isLibraryTrack);

} // namespace ryvo::drops
