// The plain values the transition planning decides over: the facts of a track (with its cached
// cue points and sections), one reading of the live analyser, the user's settings. The engine
// copies them from its tracks and caches on the GUI thread; every planning function takes them by
// value or reference and touches nothing else, so each rule is testable without an engine, a graph
// or a clock.
#pragma once

#include "analysis/structure/CuePoints.h"
#include "analysis/structure/TrackStructureAnalyzer.h"
#include "engine/EngineTypes.h"

#include <QSet>
#include <QString>
#include <QUuid>
#include <QVector>
#include <functional>
#include <optional>

namespace ryvo::planning {

using Logger = std::function<void(const QString&)>;

// The values of one Track that planning reads, and what the engine has cached about it.
struct TrackFacts {
    QUuid id;
    QString title;
    QString genre;
    QString camelotKey;
    QSet<QString> compatibleKeys;
    double duration = 0;      // seconds; 0 or less: unknown
    double smartBPM = 0;      // the working tempo; 0 or less (or not finite): unknown
    double cueIn = 0, cueDrop = 0, cueOut = 0;
    std::optional<double> cueBreak, cuePeak;
    double energy = 0;
    bool hasVocals = false;   // only a stored true counts
    std::optional<QVector<double>> beatGrid;
    std::optional<QVector<double>> vocalTimeline;
    std::optional<OptimalCuePoints> cues;          // the cue-point cache's entry
    std::optional<TrackStructureResult> structure; // the structure cache's entry

    // Copies the stored fields; `cues` and `structure` stay empty for the caller to fill.
    static TrackFacts of(const Track& track);
    // The tempo when it is a positive finite number, else `fallback`.
    double tempoOr(double fallback) const;
    // The section holding `time`, if the structure is known.
    std::optional<TrackSection> sectionAt(double time) const;
    bool hasTimeline() const { return vocalTimeline && !vocalTimeline->isEmpty(); }
};

// One reading of the live analyser of the master output (not of one deck).
struct LiveReading {
    float overallEnergy = 0, bassEnergy = 0, midEnergy = 0, highEnergy = 0;
    float vocalPresence = 0, beatStrength = 0;
    bool isVocalSection = false;
};
using Live = std::optional<LiveReading>;

// Share of the playable length after the cue-in at which a track is meant to be left.
double timingFraction(TransitionTiming timing);
// "Quick Mix (25%)" …
QString timingLabel(TransitionTiming timing);
// "quickMix" …
QString timingCaseName(TransitionTiming timing);
// cueIn + (duration − cueIn) × the timing's fraction.
double transitionMark(const TrackFacts& track, TransitionTiming timing);

// Number formats of the log lines.
QString f0(double v);
QString f1(double v);
QString f2(double v);
QString pct(double share);   // a 0 to 1 value as "%.0f%%"
// Whole part for log lines and counts; 0 for a value that is not finite or out of range.
qint64 whole(double v);

} // namespace ryvo::planning
