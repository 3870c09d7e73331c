/*
 * Connects QML drag and drop to the rules in ryvo::drops and to the main window. A file drop is
 * accepted from its names at once, sorted by content in a task, and then passed to the window's
 * import handlers. A track drag travels as id text: trackDragText writes it, and holdsLibraryTrack
 * and dropOnPlaylist parse it again and look the track up in the window.
 */
#include "ui/library/LibraryDrops.h"

#include "library/PlaylistManager.h"
#include "platform/Log.h"
#include "platform/MainThread.h"
#include "ui/library/DropPayload.h"
#include "ui/shell/TeskMainViewModel.h"

#include <QFileInfo>
#include <QPointer>

namespace ryvo {

bool LibraryDrops::holdsImportable(const QList<QUrl>& urls) const {
    return drops::mayHoldImportable(urls, drops::isFolderOnDisk);
}

// True means only that the drop was taken: it is returned before the contents are sorted, so the
// plan may still turn out empty. The outcome arrives later through fileDropHandled.
bool LibraryDrops::importDrop(TeskMainViewModel* view, const QList<QUrl>& urls) {
    if (!view || !holdsImportable(urls)) return false;
    logLine(QStringLiteral("🎯 Drop detected in library - ") + QString::number(urls.size()) + QStringLiteral(" items"));
    for (const QUrl& url : urls) logLine(QStringLiteral("📁 Dropped URL: ") + url.path());
    // This object may be gone when the task ends. The imports go through view, so only the closing
    // signal depends on self.
    QPointer<LibraryDrops> self(this);
    runTask<drops::FilePlan>(
        [urls](const CancellationToken&) { return drops::planFiles(urls, drops::probeDisk); },
        [view, self](drops::FilePlan plan) {
            // Taken by the names alone: the contents may still hold nothing to import.
            if (!plan.importable()) logLine(QStringLiteral("⚠️ Nothing in the drop can be imported"));
            if (!plan.audioFiles.isEmpty()) {
                logLine(QStringLiteral("🎵 Importing ") + QString::number(plan.audioFiles.size()) +
                        QStringLiteral(" audio files directly"));
                view->importDroppedFiles(plan.audioFiles);
            }
            // Not an alternative to the audio files: a mixed drop of two songs and a folder runs
            // both imports.
            if (!plan.folders.isEmpty()) {
                const QUrl& first = plan.folders.first();
                logLine(QStringLiteral("📂 Importing dropped folder: ") + first.toLocalFile());
                view->handleFolderImport(first);
                if (plan.folders.size() > 1)
                    logLine(QStringLiteral("⚠️ Multiple folders dropped - only processing first one: ") +
                            QFileInfo(first.toLocalFile()).fileName());
            }
            // Reports what the plan found, not what was imported: three dropped folders give 3
            // though one was handed on, and an empty plan gives 0 and 0.
            if (self) Q_EMIT self->fileDropHandled(int(plan.audioFiles.size()), int(plan.folders.size()));
        },
        view);
    return true;
}

QString LibraryDrops::trackDragText(const QString& trackId) {
    // A braced id has 38 characters, so mid(1, 36) takes the part between the braces. Text that is
    // no id yields an empty string, which the drop side refuses.
    const QUuid id = drops::parseTrackId(trackId.startsWith(u'{') ? trackId.mid(1, 36) : trackId);
    return id.isNull() ? QString() : id.toString(QUuid::WithoutBraces).toUpper();
}

bool LibraryDrops::holdsLibraryTrack(TeskMainViewModel* view, const QString& text) const {
    if (!view) return false;
    const QUuid id = drops::parseTrackId(text);
    // Writing the parsed id out again gives the lookup one spelling, whatever case or surrounding
    // space the drag text had.
    return !id.isNull() && view->trackWithId(id.toString(QUuid::WithoutBraces)) != nullptr;
}

bool LibraryDrops::dropOnPlaylist(TeskMainViewModel* view, const QString& text, const QString& playlistId) {
    if (!view) return false;
    const QUuid trackId = drops::parseTrackId(text);
    if (trackId.isNull()) return false;
    // The whole library: a playlist's own section lists only what it already holds.
    const TrackPtr track = view->trackWithId(trackId.toString(QUuid::WithoutBraces));
    if (!track) return false;
    PlaylistPtr playlist;
    // Text that is no id becomes the null id here, so it falls through to the missing playlist
    // return unless a playlist has that id.
    const QUuid wanted(playlistId);
    for (const PlaylistPtr& p : view->playlists())
        if (p->id() == wanted) playlist = p;
    if (!playlist) return false;
    view->playlistManager().addTrack(track, playlist);
    // The manager saves and rolls back on failure, so membership tells whether the drop stuck.
    if (!playlist->trackIDs().contains(track->id())) return false;
    // Reached whenever the track is in the playlist now, which would also hold for one that was
    // there before the drop.
    logLine(QStringLiteral("✅ Dropped '") + track->title() + QStringLiteral("' into playlist '") + playlist->name() +
            QStringLiteral("'"));
    return true;
}

} // namespace ryvo
