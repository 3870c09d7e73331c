#include "library/ModelStore.h"
#include "library/RecordValues.h"
#include "library/TrackEnergy.h"
#include "library/TrackSearchCache.h"
#include "platform/Log.h"

#include "support/StoreFixture.h"
#include "support/StoreSql.h"
#include "support/TestEnv.h"

#include <QCryptographicHash>
#include <QFile>
#include <QProcess>
#include <QSet>
#include <cmath>
#include <gtest/gtest.h>
#include <limits>

using namespace ryvo;

namespace {

// A track with every field set to a value unlike its default (edge values where they matter).
TrackPtr fullTrack() {
    auto t = Track::make();
    t->setFileHash("abc123");
    t->setFilename("Song, \"One\".mp3");
    t->setFileURL(QUrl::fromLocalFile("/music/dir with space/Song, \"One\".mp3"));
    t->setBookmarkData(QByteArray("\x00\x01\xff", 3));
    t->setTitle("Title ' ; DROP TABLE tracks; --");
    t->setArtist("Artïst");
    t->setAlbum("");
    t->setYear(1999);
    t->setArtworkData(QByteArray(70000, '\x7f'));
    t->setBpm(127.99);
    t->setSmartBPM(std::nan(""));
    t->setCamelotKey("8A");
    t->setKeySignature("A minor");
    t->setEnergy(0.75);
    t->setDanceability(0.5);
    t->setValence(-0.25);
    t->setMood("happy");
    t->setGenre("House");
    t->setGenreSource("CoreML+iTunes");
    t->setSubgenre("Deep");
    t->setDuration(301.123456789);
    t->setSampleRate(44100);
    t->setBitrate(320000);
    t->setChannels(2);
    t->setLufs(-9.5);
    t->setPeakDB(-0.1);
    t->setRmsDB(-12.25);
    t->setNormalizedGain(std::numeric_limits<double>::infinity());
    t->setCueIn(0.5);
    t->setCueDrop(60.25);
    t->setCueBreak(120);
    t->setCuePeak(90);
    t->setCueOut(280);
    t->setBeatGrid(QVector<double>{0.1, 0.5875, 1.075});
    t->setBeatGridSampleFrames(QVector<qint64>{4410, 25910, std::numeric_limits<qint64>::max()});
    t->setBeatGridSampleRate(44100);
    t->setEnergyCurve(QVector<double>{});
    t->setVocalSegments(QVector<VocalSegment>{{1, 2, 0.5, std::nullopt}, {3, 4, 0.9, 0.8}});
    t->setVocalTimeline(QVector<double>{0.1, 0.9});
    t->setHasVocals(false);
    t->setVocalDetectionMethod("Frequency Analysis");
    t->setVocalDetectionConfidence(0.66);
    t->setTimeSignature("6/8");
    t->setPhraseLength(16);
    t->setColor("#ff00ff");
    t->setRating(5);
    t->setBpmLock(true);
    t->setKeyLock(true);
    t->setPlayCount(-3);
    t->setLastPlayed(QDateTime::fromMSecsSinceEpoch(1700000000123));
    t->setAnalyzedDate(QDateTime::fromMSecsSinceEpoch(1700000000999));
    t->setPlaylists(QStringList{"A", "B, \"quoted\""});
    t->setIsAnalyzing(true);
    t->setGridConfidence(0.56);
    t->setImportPlaylistID(QUuid::createUuid());
    return t;
}

bool sameValue(const QVariant& a, const QVariant& b) {
    if (a.typeId() == QMetaType::Double && b.typeId() == QMetaType::Double && std::isnan(a.toDouble()))
        return std::isnan(b.toDouble());
    if (a.typeId() == QMetaType::Double && b.typeId() == QMetaType::Double)
        return std::signbit(a.toDouble()) == std::signbit(b.toDouble()) && a.toDouble() == b.toDouble();
    return a == b && a.isValid() == b.isValid();
}

QByteArray fileDigest(const QString& path) {
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly)) return {};
    return QCryptographicHash::hash(f.readAll(), QCryptographicHash::Sha256);
}

using test::StoreFixture;

} // namespace

