// Reading, encoding and atomic writing of the cue-point cache file.
#include "analysis/structure/CuePointsCache.h"

#include "platform/MainThread.h"

#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonParseError>
#include <QPointer>
#include <QSet>
#include <QSaveFile>
#include <QThreadPool>

#include <algorithm>
#include <atomic>
#include <charconv>
#include <cmath>
#include <optional>
#include <string_view>
#include <cerrno>
#include <unistd.h>
#include <sys/mman.h>

namespace ryvo::cuepoints {
namespace {

// A file read into memory as a reader goes through it: its bytes land in one reserved stretch of
// memory (untouched, so not yet resident) a chunk at a time as the reader asks for them, and the
// stretch behind the reader is given back. So a pass over a file of many small records never holds
// more than a few chunks of it. A file that shrinks while it is read simply ends sooner.
class FileWindow {
public:
    static constexpr qint64 kChunk = qint64(1) << 20;

    FileWindow(int fd, qint64 size) : m_fd(fd), m_size(size) {
        if (m_size == 0) return;
        void* p = ::mmap(nullptr, size_t(m_size), PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (p != MAP_FAILED) m_base = static_cast<char*>(p);
    }
    ~FileWindow() {
        if (m_base) ::munmap(m_base, size_t(m_size));
    }
    FileWindow(const FileWindow&) = delete;
    FileWindow& operator=(const FileWindow&) = delete;

    bool ok() const { return m_base || m_size == 0; }
    qint64 size() const { return m_size; }
    const char* begin() const { return m_base; }
    const char* loadedEnd() const { return m_base + m_loaded; }
    // Loads the chunks holding bytes up to `end`, as far as the file goes; false when it ended
    // before (or could not be read).
    bool loadTo(const char* end) {
        while (m_loaded < end - m_base && !m_ended) {
            const qint64 want = std::min(kChunk, m_size - m_loaded);
            if (want <= 0) {
                m_ended = true;
                break;
            }
            const ssize_t n = ::pread(m_fd, m_base + m_loaded, size_t(want), off_t(m_loaded));
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) {
                m_ended = true;
                break;
            }
            m_loaded += n;
        }
        return m_loaded >= end - m_base;
    }
    // Gives back the whole pages before `p`: the reader is past them for good.
    void dropBefore(const char* p) {
        const qint64 page = 4096;
        const qint64 upTo = (p - m_base) / page * page;
        if (upTo - m_dropped < kChunk) return;
        ::madvise(m_base + m_dropped, size_t(upTo - m_dropped), MADV_DONTNEED);
        m_dropped = upTo;
    }
    // For another pass from the start: what was read is read again.
    void restart() {
        if (m_base && m_loaded > 0) ::madvise(m_base, size_t(m_loaded), MADV_DONTNEED);
        m_loaded = m_dropped = 0;
        m_ended = false;
    }

private:
    int m_fd;
    qint64 m_size;
    char* m_base = nullptr;
    qint64 m_loaded = 0, m_dropped = 0;
    bool m_ended = false;
};

// Walks a top-level JSON object by hand and hands back each member whose value is a complete,
// brace-balanced object; stops at the first place it cannot follow (the cut of a truncated file).
class Salvager {
public:
    explicit Salvager(const QByteArray& s) : m_s(s.constData()), m_end(s.constData() + s.size()) {}
    explicit Salvager(FileWindow& w) : m_s(w.begin()), m_end(w.begin()), m_window(&w) {}

    template <typename Member>
    void run(Member member) {
        skipSpace();
        if (!eat('{')) return;
        for (;;) {
            skipSpace();
            if (eat('}')) return;
            const qsizetype keyStart = m_i;
            if (!string(nullptr)) return;
            const qsizetype keyEnd = m_i;
            skipSpace();
            if (!eat(':')) return;
            skipSpace();
            const qsizetype start = m_i;
            if (!value()) return;
            member(QByteArray::fromRawData(m_s + keyStart, keyEnd - keyStart), QByteArray::fromRawData(m_s + start, m_i - start));
            if (m_window) m_window->dropBefore(m_s + m_i);
            skipSpace();
            if (eat(',')) continue;
            eat('}');
            return;
        }
    }

private:
    bool atEnd() {
        if (m_s + m_i < m_end) return false;
        if (!m_window) return true;
        m_window->loadTo(m_s + m_i + 1);
        m_end = m_window->loadedEnd();
        return m_s + m_i >= m_end;
    }
    void skipSpace() {
        while (!atEnd() && (m_s[m_i] == ' ' || m_s[m_i] == '\n' || m_s[m_i] == '\r' || m_s[m_i] == '\t')) ++m_i;
    }
    bool eat(char c) {
        if (atEnd() || m_s[m_i] != c) return false;
        ++m_i;
        return true;
    }
    bool string(QByteArray* out) {
        if (!eat('"')) return false;
        const qsizetype start = m_i;
        while (!atEnd()) {
            const char c = m_s[m_i++];
            if (c == '\\') {
                if (atEnd()) return false;
                ++m_i;
            } else if (c == '"') {
                if (out) *out = QByteArray(m_s + start, m_i - 1 - start);
                return true;
            }
        }
        return false;
    }
    // Skips one value: an object or array by bracket depth (strings respected), else a scalar.
    bool value() {
        if (atEnd()) return false;
        const char open = m_s[m_i];
        if (open == '"') return string(nullptr);
        if (open != '{' && open != '[') {
            while (!atEnd() && m_s[m_i] != ',' && m_s[m_i] != '}') ++m_i;
            return !atEnd();
        }
        int depth = 0;
        while (!atEnd()) {
            const char c = m_s[m_i];
            if (c == '"') {
                if (!string(nullptr)) return false;
                continue;
            }
            ++m_i;
            if (c == '{' || c == '[') ++depth;
            else if ((c == '}' || c == ']') && --depth == 0) return true;
        }
        return false;
    }

