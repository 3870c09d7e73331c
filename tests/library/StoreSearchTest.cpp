// The library search through the store's text index: the same answers as testing every row, the
// index kept in step with every kind of write, and built for stores made before it existed.
#include "library/ModelStore.h"
#include "library/TrackSearchCache.h"
#include "platform/Log.h"

#include "support/StoreFixture.h"
#include "support/StoreSql.h"

#include <gtest/gtest.h>
#include <functional>
#include <thread>

using namespace ryvo;
using test::trackWith;

namespace {

const char* const kDropSearchIndex = "DROP TRIGGER track_search_insert; DROP TRIGGER track_search_update;"
                                     "DROP TRIGGER track_search_delete; DROP TABLE track_search;";

// Texts where a case rule, a wildcard, a query syntax or a character outside the BMP could
// make an index disagree with the plain test.
const QString kOddTexts[][3] = {
    {"100% Pure", "Nova", "Pop"},
    {"under_score", "back\\slash", "Techno"},
    {"Café del Mar", "Energy 52", "Balearic"},
    {"CAFÉ NOIR", "Ωmega", "Jazz"},
    {"Cafe\u0301 Decomposed", "Accents", "Jazz"},
    {"ΣΊΣΥΦΟΣ", "σίσυφος", "Greek"},
    {"Οδυσσεύς", "Homer", "Greek"},
    {"Straße", "STRASSE", "Schlager"},
    {"\u212Aelvin Sign", "Nobody", "Drone"},
    {"Kelvin Plain", "Nobody", "Drone"},
    {"\u017Ftar Long", "Pilot", "Ambient"},
    {"İstanbul", "Ibrahim", "Turkish"},
    {"🔥 Fire 🔥", "DJ 🔥", "Hard"},
    {"Deseret 𐐀𐐨", "𐐨𐐨𐐨", "Old"},
    {"say \"hi\"", "quo\"te", "Pop"},
    {"a*b NEAR(x) OR y", "col:umn", "AND NOT"},
    {QString::fromUtf16(u"nul\0byte", 8), "Zero", "Odd"},
    {"Three   Spaces", "", ""},
    {"WAREHOUSE", "warehouse", "Deep House"},
};

struct StoreSearchFixture : test::StoreFixture {
    LogCapture log;
    // The odd texts and enough tracks sharing a text for the index to name over a thousand
    // candidate rows.
    static void fillOddLibrary(ModelContext& ctx) {
        double bpm = 90;
        for (const auto& t : kOddTexts) ctx.insert(trackWith(t[0], t[1], t[2], bpm += 1));
        for (int i = 0; i < 1100; ++i)
            ctx.insert(trackWith(QStringLiteral("Filler %1").arg(i, 4, 10, QLatin1Char('0')), "Café Crew", "House", 100 + i % 40));
        ASSERT_TRUE(ctx.save());
    }
    QStringList titles(ModelContext& ctx, const QString& search) {
        QStringList out;
        for (const TrackPtr& t : ctx.tracks(ctx.fetchTrackIds({.search = search}))) out << t->title();
        return out;
    }
};

} // namespace

TEST_F(StoreSearchFixture, IndexedSearchFindsWhatTestingEveryRowFinds) {
    auto c = open();
    auto& ctx = c->mainContext();
    fillOddLibrary(ctx);

    const QString searches[] = {
        "%", "_", "\\", "100%", "0% p", "r_s", "k\\s", "caf", "CAFÉ", "é", "é n", "fe\u0301", "café del mar",
        "Σίσυφος", "ΣΥΦ", "εύσ", "ΕΎΣ", "ς", "ss", "ß", "straß", "STRASSE", "kelvin", "\u212Aelvin", "\u212A", "star",
        "\u017Ftar", "istanbul", "İst", "i̇st", "🔥", "🔥 f", "fire 🔥", "dj 🔥", "𐐀", "𐐨𐐨", "𐐀𐐨", "\"", "\"hi\"", "o\"t",
        "near(", "or y", "*b", "col:", "and not", "byte", QString::fromUtf16(u"l\0b", 3), "   ", "  ", " ", "house",
        "HOUSE", "ehou", "filler 10", "rew", "zzz", "x",
    };
    const TrackQuery orders[] = {{}, {.sortBy = Track::Field::title, .ascending = false}};
    std::vector<QVector<QUuid>> indexed;
    for (const QString& s : searches)
        for (TrackQuery q : orders) {
            q.search = s;
            indexed.push_back(ctx.fetchTrackIds(q));
        }
    EXPECT_FALSE(log.contains("search index")) << log.lines().join('\n').toStdString();
    EXPECT_EQ(ctx.fetchTrackIds({.search = "\\"}).size(), 1);       // the artist back\slash
    EXPECT_EQ(ctx.fetchTrackIds({.search = "house"}).size(), 1101);   // the fillers and WAREHOUSE

    ASSERT_TRUE(test::execSql(path, kDropSearchIndex));
    auto plain = c->newBackgroundContext();
    size_t at = 0;
    for (const QString& s : searches)
        for (TrackQuery q : orders) {
            q.search = s;
            EXPECT_EQ(plain->fetchTrackIds(q), indexed[at++]) << s.toStdString() << (q.ascending ? " by tempo" : " by title");
        }
}

