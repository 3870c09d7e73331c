// Whole-track beat grids on generated dance tracks with known beats, onset placement on clicks,
// and the three-halves tempo reading.
#include "analysis/AccurateBPMDetector.h"
#include "analysis/BeatGridRefiner.h"
#include "analysis/KickAlignment.h"
#include "platform/Log.h"
#include "tools/trackgen/TrackGen.h"
#include "Signals.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <optional>

using namespace ryvo;

namespace {

using Errors = trackgen::GridError;

// A grid that covers none of the beats counts as far off.
Errors gridErrors(const std::vector<double>& grid, const std::vector<double>& truth, double from, double to) {
    return trackgen::gridError(grid, truth, from, to).value_or(Errors{1e9, 1e9});
}

std::vector<float> envelopeOf(const DecodedAudio& audio) {
    return AccurateBPMDetector::onsetStrength(AccurateBPMDetector::highPassFilter(
        AccurateBPMDetector::mixToMono(audio.channelData, audio.frames(), audio.channels), audio.sampleRate, 60));
}

// Writes into stereo 44.1 kHz audio: a kick (a low sine falling in pitch, no click) or a hit of
// bright noise (a hi-hat or a click) starting at a given second. The noise comes from the
// caller's seed, so a fixture is the same every time.
struct Drums {
    DecodedAudio& a;
    uint32_t seed = 7;
    void add(int64_t i, float v) {
        if (i >= 0 && i < a.frames())
            for (auto& ch : a.channelData) ch[size_t(i)] += v;
    }
    void kick(double t, float level = 0.7f) {
        const int64_t start = int64_t(std::llround(t * 44100));
        double phase = 0;
        for (int64_t i = 0; i < int64_t(0.25 * 44100); ++i) {
            const double s = double(i) / 44100;
            phase += 2 * M_PI * (50.0 + 60.0 * std::exp(-s * 30.0)) / 44100;
            add(start + i, level * float(std::sin(phase) * std::exp(-s * 12.0)));
        }
    }
    void hit(double t, float level) {
        const int64_t start = int64_t(std::llround(t * 44100));
        float previous = 0;
        for (int64_t i = 0; i < int64_t(0.06 * 44100); ++i) {
            seed = seed * 1664525u + 1013904223u;
            const float w = float(int32_t(seed >> 8) - (1 << 23)) / float(1 << 23);
            add(start + i, level * (w - previous) * float(std::exp(-double(i) / 44100 / 0.02)));
            previous = w;
        }
    }
};

// Kicks on every beat and a hit of bright noise `hitOffset` seconds from each kick (an open
// hi-hat on the off-beat, or a click just before the kick): the hits fill most of the spectrum
// and lead the onset envelope. With `swellStart` set, the low band is no falling kick but a sub
// that swells in from that many seconds after the beat (a bass coming back after a sidechain
// duck, or at 0 a kick with a soft attack): it climbs towards its level with a 30 ms time
// constant, peaks 80 ms after it started and dies away. Stereo, 44.1 kHz.
DecodedAudio kicksWithHits(double bpm, double seconds, double firstBeat, double hitOffset, float hitLevel,
                           std::optional<double> swellStart = std::nullopt) {
    DecodedAudio a = test::makeAudio(44100, 2, int64_t(seconds * 44100));
    Drums drums{a};
    for (int beat = 0;; ++beat) {
        const double t = firstBeat + beat * 60.0 / bpm;
        if (int64_t(std::llround(t * 44100)) >= a.frames()) break;
        if (swellStart) {
            const int64_t from = int64_t(std::llround((t + *swellStart) * 44100));
            constexpr double kRise = 0.03, kPeak = 0.08;
            for (int64_t i = 0; i < int64_t(0.35 * 44100); ++i) {
                const double s = double(i) / 44100;
                const double level = s < kPeak ? 1 - std::exp(-s / kRise) : (1 - std::exp(-kPeak / kRise)) * std::exp(-(s - kPeak) * 15.0);
                drums.add(from + i, 0.7f * float(std::sin(2 * M_PI * 50.0 * s) * level));
            }
        } else {
            drums.kick(t);
        }
        drums.hit(t + hitOffset, hitLevel);
    }
    return a;
}

// Signed distance in seconds from `t` to the nearest beat of a grid of period `period` through `origin`.
double offBeat(double t, double origin, double period) {
    const double x = (t - origin) / period;
    return (x - std::round(x)) * period;
}

} // namespace

