// The bar's first beat chosen from the music: generated drum tracks that start part way into a
// bar, analysed whole, and the choice rule on evidence made by hand.
#include "analysis/AccurateBPMDetector.h"
#include "analysis/BarPhase.h"
#include "platform/Log.h"
#include "Signals.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <functional>

using namespace ryvo;

namespace {

// What sounds on one beat of a generated track.
struct Beat {
    float kick = 0, clap = 0, click = 0, hats = 0;
    float stab = 0;              // a high hit half a beat after the beat, on its "and"
    int bass = 0;                // MIDI note held through the beat, 0 for none
    std::vector<int> chord;      // MIDI notes held through the beat
};

// A track of `bars` bars of `beatsPerBar` at `bpm` whose audio starts on beat `startBeat` of a
// bar (0 = on a downbeat), the first beat 0.1 s in. `beat(bar, beatInBar)` says what sounds. With
// `clickBefore`, a click half a beat before the first beat (then 0.1 s plus half a beat in) is
// the track's first sound, off its beats.
struct Arrangement {
    double bpm = 125;
    int beatsPerBar = 4;
    int startBeat = 0;
    int bars = 32;
    std::function<Beat(int bar, int beatInBar)> beat;
    bool clickBefore = false;
    double notesEarly = 0;   // beats the held notes come in ahead of their beat (a pushed chord)
    bool legato = false;     // a note held into the next beat sounds on, struck only when it starts

    double period() const { return 60.0 / bpm; }
    double firstBeat() const { return 0.1 + (clickBefore ? period() / 2 : 0.0); }
    // When the audio's first bar 1 sounds.
    double firstDownbeat() const { return firstBeat() + ((beatsPerBar - startBeat) % beatsPerBar) * period(); }

    DecodedAudio render() const {
        constexpr double rate = 44100;
        const int beats = bars * beatsPerBar - startBeat;
        DecodedAudio a = test::makeAudio(rate, 1, int64_t((firstBeat() + (beats + 1) * period()) * rate));
        std::vector<float>& out = a.channelData[0];
        uint32_t seed = 99;
        const auto noise = [&seed] {
            seed = seed * 1664525u + 1013904223u;
            return float(int32_t(seed >> 8) - (1 << 23)) / float(1 << 23);
        };
        const auto add = [&](double at, double seconds, const std::function<float(double)>& f) {
            const int64_t from = int64_t(at * rate), n = int64_t(seconds * rate);
            for (int64_t i = 0; i < n && from + i < a.frames(); ++i) out[size_t(from + i)] += f(double(i) / rate);
        };
        const auto hz = [](int midi) { return 440.0 * std::pow(2.0, (midi - 69) / 12.0); };
        if (clickBefore) add(0.1, 0.01, [&](double s) { return float(0.5 * std::exp(-s / 0.002)) * noise(); });
        for (int i = 0; i < beats; ++i) {
            const int index = i + startBeat;
            const Beat b = beat(index / beatsPerBar, index % beatsPerBar);
            const double t = firstBeat() + i * period();
            if (b.kick > 0) {
                double phase = 0;
                add(t, 0.25, [&](double s) {
                    phase += 2 * M_PI * (50.0 + 70.0 * std::exp(-s / 0.03)) / rate;
                    return float(b.kick * std::exp(-s / 0.12) * std::sin(phase));
                });
            }
            if (b.clap > 0) add(t, 0.03, [&](double s) { return float(b.clap * std::exp(-s / 0.008)) * noise(); });
            if (b.click > 0) add(t, 0.01, [&](double s) { return float(b.click * std::exp(-s / 0.002)) * noise(); });
            if (b.stab > 0) {
                // Noise less the sample before: a high hit with nothing in the kick band.
                float last = 0;
                add(t + period() / 2, 0.03, [&](double s) {
                    const float n = noise(), high = n - last;
                    last = n;
                    return float(b.stab * std::exp(-s / 0.008)) * high;
                });
            }
            if (b.hats > 0)
                for (double half : {0.0, 0.5})
                    add(t + half * period(), 0.02, [&](double s) { return float(b.hats * std::exp(-s / 0.004)) * noise(); });
            const auto notes = [&](int at) {
                if (at < 0 || at >= bars * beatsPerBar) return std::vector<int>{};
                const Beat x = beat(at / beatsPerBar, at % beatsPerBar);
                std::vector<int> held = x.chord;
                if (x.bass) held.push_back(x.bass);
                return held;
            };
            const auto holds = [&](int at, int note) {
                const std::vector<int> n = notes(at);
                return legato && std::find(n.begin(), n.end(), note) != n.end();
            };
            const double from = std::max(0.0, t - notesEarly * period());
            for (int note : notes(index)) {
                const double amp = note == b.bass ? 0.3 : 0.08;
                const bool struck = !holds(index - 1, note), released = !holds(index + 1, note);
                add(from, period(), [&, f = hz(note)](double s) {
                    double fade = 1.0;
                    if (struck) fade = std::min(fade, s / 0.005);
                    if (released) fade = std::min(fade, (period() - s) / 0.005);
                    // Timed from the track's start, so that a note held on keeps its phase.
                    return float(amp * std::max(0.0, fade) * std::sin(2 * M_PI * f * (from + s)));
                });
            }
        }
        return a;
    }
};

// Evidence whose pitch classes are two mixed at an angle given per phase of the bar (the same in
// every bar): the change into a phase grows with the turn from the one before.
template <size_t N>
std::function<void(BarPhase::Evidence&, size_t)> turning(std::array<double, N> degrees) {
    return [degrees](BarPhase::Evidence& e, size_t k) {
        const double turn = degrees[k % N] * M_PI / 180;
        e.chroma[k][0] = float(std::cos(turn));
        e.chroma[k][7] = float(std::sin(turn));
    };
}

} // namespace

