// Request framing: when a request is complete, and what a hostile or broken peer gets.
#include "remote/HttpFraming.h"

#include <gtest/gtest.h>

using namespace ryvo::http;
using State = RequestAssembler::State;

namespace {

// Starts from a fresh assembler and hands over the bytes in pieces of `chunk`, then gives back the
// last state reported. With the default SIZE_MAX, everything arrives in one append. A chunk of 0
// would never advance, so callers pass at least 1.
State feed(const std::string& bytes, const Limits& limits = {}, size_t chunk = SIZE_MAX) {
    RequestAssembler a(limits);
    State s = State::incomplete;
    // Stops at the first state other than incomplete, so the verdict returned is the one reached
    // earliest and later bytes cannot change it. Empty input never enters the loop and stays
    // incomplete.
    for (size_t i = 0; i < bytes.size() && s == State::incomplete; i += chunk)
        s = a.append(bytes.data() + i, std::min(chunk, bytes.size() - i));
    return s;
}

} // namespace

TEST(HttpFraming, CompletenessAndRefusals) {
    // 71,680 bytes, more than the 64 KiB body limit. After a finished header without a
    // Content-Length they do not count as a body, but as part of an unfinished request line they
    // must end in headerTooLarge.
    const std::string big(70 * 1024, 'x');
    // Where a case checks that a length was recognised, the body is too short on purpose:
    // "CONTENT-LENGTH: 5" with "123" must stay incomplete, whereas a missed header would make the
    // request complete at the blank line.
    struct Case {
        const char* name;
        std::string bytes;
        State expected;
    } cases[] = {
        {"no blank line yet", "GET /health HTTP/1.1\r\nHost: a\r\n", State::incomplete},
        {"no Content-Length", "GET /health HTTP/1.1\r\n\r\n", State::complete},
        {"Content-Length 0", "POST /ryvo/state HTTP/1.1\r\nContent-Length: 0\r\n\r\n", State::complete},
        {"body still in flight", "POST /x HTTP/1.1\r\nContent-Length: 10\r\n\r\n12345", State::incomplete},
        {"body complete", "POST /x HTTP/1.1\r\nContent-Length: 5\r\n\r\n12345", State::complete},
        {"name in capitals", "POST /x HTTP/1.1\r\nCONTENT-LENGTH: 5\r\n\r\n123", State::incomplete},
        {"no space after the colon", "POST /x HTTP/1.1\r\nContent-Length:5\r\n\r\n123", State::incomplete},
        {"letters for a length", "POST /x HTTP/1.1\r\nContent-Length: abc\r\n\r\n", State::badLength},
        {"signed length", "POST /x HTTP/1.1\r\nContent-Length: -1\r\n\r\n", State::badLength},
        {"two different lengths", "POST /x HTTP/1.1\r\nContent-Length: 1\r\nContent-Length: 2\r\n\r\nab", State::badLength},
        {"length beyond 64 bits", "POST /x HTTP/1.1\r\nContent-Length: 99999999999999999999999999\r\n\r\n", State::bodyTooLarge},
        {"length above the body limit", "POST /x HTTP/1.1\r\nContent-Length: 65537\r\n\r\n", State::bodyTooLarge},
        {"bytes beyond an undeclared body", "POST /x HTTP/1.1\r\n\r\n" + big, State::complete},
        {"header that never ends", "GET /" + big, State::headerTooLarge},
        {"header block not UTF-8", "GET /\xff\xfe HTTP/1.1\r\n\r\n", State::invalidText},
        {"body not UTF-8", "POST /x HTTP/1.1\r\nContent-Length: 2\r\n\r\n\xc3\x28", State::invalidText},
        {"overlong UTF-8 slash", "POST /x HTTP/1.1\r\nContent-Length: 2\r\n\r\n\xc0\xaf", State::invalidText},
        {"request line of one part", "GARBAGE\r\n\r\n", State::malformed},
        {"lines ended by LF alone", "GET /health HTTP/1.1\nHost: a\n\n", State::bareLineFeed},
        {"one bare LF among CR LFs", "GET /health HTTP/1.1\r\nHost: a\n\r\n", State::bareLineFeed},
        {"bare LF before the blank line is known", "GET /health HTTP/1.1\n", State::bareLineFeed},
        {"LF in the body is the body's own", "POST /x HTTP/1.1\r\nContent-Length: 3\r\n\r\n\n\n\n", State::complete},
    };
    for (const Case& c : cases) {
        // Given as one read, the assembler also sees what follows the deciding byte, such as the
        // 70 KiB after a complete header, and must still give the same state.
        EXPECT_EQ(feed(c.bytes), c.expected) << c.name;
        // Byte-at-a-time arrival frames the same way as one read.
        EXPECT_EQ(feed(c.bytes, {}, 1), c.expected) << c.name << " (byte by byte)";
    }
}

