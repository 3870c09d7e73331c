#include "library/TrackListingCache.h"

#include <gtest/gtest.h>

#include <QHash>
#include <atomic>
#include <thread>
#include <vector>

using namespace ryvo;

namespace {

// A store of listings by id that counts what it is asked for; a title's suffix is its edit.
struct FakeStore {
    QHash<QUuid, TrackListing> rows;
    std::vector<QVector<QUuid>> asked;
    TrackListingCache::Fetch fetch() {
        return [this](const QVector<QUuid>& ids) -> std::optional<QVector<TrackListing>> {
            asked.push_back(ids);
            QVector<TrackListing> out;
            for (const QUuid& id : ids)
                if (rows.contains(id)) out.push_back(rows.value(id));
            return out;
        };
    }
};

QStringList titles(const std::optional<QVector<TrackListing>>& listings) {
    QStringList out;
    for (const TrackListing& t : listings.value_or(QVector<TrackListing>{})) out << t.title;
    return out;
}

} // namespace

// Kept from poll to poll until the store changes; the answer in the order asked, without tracks
// the store no longer holds; a read the store changed under is answered but not kept; a store
// that cannot be read keeps nothing.
TEST(TrackListingCache, KeepsWhatWasReadUntilTheStoreChanges) {
    FakeStore store;
    QVector<QUuid> ids;
    for (int i = 0; i < 4; ++i) {
        const QUuid id = QUuid::createUuid();
        ids << id;
        store.rows.insert(id, {id, QStringLiteral("T%1").arg(i), "A", "House", 120, 200});
    }
    const QUuid gone = QUuid::createUuid();
    TrackListingCache cache;

    EXPECT_EQ(titles(cache.listings({ids[2], gone, ids[0]}, store.fetch())), (QStringList{"T2", "T0"}));
    EXPECT_EQ(titles(cache.listings({ids[0], ids[1], ids[2]}, store.fetch())), (QStringList{"T0", "T1", "T2"}));
    ASSERT_EQ(store.asked.size(), 2u);
    EXPECT_EQ(store.asked[1], (QVector<QUuid>{ids[1]}));   // only what was not kept
    store.asked.clear();
    EXPECT_EQ(titles(cache.listings({ids[1], ids[0]}, store.fetch())), (QStringList{"T1", "T0"}));
    EXPECT_TRUE(store.asked.empty());

    // An edit: seen at the next poll.
    store.rows[ids[0]].title = "T0 edited";
    cache.storeChanged();
    EXPECT_EQ(cache.keptCount(), 0);
    EXPECT_EQ(titles(cache.listings({ids[0]}, store.fetch())), (QStringList{"T0 edited"}));

    // The store changes while a read runs: that read answers its own poll, the next one reads again.
    const TrackListingCache::Fetch fetch = store.fetch();
    const auto changedMeanwhile = [&](const QVector<QUuid>& asked) {
        auto read = fetch(asked);
        store.rows[ids[3]].title = "T3 edited";
        cache.storeChanged();
        return read;
    };
    EXPECT_EQ(titles(cache.listings({ids[3]}, changedMeanwhile)), (QStringList{"T3"}));
    EXPECT_EQ(titles(cache.listings({ids[3]}, store.fetch())), (QStringList{"T3 edited"}));

    // Unreadable: no answer, nothing kept.
    cache.storeChanged();
    EXPECT_FALSE(cache.listings({ids[1]}, [](const QVector<QUuid>&) { return std::optional<QVector<TrackListing>>{}; }));
    EXPECT_EQ(cache.keptCount(), 0);

    // A read larger than the cache may hold (a playlist report of the whole library) is answered,
    // not kept; the watches' few still are.
    TrackListingCache small(3);
    EXPECT_EQ(titles(small.listings(ids, store.fetch())).size(), 4);
    EXPECT_EQ(small.keptCount(), 0);
    EXPECT_EQ(titles(small.listings({ids[1], ids[2]}, store.fetch())), (QStringList{"T1", "T2"}));
    EXPECT_EQ(small.keptCount(), 2);
}

// Polls on several threads while the store keeps changing: every answer is whole and in order.
TEST(TrackListingCache, PollsOnSeveralThreadsWhileTheStoreChanges) {
    QVector<QUuid> ids;
    QHash<QUuid, TrackListing> rows;
    for (int i = 0; i < 50; ++i) {
        const QUuid id = QUuid::createUuid();
        ids << id;
        rows.insert(id, {id, QString::number(i), "A", "House", 120, 200});
    }
    TrackListingCache cache;
    const TrackListingCache::Fetch fetch = [&rows](const QVector<QUuid>& asked) -> std::optional<QVector<TrackListing>> {
        QVector<TrackListing> out;
        for (const QUuid& id : asked) out.push_back(rows.value(id));
        return out;
    };
    std::atomic<int> wrong{0};
    std::vector<std::thread> polls;
    for (int t = 0; t < 4; ++t)
        polls.emplace_back([&, t] {
            for (int k = 0; k < 300; ++k) {
                const QVector<QUuid> some = ids.mid((t * 7 + k) % 40, 10);
                const auto got = cache.listings(some, fetch);
                if (!got || got->size() != some.size()) {
                    ++wrong;
                    continue;
                }
                for (qsizetype i = 0; i < some.size(); ++i)
                    if ((*got)[i].id != some[i]) ++wrong;
            }
        });
    for (int k = 0; k < 300; ++k) cache.storeChanged();
    for (auto& p : polls) p.join();
    EXPECT_EQ(wrong.load(), 0);
}