TEST(BarPhase, FirstDownbeatOnTheBarsFirstBeat) {
    struct Case {
        const char* name;
        Arrangement track;
        const char* meter;
        const char* log;   // the bar phase line
        bool onBarOne;     // else the grid keeps the bar phase of its first beat: the strongest early beat
        bool halfABeat = false;   // the grid moved half a beat onto the beats the harmony names
    };
    const std::vector<int> bassLine = {45, 41, 48, 43};   // A2 F2 C3 G2, one a bar
    const std::vector<std::vector<int>> chords = {{57, 60, 64}, {53, 57, 60}, {60, 64, 67}, {55, 59, 62}};
    const Case cases[] = {
        {"kick accented on 1 under claps on 2 and 4, from beat 3",
         {125, 4, 2, 24, [](int, int b) { return Beat{b == 0 ? 1.0f : 0.45f, b % 2 ? 0.9f : 0.0f}; }},
         "4/4", "Bar phase: bar 1 starts", true},
        {"even kicks, bass note and chord change every bar, from beat 2",
         {125, 4, 1, 24,
          [&](int bar, int) {
              Beat b{0.8f};
              b.bass = bassLine[size_t(bar) % 4];
              b.chord = chords[size_t(bar) % 4];
              return b;
          }},
         "4/4", "Bar phase: bar 1 starts", true},
        {"even kicks, a section change every 8 bars, from beat 4",
         {125, 4, 3, 40,
          [](int bar, int) {
              Beat b{0.8f};
              if ((bar / 8) % 2) b.hats = 0.5f, b.bass = 45;
              return b;
          }},
         "4/4", "Bar phase: bar 1 starts", true},
        // The loudest early beats are the claps, so the first downbeat is read on one of them (the
        // fourth beat); the only change is the bass and chord into bar 2, which the evidence holds
        // only when it is read from the track's first beat on.
        {"even kicks, claps on 2 and 4, one change of bass and chord into bar 2, from beat 1",
         {125, 4, 0, 16,
          [&](int bar, int b) {
              Beat beat{0.8f, b % 2 ? 0.9f : 0.0f};
              beat.bass = bassLine[bar > 0 ? 1 : 0];
              beat.chord = chords[bar > 0 ? 1 : 0];
              return beat;
          }},
         "4/4", "Bar phase: bar 1 starts", true},
        // Hats come in and go out on the second beat every two bars: many large steps a beat late,
        // which pooled with the rest would outweigh a chord that changes on the bar line every
        // eight bars and the kick that stands out on the one; counted as one kind they are one vote
        // against two.
        {"hats switching on the second beat against chord and kick on the one, from beat 2",
         {125, 4, 1, 40,
          [&](int bar, int b) {
              Beat beat{b == 0 ? 1.0f : 0.75f};
              // on for two bars in four: from a second beat to the first beat two bars on
              const int sinceSecond = (bar * 4 + b - 1 + 8) % 16;
              beat.hats = sinceSecond < 8 ? 0.6f : 0.0f;
              beat.chord = chords[size_t(bar / 8 % 2)];
              return beat;
          }},
         "4/4", "Bar phase confirmed on the first downbeat", true},
        // Nothing in the music marks a bar but where it starts: on a beat, that beat is bar 1.
        {"even kicks and nothing else, from beat 1", {125, 4, 0, 16, [](int, int) { return Beat{0.8f}; }}, "4/4",
         "Bar phase: bar 1 starts", true},
        // Bars alike: a chord that gains a note on each beat and drops them on the one. Nothing
        // changes from bar to bar, and the start names the bar's second beat; the pitch classes
        // change most into each first beat.
        {"even kicks, a chord growing a note a beat and back on the one, from beat 2",
         {125, 4, 1, 24,
          [](int, int b) {
              Beat beat{0.5f};
              beat.chord = {60, 64, 67};
              for (int added : {62, 65, 69})
                  if (int(beat.chord.size()) - 3 < b) beat.chord.push_back(added);
              return beat;
          }},
         "4/4", "Bar phase: bar 1 starts", true},
        // Waltzes: the bass on 1 under a chord on 2 and 3. The first half minute's accents read
        // these in six (the next bar's bass earns 6/8's bonus); over the whole track the low band
        // repeats in threes and in no cycle of four, and the bar starts on the bass.
        {"waltz, bass on 1 and chords on 2 and 3, no kit, from beat 2",
         {120, 3, 1, 48,
          [&](int bar, int b) {
              Beat beat;
              if (b == 0) beat.bass = bassLine[size_t(bar / 2) % 4];
              else beat.chord = chords[size_t(bar / 2) % 4];
              return beat;
          }},
         "3/4", "Bar phase", true},
        {"waltz with a kit: kick and bass on 1, clap and chords on 2 and 3, hats on every beat, from beat 3",
         {150, 3, 2, 64,
          [&](int bar, int b) {
              Beat beat{b == 0 ? 0.8f : 0.0f, b == 0 ? 0.0f : 0.5f};
              beat.hats = 0.3f;
              if (b == 0) beat.bass = bassLine[size_t(bar / 4) % 4];
              else beat.chord = chords[size_t(bar / 4) % 4];
              return beat;
          }},
         "3/4", "Bar phase", true},
        // Stabs on every "and" put the onsets' grid on the off-beats; the chords, struck once a
        // bar, change on its first beat, half a beat from that grid's.
        {"stabs on the off-beats, chords held through each bar, from beat 1",
         {125, 4, 0, 32,
          [&](int bar, int) {
              Beat b;
              b.stab = 0.9f;
              b.chord = chords[size_t(bar) % 4];
              return b;
          },
          false, 0, true},
         "4/4", "Bar phase", true, true},
        // The same chords come in half a beat ahead of each bar over a kick on every beat: the
        // kicks keep the beat.
        {"kick on every beat, chords pushed half a beat ahead of the one, from beat 1",
         {125, 4, 0, 32,
          [&](int bar, int) {
              Beat b{0.8f};
              b.chord = chords[size_t(bar) % 4];
              return b;
          },
          false, 0.5},
         "4/4", "Bar phase", true},
        {"even kicks and nothing else after a click off the beat, from beat 2",
         {125, 4, 1, 16, [](int, int) { return Beat{0.8f}; }, true}, "4/4",
         "Bar phase kept on the first downbeat: the evidence is weak", false},
    };
    AccurateBPMDetector detector;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        LogCapture log;
        const DecodedAudio audio = c.track.render();
        const BeatGridAnalysis result = detector.analyze(audio);
        ASSERT_FALSE(result.beatGrid.empty());
        EXPECT_NEAR(result.bpm, c.track.bpm, 0.5);
        EXPECT_EQ(result.timeSignature, QLatin1String(c.meter));
        const double expected = c.onBarOne ? c.track.firstDownbeat() : detector.detectFirstDownbeat(audio, c.track.bpm);
        const double bar = c.track.beatsPerBar * c.track.period();
        EXPECT_NEAR(std::remainder(result.beatGrid.front() - expected, bar), 0.0, 0.04) << result.beatGrid.front();
        // The grid starts on the earliest bar 1 the track holds, whichever way its phase was found.
        EXPECT_LT(result.beatGrid.front(), std::min(expected + 0.04, bar)) << expected;
        EXPECT_TRUE(log.contains(QLatin1String(c.log))) << log.lines().join(QLatin1Char('\n')).toStdString();
        EXPECT_EQ(log.contains(QStringLiteral("   🎼 Beat grid moved half a beat")), c.halfABeat)
            << log.lines().join(QLatin1Char('\n')).toStdString();
    }
}

