// What the engine tells its companions: the genre and playlist reports for the voice backend, the
// watches' status document and the small cover image that goes with a track.
#include "engine/EngineFixture.h"
#include "engine/LibrarySnapshot.h"
#include "engine/RemoteControl.h"
#include "remote/RyvoBonjourService.h"
#include "remote/RyvoWatchServer.h"
#include "support/Images.h"
#include "WatchClient.h"

#include <QImage>
#include <QJsonDocument>
#include <QTcpServer>
#include <QThread>

using namespace ryvo;
using namespace ryvo::test;

namespace {

TrackPtr track(const QString& title, const QString& genre, double bpm) {
    auto t = Track::make();
    t->setTitle(title);
    t->setArtist("Artist");
    t->setGenre(genre);
    t->setSmartBPM(bpm);
    t->setDuration(200);
    return t;
}

PlaylistPtr list(const QString& name, const QVector<QUuid>& ids) {
    auto p = Playlist::make(name);
    p->setTrackIDs(ids);
    return p;
}

// `count` tracks as the store holds them: their listings by id, and snapshots of them in any order.
struct StoredTracks {
    QVector<TrackPtr> tracks;
    QHash<QUuid, TrackPtr> byId;
    explicit StoredTracks(int count) {
        for (int i = 0; i < count; ++i) {
            tracks << track(QStringLiteral("T%1").arg(i), i % 2 ? "House" : "Techno", 100 + i * 0.25);
            byId.insert(tracks.back()->id(), tracks.back());
        }
    }
    // What the store's listing read gives: the tracks it holds, in the order asked.
    QVector<TrackListing> listings(const QVector<QUuid>& ids) const {
        QVector<TrackListing> out;
        for (const QUuid& id : ids)
            if (const TrackPtr t = byId.value(id)) out.push_back({t->id(), t->title(), t->artist(), t->genre(), t->smartBPM(), t->duration()});
        return out;
    }
    static std::shared_ptr<const LibrarySnapshot> snapshotOf(const QVector<TrackPtr>& order) {
        auto s = std::make_shared<LibrarySnapshot>();
        for (const TrackPtr& t : order) s->records.push_back({t->id(), t->title(), t->genre(), t->smartBPM()});
        return s;
    }
};

} // namespace

TEST(EngineReports, GenreStatisticsCountEveryTrackButAverageOnlyKnownTempos) {
    const QVector<TrackPtr> tracks{track("a", "House", 120), track("b", "Techno", 0), track("c", "House", 124.9),
                                   track("d", "House", 0), track("e", "house", 100)};
    const QJsonArray stats = remote::genreStatistics(tracks);
    // Ascending text order; "house" and "House" are two genres; Techno has no tempo and no entry.
    ASSERT_EQ(stats.size(), 2);
    EXPECT_EQ(stats[0].toObject(), (QJsonObject{{"genre", "House"}, {"count", 3}, {"bpm_min", 120}, {"bpm_max", 124}, {"bpm_avg", 122}}));
    EXPECT_EQ(stats[1].toObject(), (QJsonObject{{"genre", "house"}, {"count", 1}, {"bpm_min", 100}, {"bpm_max", 100}, {"bpm_avg", 100}}));
}

TEST(EngineReports, PlaylistsFollowTheLibraryOrderAndTheStatusShowsFiftyTracks) {
    QVector<TrackPtr> library;
    for (int i = 0; i < 130; ++i) library << track(QStringLiteral("T%1").arg(i), "House", 120 + i % 10);
    auto big = Playlist::make("Big");
    QVector<QUuid> ids;
    for (int i = 119; i >= 0; --i) ids << library[i]->id();   // the playlist's own order is reversed
    big->setTrackIDs(ids);
    auto gone = Playlist::make("Gone");
    gone->setTrackIDs({QUuid::createUuid(), QUuid::createUuid()});

    const QJsonArray status = remote::playlistObjects({big, gone}, library, 50);
    ASSERT_EQ(status.size(), 2);
    const QJsonObject first = status[0].toObject();
    EXPECT_EQ(first["name"].toString(), "Big");
    EXPECT_EQ(first["track_count"].toInt(), 120);
    ASSERT_EQ(first["tracks"].toArray().size(), 50);
    EXPECT_EQ(first["tracks"].toArray()[0].toObject(),
              (QJsonObject{{"title", "T0"}, {"artist", "Artist"}, {"genre", "House"}, {"bpm", 120}, {"duration", 200.0}}));
    EXPECT_EQ(status[1].toObject(), (QJsonObject{{"name", "Gone"}, {"track_count", 0}, {"tracks", QJsonArray()}}));

    EXPECT_EQ(remote::playlistObjects({big}, library, -1)[0].toObject()["tracks"].toArray().size(), 120);
}

