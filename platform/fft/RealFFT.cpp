// FFTW's planner is not thread-safe: plans are made under one mutex and cached for the life of the
// process. Executing a plan on other (equally aligned) arrays is safe from any thread, which is how
// every RealFFT uses the shared plan with its own buffers.
#include "platform/fft/RealFFT.h"

#include "platform/VectorClones.h"

#include <fftw3.h>

#include <algorithm>
#include <bit>
#include <cfloat>
#include <cmath>
#include <cstdint>
#include <map>
#include <mutex>

namespace ryvo::fft {

namespace {

std::mutex& plannerMutex() {
    static std::mutex m;
    return m;
}

// A real transform of N points is run as a complex transform of N/2 points over the even and odd
// samples taken as real and imaginary parts, then split into the real signal's bins here. FFTW's
// estimated real-input plans spend much of their time in a scalar-strided split step; its complex
// plans of half the size run entirely on vector codelets, and the split below vectorises.
struct SharedPlan {
    fftwf_plan plan = nullptr;            // complex, N/2 points
    std::vector<float> cosines, sines;    // cos and sin of 2πk/N, k = 0 … N/2 − 1
};

const SharedPlan* sharedPlan(int size) {
    std::lock_guard<std::mutex> lock(plannerMutex());
    static std::map<int, SharedPlan> plans;
    auto it = plans.find(size);
    if (it != plans.end()) return it->second.plan ? &it->second : nullptr;
    // Planning arrays of FFTW's own alignment; execution uses other arrays from fftwf_malloc.
    // FFTW_ESTIMATE picks the same algorithm every run, so results are reproducible.
    const int half = size / 2;
    fftwf_complex* in = fftwf_alloc_complex(size_t(half));
    fftwf_complex* out = fftwf_alloc_complex(size_t(half));
    SharedPlan shared;
    if (in && out) shared.plan = fftwf_plan_dft_1d(half, in, out, FFTW_FORWARD, FFTW_ESTIMATE);
    fftwf_free(in);
    fftwf_free(out);
    if (shared.plan) {
        shared.cosines.resize(size_t(half));
        shared.sines.resize(size_t(half));
        for (int k = 0; k < half; ++k) {
            const double angle = 2.0 * M_PI * double(k) / double(size);
            shared.cosines[size_t(k)] = float(std::cos(angle));
            shared.sines[size_t(k)] = float(std::sin(angle));
        }
    }
    const SharedPlan& stored = plans.emplace(size, std::move(shared)).first->second;
    return stored.plan ? &stored : nullptr;
}

bool isPowerOfTwo(int n) { return n >= 4 && (n & (n - 1)) == 0; }

} // namespace

RealFFT::RealFFT(int size) : m_size(size) {
    if (!isPowerOfTwo(size)) return;
    // The input doubles as the complex transform's input (N/2 interleaved pairs).
    m_in = fftwf_alloc_real(size_t(size));
    m_out = fftwf_alloc_complex(size_t(size / 2));
    if (!m_in || !m_out) return;
    std::fill_n(m_in, size, 0.0f);
    m_re.assign(size_t(size / 2), 0.0f);
    m_im.assign(size_t(size / 2), 0.0f);
    m_zr.assign(size_t(size / 2 + 1), 0.0f);
    m_zi.assign(size_t(size / 2 + 1), 0.0f);
    m_plan = sharedPlan(size);
}

RealFFT::~RealFFT() {
    fftwf_free(m_in);
    fftwf_free(m_out);
}

namespace {

// The per-bin loops below run over every frame of every analysis. Written in blocks of eight over
// pointers that do not alias, the compiler runs them on vector registers; each value is computed
// as it would be one by one (this file is built without errno for sqrt, so the square root
// vectorises too; a sum of squares is never negative).
constexpr int kBlock = 8;

// Z's pairs into separate real and imaginary arrays, with Z[M] = Z[0] appended so that bin k can
// read Z[M−k] for every k.
RYVO_VECTOR_CLONES
void deinterleave(const float* __restrict z, float* __restrict zr, float* __restrict zi, int half) {
    int k = 0;
    for (; k + kBlock <= half; k += kBlock)
        for (int j = 0; j < kBlock; ++j) {
            zr[k + j] = z[2 * (k + j)];
            zi[k + j] = z[2 * (k + j) + 1];
        }
    for (; k < half; ++k) zr[k] = z[2 * k], zi[k] = z[2 * k + 1];
    zr[half] = zr[0];
    zi[half] = zi[0];
}

// Bins 1 … M − 1 of the real signal from the half-size complex transform Z of its sample pairs:
// twice the DFT is (Z[k] + conj Z[M−k]) − i·W^k·(Z[k] − conj Z[M−k]), W = e^(−2πi/N), M = N/2.
RYVO_VECTOR_CLONES
void split(const float* __restrict zr, const float* __restrict zi, const float* __restrict cosines,
           const float* __restrict sines, float* __restrict re, float* __restrict im, int half) {
    // Z[M−k] read through pointers at Z[M] with a negative index, which the vectoriser follows.
    const float* __restrict mirrorR = zr + half;
    const float* __restrict mirrorI = zi + half;
    int k = 1;
    for (; k + kBlock <= half; k += kBlock)
        for (int j = 0; j < kBlock; ++j) {
            const float ar = zr[k + j], ai = zi[k + j], br = mirrorR[-k - j], bi = mirrorI[-k - j];
            const float sr = ar + br, si = ai - bi, dr = ar - br, di = ai + bi;
            re[k + j] = sr + cosines[k + j] * di - sines[k + j] * dr;
            im[k + j] = si - cosines[k + j] * dr - sines[k + j] * di;
        }
    for (; k < half; ++k) {
        const float ar = zr[k], ai = zi[k], br = mirrorR[-k], bi = mirrorI[-k];
        const float sr = ar + br, si = ai - bi, dr = ar - br, di = ai + bi;
        re[k] = sr + cosines[k] * di - sines[k] * dr;
        im[k] = si - cosines[k] * dr - sines[k] * di;
    }
}

RYVO_VECTOR_CLONES
void power(const float* __restrict re, const float* __restrict im, float* __restrict out, int n) {
    int k = 0;
    for (; k + kBlock <= n; k += kBlock)
        for (int j = 0; j < kBlock; ++j) out[k + j] = re[k + j] * re[k + j] + im[k + j] * im[k + j];
    for (; k < n; ++k) out[k] = re[k] * re[k] + im[k] * im[k];
}

RYVO_VECTOR_CLONES
void magnitude(const float* __restrict re, const float* __restrict im, float* __restrict out, int n) {
    int k = 0;
    for (; k + kBlock <= n; k += kBlock)
        for (int j = 0; j < kBlock; ++j) out[k + j] = std::sqrt(re[k + j] * re[k + j] + im[k + j] * im[k + j]);
    for (; k < n; ++k) out[k] = std::sqrt(re[k] * re[k] + im[k] * im[k]);
}

// Bins 1 … count − 1 as split() makes them, and each bin's sqrt(re² + im²) (Magnitude) or
// re² + im² written instead of re and im: the same operations per bin in the same order as
// split() followed by magnitude() or power().
template <bool Magnitude>
[[gnu::always_inline]] inline void splitInto(const float* __restrict zr, const float* __restrict zi,
                                             const float* __restrict cosines, const float* __restrict sines,
                                             float* __restrict out, int half, int count) {
    const float* __restrict mirrorR = zr + half;
    const float* __restrict mirrorI = zi + half;
    auto bin = [&](int k) {
        const float ar = zr[k], ai = zi[k], br = mirrorR[-k], bi = mirrorI[-k];
        const float sr = ar + br, si = ai - bi, dr = ar - br, di = ai + bi;
        const float re = sr + cosines[k] * di - sines[k] * dr;
        const float im = si - cosines[k] * dr - sines[k] * di;
        const float p = re * re + im * im;
        if constexpr (Magnitude)
            return std::sqrt(p);
        else
            return p;
    };
    int k = 1;
    for (; k + kBlock <= count; k += kBlock)
        for (int j = 0; j < kBlock; ++j) out[k + j] = bin(k + j);
    for (; k < count; ++k) out[k] = bin(k);
}

RYVO_VECTOR_CLONES
void splitMagnitudes(const float* __restrict zr, const float* __restrict zi, const float* __restrict cosines,
                     const float* __restrict sines, float* __restrict out, int half, int count) {
    splitInto<true>(zr, zi, cosines, sines, out, half, count);
}

RYVO_VECTOR_CLONES
void splitPower(const float* __restrict zr, const float* __restrict zi, const float* __restrict cosines,
                const float* __restrict sines, float* __restrict out, int half, int count) {
    splitInto<false>(zr, zi, cosines, sines, out, half, count);
}

} // namespace

float* RealFFT::transformPairs() {
    const auto* shared = static_cast<const SharedPlan*>(m_plan);
    auto* out = static_cast<fftwf_complex*>(m_out);
    fftwf_execute_dft(shared->plan, reinterpret_cast<fftwf_complex*>(m_in), out);
    return &out[0][0];
}

void RealFFT::forwardSpectrum(float* out, int count, bool magnitudes) {
    if (!m_plan) return;
    const int half = m_size / 2, n = count < 0 ? half : std::min(count, half);
    const float* z = transformPairs();
    if (n <= 0) return;
    const auto* shared = static_cast<const SharedPlan*>(m_plan);
    // Value 0 as forward() packs it: DC as the real part, Nyquist as the imaginary.
    const float dc = 2.0f * (z[0] + z[1]), nyquist = 2.0f * (z[0] - z[1]);
    const float power = dc * dc + nyquist * nyquist;
    out[0] = magnitudes ? std::sqrt(power) : power;
    deinterleave(z, m_zr.data(), m_zi.data(), half);
    (magnitudes ? splitMagnitudes : splitPower)(m_zr.data(), m_zi.data(), shared->cosines.data(), shared->sines.data(), out, half, n);
}

void RealFFT::forwardMagnitudes(float* out, int count) { forwardSpectrum(out, count, true); }

void RealFFT::forwardSquaredMagnitudes(float* out, int count) { forwardSpectrum(out, count, false); }

void RealFFT::forward() {
    if (!m_plan) return;
    const auto* shared = static_cast<const SharedPlan*>(m_plan);
    auto* out = reinterpret_cast<fftwf_complex*>(transformPairs());
    const int half = m_size / 2;
    // DC is the sum of the even and the odd samples' sums, Nyquist their difference.
    m_re[0] = 2.0f * (out[0][0] + out[0][1]);
    m_im[0] = 2.0f * (out[0][0] - out[0][1]);
    deinterleave(&out[0][0], m_zr.data(), m_zi.data(), half);
    split(m_zr.data(), m_zi.data(), shared->cosines.data(), shared->sines.data(), m_re.data(), m_im.data(), half);
}

namespace {

RYVO_VECTOR_CLONES
void multiply(const float* __restrict a, const float* __restrict b, float* __restrict out, int n) {
    int k = 0;
    for (; k + kBlock <= n; k += kBlock)
        for (int j = 0; j < kBlock; ++j) out[k + j] = a[k + j] * b[k + j];
    for (; k < n; ++k) out[k] = a[k] * b[k];
}

} // namespace

void RealFFT::loadWindowed(const float* samples, const float* window) {
    if (m_in) multiply(samples, window, m_in, m_size);
}

void RealFFT::magnitudes(float* out, int count) const {
    const int n = count < 0 ? m_size / 2 : std::min(count, m_size / 2);
    magnitude(m_re.data(), m_im.data(), out, n);
}

void RealFFT::squaredMagnitudes(float* out, int count) const {
    const int n = count < 0 ? m_size / 2 : std::min(count, m_size / 2);
    power(m_re.data(), m_im.data(), out, n);
}

std::vector<float> hannWindow(int size, bool normalized) {
    std::vector<float> w(size_t(std::max(size, 0)));
    const double k = normalized ? 0.8165 : 0.5;
    for (int n = 0; n < size; ++n) w[size_t(n)] = float(k * (1.0 - std::cos(2.0 * M_PI * n / size)));
    return w;
}

void toDecibels(float* values, std::size_t count, float reference, bool amplitude) {
    const float factor = amplitude ? 20.0f : 10.0f;
    for (std::size_t i = 0; i < count; ++i) values[i] = factor * std::log10(values[i] / reference);
}

namespace {

// Natural logarithm of a positive normal float without branches or calls, so that a loop of them
// vectorises: x = 2^e · m with m in [√½, √2), and ln m = 2·atanh(t), t = (m − 1)/(m + 1),
// |t| ≤ 0.172, from its series to t⁹ (the next term is below 1e-9).
inline float logOfNormal(float x) {
    const int32_t bits = std::bit_cast<int32_t>(x);
    const int32_t e = (bits - 0x3f3504f3) >> 23;   // 0x3f3504f3 is √½
    const float m = std::bit_cast<float>(bits - e * (int32_t(1) << 23));
    const float t = (m - 1.0f) / (m + 1.0f);
    const float t2 = t * t;
    const float series = 1.0f + t2 * (1.0f / 3 + t2 * (1.0f / 5 + t2 * (1.0f / 7 + t2 * (1.0f / 9))));
    // ln 2 in two parts: e times the first is exact, so large exponents add no rounding.
    constexpr float ln2High = 6.9313812256e-01f, ln2Low = 9.0580006145e-06f;
    return float(e) * ln2High + (float(e) * ln2Low + 2.0f * t * series);
}

} // namespace

RYVO_VECTOR_CLONES
void decibelsAtLeast(float* values, std::size_t count, float factor, float floor) {
    const float scale = factor / 2.302585092994046f;   // factor · log10(x) = factor / ln 10 · ln x
    auto db = [scale, floor](float x) {
        // Zero, negative and subnormal values are taken as the smallest normal float, far below the floor.
        const float v = scale * logOfNormal(x > FLT_MIN ? x : FLT_MIN);
        return v > floor ? v : floor;
    };
    std::size_t i = 0;
    for (; i + kBlock <= count; i += kBlock)
        for (int j = 0; j < kBlock; ++j) values[i + j] = db(values[i + j]);
    for (; i < count; ++i) values[i] = db(values[i]);
}

} // namespace ryvo::fft
