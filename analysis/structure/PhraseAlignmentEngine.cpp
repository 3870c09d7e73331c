// Phrase grid and phrase-aligned entry cues; pure computations on stored track values, called on
// the GUI thread during deck loads and before mixes.
#include "analysis/structure/PhraseAlignmentEngine.h"

#include "analysis/AnalysisSupport.h"
#include "platform/Log.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace ryvo {

namespace {

using analysis::fmt;

// A decimal whole number with an optional sign; nothing for anything else (or too many digits).
std::optional<int> decimalInt(const QString& text) {
    qsizetype i = 0;
    bool negative = false;
    if (!text.isEmpty() && (text[0] == u'+' || text[0] == u'-')) {
        negative = text[0] == u'-';
        i = 1;
    }
    if (i == text.size() || text.size() - i > 9) return std::nullopt;
    int value = 0;
    for (; i < text.size(); ++i) {
        if (text[i] < u'0' || text[i] > u'9') return std::nullopt;
        value = value * 10 + (text[i].unicode() - u'0');
    }
    return negative ? -value : value;
}

double rangeOf(const QVector<double>& v) {
    if (v.isEmpty()) return 0;
    const auto [lo, hi] = std::minmax_element(v.cbegin(), v.cend());
    return *hi - *lo;
}

} // namespace

QString PhraseBoundary::summaryText() const {
    return QStringLiteral("Phrase ") + QString::number(phraseNumber) + QStringLiteral(" @ bar ") +
           QString::number(barNumber) + QStringLiteral(" (") + fmt("%.1f", position) + QStringLiteral("s, conf=") +
           fmt("%.0f%%", confidence * 100) + QStringLiteral(")");
}

