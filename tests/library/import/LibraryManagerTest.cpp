// Import of a mixed folder, the two-at-a-time analysis queue, applying results (genre, playlist)
// and the orphan clean-up, with the analysis and the genre lookup replaced by test doubles.
#include "library/LibraryManager.h"
#include "library/AnalysisResult.h"

#include "library/import/AudioFolderScan.h"
#include "library/import/TagReader.h"

#include "platform/Log.h"
#include "platform/MainThread.h"
#include "platform/NotificationCenter.h"
#include "support/StoreSql.h"
#include "support/TestEnv.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <gtest/gtest.h>

#include <condition_variable>
#include <thread>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <chrono>
#include <mutex>

using namespace ryvo;
using ryvo::test::fixturePath;
using ryvo::test::pumpUntil;

namespace {

// An analyser double: records the order and overlap of calls and, when gated, holds each call
// until the test lets it finish.
struct FakeAnalysis {
    std::mutex mutex;
    std::condition_variable cv;
    bool gated = false;
    int permits = 0;
    int inFlight = 0;
    int maxInFlight = 0;
    QStringList started;
    QSet<QString> failing;   // file names whose analysis fails
    int lookups = 0;
    GenreDecision decision{"Deephouse", std::nullopt, "iTunes"};

    void release(int n = 1) {
        {
            std::lock_guard<std::mutex> lock(mutex);
            permits += n;
        }
        cv.notify_all();
    }
    int startedCount() {
        std::lock_guard<std::mutex> lock(mutex);
        return int(started.size());
    }

    TrackAnalysisServices services() {
        TrackAnalysisServices s;
        s.makeAnalyzer = [this]() -> AnalyzeTrackFn {
            return [this](const QString& path, const std::optional<QString>& manualGenre, const CancellationToken& cancel,
                          QString* error) -> std::optional<AnalysisResult> {
                const QString name = QFileInfo(path).fileName();
                {
                    std::unique_lock<std::mutex> lock(mutex);
                    started.append(name);
                    maxInFlight = std::max(maxInFlight, ++inFlight);
                    // A cancellation does not notify this condition: look at the token again now and then
                    // so an analysis the manager cancels at its finish ends instead of waiting for ever.
                    if (gated)
                        while (!(permits > 0 || cancel.isCancelled())) cv.wait_for(lock, std::chrono::milliseconds(5));
                    if (gated && permits > 0) --permits;
                    --inFlight;
                }
                if (failing.contains(name)) {
                    *error = "unreadable audio";
                    return std::nullopt;
                }
                AnalysisResult a;
                a.filename = name;
                a.bpm = 63.5;
                a.smartBPM = 127;
                a.camelotKey = "5A";
                a.keySignature = "Cm";
                a.energy = 0.81;
                a.genre = manualGenre.value_or("House");
                a.duration = 1.0;
                a.cueIn = 16;
                a.cueDrop = 32;
                a.cueOut = 0.8;
                a.beatGrid = std::vector<double>{0.25, 0.72};
                a.beatGridSampleFrames = std::vector<int64_t>{5512, 15876};
                a.beatGridSampleRate = 22050;
                a.timeSignature = "4/4";
                a.lufs = -11;
                a.peakDB = -1;
                a.rmsDB = -14;
                a.normalizedGain = -3;
                return a;
            };
        };
        s.lookupGenre = [this](const QString&, const QString&, const QString&, double, const CancellationToken&) {
            std::lock_guard<std::mutex> lock(mutex);
            ++lookups;
            return decision;
        };
        return s;
    }
};

// A tag reader double that holds every read until opened, as a read from a slow or dead mount does.
struct HeldTagReads {
    std::mutex mutex;
    std::condition_variable cv;
    bool open = false;
    int waiting = 0;

    void release() {
        {
            std::lock_guard<std::mutex> lock(mutex);
            open = true;
        }
        cv.notify_all();
    }
    int waitingCount() {
        std::lock_guard<std::mutex> lock(mutex);
        return waiting;
    }
    ReadTagsFn reader() {
        return [this](const QString& path, QString* why) {
            {
                std::unique_lock<std::mutex> lock(mutex);
                ++waiting;
                cv.wait(lock, [&] { return open; });
                --waiting;
            }
            return readFileTags(path, why);
        };
    }
};

struct Library {
    test::TempHome home;
    std::unique_ptr<ModelContainer> store;
    Library() {
        QString error;
        store = ModelContainer::open(home.file("library.store"), &error);
        EXPECT_TRUE(store) << error.toStdString();
    }
    ModelContext& main() { return store->mainContext(); }
    TrackPtr byFile(const QString& name) {
        for (const TrackPtr& t : main().fetchTracks())
            if (t->filename() == name) return t;
        return nullptr;
    }
};

QList<QUrl> folderFiles() { return LibraryManager::audioFilesInFolder(fixturePath("import")); }

} // namespace