    const char* m_s;
    const char* m_end;
    FileWindow* m_window = nullptr;
    qsizetype m_i = 0;
};

void skip(CacheRead& out, const QString& key, const QString& why) {
    if (out.skipped.size() < CacheRead::kSkippedListed) out.skipped.append(key + QStringLiteral(": ") + why);
    ++out.skippedCount;
}

// The general JSON reader holds some fifty times a value's text while it decodes it; a record in a
// form the program does not write is decoded by it alone, and only up to this size (the program
// writes about 3 KB a record), so no record can make the read hold much more than the file.
constexpr qsizetype kMaxGeneralRecordBytes = qsizetype(1) << 20;

// The most points or drops a record's list read straight into a record may hold: a point a bar of
// a two-hour track is under 10,000, and the program writes a few dozen.
constexpr size_t kMaxListLength = size_t(1) << 16;

// Why the general reader skips a short text; a file of many alike skipped records (all "{}", say)
// asks it once.
struct GeneralMemo {
    static constexpr qsizetype kMaxText = 64;
    QByteArray text;
    std::optional<OptimalCuePoints> cues;
    QString why;
};

// One object's text through the general reader, when it is small enough.
void decodeGeneral(CacheRead& out, const QString& key, const QByteArray& text, GeneralMemo* memo = nullptr) {
    if (text.size() > kMaxGeneralRecordBytes) {
        skip(out, key, QStringLiteral("a record of %1 bytes, far beyond any the program writes").arg(text.size()));
        return;
    }
    if (memo && !memo->text.isNull() && memo->text == text) {
        if (memo->cues) out.entries.insert(key, *memo->cues);
        else skip(out, key, memo->why);
        return;
    }
    QJsonParseError e{};
    const QJsonDocument one = QJsonDocument::fromJson(text, &e);
    std::optional<OptimalCuePoints> cues;
    QString why = QStringLiteral("not a well-formed object");
    if (e.error == QJsonParseError::NoError && one.isObject()) cues = fromJson(one.object(), &why);
    if (cues) out.entries.insert(key, *cues);
    else skip(out, key, why);
    if (memo && text.size() <= GeneralMemo::kMaxText) *memo = {QByteArray(text.constData(), text.size()), cues, why};
}

// Which keys the read skipped, in a fixed number of bits per byte of the file whatever it holds:
// a key given again after a skip must take that skip back (the last value decides), and a file of
// millions of skipped records must not be held key by key to find the few given twice. A key
// found here is only maybe skipped before; the read settles those few in a second pass.
class SkippedKeys {
public:
    explicit SkippedKeys(qsizetype fileBytes) : m_bits(size_t(std::max<qsizetype>(fileBytes, 1 << 16))) {}
    void add(const QString& key) {
        if (m_words.empty()) m_words.assign((m_bits + 63) / 64, 0);
        forEachBit(key, [&](size_t bit) { m_words[bit / 64] |= uint64_t(1) << (bit % 64); });
    }
    bool mayHold(const QString& key) const {
        if (m_words.empty()) return false;
        bool all = true;
        forEachBit(key, [&](size_t bit) { all = all && (m_words[bit / 64] >> (bit % 64) & 1); });
        return all;
    }

private:
    template <typename Fn>
    void forEachBit(const QString& key, Fn fn) const {
        const size_t h1 = qHash(key, size_t(0x9e3779b97f4a7c15u)), h2 = qHash(key, size_t(0xc2b2ae3d27d4eb4fu)) | 1;
        for (size_t i = 0; i < 4; ++i) fn((h1 + i * h2) % m_bits);
    }
    size_t m_bits;
    std::vector<uint64_t> m_words;   // made at the first skip
};

// Reads the file in one pass, holding no more than the records it makes. Records as encodeCache
// writes them (plain ASCII strings, numbers in the JSON form, exactly the known keys) are read
// straight into records; any other value is checked in place and, when it is an object, decoded
// alone by the general reader (decodeGeneral), so its reason to be skipped (or its unknown keys
// ignored) are the same as that reader's. Keys may hold escapes and any text; a key given twice
// keeps its last value, as the general reader does. At a syntax error the file is damaged: `run`
// returns false with where and why, and the caller salvages what it can.
class FastReader {
public:
    explicit FastReader(const QByteArray& s) : m_begin(s.constData()), m_p(s.constData()), m_end(s.constData() + s.size()) {}
    FastReader(const char* begin, const char* end) : m_begin(begin), m_p(begin), m_end(end) {}
    // Over a file read as the reader goes (the window's chunks behind it are given back).
    explicit FastReader(FileWindow& w) : m_begin(w.begin()), m_p(w.begin()), m_end(w.begin()), m_window(&w) {}

