// The mix check on two synthetic decks whose kicks and bars stand in a known relation: each
// deck a kick (a decaying 55 Hz burst) on every beat and a hi-hat between, the incoming deck's
// kicks a set time behind the outgoing deck's, optionally drifting and a whole beat of its bar off.
#include "tools/mixcheck/MixCheck.h"

#include "DeckBassEq.h"

#include <algorithm>
#include <cmath>
#include <functional>
#include <optional>
#include <gtest/gtest.h>

using namespace ryvo::mixcheck;

namespace {

constexpr double kRate = 22050;

// Beats at `bpm` from `first` for `seconds`, each beat's time moved by `shift(t)` seconds.
std::vector<float> kicks(double seconds, double bpm, double first, const std::function<double(double)>& shift, float gain) {
    std::vector<float> x(size_t(seconds * kRate), 0.0f);
    const double beat = 60.0 / bpm;
    uint32_t noise = 12345;
    for (double t0 = first; t0 < seconds; t0 += beat) {
        const double t = t0 + shift(t0);
        const int64_t s = int64_t(std::llround(t * kRate));
        for (int64_t i = 0; i < int64_t(0.15 * kRate); ++i) {
            if (s + i < 0 || s + i >= int64_t(x.size())) continue;
            const double u = double(i) / kRate;
            x[size_t(s + i)] += gain * float(std::exp(-u * 25) * std::sin(2 * M_PI * 55 * u));
        }
        // A hi-hat on the off-beat: above the low band, it must not move the kicks' offset.
        const int64_t h = s + int64_t(beat / 2 * kRate);
        for (int64_t i = 0; i < int64_t(0.03 * kRate); ++i) {
            if (h + i < 0 || h + i >= int64_t(x.size())) continue;
            noise = noise * 1664525u + 1013904223u;
            x[size_t(h + i)] += gain * 0.3f * float(std::exp(-double(i) / kRate * 150)) * (float(noise >> 8) / float(1 << 24) - 0.5f);
        }
    }
    return x;
}

TrackGrid gridFor(double bpm, double seconds) {
    TrackGrid g;
    g.bpm = bpm;
    for (double t = 0; t < seconds; t += 60.0 / bpm) g.beatGrid.push_back(t);
    for (size_t i = 0; i < g.beatGrid.size(); i += 4) g.barPositions.push_back(g.beatGrid[i]);
    return g;
}

// A transition between two tracks of `bpm` with grids `seconds` long (the trace is the test's).
Transition transitionOf(double bpm, double seconds, double start, double end, int fromDeck) {
    Transition t;
    t.start = start;
    t.end = end;
    t.fromDeck = fromDeck;
    t.fromTrack = gridFor(bpm, seconds);
    t.toTrack = gridFor(bpm, seconds);
    return t;
}

TEST(MixCheck, ReportsTheKickOffsetItsDriftTheDownbeatAndThePhrasePosition) {
    struct Case {
        const char* name;
        double offsetMs;        // incoming behind outgoing at the start
        double driftMsPer10s;
        int beatsOff;           // incoming track a whole number of beats further into its bar
    };
    const Case cases[] = {
        {"aligned", 0, 0, 0},
        {"late 15 ms", 15, 0, 0},
        {"early 40 ms", -40, 0, 0},
        {"drifting 12 ms per 10 s", 0, 12, 0},
        {"one beat into the bar", 5, 0, 1},
        {"a beat before the bar", 0, 0, -1},
    };
    const double bpm = 125, beat = 60.0 / bpm, seconds = 70;
    const double start = 16 * 4 * beat + 2 * beat;   // bar 17 (1 of an 8-bar line), beat 3
    const double end = start + 32;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Transition t = transitionOf(bpm, seconds + 10, start, end, 2);
        // The incoming track sits `beatsOff` beats later in its own bar at the same instant.
        const double inShift = c.beatsOff * beat;
        for (double m = 0; m < seconds; m += 0.0116)
            t.trace.push_back({m, {m + 8 * beat + inShift, m}});
        auto shift = [&](double at) { return (c.offsetMs + c.driftMsPer10s * (at - start) / 10.0) / 1000.0; };
        const std::vector<float> outgoing = kicks(seconds, bpm, 0, [](double) { return 0.0; }, 0.8f);
        // The incoming deck's audio: its kicks on its grid, played from two bars (plus its shift)
        // in, so they fall on the outgoing beats moved by `shift`.
        const std::vector<float> incoming = kicks(seconds, bpm, 0, shift, 0.5f);
        const Report r = measure(t, incoming, outgoing, kRate);
        ASSERT_TRUE(r.medianMs);
        EXPECT_GE(r.matchedWindows, 25);
        const double mid = c.offsetMs + c.driftMsPer10s * ((start + end) / 2 - start) / 10.0;
        EXPECT_NEAR(*r.medianMs, mid, 1.5);
        ASSERT_TRUE(r.driftMsPer10s);
        EXPECT_NEAR(*r.driftMsPer10s, c.driftMsPer10s, 1.0);
        ASSERT_TRUE(r.downbeatBeats);
        EXPECT_EQ(*r.downbeatBeats, c.beatsOff);
        ASSERT_TRUE(r.downbeatMs);
        EXPECT_NEAR(*r.downbeatMs, mid - c.beatsOff * beat * 1000, 1.5);
        ASSERT_TRUE(r.phraseBar && r.phraseBeat && r.phraseOffBeats);
        EXPECT_EQ(*r.phraseBar, 1);
        EXPECT_EQ(*r.phraseBeat, 3);
        EXPECT_NEAR(*r.phraseOffBeats, 2, 0.05);
        // The trace puts both decks on their grids' beats: the offset is in the audio alone.
        ASSERT_TRUE(r.gridMedianMs && r.gridP90Ms);
        EXPECT_NEAR(*r.gridMedianMs, 0, 0.5);
    }
}

