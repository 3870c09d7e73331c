// GUI thread. See DropExit.h.
#include "engine/transitions/DropExit.h"

#include <QStringList>
#include <algorithm>
#include <cmath>
#include <numbers>

namespace ryvo::transitions {

SwapWindow placeSwapWindow(const OutgoingStructure& outgoing, double duration, QStringList* lines) {
    SwapWindow w;
    if (outgoing.section && duration > 0 && std::isfinite(duration)) {
        const TrackSection& section = *outgoing.section;
        const double remaining = section.endTime - outgoing.position;
        if (!(remaining > 0) || !(remaining < 0.8 * duration)) {
            if (lines) *lines << QStringLiteral("   🎛️ Drop Exit: Section end outside crossfade window — using default phases");
        } else {
            double delta = remaining;
            if (outgoing.phraseBoundaries) {
                const auto boundary = PhraseAlignmentEngine::nearestBoundary(*outgoing.phraseBoundaries, section.endTime, 4.0);
                delta = (boundary ? boundary->position : section.endTime) - outgoing.position;
            }
            const double start = delta / duration;
            w.start = std::clamp(start, 0.2, 0.65);
            w.onSectionEnd = start == w.start;
            w.end = std::min(0.9, w.start + (1 - w.start) * 0.45);
            if (lines)
                *lines << QStringLiteral("   🎛️ Drop Exit: ") + displayName(section.type) + QStringLiteral(" ends at ") +
                              QString::asprintf("%.1f", section.endTime) + QStringLiteral("s → swap at ") + percent(w.start) +
                              QStringLiteral("%, takeover at ") + percent(w.end) + QStringLiteral("% (phrase-aligned)");
        }
    }
    if (lines)
        *lines << QStringLiteral("   🎛️ Drop Exit: Bass killed on incoming, swap at ") + percent(w.start) + QStringLiteral("%, takeover at ") +
                      percent(w.end) + QStringLiteral("%");
    return w;
}

void DropExit::setUp(Frame& frame) {
    QStringList lines;
    m_window = placeSwapWindow(frame.outgoingStructure(), m_duration, &lines);
    for (const QString& l : lines) frame.log(l);
    // On a section end the incoming bass has to be whole as soon as the outgoing section is over,
    // so the basses cross in one beat from there; the gains move only on steps, so the crossing
    // starts on the step nearest that end rather than on the first one after it. A window with no
    // section end under it has no such moment to meet: the basses cross over the whole window.
    m_crossStart = m_window.start;
    m_crossing = m_window.span();
    const std::optional<double> bar = frame.barSeconds();
    if (m_window.onSectionEnd && bar && std::isfinite(*bar) && *bar > 0 && m_duration > 0) {
        m_crossStart = std::round(m_window.start * steps()) / steps();
        m_crossing = std::min(*bar / 4 / m_duration, m_window.end - m_crossStart);
    }
    const EqUnits& eq = frame.eq();
    eq.inBass->setGain(-24.0f);
    eq.inMid->setGain(-4.0f);
    eq.inHigh->setGain(-8.0f);
    m_bassSwapped = false;
}

Volumes DropExit::step(Frame& frame, int, double p) {
    const EqUnits& eq = frame.eq();
    const CrossfadeMonitorState state = frame.monitorState();
    const SwapWindow& w = m_window;
    Volumes v;
    if (p < w.start) {
        const double t = p / w.start;
        eq.outBass->setGain(0.0f);
        eq.inBass->setGain(-24.0f);
        eq.inMid->setGain(float(2 * t) - 4.0f);
        v = {1.0f, 0.85f * float(std::sin(t * kHalfPi))};
    } else if (p < w.end) {
        const double u = (p - w.start) / w.span();
        const float vv = std::clamp(float((p - m_crossStart) / m_crossing), 0.0f, 1.0f);
        if (!m_bassSwapped && vv >= 1.0f) m_bassSwapped = true;
        // On the power curves: a straight line in decibels left both basses 12 dB down half-way,
        // seconds of a hole over a long window.
        const BassGains bass = bassCrossing(m_bassSwapped ? 1.0 : double(vv));
        eq.outBass->setGain(bass.outgoing);
        eq.inBass->setGain(bass.incoming);
        eq.outMid->setGain(float(-6 * u));
        eq.inMid->setGain(float(2 * u) - 2.0f);
        // The outgoing fader settles on 0.3 at the takeover, where the tail goes on from: closing
        // it to 0 there and reopening it at 0.3 was an audible dropout.
        v = {0.3f + 0.7f * float(std::cos(u * kHalfPi)), float(0.15 * u) + 0.85f};
    } else {
        const double x = (p - w.end) / (1 - w.end);
        eq.outBass->setGain(-24.0f);
        eq.inBass->setGain(0.0f);
        eq.outMid->setGain(float(-12 * x) - 6.0f);
        eq.inMid->setGain(0.0f);
        // The tail thins out from 0.3 to the end.
        v = {std::max(float(1 - x) * 0.3f, 0.0f), 1.0f};
    }
    const bool bothBright = state.outgoing.highEnergy > 0.15f && state.incoming.highEnergy > 0.15f;
    const double mid = w.midPoint();
    if (p < mid) {
        eq.outHigh->setGain(0.0f);
        eq.inHigh->setGain((bothBright ? 2.0f : 4.0f) * float(p / mid) - 8.0f);
    } else {
        const float x = float((p - mid) / (1 - mid));
        eq.outHigh->setGain(-12.0f * x);
        const float g = eq.inHigh->gain();
        eq.inHigh->setGain(g + (0.0f - g) * std::min(1.5f * x, 1.0f));
    }
    return v;
}

} // namespace ryvo::transitions
