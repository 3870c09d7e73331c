// Session log and profile rebuild. GUI thread, except loadSessions()/countSessionFiles() and the
// parsing of session files, which the profile rebuild runs on the background pool.
#include "engine/SessionAnalyzer.h"

#include "library/Track.h"
#include "platform/Clock.h"
#include "platform/DataFile.h"
#include "platform/Log.h"
#include "platform/MainThread.h"
#include "platform/Paths.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QSaveFile>

#include <algorithm>
#include <cmath>

namespace ryvo {

namespace {

using namespace sessionjson;

// Replaces the file as a whole: QSaveFile writes to a temporary file and puts it in place on
// commit, so a failure leaves the earlier contents untouched. Empty input is refused because
// toJson returns empty bytes for a log it cannot encode.
bool writeAtomically(const QString& path, const QByteArray& bytes) {
    if (bytes.isEmpty()) return false;
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly)) return false;
    // After a short write the temporary file is given up, so a truncated document never takes the
    // target's place.
    if (file.write(bytes) != bytes.size()) {
        file.cancelWriting();
        return false;
    }
    return file.commit();
}

// Entries of `directory` whose extension is exactly "json" (a leading dot alone is no
// extension), sorted by name; files, folders and links alike, as the listing gives them.
QStringList sessionFileNames(const QString& directory) {
    QDir dir(directory);
    if (!dir.exists()) return {};
    const QStringList all =
        dir.entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Unsorted);
    QStringList names;
    for (const QString& name : all) {
        // The last dot decides, so "a.b.json" is taken and "a.json.tmp" is not.
        const int dot = name.lastIndexOf(QLatin1Char('.'));
        if (dot > 0 && QStringView(name).mid(dot + 1) == QLatin1String("json")) names.push_back(name);
    }
    std::sort(names.begin(), names.end());   // plain code-unit order: start-time order for our ids
    return names;
}

QJsonObject trackToJson(const SessionTrack& t) {
    QJsonObject o{{"title", t.title},   {"artist", t.artist}, {"genre", t.genre},
                  {"bpm", t.bpm},       {"key", t.key},       {"energy", t.energy},
                  {"durationSeconds", t.durationSeconds}};
    // Left out when unknown, which keeps "unknown" apart from "no vocals"; trackFromJson reads the
    // missing key back as unknown.
    if (t.hasVocals) o.insert("hasVocals", *t.hasVocals);
    return o;
}

std::optional<SessionTrack> trackFromJson(const QJsonValue& v) {
    if (!v.isObject()) return std::nullopt;
    const QJsonObject o = v.toObject();
    SessionTrack t;
    const auto title = readString(o, "title"), artist = readString(o, "artist"), genre = readString(o, "genre"),
               key = readString(o, "key");
    const auto bpm = readNumber(o, "bpm"), energy = readNumber(o, "energy"),
               duration = readNumber(o, "durationSeconds");
    // One missing or mistyped field refuses the track, and through readList the whole session file
    // with it.
    if (!title || !artist || !genre || !key || !bpm || !energy || !duration) return std::nullopt;
    t.title = *title;
    t.artist = *artist;
    t.genre = *genre;
    t.key = *key;
    t.bpm = *bpm;
    t.energy = *energy;
    t.durationSeconds = *duration;
    const QJsonValue vocals = o.value("hasVocals");
    // Missing and null both mean unknown. A value of another type is refused rather than taken as
    // unknown.
    if (vocals.isBool()) t.hasVocals = vocals.toBool();
    else if (!vocals.isUndefined() && !vocals.isNull()) return std::nullopt;
    return t;
}

QJsonObject skipToJson(const SessionSkip& s) {
    QJsonObject o{{"trackTitle", s.trackTitle}, {"genre", s.genre}};
    if (s.reason) o.insert("reason", *s.reason);
    return o;
}

std::optional<SessionSkip> skipFromJson(const QJsonValue& v) {
    if (!v.isObject()) return std::nullopt;
    const QJsonObject o = v.toObject();
    const auto title = readString(o, "trackTitle"), genre = readString(o, "genre");
    if (!title || !genre) return std::nullopt;
    SessionSkip s{*title, *genre, std::nullopt};
    const QJsonValue reason = o.value("reason");
    // The reason follows the same rule as hasVocals: missing or null is accepted as none, another
    // type fails the skip.
    if (reason.isString()) s.reason = reason.toString();
    else if (!reason.isUndefined() && !reason.isNull()) return std::nullopt;
    return s;
}