TEST(BeatGrid, GridHoldsOnTheBeatsFromStartToEnd) {
    struct Case {
        double bpm;
        double sampleRate;
        trackgen::Style style;
        double firstBeat;
        const char* extraLine;   // a log line the case must show, if any
    };
    // 75 s reach into the breakdown (bars 32-47), where the beat stops.
    const Case cases[] = {
        {123.7, 44100, trackgen::Style::FourOnTheFloor, 0.35, nullptr},
        {85.0, 44100, trackgen::Style::FourOnTheFloor, 1.02, nullptr},
        {140.0, 48000, trackgen::Style::FourOnTheFloor, 0.13, nullptr},
        // Cut on its first beat: the grid's first bar line stays at the start, not a bar later.
        {126.0, 44100, trackgen::Style::FourOnTheFloor, 0.0, nullptr},
        // A riff every one and a half beats reads as two thirds of the tempo until corrected.
        {103.4, 44100, trackgen::Style::DottedRiff, 0.6, "   🎯 3:2 FIX: "},
    };
    AccurateBPMDetector detector;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.bpm);
        trackgen::TrackSpec spec;
        spec.bpm = c.bpm;
        spec.seconds = 75;
        spec.sampleRate = c.sampleRate;
        spec.style = c.style;
        spec.firstBeat = c.firstBeat;
        const trackgen::GeneratedTrack track = trackgen::generateTrack(spec);
        LogCapture log;
        const BeatGridAnalysis result = detector.analyze(track.audio);
        EXPECT_NEAR(result.bpm, c.bpm, 0.02);
        ASSERT_FALSE(result.beatGrid.empty());
        EXPECT_LT(result.beatGrid.front(), c.firstBeat + 0.01);
        for (const auto& [from, to] : {std::pair{0.0, 20.0}, std::pair{55.0, 75.0}}) {
            const Errors e = gridErrors(result.beatGrid, track.beats, from, to);
            EXPECT_LT(e.median, 5.0) << "from " << from;
            EXPECT_LT(e.p95, 15.0) << "from " << from;
        }
        // Seconds and frames are the same beats; beats step by exactly one interval.
        ASSERT_EQ(result.beatGrid.size(), result.beatGridSampleFrames.size());
        for (size_t i = 0; i < result.beatGrid.size(); ++i)
            ASSERT_EQ(result.beatGridSampleFrames[i], int64_t(c.sampleRate * result.beatGrid[i]));
        EXPECT_NEAR(result.beatGrid.back() - result.beatGrid.front(), double(result.beatGrid.size() - 1) * 60.0 / result.bpm, 1e-9);
        EXPECT_TRUE(log.contains(QStringLiteral("   📐 Beat grid fitted over the whole track: ")));
        if (c.extraLine) {
            EXPECT_TRUE(log.contains(QString::fromUtf8(c.extraLine))) << log.lines().join('\n').toStdString();
        }

        // From a start well off the true tempo and phase, the fit still lands on the beats.
        const std::vector<float> env = envelopeOf(track.audio);
        for (const auto& [bpmFactor, shift] : {std::pair{1.012, 0.03}, std::pair{0.985, -0.025}}) {
            const auto fit = BeatGridRefiner::refine(env, c.sampleRate, c.bpm * bpmFactor, track.beats[4] + shift);
            ASSERT_TRUE(fit) << bpmFactor;
            EXPECT_NEAR(fit->bpm, c.bpm, 0.02) << bpmFactor;
            EXPECT_NEAR(fit->downbeat, track.beats[4], 0.005) << bpmFactor;
        }
    }
}

