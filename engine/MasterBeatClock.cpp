// GUI thread.
#include "engine/MasterBeatClock.h"

#include "platform/Log.h"

#include <cmath>

namespace ryvo {

// Keeps one anchor (an output sample, the phase there and the whole beats before it) and derives
// each answer from its distance to that anchor. `start` checks its input before it stores
// anything, and the queries are const and only read what it stored. Two time scales meet here: the
// master's beat is in output seconds, already divided by the outgoing rate, while a deck's beat is
// in seconds of its own track. Sample times and beat counts worked out in doubles pass through
// `checkedInt64`, so one that does not fit becomes an empty result instead of an undefined cast.
std::optional<int64_t> checkedInt64(double value) {
    // 2^63 is exactly representable; anything at or beyond it (or NaN) does not fit.
    constexpr double limit = 9223372036854775808.0;
    if (!std::isfinite(value) || value >= limit || value < -limit) return std::nullopt;
    return int64_t(value);
}

namespace {

// Remainder with the sign of the dividend, moved into [0, divisor).
double positiveRemainder(double value, double divisor) {
    double r = std::fmod(value, divisor);
    if (r < 0) r += divisor;
    // A tiny negative remainder plus the divisor can round up to the divisor itself, which lies
    // outside the range, so it becomes 0. An ordinary case: -0.1 with divisor 0.5 gives 0.4.
    return r >= divisor ? 0.0 : r;
}

// Keeps a phase difference within half a period either side of zero.
double wrapHalf(double value, double period) {
    // One step is enough only because the caller passes the difference of two values in [0,
    // period). With a period of 0.5, 0.4 becomes -0.1.
    if (value > period / 2) value -= period;
    if (value < -period / 2) value += period;
    return value;
}

int gridCount(const std::optional<QVector<double>>& grid) { return grid ? int(grid->size()) : 0; }

double firstBeat(const std::optional<QVector<double>>& grid) { return grid && !grid->isEmpty() ? grid->first() : 0.0; }

} // namespace

void MasterBeatClock::start(double bpm, double sampleRate, int64_t anchorSampleTime, double outgoingPosition,
                            std::optional<QVector<qint64>> outgoingBeatGrid,
                            std::optional<QVector<double>> outgoingBeatGridSeconds,
                            std::optional<QVector<qint64>> incomingBeatGrid,
                            std::optional<QVector<double>> incomingBeatGridSeconds, double incomingBPM, double outgoingRate) {
    const double outFirst = firstBeat(outgoingBeatGridSeconds);
    const double inFirst = firstBeat(incomingBeatGridSeconds);
    const bool usable = std::isfinite(bpm) && bpm > 0 && checkedInt64(sampleRate) && sampleRate > 0 &&
                        std::isfinite(outgoingPosition) && std::isfinite(outFirst) && std::isfinite(inFirst) &&
                        std::isfinite(outgoingRate) && outgoingRate > 0;
    // Seconds of the outgoing track per beat.
    const double beatLength = usable ? 60.0 / bpm : 0.0;
    const double d = outgoingPosition - outFirst;
    // The division runs only for usable input, as `beatLength` is 0 otherwise. At 120 BPM, first
    // beat 0.25 and position 10.4, d is 10.15 and the count 20; the remainder 0.15 at rate 1.25 is
    // 0.12 output seconds. A position before the first beat counts negative beats.
    const auto beats = usable ? checkedInt64(std::floor(d / beatLength)) : std::nullopt;
    if (!beats) {
        m_isRunning = false;
        logLine(QStringLiteral("⚠️ MasterBeatClock not started: tempo %1, sample rate %2, position %3 give no beat grid")
                    .arg(bpm)
                    .arg(sampleRate)
                    .arg(outgoingPosition));
        return;
    }
    m_bpm = bpm;
    m_sampleRate = sampleRate;
    m_anchorSampleTime = anchorSampleTime;
    m_outgoingBeatGrid = std::move(outgoingBeatGrid);
    m_outgoingBeatGridSeconds = std::move(outgoingBeatGridSeconds);
    m_incomingBeatGrid = std::move(incomingBeatGrid);
    m_incomingBeatGridSeconds = std::move(incomingBeatGridSeconds);
    m_outgoingFirstBeat = outFirst;
    m_incomingFirstBeat = inFirst;
    // Goes with the unshifted first beat stored above: `setIncomingShift` moves that beat by the
    // difference from this value.
    m_incomingShift = 0;
    m_incomingBeat = std::isfinite(incomingBPM) && incomingBPM > 0 ? 60.0 / incomingBPM : 0.0;
    m_outgoingRate = outgoingRate;
    // Output seconds since the beat before the anchor.
    m_anchorPhaseOffset = positiveRemainder(d, beatLength) / outgoingRate;
    m_beatsAtAnchor = *beats;
    m_isRunning = true;
    logLine(QStringLiteral("⏱️ MasterBeatClock started: BPM=%1, sampleRate=%2, anchor=%3, phase=%4s, outGrid=%5 beats, inGrid=%6 beats")
                .arg(QString::asprintf("%.1f", m_bpm))
                .arg(qint64(m_sampleRate))
                .arg(qint64(m_anchorSampleTime))
                .arg(QString::asprintf("%.3f", m_anchorPhaseOffset))
                .arg(gridCount(m_outgoingBeatGridSeconds))
                .arg(gridCount(m_incomingBeatGridSeconds)));
}

void MasterBeatClock::stop() {
    m_isRunning = false;
    m_outgoingBeatGrid.reset();
    m_outgoingBeatGridSeconds.reset();
    m_incomingBeatGrid.reset();
    m_incomingBeatGridSeconds.reset();
    logLine(QStringLiteral("⏱️ MasterBeatClock stopped"));
}

void MasterBeatClock::setIncomingShift(double seconds) {
    if (!std::isfinite(seconds)) return;
    // Only the change is added, so repeated calls do not pile up: from 0.5, a shift of 0.02 gives
    // 0.52 and a later one of 0.01 gives 0.51.
    m_incomingFirstBeat += seconds - m_incomingShift;
    m_incomingShift = seconds;
}

std::optional<int64_t> MasterBeatClock::sampleTime(int64_t beatIndex) const {
    const double beats = double(beatIndex) - double(m_beatsAtAnchor);
    // With a beat of 0.4 s, a phase of 0.12 s and 20 beats at the anchor, beat 21 falls 0.28 s
    // after the anchor, about 12348 samples at 44100.
    const auto offset = checkedInt64((beat() * beats - m_anchorPhaseOffset) * m_sampleRate);
    int64_t t = 0;
    if (!offset || __builtin_add_overflow(m_anchorSampleTime, *offset, &t)) return std::nullopt;
    return t;
}

double MasterBeatClock::beatPhase(int64_t sampleTime) const {
    // The whole beats before the anchor do not move the fraction, so they stay out of the sum
    // (keeping its precision); the result is the same as counting from beat zero.
    const double x = (double(sampleTime - m_anchorSampleTime) / m_sampleRate + m_anchorPhaseOffset) / beat();
    if (!std::isfinite(x)) return 0.0;
    double phase = x - std::floor(x);
    if (phase < 0) phase += 1.0;
    return phase >= 1.0 ? 0.0 : phase;
}

std::optional<double> MasterBeatClock::phaseError(int64_t sampleTime, bool outgoing, double position) const {
    const auto& grid = outgoing ? m_outgoingBeatGridSeconds : m_incomingBeatGridSeconds;
    if (!grid) return std::nullopt;
    const double b = deckBeat(outgoing);
    const double y = (position - (outgoing ? m_outgoingFirstBeat : m_incomingFirstBeat)) / b;
    if (!std::isfinite(y)) return std::nullopt;
    double deckPhase = std::fmod(y, 1.0);
    if (deckPhase < 0) deckPhase += 1.0;
    double e = deckPhase - beatPhase(sampleTime);
    // Takes the shorter way round the beat: deck phase 0.95 against master 0.05 gives 0.9, which
    // becomes -0.1, so the deck is a tenth of a beat behind.
    if (e > 0.5) e -= 1.0;
    if (e < -0.5) e += 1.0;
    return e * b;
}

std::optional<MasterBeatClock::AlignedStart> MasterBeatClock::nextAlignedStartTime(int64_t sampleTime, double position) const {
    if (!m_isRunning || !std::isfinite(position)) return std::nullopt;
    // The incoming position is moved within its own beat to the master's phase there.
    const double ib = deckBeat(false);
    const double c = positiveRemainder(position - m_incomingFirstBeat, ib);
    const double m = wrapHalf(beatPhase(sampleTime) * ib - c, ib);
    const double beatsNow = (double(sampleTime - m_anchorSampleTime) / m_sampleRate + m_anchorPhaseOffset) / beat();
    // Adding the anchor's count turns the distance into an absolute beat index, as `sampleTime`
    // expects. A time exactly on a beat yields that beat, not the one after.
    const auto next = checkedInt64(std::ceil(beatsNow + double(m_beatsAtAnchor)));
    if (!next) return std::nullopt;
    const auto start = this->sampleTime(*next);
    if (!start) return std::nullopt;
    // A cue that would have to move before the track's start moves one beat later instead.
    double aligned = position + m;
    // Whole beats keep the phase: -0.1 with a beat of 0.5 moves up by one beat to 0.4.
    if (aligned < 0) aligned += ib * std::ceil(-aligned / ib);
    return AlignedStart{*start, std::max(0.0, aligned)};
}

} // namespace ryvo
