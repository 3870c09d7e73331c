// The cue-point cache file: one JSON object from track id (upper-case UUID string) to cue
// points, pretty-printed with sorted keys. Reading keeps every record that decodes and skips the
// rest, and salvages the complete records of a damaged or truncated file; writing leaves out
// records holding a number that is not finite and replaces the file atomically.
// readCacheFile and encodeCache run on any thread; CacheWriter writes on its own background
// thread, one file at a time, in the order of the saves; CacheLoader reads the file on a
// background thread at start-up.
#pragma once

#include "analysis/structure/CuePoints.h"
#include "platform/DataFile.h"

#include <QByteArray>
#include <QDeadlineTimer>
#include <QHash>
#include <QObject>
#include <QString>
#include <QStringList>

#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

namespace ryvo::cuepoints {

struct CacheRead {
    QHash<QString, OptimalCuePoints> entries;
    // "<key>: <reason>" for the first kSkippedListed records left out; `skippedCount` counts them
    // all (a hostile file may hold millions).
    static constexpr int kSkippedListed = 10;
    QStringList skipped;
    int skippedCount = 0;
    bool damaged = false;    // the file is not one well-formed JSON object
    QString error;           // why it is damaged
    bool cancelled = false;  // the read was called off: nothing else here holds
};

// Decodes the file in one pass straight into records, holding memory in proportion to the records
// it keeps (and a bit a byte of the file to tell a key given twice): a skipped record leaves
// nothing behind. A well-formed file reads as the general JSON reader reads it (a key given twice
// keeps its last value), except that a record in a layout the program does not write and of over
// 1 MB is skipped undecoded; a damaged file gives back its complete records. `cancelled`, when
// set, is asked every thousand records or so: once it says so the read stops and gives back
// nothing but `cancelled`.
CacheRead readCacheFile(const QByteArray& content, const std::function<bool()>& cancelled = {});

// As readCacheFile, reading the file at `path` (a regular file of at most `maxBytes`, checked as
// datafile::read checks it) while decoding it, so its bytes are never all held at once: a pass
// holds a few megabytes of them. When `copyTo` is given and the file is damaged or had records
// skipped, the file is copied there (`copied` says whether that worked).
struct FileRead {
    datafile::Status status = datafile::Status::missing;
    QString error;   // why the file was refused or could not be read
    CacheRead read;
    bool copied = false;
};
FileRead readCacheFileAt(const QString& path, qint64 maxBytes, const std::function<bool()>& cancelled = {},
                         const QString& copyTo = {});

// The file's bytes; records with a non-finite number are left out and their keys listed.
QByteArray encodeCache(const QHash<QString, OptimalCuePoints>& cache, QStringList* leftOut = nullptr);

// Replaces `path` atomically (a temporary file renamed over it). `afterFirstChunk`, when set, runs
// once after the first part of the temporary file is written (tests interrupt a save there).
bool writeFileAtomically(const QString& path, const QByteArray& data, QString* error = nullptr,
                         const std::function<void()>& afterFirstChunk = {});

// Saves in the background, one at a time; when saves pile up only the newest content is written,
// so the file always ends up holding the last save. Content over `maxBytes` is not written (the
// next start would refuse the file): the save fails and the file keeps what it held.
class CacheWriter {
public:
    struct Result {
        bool ok = false;
        QString path, error;
        int entries = 0;       // records written
        QStringList leftOut;   // keys of records not written (a number that is not finite)
        qint64 size = -1;
    };
    using Report = std::function<void(const Result&)>;   // runs on the writer's thread

    explicit CacheWriter(qint64 maxBytes = datafile::kCacheMaxBytes);
    ~CacheWriter();   // waits for the pending save
    CacheWriter(const CacheWriter&) = delete;
    CacheWriter& operator=(const CacheWriter&) = delete;

    // Encodes and writes a copy of `cache` on the writer's thread.
    void save(const QString& path, QHash<QString, OptimalCuePoints> cache, Report report);
    // Blocks until no save is pending or running.
    void waitForIdle();

private:
    struct State;
    std::shared_ptr<State> m_state;
};

// Reads the file on a background thread, so a large cache does not hold the GUI thread at
// start-up. What the read found comes back to the GUI thread through `ready`, exactly once.
class CacheLoader {
public:
    using Reader = std::function<datafile::ReadResult(const QString& path, qint64 maxBytes)>;
    struct Outcome {
        QString path;
        datafile::Status status = datafile::Status::missing;
        QString error;         // why the file was refused or could not be read
        CacheRead read;        // what was decoded, when the file was read
        QString damagedCopy;   // a damaged file (or one with skipped records) copied beside it, "" when not
    };

    CacheLoader() = default;
    // Calls the read off (cancel) and lets it end on its own: it holds nothing of the loader's
    // owner. A read through a test's reader is waited for.
    ~CacheLoader();
    CacheLoader(const CacheLoader&) = delete;
    CacheLoader& operator=(const CacheLoader&) = delete;

    // GUI thread. Reads `path` (at most `maxBytes`) in the background; a copy of a damaged file is
    // kept as path + ".damaged-" + `stamp`. `ready` runs later on the GUI thread unless `context`
    // is gone by then.
    void start(const QString& path, qint64 maxBytes, const QString& stamp, std::function<void(Outcome)> ready,
               QObject* context);
    // Started and its outcome not handed over yet.
    bool isLoading() const;
    // GUI thread. Blocks until the read is done and hands its outcome to `ready` now, when that
    // has not happened yet.
    void finishNow();
    // As finishNow, waiting no later than `deadline`; false when the read was not over by then.
    bool finishBy(QDeadlineTimer deadline);
    // GUI thread. The read stops at its next look (the file's bytes read, and every thousand
    // records or so of their decoding) and `ready` is never called; isLoading() is false at once.
    void cancel();

    // Tests: loaders started while a scope lives read the whole file through its reader; else
    // the file is read as it is decoded (readCacheFileAt).
    struct ReaderScope {
        explicit ReaderScope(Reader reader);
        ~ReaderScope();
    };

private:
    struct State;
    std::shared_ptr<State> m_state;
};

// Changes made to the cache in memory while its file is still being read: in memory they apply
// at once, and once the file's records are in, they are replayed over them in their order, so a
// result that arrived early is kept and an early invalidation removes the record it names.
class ChangesWhileLoading {
public:
    void stored(const QString& key, const OptimalCuePoints& cues);
    void invalidated(const QStringList& keys);
    bool isEmpty() const { return m_changes.empty(); }

    struct Merged {
        QHash<QString, OptimalCuePoints> cache;
        QList<int> invalidatedCounts;   // per invalidation that removed something, how many records
        bool changed = false;           // the file no longer matches the cache
    };
    // Empties the record of changes.
    Merged replayOver(QHash<QString, OptimalCuePoints> loaded);

private:
    struct Change {
        QString key;
        std::optional<OptimalCuePoints> cues;   // set: stored under `key`
        QStringList invalidated;                // else: these keys removed
    };
    std::vector<Change> m_changes;
};

} // namespace ryvo::cuepoints