TEST_F(StoreSearchFixture, TheIndexFollowsEveryWriteToTheTracks) {
    auto c = open();
    auto& ctx = c->mainContext();
    const TrackPtr warehouse = trackWith("Warehouse", "Kilo", "Techno", 130);
    const TrackPtr blue = trackWith("Blue", "Aurora", "Deep House", 122);
    ctx.insert(warehouse);
    ctx.insert(blue);
    ASSERT_TRUE(ctx.save());
    ASSERT_EQ(titles(ctx, "house"), QStringList({"Blue", "Warehouse"}));

    // Renamed, genre changed and deleted in the window's context.
    warehouse->setTitle("Basement");
    blue->setGenre("Ambient");
    ASSERT_TRUE(ctx.save());
    EXPECT_EQ(titles(ctx, "house"), QStringList());
    EXPECT_EQ(titles(ctx, "basem"), QStringList({"Basement"}));
    EXPECT_EQ(titles(ctx, "mbien"), QStringList({"Blue"}));
    ctx.remove(blue);
    ASSERT_TRUE(ctx.save());
    EXPECT_EQ(titles(ctx, "mbien"), QStringList());

    // Written by a worker's context: found here once saved.
    std::thread worker([&] {
        auto bg = c->newBackgroundContext();
        bg->insert(trackWith("Night Drive", "Orbit", "Synthwave", 100));
        EXPECT_TRUE(bg->save());
        bg->track(warehouse->id())->setArtist("Mirror Coast");
        EXPECT_TRUE(bg->save());
    });
    worker.join();
    EXPECT_EQ(titles(ctx, "ynthw"), QStringList({"Night Drive"}));
    EXPECT_EQ(titles(ctx, "ror co"), QStringList({"Basement"}));

    // A save the store refuses leaves the index as the tracks are.
    ASSERT_TRUE(test::execSql(path, "CREATE TRIGGER refuse BEFORE UPDATE ON tracks BEGIN SELECT RAISE(ABORT, 'disk full'); END;"));
    const TrackPtr night = ctx.track(ctx.fetchTrackIds({.search = "night"}).value(0));
    ASSERT_TRUE(night);
    night->setTitle("Morning Drive");
    EXPECT_FALSE(ctx.save());
    EXPECT_EQ(titles(ctx, "night dr"), QStringList({"Night Drive"}));
    EXPECT_EQ(titles(ctx, "morning"), QStringList());
}