TEST(LibraryImport, MixedFolderGivesOneTrackPerReadableAudioFile) {
    Library lib;
    LogCapture log;
    FakeAnalysis fake;
    fake.failing = {"tagged.mp3", "tagged.m4a", "tagged.flac", "tagged.ogg", "info.wav", "untagged.aiff", "raw.aac"};
    LibraryManager manager(fake.services());
    manager.setModelContainer(lib.main());
    int announced = 0;
    NotificationCenter::defaultCenter().addObserver("LibraryImportComplete", [&](const Notification&) { ++announced; },
                                                    &manager);

    QList<QUrl> urls = folderFiles();
    QStringList names;
    for (const QUrl& u : urls) names.append(QFileInfo(u.toLocalFile()).fileName());
    EXPECT_EQ(names, QStringList({"broken.mp3", "info.wav", "untagged.aiff", "raw.aac", "tagged.flac", "tagged.m4a",
                                  "tagged.mp3", "tagged.ogg"}))
        << "nested folders are searched, notes.txt and cover.png are not audio";
    urls.insert(2, QUrl::fromLocalFile(lib.home.file("gone.mp3")));

    manager.importFiles(urls);
    ASSERT_TRUE(pumpUntil([&] { return manager.isIdle() && announced == 1; }, 20000));

    EXPECT_TRUE(log.contains("📥 Quick import: 9 tracks"));
    EXPECT_TRUE(log.contains("📥 Quick import: 9 tracks (analysis will happen in background)"));
    EXPECT_EQ(log.count("⚠️ Import failed: "), 1);
    EXPECT_TRUE(log.contains("⚠️ Import failed: broken.mp3"));
    EXPECT_FALSE(log.contains("gone.mp3")) << "a missing file is skipped silently";
    EXPECT_TRUE(log.contains("✅ Imported 7 tracks instantly!"));
    EXPECT_EQ(log.count("🎨 [ARTWORK EXTRACT] Found embedded artwork: "), 3);
    EXPECT_EQ(log.count("⚠️ Analysis failed: "), 7) << "a failed analysis names its file";
    EXPECT_TRUE(log.contains("⚠️ Analysis failed: raw.aac: unreadable audio"));
    EXPECT_TRUE(log.contains("✅ Background analysis complete: 0/7 tracks"));

    struct Expect {
        const char* file;
        const char* title;
        const char* artist;
        std::optional<QString> album;
        std::optional<qint64> year;
        bool artwork;
    };
    const Expect cases[] = {
        {"tagged.mp3", "Night Drive", "Ryvo Test", "Fixtures", 2019, true},
        {"tagged.m4a", "Harbour Lights", "Ryvo Test", std::nullopt, 2021, true},
        {"tagged.flac", "Flac Song", "Flac Artist", std::nullopt, std::nullopt, true},
        {"tagged.ogg", "Ogg Song", "Ogg Artist", std::nullopt, std::nullopt, false},
        {"info.wav", "Wave Song", "Wave Artist", std::nullopt, std::nullopt, false},
        {"untagged.aiff", "untagged", "Unknown Artist", std::nullopt, std::nullopt, false},
        {"raw.aac", "raw", "Unknown Artist", std::nullopt, std::nullopt, false},
    };
    ASSERT_EQ(lib.main().trackCount(), 7);
    for (const Expect& c : cases) {
        SCOPED_TRACE(c.file);
        TrackPtr t = lib.byFile(c.file);
        ASSERT_TRUE(t);
        EXPECT_EQ(t->title(), c.title);
        EXPECT_EQ(t->artist(), c.artist);
        EXPECT_EQ(t->album(), c.album);
        EXPECT_EQ(t->year(), c.year);
        EXPECT_EQ(t->artworkData().has_value(), c.artwork);
        EXPECT_NEAR(t->duration(), 1.0, 0.1);
        // The analysis failed: the track says so instead of staying under analysis with the
        // import's placeholder tempo and key shown as measured.
        EXPECT_FALSE(t->isAnalyzing());
        EXPECT_TRUE(analysisFailed(*t));
        EXPECT_EQ(t->bpm(), 0);
        EXPECT_EQ(t->smartBPM(), 0);
        EXPECT_EQ(t->camelotKey(), "");
        EXPECT_EQ(t->energy(), 0.5);
        EXPECT_EQ(t->genre(), "Unknown");
        EXPECT_EQ(t->cueIn(), 16);
        EXPECT_EQ(t->cueDrop(), 32);
        EXPECT_DOUBLE_EQ(t->cueOut(), 0.8 * t->duration());
        EXPECT_FALSE(t->genreSource().has_value());
        EXPECT_FALSE(t->analyzedDate().has_value());
        ASSERT_TRUE(t->fileURL().has_value());
        EXPECT_EQ(t->fileURL()->toLocalFile(), QFileInfo(fixturePath(QString("import/") + (QString(c.file) == "raw.aac" ? "nested/" : QString(c.file) == "untagged.aiff" ? "nested/deeper/" : "") + c.file)).canonicalFilePath());
        EXPECT_EQ(t->bookmarkData(), t->fileURL()->toEncoded());
    }
}

TEST(LibraryImport, EmptyBatchAndMissingStoreAreAnnounced) {
    Library lib;
    LogCapture log;
    FakeAnalysis fake;
    LibraryManager manager(fake.services());
    manager.importFiles({QUrl::fromLocalFile(fixturePath("import/tagged.mp3"))});
    manager.cleanupOrphanedTracks();
    EXPECT_EQ(log.lines(), QStringList({"📚 LibraryManager initialized", "❌ [IMPORT] No model container available",
                                        "❌ [CLEANUP] No model context available"}));

    manager.setModelContainer(lib.main());
    EXPECT_TRUE(QFileInfo(lib.home.file(".local/share/com.ryvo.analysis-results")).isDir());
    int announced = 0;
    NotificationCenter::defaultCenter().addObserver("LibraryImportComplete", [&](const Notification&) { ++announced; },
                                                    &manager);
    log.clear();
    manager.importFiles({});
    ASSERT_TRUE(pumpUntil([&] { return log.contains("✅ Background analysis complete: "); }));
    EXPECT_EQ(announced, 1);
    EXPECT_EQ(log.lines(), QStringList({"📥 Quick import: 0 tracks", "📥 Quick import: 0 tracks (analysis will happen in background)",
                                        "✅ Imported 0 tracks instantly!", "🔬 Starting background analysis for 0 tracks...",
                                        "   ⚡️ Throttling to max 2 concurrent analyses to prevent CPU overload",
                                        "✅ Background analysis complete: 0/0 tracks"}));
}

