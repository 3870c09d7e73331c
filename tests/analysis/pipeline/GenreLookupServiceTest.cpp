// The genre lookup against a local HTTP peer on 127.0.0.1 (canned answers, error statuses, bad
// JSON, silent and trickling peers under a manual clock), and its rule tables.
#include "analysis/GenreLookupService.h"
#include "platform/Clock.h"
#include "platform/Log.h"
#include "platform/UserDefaults.h"
#include "support/HttpPeer.h"
#include "support/TestEnv.h"

#include <QPointer>
#include <QTcpServer>
#include <QTcpSocket>
#include <gtest/gtest.h>

#include <cmath>

using namespace ryvo;

namespace {

// A one-request-per-connection HTTP peer. `reply` returns the raw bytes to send (empty: send
// nothing and keep the connection open).
class Peer {
public:
    // Runs inside the socket's read handler, so it has to be set before a lookup sends its
    // request; calling an empty std::function would throw there.
    std::function<QByteArray(const QByteArray& target)> reply;
    // Filled before reply is called, so a request the peer leaves unanswered is counted too.
    QList<QByteArray> targets;
    // A socket is added after reply has returned. The guarded pointers turn null when a socket is
    // destroyed, so a test can hold one past the end of its connection.
    QList<QPointer<QTcpSocket>> open;

    Peer() {
        // No port is given, so the system picks a free one, which base() then reads back from the
        // server.
        server.listen(QHostAddress::LocalHost);
        QObject::connect(&server, &QTcpServer::newConnection, [this] {
            while (QTcpSocket* s = server.nextPendingConnection()) {
                // The read handler outlives this loop pass, so it shares ownership of the buffer.
                // Each connection has its own, which keeps the bytes of two requests apart.
                auto buffer = std::make_shared<QByteArray>();
                QObject::connect(s, &QTcpSocket::readyRead, s, [this, s, buffer] {
                    buffer->append(s->readAll());
                    test::HttpRequest request;
                    // A request may arrive in pieces. Until it is complete the bytes stay in the
                    // buffer and the next readyRead tries again.
                    if (!test::takeHttpRequest(*buffer, request)) return;
                    const QByteArray target = request.target.toUtf8();
                    targets.append(target);
                    const QByteArray out = reply(target);
                    open.append(s);
                    if (!out.isEmpty()) s->write(out);
                });
            }
        });
    }
    QString base() const { return QString("http://127.0.0.1:%1").arg(server.serverPort()); }

    static QByteArray http(int status, const QByteArray& body) {
        return test::httpResponse(status, body, "application/json", "Connection: close\r\n");
    }

private:
    // Declared last, so it is destroyed first. The accepted sockets are its children and go with
    // it, while the lists and the reply their handlers use still exist.
    QTcpServer server;
};

// Builds a search answer by joining the texts without escaping them, so callers pass text that is
// already valid inside a JSON string. The control character case uses this: "\\n" in the source
// reaches the service as the JSON escape for a line break.
QByteArray results(std::initializer_list<std::tuple<const char*, const char*, const char*>> rows) {
    QByteArray body = "{\"resultCount\":" + QByteArray::number(int(rows.size())) + ",\"results\":[";
    bool first = true;
    for (const auto& [track, artist, genre] : rows) {
        if (!first) body += ",";
        first = false;
        body += QByteArray("{\"trackName\":\"") + track + "\",\"artistName\":\"" + artist + "\",\"primaryGenreName\":\"" +
                genre + "\"}";
    }
    return body + "]}";
}

// One lookup and its answer. The callback stores through this, so the object has to stay alive and
// in place until the answer has come.
struct Lookup {
    std::optional<GenreLookupResult> result;
    void start(GenreLookupService& s, const QString& title, const QString& artist, const QString& label, double bpm) {
        // Without the reset, wait() after a second start() would return at once with the answer of
        // the first.
        result.reset();
        s.lookupGenre(title, artist, label, bpm, [this](GenreLookupResult r) { result = r; });
    }
    bool wait() { return test::pumpUntil([this] { return result.has_value(); }); }
};

// Member order matters: the manual clock is installed before the service is built, and the peer
// listens before its address is stored. The address is written after the service exists, so the
// tests depend on the service reading it when a lookup runs. On the way out the service goes
// first, before the peer and the clock.
struct Env {
    test::TempHome home;
    ManualClock clock;
    ManualClock::Scope scope{clock};
    Peer peer;
    GenreLookupService service;
    Env() { home.defaults().set(GenreLookupService::kBaseURLKey, peer.base()); }
};

} // namespace

