#include "analysis/KickAttack.h"
#include "support/Kicks.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

using namespace ryvo;
using ryvo::test::Kick;

namespace {

constexpr double kRate = 44100;

struct Stretch {
    std::vector<float> mono;
    double rate = kRate;
    double first = 0.5, beat = 60.0 / 128;
};

// 20 s at 128 BPM: a kick on every beat (each moved by `jitter(k)` seconds), hats on the off-beats
// above the attack's band, and a noise floor.
template <typename Jitter>
Stretch stretch(Kick kind, int kicks, Jitter jitter, double rate = kRate) {
    Stretch s;
    s.rate = rate;
    s.mono.assign(size_t(20 * rate), 0.0f);
    std::mt19937 rng(7);
    std::normal_distribution<float> noise(0.0f, 0.003f);
    for (float& v : s.mono) v = noise(rng);
    for (int k = 0; k < kicks; ++k) {
        const double at = s.first + k * s.beat;
        test::addKick(s.mono, at + jitter(k), kind, rate);
        // An open hat on the off-beat: 8 kHz, above the attack band.
        for (int i = 0; i < int(0.05 * rate); ++i) {
            const size_t n = size_t(std::llround((at + s.beat / 2) * rate)) + size_t(i);
            if (n < s.mono.size()) s.mono[n] += 0.2f * float(std::exp(-i / (0.02 * rate)) * std::sin(2 * M_PI * 8000 * i / rate));
        }
    }
    return s;
}

std::optional<KickAttack::Lead> leadOf(const Stretch& s, double gridLate) {
    return KickAttack::attackLead(s.mono.data(), s.mono.data(), int64_t(s.mono.size()), s.rate, s.first + gridLate, s.beat, 2.0, 18.0);
}

} // namespace

// Each kick is timed by its attack against whatever grid it is given: a grid on a sweeping kick's
// late thump reads the attack that far ahead, one on a click kick's start reads it on the beat;
// the same at every sample rate the decks may play at.
TEST(KickAttack, TheLeadIsWhereTheAttackIsHeardAgainstTheGrid) {
    struct Case {
        Kick kind;
        double gridLate;   // seconds the grid sits after each kick's start
        double rate = kRate;
    };
    for (const Case c : {Case{Kick::Click, 0.0}, Case{Kick::Click, 0.006}, Case{Kick::Click, -0.008}, Case{Kick::Sweep, 0.0},
                         Case{Kick::Sweep, 0.025}, Case{Kick::Sweep, -0.012}, Case{Kick::Sweep, 0.025, 22050},
                         Case{Kick::Click, 0.006, 32000}, Case{Kick::Sweep, 0.025, 48000}, Case{Kick::Click, -0.008, 96000}}) {
        SCOPED_TRACE(testing::Message() << "kick " << int(c.kind) << ", grid " << c.gridLate * 1000 << " ms late, " << c.rate << " Hz");
        const Stretch s = stretch(c.kind, 40, [](int) { return 0.0; }, c.rate);
        const auto lead = leadOf(s, c.gridLate);
        ASSERT_TRUE(lead);
        EXPECT_NEAR(lead->seconds, -c.gridLate, 0.0015);
        EXPECT_GE(lead->kicks, 30);
        EXPECT_LT(lead->spread, 0.002);
    }
}

// What two decks compare: a click kick and a sweeping kick, each with its grid where an analyser
// of low thumps puts it, differ by the sweep's late weight, and that difference is what the attack
// leads give.
TEST(KickAttack, TwoKickSoundsOnTheirThumpsDifferByTheirAttacks) {
    const Stretch click = stretch(Kick::Click, 40, [](int) { return 0.0; });
    const Stretch sweep = stretch(Kick::Sweep, 40, [](int) { return 0.0; });
    const auto a = leadOf(click, 0.001), b = leadOf(sweep, 0.022);
    ASSERT_TRUE(a && b);
    EXPECT_NEAR(b->seconds - a->seconds, -0.021, 0.002);
}

// Nothing is named where the stretch cannot say it: too few kicks, kicks in two places a beat's
// fraction apart, silence.
TEST(KickAttack, AStretchThatCannotNameOneLeadGivesNone) {
    EXPECT_FALSE(leadOf(stretch(Kick::Click, 6, [](int) { return 0.0; }), 0.0)) << "too few kicks";
    EXPECT_FALSE(leadOf(stretch(Kick::Click, 40, [](int k) { return k % 2 ? 0.012 : -0.012; }), 0.0)) << "two places";
    const std::vector<float> quiet(size_t(20 * kRate), 0.0f);
    EXPECT_FALSE(KickAttack::attackLead(quiet.data(), quiet.data(), int64_t(quiet.size()), kRate, 0.5, 60.0 / 128, 2, 18)) << "silence";
    EXPECT_FALSE(KickAttack::attackLead(quiet.data(), quiet.data(), 0, kRate, 0.5, 60.0 / 128, 2, 18)) << "no frames";
}