std::optional<SessionTransition> transitionFromJson(const QJsonValue& v) {
    if (!v.isObject()) return std::nullopt;
    const QJsonObject o = v.toObject();
    const auto from = readString(o, "fromTrack"), to = readString(o, "toTrack"), strategy = readString(o, "strategy");
    if (!from || !to || !strategy) return std::nullopt;
    return SessionTransition{*from, *to, *strategy};
}

// Reads every element of the array under `key` with `read`; nothing when any element fails.
template <typename T, typename Read>
std::optional<QVector<T>> readList(const QJsonObject& o, const char* key, Read read) {
    const QJsonValue v = o.value(QLatin1String(key));
    // A missing key fails here, while an empty array is valid and gives an empty list.
    if (!v.isArray()) return std::nullopt;
    QVector<T> out;
    for (const QJsonValue& e : v.toArray()) {
        auto item = read(e);
        if (!item) return std::nullopt;
        out.push_back(std::move(*item));
    }
    return out;
}

double roundToTenths(double v) { return std::round(v * 10.0) / 10.0; }   // halves away from zero

} // namespace

// ---- records ----

SessionTrack SessionTrack::from(const Track& track) {
    // Copies the values as they are at the moment of logging, so the session does not depend on
    // the Track object afterwards. The key is stored in Camelot form.
    SessionTrack t;
    t.title = track.title();
    t.artist = track.artist();
    t.genre = track.genre();
    t.bpm = track.bpm();
    t.key = track.camelotKey();
    t.energy = track.energy();
    t.durationSeconds = track.duration();
    t.hasVocals = track.hasVocals();
    return t;
}

QByteArray DJSessionLog::toJson() const {
    // JSON has no NaN or infinity: a log holding one cannot be written.
    bool finite = std::isfinite(totalDurationMinutes);
    QJsonArray trackArray, skipArray, transitionArray;
    for (const SessionTrack& t : tracks) {
        finite = finite && std::isfinite(t.bpm) && std::isfinite(t.energy) && std::isfinite(t.durationSeconds);
        trackArray.push_back(trackToJson(t));
    }
    for (const SessionSkip& s : skips) skipArray.push_back(skipToJson(s));
    for (const SessionTransition& t : transitions)
        transitionArray.push_back(QJsonObject{{"fromTrack", t.fromTrack}, {"toTrack", t.toTrack}, {"strategy", t.strategy}});
    QJsonObject breakdown;
    for (auto it = genreBreakdown.begin(); it != genreBreakdown.end(); ++it) {
        finite = finite && std::isfinite(it.value());
        breakdown.insert(it.key(), it.value());
    }
    // Empty bytes are the failure signal that saveSession and writeAtomically test for. An invalid
    // date is refused here as well, before formatDate is called on it.
    if (!finite || !startedAt.isValid() || (endedAt && !endedAt->isValid())) return {};

    QJsonObject o{{"sessionId", sessionId},
                  {"platform", platform},
                  {"startedAt", formatDate(startedAt)},
                  {"trackCount", trackCount},
                  {"totalDurationMinutes", totalDurationMinutes},
                  {"tracks", trackArray},
                  {"skips", skipArray},
                  {"transitions", transitionArray},
                  {"genreBreakdown", breakdown}};
    if (endedAt) o.insert("endedAt", formatDate(*endedAt));
    return QJsonDocument(o).toJson(QJsonDocument::Indented);
}