// Two overlapping imports share one limit: never more than two analyses at once, started in
// import order, each batch closing with its own count.
TEST(LibraryImport, AnalysesRunTwoAtATimeInImportOrder) {
    Library lib;
    LogCapture log;
    FakeAnalysis fake;
    fake.gated = true;
    fake.failing = {"info.wav"};
    LibraryManager manager(fake.services());
    manager.setModelContainer(lib.main());

    const QString dir = fixturePath("import/");
    // The same content under another path is a file of its own.
    const QString copy = lib.home.file("copy.mp3");
    ASSERT_TRUE(QFile::copy(dir + "tagged.mp3", copy));
    const QStringList first = {"tagged.mp3", "tagged.m4a", "tagged.flac", "tagged.ogg", "info.wav"};
    const QStringList second = {"nested/raw.aac", "nested/deeper/untagged.aiff", copy};
    auto urls = [&](const QStringList& names) {
        QList<QUrl> list;
        for (const QString& n : names) list.append(QUrl::fromLocalFile(n.startsWith('/') ? n : dir + n));
        return list;
    };
    manager.importFiles(urls(first));
    ASSERT_TRUE(pumpUntil([&] { return fake.startedCount() == 2; }));
    manager.importFiles(urls(second));
    ASSERT_TRUE(pumpUntil([&] { return log.contains("🔬 Starting background analysis for 3 tracks..."); }));

    QStringList expectedOrder;
    for (const QString& n : first + second) expectedOrder.append(QFileInfo(n).fileName());
    EXPECT_EQ(QSet<QString>(fake.started.begin(), fake.started.end()), QSet<QString>({"tagged.mp3", "tagged.m4a"}));
    for (int next = 2; next < expectedOrder.size(); ++next) {
        EXPECT_EQ(manager.analysesInFlight(), 2);
        fake.release();
        ASSERT_TRUE(pumpUntil([&] { return fake.startedCount() == next + 1; }));
        std::lock_guard<std::mutex> lock(fake.mutex);
        EXPECT_EQ(fake.started.at(next), expectedOrder.at(next)) << "start " << next;
    }
    fake.release(2);
    ASSERT_TRUE(pumpUntil([&] { return manager.isIdle(); }, 20000));

    EXPECT_EQ(fake.maxInFlight, 2);
    EXPECT_EQ(manager.peakAnalysesInFlight(), 2);
    EXPECT_TRUE(log.contains("✅ Background analysis complete: 4/5 tracks"));
    EXPECT_TRUE(log.contains("✅ Background analysis complete: 3/3 tracks"));
    EXPECT_TRUE(log.contains("⚠️ Analysis failed: info.wav: unreadable audio"));
    EXPECT_EQ(log.count("🔬 Analyzed: "), 0) << "no batch reached five applied results";
    EXPECT_EQ(lib.main().trackCount(), 8);

    TrackFetch analysed;
    analysed.isAnalyzing = false;
    EXPECT_EQ(lib.main().fetchTracks(analysed).size(), 8u) << "the failed one is no longer under analysis either";
    ASSERT_TRUE(lib.byFile("info.wav"));
    EXPECT_TRUE(analysisFailed(*lib.byFile("info.wav")));
    TrackPtr t = lib.byFile("tagged.ogg");
    ASSERT_TRUE(t);
    EXPECT_FALSE(t->isAnalyzing());
    EXPECT_TRUE(t->analyzedDate().has_value());
    EXPECT_EQ(t->bpm(), 63.5);
    EXPECT_EQ(t->smartBPM(), 127);
    EXPECT_EQ(t->camelotKey(), "5A");
    EXPECT_EQ(t->keySignature(), "Cm");
    EXPECT_EQ(t->genre(), "Deephouse");
    EXPECT_EQ(t->genreSource(), "iTunes");
    EXPECT_EQ(t->beatGridSampleFrames(), (QVector<qint64>{5512, 15876}));
    EXPECT_EQ(t->timeSignature(), "4/4");
    EXPECT_FALSE(t->hasVocals().has_value());
    EXPECT_FALSE(t->vocalTimeline().has_value());
    EXPECT_EQ(t->vocalTimelineData(), QByteArray("null"));
    EXPECT_EQ(t->title(), "Ogg Song") << "tags keep their import values";
    EXPECT_TRUE(log.contains("   🌐 Genre corrected: House → Deephouse (iTunes: ?)"));
}

