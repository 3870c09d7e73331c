#include "library/ModelStore.h"

#include "library/RecordValues.h"
#include "library/StoreSchema.h"
#include "library/SqliteHelpers.h"
#include "platform/Log.h"
#include "platform/MainThread.h"

#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QSet>
#include <QJsonArray>
#include <QJsonDocument>
#include <QMetaObject>
#include <QThread>
#include <algorithm>
#include <array>
#include <atomic>
#include <cmath>
#include <cstring>
#include <sqlite3.h>

namespace ryvo {

using namespace storesql;

// ---------------------------------------------------------------------------------------------
// Values in and out

namespace {

// ---- binding values (every value is a parameter, never spliced into SQL text)

QByteArray jsonArray(const QJsonArray& a) { return QJsonDocument(a).toJson(QJsonDocument::Compact); }

void bindValue(sqlite3_stmt* s, int i, const QUuid& v) { bindText(s, i, v.toString(QUuid::WithoutBraces).toUtf8()); }
void bindValue(sqlite3_stmt* s, int i, const QString& v) { bindText(s, i, v.toUtf8()); }
void bindValue(sqlite3_stmt* s, int i, const QUrl& v) { bindText(s, i, v.toEncoded()); }
void bindValue(sqlite3_stmt* s, int i, const QByteArray& v) { bindBlob(s, i, v.constData(), v.size()); }
void bindValue(sqlite3_stmt* s, int i, qint64 v) { sqlite3_bind_int64(s, i, v); }
void bindValue(sqlite3_stmt* s, int i, bool v) { sqlite3_bind_int(s, i, v ? 1 : 0); }
void bindValue(sqlite3_stmt* s, int i, double v) {
    // SQLite turns a NaN into NULL, which would read back as "absent".
    if (std::isnan(v)) bindText(s, i, "NaN");
    else sqlite3_bind_double(s, i, v);
}
void bindValue(sqlite3_stmt* s, int i, const QDateTime& v) {
    if (v.isValid()) sqlite3_bind_int64(s, i, v.toMSecsSinceEpoch());
    else sqlite3_bind_null(s, i);
}
void bindValue(sqlite3_stmt* s, int i, const QVector<double>& v) { bindBlob(s, i, v.constData(), v.size() * qsizetype(sizeof(double))); }
void bindValue(sqlite3_stmt* s, int i, const QVector<qint64>& v) { bindBlob(s, i, v.constData(), v.size() * qsizetype(sizeof(qint64))); }
void bindValue(sqlite3_stmt* s, int i, const QVector<VocalSegment>& v) { bindText(s, i, encodeVocalSegments(v)); }
void bindValue(sqlite3_stmt* s, int i, const QStringList& v) { bindText(s, i, jsonArray(QJsonArray::fromStringList(v))); }
void bindValue(sqlite3_stmt* s, int i, const QVector<QUuid>& v) {
    QJsonArray a;
    for (const QUuid& id : v) a.append(id.toString(QUuid::WithoutBraces));
    bindText(s, i, jsonArray(a));
}
template <typename T>
void bindValue(sqlite3_stmt* s, int i, const std::optional<T>& v) {
    if (v) bindValue(s, i, *v);
    else sqlite3_bind_null(s, i);
}

// ---- reading values; false with an error text when the stored value cannot be this type

std::optional<QJsonArray> columnJsonArray(sqlite3_stmt* s, int c) {
    const QJsonDocument doc = QJsonDocument::fromJson(columnText(s, c));
    if (!doc.isArray()) return std::nullopt;
    return doc.array();
}

// An id as stored ("8-4-4-4-12" hex digits) read straight from the column's bytes through a
// table (the general parse costs about ten times as much, and lists of 100,000 ids are read this
// way). Any other text takes the general parse.
constexpr std::array<signed char, 256> kHexValue = [] {
    std::array<signed char, 256> t{};
    for (auto& v : t) v = -1;
    for (int c = 0; c < 10; ++c) t[size_t('0' + c)] = static_cast<signed char>(c);
    for (int c = 0; c < 6; ++c) t[size_t('a' + c)] = t[size_t('A' + c)] = static_cast<signed char>(10 + c);
    return t;
}();

QUuid uuidFromText(const char* p, int n) {
    if (!p) return {};
    static constexpr int kPairAt[16] = {0, 2, 4, 6, 9, 11, 14, 16, 19, 21, 24, 26, 28, 30, 32, 34};
    if (n == 36 && p[8] == '-' && p[13] == '-' && p[18] == '-' && p[23] == '-') {
        uchar bytes[16];
        int bad = 0;
        for (int k = 0; k < 16; ++k) {
            const int hi = kHexValue[uchar(p[kPairAt[k]])], lo = kHexValue[uchar(p[kPairAt[k] + 1])];
            bad |= hi | lo;
            bytes[k] = uchar(hi << 4 | lo);
        }
        if (bad >= 0) return QUuid::fromRfc4122(QByteArrayView(reinterpret_cast<const char*>(bytes), 16));
    }
    return QUuid::fromString(QString::fromUtf8(p, n));
}

bool readValue(sqlite3_stmt* s, int c, QUuid& out, QString*) {
    out = uuidFromText(reinterpret_cast<const char*>(sqlite3_column_text(s, c)), sqlite3_column_bytes(s, c));
    return true;
}
bool readValue(sqlite3_stmt* s, int c, QString& out, QString*) { out = QString::fromUtf8(columnText(s, c)); return true; }
bool readValue(sqlite3_stmt* s, int c, QUrl& out, QString*) { out = QUrl::fromEncoded(columnText(s, c)); return true; }
bool readValue(sqlite3_stmt* s, int c, QByteArray& out, QString*) { out = columnBytes(s, c); return true; }
bool readValue(sqlite3_stmt* s, int c, qint64& out, QString*) { out = sqlite3_column_int64(s, c); return true; }
bool readValue(sqlite3_stmt* s, int c, bool& out, QString*) { out = sqlite3_column_int64(s, c) != 0; return true; }
bool readValue(sqlite3_stmt* s, int c, double& out, QString*) {
    out = sqlite3_column_type(s, c) == SQLITE_TEXT && columnText(s, c) == "NaN" ? std::nan("") : sqlite3_column_double(s, c);
    return true;
}
bool readValue(sqlite3_stmt* s, int c, QDateTime& out, QString*) {
    out = sqlite3_column_type(s, c) == SQLITE_NULL ? QDateTime() : QDateTime::fromMSecsSinceEpoch(sqlite3_column_int64(s, c));
    return true;
}
template <typename T>
bool readPacked(sqlite3_stmt* s, int c, QVector<T>& out, QString* error) {
    const QByteArray b = columnBytes(s, c);
    if (b.size() % qsizetype(sizeof(T)) != 0) {
        if (error) *error = QStringLiteral("packed list has a partial element");
        return false;
    }
    out.resize(b.size() / qsizetype(sizeof(T)));
    if (!b.isEmpty()) std::memcpy(out.data(), b.constData(), size_t(b.size()));
    return true;
}
bool readValue(sqlite3_stmt* s, int c, QVector<double>& out, QString* e) { return readPacked(s, c, out, e); }
bool readValue(sqlite3_stmt* s, int c, QVector<qint64>& out, QString* e) { return readPacked(s, c, out, e); }
bool readValue(sqlite3_stmt* s, int c, QVector<VocalSegment>& out, QString* e) {
    auto decoded = decodeVocalSegments(columnText(s, c), e);
    if (!decoded) return false;
    out = std::move(*decoded);
    return true;
}
bool readValue(sqlite3_stmt* s, int c, QStringList& out, QString* e) {
    auto a = columnJsonArray(s, c);
    if (!a) { if (e) *e = QStringLiteral("string list is not a JSON array"); return false; }
    out.clear();
    for (const QJsonValue& v : *a) out.append(v.toString());
    return true;
}
// An id list as this store writes it (a compact JSON array of ids in their 36-character form)
// read straight from the column's bytes; nullopt for any other text, which takes the JSON parse.
// The JSON parse copies the text and makes a value and a string for every id: a merge re-reading
// a playlist spent most of its time there.
std::optional<QVector<QUuid>> idListFromStoredText(const char* p, qsizetype n) {
    if (!p || n < 2 || p[0] != '[' || p[n - 1] != ']') return std::nullopt;
    QVector<QUuid> out;
    if (n == 2) return out;
    out.reserve((n - 1) / 39);
    constexpr qsizetype kQuoted = 38;   // '"' + 36 + '"'
    for (qsizetype i = 1;; i += kQuoted + 1) {
        if (n - 1 - i < kQuoted || p[i] != '"' || p[i + kQuoted - 1] != '"') return std::nullopt;
        // No escape, quote or control character: the JSON string is these bytes as they stand.
        for (qsizetype k = i + 1; k < i + kQuoted - 1; ++k)
            if (p[k] == '\\' || p[k] == '"' || uchar(p[k]) < 0x20) return std::nullopt;
        out.append(uuidFromText(p + i + 1, int(kQuoted - 2)));
        const char next = p[i + kQuoted];
        if (i + kQuoted == n - 1) return out;
        if (next != ',') return std::nullopt;
    }
}

bool readValue(sqlite3_stmt* s, int c, QVector<QUuid>& out, QString* e) {
    if (auto ids = idListFromStoredText(reinterpret_cast<const char*>(sqlite3_column_text(s, c)), sqlite3_column_bytes(s, c))) {
        out = std::move(*ids);
        return true;
    }
    auto a = columnJsonArray(s, c);
    if (!a) { if (e) *e = QStringLiteral("id list is not a JSON array"); return false; }
    out.clear();
    out.reserve(a->size());
    for (const QJsonValue& v : *a) out.append(QUuid::fromString(v.toString()));
    return true;
}
template <typename T>
bool readValue(sqlite3_stmt* s, int c, std::optional<T>& out, QString* e) {
    if (sqlite3_column_type(s, c) == SQLITE_NULL) {
        out.reset();
        return true;
    }
    T value{};
    if (!readValue(s, c, value, e)) return false;
    out = std::move(value);
    return true;
}

// Reads one field of a record by its type; but an id list whose stored text is the one last
// decoded into this record is kept as it is (a playlist's list of 100,000 ids would otherwise be
// decoded again on every merge of another context's save, whatever that save changed).
template <typename T>
bool readField(PersistentRecord&, sqlite3_stmt* s, int c, T& out, QString* e) { return readValue(s, c, out, e); }
bool readField(PersistentRecord& r, sqlite3_stmt* s, int c, QVector<QUuid>& out, QString* e) {
    auto& state = r.storeState();
    const auto* p = reinterpret_cast<const char*>(sqlite3_column_text(s, c));
    const qint64 n = sqlite3_column_bytes(s, c);
    const size_t hash = p ? qHash(QByteArrayView(p, n)) : 0;
    if (p && state.idListTextSize == n && state.idListTextHash == hash) return true;
    state.idListTextSize = -1;
    if (!readValue(s, c, out, e)) return false;
    if (p) {
        state.idListTextSize = n;
        state.idListTextHash = hash;
    }
    return true;
}

// Declared column types, for SQLite's type affinity.
template <typename T> struct SqlType { static constexpr const char* sql = "BLOB"; };
template <> struct SqlType<QString> { static constexpr const char* sql = "TEXT"; };
template <> struct SqlType<QUuid> { static constexpr const char* sql = "TEXT"; };
template <> struct SqlType<QUrl> { static constexpr const char* sql = "TEXT"; };
template <> struct SqlType<qint64> { static constexpr const char* sql = "INTEGER"; };
template <> struct SqlType<bool> { static constexpr const char* sql = "INTEGER"; };
template <> struct SqlType<double> { static constexpr const char* sql = "REAL"; };
template <> struct SqlType<QDateTime> { static constexpr const char* sql = "INTEGER"; };
template <> struct SqlType<QStringList> { static constexpr const char* sql = "TEXT"; };
template <> struct SqlType<QVector<QUuid>> { static constexpr const char* sql = "TEXT"; };
template <> struct SqlType<QVector<VocalSegment>> { static constexpr const char* sql = "TEXT"; };
template <typename T> struct SqlType<std::optional<T>> : SqlType<T> {};

} // namespace

// ---------------------------------------------------------------------------------------------
// Column tables: how each stored field of each record maps to a column.

template <typename R>
struct Column {
    const char* name;
    int field;
    const char* sqlType;
    bool external;
    bool lazy;   // in the table, but read on first use rather than with the row
    void (*bind)(const R&, sqlite3_stmt*, int);
    bool (*read)(R&, sqlite3_stmt*, int, QString*);
};

struct StoreAccess {
    static const std::vector<Column<Track>>& columns(const Track*) {
        static const std::vector<Column<Track>> cols = {
#define RYVO_EXT_Column false
#define RYVO_EXT_External true
#define RYVO_EXT_Lazy false
#define RYVO_LAZY_Column false
#define RYVO_LAZY_External false
#define RYVO_LAZY_Lazy true
#define RYVO_X(name, Name, Type, Storage)                                                        \
    {#name, int(Track::Field::name), SqlType<Type>::sql, RYVO_EXT_##Storage, RYVO_LAZY_##Storage, \
     [](const Track& r, sqlite3_stmt* s, int i) { bindValue(s, i, r.m_##name); },              \
     [](Track& r, sqlite3_stmt* s, int c, QString* e) { return readValue(s, c, r.m_##name, e); }},
            RYVO_TRACK_FIELDS(RYVO_X)
#undef RYVO_X
        };
        return cols;
    }
    static const std::vector<Column<Playlist>>& columns(const Playlist*) {
        static const std::vector<Column<Playlist>> cols = {
#define RYVO_X(name, Name, Type, Storage)                                                        \
    {#name, int(Playlist::Field::name), SqlType<Type>::sql, false, false,                              \
     [](const Playlist& r, sqlite3_stmt* s, int i) { bindValue(s, i, r.m_##name); },           \
     [](Playlist& r, sqlite3_stmt* s, int c, QString* e) { return readField(r, s, c, r.m_##name, e); }},
            RYVO_PLAYLIST_FIELDS(RYVO_X)
#undef RYVO_X
        };
        return cols;
    }
    static const std::vector<Column<Genre>>& columns(const Genre*) {
        static const std::vector<Column<Genre>> cols = {
#define RYVO_X(name, Name, Type, Storage)                                                        \
    {#name, int(Genre::Field::name), SqlType<Type>::sql, false, false,                                 \
     [](const Genre& r, sqlite3_stmt* s, int i) { bindValue(s, i, r.m_##name); },              \
     [](Genre& r, sqlite3_stmt* s, int c, QString* e) { return readValue(s, c, r.m_##name, e); }},
            RYVO_GENRE_FIELDS(RYVO_X)
#undef RYVO_X
        };
        return cols;
    }

    static const char* table(const Track*) { return "tracks"; }
    static const char* table(const Playlist*) { return "playlists"; }
    static const char* table(const Genre*) { return "genres"; }

    static PersistentRecord::StoreState& base(PersistentRecord& r) { return r.storeState(); }
    static void markPending(const Track& t, const std::bitset<64>& keep) { t.markPendingFields(keep); }
    static bool artworkFaulted(const Track& t) { return t.m_artworkDataFaulted; }
    // Whether an on-demand list field still waits in the store.
    static bool pending(const Track& t, int field) {
        switch (field) {
#define RYVO_PENDING_Column(name)
#define RYVO_PENDING_External(name)
#define RYVO_PENDING_Lazy(name) case int(Track::Field::name): return t.m_##name##Faulted;
#define RYVO_X(name, Name, Type, Storage) RYVO_PENDING_##Storage(name)
            RYVO_TRACK_FIELDS(RYVO_X)
#undef RYVO_X
        default: return false;
        }
    }
    static const std::optional<QByteArray>& rawArtwork(const Track& t) { return t.m_artworkData; }
    static void setRawArtwork(Track& t, std::optional<QByteArray> a) { t.m_artworkData = std::move(a); }
};

namespace {

template <typename R>
const std::vector<Column<R>>& columnsOf() { return StoreAccess::columns(static_cast<const R*>(nullptr)); }
template <typename R>
const char* tableOf() { return StoreAccess::table(static_cast<const R*>(nullptr)); }

// Stored columns (external fields excluded), comma-separated, in field order; the columns read on
// first use only when `withLazy`.
template <typename R>
QByteArray columnList(bool withLazy) {
    QByteArray out;
    for (const auto& c : columnsOf<R>()) {
        if (c.external || (c.lazy && !withLazy)) continue;
        if (!out.isEmpty()) out += ", ";
        out += '"';
        out += c.name;
        out += '"';
    }
    return out;
}

template <typename R>
QByteArray createTableSql() {
    QByteArray sql = QByteArray("CREATE TABLE ") + tableOf<R>() + " (rowid INTEGER PRIMARY KEY";
    for (const auto& c : columnsOf<R>()) {
        if (c.external) continue;
        sql += QByteArray(", \"") + c.name + "\" " + c.sqlType;
    }
    sql += ")";
    return sql;
}

// A store written before a field was added lacks its column: the column is added, empty, so every
// row reads the field as absent (the field's own "not known" value) and the store stays loadable.
template <typename R>
bool addMissingColumns(sqlite3* db, QString* error) {
    QSet<QByteArray> present;
    {
        Stmt q(db, QByteArray("PRAGMA table_info(") + tableOf<R>() + ")");
        if (!q.ok()) return false;
        while (q.step() == SQLITE_ROW) present.insert(QByteArray(columnText(q.get(), 1)));
    }
    for (const auto& c : columnsOf<R>()) {
        if (c.external || present.contains(QByteArray(c.name))) continue;
        const QByteArray sql = QByteArray("ALTER TABLE ") + tableOf<R>() + " ADD COLUMN \"" + c.name + "\" " + c.sqlType;
        if (!exec(db, sql.constData(), error)) return false;
    }
    return true;
}

// Case folding one character at a time, the comparison the search's case-insensitive containment
// makes: a text that contains the search text ignoring case folds to one that contains the folded
// search text exactly.
QString foldedForSearch(const QString& text) {
    const QList<uint> points = text.toUcs4();
    QString out;
    out.reserve(text.size());
    for (uint c : points) {
        const char32_t f = QChar::toCaseFolded(char32_t(c));
        if (QChar::requiresSurrogates(f)) {
            out += QChar(QChar::highSurrogate(f));
            out += QChar(QChar::lowSurrogate(f));
        } else {
            out += QChar(char16_t(f));
        }
    }
    return out;
}

// Rows named by the search's text index, tested once per row of a scan: a bit per rowid (rowids
// of a library are dense), or a sorted list when they are not.
class RowSet {
public:
    explicit RowSet(std::vector<sqlite3_int64> rows) : m_rows(std::move(rows)) {
        std::sort(m_rows.begin(), m_rows.end());
        if (m_rows.empty() || m_rows.front() < 0 || m_rows.back() >= kMaxBits) return;
        m_bits.assign(size_t(m_rows.back() / 64 + 1), 0);
        for (sqlite3_int64 r : m_rows) m_bits[size_t(r / 64)] |= quint64(1) << (r % 64);
        m_rows.clear();
    }
    bool contains(sqlite3_int64 row) const {
        if (m_rows.empty()) return row >= 0 && size_t(row / 64) < m_bits.size() && (m_bits[size_t(row / 64)] >> (row % 64) & 1);
        return std::binary_search(m_rows.begin(), m_rows.end(), row);
    }

private:
    static constexpr sqlite3_int64 kMaxBits = sqlite3_int64(1) << 27;
    std::vector<sqlite3_int64> m_rows;
    std::vector<quint64> m_bits;
};

// The pointer type a bound RowSet travels under (only C++ can bind one).
const char* const kRowSetType = "ryvo_rowset";

// contains(haystack, needle): the library search's case-insensitive containment, for text that
// the ASCII-only LIKE would get wrong.
void containsFunction(sqlite3_context* ctx, int, sqlite3_value** argv) {
    const auto text = [](sqlite3_value* v) {
        const auto* p = reinterpret_cast<const char*>(sqlite3_value_text(v));
        return p ? QString::fromUtf8(p, sqlite3_value_bytes(v)) : QString();
    };
    sqlite3_result_int(ctx, text(argv[0]).contains(text(argv[1]), Qt::CaseInsensitive) ? 1 : 0);
}

// ryvo_fold(text): the search index's form of a text (see foldedForSearch); NULL stays NULL.
void foldFunction(sqlite3_context* ctx, int, sqlite3_value** argv) {
    if (sqlite3_value_type(argv[0]) == SQLITE_NULL) return sqlite3_result_null(ctx);
    const auto* p = reinterpret_cast<const char*>(sqlite3_value_text(argv[0]));
    const int n = sqlite3_value_bytes(argv[0]);
    QByteArray out(p ? p : "", n);
    bool ascii = true;
    for (char& c : out) {
        if (uchar(c) >= 0x80) {
            ascii = false;
            break;
        }
        if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
    }
    if (!ascii) out = foldedForSearch(QString::fromUtf8(p, n)).toUtf8();
    sqlite3_result_text(ctx, out.constData(), int(out.size()), SQLITE_TRANSIENT);
}

// ryvo_in_rows(rowid, rows): whether the row is one of the bound RowSet's.
void inRowsFunction(sqlite3_context* ctx, int, sqlite3_value** argv) {
    const auto* rows = static_cast<const RowSet*>(sqlite3_value_pointer(argv[1], kRowSetType));
    sqlite3_result_int(ctx, rows && rows->contains(sqlite3_value_int64(argv[0])) ? 1 : 0);
}

} // namespace

void storeschema::setBusyTimeout(sqlite3* db) { sqlite3_busy_timeout(db, 10000); }

bool storeschema::configureConnection(sqlite3* db, QString* error) {
    setBusyTimeout(db);
    sqlite3_create_function_v2(db, "ryvo_contains", 2, SQLITE_UTF8 | SQLITE_DETERMINISTIC, nullptr, containsFunction,
                               nullptr, nullptr, nullptr);
    // Used by the search index's triggers, so marked safe for use from the schema.
    sqlite3_create_function_v2(db, "ryvo_fold", 1, SQLITE_UTF8 | SQLITE_DETERMINISTIC | SQLITE_INNOCUOUS, nullptr,
                               foldFunction, nullptr, nullptr, nullptr);
    sqlite3_create_function_v2(db, "ryvo_in_rows", 2, SQLITE_UTF8 | SQLITE_DIRECTONLY, nullptr, inRowsFunction, nullptr,
                               nullptr, nullptr);
    return exec(db, "PRAGMA journal_mode=WAL", error) && exec(db, "PRAGMA synchronous=NORMAL", error) &&
           exec(db, "PRAGMA foreign_keys=OFF", error);
}

QByteArray storeschema::createTracksTable() { return createTableSql<Track>(); }
QByteArray storeschema::createGenresTable() { return createTableSql<Genre>(); }
QByteArray storeschema::createPlaylistsTable() { return createTableSql<Playlist>(); }
bool storeschema::addMissingTrackColumns(sqlite3* db, QString* error) { return addMissingColumns<Track>(db, error); }

// ---------------------------------------------------------------------------------------------
// Context state

// The context's records by id. A record stays registered (the same record for the same id) for as
// long as anyone uses it; the table itself holds it only while it has unsaved changes, so a list
// scrolled over a large library does not keep every record it once showed.
template <typename R>
struct RecordTable {
    QHash<QUuid, std::weak_ptr<R>> registered;     // every live record of the context
    QHash<QUuid, std::shared_ptr<R>> inserted;     // not yet in the store
    QHash<QUuid, std::shared_ptr<R>> changed;      // in the store, fields written since
    QHash<QUuid, std::shared_ptr<R>> deleted;      // to be removed from the store
    qsizetype liveAfterPrune = 0;                  // registered records left by the last prune
    // The statement that re-reads one row, prepared on the first re-read and kept for the
    // context's life: every merge of another context's save re-reads rows.
    std::optional<Stmt> reloadQuery;
    bool hasChanges() const { return !inserted.isEmpty() || !changed.isEmpty() || !deleted.isEmpty(); }

    std::shared_ptr<R> live(const QUuid& id) const {
        auto it = registered.constFind(id);
        return it == registered.constEnd() ? nullptr : it->lock();
    }
    void add(const std::shared_ptr<R>& r) {
        registered.insert(r->id(), r);
        // Entries of records nobody holds any more are dropped once they could be half the table.
        if (registered.size() > 2 * liveAfterPrune + 1024) {
            registered.removeIf([](const auto& entry) { return entry.value().expired(); });
            liveAfterPrune = registered.size();
        }
    }
    // The live records, held for the caller's loop.
    std::vector<std::shared_ptr<R>> liveRecords() const {
        std::vector<std::shared_ptr<R>> out;
        out.reserve(size_t(registered.size()));
        for (const auto& w : registered)
            if (auto r = w.lock()) out.push_back(std::move(r));
        return out;
    }
};

struct ModelContext::Impl {
    sqlite3* db = nullptr;
    bool isMain = false;
    bool searchIndex = false;   // the store has the search's text index
    bool changeSignalPending = false;
    quint64 playlistsVersion = 0;
    quint64 playlistListVersion = 0;
    // storeVersion(): the last data_version read and the number handed out for it.
    qint64 dataVersion = -1;
    quint64 storeVersion = 0;
    // A playlist came or went: both what the playlists hold and which there are changed.
    void playlistsAddedOrRemoved() {
        ++playlistsVersion;
        ++playlistListVersion;
    }
    RecordTable<Track> tracks;
    RecordTable<Playlist> playlists;
    RecordTable<Genre> genres;

    RecordTable<Track>& tableFor(const Track*) { return tracks; }
    RecordTable<Playlist>& tableFor(const Playlist*) { return playlists; }
    RecordTable<Genre>& tableFor(const Genre*) { return genres; }
    template <typename R>
    RecordTable<R>& table() { return tableFor(static_cast<const R*>(nullptr)); }
};

namespace {

// Reads one row (rowid first, then the columns of selectSql) into `r`, skipping fields in `keep`.
template <typename R>
bool readRow(R& r, sqlite3_stmt* s, const std::bitset<64>& keep, QString* error) {
    int c = 1;
    for (const auto& col : columnsOf<R>()) {
        if (col.external || col.lazy) continue;
        if (!keep.test(size_t(col.field)) && !col.read(r, s, c, error)) {
            if (error) *error = QStringLiteral("%1.%2: %3").arg(tableOf<R>(), col.name, *error);
            return false;
        }
        ++c;
    }
    return true;
}

template <typename R>
QByteArray selectSql() {
    return QByteArray("SELECT rowid, ") + columnList<R>(false) + " FROM " + tableOf<R>();
}

} // namespace

// ---------------------------------------------------------------------------------------------
// ModelContainer


std::unique_ptr<ModelContext> ModelContainer::newBackgroundContext() {
    sqlite3* db = nullptr;
    if (sqlite3_open_v2(m_path.toUtf8().constData(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX, nullptr) != SQLITE_OK) {
        logLine(QStringLiteral("❌ Could not open a background store context: ") + (db ? sqliteError(db) : QString()));
        if (db) sqlite3_close(db);
        return nullptr;
    }
    QString err;
    storeschema::configureConnection(db, &err);
    return std::unique_ptr<ModelContext>(new ModelContext(this, db, false));
}

void ModelContainer::didSave(ModelContext* origin, const StoreChanges& changes) {
    if (origin == m_main.get() || changes.isEmpty() || !m_main) return;
    ModelContext* main = m_main.get();
    QMetaObject::invokeMethod(main, [main, changes] { main->mergeChanges(changes); }, Qt::QueuedConnection);
}

// ---------------------------------------------------------------------------------------------
// ModelContext

ModelContext::ModelContext(ModelContainer* container, sqlite3* db, bool isMain)
    : m_container(container), d(std::make_unique<Impl>()) {
    d->db = db;
    d->isMain = isMain;
    d->searchIndex = storeschema::hasSearchIndex(db);
}

namespace {
template <typename R>
void detachAll(RecordTable<R>& t, bool keepValues) {
    for (auto& r : t.liveRecords()) {
        // A record someone still holds keeps every value it stands for once its context is gone.
        if constexpr (std::is_same_v<R, Track>)
            if (keepValues) r->loadPendingFields();
        StoreAccess::base(*r).context = nullptr;
    }
    for (auto& r : t.deleted) StoreAccess::base(*r).context = nullptr;
}
} // namespace

ModelContext::~ModelContext() {
    // The main context goes with the application; a worker's records may be handed on.
    detachAll(d->tracks, !d->isMain);
    detachAll(d->playlists, false);
    detachAll(d->genres, false);
    d->tracks.reloadQuery.reset();
    d->playlists.reloadQuery.reset();
    d->genres.reloadQuery.reset();
    sqlite3_close(d->db);
}

namespace {

template <typename R>
void insertInto(ModelContext* ctx, RecordTable<R>& t, const std::shared_ptr<R>& r) {
    if (!r) return;
    auto& base = StoreAccess::base(*r);
    if (base.context == ctx && t.live(r->id()) == r) return;
    if constexpr (std::is_same_v<R, Track>) r->loadPendingFields();   // from the context it came from
    base.context = ctx;
    base.deleted = false;
    t.add(r);
    t.inserted.insert(r->id(), r);
}

template <typename R>
void removeFrom(RecordTable<R>& t, const std::shared_ptr<R>& r) {
    if (!r || !t.live(r->id())) return;
    // A deleted track may still be on a deck: it keeps its values after its row is gone.
    if constexpr (std::is_same_v<R, Track>) r->loadPendingFields();
    auto& base = StoreAccess::base(*r);
    t.registered.remove(r->id());
    t.changed.remove(r->id());
    if (t.inserted.remove(r->id())) {
        base.context = nullptr;   // never stored: just forget it
    } else {
        t.deleted.insert(r->id(), r);
    }
    base.deleted = true;
}

} // namespace

void ModelContext::insert(const TrackPtr& r) { insertInto(this, d->tracks, r); scheduleChangeSignal(); }
void ModelContext::insert(const PlaylistPtr& r) {
    insertInto(this, d->playlists, r);
    d->playlistsAddedOrRemoved();
    scheduleChangeSignal();
}
void ModelContext::insert(const GenrePtr& r) { insertInto(this, d->genres, r); scheduleChangeSignal(); }
void ModelContext::remove(const TrackPtr& r) { removeFrom(d->tracks, r); scheduleChangeSignal(); }
void ModelContext::remove(const PlaylistPtr& r) {
    removeFrom(d->playlists, r);
    d->playlistsAddedOrRemoved();
    scheduleChangeSignal();
}
void ModelContext::remove(const GenrePtr& r) { removeFrom(d->genres, r); scheduleChangeSignal(); }

void ModelContext::noteRecordChanged(PersistentRecord* record) {
    auto note = [&](auto& table, auto* typed) {
        if (!typed) return false;
        const QUuid id = typed->id();
        const auto live = table.live(id);
        if (!live || live.get() != typed) return true;
        if (!table.inserted.contains(id)) table.changed.insert(id, live);
        return true;
    };
    if (!note(d->tracks, dynamic_cast<Track*>(record))) {
        if (note(d->playlists, dynamic_cast<Playlist*>(record))) ++d->playlistsVersion;
        else note(d->genres, dynamic_cast<Genre*>(record));
    }
    scheduleChangeSignal();
}

void ModelContext::scheduleChangeSignal() {
    if (!d->isMain || d->changeSignalPending) return;
    d->changeSignalPending = true;
    QMetaObject::invokeMethod(this, [this] {
        d->changeSignalPending = false;
        Q_EMIT objectsDidChange();
    }, Qt::QueuedConnection);
}

namespace {

// A row whose id could not be read, given a new one: written back once the fetch has ended.
struct ReissuedId {
    qint64 rowId;
    QUuid id;
};

// Registers a freshly read row, or returns the context's existing record for that id. A row whose
// id is unreadable or empty gets a new id instead of being taken for another such row.
template <typename R>
std::shared_ptr<R> adoptRow(ModelContext* ctx, RecordTable<R>& t, sqlite3_stmt* s, QString* error,
                            std::vector<ReissuedId>& reissued) {
    // A record this context already has is the answer as it stands: the rest of its row (a
    // playlist's whole track list, say) is not decoded only to be dropped.
    static_assert(int(R::Field::id) == 0);
    QUuid id;
    readValue(s, 1, id, error);
    if (!id.isNull())
        if (auto known = t.live(id)) return known;
    auto r = std::make_shared<R>();
    if (!readRow(*r, s, {}, error)) return nullptr;
    if (r->id().isNull()) {
        const qint64 rowId = sqlite3_column_int64(s, 0);
        for (const auto& known : t.liveRecords())
            if (StoreAccess::base(*known).rowId == rowId) return known;
        const QUuid fresh = QUuid::createUuid();
        r->setId(fresh);   // no context yet: not a change to save
        reissued.push_back({rowId, fresh});
        logLine(QStringLiteral("⚠️ A %1 record (row %2) has an unreadable id; loaded under the new id %3")
                    .arg(QString::fromLatin1(tableOf<R>()))
                    .arg(rowId)
                    .arg(fresh.toString(QUuid::WithoutBraces)));
    }
    if (auto known = t.live(r->id())) return known;
    if (t.deleted.contains(r->id())) return nullptr;
    auto& base = StoreAccess::base(*r);
    base.context = ctx;
    base.rowId = sqlite3_column_int64(s, 0);
    if constexpr (std::is_same_v<R, Track>) StoreAccess::markPending(*r, {});
    t.add(r);
    return r;
}

template <typename R>
std::vector<std::shared_ptr<R>> fetchAll(ModelContext* ctx, sqlite3* db, RecordTable<R>& t, quint64& storeVersion,
                                         const QByteArray& where, const std::function<void(sqlite3_stmt*)>& bind,
                                         const QByteArray& order) {
    std::vector<std::shared_ptr<R>> out;
    Stmt q(db, selectSql<R>() + where + order);
    if (!q.ok()) {
        logLine(QStringLiteral("❌ Store fetch failed: ") + q.error());
        return out;
    }
    if (bind) bind(q.get());
    int rc;
    std::vector<ReissuedId> reissued;
    while ((rc = q.step()) == SQLITE_ROW) {
        QString err;
        if (auto r = adoptRow(ctx, t, q.get(), &err, reissued)) out.push_back(std::move(r));
        else if (!err.isEmpty()) logLine(QStringLiteral("❌ Skipping an unreadable %1 record: %2").arg(tableOf<R>(), err));
    }
    if (rc != SQLITE_DONE) logLine(QStringLiteral("❌ Store fetch failed: ") + q.error());
    // The new ids are stored once the rows have been read, so the record keeps its id next time.
    for (const ReissuedId& r : reissued) {
        Stmt up(db, QByteArray("UPDATE ") + tableOf<R>() + " SET id = ? WHERE rowid = ?");
        bool ok = up.ok();
        if (ok) {
            bindValue(up.get(), 1, r.id);
            sqlite3_bind_int64(up.get(), 2, r.rowId);
            ok = up.run();
        }
        if (!ok) logLine(QStringLiteral("❌ Could not store the new id of row %1: %2").arg(r.rowId).arg(up.error()));
    }
    // This connection's own writes leave its data_version as it was: the version handed out
    // before no longer tells what the store holds.
    if (!reissued.empty()) storeVersion = 0;
    return out;
}

} // namespace

std::vector<TrackPtr> ModelContext::fetchTracks(const TrackFetch& fetch) {
    QByteArray where;
    QStringList conditions;
    if (fetch.id) conditions << "id = ?";
    if (fetch.isAnalyzing) conditions << "isAnalyzing = ?";
    if (!conditions.isEmpty()) where = " WHERE " + conditions.join(" AND ").toUtf8();
    QByteArray order;
    if (fetch.sortBy) {
        const auto& col = columnsOf<Track>()[size_t(*fetch.sortBy)];
        if (!col.external) {
            order = QByteArray(" ORDER BY \"") + col.name + "\"" +
                    (std::strcmp(col.sqlType, "TEXT") == 0 ? " COLLATE NOCASE" : "") +
                    (fetch.ascending ? " ASC" : " DESC") + ", rowid";
        }
    }
    auto bind = [&](sqlite3_stmt* s) {
        int i = 1;
        if (fetch.id) bindValue(s, i++, *fetch.id);
        if (fetch.isAnalyzing) bindValue(s, i++, *fetch.isAnalyzing);
    };
    auto out = fetchAll<Track>(this, d->db, d->tracks, d->storeVersion, where, bind, order);

    // Records inserted here but not saved yet belong in the answer too.
    bool addedPending = false;
    for (const auto& r : d->tracks.inserted) {
        if (fetch.id && r->id() != *fetch.id) continue;
        if (fetch.isAnalyzing && r->isAnalyzing() != *fetch.isAnalyzing) continue;
        out.push_back(r);
        addedPending = true;
    }
    if (fetch.filter) std::erase_if(out, [&](const TrackPtr& t) { return !fetch.filter(*t); });
    if (addedPending && fetch.sortBy) {
        const Track::Field f = *fetch.sortBy;
        std::stable_sort(out.begin(), out.end(), [&](const TrackPtr& a, const TrackPtr& b) {
            const QVariant va = fieldValue(*a, f), vb = fieldValue(*b, f);
            const int c = va.typeId() == QMetaType::QString
                              ? QString::compare(va.toString(), vb.toString(), Qt::CaseInsensitive)
                              : int(QVariant::compare(va, vb) == QPartialOrdering::Less ? -1
                                    : QVariant::compare(va, vb) == QPartialOrdering::Greater ? 1 : 0);
            return fetch.ascending ? c < 0 : c > 0;
        });
    }
    return out;
}

TrackPtr ModelContext::track(const QUuid& id) {
    if (auto known = d->tracks.live(id)) return known;
    TrackFetch f;
    f.id = id;
    auto found = fetchTracks(f);
    return found.empty() ? nullptr : found.front();
}

namespace {

// A track query ready to run. A search of three characters or more first asks the text index for
// the rows holding every trigram of the folded search text: a few such rows are read by rowid,
// many are picked out of the ordered scan; either way the exact test of the plain search decides
// (the index finds a superset), so the answer is the same as a scan of every row.
struct TrackQueryRun {
    QByteArray sql;
    QByteArray needle;                   // parameter 1: the exact test's text
    QByteArray match;                    // parameter 2 when the rows are read by rowid
    std::optional<RowSet> rows;          // parameter 2 when the scan picks them out
    bool noRows = false;                 // the index names no row: nothing to read
    void bind(sqlite3_stmt* s) const {
        if (!needle.isEmpty()) bindText(s, 1, needle);
        if (!match.isEmpty()) bindText(s, 2, match);
        else if (rows) sqlite3_bind_pointer(s, 2, const_cast<RowSet*>(&*rows), kRowSetType, nullptr);
    }
};

// Up to this many candidate rows are read by rowid; past it one ordered scan is cheaper than the
// scattered reads of the large rows.
constexpr size_t kRowsReadById = 1000;

// The text index's query for a search text: trigrams of the folded text, each quoted (so no
// character of it is query syntax), all required. A few trigrams from along the text narrow as
// well as all of them, and each one more costs a pass over its rows. Empty when the index cannot
// answer: under three characters, a NUL (the exact test ends the text there) or broken UTF-16.
QByteArray searchIndexQuery(const QString& search) {
    constexpr qsizetype kMaxTrigrams = 4;
    if (search.contains(QChar(0)) || !search.isValidUtf16()) return {};
    const QList<uint> points = foldedForSearch(search).toUcs4();
    if (points.size() < 3) return {};
    const qsizetype count = points.size() - 2;
    QList<QByteArray> trigrams;
    for (qsizetype k = 0; k < std::min(count, kMaxTrigrams); ++k) {
        // First and last included, the rest evenly between.
        const qsizetype at = count <= kMaxTrigrams ? k : k * (count - 1) / (kMaxTrigrams - 1);
        QByteArray trigram = QString::fromUcs4(reinterpret_cast<const char32_t*>(points.constData() + at), 3).toUtf8();
        if (!trigrams.contains(trigram)) trigrams << trigram;
    }
    QByteArray out;
    for (QByteArray& t : trigrams) out += (out.isEmpty() ? "\"" : " \"") + t.replace('"', "\"\"") + '"';
    return out;
}

// The LIKE pattern the search tests `search` by, if it is tested so: ASCII (LIKE ignores ASCII
// case only) without NUL (which ends a pattern), its wildcards escaped so they match themselves.
// SQLite fails a LIKE whose pattern is over its limit (50,000 bytes) instead of answering: such a
// text is tested like a non-ASCII one, which has no limit.
std::optional<QByteArray> likePattern(sqlite3* db, const QString& search) {
    for (QChar c : search)
        if (c.unicode() >= 0x80 || c.unicode() == 0) return std::nullopt;
    QString escaped = search;
    escaped.replace('\\', "\\\\").replace('%', "\\%").replace('_', "\\_");
    QByteArray pattern = ('%' + escaped + '%').toUtf8();
    if (pattern.size() > sqlite3_limit(db, SQLITE_LIMIT_LIKE_PATTERN_LENGTH, -1)) return std::nullopt;
    return pattern;
}

// SELECT <columns> FROM tracks, narrowed and sorted as the query says. Every piece of SQL text
// comes from the schema, never from the query's text.
TrackQueryRun prepareTrackQuery(sqlite3* db, bool searchIndex, const TrackQuery& query, const char* columns) {
    TrackQueryRun run;
    const auto& col = columnsOf<Track>()[size_t(query.sortBy)];
    const char* sortColumn = col.external ? "smartBPM" : col.name;
    const bool text = !col.external && std::strcmp(col.sqlType, "TEXT") == 0;
    QByteArray sql = QByteArray("SELECT ") + columns + " FROM tracks";
    if (!query.search.isEmpty()) {
        QByteArray exact;
        if (std::optional<QByteArray> pattern = likePattern(db, query.search)) {
            run.needle = std::move(*pattern);
            exact = "(title LIKE ?1 ESCAPE '\\' OR artist LIKE ?1 ESCAPE '\\' OR genre LIKE ?1 ESCAPE '\\')";
        } else {
            run.needle = query.search.toUtf8();
            exact = "(ryvo_contains(title, ?1) OR ryvo_contains(artist, ?1) OR ryvo_contains(genre, ?1))";
        }
        const QByteArray match = searchIndex ? searchIndexQuery(query.search) : QByteArray();
        bool indexed = false;
        std::vector<sqlite3_int64> candidates;
        if (!match.isEmpty()) {
            Stmt q(db, "SELECT rowid FROM track_search WHERE track_search MATCH ?");
            if (q.ok()) {
                bindText(q.get(), 1, match);
                int rc;
                while ((rc = q.step()) == SQLITE_ROW) candidates.push_back(sqlite3_column_int64(q.get(), 0));
                indexed = rc == SQLITE_DONE;
            }
            if (!indexed)
                logLine(QStringLiteral("⚠️ The store's search index did not answer (%1); reading every track").arg(q.error()));
        }
        if (indexed && candidates.empty()) {
            run.noRows = true;
            return run;
        }
        if (indexed && candidates.size() <= kRowsReadById) {
            run.match = match;
            sql += " WHERE rowid IN (SELECT rowid FROM track_search WHERE track_search MATCH ?2) AND " + exact;
        } else if (indexed) {
            run.rows.emplace(std::move(candidates));
            sql += " WHERE ryvo_in_rows(rowid, ?2) AND " + exact;
        } else {
            sql += " WHERE " + exact;
        }
    }
    sql += QByteArray(" ORDER BY \"") + sortColumn + "\"" + (text ? " COLLATE NOCASE" : "") +
           (query.ascending ? " ASC" : " DESC") + ", rowid";
    run.sql = sql;
    return run;
}
// Runs a prepared track query and hands each row to `row`. False only when the statement could
// not be prepared; either failure is logged as the store's fetch failure.
template <class Row>
bool forEachTrackRow(sqlite3* db, const TrackQueryRun& run, Row&& row) {
    if (run.noRows) return true;
    Stmt q(db, run.sql);
    if (!q.ok()) {
        logLine(QStringLiteral("❌ Store fetch failed: ") + q.error());
        return false;
    }
    run.bind(q.get());
    int rc;
    while ((rc = q.step()) == SQLITE_ROW) row(q.get());
    if (rc != SQLITE_DONE) logLine(QStringLiteral("❌ Store fetch failed: ") + q.error());
    return true;
}

} // namespace

QVector<TrackSummary> ModelContext::fetchTrackSummaries(const TrackQuery& query) {
    QVector<TrackSummary> out;
    const TrackQueryRun run =
        prepareTrackQuery(d->db, d->searchIndex, query, "id, title, genre, camelotKey, timeSignature, bpm, smartBPM");
    QString err;
    forEachTrackRow(d->db, run, [&](sqlite3_stmt* row) {
        TrackSummary s;
        readValue(row, 0, s.id, &err);
        if (s.id.isNull()) return;   // such a row gets its id when its record is first fetched
        readValue(row, 1, s.title, &err);
        readValue(row, 2, s.genre, &err);
        readValue(row, 3, s.camelotKey, &err);
        readValue(row, 4, s.timeSignature, &err);
        readValue(row, 5, s.bpm, &err);
        readValue(row, 6, s.smartBPM, &err);
        out.push_back(std::move(s));
    });
    return out;
}

QVector<QUuid> ModelContext::fetchTrackIds(const TrackQuery& query) {
    QVector<QUuid> out;
    const TrackQueryRun run = prepareTrackQuery(d->db, d->searchIndex, query, "id");
    const bool ran = forEachTrackRow(d->db, run, [&](sqlite3_stmt* row) {
        const QUuid id = uuidFromText(reinterpret_cast<const char*>(sqlite3_column_text(row, 0)), sqlite3_column_bytes(row, 0));
        if (!d->tracks.deleted.contains(id)) out.push_back(id);
    });
    if (!ran) return out;
    for (const auto& r : d->tracks.inserted) {
        if (!query.search.isEmpty() && !r->title().contains(query.search, Qt::CaseInsensitive) &&
            !r->artist().contains(query.search, Qt::CaseInsensitive) && !r->genre().contains(query.search, Qt::CaseInsensitive))
            continue;
        out.push_back(r->id());
    }
    return out;
}

ModelContext::SearchTexts ModelContext::fetchTrackSearchTexts(const TrackQuery& query) {
    SearchTexts out;
    const TrackQueryRun run = prepareTrackQuery(d->db, d->searchIndex, query, "id, title, artist, genre");
    forEachTrackRow(d->db, run, [&](sqlite3_stmt* row) {
        out.ids.push_back(uuidFromText(reinterpret_cast<const char*>(sqlite3_column_text(row, 0)), sqlite3_column_bytes(row, 0)));
        for (int c = 1; c <= 3; ++c) {
            const char* text = reinterpret_cast<const char*>(sqlite3_column_text(row, c));
            const qsizetype at = out.texts.size();
            if (c > 1) out.texts.append('\0');
            if (text) out.texts.append(text, qsizetype(std::strlen(text)));
            for (char* p = out.texts.data() + at; p != out.texts.data() + out.texts.size(); ++p)
                if (*p >= 'A' && *p <= 'Z') *p = char(*p - 'A' + 'a');
        }
        out.ends.push_back(qint32(out.texts.size()));
    });
    return out;
}

bool ModelContext::searchesByLike(const QString& text) const {
    return !text.isEmpty() && likePattern(d->db, text).has_value();
}

quint64 ModelContext::storeVersion() {
    // Numbers are handed out from one count for every context, so a number is never another
    // context's (or another state's of this one).
    static std::atomic<quint64> handedOut{0};
    Stmt q(d->db, "PRAGMA data_version");
    const qint64 version = q.ok() && q.step() == SQLITE_ROW ? sqlite3_column_int64(q.get(), 0) : -1;
    if (version < 0 || version != d->dataVersion || d->storeVersion == 0) {
        d->dataVersion = version;
        d->storeVersion = ++handedOut;
    }
    return d->storeVersion;
}

namespace {
// " WHERE id IN (?, ?, …)" with n parameters, for reads of a chunk of ids.
QByteArray idInList(qsizetype n) {
    QByteArray where = " WHERE id IN (";
    for (qsizetype i = 0; i < n; ++i) where += i ? ", ?" : "?";
    return where + ")";
}
} // namespace

QVector<TrackListing> ModelContext::fetchTrackListings(const QVector<QUuid>& ids) {
    QVector<TrackListing> out;
    constexpr qsizetype kChunk = 500;   // well below SQLite's limit of bound parameters
    for (qsizetype start = 0; start < ids.size(); start += kChunk) {
        const qsizetype n = std::min(kChunk, ids.size() - start);
        Stmt q(d->db, "SELECT id, title, artist, genre, smartBPM, duration FROM tracks" + idInList(n));
        if (!q.ok()) {
            logLine(QStringLiteral("❌ Store fetch failed: ") + q.error());
            return out;
        }
        for (qsizetype i = 0; i < n; ++i) bindValue(q.get(), int(i + 1), ids[start + i]);
        QString err;
        int rc;
        while ((rc = q.step()) == SQLITE_ROW) {
            TrackListing t;
            readValue(q.get(), 0, t.id, &err);
            if (t.id.isNull()) continue;
            readValue(q.get(), 1, t.title, &err);
            readValue(q.get(), 2, t.artist, &err);
            readValue(q.get(), 3, t.genre, &err);
            readValue(q.get(), 4, t.smartBPM, &err);
            readValue(q.get(), 5, t.duration, &err);
            out.push_back(std::move(t));
        }
        if (rc != SQLITE_DONE) {
            logLine(QStringLiteral("❌ Store fetch failed: ") + q.error());
            return out;
        }
    }
    return out;
}

std::vector<TrackPtr> ModelContext::tracks(const QVector<QUuid>& ids) {
    QHash<QUuid, TrackPtr> found;
    QVector<QUuid> missing;
    for (const QUuid& id : ids) {
        if (auto known = d->tracks.live(id)) found.insert(id, std::move(known));
        else if (!id.isNull()) missing.push_back(id);
    }
    constexpr qsizetype kChunk = 500;   // well below SQLite's limit of bound parameters
    for (qsizetype start = 0; start < missing.size(); start += kChunk) {
        const qsizetype n = std::min(kChunk, missing.size() - start);
        auto rows = fetchAll<Track>(this, d->db, d->tracks, d->storeVersion, idInList(n),
                                    [&](sqlite3_stmt* s) {
                                        for (qsizetype i = 0; i < n; ++i) bindValue(s, int(i + 1), missing[start + i]);
                                    },
                                    {});
        for (auto& r : rows) found.insert(r->id(), std::move(r));
    }
    std::vector<TrackPtr> out;
    out.reserve(size_t(ids.size()));
    for (const QUuid& id : ids)
        if (auto it = found.constFind(id); it != found.constEnd()) out.push_back(*it);
    return out;
}

int ModelContext::trackCount() {
    Stmt q(d->db, "SELECT COUNT(*) FROM tracks");
    const int stored = q.ok() && q.step() == SQLITE_ROW ? sqlite3_column_int(q.get(), 0) : 0;
    return stored + int(d->tracks.inserted.size()) - int(d->tracks.deleted.size());
}

QHash<QUrl, QUuid> ModelContext::trackIdsByFileURL() {
    QHash<QUrl, QUuid> out;
    Stmt q(d->db, "SELECT id, fileURL FROM tracks WHERE fileURL IS NOT NULL");
    if (!q.ok()) {
        logLine(QStringLiteral("❌ Store fetch failed: ") + q.error());
        return out;
    }
    QString err;
    int rc;
    while ((rc = q.step()) == SQLITE_ROW) {
        QUuid id;
        QUrl url;
        readValue(q.get(), 0, id, &err);
        readValue(q.get(), 1, url, &err);
        if (!id.isNull() && !url.isEmpty()) out.insert(url, id);
    }
    if (rc != SQLITE_DONE) logLine(QStringLiteral("❌ Store fetch failed: ") + q.error());
    return out;
}

std::vector<PlaylistPtr> ModelContext::fetchPlaylists() {
    static const QByteArray order = " ORDER BY name COLLATE NOCASE, rowid";
    // The window holds every playlist: their order then comes from the names and ids alone,
    // instead of every track list being read into the sort only for the rows to be dropped (20
    // crates of 500 tracks made this several milliseconds on the GUI thread). One row this context
    // does not hold, or cannot name, and the rows are read whole as before.
    std::vector<PlaylistPtr> out;
    {
        Stmt q(d->db, "SELECT id FROM playlists" + order);
        bool allHeld = q.ok();
        int rc = SQLITE_DONE;
        while (allHeld && (rc = q.step()) == SQLITE_ROW) {
            QUuid id;
            QString err;
            readValue(q.get(), 0, id, &err);
            PlaylistPtr held = id.isNull() ? nullptr : d->playlists.live(id);
            if (held) out.push_back(std::move(held));
            else allHeld = false;
        }
        if (!allHeld || rc != SQLITE_DONE) out = fetchAll<Playlist>(this, d->db, d->playlists, d->storeVersion, {}, {}, order);
    }
    for (const auto& r : d->playlists.inserted) out.push_back(r);
    std::stable_sort(out.begin(), out.end(), playlistNameBefore);
    return out;
}

quint64 ModelContext::playlistsVersion() const { return d->playlistsVersion; }
quint64 ModelContext::playlistListVersion() const { return d->playlistListVersion; }

PlaylistPtr ModelContext::playlist(const QUuid& id) {
    if (auto known = d->playlists.live(id)) return known;
    auto found = fetchAll<Playlist>(this, d->db, d->playlists, d->storeVersion, " WHERE id = ?",
                                    [&](sqlite3_stmt* s) { bindValue(s, 1, id); }, {});
    return found.empty() ? nullptr : found.front();
}

std::vector<GenrePtr> ModelContext::fetchGenres() {
    auto out = fetchAll<Genre>(this, d->db, d->genres, d->storeVersion, {}, {}, " ORDER BY sortOrder, rowid");
    for (const auto& r : d->genres.inserted) out.push_back(r);
    return out;
}

bool ModelContext::hasChanges() const {
    return d->tracks.hasChanges() || d->playlists.hasChanges() || d->genres.hasChanges();
}

void ModelContext::loadPendingFields(const Track& track) {
    const qint64 rowId = StoreAccess::base(const_cast<Track&>(track)).rowId;
    if (rowId == 0) return;
    QByteArray cols;
    std::vector<const Column<Track>*> wanted;
    for (const auto& c : columnsOf<Track>()) {
        if (!c.lazy || !StoreAccess::pending(track, c.field)) continue;
        cols += QByteArray(cols.isEmpty() ? "\"" : ", \"") + c.name + "\"";
        wanted.push_back(&c);
    }
    if (wanted.empty()) return;
    Stmt q(d->db, "SELECT " + cols + " FROM tracks WHERE rowid = ?");
    if (!q.ok()) {
        logLine(QStringLiteral("❌ Could not read a track's stored lists: ") + q.error());
        return;
    }
    sqlite3_bind_int64(q.get(), 1, rowId);
    if (q.step() != SQLITE_ROW) return;
    Track& t = const_cast<Track&>(track);   // filling in what the record already stands for
    for (size_t i = 0; i < wanted.size(); ++i) {
        QString err;
        if (!wanted[i]->read(t, q.get(), int(i), &err))
            logLine(QStringLiteral("❌ The stored %1 of track %2 is unreadable: %3")
                        .arg(QString::fromLatin1(wanted[i]->name), track.id().toString(QUuid::WithoutBraces), err));
    }
}

bool ModelContext::hasArtwork(const Track& track) {
    const qint64 rowId = StoreAccess::base(const_cast<Track&>(track)).rowId;
    if (rowId == 0) return false;
    // length() of a blob comes from the row's header: the cover's pages are not read.
    Stmt q(d->db, "SELECT length(data) FROM track_artwork WHERE track_rowid = ?");
    if (!q.ok()) return false;
    sqlite3_bind_int64(q.get(), 1, rowId);
    return q.step() == SQLITE_ROW && sqlite3_column_int64(q.get(), 0) > 0;
}

std::optional<QByteArray> ModelContext::loadArtwork(const Track& track) {
    const qint64 rowId = StoreAccess::base(const_cast<Track&>(track)).rowId;
    if (rowId == 0) return std::nullopt;
    Stmt q(d->db, "SELECT data FROM track_artwork WHERE track_rowid = ?");
    if (!q.ok()) return std::nullopt;
    sqlite3_bind_int64(q.get(), 1, rowId);
    if (q.step() != SQLITE_ROW) return std::nullopt;
    return columnBytes(q.get(), 0);
}

namespace {

bool writeArtwork(sqlite3* db, qint64 rowId, const std::optional<QByteArray>& data, QString* error) {
    Stmt del(db, "DELETE FROM track_artwork WHERE track_rowid = ?");
    if (!del.ok()) { *error = del.error(); return false; }
    sqlite3_bind_int64(del.get(), 1, rowId);
    if (!del.run()) { *error = del.error(); return false; }
    if (!data) return true;
    Stmt ins(db, "INSERT INTO track_artwork (track_rowid, data) VALUES (?, ?)");
    if (!ins.ok()) { *error = ins.error(); return false; }
    sqlite3_bind_int64(ins.get(), 1, rowId);
    bindValue(ins.get(), 2, *data);
    if (!ins.run()) { *error = ins.error(); return false; }
    return true;
}

// Writes one table's pending changes inside the open transaction.
template <typename R>
bool saveTable(sqlite3* db, RecordTable<R>& t, StoreChanges& changes, std::vector<PersistentRecord::StoreState*>& newRows, QString* error) {
    const char* table = tableOf<R>();
    for (const auto& r : t.deleted) {
        const qint64 rowId = StoreAccess::base(*r).rowId;
        if (rowId == 0) continue;
        Stmt del(db, QByteArray("DELETE FROM ") + table + " WHERE rowid = ?");
        if (!del.ok()) { *error = del.error(); return false; }
        sqlite3_bind_int64(del.get(), 1, rowId);
        if (!del.run()) { *error = del.error(); return false; }
        if constexpr (std::is_same_v<R, Track>)
            if (!writeArtwork(db, rowId, std::nullopt, error)) return false;
        changes.deleted.insert(r->id());
    }
    if (!t.inserted.isEmpty()) {
        QByteArray placeholders;
        for (const auto& c : columnsOf<R>())
            if (!c.external) placeholders += placeholders.isEmpty() ? "?" : ", ?";
        Stmt ins(db, QByteArray("INSERT INTO ") + table + " (" + columnList<R>(true) + ") VALUES (" + placeholders + ")");
        if (!ins.ok()) { *error = ins.error(); return false; }
        for (const auto& r : t.inserted) {
            sqlite3_reset(ins.get());
            int i = 1;
            for (const auto& c : columnsOf<R>())
                if (!c.external) c.bind(*r, ins.get(), i++);
            if (!ins.run()) { *error = ins.error(); return false; }
            auto& base = StoreAccess::base(*r);
            base.rowId = sqlite3_last_insert_rowid(db);
            newRows.push_back(&base);
            if constexpr (std::is_same_v<R, Track>) {
                if (!StoreAccess::artworkFaulted(*r) && StoreAccess::rawArtwork(*r) &&
                    !writeArtwork(db, base.rowId, StoreAccess::rawArtwork(*r), error))
                    return false;
            }
            changes.inserted.insert(r->id());
        }
    }
    for (const auto& r : t.changed) {
        auto& base = StoreAccess::base(*r);
        QByteArray sets;
        for (const auto& c : columnsOf<R>())
            if (!c.external && base.changed.test(size_t(c.field)))
                sets += QByteArray(sets.isEmpty() ? "" : ", ") + "\"" + c.name + "\" = ?";
        if (!sets.isEmpty()) {
            Stmt up(db, QByteArray("UPDATE ") + table + " SET " + sets + " WHERE rowid = ?");
            if (!up.ok()) { *error = up.error(); return false; }
            int i = 1;
            for (const auto& c : columnsOf<R>())
                if (!c.external && base.changed.test(size_t(c.field))) c.bind(*r, up.get(), i++);
            sqlite3_bind_int64(up.get(), i, base.rowId);
            if (!up.run()) { *error = up.error(); return false; }
        }
        if constexpr (std::is_same_v<R, Track>) {
            if (base.changed.test(size_t(Track::Field::artworkData)) &&
                !writeArtwork(db, base.rowId, StoreAccess::rawArtwork(*r), error))
                return false;
        }
        changes.updated.insert(r->id());
    }
    return true;
}

template <typename R>
void markSaved(RecordTable<R>& t) {
    for (auto& r : t.liveRecords()) StoreAccess::base(*r).changed.reset();
    for (auto& r : t.deleted) StoreAccess::base(*r).context = nullptr;
    t.inserted.clear();
    t.changed.clear();
    t.deleted.clear();
}

// Re-reads records of a table from their rows, through the table's one statement for it.
template <typename R>
class RowReloader {
public:
    RowReloader(sqlite3* db, RecordTable<R>& t) : m_db(db), m_query(t.reloadQuery) {}

    // Re-reads one record from its row, but for the fields in `keep`; false when the row is gone.
    bool reload(R& r, const std::bitset<64>& keep) {
        auto& base = StoreAccess::base(r);
        if (base.rowId == 0) return false;
        if (!m_query) m_query.emplace(m_db, selectSql<R>() + " WHERE rowid = ?");
        if (!m_query->ok()) {   // prepared again next time: the store may have been busy
            m_query.reset();
            return false;
        }
        sqlite3_stmt* q = m_query->get();
        sqlite3_bind_int64(q, 1, base.rowId);
        QString err;
        const bool read = m_query->step() == SQLITE_ROW && readRow(r, q, keep, &err);
        // Reset at once: a statement left on its row would hold the store's snapshot open.
        sqlite3_reset(q);
        if (!read) return false;
        // Fields this context changed itself stay; the others are read again on first use.
        if constexpr (std::is_same_v<R, Track>) StoreAccess::markPending(r, keep);
        return true;
    }

private:
    sqlite3* m_db;
    std::optional<Stmt>& m_query;
};

template <typename R>
void rollbackTable(sqlite3* db, RecordTable<R>& t) {
    for (auto& r : t.inserted) {
        auto& base = StoreAccess::base(*r);
        base.context = nullptr;
        base.rowId = 0;
        base.changed.reset();
        t.registered.remove(r->id());
    }
    for (auto& r : t.deleted) {
        StoreAccess::base(*r).deleted = false;
        t.add(r);
        t.changed.insert(r->id(), r);   // reload below
    }
    RowReloader<R> reloader(db, t);
    for (auto& r : t.changed) {
        auto& base = StoreAccess::base(*r);
        base.changed.reset();
        if (!reloader.reload(*r, {})) {
            base.deleted = true;
            base.context = nullptr;
            t.registered.remove(r->id());
        }
    }
    t.inserted.clear();
    t.changed.clear();
    t.deleted.clear();
}

} // namespace

bool ModelContext::save(QString* error) {
    if (!hasChanges()) return true;
    QString err;
    StoreChanges changes;
    changes.playlists = d->playlists.hasChanges();
    changes.playlistsAddedOrRemoved = !d->playlists.inserted.isEmpty() || !d->playlists.deleted.isEmpty();
    std::vector<PersistentRecord::StoreState*> newRows;
    bool ok = exec(d->db, "BEGIN IMMEDIATE", &err) && saveTable(d->db, d->tracks, changes, newRows, &err) &&
              saveTable(d->db, d->playlists, changes, newRows, &err) && saveTable(d->db, d->genres, changes, newRows, &err) &&
              exec(d->db, "COMMIT", &err);
    if (!ok) {
        // Damage found while writing is told as such, not as one more failed write.
        const int code = sqlite3_errcode(d->db) & 0xff;
        if (code == SQLITE_CORRUPT || code == SQLITE_NOTADB) err = QStringLiteral("the library file is damaged (%1)").arg(err);
        exec(d->db, "ROLLBACK");
        for (auto* r : newRows) r->rowId = 0;
        rollback();
        if (error) *error = err;
        return false;
    }
    markSaved(d->tracks);
    markSaved(d->playlists);
    markSaved(d->genres);
    d->storeVersion = 0;   // the connection's own commits do not move its data_version
    Q_EMIT didSave();
    m_container->didSave(this, changes);
    return true;
}

void ModelContext::rollback() {
    if (d->playlists.hasChanges()) d->playlistsAddedOrRemoved();
    rollbackTable(d->db, d->tracks);
    rollbackTable(d->db, d->playlists);
    rollbackTable(d->db, d->genres);
    scheduleChangeSignal();
}

namespace {
template <typename R>
bool mergeTable(sqlite3* db, RecordTable<R>& t, const StoreChanges& changes) {
    bool any = false;
    RowReloader<R> reloader(db, t);
    for (const QUuid& id : changes.updated) {
        // A record nobody holds any more is read afresh when next asked for.
        const auto r = t.live(id);
        if (!r) continue;
        // Fields this context changed itself stay as they are; the rest follow the store.
        reloader.reload(*r, StoreAccess::base(*r).changed);
        any = true;
    }
    for (const QUuid& id : changes.deleted) {
        const auto r = t.live(id);
        if (!r || t.inserted.contains(id)) continue;
        auto& base = StoreAccess::base(*r);
        base.deleted = true;
        base.context = nullptr;
        t.changed.remove(id);
        t.registered.remove(id);
        any = true;
    }
    // Changes of records this context never read still change what its lists show.
    return any || !changes.inserted.isEmpty() || !changes.updated.isEmpty() || !changes.deleted.isEmpty();
}
} // namespace

void ModelContext::mergeChanges(const StoreChanges& changes) {
    bool any = mergeTable(d->db, d->tracks, changes);
    any = mergeTable(d->db, d->playlists, changes) || any;
    any = mergeTable(d->db, d->genres, changes) || any;
    if (changes.playlists) ++d->playlistsVersion;
    if (changes.playlistsAddedOrRemoved) ++d->playlistListVersion;
    if (any) scheduleChangeSignal();
}

} // namespace ryvo
