// Where a beat grid sits against the track's kicks. The onset envelope the grid is fitted to is
// mostly hi-hats and snares, which fill most of the spectrum while a kick fills a few of its
// lowest bins; where the hats keep a phase of their own (open hats on the off-beats, a
// sixteenth-note figure), the fitted grid follows them a fraction of a beat away from the kicks.
// The kicks are found here in the signal itself, below 150 Hz, to the millisecond: a low-pass
// without phase shift (run forwards and backwards), the level over 10 ms, and each kick placed
// where its level's rise crosses half way, with how long that rise took. Pure functions; any thread.
#pragma once

#include "platform/decode/AudioFile.h"

#include <optional>
#include <vector>

namespace ryvo {

class KickAlignment {
public:
    struct Kick {
        double time = 0;    // seconds from the file's start
        double level = 0;   // the low band's peak level after it
        // Seconds from where the rise leaves the level before it (a tenth of the way up) to half
        // way: a few milliseconds for a kick's attack, tens for a bass swelling in.
        double rise = 0;
    };
    // Kick onsets, ascending.
    static std::vector<Kick> kickOnsets(const DecodedAudio& audio);

    struct Biquad {
        double b0 = 0, b1 = 0, b2 = 0, a1 = 0, a2 = 0;
        // A second-order low- or high-pass section of quality `q` at `hz` (the cookbook design).
        static Biquad pass(double sampleRate, double hz, double q, bool highPass = false);
    };
    // The low band the kicks are found in, made while another pass reads the same samples: the
    // tempo's onset envelope reads the whole track too, and taking each group of eight samples
    // there, while they are at hand, spares a second pass over the track; the forward filters'
    // recursion also runs beside the envelope's own. kicks() takes the groups not yet taken and
    // finds the kicks; kickOnsets(audio) is LowBand(audio).kicks(), value for value.
    class LowBand {
    public:
        static constexpr int kDecimation = 8;
        explicit LowBand(const DecodedAudio& audio);
        // Groups of kDecimation samples the band has: group j is samples 8j … 8j + 7 of every
        // channel. Take them in order, each once.
        size_t groups() const { return m_low.size(); }
        // Inline: it runs inside the envelope's per-sample loop, whose filter state must stay in
        // registers across it.
        void take(size_t group) {
            // Each channel's eight samples summed in order, the channels' sums added from zero in
            // order, then scaled: the same in every bit however the groups are taken.
            float mix = 0.0f;
            for (const float* src : m_sources) {
                float sum = 0;
                for (int k = 0; k < kDecimation; ++k) sum += src[group * kDecimation + size_t(k)];
                mix += sum;
            }
            mix *= m_scale;
            const double v = mix;
            const double y = m_first.b0 * v + m_first.b1 * m_x1 + m_first.b2 * m_x2 - m_first.a1 * m_y1 - m_first.a2 * m_y2;
            m_x2 = m_x1, m_x1 = v, m_y2 = m_y1, m_y1 = y;
            const double w = float(y);
            const double z = m_second.b0 * w + m_second.b1 * m_u1 + m_second.b2 * m_u2 - m_second.a1 * m_z1 - m_second.a2 * m_z2;
            m_u2 = m_u1, m_u1 = w, m_z2 = m_z1, m_z1 = z;
            m_low[group] = float(z);
            m_taken = group + 1;
        }
        std::vector<Kick> kicks();

    private:
        double m_rate = 0;
        float m_scale = 0;
        std::vector<const float*> m_sources;
        std::vector<float> m_low;
        size_t m_taken = 0;
        Biquad m_first, m_second;
        double m_x1 = 0, m_x2 = 0, m_y1 = 0, m_y2 = 0;   // the first filter's state
        double m_u1 = 0, m_u2 = 0, m_z1 = 0, m_z2 = 0;   // the second's
    };

    struct Phase {
        int kicks = 0;            // kicks within the grid's span
        double onGridShare = 0;   // share of their level within a sixteenth of a beat of the grid's beats
        double onGridMs = 0;      // their median offset from the grid by level (+: the kicks come later)
        double bestShare = 0;     // the same share around the phase of the beat where most kicks fall
        double bestMs = 0;        // their median offset from the grid, within ± half a beat
        double bestRiseMs = 0;    // and their median rise (see Kick), by level
        // How the kicks near the grid's beats agree among themselves, for a grid they might move
        // though most kicks fall elsewhere (a syncopated pattern with a quarter of them on the beat):
        int onGridKicks = 0;         // how many
        double onGridSpreadMs = 0;   // between the quartiles of their offsets, by level
        double onGridDriftMs = 0;    // the furthest any quarter of them (in time, by level) keeps its median from onGridMs
        double onGridRiseMs = 0;     // their median rise, by level
    };
    // Nothing with too few kicks to tell.
    static std::optional<Phase> phase(const std::vector<Kick>& kicks, double bpm, double downbeat);

    // A stretch of the track whose kicks keep the rest's pattern a fraction of a beat away from
    // the grid: the beat jumped there (a bar cut short or drawn out), and one grid of one tempo
    // cannot sit on both sides of the jump.
    struct ShiftedStretch {
        double from = 0, to = 0;   // seconds, from its first section's start to its last's end
        double offsetMs = 0;       // where its pattern sits against the rest's (+: later)
        double share = 0;          // share of the level of all the kicks read that falls within it
    };
    // The stretches, the track read in sections of 64 beats (none when too few sections carry
    // kicks to compare).
    static std::vector<ShiftedStretch> shiftedStretches(const std::vector<Kick>& kicks, double bpm, double downbeat);
};

} // namespace ryvo
