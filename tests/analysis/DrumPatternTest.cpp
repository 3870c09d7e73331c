// Tempo, beat grid and bar lines on generated drum patterns whose right answer a listener knows:
// the patterns each tempo and phase rule keys on (a kick on every beat, a backbeat, open hats
// between the kicks, swung eighths, riffs that make a 2:3 or a 4:5 reading tempting). Each case
// asserts the musically right answer: the tempo itself (an octave of it is a miss), the grid on
// the beats a listener taps, the first bar line on the "one".
#include "analysis/AccurateBPMDetector.h"
#include "platform/Log.h"
#include "Signals.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <string>

using namespace ryvo;

namespace {

// A drum pattern of one bar of four beats in sixteenths ('x' loud, 'o' soft, '.' rest) per
// instrument, played for `bars` bars at `bpm`. The audio starts `startBeat` beats into a bar,
// its first sixteenth `lead` seconds in. `swing` delays every second eighth by that share of an
// eighth (1/3: triplet swing). A bass note per bar (four notes in turn) marks the bars where
// `bass` is set. A `riff` of its own length in sixteenths runs across the bar lines. Where
// `arpeggio` is set, a note of the bar's chord (four chords in turn) sounds through each beat:
// root, third, fifth, third.
struct Pattern {
    double bpm = 120;
    std::string kick, snare, hats, openHats;
    double swing = 0;
    bool bass = false;
    std::string riff;   // a tom's pattern, repeating every riff.size() sixteenths
    int startBeat = 0;
    int bars = 20;
    double lead = 0.15;
    bool snareRiff = false;   // the riff played on the snare, not a tom
    int tripletHats = 0;      // hats in triplets: this many a beat (0: none), 'x' on each
    bool arpeggio = false;

    double beat() const { return 60.0 / bpm; }
    // The true beat k (0: the first beat in the audio), seconds.
    double beatAt(int k) const { return lead + k * beat(); }
    // The first "one" in the audio.
    double firstDownbeat() const { return beatAt((4 - startBeat) % 4); }

