// What the user does to tracks from the main window: genre changes and their tempo fit, playlist
// membership, deletion, rename with tag write-back, re-analysis, the clean-up, and how each one
// behaves when the store refuses to save or the file is gone.
#include "MainWindowFixture.h"

#include "library/import/TagReader.h"
#include "ui/shell/GenreTempo.h"

#include <QCryptographicHash>
#include <QProcess>
#include <QSignalSpy>

#include <algorithm>
#include <mutex>
#include <thread>

using namespace ryvo;
using namespace ryvo::test;

namespace {

class TrackActions : public MainWindowTest {
protected:
    // Held analyses keep threads of the background pool; on a machine with two cores none would be
    // left for the work these tests then wait on (a clean-up's search, a store read).
    void SetUp() override {
        m_poolThreads = backgroundPool().maxThreadCount();
        backgroundPool().setMaxThreadCount(std::max(m_poolThreads, 4));
        MainWindowTest::SetUp();
    }
    void TearDown() override {
        MainWindowTest::TearDown();
        backgroundPool().setMaxThreadCount(m_poolThreads);
    }

    // A stored track titled "Old" whose file is `path` (which need not exist).
    TrackPtr trackOnFile(const QString& path) {
        auto track = Track::make();
        track->setTitle(QStringLiteral("Old"));
        track->setFileURL(QUrl::fromLocalFile(path));
        context().insert(track);
        return track;
    }

private:
    int m_poolThreads = 0;
};

// An analysis that holds until released or cancelled.
struct HeldAnalysis {
    std::atomic<bool> release{false};
    TeskMainViewModel::AnalyzerFactory factory() {
        return [this] {
            return AnalyzeTrackFn([this](const QString& path, const std::optional<QString>&, const CancellationToken& cancel,
                                         QString* error) -> std::optional<AnalysisResult> {
                while (!release && !cancel.isCancelled()) QThread::msleep(1);
                if (cancel.isCancelled()) return std::nullopt;
                return fakeAnalysis(path, error);
            });
        };
    }
};

// Every thread of the background pool busy until released (`busyAlready` of them by the test's
// own held work): work started meanwhile waits its turn.
struct BusyPool {
    std::shared_ptr<std::atomic<bool>> release = std::make_shared<std::atomic<bool>>(false);
    std::shared_ptr<std::atomic<int>> running = std::make_shared<std::atomic<int>>(0);
    const int count;
    explicit BusyPool(int busyAlready) : count(backgroundPool().maxThreadCount() - busyAlready) {
        for (int i = 0; i < count; ++i)
            backgroundPool().start([release = release, running = running] {
                ++*running;
                while (!*release) QThread::msleep(1);
            });
    }
    bool allBusy() { return pumpUntil([&] { return *running == count; }); }
    ~BusyPool() { *release = true; }
};

QByteArray sha(const QString& path) {
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly)) return {};
    return QCryptographicHash::hash(f.readAll(), QCryptographicHash::Sha256);
}

} // namespace

TEST(GenreTempo, OnlyOctaveStepsFitTheTempoIntoTheGenresRange) {
    const struct {
        const char* genre;
        double bpm;
        double expected;
    } cases[] = {
        {"Techno", 70, 140},        {"Ambient", 70, 70},        {"Other", 70, 70},
        {"Drum & Bass", 87, 174},   {"drumandbass", 87, 174},   {"Drum & Bass", 200, 200},
        {"Techno", 65, 130},        {"House", 250, 125},        {"Hip Hop", 170, 85},
        // ×1.5 would leave the beat grid: 90 in Dubstep stays 90 (not 135).
        {"Dubstep", 90, 90},
        // The whole lower-cased name must match: "deep house" falls back to 60…180.
        {"Deep House", 200, 100},   {"Deep House", 50, 100},    {"DEEPHOUSE", 130, 130},  {"DEEPHOUSE", 240, 120},
        {"Techno", 0, 0},           {"Techno", -10, -10},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.genre) + " " + std::to_string(c.bpm));
        EXPECT_DOUBLE_EQ(mainwindow::adjustBPMForGenre(QString::fromUtf8(c.genre), c.bpm), c.expected);
    }
    EXPECT_TRUE(std::isnan(mainwindow::adjustBPMForGenre(QStringLiteral("Techno"), std::nan(""))));
}

