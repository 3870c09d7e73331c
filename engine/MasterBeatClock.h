// A beat grid laid over the output's sample clock (the graph's rendered-frame counter). The
// transition executor anchors it on the outgoing deck when it prepares a crossfade; it then says
// at which output sample a beat falls, where in its beat the master is, and how far a deck's beat
// phase is from the master's. The drift correction measures with it and stops it when it resets.
// GUI thread only.
//
// Sample times and beat indices are 64-bit integers computed from doubles: a value that is not
// finite or does not fit (a zero tempo or rate, an absurd position) is refused — `start` then
// leaves the clock stopped, the queries give no value.
#pragma once

#include <QVector>
#include <cstdint>
#include <optional>

namespace ryvo {

class MasterBeatClock {
public:
    struct AlignedStart {
        int64_t sampleTime = 0;   // output sample time of the next master beat
        double position = 0;      // incoming deck position (seconds) in phase with the master there
    };

    // Anchors the grid: `outgoingPosition` (seconds of the outgoing track) plays at output sample
    // `anchorSampleTime`. `bpm` is the outgoing track's own tempo and `outgoingRate` the rate its
    // deck plays at, so the master beats at `bpm` × `outgoingRate` on the output (the tempo both
    // decks play at); the grids are the two tracks' beats. `incomingBPM` is the incoming track's
    // tempo as its beats are counted: its positions are phased with that beat length (the
    // outgoing track's when not positive).
    void start(double bpm, double sampleRate, int64_t anchorSampleTime, double outgoingPosition,
               std::optional<QVector<qint64>> outgoingBeatGrid, std::optional<QVector<double>> outgoingBeatGridSeconds,
               std::optional<QVector<qint64>> incomingBeatGrid, std::optional<QVector<double>> incomingBeatGridSeconds,
               double incomingBPM = 0, double outgoingRate = 1);
    void stop();
    // Takes the incoming deck's beats `seconds` of its track after where its grid puts them (0: on
    // the grid, as `start` leaves it). Two tracks' grids sit on their kicks' low thumps, but the
    // ear times a kick by its attack, which leads the thump by a different time for each kick
    // sound: the shift lays the attacks on each other instead.
    void setIncomingShift(double seconds);
    double incomingShift() const { return m_incomingShift; }

    // Output sample time of master beat `beat`.
    std::optional<int64_t> sampleTime(int64_t beat) const;
    // The master's phase within its beat at an output sample time, in [0, 1).
    double beatPhase(int64_t sampleTime) const;
    // Seconds of its track the deck (outgoing or incoming grid) at `position` is ahead of the
    // master at `sampleTime`, within half the deck's beat; none without that deck's grid.
    std::optional<double> phaseError(int64_t sampleTime, bool outgoing, double position) const;
    // Where and from which position the incoming deck starts in phase with the master's next beat
    // after `sampleTime`; none while stopped.
    std::optional<AlignedStart> nextAlignedStartTime(int64_t sampleTime, double position) const;

    bool isRunning() const { return m_isRunning; }
    double bpm() const { return m_bpm; }
    double outgoingRate() const { return m_outgoingRate; }
    double sampleRate() const { return m_sampleRate; }
    int64_t anchorSampleTime() const { return m_anchorSampleTime; }
    double anchorPhaseOffset() const { return m_anchorPhaseOffset; }
    int64_t beatsAtAnchor() const { return m_beatsAtAnchor; }
    double outgoingFirstBeat() const { return m_outgoingFirstBeat; }
    double incomingFirstBeat() const { return m_incomingFirstBeat; }
    bool hasGrids() const { return m_outgoingBeatGridSeconds || m_incomingBeatGridSeconds || m_outgoingBeatGrid || m_incomingBeatGrid; }

private:
    // Seconds of output per master beat; seconds of its own track per beat of a deck.
    double beat() const { return 60.0 / (m_bpm * m_outgoingRate); }
    double deckBeat(bool outgoing) const { return outgoing || !(m_incomingBeat > 0) ? 60.0 / m_bpm : m_incomingBeat; }

    bool m_isRunning = false;
    double m_bpm = 128;
    double m_sampleRate = 44100;
    int64_t m_anchorSampleTime = 0;
    double m_anchorPhaseOffset = 0;
    int64_t m_beatsAtAnchor = 0;
    std::optional<QVector<qint64>> m_outgoingBeatGrid;
    std::optional<QVector<double>> m_outgoingBeatGridSeconds;
    double m_outgoingFirstBeat = 0;
    std::optional<QVector<qint64>> m_incomingBeatGrid;
    std::optional<QVector<double>> m_incomingBeatGridSeconds;
    double m_incomingFirstBeat = 0;   // the incoming grid's first beat, shifted
    double m_incomingShift = 0;
    double m_incomingBeat = 0;   // seconds of the incoming track per beat (0: the outgoing track's)
    double m_outgoingRate = 1;   // the outgoing deck's rate
};

// A double as a 64-bit integer (truncated toward zero), or none when it is not finite or out of range.
std::optional<int64_t> checkedInt64(double value);

} // namespace ryvo
