// Whether the outgoing and the incoming track both carry vocals during a crossfade: their vocal
// timelines are compared second by second over the window (seconds inside a drop of the outgoing
// track that holds no real vocals are left out), the overlap is rated, a stretch of the incoming
// track mostly free of vocals is looked for, and a way to go on is recommended. GUI thread; keeps
// no state between checks.
#pragma once

#include "analysis/structure/CuePoints.h"
#include "library/Track.h"

#include <QString>
#include <QVector>

#include <optional>
#include <vector>

namespace ryvo {

enum class ClashRecommendation { clearToMix = 0, delayTransition = 1, useEQ = 2, mixAnyway = 3 };
QString recommendationText(ClashRecommendation r);

struct VocalClashResult {
    bool hasClash = false;
    double severity = 0;          // mean of the smaller value over the counted clash seconds
    int clashSeconds = 0;         // counted clash seconds, also when below the minimum
    ClashRecommendation recommendation = ClashRecommendation::clearToMix;
    std::optional<int> nextClearPoint;   // seconds from the incoming track's start
};

class VocalClashDetector {
public:
    VocalClashDetector(double vocalPresentThreshold = 0.5, int minClashDuration = 4, int maxLookaheadTime = 30)
        : vocalPresentThreshold(vocalPresentThreshold), minClashDuration(minClashDuration),
          maxLookaheadTime(maxLookaheadTime) {}

    const double vocalPresentThreshold;
    const int minClashDuration;
    const int maxLookaheadTime;

    // Positions and the window in seconds. A negative or non-finite position or window is no
    // check at all: no clash, with one log line.
    VocalClashResult detectClash(const Track& outgoing, const Track& incoming,
                                 const std::optional<QVector<DropPoint>>& outgoingDrops, double outgoingPosition,
                                 double incomingPosition, double windowLength) const;
    void printReport(const VocalClashResult& result, const QString& outgoingTitle, const QString& incomingTitle) const;

    // Whether a drop's span of the timeline really holds vocals.
    static bool dropHasVocals(const QVector<double>& timeline, const Track& track, double start, double end);
    // The first offset in [first, first + limit) whose window of `length` values is more than 70 %
    // below 0.5.
    static std::optional<int> findNextClearWindow(const QVector<double>& timeline, int first, int length, int limit);
};

} // namespace ryvo
