// Command-line stem separation and the stem-based vocal detector, with a stand-in separator as
// the interpreter: the installation check off the GUI thread, the command line per quality, the
// private stems folder and its track folders, failures (with capped error output), time limits
// and shutdown ending the child for sure, the child dying with the application, the vocal stem's
// timeline, and the in-memory stem cache.
#include "analysis/Signals.h"
#include "analysis/vocal/DemucsManager.h"
#include "analysis/vocal/StemBasedVocalDetector.h"
#include "platform/Log.h"
#include "support/Processes.h"
#include "support/TestEnv.h"
#include "tools/common/WavWriter.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <thread>
#include <utime.h>

using namespace ryvo;
using test::processGone;
using Installation = StemEngineStatus::Installation;
using Kind = VocalDetectionError::Kind;

// The frequency analysis's transform plans live as long as the process.
extern "C" const char* __lsan_default_suppressions() { return "leak:fftwf_malloc_plain\n"; }

namespace {

// The stand-in's behaviour for the runs started while it lives.
struct SeparatorEnv {
    explicit SeparatorEnv(const char* mode, const QString& log = {}) {
        qputenv("RYVO_SEPARATOR_MODE", mode);
        if (!log.isEmpty()) qputenv("RYVO_SEPARATOR_LOG", log.toUtf8());
    }
    // Clears the variables that tests set themselves as well as the two from the constructor, so a
    // test that returns early through an ASSERT leaves nothing behind for the next one.
    ~SeparatorEnv() {
        for (const char* name : {"RYVO_SEPARATOR_MODE", "RYVO_SEPARATOR_LOG", "RYVO_SEPARATOR_LEVELS",
                                 "RYVO_SEPARATOR_STUBBORN", "RYVO_SEPARATOR_ERROR_BYTES"})
            qunsetenv(name);
    }
};

DemucsManager::Config peerConfig(const QString& stems) {
    DemucsManager::Config c;
    c.candidates = {QStringLiteral("/nonexistent/python3"), QStringLiteral(RYVO_SEPARATOR_PEER)};
    c.searchPath = false;
    c.stemsFolder = stems;
    return c;
}

// Pumps events, because the answer reaches this thread as one. It returns true for either verdict,
// so callers that need the tool must still look at the status. False means 10 s passed without an
// answer.
bool checked(DemucsManager& m) {
    return test::pumpUntil([&] { return m.installation() != Installation::checking; }, 10000);
}

// A file that cannot be opened gives an empty list, so a test can poll the log before the first
// child has created it. Each record ends with a newline, which leaves an empty last piece after
// the split; empty pieces are dropped to keep the counts exact.
QStringList lines(const QString& path) {
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly)) return {};
    QStringList out;
    for (const QByteArray& l : f.readAll().split('\n'))
        if (!l.isEmpty()) out << QString::fromUtf8(l);
    return out;
}

// The process id of the first logged separation run (not a help run), once it has started.
qint64 separationPid(const QString& log) {
    // A separation is logged as "PID -m demucs -o FOLDER ..." and a check as "PID -m demucs
    // --help", so " -o " tells them apart and the first field is the process id. The 0 returned
    // otherwise lets callers wait for a positive value.
    for (const QString& l : lines(log))
        if (l.contains(" -o ")) return l.section(' ', 0, 0).toLongLong();
    return 0;
}

QString writeTrack(const QTemporaryDir& dir, const QString& name) {
    const QString path = dir.filePath(name);
    QDir().mkpath(QFileInfo(path).path());
    wav::writePlanar(path, test::silence(3, 44100, 1).channelData, 44100);
    return path;
}

} // namespace

