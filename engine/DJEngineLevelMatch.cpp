// The level trim of a DJ-mix transition's incoming deck (engine/planning/LevelMatch.h decides it):
// set when the transition is planned, applied with the track's loudness correction to every volume
// the transition gives the deck, and ridden back to the correction on the clock after the handover.
// The audio thread sees only new mixer volumes, which it ramps. GUI thread.
#include "engine/DJEngine.h"
#include "engine/planning/LevelMatch.h"

#include "platform/Log.h"
#include "platform/audio/Loudness.h"

#include <algorithm>
#include <cmath>
#include <utility>

namespace ryvo {

namespace {

constexpr double kRideTick = 0.1;   // seconds

float linear(double dB) { return float(std::pow(10.0, dB / 20.0)); }

size_t trimIndex(int deck) { return deck == 1 ? 0 : 1; }

// The sample peak of each whole second of the deck's audio from `from` (file seconds) on, dBFS,
// at most `seconds` of them: the seconds a boost would be heard over. The buffer is the one the
// player reads; it is never written once handed over, so reading it here takes nothing from the
// audio thread.
QVector<std::optional<double>> secondPeaksDB(const audio::PcmBuffer& pcm, double from, int seconds) {
    QVector<std::optional<double>> peaks;
    const double rate = pcm.sampleRate;
    if (!(rate > 0) || !std::isfinite(from) || from < 0) return peaks;
    const int64_t frames = pcm.frames();
    for (int i = 0; i < seconds; ++i) {
        const auto begin = int64_t((from + i) * rate);
        if (begin >= frames) break;
        const int64_t end = std::min(frames, int64_t((from + i + 1) * rate));
        float peak = 0;
        for (const std::vector<float>* channel : {&pcm.left, &pcm.right})
            for (int64_t f = begin; f < std::min(end, int64_t(channel->size())); ++f) peak = std::max(peak, std::abs((*channel)[size_t(f)]));
        peaks.push_back(peak > 0 ? std::optional<double>(20.0 * std::log10(double(peak))) : std::nullopt);
    }
    return peaks;
}

// The RMS of each slice of planning::kLevelSliceSeconds of the deck's audio from `from` (file
// seconds) on, both channels, `count` of them at most: where the music rises, to the slice. Read
// from the buffer the player reads, as the peaks above.
QVector<double> sliceLevels(const audio::PcmBuffer& pcm, double from, int count) {
    QVector<double> slices;
    const double rate = pcm.sampleRate;
    if (!(rate > 0) || !std::isfinite(from) || from < 0) return slices;
    const int64_t frames = pcm.frames();
    for (int i = 0; i < count; ++i) {
        const auto begin = int64_t((from + i * planning::kLevelSliceSeconds) * rate);
        const int64_t end = std::min(frames, int64_t((from + (i + 1) * planning::kLevelSliceSeconds) * rate));
        if (begin >= end) break;
        double sum = 0;
        int64_t n = 0;
        for (const std::vector<float>* channel : {&pcm.left, &pcm.right})
            for (int64_t f = begin; f < std::min(end, int64_t(channel->size())); ++f, ++n) sum += double((*channel)[size_t(f)]) * (*channel)[size_t(f)];
        slices.push_back(n > 0 ? std::sqrt(sum / double(n)) : 0.0);
    }
    return slices;
}

} // namespace

float DJEngine::deckGain(int number, float volume) const {
    return autoGainAdjusted(number == 1 ? m_deck1Track : m_deck2Track, volume) * linear(m_levelTrims[trimIndex(number)].dB);
}

std::optional<planning::LevelMatch> DJEngine::matchIncomingLevel(int fromDeck, int toDeck, double seconds, double& position, double& barSeconds) {
    const int from = fromDeck == 1 ? 1 : 2, to = toDeck == 1 ? 1 : 2;
    const TrackPtr out = from == 1 ? m_deck1Track : m_deck2Track;
    const TrackPtr in = to == 1 ? m_deck1Track : m_deck2Track;
    if (!out || !in) return std::nullopt;
    if (!autoGainEnabled()) {
        logLine(QStringLiteral("🎚️ Level match: none — automatic gain is off"));
        return std::nullopt;
    }
    // The track's level as its deck plays it: its loudness plus what the deck applies to it.
    const auto mixLevel = [&](const Track& t, int deckNumber) -> std::optional<double> {
        std::optional<double> lufs = t.lufs();
        if (!lufs && t.normalizedGain()) lufs = -14.0 - *t.normalizedGain();
        if (!lufs || !std::isfinite(*lufs) || !t.normalizedGain()) return std::nullopt;
        return *lufs + 20.0 * std::log10(double(deckGain(deckNumber, 1.0f)));
    };
    planning::LevelMatchInput input;
    // The outgoing level is the one heard before the transition began (its set-up may have let
    // the outgoing track play on for a few seconds since).
    input.outgoing = {out->energyCurve(), m_transition.lastTransitionStartPosition, mixLevel(*out, from)};
    const double rate = m_transition.tempoMatch.incomingRate > 0 ? m_transition.tempoMatch.incomingRate : 1.0;
    input.incoming = {in->energyCurve(), deck(to).position + seconds * rate, mixLevel(*in, to)};
    // What each side's stretch sounds like in the mix, read from the deck's own audio.
    const auto heard = [&](int deckNumber, double from) -> std::optional<double> {
        const audio::PcmBufferPtr pcm = deck(deckNumber).file;
        if (!pcm) return std::nullopt;
        const std::optional<double> lufs = audio::kWeightedLoudness(*pcm, from, planning::kLevelHeardSeconds);
        if (!lufs) return std::nullopt;
        return *lufs + 20.0 * std::log10(double(deckGain(deckNumber, 1.0f)));
    };
    input.outgoing.heardDB = heard(from, input.outgoing.position - planning::kLevelHeardSeconds);
    input.incoming.heardDB = heard(to, input.incoming.position);
    const double corrected = double(autoGainAdjusted(in, 1.0f));
    input.incomingHeadroomDB = 20.0 * std::log10(double(autoGainCeiling(*in)) / corrected);
    double bar = m_transition.plan ? m_transition.plan->length.barSeconds : 0.0;
    if (!(bar > 0) || !std::isfinite(bar)) {
        const double bpm = in->smartBPM();
        bar = std::isfinite(bpm) && bpm > 0 ? 240.0 / bpm : 2.0;
    }
    input.barSeconds = bar;
    input.incomingRate = rate;
    // The ceiling on the peaks of the seconds the trim is heard over, from the deck's own audio.
    if (const audio::PcmBufferPtr pcm = deck(to).file) {
        const int rideSeconds = int(std::ceil(planning::levelRideBars(planning::kMaxLevelTrimDB) * bar * rate)) + 1;
        for (const std::optional<double>& peak : secondPeaksDB(*pcm, input.incoming.position, rideSeconds))
            input.incomingHeadroomBySecondDB.push_back(20.0 * std::log10(double(autoGainCeiling(peak)) / corrected));
        // The same seconds, slice by slice.
        input.incomingSlicesStart = input.incoming.position;
        input.incomingSlices = sliceLevels(*pcm, input.incomingSlicesStart, int(std::ceil(rideSeconds / planning::kLevelSliceSeconds)));
    }
    position = input.incoming.position;
    barSeconds = bar;
    return planning::matchLevels(input);
}

void DJEngine::planLevelMatch(int fromDeck, int toDeck, double seconds, std::optional<double> runEnd, double settle) {
    const int from = fromDeck == 1 ? 1 : 2, to = toDeck == 1 ? 1 : 2;
    resetLevelTrim(to);
    LevelTrim& trim = m_levelTrims[trimIndex(to)];
    double position = 0, bar = 2;
    const std::optional<planning::LevelMatch> met = matchIncomingLevel(from, to, seconds, position, bar);
    if (!met) return;
    logLine(met->reason);
    // The ride after the handover, from the trim it plans.
    const auto planRide = [&](const planning::LevelMatch& m, double from) {
        trim.plannedRideBars = m.rideBars;
        trim.plannedBarSeconds = bar;
        trim.plannedRideSteps = m.rideDB;
        trim.plannedRideFrom = from;
    };
    if (!runEnd || !(*runEnd > seconds)) {
        if (!met->trims()) return;
        trim.dB = met->gainDB;
        planRide(*met, position);
        return;
    }
    // Met before the handover: the trim met there is the deck's level only while the blend runs
    // on. The handover is met for its own seconds, as every other run's is, and the trim moves
    // there by the run's end: held to the handover, a trim met on seconds the blend had long left
    // behind left the track up to 10 dB off its own level once it played alone, for most of a
    // minute as it rode back.
    double handoverPosition = 0;
    const std::optional<planning::LevelMatch> atHandover = matchIncomingLevel(from, to, *runEnd + settle, handoverPosition, bar);
    if (!atHandover) return;
    QString line = atHandover->reason;
    line.replace(QStringLiteral("🎚️ Level match: "), QStringLiteral("🎚️ Level match at the handover: "));
    logLine(line);
    trim.dB = met->gainDB;
    trim.handoverDB = atHandover->gainDB;
    if (atHandover->trims()) planRide(*atHandover, handoverPosition);
    if (trim.dB == *trim.handoverDB) return;
    QPointer<DJEngine> weak(this);
    const double lead = std::max(seconds, 0.0), span = *runEnd - seconds;
    trim.ride = Clock::shared().scheduleTimer(lead, false, [weak, to, span] {
        if (!weak) return;
        LevelTrim& t = weak->m_levelTrims[trimIndex(to)];
        t.blendFromDB = t.dB;
        t.blendStart = weak->now();
        t.blendEnd = t.blendStart + span;
        t.ride = Clock::shared().scheduleTimer(kRideTick, true, [weak, to] {
            if (weak) weak->blendTrimTick(to);
        });
    });
}

void DJEngine::blendTrimTick(int number) {
    LevelTrim& trim = m_levelTrims[trimIndex(number)];
    if (!trim.handoverDB) return;
    const double span = trim.blendEnd - trim.blendStart;
    const double p = span > 0 ? std::clamp((now() - trim.blendStart) / span, 0.0, 1.0) : 1.0;
    // Linear in dB; the run's own steps set the deck's volume with it as it stands.
    trim.dB = trim.blendFromDB + (*trim.handoverDB - trim.blendFromDB) * p;
    if (p >= 1) trim.ride.reset();
}

void DJEngine::startLevelRide(int number) {
    const int n = number == 1 ? 1 : 2;
    LevelTrim& trim = m_levelTrims[trimIndex(n)];
    trim.ride.reset();
    // A trim met within the blend stands at the handover's by now.
    if (trim.handoverDB) trim.dB = *std::exchange(trim.handoverDB, std::nullopt);
    if (trim.dB == 0) return;
    const int bars = std::max(trim.plannedRideBars, 1);
    trim.rideFromDB = trim.dB;
    trim.rideStart = now();
    trim.rideSeconds = bars * trim.plannedBarSeconds;
    trim.plannedRideBars = 0;
    trim.rideSteps = std::move(trim.plannedRideSteps);
    trim.plannedRideSteps.clear();
    trim.rideFrom = trim.plannedRideFrom;
    logLine(QStringLiteral("🎚️ Level ride: deck %1 from ").arg(n) + QString::asprintf("%+.1f dB", trim.dB) +
            QStringLiteral(" back to its correction over %1 bars (").arg(bars) + QString::asprintf("%.1f", trim.rideSeconds) +
            QStringLiteral("s)"));
    QPointer<DJEngine> weak(this);
    trim.ride = Clock::shared().scheduleTimer(kRideTick, true, [weak, n] {
        if (weak) weak->levelRideTick(n);
    });
}

void DJEngine::levelRideTick(int number) {
    const int n = number == 1 ? 1 : 2;
    LevelTrim& trim = m_levelTrims[trimIndex(n)];
    const double p = trim.rideSeconds > 0 ? (now() - trim.rideStart) / trim.rideSeconds : 1.0;
    double dB = p >= 1 ? 0.0 : trim.rideFromDB * (1 - std::max(p, 0.0));
    // A boost follows its planned ride by where the deck's audio is, which falls faster where the
    // music rises; the clock's plain ride still bounds it, should the deck stall or loop back.
    if (trim.rideFromDB > 0 && !trim.rideSteps.isEmpty()) {
        const auto slice = [&](double position) {
            const double t = (position - trim.rideFrom) / planning::kLevelSliceSeconds;
            return qsizetype(std::clamp(std::floor(t), 0.0, double(trim.rideSteps.size())));
        };
        const auto step = [&](qsizetype j) { return j < trim.rideSteps.size() ? trim.rideSteps[j] : 0.0; };
        const double playing = livePosition(n);
        const qsizetype current = slice(playing), next = slice(playing + kRideTick * std::max(double(deck(n).timePitch->rate()), 0.0));
        double due = step(current);
        // A fall faster than the plain ride lands on its slice, not a tick late.
        for (qsizetype j = current + 1; j <= next; ++j)
            if (step(j) < step(current) - 2 * trim.rideFromDB * kRideTick / trim.rideSeconds) due = std::min(due, step(j));
        dB = std::clamp(std::min(dB, due), 0.0, trim.dB);
    }
    trim.dB = dB;
    // Only the deck heard alone is ridden here; a transition that has started holds the trim.
    if (n == m_activeDeckNumber && !m_isTransitioning) deck(n).mixer->setOutputVolume(deckGain(n, 1.0f));
    if (p < 1 && trim.dB != 0) return;
    trim.ride.reset();
    logLine(QStringLiteral("🎚️ Level ride: deck %1 back at its loudness correction").arg(n));
}

void DJEngine::holdLevelTrims() {
    for (LevelTrim& t : m_levelTrims) t.ride.reset();
}

void DJEngine::resetLevelTrim(int number) {
    LevelTrim& trim = m_levelTrims[trimIndex(number)];
    trim.ride.reset();
    trim.dB = 0;
    trim.handoverDB.reset();
    trim.plannedRideBars = 0;
    trim.plannedRideSteps.clear();
    trim.rideSteps.clear();
}

} // namespace ryvo
