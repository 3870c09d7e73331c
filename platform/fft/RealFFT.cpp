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

fftwf_plan sharedPlan(int size) {
    std::lock_guard<std::mutex> lock(plannerMutex());
    static std::map<int, fftwf_plan> plans;
    auto it = plans.find(size);
    if (it != plans.end()) return it->second;
    // Planning arrays of FFTW's own alignment; execution uses other arrays from fftwf_malloc.
    // FFTW_ESTIMATE picks the same algorithm every run, so results are reproducible.
    float* in = fftwf_alloc_real(size_t(size));
    fftwf_complex* out = fftwf_alloc_complex(size_t(size / 2 + 1));
    fftwf_plan plan = nullptr;
    if (in && out) plan = fftwf_plan_dft_r2c_1d(size, in, out, FFTW_ESTIMATE);
    fftwf_free(in);
    fftwf_free(out);
    plans.emplace(size, plan);
    return plan;
}

bool isPowerOfTwo(int n) { return n >= 4 && (n & (n - 1)) == 0; }

} // namespace

RealFFT::RealFFT(int size) : m_size(size) {
    if (!isPowerOfTwo(size)) return;
    m_in = fftwf_alloc_real(size_t(size));
    m_out = fftwf_alloc_complex(size_t(size / 2 + 1));
    if (!m_in || !m_out) return;
    std::fill_n(m_in, size, 0.0f);
    m_re.assign(size_t(size / 2), 0.0f);
    m_im.assign(size_t(size / 2), 0.0f);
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

void unpack(const float* __restrict pairs, float* __restrict re, float* __restrict im, int from, int to) {
    int k = from;
    for (; k + kBlock <= to; k += kBlock)
        for (int j = 0; j < kBlock; ++j) {
            re[k + j] = 2.0f * pairs[2 * (k + j)];
            im[k + j] = 2.0f * pairs[2 * (k + j) + 1];
        }
    for (; k < to; ++k) re[k] = 2.0f * pairs[2 * k], im[k] = 2.0f * pairs[2 * k + 1];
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
    auto* out = static_cast<fftwf_complex*>(m_out);
    fftwf_execute_dft_r2c(static_cast<fftwf_plan>(m_plan), m_in, out);
    const int half = m_size / 2;
    m_re[0] = 2.0f * out[0][0];
    m_im[0] = 2.0f * out[half][0];
    unpack(&out[0][0], m_re.data(), m_im.data(), 1, half);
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