TEST_F(StoreFixture, EveryFieldOfEveryModelSurvivesReopen) {
    const TrackPtr full = fullTrack();
    const TrackPtr sparse = Track::make();   // every optional field absent
    sparse->setTitle("");
    auto playlist = Playlist::make("Mix, \"best\"");
    playlist->setTrackIDs({full->id(), sparse->id(), QUuid::createUuid()});
    auto genre = std::make_shared<Genre>();
    genre->setId(QUuid::createUuid());
    genre->setName("Techno");
    genre->setColor("#123456");
    genre->setSortOrder(7);
    auto bareGenre = std::make_shared<Genre>();
    bareGenre->setId(QUuid::createUuid());
    bareGenre->setName("House");
    bareGenre->setSortOrder(8);
    {
        auto c = open();
        auto& ctx = c->mainContext();
        ctx.insert(full);
        ctx.insert(sparse);
        ctx.insert(playlist);
        ctx.insert(genre);
        ctx.insert(bareGenre);
        QString error;
        ASSERT_TRUE(ctx.save(&error)) << error.toStdString();
    }
    auto c = open();
    auto& ctx = c->mainContext();
    for (const TrackPtr& original : {full, sparse}) {
        TrackPtr loaded = ctx.track(original->id());
        ASSERT_TRUE(loaded);
        ASSERT_NE(loaded.get(), original.get());
        for (int f = 0; f < Track::kFieldCount; ++f) {
            const auto field = Track::Field(f);
            EXPECT_TRUE(sameValue(fieldValue(*original, field), fieldValue(*loaded, field)))
                << "Track." << Track::fieldName(field) << ": " << fieldValue(*original, field).toString().toStdString()
                << " vs " << fieldValue(*loaded, field).toString().toStdString();
        }
    }
    auto loadedPlaylist = ctx.playlist(playlist->id());
    ASSERT_TRUE(loadedPlaylist);
    for (int f = 0; f < Playlist::kFieldCount; ++f)
        EXPECT_EQ(fieldValue(*playlist, Playlist::Field(f)), fieldValue(*loadedPlaylist, Playlist::Field(f))) << f;
    auto genres = ctx.fetchGenres();
    ASSERT_EQ(genres.size(), 2u);
    for (int f = 0; f < Genre::kFieldCount; ++f) {
        EXPECT_EQ(fieldValue(*genre, Genre::Field(f)), fieldValue(*genres[0], Genre::Field(f))) << f;
        EXPECT_TRUE(sameValue(fieldValue(*bareGenre, Genre::Field(f)), fieldValue(*genres[1], Genre::Field(f)))) << f;
    }
}

// A store written before the grid's confidence was kept has no column for it: it opens, its
// tracks read the confidence as absent (trusted as before), and a confidence saved later stays.
TEST_F(StoreFixture, AStoreWithoutTheGridConfidenceColumnOpensAndGainsIt) {
    const TrackPtr t = fullTrack();
    {
        auto c = open();
        c->mainContext().insert(t);
        QString error;
        ASSERT_TRUE(c->mainContext().save(&error)) << error.toStdString();
    }
    ASSERT_TRUE(test::execSql(path, "ALTER TABLE tracks DROP COLUMN gridConfidence"));
    {
        auto c = open();
        const TrackPtr loaded = c->mainContext().track(t->id());
        ASSERT_TRUE(loaded);
        EXPECT_EQ(loaded->title(), t->title());
        EXPECT_EQ(loaded->beatGrid(), t->beatGrid());
        EXPECT_FALSE(loaded->gridConfidence());
        loaded->setGridConfidence(0.25);
        QString error;
        ASSERT_TRUE(c->mainContext().save(&error)) << error.toStdString();
    }
    auto c = open();
    const TrackPtr again = c->mainContext().track(t->id());
    ASSERT_TRUE(again && again->gridConfidence());
    EXPECT_EQ(*again->gridConfidence(), 0.25);
}

TEST_F(StoreFixture, ForeignOrDamagedFilesAreRefusedAndLeftUntouched) {
    struct Case { const char* name; std::function<void()> make; };
    const Case cases[] = {
        {"garbage", [&] { QFile f(path); f.open(QIODevice::WriteOnly); f.write(QByteArray(5000, 'x')); }},
        {"truncated header", [&] { QFile f(path); f.open(QIODevice::WriteOnly); f.write("SQLite format 3\0garbage", 23); }},
        {"foreign sqlite", [&] {
             test::execSql(path, "CREATE TABLE people(name TEXT); INSERT INTO people VALUES('x');");
         }},
        {"newer schema", [&] {
             { auto c = open(); }
             test::execSql(path, "PRAGMA journal_mode=DELETE; UPDATE ryvo_meta SET value='2.0.0' WHERE key='schemaVersion';");
         }},
    };
    for (const auto& c : cases) {
        QFile::remove(path);
        c.make();
        const QByteArray before = fileDigest(path);
        QString error;
        EXPECT_FALSE(ModelContainer::open(path, &error)) << c.name;
        EXPECT_FALSE(error.isEmpty()) << c.name;
        EXPECT_EQ(fileDigest(path), before) << c.name;
        EXPECT_FALSE(QFile::exists(path + "-wal")) << c.name;
    }
}