TEST_F(StoreSearchFixture, StoreFromBeforeTheSearchIndexGetsItFromItsRows) {
    {
        auto c = open();
        auto& ctx = c->mainContext();
        ctx.insert(trackWith("Warehouse", "Kilo", "Techno", 130));
        ctx.insert(trackWith("Blue", "Aurora", "Deep House", 122));
        ctx.insert(trackWith("Tie", "Aurora", "Techno", 124));
        ASSERT_TRUE(ctx.save());
    }
    // The layout of stores written before: no text index, the listing index in its former order.
    ASSERT_TRUE(test::execSql(path, kDropSearchIndex));
    ASSERT_TRUE(test::execSql(path, "DROP INDEX tracks_listing; CREATE INDEX tracks_listing ON tracks(smartBPM, title, "
                                    "artist, genre, camelotKey, timeSignature, bpm, id)"));
    const char* searchTables = "SELECT COUNT(*) FROM sqlite_master WHERE name LIKE 'track_search%'";
    const char* listing = "SELECT sql FROM sqlite_master WHERE name = 'tracks_listing'";
    ASSERT_EQ(test::queryText(path, searchTables), "0");

    auto c = open();
    EXPECT_EQ(test::queryText(path, "SELECT COUNT(*) FROM track_search"), "3");
    EXPECT_TRUE(test::queryText(path, listing).contains("smartBPM, rowid,"));
    EXPECT_EQ(test::queryText(path, "SELECT value FROM ryvo_meta WHERE key = 'schemaVersion'"), "1.0.0");
    EXPECT_EQ(titles(c->mainContext(), "aurora"), QStringList({"Blue", "Tie"}));
    EXPECT_EQ(titles(c->mainContext(), "techno"), QStringList({"Tie", "Warehouse"}));
    // The tracks added afterwards are indexed as they are saved.
    c->mainContext().insert(trackWith("Aurora Borealis", "Sky", "Ambient", 80));
    ASSERT_TRUE(c->mainContext().save());
    EXPECT_EQ(titles(c->mainContext(), "aurora"), QStringList({"Aurora Borealis", "Blue", "Tie"}));

    // Opening again finds nothing left to do: the index is not built again (an entry slipped in
    // behind the store's back stays).
    c.reset();
    ASSERT_TRUE(test::execSql(path, "INSERT INTO track_search (rowid, title) VALUES (999, 'marker')"));
    c = open();
    EXPECT_EQ(test::queryText(path, "SELECT COUNT(*) FROM track_search"), "5");
    EXPECT_TRUE(test::queryText(path, listing).contains("smartBPM, rowid,"));
}

// SQLite refuses a LIKE pattern over 50,000 bytes; a search text that long still gets its answer:
// nothing, unless a field really holds it.
TEST_F(StoreSearchFixture, SearchTextsPastTheLikePatternLimitAreAnsweredWithoutError) {
    auto c = open();
    auto& ctx = c->mainContext();
    const QString longTitle = QString("House ").repeated(12000);   // 72,000 bytes
    ctx.insert(trackWith("House House", "Kilo", "Deep House", 124));
    ctx.insert(trackWith(longTitle, "Mirror", "Techno", 130));
    ctx.insert(trackWith("Café Café", "Nova", "Café House", 118));
    ASSERT_TRUE(ctx.save());

    struct Case {
        const char* name;
        QString search;
        const char* found;   // titles, the long one by its length
    };
    const Case cases[] = {
        {"longer than every field", QString("house ").repeated(15000), ""},
        {"held by the long title", QString("HOUSE ").repeated(10000), "72000 characters"},
        {"wildcards doubled by escaping", QString("%_").repeated(20000), ""},
        {"not ASCII", QString("café ").repeated(12000), ""},
    };
    const auto runAll = [&](ModelContext& context, const char* where) {
        for (const Case& k : cases) {
            QStringList found = titles(context, k.search);
            for (QString& t : found)
                if (t.size() > 100) t = QString("%1 characters").arg(t.size());
            EXPECT_EQ(found.join(", ").toStdString(), k.found) << k.name << " " << where;
        }
    };
    runAll(ctx, "through the index");
    ASSERT_TRUE(test::execSql(path, kDropSearchIndex));
    auto plain = c->newBackgroundContext();
    runAll(*plain, "reading every track");
    EXPECT_FALSE(log.contains("❌")) << log.lines().join('\n').toStdString();
}

// A NUL would end a LIKE pattern, so the text before it would be searched for alone (at a field's
// end): a search text holding one finds only the fields holding the whole text.
TEST_F(StoreSearchFixture, SearchTextsHoldingANulFindOnlyFieldsHoldingTheWholeText) {
    auto c = open();
    fillOddLibrary(c->mainContext());
    const struct {
        QString search;
        QStringList found;
    } cases[] = {
        {QString::fromUtf16(u"l\0b", 3), {QString::fromUtf16(u"nul\0byte", 8)}},
        {QString::fromUtf16(u"l\0z", 3), {}},
        {QString::fromUtf16(u"\0", 1), {QString::fromUtf16(u"nul\0byte", 8)}},
    };
    for (const auto& k : cases) EXPECT_EQ(titles(c->mainContext(), k.search), k.found) << k.search.toStdString();
}

