// Tempo and beat grid of real electronic music the analysers were not written on, as Debian's
// nexuiz-music installs it (a zip of Ogg Vorbis tracks). Skipped when the package, or unzip to
// read its archive, is absent.
#include "analysis/AccurateBPMDetector.h"
#include "platform/Log.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <cmath>

using namespace ryvo;

namespace {

const QString kArchive = QStringLiteral("/usr/share/games/nexuiz/data/music.pk3");

// Unpacks one track of the archive into `dir`; empty when it cannot.
QString unpack(const QTemporaryDir& dir, const QString& name) {
    const QString member = QStringLiteral("sound/cdtracks/") + name;
    if (QProcess::execute(QStringLiteral("unzip"), {"-q", "-o", kArchive, member, "-d", dir.path()}) != 0) return {};
    const QString path = dir.filePath(member);
    return QFile::exists(path) ? path : QString();
}

} // namespace

TEST(RealMusic, TempoAndKicksOfTracksThatWentWrong) {
    if (!QFile::exists(kArchive) || QStandardPaths::findExecutable(QStringLiteral("unzip")).isEmpty())
        GTEST_SKIP() << "nexuiz-music or unzip is not installed";
    // desert3: a snare on the third beat under eighth hats, 138 BPM by every other reading, read
    // 69. brainsukker: its grid sat on the hats' sixteenth a quarter of a beat before the kicks.
    // sixtyfour_revisited: a four-to-the-floor grid 24 ms before its kicks. breakdown-easy: hats
    // in triplets of its 119.5 BPM beat and a snare band repeating every 16 of them, read at the
    // three-quarter level (89.7) where they look like sixteenths and a backbeat, though the kick
    // comes back on every beat of 119.5 only; at 293 s its beat jumps a sixth of a beat later
    // (the triplets' pattern shifted) and stays there for four minutes, where no grid of one
    // tempo through its first part can follow: that grid is named off the kicks there and not
    // trusted. brokenlight and neuronal-diving: syncopated kicks, most of them on the sixteenth
    // after the beat, and those on the beat 11 ms after the fitted grid, all at one offset: the
    // grid goes on them. subcities: right all along.
    struct Case {
        const char* file;
        double bpm;
        bool trusted = true;
    };
    const Case cases[] = {{"desert3.ogg", 138.0}, {"brainsukker.ogg", 135.11}, {"sixtyfour_revisited.ogg", 127.0},
                          {"breakdown-easy.ogg", 119.51, false}, {"brokenlight.ogg", 140.0}, {"neuronal-diving.ogg", 130.01},
                          {"subcities.ogg", 135.11}};
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    AccurateBPMDetector detector;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        const QString path = unpack(dir, QLatin1String(c.file));
        ASSERT_FALSE(path.isEmpty());
        const auto audio = decodeAudioFile(path);
        ASSERT_TRUE(audio);
        LogCapture log;
        const BeatGridAnalysis grid = detector.analyze(*audio);
        EXPECT_NEAR(grid.bpm, c.bpm, 0.1);
        if (c.trusted) {
            EXPECT_EQ(grid.gridConfidence, 1.0);
        } else {
            EXPECT_LT(grid.gridConfidence, 0.7);
            EXPECT_TRUE(log.contains(QStringLiteral("   ⚠️ Beat grid off the kicks from 292.8 s to ")))
                << log.lines().join('\n').toStdString();
        }
        ASSERT_TRUE(grid.kickOffsetMs);
        EXPECT_LT(std::abs(*grid.kickOffsetMs), 6.0);
    }
}

TEST(RealMusic, GridStaysOnTheHitsWhereTheBassSwellsInAfterThem) {
    if (!QFile::exists(kArchive) || QStandardPaths::findExecutable(QStringLiteral("unzip")).isEmpty())
        GTEST_SKIP() << "nexuiz-music or unzip is not installed";
    // sixtyfour_: a hit loud in every band above 120 Hz on each beat, and below it a bass that
    // starts some 20 ms later and climbs for another 70. Heard against clicks laid on a grid, the
    // hits fall at 0.208 s and every 60/127 s after; the low band's half way lies 36 ms later.
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString path = unpack(dir, QStringLiteral("sixtyfour_.ogg"));
    ASSERT_FALSE(path.isEmpty());
    const auto audio = decodeAudioFile(path);
    ASSERT_TRUE(audio);
    LogCapture log;
    const BeatGridAnalysis grid = AccurateBPMDetector().analyze(*audio);
    EXPECT_NEAR(grid.bpm, 127.0, 0.1);
    ASSERT_FALSE(grid.beatGrid.empty());
    EXPECT_NEAR(std::remainder(grid.beatGrid.front() - 0.208, 60.0 / grid.bpm), 0.0, 0.006) << grid.beatGrid.front();
    EXPECT_EQ(grid.gridConfidence, 1.0);
    EXPECT_TRUE(log.contains(QStringLiteral("   🥁 Beat grid kept on the onsets: the low band +")))
        << log.lines().join('\n').toStdString();
}
