// Brings audio files into the library and analyses new tracks in the background.
//
// importFiles returns at once: a worker reads each file's tags, artwork and duration, inserts one
// Track per file with provisional values (marked isAnalyzing) in a context of its own, saves the
// batch once and announces it with "LibraryImportComplete". The batch's tracks then join the
// analysis queue: at most two analyses run at a time across all imports, started in import order,
// each on a worker with its own store context; results are written by applyAnalysisResult. The
// orphan clean-up removes tracks still marked isAnalyzing that were never analysed, except those
// queued, being analysed or held for a re-analysis; it decides that on its worker under the queue's
// lock, marking the tracks it deletes as going, and deletes and saves after the lock, so nothing
// waits on the manager while a large library is written. A file is imported once however many imports run at
// a time: each import sees the files the others have taken, whether saved yet or not. A track
// imported into a playlist keeps that playlist until its analysis has placed it there. A mark on a track analysed before can only be left by a re-analysis that never
// ended (a quit or a crash): such marks are cleared, at start-up and by the clean-up, never taken
// as a reason to delete.
//
// The manager lives on the GUI thread; its public operations are called there.
#pragma once

#include "library/ModelStore.h"
#include "library/import/AnalysisServices.h"

#include <QDeadlineTimer>
#include <QHash>
#include <QList>
#include <QObject>
#include <QSet>
#include <QUrl>
#include <QUuid>

#include <functional>
#include <memory>
#include <mutex>
#include <optional>

namespace ryvo {

class LibraryManager : public QObject {
    Q_OBJECT
    // Shown by the views; the import and the analysis report through the store and the log instead
    // (and a batch that could not be saved through importFailed).
    Q_PROPERTY(bool showFileImporter READ showFileImporter CONSTANT)
    Q_PROPERTY(bool showFolderImporter READ showFolderImporter CONSTANT)
    Q_PROPERTY(bool showAnalysisProgress READ showAnalysisProgress CONSTANT)
    Q_PROPERTY(bool isAnalyzing READ isAnalyzing CONSTANT)
    Q_PROPERTY(double analysisProgress READ analysisProgress CONSTANT)
    Q_PROPERTY(QString currentAnalyzingFile READ currentAnalyzingFile CONSTANT)
    Q_PROPERTY(int totalFiles READ totalFiles CONSTANT)
    Q_PROPERTY(int processedFiles READ processedFiles CONSTANT)
    Q_PROPERTY(int pendingResultsCount READ pendingResultsCount CONSTANT)
public:
    static constexpr int kMaxConcurrentAnalyses = 2;

    explicit LibraryManager(TrackAnalysisServices services = {}, QObject* parent = nullptr);
    // Drops queued analyses and waits for running imports, analyses and clean-ups to end, unless
    // finish() was called: then it waits no more.
    ~LibraryManager() override;

    // For the owner as it goes: drops queued analyses, asks running work to stop and waits for it
    // until `deadline`. True when everything ended. Otherwise what still runs (a read stuck on a
    // file system that stopped answering) is logged and left running: it keeps using the store,
    // which its owner must then leave open (see workStillRunning), and nothing here waits for it
    // again. The manager starts no new work afterwards.
    bool finish(QDeadlineTimer deadline);
    // Whether imports, analyses or clean-ups of this manager still run; it may be asked after the
    // manager has gone (the owner of the store asks before it closes the store).
    std::function<bool()> workStillRunning() const;

    bool showFileImporter() const { return false; }
    bool showFolderImporter() const { return false; }
    bool showAnalysisProgress() const { return false; }
    bool isAnalyzing() const { return false; }
    double analysisProgress() const { return 0; }
    QString currentAnalyzingFile() const { return {}; }
    int totalFiles() const { return 0; }
    int processedFiles() const { return 0; }
    int pendingResultsCount() const { return 0; }

    // The store's main context; its container is what imports and clean-ups work on. Also makes
    // the analysis results folder, and clears the marks a re-analysis of an earlier run left on
    // tracks analysed before (saved at once; logged when the save fails).
    void setModelContainer(ModelContext& context);
    ModelContext* modelContext() const { return m_modelContext; }

    // Imports local files in the given order; returns at once.
    void importFiles(const QList<QUrl>& urls, const std::optional<QString>& manualGenre = std::nullopt,
                     const std::optional<QUuid>& targetPlaylistID = std::nullopt);
    // Removes every never-analysed track still marked isAnalyzing whose analysis is neither queued
    // nor running and which is not held for a re-analysis; clears the stale mark of a marked track
    // analysed before. Returns at once.
    void cleanupOrphanedTracks();
    // A re-analysis outside the manager (the window's) holds its track from the clean-up from
    // before it marks the track until after it has saved the cleared mark. Holds of one id nest.
    // False, and nothing held, when a running clean-up is deleting the track already.
    [[nodiscard]] bool holdForReanalysis(const QUuid& id);
    void releaseReanalysis(const QUuid& id);
    // Queues the analysis of every track with a file still marked isAnalyzing and neither queued
    // nor running: those of an import that ended with the program or whose results could not be
    // saved. A genre the import set by hand is kept as the manual genre. Returns at once.
    void resumeUnfinishedAnalyses();

    // The audio files under a folder and its subfolders, by extension, sorted by path.
    static QList<QUrl> audioFilesInFolder(const QString& folder);
    static const QStringList& audioExtensions();   // mp3 m4a wav flac aac ogg aiff alac
    // The window's words for files an import left out as already in the library.
    static QString alreadyInLibraryText(const QStringList& filenames);

    // Observation for tests, benchmarks and the views.
    QSet<QUuid> tracksInAnalysis() const;   // queued or running
    int analysesInFlight() const;
    int peakAnalysesInFlight() const;        // most at once since the manager was made
    bool isIdle() const;                     // no import, analysis or clean-up running or queued
    QSet<QUuid> tracksBeingRemoved() const;  // decided on by a running clean-up, not yet deleted
    int claimedLocations() const;            // file locations the import holds as taken

    struct Shared;

Q_SIGNALS:
    // GUI thread: an import's batch of `count` tracks could not be saved, so none of it was
    // imported (the log has the same line).
    void importFailed(int count, const QString& error);
    // GUI thread: an analysis result could not be saved (a full disk, most often). The analyses
    // still queued were dropped; `unfinished` tracks stay marked isAnalyzing for a later
    // resumeUnfinishedAnalyses or a re-analysis. Emitted once until a new import or resume starts.
    void analysisSaveFailed(int unfinished, const QString& error);
    // GUI thread: an imported track's analysis failed (the file is unreadable, too long, damaged…);
    // `error` is the analysis error's code, analysisFailureText words it. The log has the same.
    void analysisFailed(const QString& filename, const QString& error);
    // GUI thread: an import's saved batch left out these files (their names) as already in the
    // library; alreadyInLibraryText words them. The log has a line for each.
    void filesAlreadyInLibrary(const QStringList& filenames);

private:
    ModelContainer* container() const;
    void clearStaleMarks(ModelContext& context);

    ModelContext* m_modelContext = nullptr;
    mutable std::mutex m_containerLock;
    ModelContainer* m_container = nullptr;
    std::shared_ptr<Shared> d;
    bool m_finished = false;
};

} // namespace ryvo