// A playlist that names a track twice lists it once; a track list that holds a track twice (never
// the library's own) lists it as often as it holds it, as a pass over the list would.
TEST(EngineReports, PlaylistsCountEachOfTheirTracksAsOftenAsTheTrackListHoldsIt) {
    const QVector<TrackPtr> library{track("a", "House", 120), track("b", "House", 121), track("c", "House", 122)};
    auto p = Playlist::make("P");
    p->setTrackIDs({library[2]->id(), library[0]->id(), library[2]->id()});
    const auto titles = [](const QJsonObject& o) {
        QStringList out;
        for (const QJsonValue& t : o["tracks"].toArray()) out << t.toObject()["title"].toString();
        return out;
    };
    const QJsonObject once = remote::playlistObjects({p}, library, -1)[0].toObject();
    EXPECT_EQ(once["track_count"].toInt(), 2);
    EXPECT_EQ(titles(once), QStringList({"a", "c"}));
    const QJsonObject twice = remote::playlistObjects({p}, library + QVector<TrackPtr>{library[0]}, -1)[0].toObject();
    EXPECT_EQ(twice["track_count"].toInt(), 3);
    EXPECT_EQ(titles(twice), QStringList({"a", "c", "a"}));
}

// The report a worker builds from plain values (playlists' ids, the library's ids, the tracks'
// listings as the store holds them) is the one built from the records: the same playlists in the
// same order, each with the same tracks in library order and the same counts.
TEST(EngineReports, PlaylistsBuiltFromListingsEqualThoseBuiltFromTheRecords) {
    QVector<TrackPtr> library;
    for (int i = 0; i < 70; ++i) library << track(QStringLiteral("T%1").arg(i), i % 3 ? "House" : "Techno", 118 + i * 0.37);
    library[3]->setDuration(std::nan(""));   // sent as 0
    library[4]->setSmartBPM(std::nan(""));   // no whole tempo: sent as 0
    library[5]->setTitle(QString());
    const QUuid stranger = QUuid::createUuid();   // named by a playlist, not in the library
    QVector<QUuid> reversed, everyOther;
    for (int i = 69; i >= 0; --i) reversed << library[i]->id();
    for (int i = 0; i < 70; i += 2) everyOther << library[i]->id();
    const QVector<PlaylistPtr> playlists{
        list("All reversed", reversed),
        list("Twice and a stranger", {library[9]->id(), stranger, library[2]->id(), library[9]->id()}),
        list("Every other", everyOther),
        list("Empty", {}),
        list("Only a stranger", {stranger}),
        list("", {library[5]->id(), library[3]->id(), library[4]->id()}),
    };
    // Tracks 7 and 8 are gone from the store: the records' report never resolved them.
    QVector<TrackPtr> resolved;
    QHash<QUuid, TrackListing> listings;
    for (const TrackPtr& t : library) {
        if (t == library[7] || t == library[8]) continue;
        resolved << t;
        listings.insert(t->id(), {t->id(), t->title(), t->artist(), t->genre(), t->smartBPM(), t->duration()});
    }
    QVector<QUuid> ids;
    for (const TrackPtr& t : library) ids << t->id();

    const QVector<remote::PlaylistEntries> entries = remote::playlistEntries(playlists);
    const QVector<QVector<qsizetype>> places = remote::playlistPlaces(entries, ids);
    for (const int maxTracks : {-1, 50, 0}) {
        SCOPED_TRACE(maxTracks);
        const QJsonArray fromRecords = remote::playlistObjects(playlists, resolved, maxTracks);
        ASSERT_EQ(fromRecords.size(), playlists.size());
        EXPECT_EQ(remote::playlistObjects(entries, places, ids, listings, maxTracks), fromRecords);
        // What the bridge is given: the same values of the same types.
        EXPECT_EQ(remote::playlistObjects(entries, places, ids, listings, maxTracks).toVariantList(), fromRecords.toVariantList());
    }
    // A worker reads the listings of the tracks some playlist names, once each, in library order.
    QVector<QUuid> named;
    for (int i = 0; i < 70; ++i) named << library[i]->id();
    EXPECT_EQ(remote::placedIds(places, ids), named);
    EXPECT_EQ(remote::placedIds(remote::playlistPlaces(remote::playlistEntries({playlists[1], playlists[4]}), ids), ids),
              (QVector<QUuid>{library[2]->id(), library[9]->id()}));
}

