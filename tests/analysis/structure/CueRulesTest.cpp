// The cue-point rules on worked cases: energy windows, beats, drops (and the one-pass drop scan
// against the plain one on random energy curves), cue construction from beats and drops, the
// tempo-only and simulated cue points, the genre rules, and the guards for bad tempos and
// points past the end of a track.
#include "analysis/structure/IntelligentCuePointAnalyzer.h"

#include "DirectDropScan.h"
#include "platform/Clock.h"
#include "platform/Log.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>

namespace ryvo {
namespace {

using A = IntelligentCuePointAnalyzer;

// Only the fields the rules read are set by the caller. A bpm of 128 makes one beat 0.46875 s, and
// a cueIn of 0 keeps the manual cue-in from deciding the entry point, so a test that leaves both
// out gets the plain genre rules.
A::TrackInfo info(const QString& genre, double duration, double bpm = 128, double cueIn = 0) {
    A::TrackInfo t;
    t.id = QUuid::createUuid();
    t.title = QStringLiteral("Song");
    t.genre = genre;
    t.duration = duration;
    t.bpm = bpm;
    t.cueIn = cueIn;
    return t;
}

// Callers compare the result with exact equality, so expected lists must hold values the rules
// reach without rounding differences. Beats of 0.5 s (120 BPM) and 0.46875 s (128 BPM) are exact
// in binary, which makes this workable.
std::vector<double> starts(const QVector<DropPoint>& drops) {
    std::vector<double> v;
    for (const auto& d : drops) v.push_back(d.startTime);
    return v;
}

// An energy curve of windows `hop` seconds apart made of (seconds, level) pieces.
struct Curve {
    std::vector<float> e;
    std::vector<double> t;
    // Each time is the window index times `hop`, not a running sum, so rounding errors do not
    // build up. The index carries on from earlier pieces, so every piece of one curve must use the
    // same `hop` or the times stop being evenly spaced. Returning the curve itself lets pieces be
    // chained.
    Curve& add(double seconds, float level, double hop = 0.1) {
        // Rounding is needed because a quotient can land just under a whole number: 0.3 / 0.1 is
        // 2.9999999999999996 in doubles, and truncating it would lose a window.
        const long count = std::lround(seconds / hop);
        for (long i = 0; i < count; ++i) {
            // The size is read before the push, so the first window is at 0 s. Times and levels
            // grow together and stay the same length.
            t.push_back(double(t.size()) * hop);
            e.push_back(level);
        }
        return *this;
    }
};

class CueRules : public ::testing::Test {
protected:
    ManualClock clock;
    // Holds on to `clock`, so it must be declared after it: members are built in order and
    // destroyed in reverse, which ends the scope while the clock still exists.
    ManualClock::Scope scope{clock};
    LogCapture log;
};

// ---- energy windows and beats ----

TEST_F(CueRules, WindowCountsAndTheMonoMix) {
    struct Case {
        int64_t samples;
        size_t windows;
    };
    // The counts follow (samples - 2048) / 512 rounded down: 2559 leaves 511 and gives 0, 2560
    // leaves 512 and gives 1, 7679 gives 10 and 7680 gives 11. The cases sit on both sides of a
    // step, so an off-by-one in the window count shows at once.
    for (const Case c : {Case{2559, 0}, Case{2560, 1}, Case{7679, 10}, Case{7680, 11}, Case{2048 + 512 * 40 + 511, 40}}) {
        const auto w = A::computeEnergyWindows(std::vector<float>(size_t(c.samples), 0.5f), 1000);
        EXPECT_EQ(w.energies.size(), c.windows) << c.samples;
        if (!w.energies.empty()) {
            EXPECT_NEAR(w.energies.back(), 1.0f, 1e-6);   // divided by the peak of 0.5
            // At 1000 samples per second a hop of 512 samples lasts 0.512 s. The first window is
            // at time 0, so the last of n windows is at 0.512 × (n - 1).
            EXPECT_DOUBLE_EQ(w.times.back(), 0.512 * double(c.windows - 1));
        }
    }
    // Two channels are averaged; any other count reads the first channel only.
    std::vector<float> a(4096, 0.5f), b(4096, -0.5f), c(4096, 0.25f);
    // Opposite signals cancel, so a true average has peak 0, while reading one channel would give
    // 0.5.
    const float* stereo[] = {a.data(), b.data()};
    // The first channel is the quiet one. Averaging all six would give (0.25 + 5 × 0.5) / 6, about
    // 0.458, so a peak of 0.25 shows that the other five are not read.
    const float* six[] = {c.data(), a.data(), a.data(), a.data(), a.data(), a.data()};
    const float* mono[] = {c.data()};
    struct Mix {
        const float* const* channels;
        int count;
        float peak;
    };
    for (const Mix m : {Mix{stereo, 2, 0.0f}, Mix{six, 6, 0.25f}, Mix{mono, 1, 0.25f}}) {
        A::EnergyAccumulator acc;
        acc.addFrames(m.channels, m.count, 4096);
        EXPECT_EQ(acc.samples(), 4096);
        EXPECT_FLOAT_EQ(acc.peak(), m.peak) << m.count;
    }
    // Digital silence keeps peak 0: energies stay 0 and no peak is reported.
    log.clear();
    // Energies are divided by the peak, and 0 / 0 would give NaN. The comparison with 0 below
    // fails for NaN, so it also proves that the division is skipped. 20000 samples give (20000 -
    // 2048) / 512 = 35 windows.
    A::EnergyAccumulator silent;
    silent.addMono(std::vector<float>(20000, 0.0f).data(), 20000);
    const auto w = silent.finish(44100);
    EXPECT_EQ(w.energies.size(), 35u);
    EXPECT_TRUE(std::all_of(w.energies.begin(), w.energies.end(), [](float v) { return v == 0.0f; }));
    EXPECT_FALSE(log.contains("🔊 Major energy peak"));
}

TEST_F(CueRules, BeatsNeedEnergyAboveOneAndAHalfMeansAndThreeTenthsOfASecond) {
    struct Case {
        const char* what;
        std::vector<float> e;
        std::vector<double> t;
        std::vector<double> beats;
    };
    const std::vector<double> times{0.1, 0.35, 0.5, 0.7, 0.81, 1.0, 1.2, 1.4, 1.6, 1.8};
    // A steady tone never exceeds 1.5 times its own mean, whatever its level. In the cases with
    // two loud windows the mean is 2 / 10 = 0.2 and the bar is 0.3, so both pass on energy and
    // only the spacing decides: 0.7 s is 0.2 s after the beat at 0.5 s and is refused, 0.81 s is
    // 0.31 s after it and counts. The last case shows that a peak at exactly 0.3 s is still too
    // early.
    const Case cases[] = {
        {"steady tone", std::vector<float>(10, 0.4f), times, {}},
        {"loud 0.2 s apart", {0, 0, 0, 1, 0, 1, 0, 0, 0, 0}, {0.1, 0.2, 0.3, 0.5, 0.6, 0.7, 0.8, 0.9, 1.0, 1.1}, {0.5}},
        {"loud 0.31 s apart", {0, 0, 0, 1, 0, 0, 1, 0, 0, 0}, {0.1, 0.2, 0.3, 0.5, 0.6, 0.7, 0.81, 0.9, 1.0, 1.1}, {0.5, 0.81}},
        {"nothing at 0.3 s or earlier", {1, 1, 0, 0, 0, 0, 0, 0, 0, 0}, {0.1, 0.3, 0.5, 0.6, 0.7, 0.8, 0.9, 1.0, 1.1, 1.2}, {}},
    };
    for (const Case& c : cases) EXPECT_EQ(A::detectBeats(c.e, c.t), c.beats) << c.what;
}

TEST_F(CueRules, TooFewWindowsPostNothingAndFewWindowsGiveNoDrops) {
    // One sample short of an eleventh window, so this is the largest input that still gives 10
    // windows. The result is then empty rather than a set of default cue points, and the caller
    // can tell "not analysed" from "no drops".
    const auto few = A::computeEnergyWindows(std::vector<float>(7679, 0.1f), 44100);
    EXPECT_FALSE(A::detectBeatsAndDrops(few.energies, few.times, info("House", 300), few.analysedDuration));
    EXPECT_TRUE(log.contains("🔊 Energy analysis: 10 windows"));
    EXPECT_FALSE(log.contains("🔥") || log.contains("🎯"));   // nothing after the window count

    Curve c;
    // The mean is (39 × 0.1 + 1.0) / 40 = 0.1225, so only the loud window clears 1.5 means (0.184)
    // and one beat is found. All of it lies before 15 s, where no drop can start, so the cue
    // points come from the tempo-based prediction.
    c.add(2, 0.1f).add(0.1, 1.0f).add(1.9, 0.1f);   // 40 windows, one loud
    const auto cues = A::detectBeatsAndDrops(c.e, c.t, info("House", 300), 4);
    ASSERT_TRUE(cues);
    EXPECT_TRUE(log.contains("⚠️ No energy drops detected, using BPM-based prediction"));
    EXPECT_TRUE(log.contains("🎯 PCM analysis complete: 1 beats detected, 0 drops found over 4.0s"));
}

// ---- drops ----

TEST_F(CueRules, DropsStartAfterFifteenSecondsNeedEightBeatsAndEndWhenQuiet) {
    // Three levels: the start threshold lands on the medium level, so only loud passages count
    // and only quiet ones end them.
    struct Case {
        const char* what;
        Curve curve;
        double tempo;
        std::vector<std::pair<double, double>> drops;   // start, end (±1 s: the smoothing blurs edges)
    };
    // Every curve starts with 5 quiet seconds, so a passage begins 5 s later than the other pieces
    // add up to: 5 + 11 puts the first case's loud part at 16 s.
    auto base = [] { return Curve().add(5, 0.1f); };
    // Eight beats last 4 s at 120 BPM but about 3.43 s at 140. A loud passage of 3 s is nominally
    // only 7 beats at 140; smoothing widens it enough to pass there, yet not enough to reach 4 s.
    // A passage still loud at the last window has no end and is dropped. The 200 s passage is
    // split at 190 s and 280 s, leaving 20 s for the third drop.
    const Case cases[] = {
        {"loud from 16 s for 30 s", base().add(11, 0.1f).add(30, 1.0f).add(60, 0.1f).add(30, 0.5f).add(30, 0.1f), 120, {{16, 46}}},
        {"loud from 10 s: the drop starts only after 15 s", base().add(5, 0.1f).add(60, 1.0f).add(60, 0.1f).add(120, 0.5f).add(120, 0.1f), 120,
         {{15.1, 70}}},
        {"3 s at 120 BPM is under 8 beats", base().add(15, 0.1f).add(3, 1.0f).add(60, 0.1f).add(30, 0.5f), 120, {}},
        {"3 s at 140 BPM is over 8 beats", base().add(15, 0.1f).add(3, 1.0f).add(60, 0.1f).add(30, 0.5f), 140, {{20, 23}}},
        {"4.5 s at 120 BPM is a drop", base().add(15, 0.1f).add(4.5, 1.0f).add(60, 0.1f).add(30, 0.5f), 120, {{20, 24.5}}},
        {"loud at the last window gives nothing", base().add(60, 0.1f).add(30, 0.5f).add(40, 0.1f).add(30, 1.0f), 120, {}},
        {"a loud passage of 200 s is cut every 90 s", base().add(95, 0.1f).add(200, 1.0f).add(400, 0.1f).add(400, 0.5f).add(300, 0.1f), 120,
         {{100, 190}, {190, 280}, {280, 300}}},
    };
    for (const Case& c : cases) {
        const auto drops = A::detectDrops(c.curve.e, c.curve.t, c.tempo);
        ASSERT_EQ(drops.size(), c.drops.size()) << c.what;
        for (size_t i = 0; i < drops.size(); ++i) {
            EXPECT_NEAR(drops[i].startTime, c.drops[i].first, 1.0) << c.what << " #" << i;
            EXPECT_NEAR(drops[i].endTime, c.drops[i].second, 1.0) << c.what << " #" << i;
            EXPECT_DOUBLE_EQ(drops[i].duration, drops[i].endTime - drops[i].startTime);
            EXPECT_DOUBLE_EQ(drops[i].durationBeats, drops[i].duration / (60.0 / c.tempo));
            // A duration above 90 s marks a drop that was cut by the length limit rather than
            // ended by a quiet window. The next drop must then take over at exactly the same time,
            // with no gap or overlap.
            if (i > 0 && drops[i - 1].duration > 90) { EXPECT_EQ(drops[i].startTime, drops[i - 1].endTime) << c.what; }
        }
        // The comparison is exact, not within a tolerance, so a change to the smoothing or
        // thresholds in one scan must give bit-identical results in the other.
        EXPECT_EQ(drops, test::directDropScan(c.curve.e, c.curve.t, c.tempo)) << c.what;
    }
}

TEST_F(CueRules, IntensityFollowsTheLengthInBeats) {
    struct Case {
        double beats;
        DropIntensity intensity;
    };
    // The limits belong to the longer class: exactly 24 beats is already standard and exactly 48
    // already extended, while 23.9 and 47.9 stay below.
    for (const Case c : {Case{8, DropIntensity::short_}, Case{23.9, DropIntensity::short_}, Case{24, DropIntensity::standard},
                         Case{47.9, DropIntensity::standard}, Case{48, DropIntensity::extended}, Case{200, DropIntensity::extended}})
        EXPECT_EQ(A::intensityForBeats(c.beats), c.intensity) << c.beats;
}

// The one-pass scan gives exactly what the plain scan gives: random curves of quiet, medium and
// loud passages, many with a long loud tail, with noise on every level.
TEST_F(CueRules, OnePassDropScanMatchesThePlainScanOnRandomCurves) {
    // A fixed seed makes a failing round repeatable. The engine's numbers are the same everywhere,
    // but the standard leaves the distribution's method to the library, so the noise may differ
    // between toolchains.
    std::mt19937 rng(7);
    std::uniform_real_distribution<float> noise(-0.08f, 0.08f);
    int withDrops = 0, discardedTails = 0;
    for (int round = 0; round < 300; ++round) {
        std::vector<float> e;
        const float levels[] = {0.05f, 0.3f, 0.6f, 1.0f};
        const int pieces = 1 + int(rng() % 12);
        for (int p = 0; p < pieces; ++p) {
            const float level = levels[rng() % 4];
            // Every third round allows pieces of up to 3004 windows, about 35 s at the short hop;
            // the others stop at 404, under 5 s. This mixes passages too short for a drop with
            // long ones.
            const int len = 5 + int(rng() % (round % 3 == 0 ? 3000 : 400));
            // Noise can take the 0.05 level down to -0.03, so the value is held at 0, as an energy
            // cannot be negative.
            for (int i = 0; i < len; ++i) e.push_back(std::max(0.0f, level + noise(rng)));
        }
        if (round % 2 == 0)   // a loud tail up to the last window
            for (int i = 0, len = 50 + int(rng() % 2000); i < len; ++i) e.push_back(1.0f + noise(rng));
        // The coarse hop of 0.5 s stretches a few hundred windows past the 90 s limit, so cut
        // drops occur without huge curves. The other rounds use the spacing of real audio at 44100
        // samples per second.
        const double hop = (round % 5 == 0) ? 0.5 : 512.0 / 44100.0;
        std::vector<double> t(e.size());
        for (size_t i = 0; i < t.size(); ++i) t[i] = double(i) * hop;
        const double tempo = 100 + double(rng() % 80);
        const auto fast = A::detectDrops(e, t, tempo);
        const auto plain = test::directDropScan(e, t, tempo);
        ASSERT_EQ(fast, plain) << "round " << round << ", " << e.size() << " windows";
        withDrops += !fast.empty();
        // Adds one for every even round, the rounds that were given a loud tail, so it ends at
        // 150.
        discardedTails += round % 2 == 0;
    }
    EXPECT_GT(withDrops, 100);   // the cases exercise real drops, not only empty results
    EXPECT_GT(discardedTails, 100);
}

// ---- cue construction ----

TEST_F(CueRules, EntryComesFromEarlyBeatsThenAnyBeatThenTheGenre) {
    struct Case {
        std::vector<double> beats;
        double analysed;
        double entry;
    };
    // The order of the rules matters. In the first case 5 s comes first but is not early enough
    // for the early rule's own lower bound, so 9 s wins; without 9 s the second rule accepts 5 s.
    // Upper limits follow the analysed span, not the track: 30 s analysed gives 0.8 × 30 = 24. In
    // the last case 4 is not above 4 and 200 is beyond 0.8 × 180 = 144, so the genre default
    // applies.
    const Case cases[] = {
        {{5, 9, 30}, 180, 9},     // early rule
        {{5, 30}, 180, 5},        // any suitable beat (5 > 4)
        {{}, 180, 60},            // House default: min(0.22 × 300, 60)
        {{14}, 30, 14},           // 14 < min(15, 24)
        {{15.5}, 30, 15.5},       // not early; the second rule takes it (15.5 < 24)
        {{3, 4, 200}, 180, 60},   // nothing qualifies
    };
    for (const Case& c : cases) {
        const auto cues = A::createCuePoints(info("House", 300), c.beats, {}, 300, c.analysed);
        EXPECT_DOUBLE_EQ(cues.entryPoint, c.entry);
    }
}

TEST_F(CueRules, SupplementalDropsFollowTheLastDetectedDropOnTheSixteenBeatGrid) {
    // At 128 BPM a beat is 0.46875 s, so 16 beats are 7.5 s, 32 beats 15 s and 64 beats 30 s.
    // Prediction resumes 64 beats after the detected drop ends: 60 + 30 = 90, then every 30 s. The
    // next one, 270 s, lies beyond 0.85 × 300 = 255 and is left out.
    const double b = 60.0 / 128;
    const DropPoint detected{45, 60, 15, 15 / b, 0.9f, DropIntensity::short_};
    const auto cues = A::createCuePoints(info("House", 300), {}, {detected}, 300, 300);
    EXPECT_EQ(starts(cues.dropPoints), (std::vector<double>{45, 90, 120, 150, 180, 210, 240}));
    for (int i = 1; i < cues.dropPoints.size(); ++i) {
        EXPECT_DOUBLE_EQ(cues.dropPoints[i].duration, 15);
        EXPECT_EQ(cues.dropPoints[i].peakEnergy, 0.7f);
        EXPECT_EQ(cues.dropPoints[i].intensity, DropIntensity::standard);
    }
    // Entry 60 (House default): the detected drop's buildup (39.375) is before it and left out.
    EXPECT_EQ(cues.buildupPoints, (QVector<double>{84.375, 114.375, 144.375, 174.375, 204.375, 234.375}));
    EXPECT_TRUE(log.contains("📊 Supplemented 6 BPM-predicted drops after last energy drop at 60.0s"));
    // Exit, peak and breakdown are fixed shares of the duration: 0.85, 0.6 and 0.4 of 300 s.
    EXPECT_DOUBLE_EQ(cues.exitPoint, 255);
    EXPECT_DOUBLE_EQ(cues.peakEnergyPoint, 180);
    EXPECT_DOUBLE_EQ(cues.breakdownPoint, 120);
    EXPECT_EQ(cues.lastAnalyzed, clock.currentDateTime());

    // Buildups come out sorted and without exact duplicates, whatever order produced them.
    const DropPoint late{150, 160, 10, 20, 0.9f, DropIntensity::short_};
    const DropPoint early{40, 50, 10, 20, 0.9f, DropIntensity::short_};
    // The cue-in of 6 s becomes the entry point, which keeps the early buildup at 40 - 6 = 34 s;
    // the default entry of 44 s would remove it. No drops are added, because 160 + 32 = 192 s is
    // past 0.85 × 200 = 170. Duplicates are removed from the buildups only: the drop at 150 s
    // stays twice.
    const auto twice = A::createCuePoints(info("Techno", 200, 120, 6), {}, {late, early, late}, 200, 200);
    EXPECT_EQ(twice.buildupPoints, (QVector<double>{34, 144}));
    EXPECT_EQ(starts(twice.dropPoints), (std::vector<double>{40, 150, 150}));
}

TEST_F(CueRules, WithoutDetectedDropsDropsArePredictedEverySixtyFourBeats) {
    struct Case {
        double duration, bpm;
        std::vector<double> drops;
    };
    // The first drop is 64 beats in, 32 s at a 0.5 s beat, and each must start before 0.85 of the
    // duration: 170 s for the 200 s track admits 160 but not 192, and 85 s for the 100 s track
    // admits 64 but not 96.
    const Case cases[] = {
        {200, 100, {32, 64, 96, 128, 160}},   // tempo taken as 120: b = 0.5 s
        {40, 120, {32}},                       // 32 < 34 and > 30
        {35, 120, {}},                         // 32 is not below 29.75
        {100, 0, {32, 64}},                    // tempo 0 is taken as 120
    };
    for (const Case& c : cases) {
        const auto cues = A::createCuePoints(info("House", c.duration, c.bpm), {}, {}, c.duration, c.duration);
        EXPECT_EQ(starts(cues.dropPoints), c.drops) << c.duration;
        for (const auto& d : cues.dropPoints) {
            EXPECT_EQ(d.peakEnergy, 0.8f);
            EXPECT_LE(d.endTime, c.duration);   // never past the end
        }
    }
    // The 200 s case: every drop 16 s long.
    const auto cues = A::createCuePoints(info("House", 200, 100), {}, {}, 200, 200);
    for (const auto& d : cues.dropPoints) EXPECT_DOUBLE_EQ(d.duration, 16);
    // The 40 s case: the drop at 32 s would run to 48 s; it is cut at the end of the track.
    const auto shortTrack = A::createCuePoints(info("House", 40, 120), {}, {}, 40, 40);
    ASSERT_EQ(shortTrack.dropPoints.size(), 1);
    EXPECT_DOUBLE_EQ(shortTrack.dropPoints[0].endTime, 40);
    // The length in beats is worked out again after the cut: 8 s / 0.5 s = 16, not the 32 of a
    // full drop.
    EXPECT_DOUBLE_EQ(shortTrack.dropPoints[0].durationBeats, 16);
}

TEST_F(CueRules, GenreRulesForEntryAndExit) {
    struct Case {
        const char* genre;
        double duration, bpm, cueIn;
        double entry, exit;
    };
    // Genres are matched by words inside the name, so the order of the tests decides mixed names,
    // and reordering them changes results. Entry and exit do not share one order: "Bollywood Pop"
    // and "Pop House" both enter at 60 s but leave at 0.8 and 0.85 of the track. In the last row
    // 0.2 × 20 = 4 s is raised to the minimum of 8 s.
    const Case cases[] = {
        {"Deep House", 400, 124, 0, 75, 340},          // min(0.25 × 400, 75); house exits at 0.85
        {"Vocal Deep House", 200, 124, 0, 60, 170},    // vocal is tested before deep
        {"Trance", 200, 138, 0, 44, 160},
        {"Hip-Hop", 200, 95, 0, 20, 160},
        {"Rock", 100, 120, 0, 18, 90},
        {"Bollywood Pop", 300, 120, 0, 60, 240},       // bollywood first: exits at 0.8
        {"Pop House", 300, 120, 0, 60, 255},           // house is tested before pop
        {"Techno", 300, 130, 5, 60, 255},              // a cue-in of exactly 5 s is ignored
        {"Techno", 300, 130, 5.1, 5.1, 255},           // 5.1 s is used
        {"Afrobeat", 300, 120, 0, 36, 240},            // the random row, r = 1: 0.12 × 300
        {"Afrobeat", 200, 135, 0, 30, 160},            // 0.15 × d above 130 BPM
        {"Afrobeat", 200, 120, 0, 40, 160},            // 0.2 × d
        {"Afrobeat", 20, 120, 0, 8, 16},               // limited to 8 … 60
    };
    for (const Case& c : cases) {
        const auto t = info(c.genre, c.duration, c.bpm, c.cueIn);
        // The random source is passed in, and a constant 1.0 makes the random row repeatable.
        EXPECT_DOUBLE_EQ(A::defaultEntryPoint(t, c.duration, [] { return 1.0; }), c.entry) << c.genre << " " << c.cueIn;
        EXPECT_DOUBLE_EQ(A::defaultExitPoint(t, c.duration), c.exit) << c.genre;
    }
    // Only the 5.1 s row may log this. The count also proves that the exit rule does not report
    // the cue-in a second time.
    EXPECT_EQ(log.count("🎯 Using track's manual cue-in: 5.1s (likely vocal-free)"), 1);
    // The random draw spans 0.8 … 1.3 of the base.
    for (double r : {0.8, 1.3}) EXPECT_DOUBLE_EQ(A::defaultEntryPoint(info("Afrobeat", 200), 200, [r] { return r; }), 40 * r);
    // With the built-in random source only the range can be checked: 0.8 × 40 = 32 to 1.3 × 40 =
    // 52 s.
    for (int i = 0; i < 50; ++i) {
        const double e = A::defaultEntryPoint(info("Afrobeat", 200), 200);
        EXPECT_GE(e, 32);
        EXPECT_LE(e, 52);
    }
}

TEST_F(CueRules, TempoOnlyAnalysisWalksBeatsFromEightSeconds) {
    // Beats are walked from 8 s up to 8 s before the end. In a 16 s track both limits fall on 8 s,
    // so there are none and the entry comes from the genre.
    const auto none = A::generateTempoAnalysis(info("Pop", 16, 120), 16);
    EXPECT_TRUE(log.contains("🎯 REAL analysis complete: 0 beats analyzed"));
    EXPECT_DOUBLE_EQ(none.entryPoint, 16 * 0.18);   // the genre default
    log.clear();
    const auto cues = A::generateTempoAnalysis(info("Pop", 100, 128), 100);
    EXPECT_TRUE(log.contains("🎯 Generating REAL analysis (BPM: 128.0, Duration: 100.0s)"));
    EXPECT_TRUE(log.contains("🎯 REAL analysis complete: 180 beats analyzed"));   // 8 + k·60/128 < 92
    // The beats run from k = 0 to 179, and a phrase starting every 16 beats gives k = 0, 16, …
    // 176, which is 12 starts. The cue at 38.0 s is beat 64: 8 + 64 × 0.46875.
    EXPECT_EQ(log.count("🥁 Phrase start at "), 12);
    EXPECT_TRUE(log.contains("🎯 Optimal cue point at 38.0s"));
    EXPECT_DOUBLE_EQ(cues.entryPoint, 8 + 60.0 / 128);   // first beat above 8 s and below 24 s
}

// ---- genre rules and simulation ----

TEST_F(CueRules, SimulatedCuePointsFromGenreAndDuration) {
    struct Case {
        const char* genre;
        double duration, bpm;
        double entry;
        std::vector<double> drops;
        QVector<double> buildups;
    };
    const double b = 60.0 / 128;
    // Drops come 32, 64 and 96 beats after the entry, so the tempo moves them but not the entry.
    // The buildups are the entry minus 16 s and 0.6 of the duration minus 8 s: House gives 32 - 16
    // = 16 and 180 - 8 = 172. When the entry is reset to 0, the first buildup still comes from the
    // original entry, 24 - 16 = 8, which is why the list can run backwards.
    const Case cases[] = {
        {"House", 300, 128, 32, {32 + 32 * b, 32 + 64 * b, 32 + 96 * b}, {16, 172}},
        {"Tech House", 300, 120, 32, {48, 64, 80}, {16, 172}},
        {"Vocal Trance", 300, 120, 24, {40, 56, 72}, {8, 172}},
        {"Progressive Trance", 300, 120, 48, {64, 80, 96}, {32, 172}},
        {"Ambient", 300, 120, 20, {36, 52, 68}, {4, 172}},
        {"Pop", 60, 120, 24, {40}, {8, 28}},
        {"Pop", 30, 120, 24, {}, {8, 10}},
        {"Pop", 20, 120, 0, {}, {8, 4}},    // entry 24 is past the end: the track starts from 0; buildups keep their order
        {"House", 25, 120, 0, {}, {16, 7}}, // likewise 32 s in a 25 s track
    };
    for (const Case& c : cases) {
        const auto cues = A::simulatedCuePoints(info(c.genre, c.duration, c.bpm), c.duration);
        EXPECT_DOUBLE_EQ(cues.entryPoint, c.entry) << c.genre << " " << c.duration;
        EXPECT_EQ(starts(cues.dropPoints), c.drops) << c.genre << " " << c.duration;
        EXPECT_EQ(cues.buildupPoints, c.buildups) << c.genre << " " << c.duration;
        EXPECT_DOUBLE_EQ(cues.exitPoint, 0.75 * c.duration);
        EXPECT_DOUBLE_EQ(cues.peakEnergyPoint, 0.6 * c.duration);
        EXPECT_DOUBLE_EQ(cues.breakdownPoint, 0.4 * c.duration);
        for (const auto& d : cues.dropPoints) {
            EXPECT_EQ(d.peakEnergy, 0.75f);
            EXPECT_DOUBLE_EQ(d.durationBeats, 32);
        }
    }
}

TEST_F(CueRules, MetadataSimulationEstimatesAMissingDuration) {
    const auto cues = A::simulateFromMetadata(info("House", 0, 0));
    EXPECT_TRUE(log.contains("🎵 Method 3: Intelligent metadata-based simulation..."));
    EXPECT_TRUE(log.contains("✅ Using estimated duration: 256.0s"));
    EXPECT_TRUE(log.contains("🎯 Generating analysis (BPM: 120.0, Duration: 256.0s)"));
    EXPECT_TRUE(log.contains("🎯 Analysis complete: 480 beats analyzed"));   // 8 + k/2 < 248
    // 0.75 × 256: the simulated exit share applies to the estimated duration, not the 0.85 of the
    // House exit rule.
    EXPECT_DOUBLE_EQ(cues.exitPoint, 192);
}

TEST_F(CueRules, DefaultCuePointsOfATrack) {
    const auto cues = A::defaultCuePoints(info("Techno", 200, 126), [] { return 1.0; });
    EXPECT_TRUE(log.contains("⚠️ Using intelligent default cue points - audio analysis unavailable"));
    EXPECT_DOUBLE_EQ(cues.entryPoint, 44);   // min(0.22 × 200, 60)
    EXPECT_EQ(cues.buildupPoints, (QVector<double>{50, 120}));
    // The peak here is 0.5 of the duration, unlike the 0.6 used by the constructed and simulated
    // cue points.
    EXPECT_DOUBLE_EQ(cues.peakEnergyPoint, 100);
    EXPECT_DOUBLE_EQ(cues.breakdownPoint, 80);
    EXPECT_EQ(starts(cues.dropPoints), (std::vector<double>{60, 160}));   // entry + 16 s, 0.8 × d
    EXPECT_DOUBLE_EQ(cues.dropPoints[1].duration, 32 * 60.0 / 126);
}

// ---- guards ----

TEST_F(CueRules, BadTemposAndDurationsGiveFiniteCuePointsInsideTheTrack) {
    const double nan = std::numeric_limits<double>::quiet_NaN(), inf = std::numeric_limits<double>::infinity();
    // NaN needs its own check: every ordered comparison with it is false, so a test such as "at or
    // below 0" lets it through.
    for (double bpm : {0.0, -128.0, nan, inf, -inf}) EXPECT_EQ(A::ruleTempo(bpm), 120.0) << bpm;
    EXPECT_EQ(A::ruleTempo(140), 140.0);

    // Uses a real track and TrackInfo::of instead of the `info` helper, so the conversion from
    // track to rule input is covered as well.
    auto t = Track::make();
    t->setTitle("Odd");
    t->setGenre("House");
    for (double bpm : {nan, inf, -5.0, 0.0})
        for (double duration : {nan, inf, -3.0, 0.0, 180.0}) {
            t->setBpm(bpm);
            t->setDuration(duration);
            t->setCueIn(nan);
            const auto i = A::TrackInfo::of(*t);
            // All four ways of making cue points run for each of the 20 pairs of tempo and
            // duration. The last two also get a good analysed length of 150 s beside the bad
            // metadata, and two of them take the duration from the converted info, not the raw
            // value.
            for (const OptimalCuePoints& c : {A::simulateFromMetadata(i), A::defaultCuePoints(i, [] { return 1.0; }),
                                              A::createCuePoints(i, {9, 12}, {}, i.duration, 150), A::generateTempoAnalysis(i, 150)}) {
                EXPECT_TRUE(c.isFinite()) << bpm << " " << duration;
                // A drop trimmed at the end of the track must keep some length; one cut to nothing
                // has to be removed instead.
                for (const auto& d : c.dropPoints) EXPECT_GT(d.durationBeats, 0);
            }
        }
}

TEST_F(CueRules, PointsPastTheEndAreMovedInsideOrRemoved) {
    OptimalCuePoints c;
    c.entryPoint = 70;
    c.exitPoint = 65;
    c.buildupPoints = {10, 59.9, 60, 75};
    c.dropPoints = {DropPoint{20, 36, 16, 32, 0.7f, DropIntensity::standard}, DropPoint{50, 66, 16, 32, 0.7f, DropIntensity::standard},
                    DropPoint{60, 76, 16, 32, 0.7f, DropIntensity::standard}};
    // With a 60 s track, an entry past the end goes to 0 and an exit past it to 0.8 × 60 = 48.
    // Points at exactly 60 count as outside, so 59.9 stays and 60 goes. The drop from 50 to 66 is
    // trimmed to 60, and its length becomes 10 s, or 20 beats at 120 BPM.
    A::keepInsideTrack(c, 60, 120);
    EXPECT_EQ(c.entryPoint, 0);
    EXPECT_EQ(c.exitPoint, 48);
    EXPECT_EQ(c.buildupPoints, (QVector<double>{10, 59.9}));
    ASSERT_EQ(c.dropPoints.size(), 2);
    EXPECT_EQ(c.dropPoints[1], (DropPoint{50, 60, 10, 20, 0.7f, DropIntensity::standard}));
    // Nothing to measure against: unchanged.
    OptimalCuePoints same = c;
    same.entryPoint = 500;
    // The function edits its argument in place, so a copy is needed to compare with. The entry of
    // 500 s would be reset if a duration of 0 were treated as a real length.
    OptimalCuePoints copy = same;
    A::keepInsideTrack(same, 0, 120);
    EXPECT_EQ(same, copy);
}

} // namespace
} // namespace ryvo
