// The default blend: 100 steps along crossfadeGains, raised by the monitor's gain compensation,
// with a bass swap that waits for the incoming deck's bass as the monitor hears it (ramped from
// 40 % to 60 % of the way while it is there); where it never comes the outgoing bass stays to the
// end (a swap to a deck without bass is a hole in the mix); the
// incoming mids and highs open over the first half, the outgoing ones close over the second.
#pragma once

#include "engine/transitions/Strategy.h"

namespace ryvo::transitions {

class StandardCrossfade final : public SteppedExecutor {
public:
    void setUp(Frame& frame) override;
    Volumes step(Frame& frame, int step, double progress) override;
    bool bassSwapped() const { return m_bassSwapped; }

protected:
    // The swap ramps from 40 % once the incoming bass is there.
    std::optional<double> bassHandoverProgress() const override { return 0.4; }

private:
    bool m_bassSwapped = false;
    bool m_holdLogged = false;
};

} // namespace ryvo::transitions