TEST(EngineReports, SettingsObject) {
    EXPECT_EQ(remote::settingsObject(MixingIntensity::djMix, MixingMode::allPlaylists, TransitionTiming::extended, 0.755f, true),
              (QJsonObject{{"mixing_style", "dj_mix"}, {"mix_mode", "all_playlists"}, {"track_duration", "extended"},
                           {"volume", 75}, {"is_muted", true}}));
    EXPECT_EQ(remote::settingsObject(MixingIntensity::intelligentCrossfade, MixingMode::currentPlaylist, TransitionTiming::shortPlay, 1.0f, false),
              (QJsonObject{{"mixing_style", "crossfade"}, {"mix_mode", "current_playlist"}, {"track_duration", "short"},
                           {"volume", 100}, {"is_muted", false}}));
}

class EngineReportsTest : public EngineTest {
protected:
    void SetUp() override { makeEngine(); }
};

TEST_F(EngineReportsTest, StatusDocumentWithAndWithoutATrackAndAClass) {
    const QJsonObject idle = engine->watchState();
    EXPECT_EQ(idle["now_playing"].toObject(),
              (QJsonObject{{"track_title", "Not Playing"}, {"artist_name", ""}, {"genre", ""}, {"bpm", 0}, {"is_playing", false},
                           {"position", 0}, {"duration", 0}, {"is_dj_mode", engine->mixingIntensity() == MixingIntensity::djMix}}));
    EXPECT_FALSE(idle.contains("class"));
    EXPECT_TRUE(idle.contains("playlists"));

    auto t = track("Now", "Deep House", 127.9);
    t->setDuration(245.3);
    t->setArtworkData(png(300, 100, Qt::red));
    engine->setCurrentTrack(t);
    engine->setMasterVolume(0.755f);

    RyvoWatchServer& watch = RyvoWatchServer::shared();
    watch.joinClass({{"member_id", "a"}, {"name", "Ana"}, {"class_id", "spin"}});
    clock.advance(31);
    watch.joinClass({{"member_id", "b"}, {"name", "Ben"}});
    watch.updateMemberHeartRate({{"member_id", "b"}, {"bpm", 130}});

    const QJsonObject doc = engine->watchState();
    const QJsonObject now = doc["now_playing"].toObject();
    EXPECT_EQ(now["track_title"].toString(), "Now");
    EXPECT_EQ(now["genre"].toString(), "Deep House");
    EXPECT_EQ(now["bpm"].toInt(), 127);
    EXPECT_DOUBLE_EQ(now["duration"].toDouble(), 245.3);
    EXPECT_EQ(doc["settings"].toObject()["volume"].toInt(), 75);
    // The cover, stretched to 80 x 80 and sent as JPEG.
    QImage cover;
    ASSERT_TRUE(cover.loadFromData(QByteArray::fromBase64(now["album_art_base64"].toString().toLatin1()), "JPEG"));
    EXPECT_EQ(cover.size(), QSize(80, 80));
    // Ana was last heard 31 s ago: still in the class, no longer counted.
    EXPECT_EQ(doc["class"].toObject()["class_id"].toString(), "spin");
    EXPECT_EQ(doc["class"].toObject()["member_count"].toInt(), 1);

    // Artwork that is not an image: the track goes without a cover.
    t->setArtworkData(QByteArray("not an image"));
    EXPECT_FALSE(engine->watchState()["now_playing"].toObject().contains("album_art_base64"));
    EXPECT_FALSE(engine->makeTrackInfo(*t).artworkBase64.has_value());
}

