/*
 * Finds the tracks a genre request means by trying looser and looser search keys, and scores
 * candidates for a mix. findTracksForGenre() lower-cases the request and hands one key after
 * another to tracksMatchingKey(), and the first key that yields any track ends the search. The
 * overloads over TrackPtr build temporary records, run the same search and map the hits back to
 * tracks by position. Matches hold bare pointers into the caller's records, so those must stay put
 * for as long as the matches are used. GenreTest keeps the cost down by remembering its answer for
 * each genre text.
 */
#include "ui/remote/GenreResolution.h"

#include "platform/Log.h"

#include <QHash>
#include <QSet>
#include <QStringList>
#include <cmath>

namespace ryvo::genreresolution {

namespace {

// Keys are whole lower-case requests. The alternatives are tried in the order written and the
// first that finds tracks wins, so reordering a list changes what plays. They must be lower-case
// as well, because tracksMatchingKey() compares them as they stand.
const QHash<QString, QStringList>& aliases() {
    static const QHash<QString, QStringList> table{
        {"progressive house", {"progressive", "prog house", "progressive house"}},
        {"deep house", {"deep house", "deep", "deephouse"}},
        {"deephouse", {"deep house", "deep", "deephouse"}},
        {"tech house", {"tech house", "tech"}},
        {"drum and bass", {"drum and bass", "dnb", "d&b", "drum & bass"}},
        {"psytrance", {"psytrance", "psy trance", "psy"}},
        {"progressive trance", {"progressive trance", "prog trance"}},
        {"melodic techno", {"melodic techno", "melodic"}},
        {"acid techno", {"acid techno", "acid"}},
        {"minimal techno", {"minimal techno", "minimal"}},
        {"hard techno", {"hard techno", "hard"}},
        {"dark techno", {"dark techno", "dark"}},
        {"indie dance", {"indie dance", "indie"}},
        {"electro house", {"electro house", "electro"}},
        {"big room", {"big room"}},
        {"future bass", {"future bass"}},
        {"lo-fi", {"lo-fi", "lofi", "lo fi"}},
        {"bollywood", {"bollywood", "hindi", "punjabi", "desi", "bollywoodremix"}},
        {"hindi", {"hindi", "bollywood", "bollywoodremix", "punjabi"}},
        {"punjabi", {"punjabi", "hindi", "bollywood"}},
    };
    return table;
}

// Used only when the request, its aliases and its words all found nothing. The value is searched
// as a single key and is not expanded through aliases().
const QHash<QString, QString>& fallbacks() {
    static const QHash<QString, QString> table{
        {"ambient", "deephouse"},    {"lounge", "deephouse"},        {"chillout", "deephouse"},
        {"downtempo", "deephouse"},  {"house", "deephouse"},         {"electro", "techno"},
        {"drum and bass", "techno"}, {"dnb", "techno"},              {"psytrance", "trance"},
        {"edm", "progressive house"}, {"dance", "progressive house"}, {"electronic", "progressive house"},
        {"pop", "bollywood"},        {"hip hop", "bollywood"},       {"r&b", "bollywood"},
    };
    return table;
}

void say(Said said, const QString& line) {
    if (said) said->push_back(line);
    else logLine(line);
}

// Works on its own copy. Sorting gives a steady line in the log, since the genres come out of a
// QSet in no fixed order.
QString bracketed(QStringList items) {
    items.sort();
    for (QString& s : items) s = '"' + s + '"';
    return '[' + items.join(QStringLiteral(", ")) + ']';
}

} // namespace

Playlists playlistsOf(const QVector<PlaylistPtr>& playlists) {
    Playlists out;
    out.reserve(playlists.size());
    for (const PlaylistPtr& p : playlists)
        if (p) out.push_back({p, p->name(), p->trackIDs()});
    return out;
}

// The key must already be lower-case. Hits come in library order within each of two groups,
// members first: if "Techno Night" holds tracks 3 and 1 and track 2 has the genre "Hard Techno",
// the key "techno" gives 1, 3, 2.
Matches tracksMatchingKey(const QString& key, const Records& tracks, const Playlists& playlists) {
    Matches r;
    r.label = key;
    QSet<QUuid> memberIds;
    for (const PlaylistEntry& p : playlists) {
        if (!p.name.toLower().contains(key)) continue;
        // Set even when none of the playlist's members is among `tracks`, so a result can carry a
        // playlist and no tracks.
        r.playlist = p.playlist;
        const QSet<QUuid> wanted(p.trackIds.cbegin(), p.trackIds.cend());
        for (const selection::TrackRecord* t : tracks)
            if (t && wanted.contains(t->id)) {
                r.tracks << t;
                memberIds.insert(t->id);
            }
        // Only the first playlist with a fitting name counts, whether or not it gave any tracks.
        break;
    }
    // A library holds a few hundred genres over up to 100,000 tracks: each genre is compared once.
    GenreTest matches = genreContains(key);
    for (const selection::TrackRecord* t : tracks) {
        if (!t) continue;
        // Members were added above, and a second entry for the same track would make it a
        // candidate twice.
        if (matches(t->genre) && (memberIds.isEmpty() || !memberIds.contains(t->id))) r.tracks << t;
    }
    return r;
}

Matches findTracksForGenre(const QString& request, const Records& tracks, const Playlists& playlists, Said said) {
    if (request.trimmed().isEmpty()) return {{}, nullptr, request};
    const QString t = request.toLower();
    Matches first = tracksMatchingKey(t, tracks, playlists);
    // The label is the request as it was given, not its lower-cased form.
    if (!first.tracks.isEmpty()) return {first.tracks, first.playlist, request};

    if (aliases().contains(t)) {
        for (const QString& alias : aliases().value(t)) {
            Matches r = tracksMatchingKey(alias, tracks, playlists);
            if (r.tracks.isEmpty()) continue;
            say(said, QStringLiteral("🔗 Wembo: Fuzzy match '%1' → alias '%2' (%3 tracks)").arg(request, alias).arg(r.tracks.size()));
            // The first pass may have found a playlist by name without any tracks in the library.
            // That playlist is still handed on if the alias brought none of its own.
            return {r.tracks, r.playlist ? r.playlist : first.playlist, alias};
        }
    }
    // Starts from the end, where the broader word tends to stand: "dreamy deep house" tries
    // "house", then "deep", then "dreamy". Words under three characters are skipped, as they would
    // be contained in too many names.
    const QStringList words = t.split(QLatin1Char(' '), Qt::SkipEmptyParts);
    for (qsizetype i = words.size() - 1; i >= 0; --i) {
        const QString& w = words[i];
        if (w.size() < 3) continue;
        Matches r = tracksMatchingKey(w, tracks, playlists);
        if (r.tracks.isEmpty()) continue;
        say(said, QStringLiteral("🔗 Wembo: Fuzzy match '%1' → word '%2' (%3 tracks)").arg(request, w).arg(r.tracks.size()));
        return {r.tracks, r.playlist ? r.playlist : first.playlist, w};
    }
    if (fallbacks().contains(t)) {
        const QString f = fallbacks().value(t);
        say(said, QStringLiteral("🔗 Wembo: Genre fallback '%1' → '%2'").arg(request, f));
        // Unlike the passes above, this one returns only the playlist the fallback genre itself
        // matched.
        Matches r = tracksMatchingKey(f, tracks, playlists);
        if (!r.tracks.isEmpty()) {
            say(said, QStringLiteral("🔗 Wembo: Fallback matched '%1' (%2 tracks)").arg(f).arg(r.tracks.size()));
            return {r.tracks, r.playlist, f};
        }
    }
    QSet<QString> genres;
    // GenreTest serves here to visit each distinct genre once: its answer is ignored, and the
    // insertion runs only for a text it has not seen before.
    GenreTest listed([&genres](const QString& genre) {
        genres.insert(genre);
        return true;
    });
    for (const selection::TrackRecord* track : tracks)
        if (track) listed(track->genre);
    QStringList names;
    for (const PlaylistEntry& p : playlists) names << p.name;
    say(said, QStringLiteral("🔗 Wembo: No fuzzy match for '%1'. Available genres: %2. Playlists: %3")
                .arg(request, bracketed(QStringList(genres.begin(), genres.end())), bracketed(names)));
    return {{}, nullptr, request};
}

selection::TrackRecord record(const Track& track) {
    selection::TrackRecord r;
    r.id = track.id();
    r.title = track.title();
    r.genre = track.genre();
    r.bpm = track.smartBPM();
    r.key = track.camelotKey();
    return r;
}

namespace {

// The tracks' records, and the way back from a record to its track.
struct TrackRecords {
    // `own` and `tracks` run in parallel, with null tracks left out of both, so a record's
    // position is also its track's position.
    QVector<selection::TrackRecord> own;
    QVector<TrackPtr> tracks;
    Records pointers;

