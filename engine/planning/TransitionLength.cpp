/*
 * Turns a pair of tracks into a transition length in bars and seconds. calculateTransitionDuration
 * drives the path: it picks a planned bar count from tempo gap, key and genre, scales it in
 * enhancedTransitionBars, applies the heavy-clash cap, then rounds down with wholePhraseBars and
 * converts to seconds. The cap has to follow the scaling, which returns no fewer than 8 bars and
 * would undo it. wholePhrasesWithin stands outside that path and recuts a length already given in
 * seconds. Nothing is remembered between calls.
 */
#include "engine/planning/TransitionLength.h"

#include "analysis/vocal/VocalDetectionManager.h"

#include <algorithm>
#include <cmath>

namespace ryvo::planning {

namespace {

// Case-sensitive substring search, so callers lower-case the text first. A word also matches
// inside a longer one, as "house" does in "deephouse".
bool containsAny(const QString& text, std::initializer_list<const char*> words) {
    for (const char* w : words)
        if (text.contains(QLatin1String(w))) return true;
    return false;
}

// A stored tempo that is not a finite number counts as missing (0).
double tempoValue(const TrackFacts& t) { return std::isfinite(t.smartBPM) ? t.smartBPM : 0.0; }

} // namespace

int baseBars(TransitionTiming timing) {
    switch (timing) {
    case TransitionTiming::quickMix: return 8;
    case TransitionTiming::shortPlay: return 10;
    case TransitionTiming::normal: return 12;
    case TransitionTiming::extended: return 16;
    }
    // Reached only by a value that matches no case; it gets the same count as extended.
    return 16;
}

// The lists are tested from the highest level down and the first hit wins, so "bass house" is 2,
// not 1. An empty or unlisted genre gets the middle level, which keeps its gap to any other genre
// at 1 or less.
float genreEnergyLevel(const QString& genre) {
    const QString g = genre.toLower();
    if (containsAny(g, {"hardstyle", "hardcore", "drum", "bass", "dubstep", "trap", "festival", "big room"})) return 2;
    if (containsAny(g, {"house", "techno", "trance", "progressive", "electronic"})) return 1;
    if (containsAny(g, {"ambient", "chillout", "acoustic", "ballad"})) return 0;
    return 1;
}

// The first matching list wins, so list order decides mixed names: "vocal house" is electronic
// because "house" is tested before "vocal". The last three lists are a fallback of broader words,
// reached only when the first three found nothing.
QString genreTimingCategory(const QString& genre) {
    const QString g = genre.toLower();
    const QString electronic = QStringLiteral("electronic"), vocal = QStringLiteral("vocal"), energetic = QStringLiteral("energetic");
    if (containsAny(g, {"house", "deephouse", "deep house", "techno", "trance", "progressive", "ambient", "electronic", "edm", "dance",
                        "club", "minimal", "tech house", "electro", "synthwave", "chillout"}))
        return electronic;
    if (containsAny(g, {"pop", "hip-hop", "hip hop", "rap", "r&b", "rnb", "vocal", "bollywoodremix", "bollywood", "singer-songwriter",
                        "indie pop", "commercial", "top 40", "acoustic", "ballad", "country"}))
        return vocal;
    if (containsAny(g, {"drum", "bass", "dnb", "drum and bass", "dubstep", "hardstyle", "hardcore", "breakbeat", "jungle", "trap",
                        "festival", "big room", "psytrance", "gabber"}))
        return energetic;
    if (containsAny(g, {"mix", "remix", "club", "dance", "beat", "synth", "electro", "digital", "loop"})) return electronic;
    if (containsAny(g, {"vocal", "singer", "song", "ballad", "acoustic", "lyric", "cover"})) return vocal;
    if (containsAny(g, {"hard", "fast", "power", "intense", "heavy", "aggressive", "speed"})) return energetic;
    return QStringLiteral("unknown");
}

float genreEnergyGapFactor(const QString& outGenre, const QString& inGenre, const Logger& log) {
    // Levels are 0, 1 or 2, so the gap is a whole number and the two thresholds separate three
    // cases: 2 gives 1.15, 1 gives 1.0 and 0 gives 0.95.
    const float g = std::fabs(genreEnergyLevel(outGenre) - genreEnergyLevel(inGenre));
    if (g > 1.5f) {
        log(QStringLiteral("   🎵 ENERGY TIMING (genre fallback): Large energy gap — extending by 15%"));
        return 1.15f;
    }
    if (g < 0.5f) return 0.95f;
    return 1.0f;
}

float genrePairTimingFactor(const QString& outGenre, const QString& inGenre, const Logger& log) {
    const QString a = genreTimingCategory(outGenre), b = genreTimingCategory(inGenre);
    auto hit = [&](float f, const char* text) {
        log(QStringLiteral("   🎛️ GENRE TIMING: ") + QString::fromUtf8(text));
        return f;
    };
    const QString el = QStringLiteral("electronic"), vo = QStringLiteral("vocal"), en = QStringLiteral("energetic");
    if (a == el && b == el) return hit(1.2f, "Electronic → Electronic — extending by 20%");
    if (a == vo && b == vo) return hit(1.2f, "Vocal → Vocal — extending by 20% for smooth vocal handoff");
    if (a == en && b == en) return hit(1.1f, "Energetic → Energetic — extending by 10% for bass handoff");
    if ((a == el && b == vo) || (a == vo && b == el)) return hit(0.9f, "Electronic ↔ Vocal — slightly shorter");
    // Two energetic genres have already returned above, so exactly one side is energetic here, and
    // the other may be unknown.
    if (a == en || b == en) return hit(0.95f, "Energetic genre — slight shortening by 5%");
    return 1.0f;
}

int enhancedTransitionBars(int bars, const TrackFacts& out, const TrackFacts& in, const PairProfile& profile, const Logger& log) {
    // Kept as a float through all the factors and cut to whole bars only at the end, so small
    // factors are not lost to rounding on the way.
    float adjusted = float(bars);
    const float risk = profile.vocalClashRisk;
    if (risk > 0.7f) {
        adjusted *= 0.6f;
        log(QStringLiteral("   🎤 VOCAL TIMING: High clash risk (") + pct(risk) + QStringLiteral(") — shortening by 40%"));
    } else if (risk > 0.4f) {
        adjusted *= 0.8f;
        log(QStringLiteral("   🎤 VOCAL TIMING: Medium clash risk (") + pct(risk) + QStringLiteral(") — shortening by 20%"));
    }
    // A gap needs both measured energies; if either is missing, the genre levels stand in for the
    // pair.
    if (!profile.energyOut || !profile.energyIn) {
        adjusted *= genreEnergyGapFactor(out.genre, in.genre, log);
    } else {
        const float e = std::fabs(*profile.energyOut - *profile.energyIn);
        if (e > 0.3f) {
            adjusted *= 1.2f;
            log(QStringLiteral("   🎵 ENERGY TIMING: Large energy gap (") + pct(e) + QStringLiteral(") — extending by 20%"));
        } else if (e < 0.1f) {
            adjusted *= 0.9f;
            log(QStringLiteral("   🎵 ENERGY TIMING: Similar energy — shortening by 10%"));
        }
    }
    adjusted *= genrePairTimingFactor(out.genre, in.genre, log);
    const float d = float(std::fabs(tempoValue(out) - tempoValue(in)));
    if (d > 10) {
        // Adds 1% per BPM of gap and levels off at 30 BPM: a gap of 18 gives 1.18, a gap of 45
        // gives 1.3.
        const float f = std::min(d / 100.0f + 1.0f, 1.3f);
        adjusted *= f;
        log(QStringLiteral("   🎯 BPM TIMING: Large BPM gap (") + QString::number(whole(d)) + QStringLiteral(" BPM) — extending by ") +
            f0((f - 1) * 100) + QStringLiteral("%"));
    }
    // Shortening stops at 70% of the planned count, and the result stays within 8 to 16 bars. For
    // 16 planned bars scaled to 9.6, the floor of 11.2 applies and is cut to 11; for 24 the floor
    // of 16.8 meets the ceiling and gives 16.
    const float clamped = std::min(std::max(std::max(adjusted, 0.7f * float(bars)), 8.0f), 16.0f);
    const int result = int(clamped);
    if (result != bars)
        log(QStringLiteral("   🎵 ENHANCED TIMING: ") + QString::number(bars) + QStringLiteral(" → ") + QString::number(result) + QStringLiteral(" bars (") +
            (result > bars ? QStringLiteral("+") : QString()) + QString::number(result - bars) + QStringLiteral(")"));
    return result;
}

int wholePhraseBars(int bars, double barSeconds, double maxSeconds) {
    // Longest phrase first. The tiny slack keeps floating-point error from rejecting an exact fit,
    // such as 16 bars of 2 s against 32 s.
    for (int phrase : {32, 16, 8})
        if (phrase <= bars && phrase * barSeconds <= maxSeconds + 1e-9) return phrase;
    return bars >= 8 ? 8 : 4;
}

double wholePhrasesWithin(double seconds, double cap, double barSeconds, int* bars) {
    // Written as a negation so that a NaN on either side also returns the length unchanged.
    if (!(seconds > cap)) return seconds;
    if (std::isfinite(barSeconds) && barSeconds > 0)
        for (int phrase : {32, 16, 8, 4})
            if (phrase * barSeconds <= cap + 1e-9) {
                // Written only when a phrase is chosen; on the other returns the caller's value
                // stays as it was. Example: 32 s cut to a 20 s cap with 2 s bars gives 8 bars and
                // 16 s.
                if (bars) *bars = phrase;
                return phrase * barSeconds;
            }
    return cap;
}

TransitionLength calculateTransitionDuration(const TrackFacts* out, const TrackFacts& in, TransitionTiming timing,
                                             const PairProfile& profile, double clashSeverity, const Logger& log) {
    TransitionLength r;
    if (!out) return r;
    const double bpm = out->tempoOr(120);
    r.barSeconds = 60.0 / bpm * 4;
    const int base = baseBars(timing);
    const double gap = std::fabs(tempoValue(in) - tempoValue(*out));
    const bool sameGenre = in.genre == out->genre;
    const bool keyMatch = out->compatibleKeys.contains(in.camelotKey);
    const auto outClass = vocalExpectation(out->genre);
    const bool bothLow = outClass == GenreVocalExpectation::low && vocalExpectation(in.genre) == GenreVocalExpectation::low;
    int planned = 0;
    // The branches run from the closest fit to the loosest, so each one sees only pairs the
    // earlier ones turned down.
    if (gap <= 2 && keyMatch && sameGenre) {
        planned = 8;
        if (bothLow) {
            planned = base;
            log(QStringLiteral("   🎧 Electronic genre: keeping ") + QString::number(base) + QStringLiteral(" bars (no halving for compatible tracks)"));
        }
    } else if (gap <= 5 && (keyMatch || sameGenre)) {
        // With a base of 16 this gives 12 bars; a base of 10 gives 7, raised to 8.
        planned = bothLow ? base : std::max(int(base * 0.75), 8);
    } else if (sameGenre && gap <= 15) {
        planned = base;
    } else {
        // Poorly matched pairs get the longest plan: a base of 16 becomes 24 bars.
        planned = std::min(int(base * 1.5), 32);
    }
    r.plannedBars = planned;
    // The result lies between 8 and 16, so the phrase rounding below keeps 16 bars only for
    // exactly 16 at 120 BPM or faster; 15 bars become 8.
    int bars = enhancedTransitionBars(planned, *out, in, profile, log);
    if (clashSeverity > 0.7) {
        bars = std::min(bars, 4);
        log(QStringLiteral("   🎤 Heavy vocal clash (") + pct(clashSeverity) + QStringLiteral(") — capping to ") + QString::number(bars) +
            QStringLiteral(" bars"));
    }
    // Bars that end mid-phrase (9, 11 …) or seconds cut off mid-phrase leave the outgoing track in
    // the middle of a phrase: the length is a whole phrase that fits the 32 s ceiling instead.
    bars = wholePhraseBars(bars, r.barSeconds, kLongestTransitionSeconds);
    r.bars = bars;
    // The time covers at least 8 bars even when the clash cap left bars at 4: at 120 BPM that is
    // 16 s.
    r.seconds = std::max(bars, 8) * r.barSeconds;
    log(QStringLiteral("🎯 Transition: ") + QString::number(bars) + QStringLiteral(" bars at ") + QString::number(whole(bpm)) + QStringLiteral(" BPM = ") +
        f1(r.seconds) + QStringLiteral("s"));
    log(QStringLiteral("   BPM diff: ") + f1(gap) + QStringLiteral(", Genre: ") + (sameGenre ? QStringLiteral("same") : QStringLiteral("different")) +
        QStringLiteral(", Key: ") + (keyMatch ? QStringLiteral("compatible") : QStringLiteral("different")));
    return r;
}

} // namespace ryvo::planning
