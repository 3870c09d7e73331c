// The display rules of the deck and mixer views as plain functions: times, tempo and energy
// texts, the filter pad's value for a pointer position and its readouts, the volume symbol and
// the mute rule. Any thread; no state. Values that are not finite never reach an integer
// conversion: times show 0:00, numbers "—".
#pragma once

#include <QString>

namespace ryvo::deck {

// Whole minutes and seconds as "%d:%02d", truncated toward zero, minutes not folded into hours
// (3725 s shows 62:05). Not finite or negative: "0:00".
QString formatMinutesSeconds(double seconds);
// A tempo as a whole number, rounded ("%lld"); "—" when not finite or below zero
// once rounded (-0.5 still reads 0).
QString tempoText(double bpm);
// A fraction as a whole percent ("%.0f%%"); "—" when not finite.
QString percentText(double fraction);
// What a tile shows for a value that is not known (yet): the same dash, never a stand-in figure.
inline QString unknownText() { return QStringLiteral("—"); }

// The filter knob's three looks: below 0.45 low-pass, above 0.55 high-pass, neutral between
// (both thresholds included). The pad and the pads panel colour the filter by it.
enum class FilterBand { lowPass, neutral, highPass };
FilterBand filterBand(double amount);
// What the deck's filter does, as the engine set it: "OFF" while bypassed, else by its type.
QString filterStatusText(bool engaged, bool highPass);
// The frequency the engine set on the deck's filter, "%.0f Hz"; "NEUTRAL" while bypassed.
QString cutoffText(bool engaged, double frequency);
// The knob value of a pointer at (x, y) on a pad of that size: up is high-pass, the horizontal
// position nudges by at most ±0.15; limited to 0…1 (a non-numeric ratio counts as 1). A pointer on
// the pad's outline is at its edge: the last row gives 0 and the first 1.
double filterValueForDrag(double x, double y, double width, double height);
// The filter knob's marker height as a fraction of the pad from its top edge.
inline double filterMarkerFraction(double amount) { return 1.0 - amount; }

// The speaker symbol for a master volume.
QString volumeSymbol(float volume);
// The volume the mute button sets, given the volume now and the volume it remembered at its last
// mute; `remember` becomes true when the press mutes (the caller then keeps `volume`).
float muteButtonTarget(float volume, float volumeBeforeMute, bool* remember);

} // namespace ryvo::deck