// All or nothing: the required fields are read and checked together before the log is filled, so a
// caller never gets a partly read session. Keys that are not looked up are ignored, and trackCount
// is taken as written, without comparing it with the number of tracks.
std::optional<DJSessionLog> DJSessionLog::fromJson(const QByteArray& bytes) {
    QJsonParseError error{};
    const QJsonDocument doc = QJsonDocument::fromJson(bytes, &error);
    if (error.error != QJsonParseError::NoError || !doc.isObject()) return std::nullopt;
    const QJsonObject o = doc.object();

    DJSessionLog log;
    const auto id = readString(o, "sessionId"), platform = readString(o, "platform");
    const auto started = readDate(o, "startedAt");
    const auto count = readInt(o, "trackCount");
    const auto minutes = readNumber(o, "totalDurationMinutes");
    auto tracks = readList<SessionTrack>(o, "tracks", trackFromJson);
    auto skips = readList<SessionSkip>(o, "skips", skipFromJson);
    auto transitions = readList<SessionTransition>(o, "transitions", transitionFromJson);
    auto breakdown = readNumberMap(o, "genreBreakdown");
    if (!id || !platform || !started || !count || !minutes || !tracks || !skips || !transitions || !breakdown)
        return std::nullopt;
    // A session without an end is accepted, but an end that is present and unreadable refuses the
    // file.
    const QJsonValue ended = o.value("endedAt");
    if (!ended.isUndefined() && !ended.isNull()) {
        const auto endedAt = readDate(o, "endedAt");
        if (!endedAt) return std::nullopt;
        log.endedAt = *endedAt;
    }
    log.sessionId = *id;
    log.platform = *platform;
    log.startedAt = *started;
    log.trackCount = *count;
    log.totalDurationMinutes = *minutes;
    log.tracks = std::move(*tracks);
    log.skips = std::move(*skips);
    log.transitions = std::move(*transitions);
    log.genreBreakdown = std::move(*breakdown);
    return log;
}

// ---- the analyser ----

SessionAnalyzer& SessionAnalyzer::shared() {
    // Allocated and never deleted, so the destructor does not run while static objects are torn
    // down at exit.
    static SessionAnalyzer* instance = new SessionAnalyzer(paths::productFolder());
    return *instance;
}

SessionAnalyzer::SessionAnalyzer(const QString& productFolder, QObject* parent)
    : QObject(parent),
      m_sessionsDirectory(productFolder + QStringLiteral("/Sessions")),
      m_profileCacheFile(productFolder + QStringLiteral("/dj_profile_cache.json")) {
    paths::ensureFolder(m_sessionsDirectory);   // a failure shows later as an empty listing

    // The cached profile makes an earlier result available without parsing the sessions. A read
    // that is neither ok nor refused leaves m_currentProfile as it was and logs nothing.
    const datafile::ReadResult cache = datafile::read(m_profileCacheFile, datafile::kProfileMaxBytes);
    if (cache.ok()) {
        m_currentProfile = DJProfile::fromJson(cache.bytes);
    } else if (cache.refused()) {
        // A special or oversized file in its place: moved aside; the next rebuild writes a new one.
        const QString aside = datafile::setAside(m_profileCacheFile);
        logLine(QStringLiteral("📊 SessionAnalyzer: Set aside the profile cache (") + cache.error + QStringLiteral(")") +
                (aside.isEmpty() ? QString() : QStringLiteral(": ") + aside));
    }

    // Set directly rather than through setSessionCount, as nothing can be connected to the signal
    // during construction.
    m_sessionCount = sessionFileCount();
    logLine(QStringLiteral("📊 SessionAnalyzer: ") + QString::number(m_sessionCount) + QStringLiteral(" sessions on disk"));

    // A session still open when the application quits is closed and saved like a pause would.
    if (auto* app = QCoreApplication::instance())
        connect(app, &QCoreApplication::aboutToQuit, this, &SessionAnalyzer::applicationWillQuit);
}

SessionAnalyzer::~SessionAnalyzer() = default;

void SessionAnalyzer::setSessionCount(int count) {
    // An unchanged count emits nothing; otherwise the new value is stored before the signal, so
    // receivers read the current one.
    if (m_sessionCount == count) return;
    m_sessionCount = count;
    Q_EMIT sessionCountChanged();
}

QString SessionAnalyzer::freeSessionId(const QString& base) const {
    // "_" sorts after ".", so a second file of the same start second lists after the first.
    QString id = base;
    // Numbering starts at 2: with s.json and s_2.json on disk, the base "s" gives s_3. The name is
    // only looked up, not reserved, which is why saveSession checks again before writing.
    for (int n = 2; QFileInfo::exists(m_sessionsDirectory + "/" + id + QStringLiteral(".json")); ++n)
        id = base + QStringLiteral("_") + QString::number(n);
    return id;
}

namespace {
// "session-" and the start as an ISO 8601 UTC date-time with every ":" replaced by "-".
QString sessionIdFor(const QDateTime& start) {
    QString id = QStringLiteral("session-") + formatDate(start);
    // Windows does not allow a colon in a file name, and the id becomes one: 10:20:30 turns into
    // 10-20-30.
    id.replace(QLatin1Char(':'), QLatin1Char('-'));
    return id;
}
} // namespace

