// Generated chord progressions in a known key, for measuring key detection: chords voiced in the
// middle register with inversions, a bass line on the chord roots (with passing notes), a melody
// on chord and scale tones that leans on the tonic and the fifth, and a kick and hats under it.
// Minor keys use the progressions dance music uses, including those that borrow the relative
// major's chords (i–VI–III–VII) and those with the harmonic minor's leading tone (i–iv–V–i).
// Header-only; for tests, benchmarks and tools, not for the application.
#pragma once

#include "platform/decode/AudioFile.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

namespace ryvo::trackgen {

struct KeyTrackSpec {
    int tonic = 9;          // pitch class, 0 = C
    bool minor = true;
    int progression = 0;    // which of the mode's progressions (taken modulo their number)
    double bpm = 122.0;
    double seconds = 24.0;
    double sampleRate = 44100.0;
    uint32_t seed = 1;
};

namespace detail {

// A chord: its root as a scale-relative semitone offset from the tonic and its quality.
struct ChordStep {
    int root;     // semitones above the tonic
    int third;    // 3 or 4
    int bars;     // length in bars
};

inline const std::vector<std::vector<ChordStep>>& minorProgressions() {
    static const std::vector<std::vector<ChordStep>> p = {
        {{0, 3, 2}, {8, 4, 1}, {3, 4, 1}, {10, 4, 1}, {0, 3, 1}},    // i VI III VII i
        {{0, 3, 1}, {5, 3, 1}, {7, 4, 1}, {0, 3, 1}},                // i iv V i (leading tone)
        {{0, 3, 2}, {10, 4, 1}, {8, 4, 1}, {7, 4, 1}, {0, 3, 1}},    // i VII VI V i (Andalusian)
        {{0, 3, 1}, {8, 4, 1}, {5, 3, 1}, {7, 4, 1}},                // i VI iv V
    };
    return p;
}

inline const std::vector<std::vector<ChordStep>>& majorProgressions() {
    static const std::vector<std::vector<ChordStep>> p = {
        {{0, 4, 2}, {7, 4, 1}, {9, 3, 1}, {5, 4, 1}, {0, 4, 1}},     // I V vi IV I
        {{0, 4, 1}, {5, 4, 1}, {7, 4, 1}, {0, 4, 1}},                // I IV V I
        {{0, 4, 2}, {2, 3, 1}, {5, 4, 1}, {7, 4, 1}},                // I ii IV V
        {{0, 4, 1}, {9, 3, 1}, {5, 4, 1}, {7, 4, 1}},                // I vi IV V
    };
    return p;
}

} // namespace detail

inline DecodedAudio generateKeyTrack(const KeyTrackSpec& spec) {
    const double sr = spec.sampleRate;
    const int64_t n = int64_t(spec.seconds * sr);
    std::vector<float> mono(size_t(n), 0.0f);
    uint32_t rng = spec.seed * 2654435761u + 99u;
    auto random = [&]() {
        rng = rng * 1664525u + 1013904223u;
        return float(int32_t(rng >> 8) - (1 << 23)) / float(1 << 23);
    };
    const double beat = 60.0 / spec.bpm;
    auto hz = [](int midi) { return 440.0 * std::pow(2.0, (midi - 69) / 12.0); };
    auto note = [&](double t, double len, int midi, float amp, int harmonics) {
        const int64_t start = int64_t(t * sr), count = int64_t(len * sr);
        const double f = hz(midi);
        for (int64_t i = 0; i < count && start + i < n; ++i) {
            const double s = double(i) / sr;
            const double env = std::min(1.0, s / 0.01) * std::exp(-s * 1.5) * std::min(1.0, (len - s) / 0.03);
            double v = 0;
            for (int h = 1; h <= harmonics; ++h) v += std::sin(2 * M_PI * f * h * s) / (h * h);
            mono[size_t(start + i)] += float(amp * env * v);
        }
    };
    const auto& progs = spec.minor ? detail::minorProgressions() : detail::majorProgressions();
    const auto& prog = progs[size_t(spec.progression) % progs.size()];
    // Scale degrees for the melody's passing notes: natural minor (raised seventh over V) or major.
    const int minorScale[] = {0, 2, 3, 5, 7, 8, 10}, majorScale[] = {0, 2, 4, 5, 7, 9, 11};
    const int* scale = spec.minor ? minorScale : majorScale;
    const int tonicMidi = 48 + spec.tonic;   // C3 … B3

    double t = 0.1;
    size_t step = 0;
    int bar = 0;
    while (t < spec.seconds) {
        const detail::ChordStep& c = prog[step % prog.size()];
        const double length = c.bars * 4 * beat;
        const int root = tonicMidi + c.root;
        // Chord: root position or an inversion, kept between G3 and G4 or so.
        std::vector<int> tones = {root, root + c.third, root + 7};
        const int inversion = int(step + spec.seed) % 3;
        for (int i = 0; i < inversion; ++i) tones[size_t(i)] += 12;
        for (int& m : tones)
            while (m > 67) m -= 12;
        for (int& m : tones)
            while (m < 55) m += 12;
        for (int b = 0; b < c.bars * 4; b += 2)
            for (int m : tones) note(t + b * beat, 2 * beat * 0.95, m, 0.07f, 4);
        // Bass: the root on the beat, a passing fifth or octave on the last beat of each bar.
        for (int b = 0; b < c.bars * 4; ++b) {
            const int bassNote = (b % 4 == 3) ? root - 12 + (b % 8 == 3 ? 7 : 12) : root - 12;
            note(t + b * beat, beat * 0.8, bassNote, 0.16f, 3);
        }
        // Melody: chord tones on strong beats (the tonic or fifth of the key when the chord holds
        // them), scale steps between; over a major V in minor, the leading tone.
        for (int b = 0; b < c.bars * 4; ++b) {
            int m;
            if (b % 2 == 0) {
                const bool hasTonic = (c.root == 0 || c.root == 5 || c.root == 8 || c.root == 9);
                m = hasTonic && b % 4 == 0 ? tonicMidi + 24 : tones[size_t(b / 2) % 3] + 12;
            } else {
                int degree = int(std::abs(random()) * 7) % 7;
                m = tonicMidi + 24 + scale[degree];
                if (spec.minor && c.root == 7 && c.third == 4 && degree == 6) m += 1;   // leading tone
            }
            if (spec.minor && c.root == 7 && c.third == 4 && b % 4 == 3) m = tonicMidi + 23;   // leading tone to tonic
            note(t + b * beat, beat * 0.9, m, 0.09f, 5);
        }
        // Drums: a kick on the beat and noise hats on the off-beat.
        for (int b = 0; b < c.bars * 4; ++b) {
            const int64_t k = int64_t((t + b * beat) * sr);
            for (int64_t i = 0; i < int64_t(0.15 * sr) && k + i < n; ++i) {
                const double s = double(i) / sr;
                mono[size_t(k + i)] += float(0.5 * std::sin(2 * M_PI * (50 + 90 * std::exp(-s * 30)) * s) * std::exp(-s * 12));
            }
            const int64_t h = int64_t((t + (b + 0.5) * beat) * sr);
            for (int64_t i = 0; i < int64_t(0.04 * sr) && h + i < n; ++i)
                mono[size_t(h + i)] += 0.06f * random() * float(std::exp(-double(i) / sr * 80));
        }
        t += length;
        bar += c.bars;
        ++step;
    }
    float peak = 0;
    for (float v : mono) peak = std::max(peak, std::abs(v));
    const float gain = peak > 0 ? 0.9f / peak : 1.0f;
    for (float& v : mono) v *= gain;
    DecodedAudio a;
    a.sampleRate = sr;
    a.channels = 2;
    a.channelData = {mono, mono};
    return a;
}

} // namespace ryvo::trackgen