    // The whole text is one string; its text.
    bool wholeKey(QString* out) { return key(out) && atEnd(); }

    // Reads the whole object into `out`. `cancelled` is asked now and then; once it says so the
    // read stops (false, out.cancelled set).
    bool run(CacheRead& out, const std::function<bool()>& cancelled = {}) {
        space();
        if (!eat('{')) return error(QStringLiteral("the file does not hold a JSON object"));
        space();
        if (eat('}')) return atEndAfterSpace() || error(QStringLiteral("text after the object"));
        SkippedKeys skipped(m_window ? m_window->size() : m_end - m_begin);
        QSet<QString> again;   // keys given again after what may have been a skip
        for (qsizetype n = 1;; ++n) {
            if (n % 1024 == 0 && cancelled && cancelled()) {
                out.cancelled = true;
                return false;
            }
            if (m_window) m_window->dropBefore(m_p);
            space();
            QString k;
            if (!key(&k)) return error(QStringLiteral("a key that is not a well-formed string"));
            space();
            if (!eat(':')) return error(QStringLiteral("a missing colon"));
            space();
            out.entries.remove(k);
            if (skipped.mayHold(k)) again.insert(k);
            const int before = out.skippedCount;
            if (!member(out, k)) return false;
            if (out.skippedCount != before) skipped.add(k);
            space();
            if (eat(',')) continue;
            if (!eat('}')) return error(QStringLiteral("a missing comma or closing brace"));
            if (!atEndAfterSpace()) return error(QStringLiteral("text after the object"));
            if (!again.isEmpty()) takeBackEarlierSkips(out, again);
            return true;
        }
    }
    // One record's text alone (a member the salvage found in a damaged file).
    void one(CacheRead& out, const QString& k) {
        if (!member(out, k) || !atEndAfterSpace()) skip(out, k, QStringLiteral("not a well-formed object"));
    }
    QString errorText() const { return m_error + QStringLiteral(" at offset %1").arg(m_errorAt - m_begin); }

private:
    bool error(const QString& why) {
        if (m_error.isEmpty()) {
            m_error = why;
            m_errorAt = m_p;
        }
        return false;
    }
    // A key's last value decides: each key of `again` (given more than once, a skip maybe among
    // its earlier values) is counted and listed as skipped at most once, and only when its last
    // value was skipped. A second pass over the well-formed text finds each such key's values, and
    // lists anew the first skips that stand, in the order of the file.
    void takeBackEarlierSkips(CacheRead& out, const QSet<QString>& again) {
        struct Seen {
            int skips = 0;
            qsizetype last = -1;   // the member of its last value
            bool lastSkipped = false;
        };
        struct Skip {
            QString key, why;   // `why` as listed: "<key>: <reason>"
            qsizetype member;
            bool again;
        };
        QHash<QString, Seen> seen;
        std::vector<Skip> skips;   // those of `again`, and the first others
        int others = 0;
        if (m_window) m_window->restart();
        FastReader second = m_window ? FastReader(*m_window) : FastReader(m_begin, m_end);
        second.space();
        second.eat('{');
        for (qsizetype n = 0;; ++n) {
            second.space();
            if (second.eat('}')) break;
            QString k;
            second.key(&k);
            second.space();
            second.eat(':');
            second.space();
            const bool isAgain = again.contains(k);
            if (!isAgain && others >= CacheRead::kSkippedListed) {
                second.skipValue(0);
            } else {
                CacheRead scratch;
                second.member(scratch, k);
                const bool skipped = scratch.skippedCount > 0;
                if (skipped) skips.push_back({k, scratch.skipped.value(0), n, isAgain});
                if (isAgain) {
                    Seen& s = seen[k];
                    s.skips += skipped;
                    s.last = n;
                    s.lastSkipped = skipped;
                } else {
                    others += skipped;
                }
            }
            second.space();
            second.eat(',');
            if (second.m_window) second.m_window->dropBefore(second.m_p);
        }
        for (auto it = seen.cbegin(); it != seen.cend(); ++it) out.skippedCount -= it->skips - (it->lastSkipped ? 1 : 0);
        out.skipped.clear();
        for (const Skip& s : skips) {
            if (out.skipped.size() == CacheRead::kSkippedListed) break;
            if (!s.again || seen.value(s.key).last == s.member) out.skipped.append(s.why);
        }
    }
    // One member's value under `k`: a record, or a skip with its reason.
    bool member(CacheRead& out, const QString& k) {
        const char* start = m_p;
        OptimalCuePoints cues;
        if (record(cues)) {
            out.entries.insert(k, std::move(cues));
            return true;
        }
        m_p = start;
        if (!skipValue(0)) return error(QStringLiteral("a value that is not well-formed JSON"));
        if (*start != '{') skip(out, k, QStringLiteral("not an object"));
        else decodeGeneral(out, k, QByteArray::fromRawData(start, m_p - start), &m_memo);
        return true;
    }
    // A JSON string, escapes decoded, its bytes well-formed UTF-8.
    bool key(QString* out) {
        std::string_view plain;
        const char* start = m_p;
        if (plainString(&plain)) {
            *out = QString::fromLatin1(plain.data(), qsizetype(plain.size()));
            return true;
        }
        m_p = start;
        if (!eat('"')) return false;
        QString text;
        const char* run = m_p;   // bytes not yet added to `text`
        auto flush = [&](const char* to) {
            if (to > run) text += QString::fromUtf8(run, to - run);
        };
        while (!atEnd()) {
            const unsigned char c = static_cast<unsigned char>(*m_p);
            if (c == '"') {
                flush(m_p);
                ++m_p;
                *out = text;
                return true;
            }
            if (c < 0x20) return false;
            if (c >= 0x80) {
                if (!utf8Char()) return false;
                continue;
            }
            if (c != '\\') {
                ++m_p;
                continue;
            }
            flush(m_p);
            ++m_p;
            char16_t unit = 0;
            if (!escape(&unit)) return false;
            text += QChar(unit);
            run = m_p;
        }
        return false;
    }
    // After a backslash: one escape, as the UTF-16 unit it stands for.
    bool escape(char16_t* unit) {
        if (atEnd()) return false;
        const char c = *m_p++;
        switch (c) {
        case '"': *unit = u'"'; return true;
        case '\\': *unit = u'\\'; return true;
        case '/': *unit = u'/'; return true;
        case 'b': *unit = u'\b'; return true;
        case 'f': *unit = u'\f'; return true;
        case 'n': *unit = u'\n'; return true;
        case 'r': *unit = u'\r'; return true;
        case 't': *unit = u'\t'; return true;
        case 'u': {
            if (!more(4)) return false;
            unsigned v = 0;
            for (int i = 0; i < 4; ++i) {
                const char h = *m_p++;
                v <<= 4;
                if (h >= '0' && h <= '9') v |= unsigned(h - '0');
                else if (h >= 'a' && h <= 'f') v |= unsigned(h - 'a' + 10);
                else if (h >= 'A' && h <= 'F') v |= unsigned(h - 'A' + 10);
                else return false;
            }
            *unit = char16_t(v);
            return true;
        }
        default: return false;
        }
    }
    // Passes over one well-formed UTF-8 sequence of two to four bytes (no overlong form, no
    // surrogate, nothing past U+10FFFF).
    bool utf8Char() {
        const unsigned char c = static_cast<unsigned char>(*m_p);
        int n = 0;
        char32_t v = 0, least = 0;
        if (c >= 0xC2 && c <= 0xDF) n = 1, v = c & 0x1F, least = 0x80;
        else if (c >= 0xE0 && c <= 0xEF) n = 2, v = c & 0x0F, least = 0x800;
        else if (c >= 0xF0 && c <= 0xF4) n = 3, v = c & 0x07, least = 0x10000;
        else return false;
        if (!more(n + 1)) return false;
        for (int i = 1; i <= n; ++i) {
            const unsigned char t = static_cast<unsigned char>(m_p[i]);
            if ((t & 0xC0) != 0x80) return false;
            v = (v << 6) | (t & 0x3F);
        }
        if (v < least || v > 0x10FFFF || (v >= 0xD800 && v <= 0xDFFF)) return false;
        m_p += n + 1;
        return true;
    }
    static bool isDigit(char c) { return c >= '0' && c <= '9'; }
    // Whether `n` bytes from the reader's place are there (loaded first, from a file window).
    bool more(qsizetype n) {
        if (m_end - m_p >= n) return true;
        if (!m_window) return false;
        m_window->loadTo(m_p + n);
        m_end = m_window->loadedEnd();
        return m_end - m_p >= n;
    }
    bool atEnd() { return !more(1); }
    bool atEndAfterSpace() {
        space();
        return atEnd();
    }
    void space() {
        while (!atEnd() && (*m_p == ' ' || *m_p == '\n' || *m_p == '\r' || *m_p == '\t')) ++m_p;
    }
    bool eat(char c) {
        if (atEnd() || *m_p != c) return false;
        ++m_p;
        return true;
    }
    bool eatWord(std::string_view w) {
        if (!more(qsizetype(w.size())) || std::string_view(m_p, w.size()) != w) return false;
        m_p += w.size();
        return true;
    }
    // A string of printable ASCII without escapes.
    bool plainString(std::string_view* out) {
        if (!eat('"')) return false;
        const char* start = m_p;
        while (!atEnd()) {
            const unsigned char c = static_cast<unsigned char>(*m_p);
            if (c == '"') {
                *out = std::string_view(start, size_t(m_p - start));
                ++m_p;
                return true;
            }
            if (c == '\\' || c < 0x20 || c >= 0x80) return false;
            ++m_p;
        }
        return false;
    }
    // A JSON number; an integer that fits 64 bits is read as one first, as the general reader does.
    bool number(double* out) {
        const char* start = m_p;
        bool integral = true;
        if (!numberText(&integral)) return false;
        if (integral) {
            long long n = 0;
            const auto r = std::from_chars(start, m_p, n);
            if (r.ec == std::errc() && r.ptr == m_p) {
                *out = double(n);
                return true;
            }
        }
        const auto r = std::from_chars(start, m_p, *out);
        return r.ec == std::errc() && r.ptr == m_p && std::isfinite(*out);
    }
    // Passes over the text of a number in the JSON form.
    bool numberText(bool* integral) {
        eat('-');
        if (eat('0')) {
        } else if (!atEnd() && isDigit(*m_p)) {
            while (!atEnd() && isDigit(*m_p)) ++m_p;
        } else {
            return false;
        }
        if (eat('.')) {
            *integral = false;
            if (atEnd() || !isDigit(*m_p)) return false;
            while (!atEnd() && isDigit(*m_p)) ++m_p;
        }
        if (!atEnd() && (*m_p == 'e' || *m_p == 'E')) {
            *integral = false;
            ++m_p;
            if (!eat('+')) eat('-');
            if (atEnd() || !isDigit(*m_p)) return false;
            while (!atEnd() && isDigit(*m_p)) ++m_p;
        }
        return true;
    }
    // A JSON array, each element read by `element`. The elements go to a reused buffer first, so
    // the record's own list is allocated once.
    template <typename T, typename Element>
    bool list(std::vector<T>& buffer, QVector<T>* out, Element element) {
        if (!eat('[')) return false;
        space();
        if (eat(']')) return true;
        buffer.clear();
        for (;;) {
            space();
            T v{};
            if (!element(&v)) return false;
            // Far beyond any the program writes: the record goes the general way, where its size
            // decides (a list this long takes more text than a record may have there).
            if (buffer.size() == kMaxListLength) return false;
            buffer.push_back(v);
            space();
            if (eat(',')) continue;
            if (!eat(']')) return false;
            *out = QVector<T>(buffer.begin(), buffer.end());
            return true;
        }
    }
    // Calls `member(index)` for each key of an object, the index of the key in `keys`; every key
    // must be known and come once.
    template <size_t N, typename Member>
    bool object(const std::string_view (&keys)[N], Member member) {
        if (!eat('{')) return false;
        unsigned seen = 0;
        for (;;) {
            space();
            std::string_view k;
            if (!plainString(&k)) return false;
            space();
            if (!eat(':')) return false;
            space();
            const size_t i = size_t(std::find(keys, keys + N, k) - keys);
            if (i == N || (seen & (1u << i)) || !member(i)) return false;
            seen |= 1u << i;
            space();
            if (eat(',')) continue;
            return eat('}') && seen == (1u << N) - 1;
        }
    }
    bool drop(DropPoint* d) {
        static constexpr std::string_view keys[] = {"duration", "durationBeats", "endTime", "intensity", "peakEnergy", "startTime"};
        return object(keys, [&](size_t i) {
            switch (i) {
            case 0: return number(&d->duration);
            case 1: return number(&d->durationBeats);
            case 2: return number(&d->endTime);
            case 3: {
                std::string_view name;
                if (!plainString(&name)) return false;
                if (name == "short") d->intensity = DropIntensity::short_;
                else if (name == "standard") d->intensity = DropIntensity::standard;
                else if (name == "extended") d->intensity = DropIntensity::extended;
                else return false;
                return true;
            }
            case 4: {
                double v = 0;
                if (!number(&v) || !std::isfinite(float(v))) return false;
                d->peakEnergy = float(v);
                return true;
            }
            default: return number(&d->startTime);
            }
        });
    }
    // "yyyy-MM-ddThh:mm:ssZ" as written; any other form through the general date reader.
    bool date(QDateTime* out) {
        std::string_view s;
        if (!plainString(&s)) return false;
        auto digits = [&](size_t at, size_t n) {
            int v = 0;
            for (size_t i = at; i < at + n; ++i) {
                if (!isDigit(s[i])) return -1;
                v = v * 10 + (s[i] - '0');
            }
            return v;
        };
        if (s.size() == 20 && s[4] == '-' && s[7] == '-' && s[10] == 'T' && s[13] == ':' && s[16] == ':' && s[19] == 'Z') {
            const int y = digits(0, 4), mo = digits(5, 2), d = digits(8, 2), h = digits(11, 2), mi = digits(14, 2), sec = digits(17, 2);
            if (QDate::isValid(y, mo, d) && QTime::isValid(h, mi, sec)) {
                *out = QDateTime(QDate(y, mo, d), QTime(h, mi, sec), Qt::UTC);
                return true;
            }
        }
        *out = QDateTime::fromString(QString::fromLatin1(s.data(), qsizetype(s.size())), Qt::ISODate);
        if (!out->isValid()) return false;
        *out = out->toUTC();
        return true;
    }
    bool record(OptimalCuePoints& c) {
        static constexpr std::string_view keys[] = {"breakdownPoint", "buildupPoints", "dropPoints", "entryPoint",
                                                    "exitPoint",      "lastAnalyzed",  "peakEnergyPoint"};
        return object(keys, [&](size_t i) {
            switch (i) {
            case 0: return number(&c.breakdownPoint);
            case 1: return list(m_numbers, &c.buildupPoints, [&](double* v) { return number(v); });
            case 2: return list(m_drops, &c.dropPoints, [&](DropPoint* d) { return drop(d); });
            case 3: return number(&c.entryPoint);
            case 4: return number(&c.exitPoint);
            case 5: return date(&c.lastAnalyzed);
            default: return number(&c.peakEnergyPoint);
            }
        });
    }
    // Passes over one well-formed JSON value (strings may hold escapes and any bytes but control
    // characters here; the general reader judges the value's text afterwards).
    bool skipValue(int depth) {
        if (atEnd() || depth > 512) return false;
        switch (*m_p) {
        case '"': return skipString();
        case 't': return eatWord("true");
        case 'f': return eatWord("false");
        case 'n': return eatWord("null");
        case '[':
        case '{': {
            const bool isObject = *m_p == '{';
            const char close = isObject ? '}' : ']';
            ++m_p;
            space();
            if (eat(close)) return true;
            for (;;) {
                space();
                if (isObject) {
                    if (!skipString()) return false;
                    space();
                    if (!eat(':')) return false;
                    space();
                }
                if (!skipValue(depth + 1)) return false;
                space();
                if (eat(',')) continue;
                return eat(close);
            }
        }
        default: {
            bool integral = true;
            return numberText(&integral);
        }
        }
    }
    bool skipString() {
        if (!eat('"')) return false;
        while (!atEnd()) {
            const unsigned char c = static_cast<unsigned char>(*m_p);
            if (c == '"') {
                ++m_p;
                return true;
            }
            if (c < 0x20) return false;
            if (c >= 0x80) {
                if (!utf8Char()) return false;
            } else if (c == '\\') {
                ++m_p;
                char16_t unit = 0;
                if (!escape(&unit)) return false;
            } else {
                ++m_p;
            }
        }
        return false;
    }

