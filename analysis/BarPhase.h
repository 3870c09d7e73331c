// Which beat of a beat grid is the bar's first. A grid starts on a beat, and the loudest early beat
// is as often a backbeat or the beat after a pickup as the bar's first; mixes meet bars by their
// first beats, so a bar start one beat off puts beat 1 of one track on beat 2 of the other. What
// marks bar 1 in dance music, read per beat over the whole track:
// - sections: the level of three bands steps where a section starts (an intro's bass comes in, a
//   breakdown drops the kick, a crash opens the next phrase), and sections start on bar lines;
// - harmony: chords and bass notes change on bar lines;
// - kicks: where the kicks differ within the bar, the loudest marks its first beat;
// - the start: a track's music starts on a bar line more often than not (a pickup is the
//   exception), so the beat its first sound lies on settles a tie between the others and stands
//   where none of them is clear.
// The first three are read with windows of exactly one bar, so a pattern that repeats every bar
// (a backbeat, a riff) weighs on every phase alike and only changes from bar to bar count.
// measure() reads the evidence from audio (the analysis: the decoded track on its grid; the mix
// check: one deck's output over the beats it played); choose() is the decision, a pure function.
// Stateless; any thread except the audio callback (measure allocates).
#pragma once

#include "analysis/ChromaKeyDetector.h"

#include <QString>

#include <array>
#include <cstdint>
#include <vector>

namespace ryvo::BarPhase {

// One value per beat of the grid, from its first beat on.
struct Evidence {
    // Level of the beat in three bands (below 150 Hz, 150 Hz-2 kHz, above), dB.
    std::vector<std::array<double, 3>> bandDb;
    // Pitch classes of the beat (65 Hz-2 kHz: bass notes and chords), unit length or all zero.
    std::vector<Chroma> chroma;
    // The kick band's level (amplitude) in the beat's first spectrum: 186 ms from the beat on at
    // 44.1 kHz (171 ms at 48 kHz), so from about 160 BPM it reaches past the beat's middle.
    std::vector<double> kick;
    // The beat the track's first sound lies on (startBeat()), -1 when not known: the mix check
    // reads a deck's output, whose first sound is where the mix brought the deck in.
    int startBeat = -1;
};

// Evidence for each beat starting at beatTimes[k] (seconds into the samples, ascending; the last
// beat as long as the one before it), from the channels' mean. Beats the samples do not cover
// read as silence.
Evidence measure(const std::vector<const float*>& channels, int64_t frames, double sampleRate,
                 const std::vector<double>& beatTimes);

// measure()'s chroma alone, for a check that reads only the harmony (each beat's value the same).
std::vector<Chroma> chroma(const std::vector<const float*>& channels, int64_t frames, double sampleRate,
                           const std::vector<double>& beatTimes);

// The index of the beat the channels' first sound lies on: the first 10 ms whose level comes
// within kSilenceDb of the track's median 10 ms, within an eighth of a beat of beatTimes[k]. -1
// when it lies further from every beat (a pickup off the beat, a fade in, a track cut from a
// longer one) or there is no sound.
int startBeat(const std::vector<const float*>& channels, int64_t frames, double sampleRate,
              const std::vector<double>& beatTimes);

struct Choice {
    int phase = 0;            // bar 1 lies on the grid's beats phase, phase + n, ...; 0 when unclear
    bool clear = false;       // the kinds' votes named a phase (it may be 0)
    int start = -1;           // the phase the track starts on, -1 when not known
    std::vector<double> points;                 // the evidence for each phase, all kinds together
    std::vector<double> sections, harmony, kicks;   // the same per kind of evidence
    std::vector<double> changes;   // the mean change of the pitch classes from the beat before, per phase
    QString summary() const;  // "sections 6.1/0.0/1.2/0.0, harmony …, kicks …, changes 0.024/…, start 0"
};

// The phase of bar 1 among n beats per bar. Each kind of evidence votes for its best phase when
// that phase has at least the kind's minimum (kMinSectionPoints for sections, kMinPoints for
// harmony and kicks) and twice the points of any other; the phase with more votes than any other
// is taken, and without one phase 0 (the grid's own first beat) stands. The beat the track
// starts on weighs half a vote: it settles a tie and stands where no kind names a phase, but one
// kind outvotes it. A section step gives a point per 3 dB, at most 3, so sections vote from two
// large steps on one phase (a single step may be where the bass first comes in, a bar into the
// track, read at the first beat that has a whole bar before it); a chord change gives a point per
// 0.1 of distance, and kicks give points only where they stand out. Where the bars' harmony names
// no phase, the change of the pitch classes from each beat to the next votes for harmony instead
// when one phase's mean change stands kChangeContrast times above every other's (see
// harmonyPhase).
constexpr double kMinSectionPoints = 6.0;
constexpr double kMinPoints = 1.0;
// Sound this far below the track's median level (a beat's in choose(), 10 ms's in startBeat()) is
// silence: a pickup's tail, reverb, a fade.
constexpr double kSilenceDb = 30.0;
Choice choose(const Evidence& evidence, int beatsPerBar);

// The phase one kind's points vote for (at least `minimum` and twice any other phase's), or -1.
int votedPhase(const std::vector<double>& points, double minimum);
// The phase harmony votes for, or -1: the bars' chord changes (votedPhase of `harmony`), else the
// beats' (`changes`).
int harmonyPhase(const Choice& choice);
// Whether bar lines read at every half beat fall between the grid's beats. `halfBeats` is the
// choice among 2 * beatsPerBar phases of evidence measured at each beat of the grid and each point
// halfway between two (phase 2k is beat k). Bars start on beats, so a clear choice of a half beat
// says the grid lies half a beat off the music's beats: onsets and kicks can gather on the
// off-beats (a riff or a stab louder on every "and" than anything on the beat) and the grid then
// sits there. It is taken only where the harmony names that half beat as firmly as a kind must
// name any phase: the bars' chords vote for it, or the pitch classes change into it
// kHalfBeatChangeContrast times as much as into any other. Level steps alone do not: a fill or a
// drop brings the next part in half a beat early, and electronic tracks step there over kicks
// that keep the beat.
constexpr double kHalfBeatChangeContrast = 2.0;
bool barsBetweenBeats(const Choice& halfBeats);
// How many kinds of evidence vote for bar 1 on `phase` (0 … 4, the beat the music starts on
// counting as one): none where the grid's bars are named by nothing the music does, or by
// something that names another beat.
int votesFor(const Choice& choice, int phase);

} // namespace ryvo::BarPhase