TEST_F(TrackActions, GenreChangeFitsTheTempoFromTheDetectedBpmAndReconsidersVocals) {
    const TrackPtr track = addTrack(QStringLiteral("Song"), 65);
    track->setVocalTimeline(QVector<double>(60, 0.45));   // vocal for a vocal genre, not for techno
    track->setHasVocals(true);
    // The grid measured at 65 BPM: 60 s of it.
    QVector<double> grid;
    for (double t = 0.25; t < 60; t += 60.0 / 65) grid << t;
    track->setDuration(60);
    track->setBeatGrid(grid);
    ASSERT_TRUE(context().save());
    appear();

    view->showGenrePicker(track);
    view->saveGenreChange(QStringLiteral("Techno"));
    EXPECT_EQ(view->trackToEdit(), nullptr);
    EXPECT_EQ(track->genre(), QStringLiteral("Techno"));
    EXPECT_DOUBLE_EQ(track->smartBPM(), 130);
    EXPECT_EQ(track->hasVocals(), false);
    EXPECT_TRUE(log.contains(QStringLiteral("🎤 Vocal status updated: hasVocals true → false (genre: Techno, expectation: low (instrumental genre))")));
    EXPECT_TRUE(log.contains(QStringLiteral("✏️ Changed genre for 'Song': House → Techno")));
    EXPECT_TRUE(log.contains(QStringLiteral("   🔧 BPM adjusted: 65 → 130 BPM")));
    EXPECT_EQ(queryText(storePath(), "SELECT genre FROM tracks"), QStringLiteral("Techno"));
    // The grid moved with the tempo: a beat halfway between each two measured ones.
    ASSERT_TRUE(track->beatGrid());
    EXPECT_EQ(track->beatGrid()->size(), 2 * grid.size());
    EXPECT_EQ(track->beatGrid()->front(), grid.front());
    EXPECT_NEAR((*track->beatGrid())[1] - (*track->beatGrid())[0], 60.0 / 130, 1e-9);
    EXPECT_EQ(queryText(storePath(), "SELECT length(beatGrid) / 8 FROM tracks").toInt(), 2 * grid.size());

    // The same genre again: every step runs, one line since the tempo stays.
    log.clear();
    view->showGenrePicker(track);
    view->saveGenreChange(QStringLiteral("Techno"));
    EXPECT_EQ(log.lines(), QStringList({"✏️ Changed genre for 'Song' to 'Techno'"}));
}

TEST_F(TrackActions, BulkGenreChangeCountsWhatChangedAndStartsFromTheDetectedTempo) {
    const TrackPtr a = addTrack(QStringLiteral("A"), 70);
    const TrackPtr b = addTrack(QStringLiteral("B"), 125);
    a->setSmartBPM(140);   // an earlier fit
    ASSERT_TRUE(context().save());
    appear();
    view->changeGenreForTracks({a, b}, QStringLiteral("Ambient"));
    EXPECT_DOUBLE_EQ(a->smartBPM(), 70);   // the earlier doubling is undone
    EXPECT_DOUBLE_EQ(b->smartBPM(), 62.5);
    EXPECT_TRUE(log.contains(QStringLiteral("✅ Changed genre for 2 tracks to 'Ambient' (vocal expectation: low (instrumental genre))")));
    EXPECT_TRUE(log.contains(QStringLiteral("   🔧 BPM adjusted for 2 tracks")));
    EXPECT_FALSE(log.contains(QStringLiteral("Vocal status updated")));
}

TEST_F(TrackActions, ARefusingStoreGetsNoSuccessLineAndTheUserIsTold) {
    const TrackPtr track = addTrack(QStringLiteral("Song"), 70);
    appear();
    refuse("UPDATE", "tracks");
    refuse("DELETE", "tracks");

    view->showGenrePicker(track);
    view->saveGenreChange(QStringLiteral("Techno"));
    EXPECT_FALSE(log.contains(QStringLiteral("✏️ Changed genre")));
    EXPECT_TRUE(log.contains(QStringLiteral("❌ Could not save the genre of 'Song': ")));
    EXPECT_TRUE(view->message().startsWith(QStringLiteral("Could not save the genre of 'Song'")));
    EXPECT_EQ(track->genre(), QStringLiteral("House"));   // rolled back with the context
    view->dismissMessage();

    view->changeGenreForTracks({track}, QStringLiteral("Techno"));
    EXPECT_FALSE(log.contains(QStringLiteral("✅ Changed genre")));
    EXPECT_FALSE(view->message().isEmpty());
    view->dismissMessage();

    view->showRenameSheet(track);
    view->setRenameTitle(QStringLiteral("New"));
    view->saveRename();
    EXPECT_FALSE(log.contains(QStringLiteral("✏️ Renamed")));
    EXPECT_EQ(track->title(), QStringLiteral("Song"));
    EXPECT_FALSE(view->message().isEmpty());
    view->dismissMessage();

    view->reanalyzeTrack(track);   // "Song" has no tempo in its name: the analysis gives 120
    ASSERT_TRUE(pumpUntil([&] { return !view->isReanalyzing(track->id()); }));
    EXPECT_FALSE(log.contains(QStringLiteral("✅ Re-analysis complete")));
    EXPECT_TRUE(log.contains(QStringLiteral("❌ Could not save the new analysis of 'Song': ")));
    EXPECT_TRUE(view->message().startsWith(QStringLiteral("Could not save the new analysis of 'Song'")));
    EXPECT_DOUBLE_EQ(track->smartBPM(), 70);
    view->dismissMessage();

    view->deleteTrack(track);
    EXPECT_FALSE(log.contains(QStringLiteral("🗑️ Deleted track")));
    EXPECT_FALSE(view->message().isEmpty());
    EXPECT_EQ(context().trackCount(), 1);
}

