// Changes made once to each store written before them. Each is remembered in the store's meta
// table under its key, so it runs at most once per store; a new store is made with every key set.
#pragma once

#include <QString>
#include <optional>
#include <vector>

struct sqlite3;

namespace ryvo {

struct StoreMigration {
    const char* key;     // its meta key
    const char* done;    // the key's value once the store has had it
    // Reads what needs changing and writes it, inside the migration's transaction: the number of
    // tracks changed, or nothing (with *error set) to roll the whole migration back.
    std::optional<qsizetype> (*apply)(sqlite3* db, QString* error);
    const char* report;  // logged with the number of tracks changed (%1), when there are any
};

// Every migration, in the order they run.
const std::vector<StoreMigration>& storeMigrations();

// Runs each migration the store has not had, each in one transaction with its meta entry (a store
// is never left half-changed). False with *error set when one fails; those before it stay done.
bool runStoreMigrations(sqlite3* db, QString* error);

} // namespace ryvo
