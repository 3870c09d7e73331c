// ryvo-genre-synth OUTDIR [PER_GENRE] [SECONDS]: writes labelled example tracks for the starter
// genre model: mono 44.1 kHz WAV files whose RIFF INFO genre tag (IGNR) is the label. Each genre is
// a simple arrangement at its usual tempo (drum pattern, bass, chords, timbre); every example varies
// tempo, key, mix levels and noise from a fixed seed, so the set is reproducible.
#include "tools/common/WavWriter.h"

#include <QDir>
#include <QFile>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

namespace {

constexpr double kRate = 44100;

struct Style {
    const char* label;
    double bpm;
    const char* kick;    // 16 steps per bar: 'x' hit
    const char* snare;
    const char* hat;
    double bassLevel, chordLevel, brightness, noise;
    bool wobble, pad;
};

const Style kStyles[] = {
    {"House", 124, "x...x...x...x...", "....x.......x...", "..x...x...x...x.", 0.5, 0.25, 0.5, 0.0, false, false},
    {"Techno", 132, "x...x...x...x...", "................", "xxxxxxxxxxxxxxxx", 0.35, 0.05, 0.3, 0.08, false, false},
    {"Trance", 138, "x...x...x...x...", "....x.......x...", "..x...x...x...x.", 0.35, 0.45, 0.9, 0.0, false, false},
    {"Drum & Bass", 174, "x.........x.....", "....x.......x...", "x.x.x.x.x.x.x.x.", 0.6, 0.15, 0.5, 0.0, false, false},
    {"Dubstep", 140, "x.........x.....", "........x.......", "x.x.x.x.x.x.x.x.", 0.7, 0.05, 0.7, 0.0, true, false},
    {"Hip Hop", 90, "x......x..x.....", "....x.......x...", "x.x.x.x.x.x.x.x.", 0.5, 0.2, 0.2, 0.02, false, false},
    {"Ambient", 80, "................", "................", "................", 0.2, 0.6, 0.2, 0.01, false, true},
    {"Pop", 112, "x.......x.......", "....x.......x...", "x.x.x.x.x.x.x.x.", 0.3, 0.5, 0.6, 0.0, false, false},
};

double noteHz(double midi) { return 440.0 * std::pow(2.0, (midi - 69.0) / 12.0); }

// A mono 16-bit WAV whose RIFF INFO tag carries the genre label the trainer reads.
void writeWav(const QString& path, const std::vector<float>& samples, const QByteArray& genre) {
    QByteArray text = genre + '\0';
    if (text.size() % 2) text += '\0';
    const QByteArray info = "INFO" + ("IGNR" + ryvo::wav::detail::le32(uint32_t(genre.size() + 1)) + text);
    ryvo::wav::writeInterleaved(path, samples, 1, kRate, ryvo::wav::Sample::Pcm16, "LIST" + ryvo::wav::detail::le32(uint32_t(info.size())) + info);
}

std::vector<float> render(const Style& s, double seconds, std::mt19937& rng) {
    std::uniform_real_distribution<double> u(0.0, 1.0);
    const double bpm = s.bpm * (0.97 + 0.06 * u(rng));
    const int key = int(u(rng) * 12);
    const double bass = s.bassLevel * (0.7 + 0.6 * u(rng)), chords = s.chordLevel * (0.7 + 0.6 * u(rng));
    const double bright = std::clamp(s.brightness * (0.7 + 0.6 * u(rng)), 0.05, 1.0);
    const size_t n = size_t(seconds * kRate);
    std::vector<float> out(n, 0.0f);
    const double step = 60.0 / bpm / 4.0;   // sixteenth note
    std::normal_distribution<float> white(0.0f, 1.0f);
    // Drums.
    for (size_t st = 0; double(st) * step < seconds; ++st) {
        const size_t at = size_t(double(st) * step * kRate);
        const int pos = int(st % 16);
        if (s.kick[pos] == 'x')
            for (size_t i = 0; i < size_t(0.25 * kRate) && at + i < n; ++i) {
                const double t = double(i) / kRate;
                const double f = 45.0 + 75.0 * std::exp(-t * 30.0);
                out[at + i] += float(0.8 * std::sin(2 * M_PI * f * t) * std::exp(-t * 9.0));
            }
        if (s.snare[pos] == 'x')
            for (size_t i = 0; i < size_t(0.18 * kRate) && at + i < n; ++i) {
                const double t = double(i) / kRate;
                out[at + i] += float((0.35 * white(rng) + 0.3 * std::sin(2 * M_PI * 185 * t)) * std::exp(-t * 22.0));
            }
        if (s.hat[pos] == 'x') {
            float prev = 0.0f;
            for (size_t i = 0; i < size_t(0.05 * kRate) && at + i < n; ++i) {
                const float w = white(rng);
                out[at + i] += float(0.15 * (w - prev) * std::exp(-double(i) / kRate * 80.0));
                prev = w;
            }
        }
    }
    // Harmony: a four-chord loop, one chord per bar; bass on the root in eighths (or a wobble).
    const int progression[4] = {0, 5, 3, 4};
    const int minorThird = u(rng) < 0.5 ? 3 : 4;
    const double bar = 16 * step;
    for (size_t i = 0; i < n; ++i) {
        const double t = double(i) / kRate;
        const int chord = progression[int(t / bar) % 4];
        const double root = 48 + key + chord;
        const double inBar = std::fmod(t, bar);
        // Bass: eighth-note plucks, or a sustained saw with a filter-like wobble.
        double b;
        if (s.wobble) {
            const double lfo = 0.5 + 0.5 * std::sin(2 * M_PI * t * bpm / 60.0 * 2.0);
            const double ph = std::fmod(t * noteHz(root - 12), 1.0);
            b = (2 * ph - 1) * (0.3 + 0.7 * lfo);
        } else {
            const double eighth = std::fmod(inBar, 2 * step);
            b = std::sin(2 * M_PI * noteHz(root - 12) * t) * std::exp(-eighth * 6.0);
        }
        // Chords: sines plus harmonics by brightness; pads swell slowly.
        double c = 0;
        for (int k : {0, minorThird, 7}) {
            const double f = noteHz(root + 12 + k);
            c += std::sin(2 * M_PI * f * t) + bright * 0.5 * std::sin(4 * M_PI * f * t) + bright * bright * 0.3 * std::sin(6 * M_PI * f * t);
        }
        const double envelope = s.pad ? 0.6 + 0.4 * std::sin(2 * M_PI * t / 8.0) : std::exp(-std::fmod(inBar, 4 * step) * 3.0);
        out[i] += float(bass * 0.5 * b + chords * 0.15 * c * envelope + s.noise * white(rng) * 0.3);
    }
    float peak = 0.0f;
    for (float v : out) peak = std::max(peak, std::fabs(v));
    const float gain = peak > 0 ? float(0.5 + 0.4 * u(rng)) / peak : 1.0f;
    for (float& v : out) v *= gain;
    return out;
}

} // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: ryvo-genre-synth OUTDIR [PER_GENRE=12] [SECONDS=20]\n");
        return 2;
    }
    const QString dir = QString::fromLocal8Bit(argv[1]);
    const int perGenre = argc > 2 ? std::atoi(argv[2]) : 12;
    const double seconds = argc > 3 ? std::atof(argv[3]) : 20.0;
    QDir().mkpath(dir);
    std::mt19937 rng(20240601);
    for (const Style& s : kStyles)
        for (int i = 0; i < perGenre; ++i) {
            const QString name = QString::fromUtf8(s.label).replace(QLatin1Char(' '), QLatin1Char('_')).replace(QLatin1Char('&'), QLatin1String("and"));
            writeWav(dir + QStringLiteral("/%1-%2.wav").arg(name).arg(i, 2, 10, QLatin1Char('0')), render(s, seconds, rng), s.label);
        }
    return 0;
}
