// GUI thread: the file and folder dialogs' results, the two-page import-to-playlist flow and the
// folder import (its walk runs on a worker). The flow's delayed steps wait for one sheet to close
// before the next opens; they run on the shared clock.
#include "ui/shell/TeskMainViewModel.h"

#include "library/PlaylistManager.h"
#include "library/import/AudioFolderScan.h"
#include "platform/Log.h"

#include <QDir>
#include <QFileInfo>

namespace ryvo {

namespace {
// The form used for playlist ids in the log lines below: upper case, without braces.
QString playlistIdText(const QUuid& id) { return id.toString(QUuid::WithoutBraces).toUpper(); }
} // namespace

QString TeskMainViewModel::trimmedPlaylistName(const QString& name) {
    // Spaces and tabs go; a line break is not trimmed (it is part of what was typed).
    const auto horizontal = [](QChar c) { return c == u'\t' || c.category() == QChar::Separator_Space; };
    // Each end stops at the first character that is not a blank, so "\t Set 1 \n" becomes "Set 1
    // \n": the line break shields the space before it. A name of blanks alone ends with from equal
    // to to and comes back empty.
    qsizetype from = 0, to = name.size();
    while (from < to && horizontal(name[from])) ++from;
    while (to > from && horizontal(name[to - 1])) --to;
    return name.mid(from, to - from);
}

// Does nothing while there is no library manager. Without a playlist id the files go to the
// library alone.
void TeskMainViewModel::importFiles(const QList<QUrl>& files, const std::optional<QUuid>& playlist) {
    if (m_libraryManager) m_libraryManager->importFiles(files, std::nullopt, playlist);
}

// ---- dialogs ----

void TeskMainViewModel::openFileImporter() {
    logLine(QStringLiteral("🔵 Import Files button clicked"));
    set(m_activeImporter, ImporterType::files);
    logLine(QStringLiteral("🔵 Set activeImporter to: .files"));
    // The kind is set before the request goes out, because handleImporterResult() gets only URLs
    // and tells a folder from files by m_activeImporter.
    Q_EMIT importerRequested(ImporterType::files);
}

void TeskMainViewModel::openFolderImporter() {
    logLine(QStringLiteral("🔵 Import Folder button clicked"));
    set(m_activeImporter, ImporterType::folder);
    logLine(QStringLiteral("🔵 Set activeImporter to: .folder"));
    Q_EMIT importerRequested(ImporterType::folder);
}

void TeskMainViewModel::importerDismissed() {
    // The kind is cleared a moment later, so a result that arrives just after the dismissal still
    // finds it. With none set, a chosen folder would be taken for a list of files.
    later(0.1, [this] { set(m_activeImporter, ImporterType::none); });
}

void TeskMainViewModel::handleImporterError(const QString& error) {
    logLine(QStringLiteral("Import error: ") + error);
    showMessage(QStringLiteral("The file dialog failed: ") + error);
}

void TeskMainViewModel::handleImporterResult(const QList<QUrl>& urls) {
    logLine(QStringLiteral("📂 File picker completed with ") + QString::number(urls.size()) + QStringLiteral(" item(s)"));
    // Copied now, because importerDismissed() may have cleared the member by the time the posted
    // step runs.
    const ImporterType importer = m_activeImporter;
    // The next step runs on a later turn, after the dialog has gone.
    mainthread::post(
        [this, importer, urls] {
            if (importer == ImporterType::folder) {
                // A folder choice imports one folder, the first URL; an empty result is dropped.
                if (!urls.isEmpty()) handleFolderImport(urls.first());
                return;
            }
            beginImportPlaylistFlow(urls);
        },
        this);
}

// Dropped files skip the playlist question and leave the flow's own state untouched.
void TeskMainViewModel::importDroppedFiles(const QList<QUrl>& urls) {
    importFiles(urls, std::nullopt);
    logLine(QStringLiteral("📥 Importing ") + QString::number(urls.size()) + QStringLiteral(" dropped file(s) directly to library"));
}

// ---- import-to-playlist flow ----

void TeskMainViewModel::beginImportPlaylistFlow(const QList<QUrl>& urls) {
    // Files, step and visibility are all written before the one signal, so a listener never sees
    // the sheet open with the previous import's files or step.
    m_pendingImportURLs = urls;
    m_importFlowStep = ImportFlowStep::playlistSelection;
    m_showingImportPlaylistFlow = true;
    Q_EMIT stateChanged();
}

void TeskMainViewModel::importWithoutPlaylist() {
    logLine(QStringLiteral("🎯 No playlist selected for ") + QString::number(m_pendingImportURLs.size()) + QStringLiteral(" files"));
    // The delayed step empties m_pendingImportURLs before it calls importFiles(), so it works from
    // this copy. The state is cleared only after the delay, which keeps the file list in place
    // while the sheet closes.
    const QList<QUrl> files = m_pendingImportURLs;
    set(m_showingImportPlaylistFlow, false);
    later(0.3, [this, files] {
        m_pendingImportURLs.clear();
        m_selectedImportPlaylist.reset();
        Q_EMIT stateChanged();
        importFiles(files, std::nullopt);
    });
}

// Turns the id text into the playlist it names and hands over to the overload below. Text that
// matches no current playlist changes nothing: the sheet stays open and the files stay pending.
void TeskMainViewModel::importIntoExistingPlaylist(const QString& playlistId) {
    const QUuid id(playlistId);
    for (const PlaylistPtr& p : playlists())
        if (p->id() == id) return importIntoExistingPlaylist(p);
}

void TeskMainViewModel::importIntoExistingPlaylist(const PlaylistPtr& playlist) {
    if (!playlist) return;
    const QString name = playlist->name();
    logLine(QStringLiteral("🎯 Selected existing playlist '") + name + QStringLiteral("' for ") +
            QString::number(m_pendingImportURLs.size()) + QStringLiteral(" files"));
    // The delayed step takes the id and name by value and does not hold the playlist itself. As in
    // importWithoutPlaylist(), the files are copied because the member is emptied before the
    // import.
    const QList<QUrl> files = m_pendingImportURLs;
    const QUuid id = playlist->id();
    set(m_showingImportPlaylistFlow, false);
    later(0.3, [this, files, id, name] {
        m_pendingImportURLs.clear();
        m_selectedImportPlaylist.reset();
        Q_EMIT stateChanged();
        importFiles(files, id);
        logLine(QStringLiteral("📋 Tracks will be automatically added to playlist '") + name +
                QStringLiteral("' after analysis completes"));
    });
}

void TeskMainViewModel::startNewPlaylistInput() {
    logLine(QStringLiteral("🎯 Creating new playlist for ") + QString::number(m_pendingImportURLs.size()) + QStringLiteral(" files"));
    set(m_showingImportPlaylistFlow, false);
    // One flag shows both pages, so it goes false now and true again after 0.3 seconds with the
    // step changed in between. The pending files are kept, since createPlaylistAndImport() needs
    // them.
    later(0.3, [this] {
        m_importFlowStep = ImportFlowStep::newPlaylistInput;
        m_showingImportPlaylistFlow = true;
        Q_EMIT stateChanged();
    });
}

void TeskMainViewModel::cancelImportFlow() {
    logLine(QStringLiteral("❌ Playlist selection cancelled"));
    set(m_showingImportPlaylistFlow, false);
    // Nothing is imported; the files are forgotten once the sheet has had time to close. The step
    // needs no reset here, as beginImportPlaylistFlow() sets it for the next import.
    later(0.2, [this] {
        m_pendingImportURLs.clear();
        m_selectedImportPlaylist.reset();
        Q_EMIT stateChanged();
    });
}

void TeskMainViewModel::createPlaylistAndImport(const QString& name) {
    logLine(QStringLiteral("💾 Creating playlist '") + name + QStringLiteral("' and importing ") +
            QString::number(m_pendingImportURLs.size()) + QStringLiteral(" files"));
    // The files are fixed at the moment of the click; the playlist itself is made only in the
    // delayed step, by finishNewPlaylistImport().
    const QList<QUrl> files = m_pendingImportURLs;
    set(m_showingImportPlaylistFlow, false);
    later(0.3, [this, name, files] { finishNewPlaylistImport(name, files); });
}

// Creates the playlist first because importFiles() needs its id. Whether or not that works, the
// files are imported and the flow returns to its starting state, with the typed name cleared and
// the first page set.
void TeskMainViewModel::finishNewPlaylistImport(const QString& name, const QList<QUrl>& files) {
    if (const PlaylistPtr playlist = m_playlistManager->createPlaylist(name)) {
        logLine(QStringLiteral("✅ Created playlist '") + name + QStringLiteral("' with ID: ") + playlistIdText(playlist->id()));
        importFiles(files, playlist->id());
        logLine(QStringLiteral("📋 Tracks will be automatically added to new playlist '") + name +
                QStringLiteral("' after analysis completes"));
    } else {
        // The files still come in; the user learns that the playlist is missing.
        showMessage(QStringLiteral("The playlist '") + name +
                    QStringLiteral("' could not be created; the files are imported without a playlist."));
        importFiles(files, std::nullopt);
    }
    m_pendingImportURLs.clear();
    m_newPlaylistName.clear();
    m_importFlowStep = ImportFlowStep::playlistSelection;
    Q_EMIT stateChanged();
}

void TeskMainViewModel::cancelNewPlaylistInput() {
    logLine(QStringLiteral("❌ New playlist input cancelled"));
    set(m_showingImportPlaylistFlow, false);
    // Unlike cancelImportFlow(), this also clears the typed name and sets the flow back to its
    // first page.
    later(0.3, [this] {
        m_pendingImportURLs.clear();
        m_newPlaylistName.clear();
        m_importFlowStep = ImportFlowStep::playlistSelection;
        Q_EMIT stateChanged();
    });
}

void TeskMainViewModel::backToPlaylistSelection() {
    logLine(QStringLiteral("⬅️ Back to playlist selection"));
    // Only the page changes: the sheet stays up, and the pending files and the typed name are
    // kept.
    later(0.1, [this] { set(m_importFlowStep, ImportFlowStep::playlistSelection); });
}

// ---- folder import ----

void TeskMainViewModel::handleFolderImport(const QUrl& folder) {
    const QString path = folder.toLocalFile();
    // cleanPath() drops a trailing slash, after which fileName() would be empty: "/music/Sets/"
    // gives "Sets". This name also becomes the playlist's name.
    const QString name = QFileInfo(QDir::cleanPath(path)).fileName();
    logLine(QStringLiteral("📁 Importing folder: ") + name);
    // Counts walks under way. It is a number and not a flag because importPaths() can start
    // several folders at once; the result handler takes each one off again.
    ++m_folderScans;
    const FolderScanLimits limits;
    // The walk gets copies of the path and limits and touches no member, as it runs on a worker.
    // The second function handles its result, and uses the same limits so that the message quotes
    // the numbers the walk really had.
    runTask<FolderScanResult>(
        [path, limits](const CancellationToken& cancel) { return scanAudioFolder(path, limits, &cancel); },
        [this, name, path, limits](FolderScanResult r) {
            --m_folderScans;
            if (!r.readable) {
                logLine(QStringLiteral("❌ Failed to enumerate folder"));
                showMessage(QStringLiteral("The folder ") + path + QStringLiteral(" cannot be read."));
            } else if (r.files.isEmpty()) {
                logLine(QStringLiteral("⚠️ No audio files found in folder"));
                showMessage(QStringLiteral("No audio files were found in the folder '") + name + QStringLiteral("'."));
            } else {
                // Reaching a limit is not a failure: the user is told, and the files found so far
                // are still imported. When both limits were reached, the entry limit is the one
                // named.
                if (r.entryLimitReached || r.depthLimitReached) {
                    const QString limit = r.entryLimitReached
                                              ? QStringLiteral("after %1 entries").arg(limits.maxEntries)
                                              : QStringLiteral("below %1 folder levels").arg(limits.maxDepth);
                    logLine(QStringLiteral("⚠️ Folder walk stopped ") + limit + QStringLiteral(" in '") + name +
                            QStringLiteral("'"));
                    showMessage(QStringLiteral("The folder '") + name + QStringLiteral("' is very large: Ryvo stopped looking ") +
                                limit + QStringLiteral(" and imports the files found so far."));
                }
                logLine(QStringLiteral("📂 Found ") + QString::number(r.files.size()) + QStringLiteral(" audio files in folder '") +
                        name + QStringLiteral("'"));
                createFolderPlaylistAndImport(name, r.files);
            }
            // Tested apart from the branches above, so skipped names are reported both when other
            // files were found and when none were.
            if (r.readable && r.unreadableNames > 0) {
                // The last four values go in with one arg() call, which fills them in a single
                // pass, so a "%4" inside the folder name is not taken for a placeholder. One file
                // reads "1 file in 'Sets' has a name", three read "3 files in 'Sets' have a name".
                const QString left = QStringLiteral("%1 file%2 in '%3' %4 a name that is not valid UTF-8 and %5 left out")
                                         .arg(r.unreadableNames)
                                         .arg(r.unreadableNames == 1 ? QString() : QStringLiteral("s"), name,
                                              r.unreadableNames == 1 ? QStringLiteral("has") : QStringLiteral("have"),
                                              r.unreadableNames == 1 ? QStringLiteral("was") : QStringLiteral("were"));
                logLine(QStringLiteral("⚠️ ") + left);
                showMessage(left + QStringLiteral(": rename to import."));
            }
            // Sent for a failed or empty walk too. After a good one it means the files were handed
            // to importFiles(), not that their analysis is done.
            Q_EMIT folderImportFinished();
        },
        this);
}

void TeskMainViewModel::createFolderPlaylistAndImport(const QString& folderName, const QList<QUrl>& files) {
    // Importing a folder again fills the playlist it made the first time.
    PlaylistPtr playlist;
    // The match is by exact name, case included, and the first one found is used, even if the user
    // made that playlist by hand.
    for (const PlaylistPtr& p : context().fetchPlaylists())
        if (p->name() == folderName) {
            playlist = p;
            break;
        }
    if (playlist) {
        logLine(QStringLiteral("✅ Using existing playlist '") + folderName + QStringLiteral("' with ID: ") + playlistIdText(playlist->id()));
    } else {
        playlist = m_playlistManager->createPlaylist(folderName);
        if (!playlist) {
            logLine(QStringLiteral("❌ Failed to create playlist"));
            showMessage(QStringLiteral("The playlist '") + folderName + QStringLiteral("' could not be created; nothing was imported."));
            // Stops before importFiles(), whereas finishNewPlaylistImport() carries on without a
            // playlist.
            return;
        }
        logLine(QStringLiteral("✅ Created playlist '") + folderName + QStringLiteral("' with ID: ") + playlistIdText(playlist->id()));
    }
    importFiles(files, playlist->id());
    logLine(QStringLiteral("🎵 Importing ") + QString::number(files.size()) + QStringLiteral(" files to library"));
    logLine(QStringLiteral("📋 Tracks will be automatically added to playlist '") + folderName +
            QStringLiteral("' after analysis completes"));
}

// Each folder starts its own import with a playlist of its own, while single files are gathered
// and go to the library together. Given "Sets", "a.mp3" and a missing "b.mp3", it scans Sets,
// imports a.mp3 and logs b.mp3.
void TeskMainViewModel::importPaths(const QStringList& paths) {
    QList<QUrl> files;
    for (const QString& p : paths) {
        const QFileInfo info(p);
        if (info.isDir())
            handleFolderImport(QUrl::fromLocalFile(info.absoluteFilePath()));
        else if (info.isFile())
            files << QUrl::fromLocalFile(info.absoluteFilePath());
        else
            logLine(QStringLiteral("❌ --import: no such file or folder: ") + p);
    }
    // With folders alone there is nothing left to do, and the playlist flow is not opened for an
    // empty list.
    if (files.isEmpty()) return;
    // The order matters: this call fills m_pendingImportURLs, which importWithoutPlaylist() then
    // copies. The second call takes the sheet's flag back at once, so no playlist choice is waited
    // for.
    beginImportPlaylistFlow(files);
    importWithoutPlaylist();
}

} // namespace ryvo