TEST_F(TrackActions, AddToPlaylistLogsOnlyWhatWasSaved) {
    const TrackPtr track = addTrack(QStringLiteral("Song"), 120);
    appear();
    const PlaylistPtr list = view->playlistManager().createPlaylist(QStringLiteral("Set"));
    ASSERT_NE(list, nullptr);
    view->showAddToPlaylist(track);
    view->addTrackToPlaylist(list);
    EXPECT_TRUE(log.contains(QStringLiteral("✅ Added 'Song' to playlist 'Set'")));
    EXPECT_FALSE(view->showingPlaylistSelector());
    EXPECT_EQ(list->trackIDs(), QVector<QUuid>({track->id()}));

    // Already in the playlist: unchanged, and still reported as there.
    log.clear();
    view->showAddToPlaylist(track);
    view->addTrackToPlaylist(list);
    EXPECT_EQ(list->trackIDs().size(), 1);
    EXPECT_TRUE(log.contains(QStringLiteral("✅ Added 'Song' to playlist 'Set'")));

    // Cleared already: only closes.
    log.clear();
    view->addTrackToPlaylist(list);
    EXPECT_TRUE(log.lines().isEmpty());

    // Removing from the selected playlist (the window lists the new playlist on a later turn).
    ASSERT_TRUE(pumpUntil([&] { return view->playlists().contains(list); }));
    view->setSelectedPlaylist(list);
    view->removeFromSelectedPlaylist(track);
    EXPECT_TRUE(list->trackIDs().isEmpty());

    // Refused: no success line, the user is told.
    const PlaylistPtr other = view->playlistManager().createPlaylist(QStringLiteral("Other"));
    refuse("UPDATE", "playlists");
    view->showAddToPlaylist(track);
    view->addTrackToPlaylist(other);
    EXPECT_FALSE(log.contains(QStringLiteral("✅ Added")));
    EXPECT_TRUE(view->message().contains(QStringLiteral("Other")));
}

TEST_F(TrackActions, DeletingATrackTakesItOutOfTheDecksAndUpNextFirst) {
    const TrackPtr playing = addTrack(QStringLiteral("Playing"), 120);
    const TrackPtr next = addTrack(QStringLiteral("Next"), 121);
    const TrackPtr queued = addTrack(QStringLiteral("Queued"), 122);
    const TrackPtr other = addTrack(QStringLiteral("Other"), 123);
    appear();
    view->handleTrackSelection(playing);
    ASSERT_TRUE(pumpUntil([&] { return engine->isPlaying(); }));
    engine->queueNext(next);
    engine->setUpcomingTracks({queued, other});

    view->deleteTrack(queued);
    EXPECT_TRUE(engine->isPlaying());   // another track: playback goes on
    EXPECT_FALSE(DJEngine::firstIndexOfTrack(engine->upcomingTracks(), queued).has_value());
    EXPECT_FALSE(engine->libraryIds().contains(queued->id()));
    EXPECT_TRUE(log.contains(QStringLiteral("🗑️ Deleted track: Queued")));

    view->deleteTrack(next);
    EXPECT_NE(engine->nextTrack(), next);
    EXPECT_TRUE(engine->isPlaying());

    view->deleteTrack(playing);
    EXPECT_FALSE(engine->isPlaying());
    EXPECT_EQ(context().trackCount(), 1);
    EXPECT_TRUE(pumpUntil([&] { return view->tracks().size() == 1; }));
    EXPECT_EQ(titles(view->tracks()), QStringList({"Other"}));
}

// A deletion the store refuses changes nothing else: the track keeps playing, stays in Up Next and
// in the engine's library, and its re-analysis goes on.
TEST_F(TrackActions, ADeletionThatCannotBeSavedLeavesTheEngineAndTheReanalysisAsTheyWere) {
    const TrackPtr playing = addTrack(QStringLiteral("Playing"), 120);
    const TrackPtr queued = addTrack(QStringLiteral("Queued"), 122);
    const TrackPtr analysed = addTrack(QStringLiteral("Analysed"), 123);
    appear();
    view->handleTrackSelection(playing);
    ASSERT_TRUE(pumpUntil([&] { return engine->isPlaying(); }));
    engine->setUpcomingTracks({queued});
    HeldAnalysis analysis;
    view->setAnalyzerFactory(analysis.factory());
    view->reanalyzeTrack(analysed);
    refuse("DELETE", "tracks");

    for (const TrackPtr& t : {playing, queued, analysed}) {
        SCOPED_TRACE(t->title().toStdString());
        view->deleteTrack(t);
        EXPECT_FALSE(log.contains(QStringLiteral("🗑️ Deleted track: ") + t->title()));
        EXPECT_TRUE(view->message().startsWith(QStringLiteral("Could not save the deletion of '") + t->title()));
        view->dismissMessage();
        EXPECT_TRUE(engine->libraryIds().contains(t->id()));
        ASSERT_NE(view->trackWithId(t->id().toString()), nullptr);
    }
    EXPECT_TRUE(engine->isPlaying());
    EXPECT_EQ(engine->currentTrack(), playing);
    EXPECT_TRUE(DJEngine::firstIndexOfTrack(engine->upcomingTracks(), queued).has_value());
    EXPECT_TRUE(view->isReanalyzing(analysed->id()));
    analysis.release = true;
    ASSERT_TRUE(pumpUntil([&] { return !view->isReanalyzing(analysed->id()); }));
    EXPECT_TRUE(log.contains(QStringLiteral("✅ Re-analysis complete for 'Analysed'")));
    EXPECT_EQ(context().trackCount(), 3);
}

