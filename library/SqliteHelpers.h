// The few SQLite helpers the store's sources share: statements, plain execution, text and bytes in
// and out. Internal to the store (ModelStore, its opening and its migrations).
#pragma once

#include <QByteArray>
#include <QString>
#include <sqlite3.h>

namespace ryvo::storesql {

// The table of the store's own facts: its schema version and the once-per-store changes it has had.
inline constexpr const char* kMetaTable = "ryvo_meta";

inline QString sqliteError(sqlite3* db) { return QString::fromUtf8(sqlite3_errmsg(db)); }

class Stmt {
public:
    Stmt(sqlite3* db, const QByteArray& sql) : m_db(db) {
        if (sqlite3_prepare_v2(db, sql.constData(), int(sql.size()), &m_stmt, nullptr) != SQLITE_OK) m_stmt = nullptr;
    }
    ~Stmt() { sqlite3_finalize(m_stmt); }
    Stmt(const Stmt&) = delete;
    Stmt& operator=(const Stmt&) = delete;

    bool ok() const { return m_stmt != nullptr; }
    sqlite3_stmt* get() const { return m_stmt; }
    int step() { return sqlite3_step(m_stmt); }
    bool run() {   // a statement without rows
        const int rc = step();
        return rc == SQLITE_DONE || rc == SQLITE_ROW;
    }
    QString error() const { return sqliteError(m_db); }

private:
    sqlite3* m_db;
    sqlite3_stmt* m_stmt = nullptr;
};

inline bool exec(sqlite3* db, const char* sql, QString* error = nullptr) {
    char* msg = nullptr;
    if (sqlite3_exec(db, sql, nullptr, nullptr, &msg) == SQLITE_OK) return true;
    if (error) *error = msg ? QString::fromUtf8(msg) : sqliteError(db);
    sqlite3_free(msg);
    return false;
}

// Every value is a parameter, never spliced into SQL text.
inline void bindText(sqlite3_stmt* s, int i, const QByteArray& utf8) {
    sqlite3_bind_text(s, i, utf8.constData(), int(utf8.size()), SQLITE_TRANSIENT);
}
inline void bindBlob(sqlite3_stmt* s, int i, const void* data, qsizetype size) {
    // An empty buffer is still a value: a zero-length blob, not NULL.
    if (size == 0) sqlite3_bind_zeroblob(s, i, 0);
    else sqlite3_bind_blob(s, i, data, int(size), SQLITE_TRANSIENT);
}

inline QByteArray columnBytes(sqlite3_stmt* s, int c) {
    const void* p = sqlite3_column_blob(s, c);
    const int n = sqlite3_column_bytes(s, c);
    return p && n > 0 ? QByteArray(static_cast<const char*>(p), n) : QByteArray("");
}
inline QByteArray columnText(sqlite3_stmt* s, int c) {
    const auto* p = reinterpret_cast<const char*>(sqlite3_column_text(s, c));
    return p ? QByteArray(p, sqlite3_column_bytes(s, c)) : QByteArray();
}

} // namespace ryvo::storesql
