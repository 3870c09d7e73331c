// The DJ mix end to end, offline, on generated tracks with a known arrangement (8-bar phrases,
// drops, builds, breakdowns): the files are analysed as the library's import analyses them, then
// the engine mixes them in DJ-mix mode. The transition must start on a phrase line of the outgoing
// track and the incoming track must enter where the plan said.
#include "engine/DJEngine.h"
#include "library/ModelStore.h"
#include "platform/UserDefaults.h"

#include "support/StoreSql.h"
#include "support/TestEnv.h"
#include "tools/common/WavWriter.h"
#include "tools/render/AutoMix.h"
#include "tools/trackgen/StructuredTrack.h"

#include "support/VoicePeer.h"

#include <cmath>
#include <functional>
#include <gtest/gtest.h>
#include <iostream>

using namespace ryvo;
using namespace ryvo::test;

namespace {

constexpr double kRenderRate = 22050;

// A generated track written into the home as `name` and analysed as the library's import analyses
// it; its bar length in `barSeconds`. Nothing (a failure recorded) when that fails.
// `edit`, where given, changes the audio (planar channels) before it is written.
TrackPtr generatedTrack(const TempHome& home, const QString& name, double bpm, uint32_t seed, std::vector<trackgen::SectionSpec> sections,
                        double* barSeconds = nullptr, const std::function<void(std::vector<std::vector<float>>&, double bar)>& edit = {}) {
    trackgen::StructureSpec spec;
    spec.bpm = bpm;
    spec.sampleRate = kRenderRate;
    spec.seed = seed;
    spec.sections = std::move(sections);
    auto generated = trackgen::generateStructuredTrack(spec);
    if (barSeconds) *barSeconds = generated.barSeconds;
    if (edit) edit(generated.audio.channelData, generated.barSeconds);
    const QString path = home.file(name);
    if (!wav::writePlanar(path, generated.audio.channelData, int(kRenderRate))) {
        ADD_FAILURE() << "cannot write " << path.toStdString();
        return nullptr;
    }
    QString error;
    TrackPtr t = tools::analysedTrackForFile(path, &error);
    if (!t) ADD_FAILURE() << error.toStdString();
    return t;
}

// Mean power of interleaved stereo over [from, to) seconds, dB.
double levelDB(const std::vector<float>& stereo, double from, double to) {
    const size_t i0 = size_t(std::max(0.0, from) * kRenderRate) * 2, i1 = std::min(stereo.size(), size_t(std::max(0.0, to) * kRenderRate) * 2);
    double sum = 0;
    for (size_t i = i0; i < i1; ++i) sum += double(stereo[i]) * stereo[i];
    return i1 > i0 ? 10 * std::log10(std::max(sum / double(i1 - i0), 1e-20)) : -200.0;
}

// The quietest second inside the transition (a quarter of a second apart) against the quieter of
// the second before it began and the second after it ended, dB (negative: a hole), and where it
// lies, seconds into the transition; and the loudest against the louder of those two seconds (a
// positive figure: a rise over both tracks at their own level).
struct Deepest {
    double dB = 0, at = 0;
    double loudestDB = -200, loudestAt = 0;
};
Deepest deepestSecond(const tools::AutoMixResult& r, const tools::AutoMixTransition& t) {
    const double start = double(t.startFrame) / kRenderRate, end = double(t.endFrame) / kRenderRate;
    const double before = levelDB(r.audio, start - 1, start), after = levelDB(r.audio, end, end + 1);
    const double quieter = std::min(before, after), louder = std::max(before, after);
    Deepest d;
    for (double w = start; w + 1 <= end; w += 0.25) {
        const double level = levelDB(r.audio, w, w + 1);
        if (level - quieter < d.dB) {
            d.dB = level - quieter;
            d.at = w - start;
        }
        if (level - louder > d.loudestDB) {
            d.loudestDB = level - louder;
            d.loudestAt = w - start;
        }
    }
    return d;
}

// How far a second inside a transition may rise over the louder side: two decks held full at once
// stand 3 dB over either where unrelated and up to 6 dB where their beats meet in phase; a blend
// that hands the level over stays under both (these renders rise 1.8 dB at most, Echo Out's).
constexpr double kLoudestRiseDB = 3.0;

// The DJ mix of the tracks with `strategy` forced, rendered to 2 s past its first transition.
tools::AutoMixResult forcedTransition(const QVector<TrackPtr>& tracks, int strategy) {
    tools::AutoMixOptions options;
    options.sampleRate = kRenderRate;
    options.djMix = true;
    options.strategy = strategy;
    options.maxTransitions = 1;
    options.afterTransitionSeconds = 2;
    return tools::runAutoMix(tracks, options);
}

TEST(DJMixRender, TransitionStartsOnAnOutgoingPhraseLineAndTheIncomingTrackEntersOnThePlannedCue) {
    TempHome home;
    VoicePeer backend;
    UserDefaults::standard().set("wemboURL", backend.url());
    const double tempi[] = {128, 126};
    QVector<TrackPtr> tracks;
    double phraseSeconds[2] = {};
    for (int i = 0; i < 2; ++i) {
        // After the first drop, 8-bar drops alternate with 8-bar breakdowns: wherever the minimum
        // play time falls, a drop is playing or one lies less than 16 s ahead, so the decision
        // waits for a drop's end, which is a phrase line.
        using K = trackgen::SectionKind;
        double bar = 0;
        const TrackPtr t = generatedTrack(home, QStringLiteral("track%1.wav").arg(i), tempi[i], uint32_t(i + 3),
                                          {{K::Intro, 16}, {K::Build, 8}, {K::Drop, 16}, {K::Breakdown, 8}, {K::Build, 8},
                                           {K::Drop, 8}, {K::Breakdown, 8}, {K::Drop, 8}, {K::Breakdown, 8}, {K::Drop, 8},
                                           {K::Breakdown, 8}, {K::Drop, 8}, {K::Outro, 16}},
                                          &bar);
        phraseSeconds[i] = 8 * bar;
        ASSERT_TRUE(t);
        EXPECT_NEAR(t->smartBPM(), tempi[i], 1.0);
        ASSERT_TRUE(t->beatGrid());
        tracks << t;
    }
    tools::AutoMixOptions options;
    options.sampleRate = kRenderRate;
    options.maxTracks = 2;
    options.djMix = true;
    options.maxSeconds = 600;
    const tools::AutoMixResult r = tools::runAutoMix(tracks, options);
    ASSERT_EQ(r.transitions.size(), 1);
    const tools::AutoMixTransition& t = r.transitions.first();
    std::cout << qPrintable(tools::describe(t, 1, kRenderRate)) << std::endl;
    EXPECT_TRUE(t.completed);
    ASSERT_TRUE(t.planned);

    // A phrase line of the outgoing track (the first beat is at 0 s), within one beat.
    const double beatOut = 60.0 / tempi[0];
    const double phrase = phraseSeconds[0];
    const double offLine = std::abs(t.outgoingPosition - std::round(t.outgoingPosition / phrase) * phrase);
    EXPECT_LE(offLine, beatOut) << "outgoing from " << t.outgoingPosition << " s";

    // The incoming track ran for the crossfade and its half-second settle at the outgoing tempo
    // from its planned entry.
    const double rate = tracks[0]->smartBPM() / tracks[1]->smartBPM();
    const double entered = t.incomingPositionAtEnd - (t.crossfadeSeconds + 0.5) * rate;
    EXPECT_LE(std::abs(entered - t.entrySeconds), 60.0 / tempi[1]) << "entered at " << entered << " s, planned " << t.entrySeconds << " s";

    // The log says why it went, how long and which strategy.
    EXPECT_TRUE(r.log.contains("║ Reason allowed: " + t.reason)) << t.reason.toStdString();
    EXPECT_GE(r.log.filter("🎯 Transition: ").size(), 1);
    EXPECT_GE(r.log.filter("   🎛️ → ").size(), 1);
    EXPECT_EQ(r.playOrder.size(), 2);
    if (::testing::Test::HasFailure()) std::cout << r.log.join('\n').toStdString() << std::endl;
}

// A DJ-mix transition between two steady generated tracks keeps the mix's level: no second inside
// it falls more than 6 dB under both the second before it began and the second after it ended,
// whichever strategy runs, nor rises more than 3 dB over the louder of them. The outgoing track
// leaves and the incoming one enters in a long drop, so the level on either side is each track at
// its full level. Before, Filter Sweep (its outgoing bass cut while the incoming deck was still
// behind its high-pass and a low fader) fell 6.8 dB and Echo Out (its outgoing deck on a straight
// fade, gated and thinned, before the incoming one opened) 7.0 dB.
TEST(DJMixRender, NoSecondInsideATransitionFallsSixDecibelsUnderOrRisesThreeOverBothSides) {
    TempHome home;
    VoicePeer backend;
    UserDefaults::standard().set("wemboURL", backend.url());
    UserDefaults::standard().set("autoGainEnabled", true);
    const double tempi[] = {128, 126};
    QVector<TrackPtr> tracks;
    for (int i = 0; i < 2; ++i) {
        using K = trackgen::SectionKind;
        const TrackPtr t = generatedTrack(home, QStringLiteral("steady%1.wav").arg(i), tempi[i], uint32_t(i + 5),
                                          i == 0 ? std::vector<trackgen::SectionSpec>{{K::Intro, 8}, {K::Drop, 64}}
                                                 : std::vector<trackgen::SectionSpec>{{K::Drop, 64}});
        ASSERT_TRUE(t);
        tracks << t;
    }
    for (int strategy = 0; strategy < 10; ++strategy) {
        const tools::AutoMixResult r = forcedTransition(tracks, strategy);
        ASSERT_EQ(r.transitions.size(), 1);
        const tools::AutoMixTransition& t = r.transitions.first();
        SCOPED_TRACE(t.strategy.toStdString());
        ASSERT_TRUE(t.completed);
        const Deepest deepest = deepestSecond(r, t);
        std::cout << t.strategy.toStdString() << ": " << double(t.endFrame - t.startFrame) / kRenderRate << " s, deepest second " << deepest.dB
                  << " dB under both sides, " << deepest.at << " s in; loudest " << deepest.loudestDB << " dB over the louder side, "
                  << deepest.loudestAt << " s in" << std::endl;
        EXPECT_GE(deepest.dB, -6.0) << deepest.at << " s into the transition";
        EXPECT_LE(deepest.loudestDB, kLoudestRiseDB) << deepest.loudestAt << " s into the transition";
    }
}

// The generated arrangement a DJ mix meets most: a 30 s intro, a build 15-18 dB under the drop
// that follows it, two long drops with a breakdown between, an outro.
std::vector<trackgen::SectionSpec> fullArrangement() {
    using K = trackgen::SectionKind;
    return {{K::Intro, 16}, {K::Build, 8}, {K::Drop, 32}, {K::Breakdown, 16}, {K::Build, 8}, {K::Drop, 32}, {K::Outro, 16}};
}

// Two tracks of that arrangement, 126 then 128 BPM; the incoming one's bar in `incomingBar`.
// Fewer than two where one could not be made (a failure recorded).
QVector<TrackPtr> arrangedPair(const TempHome& home, double* incomingBar = nullptr) {
    const double tempi[] = {126, 128};
    QVector<TrackPtr> tracks;
    for (int i = 0; i < 2; ++i) {
        const TrackPtr t = generatedTrack(home, QStringLiteral("arranged%1.wav").arg(i), tempi[i], uint32_t(i + 1), fullArrangement(),
                                          i == 1 ? incomingBar : nullptr);
        if (!t) return tracks;
        tracks << t;
    }
    return tracks;
}

// The transition forced to `strategy` over the arranged pair (the incoming bar `incomingBar`): it
// completes, the incoming deck is in its drop (bars 24 to 56) when it ends, and the level after it
// stays within 3 dB of the second before it began. The render, for further checks; a failure
// recorded (and no transition) where it did not run.
tools::AutoMixResult expectTheIncomingDropTakesOver(const QVector<TrackPtr>& tracks, planning::TransitionStrategy strategy, double incomingBar) {
    tools::AutoMixResult r = forcedTransition(tracks, int(strategy));
    if (r.transitions.size() != 1 || !r.transitions.first().completed) {
        ADD_FAILURE() << "no completed transition";
        r.transitions.clear();
        return r;
    }
    const tools::AutoMixTransition& t = r.transitions.first();
    const double start = double(t.startFrame) / kRenderRate, end = double(t.endFrame) / kRenderRate;
    const double step = levelDB(r.audio, end, end + 1) - levelDB(r.audio, start - 1, start);
    std::cout << t.strategy.toStdString() << ": incoming at " << t.incomingPositionAtEnd << " s when it ended, step " << step << " dB"
              << std::endl;
    EXPECT_GE(t.incomingPositionAtEnd, 24 * incomingBar);
    EXPECT_LT(t.incomingPositionAtEnd, 56 * incomingBar);
    EXPECT_LE(std::abs(step), 3.0);
    return r;
}

// The low band of interleaved stereo (both channels' mean through a fourth-order low-pass at
// `hz`), its level over windows of `window` seconds every `hop` seconds from `from` to `to`, dB.
std::vector<double> lowBandLevels(const std::vector<float>& stereo, double from, double to, double window, double hop, double hz = 150) {
    // Two second-order Butterworth sections (bilinear transform).
    const double w = std::tan(M_PI * hz / kRenderRate), n = 1 / (1 + M_SQRT2 * w + w * w);
    const double b0 = w * w * n, b1 = 2 * b0, a1 = 2 * (w * w - 1) * n, a2 = (1 - M_SQRT2 * w + w * w) * n;
    const size_t frames = stereo.size() / 2;
    std::vector<double> low(frames, 0.0);
    double z[2][2] = {};
    for (size_t i = 0; i < frames; ++i) {
        double x = 0.5 * (double(stereo[2 * i]) + stereo[2 * i + 1]);
        for (auto& s : z) {
            const double y = b0 * x + s[0];
            s[0] = b1 * x - a1 * y + s[1];
            s[1] = b0 * x - a2 * y;
            x = y;
        }
        low[i] = x;
    }
    std::vector<double> levels;
    for (double t = from; t + window <= to + 1e-9; t += hop) {
        const size_t i0 = size_t(std::max(0.0, t) * kRenderRate), i1 = std::min(frames, size_t((t + window) * kRenderRate));
        double sum = 0;
        for (size_t i = i0; i < i1; ++i) sum += low[i] * low[i];
        levels.push_back(i1 > i0 ? 10 * std::log10(std::max(sum / double(i1 - i0), 1e-20)) : -200.0);
    }
    return levels;
}

// The incoming track loses its bass over bars 4 to 12 (everything under 250 Hz taken out: hats,
// claps, the kick's click and the pads go on); the DJ mix enters it at bar 8, in that break, and its
// bass returns half-way through the transition. Wherever the strategy's run outlasts the break, the
// mix keeps a bass through the transition: its low band, a beat at a time, never stays more than
// 6 dB under the outgoing drop's for more than a beat. The outgoing bass is cut only once the
// incoming deck carries its own (as the crossfade monitor hears its audio against the track's
// body), on a beat; until then the outgoing fader stays up under its held bass, whatever fade or
// gate the strategy puts on the outgoing deck (its mids and highs take it). Before, the swaps went
// at each strategy's own moment (Standard Crossfade and Vocal Dodge waiting for a bass over a fixed
// level, which the break's low mids passed), and the mix fell 6-25 dB for several beats while the
// incoming track was still in its break; with the swap waiting, Echo Out's gated fade still took
// the held bass down 6 dB for 1.25 beats, and Vocal Dodge + Echo Out's outgoing deck (its mids and
// highs cut to -96 dB, bells whose skirts take the bass too) left into its echo for 11 beats. Not
// held to it: a Hard Cut (the incoming break is heard alone, as cut) and the strategies whose run
// ends inside the break (the incoming one has no bass yet: the log says the bass was kept to the
// end).
TEST(DJMixRender, TheMixKeepsABassWhileTheIncomingTrackIsInItsOwnBassBreak) {
    TempHome home;
    VoicePeer backend;
    UserDefaults::standard().set("wemboURL", backend.url());
    UserDefaults::standard().set("autoGainEnabled", true);
    using K = trackgen::SectionKind;
    const double tempi[] = {126, 126};
    const std::vector<trackgen::SectionSpec> arrangements[] = {{{K::Intro, 8}, {K::Drop, 64}}, {{K::Drop, 64}}};
    // Four second-order high-pass sections at 250 Hz over 8 bars, then the bass again.
    constexpr double kBreakFrom = 4;
    const auto bassBreak = [](std::vector<std::vector<float>>& channels, double bar) {
        const double w = std::tan(M_PI * 250 / kRenderRate), n = 1 / (1 + M_SQRT2 * w + w * w);
        const double b0 = n, b1 = -2 * n, a1 = 2 * (w * w - 1) * n, a2 = (1 - M_SQRT2 * w + w * w) * n;
        for (std::vector<float>& x : channels) {
            double z[4][2] = {};
            for (size_t i = size_t(kBreakFrom * bar * kRenderRate); i < std::min(x.size(), size_t((kBreakFrom + 8) * bar * kRenderRate)); ++i) {
                double v = x[i];
                for (auto& s : z) {
                    const double y = b0 * v + s[0];
                    s[0] = b1 * v - a1 * y + s[1];
                    s[1] = b0 * v - a2 * y;
                    v = y;
                }
                x[i] = float(v);
            }
        }
    };
    QVector<TrackPtr> tracks;
    for (int i = 0; i < 2; ++i) {
        const TrackPtr t = generatedTrack(home, QStringLiteral("break%1.wav").arg(i), tempi[i], uint32_t(i + 9), arrangements[i], nullptr,
                                          i == 1 ? std::function<void(std::vector<std::vector<float>>&, double)>(bassBreak) : nullptr);
        ASSERT_TRUE(t);
        tracks << t;
    }
    const double beat = 60.0 / tempi[0];
    double bar = 0;
    generatedTrack(home, QStringLiteral("bar.wav"), tempi[1], 1, {{K::Drop, 1}}, &bar);
    int held = 0;
    for (int strategy = 0; strategy < 10; ++strategy) {
        using S = planning::TransitionStrategy;
        if (strategy == int(S::hardCut)) continue;
        const tools::AutoMixResult r = forcedTransition(tracks, strategy);
        ASSERT_EQ(r.transitions.size(), 1);
        const tools::AutoMixTransition& t = r.transitions.first();
        SCOPED_TRACE(t.strategy.toStdString());
        ASSERT_TRUE(t.completed);
        if (t.incomingPositionAtEnd < (kBreakFrom + 8) * bar + 2) {
            std::cout << t.strategy.toStdString() << ": its run ended inside the incoming break" << std::endl;
            continue;
        }
        ++held;
        const double start = double(t.startFrame) / kRenderRate, end = double(t.endFrame) / kRenderRate;
        // The outgoing drop's low band alone, over the two seconds before the transition.
        const std::vector<double> before = lowBandLevels(r.audio, start - 2, start, 2, 2);
        ASSERT_EQ(before.size(), 1u);
        const std::vector<double> inside = lowBandLevels(r.audio, start, end, beat, beat / 4);
        int run = 0, longest = 0;
        double longestAt = 0;
        for (size_t w = 0; w < inside.size(); ++w) {
            run = inside[w] < before[0] - 6 ? run + 1 : 0;
            if (run > longest) longestAt = double(w + 1 - size_t(run)) * beat / 4;
            longest = std::max(longest, run);
        }
        // Windows a quarter beat apart: n of them in a row span (n - 1) / 4 beats past the first.
        const double beatsUnder = longest > 0 ? 1 + (longest - 1) / 4.0 : 0;
        std::cout << t.strategy.toStdString() << ": " << end - start << " s, incoming at " << t.incomingPositionAtEnd
                  << " s when it ended; low band more than 6 dB under the outgoing drop's for " << beatsUnder << " beats at most, from "
                  << longestAt << " s in" << std::endl;
        EXPECT_LE(beatsUnder, 1.0);
    }
    EXPECT_GE(held, 5);
}

// A vocal timeline for `track`, sung over [from, to) seconds.
QVector<double> vocalsBetween(const Track& track, int from, int to) {
    QVector<double> vocals(int(std::ceil(track.duration())), 0.0);
    for (int s = std::max(from, 0); s < std::min(to, int(vocals.size())); ++s) vocals[s] = 1.0;
    return vocals;
}

// The outgoing track is heard in its last drop when the transition begins; the incoming track
// takes over with its own drop, not with the build before it (which plays 15-18 dB under it),
// whatever the strategy. Also where the incoming build reads as vocals (the import reads a
// generated build's riser so) while the outgoing track plays its instrumental drop: nothing sung
// meets anything sung, so the drop still takes over, and the hand-over leaves no second of the
// transition more than 6 dB under both sides (nor 3 dB over the louder): each strategy's bass swap hands over the incoming
// drop's bass, not its build's. Before, the entry in the "vocals" was refused and the incoming
// deck handed over on its build, 9-10 dB under the outgoing drop (on the rendered pair at 44.1 kHz
// the build met the outgoing outro inside the run, 16-17 dB down); with the entry, the drop came a
// bar after Standard Crossfade's swap had begun and took its bass in on a straight line in
// decibels (both basses 12 dB down half-way), and Filter Sweep's and Echo Out's outgoing decks
// left while the incoming one was still held back.
TEST(DJMixRender, TheIncomingTrackTakesOverWithItsDropNotItsBuild) {
    TempHome home;
    VoicePeer backend;
    UserDefaults::standard().set("wemboURL", backend.url());
    UserDefaults::standard().set("autoGainEnabled", true);
    double incomingBar = 0;
    const QVector<TrackPtr> tracks = arrangedPair(home, &incomingBar);
    ASSERT_EQ(tracks.size(), 2);
    const std::optional<QVector<double>> analysed = tracks[1]->vocalTimeline();
    using S = planning::TransitionStrategy;
    const struct {
        bool sungBuild;
        std::vector<S> strategies;
    } cases[] = {
        {false, {S::dropExitParallelBuild, S::vocalDodgeEchoOut, S::breakdownBlend, S::filterSweep, S::standardCrossfade}},
        {true, {S::breakdownBlend, S::filterSweep, S::echoOut, S::standardCrossfade}},
    };
    for (const auto& c : cases) {
        tracks[1]->setVocalTimeline(c.sungBuild ? vocalsBetween(*tracks[1], int(16 * incomingBar), int(24 * incomingBar)) : analysed);
        for (const S strategy : c.strategies) {
            SCOPED_TRACE(testing::Message() << "strategy " << int(strategy) << (c.sungBuild ? ", the build sung" : ""));
            const tools::AutoMixResult r = expectTheIncomingDropTakesOver(tracks, strategy, incomingBar);
            if (!c.sungBuild || r.transitions.isEmpty()) continue;
            const Deepest deepest = deepestSecond(r, r.transitions.first());
            std::cout << "  deepest second " << deepest.dB << " dB under both sides, " << deepest.at << " s in; loudest "
                      << deepest.loudestDB << " dB over the louder side, " << deepest.loudestAt << " s in" << std::endl;
            EXPECT_EQ(r.log.filter("Handover at the incoming drop: re-cue").size(), 1);
            EXPECT_GE(deepest.dB, -6.0) << deepest.at << " s into the transition";
            EXPECT_LE(deepest.loudestDB, kLoudestRiseDB) << deepest.loudestAt << " s into the transition";
        }
    }
}

// The entry that would bring the incoming drop in at the handover lies in the incoming vocals
// (sung over its build) while the outgoing track sings over the run too, where the blend was
// judged at the cue: the deck stays at its cue. So too where nobody listened to the outgoing track
// for vocals (no vocal timeline), which may sing anywhere; before, its sections read as not sung
// and the deck moved into the incoming vocals.
TEST(DJMixRender, TheDropHandoverDoesNotMoveTheIncomingDeckIntoItsVocals) {
    TempHome home;
    VoicePeer backend;
    UserDefaults::standard().set("wemboURL", backend.url());
    const QVector<TrackPtr> tracks = arrangedPair(home);
    ASSERT_EQ(tracks.size(), 2);
    tracks[1]->setVocalTimeline(vocalsBetween(*tracks[1], 35, 44));
    const struct {
        const char* name;
        std::optional<QVector<double>> outgoingVocals;
    } cases[] = {
        {"sung through the outgoing track's last drop and outro", vocalsBetween(*tracks[0], 150, 245)},
        {"the outgoing track not analysed for vocals", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        tracks[0]->setVocalTimeline(c.outgoingVocals);
        const tools::AutoMixResult r = forcedTransition(tracks, int(planning::TransitionStrategy::standardCrossfade));
        ASSERT_EQ(r.transitions.size(), 1);
        EXPECT_TRUE(r.transitions.first().completed);
        EXPECT_EQ(r.log.filter("Handover at the incoming drop: re-cue").size(), 0) << r.log.join('\n').toStdString();
        EXPECT_EQ(r.log.filter("Handover at the incoming drop: none — the entry at").filter("lies in the incoming vocals").size(), 1);
    }
}

} // namespace

// Where a deck stands within the beat of its own grid (0…1), at `position` seconds into its track.
std::optional<double> beatFraction(const Track& t, double position) {
    const auto& grid = t.beatGrid();
    if (!grid || grid->size() < 2 || position < grid->front() || position >= grid->back()) return std::nullopt;
    const auto next = std::upper_bound(grid->begin(), grid->end(), position);
    const double from = *(next - 1), to = *next;
    return (position - from) / (to - from);
}

// Analyses stored before the tempo and the grid were kept together gave a track of a 90 BPM grid
// the working tempo 135 (a guessed genre's ×1.5): mixed so, the engine ramped it to one tempo and
// phased it on a grid of another. Loaded from such a store today, the pair agrees (the ×1.5 the
// grid cannot follow is dropped), and the DJ mix of it after a 92 BPM track plays both decks at
// one tempo with its grid's beats on the other deck's grid's beats all through the blend's second
// half. Before, the two tempi stayed 50 % apart and no beat met.
TEST(DJMixRender, ATrackStoredWithItsTempoApartFromItsGridBlendsOnTheOtherDecksBeatsOnceLoaded) {
    TempHome home;
    VoicePeer backend;
    UserDefaults::standard().set("wemboURL", backend.url());
    using K = trackgen::SectionKind;
    const std::vector<trackgen::SectionSpec> arrangement = {{K::Intro, 8}, {K::Drop, 16}, {K::Breakdown, 8},
                                                            {K::Drop, 16}, {K::Outro, 16}};
    const TrackPtr outgoing = generatedTrack(home, QStringLiteral("out92.wav"), 92, 5, arrangement);
    const TrackPtr stored = generatedTrack(home, QStringLiteral("in90.wav"), 90, 6, arrangement);
    ASSERT_TRUE(outgoing && stored);
    ASSERT_NEAR(stored->smartBPM(), 90, 0.5);
    stored->setSmartBPM(1.5 * stored->bpm());
    stored->setGenre(QStringLiteral("Dubstep"));
    stored->setGenreSource(QStringLiteral("CoreML"));
    const QString storeFile = home.file(QStringLiteral("default.store"));
    {
        QString error;
        auto c = ModelContainer::open(storeFile, &error);
        ASSERT_TRUE(c) << error.toStdString();
        c->mainContext().insert(outgoing);
        c->mainContext().insert(stored);
        ASSERT_TRUE(c->mainContext().save(&error)) << error.toStdString();
    }
    ASSERT_TRUE(test::execSql(storeFile, "DELETE FROM ryvo_meta WHERE key = 'tempoGrid'"));
    auto c = ModelContainer::open(storeFile, nullptr);
    ASSERT_TRUE(c);
    const QVector<TrackPtr> tracks = {c->mainContext().track(outgoing->id()), c->mainContext().track(stored->id())};
    ASSERT_TRUE(tracks[0] && tracks[1] && tracks[1]->beatGrid());

    tools::AutoMixOptions options;
    options.sampleRate = kRenderRate;
    options.maxTracks = 2;
    options.djMix = true;
    options.deckStems = true;
    options.maxSeconds = 400;
    const tools::AutoMixResult r = tools::runAutoMix(tracks, options);
    ASSERT_EQ(r.transitions.size(), 1);
    const tools::AutoMixTransition& t = r.transitions.first();
    std::cout << qPrintable(tools::describe(t, 1, kRenderRate)) << std::endl;
    ASSERT_TRUE(t.completed);
    EXPECT_NE(t.strategy, QStringLiteral("Hard Cut"));   // the tempi meet, so the beats blend
    const int out = t.fromDeck - 1, in = 1 - out;
    // Over the blend's second half (its tempo ramp done): each deck's played tempo (its grid's
    // tempo times its speed) and the offset of the two grids' beats as played, in output seconds.
    const int64_t from = (t.startFrame + t.endFrame) / 2;
    std::vector<double> offsetsMs;
    double worstTempoGap = 0;
    for (size_t k = 1; k < r.deckTrace.size(); ++k) {
        const tools::AutoMixDeckTrace &a = r.deckTrace[k - 1], &b = r.deckTrace[k];
        if (a.frame < from || b.frame > t.endFrame) continue;
        const double seconds = double(b.frame - a.frame) / kRenderRate;
        if (seconds <= 0) continue;
        const double speedOut = (b.position[out] - a.position[out]) / seconds, speedIn = (b.position[in] - a.position[in]) / seconds;
        const double tempoOut = tracks[0]->smartBPM() * speedOut, tempoIn = tracks[1]->smartBPM() * speedIn;
        worstTempoGap = std::max(worstTempoGap, std::abs(tempoIn / tempoOut - 1));
        const auto fOut = beatFraction(*tracks[0], b.position[out]), fIn = beatFraction(*tracks[1], b.position[in]);
        if (!fOut || !fIn) continue;
        double d = *fIn - *fOut;
        d -= std::round(d);
        offsetsMs.push_back(d * 60.0 / tempoOut * 1000);
    }
    ASSERT_GT(offsetsMs.size(), 20u);
    EXPECT_LT(worstTempoGap, 0.005);
    std::vector<double> magnitudes;
    for (double o : offsetsMs) magnitudes.push_back(std::abs(o));
    std::sort(magnitudes.begin(), magnitudes.end());
    EXPECT_LT(magnitudes[magnitudes.size() / 2], 10.0);
    EXPECT_LT(magnitudes[magnitudes.size() * 9 / 10], 20.0);
    if (::testing::Test::HasFailure()) std::cout << r.log.join('\n').toStdString() << std::endl;
}