TEST(GenreLookup, SearchesTheCleanedTermAndPicksTheMatchingResult) {
    Env env;
    LogCapture log;
    env.peer.reply = [](const QByteArray&) {
        // The matching row comes second, so a service that simply took the first result would
        // answer Rock.
        return Peer::http(200, results({{"Other Song", "Someone Else", "Rock"}, {"Tum Hi Ho", "Arijit & Co", "Indian Pop"}}));
    };
    Lookup l;
    l.start(env.service, "Tum Hi Ho (Club Remix) [Live] feat. Somebody", "Arijit & Co", "Bollywood", 100);
    ASSERT_TRUE(l.wait());
    ASSERT_EQ(env.peer.targets.size(), 1);
    // The bracketed parts and the featured artist are gone from the term. The ampersand has to be
    // sent as %26, since a bare one would end the term parameter.
    EXPECT_EQ(env.peer.targets[0], "/search?term=Tum%20Hi%20Ho%20Arijit%20%26%20Co&media=music&limit=5");
    // "Indian Pop" is in the pop family, not the label's; the mapping (with the remix note of the
    // full title) gives Bollywoodremix.
    EXPECT_EQ(l.result->finalGenre, "Bollywoodremix");
    EXPECT_EQ(l.result->itunesGenre, "Indian Pop");
    EXPECT_EQ(l.result->source, GenreSource::internetCorrected);
    EXPECT_TRUE(log.contains("   🌐 iTunes genre found: 'Indian Pop' (CoreML was: 'Bollywood')"));
    EXPECT_TRUE(log.contains("   🌐 Genre CORRECTED: CoreML='Bollywood' → iTunes='Indian Pop' → Ryvo='Bollywoodremix'"));

    // The same pair again comes from the cache, without a request, even when it agrees.
    l.start(env.service, "Tum Hi Ho (Club Remix) [Live] feat. Somebody", "Arijit & Co", "Bollywood", 100);
    ASSERT_TRUE(l.wait());
    EXPECT_EQ(env.peer.targets.size(), 1);
    EXPECT_EQ(l.result->source, GenreSource::cachedInternet);
    EXPECT_EQ(l.result->itunesGenre, "Indian Pop");
}

