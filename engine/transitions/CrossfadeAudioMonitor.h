// Band energies of both decks while a DJ-mix crossfade runs: whether the incoming deck already
// brings bass (so the outgoing bass can be handed over) and whether the two decks together have
// become quieter than the outgoing deck was alone (so the levels can be raised).
//
// Threads: the audio thread only copies each deck's time-pitch output into the lock-free ring of
// a tap reader (pre-EQ, pre-fader, so the crossfade's own moves do not show in the figures). A
// worker thread takes 1024-frame blocks out of the rings, runs the FFT and smooths the bands; an
// offline render calls processPending() itself after each block. The GUI thread starts, stops and
// reads the state; `snapshotLock` guards the snapshots and the baseline and is held only for a few
// float operations, never during an FFT.
#pragma once

#include "platform/audio/PcmBuffer.h"
#include "platform/audio/Tap.h"
#include "platform/fft/RealFFT.h"
#include "engine/TapWorker.h"

#include <atomic>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

namespace ryvo {

struct DeckSnapshot {
    float bassEnergy = 0, midEnergy = 0, highEnergy = 0, totalEnergy = 0;   // 0 to 1
    // The low bass (LowBassFilter) averaged over about a beat (kBassHeardSeconds): what a listener
    // hears of the deck's bass, kicks and the gaps between them together. Below the bass band's
    // top: low mids (a guitar's or a pad's lowest notes, a kick's click) fill 150-250 Hz where a
    // track in its bass break has nothing under them.
    float bassHeard = 0;
    bool hasBass = false, hasMids = false;
    double timestamp = 0;   // steady-clock seconds when written
};

struct CrossfadeMonitorState {
    DeckSnapshot outgoing, incoming;
    float combinedEnergy = 0;
    // Whether the incoming deck carries bass: its bass as heard within kCarriesBassDb of its
    // track's own body (the level most of the track plays at), so that a track in its own bass
    // break does not count; where the body is not known, its bass band over bassThreshold.
    bool incomingHasBass = false;
    // Each deck's bass as heard against its track's body, dB (pre-EQ: the music, not the knob);
    // none where the body is not known.
    std::optional<double> outgoingBassDb, incomingBassDb;
    float gainCompensation = 1.0f;   // 1.0 to 1.4
};

// The low bass as heard, in the time domain: a 20 Hz high-pass and two 120 Hz low-passes
// (Butterworth sections, 24 dB an octave above), whose output's mean square is the band's level.
// A 1024-point transform's lowest bins are 43 Hz wide and its window leaks the low mids (a
// guitar's or a pad's 150-250 Hz, a kick's click) and the DC bin into them, which a track in its
// own bass break still holds: read there, the break sounded like bass. State carries from block
// to block of one deck's audio.
class LowBassFilter {
public:
    static constexpr double kHighPassHz = 20, kLowPassHz = 120;
    void setRate(double sampleRate);
    void reset();
    // Mean square of the band over the block (the filter's state carried on).
    double meanSquare(const float* samples, int frames);

private:
    struct Section {
        double b0 = 1, b1 = 0, b2 = 0, a1 = 0, a2 = 0;
        double x1 = 0, x2 = 0, y1 = 0, y2 = 0;
        double run(double x);
    };
    double m_rate = 0;
    Section m_sections[3];
};

class CrossfadeAudioMonitor {
public:
    static constexpr int fftSize = 1024;
    static constexpr float bassThreshold = 0.12f;
    static constexpr float midThreshold = 0.08f;
    static constexpr double bassRange[2] = {20, 250};
    static constexpr double midRange[2] = {250, 4000};
    static constexpr double highRange[2] = {4000, 20000};
    static constexpr float smoothingFactor = 0.3f;   // weight of the previous value
    static constexpr double kBassHeardSeconds = 0.4;   // the time constant of DeckSnapshot::bassHeard
    // Bass within this of the body is bass carried: a cut of the outgoing bass against less leaves
    // the mix more than 6 dB under what it had (10 dB let the swap go on an intro's thin bass
    // line, and the mix sat 12-16 dB down for seconds as it thinned further).
    static constexpr double kCarriesBassDb = 6;

    CrossfadeAudioMonitor();
    ~CrossfadeAudioMonitor();
    CrossfadeAudioMonitor(const CrossfadeAudioMonitor&) = delete;
    CrossfadeAudioMonitor& operator=(const CrossfadeAudioMonitor&) = delete;

    // GUI thread. Once for the engine's life: a reader on each deck's tap and the worker.
    void installTaps(audio::TapPoint& deck1, audio::TapPoint& deck2, double sampleRate);
    void removeTaps();
    bool tapsInstalled() const { return m_installed; }

    // GUI thread. A second start while monitoring changes nothing; stop while idle neither. The
    // bodies: each deck's track's bass body (bassBodyOf), where known.
    void start(int outgoingDeck, std::optional<float> outgoingBassBody = std::nullopt, std::optional<float> incomingBassBody = std::nullopt);
    // GUI thread. A deck's body that became known while monitoring (worked out after the
    // crossfade started): read against it from now on. Nothing while idle.
    void setBassBody(int deckNumber, std::optional<float> body);
    void stop();
    bool isMonitoring() const { return m_isMonitoring.load(std::memory_order_acquire); }
    CrossfadeMonitorState currentState() const;

    // Analyses every whole block waiting in the taps (dropped while not monitoring); true when
    // there was one. The worker calls it; so does an offline render after each block.
    bool processPending();
    // The factor for the levels when the two decks together (`combined`) have fallen below three
    // quarters of the outgoing deck's level at the start (`baseline`): 0.75 / ratio, at most 1.4.
    static float gainCompensationFor(bool baselineCaptured, float baseline, float combined);
    // A track's bass body in the units of DeckSnapshot::bassHeard: the level of the low bass (its
    // first channel, as the taps are read) that the track's louder seconds hold, the 70th
    // percentile of its seconds' means; none for a track without audio or without bass. Reads
    // every sample through three filters (a few hundred milliseconds for a long track): a worker's
    // job, once per load, never the GUI thread's.
    static std::optional<float> bassBodyOf(const audio::PcmBuffer& pcm);
    // One block of one deck (its first channel, at most 1024 samples used, zero-padded).
    void processBlock(bool deck1, const float* samples, int frames, double sampleRate);

private:
    void analyse(bool deck1, double sampleRate, int frames);
    void drainLocked();

    std::atomic<bool> m_isMonitoring{false};
    bool m_installed = false;
    audio::TapPoint* m_points[2] = {nullptr, nullptr};
    std::shared_ptr<audio::TapReader> m_readers[2];
    double m_sampleRate = 44100;

    mutable std::mutex m_snapshotLock;
    DeckSnapshot m_snapshots[2];
    int m_outgoingDeckNumber = 1;
    float m_baselineEnergy = 0;
    bool m_baselineCaptured = false;
    std::optional<float> m_bassBodies[2];   // outgoing, incoming

    // Consumer side (worker or offline caller, one at a time).
    std::mutex m_consumerLock;
    fft::RealFFT m_fft{fftSize};
    std::vector<float> m_window;
    std::vector<float> m_interleaved, m_mono, m_power;
    LowBassFilter m_lowBass[2];   // each deck's
    TapWorker m_worker;
};

} // namespace ryvo