// The decks' grids as the trace places them: the incoming deck 12 ms behind its beat, falling
// 4 ms further behind every 10 s, and a bass line on its off-beats louder than its kicks (which
// matching low-band onsets would pair with the outgoing kicks, half a beat away).
TEST(MixCheck, ReportsWhereTheGridsPutTheBeatsWhateverTheLowBandsHold) {
    const double bpm = 125, beat = 60.0 / bpm, seconds = 60;
    const double start = 8, end = 48;
    Transition t = transitionOf(bpm, seconds + 10, start, end, 1);
    auto behind = [&](double m) { return 0.012 + 0.004 * (m - start) / 10.0; };
    for (double m = 0; m < seconds; m += 0.0116) t.trace.push_back({m, {m, m + 4 * beat - behind(m)}});
    const std::vector<float> outgoing = kicks(seconds, bpm, 0, [](double) { return 0.0; }, 0.8f);
    std::vector<float> incoming = kicks(seconds, bpm, 0, behind, 0.3f);
    const std::vector<float> bass = kicks(seconds, bpm, beat / 2, behind, 0.9f);
    for (size_t i = 0; i < incoming.size(); ++i) incoming[i] += bass[i];
    const Report r = measure(t, outgoing, incoming, kRate);
    ASSERT_TRUE(r.gridMedianMs && r.gridP90Ms && r.gridDriftMsPer10s);
    EXPECT_NEAR(*r.gridMedianMs, 12 + 4 * ((start + end) / 2 - start) / 10.0, 1.0);   // at the middle window
    EXPECT_NEAR(*r.gridDriftMsPer10s, 4, 0.3);
}

TEST(MixCheck, CountsOnlyTheWindowsWhereBothDecksAreHeard) {
    const double bpm = 128, seconds = 40;
    Transition t = transitionOf(bpm, seconds, 4, 36, 1);
    std::vector<float> outgoing = kicks(seconds, bpm, 0, [](double) { return 0.0; }, 0.8f);
    std::vector<float> incoming = kicks(seconds, bpm, 0, [](double) { return 0.030; }, 0.8f);
    // The incoming deck is 40 dB down until 20 s: only the windows that reach past it count.
    for (size_t i = 0; i < size_t(20 * kRate); ++i) incoming[i] *= 0.01f;
    const Report r = measure(t, outgoing, incoming, kRate);
    ASSERT_TRUE(r.medianMs);
    EXPECT_NEAR(*r.medianMs, 30, 1.5);
    for (const WindowOffset& w : r.offsets) EXPECT_GT(w.time, 18.0);
    EXPECT_GE(r.audibleSeconds, 14.0);
    EXPECT_LE(r.audibleSeconds, 17.0);
}

// The trigger raises the transition on beat 3 of bar 17; the incoming deck is re-cued while it
// waits and starts to play only on the next 8-bar line (bar 25): the phrase position is the blend's.
TEST(MixCheck, TakesThePhrasePositionWhereTheIncomingDeckStartsToPlay) {
    const double bpm = 125, beat = 60.0 / bpm, seconds = 70;
    const double trigger = (16 * 4 + 2) * beat, line = 24 * 4 * beat;
    Transition t = transitionOf(bpm, seconds + 10, trigger, line + 16, 1);
    for (double m = 0; m < seconds; m += 0.0116) {
        const double cue = m < trigger + 1 ? 3.0 : 8 * beat;   // one jump (the re-cue), then still
        t.trace.push_back({m, {m, m < line ? cue : cue + (m - line)}});
    }
    const std::vector<float> decks = kicks(seconds, bpm, 0, [](double) { return 0.0; }, 0.8f);
    const Report r = measure(t, decks, decks, kRate);
    EXPECT_NEAR(r.blendStart, line, 0.02);
    ASSERT_TRUE(r.phraseBar && r.phraseBeat && r.phraseOffBeats);
    EXPECT_EQ(*r.phraseBar, 1);
    EXPECT_EQ(*r.phraseBeat, 1);
    EXPECT_NEAR(*r.phraseOffBeats, 0, 0.05);
}

// A kick from sample `s`: a thump whose pitch falls from 300 Hz to 50 Hz, so that its attack
// reaches above the low band.
void addKick(std::vector<float>& x, int64_t s) {
    double phase = 0;
    for (int64_t i = 0; i < int64_t(0.25 * kRate); ++i) {
        if (s + i < 0 || s + i >= int64_t(x.size())) continue;
        const double u = double(i) / kRate;
        phase += 2 * M_PI * (50 + 250 * std::exp(-u / 0.01)) / kRate;
        x[size_t(s + i)] += 0.5f * float(std::exp(-u / 0.08) * std::sin(phase));
    }
}

