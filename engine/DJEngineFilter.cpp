// The user's manual filter on the deck that plays: an effects master switch, a one-knob filter
// (low-pass below the middle, off in the middle, high-pass above) and three timed effects (low-pass
// sweep, high-pass sweep, rising build) that glide band 0 of the active deck's filter EQ in 50
// steps. GUI thread: each effect runs as a task of clock timers; cancelling it is cooperative (the
// sweep stops before its next step and skips its final target).
#include "engine/DJEngine.h"

#include "platform/Log.h"

#include <cmath>

namespace ryvo {

using audio::EqNode;
using audio::EqType;

struct DJEngine::FilterSweep {
    uint64_t id = 0;
    CancellationToken token;
    std::function<EqNode*()> resolve;          // the filter, taken when the task starts
    std::function<void(EqNode&)> before;       // settings made before the sweep, even when cancelled
    float target = 20000.0f;
    double duration = 0;
    bool bypassAfter = false;                  // the band is bypassed once the sweep is over
    EqNode* eq = nullptr;
    float start = 0;
    int step = 0;
    std::unique_ptr<Timer> timer;
};

namespace {
constexpr int kSweepSteps = 50;
}

EqNode* DJEngine::activeFilterEQ() { return activeDeck().filterEQ; }

// ---- master switch and knob ----

void DJEngine::toggleEffects() {
    setEffectsEnabled(!m_effectsEnabled);
    if (m_effectsEnabled) {
        logLine(QStringLiteral("⚡️ EFFECTS: Enabled"));
        return;
    }
    // Back to neutral, as the knob does at 0.5, then every effect that is on is switched off the
    // way its toggle does it, although the switch is already off.
    setFilterAmount(0.5);
    if (EqNode* eq = activeFilterEQ()) {
        eq->setType(EqType::LowPass);
        eq->setFrequency(20000.0f);
        eq->setBypass(true);
    }
    if (m_isLowPassActive) toggleFilterEffect(FilterEffect::lowPass, true);
    if (m_isHighPassActive) toggleFilterEffect(FilterEffect::highPass, true);
    if (m_isFilterBuildActive) toggleFilterEffect(FilterEffect::build, true);
    logLine(QStringLiteral("⚡️ EFFECTS: Disabled"));
}

void DJEngine::applyFilterAmount(double amount) {
    if (!m_effectsEnabled) return;
    setFilterAmount(amount);
    EqNode* eq = activeFilterEQ();
    if (!eq) return;
    if (amount < 0.5) {
        // The high-pass side's curve mirrored: the cutoff falls from 20 kHz as fast just below
        // the middle as the high-pass rises just above it (a quarter of the way down it is at
        // 3.9 kHz, and 200 Hz at 0). The curve (2 × amount)^0.3 held it over 16 kHz on most of the
        // pad's lower half, and a low-pass was heard only on its bottom row.
        const double fromMiddle = 2 * (0.5 - amount);
        eq->setType(EqType::LowPass);
        eq->setFrequency(float(1.0 - std::pow(fromMiddle, 0.3)) * 19800.0f + 200.0f);
        eq->setBypass(false);
    } else if (amount == 0.5) {
        eq->setType(EqType::LowPass);
        eq->setFrequency(20000.0f);
        eq->setBypass(true);
    } else {
        eq->setType(EqType::HighPass);
        eq->setFrequency(float(std::pow(2 * (amount - 0.5), 0.3)) * 2980.0f + 20.0f);
        eq->setBypass(false);
    }
}

// ---- timed effects ----

void DJEngine::toggleLowPass() { toggleFilterEffect(FilterEffect::lowPass); }
void DJEngine::toggleHighPass() { toggleFilterEffect(FilterEffect::highPass); }
void DJEngine::toggleFilterBuild() { toggleFilterEffect(FilterEffect::build); }

void DJEngine::toggleFilterEffect(FilterEffect effect, bool evenWhenSwitchedOff) {
    if (!m_effectsEnabled && !evenWhenSwitchedOff) return;
    // At most one effect is on: the others are switched off first, in a fixed order.
    struct Other {
        FilterEffect effect;
        const bool* on;
    };
    const Other lowPass{FilterEffect::lowPass, &m_isLowPassActive};
    const Other highPass{FilterEffect::highPass, &m_isHighPassActive};
    const Other build{FilterEffect::build, &m_isFilterBuildActive};
    const Other others[3][2] = {{highPass, build}, {lowPass, build}, {lowPass, highPass}};
    for (const Other& o : others[int(effect)])
        if (*o.on) toggleFilterEffect(o.effect, evenWhenSwitchedOff);

    bool on = false;
    switch (effect) {
    case FilterEffect::lowPass: setIsLowPassActive(on = !m_isLowPassActive); break;
    case FilterEffect::highPass: setIsHighPassActive(on = !m_isHighPassActive); break;
    case FilterEffect::build: setIsFilterBuildActive(on = !m_isFilterBuildActive); break;
    }
    m_filterTask.cancel();

    QPointer<DJEngine> weak(this);
    auto resolve = [weak]() -> EqNode* { return weak ? weak->activeFilterEQ() : nullptr; };
    std::shared_ptr<FilterSweep> task;
    switch (effect) {
    case FilterEffect::lowPass:
        if (on) {
            logLine(QStringLiteral("🎛️ LOW PASS: ON - Sweeping to 400Hz"));
            task = startFilterSweep(resolve, [](EqNode& eq) { eq.setType(EqType::LowPass); eq.setBypass(false); }, 400.0f, 2.0, false);
        } else {
            logLine(QStringLiteral("🎛️ LOW PASS: OFF - Releasing filter"));
            task = startFilterSweep(resolve, {}, 20000.0f, 1.5, false);
        }
        break;
    case FilterEffect::highPass:
        if (on) {
            logLine(QStringLiteral("🎛️ HIGH PASS: ON - Sweeping to 2000Hz"));
            task = startFilterSweep(resolve, [](EqNode& eq) { eq.setType(EqType::HighPass); eq.setBypass(false); }, 2000.0f, 2.0, false);
        } else {
            logLine(QStringLiteral("🎛️ HIGH PASS: OFF - Releasing filter"));
            task = startFilterSweep(resolve, [](EqNode& eq) { eq.setType(EqType::LowPass); eq.setFrequency(400.0f); }, 20000.0f, 1.5, false);
        }
        break;
    case FilterEffect::build:
        if (on) {
            logLine(QStringLiteral("🎛️ FILTER BUILD: ON - Starting sweep"));
            task = startFilterSweep(resolve,
                                    [](EqNode& eq) {
                                        eq.setType(EqType::LowPass);
                                        eq.setFrequency(200.0f);
                                        eq.setBypass(false);
                                    },
                                    20000.0f, 2.0, true);
        } else {
            logLine(QStringLiteral("🎛️ FILTER BUILD: OFF - Releasing filter"));
            task = startFilterSweep(resolve, {}, 20000.0f, 0.3, true);
        }
        break;
    }
    m_filterTask = TaskHandle(task->token);
    m_filterEffects.currentId = task->id;
}

TaskHandle DJEngine::sweepFilter(EqNode* eq, float target, double duration) {
    return TaskHandle(startFilterSweep([eq] { return eq; }, {}, target, duration, false)->token);
}

std::shared_ptr<DJEngine::FilterSweep> DJEngine::startFilterSweep(std::function<EqNode*()> resolve,
                                                                  std::function<void(EqNode&)> before, float target,
                                                                  double duration, bool bypassAfter) {
    auto sweep = std::make_shared<FilterSweep>();
    sweep->id = m_filterEffects.nextId++;
    sweep->resolve = std::move(resolve);
    sweep->before = std::move(before);
    sweep->target = target;
    sweep->duration = std::isfinite(duration) && duration > 0 ? duration : 0.0;
    sweep->bypassAfter = bypassAfter;
    m_filterEffects.running.push_back(sweep);
    // The task starts on a later turn of the GUI thread, in the order the tasks were made.
    QPointer<DJEngine> weak(this);
    std::weak_ptr<FilterSweep> handle = sweep;
    sweep->timer = Clock::shared().scheduleTimer(0.0, false, [weak, handle] {
        auto s = handle.lock();
        if (!weak || !s) return;
        s->eq = s->resolve();
        if (!s->eq) {
            weak->finishFilterSweep(s);
            return;
        }
        if (s->before) s->before(*s->eq);
        s->start = s->eq->frequency();
        weak->filterSweepStep(s);
    });
    return sweep;
}

void DJEngine::filterSweepStep(const std::shared_ptr<FilterSweep>& s) {
    if (s->step >= kSweepSteps || s->token.isCancelled()) {
        finishFilterSweep(s);
        return;
    }
    // A square-root curve: quick at first, slow near the target.
    const double share = std::sqrt(double(s->step) / kSweepSteps);
    s->eq->setFrequency(s->start + (s->target - s->start) * float(share));
    ++s->step;
    QPointer<DJEngine> weak(this);
    std::weak_ptr<FilterSweep> handle = s;
    s->timer = Clock::shared().scheduleTimer(s->duration / kSweepSteps, false, [weak, handle] {
        auto locked = handle.lock();
        if (weak && locked) weak->filterSweepStep(locked);
    });
}

void DJEngine::finishFilterSweep(const std::shared_ptr<FilterSweep>& s) {
    if (s->eq) {
        if (!s->token.isCancelled()) s->eq->setFrequency(s->target);
        // The build ends bypassed, also when cancelled — unless a newer effect has taken the
        // filter over since: its settings stand, so a late bypass would silence that effect.
        const bool superseded = m_filterEffects.currentId != s->id;
        if (s->bypassAfter && !(s->token.isCancelled() && superseded)) s->eq->setBypass(true);
    }
    s->timer.reset();
    std::erase(m_filterEffects.running, s);
}

} // namespace ryvo
