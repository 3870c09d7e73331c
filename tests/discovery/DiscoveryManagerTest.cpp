// The catalogue client against a local stand-in of its backend: paging, filters, failures of the
// listing, downloads into the cache, covers and play reports, with hostile input from the server.
#include "discovery/DiscoveryManager.h"
#include "platform/Log.h"
#include "platform/Paths.h"
#include "platform/decode/AudioFile.h"

#include "support/TestEnv.h"
#include "tools/common/WavWriter.h"
#include "tools/trackgen/TrackGen.h"

#include "CatalogueServer.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <gtest/gtest.h>

using namespace ryvo;
using namespace ryvo::test;

namespace {

// Each test sets what the CatalogueServer will answer, drives a DiscoveryManager through the
// helpers below, then checks four kinds of evidence: the manager's own state, the requests the
// server recorded, the captured log lines and the files in the cache folder. The manager works
// asynchronously, so the helpers start a call and pump the event loop until its callback has run.
// GoogleTest builds a new fixture for each test, so no list, request or log line carries over from
// one test to the next. Within a test they do accumulate, which is why some checks compare counts
// before and after a step.
class DiscoveryManagerTest : public ::testing::Test {
protected:
    TempHome home;
    LogCapture log;
    CatalogueServer server;
    // Declared last because its initialiser needs server.url(), and because members are destroyed
    // in reverse order, so the manager goes before the server and the log it uses. The base
    // address ends in a slash here, yet the expected request targets start with a single one, so
    // joining the two must not double it.
    std::unique_ptr<DiscoveryManager> manager = std::make_unique<DiscoveryManager>(server.url() + "/");

    void SetUp() override {
        // Two seconds is well below the 10 seconds the helpers wait, so a stalled request ends as
        // an error of the manager and not as a wait that ran out. Limits not named here keep their
        // defaults.
        DiscoveryManager::Limits limits;
        limits.pageTimeoutMs = 2000;
        limits.coverTimeoutMs = 2000;
        limits.audioStallTimeoutMs = 2000;
        manager->setLimits(limits);
    }

