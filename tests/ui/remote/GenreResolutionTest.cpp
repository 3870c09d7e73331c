// Spoken genre requests turned into library tracks, and the ranking of mix candidates.
#include "ui/remote/GenreResolution.h"

#include "platform/Log.h"

#include <gtest/gtest.h>

using namespace ryvo;
using namespace ryvo::genreresolution;

namespace {

// Feeds hand-made tracks and playlists to the genre search and to the candidate scoring, and
// compares results exactly, including the order of tracks and the log line that tells which rule
// matched. The search test is a table run against one small library, so a row differs from the
// others just in its request. The helpers build objects in memory without a store, and titles()
// turns a result into names so that a failure is readable.
TrackPtr track(const QString& title, const QString& genre, double bpm, const QString& key = "8A") {
    auto t = Track::make();
    t->setTitle(title);
    t->setGenre(genre);
    t->setSmartBPM(bpm);
    t->setCamelotKey(key);
    return t;
}

// A playlist holds ids only, so the tracks themselves must also be passed to the search for its
// members to be found.
PlaylistPtr playlist(const QString& name, const QVector<TrackPtr>& members) {
    auto p = Playlist::make(name);
    QVector<QUuid> ids;
    for (const auto& t : members) ids << t->id();
    p->setTrackIDs(ids);
    return p;
}

QStringList titles(const QVector<TrackPtr>& v) {
    QStringList out;
    for (const auto& t : v) out << t->title();
    return out;
}

} // namespace

TEST(GenreResolution, RequestAliasWordAndFallbackInThatOrder) {
    LogCapture log;
    const auto a = track("A", "Deep House", 118), b = track("B", "Techno", 122), c = track("C", "Melodic Techno", 124),
               d = track("D", "DnB Rollers", 174), e = track("E", "Deep House", 126), f = track("F", "Bollywood", 100);
    const QVector<TrackPtr> tracks{f, a, b, c, e, d};   // ascending tempo, as the window keeps them
    const auto set = playlist("My Deep House Set", {e});
    const QVector<PlaylistPtr> playlists{set, playlist("Empty Techno Night", {})};

    // A null line means the log is not checked for that row. In the first row E precedes A
    // although it is faster (126 against 118), because E is in the matching playlist.
    struct Case { const char* request; QStringList titles; QString label; PlaylistPtr playlist; const char* line; } cases[] = {
        {"Deep House", {"E", "A"}, "Deep House", set, nullptr},                      // the playlist's members first
        {"drum and bass", {"D"}, "dnb", nullptr, "🔗 Wembo: Fuzzy match 'drum and bass' → alias 'dnb' (1 tracks)"},
        {"chill deep house", {"E", "A"}, "house", set, "🔗 Wembo: Fuzzy match 'chill deep house' → word 'house' (2 tracks)"},
        {"dnb", {"D"}, "dnb", nullptr, nullptr},
        {"hip hop", {"F"}, "bollywood", nullptr, "🔗 Wembo: Fallback matched 'bollywood' (1 tracks)"},
        {"electronic", {}, "electronic", nullptr, "Available genres: [\"Bollywood\", \"Deep House\", \"DnB Rollers\", \"Melodic Techno\", \"Techno\"]. Playlists: [\"Empty Techno Night\", \"My Deep House Set\"]"},
        {"   ", {}, "   ", nullptr, nullptr},   // blank: matches nothing instead of everything
    };
    for (const Case& x : cases) {
        // Without this, a line logged for an earlier row could satisfy a later one.
        log.clear();
        const Result r = findTracksForGenre(x.request, tracks, playlists);
        EXPECT_EQ(titles(r.tracks), x.titles) << x.request;
        EXPECT_EQ(r.label, x.label) << x.request;
        // Compares pointers, so it must be the very playlist passed in and not one with an equal
        // name.
        EXPECT_EQ(r.playlist, x.playlist) << x.request;
        if (x.line) {
            EXPECT_TRUE(log.contains(x.line)) << x.request << "\n" << log.lines().join('\n').toStdString();
        }
    }
    // A request naming an empty playlist still finds tracks through its words.
    const Result empty = findTracksForGenre("hard techno", {b}, {playlist("Hard Techno", {})});
    EXPECT_EQ(titles(empty.tracks), QStringList{"B"});
}

TEST(GenreResolution, MixScores) {
    const auto current = track("Now", "House", 124, "8A");
    // Each score is written as its parts: tempo, genre, key. At 128 against the current 124 the
    // distance is 4, giving 40 * (1 - 4/5) = 8, and the unrelated genre takes 15 off. With a
    // target of 130, a track at 129 is 1 away, giving 80 * 2/3, about 53.3, plus 30 for the genre
    // and 10 for the neighbouring key 9A.
    const struct { double bpm; std::optional<double> target; const char* genre; const char* key; double score; } cases[] = {
        {125, std::nullopt, "Pop", "1B", 40 - 15},
        {127, std::nullopt, "Pop", "1B", 0 - 15},
        {128, std::nullopt, "Pop", "1B", 8 - 15},
        {134, std::nullopt, "Pop", "1B", -80 - 15},
        {125, std::nullopt, "Deep House", "8A", 40 + 30 + 15},
        {129, 130.0, "House", "9A", 80.0 * (1 - 1.0 / 3) + 0 + 30 + 10},   // 5 from the current track: no bonus
        {127, std::nullopt, "House", "8A", 0 + 30 + 15},
        {127.5, std::nullopt, "House", "8A", 40 * (1 - 3.5 / 5) + 30 + 15},   // bands restart at each boundary
    };
    for (const auto& c : cases) {
        const auto cand = track("C", c.genre, c.bpm, c.key);
        // The tolerance covers rounding in the fractional scores, such as the one with 1/3.
        EXPECT_NEAR(scoreTransitionCandidate(*cand, c.target, *current, "house"), c.score, 1e-9) << c.bpm << " " << c.genre;
    }
}
