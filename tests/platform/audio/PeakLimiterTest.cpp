// The master limiter on generated signals, read from its own output (before the graph's last
// clip): bit-exact and only delayed while the signal stays under the ceiling; no sample above the
// ceiling when two loud sources sum past full scale, at any block size, nor when a damaged stream
// feeds it samples however large, infinite or not a number; the wave between the samples (its
// true peak, read eight times oversampled) under the ceiling too; back to exact once the loud
// part has passed.
#include "platform/audio/AudioGraph.h"
#include "platform/audio/PeakLimiter.h"

#include "SignalTools.h"

#include <gtest/gtest.h>

#include <limits>
#include <numbers>

using namespace ryvo::audio;
using namespace ryvo::audio::test;

namespace {

// The largest magnitude of a limiter's output; infinite when any sample is not finite (a NaN must
// not slip past a comparison).
float largest(const std::vector<float>& out) {
    float worst = 0;
    for (float v : out) {
        if (!std::isfinite(v)) return std::numeric_limits<float>::infinity();
        worst = std::max(worst, std::abs(v));
    }
    return worst;
}

// The wave's largest magnitude eight times oversampled, read with a long Hann-windowed sinc (48
// frames either side): a reading independent of the limiter's own short interpolator.
double truePeakOf(const std::vector<float>& x) {
    constexpr int kSide = 48, kOver = 8;
    double peak = 0;
    for (size_t n = 0; n + 1 < x.size(); ++n) {
        peak = std::max(peak, double(std::abs(x[n])));
        for (int p = 1; p < kOver; ++p) {
            const double f = double(p) / kOver;
            double y = 0;
            for (int k = -kSide + 1; k <= kSide; ++k) {
                const long long at = (long long)n + k;
                if (at < 0 || at >= (long long)x.size()) continue;
                const double t = f - k;
                const double w = 0.5 + 0.5 * std::cos(std::numbers::pi * t / (kSide + 1));
                y += double(x[size_t(at)]) * w * std::sin(std::numbers::pi * t) / (std::numbers::pi * t);
            }
            peak = std::max(peak, std::abs(y));
        }
    }
    return peak;
}

// Plays a stereo signal (the same on both channels) into the graph.
class Source final : public AudioNode {
public:
    explicit Source(std::vector<float> signal) : AudioNode(QStringLiteral("source")), m_signal(std::move(signal)) {}

protected:
    void render(int frames) override {
        for (int i = 0; i < frames; ++i) {
            const float v = m_at < m_signal.size() ? m_signal[m_at] : 0.0f;
            ++m_at;
            output().channel(0)[i] = v;
            output().channel(1)[i] = -v;
        }
    }

private:
    std::vector<float> m_signal;
    size_t m_at = 0;
};

struct Limited {
    std::vector<float> out;   // left channel of the limiter's output
    int lookAhead = 0;
};

Limited limit(const std::vector<float>& signal, double rate, const std::vector<int>& blocks) {
    AudioGraph graph;
    auto& source = graph.add<Source>(signal);
    auto& limiter = graph.add<PeakLimiterNode>(QStringLiteral("limiter"));
    graph.connect(source, limiter);
    graph.setOutput(limiter);
    graph.prepare(rate, 1024);
    Limited r;
    r.lookAhead = limiter.lookAheadFrames();
    std::vector<float> l(1024), rr(1024);
    size_t k = 0;
    while (r.out.size() < signal.size() + size_t(r.lookAhead)) {
        const int n = blocks[k++ % blocks.size()];
        graph.renderPlanar(l.data(), rr.data(), n);
        for (int i = 0; i < n; ++i) {
            r.out.push_back(limiter.output().channel(0)[i]);
            EXPECT_EQ(limiter.output().channel(1)[i], -limiter.output().channel(0)[i]);
        }
    }
    return r;
}

TEST(PeakLimiter, QuietSignalPassesExactlyDelayedByTheLookAhead) {
    const double rate = 44100;
    // Peaks just under −1 dBFS, with a burst of clicks.
    auto bursts = clicks(0.25, 1.0, rate);
    for (float& x : bursts) x *= 0.3f;
    const auto signal = sum(tone(60, 1.0, rate, 0.45), sum(tone(3000, 1.0, rate, 0.15), bursts));
    float peak = 0;
    for (float v : signal) peak = std::max(peak, std::abs(v));
    ASSERT_LT(peak, PeakLimiterNode::ceiling());
    for (const auto& blocks : {std::vector<int>{512}, std::vector<int>{1, 37, 1024}}) {
        const Limited r = limit(signal, rate, blocks);
        EXPECT_EQ(r.lookAhead, 132);
        for (size_t i = 0; i < signal.size(); ++i) ASSERT_EQ(r.out[i + size_t(r.lookAhead)], signal[i]) << i;
    }
}

TEST(PeakLimiter, LoudPeaksStayUnderTheCeilingAndTheGainComesBack) {
    const double rate = 48000;
    // One second of two full-scale sources at once (peaks near 1.9), a sudden jump from quiet to
    // 2.5 (the worst transient), then a quiet second.
    std::vector<float> signal = sum(tone(55, 1.0, rate, 0.95), tone(130, 1.0, rate, 0.95));
    const auto quiet = tone(440, 0.5, rate, 0.1);
    signal.insert(signal.end(), quiet.begin(), quiet.end());
    for (int i = 0; i < 200; ++i) signal.push_back(i % 2 ? -2.5f : 2.5f);
    const auto tail = tone(440, 2.0, rate, 0.5);
    const size_t tailStart = signal.size();
    signal.insert(signal.end(), tail.begin(), tail.end());

    for (const auto& blocks : {std::vector<int>{512}, std::vector<int>{1, 37, 1024}, std::vector<int>{144}}) {
        const Limited r = limit(signal, rate, blocks);
        const float worst = largest(r.out);
        EXPECT_LE(worst, PeakLimiterNode::ceiling() + 1e-6f) << blocks.size();
        // Limited, not crushed: the loud part still reaches close to the ceiling.
        EXPECT_GT(worst, 0.95f * PeakLimiterNode::ceiling());
        // A second and a half after the last loud sample the output is the input again, exactly.
        const size_t from = tailStart + size_t(1.5 * rate);
        for (size_t i = from; i < signal.size(); ++i) ASSERT_EQ(r.out[i + size_t(r.lookAhead)], signal[i]) << i;
    }
}

// A damaged stream can hand the limiter anything a float holds. Samples of 1e30 among music, and a
// step from silence to 1e6 held for a second, must come out at the ceiling or under, every one;
// the music after them comes back.
TEST(PeakLimiter, NoInputHoweverLargePassesTheCeiling) {
    const double rate = 48000;
    struct Case {
        const char* name;
        std::vector<float> loud;
    };
    std::vector<float> noise(size_t(rate / 2));
    uint32_t seed = 12345;
    for (float& v : noise) {
        seed = seed * 1664525u + 1013904223u;
        v = (seed >> 31) ? 1e30f : -1e30f;
        if ((seed >> 8) % 7 == 0) v = float(int(seed % 2001) - 1000) * 1e-3f;   // some ordinary samples among them
    }
    const std::vector<Case> cases = {
        {"alternating 1e30", [&] {
             std::vector<float> v(size_t(rate / 4));
             for (size_t i = 0; i < v.size(); ++i) v[i] = i % 2 ? -1e30f : 1e30f;
             return v;
         }()},
        {"random 1e30 and music", noise},
        // What a deck's time stretch makes of such a stretch: noise whose level jumps every few
        // dozen samples between powers of ten up to 1e30 (the gains the limiter needs then span
        // thirty decades within its look-ahead).
        {"noise at levels jumping up to 1e30", [&] {
             std::vector<float> v(size_t(rate / 2));
             uint32_t s = 777;
             double level = 1.0;
             for (size_t i = 0; i < v.size(); ++i) {
                 s = s * 1664525u + 1013904223u;
                 if (i % 50 == 0) level = std::pow(10.0, double(s >> 8) / double(1u << 24) * 30.0);
                 v[i] = float(level * (double(s >> 8) / double(1u << 23) - 1.0));
             }
             return v;
         }()},
        {"step from silence to 1e6", std::vector<float>(size_t(rate), 1e6f)},
        {"step to the largest float", std::vector<float>(size_t(rate / 10), std::numeric_limits<float>::max())},
        // Not numbers at all: infinities of either sign and NaNs, alone and among loud music.
        {"infinities and music", [&] {
             std::vector<float> v = tone(100, 0.25, rate, 1.5);
             for (size_t i = 0; i < v.size(); i += 5) v[i] = (i / 5) % 2 ? -std::numeric_limits<float>::infinity() : std::numeric_limits<float>::infinity();
             return v;
         }()},
        {"a second of +inf", std::vector<float>(size_t(rate), std::numeric_limits<float>::infinity())},
        {"a second of -inf", std::vector<float>(size_t(rate), -std::numeric_limits<float>::infinity())},
        {"NaNs among loud music", [&] {
             std::vector<float> v = tone(100, 0.25, rate, 1.5);
             for (size_t i = 0; i < v.size(); i += 3) v[i] = std::numeric_limits<float>::quiet_NaN();
             return v;
         }()},
    };
    for (const Case& c : cases) {
        std::vector<float> signal(size_t(rate / 2), 0.0f);   // silence before the step
        signal.insert(signal.end(), c.loud.begin(), c.loud.end());
        const auto tail = tone(440, 2.0, rate, 0.5);
        const size_t tailStart = signal.size();
        signal.insert(signal.end(), tail.begin(), tail.end());
        for (const auto& blocks : {std::vector<int>{512}, std::vector<int>{1, 37, 1024}}) {
            const Limited r = limit(signal, rate, blocks);
            const float worst = largest(r.out);
            EXPECT_LE(worst, PeakLimiterNode::ceiling()) << c.name;
            EXPECT_GT(worst, 0.5f * PeakLimiterNode::ceiling()) << c.name;   // limited, not muted
            const size_t from = tailStart + size_t(1.5 * rate);
            for (size_t i = from; i < signal.size(); ++i)
                ASSERT_EQ(r.out[i + size_t(r.lookAhead)], signal[i]) << c.name << " " << i;
        }
    }
}

// Waves that rise between their samples: a quarter of the rate at 45 degrees (every sample 3 dB
// under the crest), a loud 11 kHz tone, a mix of bass and tones up to 19 kHz. Within the band a
// master holds (to 0.43 of the rate here) the output's true peak stays at the ceiling; each is
// still limited, not crushed.
TEST(PeakLimiter, TheWaveBetweenTheSamplesStaysUnderTheCeiling) {
    struct Case {
        const char* name;
        double rate;
        std::vector<float> loud;
    };
    const double crest = 1.2;   // +1.6 dBFS: its samples of the quarter-rate wave at -1.4 dBFS
    const auto quarter = [&](double rate) {
        std::vector<float> v(static_cast<size_t>(rate / 2), 0.0f);
        for (size_t i = 0; i < v.size(); ++i) v[i] = float(crest * std::sin(std::numbers::pi * (0.5 * double(i) + 0.25)));
        return v;
    };
    const auto mix = [](double rate) { return sum(tone(55, 0.5, rate, 0.5), sum(tone(9001, 0.5, rate, 0.4), tone(19001, 0.5, rate, 0.4))); };
    const std::vector<Case> cases = {
        {"quarter rate at 45 degrees, 44.1 kHz", 44100, quarter(44100)},
        {"quarter rate at 45 degrees, 48 kHz", 48000, quarter(48000)},
        {"11 kHz at +2 dBFS", 44100, tone(11025.0 * 0.97, 0.5, 44100, 1.25)},
        {"55 Hz, 9 and 19 kHz", 44100, mix(44100)},
    };
    for (const Case& c : cases) {
        std::vector<float> signal(size_t(c.rate / 4), 0.0f);
        signal.insert(signal.end(), c.loud.begin(), c.loud.end());
        const Limited r = limit(signal, c.rate, {512});
        const double ceiling = PeakLimiterNode::ceiling();
        ASSERT_GT(truePeakOf(signal), 1.05 * ceiling) << c.name;   // the input's wave is over it
        EXPECT_LE(truePeakOf(r.out), ceiling * 1.005) << c.name;
        EXPECT_GT(largest(r.out), 0.6 * ceiling) << c.name;
    }
}

} // namespace
