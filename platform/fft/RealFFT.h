// Forward real FFT over FFTW (single precision) with the packed layout and scaling the analysers
// are written against: for an N-point transform, N/2 complex values where value 0 carries the DC
// term as its real part and the Nyquist term as its imaginary part, and every value is twice the
// plain DFT. Plans are made once per size and shared; each RealFFT owns its buffers, so any number
// of threads can transform at once, each with its own RealFFT. Not for the real-time callback
// (construction allocates).
#pragma once

#include <cstddef>
#include <memory>
#include <vector>

namespace ryvo::fft {

class RealFFT {
public:
    // `size` must be a power of two of at least 4; otherwise isValid() is false.
    explicit RealFFT(int size);
    ~RealFFT();
    RealFFT(const RealFFT&) = delete;
    RealFFT& operator=(const RealFFT&) = delete;

    bool isValid() const { return m_plan != nullptr; }
    int size() const { return m_size; }

    // The N real input samples; fill them, then call forward().
    float* input() { return m_in; }
    // Fills the input with samples[n] · window[n], n = 0 … N−1 (neither may overlap the input).
    void loadWindowed(const float* samples, const float* window);
    void forward();

    // Packed result, N/2 values each (see above).
    const float* real() const { return m_re.data(); }
    const float* imag() const { return m_im.data(); }

    // sqrt(re² + im²) of the first `count` packed values (all N/2 by default).
    void magnitudes(float* out, int count = -1) const;
    // re² + im² of the first `count` packed values.
    void squaredMagnitudes(float* out, int count = -1) const;

    // forward() then magnitudes(out, count) or squaredMagnitudes(out, count), the same values to
    // the bit, with each of the first `count` bins made and measured in one pass (the bins past
    // them are not made) and no packed result kept: real() and imag() are not updated. For
    // analysers that read only the spectrum's size.
    void forwardMagnitudes(float* out, int count = -1);
    void forwardSquaredMagnitudes(float* out, int count = -1);

private:
    int m_size = 0;
    const void* m_plan = nullptr;   // plan and twiddles shared by every RealFFT of this size
    float* m_in = nullptr;
    void* m_out = nullptr;    // fftwf_complex[N/2]
    std::vector<float> m_re, m_im;
    std::vector<float> m_zr, m_zi;   // the half-size complex transform, split (N/2 + 1 each)

    // The half-size complex transform of the input into m_out.
    float* transformPairs();
    // The transform into bins 0 … count − 1 of its magnitudes, or of their squares.
    void forwardSpectrum(float* out, int count, bool magnitudes);
};

// Hann window w[n] = k · (1 − cos(2πn/N)), n = 0 … N−1, with k = 0.8165 when `normalized`
// (the scaling the analysers' features were defined with) and 0.5 otherwise.
std::vector<float> hannWindow(int size, bool normalized = true);

// 20·log10(x / reference) (amplitude form) or 10·log10(x / reference) (power form), in place.
void toDecibels(float* values, std::size_t count, float reference, bool amplitude);

// max(factor · log10(x), floor) in place, for the per-bin decibels of whole tracks: a logarithm
// the compiler runs on vector registers, within 1e-4 dB of the library's for factors up to 20.
// Zero and negative values give `floor` (which must lie above factor · log10 of the smallest
// normal float, about −758 dB for 20).
void decibelsAtLeast(float* values, std::size_t count, float factor, float floor);

} // namespace ryvo::fft
