// The plan of the DJ-mix transition that runs: how long (bars and seconds), which strategy, and
// where the incoming track enters. The transition task records it once it has settled all three.
#pragma once

#include "engine/planning/DynamicCue.h"
#include "engine/planning/StrategySelection.h"
#include "engine/planning/TransitionLength.h"

namespace ryvo::planning {

struct TransitionPlan {
    TransitionLength length;
    TransitionStrategy strategy = TransitionStrategy::standardCrossfade;
    std::optional<double> incomingCue;   // a new entry point, or keep where the deck stands
    double entry = 0;                    // where the incoming track enters (the new cue or the current one)
};

} // namespace ryvo::planning
