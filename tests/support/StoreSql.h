// Raw SQL on a store file, for tests that damage or inspect a store behind its back (a trigger that
// refuses writes stands in for a full or read-only disk). Link PkgConfig::SQLITE3 to use it.
#pragma once

#include <QString>
#include <sqlite3.h>

namespace ryvo::test {

// The program's own connections come and go on its workers (a library read opens one and closes
// it), and a connection that opens or closes holds the file's locks for a moment: without a wait
// for the lock, a statement here would fail with "database is locked" now and then.
inline sqlite3* openStore(const QString& storePath) {
    sqlite3* db = nullptr;
    sqlite3_open(storePath.toUtf8().constData(), &db);
    sqlite3_busy_timeout(db, 30000);
    return db;
}

// Runs one or more statements; false when one fails.
inline bool execSql(const QString& storePath, const char* sql) {
    sqlite3* db = openStore(storePath);
    const bool ok = sqlite3_exec(db, sql, nullptr, nullptr, nullptr) == SQLITE_OK;
    sqlite3_close(db);
    return ok;
}

// The first column of the first row, as text (empty when there is no row).
inline QString queryText(const QString& storePath, const char* sql) {
    sqlite3* db = openStore(storePath);
    sqlite3_stmt* s = nullptr;
    QString out;
    if (sqlite3_prepare_v2(db, sql, -1, &s, nullptr) == SQLITE_OK && sqlite3_step(s) == SQLITE_ROW)
        out = QString::fromUtf8(reinterpret_cast<const char*>(sqlite3_column_text(s, 0)));
    sqlite3_finalize(s);
    sqlite3_close(db);
    return out;
}

} // namespace ryvo::test