// Results of one batch that finish together all reach the target playlist once; a manual genre
// skips the lookup; the fifth applied result logs progress.
TEST(LibraryImport, ResultsReachThePlaylistWithoutLostUpdates) {
    Library lib;
    LogCapture log;
    FakeAnalysis fake;
    LibraryManager manager(fake.services());
    manager.setModelContainer(lib.main());

    PlaylistPtr playlist = Playlist::make("Warm Up");
    lib.main().insert(playlist);
    ASSERT_TRUE(lib.main().save());

    // Six files, as one file is one track.
    QList<QUrl> urls;
    for (int i = 0; i < 6; ++i) {
        const QString copy = lib.home.file(QString("info-%1.wav").arg(i));
        ASSERT_TRUE(QFile::copy(fixturePath("import/info.wav"), copy));
        urls.append(QUrl::fromLocalFile(copy));
    }
    manager.importFiles(urls, QString("Techno"), playlist->id());
    ASSERT_TRUE(pumpUntil([&] { return log.contains("✅ Background analysis complete: "); }, 20000));
    ASSERT_TRUE(pumpUntil([&] { return playlist->trackIDs().size() == 6; }));

    EXPECT_EQ(fake.lookups, 0);
    EXPECT_TRUE(log.contains("🎯 Target playlist: " + playlist->id().toString(QUuid::WithoutBraces).toUpper()));
    EXPECT_TRUE(log.contains("✅ Background analysis complete: 6/6 tracks"));
    EXPECT_EQ(log.count("🔬 Analyzed: "), 1);
    EXPECT_EQ(log.count("🔬 Analyzed: 5/6 (active: "), 1);
    EXPECT_EQ(log.count("➕ Auto-added 'Wave Song' to playlist 'Warm Up'"), 6);
    QSet<QUuid> ids(playlist->trackIDs().begin(), playlist->trackIDs().end());
    EXPECT_EQ(ids.size(), 6);
    for (const TrackPtr& t : lib.main().fetchTracks()) {
        EXPECT_TRUE(ids.contains(t->id()));
        EXPECT_EQ(t->genre(), "Techno");
        EXPECT_EQ(t->genreSource(), "Manual");
    }
}

// A track whose analysis fails still joins the playlist it was imported into, next to the
// analysed ones, instead of staying unassigned.
TEST(LibraryImport, AFailedAnalysisStillReachesItsPlaylist) {
    Library lib;
    LogCapture log;
    FakeAnalysis fake;
    fake.failing = {"info.wav"};
    LibraryManager manager(fake.services());
    manager.setModelContainer(lib.main());
    PlaylistPtr playlist = Playlist::make("Effects");
    lib.main().insert(playlist);
    ASSERT_TRUE(lib.main().save());
    manager.importFiles({QUrl::fromLocalFile(fixturePath("import/info.wav")), QUrl::fromLocalFile(fixturePath("import/tagged.ogg"))},
                        std::nullopt, playlist->id());
    ASSERT_TRUE(pumpUntil([&] { return log.contains("✅ Background analysis complete: "); }, 20000));
    ASSERT_TRUE(pumpUntil([&] { return playlist->trackIDs().size() == 2; }));
    const TrackPtr failed = lib.byFile("info.wav");
    ASSERT_TRUE(failed);
    EXPECT_TRUE(playlist->trackIDs().contains(failed->id()));
    EXPECT_TRUE(analysisFailed(*failed));
    EXPECT_FALSE(analysisFailed(*lib.byFile("tagged.ogg")));
    EXPECT_EQ(analysisFailureText("BPMDetectionError.noAudioData"), "no steady beat was found in it, so it has no tempo");
    // Sound without a beat is told as such in the message that names the failed files.
    EXPECT_EQ(failedAnalysesText({{"rain.wav", "BPMDetectionError.noSteadyBeat"}}).toStdString(),
              "'rain.wav' could not be analysed: it has sound but no steady beat, so it has no tempo.");
}

TEST(LibraryImport, CleanupKeepsTracksStillInAnalysis) {
    Library lib;
    LogCapture log;
    FakeAnalysis fake;
    fake.gated = true;
    LibraryManager manager(fake.services());
    manager.setModelContainer(lib.main());

    // Two leftovers of an earlier run, one analysed track.
    for (const char* title : {"Left Over A", "Left Over B", "Done"}) {
        TrackPtr t = Track::make();
        t->setTitle(title);
        t->setIsAnalyzing(QString(title) != "Done");
        lib.main().insert(t);
    }
    ASSERT_TRUE(lib.main().save());

    manager.importFiles({QUrl::fromLocalFile(fixturePath("import/tagged.mp3")),
                         QUrl::fromLocalFile(fixturePath("import/tagged.m4a")),
                         QUrl::fromLocalFile(fixturePath("import/tagged.ogg"))});
    ASSERT_TRUE(pumpUntil([&] { return fake.startedCount() == 2; }));
    log.clear();
    manager.cleanupOrphanedTracks();
    ASSERT_TRUE(pumpUntil([&] { return log.contains("✅ [CLEANUP] Removed "); }));
    EXPECT_EQ(log.count("🧹 [CLEANUP] Found 2 orphaned tracks"), 1);
    EXPECT_EQ(log.count("  🗑️ Removing: Left Over "), 2);
    EXPECT_EQ(log.count("✅ [CLEANUP] Removed 2 orphaned tracks"), 1);
    ASSERT_TRUE(pumpUntil([&] { return lib.main().trackCount() == 4; }));

    fake.release(3);
    ASSERT_TRUE(pumpUntil([&] { return manager.isIdle(); }, 20000));
    log.clear();
    manager.cleanupOrphanedTracks();
    ASSERT_TRUE(pumpUntil([&] { return log.contains("✅ [CLEANUP] Removed "); }));
    EXPECT_EQ(log.lines(), QStringList({"🧹 [CLEANUP] Found 0 orphaned tracks", "✅ [CLEANUP] Removed 0 orphaned tracks"}));
    EXPECT_EQ(lib.main().trackCount(), 4);
}

