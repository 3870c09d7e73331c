// A library snapshot keeps what the queue's chains read of every record (ids, tempi, keys) for
// all the chains over it: the queues built with the kept scratch are the ones a chain that makes
// its own builds, also after the library changed between two generations.
#include "SelectionFixture.h"

#include "engine/LibrarySnapshot.h"

#include <gtest/gtest.h>

using namespace ryvo;
using namespace ryvo::selection;
using namespace ryvo::test;

namespace {

// In the store's order, as a snapshot lists it: by tempo.
QVector<TrackRecord> byTempo(QVector<TrackRecord> lib) {
    std::stable_sort(lib.begin(), lib.end(), [](const TrackRecord& a, const TrackRecord& b) { return a.bpm < b.bpm; });
    return lib;
}

std::shared_ptr<LibrarySnapshot> snapshotOf(const QVector<TrackRecord>& records) {
    auto s = std::make_shared<LibrarySnapshot>();
    s->records = records;
    for (const TrackRecord& r : records) s->detectedBpm << r.bpm;
    return s;
}

// Every chain over `lib` built twice, with `scratch` and with none; the differences, one line each.
QStringList differences(const QVector<TrackRecord>& lib, const std::shared_ptr<const ChainScratch>& scratch) {
    QStringList out;
    const int n = int(lib.size());
    LearnedInputs learned;
    learned.genreAffinity = {{"Techno", 15.0}, {"House", 6.0}};
    learned.skipPenalty = {{"Pop", -12.0}};
    learned.timeOfDayGenres = {"Trance"};
    struct Case {
        const char* name;
        int current;
        bool anchor, target, playlist, learned;
    };
    const Case cases[] = {
        {"slowest track", 0, false, false, false, false},
        {"middle, anchored", n / 2, true, false, false, false},
        {"fast, anchored, learned profile", n * 4 / 5, true, false, false, true},
        {"heart-rate target", n / 3, false, true, false, false},
        {"playlist mode", n / 4, true, false, true, false},
    };
    for (const Case& c : cases) {
        QueueInput in;
        in.library = lib;
        in.current = lib[c.current];
        in.deck1 = lib[c.current];
        in.deck2 = lib[(c.current + 11) % n];
        in.history = {lib[(c.current + 1) % n].id, lib[(c.current + 2) % n].id};
        in.failed = {lib[(c.current + 3) % n].id};
        if (c.anchor) in.anchor = lib[c.current].bpm;
        if (c.target) in.target = 150;
        if (c.learned) in.learned = learned;
        if (c.playlist) {
            PlaylistRecord p{"Crate", {}, 0};
            for (int i = 0; i < n; i += 3) p.trackIDs.insert(lib[i].id);
            p.entryCount = int(p.trackIDs.size());
            in.mode = Mode::currentPlaylist;
            in.playlist = p;
        }
        const QueueGenerationResult fresh = buildQueue(in);
        in.scratch = scratch;
        const QueueGenerationResult kept = buildQueue(in);
        if (fresh.picks != kept.picks || fresh.updatedRecentlyPlayed != kept.updatedRecentlyPlayed)
            out << QStringLiteral("generation, %1").arg(c.name);

        ChainInput chain;
        chain.library = &lib;
        chain.reference = lib[c.current];
        chain.excluded = {lib[(c.current + 11) % n].id};
        chain.history = in.history;
        chain.failed = in.failed;
        chain.mode = in.mode;
        chain.playlist = in.playlist;
        chain.target = in.target;
        for (const auto run : {&regenerationChain, &refillChain}) {
            chain.scratch = nullptr;
            const ChainResult a = run(chain, {});
            chain.scratch = scratch;
            const ChainResult b = run(chain, {});
            if (a.picks != b.picks || a.history != b.history)
                out << QStringLiteral("%1, %2").arg(run == &regenerationChain ? "regeneration" : "refill", c.name);
        }
    }
    return out;
}

} // namespace

