// The listening-session log: which tracks became current and which transitions were made between
// the user's play and pause, written as one pretty-printed JSON file per session into
// "Ryvo-Mac/Sessions", and the listening profile rebuilt from all those files after each saved
// session (cached in "Ryvo-Mac/dj_profile_cache.json").
//
// Threads: everything here runs on the GUI thread except the profile rebuild, which reads and
// parses the session files on the background pool and publishes on the GUI thread. Session files
// are outside input when read back: a damaged one is skipped with a log line.
#pragma once

#include "engine/DJProfile.h"

#include <QDateTime>
#include <QMap>
#include <QObject>
#include <QString>
#include <QVector>
#include <optional>

namespace ryvo {

class Track;

// One track that became current during a session (the analysed tempo, not the mixing tempo).
struct SessionTrack {
    QString title, artist, genre;
    double bpm = 0;
    QString key;
    double energy = 0;
    double durationSeconds = 0;
    std::optional<bool> hasVocals;   // no key in the file when unknown

    static SessionTrack from(const Track& track);
    bool operator==(const SessionTrack&) const = default;
};

// A skipped track. The format keeps it; nothing records skips yet, so files carry an empty list.
struct SessionSkip {
    QString trackTitle, genre;
    std::optional<QString> reason;
    bool operator==(const SessionSkip&) const = default;
};

struct SessionTransition {
    QString fromTrack, toTrack, strategy;   // strategy: "manual" or "auto"
    bool operator==(const SessionTransition&) const = default;
};

// The content of one session file.
struct DJSessionLog {
    QString sessionId;
    // Kept as the value the files have always carried, so files stay readable by every version.
    QString platform = QStringLiteral("macos");
    QDateTime startedAt;
    std::optional<QDateTime> endedAt;   // always written; a file without it still reads
    int trackCount = 0;
    double totalDurationMinutes = 0;
    QVector<SessionTrack> tracks;
    QVector<SessionSkip> skips;
    QVector<SessionTransition> transitions;
    QMap<QString, double> genreBreakdown;   // genre -> percent of track entries, unrounded

    bool operator==(const DJSessionLog&) const = default;

    // Pretty-printed JSON, dates as ISO 8601 UTC with whole seconds.
    QByteArray toJson() const;
    // Nothing when a required key is missing or a value has the wrong type.
    static std::optional<DJSessionLog> fromJson(const QByteArray& bytes);
};

class SessionAnalyzer : public QObject {
    Q_OBJECT
    Q_PROPERTY(int sessionCount READ sessionCount NOTIFY sessionCountChanged)
    Q_PROPERTY(bool hasProfile READ hasProfile NOTIFY currentProfileChanged)

public:
    // The process-wide log, kept under the user's product folder; created on first use.
    static SessionAnalyzer& shared();

    // A log kept under `productFolder` (its "Sessions" folder and profile cache). Creates the
    // sessions folder, reads the profile cache and counts the session files. When a
    // QCoreApplication exists, an active session is closed and saved when it is about to quit.
    explicit SessionAnalyzer(const QString& productFolder, QObject* parent = nullptr);
    ~SessionAnalyzer() override;

    const std::optional<DJProfile>& currentProfile() const { return m_currentProfile; }
    bool hasProfile() const { return m_currentProfile.has_value(); }
    int sessionCount() const { return m_sessionCount; }
    const QString& sessionsDirectory() const { return m_sessionsDirectory; }
    const QString& profileCacheFile() const { return m_profileCacheFile; }

    // The active session: an id exactly while one is active; the lists and start time keep the
    // last session's contents until the next start.
    std::optional<QString> activeSessionId;
    std::optional<QDateTime> activeSessionStart;
    QVector<SessionTrack> activeTracks;
    QVector<SessionSkip> activeSkips;
    QVector<SessionTransition> activeTransitions;

    // Begins a new session (an active one is dropped unsaved).
    void startSession();
    // Appends the track that just became current, while a session is active.
    void logTrack(const Track& track);
    void logTransition(const QString& fromTrack, const QString& toTrack, const QString& strategy);
    // Closes the active session; saves it when it has a track and lasted at least a minute, then
    // rebuilds the profile in the background.
    void endSession();
    // Writes one session file; false when nothing was written. When a file of that id already
    // exists (another session started in the same second) the log gets a free id first.
    bool saveSession(DJSessionLog& log);
    // Every readable session file, in file-name (start time) order.
    QVector<DJSessionLog> loadAllSessions() const;
    // The ".json" entries of the sessions folder, readable or not.
    int sessionFileCount() const;
    // Re-reads all session files on the background pool and publishes the new profile (and writes
    // the cache) on the GUI thread. Of overlapping rebuilds only the newest publishes.
    void rebuildProfile();
    // Writes the profile cache; false when nothing was written.
    bool saveProfile(const DJProfile& profile);

    bool isRebuildingProfile() const { return m_rebuildsRunning > 0; }

    // Usable from any thread: the readable session files of `directory` in file-name order; each
    // damaged file is skipped with a log line.
    static QVector<DJSessionLog> loadSessions(const QString& directory);
    static int countSessionFiles(const QString& directory);

Q_SIGNALS:
    void currentProfileChanged();
    void sessionCountChanged();
    // A background rebuild ended (whether or not it published a profile).
    void profileRebuildFinished();

private:
    void setSessionCount(int count);
    void applicationWillQuit();
    QString freeSessionId(const QString& base) const;

    std::optional<DJProfile> m_currentProfile;
    int m_sessionCount = 0;
    QString m_sessionsDirectory;
    QString m_profileCacheFile;
    quint64 m_rebuildGeneration = 0;
    int m_rebuildsRunning = 0;
    bool m_quitting = false;
};

} // namespace ryvo