// What a request cut short by the peer's half-close is: nothing sent ends quietly, anything else
// is answered.
TEST(HttpFraming, EndOfInputJudgesWhatArrived) {
    const struct {
        const char* name;
        std::string bytes;
        State expected;
    } cases[] = {
        {"nothing", "", State::incomplete},
        {"header cut off", "GET /health HTTP/1.1\r\nHost: a", State::malformed},
        {"body shorter than declared", "POST /x HTTP/1.1\r\nContent-Length: 100\r\n\r\n{", State::shortBody},
        {"no body where one was declared", "POST /x HTTP/1.1\r\nContent-Length: 1\r\n\r\n", State::shortBody},
        {"already complete", "GET /health HTTP/1.1\r\n\r\n", State::complete},
        {"already refused", "GET /health HTTP/1.1\n\n", State::bareLineFeed},
    };
    for (const auto& c : cases) {
        // Each case needs its own assembler, because a verdict stays with the object: one that
        // refused a bare LF still says so at the end of input.
        RequestAssembler a;
        a.append(c.bytes.data(), c.bytes.size());
        // Only a peer that sent nothing is left incomplete here. A partial header turns malformed,
        // a partial body turns shortBody, and a state already settled by append() is kept.
        EXPECT_EQ(a.endOfInput(), c.expected) << c.name;
    }
}

TEST(HttpFraming, ParsesRequestLineHeadersAndBody) {
    RequestAssembler a;
    const std::string head = "POST /ryvo/command HTTP/1.1\r\nHost: 127.0.0.1:8765\r\nContent-Type: application/json; charset=utf-8\r\n"
                             "Content-Length: 16\r\n\r\n";
    // The declared 16 bytes arrive as 13 and then 3, split inside a JSON string, so the body has
    // to be gathered across appends and completed by the count alone.
    ASSERT_EQ(a.append(head.data(), head.size()), State::incomplete);
    const std::string body = R"({"command":"s)";
    ASSERT_EQ(a.append(body.data(), body.size()), State::incomplete);
    ASSERT_EQ(a.append("k\"}", 3), State::complete);
    EXPECT_EQ(a.request().method, "POST");
    EXPECT_EQ(a.request().path, "/ryvo/command");
    // Looked up in lower case although it was sent as "Host". The value keeps its own colon, so
    // the line is divided at the first one only.
    EXPECT_EQ(a.request().header("host"), "127.0.0.1:8765");
    EXPECT_EQ(a.request().header("content-type"), "application/json; charset=utf-8");
    EXPECT_EQ(a.request().body, R"({"command":"sk"})");

    // Two spaces after the method leave an empty path (answered "Not found: ").
    RequestAssembler b;
    const std::string twoSpaces = "GET  /health HTTP/1.1\r\n\r\n";
    // The empty path still counts as a part of the request line, so this is complete and not
    // malformed like "GARBAGE".
    ASSERT_EQ(b.append(twoSpaces.data(), twoSpaces.size()), State::complete);
    EXPECT_EQ(b.request().path, "");
}

// The result is the length itself, -1 for text that is not purely digits, or -2 for a number above
// the limit given as the second argument. The limit is inclusive: 10 passes with a limit of 10 and
// 11 does not.
TEST(HttpFraming, ContentLengthParsing) {
    EXPECT_EQ(parseContentLength("0", 10), 0);
    EXPECT_EQ(parseContentLength("10", 10), 10);
    EXPECT_EQ(parseContentLength("11", 10), -2);
    // One more than a 64-bit SIZE_MAX: a sum that wrapped around would come out as 0 and pass for
    // an empty body.
    EXPECT_EQ(parseContentLength("18446744073709551616", SIZE_MAX), -2);   // 2^64
    EXPECT_EQ(parseContentLength("1 2", 100), -1);
    EXPECT_EQ(parseContentLength("+1", 100), -1);
    EXPECT_EQ(parseContentLength("", 100), -1);
    // Bad text outranks size. The digits are past the limit long before the "x", yet the answer is
    // -1, so the whole text has to be looked at before -2 is given.
    EXPECT_EQ(parseContentLength("99999999999999999999x", 100), -1);
}

TEST(HttpFraming, ReplyHasNoWildcardOriginAndExactLength) {
    // The keys are passed with "status" first but expected with "server" first, since a
    // QJsonObject keeps its keys sorted. The body is 35 bytes long.
    const QByteArray r = buildResponse(200, {{"status", "ok"}, {"server", "ryvo-mac"}});
    const QByteArray body = R"({"server":"ryvo-mac","status":"ok"})";
    const QByteArray head = "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: " +
                            QByteArray::number(body.size()) + "\r\nConnection: close\r\n\r\n";
    // The expected head includes the blank line, so an extra header after "Connection: close"
    // would fail here too.
    EXPECT_TRUE(r.startsWith(head));
    EXPECT_TRUE(r.endsWith(body));
    // The header must be absent altogether, not just free of "*". Without it a browser does not
    // let a page from another origin read the reply.
    EXPECT_FALSE(r.contains("Access-Control-Allow-Origin"));
    EXPECT_TRUE(buildResponse(413, {}).startsWith("HTTP/1.1 413 Payload Too Large\r\n"));
    // A status without a known reason phrase keeps its number and is sent as "Unknown".
    EXPECT_TRUE(buildResponse(999, {}).startsWith("HTTP/1.1 999 Unknown\r\n"));
}
