// Pure functions; called on the watch server's listener thread and by tests.
#include "remote/HttpFraming.h"

#include <QJsonDocument>
#include <algorithm>
#include <cstring>

namespace ryvo::http {

namespace {

// Changes ASCII letters only, so the result does not depend on the locale and the bytes of
// multi-byte characters pass through untouched.
std::string lower(std::string s) {
    for (char& c : s)
        if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
    return s;
}

std::string trim(const std::string& s) {
    size_t b = 0, e = s.size();
    while (b < e && (s[b] == ' ' || s[b] == '\t')) ++b;
    while (e > b && (s[e - 1] == ' ' || s[e - 1] == '\t')) --e;
    return s.substr(b, e - b);
}

} // namespace

// Saturates instead of stopping at the limit, because a later non-digit must still win: with a
// limit of 65536, "70000" gives -2 but "70000x" gives -1.
long long parseContentLength(const std::string& value, size_t limit) {
    if (value.empty()) return -1;
    unsigned long long n = 0;
    bool tooLarge = false;
    for (char c : value) {
        if (c < '0' || c > '9') return -1;
        if (tooLarge) continue;   // keep checking the rest are digits
        const unsigned digit = unsigned(c - '0');
        // Tests whether n * 10 + digit would still fit before computing it, since unsigned
        // arithmetic would wrap to a small, acceptable-looking number.
        if (n > (~0ULL - digit) / 10) {
            tooLarge = true;
            continue;
        }
        n = n * 10 + digit;
        if (n > limit) tooLarge = true;
    }
    return tooLarge ? -2 : (long long)n;
}

// Decodes each sequence to its code point, because correct lead and continuation bytes alone do
// not rule out forbidden values. The bytes E2 82 AC give 0x2, then 0x82, then 0x20AC, which is
// accepted; C0 80 gives 0 and is refused as overlong.
bool isValidUtf8(const char* data, size_t size) {
    const auto* s = reinterpret_cast<const unsigned char*>(data);
    size_t i = 0;
    while (i < size) {
        const unsigned char c = s[i];
        if (c < 0x80) { ++i; continue; }
        size_t n = 0;
        uint32_t cp = 0;
        if ((c & 0xE0) == 0xC0) { n = 1; cp = c & 0x1F; }
        else if ((c & 0xF0) == 0xE0) { n = 2; cp = c & 0x0F; }
        else if ((c & 0xF8) == 0xF0) { n = 3; cp = c & 0x07; }
        else return false;
        // i + n is the index of the sequence's last byte, so a sequence cut off by the end of the
        // data is refused before it is read.
        if (i + n >= size) return false;
        for (size_t k = 1; k <= n; ++k) {
            if ((s[i + k] & 0xC0) != 0x80) return false;
            cp = (cp << 6) | (s[i + k] & 0x3F);
        }
        // Overlong forms, surrogates and values beyond Unicode are not UTF-8.
        if ((n == 1 && cp < 0x80) || (n == 2 && cp < 0x800) || (n == 3 && cp < 0x10000) || cp > 0x10FFFF ||
            (cp >= 0xD800 && cp <= 0xDFFF))
            return false;
        i += n + 1;
    }
    return true;
}

RequestAssembler::State RequestAssembler::append(const char* data, size_t size) {
    // Any state other than incomplete is final: later bytes are neither stored nor examined.
    if (m_state != State::incomplete) return m_state;
    m_buffer.append(data, size);
    if (m_headerEnd == std::string::npos) {
        // The blank line may be split between two appends. If the last one ended in "\r\n\r" at
        // length 100, the search restarts at 97 and still finds the terminator.
        const size_t from = m_scanFrom >= 3 ? m_scanFrom - 3 : 0;
        const size_t at = m_buffer.find("\r\n\r\n", from);
        // A line feed without its carriage return is refused at once: a peer that ends lines
        // with LF alone would otherwise wait for a blank line that never comes.
        const size_t scanEnd = at == std::string::npos ? m_buffer.size() : at + 4;
        // The check stops at the end of the header block, so a body that arrived in the same
        // append may contain plain line feeds.
        for (size_t i = m_scanFrom; i < scanEnd; ++i)
            if (m_buffer[i] == '\n' && (i == 0 || m_buffer[i - 1] != '\r')) return m_state = State::bareLineFeed;
        if (at == std::string::npos) {
            m_scanFrom = m_buffer.size();
            if (m_buffer.size() > m_limits.maxHeaderBytes) return m_state = State::headerTooLarge;
            return m_state;
        }
        // The limit applies to a finished block too, since one large append can bring a header
        // that is over the limit together with its blank line.
        if (at + 4 > m_limits.maxHeaderBytes) return m_state = State::headerTooLarge;
        // Once this is set, later appends skip the header search and go straight to checkComplete.
        m_headerEnd = at + 4;
        m_state = parseHeader();
        if (m_state != State::incomplete) return m_state;
    }
    return m_state = checkComplete();
}

RequestAssembler::State RequestAssembler::endOfInput() {
    if (m_state != State::incomplete || m_buffer.empty()) return m_state;
    // With the header parsed, only missing body bytes can have kept the request incomplete.
    return m_state = hasHeader() ? State::shortBody : State::malformed;
}

// Splits the block into the request line and headers. Returning incomplete means that the header
// is acceptable and the body is still to be judged by checkComplete.
RequestAssembler::State RequestAssembler::parseHeader() {
    // Leaves out the four bytes of the blank-line terminator; the last header line ends exactly
    // here.
    const size_t blockEnd = m_headerEnd - 4;
    if (!isValidUtf8(m_buffer.data(), blockEnd)) return State::invalidText;
    size_t lineStart = 0;
    bool first = true;
    bool haveLength = false;
    while (lineStart <= blockEnd) {
        size_t lineEnd = m_buffer.find("\r\n", lineStart);
        if (lineEnd == std::string::npos || lineEnd > blockEnd) lineEnd = blockEnd;
        const std::string line = m_buffer.substr(lineStart, lineEnd - lineStart);
        if (first) {
            first = false;
            // Method, path and version separated by single spaces.
            const size_t sp1 = line.find(' ');
            if (sp1 == std::string::npos) return State::malformed;
            const size_t sp2 = line.find(' ', sp1 + 1);
            m_request.method = QString::fromUtf8(line.data(), int(sp1));
            // Without a second space the rest of the line is the path, so a request line with no
            // version is accepted.
            const std::string path = line.substr(sp1 + 1, sp2 == std::string::npos ? std::string::npos : sp2 - sp1 - 1);
            m_request.path = QString::fromStdString(path);
        } else {
            const size_t colon = line.find(':');
            // A line without a colon is skipped, not refused.
            if (colon != std::string::npos) {
                const std::string name = lower(trim(line.substr(0, colon)));
                const std::string value = trim(line.substr(colon + 1));
                if (name == "content-length") {
                    const long long n = parseContentLength(value, m_limits.maxBodyBytes);
                    if (n == -1) return State::badLength;
                    if (n == -2) return State::bodyTooLarge;
                    // A repeated length must agree with the first; otherwise it would be unclear
                    // where the body ends.
                    if (haveLength && size_t(n) != m_contentLength) return State::badLength;
                    haveLength = true;
                    m_contentLength = size_t(n);
                }
                // For other headers given more than once, the last value stays.
                m_request.headers[name] = value;
            }
        }
        if (lineEnd >= blockEnd) break;
        lineStart = lineEnd + 2;
    }
    return State::incomplete;
}

RequestAssembler::State RequestAssembler::checkComplete() {
    // The body is exactly the declared length (none without a Content-Length); bytes a peer
    // sends beyond it are not part of the request.
    const size_t have = m_buffer.size() - m_headerEnd;
    // The declared length has already been held to the body limit in parseHeader, so waiting here
    // cannot ask for more than that.
    if (have < m_contentLength) return State::incomplete;
    const char* body = m_buffer.data() + m_headerEnd;
    if (!isValidUtf8(body, m_contentLength)) return State::invalidText;
    m_request.body = QByteArray(body, qsizetype(m_contentLength));
    return State::complete;
}

QString reasonPhrase(int code) {
    switch (code) {
    case 200: return QStringLiteral("OK");
    case 400: return QStringLiteral("Bad Request");
    case 403: return QStringLiteral("Forbidden");
    case 404: return QStringLiteral("Not Found");
    case 413: return QStringLiteral("Payload Too Large");
    case 415: return QStringLiteral("Unsupported Media Type");
    case 421: return QStringLiteral("Misdirected Request");
    case 431: return QStringLiteral("Request Header Fields Too Large");
    case 500: return QStringLiteral("Internal Server Error");
    default: return QStringLiteral("Unknown");
    }
}

// Serialises the body first, because Content-Length must give its size in bytes: an empty object
// becomes "{}" and is announced as 2.
QByteArray buildResponse(int code, const QJsonObject& body) {
    const QByteArray json = QJsonDocument(body).toJson(QJsonDocument::Compact);
    QByteArray out = "HTTP/1.1 " + QByteArray::number(code) + ' ' + reasonPhrase(code).toUtf8() +
                     "\r\nContent-Type: application/json\r\nContent-Length: " + QByteArray::number(json.size()) +
                     "\r\nConnection: close\r\n\r\n";
    out += json;
    return out;
}

} // namespace ryvo::http
