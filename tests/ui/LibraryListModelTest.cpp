// The window's library list over the store: rows follow the store's changes in place (removed,
// moved, inserted) with a consistent model throughout, and records are read only for the rows
// asked for.
#include "ui/main_window/LibraryListModel.h"

#include "support/TestEnv.h"

#include <QAbstractItemModelTester>
#include <QPersistentModelIndex>
#include <QSignalSpy>
#include <gtest/gtest.h>

using namespace ryvo;

namespace {

struct LibraryListFixture : ::testing::Test {
    test::TempHome home;
    std::unique_ptr<ModelContainer> container;
    QVector<TrackPtr> tracks;   // "T0"… in stored order

    void SetUp() override {
        QString error;
        container = ModelContainer::open(home.file("default.store"), &error);
        ASSERT_TRUE(container) << error.toStdString();
        for (int i = 0; i < 8; ++i) {
            auto t = Track::make();
            t->setTitle(QStringLiteral("T%1").arg(i));
            t->setArtist(i % 2 ? QStringLiteral("Odd") : QStringLiteral("Even"));
            t->setSmartBPM(100 + i);
            container->mainContext().insert(t);
            ASSERT_TRUE(container->mainContext().save());
            tracks << t;
        }
    }
    QVector<QUuid> ids(std::initializer_list<int> which) const {
        QVector<QUuid> out;
        for (int i : which) out << tracks[i]->id();
        return out;
    }
    static QStringList titles(const LibraryListModel& m) {
        QStringList out;
        for (int r = 0; r < m.rowCount(); ++r) out << m.data(m.index(r), LibraryListModel::Role::TitleRole).toString();
        return out;
    }
};

} // namespace

TEST_F(LibraryListFixture, RowsFollowTheStoresChangesInPlace) {
    LibraryListModel model(container->mainContext());
    QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::Fatal);
    model.setIds(ids({0, 1, 2, 3}));
    ASSERT_EQ(titles(model), QStringList({"T0", "T1", "T2", "T3"}));

    struct Case {
        const char* name;
        QVector<QUuid> next;
        QStringList expected;
    };
    const Case cases[] = {
        {"insert inside and at both ends", ids({5, 0, 1, 6, 2, 3, 7}), {"T5", "T0", "T1", "T6", "T2", "T3", "T7"}},
        {"remove runs", ids({0, 2, 7}), {"T0", "T2", "T7"}},
        {"move", ids({7, 0, 2}), {"T7", "T0", "T2"}},
        {"move, insert and remove at once", ids({2, 4, 0}), {"T2", "T4", "T0"}},
        {"everything new", ids({1, 3}), {"T1", "T3"}},
        {"empty", {}, {}},
        {"from empty", ids({6, 5}), {"T6", "T5"}},
    };
    for (const Case& c : cases) {
        // A row that stays keeps its identity: a persistent index follows it to its new place.
        const QUuid followed = model.count() ? model.ids().first() : QUuid();
        const QPersistentModelIndex first = model.count() ? model.index(0) : QModelIndex();
        QSignalSpy resets(&model, &QAbstractItemModel::modelReset);
        model.setIds(c.next);
        EXPECT_EQ(titles(model), c.expected) << c.name;
        EXPECT_EQ(model.ids(), c.next) << c.name;
        EXPECT_EQ(resets.count(), 0) << c.name;
        if (c.next.contains(followed)) {
            ASSERT_TRUE(first.isValid()) << c.name;
            EXPECT_EQ(model.ids()[first.row()], followed) << c.name;
        }
    }
}

TEST_F(LibraryListFixture, TheStoreSortsAndSearchesAndRowsReadTheirRecordsLive) {
    LibraryListModel model(container->mainContext());
    QSignalSpy count(&model, &LibraryListModel::countChanged);
    model.reload();
    EXPECT_EQ(model.count(), 8);
    EXPECT_EQ(count.count(), 1);
    EXPECT_TRUE(model.isDefaultQuery());

    model.setSort(Track::Field::smartBPM, false);
    EXPECT_EQ(titles(model).first(), "T7");
    model.setSearchText(QStringLiteral("odd"));
    EXPECT_EQ(titles(model), QStringList({"T7", "T5", "T3", "T1"}));
    EXPECT_FALSE(model.isDefaultQuery());

    // Rows show the context's live records: an edit shows without reading the list again.
    tracks[5]->setTitle(QStringLiteral("Renamed"));
    EXPECT_EQ(model.titleAt(1), "Renamed");
    EXPECT_EQ(model.trackIdAt(1), tracks[5]->id().toString(QUuid::WithoutBraces).toUpper());
    // A row whose track went since the ids were read shows nothing rather than a stale record.
    container->mainContext().remove(tracks[3]);
    EXPECT_EQ(model.trackAt(2), nullptr);
    model.reload();
    EXPECT_EQ(titles(model), QStringList({"T7", "Renamed", "T1"}));
}

