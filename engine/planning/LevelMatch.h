// How loud the incoming deck of a DJ-mix transition is brought in. Each track's loudness correction
// levels it as a whole, but a mix hands over between sections: a quiet intro entering against a
// loud drop is several dB under what the listener just heard, however even the two tracks are on
// average. As a DJ does with the channel gain, the incoming deck is trimmed so that the section it
// enters with meets the level of the section the outgoing deck leaves, and the trim then rides back
// to the track's own correction slowly, at most 1 dB per bar and over at least a phrase, so the mix
// neither steps at the handover nor later.
//
// A quiet second at the handover can be followed within seconds by a much louder passage (a break
// before a drop): no constant trim suits both, and a ride of 1 dB a bar comes down too late. The
// ride then falls faster, but only as far as the music rises under it: the level heard never sinks
// below the one the trim matched (less the slow ride), so the trim does not pump; the drop arrives
// less loud instead. The louder stretches (3 s) may stand at most 3 dB over the outgoing level with
// what is left of the trim (one the track makes louder by itself takes no more than goes unheard),
// and each second alone at most 4 dB, an accent's allowance (one the track makes louder by itself
// asks the trim to be gone). Where that holds the trim well under the handover's level (a short
// quiet lead-in cut into, a pulsing section the ride cannot follow down), the handover keeps more
// and the trim eases down to the held ride ahead of the louder passage, as a DJ turns the channel
// gain down before a drop: the level heard is never under the held ride's, and never over the limits.
//
// The levels come from the tracks' energy curves (one RMS value per second, relative to the track's
// loudest second): a window's mean power against the whole curve's mean power is that section's
// level against the track's average. The track's average as heard in the mix is taken, where both
// decks' audio is at hand, from a few seconds next to each side's position as the ear weighs them
// (K-weighted): the curve counts the sub-bass as much as the mids, and a bass-heavy passage that
// meets a bright one at one RMS sounds several dB quieter. Otherwise it is the track's measured
// loudness plus the correction the deck applies. A missing curve or loudness, or a window of
// silence, leaves the deck at its correction (no trim). Pure; the engine applies the answer.
#pragma once

#include <cmath>
#include <QString>
#include <QVector>

#include <algorithm>
#include <optional>

