// Audio thread except constructors, setters and onPrepare().
#include "platform/audio/EffectNodes.h"

#include <cmath>
#include <numbers>

namespace ryvo::audio {

namespace {
// Delay lengths in samples at 44.1 kHz; the right channel is offset for width.
constexpr int kCombTuning[8] = {1116, 1188, 1277, 1356, 1422, 1491, 1557, 1617};
constexpr int kAllPassTuning[4] = {556, 441, 341, 225};
constexpr int kStereoSpread = 23;
// The tank's gain for broadband sound grows as 1 / sqrt(1 − g²) with the comb feedback g; the
// input is scaled by sqrt(1 − g²) so every room has about the same loudness.
// Between its resonances a comb answers a held tone in opposite phase (its response
// e^iθ / (1 − g e^iθ) has a negative real part wherever cos θ < g, most of the spectrum in a long
// room), so the tank's sum is turned over.
constexpr float kTankGain = 0.016f;
constexpr float kWetScale = -3.0f;
// A steady tone meets one point of the tank's response, which lies anywhere from about 20 dB under
// its average (between the combs' peaks) to 18 dB over it (on a peak): fed as it is, a held note
// under a swell vanished from the wet sound, or rang past full scale. So the wet level follows the
// input's: from the mean squares of the input and of the tank's output over about 100 ms, a gain
// brings the wet to kWetLevel of the input's level (4.4 dB under it, so a room at 55–70 % is heard
// over the music it colours). The gain falls at once when the wet is too loud (a resonance
// building up), rises slowly otherwise so music does not pump, and is held while no input sounds
// so the tail rings out at its own rate.
constexpr float kWetLevel = 0.6f;
constexpr float kLevelSeconds = 0.1f;       // the mean squares' time constant
constexpr float kGainRiseSeconds = 0.1f;     // the gain's time constant when the wet is too quiet
constexpr float kMinWetGain = 1.0f / 32.0f;
constexpr float kMaxWetGain = 10.0f;
constexpr float kSilentPower = 1e-8f;       // −80 dBFS: no input to follow
// A plain cross-fade between dry and wet (dry × (1 − mix)) passes a point where both have the same
// level, and a tone the room returns in opposite phase cancels there; at 70 % it also leaves the
// dry at 30 %. So the dry stays whole up to the wet/dry mix a transition uses at most (70 %) and
// the wet is added to it, as on a send; above, the dry fades out to leave the wet alone at 100 %.
constexpr float kDryHeldUpTo = 0.7f;
inline float dryShare(float mix) { return mix <= kDryHeldUpTo ? 1.0f : (1.0f - mix) / (1.0f - kDryHeldUpTo); }
constexpr float kAllPassFeedback = 0.5f;

struct PresetShape {
    float roomSize;   // 0..1
    float damp;       // 0..1
};
// A preset sets the comb feedback g to 0.7 + 0.28 × roomSize and the damping to 0.4 × damp; with
// combs of about 1380 samples a low tone loses 60 dB after ln(1000) / −ln(g) passes. The two rooms
// the transition effects use:
//  - LargeChamber {0.75, 0.35}: g = 0.91, damping 0.14 — a tail of about 2.3 s that keeps its
//    highs, for the incoming deck's swell (it is released within the transition);
//  - Cathedral {0.95, 0.20}: g = 0.966, damping 0.08 — the longest, brightest tail (about 6 s), so
//    an outgoing deck faded out under it keeps ringing after its dry sound has gone.
constexpr PresetShape kPresets[] = {
    {0.35f, 0.50f}, {0.50f, 0.45f}, {0.65f, 0.40f}, {0.75f, 0.35f}, {0.85f, 0.30f}, {0.70f, 0.10f}, {0.60f, 0.40f},
    {0.75f, 0.35f}, {0.95f, 0.20f}, {0.68f, 0.40f}, {0.78f, 0.35f}, {0.80f, 0.30f}, {0.90f, 0.25f},
};
} // namespace

// ---- ReverbNode ----

ReverbNode::ReverbNode(QString name) : EffectNode(std::move(name)) { loadPreset(ReverbPreset::MediumHall); }

void ReverbNode::loadPreset(ReverbPreset preset) {
    const auto& p = kPresets[std::clamp(int(preset), 0, int(std::size(kPresets)) - 1)];
    m_feedback.store(0.7f + 0.28f * p.roomSize);
    m_damp.store(p.damp * 0.4f);
}

void ReverbNode::onPrepare(double sampleRate, int) {
    const double scale = sampleRate / 44100.0;
    for (int c = 0; c < kChannels; ++c) {
        const int spread = c == 0 ? 0 : kStereoSpread;
        m_combs[c].resize(8);
        for (int i = 0; i < 8; ++i) m_combs[c][size_t(i)].buf.assign(size_t((kCombTuning[i] + spread) * scale) + 1, 0.0f);
        m_allPasses[c].resize(4);
        for (int i = 0; i < 4; ++i)
            m_allPasses[c][size_t(i)].buf.assign(size_t((kAllPassTuning[i] + spread) * scale) + 1, 0.0f);
    }
    m_mix.prepare(sampleRate);
    clearTank();
}

void ReverbNode::reset() {
    m_mix.snap();
    clearTank();
}

void ReverbNode::clearTank() {
    for (int c = 0; c < kChannels; ++c) {
        for (auto& comb : m_combs[c]) {
            std::fill(comb.buf.begin(), comb.buf.end(), 0.0f);
            comb.store = 0;
            comb.pos = 0;
        }
        for (auto& ap : m_allPasses[c]) {
            std::fill(ap.buf.begin(), ap.buf.end(), 0.0f);
            ap.pos = 0;
        }
        m_inputPower[c] = 0.0f;
        m_tankPower[c] = 0.0f;
        // An empty tank says nothing yet of how a tone will ring in it: the wet starts at the
        // tank's own level and is brought to its level from there.
        m_wetGain[c] = m_nextWetGain[c] = 1.0f;
    }
    m_active = false;
}

void ReverbNode::process(AudioBlock& io, int frames) {
    const auto mix = m_mix.advance(frames);
    if (mix.start == 0.0f && mix.end == 0.0f) {
        // Fully dry: leave the signal untouched and let the tank start empty next time.
        if (m_active) clearTank();
        return;
    }
    m_active = true;
    const float feedback = m_feedback.load(std::memory_order_relaxed);
    const float damp = m_damp.load(std::memory_order_relaxed);
    const float inputGain = kTankGain * std::sqrt(std::max(0.0f, 1.0f - feedback * feedback));
    const float step = (mix.end - mix.start) / float(frames);
    for (int c = 0; c < kChannels; ++c) {
        float* x = io.channel(c);
        float m = mix.start;
        float wetGain = m_wetGain[c];
        const float gainStep = (m_nextWetGain[c] - wetGain) / float(frames);
        double inputSum = 0.0, tankSum = 0.0;
        for (int i = 0; i < frames; ++i) {
            m += step;
            wetGain += gainStep;
            const float in = x[i] * inputGain;
            float acc = 0.0f;
            for (auto& comb : m_combs[c]) {
                float& cell = comb.buf[comb.pos];
                const float out = cell;
                comb.store = out * (1.0f - damp) + comb.store * damp;
                cell = in + comb.store * feedback;
                if (++comb.pos == comb.buf.size()) comb.pos = 0;
                acc += out;
            }
            for (auto& ap : m_allPasses[c]) {
                float& cell = ap.buf[ap.pos];
                const float buffered = cell;
                const float out = buffered - acc;
                cell = acc + buffered * kAllPassFeedback;
                if (++ap.pos == ap.buf.size()) ap.pos = 0;
                acc = out;
            }
            const float wet = acc * kWetScale;
            inputSum += double(x[i]) * x[i];
            tankSum += double(wet) * wet;
            x[i] = x[i] * dryShare(m) + wet * wetGain * m;
        }
        updateWetGain(c, float(inputSum / frames), float(tankSum / frames), frames);
    }
    // A value that is not a number would circulate in the tank for ever.
    bool bad = false;
    for (int c = 0; c < kChannels; ++c) bad = silenceNonFinite(io.channel(c), frames) || bad;
    if (bad) clearTank();
}

void ReverbNode::updateWetGain(int c, float inputPower, float tankPower, int frames) {
    const double rate = sampleRate();
    const auto coeff = [&](float seconds) { return 1.0f - float(std::exp(-double(frames) / (double(seconds) * rate))); };
    const float level = coeff(kLevelSeconds);
    float& gain = m_nextWetGain[c];
    m_wetGain[c] = gain;
    if (!std::isfinite(inputPower) || !std::isfinite(tankPower)) return;
    float& in = m_inputPower[c];
    float& tank = m_tankPower[c];
    in += level * (inputPower - in);
    // The tank's level rises at once so a resonance building up is caught within a block.
    tank = tankPower > tank ? tankPower : tank + level * (tankPower - tank);
    // Only a sounding input says what the wet should be; in a pause or after the music the gain
    // stays and the tank rings out.
    if (in < kSilentPower || inputPower < 0.1f * in) return;
    const float wanted = tank > 0.0f ? std::clamp(kWetLevel * std::sqrt(in / tank), kMinWetGain, kMaxWetGain) : kMaxWetGain;
    if (wanted < gain) gain = wanted;
    else gain += coeff(kGainRiseSeconds) * (wanted - gain);
}

// ---- DelayNode ----

DelayNode::DelayNode(QString name) : EffectNode(std::move(name)) {}

void DelayNode::onPrepare(double sampleRate, int) {
    for (auto& l : m_line) l.assign(size_t(kMaxDelaySeconds * sampleRate) + 4, 0.0f);
    for (SmoothedParam* p : {&m_time, &m_feedback, &m_mix}) p->prepare(sampleRate);
}

void DelayNode::reset() {
    for (SmoothedParam* p : {&m_time, &m_feedback, &m_mix}) p->snap();
    clearLine();
}

void DelayNode::clearLine() {
    for (auto& l : m_line) std::fill(l.begin(), l.end(), 0.0f);
    for (float& v : m_lp) v = 0.0f;
    m_write = 0;
    m_active = false;
}

void DelayNode::process(AudioBlock& io, int frames) {
    const auto mix = m_mix.advance(frames);
    const auto time = m_time.advance(frames);
    const auto fb = m_feedback.advance(frames);
    if (mix.start == 0.0f && mix.end == 0.0f) {
        if (m_active) clearLine();
        return;
    }
    m_active = true;
    const double sr = sampleRate();
    const size_t size = m_line[0].size();
    const float cutoff = std::min(m_cutoff.load(std::memory_order_relaxed), float(sr * 0.45));
    const float lpCoeff = 1.0f - std::exp(-2.0f * std::numbers::pi_v<float> * cutoff / float(sr));
    const float mStep = (mix.end - mix.start) / float(frames);
    const float tStep = (time.end - time.start) / float(frames);
    const float fStep = (fb.end - fb.start) / float(frames);
    for (int i = 0; i < frames; ++i) {
        const float m = mix.start + mStep * float(i + 1);
        const double delayFrames = std::max(1.0, double(time.start + tStep * float(i + 1)) * sr);
        const float f = fb.start + fStep * float(i + 1);
        double readPos = double(m_write) - delayFrames;
        while (readPos < 0) readPos += double(size);
        const size_t i0 = size_t(readPos) % size;
        const size_t i1 = (i0 + 1) % size;
        const float frac = float(readPos - std::floor(readPos));
        for (int c = 0; c < kChannels; ++c) {
            float* x = io.channel(c);
            const float delayed = m_line[c][i0] * (1.0f - frac) + m_line[c][i1] * frac;
            m_lp[c] += lpCoeff * (delayed - m_lp[c]);
            if (std::abs(m_lp[c]) < 1e-20f) m_lp[c] = 0.0f;
            m_line[c][m_write] = x[i] + m_lp[c] * f;
            x[i] = x[i] * (1.0f - m) + m_lp[c] * m;
        }
        if (++m_write == size) m_write = 0;
    }
    // A value that is not a number would come back with every repeat.
    bool bad = !std::isfinite(m_lp[0] + m_lp[1]);
    for (int c = 0; c < kChannels; ++c) bad = silenceNonFinite(io.channel(c), frames) || bad;
    if (bad) clearLine();
}

// ---- MixerNode ----

MixerNode::MixerNode(QString name, float volume) : AudioNode(std::move(name)), m_volume(volume, 0.005f) {}

void MixerNode::render(int frames) {
    sumInputs(frames);
    const auto v = m_volume.advance(frames);
    for (int c = 0; c < kChannels; ++c) applyGainRamp(output().channel(c), frames, v.start, v.end);
}

} // namespace ryvo::audio
