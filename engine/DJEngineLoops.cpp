// Moving a deck to a new position and holding it on a beat loop. GUI thread; the player's
// completions arrive here through the engine's event pump.
//
// A loop keeps one repetition queued ahead of the one playing, so repetitions join sample to
// sample; behind the last repetition the rest of the track is queued the same way, so the release
// is gapless too and the deck still reports the end of its audio. Every repetition carries the
// loop generation it was queued under; a completion from an older loop is only logged.
#include "engine/DJEngine.h"

#include "platform/Log.h"

#include <cmath>

namespace ryvo {

void DJEngine::scheduleRestOfFile(Deck& d, int64_t startFrame) {
    QPointer<DJEngine> weak(this);
    const int number = d.number, generation = d.segmentGeneration;
    d.node->scheduleSegment(startFrame, d.file->frames() - startFrame, [weak, number, generation] {
        if (weak) weak->segmentFinished(number, generation);
    });
}

void DJEngine::recueDeck(int number, double seconds) {
    Deck& d = deck(number);
    if (!d.file || !std::isfinite(seconds)) return;
    // Nothing in the engine asks for a negative position; treat one as the start.
    const double s = std::max(seconds, 0.0);
    const double frame = std::trunc(s * d.file->sampleRate);
    if (!(frame < double(d.file->frames()))) return;
    const int64_t start = int64_t(frame);
    d.segmentGeneration += 1;
    const bool wasPlaying = d.node->isPlaying();
    d.node->stop();
    scheduleRestOfFile(d, start);
    if (wasPlaying) d.node->play();
    d.isPlaying = wasPlaying;
    d.position = s;
    logLine(QStringLiteral("🥁 Deck %1 re-cued at %2s (phase-aligned)").arg(number == 1 ? 1 : 2).arg(s, 0, 'f', 3));
}

bool DJEngine::activateLoop(int number, const LoopRegion& region, int iterations) {
    const int deckNo = number == 1 ? 1 : 2;
    Deck& d = deck(deckNo);
    if (!d.file) {
        logLine(QStringLiteral("🔁 P3: Cannot loop — no audio file on Deck %1").arg(deckNo));
        return false;
    }
    const LoopEngine::Frames f = LoopEngine::framesOf(region, d.file->sampleRate, d.file->frames());
    if (!f.valid) {
        logLine(QStringLiteral("🔁 P3: Invalid loop frames — start:%1 count:%2 fileLength:%3").arg(f.start).arg(f.count).arg(d.file->frames()));
        return false;
    }
    m_transition.activeLoop = Transition::Loop{deckNo, region, iterations, f.start, f.count};
    const int g = ++m_transition.loopScheduleGeneration;
    // A deck playing inside the region carries on from where it is to the region's end (its first
    // pass), so the listener hears no jump and the beat stays where it was.
    const double live = d.node->isPlaying() ? livePosition(deckNo) * d.file->sampleRate : -1.0;
    const bool inside = live >= double(f.start) && live < double(f.start + f.count);
    d.segmentGeneration += 1;
    d.node->stop();
    if (inside) {
        const int64_t from = int64_t(live);
        QPointer<DJEngine> weak(this);
        d.node->scheduleSegment(from, f.start + f.count - from, [weak, g, deckNo] {
            if (weak) weak->loopIterationFinished(g, deckNo);
        });
    } else {
        scheduleLoopRepetition(deckNo, g);
    }
    if (iterations >= 2)
        scheduleLoopRepetition(deckNo, g);
    else
        scheduleRestOfFile(d, f.start + f.count);
    d.node->play();
    d.isPlaying = true;
    logLine(QStringLiteral("🔁 P3: LOOP ACTIVATED on Deck %1 — ").arg(deckNo) + region.summaryText() +
            QStringLiteral(" (%1 iterations)").arg(iterations));
    return true;
}

void DJEngine::scheduleLoopRepetition(int number, int generation) {
    const auto& loop = *m_transition.activeLoop;
    QPointer<DJEngine> weak(this);
    deck(number).node->scheduleSegment(loop.startFrame, loop.frameCount, [weak, generation, number] {
        if (weak) weak->loopIterationFinished(generation, number);
    });
}

void DJEngine::loopIterationFinished(int generation, int number) {
    if (generation != m_transition.loopScheduleGeneration) {
        logLine(QStringLiteral("🔁 P3: Stale loop handler (gen %1 vs %2), ignoring").arg(generation).arg(m_transition.loopScheduleGeneration));
        return;
    }
    auto& loop = m_transition.activeLoop;
    if (!loop || loop->deck != number) {
        logLine(QStringLiteral("🔁 P3: Loop ended (no active loop), continuing normal playback"));
        return;
    }
    if (loop->iterationsRemaining < 2) {
        logLine(QStringLiteral("🔁 P3: Loop complete — releasing to normal playback from ") + planning::f1(loop->region.endTime) + QStringLiteral("s"));
        deactivateLoop(loop->region.endTime, true);
        return;
    }
    loop->iterationsRemaining -= 1;
    // The repetition queued ahead is playing now; queue the next one behind it, or the rest of the
    // track behind the last.
    if (loop->iterationsRemaining >= 2)
        scheduleLoopRepetition(number, generation);
    else
        scheduleRestOfFile(deck(number), loop->startFrame + loop->frameCount);
    logLine(QStringLiteral("🔁 P3: Loop iteration — %1 remaining").arg(loop->iterationsRemaining));
}

void DJEngine::deactivateLoop(std::optional<double> resumePosition, bool tailQueued) {
    if (!m_transition.activeLoop) return;
    const int number = m_transition.activeLoop->deck;
    const double x = resumePosition.value_or(m_transition.activeLoop->region.endTime);
    m_transition.activeLoop.reset();
    m_transition.loopScheduleGeneration += 1;
    // The rest of the track is normally queued behind the last repetition already and plays on
    // without a break; otherwise the deck is re-cued there.
    if (!tailQueued) recueDeck(number, x);
    deck(number).position = x;
    logLine(QStringLiteral("🔁 P3: LOOP DEACTIVATED on Deck %1 — resuming at ").arg(number) + planning::f1(x) + QStringLiteral("s"));
}

void DJEngine::cleanupLoop() {
    if (m_transition.activeLoop) logLine(QStringLiteral("🔁 P3: Cleaning up active loop on Deck %1").arg(m_transition.activeLoop->deck));
    m_transition.activeLoop.reset();
    m_transition.loopScheduleGeneration += 1;
}

} // namespace ryvo
