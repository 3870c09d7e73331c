#include "library/StoreMigrations.h"

#include "library/SqliteHelpers.h"
#include "library/TempoGrid.h"
#include "library/TrackEnergy.h"
#include "platform/Log.h"

#include <cmath>
#include <cstring>
#include <sqlite3.h>

namespace ryvo {

using namespace storesql;

namespace {

bool isNumericColumn(sqlite3_stmt* s, int c) {
    const int type = sqlite3_column_type(s, c);
    return type == SQLITE_FLOAT || type == SQLITE_INTEGER;
}

template <typename T>
std::vector<T> packedColumn(sqlite3_stmt* s, int c) {
    const QByteArray b = columnBytes(s, c);
    std::vector<T> out(size_t(b.size()) / sizeof(T));
    if (!out.empty() && b.size() % qsizetype(sizeof(T)) == 0) std::memcpy(out.data(), b.constData(), out.size() * sizeof(T));
    else out.clear();
    return out;
}

// Energies stored by analyses made before the level scale of library/TrackEnergy.h are the raw
// channel-0 RMS of the file (0.04–0.45 on loud dance music), below every high-energy transition
// rule. Such a track can be told apart: it has no grid confidence (every analysis on the level
// scale stores one), it was analysed (an analysis date and a stored RMS level, not under analysis),
// and its energy is the raw RMS its stored level gives, not the scaled one. Only its energy is
// rewritten, to what the analysis gives today from that same RMS; every other field is kept and
// no track is sent back to analysis (a track left marked for analysis is one the clean-up may
// delete). Where the two readings lie too close to tell apart they differ too little to matter,
// and the energy is kept.
std::optional<qsizetype> rescaleRawEnergies(sqlite3* db, QString* error) {
    const auto fail = [&](const QString& why) -> std::optional<qsizetype> {
        if (error) *error = why;
        return std::nullopt;
    };
    std::vector<std::pair<sqlite3_int64, double>> rescaled;
    {
        Stmt q(db, "SELECT rowid, energy, rmsDB FROM tracks WHERE gridConfidence IS NULL AND rmsDB IS NOT NULL "
                   "AND analyzedDate IS NOT NULL AND isAnalyzing = 0");
        if (!q.ok()) return fail(sqliteError(db));
        int rc;
        while ((rc = q.step()) == SQLITE_ROW) {
            if (!isNumericColumn(q.get(), 1) || !isNumericColumn(q.get(), 2)) continue;
            const double energy = sqlite3_column_double(q.get(), 1), rmsDB = sqlite3_column_double(q.get(), 2);
            if (!std::isfinite(energy) || !std::isfinite(rmsDB) || !(energy > 0)) continue;
            const double raw = std::pow(10.0, rmsDB / 20.0);   // the raw reading the level gives
            const double scaled = trackenergy::fromRMS(raw);   // and the scaled one
            const double toRaw = std::abs(energy - raw), toScaled = std::abs(energy - scaled);
            // Channel 0 alone may sit a few dB off the channels' mean level.
            const bool rawLike = std::abs(20.0 * std::log10(energy) - rmsDB) <= 6.0;
            if (rawLike && toRaw < toScaled && std::abs(raw - scaled) >= 0.05)
                rescaled.emplace_back(sqlite3_column_int64(q.get(), 0), trackenergy::fromRMS(energy));
        }
        if (rc != SQLITE_DONE) return fail(sqliteError(db));
    }
    Stmt u(db, "UPDATE tracks SET energy = ? WHERE rowid = ?");
    if (!u.ok()) return fail(sqliteError(db));
    for (const auto& [row, energy] : rescaled) {
        sqlite3_reset(u.get());
        sqlite3_bind_double(u.get(), 1, energy);
        sqlite3_bind_int64(u.get(), 2, row);
        if (!u.run()) return fail(u.error());
    }
    return qsizetype(rescaled.size());
}

// Analyses made before the tempo and the grid were kept together moved `smartBPM` by the genre's
// tempo range (×2, ×½, ×1.5) and left the grid at the detected tempo, and a genre change moved the
// tempo alone: the engine then ramps a deck to one tempo and phases it on a grid of another. Each
// such pair is made to agree (tempogrid::reconcile): with the user's genre the grid follows its
// tempo where it can; a tempo a guessed genre moved, or one the grid cannot follow, goes back to the
// grid's. Nothing else of the track changes and nothing is sent back to analysis.
std::optional<qsizetype> reconcileTempoGrids(sqlite3* db, QString* error) {
    const auto fail = [&](const QString& why) -> std::optional<qsizetype> {
        if (error) *error = why;
        return std::nullopt;
    };
    struct Change {
        sqlite3_int64 row;
        tempogrid::Reconciled to;
    };
    std::vector<Change> changes;
    {
        Stmt q(db, "SELECT rowid, smartBPM, bpm, beatGrid, beatGridSampleFrames, beatGridSampleRate, duration, genre, genreSource "
                   "FROM tracks WHERE beatGrid IS NOT NULL");
        if (!q.ok()) return fail(sqliteError(db));
        int rc;
        while ((rc = q.step()) == SQLITE_ROW) {
            sqlite3_stmt* r = q.get();
            tempogrid::BeatGrid grid{packedColumn<double>(r, 3), packedColumn<int64_t>(r, 4), sqlite3_column_double(r, 5)};
            if (grid.frames.size() != grid.seconds.size()) grid.frames.clear();
            const std::optional<QString> source =
                sqlite3_column_type(r, 8) == SQLITE_NULL ? std::nullopt : std::optional<QString>(QString::fromUtf8(columnText(r, 8)));
            const bool user = tempogrid::userGenre(source, QString::fromUtf8(columnText(r, 7)));
            auto to = tempogrid::reconcile(sqlite3_column_double(r, 1), sqlite3_column_double(r, 2), grid,
                                           sqlite3_column_double(r, 6), user);
            if (to.changed) changes.push_back({sqlite3_column_int64(r, 0), std::move(to)});
        }
        if (rc != SQLITE_DONE) return fail(sqliteError(db));
    }
    Stmt tempo(db, "UPDATE tracks SET smartBPM = ? WHERE rowid = ?");
    Stmt beats(db, "UPDATE tracks SET beatGrid = ?, beatGridSampleFrames = CASE WHEN beatGridSampleFrames IS NULL "
                   "THEN NULL ELSE ? END WHERE rowid = ?");
    if (!tempo.ok() || !beats.ok()) return fail(sqliteError(db));
    for (const Change& c : changes) {
        sqlite3_reset(tempo.get());
        sqlite3_bind_double(tempo.get(), 1, c.to.tempo);
        sqlite3_bind_int64(tempo.get(), 2, c.row);
        if (!tempo.run()) return fail(tempo.error());
        if (!c.to.grid) continue;
        sqlite3_reset(beats.get());
        const auto& g = *c.to.grid;
        bindBlob(beats.get(), 1, g.seconds.data(), qsizetype(g.seconds.size() * sizeof(double)));
        bindBlob(beats.get(), 2, g.frames.data(), qsizetype(g.frames.size() * sizeof(int64_t)));
        sqlite3_bind_int64(beats.get(), 3, c.row);
        if (!beats.run()) return fail(beats.error());
    }
    return qsizetype(changes.size());
}

// Whether the store has had the migration; nothing when its meta table cannot be read.
std::optional<bool> hasHad(sqlite3* db, const StoreMigration& m) {
    Stmt q(db, QByteArray("SELECT value FROM ") + kMetaTable + " WHERE key = ?");
    if (!q.ok()) return std::nullopt;
    bindText(q.get(), 1, m.key);
    return q.step() == SQLITE_ROW && columnText(q.get(), 0) == m.done;
}

bool runMigration(sqlite3* db, const StoreMigration& m, QString* error) {
    const std::optional<bool> had = hasHad(db, m);
    if (!had) {
        if (error) *error = sqliteError(db);
        return false;
    }
    if (*had) return true;
    if (!exec(db, "BEGIN IMMEDIATE", error)) return false;
    const auto fail = [&](const QString& why) {
        if (error) *error = why;
        exec(db, "ROLLBACK");
        return false;
    };
    QString why;
    const std::optional<qsizetype> changed = m.apply(db, &why);
    if (!changed) return fail(why);
    Stmt meta(db, QByteArray("INSERT OR REPLACE INTO ") + kMetaTable + " (key, value) VALUES (?, ?)");
    if (!meta.ok()) return fail(sqliteError(db));
    bindText(meta.get(), 1, m.key);
    bindText(meta.get(), 2, m.done);
    if (!meta.run()) return fail(meta.error());
    if (!exec(db, "COMMIT", &why)) return fail(why);
    if (*changed > 0) logLine(QString::fromUtf8(m.report).arg(*changed));
    return true;
}

} // namespace

const std::vector<StoreMigration>& storeMigrations() {
    static const std::vector<StoreMigration> migrations = {
        {"energyScale", "level", rescaleRawEnergies, "📚 Energies of %1 tracks analysed before the level scale were rescaled"},
        {"tempoGrid", "one", reconcileTempoGrids,
         "📚 Tempo and beat grid made to agree on %1 tracks analysed before they were kept together"},
    };
    return migrations;
}

bool runStoreMigrations(sqlite3* db, QString* error) {
    for (const StoreMigration& m : storeMigrations())
        if (!runMigration(db, m, error)) return false;
    return true;
}

} // namespace ryvo
