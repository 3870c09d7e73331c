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

    // chromaFromSpectrum for many spectra of one size and rate, value for value: each bin's pitch
    // class and weights are worked out once (a logarithm per bin), not per spectrum.
    class SpectrumChroma {
    public:
        SpectrumChroma(int bins, int fftSize, double sampleRate);
        Chroma operator()(const float* magnitudes) const;

        // Where one bin's energy goes: its pitch class and, with the rest of the weight, the next
        // one up.
        struct Bin {
            int bin;
            int pitchClass;
            float ownWeight;
            float nextWeight;
        };

    private:
        std::vector<Bin> m_bins;
    };
    static Chroma averageChroma(const std::vector<Chroma>& chromas);
    static QString matchKey(const Chroma& profile);
    static QString camelotCode(const QString& key);

    // The 24 templates in matching order (ties keep this order): roots C … B, major before minor.
    static const std::vector<KeyTemplate>& keyTemplates();
};

} // namespace ryvo
