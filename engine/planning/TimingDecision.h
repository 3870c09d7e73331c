// The DJ mix's wait-or-go decision, asked on every 0.1 s tick once the current track has played
// its minimum time: let a drop or an imminent buildup, breakdown or peak play out, wait for a gap
// in the vocals (briefly longer while a quieter passage lies just ahead), and bound every wait so
// that the mix always moves on before the track runs out.
//
// Pure over a TrackFacts snapshot, one live reading and the TimingState the engine keeps for the
// track; GUI thread in practice, but nothing here needs one. The engine applies the answer
// (starts the transition, logs the report) and resets the state at every transition start and
// every change of the current track.
#pragma once

#include "engine/planning/PlanningInputs.h"

namespace ryvo::planning {

// What the decision remembers between ticks of one track.
struct TimingState {
    // Drop tracking.
    double lastDropDetectedTime = 0;   // start of the drop currently or last tracked
    double lastDropEndTime = 0;        // its end, capped
    double lastDropDetectedBeat = 0;
    bool isTrackingDrop = false;
    int dropsWaitedFor = 0;
    bool gracePeriodActive = false;
    // Vocal waiting.
    std::optional<double> vocalWaitStartTime;   // track position where the wait began
    bool isEmergencyTransition = false;
    // Clock seconds of the last drop-tracking report (gates its verbose lines to one every 2 s).
    double lastOptimalPointLogTime = -1e300;
    // Warnings that would otherwise repeat on every tick: each is logged once until what it
    // reports changes (the live analysis comes back, cue points arrive) or the track changes.
    bool warnedNoLiveAnalysis = false;
    bool warnedNoCuePoints = false;

    // Everything above back to its start, as at a new track or a transition start.
    void reset() { *this = TimingState(); }
};

struct TimingAnswer {
    bool wait = false;
    QString reason;   // "emergency", "duration_emergency", "drop", "vocal_disabled", … (in test order)
};

// Everything the decision reads besides the two tracks.
struct TimingContext {
    double position = 0;          // the outgoing deck's position, seconds
    double now = 0;               // clock seconds (only gates log lines)
    TransitionTiming timing = TransitionTiming::extended;
    bool vocalDetectionEnabled = true;
    Live live;
    int cueCacheEntries = 0;      // for the missing-cue-points line
    // The cached point belongs to this track and its minimum time was reached: the cached-drops
    // report has been shown already.
    bool minimumTimeReachedForTrack = false;
    // The crossfade length the mix would use now (seconds); asked only at the vocal wait limit.
    std::function<double()> transitionLength;
};

// Vocals in the track at time t: an instrumental cached drop says no; otherwise the live
// analyser's vocal section, confirmed by the stored timeline around t. Without a live reading the
// answer is no, with one warning (at most once while `warned` stays set, when given).
bool isVocalActive(const TrackFacts& track, double t, const Live& live, const Logger& log, bool* warned = nullptr);
// The timeline between start and end (by share of the duration) is mostly vocal.
bool isVocalDrop(const TrackFacts& track, double start, double end);
// A noticeably quieter vocal passage within the look-ahead, when t lies in a heavy one.
std::optional<double> vocalValleyScan(const TrackFacts& track, double t, double lookAhead, const Logger& log);
// Share of timeline entries above 0.5; nothing without a timeline.
std::optional<double> vocalShare(const TrackFacts& track);

// A time in the track to wait until (a drop in progress or imminent, a buildup, breakdown or peak
// a few seconds ahead), or nothing.
std::optional<double> findOptimalTransitionPoint(const TrackFacts& track, double position, double lookAhead,
                                                 const TimingContext& ctx, TimingState& state, const Logger& log);

TimingAnswer evaluateTransitionTiming(const TrackFacts& out, const TrackFacts& in, const TimingContext& ctx,
                                      TimingState& state, const Logger& log);

} // namespace ryvo::planning