namespace PhraseAlignmentEngine {

int beatsPerBar(const std::optional<QString>& timeSignature) {
    if (!timeSignature) return 4;
    const QStringList pieces = timeSignature->split(QLatin1Char('/'), Qt::SkipEmptyParts);
    if (pieces.isEmpty()) return 4;
    const std::optional<int> beats = decimalInt(pieces.first());
    if (!beats) return 4;
    return std::clamp(*beats, 2, 12);
}

QVector<double> barEnergies(const QVector<double>& barPositions, const std::optional<QVector<double>>& energyCurve,
                            double duration) {
    const qsizetype n = barPositions.size();
    if (!energyCurve || energyCurve->isEmpty()) return QVector<double>(n, 0.5);
    const QVector<double>& curve = *energyCurve;
    const double length = double(curve.size());
    QVector<double> out;
    out.reserve(n);
    for (qsizetype k = 0; k < n; ++k) {
        const double s = barPositions[k];
        double x = k + 1 < n ? barPositions[k + 1] : duration;
        if (std::isnan(x)) x = s;
        // Whole seconds, compared as doubles so that no value outside the curve is ever converted.
        const double first = std::trunc(s);
        if (!std::isfinite(s) || first >= length) {
            out.push_back(0.5);
            continue;
        }
        const double last = std::min(length - 1, std::trunc(x));
        const double from = std::max(first, 0.0);
        if (last < from) {
            out.push_back(0.5);
            continue;
        }
        double sum = 0;
        for (qsizetype i = qsizetype(from); i <= qsizetype(last); ++i) sum += curve[i];
        out.push_back(sum / (last - from + 1));
    }
    return out;
}

int detectPhraseLength(const QVector<double>& e) {
    const qsizetype n = e.size();
    if (n < 8) return 8;
    const qsizetype m = n - 1;
    QVector<double> d(m);
    for (qsizetype i = 0; i < m; ++i) d[i] = std::abs(e[i + 1] - e[i]);
    QVector<double> sorted = d;
    std::sort(sorted.begin(), sorted.end());
    const qsizetype index = m - 1 - m / 4;
    const double threshold = index >= 0 ? sorted[index] : 0.1;
    QVector<qsizetype> changes;
    for (qsizetype i = 0; i < m; ++i)
        if (d[i] > threshold) changes.push_back(i + 1);

    // Phrases run on 8-, 16- and 32-bar lines; a 4-bar reading would put boundaries off them.
    double best = 0;
    int result = 8;
    for (const int c : {8, 16, 32}) {
        if (c > n / 2) continue;
        double hits = 0;
        for (const qsizetype p : changes) {
            const qsizetype r = p % c;
            if (r == 0 || r == 1 || r == c - 1) hits += 1;
        }
        QVector<double> starts, middles;
        for (qsizetype j = 0; j < n - c; j += c) {
            starts.push_back(e[j]);
            middles.push_back(e[std::min(n - 1, j + c / 2)]);
        }
        double score = hits;
        if (rangeOf(starts) > 0.8 * rangeOf(middles)) score += 2;
        if (!changes.isEmpty()) score = score / double(changes.size()) * 10;
        if (c == 8 || c == 16) score *= 1.2;
        if (score > best) {
            best = score;
            result = c;
        }
    }
    return result;
}

PhraseAnalysisResult analyzePhrases(const std::optional<QVector<double>>& beatGrid,
                                    const std::optional<QVector<double>>& energyCurve,
                                    const std::optional<QString>& timeSignature, double bpm, double duration) {
    const int b = beatsPerBar(timeSignature);
    const bool knownDuration = std::isfinite(duration) && duration > 0;
    QVector<double> bars;
    const bool gridIsFinite = beatGrid && std::all_of(beatGrid->cbegin(), beatGrid->cend(),
                                                      [](double t) { return std::isfinite(t); });
    if (beatGrid && beatGrid->size() >= 2 * b) {
        const QVector<double>& grid = *beatGrid;
        // Bars start on the grid's first beat: the analysis lays the grid from bar 1, read per beat
        // from the bands, chords and kicks of the whole track. The per-second energy curve places
        // a section change only within its second and often trails the bar line by a beat (a
        // drop-out after a last hit on the one), so it does not move them. The bar grid reaches
        // back to the track's start at the grid's tempo.
        const qsizetype first = 0;
        const double barLength = b * (grid.last() - grid.first()) / double(grid.size() - 1);
        if (gridIsFinite && barLength > 0 && grid[first] / barLength < 1e5) {
            // Down to a quarter beat before the start (a first downbeat at 0 read a hair early).
            for (double t = grid[first] - barLength; t >= -0.25 * barLength / b; t -= barLength)
                if (!knownDuration || t < duration) bars.push_front(std::max(t, 0.0));
        }
        // Every b-th beat of the grid from there, up to the track's end (a grid may run past a
        // stored length).
        for (qsizetype i = first; i < grid.size(); i += b) {
            const double t = grid[i];
            if (knownDuration && !(t < duration)) break;
            bars.push_back(t);
        }
    } else {
        const double start = beatGrid && !beatGrid->isEmpty() ? beatGrid->first() : 0.0;
        if (std::isfinite(duration) && std::isfinite(start) && start < duration) {
            // A tempo below 60 (or none) is read as 60, so bars are never shorter than that allows.
            const double barTempo = std::isfinite(bpm) ? std::max(60.0, bpm) : 60.0;
            const double barLength = b * 60.0 / barTempo;
            for (qsizetype k = 0;; ++k) {
                const double t = start + double(k) * barLength;
                if (!(t < duration)) break;
                bars.push_back(t);
            }
        }
    }

    const QVector<double> energies = barEnergies(bars, energyCurve, duration);
    const int L = detectPhraseLength(energies);

    QVector<PhraseBoundary> boundaries;
    // Eight beats before the end; without a positive, finite tempo there is no such limit and no
    // boundary is placed.
    if (std::isfinite(bpm) && bpm > 0) {
        const double limit = duration - 8 * 60.0 / bpm;
        for (qsizetype i = 0; i < bars.size(); i += L) {
            const double t = bars[i];
            if (t > limit) break;
            double c;
            if (i == 0) {
                c = 0.5 + 0.15;
            } else {
                c = 0.5 + std::min(2 * std::abs(energies[i] - energies[i - 1]), 0.3);
                if (i % 16 == 0)
                    c += 0.15;
                else if (i % 8 == 0)
                    c += 0.1;
            }
            if (t / duration < 0.1 || t / duration > 0.9) c *= 0.8;
            c = std::min(c, 1.0);
            PhraseBoundary boundary;
            boundary.position = t;
            boundary.barNumber = int(i);
            boundary.phraseNumber = int(boundaries.size());
            boundary.phraseLength = L;
            boundary.confidence = c;
            boundary.isDownbeat = true;
            boundary.energyAtBoundary = energies[i];
            boundaries.push_back(boundary);
        }
    }

    logLine(QStringLiteral("🎼 Phrase Analysis: ") + QString::number(bars.size()) + QStringLiteral(" bars, phrase=") +
            QString::number(L) + QStringLiteral(" bars, ") + QString::number(boundaries.size()) +
            QStringLiteral(" boundaries detected"));

    PhraseAnalysisResult result;
    result.trackDuration = duration;
    result.bpm = bpm;
    result.detectedPhraseLength = L;
    result.boundaries = std::move(boundaries);
    result.barPositions = std::move(bars);
    return result;
}

std::optional<PhraseBoundary> nearestBoundary(const QVector<PhraseBoundary>& boundaries, double t, double window) {
    std::optional<PhraseBoundary> best;
    double bestDistance = std::numeric_limits<double>::infinity();
    for (const PhraseBoundary& b : boundaries) {
        const double distance = std::abs(b.position - t);
        if (!(distance <= window)) continue;
        // Ascending positions: a later boundary wins only when strictly nearer.
        if (!best || distance < bestDistance) {
            best = b;
            bestDistance = distance;
        }
    }
    return best;
}

std::optional<PhraseBoundary> lastBoundary(const QVector<PhraseBoundary>& boundaries, double t) {
    for (auto it = boundaries.crbegin(); it != boundaries.crend(); ++it)
        if (it->position <= t + 0.1) return *it;
    return std::nullopt;
}

double snapToPhraseBoundary(std::optional<double> maximumShift, int phraseLength,
                            const QVector<PhraseBoundary>& boundaries, double cue, double bpm) {
    const double m = maximumShift ? *maximumShift : phraseLength * 4 * 60.0 / bpm;
    const PhraseBoundary* previous = nullptr;
    const PhraseBoundary* next = nullptr;
    for (const PhraseBoundary& b : boundaries) {
        if (b.position <= cue + 0.1) previous = &b;
        if (!next && b.position >= cue - 0.1) next = &b;
    }
    std::optional<double> best;
    double bestDistance = 0;
    if (previous && cue - previous->position <= m) {
        best = previous->position;
        bestDistance = cue - previous->position;
    }
    if (next && next->position - cue <= m && (!best || next->position - cue < bestDistance)) best = next->position;
    return best.value_or(cue);
}

double alignEntry(int incomingPhraseLength, const QVector<PhraseBoundary>& incomingBoundaries,
                  const PhraseAnalysisResult* outgoing, std::optional<double> outgoingPosition,
                  std::optional<double> maximumShift, double currentCue, double incomingBPM) {
    if (outgoing && outgoingPosition) {
        const double position = *outgoingPosition;
        const auto next = std::find_if(outgoing->boundaries.cbegin(), outgoing->boundaries.cend(),
                                       [&](const PhraseBoundary& b) { return b.position >= position - 0.1; });
        if (next != outgoing->boundaries.cend()) {
            const double window = next->position - position;
            if (const std::optional<PhraseBoundary> candidate = nearestBoundary(incomingBoundaries, currentCue, window)) {
                logLine(QStringLiteral("🎼 Phrase align: incoming ") + fmt("%.1f", currentCue) + QStringLiteral("s → ") +
                        fmt("%.1f", candidate->position) + QStringLiteral("s (") + candidate->summaryText() +
                        QStringLiteral(")"));
                logLine(QStringLiteral("   Outgoing next phrase at ") + fmt("%.1f", next->position) +
                        QStringLiteral("s (in ") + fmt("%.1f", window) + QStringLiteral("s)"));
                return candidate->position;
            }
        }
    }
    const double moved = snapToPhraseBoundary(maximumShift, incomingPhraseLength, incomingBoundaries, currentCue,
                                              incomingBPM);
    const double shift = moved - currentCue;
    if (std::abs(shift) > 0.5)
        logLine(QStringLiteral("🎼 Phrase align: ") + fmt("%.1f", currentCue) + QStringLiteral("s → ") +
                fmt("%.1f", moved) + QStringLiteral("s (shifted ") + fmt("%+.1f", shift) + QStringLiteral("s)"));
    else
        logLine(QStringLiteral("🎼 Phrase align: ") + fmt("%.1f", currentCue) + QStringLiteral("s already aligned ✅"));
    return moved;
}

} // namespace PhraseAlignmentEngine

} // namespace ryvo