TEST_F(TrackActions, ReanalysisWritesEveryFieldItProducesOnePerTrackAtATime) {
    const TrackPtr track = addTrack(QStringLiteral("Song 126bpm"), 90);
    track->setGenre(QStringLiteral("Jazz"));
    track->setGenreSource(QStringLiteral("Manual"));
    track->setHasVocals(true);
    ASSERT_TRUE(context().save());
    appear();

    view->reanalyzeTrack(track);
    EXPECT_TRUE(track->isAnalyzing());
    EXPECT_TRUE(view->isReanalyzing(track->id()));
    view->reanalyzeTrack(track);   // a second request while one runs is refused
    EXPECT_EQ(log.count(QStringLiteral("🔄 Re-analyzing track: Song 126bpm")), 1);
    EXPECT_TRUE(log.contains(QStringLiteral("⏳ Re-analysis already running for 'Song 126bpm'")));

    ASSERT_TRUE(pumpUntil([&] { return !view->isReanalyzing(track->id()); }));
    EXPECT_FALSE(track->isAnalyzing());
    EXPECT_DOUBLE_EQ(track->smartBPM(), 126);
    EXPECT_EQ(track->genre(), QStringLiteral("House"));
    EXPECT_EQ(track->genreSource(), QStringLiteral("CoreML"));
    EXPECT_EQ(track->beatGridSampleFrames(), QVector<qint64>({0, 22050, 44100, 66150}));
    EXPECT_EQ(track->beatGridSampleRate(), 44100.0);
    EXPECT_EQ(track->hasVocals(), std::nullopt);   // the result had no vocal data
    EXPECT_TRUE(log.contains(QStringLiteral("✅ Re-analysis complete for 'Song 126bpm'")));
    EXPECT_TRUE(log.contains(QStringLiteral("   BPM: 90 → 126")));
    EXPECT_TRUE(log.contains(QStringLiteral("   Key: 8A → 8A")));
    EXPECT_EQ(queryText(storePath(), "SELECT genreSource FROM tracks"), QStringLiteral("CoreML"));
}

TEST_F(TrackActions, ReanalysisOfAFileThatVanishedChangesNothing) {
    const TrackPtr track = addTrack(QStringLiteral("Gone"), 90);
    const TrackPtr noFile = addTrack(QStringLiteral("Nowhere"), 90, false);
    appear();
    QFile::remove(track->fileURL()->toLocalFile());
    view->reanalyzeTrack(track);
    EXPECT_FALSE(track->isAnalyzing());
    EXPECT_FALSE(view->isReanalyzing(track->id()));
    EXPECT_TRUE(log.contains(QStringLiteral("⚠️ Cannot re-analyze: File not found or not readable for Gone")));
    EXPECT_TRUE(view->message().contains(QStringLiteral("missing")));
    EXPECT_DOUBLE_EQ(track->smartBPM(), 90);

    view->reanalyzeTrack(noFile);
    EXPECT_TRUE(log.contains(QStringLiteral("⚠️ Cannot re-analyze: Track has no file URL or bookmark")));
}

TEST_F(TrackActions, ReanalysisThatFailsClearsTheMarkAndSaysWhy) {
    const TrackPtr track = addTrack(QStringLiteral("Bad"), 90);
    appear();
    view->setAnalyzerFactory([] {
        return AnalyzeTrackFn([](const QString&, const std::optional<QString>&, const CancellationToken&, QString* error) {
            *error = QStringLiteral("Unsupported format");
            return std::optional<AnalysisResult>();
        });
    });
    view->reanalyzeTrack(track);
    ASSERT_TRUE(pumpUntil([&] { return !view->isReanalyzing(track->id()); }));
    EXPECT_FALSE(track->isAnalyzing());
    EXPECT_DOUBLE_EQ(track->smartBPM(), 90);
    EXPECT_TRUE(log.contains(QStringLiteral("❌ Re-analysis failed for 'Bad': Unsupported format")));
    EXPECT_TRUE(view->message().contains(QStringLiteral("Unsupported format")));

    // An analyser's error code reaches the user in words, and the note goes by itself.
    const TrackPtr thunder = addTrack(QStringLiteral("Thunder"), 90);
    view->setAnalyzerFactory([] {
        return AnalyzeTrackFn([](const QString&, const std::optional<QString>&, const CancellationToken&, QString* error) {
            *error = QStringLiteral("BPMDetectionError.noAudioData");
            return std::optional<AnalysisResult>();
        });
    });
    view->reanalyzeTrack(thunder);
    ASSERT_TRUE(pumpUntil([&] { return !view->isReanalyzing(thunder->id()); }));
    EXPECT_EQ(view->message(), QStringLiteral("'Thunder' could not be analysed: no steady beat was found in it, so it has no tempo."));
    clock.advance(8.0);
    pumpEvents();
    EXPECT_TRUE(view->message().isEmpty());
}

TEST_F(TrackActions, ATrackDeletedDuringItsReanalysisIsNeverWrittenTo) {
    const TrackPtr track = addTrack(QStringLiteral("Doomed"), 90);
    appear();
    std::atomic<bool> release{false};
    view->setAnalyzerFactory([&release] {
        return AnalyzeTrackFn([&release](const QString& path, const std::optional<QString>&, const CancellationToken&,
                                         QString* error) {
            while (!release) QThread::msleep(1);
            return fakeAnalysis(path, error);
        });
    });
    view->reanalyzeTrack(track);
    view->deleteTrack(track);
    EXPECT_FALSE(view->isReanalyzing(track->id()));
    release = true;
    QThreadPool::globalInstance()->waitForDone();
    backgroundPool().waitForDone();
    pumpEvents();
    pumpEvents();
    EXPECT_EQ(context().trackCount(), 0);
    EXPECT_FALSE(log.contains(QStringLiteral("Re-analysis complete")));
    EXPECT_EQ(queryText(storePath(), "SELECT COUNT(*) FROM tracks"), QStringLiteral("0"));
}

