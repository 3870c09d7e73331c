// The transition effects' sound, measured on renders of one deck: the reverb's rooms on steady
// tones and after the sound stops, and the delay's repeats.
#include "DeckRig.h"
#include "SignalTools.h"

#include <gtest/gtest.h>

#include <functional>

using namespace ryvo::audio;
using namespace ryvo::audio::test;

namespace {

double rmsOf(const std::vector<float>& v, double rate, double from, double to) {
    return rms(std::vector<float>(v.begin() + ptrdiff_t(from * rate), v.begin() + ptrdiff_t(to * rate)));
}

} // namespace

// A steady tone of half full scale through either room, at the wet levels the transitions use and
// fully wet: the reverb never takes it to full scale (the output clips there), and while the tone
// sounds the room is heard. Frequencies include ones on the rooms' strongest resonances.
TEST(TransitionEffects, ReverbKeepsASteadyToneBelowFullScaleAndIsHeard) {
    const double rate = 44100;
    struct Case {
        ReverbPreset preset;
        float wet;
    };
    const Case cases[] = {{ReverbPreset::Cathedral, 55}, {ReverbPreset::Cathedral, 100}, {ReverbPreset::LargeChamber, 70},
                          {ReverbPreset::LargeChamber, 100}};
    for (const Case& c : cases) {
        for (double hz : {60.0, 354.0, 877.5, 3000.0}) {
            DeckRig rig(rate);
            const auto src = tone(hz, 2.0, rate, 0.5);
            rig.load(stereo(src, rate));
            rig.reverb.loadPreset(c.preset);
            rig.reverb.setWetDryMix(c.wet);
            const auto out = channel(rig.render(2.5), 0);
            float peak = 0;
            for (float v : out) peak = std::max(peak, std::abs(v));
            EXPECT_LT(peak, 0.99f) << int(c.preset) << " at " << c.wet << "% wet, " << hz << " Hz";
            // Right after the tone the room still rings, well above the silence of a dry deck.
            EXPECT_GT(rmsOf(out, rate, 2.0, 2.1), 0.002) << int(c.preset) << " at " << c.wet << "% wet, " << hz << " Hz";
        }
    }
}

// The tail after the sound stops decays at the room's rate: the cathedral's about 6 s to −60 dB,
// the large chamber's about 2.3 s. Measured on a noise burst (a room is heard on music, not on one
// tone) from the decay between half a second and one and a half seconds after it.
TEST(TransitionEffects, ReverbTailDecaysOverTheRoomsTime) {
    const double rate = 44100;
    struct Case {
        ReverbPreset preset;
        double decaySeconds;   // to −60 dB
    };
    for (const Case& c : {Case{ReverbPreset::Cathedral, 6.0}, Case{ReverbPreset::LargeChamber, 2.3}}) {
        std::vector<float> noise(size_t(1.0 * rate));
        uint32_t seed = 12345;
        for (float& v : noise) {
            seed = seed * 1664525u + 1013904223u;
            v = 0.3f * (float(seed >> 8) / float(1 << 24) * 2.0f - 1.0f);
        }
        DeckRig rig(rate);
        rig.load(stereo(noise, rate));
        rig.reverb.loadPreset(c.preset);
        rig.reverb.setWetDryMix(100);
        const auto out = channel(rig.render(3.0), 0);
        const double early = rmsOf(out, rate, 1.45, 1.55), late = rmsOf(out, rate, 2.45, 2.55);
        ASSERT_GT(early, 1e-4) << int(c.preset);
        const double dBPerSecond = dB(late / early);
        const double measured = -60.0 / dBPerSecond;
        EXPECT_GT(measured, 0.6 * c.decaySeconds) << int(c.preset) << ": " << dBPerSecond << " dB/s";
        EXPECT_LT(measured, 1.6 * c.decaySeconds) << int(c.preset) << ": " << dBPerSecond << " dB/s";
    }
}

// Music sent through either room fully wet comes back about 6 dB under its dry level, so a room
// at the transitions' 55–70 % wet is heard over the deck it colours rather than only turning it
// down. Noise stands in for music; the level is taken once the room has filled.
TEST(TransitionEffects, ReverbOfNoiseComesBackAboutSixDecibelsUnderItsDryLevel) {
    const double rate = 44100;
    for (ReverbPreset preset : {ReverbPreset::Cathedral, ReverbPreset::LargeChamber}) {
        std::vector<float> noise(size_t(4.0 * rate));
        uint32_t seed = 4242;
        for (float& v : noise) {
            seed = seed * 1664525u + 1013904223u;
            v = 0.25f * (float(seed >> 8) / float(1 << 24) * 2.0f - 1.0f);
        }
        DeckRig rig(rate);
        rig.load(stereo(noise, rate));
        rig.reverb.loadPreset(preset);
        rig.reverb.setWetDryMix(100);
        const double level = dB(rmsOf(channel(rig.render(4.0), 0), rate, 2.0, 3.9) / rmsOf(noise, rate, 2.0, 3.9));
        EXPECT_GT(level, -9.0) << int(preset);
        EXPECT_LT(level, -3.0) << int(preset);
    }
}

