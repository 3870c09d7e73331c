// A deck's whole track in memory: planar stereo float at the graph's output rate. Immutable once
// handed to a player; shared between the GUI thread (which owns it) and the audio thread.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

namespace ryvo::audio {

struct PcmBuffer {
    double sampleRate = 44100.0;
    std::vector<float> left;
    std::vector<float> right;

    int64_t frames() const { return int64_t(left.size()); }
    double seconds() const { return sampleRate > 0 ? double(frames()) / sampleRate : 0.0; }
};

using PcmBufferPtr = std::shared_ptr<const PcmBuffer>;

} // namespace ryvo::audio
