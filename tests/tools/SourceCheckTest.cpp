// The mix read against the tracks' own files: each deck's delay behind where the trace says it
// stands, the beat offset it gives with the grids and where each file's onsets sit against its
// grid, and the low-band hole, on synthetic decks whose files are known. Tracks with no steady
// kick: a bass note on the off-beats and hats between.
#include "tools/mixcheck/SourceCheck.h"

#include <cmath>
#include <gtest/gtest.h>

using namespace ryvo::mixcheck;

namespace {

constexpr double kSourceRate = 22050;

// A track of `seconds` at `bpm`: a bass note of `bassHz` (peak `bassLevel`) on every off-beat (none over [breakFrom,
// breakTo)), hats of a pseudo-random pattern on the sixteenths (so that no lag but the true one
// fits), seeded by `seed`; all of it `leadMs` before the grid's beats (a grid laid on a kick's low
// thump, behind the attack heard); and, unless `thumpHatMs` is 0, a hat on every beat that long
// after the rest (a hit on the thump).
std::vector<float> track(double seconds, double bpm, uint32_t seed, double bassHz, double leadMs, double thumpHatMs = 0,
                         double breakFrom = 0, double breakTo = 0, float bassLevel = 0.5f) {
    std::vector<float> x(size_t(seconds * kSourceRate), 0.0f);
    const double sixteenth = 60.0 / bpm / 4;
    uint32_t noise = seed;
    auto next = [&] {
        noise = noise * 1664525u + 1013904223u;
        return float(noise >> 8) / float(1 << 24);
    };
    auto hat = [&](int64_t s, float level) {
        for (int64_t i = 0; i < int64_t(0.03 * kSourceRate) && s + i < int64_t(x.size()); ++i)
            x[size_t(s + i)] += level * float(std::exp(-double(i) / kSourceRate * 120)) * (next() - 0.5f);
    };
    for (int k = 0; double(k) * sixteenth < seconds; ++k) {
        const double t = k * sixteenth;
        const auto s = int64_t((t - leadMs / 1000.0) * kSourceRate);
        if (s < 0) continue;
        if (thumpHatMs > 0 && k % 4 == 0) hat(s + int64_t(thumpHatMs / 1000.0 * kSourceRate), 0.3f);
        if (k % 4 == 2 && !(t >= breakFrom && t < breakTo))
            for (int64_t i = 0; i < int64_t(0.2 * kSourceRate) && s + i < int64_t(x.size()); ++i)
                x[size_t(s + i)] += bassLevel * float(std::sin(2 * M_PI * bassHz * double(i) / kSourceRate));
        if (next() < 0.6f) hat(s, 0.1f + 0.2f * next());
    }
    return x;
}

TrackGrid gridOf(double bpm, double seconds) {
    TrackGrid g;
    g.bpm = bpm;
    for (double t = 0; t < seconds; t += 60.0 / bpm) g.beatGrid.push_back(t);
    return g;
}

// A transition over [start, end) from deck 1 to deck 2, both tracks `trackSeconds` long on straight
// grids at `bpm`; over `mixSeconds` of trace, deck 1 plays throughout and deck 2 is cued at its
// second `inAt` until the start, then plays.
Transition transitionOf(double start, double end, double bpm, double trackSeconds, double mixSeconds, double inAt) {
    Transition t;
    t.start = start;
    t.end = end;
    t.fromDeck = 1;
    t.fromTrack = gridOf(bpm, trackSeconds);
    t.toTrack = gridOf(bpm, trackSeconds);
    t.fromTrack.title = "a";
    t.toTrack.title = "b";
    for (double m = 0; m < mixSeconds; m += 0.0116) t.trace.push_back({m, {m, m < start ? inAt : inAt + (m - start)}});
    return t;
}

} // namespace

