// Where a stretch of a track's kicks are heard against its beat grid. The ear times a kick by its
// attack, the beater's click and the top of its pitch sweep, which comes before its low thump by a
// few milliseconds for a short kick and by 20-30 ms for one that sweeps down from several hundred
// hertz. The analysis lays the grid where the sounds on the beats start over the whole track, but
// a grid stored by an older analysis sits on the thumps, and one track may change kick sounds
// between sections: two tracks laid grid on grid flam their kicks by the difference of the two
// leads, so the lead is read over the stretch that will be heard, not over the whole track. Pure
// functions; any thread.
#pragma once

#include <cstdint>
#include <optional>

namespace ryvo::KickAttack {

struct Lead {
    double seconds = 0;   // median of the kicks' attacks against their grid beats (−: the attack comes first)
    int kicks = 0;        // kicks that agree on it
    double spread = 0;    // seconds between the quartiles of their places
    int read = 0;         // beats of the stretch where a kick and its attack were read
};

// Fewer kicks than this say nothing of a stretch: one intro kick under pads may sit 10 ms off.
inline constexpr int kMinKicks = 8;
// The lead of the kicks on the grid's beats within [from, to) seconds of the track, whose two
// channels (`right` may equal `left`) hold `frames` frames at `sampleRate`. The grid is the one a
// deck is phased with: a beat at `firstBeat` and every `beatSeconds` from it. The lead is that of
// the kicks which agree within a few milliseconds; none where too few beats carry such kicks, or
// where another group of them, elsewhere, is nearly as large.
std::optional<Lead> attackLead(const float* left, const float* right, int64_t frames, double sampleRate, double firstBeat,
                               double beatSeconds, double from, double to);

} // namespace ryvo::KickAttack
