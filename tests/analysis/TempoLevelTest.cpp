// Which metrical level is read as the beat, over generated tracks of the common drum patterns
// across 60–185 BPM and through the formats an import decodes; and what the genre correction
// may do with that tempo.
#include "analysis/AccurateBPMDetector.h"
#include "analysis/AudioAnalyzer.h"
#include "analysis/MetricalLevel.h"
#include "platform/Log.h"
#include "Signals.h"
#include "tools/common/WavWriter.h"
#include "tools/trackgen/TrackGen.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QProcess>
#include <QTemporaryDir>

#include <cmath>
#include <cstring>

using namespace ryvo;

namespace {

// The files as an import would meet them: each track written as WAV, encoded by the ffmpeg
// command-line tool into its case's format and decoded by the application's reader. One run of
// the tool encodes every track (its start-up costs more than encoding a short track). Returns the
// file of each encoding, empty for one that could not be made.
struct Encoding {
    QString wav;   // written already
    const char* ext;
};
std::vector<QString> encodeAll(const std::vector<Encoding>& encodings) {
    QStringList args = {"-hide_banner", "-loglevel", "error", "-y"}, outputs;
    std::vector<QString> files;
    int inputs = 0;
    for (const Encoding& e : encodings) {
        const QString ext = QLatin1String(e.ext);
        files.push_back(e.wav.isEmpty() || ext == QLatin1String("wav") ? e.wav : e.wav.chopped(3) + ext);
        if (e.wav.isEmpty() || ext == QLatin1String("wav")) continue;
        args << "-i" << e.wav;
        outputs << "-map" << QStringLiteral("%1:a").arg(inputs++);
        if (ext == QLatin1String("m4a")) outputs << "-c:a" << "aac" << "-b:a" << "160k";
        if (ext == QLatin1String("mp3")) outputs << "-b:a" << "192k";
        outputs << files.back();
    }
    if (inputs > 0 && QProcess::execute(QStringLiteral("ffmpeg"), args + outputs) != 0)
        for (QString& f : files)
            if (!f.endsWith(QLatin1String(".wav"))) f.clear();
    return files;
}

bool ratioNear(double ratio, double r, double tolerance) { return std::abs(ratio / r - 1) < tolerance; }

} // namespace

