// Vocal clash check before a transition; see the header.
#include "analysis/vocal/VocalClashDetector.h"

#include "platform/Log.h"

#include <QStringList>

#include <algorithm>
#include <cmath>

namespace ryvo {

namespace {

// Rates how much two tracks' vocals would overlap in a crossfade and recommends how to go on.
// detectClash logs what is known of both tracks, walks their timelines in step from the two
// positions and counts the seconds in which both are above the threshold, asking dropHasVocals
// whether a second inside a drop counts. With enough such seconds it averages the overlap, lets
// findNextClearWindow search the incoming track and picks a recommendation from both. printReport
// only writes a finished result to the log.
QString yesNo(bool b) { return b ? QStringLiteral("true") : QStringLiteral("false"); }

// Unknown values are logged as 0, "false" or "none", so "hasVocals: false" may also mean that
// nothing is known; the "exists" lines tell the two apart.
void describe(const QString& label, const Track& t) {
    const std::optional<QByteArray> data = t.vocalTimelineData();
    const std::optional<QVector<double>> timeline = t.vocalTimeline();
    logLine(label + t.title());
    logLine(QStringLiteral("   - vocalTimelineData exists: ") + yesNo(data.has_value()));
    logLine(QStringLiteral("   - vocalTimelineData size: ") + QString::number(data ? data->size() : 0) + QStringLiteral(" bytes"));
    logLine(QStringLiteral("   - vocalTimeline exists: ") + yesNo(timeline.has_value()));
    logLine(QStringLiteral("   - vocalTimeline count: ") + QString::number(timeline ? timeline->size() : 0) +
            QStringLiteral(" seconds"));
    logLine(QStringLiteral("   - hasVocals: ") + yesNo(t.hasVocals().value_or(false)));
    logLine(QStringLiteral("   - detection method: ") + t.vocalDetectionMethod().value_or(QStringLiteral("none")));
}

// Index 12 with value 0.63 gives "12s:63%".
QString pair(int index, double value) {
    return QString::number(index) + QStringLiteral("s:") + QString::asprintf("%.0f", value * 100) + QStringLiteral("%");
}

} // namespace

QString recommendationText(ClashRecommendation r) {
    // There is no default label, so a compiler can warn when a new enumerator lacks its text. The
    // empty string below is for values outside the enumeration.
    switch (r) {
    case ClashRecommendation::clearToMix: return QStringLiteral("✅ Clear to mix");
    case ClashRecommendation::delayTransition: return QStringLiteral("⏱️  Delay transition for better timing");
    case ClashRecommendation::useEQ: return QStringLiteral("🎚️ Use EQ to reduce vocal clash");
    case ClashRecommendation::mixAnyway: return QStringLiteral("⚠️ Vocal clash detected, mixing anyway");
    }
    return {};
}

VocalClashResult VocalClashDetector::detectClash(const Track& outgoing, const Track& incoming,
                                                 const std::optional<QVector<DropPoint>>& drops, double outgoingPosition,
                                                 double incomingPosition, double windowLength) const {
    // Whole-second indices come from these; a negative or non-finite one would index before the
    // timeline or overflow the conversion.
    const double limit = 1e9;
    // The limit also keeps a position plus an offset below 2e9, which still fits the int used for
    // the logged pairs.
    auto usable = [limit](double v) { return std::isfinite(v) && v >= 0 && v < limit; };
    if (!usable(outgoingPosition) || !usable(incomingPosition) || !usable(windowLength)) {
        logLine(QStringLiteral("⚠️ [VocalClash] Invalid position or window (") + QString::number(outgoingPosition) +
                QStringLiteral(", ") + QString::number(incomingPosition) + QStringLiteral(", ") +
                QString::number(windowLength) + QStringLiteral(") - no clash check"));
        return {};
    }

    logLine(QStringLiteral("🔍 [VocalClash] Checking vocal data:"));
    describe(QStringLiteral("   Outgoing track: "), outgoing);
    describe(QStringLiteral("   Incoming track: "), incoming);

    const std::optional<QVector<double>> out = outgoing.vocalTimeline();
    const std::optional<QVector<double>> in = incoming.vocalTimeline();
    // The caller gets the same default result as for a checked pair without a clash; only the log
    // shows the difference.
    if (!out || !in) {
        logLine(QStringLiteral("⚠️ [VocalClash] No vocal timeline data - using fallback (no clash)"));
        return {};
    }
    logLine(QStringLiteral("✅ [VocalClash] Vocal data found, analyzing..."));
    logLine(QStringLiteral("   Outgoing timeline: ") + QString::number(out->size()) + QStringLiteral(" seconds"));
    logLine(QStringLiteral("   Incoming timeline: ") + QString::number(in->size()) + QStringLiteral(" seconds"));

    // Fractions are cut off, not rounded: a window of 8.9 s compares 8 seconds, and position 200.7
    // starts at index 200.
    const int64_t W = int64_t(windowLength), o = int64_t(outgoingPosition), n = int64_t(incomingPosition);
    QStringList outPairs, inPairs;
    int clashSeconds = 0;
    double sum = 0;
    for (int64_t i = 0; i < W; ++i) {
        const int64_t a = o + i, b = n + i;
        // The comparison ends with the shorter remainder. Seconds past either track's end count as
        // no clash, although the log still gives W as the total.
        if (a >= out->size() || b >= in->size()) break;
        const double va = (*out)[qsizetype(a)], vb = (*in)[qsizetype(b)];
        outPairs << pair(int(a), va);
        inPairs << pair(int(b), vb);
        if (drops) {
            // Both ends of a drop belong to it, and the first drop that holds the second decides.
            // The pairs were logged before this test, so the log also shows seconds that are left
            // out here.
            const auto drop = std::find_if(drops->begin(), drops->end(), [a](const DropPoint& d) {
                return d.startTime <= double(a) && double(a) <= d.endTime;
            });
            if (drop != drops->end() && !dropHasVocals(*out, outgoing, drop->startTime, drop->endTime)) continue;
        }
        // A value exactly at the threshold does not count. The quieter voice sets the overlap: 0.9
        // against 0.6 adds 0.6. Counted seconds need not be adjacent.
        if (va > vocalPresentThreshold && vb > vocalPresentThreshold) {
            ++clashSeconds;
            sum += std::min(va, vb);
        }
    }
    logLine(QStringLiteral("   📊 Overlap vocal values (threshold: ") +
            QString::number(int(std::lround(vocalPresentThreshold * 100))) + QStringLiteral("%):"));
    logLine(QStringLiteral("      OUT: ") + outPairs.join(QLatin1Char(' ')));
    logLine(QStringLiteral("      IN:  ") + inPairs.join(QLatin1Char(' ')));
    logLine(QStringLiteral("      Clash seconds: ") + QString::number(clashSeconds) + QStringLiteral("/") +
            QString::number(W) + QStringLiteral(" (need ") + QString::number(minClashDuration) +
            QStringLiteral(" for a clash)"));

    VocalClashResult r;
    r.clashSeconds = clashSeconds;
    // Below the minimum only clashSeconds is filled in; severity, clear point and recommendation
    // keep their defaults.
    if (clashSeconds < minClashDuration) return r;
    r.hasClash = true;
    r.severity = sum / clashSeconds;
    // The search starts at the incoming track's first second, whatever incomingPosition is, and
    // looks for a stretch as long as the window.
    r.nextClearPoint = findNextClearWindow(*in, 0, int(std::min<int64_t>(W, 1 << 30)), maxLookaheadTime);
    const auto& p = r.nextClearPoint;
    // The order of the tests matters. Severity 0.8 with a clear point at 10 s means delay; 0.6
    // means EQ whatever the clear point; 0.8 without a clear point means mixing anyway. The last
    // branch is left with severities above 0.7 whose clear point is at 15 s or later. With the
    // default threshold every counted second exceeds 0.5, so the branch for 0.5 and below matters
    // only with a lower threshold.
    if (r.severity > 0.7 && p && *p < 15)
        r.recommendation = ClashRecommendation::delayTransition;
    else if (r.severity > 0.5 && r.severity <= 0.7)
        r.recommendation = ClashRecommendation::useEQ;
    else if (r.severity <= 0.5 || !p)
        r.recommendation = ClashRecommendation::mixAnyway;
    else
        r.recommendation = *p < maxLookaheadTime ? ClashRecommendation::delayTransition : ClashRecommendation::mixAnyway;
    return r;
}

// Times are scaled by the track's duration instead of being used as indices, so the timeline need
// not hold exactly one value per second. For 200 values over 200 s, a drop from 60 to 75 s covers
// indices 60 to 75, 16 values. Ten of them above 0.5 make 0.625 and pass; nine make 0.5625 and
// need a mean above 0.55 instead.
bool VocalClashDetector::dropHasVocals(const QVector<double>& timeline, const Track& track, double start, double end) {
    const double d = track.duration();
    if (!(d > 0)) return false;
    const int count = int(timeline.size());
    const double fromRaw = start / d * count, toRaw = end / d * count;
    if (!std::isfinite(fromRaw) || !std::isfinite(toRaw)) return false;
    // Clamping comes before the conversion because a double outside int's range has no defined int
    // value.
    const int from = std::max(0, int(std::clamp(fromRaw, -1e9, 1e9)));
    const int to = std::min(count - 1, int(std::clamp(toRaw, -1e9, 1e9)));
    // A span of fewer than two values counts as free of vocals; an empty timeline ends here too,
    // since its last index is -1.
    if (from >= to) return false;
    double sum = 0;
    int above = 0;
    for (int i = from; i <= to; ++i) {
        sum += timeline[i];
        if (timeline[i] > 0.5) ++above;
    }
    const int m = to - from + 1;
    if (sum / m > 0.55) return true;
    return double(above) / m > 0.6;
}

std::optional<int> VocalClashDetector::findNextClearWindow(const QVector<double>& timeline, int first, int length,
                                                           int limit) {
    const int64_t count = timeline.size();
    const int64_t last = std::min<int64_t>(count - length, int64_t(first) + limit);
    // A timeline no longer than the window has nothing to search. The bound on last also keeps
    // every read below inside the timeline.
    if (last <= first || length <= 0) return std::nullopt;
    for (int64_t j = first; j < last; ++j) {
        int below = 0;
        for (int64_t k = j; k < j + length; ++k)
            if (timeline[qsizetype(k)] < 0.5) ++below;
        // A window of 8 needs 6 quiet values: 6/8 is 0.75, while 5/8 is 0.625 and fails.
        if (double(below) / length > 0.7) return int(j);
    }
    return std::nullopt;
}

void VocalClashDetector::printReport(const VocalClashResult& r, const QString& outgoingTitle,
                                     const QString& incomingTitle) const {
    const QString rule(80, QLatin1Char('='));
    logLine(QString());
    logLine(rule);
    logLine(QStringLiteral("🎤 VOCAL CLASH ANALYSIS"));
    logLine(rule);
    logLine(QStringLiteral("Outgoing: ") + outgoingTitle);
    logLine(QStringLiteral("Incoming: ") + incomingTitle);
    logLine(QString());
    // A check that could not run carries the same default result and is therefore reported as
    // clear.
    if (r.hasClash) {
        logLine(QStringLiteral("⚠️  VOCAL CLASH DETECTED"));
        logLine(QStringLiteral("   Severity: ") + QString::asprintf("%.0f%%", r.severity * 100));
        logLine(QStringLiteral("   Duration: ") + QString::number(r.clashSeconds) + QStringLiteral(" seconds"));
        logLine(QStringLiteral("   Recommendation: ") + recommendationText(r.recommendation));
        if (!r.nextClearPoint)
            logLine(QStringLiteral("   No clear window found in next ") + QString::number(maxLookaheadTime) +
                    QStringLiteral(" seconds"));
        else
            logLine(QStringLiteral("   Next clear point: ") + QString::number(*r.nextClearPoint) +
                    QStringLiteral(" seconds (wait ") + QString::number(*r.nextClearPoint) + QStringLiteral(" seconds)"));
    } else {
        logLine(QStringLiteral("✅ NO CLASH - Clear to mix"));
    }
    logLine(rule);
    logLine(QString());
}

} // namespace ryvo
