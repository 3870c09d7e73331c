// Large-library reading: list fields read on first use, id lists sorted and searched by the store,
// pages of records by id, and stores made before the list indexes existed.
#include "library/ModelStore.h"
#include "library/RecordValues.h"

#include "support/StoreFixture.h"
#include "support/StoreSql.h"

#include <gtest/gtest.h>
#include <thread>

using namespace ryvo;
using test::trackWith;

namespace {

struct Lists {
    QVector<double> grid{0.5, 1.0, 1.5};
    QVector<qint64> frames{22050, 44100, 66150};
    QVector<double> curve{0.25, 1.0};
    QVector<VocalSegment> segments{{1, 2, 0.5, std::nullopt}, {3, 4, 0.9, 0.8}};
    QVector<double> timeline{0.1, 0.9, 0.4};
};

void expectLists(const Track& t, const Lists& l, const char* where) {
    EXPECT_EQ(t.beatGrid(), l.grid) << where;
    EXPECT_EQ(t.beatGridSampleFrames(), l.frames) << where;
    EXPECT_EQ(t.energyCurve(), l.curve) << where;
    EXPECT_EQ(t.vocalSegments(), l.segments) << where;
    EXPECT_EQ(t.vocalTimeline(), l.timeline) << where;
}

struct StoreQueryFixture : test::StoreFixture {
    QUuid saveTrackWithLists(const Lists& l) {
        auto c = open();
        auto t = Track::make();
        t->setTitle("Heavy");
        t->setBeatGrid(l.grid);
        t->setBeatGridSampleFrames(l.frames);
        t->setEnergyCurve(l.curve);
        t->setVocalSegments(l.segments);
        t->setVocalTimeline(l.timeline);
        t->setArtworkData(QByteArray(3000, 'a'));
        c->mainContext().insert(t);
        EXPECT_TRUE(c->mainContext().save());
        return t->id();
    }
};

// Runs `body` with a context of each kind on the thread that owns it.
void inEachContext(ModelContainer& c, const std::function<void(ModelContext&, const char*)>& body) {
    body(c.mainContext(), "main context");
    std::thread worker([&] {
        auto bg = c.newBackgroundContext();
        body(*bg, "worker context");
    });
    worker.join();
}

} // namespace

TEST_F(StoreQueryFixture, ListFieldsAreReadOnFirstUseAndEqualWhatWasSaved) {
    const Lists saved;
    const QUuid id = saveTrackWithLists(saved);
    auto c = open();

    inEachContext(*c, [&](ModelContext& ctx, const char* where) {
        TrackPtr t = ctx.track(id);
        ASSERT_TRUE(t) << where;
        EXPECT_EQ(t->title(), "Heavy") << where;
        expectLists(*t, saved, where);
        EXPECT_EQ(t->artworkData(), QByteArray(3000, 'a')) << where;
        EXPECT_FALSE(t->hasChanges()) << where;   // reading is not editing
    });

    // Read when first used, not when fetched: a row rewritten after the fetch shows its new list.
    auto fresh = open();
    TrackPtr t = fresh->mainContext().track(id);
    TrackPtr other = c->newBackgroundContext()->track(id);   // outlives its context
    ASSERT_TRUE(test::execSql(path, "UPDATE tracks SET energyCurve = NULL"));
    EXPECT_EQ(t->energyCurve(), std::nullopt);
    EXPECT_EQ(t->beatGrid(), saved.grid);
    // A record whose worker context is gone keeps what it stood for.
    EXPECT_EQ(other->modelContext(), nullptr);
    EXPECT_EQ(other->energyCurve(), saved.curve);
    EXPECT_EQ(other->vocalTimeline(), saved.timeline);
}

