// The cue-point analysis of real files: drops found on generated tracks with a known arrangement,
// file lookup, the checks that send a track to the simulation, and the result posted on the GUI
// thread with the track's profile built first.
#include "analysis/structure/IntelligentCuePointAnalyzer.h"

#include "platform/Log.h"
#include "platform/MainThread.h"
#include "platform/NotificationCenter.h"
#include "platform/Paths.h"
#include "support/TestEnv.h"
#include "tools/common/WavWriter.h"
#include "tools/trackgen/StructuredTrack.h"

#include <QDir>
#include <QFile>

#include <gtest/gtest.h>

namespace ryvo {
namespace {

using A = IntelligentCuePointAnalyzer;
using namespace ryvo::trackgen;

// What one run handed back. cues stays empty and deliveries stays 0 if the callback is not called,
// which tells "no result" apart from a result with default values.
struct Result {
    std::optional<OptimalCuePoints> cues;
    QString label;
    int deliveries = 0;
};

// The lambda writes to the local r by reference, so this works only because runAnalysis calls back
// before it returns. A delivery made later would write to a variable that is gone.
Result run(const A::TrackInfo& info, const QUrl& url) {
    Result r;
    A::runAnalysis(info, url, [&](const OptimalCuePoints& c, const QString& label) {
        r.cues = c;
        r.label = label;
        ++r.deliveries;
    });
    return r;
}

// The duration and tempo are whatever the caller states; nothing here reads them from a file. A
// test that writes a file has to pass figures that fit it, such as 40 s for 44100 * 40 samples at
// 44100.
A::TrackInfo infoFor(const QString& genre, double duration, double bpm) {
    A::TrackInfo t;
    t.id = QUuid::createUuid();
    t.title = QStringLiteral("Generated");
    t.genre = genre;
    t.duration = duration;
    t.bpm = bpm;
    return t;
}

// Drops the energy found (the grid-predicted ones carry the fixed strength 0.7 and 32 beats).
std::vector<DropPoint> energyDrops(const OptimalCuePoints& c) {
    // A drop is filtered out only when both marks match, so an energy drop that happens to last 32
    // beats is kept as long as its strength is not exactly 0.7f.
    std::vector<DropPoint> out;
    for (const auto& d : c.dropPoints)
        if (!(d.peakEnergy == 0.7f && d.durationBeats == 32)) out.push_back(d);
    return out;
}

class CueAnalysis : public ::testing::Test {
protected:
    // Input files are written below home, and log gathers lines until clear() is called. A test
    // that runs several cases and looks for the same line has to clear it in between.
    test::TempHome home;
    LogCapture log;

