/*
 * Gathers length, strategy and incoming cue into one plan; each is worked out from the same
 * inputs, and none reads another's answer.
 */
#include "engine/planning/TransitionPlan.h"

namespace ryvo::planning {

TransitionPlan planTransition(const PlanInputs& in, const Logger& log) {
    TransitionPlan plan;
    plan.length = calculateTransitionDuration(&in.outgoing, in.incoming, in.timing, in.profile, in.clashSeverity, log);
    plan.strategy = selectTransitionStrategy(in.outgoing, in.incoming, in.outgoingPosition, in.clashSeverity, in.live, log);
    plan.incomingCue = selectDynamicCue(in.incoming, in.outgoing, in.incomingCue, in.outgoingPosition, in.timing, in.live, log).cue;
    // Without a new cue, the entry is the cue position the inputs carried.
    plan.entry = plan.incomingCue.value_or(in.incomingCue);
    return plan;
}

} // namespace ryvo::planning