    const char* m_begin;
    const char* m_p;
    const char* m_end;
    FileWindow* m_window = nullptr;
    QString m_error;
    const char* m_errorAt = nullptr;
    std::vector<double> m_numbers;
    std::vector<DropPoint> m_drops;
    GeneralMemo m_memo;
};

} // namespace

namespace {

// One pass and, for a damaged file, the salvage, over a reader made by `reader` and `salvager`.
template <typename MakeReader, typename MakeSalvager>
CacheRead readWith(MakeReader reader, MakeSalvager salvager, const std::function<bool()>& cancelled) {
    CacheRead out;
    QString error;
    {
        FastReader first = reader();
        if (first.run(out, cancelled)) return out;
        if (out.cancelled) return CacheRead{.cancelled = true};
        error = first.errorText();
    }
    out = CacheRead{};   // the salvage starts afresh; what the first pass made is let go first
    out.damaged = true;
    out.error = error;
    // Every member whose value is complete, one at a time, whatever comes after it.
    qsizetype members = 0;
    salvager().run([&](const QByteArray& keyText, const QByteArray& text) {
        if (out.cancelled || (++members % 1024 == 0 && cancelled && cancelled())) {
            out.cancelled = true;
            return;
        }
        QString key;
        if (!FastReader(keyText).wholeKey(&key)) key = QString::fromUtf8(keyText.mid(1, keyText.size() - 2));
        FastReader(text).one(out, key);
    });
    if (out.cancelled) return CacheRead{.cancelled = true};
    return out;
}

// Copies the file behind `fd` to `path` (a new file) a chunk at a time.
bool copyFile(int fd, const QString& path) {
    QFile out(path);
    if (!out.open(QIODevice::WriteOnly | QIODevice::NewOnly)) return false;
    QByteArray chunk(qsizetype(1) << 20, Qt::Uninitialized);
    for (off_t at = 0;;) {
        const ssize_t n = ::pread(fd, chunk.data(), size_t(chunk.size()), at);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return false;
        if (n == 0) return true;
        if (out.write(chunk.constData(), n) != n) return false;
        at += n;
    }
}

} // namespace

CacheRead readCacheFile(const QByteArray& content, const std::function<bool()>& cancelled) {
    return readWith([&] { return FastReader(content); }, [&] { return Salvager(content); }, cancelled);
}

FileRead readCacheFileAt(const QString& path, qint64 maxBytes, const std::function<bool()>& cancelled, const QString& copyTo) {
    FileRead r;
    const datafile::OpenResult file = datafile::openForReading(path, maxBytes);
    r.status = file.status;
    r.error = file.error;
    if (!file.ok()) return r;
    {
        FileWindow window(file.fd, file.size);
        if (!window.ok()) {
            r.status = datafile::Status::unreadable;
            r.error = QStringLiteral("no memory to read it in");
        } else {
            r.read = readWith([&] { return FastReader(window); },
                              [&] {
                                  window.restart();
                                  return Salvager(window);
                              },
                              cancelled);
        }
    }
    if (r.status == datafile::Status::ok && !r.read.cancelled && !copyTo.isEmpty() && (r.read.damaged || r.read.skippedCount > 0))
        r.copied = copyFile(file.fd, copyTo);
    ::close(file.fd);
    return r;
}

QByteArray encodeCache(const QHash<QString, OptimalCuePoints>& cache, QStringList* leftOut) {
    // The text of one JSON object holding every record, built a record at a time: inserting each
    // record into one QJsonObject first moves the keys already in it, a cost in the square of
    // their number. The keys go in the order that object keeps them in (ascending), and each
    // record is written by the same JSON writer one level deeper.
    QStringList keys;
    keys.reserve(cache.size());
    for (auto it = cache.begin(); it != cache.end(); ++it) {
        if (it->isFinite()) keys.append(it.key());
        else if (leftOut) leftOut->append(it.key());
    }
    keys.sort();
    QByteArray out("{\n");
    for (qsizetype i = 0; i < keys.size(); ++i) {
        // The key as the writer quotes it: {"key": 0} written compactly is {"<quoted key>:0}.
        const QByteArray member = QJsonDocument(QJsonObject{{keys[i], 0}}).toJson(QJsonDocument::Compact);
        const QByteArray record = QJsonDocument(toJson(cache.value(keys[i]))).toJson(QJsonDocument::Indented);
        if (out.capacity() < out.size() + 2 * record.size()) out.reserve(std::max(2 * out.capacity(), out.size() + 2 * record.size()));
        out += "    ";
        out.append(member.constData() + 1, member.size() - 4);   // without "{", ":0}"
        out += ": ";
        // Every line after the first one level deeper; the record's last newline left out.
        qsizetype from = 0;
        for (;;) {
            const qsizetype nl = record.indexOf('\n', from);
            if (nl < 0 || nl == record.size() - 1) {
                out.append(record.constData() + from, (nl < 0 ? record.size() : nl) - from);
                break;
            }
            out.append(record.constData() + from, nl + 1 - from);
            out += "    ";
            from = nl + 1;
        }
        out += i + 1 < keys.size() ? ",\n" : "\n";
    }
    out += "}\n";
    return out;
}

bool writeFileAtomically(const QString& path, const QByteArray& data, QString* error,
                         const std::function<void()>& afterFirstChunk) {
    QSaveFile f(path);
    if (!f.open(QIODevice::WriteOnly)) {
        if (error) *error = f.errorString();
        return false;
    }
    constexpr qsizetype chunk = 64 * 1024;
    for (qsizetype at = 0; at < data.size(); at += chunk) {
        const qsizetype len = std::min(chunk, data.size() - at);
        if (f.write(data.constData() + at, len) != len) {
            if (error) *error = f.errorString();
            f.cancelWriting();
            return false;
        }
        if (at == 0 && afterFirstChunk) {
            f.flush();
            afterFirstChunk();
        }
    }
    if (!f.commit()) {
        if (error) *error = f.errorString();
        return false;
    }
    return true;
}

struct CacheWriter::State {
    qint64 maxBytes = 0;
    std::mutex mutex;
    std::condition_variable idle;
    bool running = false;
    struct Job {
        QString path;
        QHash<QString, OptimalCuePoints> cache;
        Report report;
    };
    std::optional<Job> pending;
};

CacheWriter::CacheWriter(qint64 maxBytes) : m_state(std::make_shared<State>()) { m_state->maxBytes = maxBytes; }

CacheWriter::~CacheWriter() { waitForIdle(); }

void CacheWriter::save(const QString& path, QHash<QString, OptimalCuePoints> cache, Report report) {
    std::unique_lock lock(m_state->mutex);
    m_state->pending = State::Job{path, std::move(cache), std::move(report)};
    if (m_state->running) return;   // the running writer picks the newest content up next
    m_state->running = true;
    lock.unlock();
    std::shared_ptr<State> state = m_state;
    backgroundPool().start([state] {
        for (;;) {
            std::unique_lock lk(state->mutex);
            if (!state->pending) {
                state->running = false;
                state->idle.notify_all();
                return;
            }
            State::Job job = std::move(*state->pending);
            state->pending.reset();
            lk.unlock();
            Result r;
            r.path = job.path;
            const QByteArray data = encodeCache(job.cache, &r.leftOut);
            r.entries = int(job.cache.size()) - int(r.leftOut.size());
            if (data.size() > state->maxBytes)
                r.error = QStringLiteral("the cache would take %1 bytes, more than the %2 the file may have")
                              .arg(data.size())
                              .arg(state->maxBytes);
            else
                r.ok = writeFileAtomically(job.path, data, &r.error);
            if (r.ok) {
                const QFileInfo info(job.path);
                if (info.exists()) r.size = info.size();
            }
            if (job.report) job.report(r);
        }
    });
}

void CacheWriter::waitForIdle() {
    std::unique_lock lock(m_state->mutex);
    m_state->idle.wait(lock, [&] { return !m_state->running; });
}

// ---- loading ----

namespace {

std::mutex readerMutex;
CacheLoader::Reader testReader;

CacheLoader::Outcome loadFile(const QString& path, qint64 maxBytes, const QString& stamp, const CacheLoader::Reader& reader,
                              const std::function<bool()>& cancelled) {
    CacheLoader::Outcome o;
    o.path = path;
    // The next save replaces the file without what was left out: a damaged file, or one with
    // skipped records, is kept beside it for whoever wants to look.
    const QString copy = path + QStringLiteral(".damaged-") + stamp;
    if (!reader) {
        FileRead file = readCacheFileAt(path, maxBytes, cancelled, copy);
        o.status = file.status;
        o.error = file.error;
        o.read = std::move(file.read);
        if (file.copied) o.damagedCopy = copy;
        return o;
    }
    datafile::ReadResult file = reader(path, maxBytes);
    o.status = file.status;
    o.error = file.error;
    if (!file.ok() || cancelled()) return o;
    o.read = readCacheFile(file.bytes, cancelled);
    if (o.read.cancelled) return o;
    if (o.read.damaged || o.read.skippedCount > 0) {
        QFile out(copy);
        if (out.open(QIODevice::WriteOnly | QIODevice::NewOnly) && out.write(file.bytes) == file.bytes.size()) o.damagedCopy = copy;
    }
    return o;
}

} // namespace

struct CacheLoader::State {
    std::mutex mutex;
    std::condition_variable done;
    bool loading = false;    // started, outcome not handed over
    bool finished = false;   // the background read is over
    std::atomic<bool> cancelled{false};
    bool testReader = false;   // reads through a test's reader, which may use the test's objects
    Outcome outcome;
    std::function<void(Outcome)> ready;