TEST(BeatGrid, OnsetsArePlacedWhereTheyAreInTheSignal) {
    // Clicks at every offset within a hop, at two sample rates: each onset peak lies within
    // 3 ms of its click (the analysis frame's own start is 25 ms or more earlier).
    for (double sampleRate : {44100.0, 48000.0}) {
        SCOPED_TRACE(sampleRate);
        const double firstBeat = 0.5 + 37.0 / sampleRate;
        const double bpm = 60.0 / (0.5 + 97.0 / sampleRate);   // the click drifts through the hop
        const DecodedAudio clicks = test::clickTrack(bpm, 20, firstBeat, {1.0f}, sampleRate, 1);
        const std::vector<OnsetPeak> peaks = BeatGridRefiner::onsetPeaks(envelopeOf(clicks), sampleRate);
        int matched = 0;
        for (int k = 0;; ++k) {
            const double t = double(std::llround((firstBeat + k * 60.0 / bpm) * sampleRate)) / sampleRate;
            if (t > 19.0) break;
            const auto nearest = std::min_element(peaks.begin(), peaks.end(), [&](const OnsetPeak& a, const OnsetPeak& b) {
                return std::abs(a.time - t) < std::abs(b.time - t);
            });
            ASSERT_NE(nearest, peaks.end());
            EXPECT_NEAR(nearest->time, t, 0.003) << "click " << k;
            ++matched;
        }
        EXPECT_GT(matched, 30);
    }
    // A downbeat is reported at its click, not at its analysis frame's start.
    LogCapture log;
    AccurateBPMDetector detector;
    const double downbeat = detector.detectFirstDownbeat(test::clickTrack(120, 15, 0.3, {1.0f, 0.4f, 0.4f, 0.4f}), 120);
    EXPECT_NEAR(std::remainder(downbeat - 0.3, 2.0), 0.0, 0.003) << downbeat;
}

TEST(BeatGrid, GridSitsWhereTheSoundsStartNotWhereTheirRiseIsFullest) {
    // The onset envelope's flux peaks where most of a sound's rise has come: for a click that is
    // where it is, for a note that swells in over some milliseconds it is later, and the grid
    // fitted to it would sit that much behind the beat a listener hears. Notes without kicks
    // (nothing else to place the grid), from a hard pluck to a 25 ms swell, at a few tempi. Notes
    // that each start up to 24 ms before or after their beat agree on no one place: the grid goes
    // where they start on the median.
    struct Case {
        double bpm, attackMs;
        double scatterMs = 0;
    };
    const Case cases[] = {{120.0, 0.0},  {120.0, 10.0}, {96.0, 20.0},       {140.0, 30.0},
                          {110.0, 40.0}, {125.0, 60.0}, {110.0, 20.0, 24.0}, {128.0, 30.0, 24.0}};
    AccurateBPMDetector detector;
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.bpm << " BPM, " << c.attackMs << " ms attack, scattered " << c.scatterMs << " ms");
        constexpr double firstBeat = 0.3;
        const double period = 60.0 / c.bpm;
        LogCapture log;
        const BeatGridAnalysis grid =
            detector.analyze(test::softAttacks(c.bpm, 40, firstBeat, c.attackMs / 1000, 44100, 2, c.scatterMs / 1000));
        ASSERT_FALSE(grid.beatGrid.empty());
        ASSERT_NEAR(grid.bpm, c.bpm, 0.05);
        const std::string lines = log.lines().filter(QStringLiteral("📐")).join('\n').toStdString() + "\n" +
                                  log.lines().filter(QStringLiteral("🥁 Beat grid")).join('\n').toStdString();
        // Scattered notes leave the fitted tempo a few hundredths of a BPM off: a few ms over 40 s.
        const double toleranceMs = c.scatterMs > 0 ? 7.0 : 4.0;
        EXPECT_NEAR(offBeat(grid.beatGrid.front(), firstBeat, period) * 1000, 0.0, toleranceMs) << lines;
        EXPECT_NEAR(offBeat(grid.beatGrid.back(), firstBeat, period) * 1000, 0.0, toleranceMs) << lines;
        EXPECT_EQ(log.contains(QStringLiteral("they agree on no one place")), c.scatterMs > 0) << lines;
    }
}

