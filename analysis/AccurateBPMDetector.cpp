// Tempo, downbeat and meter detection. Runs on the analysis thread; log lines go through logLine.
#include "analysis/AccurateBPMDetector.h"

#include "analysis/AnalysisSupport.h"
#include "analysis/BarPhase.h"
#include "analysis/BeatGridRefiner.h"
#include "analysis/GridConfidence.h"
#include "analysis/KickAlignment.h"
#include "analysis/MetricalLevel.h"
#include "platform/Log.h"
#include "platform/fft/RealFFT.h"

#include <algorithm>
#include <cmath>
#include <optional>

namespace ryvo {

using analysis::fmt;

namespace {

constexpr int kFrameSize = 2048;
constexpr int kHop = BeatGridRefiner::kOnsetHop;
constexpr double kHighPassCutoff = 60.0;
// Outside this range a tempo is a measuring fault; the grid would be absurd or endless.
constexpr double kMinUsableBPM = 1.0;
constexpr double kMaxUsableBPM = 1000.0;

struct MeterCandidate {
    const char* name;
    int beats;
};
// How far the snare band's accented parity must stand above the other for a backbeat.
constexpr double kBackbeatContrast = 1.25;
// Below this accent ratio the bar has no clear accent and is read as 4/4.
constexpr double kWeakAccent = 1.1;
// How far another meter's accents must stand above the bar of four's to be taken.
constexpr double kOtherMeterMargin = 1.15;
constexpr MeterCandidate kMeterCandidates[] = {{"4/4", 4}, {"3/4", 3}, {"6/8", 6}, {"5/4", 5}, {"7/8", 7}};

void checkAudio(const DecodedAudio& audio) {
    if (audio.channels <= 0 || audio.channelData.empty() || audio.sampleRate <= 0) throw BPMDetectionError::noAudioData;
    if (audio.frames() > analysis::kMaxBufferFrames) throw BPMDetectionError::bufferCreationFailed;
}

// Number of onset frames a prefix of `samples` samples yields.
size_t envelopeLength(int64_t samples, int frameSize = kFrameSize, int hop = kHop) {
    return samples < frameSize + hop ? 0 : size_t((samples - frameSize) / hop);
}

// The hop of the envelopes the beat level is chosen on: the usual hop times a power of two, the
// one whose frame rate is nearest 44.1 kHz's. The level's drum patterns are told apart by
// correlating peaky band envelopes at fractional lags, and how much of a hit a lag between frames
// keeps depends on how many frames the hit spans. At 22.05 kHz and the usual hop a hit spans half
// as many frames as at 44.1 kHz, and a level whose lags happen to fall on whole frames beats one
// whose lags fall between them; at 96 kHz hits spread over twice as many, and the other levels'
// patterns blur into the beat's. The transform keeps four hops, so its bins keep their width in
// hertz.
int levelHop(double sampleRate) {
    const double nearest = 44100.0 / kHop, tolerance = std::sqrt(2.0);
    int hop = kHop;
    while (hop > 64 && sampleRate / hop < nearest / tolerance) hop /= 2;
    while (hop < 8192 && sampleRate / hop > nearest * tolerance) hop *= 2;
    return hop;
}

// The mono mix of a track's first frames, high-passed, made a block at a time as the transforms'
// frames ask for it: a whole track's mono copy would cost a buffer as large as a channel and passes
// over it that take longer than the filter. Sample by sample the same arithmetic as mixToMono
// followed by highPassFilter.
// When `kicks` is given, every group of eight samples the mono mix is made of is handed to it
// too, in the same loop: the kicks' low band then costs no pass over the track of its own.
// Frames of up to `longestFrame` samples are read from it, by one envelope or by two at different
// hops side by side.
class HighPassedMono {
public:
    HighPassedMono(const DecodedAudio& audio, int64_t frames, int longestFrame, KickAlignment::LowBand* kicks = nullptr)
        : m_length(size_t(std::max<int64_t>(frames, 0))), m_channels(size_t(audio.channels)),
          m_buffer(std::max(kCapacity, 2 * size_t(longestFrame))), m_kicks(kicks) {
        for (size_t c = 0; c < m_channels; ++c) m_sources.push_back(audio.channelData[c].data());
        const float rc = 1.0f / (float(kHighPassCutoff) * 6.283185f);
        const float dt = 1.0f / float(audio.sampleRate);
        m_alpha = rc / (rc + dt);
    }

    size_t length() const { return m_length; }

    // The `count` samples from `start`, which lie within the length; `keepFrom` (at most `start`)
    // is the first sample any later request reads. Requests come with ends and keepFrom that never
    // decrease, and read at most the longest frame.
    const float* samples(size_t start, size_t count, size_t keepFrom) {
        if (start + count > m_made) {
            // Keep what later frames still read, then make the next block behind it.
            const size_t keep = m_made - std::min(keepFrom, m_made);
            std::copy(m_buffer.begin() + std::ptrdiff_t(m_made - keep - m_base), m_buffer.begin() + std::ptrdiff_t(m_made - m_base),
                      m_buffer.begin());
            m_base = m_made - keep;
            const size_t upto = std::min(m_length, m_base + m_buffer.size());
            make(m_buffer.data() + keep, m_made, upto);
            m_made = upto;
        }
        return m_buffer.data() + (start - m_base);
    }

private:
    static constexpr size_t kCapacity = 1 << 16;   // samples

    void make(float* out, size_t from, size_t to) {
        if (m_kicks)
            makeRun<true>(out, from, to);
        else
            makeRun<false>(out, from, to);
    }

    // With kicks, each whole group of eight goes to them right after its last sample is mixed:
    // the filter's recursion leaves the processor idle between its steps, and the group's sums
    // and the kicks' own filters fill that time.
    template <bool withKicks>
    void makeRun(float* out, size_t from, size_t to) {
        float prevX = m_prevX, prevY = m_prevY;
        const float alpha = m_alpha;
        auto filter = [&](float x) {
            prevY = alpha * (prevY + x - prevX);
            prevX = x;
            return prevY;
        };
        KickAlignment::LowBand* kicks = m_kicks;
        const size_t groups = withKicks ? kicks->groups() : 0;
        auto afterSample = [&](size_t i) {
            if constexpr (withKicks)
                if (i % 8 == 7 && i / 8 < groups) kicks->take(i / 8);
        };
        if (m_channels == 1) {
            const float* a = m_sources[0];
            for (size_t i = from; i < to; ++i) {
                *out++ = filter(a[i]);
                afterSample(i);
            }
        } else if (m_channels == 2) {
            const float* a = m_sources[0];
            const float* b = m_sources[1];
            for (size_t i = from; i < to; ++i) {
                *out++ = filter(((0.0f + a[i]) + b[i]) / 2.0f);
                afterSample(i);
            }
        } else {
            const float count = float(m_channels);
            for (size_t i = from; i < to; ++i) {
                float sum = 0.0f;
                for (const float* src : m_sources) sum += src[i];
                *out++ = filter(sum / count);
                afterSample(i);
            }
        }
        m_prevX = prevX, m_prevY = prevY;
    }

    size_t m_length, m_channels;
    std::vector<const float*> m_sources;
    std::vector<float> m_buffer;
    size_t m_base = 0;   // sample index of m_buffer[0]
    size_t m_made = 0;   // samples made so far
    float m_alpha = 0, m_prevX = 0, m_prevY = 0;
    KickAlignment::LowBand* m_kicks = nullptr;
};

std::vector<float> prefixOf(const std::vector<float>& onsets, int64_t samples) {
    const size_t n = std::min(onsets.size(), envelopeLength(samples));
    return std::vector<float>(onsets.begin(), onsets.begin() + std::ptrdiff_t(n));
}

double framesPerBeat(double sampleRate, double bpm) { return (sampleRate / kHop) * 60.0 / bpm; }

} // namespace

namespace {

// The flux sums below add in eight interleaved lanes: one chain of dependent additions per frame
// would cost more than the transform.
constexpr int kLanes = 8;

float addLanes(const float* lane) {
    return ((lane[0] + lane[1]) + (lane[2] + lane[3])) + ((lane[4] + lane[5]) + (lane[6] + lane[7]));
}

// Sum of values[from … to − 1].
float laneSum(const float* __restrict values, int from, int to) {
    float lane[kLanes] = {};
    int k = from;
    for (; k + kLanes <= to; k += kLanes)
        for (int j = 0; j < kLanes; ++j) lane[j] += values[k + j];
    float sum = addLanes(lane);
    for (; k < to; ++k) sum += values[k];
    return sum;
}

// rises[k] = max(0, now[k] − before[k]) for k < n; returns their sum. (d + |d|) / 2 is that
// maximum exactly, without a comparison the vectoriser would refuse.
float risesInto(const float* __restrict now, const float* __restrict before, float* __restrict rises, int n) {
    float lane[kLanes] = {};
    int k = 0;
    for (; k + kLanes <= n; k += kLanes)
        for (int j = 0; j < kLanes; ++j) {
            const float d = now[k + j] - before[k + j];
            rises[k + j] = 0.5f * (d + std::fabs(d));
            lane[j] += rises[k + j];
        }
    float sum = addLanes(lane);
    for (; k < n; ++k) {
        const float d = now[k] - before[k];
        rises[k] = 0.5f * (d + std::fabs(d));
        sum += rises[k];
    }
    return sum;
}

// The full-band flux of onset frames of frameSize samples, hop apart, handed over one at a time
// in order, and, when `bands` is given, the same flux summed over the kick, middle and hi-hat
// bands (see OnsetBands) from the same transforms.
class FluxOfFrames {
public:
    // `frames` frames are to come.
    FluxOfFrames(size_t frames, double sampleRate, OnsetBands* bands, int frameSize, int hop)
        : m_frames(frames), m_frameSize(frameSize), m_hop(hop), m_fft(frameSize), m_bands(bands) {
        if (frames == 0 || !m_fft.isValid()) {
            m_frames = 0;
            return;
        }
        m_window = fft::hannWindow(frameSize);
        m_bins = frameSize / 2;
        m_previous.assign(size_t(m_bins), 0.0f);
        m_mags.resize(size_t(m_bins));
        m_diff.resize(size_t(m_bins));
        m_flux.resize(frames);
        m_highStart = m_bins;
        if (bands) {
            const double binHz = sampleRate / frameSize;
            m_lowEnd = std::clamp(int(OnsetBands::kLowTopHz / binHz) + 1, 1, m_bins);
            m_midStart = std::clamp(int(OnsetBands::kMidBottomHz / binHz), m_lowEnd, m_bins);
            m_midEnd = std::clamp(int(OnsetBands::kMidTopHz / binHz), m_midStart, m_bins);
            m_highStart = std::clamp(int(OnsetBands::kHighBottomHz / binHz), m_midEnd, m_bins);
            bands->frameRate = sampleRate / hop;
            bands->low.assign(frames, 0.0f);
            bands->mid.assign(frames, 0.0f);
            bands->high.assign(frames, 0.0f);
        }
    }