TEST_F(StoreQueryFixture, ListFieldsSaveMergeAndSurviveDeletion) {
    const Lists saved;
    const QUuid id = saveTrackWithLists(saved);
    auto c = open();
    auto& main = c->mainContext();
    TrackPtr t = main.track(id);
    ASSERT_TRUE(t);
    EXPECT_EQ(t->beatGrid(), saved.grid);   // loaded here, then changed by a worker

    std::thread worker([&] {
        auto bg = c->newBackgroundContext();
        auto mine = bg->track(id);
        mine->setBeatGrid(QVector<double>{9, 10});
        mine->setEnergyCurve(std::nullopt);
        EXPECT_TRUE(bg->save());
    });
    worker.join();
    ASSERT_TRUE(test::pumpUntil([&] { return t->beatGrid() == QVector<double>{9, 10}; }));
    EXPECT_EQ(t->energyCurve(), std::nullopt);
    EXPECT_EQ(t->beatGridSampleFrames(), saved.frames);   // untouched fields keep their values

    // An edit in the main context is written and read back as edited.
    t->setVocalTimeline(QVector<double>{0.5});
    ASSERT_TRUE(main.save());
    {
        auto check = c->newBackgroundContext();
        EXPECT_EQ(check->track(id)->vocalTimeline(), QVector<double>{0.5});
        EXPECT_EQ(check->track(id)->beatGrid(), QVector<double>({9, 10}));
    }

    // A deleted track may still be on a deck: its lists stay readable after the row is gone.
    auto reopened = open();
    TrackPtr gone = reopened->mainContext().track(id);
    reopened->mainContext().remove(gone);
    ASSERT_TRUE(reopened->mainContext().save());
    EXPECT_EQ(gone->beatGridSampleFrames(), saved.frames);
    EXPECT_EQ(gone->vocalTimeline(), QVector<double>{0.5});
}

TEST_F(StoreQueryFixture, IdListsAreSortedAndSearchedByTheStore) {
    auto c = open();
    auto& ctx = c->mainContext();
    const TrackPtr warehouse = trackWith("Warehouse", "Kilo", "Techno", 130);
    const TrackPtr deep = trackWith("Blue", "Aurora", "Deep House", 122);
    const TrackPtr percent = trackWith("100% Pure", "Nova", "Pop", 100);
    const TrackPtr umlaut = trackWith("Über Alles", "Mirror", "Trance", 138);
    const TrackPtr quote = trackWith("It's ' OR 1=1 --", "Orbit", "Ambient", 90);
    const TrackPtr tie = trackWith("Later tie", "Aurora", "Techno", 130);
    for (const auto& t : {warehouse, deep, percent, umlaut, quote, tie}) {   // one save each: a known stored order
        ctx.insert(t);
        ASSERT_TRUE(ctx.save());
    }

    const auto ids = [](std::initializer_list<TrackPtr> list) {
        QVector<QUuid> out;
        for (const auto& t : list) out << t->id();
        return out;
    };
    struct Case {
        const char* name;
        TrackQuery query;
        QVector<QUuid> expected;
    };
    const Case cases[] = {
        {"tempo ascending, ties in stored order", {}, ids({quote, percent, deep, warehouse, tie, umlaut})},
        {"tempo descending", {.ascending = false}, ids({umlaut, warehouse, tie, deep, percent, quote})},
        {"title ignoring case", {.sortBy = Track::Field::title}, ids({percent, deep, quote, tie, warehouse, umlaut})},
        {"artist", {.sortBy = Track::Field::artist}, ids({deep, tie, warehouse, umlaut, percent, quote})},
        {"genre and title alike", {.search = "HOUSE"}, ids({deep, warehouse})},
        {"artist", {.search = "aurora"}, ids({deep, tie})},
        {"wildcards match themselves", {.search = "0% p"}, ids({percent})},
        {"underscore is no wildcard", {.search = "_"}, {}},
        {"non-ASCII ignoring case", {.search = "üBER"}, ids({umlaut})},
        {"quotes are plain text", {.search = "' OR 1=1"}, ids({quote})},
        {"nothing", {.search = "zzz"}, {}},
    };
    for (const Case& k : cases) EXPECT_EQ(ctx.fetchTrackIds(k.query), k.expected) << k.name;

    // Unsaved work of the context: new records come last, removed ones are gone.
    const TrackPtr pending = trackWith("Pending house", "X", "Pop", 1);
    ctx.insert(pending);
    ctx.remove(deep);
    EXPECT_EQ(ctx.fetchTrackIds({.search = "house"}), ids({warehouse, pending}));

    // Pages by id: in the asked order, the context's own records, unknown ids skipped.
    std::vector<TrackPtr> page = ctx.tracks({umlaut->id(), QUuid::createUuid(), deep->id(), pending->id(), quote->id()});
    ASSERT_EQ(page.size(), 3u);
    EXPECT_EQ(page[0], umlaut);
    EXPECT_EQ(page[1], pending);
    EXPECT_EQ(page[2], quote);
    auto worker = c->newBackgroundContext();
    page = worker->tracks({tie->id(), warehouse->id()});
    ASSERT_EQ(page.size(), 2u);
    EXPECT_EQ(page[0]->title(), "Later tie");
    EXPECT_EQ(page[1]->title(), "Warehouse");
    EXPECT_EQ(worker->tracks({tie->id()}).front(), page[0]);   // one record per id in a context
}