    // GUI thread: hands the outcome over once the read is over, unless it was already.
    void deliver() {
        std::function<void(Outcome)> fn;
        Outcome o;
        {
            std::lock_guard lock(mutex);
            if (!loading || !finished) return;
            loading = false;
            fn = std::move(ready);
            o = std::move(outcome);
        }
        if (fn) fn(std::move(o));
    }
};

CacheLoader::~CacheLoader() {
    if (!m_state) return;
    cancel();
    // The read touches nothing but its own state and ends at its next look at the flag; only a
    // test's reader is waited for, as it may use the test's objects.
    if (!m_state->testReader) return;
    std::unique_lock lock(m_state->mutex);
    m_state->done.wait(lock, [&] { return m_state->finished; });
}

void CacheLoader::start(const QString& path, qint64 maxBytes, const QString& stamp, std::function<void(Outcome)> ready,
                        QObject* context) {
    auto state = std::make_shared<State>();
    state->loading = true;
    state->ready = std::move(ready);
    m_state = state;
    Reader reader;
    {
        std::lock_guard lock(readerMutex);
        reader = testReader;
    }
    state->testReader = bool(reader);
    QPointer<QObject> guard(context);
    backgroundPool().start([state, path, maxBytes, stamp, reader, guard] {
        Outcome o = loadFile(path, maxBytes, stamp, reader, [&state] { return state->cancelled.load(); });
        {
            std::lock_guard lock(state->mutex);
            if (!state->cancelled) state->outcome = std::move(o);
            state->finished = true;
        }
        state->done.notify_all();
        if (state->cancelled) return;
        mainthread::post([state, guard] {
            if (guard) state->deliver();
        });
    });
}

void CacheLoader::cancel() {
    if (!m_state) return;
    m_state->cancelled = true;
    std::lock_guard lock(m_state->mutex);
    m_state->loading = false;
    m_state->ready = nullptr;
}

bool CacheLoader::isLoading() const {
    if (!m_state) return false;
    std::lock_guard lock(m_state->mutex);
    return m_state->loading;
}

void CacheLoader::finishNow() { finishBy(QDeadlineTimer(QDeadlineTimer::Forever)); }

bool CacheLoader::finishBy(QDeadlineTimer deadline) {
    if (!m_state) return true;
    {
        std::unique_lock lock(m_state->mutex);
        const auto over = [&] { return m_state->finished; };
        if (deadline.isForever()) m_state->done.wait(lock, over);
        else if (!m_state->done.wait_until(lock, deadline.deadline<std::chrono::steady_clock>(), over)) return false;
    }
    m_state->deliver();
    return true;
}

CacheLoader::ReaderScope::ReaderScope(Reader reader) {
    std::lock_guard lock(readerMutex);
    testReader = std::move(reader);
}

CacheLoader::ReaderScope::~ReaderScope() {
    std::lock_guard lock(readerMutex);
    testReader = nullptr;
}

void ChangesWhileLoading::stored(const QString& key, const OptimalCuePoints& cues) { m_changes.push_back({key, cues, {}}); }

void ChangesWhileLoading::invalidated(const QStringList& keys) { m_changes.push_back({{}, std::nullopt, keys}); }

ChangesWhileLoading::Merged ChangesWhileLoading::replayOver(QHash<QString, OptimalCuePoints> loaded) {
    Merged m;
    m.cache = std::move(loaded);
    for (const Change& c : m_changes) {
        if (c.cues) {
            m.cache.insert(c.key, *c.cues);
            m.changed = true;
            continue;
        }
        int removed = 0;
        for (const QString& key : c.invalidated) removed += m.cache.remove(key) > 0;
        if (removed == 0) continue;
        m.invalidatedCounts.append(removed);
        m.changed = true;
    }
    m_changes.clear();
    return m;
}

} // namespace ryvo::cuepoints
