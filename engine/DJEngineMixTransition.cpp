// The DJ-mix transition task: one chain of steps on the GUI thread that prepares the incoming deck
// so the two tracks meet musically, settles the crossfade length, chooses the strategy and its
// effects, runs the crossfade frame and completes. Holds the engine weakly; after every
// suspension (the load, the settling pause, the cue-point waits, the crossfade) it first checks its
// cancellation. A stop has by then already made both decks neutral (abandonTransition), so a
// cancelled task simply ends.
//
// Where this departs from the plain order of steps it is for the listener: the incoming deck
// plays at the outgoing tempo from its first frame (so the phase set before it starts holds),
// each deck is phased with its own beat length and so that the two decks' kick attacks meet (not
// their grids, which sit on each kick's low thump), an entry re-cue keeps that phase, an incoming deck
// without playable audio aborts the transition (the current track plays on), and the length
// recorded is the one that runs after every cap.
#include "analysis/KickAttack.h"
#include "analysis/vocal/VocalDetectionManager.h"
#include "engine/DJEngine.h"
#include "engine/planning/BarAlignment.h"
#include "engine/planning/DropHandover.h"
#include "engine/planning/EntryBass.h"
#include "engine/planning/IncomingBreak.h"
#include "engine/planning/LevelMatch.h"
#include "engine/planning/PlanningInputs.h"
#include "engine/planning/StrategySelection.h"
#include "engine/transitions/CrossfadeAudioMonitor.h"
#include "engine/transitions/SweepAndDoubleDrop.h"
#include "library/FeatureFlags.h"
#include "platform/Log.h"
#include "platform/audio/Loudness.h"

#include <cmath>
#include <limits>