// Opens a session with empty lists. One that is still open is not saved first: its id is replaced
// and its entries are cleared, so endSession must come before this call if they are to be kept.
void SessionAnalyzer::startSession() {
    const QDateTime now = Clock::shared().currentDateTime();
    const QString id = freeSessionId(sessionIdFor(now));
    activeSessionId = id;
    activeSessionStart = now;
    activeTracks.clear();
    activeSkips.clear();
    activeTransitions.clear();
    logLine(QStringLiteral("📊 SessionAnalyzer: Session started — ") + id);
}

void SessionAnalyzer::logTrack(const Track& track) {
    // Without an open session the track is ignored, so callers need not check for one.
    if (!activeSessionId) return;
    activeTracks.push_back(SessionTrack::from(track));
}

void SessionAnalyzer::logTransition(const QString& fromTrack, const QString& toTrack, const QString& strategy) {
    if (!activeSessionId) return;
    activeTransitions.push_back(SessionTransition{fromTrack, toTrack, strategy});
}

// Closes the open session, writes it if it is long enough and then starts a profile rebuild.
// Without an open session it does nothing, so calling it twice is harmless.
void SessionAnalyzer::endSession() {
    if (!activeSessionId) return;
    const QDateTime now = Clock::shared().currentDateTime();
    // Milliseconds to minutes: 90,000 ms gives 1.5.
    const double minutes = activeSessionStart ? double(activeSessionStart->msecsTo(now)) / 60000.0 : 0.0;
    // The test uses the unrounded length, so 59.9 seconds (0.998 minutes) is too short even though
    // it would round to 1.0. A clock set back during the session gives a negative length and ends
    // here too.
    if (activeTracks.isEmpty() || minutes < 1.0) {
        logLine(QStringLiteral("📊 SessionAnalyzer: Session too short, not saving"));
        activeSessionId.reset();
        return;
    }

    DJSessionLog log;
    log.sessionId = *activeSessionId;
    // The start is surely set at this point: without one, minutes would be 0 and the function
    // would have returned above.
    log.startedAt = *activeSessionStart;
    log.endedAt = now;
    log.trackCount = int(activeTracks.size());
    log.totalDurationMinutes = roundToTenths(minutes);
    log.tracks = activeTracks;
    log.skips = activeSkips;
    log.transitions = activeTransitions;
    QMap<QString, int> perGenre;
    // Shares are percentages of the logged tracks: three House tracks and one Techno track give 75
    // and 25. The division cannot meet a zero count, because an empty session has already
    // returned.
    for (const SessionTrack& t : activeTracks) ++perGenre[t.genre];
    for (auto it = perGenre.begin(); it != perGenre.end(); ++it)
        log.genreBreakdown.insert(it.key(), double(it.value()) / double(log.trackCount) * 100.0);

    const bool saved = saveSession(log);
    // The session is closed whether or not the write worked; a failed save is logged, not tried
    // again.
    activeSessionId.reset();
    if (!saved) {
        logLine(QStringLiteral("📊 SessionAnalyzer: Session not saved — could not write ") + log.sessionId +
                QStringLiteral(".json"));
        return;
    }
    logLine(QStringLiteral("📊 SessionAnalyzer: Session saved — ") + QString::number(log.trackCount) +
            QStringLiteral(" tracks, ") + QString::number(qint64(minutes)) + QStringLiteral(" min"));
    // At quit the event loop is gone and a rebuild could not publish; the next saved session
    // rebuilds from every file, this one included.
    if (!m_quitting) rebuildProfile();
}

// Writes the log under a name not yet taken. `log` is changed when the id has to be, so the
// caller's messages name the file actually used.
bool SessionAnalyzer::saveSession(DJSessionLog& log) {
    const QByteArray probe = log.toJson();
    if (probe.isEmpty()) return false;   // not encodable: nothing written, count unchanged
    // Another session of the same start second (an earlier run, another instance) keeps its file.
    const QString id = QFileInfo::exists(m_sessionsDirectory + "/" + log.sessionId + QStringLiteral(".json"))
                           ? freeSessionId(sessionIdFor(log.startedAt))
                           : log.sessionId;
    // The id is also stored inside the document, so after a rename the log must be encoded again;
    // the probe still holds the old id.
    const bool renamed = id != log.sessionId;
    if (renamed) log.sessionId = id;
    // The folder may have been removed while the application ran; a session is not lost for that.
    paths::ensureFolder(m_sessionsDirectory);
    const bool written = writeAtomically(m_sessionsDirectory + "/" + id + QStringLiteral(".json"),
                                         renamed ? log.toJson() : probe);
    // Counted from the folder even after a failed write, so files added or removed from outside
    // are picked up as well.
    setSessionCount(sessionFileCount());
    return written;
}