// All cases share one service and therefore its cache. Each has its own title, so no case is
// answered from the one before it.
TEST(GenreLookup, AnswersAndMisses) {
    Env env;
    struct Case {
        const char* name;
        QByteArray answer;
        const char* title;
        const char* label;
        double bpm;
        const char* finalGenre;
        std::optional<QString> itunes;
        GenreSource source;
        // Null where the case checks no particular log line.
        const char* logLine;
    };
    const Case cases[] = {
        {"no result matches: first one", Peer::http(200, results({{"A", "B", "Dance"}, {"C", "D", "Rock"}})),
         "Song One", "House", 124, "House", "Dance", GenreSource::coreMLConfirmed, nullptr},
        {"unknown genre kept lower-cased", Peer::http(200, results({{"Song Two", "Artist", "Singer/Songwriter"}})),
         "Song Two", "Techno", 128, "singer/songwriter", "Singer/Songwriter", GenreSource::internetCorrected, nullptr},
        {"status 500", Peer::http(500, results({{"Song Three", "Artist", "Rock"}})), "Song Three", "Techno", 128,
         "Techno", std::nullopt, GenreSource::coreMLOnly,
         "   🌐 Genre lookup: no iTunes match, no keyword match → using CoreML='Techno'"},
        {"bad JSON", Peer::http(200, "{\"results\": [ {\"trackName\": "), "Strange Holiday", "Pop", 120,
         "Bollywoodremix", std::nullopt, GenreSource::internetCorrected,
         "   🌐 Genre (keyword fallback): CoreML='Pop' → keyword detected='Bollywoodremix' (track not found on iTunes)"},
        {"empty results", Peer::http(200, "{\"resultCount\":0,\"results\":[]}"), "Despacito", "Pop", 90, "Reggaeton",
         std::nullopt, GenreSource::internetCorrected, nullptr},
        {"results not objects", Peer::http(200, "{\"results\":[1,2]}"), "Song Six", "Jazz", 90, "Jazz", std::nullopt,
         GenreSource::coreMLOnly, nullptr},
        // Control characters in the answer (a line break, a terminal escape) never reach the log or the store.
        {"control characters", Peer::http(200, results({{"Song Seven", "Artist", "Trip\\nHop\\u001b[2J"}})), "Song Seven",
         "Jazz", 90, "trip hop [2j", "Trip Hop [2J", GenreSource::internetCorrected, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        LogCapture log;
        env.peer.reply = [&](const QByteArray&) { return c.answer; };
        Lookup l;
        l.start(env.service, c.title, "Artist", c.label, c.bpm);
        ASSERT_TRUE(l.wait());
        EXPECT_EQ(l.result->finalGenre, c.finalGenre);
        EXPECT_EQ(l.result->itunesGenre, c.itunes);
        EXPECT_EQ(l.result->source, c.source);
        EXPECT_EQ(l.result->coreMLGenre, c.label);
        if (c.logLine) {
            EXPECT_TRUE(log.contains(c.logLine)) << log.lines().join("\n").toStdString();
        }
        EXPECT_FALSE(log.contains("lookup failed")) << "a status or body problem is a quiet miss";
    }
    // Of the seven lookups, three got a genre from iTunes: Dance, Singer/Songwriter and Trip Hop.
    // The two keyword answers, Bollywoodremix and Reggaeton, carry the source internetCorrected as
    // well but are not cached.
    EXPECT_EQ(env.service.cacheSize(), 3) << "only internet genres are cached";
}

TEST(GenreLookup, EmptyTermMakesNoRequest) {
    Env env;
    // A usable answer is ready, so a request sent by mistake would show in the genre as well as in
    // the targets.
    env.peer.reply = [](const QByteArray&) { return Peer::http(200, results({{"x", "y", "Rock"}})); };
    Lookup l;
    l.start(env.service, "", "", "House", 124);
    ASSERT_TRUE(l.wait());
    EXPECT_TRUE(env.peer.targets.isEmpty());
    EXPECT_EQ(l.result->finalGenre, "House");
    EXPECT_EQ(l.result->source, GenreSource::coreMLOnly);
}

// A silent peer is given up after 8 s without data, and any transfer after 12 s in all. Time is
// the manual clock's.
TEST(GenreLookup, TimeOutsEndInTheFallback) {
    Env env;
    LogCapture log;
    env.peer.reply = [](const QByteArray&) { return QByteArray(); };
    // With the default limits the idle limit ends the request after 8 s; with a longer idle limit
    // the whole-transfer limit ends it after 12 s.
    const struct { const char* title; double idle, total, limit; } cases[] = {
        {"Silent Song", 0, 0, 8.0},   // defaults
        {"Slow Song", 60, 12, 12.0},
    };
    Lookup l;
    int requests = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.title);
        log.clear();
        // The limits stay set on the service, so the case that tests the defaults has to run
        // first.
        if (c.idle > 0) env.service.setTimeouts(c.idle, c.total);
        l.start(env.service, c.title, "Artist", "House", 124);
        ++requests;
        // The clock moves once the peer has the request, so the time that passes counts against a
        // transfer under way.
        ASSERT_TRUE(test::pumpUntil([&] { return int(env.peer.targets.size()) == requests; }));
        // Stops just short of the limit, then steps just over it: 7.9 s and 8.1 s for the
        // defaults, 11.9 s and 12.1 s for the second case.
        env.clock.advance(c.limit - 0.1);
        // Lets a time-out that fired too early deliver its result, otherwise the check below could
        // pass by missing it.
        test::pumpEvents();
        EXPECT_FALSE(l.result);
        env.clock.advance(0.2);
        ASSERT_TRUE(l.wait());
        EXPECT_EQ(l.result->source, GenreSource::coreMLOnly);
        EXPECT_TRUE(log.contains("   ⚠️ iTunes genre lookup failed: The request timed out."));
    }
}

// A peer that answers the headers at once and then sends the body a byte at a time keeps the
// idle limit from ever running out; the whole-transfer limit still ends the request, in the
// time-out fallback. Time is the manual clock's: a byte every 0.1 s, idle limit 2 s, total 4 s.
TEST(GenreLookup, TrickledBodyEndsAtTheWholeTransferLimit) {
    Env env;
    LogCapture log;
    const QByteArray body = results({{"Trickle Song", "Artist", "Dance"}});
    // Announces the full body length but sends none of the body, so the client keeps waiting for
    // bytes the test feeds in by hand.
    env.peer.reply = [&](const QByteArray&) -> QByteArray {
        return "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: " +
               QByteArray::number(body.size()) + "\r\n\r\n";
    };
    env.service.setTimeouts(2.0, 4.0);
    Lookup l;
    l.start(env.service, "Trickle Song", "Artist", "House", 124);
    ASSERT_TRUE(test::pumpUntil([&] { return env.peer.open.size() == 1; }));
    QPointer<QTcpSocket> socket = env.peer.open[0];
    int sent = 0;
    auto trickle = [&](double seconds) {
        // Rounded because 0.1 has no exact binary form and plain truncation could lose a step. 3.9
        // s gives 39 steps, 0.2 s gives 2, so the second call crosses the 4 s limit.
        for (int step = 0; step < int(std::lround(seconds / 0.1)); ++step) {
            env.clock.advance(0.1);
            if (socket && sent < body.size()) {
                socket->write(body.mid(sent++, 1));
                // The byte has to leave the socket before the clock moves again, or the idle limit
                // could run out on data still queued here. The wait also ends if the socket is
                // destroyed.
                test::pumpUntil([&] { return !socket || socket->bytesToWrite() == 0; });
            }
            test::pumpEvents();
        }
    };
    // Well past the idle limit the transfer is still running...
    trickle(3.9);
    EXPECT_FALSE(l.result) << "each byte restarts the idle limit";
    EXPECT_LT(sent, body.size()) << "the body must still be incomplete when the limit runs out";
    // ...and the whole-transfer limit ends it.
    trickle(0.2);
    ASSERT_TRUE(l.wait());
    EXPECT_EQ(l.result->source, GenreSource::coreMLOnly);
    EXPECT_EQ(l.result->finalGenre, "House");
    EXPECT_FALSE(l.result->itunesGenre);
    EXPECT_TRUE(log.contains("   ⚠️ iTunes genre lookup failed: The request timed out.")) << log.lines().join("\n").toStdString();
}

