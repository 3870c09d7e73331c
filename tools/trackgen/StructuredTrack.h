// Generated dance tracks with a known arrangement, for measuring structure analysis (drops,
// buildups, phrases, sections): a list of sections, each a whole number of bars at a fixed tempo,
// rendered so that every kind of section has its own, steady loudness:
//   intro      kick and hats (medium-quiet)
//   build      pads and a snare roll whose rate doubles halfway and whose level rises (rising)
//   drop       kick, clap, hats, a sustained bass chord and pads (loudest, steady from its first beat)
//   breakdown  pads only (quietest)
//   outro      kick and hats, as the intro
// Every section starts exactly on its bar line: bar b starts at firstBeat + b·beatsPerBar·60/bpm.
// Header-only; for tests, benchmarks and tools, not for the application.
#pragma once

#include "platform/decode/AudioFile.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

namespace ryvo::trackgen {

enum class SectionKind { Intro, Build, Drop, Breakdown, Outro };

inline const char* sectionName(SectionKind k) {
    switch (k) {
    case SectionKind::Intro: return "intro";
    case SectionKind::Build: return "build";
    case SectionKind::Drop: return "drop";
    case SectionKind::Breakdown: return "breakdown";
    case SectionKind::Outro: return "outro";
    }
    return "?";
}

struct SectionSpec {
    SectionKind kind;
    int bars;
};

// A common club arrangement on 8- and 16-bar lines: 128 bars (4:00 at 128 BPM).
inline std::vector<SectionSpec> clubArrangement() {
    return {{SectionKind::Intro, 16}, {SectionKind::Build, 8},      {SectionKind::Drop, 32}, {SectionKind::Breakdown, 16},
            {SectionKind::Build, 8},  {SectionKind::Drop, 32},      {SectionKind::Outro, 16}};
}

struct StructureSpec {
    double bpm = 128.0;
    double sampleRate = 44100.0;
    int beatsPerBar = 4;
    double firstBeat = 0.0;   // seconds before the first bar (silence)
    int channels = 2;         // 1 or 2
    uint32_t seed = 1;
    std::vector<SectionSpec> sections = clubArrangement();
};

// One section as rendered: bars counted from the first bar, times in seconds.
struct TrueSection {
    SectionKind kind;
    int startBar = 0, bars = 0;
    double start = 0, end = 0;
};

struct StructuredTrack {
    DecodedAudio audio;
    double barSeconds = 0;
    std::vector<double> beats;           // every beat of every section
    std::vector<TrueSection> sections;   // in order, back to back

