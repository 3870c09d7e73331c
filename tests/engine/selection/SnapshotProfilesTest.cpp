// The engine's library copy takes the profiles cached since it was read: matched by the title and
// the whole detected tempo, also for titles holding "-" and for negative tempi.
#include "engine/DJIntelligenceEngine.h"
#include "engine/LibrarySnapshot.h"
#include "library/Track.h"

#include <QUrl>
#include <gtest/gtest.h>

using namespace ryvo;

TEST(LibrarySnapshotProfiles, RecordsTakeTheCachedProfileOfTheirTitleAndWholeTempo) {
    // Cached: "Snap-Shot" at 120 BPM and "Snap" at -5 BPM (keys "Snap-Shot-120" and "Snap--5").
    DJIntelligenceEngine dj;
    for (const auto& [title, bpm] : {std::pair{"Snap-Shot", 120.0}, std::pair{"Snap", -5.0}}) {
        auto t = Track::make();
        t->setTitle(title);
        t->setBpm(bpm);
        t->setGenre("Techno");
        dj.analyzeTrack(*t, QUrl());
    }
    struct Case {
        const char* title;
        double detectedBpm;
        bool profiled;
    };
    const Case cases[] = {
        {"Snap-Shot", 120.9, true},    // the whole tempo decides
        {"Snap", -5.4, true},
        {"Snap", 120, false},          // "Snap" + "-Shot-120" is another track's key
        {"Snap-Shot", 121, false},
        {"Snap-Shot-120", 0, false},
        {"snap-shot", 120, false},
    };
    QVector<selection::TrackRecord> records;
    QVector<double> detected;
    for (const Case& c : cases) {
        selection::TrackRecord r;
        r.title = c.title;
        r.profile = {0.1f, 0.2f, 0.3f};
        records << r;
        detected << c.detectedBpm;
    }
    const QVector<selection::TrackRecord> before = records;
    LibrarySnapshot::refreshProfiles(records, detected);
    const auto techno = DJIntelligenceEngine::genreSpectralProfile("Techno");
    for (qsizetype i = 0; i < records.size(); ++i) {
        const Case& c = cases[i];
        EXPECT_EQ(records[i].energy.has_value(), c.profiled) << c.title << " " << c.detectedBpm;
        EXPECT_FLOAT_EQ(records[i].profile.bass, c.profiled ? techno.bass : 0.1f) << c.title << " " << c.detectedBpm;
    }
    // The list it was copied from keeps its values.
    EXPECT_FALSE(before[0].energy.has_value());
}

// A queue generation shares the snapshot's records while no track was profiled since they were
// read, and takes a copy that carries the new profile once one was: the snapshot itself, which
// other generations still read, keeps its values.
TEST(LibrarySnapshotProfiles, ASnapshotIsCopiedOnlyWhenATrackWasProfiledSince) {
    DJIntelligenceEngine dj;
    auto snapshot = std::make_shared<LibrarySnapshot>();
    for (const auto& [title, bpm] : {std::pair{"Only Once A", 101.0}, std::pair{"Only Once B", 102.0}}) {
        selection::TrackRecord r;
        r.title = title;
        r.bpm = bpm;
        r.profile = {0.1f, 0.2f, 0.3f};
        snapshot->records << r;
        snapshot->detectedBpm << bpm;
    }
    // Never refreshed: brought up to date on first use.
    const auto first = LibrarySnapshot::withCachedProfiles(snapshot);
    ASSERT_NE(first, snapshot);
    EXPECT_TRUE(first->profilesCurrent());
    EXPECT_FALSE(first->records[1].energy.has_value());
    // Up to date: the very same snapshot, records shared.
    EXPECT_EQ(LibrarySnapshot::withCachedProfiles(first), first);

    auto b = Track::make();
    b->setTitle("Only Once B");
    b->setBpm(102.0);
    b->setGenre("Techno");
    dj.analyzeTrack(*b, QUrl());
    EXPECT_FALSE(first->profilesCurrent());
    const auto second = LibrarySnapshot::withCachedProfiles(first);
    ASSERT_NE(second, first);
    EXPECT_TRUE(second->records[1].energy.has_value());
    EXPECT_FALSE(second->records[0].energy.has_value());
    EXPECT_FALSE(first->records[1].energy.has_value());
    EXPECT_EQ(LibrarySnapshot::withCachedProfiles(second), second);
    // A snapshot without a record carries the count of the one it came from.
    const auto fewer = second->without(second->records[0].id);
    EXPECT_EQ(LibrarySnapshot::withCachedProfiles(fewer), fewer);
}