// Asked for many tracks at once, re-analyses read two files at a time, like the rest of the
// program; the others wait their turn marked as analysing, and one deleted while it waits is
// never read or written.
TEST_F(TrackActions, ReanalysesRunTwoAtATimeAndTheOthersWaitTheirTurn) {
    QVector<TrackPtr> tracks;
    for (int bpm : {101, 102, 103, 104, 105}) tracks << addTrack(QStringLiteral("T %1bpm").arg(bpm), 90);
    appear();
    struct Gate {
        std::atomic<bool> release{false};
        std::atomic<int> running{0}, peak{0}, finishes{0};
        std::mutex mutex;
        QStringList read;
        int readCount() {
            std::lock_guard<std::mutex> lock(mutex);
            return int(read.size());
        }
    };
    auto gate = std::make_shared<Gate>();
    view->setAnalyzerFactory([gate] {
        return AnalyzeTrackFn([gate](const QString& path, const std::optional<QString>&, const CancellationToken&,
                                     QString* error) {
            const int now = ++gate->running;
            for (int seen = gate->peak; now > seen && !gate->peak.compare_exchange_weak(seen, now);) {}
            {
                std::lock_guard<std::mutex> lock(gate->mutex);
                gate->read << QFileInfo(path).completeBaseName();
            }
            // One analysis finishes per token, so the order of the later starts is the order asked for
            // and not whichever of two freed workers wins the race.
            for (;;) {
                int left = gate->finishes;
                if (gate->release || (left > 0 && gate->finishes.compare_exchange_weak(left, left - 1))) break;
                QThread::msleep(1);
            }
            --gate->running;
            return fakeAnalysis(path, error);
        });
    });

    for (const TrackPtr& t : tracks) view->reanalyzeTrack(t);
    EXPECT_EQ(view->reanalysesRunning(), 2);
    for (const TrackPtr& t : tracks) {
        EXPECT_TRUE(t->isAnalyzing()) << t->title().toStdString();
        EXPECT_TRUE(view->isReanalyzing(t->id())) << t->title().toStdString();
    }
    view->reanalyzeTrack(tracks[3]);   // waiting already: not asked twice
    EXPECT_EQ(log.count(QStringLiteral("🔄 Re-analyzing track: T 104bpm")), 1);
    view->deleteTrack(tracks[3]);
    EXPECT_FALSE(view->isReanalyzing(tracks[3]->id()));

    ASSERT_TRUE(pumpUntil([&] { return gate->running == 2; }));
    gate->finishes = 1;
    ASSERT_TRUE(pumpUntil([&] { return gate->readCount() == 3 && gate->running == 2; }));
    gate->release = true;
    ASSERT_TRUE(pumpUntil([&] {
        return std::none_of(tracks.begin(), tracks.end(), [&](const TrackPtr& t) { return view->isReanalyzing(t->id()); });
    }));
    EXPECT_EQ(gate->peak, 2);
    {
        std::lock_guard<std::mutex> lock(gate->mutex);
        // The first two start together; the rest in the order asked for.
        EXPECT_EQ(QSet<QString>(gate->read.begin(), gate->read.begin() + 2), QSet<QString>({"T 101bpm", "T 102bpm"}));
        EXPECT_EQ(gate->read.mid(2), QStringList({"T 103bpm", "T 105bpm"}));
    }
    for (int i : {0, 1, 2, 4}) {
        EXPECT_FALSE(tracks[i]->isAnalyzing()) << i;
        EXPECT_DOUBLE_EQ(tracks[i]->smartBPM(), 101 + i) << i;
    }
    EXPECT_EQ(context().trackCount(), 4);
    EXPECT_FALSE(log.contains(QStringLiteral("Re-analysis complete for 'T 104bpm'")));
}


// The clean-up keeps a track being re-analysed, whether its re-analysis began in the moment between
// the request and the clean-up's search on its worker, or before the request; other orphans go.
TEST_F(TrackActions, CleanupNeverTakesATrackBeingReanalysedForAnOrphan) {
    const TrackPtr between = addTrack(QStringLiteral("Between"), 91);
    const TrackPtr before = addTrack(QStringLiteral("Before"), 90);
    appear();
    HeldAnalysis analysis;
    view->setAnalyzerFactory(analysis.factory());
    {
        BusyPool busy(0);
        ASSERT_TRUE(busy.allBusy());
        view->cleanupLibrary();          // its search waits for a thread of the pool
        view->reanalyzeTrack(between);   // marked and saved before the search runs
        EXPECT_TRUE(between->isAnalyzing());
    }
    ASSERT_TRUE(pumpUntil([&] { return log.contains(QStringLiteral("✅ [CLEANUP] Removed ")); }));
    EXPECT_TRUE(log.contains(QStringLiteral("🧹 [CLEANUP] Found 0 orphaned tracks")));
    EXPECT_EQ(queryText(storePath(), "SELECT COUNT(*) FROM tracks"), QStringLiteral("2"));

    // Asked while two re-analyses run: the clean-up runs, keeps them and takes a real orphan.
    view->reanalyzeTrack(before);
    auto orphan = Track::make();
    orphan->setTitle(QStringLiteral("Never analysed"));
    orphan->setIsAnalyzing(true);
    context().insert(orphan);
    ASSERT_TRUE(context().save());
    log.clear();
    view->cleanupLibrary();
    ASSERT_TRUE(pumpUntil([&] { return log.contains(QStringLiteral("✅ [CLEANUP] Removed ")); }));
    EXPECT_TRUE(log.contains(QStringLiteral("  🗑️ Removing: Never analysed")));
    EXPECT_EQ(queryText(storePath(), "SELECT COUNT(*) FROM tracks"), QStringLiteral("2"));

    analysis.release = true;
    ASSERT_TRUE(pumpUntil([&] { return view->reanalysesRunning() == 0; }));
    EXPECT_FALSE(before->isAnalyzing());
    EXPECT_FALSE(between->isAnalyzing());
    ASSERT_TRUE(pumpUntil([&] { return context().trackCount() == 2; }));
}