// A club deck as the kick detector meets it on real music: kicks (a thump whose pitch falls from
// 300 Hz to 50 Hz, so its attack reaches above the low band) on every beat from `kicksFrom`, and a
// bass line (a held 55 Hz note with two overtones, 10 ms to come in) on every off-beat, louder in
// the low band than the kicks. Each beat's time is moved by `shift(t)` seconds.
std::vector<float> clubDeck(double seconds, double bpm, const std::function<double(double)>& shift, bool bass,
                            double kicksFrom = 0) {
    std::vector<float> x(size_t(seconds * kRate), 0.0f);
    const double beat = 60.0 / bpm;
    for (double t0 = 0; t0 < seconds; t0 += beat) {
        const int64_t s = int64_t(std::llround((t0 + shift(t0)) * kRate));
        if (t0 >= kicksFrom) addKick(x, s);
        const int64_t b = s + int64_t(beat / 2 * kRate);
        const int64_t held = int64_t(0.4 * beat * kRate);
        for (int64_t i = 0; bass && i < held; ++i) {
            if (b + i < 0 || b + i >= int64_t(x.size())) continue;
            const double u = double(i) / kRate;
            const double envelope = std::min({1.0, u / 0.01, double(held - i) / (0.01 * kRate)});
            const double w = 2 * M_PI * 55 * u;
            x[size_t(b + i)] += 0.9f * float(envelope * (std::sin(w) + 0.5 * std::sin(2 * w) + 0.3 * std::sin(3 * w)));
        }
    }
    return x;
}

// The kick offset reads the decks' kicks, not a bass line between them: where one deck's low band
// holds off-beat bass notes louder than its kicks and the other's holds kicks alone (an intro, or a
// bass line cut by the EQ), matching low-band onsets pairs one deck's kicks with the other's bass,
// half a beat off. A deck whose kicks are cut (its bass line playing on) says nothing there.
TEST(MixCheck, ReadsTheKicksNotTheBassLineBetweenThem) {
    struct Case {
        const char* name;
        bool outgoingBass, incomingBass;
        double offsetMs, driftMsPer10s;
        double outgoingCutDb;      // the outgoing deck's level over the first half of the overlap
        double incomingKicksFrom;  // mix seconds: the incoming deck's kicks start here
    };
    const double bpm = 128, beat = 60.0 / bpm, seconds = 60;
    const double start = 8, end = 48, half = (start + end) / 2;
    const Case cases[] = {
        {"a bass line between the outgoing kicks", true, false, 15, 0, 0, 0},
        {"a bass line between the incoming kicks, drifting", false, true, -30, 8, 0, 0},
        {"the outgoing deck 12 dB down for half the overlap", false, true, 6, 0, -12, 0},
        {"no incoming kicks for half the overlap", false, true, 10, 0, 0, half},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Transition t = transitionOf(bpm, seconds + 10, start, end, 1);
        for (double m = 0; m < seconds; m += 0.0116) t.trace.push_back({m, {m, m + 4 * beat}});
        auto shift = [&](double at) { return (c.offsetMs + c.driftMsPer10s * (at - start) / 10.0) / 1000.0; };
        std::vector<float> outgoing = clubDeck(seconds, bpm, [](double) { return 0.0; }, c.outgoingBass);
        const std::vector<float> incoming = clubDeck(seconds, bpm, shift, c.incomingBass, c.incomingKicksFrom);
        const float cut = float(std::pow(10.0, c.outgoingCutDb / 20));
        for (size_t i = 0; i < size_t(half * kRate); ++i) outgoing[i] *= cut;
        const Report r = measure(t, outgoing, incoming, kRate);
        ASSERT_TRUE(r.medianMs && r.driftMsPer10s);
        const int heardWindows = int((end - start - 4) + 1);
        const bool halfWithoutKicks = c.incomingKicksFrom > start;
        EXPECT_GE(r.matchedWindows, halfWithoutKicks ? heardWindows / 2 - 4 : heardWindows - 4);
        for (const WindowOffset& w : r.offsets) {
            EXPECT_NEAR(w.offsetMs, 1000 * shift(w.time), 2.0) << "window at " << w.time;
            if (halfWithoutKicks) {
                EXPECT_GT(w.time + 2, c.incomingKicksFrom) << "a window without incoming kicks";
            }
        }
        EXPECT_NEAR(*r.driftMsPer10s, c.driftMsPer10s, 1.0);
    }
}

// A bass cut reshapes a kick's low thump: the deck's bass band, cut, advances what passes near its
// centre and dims the thump's tail, so the thump's level rises earlier. A kick's time must not move
// with it: the same kicks read the same offset whatever the band does to one deck's bass.
TEST(MixCheck, TheDecksBassEqDoesNotMoveTheKicks) {
    struct Case {
        const char* name;
        bool outgoingCut;   // which deck goes through its bass band at `gainDB`
        float gainDB;
        double offsetMs;
        bool bass;          // each deck's bass line between its kicks
    };
    const Case cases[] = {
        {"outgoing bass flat", true, 0, 8, false},
        {"outgoing bass -12 dB", true, -12, 8, false},
        {"outgoing bass -24 dB", true, -24, 8, false},
        {"incoming bass -24 dB, incoming early", false, -24, -6, false},
        {"outgoing bass -24 dB under bass lines", true, -24, 8, true},
    };
    const double bpm = 128, beat = 60.0 / bpm, seconds = 60;
    const double start = 8, end = 48;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Transition t = transitionOf(bpm, seconds + 10, start, end, 1);
        for (double m = 0; m < seconds; m += 0.0116) t.trace.push_back({m, {m, m + 4 * beat}});
        std::vector<float> outgoing = clubDeck(seconds, bpm, [](double) { return 0.0; }, c.bass);
        std::vector<float> incoming = clubDeck(seconds, bpm, [&](double) { return c.offsetMs / 1000; }, c.bass);
        std::vector<float>& cut = c.outgoingCut ? outgoing : incoming;
        cut = test::throughBassEq(cut, kRate, c.gainDB);
        const Report r = measure(t, outgoing, incoming, kRate);
        ASSERT_TRUE(r.medianMs);
        EXPECT_GE(r.matchedWindows, int(end - start - 4) - 4);
        EXPECT_NEAR(*r.medianMs, c.offsetMs, 1.0);
        for (const WindowOffset& w : r.offsets) EXPECT_NEAR(w.offsetMs, c.offsetMs, 2.0) << "window at " << w.time;
    }
}