    // The number in an id is also the entry's index in server.items: tests that break items[5]
    // rely on that entry being t5. Entries from an earlier call are dropped first.
    void catalogue(int n) {
        server.items.clear();
        for (int i = 0; i < n; ++i) server.items << CatalogueServer::item(QStringLiteral("t%1").arg(i), QStringLiteral("Track %1").arg(i));
    }
    // True means only that the callback ran within 10 seconds. A listing that failed calls back
    // too, so callers have to check errorMessage() to know whether the page arrived.
    bool fetch() {
        bool done = false;
        manager->fetchTracks([&] { done = true; });
        return pumpUntil([&] { return done; }, 10000);
    }
    // Same contract as fetch(). The callback also runs when there is no page to ask for, so true
    // does not prove that a request was sent; tests that care count the server's requests.
    bool more() {
        bool done = false;
        manager->loadMore([&] { done = true; });
        return pumpUntil([&] { return done; }, 10000);
    }
    // A failed download and one still running both leave file empty; done tells them apart.
    struct Download {
        std::optional<QUrl> file;
        QString error;
        bool done = false;
    };
    // Returns at once, so a test can start a second download while the first is running. The
    // callback holds its own reference to the result, which therefore stays valid even if the test
    // stops waiting for it.
    std::shared_ptr<Download> download(const DiscoveryTrack& t) {
        auto d = std::make_shared<Download>();
        manager->downloadTrack(t, [d](std::optional<QUrl> file, QString error) {
            d->file = file;
            d->error = error;
            d->done = true;
        });
        return d;
    }
    std::shared_ptr<Download> downloaded(const DiscoveryTrack& t) {
        auto d = download(t);
        // EXPECT and not ASSERT: GoogleTest's ASSERT macros return without a value and so compile
        // only in functions returning void.
        EXPECT_TRUE(pumpUntil([&] { return d->done; }, 10000));
        return d;
    }
    // A short generated track as WAV bytes.
    QByteArray audio(double seconds = 2) {
        trackgen::TrackSpec spec;
        spec.seconds = seconds;
        // Must equal the rate passed to writePlanar below, or the WAV header would give the
        // samples a wrong speed and length.
        spec.sampleRate = 22050;
        const auto g = trackgen::generateTrack(spec);
        const QString path = home.file("gen.wav");
        EXPECT_TRUE(wav::writePlanar(path, g.audio.channelData, 22050));
        QFile f(path);
        f.open(QIODevice::ReadOnly);
        return f.readAll();
    }
    // With an empty path streamURL stays unset, which gives a track that cannot be downloaded
    // until the test sets an address itself.
    DiscoveryTrack item(const QString& id, const QString& audioPath) {
        DiscoveryTrack t{id, "Title " + id, "Artist", "House"};
        if (!audioPath.isEmpty()) t.streamURL = server.url() + audioPath;
        return t;
    }
    QStringList cacheFiles() const {
        QStringList out;
        // Hidden files are listed as well, so a leftover partial file with a dot name would show
        // up in the comparison. QDirIterator promises no order, hence the sort below.
        QDirIterator it(manager->cacheDirectory(), QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
        while (it.hasNext()) out << QDir(manager->cacheDirectory()).relativeFilePath(it.next());
        out.sort();
        return out;
    }
};

TEST_F(DiscoveryManagerTest, PagesFollowTheEntriesReceivedUntilAShortPage) {
    // 72 entries make pages of 30, 30 and 12, asked for at offsets 0, 30 and 60.
    catalogue(72);
    EXPECT_TRUE(manager->hasMorePages());
    ASSERT_TRUE(fetch());
    EXPECT_EQ(manager->tracks().size(), 30);
    EXPECT_TRUE(manager->hasMorePages());
    ASSERT_TRUE(more());
    ASSERT_TRUE(more());
    EXPECT_EQ(manager->tracks().size(), 72);
    EXPECT_EQ(manager->currentOffset(), 72);
    EXPECT_FALSE(manager->hasMorePages()) << "12 is a short page";
    EXPECT_EQ(manager->tracks()[71].id, "t71");
    EXPECT_FALSE(manager->isLoading());
    ASSERT_TRUE(more());   // after the last page: nothing is asked
    const auto pages = server.requestsTo("/api/discover");
    ASSERT_EQ(pages.size(), 3);
    EXPECT_EQ(pages[0].target, "/api/discover?sort=newest&limit=30&offset=0");
    EXPECT_EQ(pages[1].target, "/api/discover?sort=newest&limit=30&offset=30");
    EXPECT_EQ(pages[2].target, "/api/discover?sort=newest&limit=30&offset=60");
    EXPECT_TRUE(log.contains("🔍 Discovery: Loaded 30 tracks"));
    EXPECT_TRUE(log.contains("🔍 Discovery: Loaded 12 more tracks (total: 72)"));

    // Exactly 30 then nothing: the empty page ends the paging.
    catalogue(30);
    ASSERT_TRUE(fetch());
    // A page of exactly 30 looks like any other full page, so the manager cannot yet know that the
    // list has ended; it takes one more request, which brings nothing.
    EXPECT_TRUE(manager->hasMorePages());
    ASSERT_TRUE(more());
    EXPECT_EQ(manager->tracks().size(), 30);
    EXPECT_FALSE(manager->hasMorePages());
}

// A malformed entry is left out of the list but still counts as an entry the server sent: a full
// page with one bad entry pages on, and the next page starts after every entry received.
TEST_F(DiscoveryManagerTest, PagingFollowsTheEntriesSentNotTheValidOnes) {
    catalogue(45);
    // Entry 5 falls in the first page and entry 33 in the second. Page one: 30 received, 29
    // listed, offset 30. Page two: 15 received, 14 listed, so 43 listed in all and offset 45.
    server.items[5].remove("title");
    // A tempo given as text is a wrong type, which spoils the whole entry; it is not listed with
    // the tempo left out.
    server.items[33].insert("bpm", "fast");
    ASSERT_TRUE(fetch());
    EXPECT_EQ(manager->tracks().size(), 29);
    EXPECT_EQ(manager->currentOffset(), 30);
    EXPECT_TRUE(manager->hasMorePages()) << "30 entries came, one of them malformed";
    ASSERT_TRUE(more());
    EXPECT_EQ(manager->tracks().size(), 43);
    EXPECT_EQ(manager->currentOffset(), 45);
    EXPECT_FALSE(manager->hasMorePages());
    const auto pages = server.requestsTo("/api/discover");
    ASSERT_EQ(pages.size(), 2);
    EXPECT_EQ(pages[1].query().queryItemValue("offset"), "30");
    // Had the offset followed the 29 valid entries, the second page would have started at 29 and
    // listed t29 twice.
    QSet<QString> ids;
    for (const DiscoveryTrack& t : manager->tracks()) ids.insert(t.id);
    EXPECT_EQ(ids.size(), 43) << "no entry listed twice";
    EXPECT_EQ(manager->tracks().last().id, "t44");
}

// A page is read only up to a small multiple of the page size, and its malformed entries cost a
// few log lines, however many the server sends.
TEST_F(DiscoveryManagerTest, AnOversizedPageIsReadOnlyUpToItsCap) {
    // The valid entries all carry the id "x" and are still listed up to the cap, so the expected
    // size also relies on equal ids within one page not being merged.
    const struct {
        const char* name;
        QByteArray entry;   // one entry of the page
        qsizetype listed;
    } cases[] = {
        {"valid entries", R"({"id":"x","title":"T","artist":"A","genre":"G"})", DiscoveryManager::kMaxEntriesPerPage},
        {"malformed entries", R"({"id":"x"})", 0},
    };
    const int sent = 20'000;
    for (const auto& c : cases) {
        // The count field has to be there: a reply without it is refused as a whole, as the failed
        // first page test shows, and the cap would never be reached.
        QByteArray body = R"({"success":true,"count":20000,"tracks":[)";
        for (int i = 0; i < sent; ++i) body += (i ? "," : "") + c.entry;
        body += "]}";
        server.pageBody = body;
        // The log keeps growing over both cases, so the bound is on the lines this fetch adds.
        const qsizetype linesBefore = log.lines().size();
        ASSERT_TRUE(fetch());
        EXPECT_FALSE(manager->errorMessage()) << c.name;
        EXPECT_EQ(manager->tracks().size(), c.listed) << c.name;
        // The offset counts the entries read, neither the 20000 sent nor those listed: it stands
        // at the cap even in the second case, where nothing is listed.
        EXPECT_EQ(manager->currentOffset(), DiscoveryManager::kMaxEntriesPerPage) << c.name;
        // The 3 leaves room for the summary lines: entries loaded, entries beyond the cap, and
        // further malformed ones not logged singly.
        EXPECT_LE(log.lines().size() - linesBefore, DiscoveryManager::kMaxSkipLinesPerPage + 3) << c.name;
        EXPECT_TRUE(log.contains(QStringLiteral("Ignored %1 catalogue entries beyond the %2 a page may hold")
                                     .arg(sent - DiscoveryManager::kMaxEntriesPerPage)
                                     .arg(DiscoveryManager::kMaxEntriesPerPage)))
            << c.name;
    }
    // Only entries within the cap are examined, so the remainder is the cap less the lines logged
    // singly; the rest of the 20000 are counted as ignored, not as malformed.
    EXPECT_TRUE(log.contains(QStringLiteral("Skipped %1 more malformed catalogue entries of this page")
                                 .arg(DiscoveryManager::kMaxEntriesPerPage - DiscoveryManager::kMaxSkipLinesPerPage)));
}

// A redirect loop is said to be one, for a page and for a download alike.
TEST_F(DiscoveryManagerTest, ARedirectLoopIsReportedAsSuch) {
    // A manager of its own, because the loop has to be part of the base address for a listing
    // request to run into it. The download further down uses the fixture's manager, as a track
    // brings its own full address.
    DiscoveryManager looping(server.url() + "/loop");
    bool done = false;
    looping.fetchTracks([&] { done = true; });
    ASSERT_TRUE(pumpUntil([&] { return done; }, 10000));
    ASSERT_TRUE(looping.errorMessage());
    // The network stack gives up after a few hops or the limit stops it: either way a redirect is
    // named, never a status the server did not send.
    const QRegularExpression redirectFailure("^(The redirects led to no reply \\(a redirect loop\\?\\) after [1-5] of them|"
                                             "Too many redirects \\(more than 5\\))\\.$");
    EXPECT_TRUE(looping.errorMessage()->startsWith("Failed to load tracks: ")) << looping.errorMessage()->toStdString();
    // The pattern is anchored at both ends, so the 23 characters of "Failed to load tracks: " are
    // cut off first. The error of a download has no such prefix and is matched whole.
    EXPECT_TRUE(redirectFailure.match(looping.errorMessage()->mid(23)).hasMatch()) << looping.errorMessage()->toStdString();
    auto d = downloaded(item("loop", "/loop/a.wav"));
    EXPECT_FALSE(d->file);
    EXPECT_TRUE(redirectFailure.match(d->error).hasMatch()) << d->error.toStdString();
}

TEST_F(DiscoveryManagerTest, FiltersAndSortOrdersTravelEncodedInTheQuery) {
    catalogue(3);
    DiscoveryFilter f;
    // A raw ampersand would end the genre parameter early, and a raw plus in the mood may be read
    // as a space. They have to travel as %26 and %2B.
    f.genre = "Drum & Bass";
    f.bpmMin = 120;
    f.mood = "chill+deep=yes";
    f.featuredOnly = true;
    f.sort = DiscoverySortOrder::energyDesc;
    manager->setFilter(f);
    EXPECT_TRUE(server.requests().isEmpty()) << "writing the filter sends nothing";
    ASSERT_TRUE(fetch());
    ASSERT_EQ(server.requests().size(), 1);
    // Filter fields left unset, such as an upper tempo bound, do not appear at all; sort, limit
    // and offset come last.
    EXPECT_EQ(server.requests()[0].target,
              "/api/discover?genre=Drum%20%26%20Bass&bpm_min=120&mood=chill%2Bdeep%3Dyes&featured=true&sort=energy_desc&limit=30&offset=0");
    const QUrlQuery q = server.requests()[0].query();
    EXPECT_EQ(q.queryItemValue("mood", QUrl::FullyDecoded), "chill+deep=yes");

    bool done = false;
    // resetFilters does two things: it restores the default filter and fetches the first page
    // itself, so no separate fetch() follows.
    manager->resetFilters([&] { done = true; });
    ASSERT_TRUE(pumpUntil([&] { return done; }));
    EXPECT_EQ(manager->filter(), DiscoveryFilter{});
    EXPECT_EQ(server.requests().last().target, "/api/discover?sort=newest&limit=30&offset=0");
}

TEST_F(DiscoveryManagerTest, AFailedFirstPageKeepsTheListShowsWhyAndNeverDuplicatesIt) {
    catalogue(40);
    ASSERT_TRUE(fetch());
    struct Case {
        int status;
        std::optional<QByteArray> body;
        const char* message;   // what errorMessage starts with
    };
    // The cases cover an error status, a success status that brings no list, a body that is not
    // JSON, and JSON lacking a required field, whose name the message must give.
    const Case cases[] = {
        {503, std::nullopt, "Failed to load tracks: Server returned status 503"},
        {204, std::nullopt, "Failed to load tracks: Server returned status 204"},
        {200, QByteArray("<html>maintenance</html>"), "Failed to load tracks: The data couldn’t be read"},
        {200, QByteArray(R"({"success":true,"tracks":[]})"), "Failed to load tracks: The data couldn’t be read: \"count\""},
    };
    for (const Case& c : cases) {
        server.pageStatus = c.status;
        // An empty optional hands the reply back to server.items; a set one replaces the page
        // whatever offset is asked for.
        server.pageBody = c.body;
        ASSERT_TRUE(fetch());
        ASSERT_TRUE(manager->errorMessage()) << c.status;
        EXPECT_TRUE(manager->errorMessage()->startsWith(QString::fromUtf8(c.message))) << manager->errorMessage()->toStdString();
        EXPECT_EQ(manager->tracks().size(), 30) << "the earlier list stays";
        EXPECT_FALSE(manager->isLoading());
        // Paging on from a list the failed request did not produce would repeat its entries.
        const int before = server.requests().size();
        // The catalogue holds 40 entries and 30 are listed, so there would be more to load. That
        // no request goes out is due to the failure, not to the end of the list.
        ASSERT_TRUE(more());
        EXPECT_EQ(server.requests().size(), before);
        EXPECT_EQ(manager->tracks().size(), 30);
    }
    EXPECT_TRUE(log.contains("❌ Discovery fetch error: Server returned status 503"));

    // The next first page clears the message at its start and recovers.
    server.pageStatus = 200;
    server.pageBody.reset();
    // The delay keeps the request under way long enough to look at the state at its start. For the
    // same reason fetchTracks is called directly: fetch() would return only after the end.
    server.delayMs = 50;
    manager->fetchTracks();
    EXPECT_FALSE(manager->errorMessage());
    EXPECT_TRUE(manager->isLoading());
    ASSERT_TRUE(pumpUntil([&] { return !manager->isLoading(); }));
    EXPECT_EQ(manager->tracks().size(), 30);
    EXPECT_TRUE(manager->hasMorePages());

    // A failed next page only logs; the same page is asked again next time.
    server.pageStatus = 500;
    ASSERT_TRUE(more());
    EXPECT_FALSE(manager->errorMessage());
    // The offset did not move, so the retry below asks again from 30 and brings the missing 10
    // entries, 40 in all.
    EXPECT_EQ(manager->currentOffset(), 30);
    EXPECT_TRUE(log.contains("❌ Discovery load more error: Server returned status 500"));
    server.pageStatus = 200;
    ASSERT_TRUE(more());
    EXPECT_EQ(manager->tracks().size(), 40);
}

TEST_F(DiscoveryManagerTest, AMalformedEntryIsSkippedAndLoggedWhileTheRestOfItsPageIsListed) {
    catalogue(4);
    // t1 loses its title but keeps its id, so the log line can still name the entry.
    server.items[1].remove("title");
    server.items[2].insert("bpm", "fast");
    ASSERT_TRUE(fetch());
    ASSERT_EQ(manager->tracks().size(), 2);
    EXPECT_EQ(manager->tracks()[0].id, "t0");
    EXPECT_EQ(manager->tracks()[1].id, "t3");
    EXPECT_FALSE(manager->errorMessage());
    EXPECT_EQ(log.count("⚠️ Discovery: Skipped malformed catalogue entry"), 2);
    EXPECT_TRUE(log.contains("(id t1)"));
}

TEST_F(DiscoveryManagerTest, RepliesToAnOlderListingNeverMixIntoTheNewerOne) {
    catalogue(45);
    // A slow first page under "House", overtaken by a quick one under "Techno".
    server.delayMs = 400;
    DiscoveryFilter house;
    house.genre = "House";
    manager->setFilter(house);
    bool firstDone = false;
    manager->fetchTracks([&] { firstDone = true; });
    // Gives the slow request a chance to go out before the delay and the genre are changed for the
    // second one.
    pumpEvents();
    server.delayMs = 0;
    for (auto& it : server.items) it.insert("genre", "Techno");
    DiscoveryFilter techno;
    techno.genre = "Techno";
    manager->setFilter(techno);
    bool secondDone = false;
    manager->fetchTracks([&] { secondDone = true; });
    // Both callbacks are awaited: the overtaken request must still call back, or whoever waits for
    // it would wait forever.
    ASSERT_TRUE(pumpUntil([&] { return firstDone && secondDone; }, 10000));
    EXPECT_FALSE(manager->isLoading());
    ASSERT_EQ(manager->tracks().size(), 30);
    for (const auto& t : manager->tracks()) EXPECT_EQ(t.genre, "Techno");

    // A next page still on its way when a new first page is asked for is dropped, and isLoading
    // follows the newest request.
    server.delayMs = 400;
    bool moreDone = false;
    manager->loadMore([&] { moreDone = true; });
    pumpEvents();
    // 100 ms against 400: the new first page can be in place before the older next page would be
    // answered.
    server.delayMs = 100;
    bool fresh = false;
    manager->fetchTracks([&] { fresh = true; });
    ASSERT_TRUE(pumpUntil([&] { return fresh && moreDone; }, 10000));
    // Had the older page been appended, its 15 entries would have made 45, and the offset would
    // have moved on with them.
    EXPECT_EQ(manager->tracks().size(), 30);
    EXPECT_EQ(manager->currentOffset(), 30);
    EXPECT_FALSE(manager->isLoading());
    QSet<QString> ids;
    for (const auto& t : manager->tracks()) ids.insert(t.id);
    EXPECT_EQ(ids.size(), 30);
}

TEST_F(DiscoveryManagerTest, ABackendThatNeverAnswersTimesOut) {
    catalogue(3);
    // Starts from a copy of the current limits, since setLimits replaces them all; only the page
    // timeout becomes shorter.
    auto limits = manager->limits();
    limits.pageTimeoutMs = 200;
    manager->setLimits(limits);
    // A negative delay means the server never replies, so only the manager's own timeout can end
    // this fetch.
    server.delayMs = -1;
    ASSERT_TRUE(fetch());
    ASSERT_TRUE(manager->errorMessage());
    EXPECT_EQ(*manager->errorMessage(), "Failed to load tracks: The request timed out.");
    EXPECT_FALSE(manager->isLoading());
}

TEST_F(DiscoveryManagerTest, AudioIsDownloadedOnceReportedOnceAndServedFromTheCacheAfterwards) {
    server.files["/audio/one.WAV"] = audio();
    // The capital extension and the query string are there for the file name: the cached file is
    // named after the id with the extension in lower case and without the token, giving one.wav.
    const DiscoveryTrack t = item("one", "/audio/one.WAV?token=1");
    auto a = download(t);
    auto b = download(t);   // the same item again while the first transfer runs
    // The id is entered before downloadTrack returns, as no events have been pumped yet.
    EXPECT_TRUE(manager->downloadingTrackIDs().contains("one"));
    ASSERT_TRUE(pumpUntil([&] { return a->done && b->done; }, 10000));
    ASSERT_TRUE(a->file) << a->error.toStdString();
    EXPECT_EQ(a->file, b->file);
    EXPECT_EQ(QFileInfo(a->file->toLocalFile()).fileName(), "one.wav");
    EXPECT_EQ(server.requestsTo("/audio/").size(), 1) << "two downloads of one track are merged";
    EXPECT_TRUE(manager->downloadingTrackIDs().isEmpty());
    EXPECT_TRUE(manager->isTrackCached(t));
    EXPECT_TRUE(decodeAudioFile(a->file->toLocalFile()).has_value());
    // The play report is a request separate from the download, so its log line has to be waited
    // for even though both download callbacks have run.
    ASSERT_TRUE(pumpUntil([&] { return log.contains("📊 Discovery: Reported play for track one"); }));
    ASSERT_EQ(server.requestsTo("/api/track/").size(), 1);
    EXPECT_EQ(server.requestsTo("/api/track/")[0].method, "POST");
    EXPECT_EQ(server.requestsTo("/api/track/")[0].target, "/api/track/one/play");

    auto again = downloaded(t);
    EXPECT_EQ(again->file, a->file);
    EXPECT_TRUE(log.contains("✅ Discovery: Using cached audio for Title one"));
    // A request sent by mistake would reach the server only through the event loop; without this
    // pump the two counts below could pass too early.
    pumpEvents();
    EXPECT_EQ(server.requestsTo("/audio/").size(), 1);
    EXPECT_EQ(server.requestsTo("/api/track/").size(), 1) << "no play is reported for a cached file";
    EXPECT_EQ(cacheFiles(), QStringList{"audio/one.wav"});
}

TEST_F(DiscoveryManagerTest, AFailedDownloadLeavesNothingInTheCache) {
    const QByteArray wav = audio();
    server.files["/audio/cut.wav"] = wav;
    server.cutFiles.insert("/audio/cut.wav");
    server.files["/audio/big.wav"] = wav;
    server.fileStatus["/audio/gone.wav"] = 404;
    auto limits = manager->limits();
    // One byte below the size of the file, so big.wav is over the limit by the smallest possible
    // amount.
    limits.maxAudioBytes = wav.size() - 1;
    manager->setLimits(limits);
    struct Case {
        DiscoveryTrack track;
        // A part the error text has to contain, not the whole message.
        const char* error;
    };
    DiscoveryTrack none = item("none", {});
    DiscoveryTrack local = item("local", {});
    // Qt's network classes can read file addresses themselves, so the manager has to refuse the
    // scheme before any request is made.
    local.streamURL = "file:///etc/hostname";
    DiscoveryTrack viaRedirect = item("redir", {});
    // The encoded parameter decodes to a file address. The first hop is plain http and passes the
    // check on the track's address, so the rule must hold for the target of a redirect as well.
    viaRedirect.streamURL = server.url() + "/redirect?to=file%3A%2F%2F%2Fetc%2Fhostname";
    const Case cases[] = {
        {item("cut", "/audio/cut.wav"), ""},   // the network stack notices the closed connection
        {item("big", "/audio/big.wav"), "larger than"},
        {item("gone", "/audio/gone.wav"), "Audio download failed with status 404"},
        {none, "No stream URL available for Title none"},
        {local, "not an http or https address"},
        {viaRedirect, ""},   // refused, by our check or the network stack's
    };
    for (const Case& c : cases) {
        auto d = downloaded(c.track);
        EXPECT_FALSE(d->file) << c.track.id.toStdString();
        EXPECT_TRUE(d->error.contains(QString::fromUtf8(c.error))) << c.track.id.toStdString() << ": " << d->error.toStdString();
    }
    // Failures have to clear the id just as a success does; otherwise the track would look as if
    // it were downloading forever.
    EXPECT_TRUE(manager->downloadingTrackIDs().isEmpty());
    EXPECT_EQ(cacheFiles(), QStringList{}) << "no partial or error-page file is left";
    pumpEvents();
    EXPECT_TRUE(server.requestsTo("/api/track/").isEmpty()) << "nothing was played";
}

TEST_F(DiscoveryManagerTest, HostileIdsStayInsideTheCacheFolder) {
    server.files["/audio/a.mp3"] = audio(1);
    // The ids try to climb out of the folder, add a subfolder, name a folder itself, or exceed the
    // 255 bytes that common file systems allow for a name. The last is harmless and must keep its
    // readable name.
    const QString ids[] = {"../../escape", "a/b", "..", ".", "", QString(300, u'x'), "plain-id_9"};
    QSet<QString> names;
    for (const QString& id : ids) {
        auto d = downloaded(item(id, "/audio/a.mp3"));
        ASSERT_TRUE(d->file) << id.toStdString() << ": " << d->error.toStdString();
        const QFileInfo f(d->file->toLocalFile());
        // Compares the folder that directly holds the file, so a file in a subfolder of the audio
        // cache would fail too.
        EXPECT_EQ(f.absolutePath(), QFileInfo(manager->audioCacheDirectory()).absoluteFilePath()) << id.toStdString();
        names.insert(f.fileName());
    }
    EXPECT_EQ(names.size(), 7) << "each id has a file of its own";
    EXPECT_TRUE(names.contains("plain-id_9.mp3"));
    EXPECT_FALSE(QFileInfo::exists(QDir(manager->cacheDirectory()).filePath("../escape.mp3")));
    // Waits until each of the seven downloads has logged an outcome of its play report, sent or
    // not; only then is the list of targets complete.
    ASSERT_TRUE(pumpUntil([&] { return log.count("Discovery: Failed to report play") + log.count("Reported play") >= 7; }));
    QStringList targets;
    for (const auto& r : server.requestsTo("/api/track/")) targets << r.target;
    EXPECT_TRUE(targets.contains("/api/track/..%2F..%2Fescape/play"));
    EXPECT_TRUE(targets.contains("/api/track/a%2Fb/play"));
    // The four are the two ids with slashes, the long one and the plain one. An encoded slash
    // stays within its path step, but encoding cannot protect a dot step: by the URL standard %2E
    // equals a dot, so ".." would still climb.
    EXPECT_EQ(targets.size(), 4) << "\"..\", \".\" and \"\" are not sent as path steps";
}

TEST_F(DiscoveryManagerTest, APlayIsLoggedAsReportedOnlyWhenTheBackendAcceptedIt) {
    server.playStatus = 500;
    // accepted starts as true, so finding it false proves that the callback delivered the refusal.
    bool accepted = true, done = false;
    manager->reportPlay("x1", [&](bool ok) { accepted = ok, done = true; });
    ASSERT_TRUE(pumpUntil([&] { return done; }));
    EXPECT_FALSE(accepted);
    EXPECT_FALSE(log.contains("📊 Discovery: Reported play"));
    EXPECT_TRUE(log.contains("⚠️ Discovery: Play report for track x1 not accepted (status 500)"));
    // Not only 200 counts as acceptance.
    server.playStatus = 201;
    done = false;
    manager->reportPlay("x1", [&](bool ok) { accepted = ok, done = true; });
    ASSERT_TRUE(pumpUntil([&] { return done; }));
    EXPECT_TRUE(accepted);
    EXPECT_TRUE(log.contains("📊 Discovery: Reported play for track x1"));
}

TEST_F(DiscoveryManagerTest, OnlyImagesBecomeCoversAndTheyComeBackFromTheFileCache) {
    QFile png(fixturePath("discovery-cover.png"));
    ASSERT_TRUE(png.open(QIODevice::ReadOnly));
    server.files["/cover/good.png"] = png.readAll();
    // Named and addressed like an image but holding a web page: the content has to decide, not the
    // extension.
    server.files["/cover/page.png"] = "<html><body>Sign in</body></html>";
    server.fileStatus["/cover/missing.png"] = 404;
    DiscoveryTrack good = item("good", {}), page = item("page", {}), missing = item("missing", {}), empty = item("empty", {});
    good.coverArtURL = server.url() + "/cover/good.png";
    page.coverArtURL = server.url() + "/cover/page.png";
    missing.coverArtURL = server.url() + "/cover/missing.png";
    empty.coverArtURL = "";
    // With the repeated call below this makes five calls but three requests: the second one for
    // good joins the first, and the track called empty sends none.
    for (const auto& t : {good, page, missing, empty}) manager->loadCoverArt(t);
    manager->loadCoverArt(good);   // asked again while its fetch runs
    // Waits for the one success and both failures, so that no reply is outstanding when the cache
    // and the requests are checked.
    ASSERT_TRUE(pumpUntil([&] { return manager->coverArtCache().contains("good") && log.count("Cover art download failed") >= 2; }));
    EXPECT_EQ(manager->coverArt("good").size(), QSize(48, 48));
    EXPECT_FALSE(manager->coverArtCache().contains("page"));
    EXPECT_FALSE(manager->coverArtCache().contains("missing"));
    EXPECT_TRUE(log.contains("⚠️ Cover art download failed for Title page: the reply is not an image"));
    EXPECT_EQ(server.requestsTo("/cover/").size(), 3);
    EXPECT_EQ(cacheFiles(), QStringList{"covers/good.jpg"}) << "an error page is never stored as a cover";

    // A new manager (a later run) finds the cover in its file without asking the network.
    manager = std::make_unique<DiscoveryManager>(server.url());
    manager->loadCoverArt(good);
    // No events are pumped in between: a cover found on disk must be in the memory cache when
    // loadCoverArt returns.
    EXPECT_TRUE(manager->coverArtCache().contains("good"));
    EXPECT_EQ(server.requestsTo("/cover/").size(), 3);
}

TEST_F(DiscoveryManagerTest, TheAudioCacheIsBoundedAndForgetsTheLeastRecentlyUsedFirst) {
    const QByteArray wav = audio(1);
    auto limits = manager->limits();
    // Room for two of the equal files and 100 bytes more, so a third always pushes one out.
    limits.maxAudioCacheBytes = 2 * wav.size() + 100;
    manager->setLimits(limits);
    for (const char* name : {"a", "b", "c"}) server.files[QStringLiteral("/audio/%1.wav").arg(name)] = wav;
    ASSERT_TRUE(downloaded(item("a", "/audio/a.wav"))->file);
    ASSERT_TRUE(downloaded(item("b", "/audio/b.wav"))->file);
    // Make "a" the older file by time stamp, then use it: using it makes it the newest.
    QFile fa(QDir(manager->audioCacheDirectory()).filePath("a.wav")), fb(QDir(manager->audioCacheDirectory()).filePath("b.wav"));
    // QFile can set a time stamp only on an open file. Explicit times are needed because two
    // downloads in quick succession may get stamps too close to tell apart.
    ASSERT_TRUE(fa.open(QIODevice::ReadWrite) && fb.open(QIODevice::ReadWrite));
    fa.setFileTime(QDateTime::currentDateTimeUtc().addSecs(-200), QFileDevice::FileModificationTime);
    fb.setFileTime(QDateTime::currentDateTimeUtc().addSecs(-100), QFileDevice::FileModificationTime);
    fa.close();
    fb.close();
    // Served from the cache, which must renew the time stamp of a.wav. That leaves b.wav, at 100
    // seconds ago, as the oldest when c arrives; without the renewal a.wav, at 200 seconds, would
    // be evicted.
    ASSERT_TRUE(downloaded(item("a", "/audio/a.wav"))->file);
    ASSERT_TRUE(downloaded(item("c", "/audio/c.wav"))->file);
    EXPECT_EQ(cacheFiles(), (QStringList{"audio/a.wav", "audio/c.wav"}));
    EXPECT_TRUE(log.contains("🧹 Discovery: Evicted b.wav from the cache"));
}

TEST_F(DiscoveryManagerTest, DownloadedAudioIsOpenedOnlyAsAnAudioFile) {
    // A playlist-like file that would make the decoder open other files or protocols.
    const QString secret = home.file("secret.wav");
    // A real, playable WAV file: if a decoder followed the reference it would succeed, so the
    // failures below show that the reference was not followed.
    ASSERT_TRUE(wav::writePlanar(secret, {std::vector<float>(22050, 0.1f)}, 22050));
    server.files["/audio/list.mp3"] = "ffconcat version 1.0\nfile '" + secret.toUtf8() + "'\n";
    server.files["/audio/hls.mp3"] = "#EXTM3U\n#EXT-X-TARGETDURATION:1\n#EXTINF:1,\nfile://" + secret.toUtf8() + "\n#EXT-X-ENDLIST\n";
    for (const char* id : {"list", "hls"}) {
        auto d = downloaded(item(id, QStringLiteral("/audio/%1.mp3").arg(id)));
        // The download itself succeeds, since the manager stores the bytes without judging them;
        // the refusal has to come from the decoder.
        ASSERT_TRUE(d->file);
        QString error;
        EXPECT_FALSE(decodeAudioFile(d->file->toLocalFile(), &error)) << id;
        // The reader is a second way to open a file beside decodeAudioFile, so it has to refuse
        // these files on its own.
        AudioFileReader reader;
        EXPECT_FALSE(reader.open(d->file->toLocalFile())) << id;
    }
}

} // namespace