// Runs the check against a tool that answers, one that fails and one that never ends, then repeats
// it on one manager after the tool has appeared.
TEST(StemSeparation, InstallationCheckRunsOffTheGuiThreadAndArrivesOnIt) {
    QTemporaryDir dir;
    struct Case {
        const char* mode;
        bool installed;
    };
    for (const Case& c : {Case{"ok", true}, Case{"absent", false}, Case{"hang-help", false}}) {
        SCOPED_TRACE(c.mode);
        SeparatorEnv env(c.mode);
        LogCapture log;
        DemucsManager::Config config = peerConfig(dir.filePath("stems"));
        // The help run in this mode never ends by itself. The short limit turns it into a "not
        // installed" verdict well within the 10 s that checked() waits.
        if (std::string(c.mode) == "hang-help") config.checkTimeoutMs = 300;
        DemucsManager manager(config);
        // The spy may be attached after the constructor has started the check: no events are
        // processed in between, so the single change counted below cannot have been missed.
        QSignalSpy changed(&manager, &StemEngineStatus::statusChanged);
        // Whatever the checking thread has done, the GUI thread sees its answer only as an event.
        EXPECT_EQ(manager.installation(), Installation::checking);
        ASSERT_TRUE(checked(manager));
        EXPECT_EQ(changed.count(), 1);
        EXPECT_EQ(manager.installation(), c.installed ? Installation::installed : Installation::notInstalled);
        EXPECT_EQ(manager.cachedInstallationStatus(), c.installed);
        EXPECT_EQ(manager.pythonPath().has_value(), c.installed);
        EXPECT_TRUE(log.contains("   Checking: " RYVO_SEPARATOR_PEER));
        EXPECT_FALSE(log.contains("/nonexistent/python3"));   // missing candidates are skipped silently
        EXPECT_EQ(log.contains("✅ [Demucs] Installation detected!"), c.installed);
        if (std::string(c.mode) == "absent") {
            EXPECT_TRUE(log.contains("      Error: No module named demucs"));
        }
        if (!c.installed) {
            VocalDetectionError error;
            // Without the tool the call has to fail with its own error kind, which sets it apart
            // from a separation that ran and failed.
            EXPECT_FALSE(manager.separateStems(writeTrack(dir, "a.wav"), StemQualityLevel::fast, false, &error));
            EXPECT_EQ(error.kind, Kind::demucsNotInstalled);
        }
    }

    // A fresh check finds a tool installed meanwhile.
    SeparatorEnv absent("absent");
    DemucsManager manager(peerConfig(dir.filePath("stems")));
    ASSERT_TRUE(checked(manager));
    EXPECT_EQ(manager.installation(), Installation::notInstalled);
    // The first check has finished by now, so only the help run started by the recheck inherits
    // the new mode.
    qputenv("RYVO_SEPARATOR_MODE", "ok");
    manager.recheckInstallation();
    EXPECT_EQ(manager.installation(), Installation::checking);
    manager.recheckInstallation();   // not doubled
    ASSERT_TRUE(checked(manager));
    EXPECT_EQ(manager.installation(), Installation::installed);
}

// Runs one track at each quality and compares both the returned stems and the exact arguments the
// child logged.
TEST(StemSeparation, CommandLineAndStemsByQuality) {
    QTemporaryDir dir;
    const QString log = dir.filePath("runs.log");
    SeparatorEnv env("ok", log);
    const QString stems = dir.filePath("cache/stems");
    DemucsManager manager(peerConfig(stems));
    ASSERT_TRUE(checked(manager));
    ASSERT_TRUE(manager.cachedInstallationStatus());
    // The space, brackets and non-ASCII letter test two things at once: the path must reach the
    // child unchanged, and the folder name made from it must be sanitised.
    const QString track = writeTrack(dir, "My Song (live) ü.wav");

    struct Case {
        StemQualityLevel quality;
        bool twoStems;
    };
    for (const Case& c : {Case{StemQualityLevel::fast, true}, Case{StemQualityLevel::balanced, true},
                          Case{StemQualityLevel::high, false}}) {
        SCOPED_TRACE(int(c.quality));
        // Removes the help run's line, and later the previous quality's line, so that exactly one
        // logged run is expected per case.
        QFile::remove(log);
        VocalDetectionError error;
        const auto r = manager.separateStems(track, c.quality, false, &error);
        ASSERT_TRUE(r) << error.localizedDescription().toStdString();
        const QString folder = stems + "/" + DemucsManager::trackFolderName(track);
        EXPECT_EQ(r->vocals, folder + "/model/vocals.wav");
        EXPECT_EQ(r->instrumental.has_value(), c.twoStems);
        EXPECT_EQ(r->drums.has_value(), !c.twoStems);
        EXPECT_EQ(r->bass.has_value(), !c.twoStems);
        EXPECT_FALSE(r->other.has_value());   // not written by the stand-in: no error, just none
        const QStringList runs = lines(log);
        ASSERT_EQ(runs.size(), 1);
        const QString expected = "-m demucs -o " + folder + " --filename {stem}.{ext} --jobs 1 " +
                                 (c.twoStems ? "--two-stems=vocals " : "") + track;
        // Dropping the first field removes the process id, which differs from run to run.
        // Everything after it is compared as one string, since the track's own name contains
        // spaces.
        EXPECT_EQ(runs[0].section(' ', 1), expected);
    }

    // The track folder: a sanitised name and a hash of the full path, so two files of one name
    // never share a folder; the stems folder is private.
    const QString name = DemucsManager::trackFolderName(track);
    // Each space, bracket and the "ü" becomes one underscore while the dot stays: ") ü" turns into
    // "___". The last underscore separates the name from the hash, so the whole is 21 + 16 = 37
    // characters.
    EXPECT_TRUE(name.startsWith("My_Song__live___.wav_")) << name.toStdString();
    EXPECT_EQ(name.size(), QString("My_Song__live___.wav_").size() + 16);
    EXPECT_NE(DemucsManager::trackFolderName(dir.filePath("a/x.wav")), DemucsManager::trackFolderName(dir.filePath("b/x.wav")));
    // A path that ends in ".." must still give a name without a slash, so that it stays a single
    // component below the stems folder.
    EXPECT_FALSE(DemucsManager::trackFolderName(dir.filePath("../..")).contains('/'));
    struct stat st {};
    ASSERT_EQ(::stat(QFile::encodeName(stems).constData(), &st), 0);
    // The mask 07777 also covers the set-id and sticky bits, so equality with 0700 excludes those
    // as well as group and other access.
    EXPECT_EQ(st.st_mode & 07777, 0700u);
}

