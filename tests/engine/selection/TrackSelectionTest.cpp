// The selection rules on plain records: the four scorers' worked cases, queue generation, the
// next-track choice, the edit chains, and a 30-track automatic run over a generated library.
#include "SelectionFixture.h"

#include "platform/Log.h"

#include <gtest/gtest.h>
#include <QRandomGenerator>
#include <cmath>
#include <iostream>

using namespace ryvo;
using namespace ryvo::selection;
using namespace ryvo::test;

namespace {

// Same profile and energy: spectral similarity 1, energy similarity 1.
TrackRecord plain(const QString& title, double bpm, const QString& key = "8A", const QString& genre = "House") {
    auto r = rec(title, bpm, key, genre);
    r.profile = {0.5f, 0.5f, 0.5f};
    r.energy = 0.5f;
    return r;
}

TEST(TrackSelectionScores, NextTrackChoiceWorkedCases) {
    const TrackRecord current = plain("current", 128, "8A");
    struct Case {
        const char* name;
        double bpm;
        QString key, genre;
        std::optional<int> target;
        double expected;
    };
    const Case cases[] = {
        // 4 BPM off, same key and genre, no target: 70 × 0.2 + 15 − 15 × 2.56 + 10 × E + 2.5 + w × s.
        {"tier 2 same key", 132, "8A", "House", std::nullopt, 14 + 15 - 38.4 + 10 + 2.5 + 20},
        {"tier 1 compatible", 129, "9A", "House", std::nullopt, 80 * (1 - 1.0 / 3) + 7 + 5 + 2.5 + 20},
        {"tier 3 other key, other genre", 134, "3B", "Pop", std::nullopt, 60 * 0.25 - 20 - 15 * 5.76 + 15 + 0.75 * 20},
        {"tier 4 same genre bonus 5", 140, "8A", "House", std::nullopt, 30 * 0.4 + 15 - 15 * 23.04 + 10 + 5 + 0.5 * 20},
        // Target equal to the current tempo: a step of 4 loses 6 × 4 (and is 4 from the target).
        {"target = current, step 4 up", 132, "8A", "House", 128, -24 + 10 + 14 + 15 - 38.4 + 10 + 2.5 + 20},
        {"target = current, step 2 keeps", 130, "8A", "House", 128, 20 + 80 * (1 - 2.0 / 3) + 10 + 5 + 2.5 + 20},
    };
    for (const Case& c : cases) {
        const TrackRecord k = plain("k", c.bpm, c.key, c.genre);
        const double ref = c.target ? 0.2 * current.bpm + 0.8 * *c.target : current.bpm;
        EXPECT_NEAR(scoreCandidate(k, current, ref, 20, c.target), c.expected, 1e-6) << c.name;
    }
    // Heart-rate direction: toward a target of 150 from 128, a 6 BPM step earns min(30, 5 × 6).
    const TrackRecord up = plain("up", 134);
    const double ref = 0.2 * 128 + 0.8 * 150;   // 145.6
    const double d = std::abs(134 - ref);
    const double expected = 30 - 15 * (d / 2.5) * (d / 2.5) + 30 * std::max(0.0, 1 - d / 20) + 15 + 10 + 5 + 0.5 * 20;
    EXPECT_NEAR(scoreCandidate(up, current, ref, 20, 150), expected, 1e-6);
}

TEST(TrackSelectionScores, EnergySimilarityFallsBackToTempo) {
    auto a = plain("a", 120), b = plain("b", 160);
    a.energy = 0.4f;
    b.energy = 0.6f;
    EXPECT_NEAR(energySimilarity(a, b), 0.6, 1e-6);
    b.energy.reset();
    EXPECT_NEAR(energySimilarity(a, b), 1 - 2 * 0.2, 1e-9);   // |120 − 160| / 200 = 0.2
    b.bpm = 250;
    EXPECT_DOUBLE_EQ(energySimilarity(a, b), 0.0);
    EXPECT_DOUBLE_EQ(energySimilarity(b, a), 0.0);
}

TEST(TrackSelectionScores, QueueChainWorkedCases) {
    struct Case {
        const char* name;
        double ref, cand;
        std::optional<int> target;
        double expected;
    };
    auto tier2 = [](double ref, double d) {   // same key and genre, 3 < d ≤ 5, spectral 1, weight 20
        return 70 * (1 - d / 5) + 15 + 10 * (1 - d / ref) + 2.5 + 0.8 * 20 - 15 * (d / 2.5) * (d / 2.5);
    };
    const Case cases[] = {
        {"4 above earns the direction bonus", 128, 132, std::nullopt, 25 + tier2(128, 4)},
        {"4 below a 128 reference loses 32", 128, 124, std::nullopt, -32 + tier2(128, 4)},
        {"4 below a 150 reference loses 12", 150, 146, std::nullopt, -12 + tier2(150, 4)},
        {"6.5 above fades the bonus", 128, 134.5, std::nullopt,
         25 * 0.5 + 60 * (1 - 6.5 / 8) + 25 + 15 * (1 - 6.5 / 128) + 2.5 + 0.5 * 20 - 15 * (6.5 / 2.5) * (6.5 / 2.5)},
        {"equal tempo", 128, 128, std::nullopt, 80 + 10 + 5 + 2.5 + 20},
    };
    for (const Case& c : cases) {
        const TrackRecord f = plain("ref", c.ref), k = plain("k", c.cand);
        EXPECT_NEAR(scoreQueueCandidate(k, f, c.ref, 20, c.target, {}), c.expected, 1e-6) << c.name;
    }
    // A reference without a tempo gives no relative-tempo points and no NaN.
    const TrackRecord zero = plain("zero", 0), k = plain("k", 2);
    const double s = scoreQueueCandidate(k, zero, 0, 20, std::nullopt, {});
    EXPECT_TRUE(std::isfinite(s));
    EXPECT_NEAR(s, 25 + 80 * (1 - 2.0 / 3) + 10 + 0 + 2.5 + 20, 1e-9);
}

TEST(TrackSelectionScores, LearnedProfileTerms) {
    const QVector<QPair<QString, int>> top = {{"House", 20}, {"Techno", 10}, {"Pop", 1}};
    const QHash<QString, int> skips = {{"Pop", 4}, {"Trance", 1}};
    QHash<QString, QHash<QString, int>> byTime;
    byTime["morning"] = {{"Techno", 5}, {"Pop", 5}, {"A", 5}, {"B", 5}, {"C", 5}, {"D", 5}, {"House", 1}};

    EXPECT_FALSE(learnedInputs(2, top, skips, byTime, "morning").active()) << "fewer than 3 sessions";
    EXPECT_FALSE(learnedInputs(5, {}, skips, byTime, "morning").active()) << "no top genres: nothing applies";

    const LearnedInputs in = learnedInputs(3, top, skips, byTime, "morning");
    ASSERT_TRUE(in.active());
    EXPECT_DOUBLE_EQ(in.genreAffinity["House"], 15);
    EXPECT_DOUBLE_EQ(in.genreAffinity["Techno"], 7.5);
    EXPECT_DOUBLE_EQ(in.genreAffinity["Pop"], 3);
    EXPECT_DOUBLE_EQ(in.skipPenalty["Pop"], -12);
    EXPECT_DOUBLE_EQ(in.skipPenalty["Trance"], -3);
    // Six genres tie at 5: the five-genre cut takes them in name order.
    EXPECT_EQ(in.timeOfDayGenres, (QSet<QString>{"A", "B", "C", "D", "Pop"}));

    const TrackRecord f = plain("ref", 128), pop = plain("pop", 128, "8A", "Pop");
    const double base = scoreQueueCandidate(pop, f, 128, 20, std::nullopt, {});
    EXPECT_NEAR(scoreQueueCandidate(pop, f, 128, 20, std::nullopt, in), base + 3 - 12 + 8, 1e-9);
}

TEST(TrackSelectionScores, RegenerationAndRefillWorkedCases) {
    struct Case {
        const char* name;
        double ref, cand;
        QString key;
        double regeneration;
    };
    const Case cases[] = {
        {"25 BPM away", 125, 150, "8A", -312.5},
        {"4 above in the same key", 120, 124, "8A", 50 * 0.5 + 20 * (1 - 4.0 / 120) + 20},
        {"exactly 8: first band, compatible", 120, 128, "9A", 0 + 20 * (1 - 8.0 / 120) + 14},
        {"exactly 20: second band, other key", 120, 140, "2B", 0 + 25 * (1 - 20.0 / 120) - 20},
        {"reference without tempo", 0, 5, "8A", 50 * (1 - 5.0 / 8) + 0 + 20},
    };
    for (const Case& c : cases) {
        const TrackRecord f = plain("ref", c.ref), k = plain("k", c.cand, c.key);
        EXPECT_NEAR(scoreRegenerationCandidate(k, f), c.regeneration, 0.005) << c.name;
    }

    // Refill: B = 124, C at 126 in the same key, w = 20, s = 0.9 gives 95.18.
    TrackRecord r = plain("r", 124), c = plain("c", 126);
    c.profile = {0.5f, 0.5f, 0.5f + float(0.1 * 1.7320508)};   // distance 0.1 × √3: s = 0.9
    EXPECT_NEAR(spectralSimilarity(r.profile, c.profile), 0.9, 1e-5);
    EXPECT_NEAR(scoreRefillCandidate(c, r, 124, 20, std::nullopt), 95.18, 0.005);
    // With a target of 140 from 128 to 134: B = 137.6, tempo 27.5, relative 19.477, direction +30.
    r = plain("r", 128);
    c = plain("c", 134, "3B");   // other key: no points, no penalty
    EXPECT_NEAR(scoreRefillCandidate(c, r, 137.6, 20, 140), 27.5 + 19.477 + 30 + 20, 0.005);
    // 25 BPM from the reference tempo: only the gap penalty.
    c = plain("c", 149);
    EXPECT_NEAR(scoreRefillCandidate(c, r, 124, 20, std::nullopt), -312.5, 1e-9);
    // A reference tempo of 0 must not divide by zero.
    c = plain("c", 3);
    const double s = scoreRefillCandidate(c, plain("z", 0), 0, 20, std::nullopt);
    EXPECT_TRUE(std::isfinite(s));
    EXPECT_NEAR(s, 50 * (1 - 3.0 / 8) + 0 + 20 + 20, 1e-9);
}

// ---- queue generation ----

struct QueueCase : ::testing::Test {
    LogCapture log;
    QVector<TrackRecord> lib;
    QueueInput in;
    QStringList titles(const QueueGenerationResult& r) const {
        QStringList out;
        if (r.head) out << r.head->title;
        for (int i : r.picks) out << lib[i].title;
        return out;
    }
    QueueGenerationResult build() {
        in.library = lib;
        return buildQueue(in, logLine);
    }
};

TEST_F(QueueCase, IdleDeckLeadsAndNeitherDeckNorHistoryNorFailedTracksArePicked) {
    for (int i = 0; i < 14; ++i) lib.push_back(plain(QStringLiteral("t%1").arg(i), 120 + i));
    in.current = lib[0];
    in.deck1 = lib[0];
    in.deck2 = lib[1];
    in.activeDeck = 1;
    in.history = {lib[2].id};
    in.failed = {lib[3].id};
    const auto r = build();
    ASSERT_TRUE(r.head);
    EXPECT_EQ(r.head->title, "t1");
    EXPECT_EQ(r.picks.size(), 9);
    for (int i : r.picks) {
        EXPECT_NE(lib[i].title, "t0");
        EXPECT_NE(lib[i].title, "t1");
        EXPECT_NE(lib[i].title, "t2") << "in the history";
        EXPECT_NE(lib[i].title, "t3") << "failed to load";
    }
    EXPECT_TRUE(log.contains("✅ Deck 2 track added to queue: t1"));
    EXPECT_TRUE(log.contains("📊 Available tracks: 10/14 (excluded 1 recently played)"));
    EXPECT_TRUE(log.contains("  Queue Position #9:"));

    // Deck 2 plays and deck 1 is empty: no head, ten picks.
    in.activeDeck = 2;
    in.deck1.reset();
    in.deck2 = lib[0];
    const auto r2 = build();
    EXPECT_FALSE(r2.head);
    EXPECT_EQ(r2.picks.size(), 10);
}

TEST_F(QueueCase, WithoutACurrentTrackTheLibraryOrderFollowsTheHead) {
    for (int i = 0; i < 14; ++i) lib.push_back(plain(QStringLiteral("t%1").arg(i), 180 - i * 5));
    in.deck2 = lib[4];
    in.mode = Mode::currentPlaylist;
    in.playlist = PlaylistRecord{"P", {lib[9].id}, 1};
    const auto r = build();
    EXPECT_EQ(titles(r), (QStringList{"t4", "t0", "t1", "t2", "t3", "t5", "t6", "t7", "t8", "t9"}));
}

TEST_F(QueueCase, ChainFollowsTheTempoAndEqualScoresKeepLibraryOrder) {
    lib = {plain("far", 160), plain("twinA", 126), plain("twinB", 126), plain("step", 130), plain("down", 120)};
    in.current = plain("cur", 124);
    const auto r = build();
    EXPECT_EQ(titles(r), (QStringList{"twinA", "twinB", "step", "down", "far"}));
}

TEST_F(QueueCase, ExhaustedPlaylistIsRecycledFromTheHistory) {
    for (int i = 0; i < 6; ++i) lib.push_back(plain(QStringLiteral("p%1").arg(i), 124 + i));
    const QUuid other = QUuid::createUuid();
    in.current = plain("cur", 124);
    in.mode = Mode::currentPlaylist;
    in.playlist = PlaylistRecord{"Gym", {lib[0].id, lib[1].id, lib[2].id}, 3};
    in.history = {lib[0].id, other, lib[1].id, lib[2].id};
    const auto r = build();
    EXPECT_TRUE(r.clearedRecentlyPlayed);
    EXPECT_EQ(r.updatedRecentlyPlayed, QVector<QUuid>{other});
    EXPECT_EQ(r.removedFromHistory, in.playlist->trackIDs);
    EXPECT_EQ(titles(r), (QStringList{"p0", "p1", "p2"}));
    EXPECT_TRUE(log.contains("🔄 Playlist 'Gym' exhausted — cleared 3 playlist entries from history (kept 1 non-playlist entries)"));
    EXPECT_TRUE(log.contains("🎵 After reset: 3 playlist tracks available for queue"));
}

TEST_F(QueueCase, HeartRateTargetExpandsBeyondThePlaylistAndReverts) {
    for (int i = 0; i < 5; ++i) lib.push_back(plain(QStringLiteral("slow%1").arg(i), 120));
    for (int i = 0; i < 5; ++i) lib.push_back(plain(QStringLiteral("fast%1").arg(i), 158 + i));
    in.current = plain("cur", 120);
    in.mode = Mode::currentPlaylist;
    QSet<QUuid> slow;
    for (int i = 0; i < 5; ++i) slow.insert(lib[i].id);
    in.playlist = PlaylistRecord{"Warm-up", slow, 5};
    in.target = 160;
    auto r = build();
    EXPECT_TRUE(r.biometricExpandedFromPlaylist);
    EXPECT_EQ(r.biometricExpandedMessage, QString("Expanding beyond Warm-up to match workout pace (160 BPM)"));
    EXPECT_EQ(r.picks.size(), 10);
    EXPECT_TRUE(log.contains("💓🎵 BIOMETRIC EXPANSION: 'Warm-up' has no tracks near 160 BPM — expanded to 10 tracks from full library"));

    // A target the playlist can reach reverts the expansion.
    in.expandedOnEntry = true;
    in.target = 130;
    r = build();
    EXPECT_TRUE(r.biometricRevertExpansion);
    EXPECT_FALSE(r.biometricExpandedMessage);
    EXPECT_EQ(r.picks.size(), 5);
    EXPECT_TRUE(log.contains("💓🎵 BIOMETRIC EXPANSION reverted — 'Warm-up' has tracks near 130 BPM"));
}

// ---- next-track choice ----

TEST(TrackSelectionChoice, ExhaustionRecyclesThePlaylistThenTheWholeHistory) {
    LogCapture log;
    QVector<TrackRecord> lib = {plain("cur", 120), plain("a", 122), plain("b", 124), plain("broken", 121)};
    ChoiceInput in;
    in.library = &lib;
    in.current = lib[0];
    in.failed = {lib[3].id};
    in.history = {lib[1].id, lib[2].id};

    // All-playlists mode: the history empties and the first eligible library track comes back.
    ChoiceResult r = chooseNextTrack(in, logLine);
    EXPECT_EQ(r.pick, 1);
    ASSERT_TRUE(r.history);
    EXPECT_TRUE(r.history->isEmpty());
    EXPECT_TRUE(log.contains("🔄 All tracks played recently, resetting full history"));

    // Playlist mode: only the playlist's entries leave the history.
    const QUuid elsewhere = QUuid::createUuid();
    in.mode = Mode::currentPlaylist;
    in.history = {elsewhere, lib[2].id, lib[1].id};
    in.playlist = PlaylistRecord{"Set", {lib[1].id, lib[2].id, lib[3].id}, 3};
    log.clear();
    r = chooseNextTrack(in, logLine);
    EXPECT_TRUE(log.contains("🔄 Playlist 'Set' exhausted — cleared 2 playlist entries (kept 1 non-playlist entries)"));
    EXPECT_TRUE(log.contains("🎵 Recycling playlist: 2 tracks available after reset"));
    EXPECT_EQ(lib[r.pick].title, "a");
    EXPECT_EQ(*r.history, QVector<QUuid>{elsewhere});

    // Nothing but the current track and a failed one: no pick.
    QVector<TrackRecord> tiny = {lib[0], lib[3]};
    in.library = &tiny;
    in.mode = Mode::allPlaylists;
    in.history = {};
    r = chooseNextTrack(in, logLine);
    EXPECT_EQ(r.pick, -1);
}

TEST(TrackSelectionChoice, MeterFilterAndHeartRateExpansion) {
    LogCapture log;
    QVector<TrackRecord> lib = {plain("waltz", 121), plain("straight", 120), plain("fast", 150)};
    lib[0].timeSignature = "3/4";
    ChoiceInput in;
    in.library = &lib;
    in.current = plain("cur", 120);
    ChoiceResult r = chooseNextTrack(in, logLine);
    EXPECT_TRUE(log.contains("🎼 Meter filter: 3 → 2 tracks (current: 4/4)"));
    EXPECT_EQ(lib[r.pick].title, "straight");
    EXPECT_TRUE(log.contains("🤖 AI Selection: 'straight' (score: "));

    // Only other meters: every candidate is still scored.
    in.current.timeSignature = "7/8";
    log.clear();
    r = chooseNextTrack(in, logLine);
    EXPECT_TRUE(log.contains("🎼 Meter filter: 3 → 0 tracks (current: 7/8)"));
    EXPECT_GE(r.pick, 0);

    // Playlist of tempos 120–121 with a target of 150: expansion; 136 in the playlist would be near.
    in.current.timeSignature.clear();
    in.mode = Mode::currentPlaylist;
    in.playlist = PlaylistRecord{"Run", {lib[0].id, lib[1].id}, 2};
    in.target = 150;
    r = chooseNextTrack(in, logLine);
    EXPECT_TRUE(r.expand);
    EXPECT_EQ(lib[r.pick].title, "fast");
    lib[1].bpm = 136;
    r = chooseNextTrack(in, logLine);
    EXPECT_FALSE(r.expand);
}

// ---- edit chains ----

// A library in tempo order (as the window's snapshot lists it) lets each place of the
// regeneration chain search outward from the reference's tempo. Its picks are the ones the plain
// pass over every track within 20 BPM makes, ties included: a track without a tempo in the middle
// of the library makes the chain take that pass, the same track at the end does not. (A track
// far below every tempo comes first in both, so that the one without a tempo is never the first
// of the pool, which decides a place by itself.)
TEST(TrackSelectionChains, RegenerationPicksAreTheSameWhicheverWayTheNearTracksAreFound) {
    struct Case {
        const char* name;
        QVector<double> tempi;
        QStringList keys;   // cycled over the tracks
        double reference;
        QString referenceKey;
    };
    QVector<double> spread, random;
    for (double t = 110; t <= 134; t += 0.5) spread << t;
    QRandomGenerator rng(5);
    for (int i = 0; i < 600; ++i) random << 100 + 0.25 * rng.bounded(240);
    QStringList wheel;
    for (int n = 1; n <= 12; ++n) wheel << QStringLiteral("%1A").arg(n) << QStringLiteral("%1B").arg(n);
    const Case cases[] = {
        {"ties everywhere", {120, 120, 120, 120, 121, 121, 121, 122, 122, 123, 123, 123}, {"8A"}, 121, "8A"},
        {"keys decide", spread, {"8A", "9A", "8B", "3A", "Am", "", "7A"}, 122, "8A"},
        {"gaps wider than 20 BPM", {60, 61, 100, 101, 140, 141, 170, 171, 172}, {"8A", "2B"}, 130, "8A"},
        {"around the 8 BPM edge", {111.99, 112, 119.99, 120, 128, 128.01, 131, 140, 140.01}, {"8A", "9A", "1B"}, 120, "8A"},
        {"a reference without a tempo", {0, 0, 5, 19, 20, 21, 25, 120}, {"8A", "3B"}, 0, "8A"},
        {"a reference outside the wheel", spread, {"Am", "C", "8A"}, 118.25, "Am"},
        {"600 tracks", random, wheel + QStringList{""}, 131, "11B"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QVector<TrackRecord> byTempo;
        for (qsizetype i = 0; i < c.tempi.size(); ++i)
            byTempo << plain(QStringLiteral("t%1").arg(i), c.tempi[i], c.keys[i % c.keys.size()]);
        std::stable_sort(byTempo.begin(), byTempo.end(), [](const TrackRecord& a, const TrackRecord& b) { return a.bpm < b.bpm; });
        byTempo.prepend(plain("far below", -1000));
        const TrackRecord untimed = plain("untimed", std::nan(""));
        QVector<TrackRecord> searched = byTempo, passed = byTempo;
        searched.push_back(untimed);
        passed.insert(passed.size() / 2, untimed);
        const auto titles = [](const QVector<TrackRecord>& lib, const ChainResult& r) {
            QStringList out;
            for (int i : r.picks) out << lib[i].title;
            return out;
        };
        ChainInput in;
        in.reference = plain("reference", c.reference, c.referenceKey);
        in.wanted = 9;
        in.library = &searched;
        const QStringList fromSearch = titles(searched, regenerationChain(in));
        in.library = &passed;
        const QStringList fromPass = titles(passed, regenerationChain(in));
        EXPECT_EQ(fromSearch, fromPass);
        EXPECT_EQ(fromSearch.size(), std::min<qsizetype>(9, c.tempi.size() + 2));
    }

    // A track left out keeps out only itself, not a track whose id begins with the same bits.
    QVector<TrackRecord> lib{plain("kept", 120), plain("left out", 121)};
    lib[0].id = QUuid(0x2a2a2a2au, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1);
    lib[1].id = QUuid(0x2a2a2a2au, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2);
    ChainInput in;
    in.library = &lib;
    in.reference = plain("reference", 120);
    in.history = {lib[1].id};
    const ChainResult r = regenerationChain(in);
    EXPECT_EQ(r.picks, QVector<int>{0});
}

TEST(TrackSelectionChains, RegenerationAndRefillPools) {
    LogCapture log;
    QVector<TrackRecord> lib;
    for (int i = 0; i < 12; ++i) lib.push_back(plain(QStringLiteral("t%1").arg(i), 118 + i));
    lib[5].timeSignature = "3/4";
    ChainInput in;
    in.library = &lib;
    in.reference = lib[0];
    in.excluded = {lib[1].id};
    in.failed = {lib[2].id};
    in.history = {lib[3].id};
    ChainResult r = regenerationChain(in, logLine);
    EXPECT_EQ(r.picks.size(), 7);   // 12 − reference − excluded − failed − history − other meter
    for (int i : r.picks) EXPECT_GT(i, 3);
    EXPECT_FALSE(r.picks.contains(5));
    EXPECT_TRUE(log.contains("   🎼 Meter filter: 8 → 7 tracks (ref: 4/4)"));
    EXPECT_TRUE(log.contains("   ✅ Generated 7 intelligently selected tracks"));

    // A 3/4 pool under a 4/4 reference: the filter would leave nothing, so the pool stays whole.
    QVector<TrackRecord> waltzes = {plain("w1", 120), plain("w2", 121), plain("w3", 122)};
    for (auto& w : waltzes) w.timeSignature = "3/4";
    in.library = &waltzes;
    in.excluded.clear();
    log.clear();
    r = regenerationChain(in, logLine);
    EXPECT_TRUE(log.contains("   🎼 Meter filter: 3 → 0 tracks (ref: 4/4)"));
    EXPECT_EQ(r.picks.size(), 3);

    // Refill: fewer candidates than wanted gives fewer picks; failed tracks never come back.
    in.library = &lib;
    in.reference = lib[11];
    in.excluded = {lib[11].id};
    in.wanted = 20;
    r = refillChain(in, logLine);
    EXPECT_EQ(r.picks.size(), 8);
    EXPECT_FALSE(r.picks.contains(2));
    EXPECT_FALSE(r.picks.contains(3));
    in.excluded = QSet<QUuid>();
    for (const auto& t : lib) in.excluded.insert(t.id);
    r = refillChain(in, logLine);
    EXPECT_TRUE(r.stopped);
    EXPECT_TRUE(log.contains("   ⚠️ No available tracks to refill queue"));
}

// The automatic mix keeps near the tempo it was started at. Each queue's first pick is the next
// track, scored against the one playing; with the played tracks left out, nearest-tempo steps
// used to keep going the way they started (120 → 85 BPM in a 40-track library, then a jump and
// the same ladder again). Over a large library the mix stays within the band around its start;
// over a small one it leaves the band only once every track in it was played, and comes back as
// soon as the history lets one go.
TEST(TrackSelectionRun, TheMixKeepsNearItsStartingTempoInsteadOfWalkingOneWay) {
    for (const int size : {500, 40}) {
        SCOPED_TRACE(size);
        const QVector<TrackRecord> lib = generatedLibrary(size);
        int current = 0;
        for (int i = 0; i < lib.size(); ++i)
            if (std::abs(lib[i].bpm - 120) < std::abs(lib[current].bpm - 120)) current = i;
        const double anchor = lib[current].bpm;
        QVector<QUuid> history;
        QStringList path;
        int outside = 0;   // transitions in a row outside the band
        for (int step = 0; step < 60; ++step) {
            QueueInput in;
            in.library = lib;
            in.current = lib[current];
            in.deck1 = lib[current];
            in.history = history;
            in.anchor = anchor;
            const QueueGenerationResult q = buildQueue(in);
            ASSERT_FALSE(q.picks.isEmpty());
            const int next = q.picks.first();
            // Unplayed tracks in the band: the pick is one of them.
            bool bandLeft = false;
            for (int i = 0; i < lib.size(); ++i)
                bandLeft |= i != current && !history.contains(lib[i].id) && inAnchorBand(lib[i].bpm, anchor);
            history.push_back(lib[current].id);
            if (history.size() > 20) history.remove(0);
            if (bandLeft) EXPECT_TRUE(inAnchorBand(lib[next].bpm, anchor)) << "step " << step << ": " << lib[next].bpm;
            outside = inAnchorBand(lib[next].bpm, anchor) ? 0 : outside + 1;
            EXPECT_LE(outside, 20) << "the mix did not come back to its tempo";
            current = next;
            path << QString::number(lib[current].bpm, 'f', 0);
        }
        std::cout << "Tempo path (" << size << " tracks): " << qPrintable(path.join(" → ")) << std::endl;
    }
}

// ---- a 30-track automatic run ----

// Simulates the engine's cycle without audio: each track's completion marks it played and
// regenerates the queue; the idle deck takes the first usable queue entry (the engine's own
// choice when none); some tracks fail to load when their turn comes.
TEST(TrackSelectionRun, ThirtyTracksInDjOrderOverAGeneratedLibrary) {
    const QVector<TrackRecord> lib = generatedLibrary(500);
    QSet<QUuid> brokenFiles;
    for (int i = 0; i < lib.size(); i += 9) brokenFiles.insert(lib[i].id);   // every ninth file is unreadable

    QVector<QUuid> history;
    QSet<QUuid> failed;
    int current = 1;
    QVector<int> path{current};
    QStringList lines;
    while (path.size() < 30) {
        QueueInput in;
        in.library = lib;
        in.current = lib[current];
        in.deck1 = lib[current];
        in.history = history;
        in.failed = failed;
        const QueueGenerationResult q = buildQueue(in);
        int next = -1;
        for (int i : q.picks) {
            if (brokenFiles.contains(lib[i].id)) {
                failed.insert(lib[i].id);   // the deck loader marks it and the run moves on
                continue;
            }
            next = i;
            break;
        }
        if (next < 0) {
            ChoiceInput c;
            c.library = &lib;
            c.current = lib[current];
            c.history = history;
            c.failed = failed;
            next = chooseNextTrack(c).pick;
        }
        ASSERT_GE(next, 0);
        history.push_back(lib[current].id);
        if (history.size() > 20) history.remove(0);
        current = next;
        path.push_back(current);
    }

    QStringList printed;
    for (int k = 0; k < path.size(); ++k) {
        const TrackRecord& t = lib[path[k]];
        printed << QStringLiteral("%1 %2").arg(t.bpm, 0, 'f', 1).arg(t.key);
        EXPECT_FALSE(failed.contains(t.id)) << "a failed track came back at step " << k;
        EXPECT_FALSE(brokenFiles.contains(t.id)) << "an unreadable file was played at step " << k;
        for (int j = std::max(0, k - 20); j < k; ++j)
            EXPECT_NE(path[j], path[k]) << "repeat within the history window at step " << k;
        if (k == 0) continue;
        const TrackRecord& prev = lib[path[k - 1]];
        const double step = std::abs(t.bpm - prev.bpm);
        const bool keyOk = isCompatibleKey(prev.key, t.key);
        EXPECT_TRUE(keyOk || step <= 8) << qPrintable(prev.title) << " → " << qPrintable(t.title) << ": " << step
                                       << " BPM, " << qPrintable(prev.key) << " → " << qPrintable(t.key);
        EXPECT_LE(step, 8) << "every step stays inside the tempo tiers";
    }
    EXPECT_FALSE(failed.isEmpty()) << "the run met unreadable files";
    std::cout << "Tempo and key path: " << qPrintable(printed.join(" → ")) << std::endl;
}

} // namespace
