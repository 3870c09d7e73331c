// Generated test signals: click tracks with accent patterns, triads, tones and silence, as
// DecodedAudio so the analysers see them exactly as a decoded file.
#pragma once

#include "platform/decode/AudioFile.h"

#include <cmath>
#include <cstdint>
#include <vector>

namespace ryvo::test {

inline DecodedAudio makeAudio(double sampleRate, int channels, int64_t frames) {
    DecodedAudio a;
    a.sampleRate = sampleRate;
    a.channels = channels;
    a.channelData.assign(size_t(channels), std::vector<float>(size_t(frames), 0.0f));
    return a;
}

inline DecodedAudio silence(double seconds, double sampleRate = 44100, int channels = 2) {
    return makeAudio(sampleRate, channels, int64_t(seconds * sampleRate));
}

// Clicks (10 ms decaying noise bursts) at `bpm`, the first at `firstBeat` seconds; the beat's
// amplitude cycles through `accents`.
inline DecodedAudio clickTrack(double bpm, double seconds, double firstBeat = 0.0, std::vector<float> accents = {1.0f},
                               double sampleRate = 44100, int channels = 2) {
    DecodedAudio a = makeAudio(sampleRate, channels, int64_t(seconds * sampleRate));
    const int64_t n = a.frames();
    const int64_t burst = int64_t(0.010 * sampleRate);
    uint32_t seed = 12345;
    std::vector<float> noise(static_cast<size_t>(burst));
    for (float& v : noise) {
        seed = seed * 1664525u + 1013904223u;
        v = float(int32_t(seed >> 8) - (1 << 23)) / float(1 << 23);
    }
    const double interval = 60.0 / bpm;
    for (int beat = 0;; ++beat) {
        const double t = firstBeat + beat * interval;
        const int64_t start = int64_t(std::llround(t * sampleRate));
        if (start >= n) break;
        const float amp = 0.8f * accents[size_t(beat) % accents.size()];
        for (int64_t i = 0; i < burst && start + i < n; ++i) {
            const float v = amp * noise[size_t(i)] * std::exp(-float(i) / float(burst) * 5.0f);
            for (auto& ch : a.channelData) ch[size_t(start + i)] = v;
        }
    }
    return a;
}

// A note on every beat at `bpm`, the first at `firstBeat` seconds, whose level climbs from
// nothing over `attackSeconds` (a plucked or bowed sound, a sampled hit with a soft edge; 0 for a
// hard pluck) and dies away over half a second: a tone of three harmonics, its pitch moving
// through four notes bar by bar, over a steady low drone (an organ's pedal: no kick anywhere).
inline DecodedAudio softAttacks(double bpm, double seconds, double firstBeat, double attackSeconds, double sampleRate = 44100,
                                int channels = 2, double scatterSeconds = 0) {
    DecodedAudio a = makeAudio(sampleRate, channels, int64_t(seconds * sampleRate));
    const int64_t n = a.frames(), length = int64_t(0.5 * sampleRate);
    static const double hz[] = {440.0, 493.88, 392.0, 523.25};
    for (int64_t i = 0; i < n; ++i)
        for (auto& ch : a.channelData) ch[size_t(i)] = float(0.1 * std::sin(2 * M_PI * 55.0 * double(i) / sampleRate));
    uint32_t seed = 5;
    for (int beat = 0;; ++beat) {
        // With `scatterSeconds`, each note a pseudo-random amount up to that before or after its beat.
        seed = seed * 1664525u + 1013904223u;
        const double early = scatterSeconds * (double(seed >> 8) / double(1 << 24) * 2 - 1);
        const int64_t start = int64_t(std::llround((firstBeat + beat * 60.0 / bpm + early) * sampleRate));
        if (start >= n) break;
        if (start < 0) continue;
        const double f = hz[(beat / 4) % 4];
        for (int64_t i = 0; i < length && start + i < n; ++i) {
            const double t = double(i) / sampleRate;
            const double rise = attackSeconds > 0 ? std::min(1.0, t / attackSeconds) : 1.0;
            const double fade = std::min(1.0, (0.5 - t) / 0.05);   // no click where it stops
            const double tone = std::sin(2 * M_PI * f * t) + 0.5 * std::sin(4 * M_PI * f * t) + 0.3 * std::sin(6 * M_PI * f * t);
            const float v = float(0.3 * rise * fade * std::exp(-t / 0.12) * tone);
            for (auto& ch : a.channelData) ch[size_t(start + i)] += v;
        }
    }
    return a;
}

// Sine tones of the given MIDI notes, equal amplitude, summed.
inline DecodedAudio notes(const std::vector<int>& midi, double seconds, double sampleRate = 44100, int channels = 1) {
    DecodedAudio a = makeAudio(sampleRate, channels, int64_t(seconds * sampleRate));
    for (int note : midi) {
        const double f = 440.0 * std::pow(2.0, (note - 69) / 12.0);
        for (int64_t i = 0; i < a.frames(); ++i) {
            const float v = float(0.2 * std::sin(2.0 * M_PI * f * double(i) / sampleRate));
            for (auto& ch : a.channelData) ch[size_t(i)] += v;
        }
    }
    return a;
}

inline DecodedAudio tone(double frequency, double seconds, float amplitude, double sampleRate = 44100, int channels = 2) {
    DecodedAudio a = makeAudio(sampleRate, channels, int64_t(seconds * sampleRate));
    for (int64_t i = 0; i < a.frames(); ++i) {
        const float v = amplitude * float(std::sin(2.0 * M_PI * frequency * double(i) / sampleRate));
        for (auto& ch : a.channelData) ch[size_t(i)] = v;
    }
    return a;
}

// Rumbles of thunder: dark noise swelling in at random times and dying away over half a second
// to three seconds, at random levels, overlapping; no beat at any tempo.
inline DecodedAudio rumbles(double seconds, double sampleRate = 44100, int channels = 2) {
    DecodedAudio a = makeAudio(sampleRate, channels, int64_t(seconds * sampleRate));
    uint32_t seed = 99;
    auto random = [&seed] {
        seed = seed * 1664525u + 1013904223u;
        return double(seed >> 8) / double(1 << 24);
    };
    const int64_t n = a.frames();
    for (int event = 0; event < int(seconds / 3); ++event) {
        const double start = random() * (seconds - 2), decay = 0.4 + 2.5 * random(), amp = 0.2 + 0.8 * random();
        double dark = 0;
        for (int64_t i = int64_t(start * sampleRate); i < n; ++i) {
            const double s = double(i) / sampleRate - start;
            if (s > 6 * decay) break;
            dark += 0.05 * ((random() * 2 - 1) - dark);
            const float v = float(3.0 * amp * std::min(1.0, s / 0.08) * std::exp(-s / decay) * dark);
            for (auto& ch : a.channelData) ch[size_t(i)] += v;
        }
    }
    return a;
}

} // namespace ryvo::test
