// The online discovery catalogue's records and their wire form: one catalogue item, the reply of a
// page request, the user's filter with its query items, and the sort order. Plain values, copied
// between the GUI thread and the transfers; reading, writing and building queries have no side
// effects.
#pragma once

#include "library/Track.h"

#include <QJsonObject>
#include <QPair>
#include <QString>
#include <QStringList>
#include <QUrl>
#include <QUuid>
#include <QVector>

#include <optional>

namespace ryvo {

// One item of the catalogue. Equal (and hashed) by id alone.
struct DiscoveryTrack {
    QString id;
    QString title;
    QString artist;
    QString genre;
    std::optional<double> bpm;
    std::optional<QString> keySignature;
    std::optional<QString> camelotKey;
    std::optional<double> duration;      // seconds
    std::optional<double> energy;        // a fraction; shown ×100 as a percentage
    std::optional<double> danceability;
    std::optional<bool> hasVocals;
    std::optional<QString> mood;
    std::optional<QString> subgenre;
    std::optional<QString> albumName;
    std::optional<QString> featuredArtists;
    std::optional<QString> recordLabel;
    std::optional<QString> releaseDate;  // text, never parsed
    std::optional<bool> isExplicit;
    std::optional<bool> isFeatured;
    std::optional<QString> curatorNotes;
    std::optional<qint64> playCount;
    std::optional<qint64> likeCount;
    std::optional<QString> streamURL;    // wire key "audioURL"
    std::optional<QString> coverArtURL;  // wire key "coverURL"
    // Local state; never on the wire.
    std::optional<QUrl> localAudioURL;
    std::optional<QUrl> localCoverURL;
    bool isDownloading = false;
    double downloadProgress = 0;

    // The coded keys, one per wire field in declaration order.
    enum class CodingKeys {
        id, title, artist, genre, bpm, keySignature, camelotKey, duration, energy, danceability, hasVocals, mood,
        subgenre, albumName, featuredArtists, recordLabel, releaseDate, isExplicit, isFeatured, curatorNotes,
        playCount, likeCount, streamURL, coverArtURL
    };
    static QString jsonKey(CodingKeys key);
    // Exactly the 24 wire keys, case-sensitive.
    static std::optional<CodingKeys> codingKey(const QString& text);

    bool operator==(const DiscoveryTrack& other) const { return id == other.id; }

    // Nothing, with the reason, when a required key is missing or null or a value has the wrong
    // JSON type; unknown keys are ignored.
    static std::optional<DiscoveryTrack> fromJson(const QJsonObject& object, QString* error = nullptr);
    // Unset optionals and the local fields are left out.
    QJsonObject toJson() const;
};

inline size_t qHash(const DiscoveryTrack& t, size_t seed = 0) { return qHash(t.id, seed); }

enum class DiscoverySortOrder { newest, popular, bpmAsc, bpmDesc, energyDesc };

QString rawValue(DiscoverySortOrder order);
QString displayName(DiscoverySortOrder order);
std::optional<DiscoverySortOrder> discoverySortOrderFromRaw(const QString& raw);
const QVector<DiscoverySortOrder>& allDiscoverySortOrders();

struct DiscoveryFilter {
    std::optional<QString> genre;
    std::optional<QString> subgenre;
    std::optional<qint64> bpmMin;
    std::optional<qint64> bpmMax;
    std::optional<QString> mood;
    std::optional<double> energyMin;
    std::optional<bool> hasVocals;
    bool featuredOnly = false;
    DiscoverySortOrder sort = DiscoverySortOrder::newest;

    bool operator==(const DiscoveryFilter&) const = default;

    // Name and value of each criterion that is set, in the fixed wire order; "sort" always last.
    QVector<QPair<QString, QString>> queryItems() const;
};

// The reply of one page request.
struct DiscoverResponse {
    bool success = false;
    QVector<DiscoveryTrack> tracks;
    qint64 count = 0;
    // Entries of "tracks" as sent, and how many of them were read (valid or not): paging follows
    // these, not the valid ones kept in `tracks`.
    qsizetype entryCount = 0;
    qsizetype entriesRead = 0;

    // A missing or mistyped "success", "tracks" or "count" fails the reply. An item that does not
    // read is left out and described in `skipped`, so one bad entry does not cost its whole page.
    // With `maxEntries` at or above 0, only that many entries are read; the rest are left unread.
    static std::optional<DiscoverResponse> fromJson(const QJsonObject& object, QString* error = nullptr,
                                                    QStringList* skipped = nullptr, qsizetype maxEntries = -1);
    QJsonObject toJson() const;
};

// The shortest decimal form that reads back as the same double, always with a fraction part.
QString discoveryDecimal(double value);

// The identity of the library track made from a catalogue item: the catalogue id itself when it is a
// UUID, otherwise a name-based UUID of the lower-cased id. Items whose ids differ only in letter case
// map to one identity, so the engine recognises a played or loaded item by its catalogue id.
QUuid discoveryTrackId(const QString& catalogueId);

// A transient library track for an item and its downloaded audio file; never inserted into the
// store. It claims no analysis the catalogue did not give: an absent tempo or key stays unknown
// (0 and empty), and the engine analyses the file itself before it mixes the track. The catalogue's
// duration is only a first guess until the engine has decoded the file.
TrackPtr makeDiscoveryTrack(const DiscoveryTrack& item, const QUrl& localURL);
// Whether a track was made from a catalogue item by makeDiscoveryTrack (in this process).
bool isFromDiscovery(const Track& track);

} // namespace ryvo