TEST(BarPhase, ChoiceNeedsAClearMargin) {
    // Twelve bars of four; the evidence placed by hand, and the beat the music starts on.
    const auto evidence = [](const std::function<void(BarPhase::Evidence&, size_t beat)>& set, int startBeat = -1) {
        BarPhase::Evidence e;
        e.bandDb.assign(48, {-20, -30, -40});
        e.chroma.assign(48, Chroma{});
        e.kick.assign(48, 1.0);
        for (size_t k = 0; k < 48; ++k) set(e, k);
        e.startBeat = startBeat;
        return e;
    };
    const auto nothing = [](BarPhase::Evidence&, size_t) {};
    // The level steps on the third beat of bars 2, 4, 6, 8 and 10; the pitch classes change a
    // little (cosine distance 0.14) on the second beat of bars 5 and 9.
    const auto steps = [](BarPhase::Evidence& e, size_t k) { e.bandDb[k][0] = (k + 2) / 8 % 2 ? -5 : -20; };
    const auto chords = [](BarPhase::Evidence& e, size_t k) {
        e.chroma[k][0] = 1.0f;
        e.chroma[k][4] = (k + 15) / 16 % 2 ? 0.6f : 0.0f;
    };
    struct Case {
        const char* name;
        BarPhase::Evidence evidence;
        int phase;
        bool clear;
        int votes;   // kinds of evidence, and the start, that name the chosen phase
    };
    const Case cases[] = {
        {"a backbeat in the kick band names no phase",
         evidence([](auto& e, size_t k) { e.kick[k] = k % 2 ? 2.0 : 1.0; }), 0, false, 0},
        {"the kicks stand out on the second beat",
         evidence([](auto& e, size_t k) { e.kick[k] = k % 4 == 1 ? 2.0 : 1.0; }), 1, true, 1},
        {"sections step up on the third beat of bar 4 and down on the third of bar 8",
         evidence([](auto& e, size_t k) { e.bandDb[k][0] = k >= 14 && k < 30 ? -5 : -20; }), 2, true, 1},
        {"one step on the third beat, one on the fourth: no clear phase",
         evidence([](auto& e, size_t k) { e.bandDb[k][0] = k >= 14 && k < 31 ? -5 : -20; }), 0, false, 0},
        // Five large steps on the third beat make 15 points, more than twice the chords' and kicks'
        // together on the second: pooled, the sections alone would name the phase.
        {"chords and kicks on the second beat outvote large steps on the third",
         evidence([&](auto& e, size_t k) {
             steps(e, k);
             chords(e, k);
             e.kick[k] = k % 4 == 1 ? 1.3 : 1.0;
         }),
         1, true, 2},
        {"steps on the third beat against chords on the second: no clear phase",
         evidence([&](auto& e, size_t k) {
             steps(e, k);
             chords(e, k);
         }),
         0, false, 0},
        // The beat the music starts on weighs half a kind's vote.
        {"nothing but the start, on the seventh beat", evidence(nothing, 6), 2, true, 1},
        {"the start settles steps on the third beat against chords on the second",
         evidence(
             [&](auto& e, size_t k) {
                 steps(e, k);
                 chords(e, k);
             },
             1),
         1, true, 2},
        {"kicks on the second beat outvote the start on the first",
         evidence([](auto& e, size_t k) { e.kick[k] = k % 4 == 1 ? 2.0 : 1.0; }, 0), 1, true, 1},
        {"a start past the evidence's beats counts for nothing", evidence(nothing, 48), 0, false, 0},
        // The pitch classes move little from beat to beat and jump back into one phase's beats (a
        // line rising through each bar): the bars are alike and make no harmony points, and the
        // change into the beats names the phase.
        {"the pitch classes change most into the second beat", evidence(turning<4>({30, 0, 10, 20})), 1, true, 1},
        {"changes into the second beat and the start outvote steps on the third",
         evidence(
             [&](auto& e, size_t k) {
                 steps(e, k);
                 turning<4>({30, 0, 10, 20})(e, k);
             },
             1),
         1, true, 2},
        {"as much change into the fourth beat as into the second names no phase", evidence(turning<4>({0, 60, 70, 10})), 0, false, 0},
        // Chords that change between bars name the phase; the beats' changes count only without them.
        {"chords on the second beat outvote changes into the fourth",
         evidence([&](auto& e, size_t k) {
             turning<4>({10, 20, 30, 0})(e, k);
             e.chroma[k][4] = (k + 15) / 16 % 2 ? 0.6f : 0.0f;
         }),
         1, true, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const BarPhase::Choice choice = BarPhase::choose(c.evidence, 4);
        EXPECT_EQ(choice.phase, c.phase) << choice.summary().toStdString();
        EXPECT_EQ(choice.clear, c.clear) << choice.summary().toStdString();
        EXPECT_EQ(BarPhase::votesFor(choice, choice.phase), c.votes) << choice.summary().toStdString();
    }
}

TEST(BarPhase, StartBeatIsTheBeatTheFirstSoundLiesOn) {
    // Beats every half second from 0.2 s; a chord of tones from `from` seconds on (silence
    // before, or a hiss 40 dB below the music), in four seconds of two channels.
    constexpr double rate = 22050;
    constexpr int64_t frames = 4 * 22050;
    std::vector<double> beats;
    for (double t = 0.2; t < 4.0; t += 0.5) beats.push_back(t);
    struct Case {
        const char* name;
        double from;
        bool hiss;
        int beat;
    };
    const Case cases[] = {
        {"from the third beat", 1.2, false, 2},
        {"a few milliseconds before the first beat", 0.19, false, 0},
        {"under a hiss 40 dB below, from the second beat", 0.7, true, 1},
        {"a third of a beat after the second beat", 0.87, false, -1},
        {"before the first beat by more than an eighth of a beat", 0.05, false, -1},
        {"never", 9.0, false, -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::vector<float>> channels(2, std::vector<float>(static_cast<size_t>(frames)));
        uint32_t seed = 5;
        for (int64_t i = 0; i < frames; ++i) {
            const double t = double(i) / rate;
            seed = seed * 1664525u + 1013904223u;
            const double hiss = c.hiss ? 0.005 * double(int32_t(seed >> 8) - (1 << 23)) / double(1 << 23) : 0.0;
            const double music = t >= c.from ? 0.3 * (std::sin(2 * M_PI * 220 * t) + std::sin(2 * M_PI * 330 * t)) : 0.0;
            channels[0][size_t(i)] = float(music + hiss);
            channels[1][size_t(i)] = float(0.5 * music + hiss);
        }
        EXPECT_EQ(BarPhase::startBeat({channels[0].data(), channels[1].data()}, frames, rate, beats), c.beat);
    }
}

TEST(BarPhase, EvidenceOfSeveralChannelsIsThatOfTheirMean) {
    // Each frame's mean, summed in double from zero and divided by the count, as one channel: the
    // evidence of the channels must be the same to the bit, however the mix is computed. Beats
    // from before the samples to past their end; a stretch of subnormal samples, and one frame
    // whose samples' float sum leaves the float range though their mean does not (its spectra
    // then hold infinite magnitudes, not undefined ones). The chroma read alone (the harmony
    // checks' reading) is the evidence's chroma to the bit too.
    constexpr double rate = 22050;
    constexpr int64_t frames = 3 * 22050 + 123;
    const auto channel = [](int c) {
        std::vector<float> x(static_cast<size_t>(frames));
        uint32_t seed = 17u + uint32_t(c);
        for (int64_t i = 0; i < frames; ++i) {
            seed = seed * 1664525u + 1013904223u;
            const float noise = float(int32_t(seed >> 8) - (1 << 23)) / float(1 << 23);
            x[size_t(i)] = 0.3f * noise + 0.5f * float(std::sin(2 * M_PI * (110.0 * (c + 1)) * double(i) / rate));
        }
        // Longer than a spectrum (4096 frames at this rate), so that whole spectra are read from it.
        for (int64_t i = 10000; i < 22000; ++i) x[size_t(i)] *= 1e-39f;
        x[40000] = 2e38f;
        return x;
    };
    const auto bitsOf = [](const BarPhase::Evidence& e) {
        std::vector<uint64_t> bits;
        for (const auto& b : e.bandDb)
            for (double v : b) bits.push_back(std::bit_cast<uint64_t>(v));
        for (const Chroma& c : e.chroma)
            for (float v : c) bits.push_back(std::bit_cast<uint32_t>(v));
        for (double v : e.kick) bits.push_back(std::bit_cast<uint64_t>(v));
        return bits;
    };
    std::vector<double> beats;
    for (double t = -0.2; t < double(frames) / rate + 0.3; t += 0.47) beats.push_back(t);
    for (int count : {2, 3, 4, 6}) {
        SCOPED_TRACE(count);
        std::vector<std::vector<float>> channels;
        for (int c = 0; c < count; ++c) channels.push_back(channel(c));
        std::vector<float> mean(static_cast<size_t>(frames));
        for (int64_t i = 0; i < frames; ++i) {
            double v = 0;
            for (const auto& c : channels) v += c[size_t(i)];
            mean[size_t(i)] = float(v / double(count));
        }
        std::vector<const float*> pointers;
        for (const auto& c : channels) pointers.push_back(c.data());
        const BarPhase::Evidence mixed = BarPhase::measure(pointers, frames, rate, beats);
        const BarPhase::Evidence reference = BarPhase::measure({mean.data()}, frames, rate, beats);
        ASSERT_EQ(mixed.kick.size(), beats.size());
        EXPECT_EQ(bitsOf(mixed), bitsOf(reference));
        BarPhase::Evidence chromaAlone, chromaOfMixed;
        chromaAlone.chroma = BarPhase::chroma(pointers, frames, rate, beats);
        chromaOfMixed.chroma = mixed.chroma;
        ASSERT_EQ(chromaAlone.chroma.size(), beats.size());
        EXPECT_EQ(bitsOf(chromaAlone), bitsOf(chromaOfMixed));
    }
}

TEST(BarPhase, BarsBetweenTheBeatsNeedTheHarmony) {
    // Twelve bars of four read at every half beat (eight phases a bar, phase 2k the grid's beat
    // k); the evidence placed by hand.
    const auto evidence = [](const std::function<void(BarPhase::Evidence&, size_t half)>& set) {
        BarPhase::Evidence e;
        e.bandDb.assign(96, {-20, -30, -40});
        e.chroma.assign(96, Chroma{});
        e.kick.assign(96, 1.0);
        for (size_t k = 0; k < 96; ++k) set(e, k);
        return e;
    };
    // The bars' pitch classes change every other bar, from phase `at` on.
    const auto chordsFrom = [](size_t at) {
        return [at](BarPhase::Evidence& e, size_t k) {
            e.chroma[k][0] = 1.0f;
            e.chroma[k][4] = (k + 16 - at) / 16 % 2 ? 0.6f : 0.0f;
        };
    };
    // The level steps up and down from phase `at` of bars 3 and 7.
    const auto stepsFrom = [](size_t at) {
        return [at](BarPhase::Evidence& e, size_t k) { e.bandDb[k][0] = k >= 16 + at && k < 48 + at ? -5 : -20; };
    };
    struct Case {
        const char* name;
        BarPhase::Evidence evidence;
        bool between;
    };
    const Case cases[] = {
        {"chords change on the last half beat of the bar", evidence(chordsFrom(7)), true},
        {"chords change on the bar's third beat", evidence(chordsFrom(4)), false},
        {"the level steps on the last half beat, the harmony names nothing", evidence(stepsFrom(7)), false},
        {"chords on the last half beat, steps on the one before: no clear phase",
         evidence([&](auto& e, size_t k) {
             chordsFrom(7)(e, k);
             stepsFrom(5)(e, k);
         }),
         false},
        // A line rising through the bar and back on its last half beat.
        {"the pitch classes change into the last half beat well above every other",
         evidence(turning<8>({0, 6, 12, 18, 24, 30, 36, 0})), true},
        // Enough to name the bar's first beat (see harmonyPhase), not to move the grid half a beat.
        {"the pitch classes change into the last half beat a little above the second",
         evidence(turning<8>({0, 16, 16, 16, 16, 18, 20, 0})), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const BarPhase::Choice choice = BarPhase::choose(c.evidence, 8);
        EXPECT_EQ(BarPhase::barsBetweenBeats(choice), c.between) << choice.summary().toStdString();
    }
}