TEST_F(LibraryListFixture, AChangeTooWideForRowRunsIsOneReset) {
    // Every other row of a long list goes (as when a search narrows a large library): thousands
    // of removal runs, each shifting the rows after it, are replaced by one consistent reset.
    LibraryListModel model(container->mainContext());
    QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::Fatal);
    QVector<QUuid> all, half;
    for (int i = 0; i < 6000; ++i) {
        all << QUuid::createUuid();
        if (i % 2) half << all.back();
    }
    model.setIds(all);
    QSignalSpy resets(&model, &QAbstractItemModel::modelReset);
    QSignalSpy count(&model, &LibraryListModel::countChanged);
    model.setIds(half);
    EXPECT_EQ(model.ids(), half);
    EXPECT_EQ(model.rowCount(), 3000);
    EXPECT_EQ(resets.count(), 1);
    EXPECT_EQ(count.count(), 1);
    // Back to the whole list the same way; a small change afterwards is still row by row.
    model.setIds(all);
    EXPECT_EQ(model.ids(), all);
    EXPECT_EQ(resets.count(), 2);
    QVector<QUuid> oneMore = all;
    oneMore.insert(10, QUuid::createUuid());
    model.setIds(oneMore);
    EXPECT_EQ(model.ids(), oneMore);
    EXPECT_EQ(resets.count(), 2);
}

// Row changes worked out apart from the list (as a library read's worker does) bring the list to
// exactly the new ids with a consistent model throughout: rows that stay keep their identity
// when they move, whether they move one by one or so many that the list reorders them at once.
TEST_F(LibraryListFixture, RowChangesWorkedOutElsewhereBringTheListToTheNewIds) {
    QVector<QUuid> pool;
    for (int i = 0; i < 2000; ++i) pool << QUuid::createUuid();
    const QVector<QUuid> start = pool.mid(0, 1000);
    const auto reversed = [](QVector<QUuid> v, qsizetype from, qsizetype count) {
        std::reverse(v.begin() + from, v.begin() + from + count);
        return v;
    };
    const auto without = [](QVector<QUuid> v, qsizetype from, qsizetype count) {
        v.remove(from, count);
        return v;
    };
    const auto with = [&](QVector<QUuid> v, qsizetype at, qsizetype firstNew, qsizetype count) {
        for (qsizetype i = 0; i < count; ++i) v.insert(at + i, pool[firstNew + i]);
        return v;
    };
    struct Case {
        const char* name;
        QVector<QUuid> next;
        bool moves, reorder;
    };
    const Case cases[] = {
        {"one row moves from the end to the start", [&] { auto v = start; v.move(999, 0); return v; }(), true, false},
        {"a few rows swap places far apart", [&] { auto v = start; v.swapItemsAt(3, 900); v.swapItemsAt(10, 500); return v; }(), true, false},
        {"a run goes, another comes in its middle", with(without(start, 100, 50), 400, 1000, 30), false, false},
        {"rows come, go and move at once", [&] { auto v = with(without(start, 0, 10), 500, 1100, 5); v.move(700, 3); return v; }(), true, false},
        {"most rows change places", reversed(start, 0, 1000), false, true},
        {"many rows move and new ones arrive", with(reversed(start, 200, 600), 0, 1200, 10), false, true},
    };
    for (const Case& c : cases) {
        LibraryListModel model(container->mainContext());
        QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::Fatal);
        model.setIds(start);
        // Persistent indexes on every tenth row stand for the views' places and selections.
        QVector<QPersistentModelIndex> followed;
        for (int row = 0; row < model.rowCount(); row += 10) followed << QPersistentModelIndex(model.index(row));
        const RowChanges changes = diffRows(start, c.next);
        EXPECT_EQ(!changes.moves.isEmpty(), c.moves) << c.name;
        EXPECT_EQ(changes.reorder, c.reorder) << c.name;
        QSignalSpy resets(&model, &QAbstractItemModel::modelReset);
        model.setIds(c.next, start, changes);
        EXPECT_EQ(model.ids(), c.next) << c.name;
        EXPECT_EQ(resets.count(), 0) << c.name;
        for (int i = 0; i < followed.size(); ++i) {
            const QUuid id = start[i * 10];
            if (c.next.contains(id)) {
                ASSERT_TRUE(followed[i].isValid()) << c.name;
                EXPECT_EQ(model.ids()[followed[i].row()], id) << c.name;
            } else {
                EXPECT_FALSE(followed[i].isValid()) << c.name;
            }
        }
    }
}

TEST_F(LibraryListFixture, RowChangesForAListThatChangedMeanwhileAreNotApplied) {
    LibraryListModel model(container->mainContext());
    QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::Fatal);
    model.setIds(ids({0, 1, 2, 3}));
    const QVector<QUuid> base = model.ids();
    const RowChanges stale = diffRows(base, ids({3, 2, 1, 0}));
    model.setIds(ids({0, 1, 2, 3, 4, 5}));   // the list moved on before the changes arrived
    model.setIds(ids({5, 1, 0, 6}), base, stale);
    EXPECT_EQ(titles(model), QStringList({"T5", "T1", "T0", "T6"}));
}
