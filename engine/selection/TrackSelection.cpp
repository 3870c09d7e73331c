// Pure selection rules over TrackRecords; any thread.
#include "engine/selection/TrackSelection.h"

#include "library/Track.h"

#include <algorithm>
#include <cmath>

namespace ryvo::selection {

namespace {

void say(const Logger& log, const QString& line) {
    if (log) log(line);
}

QString f1(double v) { return QString::number(v, 'f', 1); }
QString meterOf(const TrackRecord& t) { return t.timeSignature.isEmpty() ? QStringLiteral("4/4") : t.timeSignature; }

bool sameSign(double a, double b) { return (a > 0 && b > 0) || (a < 0 && b < 0); }

// The place of a Camelot key on the wheel, 0 to 23 ("1A" to "12A", then "1B" to "12B"), for
// exactly the texts of the compatibility table; -1 for any other text. Scoring a large library
// compares keys hundreds of thousands of times: numbers instead of table look-ups.
int camelotCode(const QString& key) {
    const qsizetype n = key.size();
    if (n < 2 || n > 3) return -1;
    const char16_t letter = key[n - 1].unicode();
    if (letter != u'A' && letter != u'B') return -1;
    if (key[0] == u'0') return -1;
    int number = 0;
    for (qsizetype i = 0; i + 1 < n; ++i) {
        const char16_t d = key[i].unicode();
        if (d < u'0' || d > u'9') return -1;
        number = number * 10 + int(d - u'0');
    }
    if (number < 1 || number > 12) return -1;
    return number - 1 + (letter == u'B' ? 12 : 0);
}

// The table's rule on two places of the wheel: the same key, a step either way with the same
// letter, or the same number with the other letter.
bool codesMix(int reference, int candidate) {
    if (reference / 12 == candidate / 12) {
        const int step = (candidate - reference + 12) % 12;
        return step == 0 || step == 1 || step == 11;
    }
    return reference % 12 == candidate % 12;
}

// Points for the candidate's key against the reference's: same, compatible or other, from their
// places on the wheel (k and r, -1 outside the table).
double keyPoints(int k, int r, const TrackRecord& c, const TrackRecord& ref, double same, double compatible, double other) {
    if (r >= 0 && k >= 0) return r == k ? same : codesMix(r, k) ? compatible : other;
    // A key outside the table mixes with the very same text only.
    return c.key == ref.key ? same : other;
}
double keyPoints(const TrackRecord& c, const TrackRecord& ref, double same, double compatible, double other) {
    return keyPoints(camelotCode(c.key), camelotCode(ref.key), c, ref, same, compatible, other);
}

// The learned profile's points for a genre, kept apart (affinity, skip penalty, time-of-day bonus)
// so that a score adds them in the same order whether they were looked up now or before.
struct LearnedPoints {
    double affinity = 0, penalty = 0, timeOfDay = 0;
};
LearnedPoints learnedPoints(const QString& genre, const LearnedInputs& learned) {
    return {learned.genreAffinity.value(genre, 0.0), learned.skipPenalty.value(genre, 0.0),
            learned.timeOfDayGenres.contains(genre) ? 8.0 : 0.0};
}

// The queue chain's score with the keys' wheel places and the learned points already known.
// `learned` is null without an active profile.
double queueScore(const TrackRecord& c, const TrackRecord& f, double r, double weight, std::optional<int> target, int cKey,
                  int fKey, const LearnedPoints* learned) {
    const double d = std::abs(c.bpm - r);
    const double delta = c.bpm - f.bpm;
    const double s = spectralSimilarity(f.profile, c.profile);
    double b = 0;
    if (target) {
        const double g = *target - f.bpm;
        if (sameSign(g, delta)) b = std::min(30.0, 5.0 * std::min(std::abs(delta), std::abs(g)));
        else b = std::abs(delta) > 2 ? -6.0 * std::abs(delta) : 0.0;
        const double e = std::abs(c.bpm - *target);
        if (e <= 3) b += 20;
        else if (e <= 5) b += 10;
    } else if (delta > 0 && delta <= 5) {
        b = 25;
    } else if (delta > 5 && delta <= 8) {
        b = 25 * std::max(0.0, 1 - (delta - 5) / 3);
    } else if (delta < 0) {
        b = (f.bpm < 140 ? -8.0 : -3.0) * std::abs(delta);
    }
    if (d > 3) b += -15.0 * (d / 2.5) * (d / 2.5);
    // A snapshot's genres share their text: the same data is the same genre without a compare.
    const bool sameGenre = c.genre.size() == f.genre.size() && (c.genre.constData() == f.genre.constData() || c.genre == f.genre);
    const double rel = relativeTempo(delta, f.bpm);
    if (d <= 3) {
        b += 80 * std::max(0.0, 1 - d / 3) + keyPoints(cKey, fKey, c, f, 10, 7, 0) + 5 * rel + (sameGenre ? 2.5 : 0) +
             1.0 * weight * s;
    } else if (d <= 5) {
        b += 70 * std::max(0.0, 1 - d / 5) + keyPoints(cKey, fKey, c, f, 15, 10, -15) + 10 * rel + (sameGenre ? 2.5 : 0) +
             0.8 * weight * s;
    } else if (d <= 8) {
        b += 60 * std::max(0.0, 1 - d / 8) + keyPoints(cKey, fKey, c, f, 25, 18, -20) + 15 * rel + (sameGenre ? 2.5 : 0) +
             0.5 * weight * s;
    } else {
        b += 30 * std::max(0.0, 1 - d / 20) + keyPoints(cKey, fKey, c, f, 15, 10, -20) + 10 * rel + (sameGenre ? 5 : 0) +
             0.3 * weight * s;
    }
    if (learned) {
        b += learned->affinity;
        b += learned->penalty;
        b += learned->timeOfDay;
    }
    return b;
}

// The regeneration chain's score with the keys' wheel places known.
double regenerationScore(const TrackRecord& c, const TrackRecord& f, int cKey, int fKey) {
    const double d = std::abs(c.bpm - f.bpm);
    const double r = relativeTempo(d, f.bpm);
    if (d <= 8) return 50 * std::max(0.0, 1 - d / 8) + 20 * r + keyPoints(cKey, fKey, c, f, 20, 14, -15);
    if (d <= 20) return 40 * std::max(0.0, 1 - d / 20) + 25 * r + keyPoints(cKey, fKey, c, f, 25, 17.5, -20);
    return -50 * (d / 10) * (d / 10);
}

// The refill chain's score with the keys' wheel places known.
double refillScore(const TrackRecord& c, const TrackRecord& r, double b, double w, std::optional<int> target, int cKey, int rKey) {
    const double d = std::abs(c.bpm - b);
    double score = d > 20 ? -50 * (d / 10) * (d / 10) : 0.0;
    const double s = spectralSimilarity(r.profile, c.profile);
    if (target) {
        const double near = std::abs(c.bpm - *target);
        if (near <= 3) score += 20;
        else if (near <= 5) score += 10;
        const double m = c.bpm - r.bpm;
        const double g = *target - r.bpm;
        if (sameSign(m, g)) score += std::min(30.0, 5 * std::abs(m));
        else if (std::abs(m) > 2) score += -6 * std::abs(m);
    }
    if (d <= 8) score += 50 * std::max(0.0, 1 - d / 8) + 20 * relativeTempo(d, b) + keyPoints(cKey, rKey, c, r, 20, 14, 0) + w * s;
    else if (d <= 20)
        score += 40 * std::max(0.0, 1 - d / 20) + 25 * relativeTempo(d, b) + keyPoints(cKey, rKey, c, r, 25, 17.5, 0) + 0.5 * w * s;
    return score;
}

// The scratch a chain over `library` reads: the one it was given when it fits, else its own.
const ChainScratch& scratchOf(const QVector<TrackRecord>& library, const std::shared_ptr<const ChainScratch>& given,
                              std::optional<ChainScratch>& own) {
    if (given && given->fits(library)) return *given;
    return own.emplace(library);
}

// Drops a pick from the pool with every entry of its id.
void drop(QVector<int>& pool, int pick, const QVector<QUuid>& ids) {
    const QUuid id = ids[pick];
    pool.erase(std::remove_if(pool.begin(), pool.end(), [&](int i) { return ids[i] == id; }), pool.end());
}

// Whether the pool's tempi ascend, those that are not finite numbers (never within reach of a
// reference) all at the end.
bool tempiAscend(const QVector<int>& pool, const QVector<double>& tempi) {
    qsizetype k = 0;
    for (; k < pool.size() && std::isfinite(tempi[pool[k]]); ++k)
        if (k > 0 && tempi[pool[k]] < tempi[pool[k - 1]]) return false;
    for (; k < pool.size(); ++k)
        if (std::isfinite(tempi[pool[k]])) return false;
    return true;
}

// The regeneration chain's pick among the tracks within 20 BPM of `ref` in a pool whose tempi
// ascend: the best score, the earliest in the pool on a tie, as a pass over every near track in
// pool order picks it; -1 when no track is near. The search goes outward from the reference's
// tempo and stops once no track further away can reach the best score, so a large library's
// place costs a few hundred scores instead of every track within 20 BPM. The bound is the
// score's own tempo part with the best key points, worked out with the same operations, so it
// is never below the score of a track at that distance or further.
int bestNear(const QVector<TrackRecord>& lib, const QVector<int>& pool, const QVector<double>& tempi, const TrackRecord& ref,
             int refKey, const ChainScratch& scratch) {
    const double f = ref.bpm;
    if (!std::isfinite(f)) return -1;
    const auto bound = [f](double d) {
        if (d <= 8) return 50 * std::max(0.0, 1 - d / 8) + 20 * relativeTempo(d, f) + 20;
        return 40 * std::max(0.0, 1 - d / 20) + 25 * relativeTempo(d, f) + 25;
    };
    // The most a track more than 8 BPM away can score (the wider band's bound taken at 8).
    const double beyondEight = 40 * std::max(0.0, 1 - 8.0 / 20) + 25 * relativeTempo(8.0, f) + 25;
    // The first place whose tempo is not below the reference's; the finite tempi come first.
    const auto finiteEnd = std::partition_point(pool.begin(), pool.end(), [&](int i) { return std::isfinite(tempi[i]); });
    qsizetype up = std::partition_point(pool.begin(), finiteEnd, [&](int i) { return tempi[i] < f; }) - pool.begin();
    qsizetype down = up - 1;
    const qsizetype end = finiteEnd - pool.begin();
    int best = -1;
    qsizetype bestAt = -1;
    double bestScore = 0;
    for (;;) {
        const double du = up < end ? std::abs(tempi[pool[up]] - f) : INFINITY;
        const double dd = down >= 0 ? std::abs(tempi[pool[down]] - f) : INFINITY;
        const bool takeUp = du <= dd;
        const double d = takeUp ? du : dd;
        if (!(d <= 20)) break;
        if (best >= 0) {
            // Every track left is at least `d` away.
            const double reach = d <= 8 ? std::max(bound(d), beyondEight) : bound(d);
            if (reach < bestScore) break;
        }
        const qsizetype at = takeUp ? up++ : down--;
        const int i = pool[at];
        const double score = regenerationScore(lib[i], ref, scratch.keys[i], refKey);
        if (best < 0 || score > bestScore || (score == bestScore && at < bestAt)) {
            best = i;
            bestAt = at;
            bestScore = score;
        }
    }
    return best;
}

// A track's id and tempo by its library index, read from the records or, where a chain has it,
// from the scratch (side by side there: a pass over a large library reads far less memory).
const QUuid& idAt(const QVector<TrackRecord>& library, int i) { return library[i].id; }
const QUuid& idAt(const ChainScratch& scratch, int i) { return scratch.ids[i]; }
double bpmAt(const QVector<TrackRecord>& library, int i) { return library[i].bpm; }
double bpmAt(const ChainScratch& scratch, int i) { return scratch.tempi[i]; }
int sizeOf(const QVector<TrackRecord>& library) { return int(library.size()); }
int sizeOf(const ChainScratch& scratch) { return int(scratch.ids.size()); }

// Library indices whose ids are not excluded, not in the history and not failed, in library order.
template <class Library>
QVector<int> available(const Library& library, const QSet<QUuid>& excluded, const QVector<QUuid>& history,
                       const QSet<QUuid>& failed) {
    // One set of everything left out: one look-up per track of a large library instead of three.
    QSet<QUuid> out(excluded);
    out.unite(failed);
    for (const QUuid& id : history) out.insert(id);
    const int n = sizeOf(library);
    QVector<int> kept;
    kept.reserve(n);
    if (out.isEmpty()) {
        for (int i = 0; i < n; ++i) kept.push_back(i);
        return kept;
    }
    // The few ids left out, by their first 32 bits: a track whose first bits are none of them
    // (nearly every track) needs no hashing of its id.
    std::vector<uint> firsts;
    firsts.reserve(size_t(out.size()));
    for (const QUuid& id : std::as_const(out)) firsts.push_back(id.data1);
    std::sort(firsts.begin(), firsts.end());
    for (int i = 0; i < n; ++i) {
        const QUuid& id = idAt(library, i);
        if (!std::binary_search(firsts.begin(), firsts.end(), id.data1) || !out.contains(id)) kept.push_back(i);
    }
    return kept;
}

template <class Library>
QVector<int> inPlaylist(const Library& library, const QVector<int>& pool, const PlaylistRecord& p) {
    QVector<int> out;
    for (int i : pool)
        if (p.trackIDs.contains(idAt(library, i))) out.push_back(i);
    return out;
}

template <class Library>
bool anyNear(const Library& library, const QVector<int>& pool, int target, double tolerance) {
    return std::any_of(pool.begin(), pool.end(), [&](int i) { return std::abs(bpmAt(library, i) - target) <= tolerance; });
}

QSet<QUuid> idsOf(const std::initializer_list<const std::optional<TrackRecord>*> tracks) {
    QSet<QUuid> s;
    for (auto* t : tracks)
        if (*t) s.insert((*t)->id);
    return s;
}

// The pool's tracks in the band around the anchor (none without an anchor or with a target).
template <class Library>
QVector<int> inBand(const Library& library, const QVector<int>& pool, std::optional<double> anchor, std::optional<int> target) {
    QVector<int> out;
    if (!anchor || target) return out;
    for (int i : pool)
        if (inAnchorBand(bpmAt(library, i), *anchor)) out.push_back(i);
    return out;
}

} // namespace

// ---- what the chains read of a library ----

ChainScratch::ChainScratch(const QVector<TrackRecord>& library) {
    ids.reserve(library.size());
    tempi.reserve(library.size());
    keys.reserve(library.size());
    for (const TrackRecord& r : library) {
        ids.push_back(r.id);
        tempi.push_back(r.bpm);
        keys.push_back(qint8(camelotCode(r.key)));
    }
}

bool ChainScratch::fits(const QVector<TrackRecord>& library) const {
    return ids.size() == library.size() && (library.isEmpty() || (ids.first() == library.first().id && ids.last() == library.last().id));
}

// ---- small shared rules ----

bool inAnchorBand(double bpm, double anchor) {
    return anchor > 0 && std::isfinite(anchor) && std::abs(bpm - anchor) <= kAnchorBand * anchor;
}

bool isCompatibleKey(const QString& reference, const QString& candidate) {
    const int r = camelotCode(reference);
    if (r < 0) return candidate == reference;
    const int c = camelotCode(candidate);
    return c >= 0 && codesMix(r, c);
}

bool isMeterCompatible(const QString& a0, const QString& b0) {
    // A snapshot's meters share their text: the same data is the same meter without a compare.
    if (a0.constData() == b0.constData() && a0.size() == b0.size()) return true;
    const QString a = a0.isEmpty() ? QStringLiteral("4/4") : a0;
    const QString b = b0.isEmpty() ? QStringLiteral("4/4") : b0;
    if (a == b) return true;
    return (a == QLatin1String("4/4") && b == QLatin1String("6/8")) || (a == QLatin1String("6/8") && b == QLatin1String("4/4"));
}

float spectralSimilarity(const SpectralProfile& a, const SpectralProfile& b) {
    const float db = a.bass - b.bass, dm = a.mid - b.mid, dh = a.high - b.high;
    const float distance = std::sqrt(db * db + dm * dm + dh * dh);
    const float s = 1.0f - distance / 1.7320508f;
    return std::isfinite(s) ? std::max(0.0f, s) : 0.0f;
}

double energySimilarity(const TrackRecord& a, const TrackRecord& b) {
    double s;
    if (a.energy && b.energy) s = 1.0 - 2.0 * std::abs(double(*a.energy - *b.energy));
    else s = 1.0 - 2.0 * std::abs(a.bpm / 200.0 - b.bpm / 200.0);
    return std::isfinite(s) ? std::clamp(s, 0.0, 1.0) : 0.0;
}

double relativeTempo(double difference, double referenceBPM) {
    // A reference without a usable tempo gives no relative-tempo points instead of dividing by 0.
    if (!(referenceBPM > 0) || !std::isfinite(referenceBPM) || !std::isfinite(difference)) return 0.0;
    return std::max(0.0, 1.0 - std::abs(difference) / referenceBPM);
}

qint64 whole(double value) {
    if (!std::isfinite(value)) return 0;
    return qint64(std::clamp(std::trunc(value), -9.0e18, 9.0e18));
}

QString expansionMessage(const QString& playlistName, int target) {
    return QStringLiteral("Expanding beyond ") + playlistName + QStringLiteral(" to match workout pace (") +
           QString::number(target) + QStringLiteral(" BPM)");
}

// ---- scorers ----

double scoreCandidate(const TrackRecord& k, const TrackRecord& c, double ref, double w, std::optional<int> target,
                      const Logger& log) {
    double score = 0;
    const double d = std::abs(k.bpm - ref);
    if (target) {
        const double step = k.bpm - c.bpm;
        const double need = *target - c.bpm;
        if (sameSign(step, need)) score += std::min(30.0, 5.0 * std::min(std::abs(step), std::abs(need)));
        else if (std::abs(step) > 2) score -= 6.0 * std::abs(step);
        const double e = std::abs(k.bpm - *target);
        if (e <= 3) score += 20;
        else if (e <= 5) score += 10;
    }
    if (d > 3) {
        const double p = 15.0 * (d / 2.5) * (d / 2.5);
        score -= p;
        if (d > 5)
            say(log, QStringLiteral("⚠️ BPM difference penalty: ") + k.title + QStringLiteral(" (") +
                         QString::number(whole(k.bpm)) + QStringLiteral(" BPM, diff: ") + QString::number(whole(d)) +
                         QStringLiteral(") = ") + QString::number(whole(-p)) + QStringLiteral(" points"));
    }
    const double s = spectralSimilarity(c.profile, k.profile);
    const double e = energySimilarity(c, k);
    const bool sameGenre = k.genre == c.genre;
    if (d <= 3) {
        score += 80 * std::max(0.0, 1 - d / 3) + keyPoints(k, c, 10, 7, 0) + 5 * e + (sameGenre ? 2.5 : 0) + w * s;
    } else if (d <= 5) {
        score += 70 * std::max(0.0, 1 - d / 5) + keyPoints(k, c, 15, 10, -15) + 10 * e + (sameGenre ? 2.5 : 0) + w * s;
    } else if (d <= 8) {
        score += 60 * std::max(0.0, 1 - d / 8) + keyPoints(k, c, 25, 18, -20) + 15 * e + (sameGenre ? 2.5 : 0) +
                 0.75 * w * s;
    } else {
        score += 30 * std::max(0.0, 1 - d / 20) + keyPoints(k, c, 15, 10, -20) + 10 * e + (sameGenre ? 5 : 0) +
                 0.5 * w * s;
    }
    return score;
}

LearnedInputs learnedInputs(int totalSessions, const QVector<QPair<QString, int>>& topGenres,
                            const QHash<QString, int>& skipGenres,
                            const QHash<QString, QHash<QString, int>>& genreByTimeOfDay, const QString& bucket) {
    LearnedInputs in;
    if (totalSessions < 3) return in;
    if (!topGenres.isEmpty()) {
        const double first = topGenres.first().second;
        for (const auto& [genre, count] : topGenres)
            in.genreAffinity.insert(genre, std::max(3.0, first > 0 ? count / first * 15.0 : 0.0));
    }
    int most = 1;
    if (!skipGenres.isEmpty()) most = std::max(1, *std::max_element(skipGenres.begin(), skipGenres.end()));
    for (auto it = skipGenres.begin(); it != skipGenres.end(); ++it)
        in.skipPenalty.insert(it.key(), -std::max(3.0, double(it.value()) / most * 12.0));
    in.bucket = bucket;
    const auto part = genreByTimeOfDay.constFind(bucket);
    if (part != genreByTimeOfDay.constEnd()) {
        QVector<QPair<QString, int>> genres;
        for (auto it = part->begin(); it != part->end(); ++it) genres.push_back({it.key(), it.value()});
        std::sort(genres.begin(), genres.end(), [](const auto& a, const auto& b) {
            return a.second != b.second ? a.second > b.second : a.first < b.first;
        });
        for (int i = 0; i < std::min<int>(5, genres.size()); ++i) in.timeOfDayGenres.insert(genres[i].first);
    }
    return in;
}

double scoreQueueCandidate(const TrackRecord& c, const TrackRecord& f, double r, double weight,
                           std::optional<int> target, const LearnedInputs& learned) {
    const LearnedPoints points = learned.active() ? learnedPoints(c.genre, learned) : LearnedPoints{};
    return queueScore(c, f, r, weight, target, camelotCode(c.key), camelotCode(f.key), learned.active() ? &points : nullptr);
}

double scoreRegenerationCandidate(const TrackRecord& c, const TrackRecord& f) {
    return regenerationScore(c, f, camelotCode(c.key), camelotCode(f.key));
}

double scoreRefillCandidate(const TrackRecord& c, const TrackRecord& r, double b, double w, std::optional<int> target) {
    return refillScore(c, r, b, w, target, camelotCode(c.key), camelotCode(r.key));
}

// ---- history ----

std::optional<int> firstIndexInSet(const QVector<QUuid>& list, const QSet<QUuid>& set) {
    if (set.isEmpty()) return std::nullopt;
    for (int i = 0; i < list.size(); ++i)
        if (set.contains(list[i])) return i;
    return std::nullopt;
}

int removeFromHistory(QVector<QUuid>& history, const QSet<QUuid>& ids) {
    const int before = history.size();
    history.erase(std::remove_if(history.begin(), history.end(), [&](const QUuid& id) { return ids.contains(id); }),
                  history.end());
    return before - history.size();
}

// ---- Up Next generation ----

QueueGenerationResult buildQueue(const QueueInput& in, const Logger& log) {
    QueueGenerationResult result;
    const auto& lib = in.library;
    result.updatedRecentlyPlayed = in.history;
    result.biometricExpandedFromPlaylist = in.expandedOnEntry;

    // 1. The idle deck's track leads.
    if (in.activeDeck == 1 && in.deck2) {
        result.head = in.deck2;
        say(log, QStringLiteral("✅ Deck 2 track added to queue: ") + in.deck2->title);
    } else if (in.activeDeck != 1 && in.deck1) {
        result.head = in.deck1;
        say(log, QStringLiteral("✅ Deck 1 track added to queue: ") + in.deck1->title);
    }

    // The ids, tempi and keys side by side: the passes over the whole library below read them.
    std::optional<ChainScratch> own;
    const ChainScratch& scratch = scratchOf(lib, in.scratch, own);
    const QVector<double>& tempi = scratch.tempi;

    // 2. What may be picked at all.
    const QSet<QUuid> onDecks = idsOf({&in.current, &in.deck1, &in.deck2});
    QVector<int> avail = available(scratch, onDecks, in.history, in.failed);
    say(log, QStringLiteral("📊 Available tracks: %1/%2 (excluded %3 recently played)")
                 .arg(avail.size()).arg(lib.size()).arg(in.history.size()));
    const int needed = 10 - (result.head ? 1 : 0);

    // 4. Without a playing track the queue is the library's next tracks, unscored.
    if (!in.current) {
        for (int i = 0; i < std::min<int>(needed, avail.size()); ++i) result.picks.push_back(avail[i]);
        return result;
    }
    const TrackRecord& current = *in.current;

    // 5. The pool.
    QVector<int> pool = avail;
    if (in.mode == Mode::currentPlaylist && in.playlist) {
        const PlaylistRecord& p = *in.playlist;
        QVector<int> listed = inPlaylist(scratch, avail, p);
        say(log, QStringLiteral("🎵 CURRENT PLAYLIST MODE: Filtered to %1 tracks from '").arg(listed.size()) + p.name +
                     QStringLiteral("'"));
        if (in.target) {
            const int t = *in.target;
            if (!anyNear(scratch, listed, t, in.tolerance)) {
                pool = avail;
                result.biometricExpandedFromPlaylist = true;
                result.biometricExpandedMessage = expansionMessage(p.name, t);
                say(log, QStringLiteral("💓🎵 BIOMETRIC EXPANSION: '") + p.name +
                             QStringLiteral("' has no tracks near %1 BPM — expanded to %2 tracks from full library")
                                 .arg(t).arg(avail.size()));
            } else {
                pool = listed;
                result.biometricExpandedFromPlaylist = false;
                if (in.expandedOnEntry) {
                    result.biometricRevertExpansion = true;
                    say(log, QStringLiteral("💓🎵 BIOMETRIC EXPANSION reverted — '") + p.name +
                                 QStringLiteral("' has tracks near %1 BPM").arg(t));
                }
            }
        } else {
            pool = listed;
        }
        if (pool.isEmpty()) {
            QVector<QUuid> reduced = in.history;
            const int removed = removeFromHistory(reduced, p.trackIDs);
            say(log, QStringLiteral("🔄 Playlist '") + p.name +
                         QStringLiteral("' exhausted — cleared %1 playlist entries from history (kept %2 non-playlist entries)")
                             .arg(removed).arg(reduced.size()));
            avail = available(scratch, onDecks, reduced, in.failed);
            pool = inPlaylist(scratch, avail, p);
            say(log, QStringLiteral("🎵 After reset: %1 playlist tracks available for queue").arg(pool.size()));
            result.clearedRecentlyPlayed = true;
            result.removedFromHistory = p.trackIDs;
            result.updatedRecentlyPlayed = reduced;
        }
    }

    if (in.target)
        say(log, QStringLiteral("💓 Queue generation with biometric target: %1 BPM (current: %2)")
                     .arg(*in.target).arg(whole(current.bpm)));
    if (in.learned.active())
        say(log, QStringLiteral("🧠 Behavioral learning active: %1 genre affinities, %2 skip penalties, %3 time-of-day genres (")
                         .arg(in.learned.genreAffinity.size()).arg(in.learned.skipPenalty.size())
                         .arg(in.learned.timeOfDayGenres.size()) + in.learned.bucket + QStringLiteral(")"));

    // 8. The chain: each pick is the best against the one before. A track's learned points are
    // worked out the first time it is scored and kept (its wheel place is in the scratch): at
    // 100,000 tracks the chain scores about a quarter of a million candidates, most of them more
    // than once.
    const TrackRecord* ref = &current;
    QVector<int> candidates;
    QVector<std::optional<LearnedPoints>> learnedPointsOf(in.learned.active() ? lib.size() : 0);
    auto learnedOf = [&](int i) -> const LearnedPoints* {
        if (learnedPointsOf.isEmpty()) return nullptr;
        auto& v = learnedPointsOf[i];
        if (!v) v = learnedPoints(lib[i].genre, in.learned);
        return &*v;
    };
    bool bandSpent = false;
    // The pool's tracks around the anchor. The pool only loses its picks, so the band is found
    // once and loses the same picks.
    QVector<int> band = inBand(scratch, pool, in.anchor, in.target);
    for (int position = 1; position <= needed && !pool.isEmpty(); ++position) {
        const double r = in.target ? 0.8 * *in.target + 0.2 * ref->bpm : ref->bpm;
        // Around the anchor while it has tracks left; then the whole pool.
        const QVector<int>& from = band.isEmpty() ? pool : band;
        if (band.isEmpty() && in.anchor && !in.target && !bandSpent) {
            bandSpent = true;
            say(log, QStringLiteral("🎚️ Every track within %1 BPM of the mix's tempo (%2 BPM) is played or queued — the queue goes on from the nearest tempi")
                         .arg(whole(kAnchorBand * *in.anchor)).arg(whole(*in.anchor)));
        }
        candidates.clear();
        for (int i : from)
            if (std::abs(tempi[i] - r) <= 15.0) candidates.push_back(i);
        if (candidates.size() < 5) candidates = from;
        const double weight = ref->spectralWeight;
        const int refKey = camelotCode(ref->key);

        // The three best, earlier library order first among equals.
        int best[3] = {-1, -1, -1};
        double bestScore[3] = {0, 0, 0};
        for (int i : candidates) {
            const double s = queueScore(lib[i], *ref, r, weight, in.target, scratch.keys[i], refKey, learnedOf(i));
            for (int k = 0; k < 3; ++k) {
                if (best[k] < 0 || s > bestScore[k]) {
                    for (int m = 2; m > k; --m) {
                        best[m] = best[m - 1];
                        bestScore[m] = bestScore[m - 1];
                    }
                    best[k] = i;
                    bestScore[k] = s;
                    break;
                }
            }
        }
        if (log) {
            if (position == 1) {
                log(QStringLiteral("\n🎯 QUEUE GENERATION DEBUG (Ref: ") + ref->title + QStringLiteral(", BPM: ") +
                    QString::number(whole(ref->bpm)) + QStringLiteral(", Key: ") + ref->key + QStringLiteral(")"));
                log(QStringLiteral("   🎧 Spectral Weight: ") + QString::number(weight, 'f', 0) + QStringLiteral("pts (") +
                    ref->genre + QStringLiteral(")"));
            }
            log(QStringLiteral("  Queue Position #%1:").arg(position));
            for (int k = 0; k < 3 && best[k] >= 0; ++k) {
                const TrackRecord& c = lib[best[k]];
                const QString mark = c.key == ref->key ? QStringLiteral("✅")
                                     : isCompatibleKey(ref->key, c.key) ? QStringLiteral("🎵")
                                                                        : QStringLiteral("❌");
                log(QStringLiteral("    %1. '").arg(k + 1) + c.title + QStringLiteral("'"));
                log(QStringLiteral("       BPM: ") + QString::number(whole(c.bpm)) + QStringLiteral(" (diff: ") +
                    f1(std::abs(c.bpm - ref->bpm)) + QStringLiteral(") | Key: ") + c.key + QStringLiteral(" ") + mark);
                log(QStringLiteral("       Score: ") + f1(bestScore[k]));
            }
        }
        result.picks.push_back(best[0]);
        ref = &lib[best[0]];
        drop(pool, best[0], scratch.ids);
        drop(band, best[0], scratch.ids);
    }
    say(log, QString());
    return result;
}

// ---- next-track choice ----

ChoiceResult chooseNextTrack(const ChoiceInput& in, const Logger& log) {
    ChoiceResult result;
    const auto& lib = *in.library;
    const TrackRecord& c = in.current;
    QSet<QUuid> notThese = in.alsoExcluded;
    notThese.insert(c.id);
    const QVector<int> base = available(lib, notThese, in.history, in.failed);
    QVector<int> candidates = base;

    if (in.mode == Mode::currentPlaylist && in.playlist) {
        const PlaylistRecord& p = *in.playlist;
        const QVector<int> listed = inPlaylist(lib, base, p);
        if (listed.isEmpty()) {
            say(log, QStringLiteral("⚠️ CURRENT PLAYLIST MODE: No tracks available in '") + p.name +
                         QStringLiteral("', allowing all tracks"));
        } else if (in.target && !anyNear(lib, listed, *in.target, in.tolerance)) {
            result.expand = true;
            result.expandMessage = expansionMessage(p.name, *in.target);
            say(log, QStringLiteral("💓🎵 BIOMETRIC EXPANSION (intelligent): '") + p.name +
                         QStringLiteral("' has no tracks near %1 BPM — using all %2 tracks").arg(*in.target).arg(base.size()));
        } else {
            say(log, QStringLiteral("🎵 CURRENT PLAYLIST MODE: Filtered to %1 tracks from '").arg(listed.size()) + p.name +
                         QStringLiteral("'"));
            candidates = listed;
        }
    }

    if (candidates.isEmpty()) {
        // Exhaustion: recycle the playlist, else the whole history.
        QVector<QUuid> history = in.history;
        if (in.mode == Mode::currentPlaylist && in.playlist) {
            const PlaylistRecord& p = *in.playlist;
            const int removed = removeFromHistory(history, p.trackIDs);
            say(log, QStringLiteral("🔄 Playlist '") + p.name +
                         QStringLiteral("' exhausted — cleared %1 playlist entries (kept %2 non-playlist entries)")
                             .arg(removed).arg(history.size()));
            const QVector<int> again = inPlaylist(lib, available(lib, notThese, history, in.failed), p);
            if (!again.isEmpty()) {
                say(log, QStringLiteral("🎵 Recycling playlist: %1 tracks available after reset").arg(again.size()));
                result.pick = again.first();
                result.history = history;
                return result;
            }
        }
        say(log, QStringLiteral("🔄 All tracks played recently, resetting full history"));
        result.history = QVector<QUuid>();
        const QVector<int> any = available(lib, notThese, {}, in.failed);
        if (!any.isEmpty()) result.pick = any.first();
        return result;
    }

    // Meter filter: kept when at least one passes.
    QVector<int> meter;
    for (int i : candidates)
        if (isMeterCompatible(lib[i].timeSignature, c.timeSignature)) meter.push_back(i);
    if (meter.size() < candidates.size())
        say(log, QStringLiteral("🎼 Meter filter: %1 → %2 tracks (current: ").arg(candidates.size()).arg(meter.size()) +
                     meterOf(c) + QStringLiteral(")"));
    if (!meter.isEmpty()) candidates = meter;
    // Around the mix's anchor tempo while it has tracks left (see QueueInput::anchor).
    if (const QVector<int> band = inBand(lib, candidates, in.anchor, in.target); !band.isEmpty()) candidates = band;

    const double w = c.spectralWeight;
    double reference = c.bpm;
    if (in.target) {
        reference = 0.2 * c.bpm + 0.8 * *in.target;
        say(log, QStringLiteral("💓 Track selection using biometric reference BPM: %1 (target: %2, current: %3)")
                     .arg(whole(reference)).arg(*in.target).arg(whole(c.bpm)));
    }
    QVector<QPair<double, int>> scored;
    scored.reserve(candidates.size());
    for (int i : candidates) scored.push_back({scoreCandidate(lib[i], c, reference, w, in.target, log), i});
    std::stable_sort(scored.begin(), scored.end(), [](const auto& a, const auto& b) { return a.first > b.first; });

    if (log) {
        log(QStringLiteral("\n🎯 TRACK SELECTION DEBUG (Current: ") + c.title + QStringLiteral(", BPM: ") +
            QString::number(whole(c.bpm)) + QStringLiteral(", Key: ") + c.key + QStringLiteral(")"));
        log(QStringLiteral("   🎧 Spectral: B=") + QString::number(c.profile.bass, 'f', 2) + QStringLiteral(" M=") +
            QString::number(c.profile.mid, 'f', 2) + QStringLiteral(" H=") + QString::number(c.profile.high, 'f', 2) +
            QStringLiteral(" | Weight: ") + QString::number(w, 'f', 0) + QStringLiteral("pts (") + c.genre +
            QStringLiteral(")"));
        for (int k = 0; k < std::min<int>(5, scored.size()); ++k) {
            const TrackRecord& t = lib[scored[k].second];
            const QString mark = t.key == c.key ? QStringLiteral("✅ SAME")
                                 : isCompatibleKey(c.key, t.key) ? QStringLiteral("🎵 HARMONIC")
                                                                 : QStringLiteral("❌ DIFF");
            log(QStringLiteral("  %1. '").arg(k + 1) + t.title + QStringLiteral("'"));
            log(QStringLiteral("     BPM: ") + QString::number(whole(t.bpm)) + QStringLiteral(" (diff: ") +
                f1(std::abs(t.bpm - c.bpm)) + QStringLiteral(") | Key: ") + t.key + QStringLiteral(" ") + mark +
                QStringLiteral(" | Spectral: ") + QString::number(100.0 * spectralSimilarity(c.profile, t.profile), 'f', 0) +
                QStringLiteral("%"));
            log(QStringLiteral("     Score: ") + f1(scored[k].first));
        }
        log(QString());
    }
    result.pick = scored.first().second;
    say(log, QStringLiteral("🤖 AI Selection: '") + lib[result.pick].title +
                 QStringLiteral("' (score: %1/100)").arg(whole(scored.first().first)));
    return result;
}

// ---- chains of the queue edits ----

ChainResult regenerationChain(const ChainInput& in, const Logger& log) {
    ChainResult result;
    const auto& lib = *in.library;
    if (lib.isEmpty()) {
        result.stopped = true;
        return result;
    }
    const TrackRecord& b = in.reference;
    say(log, QStringLiteral("🔄 Regenerating queue based on '") + b.title + QStringLiteral("' (Genre: ") + b.genre +
                 QStringLiteral(", BPM: %1)").arg(whole(b.bpm)));
    std::optional<ChainScratch> own;
    const ChainScratch& scratch = scratchOf(lib, in.scratch, own);
    const QVector<double>& tempi = scratch.tempi;
    QSet<QUuid> excluded = in.excluded;
    excluded.insert(b.id);
    const QVector<int> candidates = available(scratch, excluded, in.history, in.failed);
    QVector<int> pool = candidates;
    if (in.mode == Mode::currentPlaylist && in.playlist) {
        const PlaylistRecord& p = *in.playlist;
        const QVector<int> listed = inPlaylist(scratch, candidates, p);
        say(log, QStringLiteral("   🎵 CURRENT PLAYLIST MODE: Filtered to %1 tracks from '").arg(listed.size()) + p.name +
                     QStringLiteral("'"));
        pool = listed;
        if (in.target && !anyNear(scratch, listed, *in.target, 15.0)) {
            result.expand = true;
            result.expandMessage = expansionMessage(p.name, *in.target);
            say(log, QStringLiteral("   💓🎵 BIOMETRIC EXPANSION (refill): '") + p.name +
                         QStringLiteral("' has no tracks near %1 BPM — expanded to %2 tracks")
                             .arg(*in.target).arg(candidates.size()));
            pool = candidates;
        }
        if (pool.isEmpty()) {
            QVector<QUuid> history = in.history;
            const int removed = removeFromHistory(history, p.trackIDs);
            say(log, QStringLiteral("   🔄 Playlist '") + p.name +
                         QStringLiteral("' exhausted — cleared %1 playlist entries from history").arg(removed));
            pool = inPlaylist(scratch, available(scratch, excluded, history, in.failed), p);
            say(log, QStringLiteral("   🎵 After reset: %1 playlist tracks available").arg(pool.size()));
            result.history = history;
        }
    }
    QVector<int> meter;
    for (int i : pool)
        if (isMeterCompatible(b.timeSignature, lib[i].timeSignature)) meter.push_back(i);
    if (meter.size() < pool.size())
        say(log, QStringLiteral("   🎼 Meter filter: %1 → %2 tracks (ref: ").arg(pool.size()).arg(meter.size()) + meterOf(b) +
                     QStringLiteral(")"));
    if (!meter.isEmpty()) pool = meter;

    const TrackRecord* ref = &b;
    // A snapshot lists the library by tempo: its pool's tempi ascend (those without a tempo last),
    // and each place can search outward from the reference's tempo.
    const bool ascending = tempiAscend(pool, tempi);
    QVector<int> near;
    for (int n = 0; n < in.wanted && !pool.isEmpty(); ++n) {
        const int refKey = camelotCode(ref->key);
        // A track within 20 BPM scores at least -20 and one further away below -200, so the best
        // is among the near ones when there are any: the rest of a large library goes unscored.
        // (A first track without a tempo keeps the place the plain run through the pool gives it.)
        const double firstScore = regenerationScore(lib[pool.first()], *ref, scratch.keys[pool.first()], refKey);
        if (ascending && !std::isnan(firstScore)) {
            if (const int best = bestNear(lib, pool, tempi, *ref, refKey, scratch); best >= 0) {
                result.picks.push_back(best);
                ref = &lib[best];
                drop(pool, best, scratch.ids);
                continue;
            }
        }
        near.clear();
        if (!std::isnan(firstScore))
            for (int i : pool)
                if (std::abs(tempi[i] - ref->bpm) <= 20) near.push_back(i);
        int best = -1;
        double bestScore = 0;
        for (int i : near.isEmpty() ? pool : near) {
            const double s = regenerationScore(lib[i], *ref, scratch.keys[i], refKey);
            if (best < 0 || s > bestScore) {
                best = i;
                bestScore = s;
            }
        }
        result.picks.push_back(best);
        ref = &lib[best];
        drop(pool, best, scratch.ids);
    }
    say(log, QStringLiteral("   ✅ Generated %1 intelligently selected tracks").arg(result.picks.size()));
    return result;
}

ChainResult refillChain(const ChainInput& in, const Logger& log) {
    ChainResult result;
    const auto& lib = *in.library;
    std::optional<ChainScratch> own;
    const ChainScratch& scratch = scratchOf(lib, in.scratch, own);
    const QVector<int> avail = available(scratch, in.excluded, in.history, in.failed);
    QVector<int> pool = avail;
    if (in.mode == Mode::currentPlaylist && in.playlist) {
        const PlaylistRecord& p = *in.playlist;
        const QVector<int> listed = inPlaylist(scratch, avail, p);
        if (listed.isEmpty()) {
            say(log, QStringLiteral("   ⚠️ No available tracks in current playlist '") + p.name +
                         QStringLiteral("', using all tracks"));
        } else if (in.target && !anyNear(scratch, listed, *in.target, 15.0)) {
            result.expand = true;
            result.expandMessage = expansionMessage(p.name, *in.target);
            say(log, QStringLiteral("   💓🎵 BIOMETRIC EXPANSION (refill): '") + p.name +
                         QStringLiteral("' has no tracks near %1 BPM — using all %2 tracks").arg(*in.target).arg(avail.size()));
        } else {
            say(log, QStringLiteral("   🎵 CURRENT PLAYLIST MODE: Filtered to %1 tracks from '").arg(listed.size()) + p.name +
                         QStringLiteral("'"));
            pool = listed;
        }
    }
    if (pool.isEmpty()) {
        say(log, QStringLiteral("   ⚠️ No available tracks to refill queue"));
        result.stopped = true;
        return result;
    }
    const TrackRecord* ref = &in.reference;
    QVector<int> meter;
    for (int i : pool)
        if (isMeterCompatible(ref->timeSignature, lib[i].timeSignature)) meter.push_back(i);
    if (meter.size() < pool.size())
        say(log, QStringLiteral("   🎼 Meter filter (refill): %1 → %2 tracks (ref: ").arg(pool.size()).arg(meter.size()) +
                     meterOf(*ref) + QStringLiteral(")"));
    if (!meter.isEmpty()) pool = meter;

    for (int n = 0; n < in.wanted && !pool.isEmpty(); ++n) {
        const double b = in.target ? 0.8 * *in.target + 0.2 * ref->bpm : ref->bpm;
        int best = -1;
        double bestScore = 0;
        const int refKey = camelotCode(ref->key);
        for (int i : pool) {
            const double s = refillScore(lib[i], *ref, b, ref->spectralWeight, in.target, scratch.keys[i], refKey);
            if (best < 0 || s > bestScore) {
                best = i;
                bestScore = s;
            }
        }
        result.picks.push_back(best);
        ref = &lib[best];
        drop(pool, best, scratch.ids);
    }
    return result;
}

} // namespace ryvo::selection