// A mark on a track analysed before was left by a re-analysis that never ended: the start-up clears
// it and the clean-up never deletes the track for it. A never-analysed track is an orphan unless a
// re-analysis holds it.
TEST(LibraryImport, CleanupDeletesOnlyNeverAnalysedTracksThatNothingHolds) {
    Library lib;
    LogCapture log;
    FakeAnalysis fake;
    const QDateTime analysed = QDateTime::fromSecsSinceEpoch(1700000000, Qt::UTC);
    const auto add = [&](const char* title, bool marked, bool wasAnalysed) {
        TrackPtr t = Track::make();
        t->setTitle(title);
        t->setIsAnalyzing(marked);
        if (wasAnalysed) t->setAnalyzedDate(analysed);
        lib.main().insert(t);
        return t;
    };
    add("Last run's re-analysis", true, true);
    add("Last run's import", true, false);
    ASSERT_TRUE(lib.main().save());

    LibraryManager manager(fake.services());
    manager.setModelContainer(lib.main());
    EXPECT_EQ(test::queryText(lib.home.file("library.store"), "SELECT title FROM tracks WHERE isAnalyzing"),
              QStringLiteral("Last run's import"));
    EXPECT_TRUE(log.contains("♻️ [LIBRARY] Cleared 1 analysis marks left by the last run"));

    // Marks saved after the start: a held re-analysis of either kind, and a stale one nothing holds.
    const TrackPtr heldNew = add("Held, never analysed", true, false);
    const TrackPtr heldOld = add("Held, analysed before", true, true);
    add("Stale", true, true);
    ASSERT_TRUE(lib.main().save());
    manager.holdForReanalysis(heldNew->id());
    manager.holdForReanalysis(heldOld->id());

    struct Case {
        const char* title;
        bool kept;
        bool marked;
    };
    const auto check = [&](std::initializer_list<Case> cases) {
        log.clear();
        manager.cleanupOrphanedTracks();
        ASSERT_TRUE(pumpUntil([&] { return log.contains("✅ [CLEANUP] Removed ") || log.contains("❌ [CLEANUP]"); }));
        for (const Case& c : cases) {
            const QString sql = QStringLiteral("SELECT COUNT(*) FROM tracks WHERE title = '%1'").arg(QString(c.title).replace("'", "''"));
            EXPECT_EQ(test::queryText(lib.home.file("library.store"), sql.toUtf8().constData()), c.kept ? "1" : "0") << c.title;
            if (!c.kept) continue;
            const QString mark = QStringLiteral("SELECT isAnalyzing FROM tracks WHERE title = '%1'").arg(QString(c.title).replace("'", "''"));
            EXPECT_EQ(test::queryText(lib.home.file("library.store"), mark.toUtf8().constData()), c.marked ? "1" : "0") << c.title;
        }
    };
    check({{"Last run's re-analysis", true, false},
           {"Last run's import", false, false},
           {"Held, never analysed", true, true},
           {"Held, analysed before", true, true},
           {"Stale", true, false}});
    EXPECT_TRUE(log.contains("🧹 [CLEANUP] Found 1 orphaned tracks"));

    // Released, the never-analysed one is an orphan again; the other keeps its results.
    manager.releaseReanalysis(heldNew->id());
    manager.releaseReanalysis(heldOld->id());
    check({{"Held, never analysed", false, false}, {"Held, analysed before", true, false}});
}

// A result whose save the store refuses is logged with the file name, is not counted, and leaves
// the track listed and still marked for analysis.
TEST(LibraryImport, RefusedResultSaveIsLoggedAndNotCounted) {
    Library lib;
    LogCapture log;
    FakeAnalysis fake;
    LibraryManager manager(fake.services());
    manager.setModelContainer(lib.main());
    // A trigger stands in for a disk that refuses the write.
    ASSERT_TRUE(test::execSql(lib.home.file("library.store"),
                              "CREATE TRIGGER refuse BEFORE UPDATE OF bpm ON tracks BEGIN SELECT RAISE(ABORT, 'disk full'); END;"));
    manager.importFiles({QUrl::fromLocalFile(fixturePath("import/info.wav"))});
    ASSERT_TRUE(pumpUntil([&] { return log.contains("✅ Background analysis complete: "); }, 20000));
    EXPECT_TRUE(log.contains("❌ Analysis save failed: info.wav: disk full"));
    EXPECT_TRUE(log.contains("✅ Background analysis complete: 0/1 tracks"));
    auto tracks = lib.main().fetchTracks();
    ASSERT_EQ(tracks.size(), 1u);
    EXPECT_TRUE(tracks.front()->isAnalyzing());
    EXPECT_FALSE(tracks.front()->analyzedDate().has_value());
}