// A kick whose attack is buried under a deck's other sounds is timed on whatever rises after its
// thump, some 30 ms late, and a quiet intro under a crossfade may have a few such kicks in a
// window. The kicks' offset is where most of the window's kicks meet, never the median between
// two groups of them (where no two kicks meet); two groups about as large say nothing of which
// holds the kicks. Each deck's place against its own grid reads its kicks the same way.
TEST(MixCheck, KicksInTwoGroupsAreNotReadBetweenThem) {
    struct Case {
        const char* name;
        int lateOfFour;   // incoming kicks in each four timed late
        bool reads;
    };
    const Case cases[] = {
        {"one incoming kick in four 30 ms late", 1, true},
        {"two incoming kicks in four 30 ms late", 2, false},
    };
    const double bpm = 128, beat = 60.0 / bpm, seconds = 60, offsetMs = 6, lateMs = 30;
    const double start = 8, end = 48;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Transition t = transitionOf(bpm, seconds + 10, start, end, 1);
        for (double m = 0; m < seconds; m += 0.0116) t.trace.push_back({m, {m, m + 4 * beat}});
        const std::vector<float> outgoing = clubDeck(seconds, bpm, [](double) { return 0.0; }, false);
        const std::vector<float> incoming = clubDeck(seconds, bpm, [&](double at) {
            return (offsetMs + (std::lround(at / beat) % 4 < c.lateOfFour ? lateMs : 0.0)) / 1000.0;
        }, false);
        const Report r = measure(t, outgoing, incoming, kRate);
        for (const WindowOffset& w : r.offsets) EXPECT_NEAR(w.offsetMs, offsetMs, 2.0) << "window at " << w.time;
        for (const WindowOffset& w : r.ownInOffsets) EXPECT_NEAR(w.offsetMs, offsetMs, 2.0) << "own window at " << w.time;
        EXPECT_EQ(r.medianMs.has_value(), c.reads);
        if (!c.reads) continue;
        EXPECT_GE(r.matchedWindows, int(end - start - 4) - 4);
        EXPECT_NEAR(*r.medianMs, offsetMs, 1.0);
    }
}

// A deck made of what an onset can meet on: kicks (as clubDeck's) on the beats, hi-hats (short
// noise bursts, no low band) on the off-beats, on every eighth or on the beats, or a 3:2 pulse
// (a hat, or a kick, every two thirds of a beat, three to two beats, from the first beat), each
// beat moved by `shift(t)`, beats `ratio` times as long as the tempo says (a deck played a little
// slow or fast).
struct Hits {
    bool kicks = false, offbeatHats = false, eighthHats = false, beatHats = false, pulse = false, pulseOfKicks = false;
};
std::vector<float> hitsDeck(double seconds, double bpm, Hits hits, const std::function<double(double)>& shift, double ratio = 1.0) {
    std::vector<float> x(size_t(seconds * kRate), 0.0f);
    const double beat = 60.0 / bpm * ratio;
    uint32_t noise = 777;
    auto hat = [&](int64_t at, float gain) {
        double previous = 0;
        for (int64_t i = 0; i < int64_t(0.03 * kRate); ++i) {
            if (at + i < 0 || at + i >= int64_t(x.size())) continue;
            noise = noise * 1664525u + 1013904223u;
            const double white = double(noise >> 8) / double(1 << 24) - 0.5;
            // The difference of white noise: its energy lies high, as a hat's does.
            x[size_t(at + i)] += gain * float(std::exp(-double(i) / kRate * 150) * (white - previous));
            previous = white;
        }
    };
    int k = 0;
    for (double t0 = 0; t0 < seconds; t0 += beat, ++k) {
        const int64_t s = int64_t(std::llround((t0 + shift(t0)) * kRate));
        if (hits.kicks) addKick(x, s);
        if (hits.offbeatHats || hits.eighthHats) hat(s + int64_t(beat / 2 * kRate), 0.4f);
        if (hits.eighthHats || hits.beatHats) hat(s, 0.4f);
        // The pulse's hits n * 2/3 beat that fall in this beat.
        for (int n = (3 * k + 1) / 2; (hits.pulse || hits.pulseOfKicks) && 2.0 * n / 3 < k + 1; ++n) {
            const int64_t at = s + int64_t(std::llround((2.0 * n / 3 - k) * beat * kRate));
            if (hits.pulseOfKicks) addKick(x, at);
            else hat(at, 0.4f);
        }
    }
    return x;
}