TEST(TempoLevel, GeneratedPatternsAcrossTheTempoRangeReadAtTheirBeat) {
    using trackgen::Style;
    struct Case {
        Style style;
        double bpm;
        const char* format;
        const char* genre;   // the genre a listener would give it
        double sampleRate = 44100;
        double reads = 0;    // where not its own tempo: the tempo the pattern is heard at
    };
    // Each pattern over its tempos, with the readings that used to go wrong among them: half-time
    // drum & bass at half, four-to-the-floor at 60-90 and 150-185 at double or half, the dotted
    // riff at two thirds, hip-hop at double, trap and dubstep at half, a breakbeat at two thirds
    // (four of its beats are three backbeats, which posed as a half-time snare). Four to the floor
    // at 60, a kick every second and off-beat hats, is the kick on one and three of 120 under
    // hats on every beat, and is read there, as every real piece with that pattern was played
    // (at 60 the genre correction doubled it for the user already). The last ones are files at
    // other sample rates, where a drum hit spans fewer or more envelope frames than at
    // 44.1 kHz: drum & bass at 22.05 kHz went to a third (its six-beat lag fell on whole frames,
    // its two-beat lag between them), a breakbeat at 96 kHz and trap at 16 kHz to half.
    const Case cases[] = {
        {Style::FourOnTheFloor, 60.0, "wav", "House", 44100, 120.0},
        {Style::FourOnTheFloor, 84.0, "mp3", "House"},
        {Style::FourOnTheFloor, 126.0, "flac", "House"},      {Style::FourOnTheFloor, 168.0, "ogg", "Techno"},
        {Style::FourOnTheFloor, 185.0, "wav", "Techno"},      {Style::DottedRiff, 97.0, "m4a", "Techno"},
        {Style::DottedRiff, 119.0, "wav", "Techno"},          {Style::Breakbeat, 92.0, "aiff", "Electronic"},
        {Style::Breakbeat, 109.2, "ogg", "Electronic"},       {Style::Breakbeat, 134.0, "mp3", "Electronic"},
        {Style::DrumAndBass, 165.0, "wav", "Drum & Bass"},
        {Style::DrumAndBass, 174.0, "flac", "Drum & Bass"},   {Style::DrumAndBass, 183.0, "ogg", "Drum & Bass"},
        {Style::Dubstep, 140.0, "m4a", "Dubstep"},            {Style::HipHop, 62.0, "wav", "Hip Hop"},
        {Style::HipHop, 72.0, "aiff", "Hip Hop"},             {Style::HipHop, 92.5, "mp3", "Hip Hop"},
        {Style::Trap, 130.0, "wav", "Trap"},                  {Style::Trap, 150.0, "flac", "Trap"},
        {Style::DrumAndBass, 182.1, "ogg", "Drum & Bass", 22050}, {Style::Breakbeat, 119.1, "flac", "Electronic", 96000},
        {Style::Trap, 136.1, "mp3", "Trap", 16000},
    };
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    std::vector<Encoding> encodings;
    QStringList names;
    uint32_t seed = 3;
    for (const Case& c : cases) {
        trackgen::TrackSpec spec;
        spec.bpm = c.bpm;
        spec.seconds = 16;
        spec.sampleRate = c.sampleRate;
        spec.style = c.style;
        spec.seed = seed++;
        spec.firstBeat = 0.05 + 0.11 * (seed % 7);
        spec.arrangement = false;
        names << QStringLiteral("%1-%2-%3").arg(QLatin1String(trackgen::styleName(c.style))).arg(c.bpm).arg(c.sampleRate);
        const QString wav = dir.filePath(names.back() + QStringLiteral(".wav"));
        const DecodedAudio audio = trackgen::generateTrack(spec).audio;
        encodings.push_back({wav::writePlanar(wav, audio.channelData, int(audio.sampleRate)) ? wav : QString(), c.format});
    }
    const std::vector<QString> files = encodeAll(encodings);
    AccurateBPMDetector detector;
    int exact = 0, total = 0;
    QStringList misses;
    for (size_t i = 0; i < std::size(cases); ++i) {
        const Case& c = cases[i];
        const QString& name = names[i];
        SCOPED_TRACE(name.toStdString() + "." + c.format);
        const auto audio = files[i].isEmpty() ? std::nullopt : decodeAudioFile(files[i]);
        ASSERT_TRUE(audio) << "could not encode or decode " << c.format;
        LogCapture log;
        const BeatGridAnalysis grid = detector.analyze(*audio);
        ++total;
        if (std::abs(grid.bpm - (c.reads > 0 ? c.reads : c.bpm)) <= 0.05) {
            ++exact;
        } else {
            misses << name + QStringLiteral(" read ") + QString::number(grid.bpm, 'f', 2);
        }
        // Every pattern is in 4/4: a backbeat louder than the downbeat, or a riff that repeats
        // every three beats, must not turn it into another meter.
        EXPECT_EQ(grid.timeSignature, QLatin1String("4/4"));
        // Without 3:2 material there is no pulse at 3/2 of the tempo; with it (the riff every
        // one and a half beats) the beat itself was read, so none either.
        EXPECT_FALSE(grid.threeHalvesPulse);
        // The genre correction stays in the grid's family: the tempo, or a double or half the
        // genre's range asks for; never a third or a half off without 3:2 material.
        const double smart = AudioAnalyzer::correctBPMForGenre(grid.bpm, QLatin1String(c.genre), grid.threeHalvesPulse);
        const double ratio = smart / grid.bpm;
        EXPECT_TRUE(ratioNear(ratio, 1, 1e-9) || ratioNear(ratio, 2, 1e-9) || ratioNear(ratio, 0.5, 1e-9) ||
                    (grid.threeHalvesPulse && ratioNear(ratio, 1.5, 1e-9)))
            << grid.bpm << " → " << smart;
        if (!ratioNear(ratio, 1, 1e-9)) {
            // Into the genre's range, or a slow tempo doubled into the dance range.
            const auto range = AudioAnalyzer::genreBPMRange(QLatin1String(c.genre));
            ASSERT_TRUE(range);
            const bool inRange = smart >= range->first && smart <= range->second;
            const bool danceOverride = grid.bpm < 85 && smart >= 120 && smart <= 160;
            EXPECT_TRUE(inRange || danceOverride) << grid.bpm << " → " << smart;
        }
    }
    EXPECT_GE(exact * 100, total * 95) << misses.join(QStringLiteral("; ")).toStdString();
}