TEST(ChainScratch, AKeptScratchBuildsTheQueuesAFreshOneBuildsAsTheLibraryChanges) {
    auto lib = byTempo(generatedLibrary(700, 23));
    lib[40].key = "13C";   // outside the Camelot table: mixes with its own text only
    lib[41].key = "13C";
    const auto first = snapshotOf(lib);
    const auto scratch = first->chainScratch();
    EXPECT_EQ(first->chainScratch(), scratch) << "made once per snapshot";
    EXPECT_EQ(differences(first->records, scratch), QStringList());

    // Profiles brought up to date change neither ids nor tempi nor keys: the copy shares it.
    const auto current = LibrarySnapshot::withCachedProfiles(first);
    EXPECT_EQ(current->chainScratch(), scratch);

    // A track taken out: the snapshot without it has a scratch of its own.
    const auto fewer = first->without(lib[350].id);
    EXPECT_NE(fewer->chainScratch(), scratch);
    EXPECT_EQ(differences(fewer->records, fewer->chainScratch()), QStringList());

    // Re-read after edits that keep the size and both ends: tracks around the middle take other
    // tempi and keys. Such a library must not be served the old scratch, which would pick from
    // the tempi it no longer has (the fixture shows it does).
    QVector<TrackRecord> edited = first->records;
    for (int i = 300; i < 420; ++i) {
        edited[i].bpm = edited[i].bpm + 30;
        edited[i].key = i % 2 ? "3B" : "10A";
    }
    edited = byTempo(edited);
    ASSERT_EQ(edited.first().id, lib.first().id);
    ASSERT_EQ(edited.last().id, lib.last().id);
    const auto reread = snapshotOf(edited);
    EXPECT_NE(reread->chainScratch(), scratch);
    EXPECT_EQ(differences(reread->records, reread->chainScratch()), QStringList());
    EXPECT_NE(differences(reread->records, scratch), QStringList()) << "the old scratch would have changed the queues";

    // A scratch of another library altogether is not used.
    EXPECT_EQ(differences(fewer->records, scratch), QStringList());
}

// The watches' status places each playlist track by the snapshot's index of ids. A library may
// list an id twice (the store does not forbid it): the index, smaller than the records, is still
// made once. A track taken out shifts the places after it; the index carried over is the one a
// fresh snapshot of the remaining records makes, and so is one made only after the removal.
TEST(LibrarySnapshotPlaces, MadeOnceWithRepeatedIdsAndCarriedOverARemovalAsAFreshOne) {
    auto lib = byTempo(generatedLibrary(300, 7));
    const QUuid twice = lib[10].id, adjacent = lib[50].id;
    lib[200].id = twice;
    lib[51].id = adjacent;
    const auto indexed = snapshotOf(lib);
    const auto places = indexed->places();
    ASSERT_EQ(places->size(), 298);
    EXPECT_EQ(indexed->places(), places) << "a repeated id made the index again";
    EXPECT_EQ(places->value(twice), 200);

    const auto freshPlaces = [](const LibrarySnapshot& s) { return *snapshotOf(s.records)->places(); };
    const struct {
        const char* name;
        QUuid id;
    } cases[] = {
        {"an id listed twice, far apart", twice},
        {"an id listed twice, side by side", adjacent},
        {"the first", lib.first().id},
        {"the last", lib.last().id},
        {"one in the middle", lib[150].id},
        {"one not in the library", QUuid::createUuid()},
    };
    for (const auto& c : cases) {
        const auto unindexed = snapshotOf(lib);
        for (const auto& from : {indexed, unindexed}) {
            const char* how = from == indexed ? "indexed before" : "not indexed before";
            const auto fewer = from->without(c.id);
            EXPECT_FALSE(fewer->places()->contains(c.id)) << c.name << ", " << how;
            EXPECT_EQ(*fewer->places(), freshPlaces(*fewer)) << c.name << ", " << how;
            // A second removal starts from the carried index.
            const auto fewerStill = fewer->without(lib[120].id);
            EXPECT_EQ(*fewerStill->places(), freshPlaces(*fewerStill)) << c.name << ", " << how << ", twice";
        }
    }
    EXPECT_EQ(indexed->places(), places) << "a removal changed the original's index";
}