// Each deck plays its file some milliseconds later than the trace says (a playback delay); the
// offset between the decks' grids is theirs as the trace places them plus the difference of those
// delays, and between the beats as heard it moves further by where each file's onsets sit against
// its grid: grids laid apart so that the onsets meet read as in step, a track with a hit on its
// grid's beats after its onsets (a hat on a kick's thump) heard at the first. The outgoing deck's bass is
// cut half-way while the incoming track is in a bass break of its own: a hole of as long as the
// break lasts after the cut.
TEST(SourceCheck, ReadsEachDecksDelayTheBeatOffsetAndTheLowBandHole) {
    struct Case {
        const char* name;
        double outDelayMs, inDelayMs;
        double gridMs;       // the incoming grid behind the outgoing one, as the trace places them
        double outLeadMs, inLeadMs;   // each file's onsets before its grid's beats
        double inThumpHatMs;          // a hat on the incoming file's beats this long after its onsets
        bool cutInBreak;     // the outgoing bass cut while the incoming track has none
    };
    const Case cases[] = {
        {"in step", 0, 0, 0, 0, 0, 0, false},
        {"incoming deck 30 ms late", 0, 30, 0, 0, 0, 0, false},
        {"both 40 ms late, grids 8 ms apart", 40, 40, 8, 0, 0, 0, false},
        {"outgoing 25 ms late, a bass cut into a break", 25, 0, -5, 0, 0, 0, true},
        {"incoming onsets 20 ms early, its grid 20 ms behind: the onsets meet", 0, 0, 20, 0, 20, 0, false},
        {"incoming onsets 20 ms early, grids in step", 0, 0, 0, 0, 20, 0, false},
        {"both early, 10 and 25 ms, grids 15 ms apart, a deck late", 12, 0, 15, 10, 25, 0, false},
        {"outgoing onsets 20 ms early, grids in step", 0, 0, 0, 20, 0, 0, false},
        {"incoming onsets 12 ms early, a hat on its grid's beats, grids in step", 0, 0, 0, 0, 12, 12, false},
    };
    const double bpm = 125, beat = 60.0 / bpm, seconds = 60, start = 40 * beat, end = start + 24;
    const double entry = 20 * beat;   // the incoming track's second at the transition's start: on a beat, as the start
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The incoming track is in a break of its own from 4 s to 16 s into the transition.
        // Two different bass notes: the same one, a few milliseconds apart, would cancel itself.
        const std::vector<float> fromFile = track(seconds + 20, bpm, 7, 60, c.outLeadMs),
                                 toFile = track(seconds + 20, bpm, 11, 47, c.inLeadMs, c.inThumpHatMs, entry + 4, entry + 16);
        // The incoming grid's beats fall `gridMs` after the outgoing one's.
        const double inAt = entry - c.gridMs / 1000.0;
        const Transition t = transitionOf(start, end, bpm, seconds + 20, seconds, inAt);
        std::vector<float> deck1(size_t(seconds * kSourceRate), 0.0f), deck2(deck1.size(), 0.0f);
        const double cut = (start + end) / 2;
        for (size_t i = 0; i < deck1.size(); ++i) {
            const double m = double(i) / kSourceRate;
            if (m < end) {
                const auto s = int64_t((m - c.outDelayMs / 1000.0) * kSourceRate);
                // The cut takes the whole deck out where it is asked for: the bass and the rest.
                const bool cutHere = c.cutInBreak && m >= cut;
                if (s >= 0 && !cutHere) deck1[i] = fromFile[size_t(s)];
            }
            if (m >= start) {
                const auto s = int64_t((inAt + (m - start) - c.inDelayMs / 1000.0) * kSourceRate);
                if (s >= 0) deck2[i] = toFile[size_t(s)];
            }
        }
        const SourceAudio from{fromFile, kSourceRate}, to{toFile, kSourceRate};
        const SourceReport r = measureAgainstSources(t, deck1, deck2, kSourceRate, &from, &to);
        ASSERT_TRUE(r.outLagMs && r.inLagMs);
        EXPECT_NEAR(*r.outLagMs, c.outDelayMs, 1.5);
        EXPECT_NEAR(*r.inLagMs, c.inDelayMs, 1.5);
        ASSERT_TRUE(r.outOnsetPhaseMs && r.inOnsetPhaseMs);
        // An onset peaks in the envelope a millisecond or two into the hit, on either track alike.
        EXPECT_NEAR(*r.outOnsetPhaseMs, -c.outLeadMs, 3.0);
        EXPECT_NEAR(*r.inOnsetPhaseMs, -c.inLeadMs, 3.0);
        ASSERT_TRUE(r.medianMs && r.gridsMedianMs);
        const double grids = c.gridMs + c.inDelayMs - c.outDelayMs;
        EXPECT_NEAR(*r.gridsMedianMs, grids, 2.0);
        EXPECT_NEAR(*r.medianMs, grids - c.inLeadMs + c.outLeadMs, 2.0);
        ASSERT_TRUE(r.holeSeconds);
        // The break runs to 16 s into the transition, the cut from 12 s: 4 s without bass.
        if (c.cutInBreak)
            EXPECT_NEAR(*r.holeSeconds, entry + 16 - (entry + cut - start), 0.6);
        else
            EXPECT_LT(*r.holeSeconds, 0.5);
    }
    // Without a deck's file nothing is read, and it says why.
    Transition t;
    const SourceReport none = measureAgainstSources(t, {}, {}, kSourceRate, nullptr, nullptr);
    EXPECT_FALSE(none.hasSources);
    EXPECT_FALSE(none.reason.isEmpty());
}