// A re-analysis cut off by a quit leaves no mark behind: after a restart its track is playable and
// the clean-up keeps it. A mark an earlier run left anyway (a crash) is cleared at start-up.
TEST_F(TrackActions, AReanalysisCutOffByAQuitLeavesTheTrackPlayableAfterARestart) {
    QVector<TrackPtr> tracks;
    for (const char* title : {"Running A", "Running B", "Waiting C"}) tracks << addTrack(QString::fromUtf8(title), 90);
    const TrackPtr crashed = addTrack(QStringLiteral("Crashed"), 90);
    crashed->setAnalyzedDate(clock.currentDateTime());
    crashed->setIsAnalyzing(true);   // as a run that crashed mid re-analysis left it
    ASSERT_TRUE(context().save());
    appear();
    EXPECT_FALSE(crashed->isAnalyzing());
    EXPECT_EQ(queryText(storePath(), "SELECT COUNT(*) FROM tracks WHERE isAnalyzing"), QStringLiteral("0"));

    HeldAnalysis analysis;
    view->setAnalyzerFactory(analysis.factory());
    for (const TrackPtr& t : tracks) view->reanalyzeTrack(t);
    EXPECT_EQ(view->reanalysesRunning(), 2);
    EXPECT_EQ(queryText(storePath(), "SELECT COUNT(*) FROM tracks WHERE isAnalyzing"), QStringLiteral("3"));
    view.reset();   // the quit
    backgroundPool().waitForDone();
    EXPECT_EQ(queryText(storePath(), "SELECT COUNT(*) FROM tracks WHERE isAnalyzing"), QStringLiteral("0"));

    // The next run.
    view = std::make_unique<TeskMainViewModel>(*engine, *container, [] { return std::make_unique<LibraryManager>(fakeServices()); });
    appear();
    for (const TrackPtr& t : context().tracks(QVector<QUuid>{tracks[0]->id(), tracks[1]->id(), tracks[2]->id(), crashed->id()}))
        EXPECT_FALSE(t->isAnalyzing()) << t->title().toStdString();
    view->cleanupLibrary();
    ASSERT_TRUE(pumpUntil([&] { return log.contains(QStringLiteral("✅ [CLEANUP] Removed ")); }));
    EXPECT_EQ(queryText(storePath(), "SELECT COUNT(*) FROM tracks"), QStringLiteral("4"));
}

// ---- rename and tag write-back ----

namespace {

// An MP3 with tags, made by ffmpeg from a short tone; empty when ffmpeg is not there.
QString makeMp3(const QString& path) {
    QProcess p;
    p.start(QStringLiteral("ffmpeg"), {"-v", "error", "-y", "-f", "lavfi", "-i", "sine=frequency=440:duration=2", "-metadata",
                                      "title=Old", "-metadata", "artist=Someone", "-c:a", "libmp3lame", path});
    if (!p.waitForFinished(30000) || p.exitCode() != 0) return {};
    return path;
}

} // namespace

TEST_F(TrackActions, RenameSavesAtOnceThenWritesTheTagsIntoTheFile) {
    const QString mp3 = makeMp3(home.file(QStringLiteral("song.mp3")));
    if (mp3.isEmpty()) GTEST_SKIP() << "ffmpeg cannot make an MP3 here";
    const TrackPtr track = trackOnFile(mp3);
    track->setArtist(QStringLiteral("Someone"));
    ASSERT_TRUE(context().save());
    appear();

    view->showRenameSheet(track);
    view->setRenameTitle(QStringLiteral("Naïve «Title» \"quoted\""));
    view->setRenameArtist(QStringLiteral("Бьорк & Co"));
    view->saveRename();
    EXPECT_FALSE(view->showingRenameSheet());
    EXPECT_EQ(track->title(), QStringLiteral("Naïve «Title» \"quoted\""));
    ASSERT_TRUE(settle());
    EXPECT_TRUE(log.contains(QStringLiteral("✅ Metadata written to file: song.mp3")));
    QString error;
    const auto tags = readFileTags(mp3, &error);
    ASSERT_TRUE(tags) << error.toStdString();
    EXPECT_EQ(tags->title, QStringLiteral("Naïve «Title» \"quoted\""));
    EXPECT_EQ(tags->artist, QStringLiteral("Бьорк & Co"));
    // Nothing is left beside the file.
    EXPECT_EQ(QDir(home.path()).entryList({"*song*"}, QDir::Files | QDir::Hidden), QStringList({"song.mp3"}));
}

