// Bar phase from the music: evidence per beat from audio, and the choice of the bar's first beat.
// Runs on the analysis thread (and in the mix check); no state.
#include "analysis/BarPhase.h"

#include "platform/VectorClones.h"
#include "platform/fft/RealFFT.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <limits>

namespace ryvo::BarPhase {

namespace {

constexpr double kLowTopHz = 150.0;
constexpr double kMidTopHz = 2000.0;
// Spectra are the shortest power of two of at least kMinFrameSeconds, half of that apart: 186 ms
// long and 93 ms apart at 44.1 kHz (8192 samples) and 22.05 kHz (4096), 171 and 85 ms at 48 kHz.
// Bands and chroma average the spectra that lie wholly within the beat (at least the first): four
// at 125 BPM, two at 170.
constexpr double kMinFrameSeconds = 0.093;
// A kick is read in the beat's first spectrum alone: the frames of kKickSeconds less one, at
// least one, come to one at every rate (a hop lies between 46 and 93 ms). So the kick's window
// is the whole first spectrum from the beat on (186 ms at 44.1 kHz), which from about 160 BPM
// reaches past the beat's middle, where an off-beat bass note may fall.
constexpr double kKickSeconds = 0.1;

// A section step counts from kMinStepDb of change of level over the three bands (one bar against
// the bar before: fills and hats vary by a few dB, sections by more); each step gives a point per
// kStepDb, at most kMaxStepPoints.
constexpr double kStepDb = 3.0;
constexpr double kMinStepDb = 6.0;
// A harmonic change counts from this cosine distance between one bar's pitch classes and the bar
// before's (a chord sharing two of three notes lies about 0.2 off; a loop's drums flatten it), a
// point per kChordDistance.
constexpr double kChordDistance = 0.1;
constexpr double kMinChordDistance = 0.03;
constexpr double kMaxStepPoints = 3.0;
// Kicks name a phase only when its kicks stand this much above every other phase's; points grow
// with the contrast up to kMaxKickPoints.
constexpr double kKickContrast = 1.25;
constexpr double kMaxKickPoints = 6.0;
// Chords and bass notes change on the bar's first beat more often than on the others, so the mean
// change of the pitch classes from the beat before is largest there, even where the bars' summed
// pitch classes differ too little to make points (a tune over a held chord, a bass line that
// moves within the bar). A chord that changes on the bar's third beat as well brings that phase
// close: the first must stand this much above every other phase.
constexpr double kChangeContrast = 1.25;
// A mean change below this (the cosine distance of two mixes of pitch classes some 6 degrees
// apart) is the wobble of a held or drum sound's spectrum from beat to beat, no note's change:
// among such small figures one phase stands out by chance.
constexpr double kMinChange = 0.005;

int fftSizeFor(double sampleRate) {
    int n = 256;
    while (n < kMinFrameSeconds * sampleRate && n < (1 << 16)) n *= 2;
    return n;
}

// Points for each local maximum of `novelty` (the largest within a bar either side) that reaches
// `minimum`, by the phase of its beat.
std::vector<double> pointsOfPeaks(const std::vector<double>& novelty, int n, double minimum, double unit) {
    std::vector<double> points(size_t(n), 0.0);
    const int count = int(novelty.size());
    for (int k = 0; k < count; ++k) {
        const double v = novelty[size_t(k)];
        if (!(v >= minimum)) continue;
        bool peak = true;
        for (int j = std::max(0, k - n + 1); j < std::min(count, k + n) && peak; ++j)
            if (j != k && (novelty[size_t(j)] > v || (j < k && novelty[size_t(j)] == v))) peak = false;
        if (peak) points[size_t(k % n)] += std::min(v / unit, kMaxStepPoints);
    }
    return points;
}

// Change from the bar before each beat to the bar from it, for beats with a whole bar either side.
template <typename Distance>
std::vector<double> barNovelty(size_t beats, int n, Distance distance) {
    std::vector<double> novelty(beats, 0.0);
    for (size_t k = size_t(n); k + size_t(n) <= beats; ++k) novelty[k] = distance(k - size_t(n), k);
    return novelty;
}

// out[i] = the channels' mean at frame from + i, for `count` frames; frames outside [0, frames)
// are silence. Each mean is summed in double from zero, channel by channel in order, then divided
// by the channel count. The loops run in groups of eight frames, which the compiler puts on
// vector registers.
constexpr int64_t kGroup = 8;

// Frames [lo, hi) as described; dividing by a power of two is multiplying by its exact
// reciprocal, the same value to the bit at a fraction of a division's cost.
template <bool PowerOfTwo>
[[gnu::always_inline]] inline void meanInDouble(const std::vector<const float*>& channels, int64_t from, int64_t lo,
                                                int64_t hi, float* __restrict out) {
    const double n = double(channels.size()), reciprocal = 1.0 / n;
    int64_t i = lo;
    for (; i + kGroup <= hi; i += kGroup) {
        double sum[kGroup] = {};
        for (const float* c : channels)
            for (int64_t j = 0; j < kGroup; ++j) sum[j] += double(c[from + i + j]);
        for (int64_t j = 0; j < kGroup; ++j) out[i + j] = float(PowerOfTwo ? sum[j] * reciprocal : sum[j] / n);
    }
    for (; i < hi; ++i) {
        double v = 0;
        for (const float* c : channels) v += c[from + i];
        out[i] = float(v / n);
    }
}

// Two channels in float: rounded to float, the double sum of two floats is their float sum
// (double holds more than twice float's precision) and halving is exact, so every finite mean is
// the same value to the bit (zero's sign aside, which no magnitude keeps), on twice as many lanes.
// False when a mean is not finite (a sum past the float range): the caller mixes in double.
[[gnu::always_inline]] inline bool meanOfPair(const float* __restrict a, const float* __restrict b, int64_t lo,
                                              int64_t hi, float* __restrict out) {
    constexpr uint32_t kExponent = 0x7f800000;   // all ones: infinite or not a number
    uint32_t lanes[kGroup] = {};
    int64_t i = lo;
    for (; i + kGroup <= hi; i += kGroup)
        for (int64_t j = 0; j < kGroup; ++j) {
            out[i + j] = ((0.0f + a[i + j]) + b[i + j]) / 2.0f;
            lanes[j] |= (std::bit_cast<uint32_t>(out[i + j]) & kExponent) == kExponent ? 1 : 0;
        }
    uint32_t nonFinite = 0;
    for (uint32_t v : lanes) nonFinite |= v;
    for (; i < hi; ++i) {
        out[i] = ((0.0f + a[i]) + b[i]) / 2.0f;
        nonFinite |= std::isfinite(out[i]) ? 0 : 1;
    }
    return nonFinite == 0;
}

RYVO_VECTOR_CLONES
void mixDown(const std::vector<const float*>& channels, int64_t frames, int64_t from, int count, float* __restrict out) {
    const int64_t lo = std::clamp<int64_t>(-from, 0, count), hi = std::clamp<int64_t>(frames - from, lo, count);
    std::fill(out, out + lo, 0.0f);
    std::fill(out + hi, out + count, 0.0f);
    if (channels.size() == 2 && meanOfPair(channels[0] + from, channels[1] + from, lo, hi, out)) return;
    if (std::has_single_bit(channels.size()))
        meanInDouble<true>(channels, from, lo, hi, out);
    else
        meanInDouble<false>(channels, from, lo, hi, out);
}

QString joined(const std::vector<double>& values, const char* format = "%.1f") {
    QString out;
    for (size_t i = 0; i < values.size(); ++i)
        out += (i ? QStringLiteral("/") : QString()) + QString::asprintf(format, values[i]);
    return out;
}

// Cosine distance between two beats' pitch classes; 0 where either is silent.
double chromaDistance(const Chroma& a, const Chroma& z) {
    double dot = 0, na = 0, nz = 0;
    for (size_t p = 0; p < 12; ++p) dot += double(a[p]) * z[p], na += double(a[p]) * a[p], nz += double(z[p]) * z[p];
    return na > 0 && nz > 0 ? 1.0 - dot / std::sqrt(na * nz) : 0.0;
}

} // namespace

namespace {

// measure()'s reading; `full` false reads the chroma alone (band levels and kicks stay empty): the
// spectra are the same, so the chroma is the same to the bit either way.
Evidence read(const std::vector<const float*>& channels, int64_t frames, double sampleRate,
              const std::vector<double>& beatTimes, bool full) {
    Evidence e;
    const size_t beats = beatTimes.size();
    e.chroma.assign(beats, Chroma{});
    if (full) {
        e.bandDb.assign(beats, {-120.0, -120.0, -120.0});
        e.kick.assign(beats, 0.0);
    }
    if (channels.empty() || !(sampleRate > 0) || beats == 0) return e;
    const int size = fftSizeFor(sampleRate);
    const int hop = size / 2, bins = size / 2;
    fft::RealFFT fft(size);
    if (!fft.isValid()) return e;
    const std::vector<float> window = fft::hannWindow(size, false);
    std::vector<float> mono(static_cast<size_t>(size)), magnitude(static_cast<size_t>(bins)), sum(static_cast<size_t>(bins));
    const ChromaKeyDetector::SpectrumChroma pitchClasses(bins, size, sampleRate);
    const double binHz = sampleRate / size;
    const int lowTop = int(kLowTopHz / binHz), midTop = int(kMidTopHz / binHz);
    // The spectra within a beat lie half their length apart: the later one's first half is the
    // earlier one's second, and is kept rather than mixed again.
    int64_t mixedFrom = std::numeric_limits<int64_t>::min();
    const auto spectrumAt = [&](int64_t start) {
        int from = 0;
        if (start == mixedFrom + hop) {
            std::copy(mono.begin() + hop, mono.end(), mono.begin());
            from = size - hop;
        }
        mixDown(channels, frames, start + from, size - from, mono.data() + from);
        mixedFrom = start;
        fft.loadWindowed(mono.data(), window.data());
        fft.forwardMagnitudes(magnitude.data(), bins);
    };
    const auto power = [&](const std::vector<float>& m, int from, int to) {
        double p = 0;
        for (int b = std::max(1, from); b < std::min(to, bins); ++b) p += double(m[size_t(b)]) * m[size_t(b)];
        return p;
    };
    const int kickSpectra = std::max(1, int(std::lround(kKickSeconds * sampleRate / hop)) - 1);
    for (size_t k = 0; k < beats; ++k) {
        const double from = beatTimes[k];
        const double length = k + 1 < beats ? beatTimes[k + 1] - from : k > 0 ? from - beatTimes[k - 1] : 0.5;
        if (!std::isfinite(from) || !(length > 0)) continue;
        const int64_t first = int64_t(std::floor(from * sampleRate));
        const int64_t end = int64_t(std::floor((from + length) * sampleRate));
        std::fill(sum.begin(), sum.end(), 0.0f);
        int count = 0;
        double kick = 0;
        for (int64_t start = first; start + size <= std::max(end, first + size); start += hop, ++count) {
            spectrumAt(start);
            for (int b = 0; b < bins; ++b) sum[size_t(b)] += magnitude[size_t(b)];
            if (full && count < kickSpectra) kick = std::max(kick, std::sqrt(power(magnitude, 1, lowTop + 1)));
        }
        for (float& v : sum) v /= float(count);
        if (full) {
            const double bands[3] = {power(sum, 1, lowTop + 1), power(sum, lowTop + 1, midTop + 1), power(sum, midTop + 1, bins)};
            for (int b = 0; b < 3; ++b) e.bandDb[k][size_t(b)] = 10.0 * std::log10(bands[b] / double(size) / size + 1e-12);
            e.kick[k] = kick;
        }
        Chroma c = pitchClasses(sum.data());
        double norm = 0;
        for (float v : c) norm += double(v) * v;
        if (norm > 0)
            for (float& v : c) v = float(v / std::sqrt(norm));
        e.chroma[k] = c;
    }
    return e;
}

} // namespace

Evidence measure(const std::vector<const float*>& channels, int64_t frames, double sampleRate,
                 const std::vector<double>& beatTimes) {
    return read(channels, frames, sampleRate, beatTimes, true);
}

std::vector<Chroma> chroma(const std::vector<const float*>& channels, int64_t frames, double sampleRate,
                           const std::vector<double>& beatTimes) {
    return read(channels, frames, sampleRate, beatTimes, false).chroma;
}

int startBeat(const std::vector<const float*>& channels, int64_t frames, double sampleRate,
              const std::vector<double>& beatTimes) {
    if (channels.empty() || !(sampleRate > 0) || frames <= 0 || beatTimes.size() < 2) return -1;
    const int block = std::max(1, int(std::lround(0.01 * sampleRate)));
    const int64_t blocks = frames / block;
    if (blocks == 0) return -1;
    std::vector<float> mono(static_cast<size_t>(block));
    std::vector<double> power(static_cast<size_t>(blocks));
    for (int64_t i = 0; i < blocks; ++i) {
        mixDown(channels, frames, i * block, block, mono.data());
        double p = 0;
        for (float v : mono) p += double(v) * v;
        power[size_t(i)] = p / block;
    }
    std::vector<double> sorted = power;
    std::nth_element(sorted.begin(), sorted.begin() + std::ptrdiff_t(blocks / 2), sorted.end());
    const double audible = sorted[size_t(blocks / 2)] * std::pow(10.0, -kSilenceDb / 10.0);
    if (!(audible > 0)) return -1;
    const auto first = std::find_if(power.begin(), power.end(), [audible](double p) { return p >= audible; });
    if (first == power.end()) return -1;
    const double at = double(first - power.begin()) * block / sampleRate;
    const auto after = std::lower_bound(beatTimes.begin(), beatTimes.end(), at);
    size_t k = size_t(after - beatTimes.begin());
    if (k == beatTimes.size() || (k > 0 && at - beatTimes[k - 1] < beatTimes[k] - at)) --k;
    const double period = k + 1 < beatTimes.size() ? beatTimes[k + 1] - beatTimes[k] : beatTimes[k] - beatTimes[k - 1];
    // A sound an eighth of a beat or more from the beat is no start on it (the grid sits some
    // 10 ms after a sound's first samples; an eighth of a beat is 44 ms even at 170 BPM).
    return std::abs(at - beatTimes[k]) < period / 8 ? int(k) : -1;
}

QString Choice::summary() const {
    return QStringLiteral("sections ") + joined(sections) + QStringLiteral(", harmony ") + joined(harmony) +
           QStringLiteral(", kicks ") + joined(kicks) +
           QStringLiteral(", changes ") + joined(changes, "%.3f") + QStringLiteral(", start ") +
           (start < 0 ? QStringLiteral("-") : QString::number(start));
}

int votedPhase(const std::vector<double>& points, double minimum) {
    if (points.empty()) return -1;
    const size_t top = size_t(std::max_element(points.begin(), points.end()) - points.begin());
    double next = 0;
    for (size_t p = 0; p < points.size(); ++p)
        if (p != top) next = std::max(next, points[p]);
    return points[top] >= minimum && points[top] >= 2.0 * next ? int(top) : -1;
}

namespace {

// The phase the harmony names: the bars' chord changes, else the change of the pitch classes into
// one phase standing `contrast` times above the change into every other.
int harmonyNames(const Choice& choice, double contrast) {
    if (const int phase = votedPhase(choice.harmony, kMinPoints); phase >= 0) return phase;
    const std::vector<double>& c = choice.changes;
    if (c.empty()) return -1;
    const size_t top = size_t(std::max_element(c.begin(), c.end()) - c.begin());
    for (size_t p = 0; p < c.size(); ++p)
        if (p != top && !(c[top] >= contrast * c[p])) return -1;
    return c[top] >= kMinChange ? int(top) : -1;
}

} // namespace

int harmonyPhase(const Choice& choice) { return harmonyNames(choice, kChangeContrast); }

bool barsBetweenBeats(const Choice& halfBeats) {
    return halfBeats.clear && halfBeats.phase % 2 == 1 && harmonyNames(halfBeats, kHalfBeatChangeContrast) == halfBeats.phase;
}

int votesFor(const Choice& choice, int phase) {
    return int(votedPhase(choice.sections, kMinSectionPoints) == phase) + int(harmonyPhase(choice) == phase) +
           int(votedPhase(choice.kicks, kMinPoints) == phase) + int(choice.start >= 0 && choice.start == phase);
}

Choice choose(const Evidence& evidence, int beatsPerBar) {
    const int n = std::max(1, beatsPerBar);
    Choice choice;
    choice.points.assign(size_t(n), 0.0);
    choice.sections = choice.harmony = choice.kicks = choice.changes = choice.points;
    const size_t beats = std::min({evidence.bandDb.size(), evidence.chroma.size(), evidence.kick.size()});
    if (n < 2 || beats < size_t(4 * n)) return choice;

    // Where the sound starts or stops (a pickup before bar 1, a reverb tail, a fade) is no section
    // line: bars that hold a beat near silence (30 dB below the track's typical beat) count no step.
    std::vector<double> level(beats);
    for (size_t k = 0; k < beats; ++k) {
        double p = 0;
        for (double db : evidence.bandDb[k]) p += std::pow(10.0, db / 10.0);
        level[k] = 10.0 * std::log10(p + 1e-30);
    }
    std::vector<double> sorted = level;
    std::nth_element(sorted.begin(), sorted.begin() + std::ptrdiff_t(beats / 2), sorted.end());
    const double silent = sorted[beats / 2] - kSilenceDb;

    // Sections: the bar from each beat against the bar before, the change of each band's mean level.
    choice.sections = pointsOfPeaks(barNovelty(beats, n, [&](size_t before, size_t at) {
        for (size_t j = before; j < at + size_t(n); ++j)
            if (level[j] < silent) return 0.0;
        double change = 0;
        for (size_t b = 0; b < 3; ++b) {
            double a = 0, z = 0;
            for (size_t j = 0; j < size_t(n); ++j) a += evidence.bandDb[before + j][b], z += evidence.bandDb[at + j][b];
            change += std::abs(z - a) / n;
        }
        return change;
    }), n, kMinStepDb, kStepDb);

    // Harmony: the cosine distance between the two bars' summed pitch classes.
    choice.harmony = pointsOfPeaks(barNovelty(beats, n, [&](size_t before, size_t at) {
        Chroma a{}, z{};
        for (size_t j = 0; j < size_t(n); ++j)
            for (size_t p = 0; p < 12; ++p) a[p] += evidence.chroma[before + j][p], z[p] += evidence.chroma[at + j][p];
        return chromaDistance(a, z);
    }), n, kMinChordDistance, kChordDistance);
    // And from beat to beat: the mean change into each phase's beats, over the beats that sound
    // and follow one that sounds.
    {
        std::vector<int> counted(size_t(n), 0);
        for (size_t k = 1; k < beats; ++k) {
            if (level[k] < silent || level[k - 1] < silent) continue;
            choice.changes[k % size_t(n)] += chromaDistance(evidence.chroma[k - 1], evidence.chroma[k]);
            ++counted[k % size_t(n)];
        }
        for (size_t p = 0; p < size_t(n); ++p) choice.changes[p] /= std::max(1, counted[p]);
    }

    // Kicks: the phase whose kicks stand above every other phase's.
    std::vector<double> mean(size_t(n), 0.0);
    std::vector<int> count(size_t(n), 0);
    for (size_t k = 0; k < beats; ++k) mean[k % size_t(n)] += evidence.kick[k], ++count[k % size_t(n)];
    for (size_t p = 0; p < size_t(n); ++p) mean[p] /= std::max(1, count[p]);
    const size_t top = size_t(std::max_element(mean.begin(), mean.end()) - mean.begin());
    double second = 0;
    for (size_t p = 0; p < size_t(n); ++p)
        if (p != top) second = std::max(second, mean[p]);
    if (second > 0 && mean[top] >= kKickContrast * second)
        choice.kicks[top] = std::min(kMaxKickPoints, 10.0 * (mean[top] / second - 1.0));

    for (size_t p = 0; p < size_t(n); ++p) choice.points[p] = choice.sections[p] + choice.harmony[p] + choice.kicks[p];
    // Each kind votes for its own best phase, and the phase with the most votes is bar 1. Kinds are
    // not summed: a track's sections can give dozens of points on a wrong beat (a drop-out after a
    // last hit on the one, a fill that brings the next part in a beat early), and pooled they
    // outweigh chords and kicks that agree on the bar line.
    // Votes count two each, so that the start's single one below weighs half a kind's.
    std::vector<int> votes(size_t(n), 0);
    const auto vote = [&](const std::vector<double>& points, double minimum) {
        if (const int phase = votedPhase(points, minimum); phase >= 0) votes[size_t(phase)] += 2;
    };
    vote(choice.sections, kMinSectionPoints);
    if (const int phase = harmonyPhase(choice); phase >= 0) votes[size_t(phase)] += 2;
    vote(choice.kicks, kMinPoints);
    // The beat the music starts on weighs half a kind: it settles a tie between two kinds and
    // stands where no kind is clear, but one kind outvotes it (a track that opens with a pickup
    // or a bar's last beats).
    if (evidence.startBeat >= 0 && size_t(evidence.startBeat) < beats) {
        choice.start = evidence.startBeat % n;
        ++votes[size_t(choice.start)];
    }
    const size_t best = size_t(std::max_element(votes.begin(), votes.end()) - votes.begin());
    choice.clear = votes[best] > 0 && std::count(votes.begin(), votes.end(), votes[best]) == 1;
    choice.phase = choice.clear ? int(best) : 0;
    return choice;
}

} // namespace ryvo::BarPhase
