// Metrical level of the beat from the band envelopes of the whole track. Deterministic; any thread.
#include "analysis/MetricalLevel.h"

#include <algorithm>
#include <cmath>

namespace ryvo {

std::vector<float> MetricalLevel::detrend(const std::vector<float>& envelope, double frameRate) {
    const size_t n = envelope.size();
    std::vector<float> out;
    out.reserve(n);
    // The window's sum is the running sum at its end less the one at its start, each added up in
    // order from the envelope's first frame; both ends only move forwards, so each keeps its own
    // running sum instead of a table of every sum (twice the envelope's size in doubles).
    const size_t half = std::max<size_t>(1, size_t(frameRate * 0.5));
    double sumToLo = 0.0, sumToHi = 0.0;   // Σ envelope[k] for k < lo and for k < hi
    size_t atLo = 0, atHi = 0;
    for (size_t i = 0; i < n; ++i) {
        const size_t lo = i > half ? i - half : 0, hi = std::min(n, i + half + 1);
        for (; atHi < hi; ++atHi) sumToHi = sumToHi + envelope[atHi];
        for (; atLo < lo; ++atLo) sumToLo = sumToLo + envelope[atLo];
        out.push_back(float(envelope[i] - (sumToHi - sumToLo) / double(hi - lo)));
    }
    return out;
}

double MetricalLevel::correlation(const std::vector<float>& x, double lag) {
    const size_t n = x.size();
    if (!(lag >= 0) || double(n) < lag + 2) return 0.0;
    const size_t whole = size_t(lag);
    const float frac = float(lag - double(whole));
    const size_t count = n - whole - 1;
    double sum = 0, energy = 0;
    for (size_t i = 0; i < count; ++i) {
        const float shifted = x[i + whole] + frac * (x[i + whole + 1] - x[i + whole]);
        sum += double(x[i]) * double(shifted);
        energy += double(x[i]) * double(x[i]);
    }
    return energy > 0 ? sum / energy : 0.0;
}

void MetricalLevel::correlations(const std::vector<float>& x, const double* lags, double* out, int count) {
    // Each lag's terms as correlation() forms them; its sum and the energy over its own count of
    // frames, added in the same order. The energy is one chain for every lag: its value after a
    // lag's count of frames is that lag's energy.
    struct Lag {
        int index;
        size_t whole, count;
        float frac;
        double sum;
    };
    Lag active[kMaxLags];
    int k = 0;
    const size_t n = x.size();
    for (int j = 0; j < std::min(count, kMaxLags); ++j) {
        out[j] = 0.0;
        const double lag = lags[j];
        if (!(lag >= 0) || double(n) < lag + 2) continue;
        const size_t whole = size_t(lag);
        active[k++] = {j, whole, n - whole - 1, float(lag - double(whole)), 0.0};
    }
    if (k == 0) return;
    // Shortest count first (an insertion sort of at most kMaxLags).
    for (int a = 1; a < k; ++a)
        for (int b = a; b > 0 && active[b].count < active[b - 1].count; --b) std::swap(active[b], active[b - 1]);
    const float* v = x.data();
    double energy = 0;
    size_t i = 0;
    for (int a = 0; a < k; ++a) {
        // Frames every lag from `a` on still reads, all of their chains together.
        for (; i < active[a].count; ++i) {
            for (int b = a; b < k; ++b) {
                const Lag& l = active[b];
                const float shifted = v[i + l.whole] + l.frac * (v[i + l.whole + 1] - v[i + l.whole]);
                active[b].sum += double(v[i]) * double(shifted);
            }
            energy += double(v[i]) * double(v[i]);
        }
        out[active[a].index] = energy > 0 ? active[a].sum / energy : 0.0;
    }
}

namespace {

// correlation() at the whole lags first, first + 1, … up to `last` and at most kMaxLags of them,
// into out[0 …]; how many.
int wholeLagCorrelations(const std::vector<float>& x, int first, int last, double* out) {
    const int count = std::min(MetricalLevel::kMaxLags, last + 1 - first);
    double lags[MetricalLevel::kMaxLags];
    for (int j = 0; j < count; ++j) lags[j] = first + j;
    MetricalLevel::correlations(x, lags, out, count);
    return count;
}

} // namespace

bool MetricalLevel::hasSteadyBeat(const OnsetBands& bands, const std::vector<float>& onsets) {
    const double frameRate = bands.frameRate;
    if (!(frameRate > 0)) return false;
    const int shortest = std::max(1, int(std::ceil(frameRate * 60.0 / kMaxBPM))), longest = int(frameRate * 60.0 / kMinBPM);
    // Music passes within a few lags of the first envelope; only audio without a beat is read whole.
    for (const std::vector<float>* envelope : {&onsets, &bands.low, &bands.mid, &bands.high}) {
        const std::vector<float> x = detrend(*envelope, frameRate);
        for (int first = shortest; first <= longest; first += kMaxLags) {
            double at[kMaxLags];
            const int count = wholeLagCorrelations(x, first, longest, at);
            for (int j = 0; j < count; ++j)
                if (at[j] >= kSteadyBeat) return true;
        }
    }
    return false;
}

namespace {

// The tempos of the `count` strongest autocorrelation peaks of an envelope between 58 and 190 BPM.
std::vector<double> strongestTempos(const std::vector<float>& x, double frameRate, int count) {
    const int minLag = int(frameRate * 60.0 / 190.0), maxLag = int(frameRate * 60.0 / 58.0) + 1;
    std::vector<double> acf(size_t(maxLag + 2), 0.0);
    for (int first = std::max(1, minLag - 1); first <= maxLag + 1; first += MetricalLevel::kMaxLags)
        wholeLagCorrelations(x, first, maxLag + 1, acf.data() + first);
    std::vector<std::pair<double, double>> peaks;   // value, tempo
    for (int lag = std::max(2, minLag); lag <= maxLag; ++lag) {
        const double y0 = acf[size_t(lag - 1)], y1 = acf[size_t(lag)], y2 = acf[size_t(lag + 1)];
        if (!(y1 > y0 && y1 >= y2 && y1 > 0)) continue;
        const double denom = y0 - 2 * y1 + y2;
        const double delta = denom < 0 ? std::clamp(0.5 * (y0 - y2) / denom, -0.5, 0.5) : 0.0;
        peaks.emplace_back(y1, frameRate * 60.0 / (lag + delta));
    }
    std::stable_sort(peaks.begin(), peaks.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
    std::vector<double> tempos;
    for (size_t i = 0; i < peaks.size() && int(i) < count; ++i) tempos.push_back(peaks[i].second);
    return tempos;
}

// Thresholds on normalised correlations (1 = the band repeats exactly at that lag).
constexpr double kRecurs = 0.6;          // a drum that plays at that period throughout
constexpr double kPattern = 0.2;         // a pattern that comes back at that period
constexpr double kPatternMargin = 0.2;   // … clearly more than at the competing period
constexpr double kFastHats = 0.2;        // hats that keep eight strokes per beat
constexpr double kThirdsHandicap = 0.15;
constexpr double kSteadyKick = 0.45;
constexpr double kHatsBonus = 0.1;
// A reading at least this fast with no drum pattern to go by may be the eighths of the beat.
constexpr double kFastReading = 160.0;
constexpr double kSlowLevel = 100.0;
// A kick at a slow level's half beats at least this strong, and no weaker than at its beat.
constexpr double kKickOnHalves = 0.35;
// The fastest beat a reading's double may reach.
constexpr double kFastestDouble = 200.0;
// Snare scores this close are one pattern read at two levels: a snare on every fourth beat is a
// snare on every second beat at half the tempo, at the same lag of the envelope.
constexpr double kSameScore = 0.02;
constexpr double kDanceTempo = 120.0;
constexpr double kDancePull = 0.15;
// Readings within this many octaves of the dance tempo (92 to 156 BPM).
constexpr double kDanceReach = 0.38;
// A kick that neither marks a level's beats nor its every second beat, against one that keeps
// recurring at another level's beat.
constexpr double kKickAbsent = 0.15;
constexpr double kKickRecurs = 0.25;
// A kick that comes back at two beats this much more than at one keeps every second beat, though
// a pickup a beat from another leaves it on more than those (a kick on one and three with pickups
// on the ands, as a drummer plays it).
constexpr double kKickAlternates = 0.3;
// Hats at a third or two thirds of a beat this much above their correlation at half a beat.
constexpr double kSwungHats = 0.2;
// A level whose four beats repeat by this much more than another's, and whose beat repeats within
// kAsOften of that one's.
constexpr double kBarRepeats = 0.05;
constexpr double kAsOften = 0.1;
// A level at whose beat the whole envelope correlates below this does not repeat at all; levels
// within kAsStrong of the strongest repetition repeat about as strongly.
constexpr double kNoRepeat = 0.1;
constexpr double kAsStrong = 0.2;

struct Level {
    double ratio, bpm;
    bool octave;                                 // the reading it came from, doubled or halved
    double kickBeat, kickHalf, kickTwo;          // kick band at one beat, half a beat, two beats
    double snareHalf, snareBeat, snareTwo, snareFour;   // snare band at half, one, two and four beats
    double snareFourThirds;                      // … and at four thirds of a beat
    double hatsHalf, hatsEighth;                 // hi-hat band at half and an eighth of a beat
    double hatsSwung;                            // … at a third or two thirds of a beat, the more
    double fullBeat, fullTwoThirds;              // whole envelope at one beat and two thirds of it
    double fullFour;                             // … and at four beats, a bar
};

// Two tempi (or a ratio and the one it is meant to be) within a hundredth of an octave: one level.
bool sameLevel(double a, double b) { return std::abs(std::log2(a / b)) < 0.01; }

// Whether a snare pattern may move the reading to `bpm`: to an octave of it (a backbeat and a
// half-time snare are one snare read at two levels), or up by 5:4 or 3:2 and down by 3:4 (a
// riff's level to the beat's). On real music those moves made the reading right more often than
// wrong; a step down by 2:3 made one wrong (a 170 BPM reading of an 85 BPM track moved to 113),
// and no step by 4:5 or 4:3 made one right.
bool snareMayMove(double reading, double bpm) {
    const double ratio = bpm / reading;
    const auto near = [ratio](double r) { return std::abs(std::log2(ratio / r)) < 0.03; };
    return near(1.0) || near(2.0) || near(0.5) || near(1.25) || near(1.5) || near(0.75);
}

} // namespace

MetricalChoice MetricalLevel::choose(double reading, const OnsetBands& bands, const std::vector<float>& onsets) {
    MetricalChoice choice;
    choice.bpm = reading;
    if (!(reading > 0) || !(bands.frameRate > 0) || bands.low.empty()) return choice;
    const std::vector<float> low = detrend(bands.low, bands.frameRate);
    // Hats share the snare's band at a third of its level and four times as often: squaring the
    // envelope's rises leaves the loud hits (snares, claps) to decide the band's pattern.
    // A kick's click reaches the snare's band too; where the kick band rises, the snare band's
    // rise is the kick's and is left out.
    std::vector<float> mid = detrend(bands.mid, bands.frameRate);
    {
        std::vector<float> kicks(low.size());
        for (size_t i = 0; i < low.size(); ++i) kicks[i] = std::max(0.0f, low[i]);
        std::vector<float> sorted = kicks;
        const size_t at = sorted.size() * 99 / 100;
        std::nth_element(sorted.begin(), sorted.begin() + std::ptrdiff_t(at), sorted.end());
        const float loud = sorted.empty() ? 0.0f : sorted[at];
        for (size_t i = 0; i < mid.size(); ++i) {
            float kick = kicks[i];
            if (i > 0) kick = std::max(kick, kicks[i - 1]);
            if (i + 1 < kicks.size()) kick = std::max(kick, kicks[i + 1]);
            const float v = mid[i] > 0 ? mid[i] : 0.0f;
            mid[i] = loud > 0 && kick > 0.3f * loud ? 0.0f : v * v;
        }
    }
    // Hats alternate loud and soft strokes; compressing the band lets the soft ones count when
    // telling sixteenths from eighths.
    std::vector<float> high = bands.high;
    {
        double mean = 0;
        for (float v : high) mean += v;
        mean /= double(std::max<size_t>(1, high.size()));
        if (mean > 0)
            for (float& v : high) v = std::log1p(float(v / mean));
        high = detrend(high, bands.frameRate);
    }
    const std::vector<float> full = detrend(onsets, bands.frameRate);
    // The reading first, then its octaves, then the three-two relations: ties go to the nearer.
    // The other strong periodicities of the whole track bring their own octaves: a kick pattern
    // of uneven steps can out-correlate every level of the beat in the first minute.
    std::vector<double> readings = {reading};
    for (double other : strongestTempos(full, bands.frameRate, 3))
        if (std::abs(std::log2(other / reading)) > 0.02) readings.push_back(other);
    static const double ratios[] = {1.0, 2.0, 0.5, 1.5, 2.0 / 3.0, 4.0 / 3.0, 0.75};
    std::vector<Level> levels;
    for (size_t ri = 0; ri < readings.size(); ++ri)
    for (double r : ratios) {
        const double bpm = readings[ri] * r;
        // The first reading stops short of the fastest beats (a rock song at 190 reads 95): its
        // double may go up to kFastestDouble, the other levels stay within the usual range.
        const double ceiling = ri == 0 && r == 2.0 ? kFastestDouble : kMaxBPM * 1.02;
        if (bpm < kMinBPM * 0.98 || bpm > ceiling) continue;
        bool seen = false;
        for (const Level& l : levels) seen = seen || sameLevel(l.bpm, bpm);
        if (seen) continue;
        const double b = bands.frameRate * 60.0 / bpm;
        // Each envelope's lags in one pass.
        const double lowLags[] = {b, b / 2, 2 * b}, midLags[] = {b / 2, b, 2 * b, 4 * b, 4 * b / 3},
                     highLags[] = {b / 2, b / 8, b / 3, 2 * b / 3}, fullLags[] = {b, b * 2 / 3, 4 * b};
        double lowAt[3], midAt[5], highAt[4], fullAt[3];
        correlations(low, lowLags, lowAt, 3);
        correlations(mid, midLags, midAt, 5);
        correlations(high, highLags, highAt, 4);
        correlations(full, fullLags, fullAt, 3);
        Level l{bpm / reading, bpm, ri == 0 && (r == 1.0 || r == 2.0 || r == 0.5),
                lowAt[0], lowAt[1], lowAt[2], midAt[0], midAt[1], midAt[2], midAt[3], midAt[4],
                highAt[0], highAt[1], std::max(highAt[2], highAt[3]), fullAt[0], fullAt[1], fullAt[2]};
        levels.push_back(l);
    }
    auto plausible = [](const Level& l) {
        // Hats at eight strokes a beat (told only at slow levels, where an eighth of a beat spans
        // enough envelope frames), or a kick on every half beat, mean the beat is faster.
        // At a slow level a kick that comes back at half a beat as strongly as at the beat is
        // on every beat of the double (fast game music and rock read at half), not a pickup.
        const bool kickOnHalves = l.bpm < kSlowLevel && l.kickHalf >= kKickOnHalves && l.kickHalf >= l.kickBeat;
        return (l.bpm >= kSlowLevel || l.hatsEighth < kFastHats) && l.kickHalf < kRecurs && !kickOnHalves;
    };
    // A kick on every beat; where sections without a kick (breakdowns, builds) thin it out, a
    // kick that recurs at one and at two beats alike and not at half a beat.
    auto fourToTheFloor = [](const Level& l) {
        return l.kickBeat >= kRecurs || (std::min(l.kickBeat, l.kickTwo) >= kSteadyKick &&
                                         std::abs(l.kickBeat - l.kickTwo) <= 0.15 && l.kickHalf < kPattern + 0.1);
    };
    // How clearly the snare keeps a backbeat (every second beat, not every beat) or a half-time
    // pattern (every fourth beat only) at this level; 0 when it does neither. Four beats of a
    // level two thirds of the beat are six true beats, three backbeats: a snare that also comes
    // back every four thirds of a beat is the backbeat of the level a half faster, not half-time.
    // A backbeat is held to what a half-time snare at twice the tempo is held to (the same lags
    // of the envelope): no snare on every beat, nor between the beats.
    // Nor every four thirds of a beat as much: two beats of a level two thirds of the beat are
    // three true beats, and a snare on every true beat (a drummer's snare on each beat, or a
    // backbeat of the level a half faster) comes back there as well as at two.
    auto backbeat = [](const Level& l) {
        return l.snareTwo >= kPattern ? l.snareTwo - std::max({l.snareBeat, l.snareHalf, l.snareFourThirds}) : 0.0;
    };
    // A half-time snare only at levels from kSlowLevel up: at a slower level a snare every four
    // beats comes once in two bars of the double (a fill, a merengue's or a swing band's figure)
    // and marks no beat (it took 140 and 150 BPM pieces to half).
    auto snarePattern = [&backbeat](const Level& l) {
        double margin = std::max(0.0, backbeat(l));
        if (l.snareFour >= kPattern && l.bpm >= kSlowLevel)
            margin = std::max(margin, l.snareFour - std::max({l.snareTwo, l.snareBeat, l.snareFourThirds}));
        return margin >= kPatternMargin ? margin : 0.0;
    };
    const Level* chosen = nullptr;
    const char* why = "";
    bool kickDecided = false;
    // A steady kick marks the beat wherever it lies. Except at a slow level whose snare comes back
    // on every beat as well, and neither it nor the kick between: that is a kick on one and three
    // and a snare on two and four of the level twice as fast, where the kick marks every second
    // beat (not the others, or far less often) and the snare keeps a backbeat; that level is the
    // beat. (A snare on every second beat of the slow level is half-time at the double; a bass on
    // the slow level's off-beats puts the low band on every beat of the double; an open hat there,
    // which fills the snare band between the kicks as a backbeat would, keeps the hats on the slow
    // level's half beats more clearly than on the double's: the slow level stands.)
    // Hats between a level's beats that come back a third or two thirds of a beat on, not half a
    // beat on, are swung eighths of that level: they sit off the slow level's half beats as well,
    // so they cannot tell that level from the double.
    auto swung = [](const Level& l) { return l.hatsHalf < 0 && l.hatsSwung >= l.hatsHalf + kSwungHats; };
    auto doubled = [&levels](const Level& l) -> const Level* {
        for (const Level& d : levels)
            if (sameLevel(d.bpm, 2 * l.bpm)) return &d;
        return nullptr;
    };
    // Only the reading, its octaves, 3/2 of it (a riff every one and a half beats read as the
    // beat) and 3/4 of it (a snare every dotted quarter read as the beat): a kick on every beat of
    // a level 4:3 or 2:3 of the reading is a riff's kick (a 90 BPM piece read at 120), not the beat.
    const auto kickMayMove = [](const Level& l) {
        return l.octave || sameLevel(l.ratio, 1.5) || sameLevel(l.ratio, 0.75);
    };
    // A kick on every beat of half a dance-tempo reading is a kick on one and three of the
    // reading: polka, merengue, swing and rock at 120-150 BPM play it, and each was taken to half.
    // Only a snare keeping a backbeat at the half makes the half the beat (hip-hop at 62).
    const bool danceReading = std::abs(std::log2(reading / kDanceTempo)) < kDanceReach;
    const auto kickOnOneAndThree = [&](const Level& l) {
        return danceReading && sameLevel(l.ratio, 0.5) && backbeat(l) < kPatternMargin;
    };
    for (const Level& l : levels)
        if (kickMayMove(l) && plausible(l) && fourToTheFloor(l) && !kickOnOneAndThree(l)) {
            chosen = &l, why = "kick on every beat", kickDecided = true;
            const Level* twice = l.bpm < kSlowLevel ? doubled(l) : nullptr;
            if (twice && plausible(*twice) && twice->kickTwo >= kSteadyKick &&
                (twice->kickBeat < kKickAbsent || twice->kickTwo - twice->kickBeat >= kKickAlternates) &&
                backbeat(*twice) >= kPatternMargin && (l.hatsHalf < twice->hatsHalf + kPatternMargin || swung(*twice)))
                chosen = twice, why = "kick on every second beat, snare backbeat between";
            break;
        }
    // Else the clearest snare pattern; a level at a third's distance from every reading must be
    // clearer by kThirdsHandicap (a riff every one and a half beats can pose as a pattern).
    if (!chosen) {
        double best = 0;
        for (const Level& l : levels) {
            // A beat repeats: a snare that seems to keep a pattern at a level at whose beat the
            // track's onsets do not come back at all is a pattern of another level's beats (a
            // syncopated snare every one and a half beats read as a backbeat at 4/3 of the tempo,
            // a snare in triplets at 6/5). A level the reading does not lead to by octaves is held
            // to onsets that come back as a pattern does: a backbeat a quarter slower than the
            // reading is half-time at a half faster, where only a few sixteenths come back at the
            // beat, and the tie between the two went to the faster, nearer the dance tempo.
            if (!plausible(l) || l.fullBeat < (l.octave ? kNoRepeat : kPattern) || !snareMayMove(reading, l.bpm)) continue;
            const double pattern = snarePattern(l);
            if (pattern <= 0) continue;
            // Hats on the level's half beats side with it: a backbeat at half the tempo and a
            // half-time snare at the tempo are the same snare, and the hats tell them apart.
            const double raw = pattern - (l.octave ? 0.0 : kThirdsHandicap) + (l.hatsHalf >= kPattern ? kHatsBonus : 0.0);
            if (raw <= 0) continue;
            // Each octave away from the usual dance tempo costs a level kDancePull: hats on the half
            // beats of a level near 60 are the beats of the dance-tempo level, where a half-time
            // snare keeps the same pattern, and alone they do not make the slow level the beat.
            const double score = raw - kDancePull * std::abs(std::log2(l.bpm / kDanceTempo));
            // When nothing else tells them apart, the level nearer the usual dance tempo is the beat.
            const bool same = chosen && std::abs(score - best) <= kSameScore;
            if (!chosen || (same ? std::abs(std::log2(l.bpm / kDanceTempo)) < std::abs(std::log2(chosen->bpm / kDanceTempo)) : score > best))
                best = chosen ? std::max(best, score) : score, chosen = &l, why = "snare pattern";
        }
    }
    // A snare pattern found only at a level the first reading does not lead to, whose beats the
    // kick marks neither once nor every second time, gives way to a dance-tempo level of the
    // family on whose every beat the kick does come back (hats in triplets of that beat repeat
    // as sixteenths of the slower level, and the snare band with them).
    if (chosen && !chosen->octave && std::max(chosen->kickBeat, chosen->kickTwo) < kKickAbsent) {
        const Level* kicked = nullptr;
        for (const Level& l : levels)
            if (plausible(l) && l.bpm >= kSlowLevel && l.kickBeat >= kKickRecurs && (!kicked || l.kickBeat > kicked->kickBeat))
                kicked = &l;
        if (kicked) chosen = kicked, why = "kick on the beat, snare pattern at another level", kickDecided = true;
    }
    if (!chosen) {
        // No drum pattern to go by: the reading stands unless it is implausible, then its double:
        // what makes a level implausible (hats at eight strokes a beat, a kick on every half beat)
        // says the beat is faster, never slower (a double-kick metal song at 170 is not at 85).
        for (const Level& l : levels)
            if (plausible(l) && l.octave && (l.ratio == 1.0 || l.ratio == 2.0)) {
                chosen = &l, why = l.ratio == 2.0 ? "hats at eight strokes a beat or a kick on its half beats at the reading" : "";
                break;
            }
        // A beat repeats: a reading at whose beat the whole track's onsets do not come back is the
        // first minute's chance (a riff every one and a half beats, doubled by the octave step, or
        // the edge of a window of lags), not the beat. The beat is then among the levels at which
        // they clearly do come back, the one nearer the usual dance tempo among those that come
        // back about as strongly as the strongest (a riff of two beats repeats as well as the beat).
        if (chosen && chosen->fullBeat < kNoRepeat) {
            double strongest = 0;
            for (const Level& l : levels)
                if (plausible(l)) strongest = std::max(strongest, l.fullBeat);
            const Level* repeating = nullptr;
            if (strongest >= kPattern && strongest - chosen->fullBeat >= kPatternMargin)
                for (const Level& l : levels)
                    if (plausible(l) && l.fullBeat >= strongest - kAsStrong &&
                        (!repeating || std::abs(std::log2(l.bpm / kDanceTempo)) < std::abs(std::log2(repeating->bpm / kDanceTempo))))
                        repeating = &l;
            if (repeating) chosen = repeating, why = "the onsets repeat at this beat, not at the reading's";
        }
    }
    // A bar of four beats comes back: where a level a half faster or a quarter slower (a riff of
    // three eighths or three sixteenths read as the beat, or the beat read as one) repeats about
    // as strongly at its beat and clearly more strongly at its four beats, that level is the beat.
    // Not against a kick that marks the beat: hats in triplets repeat in bars of the level a
    // quarter slower too, where they pose as sixteenths.
    if (!kickDecided) {
        const Level* from = chosen;
        for (const Level& l : levels)
            if (!from && l.ratio == 1.0) from = &l;
        const Level* barred = nullptr;
        if (from)
            for (const Level& l : levels) {
                const double ratio = l.bpm / from->bpm;
                if ((sameLevel(ratio, 1.5) || sameLevel(ratio, 0.75)) && plausible(l) &&
                    l.fullFour >= from->fullFour + kBarRepeats && l.fullBeat >= from->fullBeat - kAsOften &&
                    (!barred || l.fullFour > barred->fullFour))
                    barred = &l;
            }
        if (barred) chosen = barred, why = "the bar repeats at this beat";
    }
    // Nothing else decided and the reading is fast: hats on its every beat and not between are
    // the eighths of a level half as fast, whose half beats they keep.
    if (chosen && *why == '\0' && chosen->ratio == 1.0 && chosen->bpm >= kFastReading && chosen->hatsHalf < 0)
        for (const Level& l : levels)
            if (sameLevel(2 * l.bpm, chosen->bpm) && plausible(l) && l.hatsHalf >= kPattern) {
                chosen = &l, why = "hats on the beat's halves at half the reading";
                break;
            }
    if (!chosen) return choice;
    choice.bpm = chosen->bpm;
    choice.ratio = chosen->ratio;
    choice.reason = why;
    choice.threeHalvesPulse = chosen->fullTwoThirds >= kPattern && chosen->fullTwoThirds >= 0.7 * chosen->fullBeat;
    return choice;
}

} // namespace ryvo
