// GUI thread. See TransitionDSPManager.h.
#include "engine/transitions/TransitionDSPManager.h"
#include "engine/planning/PlanningInputs.h"

#include "platform/Log.h"

#include <cmath>

namespace ryvo {

namespace {
using planning::f1;
using planning::TransitionStrategy;
using K = TransitionEffectKind;

// Truncates toward zero, for the log lines. The cast needs a finite value, which reverbTailOn and
// filterSweep have checked before they call it.
QString whole(double v) { return QString::number(qint64(std::trunc(v))); }
} // namespace

QString displayName(TransitionEffectKind kind) {
    switch (kind) {
    case K::reverbTail: return QStringLiteral("Reverb Tail");
    case K::delayThrow: return QStringLiteral("Delay Throw");
    case K::lowPassSweep: return QStringLiteral("LPF Sweep");
    case K::highPassSweep: return QStringLiteral("HPF Sweep");
    case K::reverbSwell: return QStringLiteral("Reverb Swell");
    case K::none: break;
    }
    return QStringLiteral("None");
}

TransitionDSPManager::TransitionDSPManager() = default;
TransitionDSPManager::~TransitionDSPManager() = default;

void TransitionDSPManager::resetResonantFilter(audio::EqNode& eq) {
    eq.setBypass(true);
    eq.setType(audio::EqType::LowPass);
    eq.setFrequency(20000.0f);
    eq.setBandwidth(2.5f);
    eq.setGain(0.0f);
}

std::pair<TransitionEffectKind, TransitionEffectKind> TransitionDSPManager::effectsForStrategy(TransitionStrategy strategy) {
    // Both tables are indexed by the strategy's integer value, so their order must follow the
    // enumeration: value 5 pairs a low-pass sweep on the outgoing deck with a high-pass sweep on
    // the incoming one.
    static constexpr K outgoing[10] = {K::reverbTail, K::none, K::delayThrow, K::reverbTail, K::lowPassSweep,
                                       K::lowPassSweep, K::delayThrow, K::none, K::none, K::none};
    static constexpr K incoming[10] = {K::none, K::none, K::none, K::reverbSwell, K::none,
                                       K::highPassSweep, K::none, K::none, K::none, K::none};
    const int i = int(strategy);
    // A value outside the tables gets no effect on either side instead of an out-of-range read.
    if (i < 0 || i > 9) return {K::none, K::none};
    return {outgoing[i], incoming[i]};
}

// The list owns the timers, so clearing it is what cancels the steps still due. Timers that have
// run are pruned here first, which keeps the list from growing from one ramp to the next.
void TransitionDSPManager::schedule(double delay, std::function<void()> step) {
    std::erase_if(m_pending, [](const std::unique_ptr<Timer>& t) { return !t || !t->isValid(); });
    m_pending.push_back(Clock::shared().scheduleTimer(std::max(delay, 0.0), false, std::move(step)));
}

int TransitionDSPManager::pendingSteps() const {
    int n = 0;
    // Timers that have run stay in the list until the next schedule or resetAll, so its size alone
    // would count too many.
    for (const auto& t : m_pending) n += t && t->isValid() ? 1 : 0;
    return n;
}

void TransitionDSPManager::reverbTailOn(int deck, audio::ReverbPreset preset, float target, double rampTime) {
    audio::ReverbNode* r = reverb(deck);
    if (!r || !std::isfinite(target) || !std::isfinite(rampTime)) return;
    r->loadPreset(preset);
    // Zeroed after the preset is loaded, so the ramp starts dry whatever mix the preset left.
    r->setWetDryMix(0.0f);
    logLine(QStringLiteral("🎛️ FX: Reverb tail ON (deck %1, target=").arg(deck) + whole(target) + QStringLiteral("%, ramp=") + f1(rampTime) +
            QStringLiteral("s)"));
    const double interval = std::max(rampTime, 0.0) / 50.0;
    // 51 steps in a straight line: a target of 70 over 4 s moves every 0.08 s and stands at 35 on
    // step 25. The steps hold the node's bare pointer, so the node must outlive them or resetAll
    // must run first.
    for (int k = 0; k <= 50; ++k)
        schedule(k * interval, [r, k, target] { r->setWetDryMix(std::min(float(k) * target / 50.0f, target)); });
}

void TransitionDSPManager::reverbRelease(int deck, double releaseTime) {
    audio::ReverbNode* r = reverb(deck);
    if (!r || !std::isfinite(releaseTime)) return;
    const float start = r->wetDryMix();
    // The mix is in percent; below 1 there is too little left to fade.
    if (start < 1.0f) return;
    const double interval = std::max(releaseTime, 0.0) / 25.0;
    for (int k = 0; k <= 25; ++k) schedule(k * interval, [r, k, start] { r->setWetDryMix((1.0f - float(k) / 25.0f) * start); });
}

void TransitionDSPManager::delayRelease(int deck, bool immediate) {
    audio::DelayNode* d = delay(deck);
    if (!d) return;
    d->setFeedback(0.0f);   // the echo stops regenerating
    if (immediate) {
        d->setWetDryMix(0.0f);
        return;
    }
    // The fade starts from the mix as it stands now and takes 1 s (25 intervals of 0.04 s).
    const float start = d->wetDryMix();
    for (int k = 0; k <= 25; ++k) schedule(k * 0.04, [d, k, start] { d->setWetDryMix((1.0f - float(k) / 25.0f) * start); });
}

void TransitionDSPManager::filterSweep(int deck, audio::EqType type, float from, float to, double duration, float bandwidth) {
    audio::EqNode* f = filter(deck);
    // The logarithms below need positive frequencies; the negated comparisons turn away NaN as
    // well.
    if (!f || !(from > 0) || !(to > 0) || !std::isfinite(from) || !std::isfinite(to) || !std::isfinite(duration) ||
        !std::isfinite(bandwidth))
        return;
    f->setType(type);
    f->setFrequency(from);
    f->setBandwidth(bandwidth);
    f->setGain(0.0f);
    // The bypass is lifted last, once the filter stands at its starting frequency. The sweep does
    // not put it back: the filter stays in the path at the final frequency until a reset.
    f->setBypass(false);
    logLine(QStringLiteral("🎛️ FX: Filter sweep (deck %1, ").arg(deck) +
            (type == audio::EqType::LowPass ? QStringLiteral("LPF") : QStringLiteral("HPF")) + QStringLiteral(" ") + whole(from) +
            QStringLiteral("→") + whole(to) + QStringLiteral("Hz, Q=") + f1(bandwidth) + QStringLiteral(", ") + f1(duration) +
            QStringLiteral("s)"));
    const double a = std::log10(double(from)), b = std::log10(double(to));
    const double interval = std::max(duration, 0.0) / 100.0;
    for (int k = 0; k <= 100; ++k) {
        // Equal steps in log frequency, so each covers the same musical interval: from 20000 to
        // 200 Hz, step 50 lands on 2000 Hz, not on 10100.
        const float hz = float(std::pow(10.0, a + (k / 100.0) * (b - a)));
        schedule(k * interval, [f, hz] { f->setFrequency(hz); });
    }
}

void TransitionDSPManager::delayThrowOn(int deck, double tempo, double duration) {
    if (!std::isfinite(tempo) || !std::isfinite(duration)) return;
    if (audio::DelayNode* d = delay(deck)) {
        // One beat of delay: 128 BPM gives about 469 ms. A tempo of 60 or less, including an
        // unknown one passed as 0, gives a full second.
        const double beat = tempo > 60 ? 60.0 / tempo : 1.0;
        d->setDelayTime(float(std::clamp(beat, 0.01, 2.0)));
        d->setFeedback(65.0f);
        d->setWetDryMix(0.0f);
        d->setLowPassCutoff(10000.0f);
        logLine(QStringLiteral("🎛️ FX: Delay throw ON (deck %1, 1/4=").arg(deck) + QString::asprintf("%.0f", beat * 1000) +
                QStringLiteral("ms, fb=65%)"));
        // Rises by 2.5 a step to 75 % in 0.8 s.
        for (int k = 0; k <= 30; ++k) schedule(k * (0.8 / 30.0), [d, k] { d->setWetDryMix(std::min(float(k) * 2.5f, 75.0f)); });
    }
    schedule(0.4 * std::max(duration, 0.0), [this, deck] { delayRelease(deck, false); });
}

void TransitionDSPManager::reverbWash(int deck, double duration) {
    if (!std::isfinite(duration)) return;
    reverbTailOn(deck, audio::ReverbPreset::LargeChamber, 70.0f, 0.2 * duration);
    // The rise ends at 20 % of the run and the release fills its second half: over 10 s, up by 2
    // s, held to 5 s, dry at 10 s. reverbRelease reads the mix when it runs, so it fades from the
    // level actually reached.
    schedule(0.5 * std::max(duration, 0.0), [this, deck, duration] { reverbRelease(deck, 0.5 * duration); });
}

void TransitionDSPManager::resetAll() {
    // Steps still due belong to the transition that is over.
    m_pending.clear();
    for (audio::ReverbNode* r : {deck1Reverb, deck2Reverb})
        if (r) r->setWetDryMix(0.0f);
    for (audio::DelayNode* d : {deck1Delay, deck2Delay}) {
        if (!d) continue;
        d->setWetDryMix(0.0f);
        d->setFeedback(0.0f);
    }
    for (audio::EqNode* f : {deck1ResonantFilter, deck2ResonantFilter}) {
        if (!f) continue;
        // Type, bandwidth and gain are left alone, since filterSweep rewrites all three before it
        // lifts the bypass.
        f->setFrequency(20000.0f);
        f->setBypass(true);
    }
    logLine(QStringLiteral("🎛️ TransitionDSP: All effects reset to clean state"));
}

} // namespace ryvo
