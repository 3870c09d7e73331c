// GUI thread. See Strategy.h.
#include "engine/transitions/Strategy.h"

#include "engine/transitions/BassFollow.h"
#include "engine/transitions/BlendAndQuickSwap.h"
#include "engine/transitions/DropExit.h"
#include "engine/transitions/EchoOut.h"
#include "engine/transitions/HardCut.h"
#include "engine/transitions/StandardCrossfade.h"
#include "engine/transitions/SweepAndDoubleDrop.h"
#include "engine/transitions/VocalDodge.h"

#include "analysis/vocal/VocalDetectionManager.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace ryvo::transitions {

// The segments meet at their edges (1.0 and 0.7 at 0.4, 0.85 and 0.95 at 0.6), so a change to one
// end value must be made in its neighbour too or the volume jumps. Half-way gives 0.925 and 0.825.
Volumes crossfadeGains(double x) {
    constexpr double halfPi = std::numbers::pi / 2;
    if (x < 0.4) return {1.0f, 0.7f * float(std::sin(x / 0.4 * halfPi))};
    if (x < 0.6) {
        const float b = float((x - 0.4) / 0.2);
        return {1.0f - 0.15f * b, 0.7f + 0.25f * b};
    }
    const float b = float((x - 0.6) / 0.4);
    return {0.85f * float(std::cos(double(b) * halfPi)), 0.95f + 0.05f * b};
}

BassGains bassCrossing(double t) {
    constexpr double floorDB = -24, exponentDB = 26;
    // A share that is not finite counts as 0, which keeps the full bass on the outgoing deck.
    const double a = std::clamp(std::isfinite(t) ? t : 0.0, 0.0, 1.0) * std::numbers::pi / 2;
    // The test for a positive amplitude keeps log10 away from zero, as for the incoming sine at t
    // = 0. The floor holds until the amplitude passes about 0.12, so the incoming bass starts to
    // rise only at t of about 0.08. At t = 0.2 the pair is roughly −0.6 and −13.3 dB.
    const auto gain = [&](double amplitude) { return float(amplitude > 0 ? std::max(floorDB, exponentDB * std::log10(amplitude)) : floorDB); };
    return {gain(std::cos(a)), gain(std::sin(a))};
}

QString progressLine(int step, const EqUnits& eq, Volumes v) {
    auto g = [](const audio::EqNode* u) { return QString::asprintf("%.1f", u ? double(u->gain()) : 0.0); };
    return QStringLiteral("🔍 EQ MID-XFADE [%1%] OUT B=").arg(step) + g(eq.outBass) + QStringLiteral(" M=") + g(eq.outMid) +
           QStringLiteral(" H=") + g(eq.outHigh) + QStringLiteral(" | IN B=") + g(eq.inBass) + QStringLiteral(" M=") + g(eq.inMid) +
           QStringLiteral(" H=") + g(eq.inHigh) + QStringLiteral(" | vol out=") + QString::asprintf("%.2f", double(v.outgoing)) +
           QStringLiteral(" in=") + QString::asprintf("%.2f", double(v.incoming));
}

void SteppedExecutor::run(const std::shared_ptr<Frame>& frame, double duration, std::function<void()> done) {
    // Set before setUp(), which may read it: DropExit places its swap window from this value.
    m_duration = duration;
    setUp(*frame);
    const int n = steps();
    // A new follower for each run, so nothing it holds carries over from an earlier one.
    m_bassFollow = std::make_shared<BassFollow>();
    m_bassFollow->reset(runSeconds(duration), frame->beatSeconds());
    // The step callback owns the executor through `self`, so the caller may drop its own pointer
    // while the clock runs. shared_from_this() needs the object to be held by a shared_ptr
    // already, as makeExecutor() returns it.
    auto self = std::static_pointer_cast<SteppedExecutor>(shared_from_this());
    frame->runSteps(
        n, runSeconds(duration),
        [self, frame, n](int s, double p) {
            // step() is evaluated as an argument, so its gains are set before apply() works on
            // them; the volumes that reach the frame, and the progress line below, come after that
            // adjustment. `s >= n` marks the final call.
            const Volumes v = self->m_bassFollow->apply(*frame, p, s >= n, self->step(*frame, s, p));
            frame->setVolumes(v.outgoing, v.incoming);
            if (self->reportsProgress() && (s == 25 || s == 50 || s == 75 || s == 99)) frame->log(progressLine(s, frame->eq(), v));
            // Neither the first nor the final step is nudged; with 100 steps the corrections fall
            // on 5, 10 and so on up to 95.
            if (s > 0 && s < n && s % 5 == 0) frame->microNudge();
        },
        std::move(done));
}

bool bothGenresVocalHeavy(const Frame& frame) {
    return vocalExpectation(frame.genre(true)) == GenreVocalExpectation::high && vocalExpectation(frame.genre(false)) == GenreVocalExpectation::high;
}

std::shared_ptr<Executor> makeExecutor(planning::TransitionStrategy strategy, bool* fellBack) {
    using S = planning::TransitionStrategy;
    if (fellBack) *fellBack = false;
    // There is no default case, so a compiler that checks enum switches can point out a strategy
    // without a row. A value matching none of them leaves the switch and gets the standard
    // crossfade with `fellBack` set, so the result is never null.
    switch (strategy) {
    case S::dropExitParallelBuild: return std::make_shared<DropExit>();
    case S::vocalDodge: return std::make_shared<VocalDodge>();
    case S::vocalDodgeEchoOut: return std::make_shared<VocalDodgeEchoOut>();
    case S::breakdownBlend: return std::make_shared<BreakdownBlend>();
    case S::energyMatchQuickSwap: return std::make_shared<QuickSwap>();
    case S::filterSweep: return std::make_shared<FilterSweep>();
    case S::echoOut: return std::make_shared<EchoOut>();
    case S::hardCut: return std::make_shared<HardCut>();
    case S::doubleDrop: return std::make_shared<DoubleDrop>();
    case S::standardCrossfade: return std::make_shared<StandardCrossfade>();
    }
    if (fellBack) *fellBack = true;
    return std::make_shared<StandardCrossfade>();
}

} // namespace ryvo::transitions
