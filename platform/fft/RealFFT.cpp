// FFTW's planner is not thread-safe: plans are made under one mutex and cached for the life of the
// process. Executing a plan on other (equally aligned) arrays is safe from any thread, which is how
// every RealFFT uses the shared plan with its own buffers.
#include "platform/fft/RealFFT.h"

#include <fftw3.h>

#include <algorithm>
#include <cmath>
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

void power(const float* __restrict re, const float* __restrict im, float* __restrict out, int n) {
    int k = 0;
    for (; k + kBlock <= n; k += kBlock)
        for (int j = 0; j < kBlock; ++j) out[k + j] = re[k + j] * re[k + j] + im[k + j] * im[k + j];
    for (; k < n; ++k) out[k] = re[k] * re[k] + im[k] * im[k];
}

void magnitude(const float* __restrict re, const float* __restrict im, float* __restrict out, int n) {
    int k = 0;
    for (; k + kBlock <= n; k += kBlock)
        for (int j = 0; j < kBlock; ++j) out[k + j] = std::sqrt(re[k + j] * re[k + j] + im[k + j] * im[k + j]);
    for (; k < n; ++k) out[k] = std::sqrt(re[k] * re[k] + im[k] * im[k]);
}

} // namespace

void RealFFT::forward() {
    if (!m_plan) return;
    const auto* shared = static_cast<const SharedPlan*>(m_plan);
    auto* out = static_cast<fftwf_complex*>(m_out);
    fftwf_execute_dft(shared->plan, reinterpret_cast<fftwf_complex*>(m_in), out);
    const int half = m_size / 2;
    // DC is the sum of the even and the odd samples' sums, Nyquist their difference.
    m_re[0] = 2.0f * (out[0][0] + out[0][1]);
    m_im[0] = 2.0f * (out[0][0] - out[0][1]);
    deinterleave(&out[0][0], m_zr.data(), m_zi.data(), half);
    split(m_zr.data(), m_zi.data(), shared->cosines.data(), shared->sines.data(), m_re.data(), m_im.data(), half);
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

} // namespace ryvo::fft