TEST(TempoLevel, AHalfTimeSnareUnderEighthHatsReadsAtTheDanceTempo) {
    // A snare on every fourth beat under hats on the eighths is, lag for lag, a backbeat under
    // hats on the half beats at half the tempo: the drums give both levels the same score, and the
    // level nearer the usual dance tempo is the beat (a real track of this kind at 138 read 69).
    AccurateBPMDetector detector;
    uint32_t seed = 5;
    for (double bpm : {128.0, 134.0, 138.0, 144.0}) {
        SCOPED_TRACE(bpm);
        trackgen::TrackSpec spec;
        spec.bpm = bpm;
        spec.seconds = 40;
        spec.style = trackgen::Style::HalfTime;
        spec.seed = seed++;
        spec.firstBeat = 0.05 + 0.11 * (seed % 7);
        spec.arrangement = false;
        LogCapture log;
        EXPECT_NEAR(detector.analyze(trackgen::generateTrack(spec).audio).bpm, bpm, 0.05);
    }
}

TEST(TempoLevel, ArrangedTracksWhoseIntroHasNoSnareReadAsFourFour) {
    // The intro of kick and hats fills most of the first half minute at these tempos; the riff
    // every three beats or the kick's syncopation then leads the accents to a bar of three or
    // five, and only the snare of the main part, after the intro, shows the bar of four.
    using trackgen::Style;
    struct Case {
        Style style;
        double bpm;
        uint32_t seed;
    };
    const Case cases[] = {{Style::DottedRiff, 95.0, 12}, {Style::Breakbeat, 80.0, 7}, {Style::HipHop, 81.9, 12}};
    AccurateBPMDetector detector;
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(trackgen::styleName(c.style)) + " " + std::to_string(c.bpm));
        trackgen::TrackSpec spec;
        spec.bpm = c.bpm;
        spec.seconds = 64;
        spec.style = c.style;
        spec.seed = c.seed;
        spec.firstBeat = 0.05 + 0.13 * (c.seed % 7);
        spec.arrangement = true;
        LogCapture log;
        const BeatGridAnalysis grid = detector.analyze(trackgen::generateTrack(spec).audio);
        EXPECT_NEAR(grid.bpm, c.bpm, 0.05);
        EXPECT_EQ(grid.timeSignature.toStdString(), "4/4");
    }
}

