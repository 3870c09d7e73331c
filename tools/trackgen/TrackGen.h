// Generated dance tracks with known beat times, for measuring tempo and grid detection: a kick
// on every beat, clap on two and four, off-beat and sixteenth hats, an off-beat bass line and
// chord pads, arranged as intro, main part, breakdown (pads only), build (a snare roll that
// doubles its rate) and drop. The beats are exact: beat k starts at firstBeat + k·60/bpm.
// A "dotted riff" style adds loud chord stabs every one and a half beats, the pattern that
// makes an autocorrelation prefer a lag of 1.5 beats (two thirds of the tempo).
// The other styles replace the four-to-the-floor drums by the step pattern of their genre (see
// kDrumPatterns): breakbeat, drum & bass (two-step, snare on two and four, hats in eighths),
// half-time dubstep and trap (snare on three only, sixteenth hats, trap adds hat rolls), and
// hip-hop (boom-bap, snare on two and four). The beat is always the quarter note of the pattern.
#pragma once

#include "platform/decode/AudioFile.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <optional>
#include <vector>

namespace ryvo::trackgen {

enum class Style { FourOnTheFloor, DottedRiff, Breakbeat, DrumAndBass, Dubstep, HipHop, Trap, HalfTime };

inline const char* styleName(Style s) {
    switch (s) {
    case Style::FourOnTheFloor: return "four-to-the-floor";
    case Style::DottedRiff: return "dotted-riff";
    case Style::Breakbeat: return "breakbeat";
    case Style::DrumAndBass: return "drum-and-bass";
    case Style::Dubstep: return "dubstep";
    case Style::HipHop: return "hip-hop";
    case Style::Trap: return "trap";
    case Style::HalfTime: return "half-time";
    }
    return "?";
}

struct TrackSpec {
    double bpm = 124.0;
    double seconds = 90.0;
    double sampleRate = 44100.0;
    double firstBeat = 0.35;   // the first kick, seconds
    uint32_t seed = 1;
    Style style = Style::FourOnTheFloor;
    bool arrangement = true;   // breakdown and build sections; false keeps every part playing
};

struct GeneratedTrack {
    DecodedAudio audio;          // stereo
    std::vector<double> beats;   // true beat times in seconds (through breakdowns as well)
};

namespace detail {

struct Rng {
    uint32_t s;
    float next() {
        s = s * 1664525u + 1013904223u;
        return float(int32_t(s >> 8) - (1 << 23)) / float(1 << 23);
    }
};

// What plays in the bar: kick, clap, hats, bass, pads, roll rate (0 = none, else hits per beat).
struct Section {
    bool kick, clap, hats, bass, pads;
    int roll;
};

inline Section sectionOfBar(int bar, bool arrangement) {
    if (!arrangement) return {true, true, true, true, true, 0};
    const int cycle = bar % 64;
    if (bar < 8) return {true, false, true, false, false, 0};           // intro: drums only
    if (cycle < 32) return {true, true, true, true, true, 0};            // main part
    if (cycle < 48) return {false, false, false, false, true, 0};        // breakdown: pads only
    if (cycle < 56) return {false, false, false, true, true, 2};         // build, eighth roll
    if (cycle < 60) return {false, false, true, true, true, 4};          // build, sixteenth roll
    return {true, true, true, true, true, 0};                            // drop
}

// One bar of a drum pattern in sixteenth steps: 'X' a full hit, 'x' a ghost (quiet) hit.
struct DrumPattern {
    const char* kick;
    const char* snare;
    const char* hats;
    bool hatRolls;    // thirty-second rolls on the last beat of every second bar
    bool wobble;      // a sustained bass whose level swings in eighths (instead of off-beat bass notes)
};

inline const DrumPattern& drumPattern(Style s) {
    static const DrumPattern breakbeat{"X.x.......X..x..", "....X..x.x..X..x", "X.X.X.X.X.X.X.X.", false, false};
    static const DrumPattern dnb{"X.........X.....", "....X.......X..x", "X.X.X.X.X.X.X.X.", false, false};
    static const DrumPattern dubstep{"X.........x.....", "........X.......", "XxXxXxXxXxXxXxXx", false, true};
    static const DrumPattern hiphop{"X......X..X.....", "....X.......X...", "X.X.X.X.X.X.X.X.", false, false};
    static const DrumPattern trap{"X.....X....X....", "........X.......", "XxXxXxXxXxXxXxXx", true, false};
    // A snare on the third beat only and hats on the eighths: the same snare and hats as a
    // backbeat at half the tempo.
    static const DrumPattern halfTime{"X.........X.....", "........X.......", "X.X.X.X.X.X.X.X.", false, false};
    switch (s) {
    case Style::Breakbeat: return breakbeat;
    case Style::DrumAndBass: return dnb;
    case Style::Dubstep: return dubstep;
    case Style::HipHop: return hiphop;
    case Style::HalfTime: return halfTime;
    default: return trap;
    }
}

} // namespace detail

inline GeneratedTrack generateTrack(const TrackSpec& spec) {
    using detail::Rng;
    GeneratedTrack track;
    const double sr = spec.sampleRate;
    const int64_t n = int64_t(spec.seconds * sr);
    std::vector<float> left(size_t(n), 0.0f), right(size_t(n), 0.0f);
    Rng rng{spec.seed * 2654435761u + 17u};
    const double beat = 60.0 / spec.bpm;

    auto at = [&](double t) { return int64_t(std::llround(t * sr)); };
    auto add = [&](int64_t i, float l, float r) {
        if (i >= 0 && i < n) left[size_t(i)] += l, right[size_t(i)] += r;
    };
    auto kick = [&](double t, float amp) {
        const int64_t start = at(t), len = int64_t(0.30 * sr);
        double phase = 0;
        for (int64_t i = 0; i < len; ++i) {
            const double s = double(i) / sr;
            const double f = 48.0 + 110.0 * std::exp(-s * 35.0);   // pitch drop 158 → 48 Hz
            phase += 2 * M_PI * f / sr;
            float v = float(std::sin(phase) * std::exp(-s * 9.0));
            if (i < int64_t(0.002 * sr)) v += 0.5f * rng.next() * float(1.0 - s / 0.002);   // beater click
            add(start + i, amp * v, amp * v);
        }
    };
    auto noiseHit = [&](double t, float amp, double decay, double length, float pan, double toneHz) {
        const int64_t start = at(t), len = int64_t(length * sr);
        float prev = 0;
        for (int64_t i = 0; i < len; ++i) {
            const double s = double(i) / sr;
            const float w = rng.next();
            float v = w - prev;   // first difference tilts the noise up (brighter)
            prev = w;
            if (toneHz > 0) v = 0.6f * v + float(std::sin(2 * M_PI * toneHz * s));
            v *= amp * float(std::exp(-s / decay));
            add(start + i, v * (1.0f - pan), v * (1.0f + pan));
        }
    };
    // Partials from one phasor turned a sample at a time and the angle-addition recurrence
    // sin((h+1)x) = 2 cos x sin(hx) - sin((h-1)x): a sine per partial per sample was most of a
    // track's synthesis time. In double precision the drift over the longest note stays far below
    // the float samples' resolution.
    auto note = [&](double t, double len, double hz, float amp, double attack, int harmonics) {
        const int64_t start = at(t), count = int64_t(len * sr);
        const double step = 2 * M_PI * hz / sr, cosStep = std::cos(step), sinStep = std::sin(step);
        double c = 1, sn = 0;   // cos and sin of the fundamental's phase
        for (int64_t i = 0; i < count; ++i) {
            const double s = double(i) / sr;
            const double env = std::min(1.0, s / attack) * std::min(1.0, (len - s) / 0.02);
            double v = 0, below = 0, partial = sn;
            for (int h = 1; h <= harmonics; ++h) {
                v += partial / h;
                const double next = 2 * c * partial - below;
                below = partial, partial = next;
            }
            const float x = float(amp * env * v);
            add(start + i, x, x);
            const double turned = c * cosStep - sn * sinStep;
            sn = sn * cosStep + c * sinStep, c = turned;
        }
    };
    const double roots[] = {110.0, 87.31, 130.81, 98.0};   // A, F, C, G
    const double third = std::pow(2.0, 4.0 / 12.0), fifth = std::pow(2.0, 7.0 / 12.0);
    const bool patterned = spec.style != Style::FourOnTheFloor && spec.style != Style::DottedRiff;

    for (int k = 0;; ++k) {
        const double t = spec.firstBeat + k * beat;
        if (at(t) >= n) break;
        track.beats.push_back(double(at(t)) / sr);
        const int bar = k / 4, inBar = k % 4;
        const detail::Section sec = detail::sectionOfBar(bar, spec.arrangement);
        const double root = roots[(bar / 2) % 4];
        if (patterned) {
            const detail::DrumPattern& p = detail::drumPattern(spec.style);
            for (int step = 4 * inBar; step < 4 * inBar + 4; ++step) {
                const double ts = t + (step - 4 * inBar) * beat / 4;
                const char k = p.kick[step], sn = p.snare[step], h = p.hats[step];
                if (sec.kick && k != '.') kick(ts, k == 'X' ? 0.8f : 0.45f);
                if (sec.clap && sn != '.') noiseHit(ts, sn == 'X' ? 0.45f : 0.1f, 0.07, 0.2, 0.0f, 185.0);
                if (sec.hats && h != '.') noiseHit(ts, h == 'X' ? 0.09f : 0.045f, 0.02, 0.06, 0.3f, 0);
            }
            if (sec.hats && p.hatRolls && inBar == 3 && bar % 2 == 1)
                for (int r = 0; r < 8; ++r) noiseHit(t + r * beat / 8, 0.05f, 0.008, 0.03, -0.3f, 0);
            if (sec.bass && p.wobble && inBar == 0) {
                // A bar-long bass note whose level swings twice a beat.
                const int64_t start = at(t), count = int64_t(4 * beat * sr);
                for (int64_t i = 0; i < count; ++i) {
                    const double s = double(i) / sr;
                    const double lfo = 0.5 - 0.5 * std::cos(2 * M_PI * s * 2 / beat);
                    const float x = float(0.2 * lfo * (std::sin(2 * M_PI * root / 2 * s) + 0.3 * std::sin(2 * M_PI * root * s)));
                    add(start + i, x, x);
                }
            } else if (sec.bass && (inBar == 0 || inBar == 2)) {
                note(t, beat * 1.6, root / 2, 0.22f, 0.004, 3);
            }
            if (sec.pads && inBar == 0 && bar % 2 == 0)
                for (double f : {root * 2, root * 2 * third, root * 2 * fifth}) note(t, 8 * beat, f, 0.05f, 0.3, 3);
            if (sec.roll > 0) {
                const int cycleBar = bar % 64;
                const float rise = 0.08f + 0.2f * float(std::clamp(cycleBar - 48, 0, 12)) / 12.0f;
                for (int r = 0; r < sec.roll; ++r) noiseHit(t + r * beat / sec.roll, rise, 0.05, 0.15, 0.0f, 190.0);
            }
            continue;
        }
        if (sec.kick) kick(t, 0.8f);
        if (sec.clap && (inBar == 1 || inBar == 3)) noiseHit(t, 0.25f, 0.06, 0.2, 0.0f, 0);
        if (sec.hats) {
            noiseHit(t + beat / 2, 0.16f, 0.035, 0.12, 0.3f, 0);                 // open-ish off-beat hat
            noiseHit(t + beat / 4, 0.05f, 0.012, 0.04, -0.3f, 0);                // sixteenths
            noiseHit(t + 3 * beat / 4, 0.05f, 0.012, 0.04, -0.3f, 0);
        }
        if (sec.bass) note(t + beat / 2, beat * 0.4, root / 2, 0.22f, 0.004, 4);
        if (sec.pads && inBar == 0 && bar % 2 == 0)
            for (double f : {root * 2, root * 2 * third, root * 2 * fifth}) note(t, 8 * beat, f, 0.05f, 0.3, 3);
        if (sec.roll > 0) {
            const int cycleBar = bar % 64;
            const float rise = 0.08f + 0.2f * float(std::clamp(cycleBar - 48, 0, 12)) / 12.0f;
            for (int r = 0; r < sec.roll; ++r) noiseHit(t + r * beat / sec.roll, rise, 0.05, 0.15, 0.0f, 190.0);
        }
    }
    if (spec.style == Style::DottedRiff) {
        // Loud, bright chord stabs every 1.5 beats over the whole track.
        for (int j = 0;; ++j) {
            const double t = spec.firstBeat + j * 1.5 * beat;
            if (at(t) >= n) break;
            const double root = roots[(j / 4) % 4] * 2;
            for (double f : {root, root * third, root * fifth}) note(t, 0.18, f, 0.22f, 0.002, 6);
            noiseHit(t, 0.35f, 0.03, 0.1, 0.0f, 0);
        }
    }
    float peak = 0;
    for (int64_t i = 0; i < n; ++i) peak = std::max({peak, std::abs(left[size_t(i)]), std::abs(right[size_t(i)])});
    const float gain = peak > 0 ? 0.9f / peak : 1.0f;
    for (int64_t i = 0; i < n; ++i) left[size_t(i)] *= gain, right[size_t(i)] *= gain;
    track.audio.sampleRate = sr;
    track.audio.channels = 2;
    track.audio.channelData = {std::move(left), std::move(right)};
    return track;
}

// How far a beat grid sits from the true beats: for each true beat in [from, to), the distance
// in ms to the nearest grid beat. The grid starts at the first downbeat, so true beats before it
// are not counted. Nothing when no beat was counted.
struct GridError {
    double median = 0, p95 = 0;
};

inline std::optional<GridError> gridError(const std::vector<double>& grid, const std::vector<double>& truth, double from,
                                          double to) {
    std::vector<double> e;
    for (double t : truth) {
        if (t < from || t >= to || grid.empty() || t < grid.front() - 0.05) continue;
        const auto it = std::lower_bound(grid.begin(), grid.end(), t);
        double d = 1e9;
        if (it != grid.end()) d = std::min(d, *it - t);
        if (it != grid.begin()) d = std::min(d, t - *(it - 1));
        e.push_back(d * 1000.0);
    }
    if (e.empty()) return std::nullopt;
    std::sort(e.begin(), e.end());
    return GridError{e[e.size() / 2], e[size_t(std::ceil(0.95 * double(e.size()))) - 1]};
}

} // namespace ryvo::trackgen
