// The vocal timeline the engine takes from a separated vocal stem: the stem's loudness over
// 1 s windows every 0.5 s, scaled so the loudest window reads 1, then stored like every other
// vocal timeline with one value per second (the louder of each pair of half-second windows).
// Pure functions.
#pragma once

#include <cstdint>
#include <vector>

namespace ryvo::stemvocals {

// A stem whose loudest window is quieter than this RMS is scaled as if it reached it: separation
// residue of an instrumental track stays low instead of being blown up to full presence.
constexpr double kFullScaleFloor = 0.05;

// RMS of windows of `sampleRate` frames starting every half of that (squares summed in double).
std::vector<double> rmsSeries(const float* samples, int64_t frames, double sampleRate);
// Divides by the largest value, or by kFullScaleFloor when that is larger; all-zero stays zero.
std::vector<double> normalise(std::vector<double> series);
// One value per second: the larger of each pair (a lone last value stands alone).
std::vector<double> perSecond(const std::vector<double>& halfSecondSeries);
// The engine's verdict on a stem timeline: its mean above 0.1.
bool hasVocals(const std::vector<double>& timeline);
double mean(const std::vector<double>& timeline);

} // namespace ryvo::stemvocals
