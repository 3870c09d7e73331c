// The engine's cue-point queue and cache: two analyses dispatched at a time, duplicates ignored,
// nothing started during a transition and one resumed after it, results taken from the
// notification into the cache and its file, a cache file with damaged records or a cut end
// loading what it can, one over the size cap refused unread, the file read off the GUI thread
// with what arrives meanwhile kept, invalidation.
#include "EngineFixture.h"

#include "analysis/structure/IntelligentCuePointAnalyzer.h"
#include "discovery/DiscoveryTrack.h"
#include "platform/decode/AudioFile.h"
#include "platform/DataFile.h"
#include "platform/MainThread.h"
#include "platform/NotificationCenter.h"
#include "platform/Paths.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <sys/stat.h>

#include <atomic>
#include <fstream>
#include <future>
#include <string>

namespace ryvo::test {
namespace {

class CueQueueTest : public EngineTest {
protected:
    void TearDown() override {
        pumpEvents();   // dispatches still queued start their analyses; wait for them all
        IntelligentCuePointAnalyzer::waitForBackgroundAnalyses();
        pumpEvents();
        if (engine) engine->waitForCuePointsCacheSaves();
        EngineTest::TearDown();
    }

    // A track whose file is gone: its analysis is the quick metadata simulation.
    TrackPtr track(const QString& title) {
        auto t = Track::make();
        t->setTitle(title);
        t->setGenre("House");
        t->setDuration(240);
        t->setBpm(126);
        t->setFileURL(QUrl::fromLocalFile(home.file(title + ".mp3")));
        return t;
    }
    static QString keyOf(const TrackPtr& t) { return t->id().toString(QUuid::WithoutBraces).toUpper(); }
    QString cacheFile() const { return QDir(paths::productFolder()).filePath("cue_points_cache.json"); }
    cuepoints::CacheRead readFile() const {
        QFile f(cacheFile());
        return f.open(QIODevice::ReadOnly) ? cuepoints::readCacheFile(f.readAll()) : cuepoints::CacheRead{};
    }
    // The queue's own lines (the analyses log from their workers meanwhile), from the first one
    // containing `from`.
    QStringList linesFrom(const QString& from) const {
        QStringList all;
        for (const QString& line : log.lines())
            for (const char* mark : {"📊 Analysis queued", "⏸️ Analysis deferred", "🎯 Starting analysis", "✅ Analysis complete", "▶️ Resuming"})
                if (line.startsWith(QString::fromUtf8(mark))) all << line;
        for (int i = 0; i < all.size(); ++i)
            if (all[i].contains(from)) return all.mid(i);
        return {};
    }
    OptimalCuePoints cuesFor(const TrackPtr& t, double duration) {
        OptimalCuePoints c = IntelligentCuePointAnalyzer::simulatedCuePoints(IntelligentCuePointAnalyzer::TrackInfo::of(*t), duration);
        c.lastAnalyzed = QDateTime(QDate(2026, 1, 1), QTime(10, 0), Qt::UTC);
        return c;
    }
    void writeCacheFile(const QByteArray& content) {
        QDir().mkpath(paths::productFolder());
        QFile f(cacheFile());
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        ASSERT_EQ(f.write(content), content.size());
    }
    QByteArray cacheFileBytes() const {
        QFile f(cacheFile());
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }
    static void postResult(const TrackPtr& t, const OptimalCuePoints& cues) {
        NotificationCenter::defaultCenter().post("intelligentCuePointsReady", nullptr,
                                                 {{"trackId", keyOf(t)}, {"trackTitle", t->title()}, {"cuePoints", QVariant::fromValue(cues)}});
    }
    void waitForCache(int entries) {
        ASSERT_TRUE(pumpUntil([&] { return engine->intelligentCuePointsCache().size() >= entries; }, 20000));
        engine->waitForCuePointsCacheSaves();
    }
};

TEST_F(CueQueueTest, TwoAnalysesAtATimeTheThirdFromACompletion) {
    const auto a = track("A"), b = track("B"), c = track("C");
    log.clear();
    for (const auto& t : {a, b, c}) engine->requestCuePointAnalysis(t, *t->fileURL());
    const QStringList expected = {
        "📊 Analysis queued: A (queue: 1, active: 0)", "🎯 Starting analysis: A (active: 1/2)",
        "📊 Analysis queued: B (queue: 1, active: 1)", "🎯 Starting analysis: B (active: 2/2)",
        "📊 Analysis queued: C (queue: 1, active: 2)",
    };
    EXPECT_EQ(log.lines(), expected);
    EXPECT_EQ(engine->analysisQueue().activeAnalysisTasks, 2);

    // The same track again while it waits: nothing new.
    engine->requestCuePointAnalysis(c, *c->fileURL());
    EXPECT_EQ(log.count("📊 Analysis queued: C"), 1);
    EXPECT_EQ(engine->analysisQueue().pending.size(), 1);

    waitForCache(3);
    EXPECT_TRUE(log.contains("✅ Analysis complete: A (active: 1, queued: 1)"));
    const QStringList afterA = linesFrom("✅ Analysis complete: A");
    ASSERT_GE(afterA.size(), 2);
    EXPECT_EQ(afterA[1], "🎯 Starting analysis: C (active: 2/2)");
    EXPECT_EQ(engine->analysisQueue().activeAnalysisTasks, 0);
    EXPECT_TRUE(log.contains("✅ Cached intelligent cue points for: C"));
    EXPECT_EQ(readFile().entries, engine->intelligentCuePointsCache());
    EXPECT_TRUE(log.contains("💾 CACHE SAVED: 3 tracks persisted to disk"));

    // Loaded again, a cached track queues nothing and still gets its planning profile.
    log.clear();
    engine->requestCuePointAnalysis(a, *a->fileURL());
    EXPECT_EQ(log.lines(), QStringList{"✅ Cue points already cached for: A"});
    EXPECT_TRUE(engine->analysisQueue().pending.isEmpty());
    pumpEvents();
    EXPECT_TRUE(DJIntelligenceEngine().trackEnergy(*a).has_value());
}

TEST_F(CueQueueTest, NothingStartsDuringATransitionAndOneResumesAfterIt) {
    const auto a = track("A"), b = track("B"), c = track("C");
    engine->setIsTransitioning(true);
    log.clear();
    engine->requestCuePointAnalysis(a, *a->fileURL());
    EXPECT_EQ(log.lines(), (QStringList{"📊 Analysis queued: A (queue: 1, active: 0)", "⏸️ Analysis deferred during transition (queue: 1)"}));
    engine->requestCuePointAnalysis(b, *b->fileURL());
    engine->requestCuePointAnalysis(c, *c->fileURL());
    pumpEvents();
    EXPECT_FALSE(log.contains("🎯 Starting analysis"));
    EXPECT_EQ(engine->analysisQueue().pending.size(), 3);

    engine->setIsTransitioning(false);
    log.clear();
    engine->resumeDeferredAnalysis();
    EXPECT_EQ(log.lines(), (QStringList{"▶️ Resuming deferred analysis (3 tracks queued)", "🎯 Starting analysis: A (active: 1/2)"}));
    waitForCache(3);
    EXPECT_EQ(log.count("🎯 Starting analysis"), 3);

    // A completion during a transition reports the deferral, even with nothing queued.
    const auto d = track("D");
    engine->requestCuePointAnalysis(d, *d->fileURL());
    engine->setIsTransitioning(true);
    log.clear();
    ASSERT_TRUE(pumpUntil([&] { return log.contains("✅ Analysis complete: D"); }));
    const QStringList tail = linesFrom("✅ Analysis complete: D");
    ASSERT_GE(tail.size(), 2);
    EXPECT_EQ(tail[1], "⏸️ Analysis deferred during transition (queue: 0)");
    engine->setIsTransitioning(false);
}

TEST_F(CueQueueTest, NotificationsAreCheckedStoredAndSaved) {
    const auto t = track("Song");
    const QString key = keyOf(t);
    OptimalCuePoints cues = IntelligentCuePointAnalyzer::simulatedCuePoints(IntelligentCuePointAnalyzer::TrackInfo::of(*t), 240);
    auto& center = NotificationCenter::defaultCenter();
    struct Bad {
        const char* what;
        QVariantMap info;
    };
    const Bad bad[] = {
        {"no cue points", {{"trackId", key}, {"trackTitle", "Song"}}},
        {"cue points of another type", {{"trackId", key}, {"trackTitle", "Song"}, {"cuePoints", QVariantMap{{"entryPoint", 3}}}}},
        {"id that is not a string", {{"trackId", 7}, {"trackTitle", "Song"}, {"cuePoints", QVariant::fromValue(cues)}}},
        {"no title", {{"trackId", key}, {"cuePoints", QVariant::fromValue(cues)}}},
    };
    for (const Bad& b : bad) {
        log.clear();
        center.post("intelligentCuePointsReady", nullptr, b.info);
        EXPECT_EQ(log.lines(), QStringList{"❌ Invalid cue points notification"}) << b.what;
        EXPECT_TRUE(engine->intelligentCuePointsCache().isEmpty()) << b.what;
    }
    engine->waitForCuePointsCacheSaves();
    EXPECT_FALSE(QFile::exists(cacheFile()));

    // A good one is stored and written; no drops means no "Drops" line, and an empty buildup list
    // still prints its line.
    cues.dropPoints.clear();
    cues.buildupPoints.clear();
    log.clear();
    center.post("intelligentCuePointsReady", nullptr, {{"trackId", key}, {"trackTitle", "Song"}, {"cuePoints", QVariant::fromValue(cues)}});
    engine->waitForCuePointsCacheSaves();
    EXPECT_TRUE(log.contains("✅ Cached intelligent cue points for: Song"));
    EXPECT_TRUE(log.contains("   Entry: 32.0s"));
    EXPECT_FALSE(log.contains("   Drops: "));
    EXPECT_EQ(log.count("   Buildups: s"), 1);
    EXPECT_EQ(readFile().entries.value(key), cues);

    // A second result for the same track replaces the first and rewrites the file.
    cues.entryPoint = 40;
    cues.dropPoints = {DropPoint{60, 75, 15, 32, 0.8f, DropIntensity::standard}};
    log.clear();
    center.post("intelligentCuePointsReady", nullptr, {{"trackId", key}, {"trackTitle", "Song"}, {"cuePoints", QVariant::fromValue(cues)}});
    engine->waitForCuePointsCacheSaves();
    EXPECT_TRUE(log.contains("   Drops: 60.0s-75.0s (32b)"));
    EXPECT_EQ(engine->intelligentCuePointsCache().size(), 1);
    EXPECT_EQ(readFile().entries.value(key).entryPoint, 40);
}

TEST_F(CueQueueTest, ACacheFileWithDamageLoadsEveryGoodRecordAndIsKept) {
    QHash<QString, OptimalCuePoints> good;
    for (int i = 0; i < 4; ++i) {
        OptimalCuePoints c = IntelligentCuePointAnalyzer::simulatedCuePoints(IntelligentCuePointAnalyzer::TrackInfo::of(*track("x")), 200 + i);
        c.lastAnalyzed = clock.currentDateTime().addSecs(-(3 * 86400 + 5 * 3600) + i).toUTC();
        c.lastAnalyzed = c.lastAnalyzed.addMSecs(-c.lastAnalyzed.time().msec());
        good.insert(keyOf(track(QString::number(i))), c);
    }
    const QByteArray whole = cuepoints::encodeCache(good);
    const QString badRecord = QStringLiteral(R"("BAD-RECORD": {"entryPoint": 1},)");
    QByteArray withBad = whole;
    withBad.insert(whole.indexOf('{') + 1, ("\n    " + badRecord).toUtf8());
    const auto keys = [&] {
        QStringList k = good.keys();
        k.sort();
        return k;
    }();
    const qsizetype lastRecord = whole.indexOf(keys.last().toUtf8());
    struct Case {
        const char* what;
        QByteArray content;
        int kept;
        bool copied;
        const char* line;
    };
    const Case cases[] = {
        // The next save drops the bad record: the file as it was is kept beside it.
        {"one bad record", withBad, 4, true, "⚠️ Skipped a damaged cache record: BAD-RECORD"},
        {"cut inside the last record", whole.left(lastRecord + 60), 3, true, "   Recovered 3 complete records"},
        {"nothing readable", QByteArray("{\"A\": {\"entry"), 0, true, "   Starting with empty cache"},
        {"an empty object", QByteArray("{}"), 0, false, "💾 CACHE LOADED: 0 tracks restored from disk"},
    };
    for (const Case& c : cases) {
        QDir(paths::productFolder()).removeRecursively();
        QDir().mkpath(paths::productFolder());
        QFile f(cacheFile());
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(c.content);
        f.close();
        log.clear();
        makeEngine();
        engine->waitForCuePointsCacheSaves();   // the file is read in the background
        EXPECT_EQ(engine->intelligentCuePointsCache().size(), c.kept) << c.what;
        for (auto it = engine->intelligentCuePointsCache().begin(); it != engine->intelligentCuePointsCache().end(); ++it)
            EXPECT_EQ(*it, good.value(it.key())) << c.what;
        EXPECT_TRUE(log.contains(c.line)) << c.what;
        const QStringList copies = QDir(paths::productFolder()).entryList({"cue_points_cache.json.damaged-*"});
        EXPECT_EQ(copies.size(), c.copied ? 1 : 0) << c.what;
        if (c.copied) {
            QFile copy(QDir(paths::productFolder()).filePath(copies.value(0)));
            ASSERT_TRUE(copy.open(QIODevice::ReadOnly));
            EXPECT_EQ(copy.readAll(), c.content) << c.what;
        }
        EXPECT_EQ(log.contains("   📊 Oldest analysis: 3 days ago"), c.kept > 0) << c.what;
    }
    // A FIFO, a link to an endless device or an oversized file in the cache's place: refused
    // without reading it (the engine would block or fill memory), set aside, the cache empty.
    struct Special {
        const char* what;
        std::function<bool(const QString&)> make;
        const char* line;
    };
    const Special specials[] = {
        {"fifo", [](const QString& p) { return mkfifo(QFile::encodeName(p).constData(), 0600) == 0; },
         "⚠️ Failed to load cache: not a regular file"},
        {"link to /dev/zero", [](const QString& p) { return QFile::link("/dev/zero", p); },
         "⚠️ Failed to load cache: not a regular file"},
        {"oversized", [](const QString& p) {
             QFile f(p);
             return f.open(QIODevice::WriteOnly) && f.resize(datafile::kCacheMaxBytes + 1);
         }, "more than the"},
    };
    for (const Special& s : specials) {
        QDir(paths::productFolder()).removeRecursively();
        QDir().mkpath(paths::productFolder());
        ASSERT_TRUE(s.make(cacheFile())) << s.what;
        log.clear();
        makeEngine();
        engine->waitForCuePointsCacheSaves();
        EXPECT_TRUE(engine->intelligentCuePointsCache().isEmpty()) << s.what;
        EXPECT_TRUE(log.contains(s.line)) << s.what << "\n" << log.lines().join('\n').toStdString();
        EXPECT_TRUE(log.contains("   Starting with empty cache")) << s.what;
        EXPECT_FALSE(QFileInfo::exists(cacheFile()) || QFileInfo(cacheFile()).isSymLink()) << s.what;
        EXPECT_EQ(QDir(paths::productFolder()).entryList({"cue_points_cache.json.damaged-*"}, QDir::AllEntries | QDir::System).size(), 1)
            << s.what;
    }
    // No folder, no file: the folder is made and the cache starts empty.
    QDir(paths::productFolder()).removeRecursively();
    log.clear();
    makeEngine();
    EXPECT_TRUE(log.contains("📁 Created cache directory: " + paths::productFolder()));
    EXPECT_TRUE(log.contains("💾 No cache file found - starting fresh"));
}

// Bytes this process has read through read(2) and the like so far.
long long bytesReadByProcess() {
    std::ifstream io("/proc/self/io");
    std::string name;
    long long value = 0;
    while (io >> name >> value)
        if (name == "rchar:") return value;
    return -1;
}

TEST_F(CueQueueTest, AFileOverTheCapIsSetAsideUnreadAndTheCacheStartsAfresh) {
    const auto a = track("A");
    QDir().mkpath(paths::productFolder());
    {
        QFile f(cacheFile());
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        ASSERT_TRUE(f.write("{\"") == 2 && f.resize(datafile::kCacheMaxBytes + 1));
    }
    log.clear();
    const long long before = bytesReadByProcess();
    makeEngine();
    engine->waitForCuePointsCacheSaves();
    ASSERT_GE(before, 0);
    EXPECT_LT(bytesReadByProcess() - before, datafile::kCacheMaxBytes / 4);
    EXPECT_TRUE(log.contains("⚠️ Failed to load cache: "));
    EXPECT_TRUE(log.contains("more than the"));
    EXPECT_EQ(log.count("   Starting with empty cache"), 1);
    const QStringList aside = QDir(paths::productFolder()).entryList({"cue_points_cache.json.damaged-*"});
    ASSERT_EQ(aside.size(), 1);
    EXPECT_EQ(QFileInfo(QDir(paths::productFolder()).filePath(aside[0])).size(), datafile::kCacheMaxBytes + 1);

    // Start-up goes on: results are taken and saved to a new file, the big one left as it is.
    const OptimalCuePoints cues = cuesFor(a, 240);
    postResult(a, cues);
    engine->waitForCuePointsCacheSaves();
    EXPECT_EQ(readFile().entries, (QHash<QString, OptimalCuePoints>{{keyOf(a), cues}}));
    EXPECT_EQ(QDir(paths::productFolder()).entryList({"cue_points_cache.json.damaged-*"}).size(), 1);
}

// A reader held at a gate: the file is read only when the test opens it. A read on the GUI thread
// is noted and not held (the test would otherwise never get its turn).
struct GatedReader {
    ~GatedReader() { open(); }   // a failed test still lets its engine go
    void open() {
        if (!isOpen.exchange(true)) gate.set_value();
    }
    std::atomic<bool> isOpen{false};
    std::promise<void> gate;
    std::shared_future<void> opened = gate.get_future().share();
    std::atomic<bool> readOnGuiThread{false};
    std::atomic<int> reads{0};
    cuepoints::CacheLoader::ReaderScope scope{[this](const QString& path, qint64 maxBytes) {
        ++reads;
        if (mainthread::isCurrent()) readOnGuiThread = true;
        else opened.wait();
        return datafile::read(path, maxBytes);
    }};
};

TEST_F(CueQueueTest, TheFileIsReadOffTheGuiThreadAndWhatArrivesMeanwhileIsKept) {
    const auto a = track("A"), b = track("B"), c = track("C"), d = track("D");
    const QHash<QString, OptimalCuePoints> onDisk{{keyOf(a), cuesFor(a, 200)}, {keyOf(b), cuesFor(b, 300)}};
    const QByteArray content = cuepoints::encodeCache(onDisk);
    writeCacheFile(content);
    GatedReader reader;
    log.clear();
    makeEngine();

    // The engine is up while the file waits at the gate, and the GUI thread goes on with its work.
    EXPECT_FALSE(reader.readOnGuiThread);
    EXPECT_TRUE(engine->isLoadingCuePointsCache());
    bool ran = false;
    mainthread::post([&] { ran = true; });
    ASSERT_TRUE(pumpUntil([&] { return ran; }));
    ASSERT_TRUE(pumpUntil([&] { return reader.reads.load() == 1; }));
    EXPECT_TRUE(engine->isLoadingCuePointsCache());

    // Meanwhile: a request for a track the file holds and one for a track it does not (both wait
    // for the file), a new result, and an invalidation of a record still on its way.
    engine->requestCuePointAnalysis(b, *b->fileURL());
    engine->requestCuePointAnalysis(d, *d->fileURL());
    const OptimalCuePoints newC = cuesFor(c, 260);
    postResult(c, newC);
    engine->invalidateCuePointsCache({a->id()});
    EXPECT_EQ(engine->intelligentCuePointsCache(), (QHash<QString, OptimalCuePoints>{{keyOf(c), newC}}));
    EXPECT_FALSE(log.contains("📊 Analysis queued"));
    EXPECT_FALSE(log.contains("Cue points already cached"));
    EXPECT_FALSE(log.contains("🔄 Invalidated"));
    engine->analysisQueue().cacheWriter->waitForIdle();
    EXPECT_FALSE(log.contains("💾 CACHE SAVED"));
    EXPECT_EQ(cacheFileBytes(), content);   // nothing saved over the file while it is read

    reader.open();
    ASSERT_TRUE(pumpUntil([&] { return !engine->isLoadingCuePointsCache(); }));
    EXPECT_TRUE(log.contains("💾 CACHE LOADED: 2 tracks restored from disk"));
    EXPECT_EQ(log.count("🔄 Invalidated cue points cache for 1 track(s)"), 1);
    EXPECT_TRUE(log.contains("✅ Cue points already cached for: B"));
    EXPECT_TRUE(log.contains("📊 Analysis queued: D"));
    EXPECT_FALSE(log.contains("📊 Analysis queued: B"));

    // D's analysis, started once the file was in, may finish at any moment from here: wait for
    // it, so the cache and its file are compared at one known state (B from the file, the new C,
    // D's result; A invalidated).
    IntelligentCuePointAnalyzer::waitForBackgroundAnalyses();
    ASSERT_TRUE(pumpUntil([&] { return engine->intelligentCuePointsCache().contains(keyOf(d)); }));
    const QHash<QString, OptimalCuePoints> cache = engine->intelligentCuePointsCache();
    EXPECT_EQ(cache.size(), 3);
    EXPECT_EQ(cache.value(keyOf(b)), onDisk[keyOf(b)]);
    EXPECT_EQ(cache.value(keyOf(c)), newC);
    EXPECT_FALSE(cache.contains(keyOf(a)));
    engine->waitForCuePointsCacheSaves();
    EXPECT_TRUE(log.contains("💾 CACHE SAVED: 3 tracks persisted to disk"));
    EXPECT_EQ(readFile().entries, cache);
    EXPECT_FALSE(reader.readOnGuiThread);
}

TEST_F(CueQueueTest, AnEngineThatGoesBeforeTheFileIsInSavesWhatArrivedWithTheFilesRecords) {
    const auto a = track("A"), b = track("B");
    const QHash<QString, OptimalCuePoints> onDisk{{keyOf(a), cuesFor(a, 200)}};
    writeCacheFile(cuepoints::encodeCache(onDisk));
    GatedReader reader;
    makeEngine();
    ASSERT_TRUE(pumpUntil([&] { return reader.reads.load() == 1; }));
    const OptimalCuePoints newB = cuesFor(b, 300);
    postResult(b, newB);
    // The file's records reach the engine only as it goes.
    reader.open();
    engine.reset();
    EXPECT_EQ(readFile().entries, (QHash<QString, OptimalCuePoints>{{keyOf(a), onDisk[keyOf(a)]}, {keyOf(b), newB}}));
    EXPECT_FALSE(reader.readOnGuiThread);
}

// As the window goes, the read is waited for only within the quit's bound: past it the read is
// called off, what arrived meanwhile is said to be lost, and the file keeps what it held. Without
// anything to save the read is called off at once, whatever the bound.
TEST_F(CueQueueTest, AQuitWaitsForTheFileOnlyWithinItsBound) {
    const auto a = track("A"), b = track("B");
    const QByteArray content = cuepoints::encodeCache({{keyOf(a), cuesFor(a, 200)}});
    writeCacheFile(content);
    for (const bool arrived : {false, true}) {
        SCOPED_TRACE(arrived ? "a result arrived meanwhile" : "nothing arrived");
        GatedReader reader;
        log.clear();
        makeEngine();
        ASSERT_TRUE(pumpUntil([&] { return reader.reads.load() == 1; }));
        if (arrived) postResult(b, cuesFor(b, 300));
        engine->settleCuePointsCacheLoad(QDeadlineTimer(arrived ? 0 : QDeadlineTimer::Forever));
        EXPECT_FALSE(engine->isLoadingCuePointsCache());
        EXPECT_EQ(log.contains("⚠️ Cue points found while the cache file was read are not saved (Ryvo quit first)"), arrived);
        reader.open();
        engine.reset();
        EXPECT_EQ(cacheFileBytes(), content);
    }
}

TEST_F(CueQueueTest, InvalidationSavesOnlyWhenSomethingWasRemoved) {
    const auto a = track("A"), b = track("B"), c = track("C");
    for (const auto& t : {a, b}) engine->requestCuePointAnalysis(t, *t->fileURL());
    waitForCache(2);
    log.clear();
    engine->invalidateCuePointsCache({c->id()});
    engine->invalidateCuePointsCache({});
    engine->waitForCuePointsCacheSaves();
    EXPECT_TRUE(log.lines().isEmpty());

    engine->invalidateCuePointsCache({a->id(), c->id(), b->id()});
    engine->waitForCuePointsCacheSaves();
    EXPECT_EQ(log.count("💾 CACHE SAVED: 0 tracks persisted to disk"), 1);
    EXPECT_TRUE(log.contains("🔄 Invalidated cue points cache for 2 track(s) — will re-analyze on next load"));
    EXPECT_TRUE(readFile().entries.isEmpty());

    // Re-analysis needs a file; with one it queues even a cached track.
    auto noFile = track("NoFile");
    noFile->setFileURL(std::nullopt);
    log.clear();
    engine->reanalyzeCuePoints(noFile);
    EXPECT_EQ(log.lines(), QStringList{"⚠️ Cannot re-analyze cue points: Track has no file URL"});
    engine->reanalyzeCuePoints(a);
    EXPECT_TRUE(log.contains("📊 Analysis queued: A"));
}

// A track loaded on a deck has its cue points worked out from the samples the load decoded: the
// file is not decoded again. Removed once the deck holds it, the file is not missed, and the cue
// points are those an analysis of the file gives, at the file's own rate (half the output's here:
// the deck's resampled audio would give others).
TEST_F(CueQueueTest, ALoadedTracksCuePointsComeFromTheSamplesItsLoadDecoded) {
    // Twenty seconds: quiet, then loud from 8 s on, then quiet again from 16 s.
    const double fileRate = kRate / 2;
    std::vector<float> samples = sine(220, 20.0, fileRate, 0.1);
    for (size_t i = size_t(8 * fileRate); i < size_t(16 * fileRate); ++i) samples[i] *= 6.0f;
    auto t = makeTrack("Loaded", {});
    const QString path = QUrl::fromEncoded(*t->bookmarkData()).toLocalFile();
    writeWav(path, samples, int(fileRate));
    t->setDuration(20.0);
    const QString copy = home.file("copy.wav");
    ASSERT_TRUE(QFile::copy(path, copy));
    std::optional<OptimalCuePoints> fromFile;
    IntelligentCuePointAnalyzer::runAnalysis(IntelligentCuePointAnalyzer::TrackInfo::of(*t), QUrl::fromLocalFile(copy),
                                             [&](const OptimalCuePoints& cues, const QString& label) {
                                                 if (label == IntelligentCuePointAnalyzer::kRealAnalysis) fromFile = cues;
                                             });
    ASSERT_TRUE(fromFile);

    log.clear();
    bool loaded = false;
    engine->loadTrack(t, 1, true, [&](bool ok) {
        loaded = ok;
        QFile::remove(path);   // before the queued analysis starts
    });
    ASSERT_TRUE(pumpUntil([&] { return loaded; }, 20000));
    waitForCache(1);
    EXPECT_TRUE(log.contains("✅ Posted IntelligentCuePointsReady (REAL ANALYSIS) for track: Loaded"));
    EXPECT_FALSE(log.contains("using simulation"));
    OptimalCuePoints cached = engine->intelligentCuePointsCache().value(keyOf(t));
    cached.lastAnalyzed = fromFile->lastAnalyzed;
    EXPECT_EQ(cached, *fromFile);
}

// A load decodes its file once for everything that reads it then: the deck, the cue-point
// analysis and, for a catalogue track not analysed yet, the import analysis before it is mixed.
TEST_F(CueQueueTest, ALoadDecodesItsFileOnce) {
    std::vector<float> samples = sine(220, 12.0, kRate, 0.1);
    for (size_t i = size_t(4 * kRate); i < size_t(8 * kRate); ++i) samples[i] *= 6.0f;
    const TrackPtr library = makeTrack("Library", samples);
    writeWav(home.file("catalogue.wav"), samples, int(kRate));
    const TrackPtr catalogue =
        makeDiscoveryTrack(DiscoveryTrack{"c1", "Catalogue", "Artist", "House"}, QUrl::fromLocalFile(home.file("catalogue.wav")));
    ASSERT_FALSE(catalogue->analyzedDate());
    int cached = 0;
    for (const TrackPtr& t : {library, catalogue}) {
        SCOPED_TRACE(t->title().toStdString());
        const int64_t before = audioFileOpenCount();
        ASSERT_TRUE(load(t, 1));
        waitForCache(++cached);
        IntelligentCuePointAnalyzer::waitForBackgroundAnalyses();
        pumpEvents();
        EXPECT_TRUE(engine->intelligentCuePointsCache().contains(keyOf(t)));
        EXPECT_EQ(audioFileOpenCount() - before, 1);
    }
    EXPECT_TRUE(log.contains("🔬 Analyzing Discovery track before mixing: Catalogue"));
}

} // namespace
} // namespace ryvo::test
