// The grid confidence weighs the evidence for a grid: the same music scores its own grid above a
// grid half a beat off it or at a wrong ratio of its tempo.
#include "analysis/AccurateBPMDetector.h"
#include "analysis/BarPhase.h"
#include "analysis/BeatGridRefiner.h"
#include "analysis/GridConfidence.h"
#include "analysis/KickAlignment.h"
#include "analysis/MetricalLevel.h"
#include "tools/trackgen/TrackGen.h"

#include <gtest/gtest.h>

#include <cmath>
#include <optional>
#include <vector>

using namespace ryvo;

namespace {

struct Measured {
    double margin, confidence;
};

// The kicks' verdict on a grid as the analysis gives it where they do not move the grid: where
// most of their level gathers half a beat or so away, the share on the grid against the share
// there.
double kickVerdict(const std::vector<KickAlignment::Kick>& kicks, double bpm, double downbeat) {
    const auto k = KickAlignment::phase(kicks, bpm, downbeat);
    if (!k || std::abs(k->bestMs) <= 60000.0 / bpm / 16 || k->bestShare < 1.5 * k->onGridShare) return 1.0;
    return k->onGridShare / k->bestShare;
}

// A minute of one pattern without an arrangement, its first beat at 0.3 s.
trackgen::TrackSpec loopSpec(trackgen::Style style, double bpm) {
    trackgen::TrackSpec spec;
    spec.style = style;
    spec.bpm = bpm;
    spec.seconds = 60;
    spec.firstBeat = 0.3;
    spec.arrangement = false;
    return spec;
}

// The evidence for a grid of `bpm` through `downbeat` laid on `audio`, everything but the grid
// itself taken as the analysis finds it for the track: the fit's scatter is the music's (how
// tightly its onsets keep time), so every grid is given the true grid's.
struct Fixture {
    const DecodedAudio& audio;
    std::vector<float> onsets = AccurateBPMDetector::onsetEnvelope(audio, audio.frames());
    std::vector<KickAlignment::Kick> kicks = KickAlignment::kickOnsets(audio);

    Measured grid(double bpm, double downbeat, double fitResidualMs, bool barClear = false) const {
        return weigh(bpm, downbeat, fitResidualMs, barClear, std::nullopt);
    }
    // The same with the bar evidence read as the analysis reads it: the music's sections, harmony
    // and kicks per beat of the grid from its earliest beat in the track, and how many of them name
    // the beat the grid lays its bars from.
    Measured gridWithBars(double bpm, double downbeat, double fitResidualMs, int beatsPerBar = 4) const {
        const double period = 60.0 / bpm, before = std::floor(downbeat / period);
        std::vector<double> beats;
        for (double t = downbeat - before * period; t < double(audio.frames()) / audio.sampleRate; t += period) beats.push_back(t);
        std::vector<const float*> channels;
        for (const auto& c : audio.channelData) channels.push_back(c.data());
        const BarPhase::Choice bars = BarPhase::choose(BarPhase::measure(channels, audio.frames(), audio.sampleRate, beats), beatsPerBar);
        const int laidFrom = int(int64_t(before) % beatsPerBar);
        return weigh(bpm, downbeat, fitResidualMs, GridConfidence::barPointsStandOut(bars.points),
                     BarPhase::votesFor(bars, laidFrom));
    }
    Measured weigh(double bpm, double downbeat, double fitResidualMs, bool barClear, std::optional<int> barVotes) const {
        GridConfidence::Inputs in;
        in.onsets = &onsets;
        in.sampleRate = audio.sampleRate;
        in.kicks = &kicks;
        in.bpm = bpm;
        in.downbeat = downbeat;
        in.readingBpm = bpm;
        in.fitResidualMs = fitResidualMs;
        in.barClear = barClear;
        in.barVotes = barVotes;
        in.kickCheck = kickVerdict(kicks, bpm, downbeat);
        const GridConfidence::Evidence e = GridConfidence::measure(in);
        return {GridConfidence::evidenceMargin(e), GridConfidence::confidence(e)};
    }
    // The scatter of the whole track's fit about its true grid (the music's own, a few tenths of
    // a ms for generated onsets).
    double trueFitMs(const trackgen::TrackSpec& spec) const {
        const auto fit = BeatGridRefiner::refine(onsets, audio.sampleRate, spec.bpm, spec.firstBeat);
        EXPECT_TRUE(fit);
        return fit ? fit->residualMs : 20.0;
    }
};

} // namespace