// While the store refuses results (a full disk), the queued analyses are dropped after the first
// refusal instead of each failing in turn; the window is told once; every track stays marked, and
// a later start finishes them all.
TEST(LibraryImport, RefusedSavesStopTheQueueOnceAndAResumeFinishesTheTracks) {
    Library lib;
    LogCapture log;
    QList<QUrl> urls;
    for (int i = 0; i < 8; ++i) {
        const QString copy = lib.home.file(QString("song-%1.wav").arg(i));
        ASSERT_TRUE(QFile::copy(fixturePath("import/info.wav"), copy));
        urls.append(QUrl::fromLocalFile(copy));
    }
    ASSERT_TRUE(test::execSql(lib.home.file("library.store"),
                              "CREATE TRIGGER refuse BEFORE UPDATE OF bpm ON tracks BEGIN "
                              "SELECT RAISE(ABORT, 'database or disk is full'); END;"));
    {
        FakeAnalysis fake;
        LibraryManager manager(fake.services());
        manager.setModelContainer(lib.main());
        QList<std::pair<int, QString>> told;
        QObject::connect(&manager, &LibraryManager::analysisSaveFailed,
                         [&](int unfinished, const QString& error) { told.append({unfinished, error}); });
        manager.importFiles(urls);
        ASSERT_TRUE(pumpUntil([&] { return manager.isIdle() && !told.isEmpty(); }));
        test::pumpFor(50);
        ASSERT_EQ(told.size(), 1);
        EXPECT_GE(told.front().first, 7);
        EXPECT_EQ(told.front().second, "database or disk is full");
        EXPECT_LE(fake.startedCount(), LibraryManager::kMaxConcurrentAnalyses);
        EXPECT_EQ(log.count("❌ Analysis save failed: "), fake.startedCount());
        EXPECT_EQ(log.count("⏸️ Analysis stopped: "), 1);
        // Unfinished, not orphaned: a clean-up now keeps them for the next start.
        manager.cleanupOrphanedTracks();
        ASSERT_TRUE(pumpUntil([&] { return manager.isIdle(); }));
    }
    ASSERT_EQ(lib.main().trackCount(), 8);
    for (const TrackPtr& t : lib.main().fetchTracks()) EXPECT_TRUE(t->isAnalyzing());

    // Space again: the next start finishes every track left marked.
    ASSERT_TRUE(test::execSql(lib.home.file("library.store"), "DROP TRIGGER refuse;"));
    FakeAnalysis fake;
    LibraryManager manager(fake.services());
    manager.setModelContainer(lib.main());
    manager.resumeUnfinishedAnalyses();
    ASSERT_TRUE(pumpUntil([&] { return log.contains("✅ Background analysis complete: 8/8 tracks"); }, 20000));
    EXPECT_TRUE(log.contains("🔁 Resuming the analysis of 8 unanalysed tracks"));
    ASSERT_TRUE(pumpUntil([&] {
        for (const TrackPtr& t : lib.main().fetchTracks())
            if (t->isAnalyzing()) return false;
        return true;
    }));
}

// What an import killed half way leaves (tracks marked, some with the genre the user chose) is
// analysed at the next start, keeping a chosen genre as the manual one; a track without a file
// is left alone.
TEST(LibraryImport, ResumeAnalysesTracksLeftMarkedKeepingAChosenGenre) {
    Library lib;
    LogCapture log;
    struct Left {
        const char* title;
        const char* genre;
        std::optional<QString> source;
        bool file;
        const char* expectedGenre;
        const char* expectedSource;
    };
    const Left left[] = {
        {"Plain", "Unknown", std::nullopt, true, "Deephouse", "iTunes"},
        {"Chosen At Import", "Techno", std::nullopt, true, "Techno", "Manual"},
        {"Manual Reanalysis", "Disco", QString("Manual"), true, "Disco", "Manual"},
        {"Looked Up Before", "House", QString("iTunes"), true, "Deephouse", "iTunes"},
        {"No File", "Unknown", std::nullopt, false, "Unknown", nullptr},
    };
    for (const Left& l : left) {
        TrackPtr t = Track::make();
        t->setTitle(l.title);
        t->setGenre(l.genre);
        t->setGenreSource(l.source);
        if (l.file) t->setFileURL(QUrl::fromLocalFile(QFileInfo(fixturePath("import/info.wav")).canonicalFilePath()));
        t->setIsAnalyzing(true);
        lib.main().insert(t);
    }
    ASSERT_TRUE(lib.main().save());

    FakeAnalysis fake;
    LibraryManager manager(fake.services());
    manager.setModelContainer(lib.main());
    manager.resumeUnfinishedAnalyses();
    ASSERT_TRUE(pumpUntil([&] { return fake.startedCount() == 4 && manager.isIdle(); }, 20000));
    EXPECT_TRUE(log.contains("🔁 Resuming the analysis of 4 unanalysed tracks"));
    for (const Left& l : left) {
        SCOPED_TRACE(l.title);
        TrackPtr t;
        ASSERT_TRUE(pumpUntil([&] {
            for (const TrackPtr& x : lib.main().fetchTracks())
                if (x->title() == l.title) t = x;
            return t && t->isAnalyzing() != l.file;
        }));
        EXPECT_EQ(t->genre(), l.expectedGenre);
        EXPECT_EQ(t->genreSource(), l.expectedSource ? std::optional<QString>(l.expectedSource) : std::nullopt);
    }
}

