// Choosing what plays next, over plain copies of the library. Nothing here touches the engine or a
// live Track: the GUI thread copies the values it needs into TrackRecords, and the functions below
// run on whatever thread the caller likes (queue generation runs them on a worker). Results say
// what to change; the engine applies them on the GUI thread.
//
// Four scorers with different weights serve four callers: the single next-track choice
// (scoreCandidate), the generated Up Next chain (scoreQueueCandidate), the chain rebuilt after a
// Play Next (scoreRegenerationCandidate) and the top-up of a short queue (scoreRefillCandidate).
// Among equal scores the track earlier in library order wins everywhere.
#pragma once

#include <QHash>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QUuid>
#include <QVector>
#include <functional>
#include <memory>
#include <optional>

namespace ryvo::selection {

using Logger = std::function<void(const QString&)>;

// Bass, mid and high prominence of a track (0 to 1 each).
struct SpectralProfile {
    float bass = 0.5f, mid = 0.5f, high = 0.5f;
};

// The values of one Track that selection reads.
struct TrackRecord {
    QUuid id;
    QString title;
    QString genre;
    double bpm = 0;                 // Track.smartBPM: the tempo every rule uses
    QString key;                    // Camelot notation
    QString timeSignature;          // empty: 4/4
    SpectralProfile profile;        // cached profile, or the genre's default
    std::optional<float> energy;    // the cached profile's energy; absent when never profiled
    double spectralWeight = 10;     // points of the spectral term when this track is the reference
};

// The values of one Playlist that selection reads.
struct PlaylistRecord {
    QString name;
    QSet<QUuid> trackIDs;
    int entryCount = 0;             // entries of trackIDs, duplicates and deleted tracks included
};

enum class Mode { currentPlaylist, allPlaylists };

// ---- small shared rules ----

// Whether `candidate` is `reference` or one of its Camelot neighbours; a key outside the Camelot
// table mixes with itself alone.
bool isCompatibleKey(const QString& reference, const QString& candidate);
// Equal meters, or 4/4 with 6/8; an empty meter counts as 4/4.
bool isMeterCompatible(const QString& a, const QString& b);
// 1 − distance / √3, at least 0 (single precision, as the profiles are).
float spectralSimilarity(const SpectralProfile& a, const SpectralProfile& b);
// 1 − 2 × |energy difference| from the profiles, or from tempo / 200 when either has none; 0 to 1.
double energySimilarity(const TrackRecord& a, const TrackRecord& b);
// max(0, 1 − |difference| / reference tempo); 0 when the reference tempo is not a positive number.
double relativeTempo(double difference, double referenceBPM);
// Whole part of a value for log lines (0 for a value that is not finite).
qint64 whole(double value);
// "Expanding beyond <name> to match workout pace (<target> BPM)"
QString expansionMessage(const QString& playlistName, int target);

// ---- scorers ----

// Next-track choice. `target` is the heart-rate target when one was set as the choice began and
// still is; `referenceBPM` is the current tempo, blended toward the target when there is one.
double scoreCandidate(const TrackRecord& candidate, const TrackRecord& current, double referenceBPM, double weight,
                      std::optional<int> target, const Logger& log = {});

// What the listening profile adds to the generated queue's scores.
struct LearnedInputs {
    QHash<QString, double> genreAffinity;    // 3 to 15 points
    QHash<QString, double> skipPenalty;      // −3 or lower
    QSet<QString> timeOfDayGenres;           // at most 5
    QString bucket;                          // the part of the day they come from
    bool active() const { return !genreAffinity.isEmpty(); }
};
// Inputs from a profile's totals for the part of the day `bucket` (the profile's time-of-day key
// of the current local hour); empty below 3 sessions. Genres tied at the five-genre cut of the
// time-of-day list are taken in name order.
LearnedInputs learnedInputs(int totalSessions, const QVector<QPair<QString, int>>& topGenres,
                            const QHash<QString, int>& skipGenres,
                            const QHash<QString, QHash<QString, int>>& genreByTimeOfDay, const QString& bucket);

// Generated queue chain: candidate against the previous pick `reference` at tempo `referenceBPM`.
double scoreQueueCandidate(const TrackRecord& candidate, const TrackRecord& reference, double referenceBPM,
                           double weight, std::optional<int> target, const LearnedInputs& learned);
// Chain rebuilt after a Play Next: tempo and key only.
double scoreRegenerationCandidate(const TrackRecord& candidate, const TrackRecord& reference);
// Top-up of a short queue.
double scoreRefillCandidate(const TrackRecord& candidate, const TrackRecord& reference, double referenceBPM,
                            double weight, std::optional<int> target);

// ---- history ----

// Index of the first entry of `list` that is in `set`, scanning from the front.
std::optional<int> firstIndexInSet(const QVector<QUuid>& list, const QSet<QUuid>& set);
// Removes from `history` the entries in `ids` (others keep their order); returns how many went.
int removeFromHistory(QVector<QUuid>& history, const QSet<QUuid>& ids);

// ---- what the chains read of a library ----

// Each track's id, tempo and Camelot wheel place, side by side in library order. Every chain
// (generation, regeneration, refill) runs through its whole pool for them at each place, and the
// records are large: one pass over a library makes them for every chain over the same library.
// A library snapshot keeps its own; a chain given none makes one for itself.
struct ChainScratch {
    QVector<QUuid> ids;
    QVector<double> tempi;
    QVector<qint8> keys;   // the wheel place 0 to 23, -1 for a key outside the Camelot table
    explicit ChainScratch(const QVector<TrackRecord>& library);
    // Whether this was made from `library` as it is: the same number of tracks, the same ids at
    // both ends. A library that changed has a new snapshot and with it a new scratch; this only
    // keeps a wrong pairing from picking tracks that are not there.
    bool fits(const QVector<TrackRecord>& library) const;
};

// ---- Up Next generation ----

// The tempo band around the mix's anchor tempo (the tempo it was started at) that the automatic
// choices keep to while it has unplayed tracks: ±10 % of the anchor.
constexpr double kAnchorBand = 0.10;
// Whether a tempo lies in the band around `anchor`.
bool inAnchorBand(double bpm, double anchor);

struct QueueInput {
    QVector<TrackRecord> library;               // library order
    std::optional<TrackRecord> current, deck1, deck2;
    int activeDeck = 1;
    QVector<QUuid> history;
    QSet<QUuid> failed;                         // tracks whose files did not open
    Mode mode = Mode::allPlaylists;
    std::optional<PlaylistRecord> playlist;
    std::optional<int> target;                  // heart-rate target tempo
    bool expandedOnEntry = false;
    double tolerance = 15.0;
    LearnedInputs learned;
    // The mix's anchor tempo. Each place of the chain picks among the pool's tracks within the
    // band around it while there are any: the chain steps from track to nearest track, and with
    // the tracks already played left out, such steps keep going the one way they started
    // (120 → 69 BPM over a dozen tracks) unless something holds them to the mix's tempo. None
    // with a heart-rate target, which steers the tempo itself.
    std::optional<double> anchor;
    // The library's scratch when it has one (a snapshot's); made here otherwise.
    std::shared_ptr<const ChainScratch> scratch;
};

struct QueueGenerationResult {
    std::optional<TrackRecord> head;            // the idle deck's track, first in the queue
    QVector<int> picks;                         // indices into the input library, in play order
    bool biometricExpandedFromPlaylist = false;
    std::optional<QString> biometricExpandedMessage;
    bool biometricRevertExpansion = false;
    bool clearedRecentlyPlayed = false;
    QSet<QUuid> removedFromHistory;             // the exhausted playlist's ids, when cleared
    QVector<QUuid> updatedRecentlyPlayed;       // the history the picks were made from
};

// Builds the queue: the idle deck's track, then a chain of up to 10 − head picks, each the best
// scored against the one before. Failed tracks never enter the pool.
QueueGenerationResult buildQueue(const QueueInput& in, const Logger& log = {});

// ---- next-track choice ----

struct ChoiceInput {
    const QVector<TrackRecord>* library = nullptr;
    TrackRecord current;
    QSet<QUuid> alsoExcluded;                   // what plays now, when it is not `current`
    QVector<QUuid> history;
    QSet<QUuid> failed;
    Mode mode = Mode::allPlaylists;
    std::optional<PlaylistRecord> playlist;
    std::optional<int> target;
    bool expanded = false;
    double tolerance = 15.0;
    std::optional<double> anchor;               // as QueueInput::anchor
};

struct ChoiceResult {
    int pick = -1;                              // index into the library, −1 for none
    std::optional<QVector<QUuid>> history;      // the new history when it was recycled
    bool expand = false;                        // heart-rate expansion beyond the playlist started now
    QString expandMessage;
};

// The single best next track after `current`, or the first eligible one once the history is
// recycled.
ChoiceResult chooseNextTrack(const ChoiceInput& in, const Logger& log = {});

// ---- chains of the queue edits ----

struct ChainInput {
    const QVector<TrackRecord>* library = nullptr;
    TrackRecord reference;                      // the first pick is scored against it
    QSet<QUuid> excluded;                       // queue entries, decks, the current track
    QVector<QUuid> history;
    QSet<QUuid> failed;
    Mode mode = Mode::allPlaylists;
    std::optional<PlaylistRecord> playlist;
    std::optional<int> target;
    bool expanded = false;
    int wanted = 9;
    std::shared_ptr<const ChainScratch> scratch;   // as QueueInput::scratch
};

struct ChainResult {
    QVector<int> picks;
    bool expand = false;
    QString expandMessage;
    std::optional<QVector<QUuid>> history;      // the history after a playlist reset
    bool stopped = false;                       // nothing to pick from
};

// The nine picks after a Play Next choice (the reference), scored by tempo and key.
ChainResult regenerationChain(const ChainInput& in, const Logger& log = {});
// Picks that top a short queue up; the reference is the queue's last entry or the current track.
ChainResult refillChain(const ChainInput& in, const Logger& log = {});

} // namespace ryvo::selection