// Takes one track through each way a separation can fail and checks the error kind, the start of
// the message and that no child is left running.
TEST(StemSeparation, FailuresAreReportedWithTheirReason) {
    QTemporaryDir dir;
    const QString stems = dir.filePath("stems");
    const QString track = writeTrack(dir, "song.wav");
    const QString folder = stems + "/" + DemucsManager::trackFolderName(track);
    struct Case {
        const char* mode;
        Kind kind;
        QString message;   // start of the message
    };
    // All cases share one track folder. "no-model" comes before "no-vocals" and "symlink", the
    // modes that create the model folder, so no earlier case can have left one there.
    const Case cases[] = {
        {"fail", Kind::stemSeparationFailed, QString(1000, 'E')},
        {"no-model", Kind::stemSeparationFailed, "Model output directory not found"},
        {"no-vocals", Kind::stemSeparationFailed, "Vocals stem not found at " + folder + "/model/vocals.wav"},
        {"symlink", Kind::stemSeparationFailed, "Vocals stem not found at " + folder + "/model/vocals.wav"},
        {"hang", Kind::stemSeparationFailed, "Timed out after 0.3 s"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.mode);
        const QString log = dir.filePath(QString("%1.log").arg(c.mode));
        SeparatorEnv env("ok", log);
        DemucsManager::Config config = peerConfig(stems);
        // The 300 ms given here is the "0.3 s" in the expected message.
        if (std::string(c.mode) == "hang") config.separationTimeoutMs = 300;
        config.errorOutputCap = 1000;
        DemucsManager manager(config);
        ASSERT_TRUE(checked(manager));
        // Switched only after the check, which needs a working help run to report the tool as
        // installed.
        qputenv("RYVO_SEPARATOR_MODE", c.mode);
        if (std::string(c.mode) == "hang") qputenv("RYVO_SEPARATOR_STUBBORN", "1");   // needs the kill
        LogCapture capture;
        VocalDetectionError error;
        EXPECT_FALSE(manager.separateStems(track, StemQualityLevel::fast, false, &error));
        EXPECT_EQ(error.kind, c.kind);
        // Compares only as many characters as the case lists, so a message may go on after the
        // expected start. The "fail" case checks the full length separately.
        EXPECT_EQ(error.message.left(c.message.size()), c.message);
        if (std::string(c.mode) == "fail") {
            EXPECT_EQ(error.message.size(), 1000);   // 1 MiB written, 1000 bytes kept
            EXPECT_TRUE(capture.contains("❌ [Demucs] Failed with exit code 2:"));
        }
        EXPECT_TRUE(processGone(separationPid(log)));
    }
    EXPECT_TRUE(QFileInfo(dir.filePath("outside-vocals.wav")).isFile());   // the symlink's target is untouched
}

