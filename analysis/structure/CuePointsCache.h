// The cue-point cache file: one JSON object from track id (upper-case UUID string) to cue
// points, pretty-printed with sorted keys. Reading keeps every record that decodes and skips the
// rest, and salvages the complete records of a damaged or truncated file; writing leaves out
// records holding a number that is not finite and replaces the file atomically.
// readCacheFile and encodeCache run on any thread; CacheWriter writes on its own background
// thread, one file at a time, in the order of the saves.
#pragma once

#include "analysis/structure/CuePoints.h"

#include <QByteArray>
#include <QHash>
#include <QString>
#include <QStringList>

#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>

namespace ryvo::cuepoints {

struct CacheRead {
    QHash<QString, OptimalCuePoints> entries;
    QStringList skipped;     // "<key>: <reason>" for each record left out
    bool damaged = false;    // the file is not one well-formed JSON object
    QString error;           // why it is damaged
};

CacheRead readCacheFile(const QByteArray& content);

// The file's bytes; records with a non-finite number are left out and their keys listed.
QByteArray encodeCache(const QHash<QString, OptimalCuePoints>& cache, QStringList* leftOut = nullptr);

// Replaces `path` atomically (a temporary file renamed over it). `afterFirstChunk`, when set, runs
// once after the first part of the temporary file is written (tests interrupt a save there).
bool writeFileAtomically(const QString& path, const QByteArray& data, QString* error = nullptr,
                         const std::function<void()>& afterFirstChunk = {});

// Saves in the background, one at a time; when saves pile up only the newest content is written,
// so the file always ends up holding the last save.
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

    CacheWriter();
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

} // namespace ryvo::cuepoints