// The onset reading needs no kicks: where both decks hold hats (or one holds kicks with hats and
// the other hats alone, an intro) it reads their offset as the kicks would; where what the decks
// hold cannot meet (kicks against off-beat hats) or says nothing of where the beat lies (hats on
// every eighth), it reads nothing rather than the nearest fit.
TEST(MixCheck, TheOnsetsReadTheOffsetWhereTheDecksHaveNoKicksToPair) {
    struct Case {
        const char* name;
        Hits outgoing, incoming;
        double offsetMs, driftMsPer10s;
        double readShare;   // of the heard windows, at least (0: none may read)
    };
    const Hits kicksAndHats{true, true, false}, hatsOnly{false, true, false}, kicksOnly{true, false, false};
    const Hits eighths{false, false, true};
    const Case cases[] = {
        {"kicks and hats on both, incoming 12 ms late", kicksAndHats, kicksAndHats, 12, 0, 0.9},
        {"hats alone on both, incoming 25 ms early", hatsOnly, hatsOnly, -25, 0, 0.9},
        // The outgoing kicks' clicks, which the incoming deck lacks, weaken some windows below the bar.
        {"an intro of hats against kicks and hats", kicksAndHats, hatsOnly, 8, 0, 0.5},
        {"hats alone on both, 60 ms apart", hatsOnly, hatsOnly, 60, 0, 0.9},
        // Far apart, short of half a beat (480 ms), where which way they lie is still plain.
        {"hats alone on both, incoming 0.35 beat late", hatsOnly, hatsOnly, 168, 0, 0.9},
        {"hats alone on both, incoming 0.4 beat early", hatsOnly, hatsOnly, -192, 0, 0.9},
        {"hats alone on both, drifting 8 ms per 10 s", hatsOnly, hatsOnly, -10, 8, 0.9},
        {"kicks alone against hats alone", kicksOnly, hatsOnly, 0, 0, 0},
        {"hats on every eighth on both", eighths, eighths, 10, 0, 0},
    };
    const double bpm = 125, beat = 60.0 / bpm, seconds = 60;
    const double start = 8, end = 48;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Transition t = transitionOf(bpm, seconds + 10, start, end, 1);
        for (double m = 0; m < seconds; m += 0.0116) t.trace.push_back({m, {m, m + 4 * beat}});
        auto shift = [&](double at) { return (c.offsetMs + c.driftMsPer10s * (at - start) / 10.0) / 1000.0; };
        const std::vector<float> outgoing = hitsDeck(seconds, bpm, c.outgoing, [](double) { return 0.0; });
        const std::vector<float> incoming = hitsDeck(seconds, bpm, c.incoming, shift);
        const Report r = measure(t, outgoing, incoming, kRate);
        const int heardWindows = int(end - start - 4) + 1;
        EXPECT_GE(r.onsetAudibleSeconds, heardWindows - 1);
        if (c.readShare == 0) {
            EXPECT_EQ(r.onsetMatchedWindows, 0);
            EXPECT_FALSE(r.onsetMedianMs);
            continue;
        }
        EXPECT_GE(r.onsetMatchedWindows, c.readShare * heardWindows);
        ASSERT_TRUE(r.onsetMedianMs && r.onsetP90Ms && r.onsetDriftMsPer10s);
        const double mid = c.offsetMs + c.driftMsPer10s * ((start + end) / 2 - start) / 10.0;
        EXPECT_NEAR(*r.onsetMedianMs, mid, 1.5);
        for (const WindowOffset& w : r.onsetOffsets) EXPECT_NEAR(w.offsetMs, 1000 * shift(w.time), 2.0) << "window at " << w.time;
        EXPECT_NEAR(*r.onsetDriftMsPer10s, c.driftMsPer10s, 1.0);
        ASSERT_TRUE(r.downbeatBeats);
        EXPECT_EQ(*r.downbeatBeats, 0);
    }
}

// Drift is a line through every paired kick (and every onset window) across the whole overlap:
// an incoming deck whose beats run a known ratio long or short drifts by exactly that, one that
// does not shows none, and an overlap too short to tell says so instead of a figure.
TEST(MixCheck, DriftIsTheSlopeOfEveryReadingAcrossTheOverlap) {
    struct Case {
        const char* name;
        double ratio;           // the incoming deck's beats this much longer
        double start, end;      // the overlap, mix seconds
        std::optional<double> driftMsPer10s;
    };
    const Case cases[] = {
        {"no drift", 1.0, 8, 48, 0.0},
        {"incoming 0.05 % slow", 1.0005, 8, 48, 5.0},
        {"incoming 0.08 % fast", 0.9992, 8, 48, -8.0},
        {"incoming 0.05 % slow over 12 s", 1.0005, 20, 32, 5.0},
        {"an overlap of 7 s", 1.0005, 20, 27, std::nullopt},
    };
    const double bpm = 128, beat = 60.0 / bpm, seconds = 60;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Transition t = transitionOf(bpm, seconds + 10, c.start, c.end, 1);
        for (double m = 0; m < seconds; m += 0.0116) t.trace.push_back({m, {m, m + 4 * beat}});
        // The incoming deck's beats meet the outgoing ones at the overlap's start.
        const double lead = c.start * (c.ratio - 1);
        const std::vector<float> outgoing = hitsDeck(seconds, bpm, {true, true, false}, [](double) { return 0.0; });
        const std::vector<float> incoming = hitsDeck(seconds, bpm, {true, true, false}, [&](double) { return -lead; }, c.ratio);
        const Report r = measure(t, outgoing, incoming, kRate);
        ASSERT_TRUE(r.medianMs && r.onsetMedianMs);
        if (!c.driftMsPer10s) {
            EXPECT_FALSE(r.driftMsPer10s);
            EXPECT_FALSE(r.onsetDriftMsPer10s);
            EXPECT_FALSE(r.driftReason.isEmpty());
            EXPECT_FALSE(r.onsetDriftReason.isEmpty());
            continue;
        }
        ASSERT_TRUE(r.driftMsPer10s) << r.driftReason.toStdString();
        ASSERT_TRUE(r.onsetDriftMsPer10s) << r.onsetDriftReason.toStdString();
        EXPECT_NEAR(*r.driftMsPer10s, *c.driftMsPer10s, 0.5);
        EXPECT_NEAR(*r.onsetDriftMsPer10s, *c.driftMsPer10s, 0.5);
        EXPECT_GE(r.pairedKicks, int((c.end - c.start) / beat) - 4);
    }
}