TEST(GridConfidence, TheTrueGridScoresAboveOneOffTheBeatOrAtAWrongRatio) {
    // Dance patterns whose onsets differ in where they lean: a kick on every beat with open hats
    // on the off-beats (the onsets weigh toward the off-beats, the kicks mark the beat: a grid
    // on the hats has the onsets for it and the kicks against it), and a breakbeat with its
    // kicks off the beat as a pattern. Each wrong grid must fall below the true one and below the
    // trust a blend needs; the true one must keep that trust, at 174 BPM (drum & bass) as at 120:
    // how usual a tempo is says nothing about the grid.
    struct Wrong {
        const char* name;
        double tempoRatio, phaseBeats;
    };
    const Wrong wrongs[] = {
        {"half a beat off", 1.0, 0.5},
        {"at two thirds of the tempo", 2.0 / 3.0, 0.0},
        {"at three halves of the tempo", 1.5, 0.0},
    };
    struct Case {
        trackgen::Style style;
        double bpm;
    };
    for (const Case& c : {Case{trackgen::Style::FourOnTheFloor, 120.0}, Case{trackgen::Style::Breakbeat, 122.0},
                          Case{trackgen::Style::DrumAndBass, 174.0}}) {
        SCOPED_TRACE(trackgen::styleName(c.style));
        const trackgen::TrackSpec spec = loopSpec(c.style, c.bpm);
        const trackgen::GeneratedTrack track = trackgen::generateTrack(spec);
        const Fixture f{track.audio};
        const double fitMs = f.trueFitMs(spec);
        const Measured truth = f.grid(c.bpm, spec.firstBeat, fitMs);
        EXPECT_GE(truth.confidence, 0.7) << truth.margin;
        for (const Wrong& w : wrongs) {
            SCOPED_TRACE(w.name);
            const double bpm = c.bpm * w.tempoRatio;
            if (bpm > MetricalLevel::kMaxBPM) continue;   // the analysis reads no grid that fast
            const Measured wrong = f.grid(bpm, spec.firstBeat + w.phaseBeats * 60.0 / c.bpm, fitMs);
            EXPECT_LT(wrong.margin, truth.margin);
            // A known limit: a breakbeat's grid at 3/2 of its tempo has a kick on every third of
            // its beats (the true ones) and few half a beat off, which reads as kicks marking its
            // beat, so the onsets leaning off its beats do not count against it.
            const bool kicksHideIt = c.style == trackgen::Style::Breakbeat && w.tempoRatio == 1.5;
            if (!kicksHideIt) EXPECT_LT(wrong.confidence, 0.7) << wrong.margin;
        }
    }
}

TEST(GridConfidence, AGridTheOnsetsScatterAboutIsTrustedOnlyWhereItsBarsAgree) {
    // The true grid of a four-on-the-floor track, given the fit of music whose onsets scatter
    // about it (as loose as the loosest exact grids of real music, a few ms, as a live drummer's
    // or a smeared mix's), is doubted on its own and trusted where the bar phase is clear: the
    // music's sections, harmony and kicks agree with its beats.
    const trackgen::TrackSpec spec = loopSpec(trackgen::Style::FourOnTheFloor, 124);
    const trackgen::GeneratedTrack track = trackgen::generateTrack(spec);
    const Fixture f{track.audio};
    constexpr double kLooseFitMs = 5;
    const Measured alone = f.grid(spec.bpm, spec.firstBeat, kLooseFitMs);
    const Measured withBars = f.grid(spec.bpm, spec.firstBeat, kLooseFitMs, true);
    EXPECT_LT(alone.confidence, 0.7) << alone.margin;
    EXPECT_GE(withBars.confidence, 0.7) << withBars.margin;
    // The same grid with the tight fit its generated onsets give is trusted without the bars.
    EXPECT_GE(f.grid(spec.bpm, spec.firstBeat, f.trueFitMs(spec)).confidence, 0.7);
}

