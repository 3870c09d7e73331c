// The packed real FFT against a brute-force DFT: value 0 carries DC and Nyquist, the rest twice
// the plain transform; plus the window and decibel helpers and concurrent use.
#include "platform/fft/RealFFT.h"

#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <atomic>
#include <complex>
#include <random>
#include <thread>

using ryvo::fft::RealFFT;

namespace {

std::vector<std::complex<double>> bruteForceDFT(const std::vector<float>& x) {
    const size_t n = x.size();
    std::vector<std::complex<double>> out(n / 2 + 1);
    for (size_t k = 0; k <= n / 2; ++k) {
        std::complex<double> sum = 0;
        for (size_t t = 0; t < n; ++t) sum += double(x[t]) * std::polar(1.0, -2.0 * M_PI * double(k * t % n) / double(n));
        out[k] = sum;
    }
    return out;
}

} // namespace

TEST(RealFFT, PackedOutputIsTwiceTheDFTWithNyquistInBinZero) {
    std::mt19937 rng(7);
    std::uniform_real_distribution<float> dist(-1.0f, 1.0f);
    for (int size : {4, 16, 256, 2048, 4096}) {
        SCOPED_TRACE(size);
        RealFFT fft(size);
        ASSERT_TRUE(fft.isValid());
        std::vector<float> x(static_cast<size_t>(size));
        for (auto& v : x) v = dist(rng);
        std::copy(x.begin(), x.end(), fft.input());
        fft.forward();
        const auto ref = bruteForceDFT(x);
        const double tol = 1e-4 * size;
        EXPECT_NEAR(fft.real()[0], 2 * ref[0].real(), tol);
        EXPECT_NEAR(fft.imag()[0], 2 * ref[size_t(size / 2)].real(), tol);
        std::vector<float> mags(static_cast<size_t>(size / 2)), power(static_cast<size_t>(size / 2));
        fft.magnitudes(mags.data());
        fft.squaredMagnitudes(power.data());
        for (int k = 1; k < size / 2; ++k) {
            ASSERT_NEAR(fft.real()[k], 2 * ref[size_t(k)].real(), tol) << k;
            ASSERT_NEAR(fft.imag()[k], 2 * ref[size_t(k)].imag(), tol) << k;
            ASSERT_NEAR(mags[size_t(k)], 2 * std::abs(ref[size_t(k)]), tol) << k;
            ASSERT_NEAR(power[size_t(k)], double(mags[size_t(k)]) * mags[size_t(k)], 1e-3 * power[size_t(k)] + 1e-6) << k;
        }
        // The input is preserved, so a caller may reuse it.
        EXPECT_TRUE(std::equal(x.begin(), x.end(), fft.input()));
        // A leading part of the bins, of a length that ends inside a block of the per-bin loops:
        // exactly those values, the buffer beyond them untouched; the same from the transform run
        // again straight into magnitudes or power (which the analysers use, and whose results
        // must not move by a bit).
        for (int count : {1, 3, 13, size / 2 - 3, size / 2}) {
            if (count < 1 || count > size / 2) continue;
            SCOPED_TRACE(count);
            std::vector<float> part(static_cast<size_t>(size / 2 + 1), -1.0f), partPower = part, fused = part,
                fusedPower = part;
            fft.magnitudes(part.data(), count);
            fft.squaredMagnitudes(partPower.data(), count);
            RealFFT again(size);
            std::copy(x.begin(), x.end(), again.input());
            again.forwardMagnitudes(fused.data(), count);
            again.forwardSquaredMagnitudes(fusedPower.data(), count);
            for (int k = 0; k <= size / 2; ++k) {
                ASSERT_EQ(part[size_t(k)], k < count ? mags[size_t(k)] : -1.0f) << k;
                ASSERT_EQ(partPower[size_t(k)], k < count ? power[size_t(k)] : -1.0f) << k;
                ASSERT_EQ(fused[size_t(k)], part[size_t(k)]) << k;
                ASSERT_EQ(fusedPower[size_t(k)], partPower[size_t(k)]) << k;
            }
        }
    }
}

TEST(RealFFT, RejectsSizesThatAreNotPowersOfTwo) {
    for (int size : {0, 2, 3, 1000, -8}) EXPECT_FALSE(RealFFT(size).isValid()) << size;
}