TEST(BeatGrid, ThreeHalvesTempoNeedsAComparablePeakAtTheBeatLag) {
    // Strong pulses every 78 frames (66.3 BPM at 44.1 kHz) and pulses of `beatPulse` every 52
    // frames (99.4 BPM): with a comparable beat-lag peak the reading becomes the beat's tempo.
    struct Case {
        float beatPulse;
        double expected;
        bool fixLine;
    };
    const Case cases[] = {{0.7f, 99.4, true}, {0.3f, 66.3, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.beatPulse);
        std::vector<float> env(5200, 0.0f);
        for (size_t i = 0; i < env.size(); i += 52) env[i] = c.beatPulse;
        for (size_t i = 0; i < env.size(); i += 78) env[i] = 1.0f;
        LogCapture log;
        const auto bpm = AccurateBPMDetector::tempoFromOnsets(env, 44100);
        ASSERT_TRUE(bpm);
        EXPECT_NEAR(*bpm, c.expected, 0.3);
        EXPECT_EQ(log.contains(QStringLiteral("   🎯 3:2 FIX: 66.3 → 99.4 BPM (three-halves-tempo peak strength: ")), c.fixLine)
            << log.lines().join('\n').toStdString();
    }
}

TEST(BeatGrid, ThreeHalvesTempoNeedsItsPeakAtTwoThirdsOfTheLag) {
    // Strong pulses every 69 frames (74.9 BPM at 44.1 kHz, half of a 150 BPM beat) and pulses of
    // 0.7 every 43 frames (120.2 BPM): the 43-frame peak lies in the window searched around two
    // thirds of the lag (46) but at 4/5 of the beat, not 2/3 of the reading's lag; the reading
    // stays an octave of the beat instead of turning into 4:5 of it.
    std::vector<float> env(5200, 0.0f);
    for (size_t i = 0; i < env.size(); i += 43) env[i] = 0.7f;
    for (size_t i = 0; i < env.size(); i += 69) env[i] = 1.0f;
    LogCapture log;
    const auto bpm = AccurateBPMDetector::tempoFromOnsets(env, 44100);
    ASSERT_TRUE(bpm);
    EXPECT_NEAR(*bpm, 74.9, 0.3);
    EXPECT_FALSE(log.contains(QStringLiteral("   🎯 3:2 FIX: "))) << log.lines().join('\n').toStdString();
}

TEST(BeatGrid, RefinerDeclinesWithoutEnoughBeatsAndGridDoesNotAccumulateRounding) {
    EXPECT_FALSE(BeatGridRefiner::refine({}, 44100, 120, 0.0));
    EXPECT_FALSE(BeatGridRefiner::refine(std::vector<float>(4000, 0.0f), 44100, 120, 0.0));
    std::vector<float> few(4000, 0.0f);
    for (size_t i = 100; i < 400; i += 43) few[i] = 1.0f;   // seven beats, then nothing
    EXPECT_FALSE(BeatGridRefiner::refine(few, 44100, 120, 0.0));

    BeatGridAnalysis grid;
    const double bpm = 123.7, downbeat = 0.123456789;
    ASSERT_TRUE(AccurateBPMDetector::layBeatGrid(downbeat, bpm, 600.0, 44100, grid));
    for (size_t k = 0; k < grid.beatGrid.size(); ++k) ASSERT_EQ(grid.beatGrid[k], downbeat + double(k) * (60.0 / bpm)) << k;
}