// A file already in the library is not added a second time, within one batch or across imports;
// an import into a playlist adds the existing track to it.
TEST(LibraryImport, AFileAlreadyInTheLibraryIsNotAddedAgain) {
    Library lib;
    LogCapture log;
    FakeAnalysis fake;
    LibraryManager manager(fake.services());
    manager.setModelContainer(lib.main());
    const QUrl wav = QUrl::fromLocalFile(fixturePath("import/info.wav"));
    const QUrl mp3 = QUrl::fromLocalFile(fixturePath("import/tagged.mp3"));
    manager.importFiles({wav, mp3, wav});
    ASSERT_TRUE(pumpUntil([&] { return manager.isIdle() && log.contains("✅ Background analysis complete: 2/2"); }, 20000));
    EXPECT_TRUE(log.contains("⏭️ Already in library: info.wav"));
    ASSERT_EQ(lib.main().trackCount(), 2);

    PlaylistPtr playlist = Playlist::make("Again");
    lib.main().insert(playlist);
    ASSERT_TRUE(lib.main().save());
    log.clear();
    manager.importFiles({mp3, wav}, std::nullopt, playlist->id());
    ASSERT_TRUE(pumpUntil([&] { return manager.isIdle() && log.contains("✅ Background analysis complete: 0/0"); }, 20000));
    EXPECT_EQ(log.count("⏭️ Already in library: "), 2);
    EXPECT_EQ(lib.main().trackCount(), 2);
    ASSERT_TRUE(pumpUntil([&] { return playlist->trackIDs().size() == 2; }));
    EXPECT_EQ(fake.startedCount(), 2) << "nothing is analysed again";
}

// Imports that run side by side (a double drop, a folder imported again while the first import
// still reads its tags, two overlapping folders) still give one track per file: each batch sees
// the files another batch has taken, saved or not yet. The playlist lists each track once.
TEST(LibraryImport, ImportsRunningSideBySideAddEachFileOnce) {
    const char* a = "tagged.mp3";
    const char* b = "tagged.ogg";
    const char* c = "info.wav";
    const struct {
        const char* name;
        std::vector<const char*> first, second;
        int tracks;
    } cases[] = {
        {"the same files twice", {a, b, c}, {a, b, c}, 3},
        {"overlapping lists", {a, b}, {b, c}, 3},
        {"a list inside the other", {a, b, c}, {b}, 3},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.name);
        Library lib;
        LogCapture log;
        FakeAnalysis fake;
        HeldTagReads reads;
        TrackAnalysisServices services = fake.services();
        services.readTags = reads.reader();
        LibraryManager manager(services);
        manager.setModelContainer(lib.main());
        PlaylistPtr playlist = Playlist::make("Crate");
        lib.main().insert(playlist);
        ASSERT_TRUE(lib.main().save());
        const auto urls = [](const std::vector<const char*>& names) {
            QList<QUrl> list;
            for (const char* n : names) list.append(QUrl::fromLocalFile(fixturePath(QString("import/") + n)));
            return list;
        };
        // The first batch is held reading its first file's tags when the second one starts.
        manager.importFiles(urls(k.first), std::nullopt, playlist->id());
        ASSERT_TRUE(pumpUntil([&] { return reads.waitingCount() == 1; }));
        manager.importFiles(urls(k.second), std::nullopt, playlist->id());
        // The second batch takes a file the first has not reached and is held reading it.
        ASSERT_TRUE(pumpUntil([&] { return reads.waitingCount() == 2; }));
        reads.release();
        ASSERT_TRUE(pumpUntil([&] { return manager.isIdle() && log.count("✅ Background analysis complete: ") == 2; }));
        EXPECT_EQ(test::queryText(lib.home.file("library.store"), "SELECT COUNT(*) FROM tracks"), QString::number(k.tracks));
        EXPECT_EQ(test::queryText(lib.home.file("library.store"), "SELECT COUNT(DISTINCT fileURL) FROM tracks"),
                  QString::number(k.tracks));
        ASSERT_TRUE(pumpUntil([&] { return playlist->trackIDs().size() >= k.tracks; }));
        test::pumpFor(50);
        const QVector<QUuid> listed = playlist->trackIDs();
        EXPECT_EQ(listed.size(), k.tracks);
        EXPECT_EQ(QSet<QUuid>(listed.begin(), listed.end()).size(), k.tracks);
        EXPECT_EQ(fake.startedCount(), k.tracks) << "each file is analysed once";
    }
}

// A track keeps the playlist it was imported into until its analysis has placed it there, so an
// analysis cut short (by a quit, or by a full disk) and resumed at the next start still places it.
TEST(LibraryImport, ResumedAnalysesStillJoinThePlaylistTheTracksWereImportedInto) {
    const struct {
        const char* name;
        bool fullDisk;   // else the program quits while the analyses wait
    } cases[] = {{"full disk", true}, {"quit during the analysis", false}};
    for (const auto& k : cases) {
        SCOPED_TRACE(k.name);
        Library lib;
        LogCapture log;
        QList<QUrl> urls;
        for (int i = 0; i < 6; ++i) {
            const QString copy = lib.home.file(QString("song-%1.wav").arg(i));
            ASSERT_TRUE(QFile::copy(fixturePath("import/info.wav"), copy));
            urls.append(QUrl::fromLocalFile(copy));
        }
        PlaylistPtr playlist = Playlist::make("Crate");
        lib.main().insert(playlist);
        ASSERT_TRUE(lib.main().save());
        if (k.fullDisk)
            ASSERT_TRUE(test::execSql(lib.home.file("library.store"),
                                      "CREATE TRIGGER refuse BEFORE UPDATE OF bpm ON tracks BEGIN "
                                      "SELECT RAISE(ABORT, 'database or disk is full'); END;"));
        {
            FakeAnalysis fake;
            fake.gated = !k.fullDisk;
            LibraryManager manager(fake.services());
            manager.setModelContainer(lib.main());
            manager.importFiles(urls, std::nullopt, playlist->id());
            if (k.fullDisk) {
                ASSERT_TRUE(pumpUntil([&] { return manager.isIdle() && log.contains("⏸️ Analysis stopped: "); }));
            } else {
                ASSERT_TRUE(pumpUntil([&] { return fake.startedCount() == 2; }));
                fake.release(1);   // one track is through before the quit
                ASSERT_TRUE(pumpUntil([&] { return log.contains("➕ Auto-added "); }));
            }
        }
        if (k.fullDisk) {
            ASSERT_TRUE(test::execSql(lib.home.file("library.store"), "DROP TRIGGER refuse;"));
        }
        FakeAnalysis fake;
        LibraryManager manager(fake.services());
        manager.setModelContainer(lib.main());
        manager.resumeUnfinishedAnalyses();
        ASSERT_TRUE(pumpUntil([&] {
            return manager.isIdle() && test::queryText(lib.home.file("library.store"),
                                                       "SELECT COUNT(*) FROM tracks WHERE isAnalyzing") == "0";
        }));
        ASSERT_TRUE(pumpUntil([&] { return playlist->trackIDs().size() >= 6; }));
        EXPECT_EQ(playlist->trackIDs().size(), 6);
        EXPECT_EQ(test::queryText(lib.home.file("library.store"),
                                  "SELECT COUNT(*) FROM tracks WHERE importPlaylistID IS NOT NULL"),
                  "0")
            << "a placed track forgets the playlist";
    }
}