TEST(RealFFT, ConcurrentTransformsAgree) {
    std::vector<float> x(2048);
    for (size_t i = 0; i < x.size(); ++i) x[i] = float(std::sin(0.05 * double(i)) + 0.3 * std::cos(0.71 * double(i)));
    RealFFT single(2048);
    std::copy(x.begin(), x.end(), single.input());
    single.forward();
    std::vector<std::thread> threads;
    std::atomic<int> mismatches{0};
    for (int t = 0; t < 8; ++t)
        threads.emplace_back([&] {
            for (int rep = 0; rep < 50; ++rep) {
                RealFFT fft(rep % 2 ? 2048 : 1024 << (rep % 3));   // plans of several sizes made at once
                if (fft.size() != 2048) continue;
                std::copy(x.begin(), x.end(), fft.input());
                fft.forward();
                if (!std::equal(fft.real(), fft.real() + 1024, single.real())) ++mismatches;
            }
        });
    for (auto& th : threads) th.join();
    EXPECT_EQ(mismatches.load(), 0);
}

TEST(RealFFT, HannWindowAndDecibels) {
    const auto norm = ryvo::fft::hannWindow(8, true);
    const auto plain = ryvo::fft::hannWindow(8, false);
    const double expected[] = {0, 0.29289, 1, 1.70711, 2, 1.70711, 1, 0.29289};   // 1 − cos(2πn/8)
    for (int n = 0; n < 8; ++n) {
        EXPECT_NEAR(norm[size_t(n)], 0.8165 * expected[n], 1e-5);
        EXPECT_NEAR(plain[size_t(n)], 0.5 * expected[n], 1e-5);
    }
    float values[] = {1.0f, 10.0f, 100.0f, 0.0f};
    ryvo::fft::toDecibels(values, 4, 1.0f, true);
    EXPECT_FLOAT_EQ(values[0], 0.0f);
    EXPECT_FLOAT_EQ(values[1], 20.0f);
    EXPECT_FLOAT_EQ(values[2], 40.0f);
    EXPECT_TRUE(std::isinf(values[3]) && values[3] < 0);
}

TEST(RealFFT, DecibelsAtLeastFollowTheLogarithmDownToTheFloor) {
    // Every binade of normal floats with random mantissas, the edges of the reduction's mantissa
    // range (√½ and √2 times a power of two) and exact powers of ten, then values the floor or
    // the smallest-normal clamp must take: zero, negative, subnormal, tiny normal. 1001 values,
    // so the last ones go through the loop's tail.
    std::mt19937 rng(11);
    std::uniform_real_distribution<float> mantissa(1.0f, 2.0f);
    std::vector<float> x;
    for (int e = -126; e <= 127; ++e) {
        x.push_back(std::ldexp(mantissa(rng), e));
        if (e > -126 && e < 127) {
            const float low = std::ldexp(float(M_SQRT1_2), e), high = std::ldexp(float(M_SQRT2), e);
            x.push_back(std::nextafter(low, 0.0f));
            x.push_back(low);
            x.push_back(std::nextafter(high, 0.0f));
        }
    }
    for (int p = -30; p <= 30; ++p) x.push_back(std::pow(10.0f, float(p)));
    for (float v : {0.0f, -0.0f, -1.0f, -1e30f, 1e-40f, FLT_MIN, 1.0f}) x.push_back(v);
    x.resize(1001, 0.5f);
    struct Case {
        float factor, floor;
    };
    for (const Case c : {Case{20.0f, -700.0f}, Case{20.0f, -200.0f}, Case{10.0f, -100.0f}, Case{10.0f, 3.0f}}) {
        SCOPED_TRACE(testing::Message() << "factor " << c.factor << ", floor " << c.floor);
        std::vector<float> db = x;
        ryvo::fft::decibelsAtLeast(db.data(), db.size(), c.factor, c.floor);
        for (size_t i = 0; i < x.size(); ++i) {
            const double exact = x[i] > 0 ? c.factor * std::log10(double(x[i])) : -HUGE_VAL;
            if (exact <= c.floor)
                ASSERT_EQ(db[i], c.floor) << x[i];
            else
                ASSERT_NEAR(db[i], exact, 1e-4) << x[i];
        }
    }
}