// The kicks' figures rest on enough of them: a handful of kicks paired in one short stretch gives
// no median (the figures it gave kept apart, the downbeat read elsewhere), and kicks paired in two
// short stretches a few seconds apart give a median but no drift, though their kicks span the time.
TEST(MixCheck, TheKicksFiguresNeedEnoughKicksAndWindows) {
    struct Case {
        const char* name;
        std::vector<std::pair<double, double>> stretches;   // where the outgoing deck has kicks, mix seconds
        bool median, drift;
    };
    const Case cases[] = {
        {"kicks throughout", {{8, 48}}, true, true},
        {"two stretches of a few kicks, 6 s apart", {{20, 22.7}, {28.7, 31.4}}, true, false},
        {"one stretch of six kicks", {{20, 22.7}}, false, false},
    };
    const double bpm = 128, beat = 60.0 / bpm, seconds = 60, start = 8, end = 48, offsetMs = 6;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Transition t = transitionOf(bpm, seconds + 10, start, end, 1);
        for (double m = 0; m < seconds; m += 0.0116) t.trace.push_back({m, {m, m + 4 * beat}});
        // The outgoing deck heard only in its stretches.
        std::vector<float> outgoing = kicks(seconds, bpm, 0, [](double) { return 0.0; }, 0.8f);
        for (size_t i = 0; i < outgoing.size(); ++i) {
            const double at = double(i) / kRate;
            if (std::none_of(c.stretches.begin(), c.stretches.end(), [&](const auto& s) { return at >= s.first && at < s.second; }))
                outgoing[i] = 0.0f;
        }
        const std::vector<float> incoming = kicks(seconds, bpm, 0, [&](double) { return offsetMs / 1000.0; }, 0.5f);
        const Report r = measure(t, outgoing, incoming, kRate);
        ASSERT_GE(r.matchedWindows, 1);
        EXPECT_EQ(bool(r.medianMs), c.median) << r.pairedKicks << " kicks " << r.matchedWindows << " windows";
        EXPECT_EQ(bool(r.driftMsPer10s), c.drift) << r.matchedWindows << " windows";
        if (c.median) {
            EXPECT_NEAR(*r.medianMs, offsetMs, 1.5);
            EXPECT_EQ(r.downbeatFrom, Report::DownbeatFrom::Kicks);
        } else {
            ASSERT_TRUE(r.unreadMedianMs);
            EXPECT_NEAR(*r.unreadMedianMs, offsetMs, 1.5);
            EXPECT_FALSE(r.kickReason.isEmpty());
            EXPECT_NE(r.downbeatFrom, Report::DownbeatFrom::Kicks);
        }
        if (c.drift) EXPECT_NEAR(*r.driftMsPer10s, 0, 1.0);
        else EXPECT_FALSE(r.driftReason.isEmpty());
    }
}

