// A short dip of the outgoing deck (five 20 ms steps down to 0.7), then an instant switch: the
// outgoing deck silent with its bands cut, the incoming deck at full volume; 100 ms later the
// executor returns. No step clock, so no drift correction and no progress lines.
#pragma once

#include "engine/transitions/Strategy.h"

namespace ryvo::transitions {

class HardCut final : public Executor {
public:
    void run(const std::shared_ptr<Frame>& frame, double duration, std::function<void()> done) override;
    // The switch comes after five 20 ms dips, whatever the duration.
    double handoverSeconds(const Frame&, double) const override { return 0.1; }

private:
    void dip(const std::shared_ptr<Frame>& frame, int i, std::function<void()> done);
    void cut(const std::shared_ptr<Frame>& frame, std::function<void()> done);
};

} // namespace ryvo::transitions