// Two renames of one file in a row: the second write waits for the first, so the file ends with
// the names the library holds; another file is written meanwhile.
TEST_F(TrackActions, RenamesOfOneFileAreWrittenOneAfterTheOtherInTheOrderAsked) {
    struct Gate {
        std::atomic<bool> release{false};
        std::mutex mutex;
        QStringList started;
        QHash<QString, int> running;
        int overlaps = 0;
    };
    auto gate = std::make_shared<Gate>();
    view->setTagWriter([gate](const QString& path, const QString& title, const QString&, QString*) {
        const QString name = QFileInfo(path).fileName();
        {
            std::lock_guard<std::mutex> lock(gate->mutex);
            gate->started << title;
            if (++gate->running[name] > 1) ++gate->overlaps;
        }
        while (!gate->release) QThread::msleep(1);
        std::lock_guard<std::mutex> lock(gate->mutex);
        --gate->running[name];
        return true;
    });
    const TrackPtr song = trackOnFile(home.file(QStringLiteral("song.mp3")));
    const TrackPtr other = trackOnFile(home.file(QStringLiteral("other.mp3")));
    ASSERT_TRUE(context().save());
    appear();

    for (const auto& [track, title] : {std::pair{song, "First"}, {song, "Second"}, {other, "Elsewhere"}, {song, "Third"}}) {
        view->showRenameSheet(track);
        view->setRenameTitle(QString::fromUtf8(title));
        view->saveRename();
    }
    EXPECT_EQ(view->tagWritesInFlight(), 4);
    ASSERT_TRUE(pumpUntil([&] {
        std::lock_guard<std::mutex> lock(gate->mutex);
        return gate->started.size() == 2;
    }));
    {
        std::lock_guard<std::mutex> lock(gate->mutex);
        EXPECT_EQ(QSet<QString>(gate->started.begin(), gate->started.end()), QSet<QString>({"First", "Elsewhere"}));
    }
    gate->release = true;
    ASSERT_TRUE(settle());
    std::lock_guard<std::mutex> lock(gate->mutex);
    EXPECT_EQ(gate->overlaps, 0);
    gate->started.removeAll(QStringLiteral("Elsewhere"));
    EXPECT_EQ(gate->started, QStringList({"First", "Second", "Third"}));
    EXPECT_EQ(log.count(QStringLiteral("✅ Metadata written to file: song.mp3")), 3);
    EXPECT_EQ(song->title(), QStringLiteral("Third"));
}

// A window that goes (the program quits) while a tag write runs waits for it, so no copy is left
// half-written beside the user's file; a rename still waiting for that file is not started.
TEST_F(TrackActions, AWindowThatGoesWaitsForTheTagWriteItStarted) {
    std::atomic<bool> release{false}, finished{false};
    std::atomic<int> calls{0};
    view->setTagWriter([&](const QString&, const QString&, const QString&, QString*) {
        ++calls;
        while (!release) QThread::msleep(1);
        finished = true;
        return true;
    });
    const TrackPtr track = trackOnFile(home.file(QStringLiteral("song.mp3")));
    ASSERT_TRUE(context().save());
    appear();
    for (const char* title : {"First", "Second"}) {
        view->showRenameSheet(track);
        view->setRenameTitle(QString::fromUtf8(title));
        view->saveRename();
    }
    ASSERT_TRUE(pumpUntil([&] { return calls == 1; }));

    std::thread releaser([&] {
        QThread::msleep(100);
        release = true;
    });
    view.reset();
    EXPECT_TRUE(finished);
    releaser.join();
    EXPECT_EQ(calls, 1);
    EXPECT_TRUE(log.contains(QStringLiteral("⚠️ Metadata not written to file: song.mp3 (Ryvo quit first)")));
}

// A tag write and a library read that never end (a file system that stopped answering) hold the
// window's going only so long; what was left is logged, and the read still finds the store open.
TEST_F(TrackActions, AWindowThatGoesWaitsForAStuckTagWriteOrLibraryReadOnlySoLong) {
    auto release = std::make_shared<std::atomic<bool>>(false);
    view->setTagWriter([release](const QString&, const QString&, const QString&, QString*) {
        while (!*release) QThread::msleep(1);
        return true;
    });
    view->setQuitWaitLimit(0.05);
    const TrackPtr track = trackOnFile(home.file(QStringLiteral("stuck.mp3")));
    ASSERT_TRUE(context().save());
    appear();
    view->showRenameSheet(track);
    view->setRenameTitle(QStringLiteral("New"));
    view->saveRename();
    ASSERT_EQ(view->tagWritesInFlight(), 1);
    auto readStarted = std::make_shared<std::atomic<bool>>(false);
    auto tracksRead = std::make_shared<std::atomic<int>>(-1);
    view->readStoreForSearch(
        [release, readStarted, tracksRead](ModelContext& store) {
            *readStarted = true;
            while (!*release) QThread::msleep(1);
            *tracksRead = store.trackCount();
        },
        [] {}, view.get());
    ASSERT_TRUE(pumpUntil([&] { return readStarted->load(); }));

    view.reset();   // returns although the write and the read are still stuck
    EXPECT_TRUE(log.contains(QStringLiteral("⚠️ Metadata still being written to file as Ryvo quit: stuck.mp3")));
    // The stuck read, and any the window queued behind it on the same connection (a search the
    // rename set off) and so never began.
    EXPECT_TRUE(log.contains(QStringLiteral(" library reads were still running as Ryvo quit; the library was left open for them")))
        << log.lines().filter(QStringLiteral("Ryvo quit")).join('\n').toStdString();
    EXPECT_EQ(queryText(storePath(), "SELECT title FROM tracks"), QStringLiteral("New"));
    *release = true;
    backgroundPool().waitForDone();
    EXPECT_EQ(tracksRead->load(), 1);
}

