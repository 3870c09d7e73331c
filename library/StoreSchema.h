// What the store's opening needs from the record tables and the connections, and what the
// contexts need from the opening. Internal to the store's sources.
#pragma once

#include <QByteArray>
#include <QString>

struct sqlite3;

namespace ryvo::storeschema {

// CREATE TABLE statements of the three record tables, from their column tables.
QByteArray createTracksTable();
QByteArray createGenresTable();
QByteArray createPlaylistsTable();
// A store written before a field was added lacks its column: the column is added, empty, so every
// row reads the field as absent (the field's own "not known" value) and the store stays loadable.
bool addMissingTrackColumns(sqlite3* db, QString* error);
// Sets up a new connection: its busy timeout, the store's SQL functions, write-ahead logging.
bool configureConnection(sqlite3* db, QString* error);
// How long a connection waits for another's lock before it gives up; every read and write waits
// so, the first read of the opening included.
void setBusyTimeout(sqlite3* db);
// Whether the store has its text index and the triggers that keep it.
bool hasSearchIndex(sqlite3* db);

} // namespace ryvo::storeschema