TEST(TempoLevel, FourFourTracksWhoseSnareBandIsCrowdedReadAsFourFour) {
    // Two tracks whose accents favour another meter and whose clap had to be heard through the
    // rest of the snare band: at 156 BPM the kick's click fills the band on every beat, which left
    // the clap's beats under a quarter above the others (read 6/8); in the dotted riff the stabs,
    // louder than the clap in that band, made the clap's parity look like a bar of six (read 3/4).
    using trackgen::Style;
    struct Case {
        Style style;
        double bpm;
        uint32_t seed;
        double sampleRate;
    };
    const Case cases[] = {{Style::FourOnTheFloor, 156.1, 38, 48000}, {Style::DottedRiff, 136.6, 136, 44100}};
    AccurateBPMDetector detector;
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(trackgen::styleName(c.style)) + " " + std::to_string(c.bpm));
        trackgen::TrackSpec spec;
        spec.bpm = c.bpm;
        spec.seconds = 30;
        spec.sampleRate = c.sampleRate;
        spec.style = c.style;
        spec.seed = c.seed;
        spec.firstBeat = 0.57;
        spec.arrangement = false;
        LogCapture log;
        const BeatGridAnalysis grid = detector.analyze(trackgen::generateTrack(spec).audio);
        EXPECT_NEAR(grid.bpm, c.bpm, 0.05);
        EXPECT_EQ(grid.timeSignature.toStdString(), "4/4");
        EXPECT_TRUE(log.contains(QStringLiteral("   🥁 Snare on every second beat: "))) << log.lines().join('\n').toStdString();
    }
}

TEST(TempoLevel, ABeatUnderLoudThunderKeepsItsTempo) {
    // Music whose beat is buried under noise still has one: the whole envelope hardly repeats
    // under the rumbles (hip-hop's sparse kicks least), but one drum's band does.
    using trackgen::Style;
    struct Case {
        Style style;
        double bpm, sampleRate;
    };
    const Case cases[] = {{Style::HipHop, 92, 22050}, {Style::FourOnTheFloor, 124, 44100}};
    AccurateBPMDetector detector;
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(trackgen::styleName(c.style)) + " " + std::to_string(c.bpm));
        trackgen::TrackSpec spec;
        spec.bpm = c.bpm;
        spec.seconds = 40;
        spec.sampleRate = c.sampleRate;
        spec.style = c.style;
        spec.arrangement = false;
        DecodedAudio audio = trackgen::generateTrack(spec).audio;
        const DecodedAudio thunder = test::rumbles(spec.seconds, c.sampleRate);
        for (size_t ch = 0; ch < audio.channelData.size(); ++ch)
            for (size_t i = 0; i < audio.channelData[ch].size(); ++i)
                audio.channelData[ch][i] = 0.2f * audio.channelData[ch][i] + 0.6f * thunder.channelData[ch][i];
        LogCapture log;
        double bpm = 0;
        EXPECT_NO_THROW(bpm = detector.analyze(audio).bpm);
        EXPECT_NEAR(bpm, c.bpm, 0.05);
    }
}