// An import whose file read never ends (a mount that stopped answering) holds the window's going
// only within the one bound of everything the window waits for as it goes; what the import still
// does after that finds the store open.
TEST_F(TrackActions, AWindowThatGoesWaitsForAStuckImportOnlySoLong) {
    auto release = std::make_shared<std::atomic<bool>>(false);
    auto reading = std::make_shared<std::atomic<bool>>(false);
    view = std::make_unique<TeskMainViewModel>(*engine, *container, [release, reading] {
        TrackAnalysisServices services = fakeServices();
        services.readTags = [release, reading](const QString& path, QString* why) {
            *reading = true;
            while (!*release) QThread::msleep(1);
            return readFileTags(path, why);
        };
        return std::make_unique<LibraryManager>(services);
    });
    view->setQuitWaitLimit(0.05);
    appear();
    const QString file = home.file(QStringLiteral("stuck.wav"));
    ASSERT_TRUE(QFile::copy(fixturePath("import/info.wav"), file));
    view->libraryManager()->importFiles({QUrl::fromLocalFile(file)});
    ASSERT_TRUE(pumpUntil([&] { return reading->load(); }));

    // Only a going that waits without a bound meets the guard, which then ends the read.
    std::atomic<bool> gone{false};
    std::thread guard([&] {
        for (int waited = 0; waited < test::kHangGuardMs && !gone; ++waited) QThread::msleep(1);
        *release = true;
    });
    view.reset();
    const bool stillReading = !release->load();
    gone = true;
    guard.join();
    EXPECT_TRUE(stillReading) << "the window waited for the stuck import";
    // The stuck import, with whatever else of the library's work was still under way as it went
    // (the clean-up the window's opening set off, the file's analysis).
    EXPECT_TRUE(log.contains(QStringLiteral(" imports, analyses or clean-ups were still running as Ryvo quit; the library was left open for them")))
        << log.lines().filter(QStringLiteral("Ryvo quit")).join('\n').toStdString();
    *release = true;
    backgroundPool().waitForDone();
    EXPECT_EQ(queryText(storePath(), "SELECT COUNT(*) FROM tracks WHERE isAnalyzing"), QStringLiteral("1"))
        << "what was read is saved, marked for the next start's analysis";
}

TEST_F(TrackActions, RenameOfAReadOnlyFileKeepsTheFileAndSaysSo) {
    const QString mp3 = makeMp3(home.file(QStringLiteral("locked.mp3")));
    if (mp3.isEmpty()) GTEST_SKIP() << "ffmpeg cannot make an MP3 here";
    QFile::setPermissions(mp3, QFileDevice::ReadOwner | QFileDevice::ReadGroup | QFileDevice::ReadOther);
    const QByteArray before = sha(mp3);
    const TrackPtr track = trackOnFile(mp3);
    ASSERT_TRUE(context().save());
    appear();

    view->showRenameSheet(track);
    view->setRenameTitle(QStringLiteral("New"));
    view->saveRename();
    ASSERT_TRUE(settle());
    EXPECT_EQ(track->title(), QStringLiteral("New"));   // the library has it
    EXPECT_EQ(sha(mp3), before);
    EXPECT_TRUE(log.contains(QStringLiteral("❌ Metadata write error: locked.mp3: the file is read-only")));
    EXPECT_TRUE(view->message().contains(QStringLiteral("left as it was")));
    EXPECT_EQ(QDir(home.path()).entryList({"*locked*"}, QDir::Files | QDir::Hidden), QStringList({"locked.mp3"}));
}

TEST_F(TrackActions, RenameSkipsFormatsLeftAloneAndTracksWithoutAFile) {
    const TrackPtr wav = addTrack(QStringLiteral("Loud"), 120);
    QFile::rename(wav->fileURL()->toLocalFile(), home.file(QStringLiteral("Loud.WAV")));
    wav->setFileURL(QUrl::fromLocalFile(home.file(QStringLiteral("Loud.WAV"))));
    wav->setBookmarkData(std::nullopt);
    const TrackPtr bare = addTrack(QStringLiteral("Bare"), 120, false);
    ASSERT_TRUE(context().save());
    const QByteArray before = sha(home.file(QStringLiteral("Loud.WAV")));
    appear();

    view->showRenameSheet(wav);
    view->setRenameTitle(QStringLiteral("Quiet"));
    view->saveRename();
    EXPECT_TRUE(log.contains(QStringLiteral("⏭️ Skipping metadata write for .wav file")));
    EXPECT_EQ(sha(home.file(QStringLiteral("Loud.WAV"))), before);

    view->showRenameSheet(bare);
    view->setRenameArtist(QStringLiteral("Someone"));
    view->saveRename();
    EXPECT_EQ(bare->artist(), QStringLiteral("Someone"));
    EXPECT_EQ(view->tagWritesInFlight(), 0);
}