// The clean-up decides and deletes under one hold: a re-analysis that holds a track it still
// finds in the store keeps it, also when it takes its hold while the clean-up is under way.
TEST(LibraryImport, CleanupNeverDeletesATrackHeldWhileItRuns) {
    Library lib;
    LogCapture log;
    FakeAnalysis fake;
    LibraryManager manager(fake.services());
    manager.setModelContainer(lib.main());
    TrackPtr orphan = Track::make();
    orphan->setTitle("Never analysed");
    orphan->setIsAnalyzing(true);
    lib.main().insert(orphan);
    ASSERT_TRUE(lib.main().save());
    const QString store = lib.home.file("library.store");
    const QUuid id = orphan->id();

    // The re-analysis takes its hold the moment the clean-up says what it found.
    std::atomic<bool> held{false}, foundAtHold{false};
    log.setHook([&](const QString& line) {
        if (held || !line.startsWith("🧹 [CLEANUP] Found ")) return;
        manager.holdForReanalysis(id);
        foundAtHold = test::queryText(store, "SELECT COUNT(*) FROM tracks") == "1";
        held = true;
    });
    manager.cleanupOrphanedTracks();
    ASSERT_TRUE(pumpUntil([&] { return log.contains("✅ [CLEANUP] Removed ") || log.contains("❌ [CLEANUP]"); }));
    log.setHook({});
    ASSERT_TRUE(held);
    EXPECT_EQ(test::queryText(store, "SELECT COUNT(*) FROM tracks"), foundAtHold ? "1" : "0")
        << (foundAtHold ? "a track held while it was still stored was deleted" : "");
    manager.releaseReanalysis(id);
}

// File names are bytes on Linux; one that is not valid UTF-8 cannot be opened through the
// program's Unicode paths, so a folder scan counts it instead of passing over it in silence: a
// file so named, and every audio file below a folder so named (hidden ones left out as anywhere).
TEST(FolderScan, NamesThatAreNotUtf8AreCountedNotLost) {
    test::TempHome home;
    const QString folder = home.file("Crate");
    ASSERT_TRUE(QDir().mkpath(folder));
    ASSERT_TRUE(QFile::copy(fixturePath("import/info.wav"), folder + "/fine.wav"));
    QFile source(fixturePath("import/info.wav"));
    ASSERT_TRUE(source.open(QIODevice::ReadOnly));
    const QByteArray wav = source.readAll();
    const QByteArray root = QFile::encodeName(folder);
    std::vector<QByteArray> made;   // removed at the end: beyond the temporary folder's reach
    const auto makeFolder = [&](const QByteArray& relative) {
        const QByteArray path = root + '/' + relative;
        ASSERT_EQ(::mkdir(path.constData(), 0755), 0) << path.constData();
        made.push_back(path);
    };
    const auto makeFile = [&](const QByteArray& relative) {
        const QByteArray path = root + '/' + relative;
        const int fd = ::open(path.constData(), O_WRONLY | O_CREAT | O_EXCL, 0644);
        ASSERT_GE(fd, 0) << path.constData();
        ASSERT_EQ(::write(fd, wav.constData(), size_t(wav.size())), wav.size());
        ::close(fd);
        made.push_back(path);
    };
    makeFile("caf\xe9.wav");
    makeFile("\xff\xfe.wav");
    makeFolder("Caf\xe9 Mix");
    for (const char* name : {"one.wav", "two.wav", "three.wav", "notes.txt", ".hidden.wav"})
        makeFile(QByteArray("Caf\xe9 Mix/") + name);
    makeFolder("Caf\xe9 Mix/Deeper");
    makeFile("Caf\xe9 Mix/Deeper/four.flac");

    const FolderScanResult r = scanAudioFolder(folder);
    EXPECT_EQ(r.files.size(), 1);
    EXPECT_EQ(r.unreadableNames, 2 + 3 + 1);
    EXPECT_EQ(r.notAudio, 0);
    for (auto it = made.rbegin(); it != made.rend(); ++it) ::remove(it->constData());
}
