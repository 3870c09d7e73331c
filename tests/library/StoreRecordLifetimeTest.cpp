// Records of a large library stay light: a context keeps a record only while someone uses it or it
// has unsaved changes (a library read a page at a time does not stay in memory, while the records
// in use keep their identity, a record's unsaved edit is never lost by letting go of it, and other
// contexts' saves reach a record read again), and whether a track has a cover is answered without
// reading the cover.
#include "library/ModelStore.h"

#include "support/StoreSql.h"
#include "support/TestEnv.h"

#include <gtest/gtest.h>

using namespace ryvo;

namespace {

struct RecordLifetime : ::testing::Test {
    test::TempHome home;
    std::unique_ptr<ModelContainer> container;
    QVector<QUuid> ids;

    void SetUp() override {
        QString error;
        container = ModelContainer::open(home.file("default.store"), &error);
        ASSERT_TRUE(container) << error.toStdString();
        auto writer = container->newBackgroundContext();
        // More than a context's table of records prunes at once, so pruning runs in between.
        for (int i = 0; i < 3000; ++i) {
            auto t = Track::make();
            t->setTitle(QStringLiteral("T%1").arg(i));
            t->setSmartBPM(100 + i % 50);
            t->setBeatGrid(QVector<double>(64, 0.5));
            writer->insert(t);
            ids << t->id();
        }
        ASSERT_TRUE(writer->save());
        test::pumpEvents();
    }
};

} // namespace

TEST_F(RecordLifetime, RecordsNobodyUsesAreLetGoAndThoseInUseKeepTheirIdentity) {
    ModelContext& ctx = container->mainContext();
    const TrackPtr held = ctx.track(ids[5]);
    std::vector<std::weak_ptr<Track>> seen;
    // A scroll over the whole library, a page at a time.
    for (qsizetype at = 0; at < ids.size(); at += 50)
        for (const TrackPtr& t : ctx.tracks(ids.mid(at, 50))) seen.push_back(t);
    ASSERT_EQ(seen.size(), size_t(ids.size()));
    size_t alive = 0;
    for (const auto& w : seen) alive += w.expired() ? 0 : 1;
    EXPECT_EQ(alive, 1u);   // only the record still held
    EXPECT_EQ(ctx.tracks(ids.mid(0, 10))[5], held);
    EXPECT_EQ(ctx.track(ids[5]), held);
    // A record read again is the store's track in full, lists read on first use included.
    const TrackPtr again = ctx.track(ids[2999]);
    ASSERT_TRUE(again);
    EXPECT_EQ(again->title(), "T2999");
    EXPECT_EQ(again->beatGrid()->size(), 64);
    EXPECT_EQ(ctx.fetchTracks().size(), size_t(ids.size()));
}

TEST_F(RecordLifetime, AnEditedRecordIsKeptUntilSavedAndOtherContextsSavesReachRecordsReadAgain) {
    ModelContext& ctx = container->mainContext();
    std::weak_ptr<Track> edited;
    {
        const TrackPtr t = ctx.track(ids[1]);
        t->setTitle(QStringLiteral("Edited"));
        edited = t;
    }
    ASSERT_FALSE(edited.expired());   // the context holds it for its save
    EXPECT_TRUE(ctx.hasChanges());
    EXPECT_EQ(ctx.track(ids[1])->title(), "Edited");
    ASSERT_TRUE(ctx.save());
    EXPECT_TRUE(edited.expired());
    EXPECT_EQ(container->newBackgroundContext()->track(ids[1])->title(), "Edited");

    // Saved elsewhere: to a record let go here, and to one held here.
    const TrackPtr held = ctx.track(ids[2]);
    std::weak_ptr<Track> letGo = ctx.track(ids[3]);
    ASSERT_TRUE(letGo.expired());
    {
        auto bg = container->newBackgroundContext();
        bg->track(ids[2])->setSmartBPM(177);
        bg->track(ids[3])->setSmartBPM(188);
        bg->remove(bg->track(ids[4]));
        ASSERT_TRUE(bg->save());
    }
    test::pumpEvents();
    EXPECT_EQ(held->smartBPM(), 177);
    EXPECT_EQ(ctx.track(held->id()), held);
    EXPECT_EQ(ctx.track(ids[3])->smartBPM(), 188);
    EXPECT_EQ(ctx.track(ids[4]), nullptr);

    // A deletion waiting for its save keeps the record out of every read until then.
    {
        const TrackPtr gone = ctx.track(ids[6]);
        ctx.remove(gone);
    }
    EXPECT_EQ(ctx.track(ids[6]), nullptr);
    EXPECT_FALSE(ctx.fetchTrackIds({}).contains(ids[6]));
    ASSERT_TRUE(ctx.save());
    EXPECT_EQ(container->newBackgroundContext()->track(ids[6]), nullptr);
}

TEST(CoverPresence, IsAnsweredFromTheStoreWithoutReadingTheCover) {
    test::TempHome home;
    const QString path = home.file("default.store");
    QString error;
    auto container = ModelContainer::open(path, &error);
    ASSERT_TRUE(container) << error.toStdString();
    struct Case {
        const char* name;
        std::optional<QByteArray> cover;
        bool has;
    };
    const Case cases[] = {{"a cover", QByteArray(5000, 'c'), true}, {"an empty cover", QByteArray(), false},
                          {"no cover", std::nullopt, false}};
    QVector<QUuid> ids;
    for (const Case& c : cases) {
        auto t = Track::make();
        if (c.cover) t->setArtworkData(*c.cover);
        EXPECT_EQ(t->hasArtwork(), c.has) << c.name << " (no context yet)";
        container->mainContext().insert(t);
        ids << t->id();
    }
    ASSERT_TRUE(container->mainContext().save());
    auto reader = container->newBackgroundContext();
    for (qsizetype i = 0; i < ids.size(); ++i) {
        const TrackPtr t = reader->track(ids[i]);
        EXPECT_EQ(t->hasArtwork(), cases[i].has) << cases[i].name;
    }
    // The answer did not load the cover: bytes changed in the store since are what a read gets.
    const TrackPtr first = reader->track(ids[0]);
    ASSERT_TRUE(first->hasArtwork());
    ASSERT_TRUE(test::execSql(path, "UPDATE track_artwork SET data = x'0102'"));
    EXPECT_EQ(first->artworkData(), QByteArray("\x01\x02", 2));
    // A cover set here and not saved yet counts as it is.
    first->setArtworkData(QByteArray());
    EXPECT_FALSE(first->hasArtwork());
}