TEST(GridConfidence, TheSamePatternFasterIsTrustedAsMuch) {
    // How usual a tempo is says nothing about a grid: the same pattern at 174 BPM as at 120, each
    // on its true grid, weighs at least as much (within a quarter of a unit of margin). A prior
    // that doubts fast grids would put the faster one most of a unit below.
    for (const trackgen::Style style : {trackgen::Style::FourOnTheFloor, trackgen::Style::Breakbeat, trackgen::Style::DrumAndBass}) {
        SCOPED_TRACE(trackgen::styleName(style));
        double margins[2] = {};
        for (int i = 0; i < 2; ++i) {
            const trackgen::TrackSpec spec = loopSpec(style, i == 0 ? 120.0 : 174.0);
            const trackgen::GeneratedTrack track = trackgen::generateTrack(spec);
            const Fixture f{track.audio};
            margins[i] = f.grid(spec.bpm, spec.firstBeat, f.trueFitMs(spec)).margin;
        }
        EXPECT_GE(margins[1], margins[0] - 0.25) << margins[0];
    }
}

TEST(GridConfidence, OpenHatsOnTheOffBeatsDoNotDoubtAGridItsKicksMark) {
    // Much dance music has loud open hats half a beat after every kick: its onsets weigh toward
    // the off-beats while the kicks mark the beat. Its true grid keeps the trust a blend needs.
    const trackgen::TrackSpec spec = loopSpec(trackgen::Style::FourOnTheFloor, 128);
    trackgen::GeneratedTrack track = trackgen::generateTrack(spec);
    const double beat = 60.0 / spec.bpm;
    uint32_t noise = 12345;
    for (double t = spec.firstBeat + beat / 2; t < spec.seconds; t += beat) {
        const int64_t start = int64_t(t * track.audio.sampleRate);
        float previous = 0;
        for (int64_t i = 0; i < int64_t(0.12 * track.audio.sampleRate) && start + i < track.audio.frames(); ++i) {
            noise = noise * 1664525u + 1013904223u;
            const float white = float(int32_t(noise >> 8) - (1 << 23)) / float(1 << 23);
            const float bright = white - previous;   // a first difference: the hiss of a hat
            previous = white;
            const float level = 0.6f * std::exp(-float(i) / float(0.03 * track.audio.sampleRate));
            for (auto& channel : track.audio.channelData) channel[size_t(start + i)] += level * bright;
        }
    }
    const Fixture f{track.audio};
    const Measured truth = f.grid(spec.bpm, spec.firstBeat, f.trueFitMs(spec));
    EXPECT_GE(truth.confidence, 0.7) << truth.margin;
}

TEST(GridConfidence, AGridTheOnsetsScatterAboutIsTrustedOnlyWhereTheMusicNamesItsBars) {
    // The true beats of a four-on-the-floor track whose chords change on its bar lines, given the
    // loose fit of the second test above, its bars laid from each beat of the bar in turn. The
    // chords stand out on one beat of the bar whichever beat the grid lays its bars from; only
    // from that beat do they vouch for the grid. From any other, nothing the music does names its
    // bars, and a mix would meet them a beat or more off.
    const trackgen::TrackSpec loop = loopSpec(trackgen::Style::FourOnTheFloor, 124);
    const trackgen::GeneratedTrack track = trackgen::generateTrack(loop);
    const Fixture f{track.audio};
    constexpr double kLooseFitMs = 5;
    const double beat = 60.0 / loop.bpm;
    for (int from = 0; from < 4; ++from) {
        SCOPED_TRACE(from);
        const Measured m = f.gridWithBars(loop.bpm, loop.firstBeat + from * beat, kLooseFitMs);
        if (from == 0)
            EXPECT_GE(m.confidence, 0.7) << m.margin;
        else
            EXPECT_LT(m.confidence, 0.7) << m.margin;
    }
}