// The watches' status over a library snapshot lists what the records would: each playlist's first
// 50 tracks in library order with its count. It asks the listing reader only for the tracks it
// shows, each once, and the places it reads follow every change of the library: a track left out,
// a new read in another order, a copy that only brought profiles up to date.
TEST_F(EngineReportsTest, StatusPlaylistsOverASnapshotFollowEveryChangeOfTheLibrary) {
    const StoredTracks store(140);
    const QVector<TrackPtr>& tracks = store.tracks;
    const auto snapshotOf = &StoredTracks::snapshotOf;
    QVector<QVector<QUuid>> asked;
    engine->setTrackListingReader([&](const QVector<QUuid>& ids) -> std::optional<QVector<TrackListing>> {
        asked << ids;
        return store.listings(ids);
    });
    QVector<QUuid> reversed, everyThird;
    for (int i = 129; i >= 0; --i) reversed << tracks[i]->id();
    for (int i = 0; i < 140; i += 3) everyThird << tracks[i]->id();
    const QVector<PlaylistPtr> playlists{list("Reversed", reversed), list("Every third", everyThird),
                                         list("Twice and a stranger", {tracks[7]->id(), QUuid::createUuid(), tracks[2]->id(), tracks[7]->id()}),
                                         list("Empty", {})};
    engine->setAllPlaylists(playlists);

    QVector<TrackPtr> backwards(tracks.crbegin(), tracks.crend());
    QVector<TrackPtr> withoutSix = tracks;
    withoutSix.removeAt(6);
    const std::shared_ptr<const LibrarySnapshot> first = snapshotOf(tracks);
    struct Step {
        const char* what;
        std::function<void()> change;
        QVector<TrackPtr> library;   // the library afterwards, in its order
    };
    const Step steps[] = {
        {"a snapshot as read", [&] { engine->setLibrary(first, {}); }, tracks},
        {"the same snapshot asked again", [] {}, tracks},
        {"a track left out of the library", [&] { engine->removeFromLibrary(tracks[6]->id()); }, withoutSix},
        {"a new read in the other order", [&] { engine->setLibrary(snapshotOf(backwards), {}); }, backwards},
        {"the first snapshot again, once its index was made", [&] { engine->setLibrary(first, {}); }, tracks},
        {"a copy with the cached profiles", [&] { engine->setLibrary(LibrarySnapshot::withCachedProfiles(first), {}); }, tracks},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.what);
        step.change();
        asked.clear();
        EXPECT_EQ(engine->watchState()["playlists"].toArray(), remote::playlistObjects(playlists, step.library, 50));
        // One read, of the tracks shown (at most 50 of each playlist), each once.
        ASSERT_EQ(asked.size(), 1);
        EXPECT_EQ(QSet<QUuid>(asked[0].cbegin(), asked[0].cend()).size(), asked[0].size());
        EXPECT_LE(asked[0].size(), 3 * 50 + 2);
    }
}

