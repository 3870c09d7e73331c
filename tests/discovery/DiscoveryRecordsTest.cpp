// The catalogue's records on the wire, the filter's query, and the library track made from an item.
#include "discovery/DiscoveryTrack.h"

#include <QJsonDocument>
#include <gtest/gtest.h>

using namespace ryvo;

namespace {

// Text that does not parse gives a null document, whose object() is empty. A typo in a literal
// therefore reads as a record with no keys, and a case that expects a refusal would still pass.
QJsonObject json(const char* text) { return QJsonDocument::fromJson(text).object(); }

TEST(DiscoveryRecords, ItemsReadWithStrictTypesAndOnlyTheirOwnKeys) {
    const auto minimal = DiscoveryTrack::fromJson(json(R"({"id":"a","title":"T","artist":"A","genre":"G"})"));
    ASSERT_TRUE(minimal);
    // The optionals are tested for presence, not value: a tempo of 0 that was really given would
    // fail here.
    EXPECT_FALSE(minimal->bpm || minimal->camelotKey || minimal->duration || minimal->playCount || minimal->streamURL);
    EXPECT_FALSE(minimal->localAudioURL || minimal->localCoverURL || minimal->isDownloading);
    EXPECT_EQ(minimal->downloadProgress, 0);

    struct Case {
        const char* json;
        bool reads;
        const char* what;
    };
    // Each refused row departs from the four-key minimal record in one key, so the refusal can be
    // traced to it. Null counts as absent, which is fine for mood but fatal for genre.
    const Case cases[] = {
        {R"({"id":"a","title":"T","artist":"A","genre":"G","bpm":128,"play_count":12})", true, "integers as numbers"},
        {R"({"id":"a","title":"T","artist":"A","genre":"G","bpm":"128"})", false, "tempo as text"},
        {R"({"id":"a","title":"T","artist":"A","genre":"G","mood":null})", true, "null optional"},
        {R"({"id":"a","title":"T","artist":"A","genre":null})", false, "null required"},
        {R"({"id":"a","title":"T","artist":"A"})", false, "missing required"},
        {R"({"id":7,"title":"T","artist":"A","genre":"G"})", false, "id as number"},
        {R"({"id":"a","title":"T","artist":"A","genre":"G","play_count":1.5})", false, "fractional count"},
        {R"({"id":"a","title":"T","artist":"A","genre":"G","has_vocals":1})", false, "Boolean as number"},
        {R"({"id":"a","title":"T","artist":"A","genre":"G","extra":{"x":1}})", true, "unknown key"},
    };
    for (const Case& c : cases) EXPECT_EQ(DiscoveryTrack::fromJson(json(c.json)).has_value(), c.reads) << c.what;

    // Both streamURL and audioURL are given, with different values, to show which one is read. If
    // the field's own name were accepted too, "x" could end up in it.
    const auto full = DiscoveryTrack::fromJson(json(
        R"({"id":"a","title":"T","artist":"A","genre":"G","bpm":128,"play_count":12,"streamURL":"x","audioURL":"http://h/a.mp3","coverURL":"http://h/c.jpg"})"));
    ASSERT_TRUE(full);
    EXPECT_EQ(*full->bpm, 128.0);
    EXPECT_EQ(*full->playCount, 12);
    EXPECT_EQ(*full->streamURL, "http://h/a.mp3") << "only the wire key fills the field";
    EXPECT_EQ(*full->coverArtURL, "http://h/c.jpg");

    // Written back: unset optionals and local fields leave their keys out; the wire names return.
    DiscoveryTrack t = *full;
    // Set just before writing, so the missing key below shows that toJson leaves the field out
    // even when it holds a value.
    t.localAudioURL = QUrl("file:///x");
    const QJsonObject out = t.toJson();
    EXPECT_FALSE(minimal->toJson().contains("play_count"));
    EXPECT_EQ(minimal->toJson().size(), 4);
    EXPECT_FALSE(out.contains("mood"));
    EXPECT_FALSE(out.contains("localAudioURL"));
    EXPECT_EQ(out.value("audioURL").toString(), "http://h/a.mp3");
    // The JSON objects are compared rather than the tracks, because track equality ignores at
    // least the title and could hide a lost field.
    EXPECT_EQ(DiscoveryTrack::fromJson(out)->toJson(), out);

    // Lookup goes by wire name and is case-sensitive: audioURL finds the streamURL key, while the
    // field's own name and "Title" find nothing.
    EXPECT_EQ(DiscoveryTrack::codingKey("audioURL"), DiscoveryTrack::CodingKeys::streamURL);
    EXPECT_FALSE(DiscoveryTrack::codingKey("streamURL"));
    EXPECT_FALSE(DiscoveryTrack::codingKey("Title"));

    DiscoveryTrack same = *minimal;
    same.title = "Other";
    EXPECT_EQ(same, *minimal);
    // Equal tracks must hash alike, or QSet and QHash would treat them as different entries.
    EXPECT_EQ(qHash(same), qHash(*minimal));
}

TEST(DiscoveryRecords, APageKeepsItsGoodItemsAndFailsOnlyOnItsOwnKeys) {
    QStringList skipped;
    const auto page = DiscoverResponse::fromJson(
        json(R"({"success":false,"note":"x","count":3,"tracks":[
            {"id":"a","title":"A","artist":"x","genre":"g"},
            {"id":"b","artist":"x","genre":"g"},
            "not an object",
            {"id":"c","title":"C","artist":"x","genre":"g","bpm":"fast"},
            {"id":"d","title":"D","artist":"x","genre":"g"}]})"),
        nullptr, &skipped);
    ASSERT_TRUE(page);
    EXPECT_FALSE(page->success);
    // Of the five entries only a and d read: b has no title, the third is a string and c has its
    // tempo as text. The stated count of 3 matches neither number and does not fail the page.
    ASSERT_EQ(page->tracks.size(), 2);
    EXPECT_EQ(page->tracks[0].id, "a");
    EXPECT_EQ(page->tracks[1].id, "d");
    ASSERT_EQ(skipped.size(), 3);
    // Reasons are listed in array order, so index 0 is b and index 2 is c.
    EXPECT_TRUE(skipped[0].contains("id b") && skipped[0].contains("title"));
    EXPECT_TRUE(skipped[2].contains("bpm"));

    // These fail the whole page: success, tracks and count are left out in turn, then tracks is an
    // object instead of an array.
    for (const char* bad : {R"({"tracks":[],"count":0})", R"({"success":true,"count":0})",
                            R"({"success":true,"tracks":[]})", R"({"success":true,"tracks":{},"count":0})"})
        EXPECT_FALSE(DiscoverResponse::fromJson(json(bad))) << bad;
}

TEST(DiscoveryRecords, FilterQueryItemsComeInWireOrderWithTheirNumberForms) {
    using Items = QVector<QPair<QString, QString>>;
    EXPECT_EQ(DiscoveryFilter{}.queryItems(), (Items{{"sort", "newest"}}));

    DiscoveryFilter empties;
    empties.genre = "";
    empties.mood = "";
    empties.hasVocals = false;
    empties.bpmMin = 0;
    empties.energyMin = 1;
    // Empty text is left out like an unset field, but false and 0 are real choices and are sent. A
    // whole energy keeps one decimal ("1.0"), while a tempo is written as an integer.
    EXPECT_EQ(empties.queryItems(),
              (Items{{"bpm_min", "0"}, {"energy_min", "1.0"}, {"has_vocals", "false"}, {"sort", "newest"}}));

    // The values fill the members in declaration order, so swapping two fields of the same type
    // would still compile and only show up in the query below.
    DiscoveryFilter all{"Deep House", "Dub", -5, 140, "chill", 0.25, true, true, DiscoverySortOrder::bpmDesc};
    EXPECT_EQ(all.queryItems(), (Items{{"genre", "Deep House"}, {"subgenre", "Dub"}, {"bpm_min", "-5"}, {"bpm_max", "140"},
                                       {"mood", "chill"}, {"energy_min", "0.25"}, {"has_vocals", "true"},
                                       {"featured", "true"}, {"sort", "bpm_desc"}}));

    const QStringList raw{"newest", "popular", "bpm_asc", "bpm_desc", "energy_desc"};
    const QStringList shown{"Newest", "Popular", "BPM ↑", "BPM ↓", "Energy ↓"};
    // The index ties each order to its raw and shown text, so a new sort order needs an entry in
    // both lists and a higher bound here.
    for (int i = 0; i < 5; ++i) {
        const DiscoverySortOrder o = allDiscoverySortOrders()[i];
        EXPECT_EQ(rawValue(o), raw[i]);
        EXPECT_EQ(displayName(o), shown[i]);
        EXPECT_EQ(discoverySortOrderFromRaw(raw[i]), o);
    }
    EXPECT_FALSE(discoverySortOrderFromRaw("Newest"));
}

TEST(DiscoveryRecords, ALibraryTrackFromAnItemClaimsNoAnalysisItWasNotGiven) {
    DiscoveryTrack bare{"item-1", "B/side", "A", "Techno"};
    // Vocals and a play count are set on the item so that the checks below prove they are not
    // carried over to the library track.
    bare.hasVocals = true;
    bare.playCount = 99;
    const TrackPtr t = makeDiscoveryTrack(bare, QUrl::fromLocalFile("/cache/item-1.wav"));
    EXPECT_EQ(t->bpm(), 0.0) << "an absent tempo is unknown, not a made-up one";
    EXPECT_EQ(t->smartBPM(), 0.0);
    EXPECT_EQ(t->camelotKey(), "");
    EXPECT_EQ(t->energy(), 0.5);
    EXPECT_EQ(t->duration(), 0.0);
    EXPECT_EQ(t->cueIn(), 0.0);
    EXPECT_EQ(t->cueDrop(), 16.0);
    EXPECT_EQ(t->cueOut(), 0.0);
    // The name is built from artist and title, not from the cached file: it ends in .mp3 although
    // the file is a .wav, and it keeps the slash. It is no path to the audio.
    EXPECT_EQ(t->filename(), "A - B/side.mp3");
    EXPECT_EQ(t->fileURL(), QUrl::fromLocalFile("/cache/item-1.wav"));
    EXPECT_FALSE(t->bookmarkData() || t->hasVocals() || t->beatGrid() || t->analyzedDate());
    EXPECT_EQ(t->playCount(), 0);
    EXPECT_EQ(t->genre(), "Techno");
    EXPECT_TRUE(isFromDiscovery(*t));

    DiscoveryTrack given = bare;
    given.bpm = 0;
    given.camelotKey = "";
    given.duration = 215.4;
    const TrackPtr g = makeDiscoveryTrack(given, QUrl());
    EXPECT_EQ(g->bpm(), 0.0);
    // The cue-out follows the duration: 215.4 here, and 0 for the bare item, which has none.
    EXPECT_EQ(g->cueOut(), 215.4);
    given.bpm = 126.5;
    EXPECT_EQ(makeDiscoveryTrack(given, QUrl())->smartBPM(), 126.5);

    // One catalogue item is one track to the engine, whatever the letter case of its id.
    EXPECT_EQ(makeDiscoveryTrack(DiscoveryTrack{"ITEM-1"}, QUrl())->id(), t->id());
    EXPECT_NE(makeDiscoveryTrack(DiscoveryTrack{"item-2"}, QUrl())->id(), t->id());
    Track library;
    EXPECT_FALSE(isFromDiscovery(library));
}

} // namespace