TEST(BeatGrid, FitTakesTheBeatNotTheSwungOffBeatBeforeIt) {
    // An envelope of single-frame onsets at 120 BPM over 90 s: on every beat, and on notes at
    // fractions of a beat after it (a swung off-beat at two thirds), each with its strength.
    const double sampleRate = 44100, period = 0.5, origin = 1.0;
    struct Note {
        double at;   // of a beat after the beat
        float strength;
    };
    struct Case {
        const char* name;
        float beat;
        std::vector<Note> notes;
        bool onTheBeat;   // the fit must sit on the beats (else only the swing step must stay out)
        bool moved;       // the swing step moves the grid
    };
    const Case cases[] = {
        // Swung off-beats a little louder than the beats: the strongest phase is the off-beat's,
        // and the beat follows it a third of a beat later.
        {"swung off-beats louder", 0.9f, {{2.0 / 3, 1.0f}}, true, true},
        {"swung off-beats softer", 1.0f, {{2.0 / 3, 0.6f}}, true, false},
        // Straight eighths louder off the beat: no third of a beat to tell by.
        {"straight off-beats louder", 0.9f, {{0.5, 1.0f}}, false, false},
        // Even triplets: notes a third and two thirds after every phase, none a swung off-beat.
        {"even triplets", 1.0f, {{1.0 / 3, 0.95f}, {2.0 / 3, 0.95f}}, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<float> env(size_t(90 * sampleRate / BeatGridRefiner::kOnsetHop), 0.01f);
        const auto put = [&](double t, float v) {
            const auto frame = size_t(std::llround((t * sampleRate - BeatGridRefiner::kOnsetDelaySamples) / BeatGridRefiner::kOnsetHop));
            if (frame + 1 < env.size()) env[frame] = std::max(env[frame], v);
        };
        for (int k = 0; origin + (k + 1) * period < 90; ++k) {
            put(origin + k * period, c.beat);
            for (const Note& n : c.notes) put(origin + (k + n.at) * period, n.strength);
        }
        // Started from a downbeat on neither.
        const auto fit = BeatGridRefiner::refine(env, sampleRate, 120.0, origin + 0.1);
        ASSERT_TRUE(fit);
        EXPECT_NEAR(fit->bpm, 120.0, 0.01);
        EXPECT_EQ(fit->swungShift > 0, c.moved) << fit->swungShift;
        if (c.onTheBeat) {
            EXPECT_NEAR(offBeat(fit->downbeat, origin, period), 0.0, 0.006);
        }
    }
}

TEST(BeatGrid, KicksTakenWhileTheEnvelopeReadsTheTrackAreTheKicksFoundOnTheirOwn) {
    // The tempo's envelope hands each group of eight samples to the kicks' low band as it mixes
    // them; the kicks must come out as a pass of their own finds them, to the bit. Lengths that
    // end inside a group and past the envelope's last frame, with blocks of the mix in between;
    // one to three channels.
    struct Case {
        int channels;
        double seconds;
    };
    for (const Case c : {Case{2, 9.0}, Case{2, 7.3 + 5.0 / 44100}, Case{1, 6.0 + 3.0 / 44100}, Case{3, 4.0 + 7.0 / 44100}}) {
        SCOPED_TRACE(testing::Message() << c.channels << " channels, " << c.seconds << " s");
        DecodedAudio audio = kicksWithHits(128.0, c.seconds, 0.1, 0.5 * 60 / 128.0, 0.5f);
        audio.channelData.resize(size_t(c.channels), audio.channelData.front());
        audio.channels = c.channels;
        for (size_t i = 0; i < audio.channelData.back().size(); ++i) audio.channelData.back()[i] *= 0.7f;
        const std::vector<KickAlignment::Kick> alone = KickAlignment::kickOnsets(audio);
        ASSERT_GE(alone.size(), 8u);

        KickAlignment::LowBand band(audio);
        AccurateBPMDetector::onsetEnvelope(audio, audio.frames(), nullptr, &band);
        const std::vector<KickAlignment::Kick> taken = band.kicks();
        // Part of the track only: the band takes the rest itself.
        KickAlignment::LowBand half(audio);
        AccurateBPMDetector::onsetEnvelope(audio, audio.frames() / 2 + 3, nullptr, &half);
        const std::vector<KickAlignment::Kick> halfTaken = half.kicks();
        for (const auto* kicks : {&taken, &halfTaken}) {
            ASSERT_EQ(kicks->size(), alone.size());
            for (size_t k = 0; k < alone.size(); ++k) {
                EXPECT_EQ((*kicks)[k].time, alone[k].time) << k;
                EXPECT_EQ((*kicks)[k].level, alone[k].level) << k;
                EXPECT_EQ((*kicks)[k].rise, alone[k].rise) << k;
            }
        }
    }
}

TEST(BeatGrid, GridSitsOnTheKicksWhereBrighterHitsLeadTheOnsets) {
    // The onset envelope follows whatever fills most of the spectrum: loud open hats on the
    // off-beats put the fitted grid half a beat off the kicks. The kicks themselves, in the low
    // band of the signal, set it right, and the grid ends where their sound starts: a click 25 ms
    // before each thump is the kick's attack, and a slow rise starts on the beat, not half way up.
    // A low band that only swells in after a bright hit is no kick: the beat is the hit, and the
    // grid stays on it; so it does where the swell comes later, a seventh of a beat after the hit,
    // on none of the grid's sixteenths: it neither moves the grid nor goes unremarked (the grid
    // is doubted).
    // A breakbeat's kicks fall off the beat by design and its grid stays where it was. The kicks'
    // offset is read against the grid as it ends.
    struct Case {
        const char* name;
        double bpm, hitOffsetBeats, hitOffsetSeconds;
        float hitLevel;
        std::optional<double> swellStart = std::nullopt;   // see kicksWithHits
        bool swellPassedOver = false;   // the low band trails the hit: the beat is the hit
        double beatLateMs = 0;    // where the grid ends against the kicks' beats
        double kickLateMs = 0;    // where the kicks are timed against it: half way up their rise
        bool lowBandOffTheBeat = false;   // the low band gathers neither on the beat nor half a beat off
    };
    const Case cases[] = {
        {"open hats on the off-beats", 128.0, 0.5, 0.0, 0.5f},
        {"open hats on the off-beats, faster", 140.0, 0.5, 0.0, 0.5f},
        {"click before the kick", 124.0, 0.0, -0.025, 0.6f, std::nullopt, false, -25.0, 25.0},
        {"a hit with the bass swelling in after it", 127.0, 0.0, 0.0, 0.6f, 0.02, true},
        {"a hit with the bass swelling in sooner, within a sixteenth of a beat", 127.0, 0.0, 0.0, 0.6f, 0.015, true},
        {"slow-rising kicks half a beat from open hats", 128.0, 0.5, 0.0, 0.5f, 0.0, false, 0.0, 20.8},
        {"a hit with the bass swelling in a seventh of a beat after it", 127.0, 0.0, 0.0, 0.6f, 0.05, false, 0.0, 0.0, true},
    };
    AccurateBPMDetector detector;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const double firstBeat = 0.4, period = 60.0 / c.bpm;
        LogCapture log;
        const BeatGridAnalysis grid =
            detector.analyze(kicksWithHits(c.bpm, 60, firstBeat, c.hitOffsetBeats * period + c.hitOffsetSeconds, c.hitLevel, c.swellStart));
        ASSERT_FALSE(grid.beatGrid.empty());
        EXPECT_NEAR(grid.bpm, c.bpm, 0.05);
        EXPECT_NEAR(offBeat(grid.beatGrid.front(), firstBeat, period), c.beatLateMs / 1000, 0.005) << grid.beatGrid.front();
        EXPECT_NEAR(offBeat(grid.beatGrid.back(), firstBeat, period), c.beatLateMs / 1000, 0.005) << grid.beatGrid.back();
        if (c.lowBandOffTheBeat) {
            EXPECT_LT(grid.kickConfidence, 0.7);
            EXPECT_TRUE(log.contains(QStringLiteral("   🥁 Beat grid kept: the low band gathers "))) << log.lines().join('\n').toStdString();
            continue;
        }
        EXPECT_EQ(grid.kickConfidence, 1.0);
        if (c.swellPassedOver) {
            // Nothing to time the grid against, and the log says why the low band was passed over.
            EXPECT_FALSE(grid.kickOffsetMs) << *grid.kickOffsetMs;
            EXPECT_TRUE(log.contains(QStringLiteral("   🥁 Beat grid kept on the onsets: the low band "))) << log.lines().join('\n').toStdString();
            continue;
        }
        ASSERT_TRUE(grid.kickOffsetMs);
        EXPECT_NEAR(*grid.kickOffsetMs, c.kickLateMs, 6.0);
    }
    for (double bpm : {92.0, 126.0, 174.0}) {
        SCOPED_TRACE(bpm);
        trackgen::TrackSpec spec;
        spec.style = trackgen::Style::Breakbeat;
        spec.bpm = bpm;
        spec.seconds = 60;
        spec.firstBeat = 0.3;
        spec.arrangement = false;
        const trackgen::GeneratedTrack track = trackgen::generateTrack(spec);
        LogCapture log;
        const BeatGridAnalysis grid = detector.analyze(track.audio);
        const Errors e = gridErrors(grid.beatGrid, track.beats, 0, spec.seconds);
        EXPECT_LT(e.median, 5.0);
        EXPECT_EQ(grid.kickConfidence, 1.0);
    }
}

