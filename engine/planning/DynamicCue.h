// Where the incoming track enters: candidate entry points from its cue points, each scored against
// what is playing now (the live energy of the master output), the incoming vocals around and just
// after the point, its phrase grid and its sections. A new cue is proposed only when the best
// candidate lies at least 2 s from the current one. Pure apart from its log lines.
#pragma once

#include "engine/planning/PlanningInputs.h"

namespace ryvo::planning {

struct CueCandidate {
    double position = 0;
    QString label;   // "cueIn", "entry", "peak", "breakdown", "buildupN", "dropN"
    double score = 0;
};

struct DynamicCueResult {
    std::optional<double> cue;            // the new cue, or nothing to keep the current one
    QVector<CueCandidate> ranked;         // best first
    QString context;                      // "HIGH", "LOW", "MEDIUM" (empty without cue points)
    double maxCue = 0;
};

double vocalLevelAround(int radius, const QVector<double>& timeline, double t);
double vocalLevelAhead(const QVector<double>& timeline, double t, double span);
double sectionCueBonus(const TrackFacts& incoming, double t);
double phraseCueBonus(const TrackFacts& incoming, double t, double phraseSeconds, double beatSeconds);
// Is the outgoing track singing at its position (its timeline by share played, else the live
// analyser's vocal section)?
bool isOutgoingVocalNow(const TrackFacts& outgoing, double outgoingPosition, const Live& live);

DynamicCueResult selectDynamicCue(const TrackFacts& incoming, const TrackFacts& outgoing, double currentCue, double outgoingPosition,
                                  TransitionTiming timing, const Live& live, const Logger& log);

} // namespace ryvo::planning