    std::vector<TrueSection> sectionsOf(SectionKind kind) const {
        std::vector<TrueSection> out;
        for (const auto& s : sections)
            if (s.kind == kind) out.push_back(s);
        return out;
    }
    double seconds() const { return audio.sampleRate > 0 ? double(audio.frames()) / audio.sampleRate : 0; }
};

namespace structured_detail {

struct Noise {
    uint32_t s;
    float next() {
        s = s * 1664525u + 1013904223u;
        return float(int32_t(s >> 8) - (1 << 23)) / float(1 << 23);
    }
};

} // namespace structured_detail

inline StructuredTrack generateStructuredTrack(const StructureSpec& spec) {
    StructuredTrack track;
    const double sr = spec.sampleRate;
    const double beat = 60.0 / spec.bpm;
    track.barSeconds = beat * spec.beatsPerBar;
    int totalBars = 0;
    for (const auto& s : spec.sections) totalBars += std::max(0, s.bars);
    const double totalSeconds = spec.firstBeat + totalBars * track.barSeconds;
    const int64_t n = int64_t(std::ceil(totalSeconds * sr));
    std::vector<float> mix(size_t(std::max<int64_t>(n, 0)), 0.0f);
    structured_detail::Noise rng{spec.seed * 2654435761u + 7u};

    auto at = [&](double t) { return int64_t(std::llround(t * sr)); };
    auto add = [&](int64_t i, float v) {
        if (i >= 0 && i < n) mix[size_t(i)] += v;
    };
    // Envelopes decay by a constant factor per sample (exp(-s/τ) without an exp call per sample).
    auto kick = [&](double t, float amp) {
        const int64_t start = at(t), len = int64_t(0.25 * sr);
        const double sweepStep = std::exp(-35.0 / sr), levelStep = std::exp(-10.0 / sr);
        double phase = 0, sweep = 1, level = 1;
        for (int64_t i = 0; i < len; ++i) {
            sweep *= sweepStep;
            phase += 2 * M_PI * (50.0 + 100.0 * sweep) / sr;
            add(start + i, amp * float(std::sin(phase) * level));
            level *= levelStep;
        }
    };
    auto noiseHit = [&](double t, float amp, double decay, double length) {
        const int64_t start = at(t), len = int64_t(length * sr);
        const double step = std::exp(-1.0 / (sr * decay));
        double level = 1;
        float prev = 0;
        for (int64_t i = 0; i < len; ++i) {
            const float w = rng.next();
            add(start + i, amp * (w - prev) * float(level));
            prev = w;
            level *= step;
        }
    };
    // A sustained chord with a few harmonics, faded 5 ms at both ends so it joins without clicks.
    // Each partial turns by a fixed rotation per sample (no sine call per sample).
    std::vector<double> partials;
    auto chord = [&](double t0, double t1, double rootHz, float amp, int harmonics) {
        const int64_t a = std::max<int64_t>(0, at(t0)), b = std::min(n, at(t1));
        if (b <= a) return;
        partials.assign(size_t(b - a), 0.0);
        const double ratios[] = {1.0, std::pow(2.0, 4.0 / 12.0), std::pow(2.0, 7.0 / 12.0)};
        for (double r : ratios)
            for (int h = 1; h <= harmonics; ++h) {
                const double w = 2 * M_PI * rootHz * r * h / sr;
                double c = std::cos(w * double(a)), s = std::sin(w * double(a));
                const double cw = std::cos(w), sw = std::sin(w);
                for (size_t i = 0; i < partials.size(); ++i) {
                    partials[i] += s / h;
                    const double c2 = c * cw - s * sw;
                    s = s * cw + c * sw;
                    c = c2;
                }
            }
        const double fade = 0.005 * sr;
        for (int64_t i = a; i < b; ++i) {
            const double env = std::min({1.0, double(i - a) / fade, double(b - i) / fade});
            add(i, float(amp * env * partials[size_t(i - a)] / 3.0));
        }
    };
    const double roots[] = {110.0, 87.31, 130.81, 98.0};   // A, F, C, G; one per two bars

    int bar = 0;
    for (const auto& sec : spec.sections) {
        TrueSection truth{sec.kind, bar, sec.bars, spec.firstBeat + bar * track.barSeconds,
                          spec.firstBeat + (bar + sec.bars) * track.barSeconds};
        for (int b = 0; b < sec.bars; ++b) {
            const double barStart = truth.start + b * track.barSeconds;
            const double root = roots[((bar + b) / 2) % 4];
            const double progress = sec.bars > 0 ? double(b) / double(sec.bars) : 0;
            switch (sec.kind) {
            case SectionKind::Drop:
                chord(barStart, barStart + track.barSeconds, root / 2, 0.30f, 4);   // bass
                chord(barStart, barStart + track.barSeconds, root * 2, 0.06f, 2);   // pads
                break;
            case SectionKind::Breakdown:
            case SectionKind::Build:
                chord(barStart, barStart + track.barSeconds, root * 2, 0.06f, 2);
                break;
            default:
                break;
            }
            for (int k = 0; k < spec.beatsPerBar; ++k) {
                const double t = barStart + k * beat;
                track.beats.push_back(t);
                switch (sec.kind) {
                case SectionKind::Intro:
                case SectionKind::Outro:
                    kick(t, 0.45f);
                    noiseHit(t + beat / 2, 0.10f, 0.03, 0.10);
                    break;
                case SectionKind::Drop:
                    kick(t, 0.80f);
                    if (k % 2 == 1) noiseHit(t, 0.25f, 0.06, 0.2);
                    noiseHit(t + beat / 2, 0.14f, 0.03, 0.10);
                    break;
                case SectionKind::Build: {
                    const int hits = progress < 0.5 ? 2 : 4;
                    const float level = 0.05f + 0.12f * float(progress);
                    for (int h = 0; h < hits; ++h) noiseHit(t + h * beat / hits, level, 0.04, beat / hits);
                    break;
                }
                case SectionKind::Breakdown:
                    break;
                }
            }
        }
        track.sections.push_back(truth);
        bar += sec.bars;
    }

    float peak = 0;
    for (float v : mix) peak = std::max(peak, std::abs(v));
    const float gain = peak > 0 ? 0.9f / peak : 1.0f;
    for (float& v : mix) v *= gain;
    track.audio.sampleRate = sr;
    track.audio.channels = std::clamp(spec.channels, 1, 2);
    if (track.audio.channels == 2) track.audio.channelData = {mix, mix};
    else track.audio.channelData = {std::move(mix)};
    return track;
}

} // namespace ryvo::trackgen
