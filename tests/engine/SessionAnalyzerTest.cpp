// Session log: the file format read back strictly, which sessions are saved and how, the save at
// quit, two sessions of one start second, damaged files, and the profile rebuild's publication.
#include "engine/SessionAnalyzer.h"

#include "library/Track.h"
#include "platform/Clock.h"
#include "platform/Log.h"
#include "tests/support/TestEnv.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <gtest/gtest.h>

#include <sys/stat.h>

using namespace ryvo;
using namespace ryvo::test;

namespace {

TrackPtr makeTrack(const QString& title, const QString& genre, std::optional<bool> vocals = std::nullopt) {
    auto t = Track::make();
    t->setTitle(title);
    t->setArtist(QStringLiteral("Artist of ") + title);
    t->setGenre(genre);
    t->setBpm(124.5);
    t->setSmartBPM(62.25);   // the mixing tempo is not what the log keeps
    t->setCamelotKey(QStringLiteral("8A"));
    t->setEnergy(0.7);
    t->setDuration(245);
    t->setHasVocals(vocals);
    return t;
}

QByteArray readFile(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

void writeFile(const QString& path, const QByteArray& bytes) {
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(bytes);
}

// A session log analyser in a temporary home, on a manual clock that starts on
// 2026-01-01 12:00:00 UTC.
class SessionTest : public ::testing::Test {
protected:
    TempHome home;
    ManualClock clock;
    ManualClock::Scope scope{clock};
    LogCapture log;
    QString product = home.file(QStringLiteral("Ryvo-Mac"));
    std::unique_ptr<SessionAnalyzer> analyzer = std::make_unique<SessionAnalyzer>(product);

    QString sessionFile(const QString& id) const { return analyzer->sessionsDirectory() + "/" + id + ".json"; }
    bool waitForRebuild() {
        return pumpUntil([&] { return !analyzer->isRebuildingProfile(); });
    }
    // Start, log the tracks, let `seconds` pass, pause.
    void runSession(const QVector<TrackPtr>& tracks, double seconds) {
        analyzer->startSession();
        for (const auto& t : tracks) analyzer->logTrack(*t);
        clock.advance(seconds);
        analyzer->endSession();
    }
};

DJSessionLog sampleLog() {
    DJSessionLog log;
    log.sessionId = QStringLiteral("session-2026-01-01T12-00-00Z");
    log.startedAt = QDateTime(QDate(2026, 1, 1), QTime(12, 0, 0), Qt::UTC);
    log.endedAt = QDateTime(QDate(2026, 1, 1), QTime(12, 2, 5), Qt::UTC);
    log.trackCount = 2;
    log.totalDurationMinutes = 2.1;
    log.tracks = {SessionTrack{"A", "Ann", "House", 120.5, "8A", 0.5, 300, true},
                  SessionTrack{"B", "Bo", "Techno", 128, "9B", 0.8, 360, std::nullopt}};
    log.skips = {SessionSkip{"C", "Pop", QStringLiteral("too slow")}, SessionSkip{"D", "Rock", std::nullopt}};
    log.transitions = {SessionTransition{"A", "B", "auto"}};
    log.genreBreakdown = {{"House", 50.0}, {"Techno", 50.0}};
    return log;
}

} // namespace

TEST(SessionFile, RoundTripKeepsEveryFieldAndLeavesOutUnknownOptionals) {
    const DJSessionLog log = sampleLog();
    const QByteArray bytes = log.toJson();
    ASSERT_FALSE(bytes.isEmpty());
    EXPECT_TRUE(bytes.contains("\n    \"platform\": \"macos\""));   // pretty-printed, one key a line
    EXPECT_TRUE(bytes.contains("\"startedAt\": \"2026-01-01T12:00:00Z\""));
    EXPECT_EQ(bytes.count("hasVocals"), 1);   // only the track with a verdict
    EXPECT_EQ(bytes.count("reason"), 1);
    const auto back = DJSessionLog::fromJson(bytes);
    ASSERT_TRUE(back.has_value());
    EXPECT_EQ(*back, log);
}

TEST(SessionFile, ReadingIsStrictAboutRequiredKeysAndTypes) {
    const QJsonObject good = QJsonDocument::fromJson(sampleLog().toJson()).object();
    struct Case {
        const char* what;
        std::function<void(QJsonObject&)> change;
        bool decodes;
    };
    auto setTrackField = [](const char* key, QJsonValue v) {
        return [key, v](QJsonObject& o) {
            QJsonArray tracks = o["tracks"].toArray();
            QJsonObject t = tracks[0].toObject();
            if (v.isUndefined()) t.remove(key);
            else t[key] = v;
            tracks[0] = t;
            o["tracks"] = tracks;
        };
    };
    const Case cases[] = {
        {"unchanged", [](QJsonObject&) {}, true},
        {"no endedAt", [](QJsonObject& o) { o.remove("endedAt"); }, true},
        {"no hasVocals", setTrackField("hasVocals", QJsonValue::Undefined), true},
        {"whole-number trackCount written as 2.0", [](QJsonObject& o) { o["trackCount"] = 2.0; }, true},
        {"no skips", [](QJsonObject& o) { o.remove("skips"); }, false},
        {"no sessionId", [](QJsonObject& o) { o.remove("sessionId"); }, false},
        {"trackCount as text", [](QJsonObject& o) { o["trackCount"] = "2"; }, false},
        {"fractional trackCount", [](QJsonObject& o) { o["trackCount"] = 2.5; }, false},
        {"date with fractions", [](QJsonObject& o) { o["startedAt"] = "2026-01-01T12:00:00.5Z"; }, false},
        {"date without zone", [](QJsonObject& o) { o["startedAt"] = "2026-01-01T12:00:00"; }, false},
        {"endedAt not a date", [](QJsonObject& o) { o["endedAt"] = 5; }, false},
        {"bpm as text", setTrackField("bpm", "fast"), false},
        {"hasVocals as text", setTrackField("hasVocals", "yes"), false},
        {"track without title", setTrackField("title", QJsonValue::Undefined), false},
        {"breakdown value as text", [](QJsonObject& o) { o["genreBreakdown"] = QJsonObject{{"House", "half"}}; }, false},
        {"tracks not an array", [](QJsonObject& o) { o["tracks"] = QJsonObject(); }, false},
    };
    for (const Case& c : cases) {
        QJsonObject o = good;
        c.change(o);
        EXPECT_EQ(DJSessionLog::fromJson(QJsonDocument(o).toJson()).has_value(), c.decodes) << c.what;
    }
    EXPECT_FALSE(DJSessionLog::fromJson("[1, 2]").has_value());
    EXPECT_FALSE(DJSessionLog::fromJson("{\"sessionId\": ").has_value());
}

TEST_F(SessionTest, SavedSessionWritesTheFileCountsAndRebuildsTheProfile) {
    EXPECT_TRUE(log.contains("📊 SessionAnalyzer: 0 sessions on disk"));
    EXPECT_TRUE(QDir(analyzer->sessionsDirectory()).exists());
    analyzer->logTransition("x", "y", "auto");   // before any session: ignored
    analyzer->logTrack(*makeTrack("early", "Pop"));

    analyzer->startSession();
    EXPECT_TRUE(log.contains("📊 SessionAnalyzer: Session started — session-2026-01-01T12-00-00Z"));
    analyzer->logTrack(*makeTrack("one", "House", true));
    analyzer->logTrack(*makeTrack("two", "House"));
    analyzer->logTrack(*makeTrack("three", "Techno", false));
    analyzer->logTransition("one", "two", "manual");
    clock.advance(125);
    analyzer->endSession();

    EXPECT_TRUE(log.contains("📊 SessionAnalyzer: Session saved — 3 tracks, 2 min"));
    EXPECT_FALSE(analyzer->activeSessionId.has_value());
    EXPECT_EQ(analyzer->sessionCount(), 1);
    const auto saved = DJSessionLog::fromJson(readFile(sessionFile("session-2026-01-01T12-00-00Z")));
    ASSERT_TRUE(saved.has_value());
    EXPECT_EQ(saved->platform, "macos");
    EXPECT_EQ(saved->trackCount, 3);
    EXPECT_DOUBLE_EQ(saved->totalDurationMinutes, 2.1);
    EXPECT_EQ(saved->startedAt, clock.currentDateTime().addSecs(-125));
    EXPECT_EQ(saved->endedAt, clock.currentDateTime());
    ASSERT_EQ(saved->tracks.size(), 3);
    EXPECT_EQ(saved->tracks[0], (SessionTrack{"one", "Artist of one", "House", 124.5, "8A", 0.7, 245, true}));
    EXPECT_FALSE(saved->tracks[1].hasVocals.has_value());
    EXPECT_EQ(saved->transitions, (QVector<SessionTransition>{{"one", "two", "manual"}}));
    EXPECT_TRUE(saved->skips.isEmpty());
    EXPECT_DOUBLE_EQ(saved->genreBreakdown["House"], 200.0 / 3.0);
    EXPECT_DOUBLE_EQ(saved->genreBreakdown["Techno"], 100.0 / 3.0);

    // The rebuild runs in the background and publishes on this thread.
    EXPECT_TRUE(analyzer->isRebuildingProfile());
    EXPECT_FALSE(analyzer->currentProfile().has_value());
    ASSERT_TRUE(waitForRebuild());
    ASSERT_TRUE(analyzer->currentProfile().has_value());
    EXPECT_EQ(analyzer->currentProfile()->totalSessions, 1);
    EXPECT_EQ(analyzer->currentProfile()->totalTracks, 3);

    // A new analyser over the same folder starts from the cached profile and the file count.
    const DJProfile published = *analyzer->currentProfile();
    log.clear();
    SessionAnalyzer reopened(product);
    EXPECT_TRUE(log.contains("📊 SessionAnalyzer: 1 sessions on disk"));
    ASSERT_TRUE(reopened.currentProfile().has_value());
    EXPECT_EQ(*reopened.currentProfile(), published);
}

TEST_F(SessionTest, OnlySessionsWithATrackAndAMinuteAreSaved) {
    struct Case {
        const char* what;
        int tracks;
        double seconds;
        bool saved;
    };
    const Case cases[] = {
        {"30 s with two tracks", 2, 30, false},
        {"10 min without a track", 0, 600, false},
        {"59.9 s with one track", 1, 59.9, false},
        {"exactly 60 s with one track", 1, 60, true},
    };
    for (const Case& c : cases) {
        log.clear();
        QVector<TrackPtr> tracks;
        for (int i = 0; i < c.tracks; ++i) tracks.push_back(makeTrack(QString::number(i), "House"));
        const int before = analyzer->sessionFileCount();
        runSession(tracks, c.seconds);
        EXPECT_EQ(analyzer->sessionFileCount() - before, c.saved ? 1 : 0) << c.what;
        EXPECT_EQ(log.contains("📊 SessionAnalyzer: Session too short, not saving"), !c.saved) << c.what;
        EXPECT_EQ(log.contains("Session saved"), c.saved) << c.what;
        EXPECT_FALSE(analyzer->activeSessionId.has_value()) << c.what;
        clock.advance(1);   // next start in another second
    }
    // After a pause nothing is logged until the next start; a second start drops the first session.
    analyzer->logTrack(*makeTrack("after", "Pop"));
    analyzer->startSession();
    analyzer->logTrack(*makeTrack("dropped", "Pop"));
    clock.advance(1);
    analyzer->startSession();
    EXPECT_TRUE(analyzer->activeTracks.isEmpty());
    ASSERT_TRUE(waitForRebuild());
}

TEST_F(SessionTest, SessionSavedIsLoggedOnlyWhenTheFileWasWritten) {
    // A sessions folder removed while the application runs is made again.
    ASSERT_TRUE(QDir(analyzer->sessionsDirectory()).removeRecursively());
    runSession({makeTrack("one", "House")}, 90);
    EXPECT_TRUE(log.contains("📊 SessionAnalyzer: Session saved — 1 tracks, 1 min"));
    EXPECT_TRUE(QFile::exists(sessionFile("session-2026-01-01T12-00-00Z")));
    ASSERT_TRUE(waitForRebuild());

    // Replaced by a plain file, nothing can be written below it.
    log.clear();
    ASSERT_TRUE(QDir(analyzer->sessionsDirectory()).removeRecursively());
    writeFile(analyzer->sessionsDirectory(), "in the way");
    runSession({makeTrack("two", "House")}, 90);
    EXPECT_FALSE(log.contains("Session saved"));
    EXPECT_TRUE(log.contains("📊 SessionAnalyzer: Session not saved — could not write session-2026-01-01T12-01-30Z.json"));
    EXPECT_FALSE(analyzer->activeSessionId.has_value());
    EXPECT_FALSE(analyzer->isRebuildingProfile());   // nothing new to learn from
    EXPECT_EQ(analyzer->sessionCount(), 0);
}

TEST_F(SessionTest, AnActiveSessionIsSavedWhenTheApplicationQuits) {
    // Quitting with no session writes nothing.
    QMetaObject::invokeMethod(QCoreApplication::instance(), "aboutToQuit", Qt::DirectConnection);
    EXPECT_EQ(analyzer->sessionFileCount(), 0);

    analyzer->startSession();
    analyzer->logTrack(*makeTrack("one", "House"));
    analyzer->logTrack(*makeTrack("two", "Techno"));
    clock.advance(200);
    QMetaObject::invokeMethod(QCoreApplication::instance(), "aboutToQuit", Qt::DirectConnection);

    EXPECT_TRUE(log.contains("📊 SessionAnalyzer: Session saved — 2 tracks, 3 min"));
    EXPECT_FALSE(analyzer->activeSessionId.has_value());
    const auto saved = DJSessionLog::fromJson(readFile(sessionFile("session-2026-01-01T12-00-00Z")));
    ASSERT_TRUE(saved.has_value());
    EXPECT_EQ(saved->trackCount, 2);
    EXPECT_DOUBLE_EQ(saved->totalDurationMinutes, 3.3);
    // The event loop is ending: no rebuild is started that could not publish.
    EXPECT_FALSE(analyzer->isRebuildingProfile());
}

TEST_F(SessionTest, SessionsStartedInTheSameSecondKeepTheirOwnFiles) {
    // An earlier run left a session of this very second.
    runSession({makeTrack("first", "House")}, 61);
    ASSERT_TRUE(QFile::exists(sessionFile("session-2026-01-01T12-00-00Z")));
    ASSERT_TRUE(waitForRebuild());

    // Two instances on one folder, both started in the same second as the first run; the clocks
    // are set back to that second.
    ManualClock again;
    ManualClock::Scope againScope(again);
    SessionAnalyzer a(product), b(product);
    a.startSession();
    b.startSession();
    EXPECT_EQ(*a.activeSessionId, "session-2026-01-01T12-00-00Z_2");
    a.logTrack(*makeTrack("second", "Techno"));
    b.logTrack(*makeTrack("third", "Jazz"));
    again.advance(70);
    a.endSession();
    b.endSession();   // its id was taken meanwhile: it saves under the next free one

    const QVector<DJSessionLog> all = analyzer->loadAllSessions();
    ASSERT_EQ(all.size(), 3);
    EXPECT_EQ(all[0].tracks[0].title, "first");
    EXPECT_EQ(all[1].tracks[0].title, "second");
    EXPECT_EQ(all[2].tracks[0].title, "third");
    EXPECT_EQ(all[1].sessionId, "session-2026-01-01T12-00-00Z_2");
    EXPECT_EQ(all[2].sessionId, "session-2026-01-01T12-00-00Z_3");   // the file name and the id agree
    EXPECT_TRUE(QFile::exists(sessionFile("session-2026-01-01T12-00-00Z_3")));
    pumpUntil([&] { return !a.isRebuildingProfile() && !b.isRebuildingProfile(); });
}

TEST_F(SessionTest, DamagedFilesAreSkippedWithALogLineButCounted) {
    const QDir fixtures(fixturePath(QStringLiteral("sessions")));
    for (const QString& name : fixtures.entryList(QDir::Files))
        ASSERT_TRUE(QFile::copy(fixtures.filePath(name), analyzer->sessionsDirectory() + "/" + name));

    EXPECT_EQ(analyzer->sessionFileCount(), 5);   // ".json" only: not ".JSON", not ".txt"
    const QVector<DJSessionLog> logs = analyzer->loadAllSessions();
    ASSERT_EQ(logs.size(), 3);
    EXPECT_EQ(logs[0].sessionId, "session-2026-03-07T08-15-00Z");   // file-name order
    EXPECT_EQ(logs[1].sessionId, "session-2026-03-09T17-00-00Z");
    EXPECT_FALSE(logs[1].endedAt.has_value());
    EXPECT_EQ(logs[2].sessionId, "session-2026-03-10T05-59-00Z");
    EXPECT_TRUE(log.contains("📊 SessionAnalyzer: Skipped unreadable session file session-2026-03-11T12-00-00Z.json"));
    EXPECT_TRUE(log.contains("📊 SessionAnalyzer: Skipped unreadable session file session-2026-03-12T12-00-00Z.json"));

    // The rebuild learns from the readable files and counts them.
    analyzer->rebuildProfile();
    ASSERT_TRUE(waitForRebuild());
    ASSERT_TRUE(analyzer->currentProfile().has_value());
    EXPECT_EQ(analyzer->currentProfile()->totalSessions, 3);
    EXPECT_EQ(analyzer->sessionCount(), 3);
    const auto cached = DJProfile::fromJson(readFile(analyzer->profileCacheFile()));
    ASSERT_TRUE(cached.has_value());
    EXPECT_EQ(*cached, *analyzer->currentProfile());
}

TEST_F(SessionTest, RebuildWithoutReadableFilesChangesNothingAndTheNewestRebuildWins) {
    writeFile(analyzer->sessionsDirectory() + "/session-broken.json", "{");
    analyzer->rebuildProfile();
    ASSERT_TRUE(waitForRebuild());
    EXPECT_FALSE(analyzer->currentProfile().has_value());
    EXPECT_FALSE(QFile::exists(analyzer->profileCacheFile()));
    EXPECT_EQ(analyzer->sessionCount(), 0);   // the count from construction stays

    // Two rebuilds started back to back, a session added in between: the later one's view stands.
    runSession({makeTrack("one", "House")}, 61);   // starts the first rebuild
    clock.advance(10);
    runSession({makeTrack("two", "Techno")}, 61);  // and the second
    int finished = 0;
    QObject::connect(analyzer.get(), &SessionAnalyzer::profileRebuildFinished, [&] { ++finished; });
    ASSERT_TRUE(pumpUntil([&] { return finished == 2; }));
    ASSERT_TRUE(analyzer->currentProfile().has_value());
    EXPECT_EQ(analyzer->currentProfile()->totalSessions, 2);
    EXPECT_EQ(analyzer->sessionCount(), 2);
}

// A FIFO or a link to an endless device named as the profile cache or a session file is never
// opened for reading (it would block or never end): the profile cache is set aside, the session
// skipped like a damaged one.
TEST_F(SessionTest, SpecialFilesInPlaceOfTheProfileOrASessionAreNeitherReadNorWaitedFor) {
    analyzer.reset();
    ASSERT_EQ(mkfifo(QFile::encodeName(product + "/dj_profile_cache.json").constData(), 0600), 0);
    ASSERT_EQ(mkfifo(QFile::encodeName(product + "/Sessions/session-fifo.json").constData(), 0600), 0);
    ASSERT_TRUE(QFile::link("/dev/zero", product + "/Sessions/session-zero.json"));
    log.clear();
    analyzer = std::make_unique<SessionAnalyzer>(product);
    EXPECT_FALSE(analyzer->currentProfile().has_value());
    EXPECT_TRUE(log.contains("📊 SessionAnalyzer: Set aside the profile cache (not a regular file)")) << log.lines().join('\n').toStdString();
    EXPECT_EQ(QDir(product).entryList({"dj_profile_cache.json.damaged-*"}, QDir::AllEntries | QDir::System).size(), 1);
    EXPECT_TRUE(analyzer->loadAllSessions().isEmpty());
    EXPECT_TRUE(log.contains("📊 SessionAnalyzer: Skipped unreadable session file session-fifo.json"));
    EXPECT_TRUE(log.contains("📊 SessionAnalyzer: Skipped unreadable session file session-zero.json"));
}
