// GUI thread. See HardCut.h.
#include "engine/transitions/HardCut.h"

#include <algorithm>

namespace ryvo::transitions {

// The run is a chain of pauses: dip() calls itself until its fifth step, then cut() switches the
// decks. `done` moves from link to link and goes to the last pause, so a transition stopped on the
// way never calls it.
void HardCut::run(const std::shared_ptr<Frame>& frame, double duration, std::function<void()> done) {
    // Only reported: the timing below is fixed whatever the duration.
    const double cutTime = std::min(0.1 * duration, 0.5);
    frame->log(QStringLiteral("   ✂️ Hard Cut: Instant switch in ") + QString::asprintf("%.0f", cutTime * 1000) + QStringLiteral("ms"));
    const EqUnits& eq = frame->eq();
    for (audio::EqNode* u : {eq.inBass, eq.inMid, eq.inHigh}) u->setGain(0.0f);
    dip(frame, 1, std::move(done));
}

void HardCut::dip(const std::shared_ptr<Frame>& frame, int i, std::function<void()> done) {
    // With i from 1 to 5 the outgoing volume goes 0.94, 0.88, 0.82, 0.76, 0.70, while the incoming
    // deck stays silent although its bands are already flat.
    frame->setVolumes(1.0f + (float(i) / -5.0f) * 0.3f, 0.0f);
    auto self = std::static_pointer_cast<HardCut>(shared_from_this());
    // The captured `self` keeps the executor alive until the pause fires; `mutable` lets `done` be
    // moved on instead of copied.
    frame->pause(0.02, [self, frame, i, done = std::move(done)]() mutable {
        if (i >= 5)
            self->cut(frame, std::move(done));
        else
            self->dip(frame, i + 1, std::move(done));
    });
}

void HardCut::cut(const std::shared_ptr<Frame>& frame, std::function<void()> done) {
    frame->setVolumes(0.0f, 1.0f);
    const EqUnits& eq = frame->eq();
    for (audio::EqNode* u : {eq.outBass, eq.outMid, eq.outHigh}) u->setGain(-24.0f);
    frame->log(QStringLiteral("   ✂️ CUT! Outgoing killed, incoming at full volume"));
    frame->pause(0.1, std::move(done));
}

} // namespace ryvo::transitions