    explicit TrackRecords(const QVector<TrackPtr>& all) {
        for (const TrackPtr& t : all)
            if (t) {
                own.push_back(record(*t));
                tracks.push_back(t);
            }
        // Only once `own` is complete: growing it could move the records and leave the earlier
        // pointers dangling.
        for (const selection::TrackRecord& r : std::as_const(own)) pointers.push_back(&r);
    }
    Result result(const Matches& m) const {
        Result out{{}, m.playlist, m.label};
        // The distance from the start of `own` is the index: a pointer to the third record gives
        // 2, hence tracks[2]. This holds only for matches made from `pointers`.
        for (const selection::TrackRecord* r : m.tracks) out.tracks.push_back(tracks[r - own.constData()]);
        return out;
    }
};

} // namespace

Result tracksMatchingKey(const QString& key, const QVector<TrackPtr>& tracks, const QVector<PlaylistPtr>& playlists) {
    const TrackRecords records(tracks);
    return records.result(tracksMatchingKey(key, records.pointers, playlistsOf(playlists)));
}

Result findTracksForGenre(const QString& request, const QVector<TrackPtr>& tracks, const QVector<PlaylistPtr>& playlists) {
    const TrackRecords records(tracks);
    return records.result(findTracksForGenre(request, records.pointers, playlistsOf(playlists)));
}

// Asks two tables in turn. The first goes by the address and length of the text and never reads
// its characters; the second goes by the text itself, so equal genres stored apart still run
// m_test only once.
bool GenreTest::operator()(const QString& genre) {
    const std::pair<const QChar*, qsizetype> data(genre.constData(), genre.size());
    if (const auto it = m_byData.constFind(data); it != m_byData.constEnd()) return *it;
    auto it = m_byText.constFind(genre);
    if (it == m_byText.constEnd()) it = m_byText.insert(genre, m_test(genre));
    // Texts of their own (tracks read one by one) would only fill the table.
    if (m_byData.size() < 4096) m_byData.insert(data, *it);
    return *it;
}

// The key is captured by value, so the test can outlive the string it was made from.
GenreTest genreContains(const QString& key) {
    return GenreTest([key](const QString& genre) { return genre.toLower().contains(key); });
}

Current currentOf(const Track& track) {
    return {track.id(), track.smartBPM(), track.camelotKey(), track.compatibleKeys()};
}

double scoreTransitionCandidate(const selection::TrackRecord& candidate, std::optional<double> target, const Current& current,
                                bool genreMatches) {
    const double c = candidate.bpm, n = current.bpm;
    double score = 0;
    if (!target) {
        const double d = std::fabs(c - n);
        if (d <= 3) score = 60 * (1 - d / 3);
        else if (d <= 5) score = 40 * (1 - d / 5);
        else if (d <= 8) score = 15 * (1 - d / 8);
        else score = -8 * d;
    } else {
        const double d = std::fabs(c - *target);
        if (d <= 3) score = 80 * (1 - d / 3);
        else if (d <= 8) score = 50 * (1 - d / 8);
        else if (d <= 15) score = 20 * (1 - d / 15);
        else score = -5 * d;
        const double e = std::fabs(c - n);
        // A small extra for staying close to the playing tempo, which mostly separates candidates
        // about equally far from the target.
        if (e <= 5) score += 10 * (1 - e / 5);
    }
    score += genreMatches ? 30 : -15;
    // The two key bonuses exclude each other: the same key earns 15, not 25.
    if (candidate.key == current.key) score += 15;
    else if (current.compatibleKeys.contains(candidate.key)) score += 10;
    return score;
}

double scoreTransitionCandidate(const Track& candidate, std::optional<double> target, const Track& current, const QString& requested) {
    const selection::TrackRecord r = record(candidate);
    return scoreTransitionCandidate(r, target, currentOf(current), r.genre.toLower().contains(requested.toLower()));
}

} // namespace ryvo::genreresolution
