// The mix check's reading of each deck's bar 1 from its own audio: decks whose grids say the
// downbeats meet while the audio's accented beat (the bar's first) lies a beat or two after a
// grid's bar line, read over the seconds each deck plays alone (beyond the trace's reach).
#include "tools/mixcheck/AudioBars.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <limits>

using namespace ryvo::mixcheck;

namespace {

constexpr double kBarsRate = 22050, kBpm = 125, kBeat = 60.0 / kBpm;

// A kick on every beat of a track played from `lead` beats in at mix second 0 (or where
// `mixAt` puts the track's second); the kicks of the track's beats accentBeat, accentBeat + 4, …
// at `accent`, the others at 0.35.
std::vector<float> accentedDeck(double seconds, int lead, int accentBeat, float accent = 0.9f,
                                const std::function<double(double)>& mixAt = {}) {
    std::vector<float> x(size_t(seconds * kBarsRate), 0.0f);
    for (int i = lead;; ++i) {
        const double at = mixAt ? mixAt(i * kBeat) : (i - lead) * kBeat;
        const int64_t s = int64_t(std::llround(at * kBarsRate));
        if (s >= int64_t(x.size())) break;
        if (s < 0) continue;
        const float gain = (i - accentBeat) % 4 == 0 ? accent : 0.35f;
        for (int64_t k = 0; k < int64_t(0.15 * kBarsRate) && s + k < int64_t(x.size()); ++k) {
            const double u = double(k) / kBarsRate;
            x[size_t(s + k)] += gain * float(std::exp(-u * 25) * std::sin(2 * M_PI * 55 * u));
        }
    }
    return x;
}

TrackGrid barsOfFour(double seconds) {
    TrackGrid g;
    g.bpm = kBpm;
    for (double t = 0; t < seconds; t += kBeat) g.beatGrid.push_back(t);
    for (size_t i = 0; i < g.beatGrid.size(); i += 4) g.barPositions.push_back(g.beatGrid[i]);
    return g;
}

} // namespace

TEST(AudioBars, TheAudiosBarOneMovesTheDownbeatOffset) {
    struct Case {
        const char* name;
        int outAccent, inAccent;   // beats after the grid's bar line where each track accents bar 1
        int beats;                 // the audio's downbeat offset, whole beats
    };
    const Case cases[] = {
        {"both on their grids' bar lines", 0, 0, 0},
        {"incoming bar 1 a beat after its grid's", 0, 1, -1},
        {"outgoing bar 1 two beats after its grid's", 2, 0, 2},
        {"both a beat after", 1, 1, 0},
    };
    const double seconds = 120, start = 45, end = 75;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Transition t;
        t.start = start, t.end = end, t.fromDeck = 1;
        t.fromTrack = barsOfFour(seconds + 10);
        t.toTrack = barsOfFour(seconds + 10);
        // Outgoing at its track's second m, incoming two bars further in: the grids' downbeats
        // meet. The outgoing deck stops where the transition ends, as a render's does.
        for (double m = start - 8; m < end + 8; m += 0.0116) t.trace.push_back({m, {std::min(m, end), m + 8 * kBeat}});
        const std::vector<float> out = accentedDeck(seconds, 0, c.outAccent), in = accentedDeck(seconds, 8, c.inAccent);
        const Report r = measure(t, out, in, kBarsRate);
        ASSERT_TRUE(r.downbeatBeats && r.downbeatMs);
        EXPECT_EQ(*r.downbeatBeats, 0);
        const AudioDownbeat a = audioDownbeat(t, r, out, in, kBarsRate);
        EXPECT_EQ(a.out.beatsAfterGrid, c.outAccent) << a.out.evidence.toStdString();
        EXPECT_EQ(a.in.beatsAfterGrid, c.inAccent) << a.in.evidence.toStdString();
        ASSERT_TRUE(a.beats && a.ms);
        EXPECT_EQ(*a.beats, c.beats);
        EXPECT_NEAR(*a.ms, *r.downbeatMs - c.beats * kBeat * 1000, 0.5);
    }
}

TEST(AudioBars, EvenKicksNameNoBarOne) {
    Transition t;
    t.start = 45, t.end = 75, t.fromDeck = 1;
    t.fromTrack = t.toTrack = barsOfFour(130);
    for (double m = 37; m < 83; m += 0.0116) t.trace.push_back({m, {m, m}});
    const std::vector<float> even = accentedDeck(120, 0, 0, 0.35f);
    const Report r = measure(t, even, even, kBarsRate);
    const AudioDownbeat a = audioDownbeat(t, r, even, even, kBarsRate);
    EXPECT_FALSE(a.out.beatsAfterGrid);
    EXPECT_FALSE(a.beats);
    EXPECT_EQ(audioDownbeatCell(a).trimmed(), QStringLiteral("-/-"));
}

TEST(AudioBars, AnIncomingDeckIsReadOnTheBeatsItPlayedThroughItsRampAndNotPastItsNextTransition) {
    // The incoming deck plays at the outgoing tempo until `rampAt`, then runs 8 % faster: its
    // beats lie where the trace says, not on the line of the trace's last seconds (over two
    // seconds early at the blend's end), and where the trace ends before the ramp, the next
    // transition bounds the seconds read alone on that line.
    struct Case {
        const char* name;
        double rampAfter, traceAfter, audioAfter;   // seconds after the blend's end
        double nextStart;                            // the next transition's start
    };
    const double start = 45, end = 75, fast = 1.08, none = std::numeric_limits<double>::infinity();
    const Case cases[] = {
        {"back to its own tempo in the trace's last second, until the render stops", 29, 30, 30, none},
        {"faster from the next transition on, 12 s after the trace", 20, 8, 60, end + 20},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const double rampAt = end + c.rampAfter;
        const auto positionAt = [&](double m) { return m <= rampAt ? m + 8 * kBeat : rampAt + 8 * kBeat + (m - rampAt) * fast; };
        const auto mixAt = [&](double p) {
            const double r = rampAt + 8 * kBeat;
            return p <= r ? p - 8 * kBeat : rampAt + (p - r) / fast;
        };
        Transition t;
        t.start = start, t.end = end, t.fromDeck = 1;
        t.fromTrack = t.toTrack = barsOfFour(200);
        for (double m = start - 30; m < end + c.traceAfter; m += 0.0116) t.trace.push_back({m, {std::min(m, end), positionAt(m)}});
        const std::vector<float> out = accentedDeck(end + c.audioAfter, 0, 0),
                                 in = accentedDeck(end + c.audioAfter, 0, 1, 0.9f, mixAt);
        const Report r = measure(t, out, in, kBarsRate);
        const AudioDownbeat a = audioDownbeat(t, r, out, in, kBarsRate, 0.0, c.nextStart);
        EXPECT_EQ(a.in.beatsAfterGrid, 1) << a.in.evidence.toStdString();
        EXPECT_EQ(a.out.beatsAfterGrid, 0) << a.out.evidence.toStdString();
    }
}
