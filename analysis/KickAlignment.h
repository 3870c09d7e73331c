// Where a beat grid sits against the track's kicks. The onset envelope the grid is fitted to is
// mostly hi-hats and snares, which fill most of the spectrum while a kick fills a few of its
// lowest bins; where the hats keep a phase of their own (open hats on the off-beats, a
// sixteenth-note figure), the fitted grid follows them a fraction of a beat away from the kicks.
// The kicks are found here in the signal itself, below 150 Hz, to the millisecond: a low-pass
// without phase shift (run forwards and backwards), the level over 10 ms, and each kick placed
// where its level's rise crosses half way. Pure functions; any thread.
#pragma once

#include "platform/decode/AudioFile.h"

#include <optional>
#include <vector>

namespace ryvo {

class KickAlignment {
public:
    struct Kick {
        double time = 0;    // seconds from the file's start
        double level = 0;   // the low band's peak level after it
    };
    // Kick onsets, ascending.
    static std::vector<Kick> kickOnsets(const DecodedAudio& audio);

    struct Phase {
        int kicks = 0;            // kicks within the grid's span
        double onGridShare = 0;   // share of their level within a sixteenth of a beat of the grid's beats
        double onGridMs = 0;      // their median offset from the grid by level (+: the kicks come later)
        double bestShare = 0;     // the same share around the phase of the beat where most kicks fall
        double bestMs = 0;        // their median offset from the grid, within ± half a beat
    };
    // Nothing with too few kicks to tell.
    static std::optional<Phase> phase(const std::vector<Kick>& kicks, double bpm, double downbeat);
};

} // namespace ryvo
