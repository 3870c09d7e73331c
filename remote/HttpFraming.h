// Framing of the watch server's requests: one request per connection, assembled from the bytes
// read so far, with hard limits so a slow or hostile peer cannot hold memory or a connection
// slot for long. Plain values, no sockets: the listener thread feeds it, tests call it directly.
#pragma once

#include <QByteArray>
#include <QJsonObject>
#include <QString>
#include <cstddef>
#include <map>
#include <string>

namespace ryvo::http {

struct Limits {
    size_t maxHeaderBytes = 16 * 1024;   // request line and headers up to the blank line
    size_t maxBodyBytes = 64 * 1024;
    int requestDeadlineMs = 10'000;      // from accept to the last byte of the request
    int drainMs = 2'000;                 // after the reply, for the peer to close (evictable meanwhile)
    int maxConnections = 64;
};

struct Request {
    QString method, path;
    std::map<std::string, std::string> headers;   // names lower-cased, values trimmed
    QByteArray body;
    std::string header(const std::string& lowerName) const {
        const auto it = headers.find(lowerName);
        return it == headers.end() ? std::string() : it->second;
    }
};

// Accumulates the bytes of one request. Each append scans only the bytes it adds for the end of
// the header block, so a request arriving one byte at a time costs linear time.
class RequestAssembler {
public:
    enum class State {
        incomplete,
        complete,
        headerTooLarge,   // no blank line within the header limit
        bodyTooLarge,     // declared length above the body limit (or not representable)
        badLength,        // Content-Length that is not ASCII digits, or two different ones
        invalidText,      // request (header block or body) that is not UTF-8
        malformed,        // request line with fewer than two parts, or a header cut off by the peer's close
        bareLineFeed,     // a header line ended by LF alone: the framing cannot be trusted
        shortBody,        // the peer stopped sending before the body its Content-Length declared
    };

    explicit RequestAssembler(const Limits& limits = {}) : m_limits(limits) {}
    State append(const char* data, size_t size);
    // The peer sent all it will (it half-closed, or its time ran out): a request still incomplete
    // is judged now. Nothing received stays incomplete (the peer only opened and closed); a header
    // cut off is malformed; a complete header with less body than declared is a short body.
    State endOfInput();
    bool hasHeader() const { return m_headerEnd != std::string::npos; }
    State state() const { return m_state; }
    // The parsed request; valid once the state is complete.
    const Request& request() const { return m_request; }
    size_t bufferedBytes() const { return m_buffer.size(); }

private:
    State parseHeader();
    State checkComplete();

    Limits m_limits;
    std::string m_buffer;
    size_t m_scanFrom = 0;
    size_t m_headerEnd = std::string::npos;   // index of the first body byte
    size_t m_contentLength = 0;
    State m_state = State::incomplete;
    Request m_request;
};

// Parses a Content-Length value: ASCII digits only, no sign or spaces inside, at most `limit`.
// Returns -1 for a value that is not digits, -2 for one above the limit (overflow included).
long long parseContentLength(const std::string& value, size_t limit);

bool isValidUtf8(const char* data, size_t size);

// One complete reply: status line, Content-Type, Content-Length, Connection: close, body.
QByteArray buildResponse(int code, const QJsonObject& body);
QString reasonPhrase(int code);

} // namespace ryvo::http
