/*
 * Keeps a track's working tempo and its beat times on the same pulse. The median beat spacing
 * gives the grid's own tempo, the ratio of the two tempi gives a whole number of octaves, and the
 * grid is doubled or halved that many times. setWorkingTempo applies this to a Track, while
 * reconcile works on plain values and hands back the outcome. No state is kept between calls.
 */
#include "library/TempoGrid.h"

#include "library/Track.h"

#include <algorithm>
#include <cmath>

namespace ryvo::tempogrid {

namespace {

constexpr double kTolerance = 0.01;
constexpr int kMaxOctaves = 2;

// Keeps zero, negative, NaN and infinite tempi out of the divisions and the log2 below.
bool usable(double tempo) { return std::isfinite(tempo) && tempo > 0; }

int64_t frameAt(const BeatGrid& grid, double seconds) { return int64_t(grid.sampleRate * seconds); }

// Beats at 0, 0.5 and 1.0 with a duration of 1.2 become 0, 0.25, 0.5, 0.75, 1.0; the tail beat at
// 1.25 is left out. Frames carry over only when there is one per beat, otherwise the result has
// none.
BeatGrid doubled(const BeatGrid& grid, double duration) {
    BeatGrid out{{}, {}, grid.sampleRate};
    const size_t n = grid.seconds.size();
    const bool withFrames = grid.frames.size() == n && n > 0;
    const bool fromRate = grid.sampleRate > 0;
    // A measured beat keeps its frame; a new one lies at its time's frame.
    auto add = [&](double t, int64_t frame, bool inserted) {
        out.seconds.push_back(t);
        if (withFrames) out.frames.push_back(inserted && fromRate ? frameAt(grid, t) : frame);
    };
    for (size_t i = 0; i < n; ++i) {
        add(grid.seconds[i], withFrames ? grid.frames[i] : 0, false);
        if (i + 1 < n) {
            add((grid.seconds[i] + grid.seconds[i + 1]) / 2, withFrames ? (grid.frames[i] + grid.frames[i + 1]) / 2 : 0, true);
        } else if (n >= 2) {
            const double half = (grid.seconds[i] - grid.seconds[i - 1]) / 2;
            const double t = grid.seconds[i] + half;
            if (t < duration) add(t, withFrames ? grid.frames[i] + (grid.frames[i] - grid.frames[i - 1]) / 2 : 0, true);
        }
    }
    return out;
}

BeatGrid halved(const BeatGrid& grid) {
    BeatGrid out{{}, {}, grid.sampleRate};
    const bool withFrames = grid.frames.size() == grid.seconds.size();
    for (size_t i = 0; i < grid.seconds.size(); i += 2) {
        out.seconds.push_back(grid.seconds[i]);
        if (withFrames) out.frames.push_back(grid.frames[i]);
    }
    return out;
}

template <typename To, typename From>
std::vector<To> toVector(const std::optional<QVector<From>>& v) {
    return v ? std::vector<To>(v->begin(), v->end()) : std::vector<To>();
}

template <typename To, typename From>
QVector<To> toQVector(const std::vector<From>& v) {
    return QVector<To>(v.begin(), v.end());
}

} // namespace

std::optional<double> gridTempo(const std::vector<double>& beats) {
    if (beats.size() < 2) return std::nullopt;
    std::vector<double> intervals;
    intervals.reserve(beats.size() - 1);
    for (size_t i = 1; i < beats.size(); ++i) intervals.push_back(beats[i] - beats[i - 1]);
    const auto mid = intervals.begin() + std::ptrdiff_t(intervals.size() / 2);
    std::nth_element(intervals.begin(), mid, intervals.end());
    double median = *mid;
    // With an even count, nth_element yields the upper middle value; the lower one is the largest
    // left before it. Intervals 0.4 and 0.6 give 0.5, so 120.
    if (intervals.size() % 2 == 0) median = (median + *std::max_element(intervals.begin(), mid)) / 2;
    // The negated comparison also turns away NaN, which a plain "<= 0" would let through.
    if (!(median > 0) || !std::isfinite(median)) return std::nullopt;
    return 60.0 / median;
}

std::optional<int> octaveSteps(double from, double to) {
    if (!usable(from) || !usable(to)) return std::nullopt;
    const double octaves = std::log2(to / from);
    // From 87 to 174.5 is 1.004 octaves, which rounds to 1 and lies 0.3 % off 174, so it passes.
    // From 120 to 180 also rounds to 1, but 180 is 25 % off 240 and is refused below.
    const int k = int(std::lround(octaves));
    if (std::abs(k) > kMaxOctaves) return std::nullopt;
    if (std::abs(to / (from * std::ldexp(1.0, k)) - 1) > kTolerance) return std::nullopt;
    return k;
}

BeatGrid respaced(const BeatGrid& grid, int octaves, double duration) {
    BeatGrid out = grid;
    for (; octaves > 0; --octaves) out = doubled(out, duration);
    for (; octaves < 0; ++octaves) out = halved(out);
    return out;
}

bool agrees(double tempo, const std::vector<double>& beats) {
    const auto own = gridTempo(beats);
    if (!own || !usable(tempo)) return true;
    return std::abs(tempo / *own - 1) <= kTolerance;
}

bool userGenre(const std::optional<QString>& genreSource, const QString& genre) {
    // A recorded source decides alone, whatever the genre's text.
    if (genreSource) return *genreSource == QLatin1String("Manual");
    return !genre.isEmpty() && genre != QLatin1String("Unknown");
}

Reconciled reconcile(double tempo, double detectedTempo, const BeatGrid& grid, double duration, bool userGenre) {
    Reconciled out{tempo, std::nullopt, false};
    const auto own = gridTempo(grid.seconds);
    if (!own || !usable(tempo) || agrees(tempo, grid.seconds)) return out;
    out.changed = true;
    if (userGenre) {
        // The step is never 0 here, because agrees() made the same 1 % test and has already
        // returned.
        if (const auto k = octaveSteps(*own, tempo)) {
            out.grid = respaced(grid, *k, duration);
            return out;
        }
    }
    // The detected tempo is the grid's own unless the grid was laid at another; the grid decides.
    out.tempo = usable(detectedTempo) && std::abs(detectedTempo / *own - 1) <= kTolerance ? detectedTempo : *own;
    return out;
}

bool setWorkingTempo(Track& track, double tempo) {
    const BeatGrid grid{toVector<double>(track.beatGrid()), toVector<int64_t>(track.beatGridSampleFrames()),
                        track.beatGridSampleRate().value_or(0.0)};
    const auto own = gridTempo(grid.seconds);
    if (!own || !usable(tempo)) {
        track.setSmartBPM(tempo);
        return true;
    }
    const auto k = octaveSteps(*own, tempo);
    if (!k) {
        // A refused tempo still writes the record: on a grid at 120, a request for 180 stores the
        // track's bpm if that is, say, 120.4, and otherwise 120 itself.
        track.setSmartBPM(std::abs(track.bpm() / *own - 1) <= kTolerance ? track.bpm() : *own);
        return false;
    }
    track.setSmartBPM(tempo);
    // Within the same octave the beats stay as measured, and the grid fields are not marked as
    // changed.
    if (*k == 0) return true;
    const BeatGrid moved = respaced(grid, *k, track.duration());
    track.setBeatGrid(toQVector<double>(moved.seconds));
    // Written only where the track already had frames, so an absent field stays absent.
    if (track.beatGridSampleFrames()) track.setBeatGridSampleFrames(toQVector<qint64>(moved.frames));
    return true;
}

} // namespace ryvo::tempogrid
