// Opening and closing the store file: what is refused and why, the database's own check where the
// file may not be as this program left it, the schema of a new store, and the indexes and
// once-per-store changes of an existing one.
#include "library/ModelStore.h"

#include "library/StoreMigrations.h"
#include "library/StoreSchema.h"
#include "library/SqliteHelpers.h"
#include "platform/Log.h"

#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QStringList>
#include <sqlite3.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

namespace ryvo {

using namespace storesql;

namespace {

bool createSchema(sqlite3* db, QString* error) {
    const QByteArray statements[] = {
        storeschema::createTracksTable(),
        "CREATE INDEX tracks_id ON tracks(id)",
        "CREATE TABLE track_artwork (track_rowid INTEGER PRIMARY KEY, data BLOB NOT NULL)",
        storeschema::createGenresTable(),
        "CREATE INDEX genres_id ON genres(id)",
        storeschema::createPlaylistsTable(),
        "CREATE INDEX playlists_id ON playlists(id)",
        QByteArray("CREATE TABLE ") + kMetaTable + " (key TEXT PRIMARY KEY, value TEXT NOT NULL)",
    };
    if (!exec(db, "BEGIN IMMEDIATE", error)) return false;
    for (const QByteArray& sql : statements) {
        if (!exec(db, sql.constData(), error)) {
            exec(db, "ROLLBACK");
            return false;
        }
    }
    // A new store is made with every once-per-store change already in it.
    QByteArray sql = QByteArray("INSERT INTO ") + kMetaTable + " (key, value) VALUES (?, ?), (?, ?)";
    for (size_t i = 0; i < storeMigrations().size(); ++i) sql += ", (?, ?)";
    Stmt meta(db, sql);
    bindText(meta.get(), 1, "schemaVersion");
    bindText(meta.get(), 2, ModelContainer::kSchemaVersion);
    bindText(meta.get(), 3, "models");
    bindText(meta.get(), 4, "Track,Genre,Playlist");
    int at = 5;
    for (const StoreMigration& m : storeMigrations()) {
        bindText(meta.get(), at++, m.key);
        bindText(meta.get(), at++, m.done);
    }
    if (!meta.ok() || !meta.run() || !exec(db, "COMMIT", error)) {
        if (error && error->isEmpty()) *error = meta.error();
        exec(db, "ROLLBACK");
        return false;
    }
    return true;
}
// The text index of the library search: every track's title, artist and genre case-folded a
// character at a time (as the search compares), cut into trigrams. It only narrows a search to
// candidate rows, which the exact test then decides, so it needs no positions (detail=none) and
// keeps its own copy of the folded text so a row's entry can always be removed by rowid.
// Triggers keep it in step with every write to the tracks table, whichever connection makes it.
const char* const kSearchIndexStatements[] = {
    "CREATE VIRTUAL TABLE track_search USING fts5(title, artist, genre, tokenize='trigram case_sensitive 1', "
    "detail=none, columnsize=0)",
    "INSERT INTO track_search (rowid, title, artist, genre) "
    "SELECT rowid, ryvo_fold(title), ryvo_fold(artist), ryvo_fold(genre) FROM tracks",
    "CREATE TRIGGER track_search_insert AFTER INSERT ON tracks BEGIN "
    "INSERT INTO track_search (rowid, title, artist, genre) "
    "VALUES (new.rowid, ryvo_fold(new.title), ryvo_fold(new.artist), ryvo_fold(new.genre)); END",
    "CREATE TRIGGER track_search_update AFTER UPDATE OF rowid, title, artist, genre ON tracks BEGIN "
    "DELETE FROM track_search WHERE rowid = old.rowid; "
    "INSERT INTO track_search (rowid, title, artist, genre) "
    "VALUES (new.rowid, ryvo_fold(new.title), ryvo_fold(new.artist), ryvo_fold(new.genre)); END",
    "CREATE TRIGGER track_search_delete AFTER DELETE ON tracks BEGIN DELETE FROM track_search WHERE rowid = old.rowid; END",
};

// The tempo-ordered listing index, rowid second: the lists' order (tempo, then the order the tracks
// were stored) is read straight off it instead of being sorted again within each tempo.
const char* const kListingIndex =
    "CREATE INDEX tracks_listing ON tracks(smartBPM, rowid, title, artist, genre, camelotKey, timeSignature, bpm, id)";

QByteArray schemaText(sqlite3* db, const char* type, const char* name) {
    Stmt q(db, "SELECT sql FROM sqlite_master WHERE type = ? AND name = ?");
    if (!q.ok()) return {};
    bindText(q.get(), 1, type);
    bindText(q.get(), 2, name);
    return q.step() == SQLITE_ROW ? columnText(q.get(), 0) : QByteArray();
}

} // namespace

bool storeschema::hasSearchIndex(sqlite3* db) {
    return !schemaText(db, "table", "track_search").isEmpty() && !schemaText(db, "trigger", "track_search_insert").isEmpty() &&
           !schemaText(db, "trigger", "track_search_update").isEmpty() &&
           !schemaText(db, "trigger", "track_search_delete").isEmpty();
}

namespace {

// (Re)builds the search index from the rows inside the caller's transaction. A SQLite without
// the full-text module leaves the store without it (searches then test every row); nothing
// else of the store depends on it.
bool buildSearchIndex(sqlite3* db, QString* error) {
    if (!exec(db, "SAVEPOINT search_index", error)) return false;
    bool ok = exec(db, "DROP TRIGGER IF EXISTS track_search_insert; DROP TRIGGER IF EXISTS track_search_update;"
                       "DROP TRIGGER IF EXISTS track_search_delete; DROP TABLE IF EXISTS track_search;",
                   error);
    QString why;
    for (const char* sql : kSearchIndexStatements) ok = ok && exec(db, sql, &why);
    if (ok) return exec(db, "RELEASE search_index", error);
    exec(db, "ROLLBACK TO search_index");
    exec(db, "RELEASE search_index");
    logLine(QStringLiteral("⚠️ The store has no search index (%1); searches read every track").arg(why));
    return true;
}

// Indexes the library's usual queries need; also added to stores made before they existed, all in
// one transaction so a store is never left half-indexed. One per sort order of the library lists,
// each carrying the id so a list of ids is read from the index alone; one in tempo order over the
// searched text and the fields the track choices read, which a search or the engine's library
// read scans instead of the rows: a row carries its beat grid and curves, and a field stored after
// them is reached only through the row's overflow pages. The narrower index of that kind that
// earlier stores hold, and the listing index in its earlier column order, are replaced; the
// search's text index is built from the rows when it is missing.
bool ensureIndexes(sqlite3* db, QString* error) {
    static const char* const statements[] = {
        "CREATE INDEX IF NOT EXISTS tracks_title ON tracks(title COLLATE NOCASE)",
        "CREATE INDEX IF NOT EXISTS tracks_analyzing ON tracks(isAnalyzing)",
        "CREATE INDEX IF NOT EXISTS tracks_by_smartBPM ON tracks(smartBPM, id)",
        "CREATE INDEX IF NOT EXISTS tracks_by_title ON tracks(title COLLATE NOCASE, id)",
        "CREATE INDEX IF NOT EXISTS tracks_by_artist ON tracks(artist COLLATE NOCASE, id)",
        "CREATE INDEX IF NOT EXISTS tracks_by_genre ON tracks(genre COLLATE NOCASE, id)",
        "CREATE INDEX IF NOT EXISTS tracks_by_addedDate ON tracks(addedDate, id)",
        "DROP INDEX IF EXISTS tracks_search",
    };
    const bool listingCurrent = schemaText(db, "index", "tracks_listing") == kListingIndex;
    const bool searchIndexed = storeschema::hasSearchIndex(db);
    if (listingCurrent && searchIndexed) return true;
    if (!exec(db, "BEGIN IMMEDIATE", error)) return false;
    bool ok = true;
    for (const char* sql : statements) ok = ok && exec(db, sql, error);
    if (ok && !listingCurrent) ok = exec(db, "DROP INDEX IF EXISTS tracks_listing", error) && exec(db, kListingIndex, error);
    if (ok && !searchIndexed) ok = buildSearchIndex(db, error);
    if (ok && exec(db, "COMMIT", error)) return true;
    exec(db, "ROLLBACK");
    return false;
}


// What the database's own check finds wrong with the store, or nothing. quick_check reads every
// page and checks each b-tree's structure (not that indexes match their tables, which the full
// integrity check does at several times the cost); the first problem stands for all.
QString storeDamage(sqlite3* db) {
    Stmt q(db, "PRAGMA quick_check(1)");
    if (!q.ok()) return sqliteError(db);
    if (q.step() != SQLITE_ROW) return sqliteError(db);
    const QString answer = QString::fromUtf8(columnText(q.get(), 0));
    return answer == QLatin1String("ok") ? QString() : answer;
}

qint64 pageCount(sqlite3* db) {
    Stmt q(db, "PRAGMA page_count");
    return q.ok() && q.step() == SQLITE_ROW ? sqlite3_column_int64(q.get(), 0) : -1;
}

// ---- the record of a clean close
//
// SQLite's atomic commit keeps a store whole through a crash or a power cut in the middle of a
// write: with write-ahead logging a commit is whole in the log or not there at all, and the next
// open replays or ignores it (synchronous=NORMAL may lose the last commits, never consistency).
// What the database's own check finds comes from outside those guarantees: a disk that lost or
// garbled pages, a flush the hardware did not honour, another program writing into the file, a
// copy taken while it was being written or without its log. So the check, which reads every page
// (seconds for a large library, before any window shows), runs whenever the file may have met
// such a thing since this program last saw it whole: unless the last run closed the store
// cleanly and the file is still exactly as that close left it (the same file, size and time of
// last change), as recorded beside it at the close. A run that crashed, was killed or lost power,
// or quit with the store still in use, leaves no record (or its log beside the store); any write
// to the file after the close changes its time of last change.

QString cleanCloseRecordOf(const QString& storeFile) { return storeFile + QStringLiteral("-closed"); }

// The file's identity, size and time of last change, as the record keeps them; empty when it
// cannot be read.
QByteArray fileStateOf(const QString& path, timespec* changed = nullptr) {
    struct stat st {};
    if (::stat(QFile::encodeName(path).constData(), &st) != 0) return {};
    if (changed) *changed = st.st_mtim;
    return QByteArray("ryvo-store-closed ") + QByteArray::number(qulonglong(st.st_dev)) + ' ' +
           QByteArray::number(qulonglong(st.st_ino)) + ' ' + QByteArray::number(qlonglong(st.st_size)) + ' ' +
           QByteArray::number(qlonglong(st.st_mtim.tv_sec)) + ' ' + QByteArray::number(qlonglong(st.st_mtim.tv_nsec));
}

// Records that the store was closed cleanly, when it was: its log is gone only once the last
// connection has closed and copied every commit into the file.
void recordCleanClose(const QString& storeFile) {
    const QString record = cleanCloseRecordOf(storeFile);
    if (QFileInfo::exists(storeFile + QStringLiteral("-wal"))) return;
    timespec changed{};
    const QByteArray state = fileStateOf(storeFile, &changed);
    if (state.isEmpty()) return;
    // A write after this moment must change the recorded time. The kernel stamps a write with its
    // coarse clock, so that clock must have passed the time recorded: within a tick of the close it
    // may not have yet. The wait is a few milliseconds at most; a file stamped ahead of this
    // machine's clock (a network disk's) gets no record, and so the check.
    const auto passed = [&] {
        timespec now{};
        clock_gettime(CLOCK_REALTIME_COARSE, &now);
        return now.tv_sec > changed.tv_sec || (now.tv_sec == changed.tv_sec && now.tv_nsec > changed.tv_nsec);
    };
    for (int i = 0; i < 50 && !passed(); ++i) ::usleep(1000);
    if (!passed()) return;
    QSaveFile f(record);
    if (f.open(QIODevice::WriteOnly) && f.write(state + '\n') == state.size() + 1) f.commit();
}

} // namespace

std::unique_ptr<ModelContainer> ModelContainer::open(const QString& storeFile, QString* error, OpenFailure* failure) {
    QString err;
    const QFileInfo info(storeFile);
    const bool exists = info.exists();
    // SQLite keeps its log and index files beside the file a link leads to.
    const QString file = exists ? info.canonicalFilePath() : storeFile;
    // Reading a store kept in write-ahead mode makes its log and index files; a refused store is
    // left as it was found, without them. Only files this open made, still empty in the log's
    // case, are removed.
    const QString wal = file + QStringLiteral("-wal"), shm = file + QStringLiteral("-shm");
    const bool walExisted = QFileInfo::exists(wal), shmExisted = QFileInfo::exists(shm);
    auto fail = [&](sqlite3* db, const QString& why, OpenFailure kind = OpenFailure::unusable) -> std::unique_ptr<ModelContainer> {
        QString reason = why;
        // Another connection kept its lock past the wait every read and write makes.
        if (db && ((sqlite3_errcode(db) & 0xff) == SQLITE_BUSY || (sqlite3_errcode(db) & 0xff) == SQLITE_LOCKED)) {
            kind = OpenFailure::inUse;
            reason = QStringLiteral("another program is using it, most likely Ryvo already running (%1)").arg(sqliteError(db));
        }
        if (db) {
            // The last connection to close copies the log into the file: not into a refused one.
            sqlite3_db_config(db, SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 1, nullptr);
            // A statement still open would keep the connection, and its files, open past this.
            sqlite3_close_v2(db);
        }
        if (exists && !walExisted && QFileInfo(wal).size() == 0) QFile::remove(wal);
        if (exists && !shmExisted && (walExisted || !QFileInfo::exists(wal))) QFile::remove(shm);
        if (error) *error = QStringLiteral("The store “%1” couldn’t be opened: %2").arg(info.fileName(), reason);
        if (failure) *failure = kind;
        return nullptr;
    };
    // What SQLite says when a read meets a damaged page.
    auto readError = [](sqlite3* db) {
        const int code = sqlite3_errcode(db) & 0xff;
        return code == SQLITE_CORRUPT ? QStringLiteral("it is damaged (%1)").arg(sqliteError(db)) : sqliteError(db);
    };
    // A link whose file is not there (its disk not mounted, say) is not a missing store: a new one
    // made at its end would stand in for the library until the disk came back.
    if (!exists && info.isSymLink())
        return fail(nullptr, QStringLiteral("it is a link to “%1”, which is not there").arg(info.symLinkTarget()));
    if (exists && !info.isFile()) return fail(nullptr, QStringLiteral("it is not a file"));

    sqlite3* db = nullptr;
    const int flags = SQLITE_OPEN_READWRITE | (exists ? 0 : SQLITE_OPEN_CREATE) | SQLITE_OPEN_NOMUTEX;
    if (sqlite3_open_v2(storeFile.toUtf8().constData(), &db, flags, nullptr) != SQLITE_OK)
        return fail(db, db ? sqliteError(db) : QStringLiteral("out of memory"));
    // The first read waits for another connection's lock as every later one does.
    storeschema::setBusyTimeout(db);
    // A store that can only be read would lose every import, analysis and playlist the session
    // makes, each save failing on its own; its log and index files need its folder writable.
    if (exists && sqlite3_db_readonly(db, "main") == 1)
        return fail(db, QStringLiteral("it can be read but not written (attempt to write a readonly database)"),
                    OpenFailure::readOnly);
    if (exists && !walExisted && !QFileInfo(QFileInfo(file).absolutePath()).isWritable())
        return fail(db, QStringLiteral("its folder cannot be written, and the store keeps its log beside it"),
                    OpenFailure::readOnly);

    // Whether the file is as the last clean close left it; the record holds for that close only.
    const QString recordFile = cleanCloseRecordOf(file);
    QByteArray record;
    if (QFile f(recordFile); f.open(QIODevice::ReadOnly)) record = f.read(512).trimmed();
    const bool closedCleanly = !record.isEmpty() && !walExisted && record == fileStateOf(file);

    // Look before writing anything: a foreign or damaged file must stay exactly as it is.
    QStringList tables;
    {
        Stmt q(db, "SELECT name FROM sqlite_master WHERE type = 'table'");
        if (!q.ok()) return fail(db, readError(db));
        int rc;
        while ((rc = q.step()) == SQLITE_ROW) tables << QString::fromUtf8(columnText(q.get(), 0));
        if (rc != SQLITE_DONE) return fail(db, readError(db));
    }
    if (!tables.isEmpty()) {
        if (!tables.contains(kMetaTable))
            return fail(db, QStringLiteral("it is not a library store (it holds the tables %1)").arg(tables.join(", ")));
        QString version;
        {
            Stmt q(db, QByteArray("SELECT value FROM ") + kMetaTable + " WHERE key = 'schemaVersion'");
            if (q.ok() && q.step() == SQLITE_ROW) version = QString::fromUtf8(columnText(q.get(), 0));
        }
        if (version != kSchemaVersion)
            return fail(db, QStringLiteral("its schema version %1 is not %2").arg(version.isEmpty() ? "(none)" : version, kSchemaVersion));
        for (const char* t : {"tracks", "track_artwork", "playlists", "genres"})
            if (!tables.contains(t)) return fail(db, QStringLiteral("its table %1 is missing").arg(t));
        // Its first page can be whole while pages past it are not; such a store reads part of
        // the library and a save would build on the damage. Unless the file is as this program
        // left it whole, the database's own check reads every page once before anything is written.
        if (!closedCleanly) {
            logLine(QStringLiteral("🩺 The store was not closed cleanly, or has changed since: checking every page"));
            if (const QString damage = storeDamage(db); !damage.isEmpty())
                return fail(db, QStringLiteral("it is damaged (%1)").arg(damage));
        }
    } else if (exists && pageCount(db) == 0) {
        // Only a missing file starts a new library. An empty file, or one cut to a byte, reads as
        // an empty database, which the schema would then be written over: the library it held
        // would be gone without a word.
        return fail(db, info.size() == 0 ? QStringLiteral("it is empty (0 bytes)")
                                         : QStringLiteral("it is damaged (it holds only %1 bytes)").arg(info.size()));
    }
    // From here the store may be written: the record no longer describes it.
    if (!record.isEmpty()) QFile::remove(recordFile);
    if (!storeschema::configureConnection(db, &err)) return fail(db, err);
    if (tables.isEmpty() && !createSchema(db, &err)) return fail(db, err);
    if (!tables.isEmpty() && !storeschema::addMissingTrackColumns(db, &err)) return fail(db, err);
    if (!tables.isEmpty() && !runStoreMigrations(db, &err)) return fail(db, err);
    if (!ensureIndexes(db, &err)) return fail(db, err);

    auto container = std::unique_ptr<ModelContainer>(new ModelContainer);
    container->m_path = storeFile;
    container->m_main.reset(new ModelContext(container.get(), db, true));
    return container;
}

ModelContainer::~ModelContainer() {
    m_main.reset();
    recordCleanClose(QFileInfo(m_path).canonicalFilePath());
}

} // namespace ryvo