// Uses nothing but its argument, so it can run off the GUI thread. Sessions come back in file-name
// order.
QVector<DJSessionLog> SessionAnalyzer::loadSessions(const QString& directory) {
    QVector<DJSessionLog> logs;
    for (const QString& name : sessionFileNames(directory)) {
        // Only regular files of a session's size: a FIFO or a link to a device would never end.
        const datafile::ReadResult file = datafile::read(directory + "/" + name, datafile::kSessionMaxBytes);
        std::optional<DJSessionLog> log;
        if (file.ok()) log = DJSessionLog::fromJson(file.bytes);
        // A file that cannot be read or parsed is logged and passed over, so one bad file does not
        // stop a rebuild from the others.
        if (!log) {
            logLine(QStringLiteral("📊 SessionAnalyzer: Skipped unreadable session file ") + name);
            continue;
        }
        logs.push_back(std::move(*log));
    }
    return logs;
}

// Counts names without opening the files, so the number can exceed what loadSessions returns when
// some are unreadable.
int SessionAnalyzer::countSessionFiles(const QString& directory) { return int(sessionFileNames(directory).size()); }

QVector<DJSessionLog> SessionAnalyzer::loadAllSessions() const { return loadSessions(m_sessionsDirectory); }

int SessionAnalyzer::sessionFileCount() const { return countSessionFiles(m_sessionsDirectory); }

void SessionAnalyzer::rebuildProfile() {
    struct Rebuilt {
        int sessions = 0;
        std::optional<DJProfile> profile;
    };
    // Each request takes a new number. If requests 4 and 5 overlap, 4 finds m_rebuildGeneration at
    // 5 when it finishes and does not publish, whichever ends first.
    const quint64 generation = ++m_rebuildGeneration;
    ++m_rebuildsRunning;
    // The directory and the time are copied here so that the background task does not touch the
    // analyser.
    const QString directory = m_sessionsDirectory;
    const QDateTime generatedAt = Clock::shared().currentDateTime();
    // Reading and parsing every file grows with the number of sessions: it runs on the pool, and
    // so does the reading of the user's time zone.
    runTask<Rebuilt>(
        [directory, generatedAt](const CancellationToken&) {
            Rebuilt r;
            const QVector<DJSessionLog> logs = loadSessions(directory);
            r.sessions = int(logs.size());
            // With no readable session the profile stays empty, and the step below then leaves the
            // current profile, its cache file and the count alone.
            if (!logs.isEmpty()) r.profile = DJProfile::build(logs, generatedAt, QTimeZone::systemTimeZone());
            return r;
        },
        [this, generation](Rebuilt r) {
            // Comes before the generation test, so a superseded rebuild is also taken off the
            // running count.
            --m_rebuildsRunning;
            // Overlapping rebuilds: only the newest publishes, so a slower older one never wins.
            if (generation == m_rebuildGeneration && r.profile) {
                m_currentProfile = std::move(r.profile);
                Q_EMIT currentProfileChanged();
                // Saved after publishing, with the result ignored: if the write fails, the new
                // profile still serves in memory and the older cache file remains.
                saveProfile(*m_currentProfile);
                // This is the number of sessions parsed, so it replaces the plain file count and
                // can be lower.
                setSessionCount(r.sessions);
            }
            // Sent for superseded and empty rebuilds too, so it marks the end of a run, not a new
            // profile.
            Q_EMIT profileRebuildFinished();
        },
        this);
}

bool SessionAnalyzer::saveProfile(const DJProfile& profile) {
    // A profile that encodes to nothing returns false and leaves the existing cache file in place.
    return writeAtomically(m_profileCacheFile, profile.toJson());
}

void SessionAnalyzer::applicationWillQuit() {
    if (!activeSessionId) return;
    // Raised only around endSession, which reads it to skip the rebuild. The usual limits still
    // apply, so a session under a minute or without tracks is dropped at quit as well.
    m_quitting = true;
    endSession();
    m_quitting = false;
}

} // namespace ryvo