// What the mix takes away, not what the music has: once the outgoing bass is cut and the incoming
// deck carries its own near its track's body, the mix is judged against the incoming track alone.
// A lighter incoming bass, or a break of its own after the hand-over, is then no hole (though under
// the louder file it reads as one: that figure is kept beside); a cut into its break before it
// carries any, or a cut of the incoming deck itself after the hand-over, is.
TEST(SourceCheck, AHoleIsWhatTheMixTakesAwayNotTheIncomingTracksOwnBass) {
    struct Case {
        const char* name;
        float inBassLevel;
        double breakFrom, breakTo;   // the incoming track's own break, seconds into the transition
        double inCutFrom, inCutTo;   // the incoming deck cut, seconds into the transition
        double madeAtLeast, madeAtMost, louderAtLeast;
    };
    // The outgoing deck is cut 12 s into a 24 s transition.
    const Case cases[] = {
        {"an incoming bass 9 dB lighter", 0.5f * 0.355f, 0, 0, 0, 0, 0, 0.9, 10},
        {"a 2 s break of the incoming track's own after the hand-over", 0.5f, 15, 17, 0, 0, 0, 0.5, 1.5},
        {"the cut into the incoming track's break, 4 s before its bass", 0.5f, 4, 16, 0, 0, 3.4, 4.6, 3.4},
        {"the incoming deck cut for 3 s after the hand-over", 0.5f, 0, 0, 16, 19, 2.5, 3.5, 2.5},
    };
    const double bpm = 125, beat = 60.0 / bpm, seconds = 60, start = 40 * beat, end = start + 24, entry = 20 * beat;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::vector<float> fromFile = track(seconds + 20, bpm, 7, 60, 0),
                                 toFile = track(seconds + 20, bpm, 11, 47, 0, 0, entry + c.breakFrom, entry + c.breakTo, c.inBassLevel);
        const Transition t = transitionOf(start, end, bpm, seconds + 20, seconds, entry);
        std::vector<float> deck1(size_t(seconds * kSourceRate), 0.0f), deck2(deck1.size(), 0.0f);
        for (size_t i = 0; i < deck1.size(); ++i) {
            const double m = double(i) / kSourceRate, in = m - start;
            if (m < start + 12) deck1[i] = fromFile[i];
            if (m >= start && !(in >= c.inCutFrom && in < c.inCutTo)) deck2[i] = toFile[size_t((entry + in) * kSourceRate)];
        }
        const SourceAudio from{fromFile, kSourceRate}, to{toFile, kSourceRate};
        const SourceReport r = measureAgainstSources(t, deck1, deck2, kSourceRate, &from, &to);
        ASSERT_TRUE(r.holeSeconds && r.louderHoleSeconds);
        EXPECT_GE(*r.holeSeconds, c.madeAtLeast);
        EXPECT_LE(*r.holeSeconds, c.madeAtMost);
        EXPECT_GE(*r.louderHoleSeconds, c.louderAtLeast);
    }
}
