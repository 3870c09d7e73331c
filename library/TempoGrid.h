// A track's working tempo (`smartBPM`) and its beat grid describe the same beats: the engine ramps
// a deck to that tempo and lays it on that grid, so a tempo of one pulse over a grid of another
// puts every blend off the other deck's beats. The grid can follow a tempo moved by whole octaves
// (×2: a beat halfway between each two; ×½: every other beat, from the first, the bar line the
// grid starts on); it cannot follow ×1.5 or ×4/3, whose beats fall between the measured ones.
// Pure functions; any thread.
#pragma once

#include <QString>

#include <cstdint>
#include <optional>
#include <vector>

namespace ryvo {

class Track;

namespace tempogrid {

struct BeatGrid {
    std::vector<double> seconds;    // ascending
    std::vector<int64_t> frames;    // the same beats as frames at sampleRate (may be empty)
    double sampleRate = 0;
};

// The tempo the beats are spaced at: 60 / the median interval between neighbours. Nothing for a
// grid of fewer than two beats or without a positive interval.
std::optional<double> gridTempo(const std::vector<double>& beats);

// The whole octaves (…, −1, 0, 1, …) between two tempi when `to` / `from` lies within 1 % of a
// power of two from ¼ to 4; nothing for any other ratio (1.5, 4/3, …) or an unusable tempo.
std::optional<int> octaveSteps(double from, double to);

// The grid at 2^octaves its tempo: each doubling puts a beat halfway between each two neighbours
// and one after the last while it lies before `duration`; each halving keeps every other beat
// from the first. Frames follow the seconds (at the grid's sample rate; halfway between the
// neighbours' frames when it has none).
BeatGrid respaced(const BeatGrid& grid, int octaves, double duration);

// Whether the working tempo and the beats agree (the grid's tempo within 1 % of `tempo`); a track
// without a grid or without a usable tempo has nothing to disagree.
bool agrees(double tempo, const std::vector<double>& beats);

// The genre the user gave the track (a manual genre), rather than one the analysis guessed. Tracks
// stored before the genre's source was kept count a named genre as the user's.
bool userGenre(const std::optional<QString>& genreSource, const QString& genre);

// Sets the track's working tempo and moves its grid to follow it by whole octaves. A tempo the
// grid cannot follow leaves the tempo at the grid's own (false).
bool setWorkingTempo(Track& track, double tempo);

// What a stored pair that disagrees becomes: with the user's genre, the grid follows its tempo
// where it can; a tempo a guessed genre moved (or one the grid cannot follow) goes back to the
// grid's own. `changed` is false when the pair already agreed.
struct Reconciled {
    double tempo = 0;
    std::optional<BeatGrid> grid;   // present when the beats were re-spaced
    bool changed = false;
};
Reconciled reconcile(double tempo, double detectedTempo, const BeatGrid& grid, double duration, bool userGenre);

} // namespace tempogrid
} // namespace ryvo
