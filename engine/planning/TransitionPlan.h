// The plan of one DJ-mix transition, made from value snapshots just before it runs: how long
// (bars and seconds), which strategy, and where the incoming track enters. The transition
// executor consumes it as it stands; planning never touches a deck.
#pragma once

#include "engine/planning/DynamicCue.h"
#include "engine/planning/StrategySelection.h"
#include "engine/planning/TransitionLength.h"

namespace ryvo::planning {

struct PlanInputs {
    TrackFacts outgoing, incoming;
    double outgoingPosition = 0;   // seconds into the outgoing track
    double incomingCue = 0;        // where the incoming deck stands now
    TransitionTiming timing = TransitionTiming::extended;
    PairProfile profile;
    double clashSeverity = 0;      // the pair's measured vocal clash, 0 when none was measured
    Live live;
};

struct TransitionPlan {
    TransitionLength length;
    TransitionStrategy strategy = TransitionStrategy::standardCrossfade;
    std::optional<double> incomingCue;   // a new entry point, or keep where the deck stands
    double entry = 0;                    // where the incoming track enters (the new cue or the current one)
};

TransitionPlan planTransition(const PlanInputs& in, const Logger& log);

} // namespace ryvo::planning
