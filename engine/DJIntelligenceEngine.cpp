// Track profiles and transition plans from stored metadata. Runs on the GUI thread and on the
// cue-point analysis workers; the profile cache below is the only shared state.
#include "engine/DJIntelligenceEngine.h"

#include "platform/Log.h"

#include <QHash>
#include <algorithm>
#include <cmath>
#include <initializer_list>
#include <mutex>

namespace ryvo {

namespace {

// The format must hold exactly one floating-point conversion, since asprintf can't check its
// arguments: "%.1f" with 16.04 gives "16.0".
QString fmt(const char* format, double value) { return QString::asprintf(format, value); }

// Plain substring search, so the caller must pass lower-case text and the words must be lower case
// too. A word also matches inside a longer one: "rap" is found in "trap".
bool containsAny(const QString& lowered, std::initializer_list<const char*> words) {
    for (const char* w : words)
        if (lowered.contains(QLatin1String(w))) return true;
    return false;
}

// The process-wide profile cache: never evicted, never replaced, never saved.
struct ProfileCache {
    // Guards profiles. Each function that touches the hash holds this lock while it does.
    std::mutex mutex;
    QHash<QString, DJIntelligenceEngine::TrackProfile> profiles;
};

ProfileCache& profileCache() {
    // A function-local static is built on first use, and C++ guarantees that this happens once
    // even when several workers arrive together.
    static ProfileCache cache;
    return cache;
}

// Returns a copy, so the caller can go on using the profile after the lock is released. Both a
// track without a key and a key without an entry give nullopt.
std::optional<DJIntelligenceEngine::TrackProfile> lookup(const Track& track) {
    const std::optional<QString> key = DJIntelligenceEngine::profileKey(track);
    if (!key) return std::nullopt;
    ProfileCache& cache = profileCache();
    std::lock_guard<std::mutex> lock(cache.mutex);
    const auto it = cache.profiles.constFind(*key);
    if (it == cache.profiles.constEnd()) return std::nullopt;
    return *it;
}

// A whole number with an optional sign, as a key's number part; nothing for anything else.
std::optional<qint64> wholeNumber(QStringView text) {
    if (text.isEmpty()) return std::nullopt;
    qsizetype i = 0;
    bool negative = false;
    if (text[0] == u'+' || text[0] == u'-') {
        negative = text[0] == u'-';
        i = 1;
    }
    // A lone sign is no number. At most 18 digits are taken, so the value stays below 10^18 and
    // the multiplication further down can't overflow 64 bits.
    if (i == text.size() || text.size() - i > 18) return std::nullopt;
    qint64 value = 0;
    for (; i < text.size(); ++i) {
        if (text[i] < u'0' || text[i] > u'9') return std::nullopt;
        value = value * 10 + (text[i].unicode() - u'0');
    }
    return negative ? -value : value;
}

// The genre words that count as vocal when genreVocalClashRisk has only genres to go by. This list
// is separate from the ones in genreSpectralProfile and isLikelyVocal, so a change here doesn't
// reach them.
bool isVocalGenre(const QString& genre) {
    return containsAny(genre.toLower(), {"pop", "hip-hop", "hip hop", "rap", "r&b", "rnb", "vocal", "bollywood",
                                         "singer-songwriter", "acoustic", "ballad", "country"});
}

} // namespace

// Gives the enumerator's own spelling for the log. The switch has no default, so a compiler can
// warn when a new type is added without a name; a value outside the enum gives an empty string.
QString DJIntelligenceEngine::caseName(TransitionType type) {
    switch (type) {
    case TransitionType::bassHandoff: return QStringLiteral("bassHandoff");
    case TransitionType::frequencyBased: return QStringLiteral("frequencyBased");
    case TransitionType::energyMatched: return QStringLiteral("energyMatched");
    case TransitionType::quick: return QStringLiteral("quick");
    }
    return {};
}

std::optional<QString> DJIntelligenceEngine::profileKey(const Track& track) {
    const double bpm = track.bpm();
    // Whole tempo as a 64-bit integer: only defined for finite values well inside its range.
    if (!std::isfinite(bpm) || std::abs(bpm) >= 1e15) return std::nullopt;
    return track.title() + QLatin1Char('-') + QString::number(qint64(bpm));
}

std::optional<DJIntelligenceEngine::TrackProfile> DJIntelligenceEngine::cachedProfile(const Track& track) {
    return lookup(track);
}

// Finds a profile when only the title and tempo are at hand. The key is put together here a second
// time, so a change to the format or the tempo limits in profileKey must be made here as well.
std::optional<DJIntelligenceEngine::TrackProfile> DJIntelligenceEngine::cachedProfile(const QString& title, double bpm) {
    // The key profileKey makes of a track with this title and tempo.
    if (!std::isfinite(bpm) || std::abs(bpm) >= 1e15) return std::nullopt;
    const QString key = title + QLatin1Char('-') + QString::number(qint64(bpm));
    ProfileCache& cache = profileCache();
    std::lock_guard<std::mutex> lock(cache.mutex);
    const auto it = cache.profiles.constFind(key);
    if (it == cache.profiles.constEnd()) return std::nullopt;
    return *it;
}

// Hands out a snapshot: the returned hash shares its data with the cache until one of them is
// written to, so profiles added later don't appear in it.
QHash<QString, DJIntelligenceEngine::TrackProfile> DJIntelligenceEngine::cachedProfiles() {
    ProfileCache& cache = profileCache();
    std::lock_guard<std::mutex> lock(cache.mutex);
    return cache.profiles;
}

int DJIntelligenceEngine::cachedProfileCount() {
    ProfileCache& cache = profileCache();
    std::lock_guard<std::mutex> lock(cache.mutex);
    return int(cache.profiles.size());
}

// Stands in for a measured spectrum with fixed levels per genre. The first matching row wins, so
// the order matters: "progressive house" takes the house row before the trance row is tried, and
// "drum and bass" reaches the third row. A genre without a match, or an empty one, gets the
// middling last row.
DJIntelligenceEngine::SpectralProfile DJIntelligenceEngine::genreSpectralProfile(const QString& genre) {
    const QString g = genre.toLower();
    if (containsAny(g, {"techno", "minimal"})) return {0.85f, 0.45f, 0.55f, 0.2f};
    if (containsAny(g, {"house", "tech house"})) return {0.75f, 0.55f, 0.65f, 0.35f};
    if (containsAny(g, {"bass", "dubstep", "drum"})) return {0.9f, 0.6f, 0.5f, 0.2f};
    if (containsAny(g, {"trance", "progressive"})) return {0.6f, 0.65f, 0.8f, 0.4f};
    if (containsAny(g, {"pop", "vocal"})) return {0.5f, 0.75f, 0.7f, 0.8f};
    if (containsAny(g, {"hip", "rap", "r&b", "rnb"})) return {0.8f, 0.65f, 0.5f, 0.75f};
    if (containsAny(g, {"bollywood"})) return {0.55f, 0.7f, 0.65f, 0.85f};
    if (containsAny(g, {"ambient", "chill", "downtempo"})) return {0.45f, 0.6f, 0.55f, 0.3f};
    return {0.6f, 0.6f, 0.6f, 0.5f};
}

double DJIntelligenceEngine::genreSpectralWeight(const QString& genre) {
    const QString g = genre.toLower();
    // "tech house" has to be tested here, ahead of the plain "house" in the next row, or it would
    // get 15 instead of 20.
    if (containsAny(g, {"techno", "minimal", "tech house"})) return 20;
    if (containsAny(g, {"house", "trance", "progressive", "electronic"})) return 15;
    if (containsAny(g, {"bass", "dubstep", "drum", "dance"})) return 18;
    if (containsAny(g, {"pop", "vocal", "bollywood", "singer"})) return 5;
    if (containsAny(g, {"hip", "rap", "r&b", "rnb"})) return 8;
    if (containsAny(g, {"ambient", "chill", "downtempo"})) return 10;
    return 10;
}

// Guesses from the genre and the relative position whether there is singing at this time; no audio
// is read. The duration must be above zero, which buildEnergyProfile checks before it calls.
bool DJIntelligenceEngine::isLikelyVocal(const Track& track, double time) {
    const double x = time / track.duration();
    const QString g = track.genre().toLower();
    if (containsAny(g, {"house", "techno", "trance"})) return x > 0.3 && x < 0.7;
    // For these genres vocals are assumed everywhere except in two breaks. In a 240 s track the
    // breaks lie between 48 and 72 s and between 144 and 168 s.
    if (containsAny(g, {"bollywood", "remix"})) return !((x > 0.2 && x < 0.3) || (x > 0.6 && x < 0.7));
    if (containsAny(g, {"pop", "vocal"})) return x > 0.15 && x < 0.85;
    return x > 0.25 && x < 0.75;
}

// Models an energy curve from duration, tempo and genre, then picks where to enter and leave the
// track. Points come first because the entry rules search them; stored cues and genre defaults
// serve when the points give no entry.
DJIntelligenceEngine::EnergyProfile DJIntelligenceEngine::buildEnergyProfile(const Track& track) {
    EnergyProfile out;
    const double duration = track.duration();
    // Tempos under 120, zero and non-finite ones count as 120, which keeps the division valid and
    // the spacing at 8 s or less. At 128 the spacing is 7.5 s.
    const double bpm = std::isfinite(track.bpm()) ? std::max(track.bpm(), 120.0) : 120.0;
    double segment = 16.0 * 60.0 / bpm;   // 16 beats, at most 8 s
    const bool hasDuration = std::isfinite(duration) && duration > 0;

    if (hasDuration) {
        const double segments = std::floor(duration / segment);
        // A 200 s track at 120 BPM gets 25 points, the last at 192 s. At 20 s only two segments
        // fit, so four points are spread at 0, 5, 10 and 15 s. The upper cap keeps the conversion
        // to int in range for an absurd duration.
        int count = segments < 5 ? 4 : int(std::min(segments, 1e6));
        // A short track still gets four points, spaced so that none lies past its end.
        if (count == 4 && 3 * segment >= duration) segment = duration / 4;
        out.points.reserve(count);
        for (int i = 0; i < count; ++i) {
            const double t = i * segment;
            const double x = t / duration;
            float energy;
            // The three pieces join without a jump: 0.4 rises to 0.7 at a quarter of the track,
            // then to 0.9 at three quarters, and falls to 0.6 at the end.
            if (x < 0.25)
                energy = float(0.4 + 1.2 * x);
            else if (x < 0.75)
                energy = float(0.7 + 0.4 * (x - 0.25));
            else
                energy = float(0.9 - 1.2 * (x - 0.75));
            const bool vocal = isLikelyVocal(track, t);
            // The cut comes before the 0.7 test below. With a peak of 0.9 a vocal point reaches
            // 0.54 at most. In a 240 s house track at 120 BPM the first point to pass is at 64 s,
            // with about 0.71.
            if (vocal) energy *= 0.6f;
            out.points.push_back({t, energy, energy > 0.7f && !vocal});
        }
    }

    // Entry point: the first rule that applies.
    const auto firstFlaggedAfter16 = std::find_if(out.points.cbegin(), out.points.cend(), [](const EnergyPoint& p) {
        // The comparison is strict: a point at exactly 16 s doesn't count as past the opening.
        return p.isOptimalForTransition && p.timestamp > 16;
    });
    // Matters for short tracks. A 20 s house track at 120 BPM has its only flagged point at 15 s,
    // which the rule above rejects and this one accepts.
    const auto firstFlagged = std::find_if(out.points.cbegin(), out.points.cend(),
                                           [](const EnergyPoint& p) { return p.isOptimalForTransition; });
    // Used only when no point is flagged at all. A 30 s pop track at 120 BPM has points at 0, 8,
    // 16 and 24 s, none flagged, and is entered at 24 s.
    const auto firstAfter16 = std::find_if(out.points.cbegin(), out.points.cend(),
                                           [](const EnergyPoint& p) { return p.timestamp > 16; });
    // A stored cue or genre default is taken only when it lies before the track's end.
    const auto beforeEnd = [&](double t) { return !hasDuration || t < duration; };
    // The modelled points take precedence over the stored cues. Those, and the genre defaults
    // after them, are reached only when no point is flagged and none lies past 16 s, as with a
    // very short track or an unknown duration.
    if (firstFlaggedAfter16 != out.points.cend()) {
        out.entry = firstFlaggedAfter16->timestamp;
        logLine(QStringLiteral("🎯 INTELLIGENT ENTRY: Using ") + fmt("%.1f", out.entry) +
                QStringLiteral("s (high energy + instrumental)"));
    } else if (firstFlagged != out.points.cend()) {
        out.entry = firstFlagged->timestamp;
        logLine(QStringLiteral("🎯 FALLBACK ENTRY: Using ") + fmt("%.1f", out.entry) +
                QStringLiteral("s (first high energy point)"));
    } else if (firstAfter16 != out.points.cend()) {
        out.entry = firstAfter16->timestamp;
        logLine(QStringLiteral("🎵 LOW ENERGY ENTRY: No high energy points found - using low energy entry at ") +
                fmt("%.1f", out.entry) + QStringLiteral("s"));
    } else if (track.cueDrop() > 16 && beforeEnd(track.cueDrop())) {
        out.entry = track.cueDrop();
        logLine(QStringLiteral("🎯 Using TRACK DROP POINT: ") + fmt("%.1f", out.entry) + QStringLiteral("s (high energy)"));
    } else if (track.cuePeak() && *track.cuePeak() > 16 && beforeEnd(*track.cuePeak())) {
        out.entry = *track.cuePeak();
        logLine(QStringLiteral("🎯 Using TRACK PEAK POINT: ") + fmt("%.1f", out.entry) + QStringLiteral("s (peak energy)"));
    } else if (track.cueIn() > 0 && beforeEnd(track.cueIn())) {
        out.entry = track.cueIn();
        logLine(QStringLiteral("🎯 Using TRACK CUE IN: ") + fmt("%.1f", out.entry) + QStringLiteral("s (track default)"));
    } else {
        const QString g = track.genre().toLower();
        double entry = 20;
        // The first match decides again, so a "house remix" gets 32 s and not the 48 s of the
        // remix row.
        if (containsAny(g, {"house", "techno"})) {
            entry = 32;
        } else if (containsAny(g, {"bollywood", "remix"})) {
            logLine(QStringLiteral("🎵 BOLLYWOOD CUE: Using 48s entry point for instrumental break"));
            entry = 48;
        } else if (containsAny(g, {"pop", "vocal"})) {
            entry = 24;
        }
        // A track shorter than the genre's default is entered from its start.
        out.entry = beforeEnd(entry) ? entry : 0.0;
        logLine(QStringLiteral("🎯 Using GENRE FALLBACK: ") + fmt("%.1f", out.entry) + QStringLiteral("s (") +
                track.genre() + QStringLiteral(")"));
    }

    // Exit point: the stored cue-out when it lies inside the track.
    const double cueOut = track.cueOut();
    // With an unknown duration a positive cue-out is taken unchecked. Otherwise the exit falls at
    // three quarters, 180 s for a 240 s track, or at 0 when the duration is unknown too.
    if (cueOut > 0 && (!hasDuration || cueOut <= duration))
        out.exit = cueOut;
    else
        out.exit = hasDuration ? 0.75 * duration : 0.0;

    const auto flagged = std::count_if(out.points.cbegin(), out.points.cend(),
                                       [](const EnergyPoint& p) { return p.isOptimalForTransition; });
    logLine(QStringLiteral("🎯 INTELLIGENT CUE ANALYSIS:"));
    logLine(QStringLiteral("   High energy points: ") + QString::number(flagged));
    logLine(QStringLiteral("   Calculated entry: ") + fmt("%.1f", out.entry) + QStringLiteral("s"));
    logLine(QStringLiteral("   Genre: ") + track.genre());
    logLine(QStringLiteral("   Duration: ") + fmt("%.1f", duration) + QStringLiteral("s"));
    return out;
}

// Returns the cached profile or builds one from genre, duration, tempo and cues, then stores it.
// The audio address is only logged; the file isn't opened.
DJIntelligenceEngine::TrackProfile DJIntelligenceEngine::analyzeTrack(const Track& track, const QUrl& audioURL) {
    const std::optional<QString> key = profileKey(track);
    logLine(QStringLiteral("🎯 DJ INTELLIGENCE: Starting analysis for ") + track.title());
    logLine(QStringLiteral("   Track ID: ") +
            (key ? *key : track.title() + QLatin1Char('-') + QString::number(track.bpm())));
    logLine(QStringLiteral("   Audio URL: ") + audioURL.toString());
    logLine(QStringLiteral("   Genre: ") + track.genre());

    // A hit returns the profile as first built: a genre or cue edited since then has no effect
    // while title and whole tempo stay the same.
    if (const std::optional<TrackProfile> cached = lookup(track)) {
        logLine(QStringLiteral("✅ Using cached DJ analysis for ") + track.title());
        return *cached;
    }

    const SpectralProfile spectral = genreSpectralProfile(track.genre());
    // The profile is built without holding the lock, so other workers can read the cache
    // meanwhile. The price is that two of them may build the same one.
    EnergyProfile energyProfile = buildEnergyProfile(track);
    TrackProfile profile;
    profile.bassProminence = spectral.bass;
    profile.midProminence = spectral.mid;
    profile.highProminence = spectral.high;
    profile.vocalPresence = spectral.vocal;
    // This branch also keeps the mean below from dividing by zero.
    if (energyProfile.points.isEmpty()) {
        profile.energy = 0.5f;   // no duration, no curve: a neutral level
    } else {
        float sum = 0;
        for (const EnergyPoint& p : energyProfile.points) sum += p.energy;
        profile.energy = sum / float(energyProfile.points.size());
    }
    // The points are moved out only now, since the mean above still had to read them.
    profile.energyPoints = std::move(energyProfile.points);
    profile.optimalEntryPoint = energyProfile.entry;
    profile.optimalExitPoint = energyProfile.exit;
    // Bass is tested first, so a bass-heavy genre gets the handoff whatever its other levels are.
    // The comparisons are strict: the levels of an unmatched genre don't exceed 0.6, so it ends in
    // the last branch.
    if (spectral.bass > 0.6f)
        profile.recommendedTransitionType = TransitionType::bassHandoff;
    else if (spectral.high > 0.6f)
        profile.recommendedTransitionType = TransitionType::frequencyBased;
    else if (spectral.vocal > 0.6f)
        profile.recommendedTransitionType = TransitionType::energyMatched;
    else
        profile.recommendedTransitionType = TransitionType::frequencyBased;

    // A track without a key is still analysed and returned, but the work is repeated on the next
    // call.
    if (key) {
        ProfileCache& cache = profileCache();
        std::lock_guard<std::mutex> lock(cache.mutex);
        // Another worker may have stored this key meanwhile; the first profile stays.
        const auto it = cache.profiles.constFind(*key);
        // Taking over the stored entry means that workers racing on one key all return the same
        // profile.
        if (it != cache.profiles.constEnd())
            profile = *it;
        else
            cache.profiles.insert(*key, profile);
    }

    logLine(QStringLiteral("🎯 DJ INTELLIGENCE: ") + track.title());
    logLine(QStringLiteral("   Bass: ") + fmt("%.2f", profile.bassProminence) + QStringLiteral(" Mid: ") +
            fmt("%.2f", profile.midProminence) + QStringLiteral(" High: ") + fmt("%.2f", profile.highProminence));
    logLine(QStringLiteral("   Transition: ") + caseName(profile.recommendedTransitionType));
    return profile;
}

// Coarse risk from the genres alone, independent of which track goes out: pop into rap gives 0.7,
// pop into techno 0.3, techno into trance 0.1.
float DJIntelligenceEngine::genreVocalClashRisk(const QString& outgoingGenre, const QString& incomingGenre) {
    const bool a = isVocalGenre(outgoingGenre), b = isVocalGenre(incomingGenre);
    if (a && b) return 0.7f;
    if (a || b) return 0.3f;
    return 0.1f;
}

// Uses the vocal levels of both profiles, and falls back to the genres if even one is missing.
// Levels of 0.7 and 0.2 pass neither pair test but add up to 0.9, which gives 0.4.
float DJIntelligenceEngine::vocalClashRisk(const Track& outgoing, const Track& incoming) const {
    const std::optional<TrackProfile> o = lookup(outgoing), i = lookup(incoming);
    if (!o || !i) return genreVocalClashRisk(outgoing.genre(), incoming.genre());
    const float vo = o->vocalPresence, vi = i->vocalPresence;
    if (vo > 0.6f && vi > 0.6f) return 0.9f;
    if (vo > 0.4f && vi > 0.4f) return 0.6f;
    if (vo + vi > 0.8f) return 0.4f;
    return 0.1f;
}

// Unlike the spectral levels, energy has no genre fallback; nullopt means that the track has no
// cached profile.
std::optional<float> DJIntelligenceEngine::trackEnergy(const Track& track) const {
    if (const std::optional<TrackProfile> p = lookup(track)) return p->energy;
    return std::nullopt;
}

DJIntelligenceEngine::SpectralTriple DJIntelligenceEngine::trackProfile(const Track& track) const {
    if (const std::optional<TrackProfile> p = lookup(track))
        return {p->bassProminence, p->midProminence, p->highProminence};
    // This is the same table from which analyzeTrack fills a profile, so the levels are on the
    // same scale with or without a cached one.
    const SpectralProfile s = genreSpectralProfile(track.genre());
    return {s.bass, s.mid, s.high};
}

// Scores two keys written as a number and one closing letter, from 0.3 to 1. Text that doesn't fit
// this form scores a neutral 0.5.
float DJIntelligenceEngine::camelotCompatibility(const QString& keyA, const QString& keyB) {
    if (keyA.size() < 2 || keyB.size() < 2) return 0.5f;
    const std::optional<qint64> a = wholeNumber(QStringView(keyA).left(keyA.size() - 1));
    const std::optional<qint64> b = wholeNumber(QStringView(keyB).left(keyB.size() - 1));
    // Must come before the equality test: two identical but unreadable keys, such as "Am" twice,
    // score 0.5 and not 1.
    if (!a || !b) return 0.5f;
    if (keyA == keyB) return 1.0f;
    const qint64 d = *a > *b ? *a - *b : *b - *a;
    // The numbers sit on a circle of twelve, so distances pair up: 8A to 9A is 1 and 12A to 1A is
    // 11, both one step. Likewise 2 goes with 10 and 5 with 7.
    if (keyA.back() == keyB.back()) {
        if (d == 1 || d == 11) return 0.9f;
        if (d == 2 || d == 10) return 0.6f;
        if (d == 5 || d == 7) return 0.8f;
        return 0.3f;
    }
    if (d == 0) return 0.85f;
    if (d == 1 || d == 11) return 0.7f;
    return 0.3f;
}

// Starts from a length set by the vocals and scales it by bass, treble, energy and key. With
// vocals at 0.7, bass at 0.5, treble at 0.5 and equal energy on both sides and no keys, 16 s times
// 1.2 gives 19.2 s.
float DJIntelligenceEngine::optimalCrossfadeDuration(const Track& outgoing, const Track& incoming) const {
    const std::optional<TrackProfile> o = lookup(outgoing), i = lookup(incoming);
    if (!o || !i) {
        logLine(QStringLiteral("⚠️ No audio profiles available - using safe default duration"));
        return 32.0f;
    }
    float d = 32.0f;
    if (o->vocalPresence > 0.6f && i->vocalPresence > 0.6f)
        d = 16.0f;
    else if (o->vocalPresence > 0.4f && i->vocalPresence > 0.4f)
        d = 24.0f;
    const float bassGap = std::abs(o->bassProminence - i->bassProminence);
    // Two strong basses of similar level earn a longer blend; a gap of 0.2 or more shortens it
    // instead.
    if (o->bassProminence > 0.6f && i->bassProminence > 0.6f) d *= bassGap < 0.2f ? 1.4f : 0.7f;
    if (o->highProminence > 0.7f && i->highProminence > 0.7f) d *= 0.8f;
    const float e = std::abs(o->energy - i->energy);
    if (e < 0.1f)
        d *= 1.2f;
    else if (e > 0.5f)
        d *= 0.8f;
    if (!outgoing.camelotKey().isEmpty() && !incoming.camelotKey().isEmpty()) {
        const float s = camelotCompatibility(outgoing.camelotKey(), incoming.camelotKey());
        // Scores of 0.85, 0.9 and 1 lengthen the blend. The 0.8 for a distance of 5 or 7 doesn't,
        // as the comparison is strict.
        if (s > 0.8f)
            d *= 1.2f;
        else if (s < 0.3f)
            d *= 0.9f;
    }
    if (((1.0f - bassGap) + (1.0f - e)) / 2.0f < 0.4f) d *= 0.8f;
    // Clamped only after all factors are applied, so intermediate values may leave the range: 32
    // times 1.4 times 1.2 is 53.76 and comes back as 32.
    return std::min(std::max(d, 12.0f), 32.0f);
}

// Derives the plan purely from its arguments, without the cache. A frequency feature is switched
// on only when both tracks exceed 0.5 in that band, and either feature turns on the frequency
// crossfade.
DJIntelligenceEngine::TransitionPlan DJIntelligenceEngine::makeTransitionPlan(const TrackProfile& outgoing,
                                                                              const TrackProfile& incoming,
                                                                              float crossfadeDuration) {
    TransitionPlan plan;
    plan.useBassHandoff = outgoing.bassProminence > 0.5f && incoming.bassProminence > 0.5f;
    plan.useHighFrequencyManagement = outgoing.highProminence > 0.5f && incoming.highProminence > 0.5f;
    plan.useFrequencyCrossfade = plan.useBassHandoff || plan.useHighFrequencyManagement;
    float duration = crossfadeDuration;
    if (outgoing.vocalPresence > 0.6f && incoming.vocalPresence > 0.6f) {
        // This cut follows the clamp in optimalCrossfadeDuration, so a plan may fall below 12 s:
        // the minimum becomes 8.4 s.
        duration *= 0.7f;
        logLine(QStringLiteral("🎯 VOCAL CLASH DETECTED: Reducing crossfade duration by 30%"));
    }
    plan.crossfadeDuration = duration;
    plan.incomingEntryPoint = incoming.optimalEntryPoint;
    plan.outgoingExitPoint = outgoing.optimalExitPoint;
    return plan;
}

// Needs a cached profile of both tracks, so analyzeTrack must have run for each; there is no genre
// fallback. optimalCrossfadeDuration looks both up again and finds them, because entries are never
// removed.
std::optional<DJIntelligenceEngine::TransitionPlan> DJIntelligenceEngine::transitionPlan(const Track& outgoing,
                                                                                         const Track& incoming) const {
    const std::optional<TrackProfile> o = lookup(outgoing), i = lookup(incoming);
    if (!o || !i) {
        logLine(QStringLiteral("❌ Missing track profiles for intelligent transition"));
        return std::nullopt;
    }
    return makeTransitionPlan(*o, *i, optimalCrossfadeDuration(outgoing, incoming));
}

} // namespace ryvo
