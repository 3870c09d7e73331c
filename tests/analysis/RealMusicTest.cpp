// Tempo and beat grid of real music the analysers were not written on, as Debian's packages
// install it: electronic tracks of nexuiz-music (a zip of Ogg Vorbis tracks), rock songs with a
// drummer of fretsonfire-songs-sectoid and a game soundtrack of drascula-music. Skipped when the
// packages, or unzip to read the archive, are absent.
#include "analysis/AccurateBPMDetector.h"
#include "analysis/KickAttack.h"
#include "platform/Log.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <cmath>
#include <optional>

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
    // after the beat, and those on the beat 11 ms after the fitted grid, all at one offset: they
    // vouch for the grid. subcities: right all along.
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
            EXPECT_EQ(grid.kickConfidence, 1.0);
            EXPECT_GE(grid.gridConfidence, 0.7);   // trusted in a blend
        } else {
            EXPECT_LT(grid.gridConfidence, 0.7);
            EXPECT_TRUE(log.contains(QStringLiteral("   ⚠️ Beat grid off the kicks from 292.8 s to ")))
                << log.lines().join('\n').toStdString();
        }
        // The grid lies where the kicks are heard, at their attacks; their low thump, which the
        // kicks' offset times, follows by up to 30 ms on a kick that sweeps down.
        const auto lead = KickAttack::attackLead(audio->channelData.front().data(), audio->channelData.back().data(),
                                                 audio->frames(), audio->sampleRate, grid.beatGrid.front(), 60.0 / grid.bpm, 0,
                                                 double(audio->frames()) / audio->sampleRate);
        ASSERT_TRUE(lead);
        EXPECT_LT(std::abs(lead->seconds), 0.006);
        ASSERT_TRUE(grid.kickOffsetMs);
        EXPECT_GE(*grid.kickOffsetMs, -6.0);
        EXPECT_LT(*grid.kickOffsetMs, 30.0);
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
    EXPECT_EQ(grid.kickConfidence, 1.0);
    EXPECT_TRUE(log.contains(QStringLiteral("   🥁 Beat grid kept on the onsets: the low band +")))
        << log.lines().join('\n').toStdString();
}

TEST(RealMusic, TempoOfSongsWithADrummerAndOfSyncopatedGameMusic) {
    // Rock and metal songs as Debian's fretsonfire-songs-sectoid installs them (stems of one
    // song, mixed here as a player hears them; each song's notes.mid holds its tempo) and a game
    // soundtrack's track from drascula-music (113 BPM by two independent tools). Feelings read
    // 126.7 (its riff every one and a half beats, doubled), Metal madness 120 (a slope of the
    // autocorrelation), Escape from chaosland 90 (a snare on every beat taken for a backbeat at
    // two thirds of the tempo), track5 150.7 (a syncopated snare taken for a backbeat at 4/3).
    // Each case is skipped when its package is absent.
    struct Case {
        const char* dir;   // the song's folder, or one file
        double bpm;
    };
    const QString songs = QStringLiteral("/usr/share/games/fretsonfire/data/songs/sectoid/");
    const Case cases[] = {{"Feelings", 95.0}, {"Metal madness", 150.0}, {"Escape from chaosland", 135.0},
                          {"/usr/share/scummvm/drascula/audio/track5.ogg", 113.0}};
    AccurateBPMDetector detector;
    int found = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.dir);
        const QString name = QLatin1String(c.dir);
        QStringList stems;
        if (name.startsWith('/'))
            stems << name;
        else
            for (const char* stem : {"song.ogg", "guitar.ogg", "rhythm.ogg"})
                if (QFile::exists(songs + name + '/' + QLatin1String(stem))) stems << songs + name + '/' + QLatin1String(stem);
        if (stems.isEmpty() || !QFile::exists(stems.first())) continue;
        ++found;
        std::optional<DecodedAudio> mix;
        for (const QString& stem : stems) {
            auto audio = decodeAudioFile(stem);
            ASSERT_TRUE(audio) << stem.toStdString();
            if (!mix) {
                mix = std::move(audio);
                continue;
            }
            ASSERT_EQ(audio->channels, mix->channels);
            for (size_t ch = 0; ch < mix->channelData.size(); ++ch) {
                auto& into = mix->channelData[ch];
                const auto& from = audio->channelData[ch];
                for (size_t i = 0; i < std::min(into.size(), from.size()); ++i) into[i] += from[i];
            }
        }
        for (auto& channel : mix->channelData)
            for (float& v : channel) v /= float(stems.size());
        LogCapture log;
        EXPECT_NEAR(detector.analyze(*mix).bpm, c.bpm, 0.1);
    }
    if (found == 0) GTEST_SKIP() << "fretsonfire-songs-sectoid and drascula-music are not installed";
}
