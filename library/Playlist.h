// A user-made playlist. It lists its tracks by Track id, in order; a deleted track's id may stay in
// the list, so readers look ids up among the library's tracks and skip those that are gone.
#pragma once

#include "library/PersistentRecord.h"

#include <QDateTime>
#include <QString>
#include <QUuid>
#include <QVector>
#include <optional>

namespace ryvo {

#define RYVO_PLAYLIST_FIELDS(X)                        \
    X(id, Id, QUuid, Column)                           \
    X(name, Name, QString, Column)                     \
    X(createdDate, CreatedDate, QDateTime, Column)     \
    X(modifiedDate, ModifiedDate, QDateTime, Column)   \
    X(trackIDs, TrackIDs, QVector<QUuid>, Column)

#define RYVO_GENRE_FIELDS(X)                           \
    X(id, Id, QUuid, Column)                           \
    X(name, Name, QString, Column)                     \
    X(color, Color, std::optional<QString>, Column)    \
    X(sortOrder, SortOrder, qint64, Column)

#define RYVO_RECORD_ACCESSORS(name, Name, Type, Storage) \
    const Type& name() const { return m_##name; }       \
    void set##Name(Type value) {                        \
        m_##name = std::move(value);                    \
        touch(int(Field::name));                        \
    }
#define RYVO_RECORD_MEMBER(name, Name, Type, Storage) Type m_##name{};
#define RYVO_RECORD_ENUM(name, Name, Type, Storage) name,

class Playlist;
using PlaylistPtr = std::shared_ptr<Playlist>;

class Playlist final : public PersistentRecord {
public:
    enum class Field : int { RYVO_PLAYLIST_FIELDS(RYVO_RECORD_ENUM) Count };
    static constexpr int kFieldCount = int(Field::Count);

    Playlist() = default;
    // A new playlist: fresh id, the name as given, created and modified now, no tracks.
    static PlaylistPtr make(const QString& name);

    RYVO_PLAYLIST_FIELDS(RYVO_RECORD_ACCESSORS)

private:
    friend struct StoreAccess;
    RYVO_PLAYLIST_FIELDS(RYVO_RECORD_MEMBER)
};

// A genre record of the store's schema. Nothing in the application creates or reads these; the
// schema keeps them so stored libraries stay readable.
class Genre;
using GenrePtr = std::shared_ptr<Genre>;

class Genre final : public PersistentRecord {
public:
    enum class Field : int { RYVO_GENRE_FIELDS(RYVO_RECORD_ENUM) Count };
    static constexpr int kFieldCount = int(Field::Count);

    RYVO_GENRE_FIELDS(RYVO_RECORD_ACCESSORS)

private:
    friend struct StoreAccess;
    RYVO_GENRE_FIELDS(RYVO_RECORD_MEMBER)
};

} // namespace ryvo