namespace ryvo::planning {

struct LevelSide {
    std::optional<QVector<double>> curve;   // the track's energy curve
    // Track seconds: for the outgoing deck where the transition starts (the section it leaves is
    // the seconds before), for the incoming deck where the handover leaves it (the seconds after).
    double position = 0;
    // The whole track's level as the deck plays it, dB: its loudness plus the correction (and any
    // trim) the deck applies. None: not known.
    std::optional<double> mixLevelDB;
    // The kLevelHeardSeconds next to `position` (before it for the outgoing deck, after it for the
    // incoming) as the mix plays them and the ear weighs them: their K-weighted loudness, read
    // from the deck's audio, with the deck's gain, dB. None: the audio is not at hand.
    std::optional<double> heardDB;
};

struct LevelMatchInput {
    LevelSide outgoing, incoming;
    // How far the incoming deck may rise above its correction: its peak ceiling for the whole track.
    double incomingHeadroomDB = 0;
    // The same ceiling second by second from the handover (index 0: the track's second from
    // incoming.position on), from the peaks of the audio that will play there. A boost is only
    // heard where those seconds play, with what is left of the trim as it rides down, so these
    // stand in for the whole track's ceiling, which a louder passage elsewhere keeps low. Empty:
    // the audio is not at hand, the whole track's ceiling holds.
    QVector<double> incomingHeadroomBySecondDB;
    double barSeconds = 2;           // one bar as the incoming deck plays after the handover
    double incomingRate = 1;         // track seconds the incoming deck plays per second of the mix
    // The incoming track's RMS in slices of kLevelSliceSeconds from track second
    // incomingSlicesStart on, read from its audio: where the music rises after the handover, to
    // the slice. Empty: the energy curve's seconds stand in.
    QVector<double> incomingSlices;
    double incomingSlicesStart = 0;
};

struct LevelMatch {
    double gainDB = 0;     // the incoming deck's trim at the handover, on top of its correction
    int rideBars = 0;      // bars over which the trim returns to 0 dB, linearly in dB (0: no trim)
    std::optional<double> outgoingLevelDB, incomingLevelDB;   // the two sections as heard, dB
    // The trim every kLevelSliceSeconds of the incoming track from the handover (incoming.position)
    // on, ending at 0 dB: the ride back, falling faster only where the music rises under it or
    // ahead of a louder passage the handover's trim would lift too far.
    // Empty without a trim.
    QVector<double> rideDB;
    QString reason;        // one line: the levels and the trim, or why there is none
    bool trims() const { return gainDB != 0; }
};

inline constexpr double kLevelWindowSeconds = 1;    // each side's section: what is heard just before and just after
inline constexpr double kLevelLookAheadSeconds = 8; // the incoming seconds a boost must not overshoot
inline constexpr double kMaxLevelTrimDB = 9;
inline constexpr double kMinLevelTrimDB = 1;        // closer levels already meet
inline constexpr double kLoudestOvershootDB = 3;    // a boosted stretch may exceed the outgoing level by this (trim as ridden by then)
// A single second is a momentary accent, not the level heard (that is the short-term stretch's), so
// it may stand 1 dB further over the outgoing level before it holds the trim: the cap still keeps a
// lone loud second in a break from being lifted far, without holding Hard Cuts into pulsing music
// well under the level they leave.
inline constexpr double kLoudestSecondOvershootDB = kLoudestOvershootDB + 1;
// The stretch the louder passages are judged over, as short-term loudness is: in music that pulses
// (an accent every bar over quieter beats) a second on the accent is not the level heard.
inline constexpr double kLevelLoudnessWindowSeconds = 3;
// The stretch next to each side's position whose loudness as heard sets that track's level in the
// mix: a short-term loudness window, long enough that a stop of a beat or two inside it does not
// set the level by itself.
inline constexpr double kLevelHeardSeconds = kLevelLoudnessWindowSeconds;
// How fast a trim held back for a louder passage eases down ahead of it, on top of its ride: a
// channel gain turned down over the bar or two before the passage (0.75 dB a beat in 4/4), where
// the held trim from the handover on would leave the handover well under the level it meets.
inline constexpr double kLevelEaseDBPerBar = 3;
inline constexpr double kLevelEaseWorthDB = 0.1;   // less than this kept at the handover is not worth an ease
inline constexpr double kUnheardLevelDB = 0.5;      // a change in level no listener hears
inline constexpr double kSilentSectionDB = -30;     // a section this far under its track's average holds no level
inline constexpr double kLevelRideDBPerBar = 1;
inline constexpr int kMinLevelRideBars = 8;
// The step of the ride and of the incoming level it follows, track seconds; the level at each step
// is that of the second around it.
inline constexpr double kLevelSliceSeconds = 0.1;
inline constexpr double kLevelRiseWindowSeconds = 0.2;   // the music's level up to each step of the ride
// The bars a trim of this size rides back over (the longest, for kMaxLevelTrimDB, bounds the
// seconds whose peaks a boost must stay under).
inline int levelRideBars(double gainDB) {
    return std::max(kMinLevelRideBars, int(std::ceil(std::abs(gainDB) / kLevelRideDBPerBar - 1e-9)));
}

// A window's level against the whole curve's, dB, over the seconds [from, to) the curve covers;
// none when the window holds none of them or the curve is silent.
std::optional<double> sectionLevelDB(const QVector<double>& curve, double from, double to);

LevelMatch matchLevels(const LevelMatchInput& input);

} // namespace ryvo::planning