    // Takes one inner vector per channel. The check is an EXPECT because gtest's ASSERT macros
    // need a function returning void; a failed write is reported and the path is returned all the
    // same.
    QString write(const QString& name, const std::vector<std::vector<float>>& channels, int rate) {
        const QString path = home.file(name);
        EXPECT_TRUE(wav::writePlanar(path, channels, rate));
        return path;
    }
};

TEST_F(CueAnalysis, DropsOfGeneratedTracksStartWithinABarOfTheTruth) {
    // Two Drop sections of equal length, each behind a Build, with a Breakdown between them. The
    // analysis must find two separate drops and not merge them.
    const std::vector<SectionSpec> arrangement = {{SectionKind::Intro, 8},     {SectionKind::Build, 8}, {SectionKind::Drop, 16},
                                                  {SectionKind::Breakdown, 8}, {SectionKind::Build, 8}, {SectionKind::Drop, 16},
                                                  {SectionKind::Outro, 8}};
    struct Case {
        double bpm, rate;
        int channels;
        double firstBeat;
    };
    // Tempo, rate, channel count and the time of the first beat all change between cases. The
    // offsets 0.37 and 1.2 put the bars away from time zero, so a grid that simply starts at 0
    // would be off. The tempos are all different, which also keeps the file names apart.
    for (const Case c : {Case{128, 44100, 2, 0.0}, Case{100, 22050, 1, 0.37}, Case{140, 22050, 2, 1.2}, Case{124, 48000, 1, 0.0}}) {
        StructureSpec spec;
        spec.bpm = c.bpm;
        spec.sampleRate = c.rate;
        spec.channels = c.channels;
        spec.firstBeat = c.firstBeat;
        spec.sections = arrangement;
        // Seeding from the tempo gives each case its own noise, the same on every run.
        spec.seed = uint32_t(c.bpm);
        const StructuredTrack track = generateStructuredTrack(spec);
        const QString path = write(QStringLiteral("gen-%1.wav").arg(c.bpm), track.audio.channelData, int(c.rate));
        // The analysis is told the true length and tempo, so what is tested is where the drops are
        // placed, not tempo detection.
        const auto r = run(infoFor("House", track.seconds(), c.bpm), QUrl::fromLocalFile(path));
        ASSERT_TRUE(r.cues) << c.bpm;
        EXPECT_EQ(r.label, A::kRealAnalysis);
        const auto truth = track.sectionsOf(SectionKind::Drop);
        const auto found = energyDrops(*r.cues);
        // This has to be an ASSERT: the loop below indexes found by the positions of truth and
        // would run past its end if fewer drops were found.
        ASSERT_EQ(found.size(), truth.size()) << c.bpm;
        for (size_t i = 0; i < truth.size(); ++i) {
            // One bar of tolerance either way. With four beats to the bar that is 4 * 60 / 128 =
            // 1.875 s at 128 BPM and 2.4 s at 100 BPM.
            EXPECT_NEAR(found[i].startTime, truth[i].start, track.barSeconds) << c.bpm << " drop " << i;
            EXPECT_NEAR(found[i].endTime, truth[i].end, track.barSeconds) << c.bpm << " drop " << i;
        }
        // Goes over all drops, the grid-predicted ones included, since a prediction made from the
        // tempo alone could run past the end of the track.
        for (const auto& d : r.cues->dropPoints) EXPECT_LE(d.endTime, track.seconds());
        EXPECT_LT(r.cues->entryPoint, track.seconds());
        EXPECT_TRUE(log.contains("✅ Real audio analysis completed for: Generated"));
    }
}

TEST_F(CueAnalysis, FilesThatCannotBeReadGoToTheSimulation) {
    const QString empty = home.file("empty.wav");
    // Opening for writing creates the file, and the temporary QFile closes it at the end of the
    // statement, leaving zero bytes on disk.
    QFile(empty).open(QIODevice::WriteOnly);
    const QString text = home.file("notes.wav");
    {
        // The inner scope closes f, so the text is on disk before the analysis opens the file.
        QFile f(text);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("these are not samples");
    }
    struct Case {
        const char* what;
        QUrl url;
        QString line;
        QString before;   // printed ahead of it, or empty
    };
    const Case cases[] = {
        {"missing file", QUrl::fromLocalFile(home.file("gone.wav")), "❌ File not found - using simulation for: Generated",
         "⚠️ File URL provided but file missing at: "},
        {"empty file", QUrl::fromLocalFile(empty), "❌ File validation failed - using simulation for: Generated", ""},
        {"not audio", QUrl::fromLocalFile(text), "❌ File validation failed - using simulation for: Generated",
         "   This explains why audio analysis fails!"},
    };
    for (const Case& c : cases) {
        // Two of the cases expect the same line, so without this the second could pass on what the
        // first one logged.
        log.clear();
        const auto r = run(infoFor("Pop", 60, 120), c.url);
        EXPECT_EQ(r.label, A::kSimulation) << c.what;
        ASSERT_TRUE(r.cues) << c.what;
        // The three cases pass the same genre, length and tempo, and the simulation has to give
        // the same entry for them whatever was wrong with the file.
        EXPECT_DOUBLE_EQ(r.cues->entryPoint, 24) << c.what;
        EXPECT_TRUE(log.contains(c.line)) << c.what;
        if (!c.before.isEmpty()) {
            EXPECT_TRUE(log.contains(c.before)) << c.what;
        }
        // Has effect only for the empty file, the one case without a line ahead: it must be turned
        // away before the audio file validation is tried. For the other two the right-hand side is
        // false and the check passes.
        EXPECT_FALSE(log.contains("❌ AVAudioFile validation failed") && c.before.isEmpty()) << c.what;
    }
}

TEST_F(CueAnalysis, SilenceAndVeryShortFiles) {
    // Silence keeps peak 0 and gives no beats: tempo-predicted drops.
    const QString silent = write("silent.wav", {std::vector<float>(44100 * 40, 0.0f)}, 44100);
    // The 40 s given here match the 44100 * 40 samples written. Silence counts as a real analysis
    // and not as a failure, so the label must not be the simulation's.
    const auto quiet = run(infoFor("House", 40, 128), QUrl::fromLocalFile(silent));
    EXPECT_TRUE(log.contains("✅ Audio normalized (max amplitude: 0.000)"));
    EXPECT_FALSE(log.contains("🔊 Major energy peak"));
    ASSERT_TRUE(quiet.cues);
    EXPECT_EQ(quiet.label, A::kRealAnalysis);
    // Fewer than 11 windows: the analysis ends without a result, but the reader has done its part.
    log.clear();
    const QString tiny = write("tiny.wav", {std::vector<float>(7000, 0.5f)}, 44100);
    const auto none = run(infoFor("House", 0.2, 128), QUrl::fromLocalFile(tiny));
    EXPECT_EQ(none.deliveries, 0);
    // 7000 frames at 44100 per second are 0.159 s, which the log rounds to 0.2.
    EXPECT_TRUE(log.contains("🎯 Analyzing FULL track: 7000 frames (0.2s)"));
    EXPECT_TRUE(log.contains("🎯 Analyzing PCM data: 7000 frames (0.2s), 1 channels"));
    EXPECT_TRUE(log.contains("🔊 Energy analysis: 9 windows"));
    // The completion line is logged although nothing was delivered, so it cannot be taken as a
    // sign that a result exists.
    EXPECT_TRUE(log.contains("✅ Real audio analysis completed for: Generated"));
    EXPECT_FALSE(log.contains("File validation failed"));
}

TEST_F(CueAnalysis, NamesAreLookedUpAsPathsAndInDocumentsTracksOnly) {
    const QString tracks = paths::documents() + QStringLiteral("/Tracks");
    ASSERT_TRUE(QDir().mkpath(tracks));
    // An empty file will do, because resolving a URL looks at whether the file exists and not at
    // its content.
    QFile(tracks + QStringLiteral("/in tracks.mp3")).open(QIODevice::WriteOnly);
    const QString outside = home.file("outside.mp3");
    QFile(outside).open(QIODevice::WriteOnly);
    struct Case {
        const char* what;
        QUrl url;
        std::optional<QString> resolved;
        const char* line;
    };
    // The %20 in the first name must be decoded to a space before the lookup. The third name has
    // .. in it and must not resolve, so a name cannot lead out of the Tracks folder.
    const Case cases[] = {
        {"a name in Documents/Tracks", QUrl(QStringLiteral("ryvo:in%20tracks.mp3")), tracks + QStringLiteral("/in tracks.mp3"),
         "✅ Found in Tracks directory: "},
        {"an absolute path", QUrl(QStringLiteral("ryvo:") + outside), outside, "✅ Found absolute path: "},
        {"a name climbing out of Tracks", QUrl(QStringLiteral("ryvo:../../outside.mp3")), std::nullopt, "❌ Could not resolve file URL for: "},
        {"an existing file URL", QUrl::fromLocalFile(outside), outside, "✅ Valid file URL: "},
        {"a missing file URL", QUrl::fromLocalFile(home.file("none.mp3")), std::nullopt, "⚠️ File URL provided but file missing at: "},
    };
    for (const Case& c : cases) {
        log.clear();
        const auto got = A::resolveAudioURL(c.url);
        // Once both sides agree on having a value, *c.resolved below is valid whenever got is set.
        ASSERT_EQ(got.has_value(), c.resolved.has_value()) << c.what;
        if (got) {
            EXPECT_EQ(got->toLocalFile(), *c.resolved) << c.what;
        }
        EXPECT_TRUE(log.contains(c.line)) << c.what;
        EXPECT_TRUE(log.contains("🔍 Resolving file URL from: ")) << c.what;
    }
}

TEST_F(CueAnalysis, ResultIsPostedOnTheGuiThreadAfterTheProfileIsBuilt) {
    StructureSpec spec;
    spec.sampleRate = 22050;
    spec.channels = 1;
    spec.sections = {{SectionKind::Intro, 8}, {SectionKind::Build, 4}, {SectionKind::Drop, 8}, {SectionKind::Outro, 4}};
    const StructuredTrack gen = generateStructuredTrack(spec);
    const QString path = write("post.wav", gen.audio.channelData, 22050);

    struct Case {
        bool withFileURL;
        QUrl url;
        QString label;
    };
    // The first case gives a readable file both to the track and to the analysis; the second has
    // no file on the track and a URL that leads nowhere, which ends in the simulation.
    for (const Case& c : {Case{true, QUrl::fromLocalFile(path), A::kRealAnalysis}, Case{false, QUrl::fromLocalFile(home.file("gone.wav")), A::kSimulation}}) {
        auto track = Track::make();
        track->setTitle("Posted");
        track->setGenre("Techno");
        track->setDuration(gen.seconds());
        track->setBpm(128);
        // Without a file URL no profile is expected, and the callback below, which dereferences
        // track->fileURL(), must not be called.
        if (c.withFileURL) track->setFileURL(QUrl::fromLocalFile(path));
        std::vector<QString> events;
        std::optional<Notification> posted;
        // The observer refers to events and posted, which live for one turn of the loop, so it is
        // removed below before they go out of scope.
        const auto token = NotificationCenter::defaultCenter().addObserver(QStringLiteral("intelligentCuePointsReady"), [&](const Notification& n) {
            EXPECT_TRUE(mainthread::isCurrent());
            events.push_back(QStringLiteral("post"));
            posted = n;
        });
        log.clear();
        // Returns provisional cues at once while the analysis goes on in the background. The third
        // argument builds the profile on the GUI thread.
        const OptimalCuePoints provisional = A::analyze(track, c.url, [&](const TrackPtr& t, const QUrl& u) {
            EXPECT_TRUE(mainthread::isCurrent());
            EXPECT_EQ(t, track);
            EXPECT_EQ(u, *track->fileURL());
            events.push_back(QStringLiteral("profile"));
        });
        EXPECT_TRUE(log.contains("🎵 MODERN AUDIO ANALYSIS: Starting for Posted"));
        // The cap of 60 s takes over for tracks longer than about 273 s, since 60 / 0.22 = 272.7.
        EXPECT_DOUBLE_EQ(provisional.entryPoint, std::min(0.22 * gen.seconds(), 60.0));   // the genre default, at once
        // The GUI thread's events have to be run here: both the profile callback and the
        // notification arrive on this thread, so simply blocking would hold them up.
        ASSERT_TRUE(test::pumpUntil([&] { return posted.has_value(); }, 20000));
        NotificationCenter::defaultCenter().removeObserver(token);
        // The order matters as much as the content: whoever receives the notification may count on
        // the profile being there already.
        const std::vector<QString> expected = c.withFileURL ? std::vector<QString>{"profile", "post"} : std::vector<QString>{"post"};
        EXPECT_EQ(events, expected);
        // The id is posted in upper case and without braces, unlike QUuid's default text, so a
        // receiver has to compare it in that form.
        EXPECT_EQ(posted->userInfo.value("trackId").toString(), track->id().toString(QUuid::WithoutBraces).toUpper());
        EXPECT_EQ(posted->userInfo.value("trackTitle").toString(), QStringLiteral("Posted"));
        ASSERT_TRUE(posted->userInfo.value("cuePoints").canConvert<OptimalCuePoints>());
        EXPECT_TRUE(log.contains(QStringLiteral("✅ Posted IntelligentCuePointsReady (%1) for track: Posted").arg(c.label)));
        EXPECT_TRUE(log.contains("   Entry: "));
    }
    // Lets the background work finish before the fixture and its files are torn down.
    A::waitForBackgroundAnalyses();
}

} // namespace
} // namespace ryvo