// Words typed one character at a time and deleted again, as the sidebar's search asks: each answer
// of the kept searches is the store's own, whether read, kept or narrowed in memory.
TEST_F(StoreSearchFixture, KeptAndNarrowedSearchesAnswerAsTheStoreDoes) {
    auto c = open();
    fillOddLibrary(c->mainContext());
    auto search = c->newBackgroundContext();
    TrackSearchCache cache;
    const QString words[] = {
        "filler 10", "HoUsE", "100% p", "r_s", "k\\s", "café del mar", "kelvin", "\u212Aelvin", "say \"hi\"",
        "a*b near(x", "three   s", "nul", "byte", "straße", "Ξ", "10", "ss",
    };
    int narrowed = 0, kept = 0;
    for (const QString& word : words) {
        QStringList texts;
        for (qsizetype n = 1; n <= word.size(); ++n) texts << word.left(n);
        for (qsizetype n = word.size() - 1; n >= 1; --n) texts << word.left(n);
        for (const QString& text : texts) {
            EXPECT_EQ(cache.find(*search, text), search->fetchTrackIds({.search = text})) << text.toStdString();
            narrowed += cache.lastSource() == TrackSearchCache::Source::narrowed;
            kept += cache.lastSource() == TrackSearchCache::Source::kept;
        }
    }
    EXPECT_GT(narrowed, 50);
    EXPECT_GT(kept, 50);
}

// The whole library's texts, read ahead of the first keystroke, answer any first character a
// LIKE compares in memory; the others still ask the store.
TEST_F(StoreSearchFixture, TheWholeLibraryKeptAnswersAFirstKeystrokeInMemory) {
    auto c = open();
    fillOddLibrary(c->mainContext());
    auto search = c->newBackgroundContext();
    TrackSearchCache cache;
    EXPECT_EQ(cache.find(*search, QString()), search->fetchTrackIds({}));
    const struct {
        QString text;
        TrackSearchCache::Source source;
    } cases[] = {
        {"f", TrackSearchCache::Source::narrowed},  {"K", TrackSearchCache::Source::narrowed},
        {"%", TrackSearchCache::Source::narrowed},  {"_", TrackSearchCache::Source::narrowed},
        {"\\", TrackSearchCache::Source::narrowed}, {"\"", TrackSearchCache::Source::narrowed},
        {"\u00DF", TrackSearchCache::Source::store}, {"\u212A", TrackSearchCache::Source::store},
        {QString(QChar(0)), TrackSearchCache::Source::store},
    };
    for (const auto& k : cases) {
        EXPECT_EQ(cache.find(*search, k.text), search->fetchTrackIds({.search = k.text})) << k.text.toStdString();
        EXPECT_EQ(cache.lastSource(), k.source) << k.text.toStdString();
    }
}

// A change of the store between keystrokes, through any connection, or unsaved in the searching
// context: the next keystroke's answer, narrowed or kept from before, would be stale.
TEST_F(StoreSearchFixture, SearchesKeptFromBeforeAChangeOfTheStoreAreNotUsed) {
    auto c = open();
    auto& window = c->mainContext();
    fillOddLibrary(window);
    auto search = c->newBackgroundContext();
    const auto idOf = [&](const QString& title) { return window.fetchTrackIds({.search = title}).value(0); };
    const struct {
        const char* what;
        std::function<void()> change;
    } changes[] = {
        {"deleted by another connection", [&] { ASSERT_TRUE(test::execSql(path, "DELETE FROM tracks WHERE title = 'Filler 0005'")); }},
        {"renamed by another context", [&] { window.track(idOf("Kelvin Plain"))->setTitle("Filler Late"); ASSERT_TRUE(window.save()); }},
        {"inserted by another context", [&] { window.insert(trackWith("Filler Saved", "X", "Y", 99)); ASSERT_TRUE(window.save()); }},
        {"deleted by another context", [&] { window.remove(window.track(idOf("Filler 0007"))); ASSERT_TRUE(window.save()); }},
        {"saved by the searching context", [&] { search->track(idOf("Filler 0008"))->setTitle("Spiller"); ASSERT_TRUE(search->save()); }},
        {"inserted unsaved in the searching context", [&] { search->insert(trackWith("Filler Unsaved", "X", "Y", 98)); }},
    };
    for (const auto& step : changes) {
        TrackSearchCache cache;
        for (const QString text : {"fil", "fill", "fille"}) cache.find(*search, text);
        const QVector<QUuid> before = search->fetchTrackIds({.search = "fill"});
        step.change();
        // Typed on, then deleted back to texts asked before.
        for (const QString text : {"fille", "filler", "fille", "fill", "fil"}) {
            const QVector<QUuid> fresh = search->fetchTrackIds({.search = text});
            EXPECT_EQ(cache.find(*search, text), fresh) << step.what << ": " << text.toStdString();
        }
        EXPECT_NE(search->fetchTrackIds({.search = "fill"}), before) << step.what << ": the change shows in no search";
        search->rollback();
    }
}