// A watch's request is answered with the document as the engine was when the request came, the
// playlists' tracks read and the cover scaled on a worker (the GUI thread would otherwise do both
// at every poll of every watch), the cover made once for as long as the track's artwork stays the
// same, and a new artwork, or one that is no image, followed at once.
TEST_F(EngineReportsTest, AWatchsStatusIsMadeOnAWorkerAsTheEngineWasWhenAsked) {
    const StoredTracks store(80);
    const QVector<TrackPtr>& tracks = store.tracks;
    const auto snapshotOf = &StoredTracks::snapshotOf;
    std::mutex lock;
    QSet<QThread*> readOn;
    engine->setTrackListingReader([&](const QVector<QUuid>& ids) -> std::optional<QVector<TrackListing>> {
        const std::lock_guard hold(lock);
        readOn.insert(QThread::currentThread());
        return store.listings(ids);
    });
    QVector<QUuid> ids;
    for (const TrackPtr& t : tracks) ids << t->id();
    engine->setAllPlaylists({list("All", ids), list("Two", {ids[70], ids[3]})});
    engine->setLibrary(snapshotOf(tracks), {});
    auto playing = track("Now", "Deep House", 127.9);
    playing->setArtworkData(png(300, 100, Qt::red));
    engine->setCurrentTrack(playing);

    const QJsonObject expected = engine->watchState();
    ASSERT_TRUE(expected["now_playing"].toObject().contains("album_art_base64"));
    ASSERT_EQ(expected["playlists"].toArray().size(), 2);
    // Asked, then the engine changes before the answer: another library order, another track.
    readOn.clear();
    std::optional<QJsonObject> answered;
    engine->answerWatchState([&](const QJsonObject& doc) {
        EXPECT_EQ(QThread::currentThread(), qApp->thread());
        answered = doc;
    });
    QVector<TrackPtr> backwards(tracks.crbegin(), tracks.crend());
    engine->setLibrary(snapshotOf(backwards), {});
    engine->setCurrentTrack(track("Later", "Techno", 130));
    ASSERT_TRUE(pumpUntil([&] { return answered.has_value(); }));
    EXPECT_EQ(*answered, expected);
    {
        const std::lock_guard hold(lock);
        ASSERT_EQ(readOn.size(), 1);
        EXPECT_NE(*readOn.cbegin(), qApp->thread());
    }

    // Over HTTP, as a watch asks: the engine as it is now.
    engine->setCurrentTrack(playing);
    const QJsonObject now = engine->watchState();
    EXPECT_EQ(WatchClient(RyvoWatchServer::shared().port()).get("/ryvo/status").json(), now);

    // The cover follows the artwork: another image, then bytes that are no image.
    const auto cover = [&] {
        std::optional<QJsonObject> doc;
        engine->answerWatchState([&](const QJsonObject& d) { doc = d; });
        EXPECT_TRUE(pumpUntil([&] { return doc.has_value(); }));
        const QJsonObject np = doc.value_or(QJsonObject())["now_playing"].toObject();
        QImage image;
        if (np.contains("album_art_base64"))
            image.loadFromData(QByteArray::fromBase64(np["album_art_base64"].toString().toLatin1()), "JPEG");
        return image;
    };
    EXPECT_GT(qRed(cover().pixel(40, 40)), 200);
    playing->setArtworkData(png(100, 300, Qt::blue));
    const QImage blue = cover();
    ASSERT_EQ(blue.size(), QSize(80, 80));
    EXPECT_GT(qBlue(blue.pixel(40, 40)), 200);
    EXPECT_LT(qRed(blue.pixel(40, 40)), 60);
    playing->setArtworkData(QByteArray("not an image"));
    EXPECT_TRUE(cover().isNull());
}

// With the watch port taken by another program, the engine says the watches cannot connect and
// announces nothing, instead of advertising a port it does not listen on.
TEST_F(EngineTest, ATakenWatchPortIsReportedAndNotAdvertised) {
    QTcpServer other;
    other.listen(QHostAddress::AnyIPv4, RyvoWatchServer::kDefaultPort);   // or someone else has it already
    const QByteArray testMark = qgetenv("RYVO_TEST");
    qunsetenv("RYVO_TEST");
    makeEngine();
    qputenv("RYVO_TEST", testMark);
    EXPECT_FALSE(RyvoWatchServer::shared().isRunning());
    EXPECT_FALSE(RyvoBonjourService::shared().isAdvertising());
    EXPECT_TRUE(log.contains("🌐 Watch Server not started — port 8765 is unavailable, so watches cannot connect"));
    EXPECT_FALSE(log.contains("🌐 Watch Server + Bonjour started"));
}