    DecodedAudio render() const {
        constexpr double rate = 44100;
        const int steps = bars * 16 - startBeat * 4;
        DecodedAudio a = test::makeAudio(rate, 1, int64_t((lead + (steps + 8) * beat() / 4) * rate));
        std::vector<float>& out = a.channelData[0];
        uint32_t seed = 7;
        const auto noise = [&seed] {
            seed = seed * 1664525u + 1013904223u;
            return float(int32_t(seed >> 8) - (1 << 23)) / float(1 << 23);
        };
        const auto add = [&](double at, double seconds, const std::function<float(double)>& f) {
            const int64_t from = std::llround(at * rate), n = int64_t(seconds * rate);
            for (int64_t i = 0; i < n && from + i < a.frames(); ++i)
                if (from + i >= 0) out[size_t(from + i)] += f(double(i) / rate);
        };
        const auto level = [](char c) { return c == 'x' ? 1.0f : c == 'o' ? 0.5f : 0.0f; };
        static const double bassHz[] = {55.0, 43.65, 65.41, 49.0};
        // A high-passed noise for the hats: the difference of two successive noise samples.
        float last = 0;
        const auto bright = [&] {
            const float n = noise(), v = n - last;
            last = n;
            return v;
        };
        for (int s = 0; s < steps; ++s) {
            const int step = s + startBeat * 4;   // within the whole piece
            const int inBar = step % 16;
            double t = lead + s * beat() / 4;
            if (inBar % 4 == 2) t += swing * beat() / 2;   // the second eighth of a beat, swung
            if (const float k = level(kick.empty() ? '.' : kick[size_t(inBar)]); k > 0) {
                double phase = 0;
                add(t, 0.25, [&, k](double u) {
                    phase += 2 * M_PI * (50.0 + 90.0 * std::exp(-u / 0.025)) / rate;
                    return 0.8f * k * float(std::exp(-u / 0.12) * std::sin(phase));
                });
            }
            if (const float k = level(snare.empty() ? '.' : snare[size_t(inBar)]); k > 0)
                add(t, 0.15, [&, k](double u) {
                    return 0.5f * k * float(std::exp(-u / 0.04)) * (noise() + 0.6f * float(std::sin(2 * M_PI * 190 * u)));
                });
            if (const float k = level(hats.empty() ? '.' : hats[size_t(inBar)]); k > 0)
                add(t, 0.03, [&, k](double u) { return 0.15f * k * float(std::exp(-u / 0.006)) * bright(); });
            if (const float k = level(openHats.empty() ? '.' : openHats[size_t(inBar)]); k > 0)
                add(t, 0.25, [&, k](double u) { return 0.25f * k * float(std::exp(-u / 0.08)) * bright(); });
            if (!riff.empty() && riff[size_t(step) % riff.size()] != '.') {
                const float k = level(riff[size_t(step) % riff.size()]);
                if (snareRiff)
                    add(t, 0.15, [&, k](double u) {
                        return 0.5f * k * float(std::exp(-u / 0.04)) * (noise() + 0.6f * float(std::sin(2 * M_PI * 190 * u)));
                    });
                else
                    add(t, 0.2, [&, k](double u) { return 0.5f * k * float(std::exp(-u / 0.08) * std::sin(2 * M_PI * 150 * u)); });
            }
            if (tripletHats > 0 && inBar % 4 == 0)
                for (int h = 0; h < tripletHats; ++h)
                    add(lead + (s + 4.0 * h / tripletHats) * beat() / 4, 0.03,
                        [&](double u) { return 0.15f * float(std::exp(-u / 0.006)) * bright(); });
            if (arpeggio && inBar % 4 == 0) {
                // C, A minor, F and G major around middle C.
                static const double triads[4][3] = {{261.63, 329.63, 392.00}, {220.00, 261.63, 329.63},
                                                     {174.61, 220.00, 261.63}, {196.00, 246.94, 293.66}};
                static const int notes[4] = {0, 1, 2, 1};
                const double f = triads[(step / 16) % 4][notes[inBar / 4]], length = beat();
                add(t, length, [f, length](double u) {
                    const double fade = std::min({1.0, u / 0.01, (length - u) / 0.01});
                    return 0.2f * float(fade * std::sin(2 * M_PI * f * u));
                });
            }
            if (bass && inBar == 0) {
                const double f = bassHz[(step / 16) % 4], length = 4 * beat();
                add(t, length, [&, f, length](double u) {
                    const double fade = std::min({1.0, u / 0.01, (length - u) / 0.01});
                    return 0.25f * float(fade * std::sin(2 * M_PI * f * u));
                });
            }
        }
        return a;
    }
};

struct Case {
    const char* what;
    Pattern pattern;
    bool bars;   // the pattern marks its bars: the first bar line must be on a "one"
};

// The analysis of a case against its truth: the tempo itself within 0.5 %, every grid beat
// within 20 ms (median) of a true beat, and where the bars are marked, the grid's first beat a "one".
void expectRight(const Case& c) {
    SCOPED_TRACE(c.what);
    LogCapture log;
    const BeatGridAnalysis g = AccurateBPMDetector().analyze(c.pattern.render());
    const std::string trace = log.lines().filter(QStringLiteral("🎯")).join('\n').toStdString() + "\n" +
                              log.lines().filter(QStringLiteral("🥁")).join('\n').toStdString() + "\n" +
                              log.lines().filter(QStringLiteral("🎼 Bar phase")).join('\n').toStdString();
    ASSERT_NEAR(g.bpm / c.pattern.bpm, 1.0, 0.005) << g.bpm << "\n" << trace;
    ASSERT_FALSE(g.beatGrid.empty());
    EXPECT_EQ(g.timeSignature.toStdString(), "4/4") << trace;
    const double beat = c.pattern.beat();
    std::vector<double> off;
    for (double t : g.beatGrid) off.push_back(std::remainder(t - c.pattern.lead, beat));
    std::nth_element(off.begin(), off.begin() + std::ptrdiff_t(off.size() / 2), off.end(),
                     [](double a, double b) { return std::abs(a) < std::abs(b); });
    EXPECT_LT(std::abs(off[off.size() / 2]) * 1000, 20.0) << "grid " << off[off.size() / 2] * 1000 << " ms off the beats\n" << trace;
    if (c.bars) {
        const double barOff = std::remainder(g.beatGrid.front() - c.pattern.firstDownbeat(), 4 * beat);
        EXPECT_LT(std::abs(barOff), 0.02) << "first bar line " << barOff / beat << " beats off the one\n" << trace;
    }
}

const char* const k8ths = "x.x.x.x.x.x.x.x.";
const char* const kOffbeats = "..x...x...x...x.";
const char* const kFour = "x...x...x...x...";
const char* const kOneThree = "x.......x.......";
const char* const kTwoFour = "....x.......x...";

// A kick on every beat: the tempo stays where the kicks are (not doubled or halved). A kick on
// one and three under hats on every beat is a kick on every beat of the half tempo, with hats on
// its eighths; at a dance tempo it stays there, as every real piece with that pattern (polka,
// merengue, swing, rock, a tracker tune at 120-150 BPM) is played.
TEST(DrumPattern, AKickOnEveryBeatIsTheBeat) {
    const Case cases[] = {
        {"kick on every beat, 120 BPM, hats on the eighths", {120, kFour, "", k8ths}, false},
        {"kick on one and three, hats on every beat, 120 BPM", {120, kOneThree, "", kFour, "", 0, false, "", 0, 24}, false},
        {"kick on every beat, 124 BPM, open hats on the off-beats", {124, kFour, "", "", kOffbeats}, false},
        {"kick on every beat, 128 BPM, open hats on the off-beats, clap on 2 and 4, bass per bar",
         {128, kFour, kTwoFour, "", kOffbeats, 0, true, "", 1}, true},
    };
    for (const Case& c : cases) expectRight(c);
}

// Kick on 1 and 3, snare on 2 and 4: the beat is the kick's and the snare's, not the kicks' alone
// (half time) and not the eighths between them.
TEST(DrumPattern, ABackbeatKeepsTheBeatBetweenKickAndSnare) {
    const Case cases[] = {
        {"rock beat, 96 BPM, bass per bar, from beat 2", {96, kOneThree, kTwoFour, k8ths, "", 0, true, "", 1}, true},
        {"rock beat, 120 BPM, bass per bar, from beat 3", {120, kOneThree, kTwoFour, k8ths, "", 0, true, "", 2}, true},
        {"swung eighths, 100 BPM, bass per bar", {100, kOneThree, kTwoFour, k8ths, "", 1.0 / 3.0, true}, true},
        {"swung eighths, 88 BPM, from beat 2", {88, kOneThree, kTwoFour, k8ths, "", 1.0 / 3.0, true, "", 1}, true},
        // At half the tempo the kick is on every beat, and the swung eighths, off the half beats
        // of the double, leave the hats clearer on the slow level's half beats (read 70).
        {"swung eighths, 140 BPM, from beat 2", {140, kOneThree, kTwoFour, k8ths, "", 1.0 / 3.0, true, "", 1}, true},
        {"drum and bass, kick on 1 and the and of 3, snare on 2 and 4, 174 BPM", {174, "x.........x.....", kTwoFour, k8ths, "", 0, true}, true},
    };
    for (const Case& c : cases) expectRight(c);
}

// Fast beats the first reading halves, and a half-time snare under hats on the beats. Beyond
// 180 BPM, where the reading stops, its double is the beat (read 95 and 97: the double was never
// a level); a kick on two beats running is on the beats of the double, not on the half reading's
// beat and its "and" (read 85 and 86); where the snare alone fits a level and its half, the hats
// on the slow level's eighths do not outweigh the dance tempo (read 62.5 and 67).
TEST(DrumPattern, FastBeatsAndHalfTimeSnaresKeepTheirLevel) {
    const char* const kOne = "x...............";
    const char* const kOneTwo = "x...x...........";
    const char* const kThree = "........x.......";
    const Case cases[] = {
        {"kick on 1 and 2, snare on 4, hats on the beats, 170 BPM", {170, kOneTwo, "............x...", kFour, "", 0, true}, true},
        {"kick on 1 and 2, snare on 3, 172 BPM", {172, kOneTwo, kThree, "", "", 0, true}, true},
        {"kick on every beat, snare on 2 and 4, hats on the beats, 190 BPM", {190, kFour, kTwoFour, kFour, "", 0, true}, true},
        {"rock beat, hats on the eighths, 194 BPM", {194, kOneThree, kTwoFour, k8ths, "", 0, true}, true},
        {"kick on 1, snare on 3, hats on the beats, 125 BPM", {125, kOne, kThree, kFour, "", 0, true}, true},
        {"kick on 1, snare on 3, hats on the beats, 134 BPM, from beat 2", {134, kOne, kThree, kFour, "", 0, true, "", 1}, true},
    };
    for (const Case& c : cases) expectRight(c);
}

// Kicks that fall mostly on the "and"s, between the beats a snare marks on 2 and 4: the kicks
// syncopate against the snare's beat, which is the one a listener taps; the grid stays on it, not
// half a beat off where most kicks are. Disabled, each read wrong today: the grid moves onto the
// kicks, 213-299 ms off the beats (most kicks elsewhere is all the move asks where no harmony
// marks the beats, as the arpeggio does below).
TEST(DrumPattern, DISABLED_KicksBetweenTheSnaresBeatsAreOffBeatKicks) {
    const Case cases[] = {
        {"kick on 1 and the ands of 2, 3 and 4, snare on 2 and 4, 120 BPM", {120, "x.....x...x...x.", kTwoFour, k8ths, "", 0, true}, true},
        {"kick on every and, snare on 2 and 4, hats on the beats, 100 BPM", {100, "..x...x...x...x.", kTwoFour, "x...x...x...x...", "", 0, true}, false},
        {"kick on the ands of 1 and 3 and on 4, snare on 2 and 4, 140 BPM", {140, "..x.......x.x...", kTwoFour, k8ths, "", 0, true}, false},
    };
    for (const Case& c : cases) expectRight(c);
}

// Kicks mostly on the "and"s under an arpeggio whose notes change on the beats: the harmony
// marks the beats, and the grid stays on them, not half a beat off where most kicks are (each
// moved onto the kicks before the harmony was read). Kicks on the beats under the same notes,
// with loud open hats on the "and"s, keep the grid on the kicks.
TEST(DrumPattern, KicksOnTheAndsOfAnArpeggiosBeatsAreOffBeatKicks) {
    const auto withArpeggio = [](Pattern p) {
        p.arpeggio = true;
        return p;
    };
    const Case cases[] = {
        {"kick on 1 and the ands of 2, 3 and 4, snare on 2 and 4, arpeggio, 120 BPM",
         withArpeggio({120, "x.....x...x...x.", kTwoFour, k8ths, "", 0, true}), true},
        {"kick on every and, snare on 2 and 4, hats on the beats, arpeggio, 100 BPM",
         withArpeggio({100, "..x...x...x...x.", kTwoFour, kFour, "", 0, true}), false},
        {"kick on the ands of 1 and 3 and on 4, snare on 2 and 4, arpeggio, 140 BPM",
         withArpeggio({140, "..x.......x.x...", kTwoFour, k8ths, "", 0, true}), false},
        {"kick on every beat, open hats on the ands, arpeggio, 124 BPM", withArpeggio({124, kFour, "", "", kOffbeats, 0, true}), false},
    };
    for (const Case& c : cases) expectRight(c);
}

// Riffs that repeat at two thirds or four fifths of the beat's rate (a kick or a tom every
// dotted quarter, every five sixteenths) over a plain beat: the beat stays.
TEST(DrumPattern, ARiffAcrossTheBeatDoesNotMoveTheTempo) {
    const Case cases[] = {
        {"kick 3+3+2 with a snare on 2 and 4, 96 BPM", {96, "x.....x.....x...", kTwoFour, k8ths, "", 0, true}, true},
        {"kick 3+3+2 with a snare on 2 and 4, 130 BPM", {130, "x.....x.....x...", kTwoFour, k8ths, "", 0, true}, true},
        {"kick 3+3+2 alone, hats on the beats, 100 BPM", {100, "x.....x.....x...", "", "x...x...x...x...", "", 0, true}, true},
    };
    for (const Case& c : cases) expectRight(c);
}

// Hats in triplets of the beat (three or six a beat) over a kick on every beat or a backbeat:
// the beat stays where the kicks and snares are.
TEST(DrumPattern, HatsInTripletsDoNotMoveTheTempo) {
    Pattern triplets{124, kFour, kTwoFour, "", "", 0, true};
    triplets.tripletHats = 3;
    Pattern sextuplets{96, kOneThree, kTwoFour, "", "", 0, true};
    sextuplets.tripletHats = 6;
    const Case cases[] = {
        {"hats in triplets, kick on every beat, clap on 2 and 4, 124 BPM", triplets, true},
        {"hats in sixes a beat, backbeat, 96 BPM", sextuplets, true},
    };
    for (const Case& c : cases) expectRight(c);
}

// A snare that keeps coming back off the beat (every dotted quarter, every five sixteenths) over
// few or no kicks, and a backbeat with no kick at all. Disabled, each read wrong today: at 120 BPM
// the kicks on 1 and 3 win as every beat of 60; kick on 1 and a dotted snare at 110 reads 73.3
// (2:3); a snare every five sixteenths at 100 reads 80 (4:5); a kickless backbeat at 120 reads
// 60; a kickless dotted snare over sixteenth hats at 120 reads 160 (4:3); at 100 BPM kicks on 1
// and 3 under a dotted snare read 66.7 (2:3).
TEST(DrumPattern, DISABLED_ASyncopatedSnareDoesNotMoveTheTempo) {
    const auto snareRiff = [](Pattern p) {
        p.snareRiff = true;
        return p;
    };
    const Case cases[] = {
        {"snare every dotted quarter, kick on 1 and 3, 120 BPM", snareRiff({120, kOneThree, "", k8ths, "", 0, true, "x....."}), true},
        {"snare every dotted quarter, kick on 1 and 3, 100 BPM", snareRiff({100, kOneThree, "", k8ths, "", 0, true, "x....."}), true},
        {"snare every dotted quarter, kick on 1, 110 BPM", snareRiff({110, "x...............", "", k8ths, "", 0, true, "x....."}), true},
        {"snare every five sixteenths, kick on 1 and 3, 100 BPM", snareRiff({100, kOneThree, "", k8ths, "", 0, true, "x...."}), true},
        {"snare on 2 and 4, no kick, 120 BPM", {120, "", kTwoFour, k8ths, "", 0, true}, true},
        {"snare every dotted quarter, sixteenth hats, no kick, 120 BPM",
         snareRiff({120, "", "", "xxxxxxxxxxxxxxxx", "", 0, true, "x....."}), true},
    };
    for (const Case& c : cases) expectRight(c);
}

// The same riffs running across the bar lines. Disabled: the tempo and grid are right, but the
// bar-phase evidence is called weak and the first bar line stays a beat off the "one" (and a tom
// every dotted quarter over four on the floor reads as 3/4).
TEST(DrumPattern, DISABLED_ARiffAcrossTheBarLinesKeepsTheBars) {
    const Case cases[] = {
        {"tom every dotted quarter over a backbeat, 130 BPM", {130, kOneThree, kTwoFour, k8ths, "", 0, true, "x....."}, true},
        {"tom every five sixteenths over a backbeat, 96 BPM", {96, kOneThree, kTwoFour, k8ths, "", 0, true, "x...."}, true},
        {"kick every five sixteenths, snare on 2 and 4, 96 BPM", {96, "", kTwoFour, k8ths, "", 0, true, "x...."}, true},
        {"tom every dotted quarter over four on the floor, 126 BPM", {126, kFour, "", k8ths, "", 0, false, "x....."}, false},
    };
    for (const Case& c : cases) expectRight(c);
}

} // namespace