// Each deck read against its own grid as played, where it plays alone as well as in the overlap:
// the offset between the decks needs nothing in common between them (one deck's kicks against
// the other's hats, a 3:2 pulse against a 4/4 beat, an intro of off-beat hats read by the kicks
// that follow it), holds a deck's hits off its grid and the grids' own offset, and shows a deck
// whose hits drift against its grid as played. A grid well off its deck's kicks reads as that
// (not as the hats that then sit near it), and a deck that says nothing of where its beat lies
// (off-beat hats alone, hits as strong either side of the beat) gives no offset rather than a
// guess. The kick reading, beside it, reads only decks that both hold kicks: hats over a silent
// low band and a pulse of three hits to two beats are none, and the downbeat rests on the own
// grids there, not on kicks paired with a third of the pulse's hits a third of a beat away.
TEST(MixCheck, EachDeckIsReadAgainstItsOwnGrid) {
    struct Case {
        const char* name;
        Hits outgoing, incoming;
        double outHitsMs, inHitsMs;   // each deck's hits behind its own grid
        double gridMs;                // the incoming grid behind the outgoing one (the trace)
        double inDriftMsPer10s;       // the incoming hits moving on against its grid
        bool introOfOffbeatHats;      // the incoming deck holds off-beat hats alone in the overlap
        bool kicksRead;               // both decks hold kicks in the overlap
        bool reads = true;
        double outPreviousUntil = 0;  // the outgoing deck played another track until then (mix s)
        int waitBeats = 0;            // the incoming deck stands cued this many beats into the transition
    };
    const Hits kicksOnly{true}, kicksAndHats{true, true}, offbeatHats{false, true}, beatHats{false, false, false, true};
    const Hits pulse{false, false, false, false, true}, pulseOfKicks{false, false, false, false, false, true};
    const Case cases[] = {
        {"kicks against hats on the beat, incoming 15 ms late", kicksOnly, beatHats, 0, 15, 0, 0, false, false},
        {"a 3:2 pulse against a 4/4 deck 10 ms late", pulse, kicksAndHats, 0, 10, 0, 0, false, false},
        {"a 3:2 pulse of kicks against a 4/4 deck 10 ms late", pulseOfKicks, kicksAndHats, 0, 10, 0, 0, false, false},
        {"outgoing hits 40 ms before its grid", kicksAndHats, kicksAndHats, -40, 0, 0, 0, false, true},
        {"the grids 20 ms apart, the hits on them", kicksAndHats, kicksAndHats, 0, 0, 20, 0, false, true},
        {"an intro of off-beat hats against kicks, 12 ms early", kicksOnly, kicksAndHats, 0, -12, 0, 0, true, false},
        {"incoming hits drifting 5 ms per 10 s against its grid", kicksAndHats, kicksAndHats, 0, 0, 0, 5, false, true},
        // Its off-beat hats then lie a tenth of a beat before the grid: the kicks say where its beat is.
        {"incoming kicks 0.4 beat after its grid", kicksAndHats, kicksAndHats, 0, 192, 0, 0, false, true},
        {"off-beat hats alone on the incoming deck", kicksAndHats, offbeatHats, 0, 0, 0, 0, false, false, false},
        // Its hits a sixth of a beat either side of the beat, none on it.
        {"a 3:2 pulse a sixth of a beat before its grid", kicksAndHats, pulse, 0, -80, 0, 0, false, false, false},
        // Its hits a quarter beat off this track's grid there: not this track.
        {"the outgoing deck's previous track until 28 s", kicksAndHats, kicksAndHats, 0, 0, 0, 0, false, true, true, 28},
        // Windows reaching into the blend are heard while their centres still find it standing.
        {"the incoming deck waiting 8 beats, the grids 6 ms apart", kicksAndHats, kicksAndHats, 0, 0, 6, 0, false, true, true, 0, 8},
    };
    const double bpm = 125, beat = 60.0 / bpm, seconds = 80;
    const double start = 64 * beat, end = start + 20, middle = start + 10;   // 30.7 s, 50.7 s
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Transition t = transitionOf(bpm, seconds + 10, start, end, 1);
        // The incoming deck cued 8 beats in until the blend, its grid `gridMs` behind the outgoing one.
        const double blend = start + c.waitBeats * beat;
        for (double m = 0; m < seconds; m += 0.0116)
            t.trace.push_back({m, {m < c.outPreviousUntil ? m + 100 : m, std::max(0.0, m - blend) + 8 * beat - c.gridMs / 1000}});
        auto inShift = [&](double at) { return (c.gridMs + c.inHitsMs + c.inDriftMsPer10s * (at - start) / 10.0) / 1000.0; };
        std::vector<float> outgoing = hitsDeck(seconds, bpm, c.outgoing, [&](double at) {
            return (at < c.outPreviousUntil ? 0.25 * beat : 0.0) + c.outHitsMs / 1000;
        });
        std::vector<float> incoming = hitsDeck(seconds, bpm, c.incoming, inShift);
        const std::vector<float> intro = hitsDeck(seconds, bpm, offbeatHats, inShift);
        // The outgoing deck stops at the transition's end, the incoming one plays from its start.
        for (size_t i = size_t(end * kRate); i < outgoing.size(); ++i) outgoing[i] = 0;
        for (size_t i = 0; i < incoming.size() && double(i) < end * kRate; ++i)
            incoming[i] = double(i) < blend * kRate ? 0.0f : c.introOfOffbeatHats ? intro[i] : incoming[i];
        const Report r = measure(t, outgoing, incoming, kRate);
        const double inAtMiddle = c.inHitsMs + c.inDriftMsPer10s * (middle - start) / 10.0;
        const double offsetAtMiddle = c.gridMs + inAtMiddle - c.outHitsMs;
        EXPECT_EQ(r.medianMs.has_value(), c.kicksRead);
        if (r.medianMs) {
            EXPECT_NEAR(*r.medianMs, offsetAtMiddle, 2.0);
        }
        if (!c.reads) {
            EXPECT_FALSE(r.ownMedianMs);
            EXPECT_FALSE(r.ownReason.isEmpty());
            continue;
        }
        ASSERT_TRUE(r.ownMedianMs && r.ownP90Ms && r.ownOutMs && r.ownInMs) << r.ownReason.toStdString();
        EXPECT_GE(r.ownWindows, 12);
        EXPECT_NEAR(*r.ownOutMs, c.outHitsMs, 2.0);
        EXPECT_NEAR(*r.ownInMs, inAtMiddle, 2.0);
        EXPECT_NEAR(*r.ownMedianMs, offsetAtMiddle, 2.0);
        EXPECT_LE(*r.ownP90Ms, std::abs(offsetAtMiddle) + std::abs(c.inDriftMsPer10s) + 2.0);
        ASSERT_TRUE(r.ownDriftMsPer10s) << r.ownReason.toStdString();
        EXPECT_NEAR(*r.ownDriftMsPer10s, c.inDriftMsPer10s, 1.0);
        // Where no kicks were read, the downbeat rests on the own grids.
        ASSERT_TRUE(r.downbeatMs && r.downbeatBeats);
        EXPECT_EQ(*r.downbeatBeats, 0);
        EXPECT_EQ(r.downbeatFrom, c.kicksRead ? Report::DownbeatFrom::Kicks : Report::DownbeatFrom::OwnGrids);
        EXPECT_NEAR(*r.downbeatMs, offsetAtMiddle, 2.0);
    }
}

