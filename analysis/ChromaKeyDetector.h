// Musical key of one decoded file and its Camelot code: a 12-bin pitch-class profile (chroma) of up
// to the first 180 s of channel 0, matched by dot product against the major and minor key profiles
// of all twelve roots (every pitch class weighted). Stateless; any thread.
#pragma once

#include "analysis/AnalysisErrors.h"
#include "platform/decode/AudioFile.h"

#include <QString>

#include <array>
#include <vector>

namespace ryvo {

using Chroma = std::array<float, 12>;   // index = pitch class, 0 = C … 11 = B

struct KeyDetection {
    QString key;       // such as "Am", "F#", "Bbm"
    QString camelot;   // such as "8A"
};

struct KeyTemplate {
    QString name;
    int root;
    bool minor;
    QString camelot;
    std::array<float, 12> weights;   // the key's profile by pitch class, zero mean, unit length
};

class ChromaKeyDetector {
public:
    // Throws KeyDetectionError: bufferCreationFailed when the audio is too long for one buffer,
    // noAudioData when there is no channel or the chroma profile is all zero (silence, too short).
    KeyDetection detectKey(const DecodedAudio& audio) const;

    static std::vector<Chroma> extractChroma(const float* samples, size_t count, double sampleRate);
    static Chroma chromaFromSpectrum(const float* magnitudes, int bins, int fftSize, double sampleRate);
    static Chroma averageChroma(const std::vector<Chroma>& chromas);
    static QString matchKey(const Chroma& profile);
    static QString camelotCode(const QString& key);

    // The 24 templates in matching order (ties keep this order): roots C … B, major before minor.
    static const std::vector<KeyTemplate>& keyTemplates();
};

} // namespace ryvo
