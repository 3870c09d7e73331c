// Turns decoded audio into a deck buffer: stereo (mono is doubled, extra channels dropped) at the
// graph's output rate (libswresample). Runs on a worker thread at load time, never on the audio
// thread.
#pragma once

#include "platform/audio/PcmBuffer.h"

#include <QString>
#include <optional>
#include <vector>

namespace ryvo {
class CancellationToken;
}

namespace ryvo::audio {

// Takes the channels by value: pass them with std::move to avoid a copy at equal rates.
// Returns nothing when cancelled or when the resampler cannot be set up (`error` says why).
std::optional<PcmBuffer> makeDeckBuffer(std::vector<std::vector<float>> channels, double inputRate,
                                        double outputRate, QString* error = nullptr,
                                        const CancellationToken* cancel = nullptr);

} // namespace ryvo::audio