TEST(BeatGrid, GridGoesOnTheFewKicksOnTheBeatWhereTheyAgree) {
    // A syncopated kick pattern: a kick on the beat a little after its bright hit, and louder ones
    // on the sixteenths after it, so that under a quarter of the kicks' level falls on the beat and
    // the most falls a sixteenth later (yet not enough more to take the beat there). The onsets
    // put the grid on the hits. Where the kicks on the beat keep one offset, they vouch for the
    // grid, as they would were they most of the kicks, and it stays where the sound on that beat
    // starts (the bright hit), trusted, with the kicks' offset read against it; where they scatter
    // or wander through the track they tell no one place, and the grid stays on the hits, not trusted. Kicks a few
    // milliseconds after the hits, scattered too much to move the grid but keeping to it through
    // the track (a soft kit under a melody), cast no doubt on it; kicks wandering away from it do.
    struct Case {
        const char* name;
        double delayMs;            // of the kick on the beat after its hit
        double scatterMs = 0;      // each such kick a pseudo-random amount up to this either side
        double wanderMs = 0;       // added from the track's start to its end
        bool vouched = true;       // the kicks on the beat vouch for the grid
        bool trusted = false;      // a grid left on the hits
    };
    const Case cases[] = {
        {"12 ms after the hits", 12},
        {"18 ms after the hits", 18},
        {"scattered 20 ms either side of 18 ms", 18, 20, 0, false},
        {"wandering from 4 to 24 ms through the track", 4, 0, 20, false},
        {"scattered 14 ms either side of 14 ms", 14, 14, 0, false, true},
        {"wandering from 1 ms before the hits to 29 ms after", -1, 0, 30, false},
    };
    constexpr double bpm = 128.0, firstBeat = 0.4, period = 60.0 / bpm, seconds = 70.0;
    AccurateBPMDetector detector;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        DecodedAudio audio = test::makeAudio(44100, 2, int64_t(seconds * 44100));
        Drums drums{audio};
        uint32_t scatter = 11;
        // Each beat: a kick on it, a louder one a sixteenth after it, and one five eighths through
        // (none half a beat from another, which would read as a beat twice as fast).
        for (double t = firstBeat; t < seconds; t += period) {
            scatter = scatter * 1664525u + 1013904223u;
            const double u = double(scatter >> 8) / double(1 << 24) * 2 - 1;
            drums.hit(t, 0.6f);
            drums.kick(t + (c.delayMs + c.scatterMs * u + c.wanderMs * t / seconds) / 1000, 0.25f);
            drums.kick(t + period / 4, 0.3f);
            drums.kick(t + period * 5 / 8, 0.3f);
        }
        LogCapture log;
        const BeatGridAnalysis grid = detector.analyze(audio);
        ASSERT_FALSE(grid.beatGrid.empty());
        EXPECT_NEAR(grid.bpm, bpm, 0.05);
        const std::string lines = log.lines().join('\n').toStdString();
        if (c.vouched) {
            EXPECT_TRUE(log.contains(QStringLiteral("   ✅ Beat grid kept near the kicks: they sit "))) << lines;
            EXPECT_GE(grid.gridConfidence, 0.7) << lines;
            EXPECT_NEAR(offBeat(grid.beatGrid.front(), firstBeat, period), 0.0, 0.003) << lines;
            EXPECT_NEAR(offBeat(grid.beatGrid.back(), firstBeat, period), 0.0, 0.003) << lines;
            EXPECT_EQ(grid.kickConfidence, 1.0) << lines;
            ASSERT_TRUE(grid.kickOffsetMs);
            EXPECT_NEAR(*grid.kickOffsetMs, c.delayMs, 3.0);
        } else {
            EXPECT_NEAR(offBeat(grid.beatGrid.front(), firstBeat, period), 0.0, 0.005) << lines;
            EXPECT_TRUE(log.contains(QStringLiteral("   🥁 Beat grid kept: the kicks near it do not agree on where the beat is"))) << lines;
            if (c.trusted) {
                EXPECT_EQ(grid.kickConfidence, 1.0) << lines;
                EXPECT_GE(grid.gridConfidence, 0.7) << lines;
            } else {
                EXPECT_LT(grid.gridConfidence, 0.7) << lines;
            }
        }
    }
}