TEST(GenreLookup, RuleTables) {
    const double nan = std::nan("");
    // NaN stands for a missing tempo. It compares false with every range, so "dance" falls through
    // to Electronic and "hip-hop/rap" to Hip Hop. Tempo splits the rest: "electronic" is House at
    // 122 but Progressive at 125. The title counts too, as "Club Mix" makes "indian pop"
    // Bollywoodremix at 90.
    const struct { const char* genre; const char* title; double bpm; const char* mapped; } maps[] = {
        {"dance", "", 130, "Progressive"}, {"dance", "", 135, "Trance"},   {"electronic", "", 122, "House"},
        {"electronic", "", 125, "Progressive"}, {"dance", "", 110, "Deephouse"}, {"dance", "", 170, "Drum & Bass"},
        {"dance", "", 90, "Electronic"}, {"dance", "", nan, "Electronic"}, {"hip-hop/rap", "", 140, "Trap"},
        {"hip-hop/rap", "", nan, "Hip Hop"}, {"bollywood", "Slow", 90, "Bollywood"}, {"bollywood", "Slow", nan, "Bollywood"},
        {"indian pop", "Club Mix", 90, "Bollywoodremix"}, {"r&b/soul", "", 90, "R&B"}, {"reggaeton", "", 90, "Reggaeton"},
        {"soundtrack", "", 90, "Classical"}, {"k-pop", "", 90, "Pop"}, {"singer/songwriter", "", 90, "singer/songwriter"},
    };
    for (const auto& m : maps)
        EXPECT_EQ(GenreLookupService::mapITunesGenre(m.genre, m.title, m.bpm), m.mapped) << m.genre << " " << m.bpm;

    // Both sides reduce to the same family, which is why a Dance answer confirms the label House
    // in the lookup cases instead of replacing it.
    EXPECT_EQ(GenreLookupService::normalizeITunesGenre("Dance"), GenreLookupService::normalizeCoreMLGenre("House"));
    EXPECT_EQ(GenreLookupService::normalizeITunesGenre("Indian Pop"), "pop");
    EXPECT_EQ(GenreLookupService::normalizeCoreMLGenre("Trap"), "hiphop");
    EXPECT_EQ(GenreLookupService::normalizeCoreMLGenre("Polka"), "other");

    // Tempo decides between the plain and the remix genre: "Strange Holiday" is Bollywood at 100
    // here, while the bad JSON case looks it up at 120 and gets Bollywoodremix.
    const struct { const char* title; const char* artist; double bpm; std::optional<QString> genre; } keywords[] = {
        {"Strange Holiday", "The Band", 100, QString("Bollywood")},        // "rang" + "holi": plain substrings
        {"Dil Se Re", "A.R. Rahman", 95, QString("Bollywood")},
        {"Mumbai Nights", "DJ Someone", 100, QString("Bollywoodremix")},   // city + "dj "
        {"Chand Raat", "Artist", 120, QString("Bollywoodremix")},          // two words, fast
        {"Dynamite", "BTS ", 114, QString("Pop")},
        {"Fuego", "Artist", 95, QString("Reggaeton")},
        {"Night Drive", "Ryvo Test", 124, std::nullopt},
        {"", "", 124, std::nullopt},
    };
    for (const auto& k : keywords)
        EXPECT_EQ(GenreLookupService::detectGenreFromKeywords(k.title, k.artist, k.bpm), k.genre) << k.title;

    EXPECT_EQ(rawValue(GenreSource::coreMLConfirmed), "CoreML+iTunes");
    EXPECT_EQ(genreSourceFromRawValue("Cached"), GenreSource::cachedInternet);
    // Raw values are matched with their exact case, and an unknown one gives no source instead of
    // a default.
    EXPECT_FALSE(genreSourceFromRawValue("cached").has_value());
}