TEST_F(StoreQueryFixture, StoreFromBeforeTheListIndexesOpensIndexedAndUnchanged) {
    const Lists saved;
    const QUuid id = saveTrackWithLists(saved);
    // The layout of stores written before the list indexes existed.
    ASSERT_TRUE(test::execSql(path, "DROP INDEX tracks_by_smartBPM; DROP INDEX tracks_by_title; DROP INDEX tracks_by_artist;"
                                    "DROP INDEX tracks_by_genre; DROP INDEX tracks_by_addedDate; DROP INDEX tracks_listing;"));
    const char* countIndexes = "SELECT COUNT(*) FROM sqlite_master WHERE type = 'index' AND tbl_name = 'tracks'";
    ASSERT_EQ(test::queryText(path, countIndexes), "3");

    auto c = open();
    EXPECT_EQ(test::queryText(path, countIndexes), "9");
    EXPECT_EQ(test::queryText(path, "SELECT value FROM ryvo_meta WHERE key = 'schemaVersion'"), "1.0.0");
    TrackPtr t = c->mainContext().track(id);
    ASSERT_TRUE(t);
    expectLists(*t, saved, "after migration");
    EXPECT_EQ(c->mainContext().fetchTrackIds({.search = "heav"}), QVector<QUuid>{id});
}

TEST_F(StoreQueryFixture, StoreWithTheNarrowSearchIndexGetsTheListingIndexInItsPlace) {
    const Lists saved;
    const QUuid heavy = saveTrackWithLists(saved);
    {
        auto c = open();
        auto t = trackWith("Warehouse", "Tessa", "Deep House", 122);
        t->setCamelotKey("8A");
        t->setTimeSignature(QStringLiteral("6/8"));
        t->setBpm(61);
        c->mainContext().insert(t);
        ASSERT_TRUE(c->mainContext().save());
    }
    // The indexes as stores written before the listing index held them.
    ASSERT_TRUE(test::execSql(path, "DROP INDEX tracks_listing;"
                                    "CREATE INDEX tracks_search ON tracks(smartBPM, title, artist, genre, id)"));
    const char* indexNamed = "SELECT group_concat(name) FROM sqlite_master WHERE type = 'index' AND name IN "
                             "('tracks_search', 'tracks_listing')";
    ASSERT_EQ(test::queryText(path, indexNamed), "tracks_search");

    auto c = open();
    EXPECT_EQ(test::queryText(path, indexNamed), "tracks_listing");
    EXPECT_EQ(test::queryText(path, "SELECT value FROM ryvo_meta WHERE key = 'schemaVersion'"), "1.0.0");
    inEachContext(*c, [&](ModelContext& ctx, const char* where) {
        const QVector<TrackSummary> rows = ctx.fetchTrackSummaries({.search = "HOUSE"});
        ASSERT_EQ(rows.size(), 1) << where;
        EXPECT_EQ(rows[0].title, "Warehouse") << where;
        EXPECT_EQ(rows[0].camelotKey, "8A") << where;
        EXPECT_EQ(rows[0].timeSignature, QStringLiteral("6/8")) << where;
        EXPECT_EQ(rows[0].bpm, 61) << where;
        EXPECT_EQ(rows[0].smartBPM, 122) << where;
        TrackPtr t = ctx.track(heavy);
        ASSERT_TRUE(t) << where;
        expectLists(*t, saved, where);
    });
    // Opening again finds nothing left to do.
    c.reset();
    c = open();
    EXPECT_EQ(test::queryText(path, indexNamed), "tracks_listing");
}