// A held note at the wet levels the transitions use is coloured by the room, not cancelled by it:
// across the bass and mid range its level stays within 20 dB of the dry note (a room whose wet
// sound answers a steady tone in opposite phase took notes 20 to 30 dB down).
TEST(TransitionEffects, HeldNotesUnderTheRoomsAreNotCancelled) {
    const double rate = 44100;
    struct Case {
        ReverbPreset preset;
        float wet;
    };
    for (const Case& c : {Case{ReverbPreset::Cathedral, 55}, Case{ReverbPreset::LargeChamber, 70}}) {
        for (double hz : {40.0, 55.0, 72.0, 90.0, 110.0, 150.0, 200.0, 250.0, 400.0, 600.0, 1000.0, 2000.0, 5000.0}) {
            DeckRig rig(rate);
            const auto src = tone(hz, 4.0, rate, 0.4);
            rig.load(stereo(src, rate));
            rig.reverb.loadPreset(c.preset);
            rig.reverb.setWetDryMix(c.wet);
            const double level = dB(rmsOf(channel(rig.render(4.0), 0), rate, 3.0, 3.9) / rmsOf(src, rate, 3.0, 3.9));
            EXPECT_GT(level, -20.0) << int(c.preset) << " at " << c.wet << "% wet, " << hz << " Hz";
        }
    }
}

// A steady tone meets one point of a room's response, anywhere from far under its average to far
// over it. Fully wet, the room gives it back about 4 dB under its own level, whatever the
// frequency. At the transitions' 55 % and 70 % the dry tone stays whole and the room's is added:
// in phase they sum, in opposite phase the tone keeps at least 58 % of its level (−4.7 dB).
// Measured once the room has filled, two seconds into the tone, on both sides.
TEST(TransitionEffects, ReverbGivesASteadyToneBackAtAboutItsLevelAtAnyFrequency) {
    const double rate = 44100;
    struct Case {
        ReverbPreset preset;
        float wet;
        double minDB, maxDB;   // the tone's level against the dry tone's
    };
    const Case cases[] = {{ReverbPreset::Cathedral, 100, -8.0, -2.0}, {ReverbPreset::LargeChamber, 100, -8.0, -2.0},
                          {ReverbPreset::Cathedral, 55, -6.0, 4.5}, {ReverbPreset::LargeChamber, 70, -6.0, 4.5}};
    for (const Case& c : cases) {
        for (double hz : {60.0, 150.0, 250.0, 354.0, 600.0, 877.5, 1000.0, 2200.0, 5000.0}) {
            DeckRig rig(rate);
            rig.load(stereo(tone(hz, 3.0, rate, 0.5), rate));
            rig.reverb.loadPreset(c.preset);
            rig.reverb.setWetDryMix(c.wet);
            const auto out = rig.render(3.0);
            for (int ch = 0; ch < 2; ++ch) {
                const double level = dB(rmsOf(channel(out, ch), rate, 2.0, 3.0) / (0.5 / std::sqrt(2.0)));
                EXPECT_GT(level, c.minDB) << int(c.preset) << " at " << c.wet << "% wet, " << hz << " Hz, channel " << ch;
                EXPECT_LT(level, c.maxDB) << int(c.preset) << " at " << c.wet << "% wet, " << hz << " Hz, channel " << ch;
            }
        }
    }
}

// When the players stop, each engaged node still holds sound: an equaliser's or a resonant
// filter's state, the reverb's tank, the delay's line. Left alone they ring on after the stop; a
// reset requested from another thread drops it, and the very next block is exact silence.
TEST(TransitionEffects, ARequestedResetSilencesWhatEachNodeStillHoldsFromTheNextBlock) {
    const double rate = 44100;
    struct Case {
        const char* name;
        std::function<AudioNode&(DeckRig&)> engage;
    };
    const Case cases[] = {
        {"bass EQ boosted", [](DeckRig& r) -> AudioNode& { r.bass.setGain(6.0f); return r.bass; }},
        {"high EQ cut", [](DeckRig& r) -> AudioNode& { r.high.setGain(-20.0f); return r.high; }},
        {"resonant low-pass", [](DeckRig& r) -> AudioNode& {
             r.resonant.setFrequency(400.0f);
             r.resonant.setBandwidth(0.3f);
             r.resonant.setBypass(false);
             return r.resonant;
         }},
        {"reverb", [](DeckRig& r) -> AudioNode& {
             r.reverb.loadPreset(ReverbPreset::Cathedral);
             r.reverb.setWetDryMix(60.0f);
             return r.reverb;
         }},
        {"delay", [](DeckRig& r) -> AudioNode& {
             r.delay.setDelayTime(0.05f);
             r.delay.setFeedback(50.0f);
             r.delay.setWetDryMix(50.0f);
             return r.delay;
         }},
    };
    for (const Case& c : cases) {
        for (bool requestReset : {false, true}) {
            DeckRig rig(rate);
            AudioNode& node = c.engage(rig);
            rig.load(stereo(sum(tone(60.0, 1.0, rate, 0.3), clicks(0.0234, 1.0, rate)), rate));
            rig.render(0.5);
            rig.player.stop();
            if (requestReset) node.requestReset();
            const auto after = rig.render(0.2);
            const double tail = rms(after);
            if (requestReset) EXPECT_EQ(tail, 0.0) << c.name;
            else EXPECT_GT(tail, 1e-5) << c.name << ": the fixture has no tail to drop";
        }
    }
}