TEST(BeatGrid, GridIsDoubtedWhereTheBeatJumpsPartWayThrough) {
    // A bar cut short halfway through a track moves every later kick a fraction of a beat off the
    // grid the first part keeps. One grid of one tempo cannot sit on both sides: the grid stays on
    // the longer first part, and the stretch after the jump is named and costs the grid its trust.
    // Without a jump the same track keeps its grid trusted, and so does one whose beat jumps back
    // after a single section (a fill or a bridge with a figure of its own) or whose kicks after
    // the jump are too quiet to be kicks (a bass line under an outro).
    struct Case {
        const char* name;
        double jumpBeats;   // how much later the beat comes after the jump, in beats
        bool named;
        double fromBeat = 200, toBeat = HUGE_VAL;   // the beats it comes later in
        float level = 1;                            // of everything there
    };
    const Case cases[] = {
        {"no jump", 0.0, false},
        {"a sixth of a beat later", 1.0 / 6, true},
        {"half a beat later", 0.5, true},
        {"a sixth of a beat later for one section, then back", 1.0 / 6, false, 192, 256},
        {"a sixth of a beat later, under a twentieth of the level", 1.0 / 6, false, 192, HUGE_VAL, 0.03f},
    };
    constexpr double bpm = 124.0, firstBeat = 0.4, period = 60.0 / bpm, seconds = 170.0;
    // By default the jump comes just before beat 200: three sections of 64 beats before it, two
    // and a half after.
    auto jumping = [&](double jumpBeats, double fromBeat = 200, double toBeat = HUGE_VAL, float level = 1) {
        DecodedAudio audio = kicksWithHits(bpm, seconds, firstBeat, 0.0, 0.3f);
        const DecodedAudio after = kicksWithHits(bpm, seconds, firstBeat + jumpBeats * period, 0.0, 0.3f);
        const auto at = [&](double beat) {
            return std::ptrdiff_t(std::min(double(audio.frames()), (firstBeat + beat * period - 0.05) * 44100));
        };
        for (size_t ch = 0; ch < audio.channelData.size(); ++ch)
            std::transform(after.channelData[ch].begin() + at(fromBeat), after.channelData[ch].begin() + at(toBeat),
                           audio.channelData[ch].begin() + at(fromBeat), [level](float v) { return v * level; });
        return audio;
    };
    AccurateBPMDetector detector;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        LogCapture log;
        const BeatGridAnalysis grid = detector.analyze(jumping(c.jumpBeats, c.fromBeat, c.toBeat, c.level));
        ASSERT_FALSE(grid.beatGrid.empty());
        EXPECT_NEAR(grid.bpm, bpm, 0.05);
        EXPECT_NEAR(offBeat(grid.beatGrid.front(), firstBeat, period), 0.0, 0.005) << grid.beatGrid.front();
        const bool named = log.contains(QStringLiteral("   ⚠️ Beat grid off the kicks from "));
        if (!c.named) {
            EXPECT_FALSE(named) << log.lines().join('\n').toStdString();
            EXPECT_EQ(grid.kickConfidence, 1.0);
            continue;
        }
        EXPECT_TRUE(named) << log.lines().join('\n').toStdString();
        // The kicks after the jump are about two fifths of them.
        EXPECT_GT(grid.kickConfidence, 0.45);
        EXPECT_LT(grid.kickConfidence, 0.7);
        EXPECT_LE(grid.gridConfidence, grid.kickConfidence);
    }
    // The stretch itself: where it lies and how far its beat sits from the rest's (a sixth of a
    // beat is 80.6 ms at 124 BPM; the pattern is read in 64ths of a beat).
    const auto stretches = KickAlignment::shiftedStretches(KickAlignment::kickOnsets(jumping(1.0 / 6)), bpm, firstBeat);
    ASSERT_EQ(stretches.size(), 1u);
    EXPECT_NEAR(stretches[0].from, firstBeat + 191.5 * period, 1e-6);
    EXPECT_GT(stretches[0].to, seconds - 64 * period);
    EXPECT_NEAR(stretches[0].offsetMs, 1000 * period / 6, period * 1000 / 64);
    // Kicks on the off-beats as well, a little quieter, repeat within the beat: half a beat on,
    // the pattern matches itself nearly as well as in place, so a swap of loud and quiet kicks
    // from beat 200 on is no jump to tell.
    std::vector<KickAlignment::Kick> halves;
    for (int k = 0; k < 700; ++k) {
        const bool onBeat = (k % 2 == 0) == (k < 400);
        halves.push_back({firstBeat + k * period / 2, onBeat ? 1.0 : 0.8, 0.003});
    }
    EXPECT_TRUE(KickAlignment::shiftedStretches(halves, bpm, firstBeat).empty());
}