namespace ryvo {

using planning::TransitionStrategy;

struct DJEngine::MixTask {
    int from = 1, to = 2;
    TrackPtr track;
    CancellationToken token;
    int waits = 0;
};

namespace {
using planning::f1;

QString key(const Track& t) { return t.id().toString(QUuid::WithoutBraces).toUpper(); }
bool usableTempo(double bpm) { return std::isfinite(bpm) && bpm > 0; }
// Each deck's kicks are read over this much of its track for the blend's phase.
constexpr double kKickAttackSeconds = 16;
// Attacks further apart than this against two grids on their thumps are not one kick's lead.
constexpr double kMaxKickAttackShift = 0.040;

// The first of the two tracks whose beat grid cannot be trusted (its kicks off it, or its tempo,
// phase or bars in doubt), for the log: its title and grid confidence.
std::optional<QString> doubtfulGrid(const TrackPtr& outgoing, const TrackPtr& incoming) {
    for (const TrackPtr& t : {outgoing, incoming})
        if (t && !planning::gridTrusted(t->gridConfidence()))
            return t->title() + QStringLiteral(", grid confidence ") + QString::asprintf("%.2f", *t->gridConfidence());
    return std::nullopt;
}

// The shortest decimal form that reads back exactly, with at least one digit after the point.
QString shortest(double v) {
    QString s = QString::number(v, 'g', 17);
    for (int p = 1; p <= 17; ++p) {
        const QString c = QString::number(v, 'g', p);
        if (c.toDouble() == v) {
            s = c;
            break;
        }
    }
    if (!s.contains('.') && !s.contains('e') && !s.contains("inf") && !s.contains("nan")) s += QStringLiteral(".0");
    return s;
}

// The first section of `types`, taken in that order of preference, whose start `fits`; its start
// and display name.
template <typename Fits>
std::optional<std::pair<double, QString>> firstFittingSection(const QVector<TrackSection>& sections,
                                                              std::initializer_list<TrackSectionType> types, Fits fits) {
    for (TrackSectionType type : types)
        for (const TrackSection& s : sections)
            if (s.type == type && fits(s.startTime)) return std::make_pair(s.startTime, displayName(type));
    return std::nullopt;
}

} // namespace

void DJEngine::transitionPause(double seconds, const CancellationToken& token, std::function<void()> then) {
    QPointer<DJEngine> weak(this);
    m_transition.transitionTimer = Clock::shared().scheduleTimer(seconds, false, [weak, token, then = std::move(then)] {
        if (weak && !token.isCancelled()) then();
    });
}

// ---- 1. load ----

void DJEngine::runDJMixTransition(int fromDeck, int toDeck, TrackPtr track, bool needsLoad, CancellationToken token) {
    auto task = std::make_shared<MixTask>();
    task->from = fromDeck == 1 ? 1 : 2;
    task->to = toDeck == 1 ? 1 : 2;
    task->track = std::move(track);
    task->token = token;
    if (!needsLoad) {
        mixPrepare(task);
        return;
    }
    QPointer<DJEngine> weak(this);
    loadTrack(task->track, task->to, false, [weak, task](bool) {
        if (!weak || task->token.isCancelled()) return;
        weak->transitionPause(0.1, task->token, [weak, task] { weak->mixPrepare(task); });
    });
}

// ---- 2, 3. playable audio, tempo, cue points ----

void DJEngine::mixPrepare(const std::shared_ptr<MixTask>& task) {
    Deck& in = deck(task->to);
    const TrackPtr& onDeck = task->to == 1 ? m_deck1Track : m_deck2Track;
    if (!in.file || in.file->frames() <= 0 || !onDeck || onDeck->id() != task->track->id()) {
        abortTransition(task->to, task->track, in.file ? QStringLiteral("no playable audio") : QStringLiteral("no audio file"));
        return;
    }
    // Tempo: how the decks meet (the incoming deck alone, double or half time, both decks sharing
    // the gap, or not at all); the incoming deck at the meeting tempo from its first frame (the
    // sync's ramp then holds it there), pitch 0.
    const TrackPtr& out = task->from == 1 ? m_deck1Track : m_deck2Track;
    deck(task->from).timePitch->setBypass(false);
    in.timePitch->setBypass(false);
    const planning::TempoMatch match =
        planning::matchTempo(out ? out->smartBPM() : std::numeric_limits<double>::quiet_NaN(), task->track->smartBPM());
    m_transition.tempoMatch = match;
    logLine(match.reason);
    if (match.kind == planning::TempoMatchKind::shared) {
        // The outgoing deck moves first, over the bars before the blend, while the incoming one
        // waits silent.
        mixShareTempoGap(task);
        return;
    }
    if (match.beatsMeet()) {
        in.timePitch->setRate(float(match.incomingRate));
        in.timePitch->setPitch(0.0f);
        syncBPMs(task->from, task->to, &match);
    } else {
        // Beats that cannot meet are not stretched toward each other: each deck keeps its own speed.
        deck(task->from).timePitch->setRate(1.0f);
        in.timePitch->setRate(1.0f);
        in.timePitch->setPitch(0.0f);
    }
    mixWaitForCuePoints(task);
}

void DJEngine::mixShareTempoGap(const std::shared_ptr<MixTask>& task) {
    const planning::TempoMatch& match = m_transition.tempoMatch;
    const TrackPtr& out = task->from == 1 ? m_deck1Track : m_deck2Track;
    // The ramp is over before the outgoing phrase line the blend will wait for, so the blend
    // still starts on it.
    const double bpm = out ? out->smartBPM() : 0.0;
    const double position = livePosition(task->from);
    const std::optional<double> line = outgoingPhraseLine(task->from, *task->track, position);
    const double fastest = std::max({double(deck(task->from).timePitch->rate()), match.outgoingRate, 0.5});
    const float beats = planning::sharedTempoRampBeats(line ? std::optional<double>(*line - position) : std::nullopt,
                                                       usableTempo(bpm) ? 60.0 / bpm : 0.0, fastest);
    logLine(QStringLiteral("🎚️ Outgoing deck ramps to ") + f1(match.meetingBPM) + QStringLiteral(" BPM over ") + QString::number(int(beats)) +
            QStringLiteral(" beats before the blend"));
    startBPMRamping(task->from, float(match.outgoingRate), bpm, beats);
    mixWaitForOutgoingRamp(task);
}

void DJEngine::mixWaitForOutgoingRamp(const std::shared_ptr<MixTask>& task) {
    if (m_ramps.bpmRampingActive && m_ramps.bpmRampDeck == task->from) {
        QPointer<DJEngine> weak(this);
        transitionPause(0.1, task->token, [weak, task] { weak->mixWaitForOutgoingRamp(task); });
        return;
    }
    Deck& in = deck(task->to);
    in.timePitch->setRate(float(m_transition.tempoMatch.incomingRate));
    in.timePitch->setPitch(0.0f);
    syncBPMs(task->from, task->to, &m_transition.tempoMatch);
    mixWaitForCuePoints(task);
}

void DJEngine::mixWaitForCuePoints(const std::shared_ptr<MixTask>& task) {
    const QString k = key(*task->track);
    const bool ready = m_intelligentCuePointsCache.contains(k);
    if (task->waits == 0 && ready) {
        mixAlignAndStart(task);
        return;
    }
    if (task->waits == 0) logLine(QStringLiteral("⏳ Waiting for incoming track analysis: ") + task->track->title());
    if (ready || task->waits >= 20) {
        logLine(ready ? QStringLiteral("✅ Incoming analysis ready — proceeding with informed cue selection")
                      : QStringLiteral("⚠️ Incoming analysis still pending after 2s — proceeding with defaults"));
        mixAlignAndStart(task);
        return;
    }
    task->waits += 1;
    QPointer<DJEngine> weak(this);
    transitionPause(0.1, task->token, [weak, task] { weak->mixWaitForCuePoints(task); });
}

// ---- 4, 5, 6. cue, phase, silent start ----

void DJEngine::mixAlignAndStart(const std::shared_ptr<MixTask>& task) {
    alignIncomingCue(task->from, task->to);
    // The incoming cue is on one of its phrase lines; the blend starts on one of the outgoing
    // track's, so the two phrases begin together.
    const double wait = phraseLineWait(task->from, *task->track);
    if (wait > 0) {
        QPointer<DJEngine> weak(this);
        transitionPause(wait, task->token, [weak, task] { weak->mixPhaseAndStart(task); });
        return;
    }
    mixPhaseAndStart(task);
}

void DJEngine::mixPhaseAndStart(const std::shared_ptr<MixTask>& task) {
    alignIncomingPhase(task->from, task->to);
    startIncomingDeckForMix(task->to);
    mixLengthAndStrategy(task);
}

std::optional<double> DJEngine::outgoingPhraseLine(int fromDeck, const Track& incoming, double position, bool* barsKnown) {
    if (barsKnown) *barsKnown = false;
    const TrackPtr outgoing = fromDeck == 1 ? m_deck1Track : m_deck2Track;
    if (!outgoing || m_transition.isManualTransition) return std::nullopt;
    phraseAnalysis(outgoing);
    const auto bars = m_phraseAnalysisCache.constFind(key(*outgoing));
    if (bars == m_phraseAnalysisCache.constEnd() || bars->barPositions.isEmpty()) return std::nullopt;
    if (barsKnown) *barsKnown = true;
    // A line still counts while the blend from it keeps one whole phrase before the outgoing
    // track ends: the runway cap shortens a longer plan to the phrases that fit, and a start off
    // the line would put the blend's phrases across the outgoing track's.
    const planning::TransitionLength planned = transitionLength(*outgoing, incoming, [](const QString&) {});
    const double shortest = std::min(planned.seconds, 8 * planned.barSeconds);
    const double latest = outgoing->duration() - shortest - 2;
    // The set-up between the decision and the blend can take the outgoing deck past the line it
    // was decided on: a line passed by less than one outgoing beat still counts, and the blend
    // starts within that line's first beat rather than a whole phrase later.
    const double beat = usableTempo(outgoing->smartBPM()) ? 60.0 / outgoing->smartBPM() : 0.0;
    return planning::nextPhraseLine(bars->barPositions, position, latest, 8, beat);
}

double DJEngine::phraseLineWait(int fromDeck, const Track& incoming) {
    const double position = livePosition(fromDeck);
    bool barsKnown = false;
    const std::optional<double> line = outgoingPhraseLine(fromDeck, incoming, position, &barsKnown);
    if (!barsKnown) return 0;
    if (!line) {
        logLine(QStringLiteral("🎼 Phrase start: no 8-bar line of the outgoing track within the runway — starting now at ") + f1(position) +
                QStringLiteral("s"));
        return 0;
    }
    if (*line < position) {
        logLine(QStringLiteral("🎼 Phrase start: the blend starts now, ") + QString::asprintf("%.2f", position - *line) +
                QStringLiteral("s past the outgoing 8-bar line at ") + f1(*line) + QStringLiteral("s"));
        return 0;
    }
    const double rate = std::max(0.5, double(deck(fromDeck).timePitch->rate()));
    // A few milliseconds past the line, so the incoming deck starts on it, not a beat before.
    const double wait = (*line - position) / rate + 0.005;
    logLine(QStringLiteral("🎼 Phrase start: the blend waits ") + f1(wait) + QStringLiteral("s for the outgoing 8-bar line at ") + f1(*line) +
            QStringLiteral("s"));
    return wait;
}

void DJEngine::alignIncomingCue(int fromDeck, int toDeck) {
    const TrackPtr outgoing = fromDeck == 1 ? m_deck1Track : m_deck2Track;
    const TrackPtr incoming = toDeck == 1 ? m_deck1Track : m_deck2Track;
    if (!outgoing || !incoming) return;
    const double current = deck(toDeck).position;
    const double outgoingPosition = livePosition(fromDeck);
    const auto log = [](const QString& l) { logLine(l); };
    const std::optional<double> dynamic = planning::selectDynamicCue(trackFacts(*incoming), trackFacts(*outgoing), current,
                                                                     outgoingPosition, m_transitionTiming, liveReading(), log)
                                              .cue;
    phraseAnalysis(incoming);
    phraseAnalysis(outgoing);
    const auto in = m_phraseAnalysisCache.constFind(key(*incoming));
    const auto out = m_phraseAnalysisCache.constFind(key(*outgoing));
    const double candidate = dynamic.value_or(current);
    double aligned = candidate;
    if (in != m_phraseAnalysisCache.constEnd())
        aligned = PhraseAlignmentEngine::alignEntry(in->detectedPhraseLength, in->boundaries,
                                                    out != m_phraseAnalysisCache.constEnd() ? &*out : nullptr, outgoingPosition,
                                                    std::nullopt, candidate, in->bpm);
    if (dynamic) {
        recueDeck(toDeck, aligned);
        logLine(QStringLiteral("🎯 Deck %1 re-cued at ").arg(toDeck) + f1(aligned) + QStringLiteral("s (energy-matched, phrase-aligned)"));
    } else if (std::abs(aligned - current) > 0.5) {
        recueDeck(toDeck, aligned);
        logLine(QStringLiteral("🎼 Deck %1 phrase-aligned: ").arg(toDeck) + f1(current) + QStringLiteral("s → ") + f1(aligned) +
                QStringLiteral("s"));
    }
}

void DJEngine::alignIncomingPhase(int fromDeck, int toDeck) {
    const TrackPtr outgoing = fromDeck == 1 ? m_deck1Track : m_deck2Track;
    const TrackPtr incoming = toDeck == 1 ? m_deck1Track : m_deck2Track;
    if (!outgoing || !incoming) return;
    // Both decks play at the meeting tempo: that is the clock's beat.
    const double bpm = outgoing->smartBPM();
    if (!usableTempo(bpm) || !usableTempo(incoming->smartBPM())) {
        logLine(QStringLiteral("⚠️ Phase alignment skipped: no usable tempo (outgoing %1, incoming %2 BPM)")
                    .arg(bpm)
                    .arg(incoming->smartBPM()));
        m_transition.unalignedReason = QStringLiteral("phase alignment skipped, no usable tempo");
        return;
    }
    const planning::TempoMatch& match = m_transition.tempoMatch;
    if (!match.beatsMeet()) {
        logLine(QStringLiteral("⚠️ Phase alignment skipped: the tempo gap is not closed (") + f1(bpm) + QStringLiteral(" vs ") +
                f1(incoming->smartBPM()) + QStringLiteral(" BPM)"));
        m_transition.unalignedReason = QStringLiteral("tempo gap not closed");
        return;
    }
    if (const auto doubt = doubtfulGrid(outgoing, incoming)) {
        logLine(QStringLiteral("⚠️ Phase alignment skipped: beat grid doubtful (") + *doubt + QStringLiteral(")"));
        m_transition.unalignedReason = QStringLiteral("beat grid doubtful");
        return;
    }
    const double outgoingPosition = livePosition(fromDeck);
    const double incomingPosition = deck(toDeck).position;
    // The rendered-frame counter: the sample time the outgoing position belongs to.
    const int64_t anchor = outputSampleTime().value_or(0);
    m_masterBeatClock.start(bpm, m_graph.sampleRate(), anchor, outgoingPosition, outgoing->beatGridSampleFrames(), outgoing->beatGrid(),
                            incoming->beatGridSampleFrames(), incoming->beatGrid(), match.incomingCountedBPM(incoming->smartBPM()),
                            match.outgoingRate);
    if (m_masterBeatClock.isRunning()) shiftIncomingToKickAttacks(fromDeck, toDeck, incomingPosition);
    auto aligned = m_masterBeatClock.isRunning() ? m_masterBeatClock.nextAlignedStartTime(anchor, incomingPosition) : std::nullopt;
    if (!aligned) {
        logLine(QStringLiteral("⚠️ Phase alignment skipped: no beat clock for these grids"));
        m_transition.unalignedReason = QStringLiteral("phase alignment skipped, no beat clock");
        return;
    }
    alignIncomingDownbeat(*outgoing, *incoming, outgoingPosition, aligned->position);
    if (std::abs(aligned->position - incomingPosition) > 0.002)
        recueDeck(toDeck, aligned->position);
    else
        logLine(QStringLiteral("⏱️ Phase already aligned (diff < 2ms), no adjustment needed"));
}

void DJEngine::alignIncomingDownbeat(const Track& outgoing, const Track& incoming, double outgoingPosition, double& incomingPosition) {
    const planning::TempoMatch& match = m_transition.tempoMatch;
    const int meter = PhraseAlignmentEngine::beatsPerBar(outgoing.timeSignature());
    if (meter != PhraseAlignmentEngine::beatsPerBar(incoming.timeSignature())) {
        logLine(QStringLiteral("🥁 Downbeat align skipped: the meters differ"));
        return;
    }
    const auto outBars = m_phraseAnalysisCache.constFind(key(outgoing));
    const auto inBars = m_phraseAnalysisCache.constFind(key(incoming));
    if (outBars == m_phraseAnalysisCache.constEnd() || inBars == m_phraseAnalysisCache.constEnd()) return;
    const double outBeat = 60.0 / outgoing.smartBPM(), inBeat = 60.0 / incoming.smartBPM();
    const auto outIntoBar = planning::beatsIntoBar(outBars->barPositions, outgoingPosition, outBeat, meter);
    const auto inIntoBar = planning::beatsIntoBar(inBars->barPositions, incomingPosition, inBeat, meter);
    if (!outIntoBar || !inIntoBar) return;
    // In outgoing beats: an incoming deck counted double or half time moves by its beats over the
    // factor, so its bars meet the outgoing bars too.
    const double factor = match.incomingBeatFactor;
    const double shift = planning::downbeatShiftCountedBeats(*outIntoBar, *inIntoBar, meter, factor);
    if (shift == 0) return;
    const double countedBeat = inBeat / factor;   // incoming seconds of one outgoing beat
    double moved = incomingPosition + shift * countedBeat;
    if (moved < 0) moved += meter * inBeat;
    logLine(QStringLiteral("🥁 Downbeat align: incoming ") + (factor == 1 ? QString::asprintf("%+d", int(shift)) : QString::asprintf("%+.1f", shift)) +
            (factor == 1 ? QString() : QStringLiteral(" outgoing")) +
            QStringLiteral(" beats, so its beat 1 meets the outgoing beat 1 (") + QString::asprintf("%.3f", incomingPosition) +
            QStringLiteral("s → ") + QString::asprintf("%.3f", moved) + QStringLiteral("s)"));
    incomingPosition = moved;
}

void DJEngine::shiftIncomingToKickAttacks(int fromDeck, int toDeck, double incomingPosition) {
    const TrackPtr outgoing = fromDeck == 1 ? m_deck1Track : m_deck2Track;
    const TrackPtr incoming = toDeck == 1 ? m_deck1Track : m_deck2Track;
    const audio::PcmBufferPtr outPcm = deck(fromDeck).file, inPcm = deck(toDeck).file;
    if (!outgoing || !incoming || !outPcm || !inPcm) return;
    const planning::TempoMatch& match = m_transition.tempoMatch;
    const double outBeat = 60.0 / m_masterBeatClock.bpm();
    const double inCounted = match.incomingCountedBPM(incoming->smartBPM());
    const double inBeat = usableTempo(inCounted) ? 60.0 / inCounted : outBeat;
    // The stretches the blend plays first, as long as a short blend: long enough for a median of
    // many kicks, short enough to be one section of each track. Where a stretch's kicks say too
    // little (an intro under pads, a breakdown), the next nearest: what the outgoing deck has just
    // played, what the incoming one plays once its kicks come in.
    const double outFrom = livePosition(fromDeck);
    auto lead = [](const audio::PcmBuffer& pcm, double first, double beat, std::initializer_list<double> starts) {
        for (double from : starts) {
            if (from < 0 || from >= pcm.seconds()) continue;
            if (auto l = KickAttack::attackLead(pcm.left.data(), pcm.right.size() == pcm.left.size() ? pcm.right.data() : pcm.left.data(),
                                                pcm.frames(), pcm.sampleRate, first, beat, from, from + kKickAttackSeconds))
                return l;
        }
        return std::optional<KickAttack::Lead>{};
    };
    const double span = kKickAttackSeconds;
    auto outLead = lead(*outPcm, m_masterBeatClock.outgoingFirstBeat(), outBeat, {outFrom, outFrom - span, outFrom + span});
    auto inLead = lead(*inPcm, m_masterBeatClock.incomingFirstBeat() - m_masterBeatClock.incomingShift(), inBeat,
                       {incomingPosition, incomingPosition + span, incomingPosition + 2 * span});
    // A stretch read is kept for its track; one that reads nothing takes what the track's kicks
    // showed elsewhere, most likely the same kick sound, before falling back on the grids.
    auto kept = [this](const Track& track, std::optional<KickAttack::Lead>& l, QString& said) {
        if (l) {
            m_kickLeadCache.insert(key(track), l->seconds);
            said = QString::asprintf("%+.1f ms (%d kicks)", l->seconds * 1000, l->kicks);
        } else if (const auto earlier = m_kickLeadCache.constFind(key(track)); earlier != m_kickLeadCache.constEnd()) {
            l = KickAttack::Lead{*earlier, 0, 0};
            said = QString::asprintf("%+.1f ms (read earlier in the track)", *earlier * 1000);
        } else {
            said = QStringLiteral("not read");
        }
    };
    QString outSaid, inSaid;
    kept(*outgoing, outLead, outSaid);
    kept(*incoming, inLead, inSaid);
    double shift = 0;
    if (outLead && inLead) {
        // In seconds of the incoming track: the outgoing lead is heard at its deck's rate.
        const double rateIn = match.incomingRate > 0 ? match.incomingRate : 1.0;
        const double rateOut = match.outgoingRate > 0 ? match.outgoingRate : 1.0;
        shift = inLead->seconds - outLead->seconds * rateIn / rateOut;
    }
    const QString read = QStringLiteral("🥁 Kick attacks against the grids: outgoing ") + outSaid + QStringLiteral(", incoming ") + inSaid;
    if (std::abs(shift) > kMaxKickAttackShift) {
        logLine(read + QStringLiteral(" — too far apart to be one beat's; phased on the grids"));
        shift = 0;
    } else if (outLead && inLead) {
        logLine(read + QStringLiteral(" — the incoming grid ") + QString::asprintf("%.1f", std::abs(shift) * 1000) +
                (shift <= 0 ? QStringLiteral(" ms behind") : QStringLiteral(" ms ahead of")) +
                QStringLiteral(" the outgoing grid so the attacks meet"));
    } else {
        logLine(read + QStringLiteral(" — phased on the grids"));
    }
    m_masterBeatClock.setIncomingShift(shift);
}

void DJEngine::recueInPhase(int number, double position) {
    double target = position;
    if (m_masterBeatClock.isRunning()) {
        const int other = number == 1 ? 2 : 1;
        shiftIncomingToKickAttacks(other, number, position);
        if (const auto now = outputSampleTime())
            if (const auto aligned = m_masterBeatClock.nextAlignedStartTime(*now, position)) {
                target = aligned->position;
                // A strategy's entry is rarely on a bar line: the beats alone would meet, with the
                // incoming beat 1 a beat or two beside the outgoing one.
                const TrackPtr outgoing = other == 1 ? m_deck1Track : m_deck2Track;
                const TrackPtr incoming = number == 1 ? m_deck1Track : m_deck2Track;
                if (outgoing && incoming) alignIncomingDownbeat(*outgoing, *incoming, livePosition(other), target);
            }
    }
    recueDeck(number, target);
}

void DJEngine::startIncomingDeckForMix(int toDeck) {
    Deck& d = deck(toDeck);
    d.mixer->setOutputVolume(0.0f);
    QString message;
    if (d.isPlaying) {
        message = QStringLiteral("🔇 Deck %1 already playing at ").arg(d.number) + f1(d.position) + QStringLiteral("s, muting for crossfade");
    } else {
        d.node->play();
        d.isPlaying = true;
        message = QStringLiteral("▶️ Deck %1 started from ").arg(d.number) + f1(d.position) +
                  (m_transition.unalignedReason ? QStringLiteral("s (not phase-aligned: ") + *m_transition.unalignedReason +
                                                      QStringLiteral("; muted for crossfade)")
                                                : QStringLiteral("s (phase-aligned, muted for crossfade)"));
    }
    setIsPlaying(true);
    logLine(message);
}

// ---- 7 to 12. length, runway, record, clash cap; 13 to 17. strategy, entry, effects, crossfade ----

void DJEngine::mixLengthAndStrategy(const std::shared_ptr<MixTask>& task) {
    const int from = task->from, to = task->to;
    const auto log = [](const QString& l) { logLine(l); };
    // 7, 8. No clash of an earlier transition colours this length.
    m_transition.lastVocalClashSeverity = 0;
    const TrackPtr current = m_currentTrack;
    // A tempo that is missing or not a number is planned as 120 BPM; say so once per track.
    for (const TrackPtr& t : {current, task->track}) {
        if (t && !usableTempo(t->smartBPM()) && !m_warnedTempo.contains(t->id())) {
            m_warnedTempo.insert(t->id());
            logLine(QStringLiteral("⚠️ No usable tempo for ") + t->title() + QStringLiteral(" — planning with 120 BPM bars and no tempo rules"));
        }
    }
    const planning::TransitionLength planned =
        current ? transitionLength(*current, *task->track, log)
                : planning::calculateTransitionDuration(nullptr, trackFacts(*task->track), m_transitionTiming, planning::PairProfile(), 0, log);
    const double d0 = planned.seconds;
    double d = d0;
    // A cap keeps the transition whole phrases at the outgoing tempo.
    int bars = planned.bars;
    const auto wholePhrases = [&](double capped) {
        const double w = planning::wholePhrasesWithin(d, capped, planned.barSeconds, &bars);
        if (w < capped - 1e-9) logLine(QStringLiteral("📐 Capped length kept to whole phrases: %1 bars (").arg(bars) + f1(w) + QStringLiteral("s)"));
        return w;
    };
    // 9, 10. Runway.
    const double position = livePosition(from);
    const double trackDuration = current ? current->duration() : 0.0;
    const double runway = trackDuration - position;
    if (runway < 25)
        logLine(QStringLiteral("⚠️ RUNWAY WARNING: Only ") + f1(runway) + QStringLiteral("s remaining on outgoing track — setup overhead consumed runway"));
    bool looped = false;
    if (!current) {
        d = capCrossfadeToRunway(d0, runway, false);
    } else if (planRunwayLoop(from, d0, position, trackDuration)) {
        looped = true;
        logLine(QStringLiteral("🔁 P3: Loop extends outgoing deck — full crossfade duration maintained"));
    } else {
        d = wholePhrases(capCrossfadeToRunway(d0, runway));
    }
    logLine(QStringLiteral("🔄 Crossfading over ") + shortest(d) + QStringLiteral("s..."));
    // 11. Clash, judged over this length with the outgoing track's drops.
    if (FeatureFlags::shared().enableVocalClashDetection()) vocalClashCheck(from, to, *task->track, d);
    // 12. A heavy clash gets four bars at the outgoing tempo.
    const double severity = m_transition.lastVocalClashSeverity;
    if (severity > 0.7) {
        const double tempo = current && usableTempo(current->smartBPM()) ? current->smartBPM() : 126.0;
        const double cap = 60.0 / tempo * 4 * 4;
        if (d > cap) {
            logLine(QStringLiteral("   🎤 Post-analysis: Heavy vocal clash (") + QString::asprintf("%.0f%%", severity * 100) +
                    QStringLiteral(") — recapping to 4 bars (") + f1(cap) + QStringLiteral("s)"));
            d = cap;
        }
    }

    // 13. Strategy.
    TransitionStrategy strategy = chooseMixStrategy(from, to);
    if (m_transition.strategyOverride) strategy = *m_transition.strategyOverride;
    // Two beats whose tempi no rates can bring together drift apart through any overlap: such a
    // pair is cut, whatever the energies (or a forced strategy) would have chosen.
    if (m_transition.tempoMatch.kind == planning::TempoMatchKind::tooWide && strategy != TransitionStrategy::hardCut) {
        logLine(QStringLiteral("⚠️ ") + planning::displayName(strategy) +
                QStringLiteral(" would blend beats that drift apart (tempo gap too wide) — Hard Cut instead"));
        strategy = TransitionStrategy::hardCut;
    }
    // Nor are beats blended on a grid that is off its kicks: the decks would be phased on beats
    // that are not where the kicks are.
    if (const auto doubt = doubtfulGrid(current, task->track); doubt && strategy != TransitionStrategy::hardCut) {
        logLine(QStringLiteral("⚠️ ") + planning::displayName(strategy) + QStringLiteral(" would blend beats on a doubtful beat grid (") +
                *doubt + QStringLiteral(") — Hard Cut instead"));
        strategy = TransitionStrategy::hardCut;
    }
    logLine(QStringLiteral("🎛️ Using strategy: ") + planning::displayName(strategy));
    // 14. Entry.
    // An entry moved off the incoming vocals stays there: the drop handover does not move it again.
    bool offVocals = false;
    if (strategy == TransitionStrategy::dropExitParallelBuild) offVocals = parallelBuildEntryRecue(to);
    if (strategy == TransitionStrategy::vocalDodgeEchoOut) offVocals = echoOutEntryRecue(from, to, d);
    if (strategy == TransitionStrategy::doubleDrop) doubleDropEntryRecue(to, d);
    // A short incoming track entered late must not run out under its own fade-in: it would end
    // as an inactive deck, and the mix would hand over to a track that has already finished.
    d = wholePhrases(capCrossfadeToIncoming(d, *task->track, to));
    planning::TransitionPlan plan;
    plan.length = planned;
    plan.length.bars = bars;
    plan.strategy = strategy;
    // The strategy's moments read the plan's bar.
    m_transition.plan = plan;
    // The later entry leaves the incoming track less time: capped again.
    bool handedOverAtDrop = false;
    if (offVocals) {
        if (planning::handsOverAtIncomingDrop(strategy))
            logLine(QStringLiteral("🎛️ Handover at the incoming drop: none — the entry was moved off the incoming vocals"));
    } else if (dropHandoverRecue(from, to, strategy, d)) {
        d = wholePhrases(capCrossfadeToIncoming(d, *task->track, to));
        handedOverAtDrop = true;
    }
    // An incoming track that takes over with its drop is in no break there; Double Drop lines its
    // drops up over the length it has.
    if (!handedOverAtDrop && current && strategy != TransitionStrategy::hardCut && strategy != TransitionStrategy::doubleDrop) {
        // No longer than the plan where a loop holds the outgoing deck for it or a heavy clash
        // capped it; else as far as the two tracks leave and a planned transition runs.
        double longest = d;
        if (!looped && severity <= 0.7)
            longest = std::max(d, std::min({capCrossfadeToRunway(planning::kLongestTransitionSeconds, runway, false),
                                            incomingRunLimit(*task->track, to, deck(to).position), planning::kLongestTransitionSeconds}));
        d = endOutsideIncomingBreak(to, d, bars, planned.barSeconds, longest);
        plan.length.bars = bars;
    }
    // The length that runs is the one recorded.
    m_transition.lastCrossfadeDuration = d;
    m_transition.incomingEntry = livePosition(to);
    m_transition.incomingHeardFrame = m_graph.framesRendered();
    if (m_mixRecorder.isRecording()) m_mixRecorder.updateTransitionOut(livePosition(from), d);
    logSectionContext(from, to);
    plan.entry = deck(to).position;
    m_transition.plan = plan;
    logLine(QStringLiteral("🎛️ DJ Mix plan: ") + QString::number(bars) + QStringLiteral(" bars (") + f1(d) + QStringLiteral("s), ") +
            planning::displayName(strategy) + QStringLiteral(", entry at ") + f1(plan.entry) + QStringLiteral("s"));
    // 15. Effects.
    startTransitionEffects(strategy, from, to, d);
    // 16, 17.
    QPointer<DJEngine> weak(this);
    executeCrossfade(from, to, strategy, d, [weak, task] {
        if (!weak || task->token.isCancelled()) return;
        weak->completeTransition(task->from, task->to, task->track);
    });
}

double DJEngine::capCrossfadeToRunway(double d0, double runway, bool verbose) {
    const double m = runway - 2;
    if (d0 > m && m > 4) {
        if (verbose)
            logLine(QStringLiteral("⚠️ Crossfade ") + f1(d0) + QStringLiteral("s exceeds remaining track time ") + f1(runway) +
                    QStringLiteral("s — capping to ") + f1(m) + QStringLiteral("s"));
        return m;
    }
    if (m <= 4) {
        const double d = std::min(std::max(m, 2.0), d0);
        if (verbose) logLine(QStringLiteral("⚠️ Track ending soon — shortened crossfade to ") + f1(d) + QStringLiteral("s"));
        return d;
    }
    return d0;
}

double DJEngine::incomingRemaining(const Track& incoming, int toDeck, double entry) const {
    const Deck& in = deck(toDeck);
    double length = incoming.duration();
    if (in.file && in.file->seconds() > 0) length = length > 0 ? std::min(length, in.file->seconds()) : in.file->seconds();
    if (!(length > 0) || !std::isfinite(entry)) return std::numeric_limits<double>::infinity();
    return length - entry;
}

double DJEngine::incomingRunLimit(const Track& incoming, int toDeck, double entry) const {
    return std::max(incomingRemaining(incoming, toDeck, entry) - 2.0, 2.0);
}

double DJEngine::capCrossfadeToIncoming(double d, const Track& incoming, int toDeck) {
    const double remaining = incomingRemaining(incoming, toDeck, deck(toDeck).position);
    const double m = std::max(remaining - 2.0, 2.0);
    if (d <= m) return d;
    logLine(QStringLiteral("⚠️ Crossfade ") + f1(d) + QStringLiteral("s exceeds the incoming track's remaining time ") + f1(remaining) +
            QStringLiteral("s — capping to ") + f1(m) + QStringLiteral("s"));
    return m;
}

bool DJEngine::planRunwayLoop(int fromDeck, double d0, double position, double trackDuration) {
    const TrackPtr out = m_currentTrack;
    if (!out) return false;
    structureAnalysis(out);
    const auto structureIt = m_structureAnalysisCache.constFind(key(*out));
    const TrackStructureResult* structure = structureIt != m_structureAnalysisCache.constEnd() ? &*structureIt : nullptr;
    const auto& live = m_audioAnalyzer.currentAnalysisResult();
    // The live reading runs high on plain instrumentals: a track's vocal timeline, where it has
    // one, has the last word, as it has for the strategies.
    const bool vocalsNow = live && live->vocalPresence > 0.5f && planning::timelineConfirmsVocals(planning::TrackFacts::of(*out), position);
    const GenreVocalExpectation expectation = vocalExpectation(out->genre());
    const double tempo = usableTempo(out->smartBPM()) ? out->smartBPM() : 128.0;
    const double beat = 60.0 / std::max(60.0, tempo);
    const bool needLoop = 0.8 * d0 > trackDuration - position;
    const std::optional<TrackSection> section = structure ? structure->sectionAt(position) : std::nullopt;

    int length = 0, iterations = 0;
    double confidence = 0;
    LoopReason reason = LoopReason::extendForCrossfade;
    if (needLoop && (vocalsNow || (section && section->hasVocals)) && expectation != GenreVocalExpectation::high) {
        logLine(QStringLiteral("🔁 P3: Would need loop but vocals active — skipping"));
        return false;
    }
    if (needLoop) {
        if (vocalsNow || (section && section->hasVocals))
            logLine(QStringLiteral("🔁 P3: Vocals active but vocal-heavy genre needs extension — allowing loop"));
        const double n = std::ceil((d0 - (trackDuration - position) + 2) / beat);
        length = n < 5 ? 4 : n < 9 ? 8 : n < 17 ? 16 : n < 33 ? 32 : 64;
        iterations = 2;
        confidence = 0.7;
    } else if (section && !vocalsNow && !section->hasVocals && section->type == TrackSectionType::drop) {
        length = std::clamp(LoopEngine::loopLengthBeats(*section, std::max(60.0, tempo)), 4, 32);
        reason = LoopReason::extendDrop;
        iterations = 1;
        confidence = 0.3;
    } else {
        return false;
    }
    // The region: on the beat grid at the position, and ending before the audio does (moved back
    // by whole beats when it would not).
    const auto grid = out->beatGrid();
    double start = grid && !grid->isEmpty() ? LoopEngine::snapToGrid(*grid, position) : std::floor(position / beat) * beat;
    const Deck& d = deck(fromDeck);
    const double fileEnd = d.file && d.file->sampleRate > 0 ? double(d.file->frames()) / d.file->sampleRate : trackDuration;
    const double loopSeconds = length * beat;
    if (start + loopSeconds > fileEnd) start -= std::ceil((start + loopSeconds - fileEnd) / beat) * beat;
    if (!(start >= 0) || !std::isfinite(start)) return false;
    LoopRegion region;
    region.startTime = start;
    region.endTime = start + loopSeconds;
    region.lengthBeats = length;
    region.lengthBars = length / 4;
    region.reason = reason;
    if (structure)
        if (const auto s = structure->sectionAt(start)) region.sectionType = s->type;
    region.averageEnergy = 0.5;
    if (const auto curve = out->energyCurve(); curve && !curve->isEmpty()) {
        const int first = std::max(0, int(std::floor(start)));
        const int end = std::min(int(std::floor(region.endTime)) + 1, int(curve->size()));
        if (first < end) {
            double sum = 0;
            for (int i = first; i < end; ++i) sum += (*curve)[i];
            region.averageEnergy = sum / (end - first);
        }
    }
    if (region.sectionType == TrackSectionType::drop) confidence += 0.25;
    if (section && !section->hasVocals) confidence += 0.1;
    if (region.averageEnergy < 0.3) confidence -= 0.15;
    confidence = std::clamp(confidence, 0.0, 1.0);
    if (confidence < 0.65) return false;
    logLine(QStringLiteral("🔁 P3: Loop recommended — ") + region.summaryText() + QStringLiteral(" (conf=") +
            QString::asprintf("%.0f%%", confidence * 100) + QStringLiteral(", max=%1x)").arg(iterations));
    return activateLoop(fromDeck, region, iterations);
}

TransitionStrategy DJEngine::chooseMixStrategy(int fromDeck, int toDeck) {
    const TrackPtr out = fromDeck == 1 ? m_deck1Track : m_deck2Track;
    const TrackPtr in = toDeck == 1 ? m_deck1Track : m_deck2Track;
    if (!out || !in) return TransitionStrategy::standardCrossfade;
    return planning::selectTransitionStrategy(trackFacts(*out), trackFacts(*in), deck(fromDeck).position,
                                              m_transition.lastVocalClashSeverity, liveReading(), [](const QString& l) { logLine(l); });
}

// ---- entry re-cues ----

bool DJEngine::isLowVocalWindow(const Track& track, double t) {
    const auto timeline = track.vocalTimeline();
    if (!timeline || timeline->isEmpty()) return false;
    const int last = int(timeline->size()) - 1;
    const int index = std::isfinite(t) && t >= 1 ? int(std::min(std::floor(t), double(last))) : 0;
    double sum = 0;
    int count = 0;
    for (int i = std::max(0, index - 8); i <= std::min(index + 8, last); ++i, ++count) sum += (*timeline)[i];
    return count > 0 && sum / count < 0.35;
}

bool DJEngine::isVocalAround(const Track& track, double duration, double t) {
    const auto timeline = track.vocalTimeline();
    if (!timeline || timeline->isEmpty() || !(duration > 0)) return false;
    const int n = int(timeline->size());
    const double raw = n * t / duration;
    const int index = std::isfinite(raw) && raw >= 1 ? int(std::min(std::floor(raw), double(n - 1))) : 0;
    double sum = 0;
    int count = 0;
    for (int i = std::max(0, index - 3); i <= std::min(index + 3, n - 1); ++i, ++count) sum += (*timeline)[i];
    return count > 0 && sum / count > planning::kSungShare;
}

planning::EntryBassProbe DJEngine::incomingBassProbe(int toDeck, double handoverSeconds) const {
    planning::EntryBassProbe probe;
    probe.handoverSeconds = handoverSeconds;
    const audio::PcmBufferPtr pcm = deck(toDeck).file;
    if (!pcm || !(pcm->sampleRate > 0)) return probe;
    // Against the body the crossfade monitor judges the deck by, read as it reads the deck's audio
    // (its first channel through the same low-bass filter). The body is the one worked out on a
    // worker when the deck was loaded: a pass over the whole track has no place on the GUI thread
    // at a transition. While it is still on its way the entry is chosen as for a track whose bass
    // cannot be read.
    const Deck& d = deck(toDeck);
    if (d.bassBody.of != pcm.get() || !d.bassBody.ready) return probe;
    const std::optional<float> body = d.bassBody.value;
    if (!body) return probe;
    probe.bassAt = [pcm, body = double(*body)](double at) -> std::optional<double> {
        const double rate = pcm->sampleRate;
        const int64_t frames = std::min<int64_t>(pcm->frames(), int64_t(pcm->left.size()));
        if (!std::isfinite(at) || at < 0) return std::nullopt;
        const auto begin = int64_t(at * rate), end = std::min(frames, begin + int64_t(planning::kEntryBassWindowSeconds * rate));
        if (end - begin < int64_t(rate / 4)) return std::nullopt;
        LowBassFilter filter;
        filter.setRate(rate);
        // A tenth of a second before the stretch settles the filter.
        const int64_t settle = std::max<int64_t>(0, begin - int64_t(rate / 10));
        if (begin > settle) filter.meanSquare(pcm->left.data() + settle, int(begin - settle));
        const double power = filter.meanSquare(pcm->left.data() + begin, int(end - begin));
        return 10.0 * std::log10(std::max(power / body, 1e-12));
    };
    return probe;
}

bool DJEngine::echoOutEntryRecue(int fromDeck, int toDeck, double d) {
    const TrackPtr incoming = toDeck == 1 ? m_deck1Track : m_deck2Track;
    if (!incoming) return false;
    const double cue = deck(toDeck).position;
    if (isLowVocalWindow(*incoming, cue)) {
        logLine(QStringLiteral("🎤🔊 Echo Out: DynCue already at low-vocal position (") + f1(cue) +
                QStringLiteral("s, window<35%) — keeping intelligent cue"));
        return false;
    }
    const auto structure = m_structureAnalysisCache.constFind(key(*incoming));
    if (structure == m_structureAnalysisCache.constEnd()) return false;
    planning::EchoOutEntryInput input;
    input.latest = 0.35 * incoming->duration();
    input.sections = structure->sections;
    if (const auto cues = m_intelligentCuePointsCache.constFind(key(*incoming)); cues != m_intelligentCuePointsCache.constEnd()) {
        input.entryPoint = cues->entryPoint;
        if (!cues->buildupPoints.isEmpty()) input.firstBuildup = cues->buildupPoints.first();
    }
    input.cueIn = incoming->cueIn();
    // Where the run hands the incoming deck the bass, in its track's seconds.
    const StrategyMoments moments = strategyMoments(fromDeck, toDeck, TransitionStrategy::vocalDodgeEchoOut, d);
    const double rate = m_transition.tempoMatch.incomingRate > 0 ? m_transition.tempoMatch.incomingRate : 1.0;
    input.bass = incomingBassProbe(toDeck, moments.incomingDropSeconds.value_or(moments.handoverSeconds) * rate);
    const planning::EchoOutEntry found = planning::echoOutEntry(input);
    for (const QString& line : found.passedOver) logLine(QStringLiteral("🎤🔊 Echo Out: Passed over ") + line);
    std::optional<double> entry = found.entry;
    const QString label = found.label;
    if (!entry) {
        logLine(QStringLiteral("🎤🔊 Echo Out: No early entry found — keeping current cue ") + f1(cue) + QStringLiteral("s"));
        return false;
    }
    if (std::abs(*entry - cue) <= 3) {
        logLine(QStringLiteral("🎤🔊 Echo Out: Current cue ") + f1(cue) + QStringLiteral("s is already near ") + label + QStringLiteral(" — keeping"));
        return false;
    }
    phraseAnalysis(incoming);
    if (const auto phrases = m_phraseAnalysisCache.constFind(key(*incoming)); phrases != m_phraseAnalysisCache.constEnd()) {
        const auto previous = PhraseAlignmentEngine::lastBoundary(phrases->boundaries, *entry - 0.5);
        const double phrase = 60.0 / std::max(60.0, phrases->bpm) * phrases->detectedPhraseLength * 4;
        if (previous && previous->position > 2 && *entry - previous->position <= phrase) {
            if (planning::handsOverWithBass(input.bass, previous->position)) {
                logLine(QStringLiteral("🎤🔊 Echo Out phrase snap: ") + label + QStringLiteral(" at ") + f1(*entry) +
                        QStringLiteral("s → previous phrase at ") + f1(previous->position) + QStringLiteral("s (") + previous->summaryText() +
                        QStringLiteral(")"));
                entry = previous->position;
            } else {
                logLine(QStringLiteral("🎤🔊 Echo Out: Using ") + label + QStringLiteral(" start at ") + f1(*entry) +
                        QStringLiteral("s (the previous phrase at ") + f1(previous->position) +
                        QStringLiteral("s hands over without bass)"));
            }
        } else {
            logLine(QStringLiteral("🎤🔊 Echo Out: Using ") + label + QStringLiteral(" start at ") + f1(*entry) + QStringLiteral("s (no earlier phrase found)"));
        }
    }
    recueInPhase(toDeck, *entry);
    logLine(QStringLiteral("🎤🔊 Echo Out re-cue: ") + f1(cue) + QStringLiteral("s → ") + f1(*entry) + QStringLiteral("s [") + label + QStringLiteral("]"));
    return true;
}

bool DJEngine::parallelBuildEntryRecue(int toDeck) {
    const TrackPtr incoming = toDeck == 1 ? m_deck1Track : m_deck2Track;
    if (!incoming || !incoming->hasVocals().value_or(false)) return false;
    const double cue = deck(toDeck).position;
    const double duration = incoming->duration();
    if (!isVocalAround(*incoming, duration, cue)) {
        logLine(QStringLiteral("🎛️ Parallel Build: Incoming cue at ") + f1(cue) + QStringLiteral("s is already instrumental — keeping"));
        return false;
    }
    const double limit = 0.4 * duration;
    auto fits = [limit](double t) { return t > 2 && t < limit; };
    std::optional<double> entry;
    QString label;
    if (const auto timeline = incoming->vocalTimeline(); timeline && !timeline->isEmpty() && duration > 0) {
        const int n = int(timeline->size());
        const int last = std::min(n - 1, int(std::floor(limit / duration * n)));
        int runStart = -1;
        for (int i = 2; i < last && !entry; ++i) {
            if ((*timeline)[i] < 0.3) {
                if (runStart < 0) runStart = i;
                if (i - runStart >= 4) {
                    entry = duration * runStart / n;
                    label = QStringLiteral("instrumental window (%1-%2s)").arg(runStart).arg(i);
                }
            } else {
                runStart = -1;
            }
        }
    }
    if (!entry)
        if (const auto structure = m_structureAnalysisCache.constFind(key(*incoming)); structure != m_structureAnalysisCache.constEnd())
            if (const auto found = firstFittingSection(structure->sections,
                                                       {TrackSectionType::intro, TrackSectionType::buildup,
                                                        TrackSectionType::instrumental, TrackSectionType::breakdown},
                                                       fits))
                std::tie(entry, label) = *found;
    if (!entry)
        if (const auto cues = m_intelligentCuePointsCache.constFind(key(*incoming)); cues != m_intelligentCuePointsCache.constEnd()) {
            if (fits(cues->entryPoint)) {
                entry = cues->entryPoint;
                label = QStringLiteral("entry point");
            } else if (!cues->buildupPoints.isEmpty() && fits(cues->buildupPoints.first())) {
                entry = cues->buildupPoints.first();
                label = QStringLiteral("first buildup");
            }
        }
    if (!entry) {
        logLine(QStringLiteral("🎛️ Parallel Build: No instrumental entry found — keeping ") + f1(cue) + QStringLiteral("s"));
        return false;
    }
    if (std::abs(*entry - cue) <= 3) return false;
    recueInPhase(toDeck, *entry);
    logLine(QStringLiteral("🎛️ Parallel Build re-cue: ") + f1(cue) + QStringLiteral("s (vocal) → ") + f1(*entry) + QStringLiteral("s [") + label +
            QStringLiteral("]"));
    return true;
}

void DJEngine::doubleDropEntryRecue(int toDeck, double d) {
    const TrackPtr incoming = toDeck == 1 ? m_deck1Track : m_deck2Track;
    if (!incoming || !(incoming->cueDrop() > 0)) return;
    const Deck& in = deck(toDeck);
    const double cue = in.position;
    const double entry = transitions::DoubleDrop::entryForDrop(incoming->cueDrop(), d, in.timePitch->rate());
    if (std::abs(entry - cue) < 0.05) return;
    recueInPhase(toDeck, entry);
    logLine(QStringLiteral("💥 Double Drop re-cue: ") + f1(cue) + QStringLiteral("s → ") + f1(deck(toDeck).position) +
            QStringLiteral("s, so the incoming drop at ") + f1(incoming->cueDrop()) + QStringLiteral("s meets the peak at ") +
            QString::number(int(transitions::DoubleDrop::kPeakStart * 100)) + QStringLiteral("% of the run"));
}

double DJEngine::endOutsideIncomingBreak(int toDeck, double d, int& bars, double barSeconds, double longest) {
    const TrackPtr incoming = toDeck == 1 ? m_deck1Track : m_deck2Track;
    const audio::PcmBufferPtr pcm = deck(toDeck).file;
    if (!incoming || !pcm || !incoming->lufs() || !std::isfinite(*incoming->lufs())) return d;
    planning::IncomingBreakInput input;
    input.seconds = d;
    input.bars = bars;
    input.barSeconds = barSeconds;
    input.longestSeconds = longest;
    input.entry = deck(toDeck).position;
    input.incomingRate = m_transition.tempoMatch.incomingRate > 0 ? m_transition.tempoMatch.incomingRate : 1.0;
    input.bodyLUFS = *incoming->lufs();
    input.loudnessAt = [&pcm](double at) { return audio::kWeightedLoudness(*pcm, at, planning::kLevelHeardSeconds); };
    const planning::IncomingBreakChoice choice = planning::lengthOutsideIncomingBreak(input);
    if (!choice.inBreak) return d;
    logLine(choice.reason);
    bars = choice.bars;
    return choice.seconds;
}

bool DJEngine::dropHandoverRecue(int fromDeck, int toDeck, TransitionStrategy strategy, double d) {
    // A transition the user starts takes the incoming track from its cue now, as it starts off
    // any phrase line.
    if (m_transition.isManualTransition || !planning::handsOverAtIncomingDrop(strategy)) return false;
    const TrackPtr outgoing = fromDeck == 1 ? m_deck1Track : m_deck2Track;
    const TrackPtr incoming = toDeck == 1 ? m_deck1Track : m_deck2Track;
    if (!outgoing || !incoming) return false;
    structureAnalysis(incoming);
    const auto sections = m_structureAnalysisCache.constFind(key(*incoming));
    if (sections == m_structureAnalysisCache.constEnd()) return false;
    const Deck& in = deck(toDeck);
    const StrategyMoments moments = strategyMoments(fromDeck, toDeck, strategy, d);
    planning::DropHandoverInput input;
    input.outgoingHeard = sectionAt(*outgoing, m_transition.lastTransitionStartPosition);
    input.blendStart = livePosition(fromDeck);
    input.outgoingRate = std::max(0.5, double(deck(fromDeck).timePitch->rate()));
    input.incomingSections = sections->sections;
    input.incomingCurve = incoming->energyCurve();
    input.entry = in.position;
    input.incomingRate = m_transition.tempoMatch.incomingRate > 0 ? m_transition.tempoMatch.incomingRate : 1.0;
    input.handoverSeconds = moments.handoverSeconds;
    input.strategyDropSeconds = moments.incomingDropSeconds;
    if (usableTempo(incoming->smartBPM())) {
        input.incomingBeatsPerBar = PhraseAlignmentEngine::beatsPerBar(incoming->timeSignature());
        input.incomingBarSeconds = 60.0 / incoming->smartBPM() * input.incomingBeatsPerBar;
    }
    // As late as a Parallel Build entry may lie.
    input.latestEntry = 0.4 * incoming->duration();
    const std::optional<planning::DropHandover> handover = planning::planDropHandover(input);
    if (!handover) return false;
    const QString refused = QStringLiteral("🎛️ Handover at the incoming drop: none — the entry at ") + f1(handover->entry) + QStringLiteral("s ");
    // The vocal clash was judged, and a vocal-avoiding entry chosen, at the present cue. The
    // outgoing side is read from its vocal timeline as it stands now: the stems may have come in
    // after the track was loaded.
    if (planning::handoverVocalsClash(isVocalAround(*incoming, incoming->duration(), handover->entry),
                                      isVocalAround(*incoming, incoming->duration(), input.entry), outgoing->vocalTimeline(),
                                      outgoing->duration(), input.blendStart, input.blendStart + input.handoverSeconds * input.outgoingRate)) {
        logLine(refused + QStringLiteral("lies in the incoming vocals"));
        return false;
    }
    // The drop is placed for this length: an entry that leaves the incoming track too little of
    // it would shorten the run, and the drop would no longer meet the outgoing section's end.
    if (d > incomingRunLimit(*incoming, toDeck, handover->entry)) {
        logLine(refused + QStringLiteral("leaves the incoming track less than the ") + f1(d) + QStringLiteral("s run"));
        return false;
    }
    const double cue = in.position;
    recueInPhase(toDeck, handover->entry);
    logLine(QStringLiteral("🎛️ Handover at the incoming drop: re-cue ") + f1(cue) + QStringLiteral("s → ") + f1(deck(toDeck).position) +
            QStringLiteral("s, so its ") + displayName(handover->section.type) + QStringLiteral(" at ") + f1(handover->section.startTime) +
            QStringLiteral("s begins ") + f1(handover->meetSeconds) + QStringLiteral("s into the run (outgoing ") +
            displayName(input.outgoingHeard->type) + QStringLiteral(" ends at ") + f1(input.outgoingHeard->endTime) + QStringLiteral("s)"));
    return true;
}

void DJEngine::logSectionContext(int fromDeck, int toDeck) {
    if (const TrackPtr out = fromDeck == 1 ? m_deck1Track : m_deck2Track) {
        const double p = deck(fromDeck).position;
        if (const auto s = sectionAt(*out, p))
            logLine(QStringLiteral("🏗️ P1: Outgoing '") + out->title() + QStringLiteral("' at ") + displayName(s->type) + QStringLiteral(" section (") +
                    f1(p) + QStringLiteral("s)"));
    }
    if (const TrackPtr in = toDeck == 1 ? m_deck1Track : m_deck2Track) {
        const double p = deck(toDeck).position;
        if (const auto s = sectionAt(*in, p))
            logLine(QStringLiteral("🏗️ P1: Incoming '") + in->title() + QStringLiteral("' entering at ") + displayName(s->type) +
                    QStringLiteral(" section (") + f1(p) + QStringLiteral("s)"));
    }
}

// ---- effects ----

void DJEngine::startTransitionEffects(TransitionStrategy strategy, int fromDeck, int toDeck, double d) {
    const auto [outKind, inKind] = TransitionDSPManager::effectsForStrategy(strategy);
    const double tempo = m_currentTrack ? m_currentTrack->smartBPM() : 128.0;
    switch (outKind) {
    case TransitionEffectKind::reverbTail: m_transitionDSP.reverbTailOn(fromDeck, audio::ReverbPreset::Cathedral, 55.0f, 0.4 * d); break;
    case TransitionEffectKind::delayThrow: m_transitionDSP.delayThrowOn(fromDeck, tempo, d); break;
    case TransitionEffectKind::lowPassSweep: m_transitionDSP.filterSweep(fromDeck, audio::EqType::LowPass, 18000.0f, 300.0f, 0.8 * d, 2.5f); break;
    default: break;
    }
    switch (inKind) {
    case TransitionEffectKind::reverbSwell: m_transitionDSP.reverbWash(toDeck, d); break;
    case TransitionEffectKind::highPassSweep: m_transitionDSP.filterSweep(toDeck, audio::EqType::HighPass, 4000.0f, 20.0f, 0.6 * d, 2.5f); break;
    default: break;
    }
    if (outKind != TransitionEffectKind::none || inKind != TransitionEffectKind::none)
        logLine(QStringLiteral("🎛️ P2 DSP: outgoing=") + displayName(outKind) + QStringLiteral(", incoming=") + displayName(inKind) +
                QStringLiteral(" for ") + planning::displayName(strategy));
}

} // namespace ryvo