// Damage past the first page opens as a store that reads part of the library (and would then be
// written to); an empty file, or one cut to a byte, reads as an empty database. Each is refused before
// anything is written, and left as it is. Only a missing file starts a new store.
TEST_F(StoreFixture, AStoreDamagedPastItsFirstPageIsRefusedAndLeftUntouched) {
    {
        auto c = open();
        for (int i = 0; i < 2000; ++i) {
            TrackPtr t = Track::make();
            t->setTitle(QStringLiteral("Track %1").arg(i));
            t->setBeatGrid(QVector<double>(64, 0.5 * i));
            c->mainContext().insert(t);
        }
        ASSERT_TRUE(c->mainContext().save());
    }
    ASSERT_FALSE(QFile::exists(path + "-wal"));
    QFile intactFile(path);
    ASSERT_TRUE(intactFile.open(QIODevice::ReadOnly));
    const QByteArray intact = intactFile.readAll();
    intactFile.close();
    constexpr qsizetype kPage = 4096;
    ASSERT_GT(intact.size(), 64 * kPage);

    const auto flipped = [&] {
        QByteArray b = intact;
        const qsizetype at = b.size() / 2 / kPage * kPage;
        for (qsizetype i = at; i < at + kPage; ++i) b[i] = char(~uchar(b[i]));
        return b;
    };
    const auto lastQuarterZeroed = [&] {
        QByteArray b = intact;
        const qsizetype from = b.size() * 3 / 4;
        std::fill(b.begin() + from, b.end(), '\0');
        return b;
    };
    const struct {
        const char* name;
        QByteArray bytes;
    } cases[] = {
        {"4 KiB flipped in the middle", flipped()},
        {"last quarter zeroed", lastQuarterZeroed()},
        {"cut to 1 byte", intact.left(1)},
        {"empty (0 bytes)", QByteArray()},
        {"cut to its first page", intact.left(kPage)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        ASSERT_EQ(f.write(c.bytes), c.bytes.size());
        f.close();
        QString error;
        EXPECT_FALSE(ModelContainer::open(path, &error));
        EXPECT_TRUE(error.contains(c.bytes.isEmpty() ? "it is empty" : "it is damaged")) << error.toStdString();
        EXPECT_EQ(fileDigest(path), QCryptographicHash::hash(c.bytes, QCryptographicHash::Sha256));
        EXPECT_FALSE(QFile::exists(path + "-wal"));
    }

    // A database with nothing in it holds no library to lose: it becomes the new store.
    QFile::remove(path);
    ASSERT_TRUE(test::execSql(path, "PRAGMA user_version = 1;"));
    EXPECT_TRUE(open());
}

TEST_F(StoreFixture, BackgroundSavesReachTheMainContextFieldByField) {
    auto c = open();
    auto& main = c->mainContext();
    auto t = Track::make();
    t->setTitle("Original");
    t->setBpm(100);
    main.insert(t);
    ASSERT_TRUE(main.save());

    t->setTitle("Edited in the main window");   // unsaved on purpose
    int signals_ = 0;
    QObject::connect(&main, &ModelContext::objectsDidChange, [&] { ++signals_; });
    test::pumpEvents();
    signals_ = 0;

    std::atomic<bool> saved{false};
    std::thread worker([&] {
        auto bg = c->newBackgroundContext();
        auto mine = bg->track(t->id());
        mine->setBpm(128);
        mine->setIsAnalyzing(false);
        auto added = Track::make();
        added->setTitle("From worker");
        bg->insert(added);
        saved = bg->save();
    });
    worker.join();
    ASSERT_TRUE(saved);
    ASSERT_TRUE(test::pumpUntil([&] { return t->bpm() == 128; }));
    EXPECT_EQ(t->title(), "Edited in the main window");   // the local edit is kept
    EXPECT_GE(signals_, 1);
    EXPECT_EQ(main.fetchTracks().size(), 2u);

    ASSERT_TRUE(main.save());
    auto reopened = c->newBackgroundContext();
    auto stored = reopened->track(t->id());
    EXPECT_EQ(stored->title(), "Edited in the main window");
    EXPECT_EQ(stored->bpm(), 128);   // the main save did not write its stale bpm back
}

TEST_F(StoreFixture, FailedSaveRollsBackAndIsNeverCommittedLater) {
    auto c = open();
    // A trigger stands in for a write the disk refuses.
    ASSERT_TRUE(test::execSql(path, "CREATE TRIGGER refuse BEFORE INSERT ON tracks WHEN NEW.title = 'boom' "
                                    "BEGIN SELECT RAISE(ABORT, 'disk says no'); END;"));
    auto& ctx = c->mainContext();
    auto keep = Track::make();
    keep->setTitle("keep");
    ctx.insert(keep);
    ASSERT_TRUE(ctx.save());

    keep->setGenre("Changed with the failing save");
    auto bad = Track::make();
    bad->setTitle("boom");
    ctx.insert(bad);
    QString error;
    EXPECT_FALSE(ctx.save(&error));
    EXPECT_TRUE(error.contains("disk says no")) << error.toStdString();
    EXPECT_FALSE(ctx.hasChanges());
    EXPECT_EQ(bad->modelContext(), nullptr);
    EXPECT_EQ(keep->genre(), "");   // reloaded from the store

    auto other = Track::make();
    other->setTitle("unrelated");
    ctx.insert(other);
    ASSERT_TRUE(ctx.save());
    auto check = c->newBackgroundContext();
    QStringList titles;
    for (const auto& t : check->fetchTracks({.sortBy = Track::Field::title})) titles << t->title();
    EXPECT_EQ(titles, (QStringList{"keep", "unrelated"}));
}

TEST_F(StoreFixture, DeletedTracksStayListedInPlaylistsAndArtworkIsKeptApart) {
    auto c = open();
    auto& ctx = c->mainContext();
    auto t = Track::make();
    t->setArtworkData(QByteArray(100000, 'a'));
    auto p = Playlist::make("P");
    p->setTrackIDs({t->id()});
    ctx.insert(t);
    ctx.insert(p);
    ASSERT_TRUE(ctx.save());
    {
        auto bg = c->newBackgroundContext();
        auto loaded = bg->track(t->id());
        EXPECT_EQ(loaded->artworkData()->size(), 100000);   // read on first use
    }
    ctx.remove(t);
    ASSERT_TRUE(ctx.save());
    EXPECT_TRUE(t->isDeleted());
    EXPECT_FALSE(ctx.track(t->id()));
    EXPECT_EQ(ctx.playlist(p->id())->trackIDs(), QVector<QUuid>{t->id()});

    EXPECT_EQ(test::queryText(path, "SELECT COUNT(*) FROM track_artwork"), "0");
}

TEST_F(StoreFixture, KilledWriterLeavesAnIntactStore) {
    { auto c = open(); }
    QProcess writer;
    writer.start(RYVO_STORE_WRITER, {path});
    ASSERT_TRUE(writer.waitForStarted());
    QByteArray out;
    ASSERT_TRUE(test::pumpUntil([&] {
        writer.waitForReadyRead(50);
        out += writer.readAllStandardOutput();
        return out.count('\n') >= 30;
    }, 30000));
    writer.kill();   // SIGKILL, mid-stream
    writer.waitForFinished();
    out += writer.readAllStandardOutput();
    const int completed = out.trimmed().split('\n').last().toInt();

    auto c = open();
    ASSERT_TRUE(c);
    EXPECT_EQ(test::queryText(path, "PRAGMA integrity_check"), "ok");
    const int stored = c->mainContext().trackCount();
    EXPECT_EQ(stored % 20, 0);                 // whole saves only
    EXPECT_GE(stored / 20, completed);         // every reported save is there
    EXPECT_LE(stored / 20, completed + 1);     // at most the in-flight one besides
}

// Rows whose id cannot be read (damaged text, empty, NULL) are each their own record under a new
// id that is stored, never merged with one another or with a sound row.
TEST_F(StoreFixture, RowsWithAnUnreadableIdAreLoadedUnderNewIds) {
    {
        auto c = open();
        auto& ctx = c->mainContext();
        for (const char* title : {"sound", "garbled", "empty", "null"}) {
            auto t = Track::make();
            t->setTitle(title);
            ctx.insert(t);
        }
        ASSERT_TRUE(ctx.save());
    }
    ASSERT_TRUE(test::execSql(path, "UPDATE tracks SET id = 'not-a-uuid' WHERE title = 'garbled';"
                                    "UPDATE tracks SET id = '' WHERE title = 'empty';"
                                    "UPDATE tracks SET id = NULL WHERE title = 'null';"));
    QStringList firstIds;
    {
        LogCapture log;
        auto c = open();
        // A search kept from before the new ids were stored would answer with the old ones.
        TrackSearchCache searches;
        const quint64 version = c->mainContext().storeVersion();
        const QVector<QUuid> garbledBefore = searches.find(c->mainContext(), "garbled");
        const auto tracks = c->mainContext().fetchTracks({.sortBy = Track::Field::title});
        const quint64 reissued = c->mainContext().storeVersion();
        EXPECT_NE(reissued, version) << "new ids were stored under an unchanged store version";
        EXPECT_EQ(searches.find(c->mainContext(), "garbled"), c->mainContext().fetchTrackIds({.search = "garbled"}));
        EXPECT_NE(searches.find(c->mainContext(), "garbled"), garbledBefore);
        QStringList titles;
        QSet<QUuid> ids;
        for (const auto& t : tracks) {
            titles << t->title();
            EXPECT_FALSE(t->id().isNull()) << t->title().toStdString();
            ids.insert(t->id());
            firstIds << t->id().toString();
        }
        EXPECT_EQ(titles, QStringList({"empty", "garbled", "null", "sound"}));
        EXPECT_EQ(ids.size(), 4);
        EXPECT_EQ(log.lines().filter(QStringLiteral("has an unreadable id")).size(), 3) << log.lines().join('\n').toStdString();
        // A second fetch in the same context finds the same records, and stores nothing.
        EXPECT_EQ(c->mainContext().fetchTracks().size(), 4u);
        EXPECT_EQ(c->mainContext().storeVersion(), reissued);
    }
    // The new ids were stored: the next start finds the same ones and says nothing.
    LogCapture log;
    auto c = open();
    QStringList again;
    for (const auto& t : c->mainContext().fetchTracks({.sortBy = Track::Field::title})) again << t->id().toString();
    EXPECT_EQ(again, firstIds);
    EXPECT_FALSE(log.contains(QStringLiteral("has an unreadable id")));
}

// Energies stored by analyses made before the level scale are the raw channel-0 RMS. A store from
// then (no grid confidence, no scale mark) gets those energies rescaled once, and nothing else.
TEST_F(StoreFixture, EnergiesStoredAsTheRawLevelAreRescaledOnceAndNothingElseChanges) {
    struct Case {
        const char* name;
        double energy;
        std::optional<double> rmsDB, gridConfidence;
        bool analysed;   // an analysis date and no longer under analysis
        double expected;
    };
    const double raw = 0.2, rawQuieterLeft = 0.16;
    const Case cases[] = {
        {"raw level of a loud track", raw, -14.0, std::nullopt, true, trackenergy::fromRMS(raw)},
        {"raw level, channel 0 1.4 dB under the mean", rawQuieterLeft, -14.5, std::nullopt, true, trackenergy::fromRMS(rawQuieterLeft)},
        {"already on the scale, before grid confidence", 0.667, -14.0, std::nullopt, true, 0.667},
        {"raw-looking but with a grid confidence", raw, -14.0, 1.0, true, raw},
        {"never analysed (the import's placeholder)", 0.5, std::nullopt, std::nullopt, false, 0.5},
        {"still marked for analysis", raw, -14.0, std::nullopt, false, raw},
        {"so quiet both readings agree", 0.0355, -29.0, std::nullopt, true, 0.0355},
    };
    std::vector<TrackPtr> saved;
    {
        auto c = open();
        for (const Case& k : cases) {
            TrackPtr t = fullTrack();
            t->setTitle(QString::fromUtf8(k.name));
            t->setEnergy(k.energy);
            t->setRmsDB(k.rmsDB);
            t->setGridConfidence(k.gridConfidence);
            t->setIsAnalyzing(!k.analysed);
            t->setAnalyzedDate(k.analysed ? std::optional<QDateTime>(QDateTime::fromMSecsSinceEpoch(1765000000000)) : std::nullopt);
            c->mainContext().insert(t);
            saved.push_back(t);
        }
        QString error;
        ASSERT_TRUE(c->mainContext().save(&error)) << error.toStdString();
    }
    // A new store is on the scale from the start; a store from before has no mark.
    EXPECT_EQ(test::queryText(path, "SELECT value FROM ryvo_meta WHERE key = 'energyScale'"), "level");
    ASSERT_TRUE(test::execSql(path, "DELETE FROM ryvo_meta WHERE key = 'energyScale'"));

    {
        LogCapture log;
        auto c = open();
        ASSERT_TRUE(c);
        EXPECT_TRUE(log.contains("Energies of 2 tracks analysed before the level scale were rescaled"));
        for (size_t i = 0; i < std::size(cases); ++i) {
            SCOPED_TRACE(cases[i].name);
            const TrackPtr loaded = c->mainContext().track(saved[i]->id());
            ASSERT_TRUE(loaded);
            EXPECT_NEAR(loaded->energy(), cases[i].expected, 1e-9);
            for (int f = 0; f < Track::kFieldCount; ++f) {
                const auto field = Track::Field(f);
                if (field == Track::Field::energy) continue;
                EXPECT_TRUE(sameValue(fieldValue(*saved[i], field), fieldValue(*loaded, field))) << Track::fieldName(field);
            }
        }
    }
    EXPECT_EQ(test::queryText(path, "SELECT value FROM ryvo_meta WHERE key = 'schemaVersion'"), "1.0.0");
    EXPECT_EQ(test::queryText(path, "SELECT value FROM ryvo_meta WHERE key = 'energyScale'"), "level");
    // Once: a raw-looking energy written later (by an older program) is left as it is.
    ASSERT_TRUE(test::execSql(path, "UPDATE tracks SET energy = 0.2 WHERE title = 'raw level of a loud track'"));
    auto c = open();
    EXPECT_EQ(c->mainContext().track(saved[0]->id())->energy(), 0.2);
}

// Analyses made before the tempo and the grid were kept together stored a genre-moved `smartBPM`
// beside a grid at the detected tempo. Such a store has each pair made to agree once, on opening:
// the user's genre keeps its tempo and the grid follows by octaves; a guessed genre's move, or a
// ×1.5 the grid cannot follow, goes back to the grid's tempo. Nothing else changes.
TEST_F(StoreFixture, TempoAndGridStoredApartAreMadeToAgreeOnceAndNothingElseChanges) {
    struct Case {
        const char* name;
        double smartBPM;
        std::optional<QString> source;
        double expected;
        size_t beats;   // in the grid after opening
    };
    // 90 BPM from 0.5 s over 20 s: 30 beats, the last at 19.83 s.
    QVector<double> grid;
    QVector<qint64> frames;
    for (double t = 0.5; t < 20; t += 60.0 / 90) {
        grid << t;
        frames << qint64(44100 * t);
    }
    ASSERT_EQ(grid.size(), 30);
    const Case cases[] = {
        {"user's genre doubled", 180, QStringLiteral("Manual"), 180, 59},
        {"user's genre halved", 45, QStringLiteral("Manual"), 45, 15},
        {"guessed genre doubled", 180, QStringLiteral("CoreML"), 90, 30},
        {"guessed genre took 1.5x", 135, QStringLiteral("CoreML+iTunes"), 90, 30},
        {"user's genre took 1.5x", 135, QStringLiteral("Manual"), 90, 30},
        {"agreeing", 90, QStringLiteral("CoreML"), 90, 30},
    };
    std::vector<TrackPtr> saved;
    {
        auto c = open();
        for (const Case& k : cases) {
            TrackPtr t = fullTrack();
            t->setTitle(QString::fromUtf8(k.name));
            t->setBpm(90);
            t->setSmartBPM(k.smartBPM);
            t->setGenreSource(k.source);
            t->setDuration(20);
            t->setBeatGrid(grid);
            t->setBeatGridSampleFrames(frames);
            c->mainContext().insert(t);
            saved.push_back(t);
        }
        QString error;
        ASSERT_TRUE(c->mainContext().save(&error)) << error.toStdString();
    }
    EXPECT_EQ(test::queryText(path, "SELECT value FROM ryvo_meta WHERE key = 'tempoGrid'"), "one");
    ASSERT_TRUE(test::execSql(path, "DELETE FROM ryvo_meta WHERE key = 'tempoGrid'"));
    {
        LogCapture log;
        auto c = open();
        ASSERT_TRUE(c);
        EXPECT_TRUE(log.contains("Tempo and beat grid made to agree on 5 tracks")) << log.lines().join('\n').toStdString();
        for (size_t i = 0; i < std::size(cases); ++i) {
            SCOPED_TRACE(cases[i].name);
            const TrackPtr loaded = c->mainContext().track(saved[i]->id());
            ASSERT_TRUE(loaded && loaded->beatGrid() && loaded->beatGridSampleFrames());
            EXPECT_EQ(loaded->smartBPM(), cases[i].expected);
            const QVector<double> beats = *loaded->beatGrid();
            ASSERT_EQ(size_t(beats.size()), cases[i].beats);
            EXPECT_EQ(loaded->beatGridSampleFrames()->size(), beats.size());
            EXPECT_EQ(beats.front(), grid.front());
            std::vector<double> intervals;
            for (qsizetype b = 1; b < beats.size(); ++b) intervals.push_back(beats[b] - beats[b - 1]);
            std::nth_element(intervals.begin(), intervals.begin() + intervals.size() / 2, intervals.end());
            EXPECT_NEAR(intervals[intervals.size() / 2], 60.0 / loaded->smartBPM(), 1e-9);
            for (int f = 0; f < Track::kFieldCount; ++f) {
                const auto field = Track::Field(f);
                if (field == Track::Field::smartBPM || field == Track::Field::beatGrid || field == Track::Field::beatGridSampleFrames)
                    continue;
                EXPECT_TRUE(sameValue(fieldValue(*saved[i], field), fieldValue(*loaded, field))) << Track::fieldName(field);
            }
        }
    }
    EXPECT_EQ(test::queryText(path, "SELECT value FROM ryvo_meta WHERE key = 'tempoGrid'"), "one");
    // Once: a pair written apart later (by an older program) is left as it is.
    ASSERT_TRUE(test::execSql(path, "UPDATE tracks SET smartBPM = 180 WHERE title = 'agreeing'"));
    auto c = open();
    EXPECT_EQ(c->mainContext().track(saved.back()->id())->smartBPM(), 180);
}

// A merge of another context's save leaves every record the main context holds as a context
// holding none reads it (but for fields changed here and not saved yet), and decodes a held
// playlist's track list again only when its stored text changed: the import's saves each reach
// the window's context, which holds every playlist.
TEST_F(StoreFixture, MergedRecordsMatchTheStoreAndKeepTrackListsWhoseTextStayed) {
    auto c = open();
    auto& main = c->mainContext();
    auto a = Track::make(), b = Track::make();
    auto p = Playlist::make("Crate"), q = Playlist::make("Other");
    p->setTrackIDs({a->id(), b->id()});
    q->setTrackIDs({b->id()});
    for (const auto& t : {a, b}) main.insert(t);
    for (const auto& l : {p, q}) main.insert(l);
    ASSERT_TRUE(main.save());
    int merged = 0;
    QObject::connect(&main, &ModelContext::objectsDidChange, [&] { ++merged; });
    const auto onWorker = [&](const std::function<void(ModelContext&)>& change) { saveOnWorker(*c, change); };
    const QVector<QUuid> first = p->trackIDs();
    struct Case {
        const char* what;
        std::function<void()> change;
        bool listDecoded;   // p's stored track list changed, so the merge reads it again
        std::function<void()> here = [] {};   // this context's own change before
    };
    const std::vector<Case> cases = {
        {"playlist's tracks changed", [&] { onWorker([&](ModelContext& bg) { bg.playlist(p->id())->setTrackIDs({b->id()}); }); }, true},
        {"playlist renamed", [&] { onWorker([&](ModelContext& bg) { bg.playlist(p->id())->setName("Renamed"); }); }, false},
        {"track changed", [&] { onWorker([&](ModelContext& bg) { bg.track(a->id())->setTitle("Analysed"); }); }, false},
        {"other playlist deleted", [&] { onWorker([&](ModelContext& bg) { bg.remove(bg.playlist(q->id())); }); }, false},
        {"track deleted", [&] { onWorker([&](ModelContext& bg) { bg.remove(bg.track(b->id())); }); }, false},
        // Saved here, then set back elsewhere to the text this context once read: not the old list.
        {"tracks saved here, then set back by a worker",
         [&] { onWorker([&](ModelContext& bg) { bg.playlist(p->id())->setTrackIDs({b->id()}); }); }, true,
         [&] {
             p->setTrackIDs({a->id()});
             ASSERT_TRUE(main.save());
         }},
        // Changed here and not saved: the worker's name arrives, this context's tracks stay.
        {"tracks changed here, renamed by a worker",
         [&] { onWorker([&](ModelContext& bg) { bg.playlist(p->id())->setName("Theirs"); }); }, false,
         [&] { p->setTrackIDs(first); }},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        k.here();
        test::pumpEvents();
        const QVector<QUuid> before = p->trackIDs();
        merged = 0;
        k.change();
        ASSERT_TRUE(test::pumpUntil([&] { return merged > 0; }));
        // The same list, not a copy decoded again, unless its stored text changed.
        EXPECT_EQ(p->trackIDs().constData() != before.constData(), k.listDecoded);
        if (p->hasChanges()) EXPECT_EQ(p->trackIDs(), first);
        ASSERT_TRUE(main.save());
        // Every record held reads as a context holding none reads it.
        std::thread([&] {
            SCOPED_TRACE(k.what);
            auto fresh = c->newBackgroundContext();
            for (const auto& l : {p, q}) {
                const PlaylistPtr stored = fresh->playlist(l->id());
                EXPECT_EQ(l->isDeleted(), !stored) << l->name().toStdString();
                if (!stored || l->isDeleted()) continue;
                EXPECT_EQ(l->name(), stored->name());
                EXPECT_EQ(l->trackIDs(), stored->trackIDs());
                EXPECT_EQ(l->modifiedDate(), stored->modifiedDate());
            }
            for (const auto& t : {a, b}) {
                const TrackPtr stored = fresh->track(t->id());
                EXPECT_EQ(t->isDeleted(), !stored);
                if (stored && !t->isDeleted()) EXPECT_EQ(t->title(), stored->title());
            }
        }).join();
    }
}

// The window looks at the playlists again only when the first count moved, and reads them again
// only when the second did: every change that can alter what fetchPlaylists() answers moves the
// first, wherever it was saved, and a track's change does not; while only the first moves, the
// records held, in the order of their names, are what a read answers.
TEST_F(StoreFixture, ThePlaylistsCountsMoveWithEveryPlaylistChangeAndOnlyWithThose) {
    auto c = open();
    auto& main = c->mainContext();
    auto t = Track::make();
    auto p = Playlist::make("Crate");
    p->setTrackIDs({t->id()});
    main.insert(t);
    main.insert(p);
    ASSERT_TRUE(main.save());
    int merged = 0;
    QObject::connect(&main, &ModelContext::objectsDidChange, [&] { ++merged; });

    const auto onWorker = [&](const std::function<void(ModelContext&)>& change) { saveOnWorker(*c, change); };
    struct Case {
        const char* what;
        std::function<void()> change;
        bool moves;
        bool listMoves;   // a playlist came or went
    };
    const std::vector<Case> cases = {
        {"track edited here", [&] { t->setGenre("House"); }, false, false},
        {"track added by a worker", [&] { onWorker([](ModelContext& bg) { bg.insert(Track::make()); }); }, false, false},
        {"track edited by a worker",
         [&] { onWorker([&](ModelContext& bg) { bg.track(t->id())->setTitle("Analysed"); }); }, false, false},
        {"playlist renamed here", [&] { p->setName("Renamed"); }, true, false},
        {"playlist added here", [&] { main.insert(Playlist::make("Another")); }, true, true},
        {"playlist's tracks edited by a worker",
         [&] { onWorker([&](ModelContext& bg) { bg.playlist(p->id())->setTrackIDs({}); }); }, true, false},
        {"playlist renamed past another by a worker",
         [&] { onWorker([&](ModelContext& bg) { bg.playlist(p->id())->setName("Zebra"); }); }, true, false},
        {"playlist added by a worker", [&] { onWorker([](ModelContext& bg) { bg.insert(Playlist::make("Theirs")); }); }, true, true},
        {"playlist named as another but for case, added by a worker",
         [&] { onWorker([](ModelContext& bg) { bg.insert(Playlist::make("zebra")); }); }, true, true},
        {"playlist removed by a worker",
         [&] { onWorker([&](ModelContext& bg) { bg.remove(bg.fetchPlaylists().front()); }); }, true, true},
        {"playlist removed here", [&] { main.remove(p); }, true, true},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        test::pumpEvents();
        const quint64 before = main.playlistsVersion(), listBefore = main.playlistListVersion();
        const auto listed = [](const std::vector<PlaylistPtr>& playlists) {
            QList<std::pair<QString, QVector<QUuid>>> out;
            for (const PlaylistPtr& q : playlists) out.push_back({q->name(), q->trackIDs()});
            return out;
        };
        const std::vector<PlaylistPtr> held = main.fetchPlaylists();
        const auto listedBefore = listed(held);
        merged = 0;
        k.change();
        ASSERT_TRUE(test::pumpUntil([&] { return merged > 0; }));
        EXPECT_EQ(main.playlistsVersion() != before, k.moves);
        EXPECT_EQ(main.playlistListVersion() != listBefore, k.listMoves);
        if (!k.moves) EXPECT_EQ(listed(main.fetchPlaylists()), listedBefore);
        if (!k.listMoves) {
            std::vector<PlaylistPtr> sorted = held;
            std::stable_sort(sorted.begin(), sorted.end(), playlistNameBefore);
            EXPECT_EQ(sorted, main.fetchPlaylists());
        }
        ASSERT_TRUE(main.save());
        // What the window's context answers from the records it holds is what a context holding
        // none reads from the store.
        std::vector<PlaylistPtr> fresh;
        std::thread([&] { fresh = c->newBackgroundContext()->fetchPlaylists(); }).join();
        EXPECT_EQ(listed(main.fetchPlaylists()), listed(fresh));
    }
}