TEST(TempoLevel, TheBeatIsALevelAtWhichTheDrummersTrackRepeats) {
    // Band envelopes of a band with a drummer, a bar of sixteenth steps per band ('X' a hit, 'x'
    // a softer one, '.' nothing) repeated for three minutes, at a frame rate that puts every step
    // on whole frames. Real songs read wrong this way:
    //   - a riff every one and a half beats over eighths (a 95 BPM song): the first minute's
    //     autocorrelation peaks at the riff, the octave step doubles it to 4/3 of the beat (126.7),
    //     a level at which nothing in the track comes back; no drum pattern decided, and the
    //     reading stood (as a 150 BPM metal song's 120 did, a slope of the autocorrelation).
    //   - a snare on every beat (a 135 BPM song) comes back every three beats: at two thirds of
    //     the tempo that is "every second beat and never in between", a backbeat (read 90).
    //   - a kick on one and three and a snare on two and four (a 125 BPM tracker tune): at half
    //     the tempo the kick is on every beat, and a kick on every beat was taken for the beat
    //     before the snare was looked at (read 62.5). A kick on every beat of a slow song read
    //     slow, whose snare keeps no backbeat at the double, stays slow; read at a dance tempo, a
    //     kick on every second beat stays there.
    struct Bar {
        const char* low;
        const char* mid;    // one bar, or two
        const char* high;
        const char* riff;   // in every band at once, as a distorted guitar's chord is
    };
    struct Case {
        const char* name;
        double bpm;         // the drummer's tempo
        double reading;     // what the first minute's autocorrelation gave
        Bar bar;
    };
    const Case cases[] = {
        {"riff every 1.5 beats, read at 4/3", 95.0, 95.0 * 4 / 3,
         {"X...............", "................", "X.X.X.X.X.X.X.X.", "X.....X.....X..."}},
        {"snare on every beat", 135.0, 135.0,
         {"X..X......X.....", "X...X...X...X...", "X.X.X.X.X.X.X.X.", "................"}},
        {"kick on one and three, snare on two and four", 125.0, 125.0,
         {"X.......X.......", "....X.......X...", "X.X.X.X.X.X.X.X.", "................"}},
        {"kick on one and three, snare on two and four, read at half", 130.0, 65.0,
         {"X.......X.......", "....X.......X...", "X.X.X.X.X.X.X.X.", "................"}},
        {"kick on one and three, softer on the ands of one and two, snare on two and four", 150.0, 150.0,
         {"X.x...x.X.x...x.", "....X.......X...", "X.X.X.X.X.X.X.X.", "................"}},
        {"a melody in dotted eighths over a drum on every beat, read at 4/3", 80.0, 80.0 * 4 / 3,
         {"X...............", "X...X...X...X...", "X..X..X..X..X...", "................"}},
        {"snare on two and four over quarter hats and sixteenths, read at 4/3", 70.0, 70.0 * 4 / 3,
         {"X...............", "....X.......X...", "X.xxX.xxX.xxX..x", "................"}},
        {"eighth hats and a kick on one, read at double", 85.0, 170.0,
         {"X...............", "................", "X.X.X.X.X.X.X.X.", "................"}},
        {"slow kick on every beat, snare on two and four", 65.0, 65.0,
         {"X...X...X...X...", "....X.......X...", "X.X.X.X.X.X.X.X.", "................"}},
        // A kick on every beat of half a dance tempo is a kick on one and three of the dance tempo.
        {"kick on one and three, hats on every beat", 128.0, 128.0,
         {"X.......X.......", "................", "X...X...X...X...", "................"}},
        // A fill every second bar of a kick on one and three (a merengue at 140 BPM) comes back
        // every four beats of the half tempo: no half-time snare at a level that slow.
        {"kick on one and three, a fill every second bar", 140.0, 140.0,
         {"X.......X.......", "............................X...", "X.X.X.X.X.X.X.X.", "................"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        constexpr int kFramesPerStep = 12;
        OnsetBands bands;
        bands.frameRate = c.bpm / 60.0 * 4 * kFramesPerStep;
        const size_t frames = size_t(180 * bands.frameRate);
        bands.low.assign(frames, 0.0f), bands.mid.assign(frames, 0.0f), bands.high.assign(frames, 0.0f);
        std::vector<float> onsets(frames, 0.0f);
        auto level = [](char x) { return x == 'X' ? 1.0f : x == 'x' ? 0.4f : 0.0f; };
        // The riff's stabs keep their own cycle of one and a half beats across the bar lines.
        for (size_t step = 0; step * kFramesPerStep < frames; ++step) {
            const size_t i = step * kFramesPerStep, s = step % 16;
            const float riff = c.bar.riff[s % 16] != '.' && step % 6 == 0 ? 1.0f : 0.0f;
            bands.low[i] = level(c.bar.low[s]) + 0.2f * riff;
            bands.mid[i] = level(c.bar.mid[step % std::strlen(c.bar.mid)]);   // one bar or two
            bands.high[i] = 0.6f * level(c.bar.high[s]) + 0.4f * riff;
            onsets[i] = bands.low[i] + bands.mid[i] + bands.high[i];
        }
        const MetricalChoice choice = MetricalLevel::choose(c.reading, bands, onsets);
        EXPECT_NEAR(choice.bpm, c.bpm, 0.01 * c.bpm) << "reason: " << choice.reason;
        EXPECT_FALSE(choice.threeHalvesPulse);
    }
}

TEST(TempoLevel, AKickOnEveryBeatHoldsAgainstABarOfTripletHats) {
    // Band envelopes at 120 BPM: a kick on every beat, hats on every triplet eighth, and a snare
    // fill every sixteen triplets, which is every four beats of the level a quarter slower (90).
    // There the hats pose as sixteenths and the whole track repeats in bars of four, more than
    // at the beat's bar; the kick still names the beat (a real track of this kind read 89.7).
    constexpr int kFramesPerTriplet = 8;
    constexpr double bpm = 120.0;
    OnsetBands bands;
    bands.frameRate = bpm / 60.0 * 3 * kFramesPerTriplet;
    const size_t frames = size_t(180 * bands.frameRate);
    bands.low.assign(frames, 0.0f), bands.mid.assign(frames, 0.0f), bands.high.assign(frames, 0.0f);
    std::vector<float> onsets(frames, 0.0f);
    for (size_t step = 0; step * kFramesPerTriplet < frames; ++step) {
        const size_t i = step * kFramesPerTriplet;
        bands.low[i] = step % 3 == 0 ? 1.0f : 0.0f;
        bands.mid[i] = step % 16 == 0 ? 1.0f : step % 16 == 14 ? 0.6f : 0.0f;
        bands.high[i] = 0.5f;
        onsets[i] = 0.3f * bands.low[i] + bands.mid[i] + bands.high[i];
    }
    const MetricalChoice choice = MetricalLevel::choose(bpm, bands, onsets);
    EXPECT_NEAR(choice.bpm, bpm, 0.01 * bpm) << "reason: " << choice.reason;
}

TEST(TempoLevel, WithoutADrumPatternTheRepeatingLevelNearestTheDanceTempoIsTheBeat) {
    // Band envelopes at 90 BPM with no kick and no snare pattern: hats on the beats and, louder,
    // a stab every one and a half beats. Read at 120 (4/3, a level at which nothing comes back),
    // the beat is among the levels at which the onsets do: the stabs' level (60) repeats more
    // strongly than the hats' (90), by less than a pulse of its own over the beat would, and 90
    // is nearer the usual dance tempo.
    constexpr int kFramesPerStep = 12;
    constexpr double bpm = 90.0;
    OnsetBands bands;
    bands.frameRate = bpm / 60.0 * 4 * kFramesPerStep;
    const size_t frames = size_t(180 * bands.frameRate);
    bands.low.assign(frames, 0.0f), bands.mid.assign(frames, 0.0f), bands.high.assign(frames, 0.0f);
    std::vector<float> onsets(frames, 0.0f);
    for (size_t step = 0; step * kFramesPerStep < frames; ++step) {
        const size_t i = step * kFramesPerStep;
        bands.mid[i] = step % 6 == 0 ? 1.0f : 0.0f;
        bands.high[i] = step % 4 == 0 ? 0.63f : 0.0f;
        onsets[i] = bands.mid[i] + bands.high[i];
    }
    const MetricalChoice choice = MetricalLevel::choose(bpm * 4 / 3, bands, onsets);
    EXPECT_NEAR(choice.bpm, bpm, 0.01 * bpm) << "reason: " << choice.reason;
}

TEST(TempoLevel, CorrelationOfAnEnvelopeAtFractionalLags) {
    // Pulses every 20 frames: full correlation at 20 and 40, none half-way, a linear share between.
    std::vector<float> pulses(2000, 0.0f);
    for (size_t i = 0; i < pulses.size(); i += 20) pulses[i] = 1.0f;
    const std::vector<float> x = MetricalLevel::detrend(pulses, 86.0);
    EXPECT_NEAR(MetricalLevel::correlation(x, 20), 1.0, 0.02);
    EXPECT_NEAR(MetricalLevel::correlation(x, 40), 1.0, 0.03);
    EXPECT_LT(MetricalLevel::correlation(x, 10), 0.0);
    EXPECT_NEAR(MetricalLevel::correlation(x, 20.5), 0.5, 0.05);
    EXPECT_EQ(MetricalLevel::correlation(x, 5000), 0.0);   // beyond the envelope
    EXPECT_EQ(MetricalLevel::correlation({}, 3), 0.0);
}

TEST(TempoLevel, DetrendRemovesTheMovingMeanOfAboutASecondToTheBit) {
    // Each frame less the mean of the frames within half a second either side (fewer at the
    // ends), the window's sum taken as the difference of two sums added up in order from the
    // first frame in double: envelopes shorter than the window, as long as it, and longer, at
    // frame rates whose half-window is one frame or many.
    struct Case {
        size_t frames;
        double frameRate;
    };
    for (const Case c : {Case{1, 86.0}, Case{2, 3.0}, Case{43, 86.0}, Case{87, 86.0}, Case{88, 86.0}, Case{1001, 86.13},
                         Case{500, 2.5}}) {
        SCOPED_TRACE(testing::Message() << c.frames << " frames at " << c.frameRate);
        std::vector<float> envelope(c.frames);
        uint32_t seed = 11;
        for (size_t i = 0; i < envelope.size(); ++i) {
            seed = seed * 1664525u + 1013904223u;
            envelope[i] = (i % 17 == 0 ? 3.0f : 0.0f) + float(seed >> 8) * 1e-7f;
        }
        std::vector<double> prefix(c.frames + 1, 0.0);
        for (size_t i = 0; i < c.frames; ++i) prefix[i + 1] = prefix[i] + envelope[i];
        const size_t half = std::max<size_t>(1, size_t(c.frameRate * 0.5));
        const std::vector<float> x = MetricalLevel::detrend(envelope, c.frameRate);
        ASSERT_EQ(x.size(), c.frames);
        for (size_t i = 0; i < c.frames; ++i) {
            const size_t lo = i > half ? i - half : 0, hi = std::min(c.frames, i + half + 1);
            EXPECT_EQ(x[i], float(envelope[i] - (prefix[hi] - prefix[lo]) / double(hi - lo))) << i;
        }
    }
    EXPECT_TRUE(MetricalLevel::detrend({}, 86.0).empty());
}

TEST(TempoLevel, CorrelationsAtSeveralLagsAreEachLagsToTheBit) {
    // An uneven envelope (pulses, a slow swell, noise); sets of lags in any order, repeated, equal
    // in their whole part, fractional, and outside the envelope.
    std::vector<float> envelope(3001);
    uint32_t seed = 5;
    for (size_t i = 0; i < envelope.size(); ++i) {
        seed = seed * 1664525u + 1013904223u;
        envelope[i] = (i % 23 == 0 ? 1.0f : 0.0f) + 0.3f * float(std::sin(0.01 * double(i))) + float(seed >> 8) * 1e-8f;
    }
    const std::vector<float> x = MetricalLevel::detrend(envelope, 86.0);
    const std::vector<std::vector<double>> sets = {
        {23},
        {46, 23, 11.5},
        {23.25, 23.75, 23, 0, 2999, 3000, -1, 46},
        {1, 2, 3, 4, 5, 6, 7, 8},
        {500.5, 17.3, 17.3, 1200, 2998.9},
    };
    for (const auto& lags : sets) {
        SCOPED_TRACE(::testing::PrintToString(lags));
        std::vector<double> together(lags.size(), -2.0);
        MetricalLevel::correlations(x, lags.data(), together.data(), int(lags.size()));
        for (size_t j = 0; j < lags.size(); ++j) EXPECT_EQ(together[j], MetricalLevel::correlation(x, lags[j])) << lags[j];
    }
}
