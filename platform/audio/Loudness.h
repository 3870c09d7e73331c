// Loudness as the ear weighs it (ITU-R BS.1770's K-weighting: a shelf that lifts the presence band
// by 4 dB and a high-pass that takes away the sub-bass): an unweighted RMS counts a sub-bass line as
// much as the mids, so two passages at one RMS can sound several dB apart, a bass-heavy one the
// quieter. Levelling what is heard needs this weighting.
//
// Ungated: a stretch of a few seconds, not a whole programme (whose quiet parts the standard's
// gate leaves out). Stereo channels weigh 1 each, so a full-scale 1 kHz sine in both reads 0 LUFS.
// Not for the audio thread (allocates nothing, but reads seconds of audio in one call).
#pragma once

#include "platform/audio/PcmBuffer.h"

#include <optional>

namespace ryvo::audio {

// The K-weighted loudness of [from, from + seconds) of the buffer (seconds into it), LUFS; the
// filters settle over the audio before `from` where there is some. None for a stretch outside the
// buffer, shorter than a millisecond, or silent.
std::optional<double> kWeightedLoudness(const PcmBuffer& pcm, double from, double seconds);

} // namespace ryvo::audio