// A deck read against its own grid over one short stretch (its kicks only after an intro, its run
// ended by the next re-cue) holds its place there: a drift fit through that stretch's kicks and
// carried back across the overlap would add the stretch's own lean to every window. Read over
// long enough, the same lean is the deck's drift.
TEST(MixCheck, ADeckReadOverOneShortStretchGivesNoDrift) {
    struct Case {
        const char* name;
        double runSeconds;   // the incoming deck plays its track this long after the overlap
        bool drifts;
    };
    const Case cases[] = {
        {"kicks read over 11 s after the overlap", 11, false},
        {"kicks read over 29 s after the overlap", 29, true},
    };
    const double bpm = 125, beat = 60.0 / bpm, seconds = 80;
    const double start = 64 * beat, end = start + 20, middle = start + 10;
    const double hitsMs = -12, leanMsPer10s = 10;   // the incoming kicks from the overlap's end on
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Transition t = transitionOf(bpm, seconds + 10, start, end, 1);
        const double runUntil = end + c.runSeconds;
        for (double m = 0; m < seconds; m += 0.0116)
            t.trace.push_back({m, {m, std::max(0.0, m - start) + 8 * beat + (m < runUntil ? 0 : 100)}});
        auto inShift = [&](double at) { return (hitsMs + leanMsPer10s * std::max(0.0, at - end) / 10.0) / 1000.0; };
        std::vector<float> outgoing = hitsDeck(seconds, bpm, {true, true}, [](double) { return 0.0; });
        std::vector<float> incoming = hitsDeck(seconds, bpm, {true, true}, inShift);
        const std::vector<float> intro = hitsDeck(seconds, bpm, {false, true}, inShift);
        for (size_t i = size_t(end * kRate); i < outgoing.size(); ++i) outgoing[i] = 0;
        for (size_t i = 0; i < size_t(end * kRate); ++i) incoming[i] = double(i) < start * kRate ? 0.0f : intro[i];
        const Report r = measure(t, outgoing, incoming, kRate);
        ASSERT_TRUE(r.ownInMs && r.ownMedianMs) << r.ownReason.toStdString();
        EXPECT_TRUE(r.ownInFromKicks);
        if (!c.drifts) {
            // No further out than the kicks that were read.
            EXPECT_FALSE(r.ownInDriftMsPer10s);
            EXPECT_GE(*r.ownInMs, hitsMs - 1);
            EXPECT_LE(*r.ownInMs, hitsMs + leanMsPer10s * c.runSeconds / 10.0);
            EXPECT_FALSE(r.ownDriftMsPer10s);
            EXPECT_TRUE(r.ownReason.startsWith("incoming deck")) << r.ownReason.toStdString();
            continue;
        }
        ASSERT_TRUE(r.ownInDriftMsPer10s && r.ownDriftMsPer10s) << r.ownReason.toStdString();
        EXPECT_NEAR(*r.ownInDriftMsPer10s, leanMsPer10s, 1.0);
        EXPECT_NEAR(*r.ownInMs, hitsMs + leanMsPer10s * (middle - end) / 10.0, 2.0);
    }
}

// Decks whose outputs end before the transition (a stem cut short) read nothing there, and say
// so: no offsets, and no downbeat nor where it came from.
TEST(MixCheck, DecksEndingBeforeTheTransitionReadNothing) {
    struct Case {
        const char* name;
        double outgoingSeconds, incomingSeconds;
    };
    const Case cases[] = {
        {"the incoming deck ends first", 60, 5},
        {"the outgoing deck ends first", 5, 60},
        {"both end first", 3, 5},
    };
    const double bpm = 125, start = 20, end = 40;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Transition t = transitionOf(bpm, 70, start, end, 1);
        for (double m = 0; m < 60; m += 0.0116) t.trace.push_back({m, {m, m}});
        const std::vector<float> outgoing = hitsDeck(c.outgoingSeconds, bpm, {true, true, false}, [](double) { return 0.0; });
        const std::vector<float> incoming = hitsDeck(c.incomingSeconds, bpm, {true, true, false}, [](double) { return 0.0; });
        const Report r = measure(t, outgoing, incoming, kRate);
        EXPECT_EQ(r.matchedWindows, 0);
        EXPECT_EQ(r.onsetMatchedWindows, 0);
        EXPECT_FALSE(r.medianMs);
        EXPECT_FALSE(r.onsetMedianMs);
        EXPECT_FALSE(r.downbeatMs);
        const QJsonObject o = toJson(r);
        EXPECT_TRUE(o["downbeatMs"].isNull());
        EXPECT_FALSE(o.contains("downbeatFrom"));
    }
}

// Where a downbeat was read, the JSON says what it rests on; where none was, nothing.
TEST(MixCheck, TheJsonSaysWhatTheDownbeatRestsOn) {
    Report r;
    EXPECT_FALSE(toJson(r).contains("downbeatFrom"));
    r.downbeatMs = 4.0;
    r.downbeatBeats = 0;
    EXPECT_EQ(toJson(r)["downbeatFrom"].toString(), "kicks");
    r.downbeatFrom = Report::DownbeatFrom::OwnGrids;
    EXPECT_EQ(toJson(r)["downbeatFrom"].toString(), "own grids");
    r.downbeatFrom = Report::DownbeatFrom::Onsets;
    EXPECT_EQ(toJson(r)["downbeatFrom"].toString(), "onsets");
}

} // namespace