    // Every frame taken (at once when the transform could not be made).
    bool done() const { return m_next >= m_frames; }
    size_t frameSize() const { return size_t(m_frameSize); }
    // Where the next frame starts and ends in the signal.
    size_t nextStart() const { return m_next * size_t(m_hop); }
    size_t nextEnd() const { return nextStart() + size_t(m_frameSize); }

    void add(const float* frame) {
        const size_t i = m_next++;
        m_fft.loadWindowed(frame, m_window.data());
        m_fft.forwardMagnitudes(m_mags.data());
        m_flux[i] = risesInto(m_mags.data(), m_previous.data(), m_diff.data(), m_bins);
        if (m_bands) {
            m_bands->low[i] = laneSum(m_diff.data(), 1, m_lowEnd);
            m_bands->mid[i] = laneSum(m_diff.data(), m_midStart, m_midEnd);
            m_bands->high[i] = laneSum(m_diff.data(), m_highStart, m_bins);
        }
        m_previous.swap(m_mags);
    }

    std::vector<float> take() { return std::move(m_flux); }

private:
    size_t m_frames;
    int m_frameSize, m_hop;
    fft::RealFFT m_fft;
    OnsetBands* m_bands;
    std::vector<float> m_window, m_previous, m_mags, m_diff, m_flux;
    int m_bins = 0, m_lowEnd = 0, m_midStart = 0, m_midEnd = 0, m_highStart = 0;
    size_t m_next = 0;
};

// Mono, high-passed onset envelope of the first `frames` frames, at `hop` (frames of four hops),
// and, with `also`, the envelope at its hop from the same pass of the mix and the filter: the two
// read the one filtered signal side by side, each frame as soon as its samples are made.
std::vector<float> envelopeOfPrefix(const DecodedAudio& audio, int64_t frames, OnsetBands* bands = nullptr,
                                    int hop = kHop, KickAlignment::LowBand* kicks = nullptr, HopEnvelope* also = nullptr) {
    const int frameSize = 4 * hop, otherFrameSize = also ? 4 * also->hop : 0;
    HighPassedMono mono(audio, frames, std::max(frameSize, otherFrameSize), kicks);
    const int64_t length = int64_t(mono.length());
    FluxOfFrames first(envelopeLength(length, frameSize, hop), audio.sampleRate, bands, frameSize, hop);
    std::optional<FluxOfFrames> second;
    if (also) second.emplace(envelopeLength(length, otherFrameSize, also->hop), audio.sampleRate, &also->bands, otherFrameSize, also->hop);
    // The frame that ends first is taken first, so the requests' ends never decrease; what either
    // envelope's next frame reads is kept.
    while (!first.done() || (second && !second->done())) {
        const bool takeSecond = second && !second->done() && (first.done() || second->nextEnd() < first.nextEnd());
        FluxOfFrames& flux = takeSecond ? *second : first;
        size_t keepFrom = flux.nextStart();
        if (second && !first.done() && !second->done()) keepFrom = std::min(first.nextStart(), second->nextStart());
        flux.add(mono.samples(flux.nextStart(), flux.frameSize(), keepFrom));
    }
    if (also) also->onsets = second->take();
    return first.take();
}

} // namespace

std::vector<float> AccurateBPMDetector::spectralFlux(const std::vector<float>& samples, double sampleRate, OnsetBands* bands,
                                                     int hop) {
    FluxOfFrames flux(envelopeLength(int64_t(samples.size()), 4 * hop, hop), sampleRate, bands, 4 * hop, hop);
    while (!flux.done()) flux.add(samples.data() + flux.nextStart());
    return flux.take();
}

std::vector<float> AccurateBPMDetector::onsetEnvelope(const DecodedAudio& audio, int64_t frames, OnsetBands* bands,
                                                      KickAlignment::LowBand* kicks, HopEnvelope* also) {
    return envelopeOfPrefix(audio, frames, bands, kHop, kicks, also);
}

bool AccurateBPMDetector::isUsableTempo(double bpm) {
    return std::isfinite(bpm) && bpm >= kMinUsableBPM && bpm <= kMaxUsableBPM;
}

bool AccurateBPMDetector::layBeatGrid(double downbeat, double bpm, double duration, double sampleRate,
                                      BeatGridAnalysis& grid) {
    grid.beatGrid.clear();
    grid.beatGridSampleFrames.clear();
    if (!isUsableTempo(bpm) || !std::isfinite(downbeat) || !std::isfinite(duration) || !(sampleRate > 0)) return false;
    const double interval = 60.0 / bpm;
    // Each beat from the downbeat directly: repeated addition would accumulate rounding.
    for (int64_t k = 0;; ++k) {
        const double t = downbeat + double(k) * interval;
        if (!(duration > t)) break;
        grid.beatGrid.push_back(t);
        grid.beatGridSampleFrames.push_back(int64_t(sampleRate * t));
    }
    return true;
}

int AccurateBPMDetector::beatsPerBar(const QString& meter) {
    if (meter == QLatin1String("3/4")) return 3;
    if (meter == QLatin1String("5/4")) return 5;
    if (meter == QLatin1String("6/8")) return 6;
    if (meter == QLatin1String("7/8")) return 7;
    return 4;
}

namespace {

// out[i] += src[i], in blocks of eight the compiler runs on vector registers.
void addInto(float* __restrict out, const float* __restrict src, size_t n) {
    const size_t whole = n / 8 * 8;
    for (size_t i = 0; i < whole; i += 8)
        for (size_t k = 0; k < 8; ++k) out[i + k] += src[i + k];
    for (size_t i = whole; i < n; ++i) out[i] += src[i];
}

} // namespace

std::vector<float> AccurateBPMDetector::mixToMono(const std::vector<std::vector<float>>& channels, int64_t frames,
                                                  int channelCount) {
    std::vector<float> mono(static_cast<size_t>(std::max<int64_t>(frames, 0)), 0.0f);
    if (channelCount <= 0) return mono;
    // In blocks of eight like addInto; the same sums and quotients as sample by sample.
    const size_t n = mono.size(), whole = n / 8 * 8;
    for (int c = 0; c < channelCount; ++c) addInto(mono.data(), channels[size_t(c)].data(), n);
    float* out = mono.data();
    const float count = float(channelCount);
    for (size_t i = 0; i < whole; i += 8)
        for (size_t k = 0; k < 8; ++k) out[i + k] /= count;
    for (size_t i = whole; i < n; ++i) out[i] /= count;
    return mono;
}

std::vector<float> AccurateBPMDetector::highPassFilter(const std::vector<float>& samples, double sampleRate, double cutoff) {
    std::vector<float> out(samples.size());
    if (samples.empty()) return out;
    const float rc = 1.0f / (float(cutoff) * 6.283185f);
    const float dt = 1.0f / float(sampleRate);
    const float alpha = rc / (rc + dt);
    float prevX = 0.0f, prevY = 0.0f;
    for (size_t i = 0; i < samples.size(); ++i) {
        const float y = alpha * (prevY + samples[i] - prevX);
        out[i] = y;
        prevY = y;
        prevX = samples[i];
    }
    return out;
}

std::vector<float> AccurateBPMDetector::onsetStrength(const std::vector<float>& samples) {
    return spectralFlux(samples, 0, nullptr);
}

// How far the three-halves peak may lie from exactly 3/2 of the reading: the lags are whole
// frames, which puts up to half a frame (about 1.1 % at 75 BPM) between them and the exact ratio.
constexpr float kThreeHalvesTolerance = 0.03f;

std::optional<double> AccurateBPMDetector::tempoFromOnsets(const std::vector<float>& onsets, double sampleRate) {
    const float fps = float(sampleRate) / float(kHop);
    const float fpm = fps * 60.0f;
    const int minLag = std::max(1, int(fpm / 180.0f));
    const int maxLag = int(fpm / 60.0f);
    if (minLag > maxLag) return 120.0;
    const int n = int(onsets.size());
    std::vector<float> acf(size_t(maxLag + 2), 0.0f);
    for (int lag = minLag; lag <= maxLag; ++lag) {
        const int count = n - lag;
        if (count <= 0) continue;
        double sum = 0.0;
        for (int j = 0; j < count; ++j) sum += double(onsets[size_t(j)]) * double(onsets[size_t(j + lag)]);
        acf[size_t(lag)] = float(sum / count);
    }
    int best = minLag;
    float peak = acf[size_t(minLag)];
    for (int lag = minLag + 1; lag <= maxLag; ++lag)
        if (acf[size_t(lag)] > peak) peak = acf[size_t(lag)], best = lag;
    // No correlation at any lag: silence or too short a signal has no tempo to report.
    if (!(peak > 0.0f) || !std::isfinite(peak)) return std::nullopt;

    // Parabolic refinement around lag k, kept within half a lag of it (a flat or non-peaked
    // neighbourhood would otherwise throw the vertex anywhere).
    auto refine = [&](int k) -> double {
        const float y0 = acf[size_t(k - 1)], y1 = acf[size_t(k)], y2 = acf[size_t(k + 1)];
        const float denom = y0 - 2.0f * y1 + y2;
        float delta = 0.0f;
        if (denom != 0.0f && std::isfinite(denom)) delta = std::clamp(0.5f * (y0 - y2) / denom, -0.5f, 0.5f);
        if (!std::isfinite(delta)) delta = 0.0f;
        return double(fps) * 60.0 / (double(k) + double(delta));
    };
    auto hasNeighbours = [&](int k) { return k - 1 >= minLag && k + 1 <= maxLag; };

    const float bpm = fpm / float(best);
    if (bpm > 55.0f && bpm < 75.0f) {
        const int half = best / 2;
        const int tolerance = best < 40 ? 2 : best / 20;
        const int lo = std::max(minLag, half - tolerance), hi = std::min(maxLag, half + tolerance);
        float windowMax = 0.0f;
        int candidateLag = half;
        for (int lag = lo; lag <= hi; ++lag)
            if (acf[size_t(lag)] > windowMax) windowMax = acf[size_t(lag)], candidateLag = lag;
        const float candidate = fpm / float(candidateLag);
        // The lags are whole frames: at 150 BPM one frame is 3 % of the beat, so the lag nearest
        // a 150 BPM beat can read up to 152 (a 150 BPM track read at 75 stayed at half).
        if (candidate >= 100.0f && candidate <= 150.0f * 1.02f && windowMax >= 0.5f * peak) {
            logLine(QStringLiteral("   🎯 OCTAVE FIX: ") + fmt("%.1f", bpm) + QStringLiteral(" → ") + fmt("%.1f", candidate) +
                    QStringLiteral(" BPM (double-tempo peak strength: ") + fmt("%.0f", windowMax / peak * 100.0f) +
                    QStringLiteral("%)"));
            return hasNeighbours(candidateLag) ? refine(candidateLag) : double(candidate);
        }
    }
    // A riff or accent every one and a half beats can out-correlate the beat itself and read as
    // two thirds of the tempo; the doubling above cannot mend that. When 3/2 of the reading is
    // a plausible tempo and the lag of one true beat (two thirds of the best lag) correlates
    // comparably, report that tempo. The peak must lie at two thirds of the lag itself, not
    // merely within the window searched around it: a reading at half the tempo finds a peak
    // 4/5 of the beat away there (a 150 BPM track read at 75 becomes 120).
    if (bpm * 1.5f >= 80.0f && bpm * 1.5f <= 115.0f) {
        const int third = int(std::lround(2.0 * best / 3.0));
        const int tolerance = best < 40 ? 2 : best / 20;
        const int lo = std::max(minLag, third - tolerance), hi = std::min(maxLag, third + tolerance);
        float windowMax = 0.0f;
        int candidateLag = third;
        for (int lag = lo; lag <= hi; ++lag)
            if (acf[size_t(lag)] > windowMax) windowMax = acf[size_t(lag)], candidateLag = lag;
        const float candidate = fpm / float(candidateLag);
        if (windowMax >= 0.5f * peak && std::abs(candidate / (1.5f * bpm) - 1.0f) <= kThreeHalvesTolerance) {
            logLine(QStringLiteral("   🎯 3:2 FIX: ") + fmt("%.1f", bpm) + QStringLiteral(" → ") + fmt("%.1f", candidate) +
                    QStringLiteral(" BPM (three-halves-tempo peak strength: ") + fmt("%.0f", windowMax / peak * 100.0f) +
                    QStringLiteral("%)"));
            return hasNeighbours(candidateLag) ? refine(candidateLag) : double(candidate);
        }
    }
    return hasNeighbours(best) ? refine(best) : double(bpm);
}

double AccurateBPMDetector::downbeatFromOnsets(const std::vector<float>& onsets, double sampleRate, double bpm) {
    const int a = int(onsets.size());
    if (a == 0 || !isUsableTempo(bpm)) return 0.0;
    double mean = 0.0;
    for (float v : onsets) mean += v;
    mean /= a;
    double var = 0.0;
    for (float v : onsets) var += (v - mean) * (v - mean);
    const double threshold = mean + 0.5 * std::sqrt(var / a);

    struct Peak {
        int index;
        float value;
    };
    std::vector<Peak> peaks;
    for (int i = 1; i + 1 < a; ++i) {
        const float v = onsets[size_t(i)];
        if (v > threshold && v > onsets[size_t(i - 1)] && v >= onsets[size_t(i + 1)]) peaks.push_back({i, v});
    }
    if (peaks.empty()) {
        logLine(QStringLiteral("   ⚠️ No onset peaks found, defaulting to 0.0s"));
        return 0.0;
    }
    const double fpb = framesPerBeat(sampleRate, bpm);
    const int limit = int(8.0 * fpb);
    const int k = int(0.1 * fpb);
    int bestIndex = 0;
    double bestScore = 0.0;
    for (const Peak& p : peaks) {
        if (p.index >= limit) continue;
        double score = p.value;
        for (int m = 1; m <= 16; ++m) {
            const int ei = int(double(p.index) + m * fpb);
            const int lo = std::max(0, ei - k), hi = std::min(ei + k, a - 1);
            if (lo >= hi) continue;
            const float windowMax = *std::max_element(onsets.begin() + lo, onsets.begin() + hi + 1);
            score += std::max(0.0f, windowMax);
        }
        if (score > bestScore) bestScore = score, bestIndex = p.index;
    }
    // Where the onset is in the signal, not where its analysis window starts; no onset, no offset.
    const double time = bestScore > 0 ? BeatGridRefiner::onsetTime(bestIndex, sampleRate) : 0.0;
    logLine(QStringLiteral("   ✅ First downbeat detected at ") + fmt("%.3f", time) + QStringLiteral("s (score: ") +
            fmt("%.1f", bestScore) + QStringLiteral(")"));
    return time;
}

namespace {

// Mean envelope value around each beat from `startFrame` every `fpb` frames (positions accumulate
// by repeated addition from the truncated start frame), a window of ±5 % of a beat.
std::vector<double> beatStrengths(const std::vector<float>& env, double startFrame, double fpb) {
    std::vector<double> strengths;
    const int v = int(env.size());
    if (!(startFrame < v) || !std::isfinite(fpb) || !(fpb > 0)) return strengths;
    const int w = std::max(1, int(0.05 * fpb));
    int b = int(startFrame);
    double p = b;
    while (b < v) {
        const int lo = std::max(0, b - w), hi = std::min(b + w, v - 1);
        double sum = 0.0;
        for (int i = lo; i <= hi; ++i) sum += env[size_t(i)];
        strengths.push_back(sum / (hi - lo + 1));
        p += fpb;
        if (p >= v) break;
        b = int(p);
    }
    return strengths;
}

// A snare or clap on every second beat. Folded onto a cycle of six beats (a 6/8 bar, two 3/4
// bars), a backbeat raises all three positions of its parity above the typical position of the
// other parity. A riff every three beats raises one position of each parity, so it neither hides
// a backbeat nor poses as one, even where its hits add little on the snare's beats and much
// between them; a snare once per 6/8 bar, or on two of the three positions of one parity, leaves
// a position of that parity low; a bar of three repeats every three beats, which gives both
// parities the same positions.
bool hasBackbeat(const std::vector<double>& snare) {
    constexpr int kCycle = 6;
    if (snare.size() < size_t(2 * kCycle)) return false;
    double mean[kCycle] = {};
    int count[kCycle] = {};
    for (size_t k = 0; k < snare.size(); ++k) mean[k % kCycle] += snare[k], ++count[k % kCycle];
    for (int r = 0; r < kCycle; ++r) mean[r] /= count[r];
    for (int parity = 0; parity < 2; ++parity) {
        double accented[kCycle / 2], other[kCycle / 2];
        for (int j = 0; j < kCycle / 2; ++j) accented[j] = mean[2 * j + parity], other[j] = mean[2 * j + 1 - parity];
        std::sort(other, other + kCycle / 2);
        const double weakest = *std::min_element(accented, accented + kCycle / 2);
        if (weakest > 0 && weakest >= kBackbeatContrast * other[kCycle / 4]) return true;
    }
    return false;
}

// The snare band's beat strengths less the kick's click. A kick's attack reaches the band with
// every kick, in proportion to the kick; where a clap falls with a kick on every beat, the click
// leaves the clap's beats barely above the others. The click's share is set by the beats with a
// clear kick that show least in the snare band (the lowest fifth of their ratios): a clap on some
// of the kicks leaves the others to set it.
std::vector<double> withoutKickClicks(std::vector<double> snare, const std::vector<double>& kick) {
    const size_t n = std::min(snare.size(), kick.size());
    if (n < 8) return snare;
    std::vector<double> sorted(kick.begin(), kick.begin() + std::ptrdiff_t(n));
    std::nth_element(sorted.begin(), sorted.begin() + std::ptrdiff_t(n * 9 / 10), sorted.end());
    const double loud = sorted[n * 9 / 10];
    if (!(loud > 0)) return snare;
    std::vector<double> ratios;
    for (size_t k = 0; k < n; ++k)
        if (kick[k] >= 0.5 * loud) ratios.push_back(snare[k] / kick[k]);
    if (ratios.size() < 4) return snare;
    std::nth_element(ratios.begin(), ratios.begin() + std::ptrdiff_t(ratios.size() / 5), ratios.end());
    const double share = ratios[ratios.size() / 5];
    for (size_t k = 0; k < n; ++k) snare[k] = std::max(0.0, snare[k] - share * kick[k]);
    return snare;
}

// Accent score of bars [firstBar, endBar) of n beats whose first downbeat is strength[offset]: the
// downbeats' mean over the other beats' mean, plus 6/8's bonus for a secondary accent half-way
// through the bar. Nothing when the span has no downbeat or no other beat.
std::optional<double> accentScore(const std::vector<double>& strengths, int n, int offset, int firstBar, int endBar) {
    const int d = int(strengths.size());
    double down = 0, off = 0, secondary = 0;
    int downCount = 0, offCount = 0, secondaryCount = 0;
    for (int l = firstBar; l < endBar; ++l) {
        const int start = offset + n * l;
        if (start >= d) break;
        down += strengths[size_t(start)];
        ++downCount;
        for (int j = 1; j < n; ++j)
            if (start + j < d) off += strengths[size_t(start + j)], ++offCount;
        if (n == 6 && start + 3 < d) secondary += strengths[size_t(start + 3)], ++secondaryCount;
    }
    if (downCount == 0 || offCount == 0) return std::nullopt;
    const double downMean = down / downCount, offMean = off / offCount;
    const double ratio = offMean > 0 ? downMean / offMean : 1.0;
    double bonus = 0.0;
    if (n == 6 && secondaryCount > 0) {
        const double secMean = secondary / secondaryCount;
        if (secMean > offMean * 1.1 && secMean < downMean) bonus = 0.15;
    }
    return ratio + bonus;
}

// How much of the beat strengths' spread a cycle of n beats explains over the whole track: each
// strength over the mean of the 16 beats around it (a crescendo or a break is no accent), folded
// onto n positions; the variance of the positions' means over the variance of all.
double foldedShare(const std::vector<double>& strengths, int n) {
    const int d = int(strengths.size());
    if (d < 8 * n) return 0.0;
    std::vector<double> level(size_t(d), 0.0);
    for (int k = 0; k < d; ++k) {
        const int lo = std::max(0, k - 8), hi = std::min(d - 1, k + 8);
        double sum = 0.0;
        for (int i = lo; i <= hi; ++i) sum += strengths[size_t(i)];
        const double mean = sum / (hi - lo + 1);
        level[size_t(k)] = mean > 0 ? strengths[size_t(k)] / mean : 1.0;
    }
    double all = 0.0;
    for (double x : level) all += x;
    all /= d;
    double spread = 0.0;
    for (double x : level) spread += (x - all) * (x - all);
    spread /= d;
    if (!(spread > 0)) return 0.0;
    std::vector<double> sum(size_t(n), 0.0);
    std::vector<int> count(size_t(n), 0);
    for (int k = 0; k < d; ++k) sum[size_t(k % n)] += level[size_t(k)], ++count[size_t(k % n)];
    double between = 0.0;
    for (int r = 0; r < n; ++r) {
        const double m = sum[size_t(r)] / count[size_t(r)];
        between += (m - all) * (m - all);
    }
    return between / n / spread;
}

// Whether the kick and bass repeat in threes over the whole track: a cycle of three beats
// explains a clear share of the low band's beat strengths' spread, and three times what a cycle
// of four does (which holds a cycle of two). A bar of three folded onto four positions, or a bar
// of four onto three, averages out over a few bars, so neither hides in the other's fold,
// whichever beat the grid starts on. The prefix's accents can miss a waltz: its downbeat is
// often a soft bass note under chords on 2 and 3, and a bar of six takes 6/8's bonus for what
// is the next bar's downbeat. The low band, not the whole envelope: a riff or stab every three
// beats over a bar of four repeats in threes higher up, while its kicks keep the four.
constexpr double kThreesShare = 0.15;
constexpr double kThreesOverFours = 3.0;

bool repeatsInThrees(const std::vector<double>& low) {
    const double three = foldedShare(low, 3), four = foldedShare(low, 4);
    logLine(QStringLiteral("   🔁 Low band's beat strengths folded on three beats ") + fmt("%.3f", three) +
            QStringLiteral(", on four ") + fmt("%.3f", four));
    return three >= kThreesShare && three >= kThreesOverFours * four;
}

} // namespace

QString AccurateBPMDetector::meterFromOnsets(const std::vector<float>& onsets, double sampleRate, double bpm,
                                             double firstDownbeat, const std::vector<float>* snareBand,
                                             const std::vector<float>* kickBand) {
    const int v = int(onsets.size());
    if (v == 0) return QStringLiteral("4/4");
    std::vector<double> strengths;
    const double startFrame = BeatGridRefiner::onsetFrame(firstDownbeat, sampleRate);
    const double fpb = isUsableTempo(bpm) ? framesPerBeat(sampleRate, bpm) : 0.0;
    if (isUsableTempo(bpm) && std::isfinite(startFrame)) strengths = beatStrengths(onsets, startFrame, fpb);
    const int d = int(strengths.size());
    if (d <= 7) {
        logLine(QStringLiteral("   ⚠️ Not enough beats for meter detection, defaulting to 4/4"));
        return QStringLiteral("4/4");
    }
    struct Scored {
        const MeterCandidate* meter;
        double score;
        int bars;
    };
    std::vector<Scored> scored;
    double fourFourScore = 0.0;
    const Scored* highest = nullptr;
    for (const MeterCandidate& m : kMeterCandidates) {
        const int n = m.beats;
        if (d < 2 * n) continue;
        const int bars = d / n;
        const std::optional<double> score = accentScore(strengths, n, 0, 0, bars);
        if (!score) continue;
        logLine(QStringLiteral("   🎼 Meter ") + QLatin1String(m.name) + QStringLiteral(": downbeat/offbeat ratio = ") +
                fmt("%.2f", *score) + QStringLiteral(" (") + QString::number(bars) + QStringLiteral(" bars)"));
        if (n == 4) fourFourScore = *score;
        scored.push_back({&m, *score, bars});
    }
    for (const Scored& s : scored)
        if (s.score > (highest ? highest->score : 0.0)) highest = &s;
    QString bestMeter = QStringLiteral("4/4");
    double bestScore = 0.0;
    // In a bar of four the backbeat is usually louder than the downbeat, which leaves 4/4 a low
    // ratio and lets chance accents of the other meters win; a snare on every second beat
    // settles it.
    if (highest && highest->score >= kWeakAccent && highest->meter->beats != 4 && snareBand &&
        snareBand->size() >= onsets.size() &&
        hasBackbeat(kickBand && kickBand->size() >= onsets.size()
                        ? withoutKickClicks(beatStrengths(*snareBand, startFrame, fpb), beatStrengths(*kickBand, startFrame, fpb))
                        : beatStrengths(*snareBand, startFrame, fpb))) {
        logLine(QStringLiteral("   🥁 Snare on every second beat: ") + QLatin1String(highest->meter->name) +
                QStringLiteral(" read as 4/4"));
        bestScore = fourFourScore;
    } else {
        // Steady dance music is in four, and chance accents fold onto any bar length: the fewer
        // bars a meter has, the more one loud beat lifts its downbeats' mean. Another meter needs
        // accents that stand clearly above the bar of four's at its most accented phase (the first
        // downbeat is the strongest early beat, not always the bar's first) and that hold in both
        // halves of the prefix.
        double fourAnyPhase = 0.0;
        for (int phase = 0; phase < 4; ++phase)
            if (const auto s = accentScore(strengths, 4, phase, 0, (d - phase) / 4)) fourAnyPhase = std::max(fourAnyPhase, *s);
        for (const Scored& s : scored) {
            if (!(s.score > bestScore)) continue;
            const QLatin1String name(s.meter->name);
            if (s.meter->beats != 4 && s.score >= kWeakAccent) {
                if (s.score < kOtherMeterMargin * fourAnyPhase) {
                    logLine(QStringLiteral("   ⚠️ Meter ") + name + QStringLiteral(" not clear against a bar of four (ratio ") +
                            fmt("%.2f", s.score) + QStringLiteral(", bar of four ") + fmt("%.2f", fourAnyPhase) + QStringLiteral(")"));
                    continue;
                }
                const double first = accentScore(strengths, s.meter->beats, 0, 0, s.bars / 2).value_or(0.0);
                const double second = accentScore(strengths, s.meter->beats, 0, s.bars / 2, s.bars).value_or(0.0);
                if (first < kWeakAccent || second < kWeakAccent) {
                    logLine(QStringLiteral("   ⚠️ Meter ") + name + QStringLiteral(" not held over the prefix (halves ") +
                            fmt("%.2f", first) + QStringLiteral(", ") + fmt("%.2f", second) + QStringLiteral(")"));
                    continue;
                }
            }
            bestScore = s.score, bestMeter = name;
        }
        if (bestScore < kWeakAccent) {
            logLine(QStringLiteral("   ⚠️ Weak accent pattern (ratio ") + fmt("%.2f", bestScore) + QStringLiteral("), defaulting to 4/4"));
            bestMeter = QStringLiteral("4/4");
        }
    }
    logLine(QStringLiteral("   ✅ Time signature detected: ") + bestMeter + QStringLiteral(" (accent ratio: ") +
            fmt("%.2f", bestScore) + QStringLiteral(")"));
    return bestMeter;
}

namespace {

// `steady` is false when the caller has found that the audio repeats at no beat length, so that
// whatever lag the reading picks would be a number without a beat.
double bpmFromEnvelope(const DecodedAudio& audio, int64_t frames, const std::vector<float>& onsets, bool steady = true) {
    logLine(QStringLiteral("   📊 Analyzing ") + QString::number(frames) + QStringLiteral(" samples at ") +
            QString::number(int64_t(audio.sampleRate)) + QStringLiteral(" Hz"));
    logLine(QStringLiteral("   🎯 Detected ") + QString::number(onsets.size()) + QStringLiteral(" onset frames"));
    const std::optional<double> bpm = AccurateBPMDetector::tempoFromOnsets(onsets, audio.sampleRate);
    if (!bpm || !steady || !AccurateBPMDetector::isUsableTempo(*bpm)) {
        logLine(QStringLiteral("   ⚠️ No usable tempo: the audio has no steady beat to measure"));
        // No correlation at any lag: silence, or too short a signal for an envelope. Otherwise
        // there was sound, just no beat in it.
        throw bpm ? BPMDetectionError::noSteadyBeat : BPMDetectionError::noAudioData;
    }
    logLine(QStringLiteral("   ✅ Detected BPM: ") + fmt("%.1f", *bpm));
    return *bpm;
}

} // namespace

double AccurateBPMDetector::detectBPM(const DecodedAudio& audio) const {
    logLine(QStringLiteral("🎵 Accurate BPM Detection starting..."));
    checkAudio(audio);
    const int64_t frames = analysis::prefixFrames(audio, 60.0);
    return bpmFromEnvelope(audio, frames, envelopeOfPrefix(audio, frames));
}

double AccurateBPMDetector::detectFirstDownbeat(const DecodedAudio& audio, double bpm) const {
    logLine(QStringLiteral("   🥁 Detecting first downbeat for ") + fmt("%.1f", bpm) + QStringLiteral(" BPM..."));
    checkAudio(audio);
    return downbeatFromOnsets(envelopeOfPrefix(audio, analysis::prefixFrames(audio, 15.0)), audio.sampleRate, bpm);
}

QString AccurateBPMDetector::detectTimeSignature(const DecodedAudio& audio, double bpm, double firstDownbeat) const {
    logLine(QStringLiteral("   🎼 Detecting time signature..."));
    checkAudio(audio);
    OnsetBands bands;
    const std::vector<float> onsets = envelopeOfPrefix(audio, analysis::prefixFrames(audio, 30.0), &bands);
    return meterFromOnsets(onsets, audio.sampleRate, bpm, firstDownbeat, &bands.mid, &bands.low);
}

namespace {

// How far off the grid the kicks may sit before the grid is moved or flagged.
constexpr double kKickToleranceMs = 6.0;
// Kicks gathering within this share of a beat of a place are on it: nearer the grid's beats than
// this they are on the beat, and a quarter or half a beat off within it, on one of its sixteenths.
constexpr double kOnTheBeat = 1.0 / 16.0;
// Kicks that gather at another phase of the beat this much more than on the grid mark where the
// beat is. Breakbeats put kicks off the beat as a pattern: their strongest off-grid phase holds up
// to about 1.45 times what the beat holds; such a grid is kept and trusted, and one between that
// and a clear majority elsewhere is kept and flagged.
constexpr double kKicksElsewhere = 1.6;
constexpr double kKicksDoubtful = 1.5;
// Kicks a few milliseconds off the grid vouch for it when they clearly keep the beat: most of
// them are there, or those there agree among themselves. A syncopated pattern (kicks on the
// sixteenths after the beat) leaves a quarter of them on the beat, and they still keep it when
// there are enough of them, they sit close together, they keep the same offset through the track
// and each rises like a kick, not a swell. The grid is not moved onto them: a kick's low band
// rises after the sound a listener times the beat by, and the grid goes onto the sounds' start
// last. Moved onto the kicks, grids on rendered MIDI and tracker music with known note starts
// won none and lost one where the sounds' start was then not read.
constexpr double kKicksOnBeat = 0.4;
constexpr double kAgreeingKicksOnBeat = 0.2;
constexpr int kAgreeingKicks = 64;
constexpr double kAgreeingSpreadMs = 12.0;
constexpr double kAgreeingDriftMs = 5.0;
// A kick's low band climbs from a tenth to half of its height within a few milliseconds (the
// kicks real tracks' grids sit on: 4-15 ms by level, a kick alone 2.5 ms); a bass that swells in
// behind a hit takes longer (18 ms on a track whose low band comes 36 ms after its hits).
constexpr double kMaxKickRiseMs = 16.0;
// Chords and bass notes change on the beats. A change read between two beats of a grid on them
// is whole; on a grid half a beat off, it falls inside a beat and is read as two half steps, each
// a quarter of its square: half the squared change of the grid on the beats. Kicks that gather
// half a beat off a grid whose beats carry this much more of it play on the "and"s.
constexpr double kChordsOnTheBeat = 1.25;
// A grid fitted to the onsets of a soft kit under a melody sits a few to a dozen milliseconds off
// the kicks' low thump, on either side: the notes over the kicks start when they start, and a
// soft kick's low band rises slowly and by level. Such kicks do not say the grid is wrong while
// they keep to it: every quarter of the track's kicks on its beats within this much of it, and
// half of them within this span. Kicks that wander through the track (a tempo a little off, a
// beat that moves) or scatter wider tell no one place, and the grid they leave is doubted by how
// far off they sit.
constexpr double kSteadyKicksMs = 18.0;
constexpr double kSteadyKicksSpreadMs = 16.0;

// The decoded channels as the measuring functions take them.
std::vector<const float*> channelsOf(const DecodedAudio& audio) {
    std::vector<const float*> channels;
    for (const auto& c : audio.channelData) channels.push_back(c.data());
    return channels;
}

// Times every `step` seconds from `from` to the track's end.
std::vector<double> timesFrom(const DecodedAudio& audio, double from, double step) {
    const double duration = double(audio.frames()) / audio.sampleRate;
    std::vector<double> times;
    for (int64_t k = 0; from + double(k) * step < duration; ++k) times.push_back(from + double(k) * step);
    return times;
}

// The grid's earliest beat in the track: `downbeat` less the whole beats before it.
double earliestBeat(double downbeat, double period) { return downbeat - std::max(0.0, std::floor(downbeat / period)) * period; }

// How far the pitch classes (bass notes and chords, see BarPhase::Evidence::chroma) move from
// each beat to the next on the grid through `downbeat`: the mean squared distance over the track.
double harmonicChange(const DecodedAudio& audio, double bpm, double downbeat) {
    const double period = 60.0 / bpm;
    downbeat -= period * std::floor(downbeat / period);
    const auto chroma = BarPhase::chroma(channelsOf(audio), audio.frames(), audio.sampleRate, timesFrom(audio, downbeat, period));
    double sum = 0;
    for (size_t k = 1; k < chroma.size(); ++k)
        for (size_t i = 0; i < chroma[k].size(); ++i) {
            const double d = double(chroma[k][i]) - double(chroma[k - 1][i]);
            sum += d * d;
        }
    return chroma.size() > 1 ? sum / double(chroma.size() - 1) : 0.0;
}

struct GridCheck {
    double downbeat = 0;
    double confidence = 1.0;
    std::optional<double> kickOffsetMs;
};

// Compares the fitted grid with the kicks and moves it onto them where they tell clearly where
// the beat is, else keeps it and says how far they disagree. Without `mayMove` it only weighs
// them: the grid stays where another step put it.
GridCheck checkPhase(const std::vector<KickAlignment::Kick>& kicks, double bpm, double downbeat, const DecodedAudio& audio, bool mayMove) {
    GridCheck check;
    check.downbeat = downbeat;
    const auto k = KickAlignment::phase(kicks, bpm, downbeat);
    if (!k) return check;
    // Where the low band gathers most is where the kicks are, unless it swells in there just
    // after the grid's beats: then it has no attack to time the beat by (the hit before it is the
    // beat), so it neither moves the grid nor casts doubt on it, and the grid stays where the
    // onsets put it. A swell trails its hit by tens of milliseconds; slow-rising kicks further
    // off (half a beat from loud off-beat hats) still mark where the beat is.
    const double period = 60.0 / bpm;
    const auto beats = [period](double ms) { return ms / (period * 1000.0); };   // ms as a share of the beat
    const bool trailsTheBeat = k->bestMs > 0 && beats(k->bestMs) <= 1.0 / 8.0;
    if (trailsTheBeat && k->bestRiseMs > kMaxKickRiseMs) {
        logLine(QStringLiteral("   🥁 Beat grid kept on the onsets: the low band ") + fmt("%+.1f", k->bestMs) +
                QStringLiteral(" ms off them swells in (") + fmt("%.1f", k->bestRiseMs) +
                QStringLiteral(" ms from its start to half way), no kick's attack"));
        return check;
    }
    const double beatsOff = std::abs(beats(k->bestMs));   // 0 … ½
    const bool elsewhere = beatsOff > kOnTheBeat;
    const double ratio = k->onGridShare > 0 ? k->bestShare / k->onGridShare : HUGE_VAL;
    double shiftMs = 0;
    // Most kicks half a beat off the grid are on the beats or on the "and"s: the harmony tells
    // which, as it changes on the beats. Kicks on the "and"s neither move the grid nor cast doubt
    // on it (a few kicks on its beats do not time it either).
    const bool kicksElsewhere = elsewhere && ratio >= kKicksElsewhere;
    bool offBeatKicks = false;
    bool kicksVouch = false;   // kicks near the grid's beats keep the beat (the grid stays)
    QString vouchedBy;
    const bool halfABeatOff = std::abs(beatsOff - 0.5) <= 1.0 / 8.0;
    // Kicks that gather elsewhere mark the beat when they sit on the grid's sixteenths (a quarter
    // or half a beat off, give or take what counts as on the beat): a fit laid a sixteenth or an
    // eighth off the kicks. Elsewhere they sit where no beat can be (a tenth or a seventh of a beat
    // late): a bass swelling in after the beat or a kick timed by its tail. Moved onto them, real
    // grids that were right went 38 and 74 ms late, and none that was wrong came right; the grid
    // stays where the onsets put it, doubted as kicks elsewhere doubt it (not doubted, a grid half
    // a beat off that they had moved 54 ms stayed trusted).
    const bool onASixteenth = std::min(std::abs(beatsOff - 0.25), std::abs(beatsOff - 0.5)) <= kOnTheBeat;
    const bool kicksOffTheBeat = kicksElsewhere && !onASixteenth;
    if (kicksOffTheBeat)
        logLine(QStringLiteral("   🥁 Beat grid kept: the low band gathers ") + fmt("%+.1f", k->bestMs) + QStringLiteral(" ms off it (") +
                fmt("%.0f", 100 * k->bestShare) + QStringLiteral("% of the kicks, ") + fmt("%.0f", 100 * k->onGridShare) +
                QStringLiteral("% on the grid), on none of its sixteenths"));
    if (kicksElsewhere && halfABeatOff) {
        const double onGrid = harmonicChange(audio, bpm, downbeat), atKicks = harmonicChange(audio, bpm, downbeat + k->bestMs / 1000.0);
        offBeatKicks = onGrid > 0 && onGrid >= kChordsOnTheBeat * atKicks;
        if (offBeatKicks)
            logLine(QStringLiteral("   🥁 Beat grid kept: the kicks ") + fmt("%+.1f", k->bestMs) + QStringLiteral(" ms off it (") +
                    fmt("%.0f", 100 * k->bestShare) + QStringLiteral("% of them, ") + fmt("%.0f", 100 * k->onGridShare) +
                    QStringLiteral("% on the grid) fall between its beats: the harmony changes ") +
                    fmt("%.2f", atKicks / onGrid) + QStringLiteral("x as much on theirs"));
    }
    if (kicksElsewhere && !kicksOffTheBeat) {
        // Unless the harmony marks the grid's beats, the grid goes where the kicks are.
        if (!offBeatKicks && mayMove) {
            shiftMs = k->bestMs;
            logLine(QStringLiteral("   🥁 Beat grid moved onto the kicks: ") + fmt("%+.1f", shiftMs) + QStringLiteral(" ms (") +
                    fmt("%.0f", 100 * k->bestShare) + QStringLiteral("% of the kicks there, ") + fmt("%.0f", 100 * k->onGridShare) +
                    QStringLiteral("% on the fitted grid)"));
        }
    } else if (std::abs(k->onGridMs) > kKickToleranceMs) {
        // Most kicks on the beat keep it; so do fewer when they agree among themselves.
        const bool most = !elsewhere && k->onGridShare >= kKicksOnBeat;
        const bool agree = k->onGridShare >= kAgreeingKicksOnBeat && k->onGridKicks >= kAgreeingKicks &&
                           k->onGridSpreadMs <= kAgreeingSpreadMs && k->onGridDriftMs <= kAgreeingDriftMs &&
                           k->onGridRiseMs <= kMaxKickRiseMs;
        const QString agreement = QStringLiteral(" (") + fmt("%.0f", 100 * k->onGridShare) + QStringLiteral("% of the kicks, ") +
                                  QString::number(k->onGridKicks) + QStringLiteral(", ") + fmt("%.1f", k->onGridSpreadMs) +
                                  QStringLiteral(" ms between quartiles, each quarter of the track within ") +
                                  fmt("%.1f", k->onGridDriftMs) + QStringLiteral(" ms, rising in ") + fmt("%.1f", k->onGridRiseMs) +
                                  QStringLiteral(" ms)");
        if (most || agree) {
            kicksVouch = true;
            vouchedBy = most ? QString() : agreement;
        } else {
            logLine(QStringLiteral("   🥁 Beat grid kept: the kicks near it do not agree on where the beat is") + agreement);
        }
    }
    if (shiftMs != 0) {
        check.downbeat = downbeat + shiftMs / 1000.0;
        if (check.downbeat < 0) check.downbeat += period * std::ceil(-check.downbeat / period);
    }
    const auto after = shiftMs != 0 ? KickAlignment::phase(kicks, bpm, check.downbeat) : k;
    if (!after) return check;
    check.kickOffsetMs = after->onGridMs;
    const bool stillElsewhere = std::abs(beats(after->bestMs)) > kOnTheBeat;
    const double afterRatio = after->onGridShare > 0 ? after->bestShare / after->onGridShare : HUGE_VAL;
    if (stillElsewhere && afterRatio >= kKicksDoubtful && !offBeatKicks) {
        check.confidence = after->onGridShare / after->bestShare;
        logLine(QStringLiteral("   ⚠️ Beat grid doubtful: the kicks gather ") + fmt("%+.1f", after->bestMs) +
                QStringLiteral(" ms off it (") + fmt("%.0f", 100 * after->bestShare) + QStringLiteral("% there, ") +
                fmt("%.0f", 100 * after->onGridShare) + QStringLiteral("% on it), kick confidence ") + fmt("%.2f", check.confidence));
    } else if (kicksVouch) {
        logLine(QStringLiteral("   ✅ Beat grid kept near the kicks: they sit ") + fmt("%+.1f", after->onGridMs) +
                QStringLiteral(" ms off it and keep the beat") + vouchedBy);
    } else if (std::abs(after->onGridMs) > kKickToleranceMs && std::abs(after->onGridMs) + after->onGridDriftMs <= kSteadyKicksMs &&
               after->onGridSpreadMs <= kSteadyKicksSpreadMs) {
        logLine(QStringLiteral("   ✅ Beat grid kept near the kicks: they sit ") + fmt("%+.1f", after->onGridMs) +
                QStringLiteral(" ms off it, each quarter of the track within ") + fmt("%.1f", after->onGridDriftMs) +
                QStringLiteral(" ms of that, ") + fmt("%.1f", after->onGridSpreadMs) + QStringLiteral(" ms between quartiles"));
    } else if (std::abs(after->onGridMs) > kKickToleranceMs) {
        check.confidence = kKickToleranceMs / std::abs(after->onGridMs);
        logLine(QStringLiteral("   ⚠️ Beat grid doubtful: the kicks near it sit ") + fmt("%+.1f", after->onGridMs) +
                QStringLiteral(" ms off it, kick confidence ") + fmt("%.2f", check.confidence));
    } else {
        logLine(QStringLiteral("   ✅ Beat grid on the kicks: median offset ") + fmt("%+.1f", after->onGridMs) + QStringLiteral(" ms"));
    }
    return check;
}

// The whole track's kicks can agree with a grid while a long stretch of them sits a fraction of
// a beat off it: a beat that jumps halfway through leaves the kicks split between two phases, and
// neither gathers enough to move the grid or cast doubt on it. Such a stretch is read section by
// section against the pattern the rest keeps on the grid; the grid stays (it holds elsewhere),
// and its confidence is what lies outside the stretches.
GridCheck checkAgainstKicks(const std::vector<KickAlignment::Kick>& kicks, double bpm, double downbeat, const DecodedAudio& audio,
                            bool mayMove = true) {
    GridCheck check = checkPhase(kicks, bpm, downbeat, audio, mayMove);
    double shifted = 0;
    for (const auto& stretch : KickAlignment::shiftedStretches(kicks, bpm, check.downbeat)) {
        shifted += stretch.share;
        logLine(QStringLiteral("   ⚠️ Beat grid off the kicks from ") + fmt("%.1f", stretch.from) + QStringLiteral(" s to ") +
                fmt("%.1f", stretch.to) + QStringLiteral(" s: they keep the rest's beat ") + fmt("%+.1f", stretch.offsetMs) +
                QStringLiteral(" ms off it there (") + fmt("%.0f", 100 * stretch.share) + QStringLiteral("% of the kicks)"));
    }
    if (shifted > 0 && 1 - shifted < check.confidence) {
        check.confidence = std::max(0.0, 1 - shifted);
        logLine(QStringLiteral("   ⚠️ Beat grid doubtful: the beat jumps, kick confidence ") + fmt("%.2f", check.confidence));
    }
    return check;
}

// A flux frame peaks once most of a sound's rise is in it: a click's peak is where the click is
// (the constant in BeatGridRefiner::onsetTime is measured on clicks), a sound that swells in over
// 10-40 ms peaks 10-25 ms after it starts, and a grid fitted to those peaks sits behind the beat a
// listener taps. A hard pluck that rings on peaks a few milliseconds early instead. The grid
// moves to where the sounds on its beats start: where most of them agree, else where they start
// on the median (see BeatGridRefiner::attacks). It moves later by no more than such a pluck's
// lead: a start found further after the flux's peak is not that peak's sound but one after it
// (the search reaches 30 ms either side), and the beat's own may be too soft to read. A grid the
// kicks placed moves too: it sits on their low thump, which a kick's attack leads by a few
// milliseconds (a short kick) to 20-30 ms (one sweeping down from several hundred hertz).
// On rendered MIDI and tracker music with known note starts, the grids left on the thumps sat a
// median 10 ms after the notes and one in nine more than 20 ms; those moved onto the attacks, 2 ms.
// The first bar line stays the first in the track. A track cut on its first downbeat has its
// attacks at its very start: a bar line moved less than the search's reach before the start lays
// it at the start; one moved further takes the next bar's.
constexpr double kMaxLaterAttackMs = 6.0;

double ontoTheAttacks(const DecodedAudio& audio, double bpm, double downbeat, int beatsPerBar) {
    const auto a = BeatGridRefiner::attacks(channelsOf(audio), audio.frames(), audio.sampleRate, bpm, downbeat);
    if (!a) return downbeat;
    const QString agreement =
        a->scattered ? QString(QStringLiteral(" (the median of the ") + QString::number(a->read) +
                               QStringLiteral(" beats where a sound starts; they agree on no one place)"))
                     : QString(QStringLiteral(" (") + QString::number(a->beats) + QStringLiteral(" of the ") + QString::number(a->read) +
                               QStringLiteral(" beats where a sound starts)"));
    if (a->offset * 1000 > kMaxLaterAttackMs) {
        logLine(QStringLiteral("   📐 Beat grid kept on the onsets: the sounds near its beats start ") + fmt("%+.1f", a->offset * 1000) +
                QStringLiteral(" ms after them") + agreement);
        return downbeat;
    }
    logLine(QStringLiteral("   📐 Beat grid moved onto the attacks: ") + fmt("%+.1f", a->offset * 1000) + QStringLiteral(" ms") + agreement);
    const double bar = beatsPerBar * 60.0 / bpm;
    double moved = downbeat + a->offset;
    if (moved < 0 && moved > -BeatGridRefiner::kAttackSearchSeconds) moved = 0;
    if (moved < 0) moved += bar * std::ceil(-moved / bar);
    return moved;
}

// The grid moved half a beat where the bars' harmony, read at each of its beats and each point
// halfway between, changes between its beats (see BarPhase::barsBetweenBeats): the onsets put it
// on the off-beats. Read from the grid's earliest beat, as the bar phase is. Kicks that mark the
// grid's beats keep it, gathering there kKicksDoubtful times as much as on its half beats (the
// share at which kicks elsewhere cast doubt on a grid): a kick on the beat is the beat a dancer
// hears, and dance tracks bring chords and sections in half a beat ahead of it.
double ontoTheBarsBeats(const DecodedAudio& audio, double bpm, double downbeat, int beatsPerBar,
                        const std::vector<KickAlignment::Kick>& kicks) {
    const double period = 60.0 / bpm;
    const auto onBeats = KickAlignment::phase(kicks, bpm, downbeat);
    const auto onHalfBeats = KickAlignment::phase(kicks, bpm, downbeat + period / 2);
    if (onBeats && onHalfBeats && onBeats->onGridShare > 0 && onBeats->onGridShare >= kKicksDoubtful * onHalfBeats->onGridShare)
        return downbeat;
    const double from = earliestBeat(downbeat, period);
    const std::vector<double> halfBeats = timesFrom(audio, from, period / 2);
    const std::vector<const float*> channels = channelsOf(audio);
    BarPhase::Evidence measured = BarPhase::measure(channels, audio.frames(), audio.sampleRate, halfBeats);
    measured.startBeat = BarPhase::startBeat(channels, audio.frames(), audio.sampleRate, halfBeats);
    const BarPhase::Choice choice = BarPhase::choose(measured, 2 * beatsPerBar);
    if (!BarPhase::barsBetweenBeats(choice)) return downbeat;
    logLine(QStringLiteral("   🎼 Beat grid moved half a beat: the bars' harmony changes between its beats (half beat ") +
            QString::number(choice.phase) + QStringLiteral(" of ") + QString::number(2 * beatsPerBar) + QStringLiteral(" from ") +
            fmt("%.3f", from) + QStringLiteral("s: ") + choice.summary() + QStringLiteral(")"));
    return downbeat + period / 2;
}

// The first downbeat moved onto the bar's first beat where the whole track's sections, harmony
// and kicks, and the beat its music starts on, name it clearly (see BarPhase), kept where they do
// not; either way the grid starts on the earliest bar line the track holds, whole bars before it,
// so every grid lays its bars from the track's start alike. The evidence is read from the grid's earliest beat in the track, not
// from the first downbeat: that is only where the onsets first grew strong, and an intro before it
// holds section and chord changes too (a choice read from a later beat can change with it).
// `laidFrom`: the phase among the choice's points that the bars are laid from.
double barStart(const DecodedAudio& audio, double bpm, double downbeat, int beatsPerBar, BarPhase::Choice* chosen, int* laidFrom) {
    const double period = 60.0 / bpm;
    const double before = std::max(0.0, std::floor(downbeat / period));   // the grid's beats before the first downbeat
    const double from = earliestBeat(downbeat, period);
    const std::vector<double> beats = timesFrom(audio, from, period);
    const std::vector<const float*> channels = channelsOf(audio);
    BarPhase::Evidence measured = BarPhase::measure(channels, audio.frames(), audio.sampleRate, beats);
    measured.startBeat = BarPhase::startBeat(channels, audio.frames(), audio.sampleRate, beats);
    const BarPhase::Choice choice = BarPhase::choose(measured, beatsPerBar);
    *chosen = choice;
    const double bar = beatsPerBar * period;
    const auto earliest = [bar](double start) { return start - bar * std::floor(start / bar); };
    const auto movedBack = [&](double start) {
        return start == downbeat ? QString()
                                 : QStringLiteral(", laid from the track's first bar: ") + fmt("%.3f", downbeat) +
                                       QStringLiteral("s → ") + fmt("%.3f", start) + QStringLiteral("s");
    };
    // Bar 1 lies this many beats after the first downbeat (the choice counts from the earliest beat).
    const int n = std::max(1, beatsPerBar);
    const int after = int(((int64_t(choice.phase) - int64_t(before)) % n + n) % n);
    // An unclear choice is phase 0: the first downbeat stays bar 1 either way.
    const double start = earliest(downbeat + (choice.clear ? after : 0) * period);
    // The points count from the grid's earliest beat; bar 1 lies `before` + `after` beats from it.
    *laidFrom = int((int64_t(before) + (choice.clear ? after : 0)) % n);
    // The points are listed per beat of the bar counted from the grid's earliest beat.
    const QString evidence = QStringLiteral("from ") + fmt("%.3f", from) + QStringLiteral("s: ") + choice.summary();
    if (!choice.clear || after == 0) {
        logLine((choice.clear ? QStringLiteral("   🎼 Bar phase confirmed on the first downbeat (")
                              : QStringLiteral("   🎼 Bar phase kept on the first downbeat: the evidence is weak (")) +
                evidence + QStringLiteral(")") + movedBack(start));
        return start;
    }
    logLine(QStringLiteral("   🎼 Bar phase: bar 1 starts ") + QString::number(after) +
            QStringLiteral(" beats after the first downbeat (") + evidence + QStringLiteral("), first downbeat ") +
            fmt("%.3f", downbeat) + QStringLiteral("s → ") + fmt("%.3f", start) + QStringLiteral("s"));
    return start;
}

} // namespace

BeatGridAnalysis AccurateBPMDetector::analyze(const DecodedAudio& audio) const {
    // One envelope of the whole track serves every step: the prefixes' envelopes are its leading
    // frames (the filter is causal and every frame sees only its own samples).
    logLine(QStringLiteral("🎵 Accurate BPM Detection starting..."));
    checkAudio(audio);
    const int64_t tempoFrames = analysis::prefixFrames(audio, 60.0);
    OnsetBands bands;
    KickAlignment::LowBand kickBand(audio);
    // The beat level and whether there is a beat at all are judged on envelopes at about 44.1 kHz's
    // frame rate (see levelHop); another hop's is made in the same pass as the usual one's.
    const int hop = levelHop(audio.sampleRate);
    HopEnvelope other{hop, {}, {}};
    const std::vector<float> onsets = envelopeOfPrefix(audio, audio.frames(), &bands, kHop, &kickBand, hop != kHop ? &other : nullptr);
    const OnsetBands& levelBands = hop != kHop ? other.bands : bands;
    const std::vector<float>& levelOnsets = hop != kHop ? other.onsets : onsets;
    // A steady beat makes the track's envelopes repeat at the beat's length; rain, thunder or a
    // crowd make them repeat at none, and the first minute's autocorrelation would still name the
    // lag of its largest value, usually the shortest it looks at.
    const bool steady = MetricalLevel::hasSteadyBeat(levelBands, levelOnsets);
    double bpm = bpmFromEnvelope(audio, tempoFrames, prefixOf(onsets, tempoFrames), steady);
    const double readingBpm = bpm;
    const MetricalChoice level = MetricalLevel::choose(bpm, levelBands, levelOnsets);
    if (level.ratio != 1.0) {
        logLine(QStringLiteral("   🎯 BEAT LEVEL: ") + fmt("%.1f", bpm) + QStringLiteral(" → ") + fmt("%.1f", level.bpm) +
                QStringLiteral(" BPM (") + QLatin1String(level.reason) + QStringLiteral(")"));
        bpm = level.bpm;
    }

    logLine(QStringLiteral("   🥁 Detecting first downbeat for ") + fmt("%.1f", bpm) + QStringLiteral(" BPM..."));
    double downbeat = downbeatFromOnsets(prefixOf(onsets, analysis::prefixFrames(audio, 15.0)), audio.sampleRate, bpm);
    // The first minute's tempo drifts off the beats over a long track: fit period and phase to the
    // onsets of the whole track and lay the grid from the fitted values. The meter reads its beat
    // strengths on that grid too, since a drifting one samples between the beats.
    const auto fit = BeatGridRefiner::refine(onsets, audio.sampleRate, bpm, downbeat);
    if (fit && isUsableTempo(fit->bpm)) {
        if (fit->swungShift > 0)
            logLine(QStringLiteral("   📐 Beat grid moved off the swung off-beat: ") + fmt("%+.1f", fit->swungShift * 60000.0 / fit->bpm) +
                    QStringLiteral(" ms onto the beat after it (the onsets a third of a beat after it gather ") +
                    fmt("%.0f", 100 * fit->thirdAfter) + QStringLiteral("% of its strength, those two thirds after it ") +
                    fmt("%.0f", 100 * fit->twoThirdsAfter) + QStringLiteral("%)"));
        logLine(QStringLiteral("   📐 Beat grid fitted over the whole track: ") + fmt("%.3f", fit->bpm) +
                QStringLiteral(" BPM, first downbeat at ") + fmt("%.3f", fit->downbeat) + QStringLiteral("s (") +
                QString::number(fit->matchedBeats) + QStringLiteral(" beats, median offset ") +
                fmt("%.1f", fit->residualMs) + QStringLiteral(" ms)"));
        bpm = fit->bpm;
        downbeat = fit->downbeat;
    }
    const std::vector<KickAlignment::Kick> kicks = kickBand.kicks();
    GridCheck check = checkAgainstKicks(kicks, bpm, downbeat, audio);
    downbeat = check.downbeat;
    // The accents are read over the first half minute, the backbeat over the whole track: an
    // intro of kick and hats alone can fill that half minute, and a snare that has not come in
    // yet cannot vouch for the bar of four.
    logLine(QStringLiteral("   🎼 Detecting time signature..."));
    const int64_t meterFrames = analysis::prefixFrames(audio, 30.0);
    QString meter = meterFromOnsets(prefixOf(onsets, meterFrames), audio.sampleRate, bpm, downbeat, &bands.mid, &bands.low);
    // The prefix's accents read a waltz in four or six; the whole track's repetition tells.
    if (meter == QLatin1String("4/4") || meter == QLatin1String("6/8")) {
        const double startFrame = BeatGridRefiner::onsetFrame(downbeat, audio.sampleRate);
        if (repeatsInThrees(beatStrengths(bands.low, startFrame, framesPerBeat(audio.sampleRate, bpm)))) {
            logLine(QStringLiteral("   🎼 Kick and bass repeat in threes over the whole track: ") + meter + QStringLiteral(" read as 3/4"));
            meter = QStringLiteral("3/4");
        }
    }
    if (const double moved = ontoTheBarsBeats(audio, bpm, downbeat, beatsPerBar(meter), kicks); moved != downbeat) {
        // The kicks are weighed again on the grid as it now lies; they do not move it back.
        check = checkAgainstKicks(kicks, bpm, moved, audio, false);
        downbeat = check.downbeat;
    }
    BarPhase::Choice bars;
    int barsLaidFrom = 0;
    downbeat = barStart(audio, bpm, downbeat, beatsPerBar(meter), &bars, &barsLaidFrom);

    GridConfidence::Inputs evidence;
    evidence.onsets = &onsets;
    evidence.sampleRate = audio.sampleRate;
    evidence.kicks = &kicks;
    evidence.bpm = bpm;
    evidence.downbeat = downbeat;
    evidence.readingBpm = readingBpm;
    evidence.levelReason = QLatin1String(level.reason);
    if (fit && isUsableTempo(fit->bpm)) evidence.fitResidualMs = fit->residualMs, evidence.fitMatchedBeats = fit->matchedBeats;
    evidence.barPoints = bars.points;
    evidence.barClear = GridConfidence::barPointsStandOut(bars.points);
    evidence.barVotes = BarPhase::votesFor(bars, barsLaidFrom);
    evidence.kickCheck = check.confidence;
    const GridConfidence::Evidence weighed = GridConfidence::measure(evidence);
    const double confidence = GridConfidence::confidence(weighed);
    logLine(QStringLiteral("   📏 Grid evidence: ") + weighed.summary() + QStringLiteral(", grid confidence ") + fmt("%.2f", confidence));
    // The onsets' beats are where their flux peaks, the kicks' where their low band rises; the
    // grid goes where the sounds start. Meter, bar phase and the grid's evidence above read the
    // envelope at the flux's own times, so the grid moves only now.
    const double onsetsDownbeat = downbeat;
    downbeat = ontoTheAttacks(audio, bpm, downbeat, beatsPerBar(meter));

    BeatGridAnalysis result;
    result.bpm = bpm;
    result.threeHalvesPulse = level.threeHalvesPulse;
    result.kickConfidence = check.confidence;
    result.gridConfidence = confidence;
    if (check.kickOffsetMs) {
        // The kicks' offset is against the grid as it now lies (the move is below a beat; a move
        // to the next bar's first beat is whole beats).
        const double period = 60.0 / bpm;
        const double moved = std::remainder(downbeat - onsetsDownbeat, period);
        result.kickOffsetMs = *check.kickOffsetMs - moved * 1000.0;
    }
    result.timeSignature = meter;
    result.beatGridSampleRate = audio.sampleRate;
    const double sampleRate = audio.sampleRate;
    const double interval = 60.0 / bpm;
    // Only usable tempos reach this point, so the grid is always laid here.
    layBeatGrid(downbeat, bpm, double(audio.frames()) / sampleRate, sampleRate, result);
    const qsizetype beats = qsizetype(result.beatGrid.size());
    logLine(QStringLiteral("   🥁 Full-track beat grid: ") + QString::number(beats) + QStringLiteral(" beats (") +
            QString::number(beats / beatsPerBar(meter)) + QStringLiteral(" bars), first downbeat at ") +
            fmt("%.3f", downbeat) + QStringLiteral("s, interval ") + fmt("%.3f", interval) + QStringLiteral("s, meter ") +
            meter + QStringLiteral(", sampleRate ") + QString::number(int64_t(sampleRate)) + QStringLiteral("Hz"));
    return result;
}

} // namespace ryvo