// Puts a symlink first in place of the stems folder and then in place of a track folder. Both lead
// to "elsewhere", where keep.txt shows whether anything was deleted through them.
TEST(StemSeparation, SymlinksAreRefusedAndNothingOutsideIsDeleted) {
    QTemporaryDir dir;
    SeparatorEnv env("ok");
    const QString track = writeTrack(dir, "song.wav");
    QDir().mkpath(dir.filePath("elsewhere"));
    QFile keep(dir.filePath("elsewhere/keep.txt"));
    ASSERT_TRUE(keep.open(QIODevice::WriteOnly));
    keep.close();

    // The stems folder itself is a symlink.
    ASSERT_TRUE(QFile::link(dir.filePath("elsewhere"), dir.filePath("linked-stems")));
    {
        DemucsManager manager(peerConfig(dir.filePath("linked-stems")));
        ASSERT_TRUE(checked(manager));
        VocalDetectionError error;
        EXPECT_FALSE(manager.separateStems(track, StemQualityLevel::fast, false, &error));
        EXPECT_EQ(error.kind, Kind::platform);
        EXPECT_TRUE(error.message.startsWith("Refusing the stems folder")) << error.message.toStdString();
    }
    // A track folder is a symlink to a folder outside.
    const QString stems = dir.filePath("stems");
    QDir().mkpath(stems);
    // Mode 0755 spelled out, so the starting mode does not depend on the umask and the 0700 found
    // below must be the manager's doing.
    QFile::setPermissions(stems, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner | QFile::ReadGroup |
                                     QFile::ExeGroup | QFile::ReadOther | QFile::ExeOther);
    // The link has to carry exactly the name the manager computes for this track, otherwise the
    // separation would use a fresh folder and never meet the link.
    ASSERT_TRUE(QFile::link(dir.filePath("elsewhere"), stems + "/" + DemucsManager::trackFolderName(track)));
    {
        DemucsManager manager(peerConfig(stems));
        ASSERT_TRUE(checked(manager));
        VocalDetectionError error;
        EXPECT_FALSE(manager.separateStems(track, StemQualityLevel::fast, false, &error));
        EXPECT_TRUE(error.message.startsWith("Refusing the symlink at")) << error.message.toStdString();
    }
    // The stems folder made earlier with the usual mode has been made private.
    struct stat st {};
    ASSERT_EQ(::stat(QFile::encodeName(stems).constData(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0700u);
    EXPECT_TRUE(QFileInfo::exists(dir.filePath("elsewhere/keep.txt")));
}

// Shuts the manager down while a child that ignores the terminate request is running, and expects
// the blocked call to return with an error and the child to be gone.
TEST(StemSeparation, ShutdownEndsARunningSeparation) {
    QTemporaryDir dir;
    const QString log = dir.filePath("runs.log");
    SeparatorEnv env("ok", log);
    DemucsManager manager(peerConfig(dir.filePath("stems")));
    ASSERT_TRUE(checked(manager));
    qputenv("RYVO_SEPARATOR_MODE", "hang");
    qputenv("RYVO_SEPARATOR_STUBBORN", "1");
    VocalDetectionError error;
    // The call blocks while its child runs, so it needs a thread of its own. The worker writes
    // `error` by reference, so this thread reads it only after the join.
    std::thread worker([&] { manager.separateStems(writeTrack(dir, "song.wav"), StemQualityLevel::fast, false, &error); });
    ASSERT_TRUE(test::pumpUntil([&] { return separationPid(log) > 0; }, 10000));
    const qint64 pid = separationPid(log);
    EXPECT_FALSE(processGone(pid));
    manager.shutdown();
    worker.join();
    EXPECT_TRUE(processGone(pid));
    EXPECT_EQ(error.message, "Stem separation stopped");
    // The mode is still "hang", so a new child would never end by itself: the call is expected to
    // fail because the manager has been shut down.
    EXPECT_FALSE(manager.separateStems(writeTrack(dir, "other.wav"), StemQualityLevel::fast, false, &error));
}

TEST(StemSeparation, TheChildDiesWithTheApplication) {
    QTemporaryDir dir;
    QProcess app;
    // These variables go to the started program alone. The test's own environment stays unchanged,
    // so no SeparatorEnv is needed here.
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("RYVO_SEPARATOR_MODE", "app");
    env.insert("RYVO_SEPARATOR_LOG", dir.filePath("runs.log"));
    env.insert("RYVO_SEPARATOR_STEMS", dir.filePath("stems"));
    env.insert("RYVO_SEPARATOR_FILE", writeTrack(dir, "song.wav"));
    env.insert("RYVO_SEPARATOR_STUBBORN", "1");
    app.setProcessEnvironment(env);
    app.start(RYVO_SEPARATOR_PEER, {});
    ASSERT_TRUE(app.waitForFinished(test::kHangGuardMs));
    const QByteArray out = app.readAllStandardOutput();
    const int at = out.indexOf("child ");   // after the manager's log lines
    ASSERT_GE(at, 0) << out.toStdString();
    // Skips the 6 characters of "child " and takes the rest of that line, so "child 4242" gives
    // 4242. A failed conversion gives 0, which the next check catches.
    const qint64 pid = out.mid(at + 6).trimmed().split('\n').first().toLongLong();
    ASSERT_GT(pid, 0);
    // Polled, because the child may outlive the application by a moment.
    EXPECT_TRUE(test::pumpUntil([&] { return processGone(pid); }));
}

TEST(StemVocalDetection, TimelineFromTheVocalStem) {
    QTemporaryDir dir;
    SeparatorEnv env("ok");
    DemucsManager manager(peerConfig(dir.filePath("stems")));
    ASSERT_TRUE(checked(manager));
    StemCache cache;
    VocalSwitches switches;
    // The cases all use the same unchanged file, so with caching on the later ones could be
    // answered with the first one's result.
    switches.cacheStemResults = false;
    // The detector gets the switches through a callback that captures them by reference, so
    // changes made in the loop below reach it without building a new one.
    StemBasedVocalDetector detector(manager, cache, [&] { return switches; });
    EXPECT_EQ(detector.name(), "Stem Separation (Demucs)");
    const QString track = writeTrack(dir, "song.wav");

    struct Case {
        const char* levels;
        std::vector<double> timeline;
        bool hasVocals, keepStems;
    };
    // The expected values follow level / 0.2, capped at 1: 0.05 gives 0.25, 0.1 gives 0.5 and 0.3
    // would give 1.5 but becomes 1.0. The scale is not relative to the loudest second, as the 0.02
    // row shows. A mean of 0.4375 is expected to count as vocals, 0.375 is not.
    const Case cases[] = {
        {"0.05,0.3,0,0.1", {0.25, 1.0, 0.0, 0.5}, true, false},   // mean 0.4375
        {"0.05,0.05,0.3,0.05,0.05,0.05", {0.25, 0.25, 1.0, 0.25, 0.25, 0.25}, false, true},   // mean 0.375
        {"0.02,0.02,0.02,0.02", {0.1, 0.1, 0.1, 0.1}, false, false},   // faint everywhere stays faint
        {"", {}, false, false},   // shorter than a second
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.levels);
        qputenv("RYVO_SEPARATOR_LEVELS", c.levels);
        switches.saveStemsForDebugging = c.keepStems;
        VocalDetectionError error;
        const auto r = detector.detectVocals(track, nullptr, &error);
        ASSERT_TRUE(r) << error.localizedDescription().toStdString();
        // Has to stop the test on a mismatch, because the loop below indexes the result by the
        // expected size.
        ASSERT_EQ(r->timeline.size(), c.timeline.size());
        // A 441 Hz tone at 44100 Hz has 100 samples a period and 441 whole periods a second, so
        // each second's RMS is the level asked for, apart from rounding. The tolerance covers that
        // rounding.
        for (size_t i = 0; i < c.timeline.size(); ++i) EXPECT_NEAR(r->timeline[i], c.timeline[i], 1e-4) << i;
        EXPECT_EQ(r->hasVocals, c.hasVocals);
        EXPECT_EQ(r->method, VocalDetectionMethod::stemBased);
        EXPECT_EQ(r->confidence, 0.95);
        const QString model = manager.outputDirectory() + "/" + DemucsManager::trackFolderName(track) + "/model/";
        // Both stems stay or go together with the debugging switch. The second case leaves its
        // files in the folder that the third one uses again, so the third also shows that they are
        // removed.
        EXPECT_EQ(QFileInfo::exists(model + "vocals.wav"), c.keepStems);
        EXPECT_EQ(QFileInfo::exists(model + "no_vocals.wav"), c.keepStems);
    }
}

// Counts the separations actually started to tell a cached answer from a new one, then checks that
// a failure is neither stored nor fatal.
TEST(StemVocalDetection, CacheByPathAndModificationTime) {
    QTemporaryDir dir;
    const QString log = dir.filePath("runs.log");
    SeparatorEnv env("ok", log);
    DemucsManager manager(peerConfig(dir.filePath("stems")));
    ASSERT_TRUE(checked(manager));
    const QString track = writeTrack(dir, "song.wav");
    // Counts only separation runs; the help run of the installation check is in the same log.
    auto separations = [&] { return lines(log).filter(" -o ").size(); };

    // The key: path, "_", modification time with a decimal point; 0.0 for an unreadable file.
    struct utimbuf times {1700000000, 1700000000};
    ASSERT_EQ(::utime(QFile::encodeName(track).constData(), &times), 0);
    EXPECT_EQ(StemCache::cacheKey(track), track + "_1700000000.0");
    EXPECT_EQ(StemCache::cacheKey(dir.filePath("missing.wav")), dir.filePath("missing.wav") + "_0.0");

    StemCache cache;
    VocalSwitches switches;   // caching on
    StemBasedVocalDetector detector(manager, cache, [&] { return switches; });
    VocalDetectionError error;
    const auto first = detector.detectVocals(track, nullptr, &error);
    ASSERT_TRUE(first);
    EXPECT_EQ(separations(), 1);
    const auto second = detector.detectVocals(track, nullptr, &error);
    ASSERT_TRUE(second);
    EXPECT_EQ(separations(), 1);
    // The stored time comes back unchanged, which a second measurement would hardly reproduce.
    EXPECT_EQ(second->processingTime, first->processingTime);
    EXPECT_EQ(second->timeline, first->timeline);

    // A new version of the file is separated again.
    times = {1700000100, 1700000100};
    // Only the modification time changes, not the content. The key now ends in "_1700000100.0", so
    // the earlier entry no longer matches.
    ASSERT_EQ(::utime(QFile::encodeName(track).constData(), &times), 0);
    ASSERT_TRUE(detector.detectVocals(track, nullptr, &error));
    EXPECT_EQ(separations(), 2);

    // Without caching every call separates and nothing is stored.
    switches.cacheStemResults = false;
    const QString fresh = writeTrack(dir, "fresh.wav");
    ASSERT_TRUE(detector.detectVocals(fresh, nullptr, &error));
    ASSERT_TRUE(detector.detectVocals(fresh, nullptr, &error));
    // The two runs from before plus one for each of the two uncached calls.
    EXPECT_EQ(separations(), 4);
    EXPECT_FALSE(cache.cachedResult(fresh));

    // A failed separation stores nothing and the manager falls back to the frequency analysis.
    qputenv("RYVO_SEPARATOR_MODE", "fail");
    // Ten bytes keep the error text short enough to be matched whole in the log line below.
    qputenv("RYVO_SEPARATOR_ERROR_BYTES", "10");
    switches.cacheStemResults = true;
    switches.useStemBasedVocalDetection = true;
    VocalDetectionManager vocal;
    // The switches, the Demucs setting, the availability callback and the detector are all
    // supplied, so that the stem path is tried first. The log check below confirms this, since the
    // frequency method alone would not show that a separation had failed.
    vocal.setSwitches(switches);
    vocal.setUseDemucs(true);
    vocal.setStemToolAvailable([&] { return manager.cachedInstallationStatus(); });
    vocal.setStemDetector(std::make_shared<StemBasedVocalDetector>(manager, cache, [&] { return switches; }));
    const QString other = writeTrack(dir, "other.wav");
    LogCapture capture;
    QString message;
    const auto fallback = vocal.detectVocals(other, &message);
    ASSERT_TRUE(fallback) << message.toStdString();
    EXPECT_EQ(fallback->method, VocalDetectionMethod::frequencyBased);
    EXPECT_TRUE(capture.contains("   Error details: Stem separation failed: EEEEEEEEEE"));
    // Caching is on again here, so the missing entry is due to the failure and not to the switch.
    EXPECT_FALSE(cache.cachedResult(other));
}
